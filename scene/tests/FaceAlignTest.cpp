/*
 * Checks the steps that lay a chosen flat face, or the plane midway between two faces, into the
 * plane y = 0. BuildObjectAdjacency has to run first, because GetFaceRegion walks from a seed
 * triangle across shared edges and returns nothing without it. The region's normal and
 * RegionCentroid, both in the body's own frame, go to AlignedPose, which returns a new position
 * and angles for the caller to write back. MidplaneBetween blends two such regions into one normal
 * and pivot for the same call. Results are judged on world-space vertices, so they hold whatever
 * angles the pose uses.
 */
#include "scene/FaceAlign.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>

#include "PickFixtures.h"

namespace {

// Entry e of a triangle names the triangle across the edge from its vertex e to the next one, or
// -1 for none. Edges are matched by vertex index, not by position.
TEST(Adjacency, SharedIndicesOnlyAndNoThirdTriangleOnAnEdge)
{
    SceneObject shared;
    shared.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    shared.indices = {0, 1, 2, 0, 2, 3};
    BuildObjectAdjacency(shared);
    ASSERT_TRUE(shared.neighboursBuilt);
    // Edge 2 of triangle 0 (vertices 2 -> 0) meets edge 0 of triangle 1 (0 -> 2).
    EXPECT_EQ(shared.triangleNeighbours[0], (std::array<int32_t, 3>{-1, -1, 1}));
    EXPECT_EQ(shared.triangleNeighbours[1], (std::array<int32_t, 3>{0, -1, -1}));

    // The same square with its corners on the diagonal stored twice. The positions agree but the
    // indices differ, so no edge is shared.
    SceneObject repeated;
    repeated.positions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0};
    repeated.indices = {0, 1, 2, 3, 4, 5};
    BuildObjectAdjacency(repeated);
    EXPECT_EQ(repeated.triangleNeighbours[0], (std::array<int32_t, 3>{-1, -1, -1}));
    std::vector<int32_t> region;
    glm::vec3 n;
    GetFaceRegion(repeated, 0, region, n);
    EXPECT_EQ(region, std::vector<int32_t>{0}) << "one-triangle regions without shared vertices";

    // Three triangles meet on edge 0-1. The first two pair up and the third is left without a
    // neighbour, so a walk cannot pass onto it there.
    SceneObject fin;
    fin.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1};
    fin.indices = {0, 1, 2, 1, 0, 3, 0, 1, 4};
    BuildObjectAdjacency(fin);
    EXPECT_EQ(fin.triangleNeighbours[0][0], 1);
    EXPECT_EQ(fin.triangleNeighbours[1][0], 0);
    EXPECT_EQ(fin.triangleNeighbours[2][0], -1) << "third triangle on edge 0-1";
}

// Side of a cylinder of radius 10 with `facets` flat facets, two triangles each.
SceneObject FacetedCylinder(int facets)
{
    SceneObject body;
    for (int i = 0; i < facets; ++i) {
        const float a = 2.0f * 3.14159265f * static_cast<float>(i) / static_cast<float>(facets);
        const float x = 10.0f * std::cos(a), z = 10.0f * std::sin(a);
        body.positions.insert(body.positions.end(), {x, 0, z, x, 5, z});
    }
    for (int i = 0; i < facets; ++i) {
        // Facet i owns triangles 2i and 2i + 1. The modulo makes the last facet reuse the first
        // two vertices, so the ring is closed by shared indices and can be walked all the way
        // round.
        const uint32_t b0 = 2 * i, t0 = 2 * i + 1, b1 = 2 * ((i + 1) % facets), t1 = b1 + 1;
        body.indices.insert(body.indices.end(), {b0, t0, t1, b0, t1, b1});
    }
    return body;
}

TEST(FaceRegion, SeedNormalRuleOnAFacetedCylinder)
{
    // 400 facets: neighbours 0.9 degrees apart join, 1.8 degrees does not.
    SceneObject fine = FacetedCylinder(400);
    BuildObjectAdjacency(fine);
    std::vector<int32_t> region;
    glm::vec3 n;
    // Triangle 20 belongs to facet 10, and the result holds facets 9 to 11. Normals are compared
    // with the seed's, not with the previous triangle's; otherwise steps of 0.9 degrees would
    // creep round the whole cylinder.
    GetFaceRegion(fine, 20, region, n);
    std::vector<int32_t> sorted = region;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<int32_t>{18, 19, 20, 21, 22, 23}));
    // The seed comes first in the region. The order of the others is not relied on, hence the
    // sorted copy.
    EXPECT_EQ(region.front(), 20);
    // 200 facets: 1.8 degrees apart, the facet alone.
    SceneObject coarse = FacetedCylinder(200);
    BuildObjectAdjacency(coarse);
    GetFaceRegion(coarse, 20, region, n);
    std::sort(region.begin(), region.end());
    EXPECT_EQ(region, (std::vector<int32_t>{20, 21}));
    // Out of range or unbuilt: empty, zero normal.
    GetFaceRegion(coarse, 400, region, n);
    // 200 facets have triangles 0 to 399, so 400 is the first index out of range.
    EXPECT_TRUE(region.empty());
    EXPECT_EQ(n, glm::vec3(0.0f));
    // This cylinder is a fresh temporary whose adjacency was not built, so even a valid seed gives
    // an empty region.
    GetFaceRegion(FacetedCylinder(200), 0, region, n);
    EXPECT_TRUE(region.empty());
}

TEST(FaceRegion, BoxTopNormalAndCentroid)
{
    SceneObject box = BoxPart({-2, -1, -3}, {4, 1, 3});
    BuildObjectAdjacency(box);
    std::vector<int32_t> region;
    glm::vec3 n;
    GetFaceRegion(box, 6, region, n); // 3-7-6, a top triangle
    std::sort(region.begin(), region.end());
    EXPECT_EQ(region, (std::vector<int32_t>{6, 7}));
    EXPECT_VEC3_NEAR(n, 0, 1, 0, 1e-6f);
    // Mean of the two triangle centroids (hand: (-2+4+4)/3 and (-2-2+4)/3 ... averaged).
    const glm::vec3 c = RegionCentroid(box, region);
    // The triangle centroids are (0, 1, 1) and (2, 1, -1). Their mean (1, 1, 0) is the centre of
    // the rectangle, because its two halves have equal areas.
    const glm::vec3 c1 = (glm::vec3(-2, 1, -3) + glm::vec3(-2, 1, 3) + glm::vec3(4, 1, 3)) / 3.0f;
    const glm::vec3 c2 = (glm::vec3(-2, 1, -3) + glm::vec3(4, 1, 3) + glm::vec3(4, 1, -3)) / 3.0f;
    EXPECT_VEC3_NEAR(c, (c1.x + c2.x) / 2, 1, 0, 1e-5f);
}

// One starting pose and face. Angles are in degrees, and a face is named by one of its two
// triangles: 6 is on the top and 4 on the bottom of the box.
struct AlignCase {
    const char* name;
    float yaw, pitch, roll, scale;
    bool mirrorX, mirrorZ;
    int32_t seed; // a triangle of the face to align
};

class AlignFace : public ::testing::TestWithParam<AlignCase> {};

// The face's world normal ends straight up or down (the nearer), its centre in y = 0 at
// the old x and z; the body keeps its shape (the new pose only rotates and moves it).
TEST_P(AlignFace, FaceLandsInThePartingPlane)
{
    const AlignCase& k = GetParam();
    SceneObject part = BoxPart({-3, -2, -5}, {6, 2, 5});
    part.position = {12, 7, -4};
    part.yawDeg = k.yaw;
    part.pitchDeg = k.pitch;
    part.rollDeg = k.roll;
    part.scale = k.scale;
    part.mirrorX = k.mirrorX;
    part.mirrorZ = k.mirrorZ;
    // Needed before the region is asked for, or it would come back empty and the size check below
    // would stop the test.
    BuildObjectAdjacency(part);
    std::vector<int32_t> region;
    glm::vec3 n;
    GetFaceRegion(part, k.seed, region, n);
    ASSERT_EQ(region.size(), 2u);
    const glm::vec3 c = RegionCentroid(part, region);
    // The old matrix, centre, normal and vertices are taken now, because the pose is overwritten
    // below and they are the reference for the later checks.
    const glm::mat4 before = part.GetModelMatrix();
    const glm::vec3 cw0(before * glm::vec4(c, 1.0f));
    // Normals go through the inverse transpose, which also divides them by the scale: at 2.5 a
    // unit normal comes out 0.4 long. Normalizing brings it back to 1.
    const glm::vec3 nw0 = glm::normalize(glm::transpose(glm::inverse(glm::mat3(before))) * n);
    const std::vector<glm::vec3> w0 = WorldVertices(part);

    // The pose carries position and angles; scale and mirror flags stay with the part. The normal
    // and centre passed in are in the body's frame, so they remain valid for the new matrix.
    const BodyPose pose = AlignedPose(part, n, c);
    part.position = pose.position;
    part.yawDeg = pose.yawDeg;
    part.pitchDeg = pose.pitchDeg;
    part.rollDeg = pose.rollDeg;
    const glm::mat4 after = part.GetModelMatrix();
    EXPECT_EQ(part.mirrorX, k.mirrorX);
    EXPECT_EQ(part.mirrorZ, k.mirrorZ);
    const glm::vec3 cw1(after * glm::vec4(c, 1.0f));
    EXPECT_NEAR(cw1.x, cw0.x, 1e-3f);
    EXPECT_NEAR(cw1.z, cw0.z, 1e-3f);
    EXPECT_NEAR(cw1.y, 0.0f, 1e-3f);
    const glm::vec3 nw1 = glm::normalize(glm::transpose(glm::inverse(glm::mat3(after))) * n);
    EXPECT_NEAR(std::abs(nw1.y), 1.0f, 1e-5f);
    // A face that looked up, even slightly, must end up looking up, and one that looked down must
    // end up looking down. That keeps the turn to 90 degrees or less.
    EXPECT_EQ(nw1.y > 0, nw0.y >= 0) << "the smaller turn";
    // The body is on the side the face looks away from.
    const std::vector<glm::vec3> w1 = WorldVertices(part);
    // The box is convex and the aligned face is one of its sides, so every vertex must lie on one
    // side of y = 0, within rounding.
    for (const glm::vec3& v : w1) {
        if (nw1.y > 0) EXPECT_LE(v.y, 1e-3f);
        else EXPECT_GE(v.y, -1e-3f);
    }
    // Rigid: pairwise distances and handedness kept.
    for (size_t i = 0; i < w0.size(); ++i)
        for (size_t j = i + 1; j < w0.size(); ++j)
            EXPECT_NEAR(glm::length(w1[i] - w1[j]), glm::length(w0[i] - w0[j]), 1e-3f);
    // Distances alone would also accept a mirror image. Determinants of the same sign rule that
    // out.
    EXPECT_GT(glm::determinant(glm::mat3(after)) * glm::determinant(glm::mat3(before)), 0.0f);
}

// The mirrored cases reverse the handedness of the model matrix. In the last case a pitch of 180
// has already turned the top face down, so it must stay down and not be flipped back up.
INSTANTIATE_TEST_SUITE_P(Poses, AlignFace,
                         ::testing::Values(AlignCase{"turned, top", 30, 25, -10, 1, false, false, 6},
                                           AlignCase{"turned, bottom", 30, 25, -10, 1, false, false, 4},
                                           AlignCase{"scaled side", -70, 40, 15, 2.5f, false, false, 10},
                                           AlignCase{"mirrored x", 40, -20, 25, 1, true, false, 6},
                                           AlignCase{"mirrored z", 40, -20, 25, 1.5f, false, true, 2},
                                           AlignCase{"mirrored both", 110, 33, -60, 0.8f, true, true, 8},
                                           AlignCase{"face down already", 0, 180, 0, 1, false, false, 6}));

// A turn of zero must leave the yaw alone instead of finding another set of angles that is equally
// level. The bottom lies at 9 - 1 = 8, so the part drops by 8 and its centre ends at y = 1.
TEST(AlignFaceUpright, AFaceAlreadyLevelIsOnlyMoved)
{
    SceneObject part = BoxPart({-1, -1, -1}, {1, 1, 1});
    part.yawDeg = 30;
    part.position = {5, 9, 2};
    BuildObjectAdjacency(part);
    std::vector<int32_t> region;
    glm::vec3 n;
    GetFaceRegion(part, 4, region, n); // bottom, facing down
    const BodyPose pose = AlignedPose(part, n, RegionCentroid(part, region));
    EXPECT_NEAR(pose.yawDeg, 30.0f, 1e-3f);
    EXPECT_NEAR(pose.pitchDeg, 0.0f, 1e-4f);
    EXPECT_NEAR(pose.rollDeg, 0.0f, 1e-4f);
    // Bottom face in y = 0, the part above it.
    EXPECT_VEC3_NEAR(pose.position, 5, 1, 2, 1e-4f);
}

TEST(Midplane, PlateFacesEndAtPlusMinusHalfTheThickness)
{
    // Plate 40 x 4 x 30 standing on edge, off centre in its own frame.
    SceneObject plate = BoxPart({-20, -1, -15}, {20, 3, 15});
    plate.pitchDeg = 90;
    plate.yawDeg = 20;
    plate.position = {3, 8, -6};
    BuildObjectAdjacency(plate);
    std::vector<int32_t> top, bottom;
    glm::vec3 nTop, nBottom;
    GetFaceRegion(plate, 6, top, nTop);
    GetFaceRegion(plate, 4, bottom, nBottom);
    glm::vec3 m, pivot;
    // The regions face opposite ways, so the difference of their normals gives the direction. The
    // pivot is the mean of the two centres.
    MidplaneBetween(nTop, RegionCentroid(plate, top), nBottom, RegionCentroid(plate, bottom), m, pivot);
    EXPECT_VEC3_NEAR(m, 0, 1, 0, 1e-6f);
    EXPECT_NEAR(pivot.y, 1.0f, 1e-5f) << "halfway between y = -1 and y = 3";
    // The midplane is passed as if it were a face: its pivot lands in y = 0, which leaves half of
    // the 4 mm thickness on either side.
    const BodyPose pose = AlignedPose(plate, m, pivot);
    plate.position = pose.position;
    plate.yawDeg = pose.yawDeg;
    plate.pitchDeg = pose.pitchDeg;
    plate.rollDeg = pose.rollDeg;
    float lo = 1e9f, hi = -1e9f;
    for (const glm::vec3& v : WorldVertices(plate)) {
        lo = std::min(lo, v.y);
        hi = std::max(hi, v.y);
    }
    EXPECT_NEAR(lo, -2.0f, 1e-3f);
    EXPECT_NEAR(hi, 2.0f, 1e-3f);
}

// Normals that point the same way are added, since their difference would vanish. The pivot is the
// midpoint of (0, 2, 0) and (6, 4, 0).
TEST(Midplane, EqualNormalsTakeTheSum)
{
    // Two faces both facing +y at heights 2 and 4 (a step): the plane y = 3.
    glm::vec3 m, pivot;
    MidplaneBetween({0, 1, 0}, {0, 2, 0}, {0, 1, 0}, {6, 4, 0}, m, pivot);
    EXPECT_VEC3_NEAR(m, 0, 1, 0, 1e-6f);
    EXPECT_VEC3_NEAR(pivot, 3, 3, 0, 1e-5f);
    // Tilted opposite faces 2 apart along their normal.
    const glm::vec3 n = glm::normalize(glm::vec3(1, 1, 0));
    // For opposite normals the result takes the direction of the first one. The centres at 5 and 3
    // along n put the pivot at 4.
    MidplaneBetween(n, n * 5.0f, -n, n * 3.0f, m, pivot);
    EXPECT_VEC3_NEAR(m, n.x, n.y, 0, 1e-5f);
    EXPECT_VEC3_NEAR(pivot, n.x * 4, n.y * 4, 0, 1e-4f);
}

} // namespace
