/*
 * Builds the meshes of tubes, spheres, swept runners, vent channels and gate boxes, and checks
 * their vertex layout, sizes, normals and winding. Pos and Nrm decode the interleaved vertex
 * floats, and the Expect helpers test rules that hold across shapes. Many expectations are exact
 * counts put together from rings, discs and joints, and several tests then use the same sums as
 * offsets to reach a certain ring or cap. Changing a segment count or the order in which pieces
 * are emitted therefore breaks both kinds of check.
 */
#include "scene/FeatureMeshes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "scene/FeedPathSampling.h"

namespace {

// Radians per degree.
constexpr float kDeg = 0.017453292f;

// A vertex is six floats, the position followed by the normal, so vertex v starts at float 6 * v.
glm::vec3 Pos(const FeatureMeshData& m, size_t v) { return {m.vertices[6 * v], m.vertices[6 * v + 1], m.vertices[6 * v + 2]}; }
glm::vec3 Nrm(const FeatureMeshData& m, size_t v)
{
    return {m.vertices[6 * v + 3], m.vertices[6 * v + 4], m.vertices[6 * v + 5]};
}

void ExpectVec(const glm::vec3& a, const glm::vec3& b, float tol = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// The ASSERT macros leave only this helper when they fail, and the calling test carries on. The
// sizes are checked first, because a partial vertex or triangle would make the range check
// meaningless.
void ExpectIndicesInRange(const FeatureMeshData& m)
{
    ASSERT_EQ(m.vertices.size() % 6, 0u);
    ASSERT_EQ(m.indices.size() % 3, 0u);
    for (uint32_t i : m.indices) ASSERT_LT(i, m.VertexCount());
}

// Each non-degenerate triangle's winding agrees with the stored normal of its first corner.
void ExpectWindingFollowsNormals(const FeatureMeshData& m)
{
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        const glm::vec3 a = Pos(m, m.indices[t]), b = Pos(m, m.indices[t + 1]), c = Pos(m, m.indices[t + 2]);
        const glm::vec3 n = glm::cross(b - a, c - a);
        // The cross product's length is twice the triangle's area. A collapsed triangle has no
        // usable direction, so it is skipped.
        if (glm::length(n) < 1e-9f) continue;
        EXPECT_GT(glm::dot(n, Nrm(m, m.indices[t])), 0.0f) << "triangle " << t / 3;
    }
}

FeedPath Straight(const glm::vec3& a, const glm::vec3& b)
{
    FeedPath p;
    p.start = a;
    p.end = b;
    p.valid = true;
    return p;
}

// Needs at least one point. The tangents are computed last, when the nodes and both ends are in
// place, and only for smooth paths; a polyline keeps its default handles.
FeedPath Nodes(std::initializer_list<glm::vec3> points, bool smooth)
{
    FeedPath path;
    path.kind = FeedPathKind::Complex;
    path.smooth = smooth;
    for (const glm::vec3& p : points) {
        FeedPathNode n;
        n.pos = p;
        path.nodes.push_back(n);
    }
    path.start = path.nodes.front().pos;
    path.end = path.nodes.back().pos;
    path.valid = true;
    if (smooth) path.UpdateTangents();
    return path;
}

// A disc is a centre plus 32 rim vertices and has 32 triangles, hence 33 vertices and 96 indices.
constexpr size_t kDiscVerts = 33, kDiscIdx = 96;
// A round joint is a sphere of 16 bands by 32 segments. Its rows and columns each need one more
// vertex than they have cells, with the seam column stored twice: 17 * 33 = 561 vertices and 16 *
// 32 * 6 = 3072 indices.
constexpr size_t kJointVerts = 17 * 33, kJointIdx = 16 * 32 * 6;

} // namespace

// --- Tubes ---

TEST(TubeGeometry, CountsRingsAndReferenceVectorPerAxis)
{
    struct Case {
        glm::vec3 p1;
        glm::vec3 firstRadial; // u of the reference vector
        glm::vec3 quarterRadial; // v = a x u
    };
    // The axis picks the reference vector, which must not be nearly parallel to it. For the y
    // axis, u = x and v = y cross x = -z, which is why the last row has a negative quarter radial.
    const Case cases[] = {
        {{0, 0, 10}, {1, 0, 0}, {0, 1, 0}},  // e = x
        {{10, 0, 0}, {0, 1, 0}, {0, 0, 1}},  // |a.x| >= 0.9: e = y
        {{0, 10, 0}, {1, 0, 0}, {0, 0, -1}}, // e = x
    };
    for (const Case& c : cases) {
        const FeatureMeshData m = BuildTubeGeometry({0, 0, 0}, c.p1, 2.0f, 0.0f);
        // Two side rings of 32 and two cap discs of 33 make 130 vertices. The sides take 32 * 6 =
        // 192 indices and the caps 2 * 96, together 384.
        ASSERT_EQ(m.VertexCount(), 130u);
        ASSERT_EQ(m.indices.size(), 384u);
        ExpectIndicesInRange(m);
        ExpectVec(Pos(m, 0), c.firstRadial * 2.0f);
        ExpectVec(Nrm(m, 0), c.firstRadial);
        // Vertex 8 is a quarter of the way round the 32-sided ring, and vertex 32 opens the end
        // ring. The caps follow the 64 side vertices, with their centres at 64 and 64 + 33 = 97.
        ExpectVec(Pos(m, 8), c.quarterRadial * 2.0f);
        ExpectVec(Pos(m, 32), c.p1 + c.firstRadial * 2.0f);
        // Caps: centre vertices with the axis normals.
        const glm::vec3 a = glm::normalize(c.p1);
        ExpectVec(Pos(m, 64), {0, 0, 0});
        ExpectVec(Nrm(m, 64), -a);
        ExpectVec(Pos(m, 97), c.p1);
        ExpectVec(Nrm(m, 97), a);
    }
}

TEST(TubeGeometry, DraftWidensTowardTheEndAndIsHeldAt45)
{
    struct Case {
        float draft, expectedEnd;
    };
    // The end radius is 1 + 10 * tan(draft). A draft of 60 is held at 45, where the tangent is 1,
    // giving 11; a negative draft counts as 0, so the tube stays straight at radius 1.
    const Case cases[] = {{0.0f, 1.0f}, {10.0f, 1.0f + 10.0f * std::tan(10.0f * kDeg)}, {60.0f, 11.0f},
                          {-5.0f, 1.0f}};
    for (const Case& c : cases) {
        const FeatureMeshData m = BuildTubeGeometry({0, 0, 0}, {0, 0, 10}, 1.0f, c.draft);
        ASSERT_EQ(m.VertexCount(), 130u);
        for (int j = 0; j < 32; ++j) {
            const glm::vec3 p = Pos(m, 32 + j);
            EXPECT_NEAR(std::hypot(p.x, p.y), c.expectedEnd, 1e-4f);
            EXPECT_NEAR(p.z, 10.0f, 1e-5f);
            const glm::vec3 q = Pos(m, 98 + j); // end cap ring has the end radius too
            EXPECT_NEAR(std::hypot(q.x, q.y), c.expectedEnd, 1e-4f);
        }
        // The side normal leans back against the axis by the (held) draft angle.
        const float held = std::clamp(c.draft, 0.0f, 45.0f);
        // A tube that widens toward its end has sides that face partly back to the start, so the
        // normal's axial part is -sin(draft). It must use the held angle, or the 60 degree case
        // would be shaded for a slope the mesh does not have.
        EXPECT_NEAR(Nrm(m, 5).z, -std::sin(held * kDeg), 1e-5f);
        EXPECT_NEAR(glm::length(Nrm(m, 5)), 1.0f, 1e-5f);
    }
}

TEST(TubeGeometry, DegenerateInputGivesNothing)
{
    // Start and end coincide here, so the tube has no axis. The next two calls place the smallest
    // accepted radius between 0.0000005 and 0.000002.
    EXPECT_TRUE(BuildTubeGeometry({1, 2, 3}, {1, 2, 3}, 1.0f, 0.0f).Empty());
    EXPECT_TRUE(BuildTubeGeometry({0, 0, 0}, {0, 0, 1}, 0.0000005f, 0.0f).Empty());
    EXPECT_FALSE(BuildTubeGeometry({0, 0, 0}, {0, 0, 1}, 0.000002f, 0.0f).Empty());
}

TEST(TubeGeometry, CapsFaceOutward)
{
    const FeatureMeshData m = BuildTubeGeometry({0, 0, 0}, {0, 0, 10}, 1.0f, 5.0f);
    // The first 192 indices belong to the sides, so the loop starts at the caps.
    for (size_t t = 192; t < m.indices.size(); t += 3) {
        const glm::vec3 a = Pos(m, m.indices[t]), b = Pos(m, m.indices[t + 1]), c = Pos(m, m.indices[t + 2]);
        EXPECT_GT(glm::dot(glm::cross(b - a, c - a), Nrm(m, m.indices[t])), 0.0f);
    }
}

// --- Sphere ---

TEST(SphereGeometry, IndexerSphereLayout)
{
    // An off-centre sphere shows that the centre is added to the positions but kept out of the
    // normals.
    const glm::vec3 c(5, -2, 1);
    const FeatureMeshData m = BuildSphereGeometry(c, 3.0f);
    // 16 bands by 24 segments give 17 * 25 = 425 vertices, with the seam column doubled, and 16 *
    // 24 * 6 = 2304 indices. Vertex r * 25 + s is column s of row r.
    ASSERT_EQ(m.VertexCount(), 425u);
    ASSERT_EQ(m.indices.size(), 2304u);
    ExpectIndicesInRange(m);
    for (size_t v = 0; v < m.VertexCount(); ++v) {
        EXPECT_NEAR(glm::length(Pos(m, v) - c), 3.0f, 1e-4f);
        ExpectVec(Nrm(m, v), (Pos(m, v) - c) / 3.0f);
    }
    ExpectVec(Pos(m, 0), c + glm::vec3(0, 3, 0));   // top pole
    ExpectVec(Pos(m, 424), c - glm::vec3(0, 3, 0)); // bottom pole
    // Row 8 (equator), column 6: phi = pi/2 -> +z.
    ExpectVec(Pos(m, 8 * 25 + 6), c + glm::vec3(0, 0, 3));
    // Triangles of row 0 connect (a, b, a+1) with b one row down.
    EXPECT_EQ(m.indices[0], 0u);
    // One row is 25 vertices, so index 25 is directly below vertex 0. The two triangles (0, 25, 1)
    // and (25, 26, 1) fill one cell and share its diagonal.
    EXPECT_EQ(m.indices[1], 25u);
    EXPECT_EQ(m.indices[2], 1u);
    EXPECT_EQ(m.indices[3], 25u);
    EXPECT_EQ(m.indices[4], 26u);
    EXPECT_EQ(m.indices[5], 1u);
    EXPECT_TRUE(BuildSphereGeometry(c, 0.0000005f).Empty());
}

// --- Path tubes ---

TEST(PathTubeGeometry, PiecesDiscsAndJointsByPathKind)
{
    struct Case {
        const char* name;
        FeedPath path;
        bool sphereStart, sphereEnd;
        // Each straight piece of a path has its own two rings, two discs and one side pair. Joints
        // are the inner corners plus the requested end spheres, so four nodes with one end sphere
        // give 3 pieces and 2 + 1 = 3 joints.
        size_t rings, discs, joints, sidePairs;
    };
    const Case cases[] = {
        {"straight", Straight({0, 0, 0}, {10, 0, 0}), false, false, 2, 2, 0, 1},
        {"straight with end spheres", Straight({0, 0, 0}, {10, 0, 0}), true, true, 2, 2, 2, 1},
        {"polyline", Nodes({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}}, false), false, false, 4, 4, 1, 2},
        {"polyline of four", Nodes({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}}, false), false, true, 6, 6, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FeatureMeshData m = BuildPathTubeGeometry(c.path, 1.0f, 0.0f, 0.0f, c.sphereStart, c.sphereEnd);
        ExpectIndicesInRange(m);
        // The three-node polyline, for example, has 4 * 32 + 4 * 33 + 561 = 821 vertices and 2 *
        // 192 + 4 * 96 + 3072 = 3840 indices.
        EXPECT_EQ(m.VertexCount(), c.rings * 32 + c.discs * kDiscVerts + c.joints * kJointVerts);
        EXPECT_EQ(m.indices.size(), c.sidePairs * 192 + c.discs * kDiscIdx + c.joints * kJointIdx);
    }
}

TEST(PathTubeGeometry, SmoothRunnerIsOnePieceWithoutInnerJoint)
{
    const FeedPath path = Nodes({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}}, true);
    // The expected counts hold only while the builder samples a path of radius 1 exactly as this
    // step of 1.5 does; the two must change together.
    const size_t samples = SampleFeedPath(path, 1.5f).size();
    // Makes sure the curve was really subdivided, since a handful of samples would not tell a
    // smooth path from a polyline.
    ASSERT_GT(samples, 4u);
    const FeatureMeshData m = BuildPathTubeGeometry(path, 1.0f, 0.0f, 0.0f, false, false);
    // One continuous piece has a ring per sample and discs at its two ends only, so n samples are
    // linked by n - 1 side pairs.
    EXPECT_EQ(m.VertexCount(), samples * 32 + 2 * kDiscVerts);
    EXPECT_EQ(m.indices.size(), (samples - 1) * 192 + 2 * kDiscIdx);
}

TEST(PathTubeGeometry, OverrunsMoveTheEndRingsAlongTheirTangents)
{
    // The start overrun of 1 moves the first ring from x = 0 to -1, and the end overrun of 2 moves
    // the last from 10 to 12. The different values would reveal swapped ends.
    const FeatureMeshData m = BuildPathTubeGeometry(Straight({0, 0, 0}, {10, 0, 0}), 1.0f, 1.0f, 2.0f, false, false);
    // side = (t.z, 0, -t.x) = (0, 0, -1); vertex 0 is sample + side * r; vertex 8 is + up * r.
    ExpectVec(Pos(m, 0), {-1, 0, -1});
    ExpectVec(Nrm(m, 0), {0, 0, -1});
    ExpectVec(Pos(m, 8), {-1, 1, 0});
    ExpectVec(Pos(m, 32), {12, 0, -1});
    // Start disc normal -tangent, end disc +tangent.
    ExpectVec(Pos(m, 64), {-1, 0, 0});
    // The discs move with their rings, and their normals point away from the tube at both ends.
    ExpectVec(Nrm(m, 64), {-1, 0, 0});
    ExpectVec(Nrm(m, 97), {1, 0, 0});
}

TEST(PathTubeGeometry, NothingForDegeneratePaths)
{
    // The path is marked valid, so the empty result must come from the geometry check and not from
    // the flag.
    FeedPath upright = Straight({0, 0, 0}, {0, 5, 0}); // valid, no horizontal length
    EXPECT_TRUE(BuildPathTubeGeometry(upright, 1.0f, 0, 0, false, false).Empty());
    FeedPath invalid = Straight({0, 0, 0}, {10, 0, 0});
    invalid.valid = false;
    EXPECT_TRUE(BuildPathTubeGeometry(invalid, 1.0f, 0, 0, false, false).Empty());
    EXPECT_TRUE(BuildPathTubeGeometry(Straight({0, 0, 0}, {10, 0, 0}), 0.0000005f, 0, 0, false, false).Empty());
}

TEST(RunnerGeometry, RoundProfileIsThePathTubeOfHalfTheDiameter)
{
    const FeedPath path = Nodes({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}}, false);
    RunnerProfile round;
    round.diameter = 6.0f;
    // A diameter of 6 must arrive as radius 3. Comparing the whole arrays exactly also checks that
    // the start sphere request is passed on and that no overrun is added.
    const FeatureMeshData a = BuildRunnerGeometry(path, round, true, false);
    const FeatureMeshData b = BuildPathTubeGeometry(path, 3.0f, 0, 0, true, false);
    EXPECT_EQ(a.vertices, b.vertices);
    EXPECT_EQ(a.indices, b.indices);
}

// --- Profiled sweeps ---

TEST(ProfiledSweep, SectionsLieInTheirSideAndKeepTheirSize)
{
    struct Case {
        const char* name;
        RunnerProfileType type;
        FeatureCutSide side;
        float depth;     // deepest point of the section
        float halfWidth; // half width at the parting plane
    };
    // Half width where a flank drafted by 10 degrees, tangent to a circle of radius 2.5 centred
    // 2.5 deep, meets the parting plane: 2.5 * (1 + sin 10) / cos 10, about 2.979. It is wider
    // than the circle itself, so checking for 2.5 would fail.
    const float parabolicTop = (1.0f + std::sin(10 * kDeg)) * 2.5f / std::cos(10 * kDeg);
    const Case cases[] = {
        {"parabolic B", RunnerProfileType::Parabolic, FeatureCutSide::SideB, 5.0f, parabolicTop},
        {"parabolic A", RunnerProfileType::Parabolic, FeatureCutSide::SideA, 5.0f, parabolicTop},
        {"trapezoidal B", RunnerProfileType::Trapezoidal, FeatureCutSide::SideB, 3.5f, 2.5f},
        {"trapezoidal A", RunnerProfileType::Trapezoidal, FeatureCutSide::SideA, 3.5f, 2.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerProfile p;
        p.type = c.type;
        p.side = c.side;
        FeatureMeshData m;
        BuildProfiledSweep(Straight({0, 0, 0}, {10, 0, 0}), p, false, false, m.vertices, m.indices);
        ASSERT_FALSE(m.Empty());
        ExpectIndicesInRange(m);
        // Side A cuts toward +y and side B toward -y. Multiplying by the sign makes depth positive
        // for both, so the same checks serve each side.
        const float sign = c.side == FeatureCutSide::SideA ? 1.0f : -1.0f;
        float deepest = 0.0f, widest = 0.0f;
        for (size_t v = 0; v < m.VertexCount(); ++v) {
            const glm::vec3 q = Pos(m, v);
            EXPECT_GE(sign * q.y, -1e-5f); // never on the other side of the plane
            deepest = std::max(deepest, sign * q.y);
            // The path runs along x, so the width of the section is measured along z.
            widest = std::max(widest, std::fabs(q.z));
            // A sweep without joints has to end exactly at the path's ends, with no overrun.
            EXPECT_GE(q.x, -1e-5f);
            EXPECT_LE(q.x, 10.0f + 1e-5f);
        }
        EXPECT_NEAR(deepest, c.depth, 2e-3f);
        EXPECT_NEAR(widest, c.halfWidth, 1e-4f);
    }
}

TEST(ProfiledSweep, TrapezoidFloorNarrowsByTheDraft)
{
    RunnerProfile p;
    p.type = RunnerProfileType::Trapezoidal; // width 5, height 3.5, draft 10
    FeatureMeshData m;
    BuildProfiledSweep(Straight({0, 0, 0}, {0, 0, 10}), p, false, false, m.vertices, m.indices);
    // Each wall moves inward by 3.5 * tan 10 = 0.617 over the full depth, which leaves a floor
    // half width of about 1.883.
    const float floorHalf = 2.5f - 3.5f * std::tan(10 * kDeg);
    // Without this flag the test would pass when no vertex lies at the floor depth, because the
    // check inside the loop would never run.
    bool seen = false;
    for (size_t v = 0; v < m.VertexCount(); ++v) {
        const glm::vec3 q = Pos(m, v);
        if (std::fabs(q.y + 3.5f) < 1e-5f) {
            EXPECT_NEAR(std::fabs(q.x), floorHalf, 1e-4f);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    // Straight path: one ring pair (4 edges, 2 vertices each), two caps of 1 + 4.
    EXPECT_EQ(m.VertexCount(), 2u * 8u + 2u * 5u);
    // The four sides take 4 * 6 = 24 indices and the two caps, fans of four triangles, another 24.
    EXPECT_EQ(m.indices.size(), 4u * 6u + 2u * 4u * 3u);
}

TEST(ProfiledSweep, JointsAtInnerCornersAndRequestedEnds)
{
    RunnerProfile p;
    p.type = RunnerProfileType::Trapezoidal;
    const FeedPath poly = Nodes({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}}, false);
    FeatureMeshData plain, withEnds;
    BuildProfiledSweep(poly, p, false, false, plain.vertices, plain.indices);
    BuildProfiledSweep(poly, p, true, true, withEnds.vertices, withEnds.indices);
    // Trapezoid joint: two rings of 32 and two discs of 33 (no sphere).
    const size_t joint = 2 * 32 + 2 * 33;
    // 4 samples x 8 ring vertices, 4 caps x 5, 1 inner joint.
    EXPECT_EQ(plain.VertexCount(), 4u * 8u + 4u * 5u + joint);
    EXPECT_EQ(withEnds.VertexCount(), plain.VertexCount() + 2 * joint);
    // The inner joint's bottom ring lies at the floor depth, radius the floor half width.
    const size_t jointStart = 4 * 8 + 4 * 5;
    // The joint follows all rings and caps, at vertex 52, and its second ring starts 32 vertices
    // later. Vertex 0 of a ring points along +x from the corner at x = 10, so the bottom ring
    // reaches 11.883 and the top ring 12.5.
    const glm::vec3 bottom0 = Pos(plain, jointStart + 32);
    EXPECT_NEAR(bottom0.y, -3.5f, 1e-5f);
    EXPECT_NEAR(bottom0.x, 10.0f + (2.5f - 3.5f * std::tan(10 * kDeg)), 1e-4f);
    const glm::vec3 top0 = Pos(plain, jointStart);
    EXPECT_NEAR(top0.y, 0.0f, 1e-6f);
    EXPECT_NEAR(top0.x, 12.5f, 1e-4f);
    // Slant normal of side B: leans downward-out: (ca, -sign*dw/Ls) with dw < 0.
    const glm::vec3 n = Nrm(plain, jointStart);
    // The wall narrows as it goes down, so its outward normal has a downward part on side B.
    EXPECT_GT(n.x, 0.0f);
    EXPECT_LT(n.y, 0.0f);

    // Parabolic joints add the floor sphere.
    RunnerProfile para;
    para.type = RunnerProfileType::Parabolic;
    FeatureMeshData pm;
    BuildProfiledSweep(poly, para, false, false, pm.vertices, pm.indices);
    ExpectIndicesInRange(pm);
    // The section outline has 27 edges. With two ring vertices for each edge, the four samples
    // give 4 * 2 * 27 = 216 vertices; each cap is a centre plus 27.
    const size_t edges = 3 + 24;
    EXPECT_EQ(pm.VertexCount(), 4 * 2 * edges + 4 * (1 + edges) + joint + kJointVerts);
}

TEST(ProfiledSweep, AppendsAndSkipsRoundOrEmpty)
{
    RunnerProfile p;
    p.type = RunnerProfileType::Trapezoidal;
    // Twelve floats are two vertices already in the buffer. The sweep must leave them in place and
    // add its 26, so its first new index is 2 and not 0.
    std::vector<float> v(12, 0.0f);
    std::vector<uint32_t> idx{0, 1, 0};
    BuildProfiledSweep(Straight({0, 0, 0}, {10, 0, 0}), p, false, false, v, idx);
    EXPECT_EQ(v.size(), 12u + 26u * 6u);
    EXPECT_EQ(idx[3], 2u); // offsets by the vertices already there

    RunnerProfile round;
    std::vector<float> none;
    std::vector<uint32_t> noIdx;
    // A round profile is not handled by the sweep, and the buffers stay untouched;
    // BuildRunnerGeometry is the entry point that accepts both kinds.
    BuildProfiledSweep(Straight({0, 0, 0}, {10, 0, 0}), round, false, false, none, noIdx);
    EXPECT_TRUE(none.empty());
    // An upright path has no horizontal direction to sweep along, so even a valid profile gives
    // nothing.
    EXPECT_TRUE(BuildRunnerGeometry(Straight({0, 0, 0}, {0, 4, 0}), p, false, false).Empty());
}

// --- Vent channel ---

TEST(VentChannel, StraightBoxWithOverrunsFacesOutward)
{
    // The channel is 2 wide and 1 high, centred on the path, and runs 0.5 past the start and 1
    // past the end. The bounds are therefore -0.5 to 11 in x, half a unit either way in y and one
    // unit either way in z.
    const FeatureMeshData m = BuildFeedPathGeometry(Straight({0, 0, 0}, {10, 0, 0}), 2.0f, 1.0f, 0.5f, 1.0f);
    // The corners are not shared between faces, so that each face keeps its own flat normal: 6 * 4
    // = 24 vertices and 6 * 6 = 36 indices.
    ASSERT_EQ(m.VertexCount(), 24u);
    ASSERT_EQ(m.indices.size(), 36u);
    ExpectWindingFollowsNormals(m);
    // The bounds start inverted, so the first vertex replaces both of them.
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (size_t v = 0; v < m.VertexCount(); ++v) {
        lo = glm::min(lo, Pos(m, v));
        hi = glm::max(hi, Pos(m, v));
    }
    ExpectVec(lo, {-0.5f, -0.5f, -1.0f});
    ExpectVec(hi, {11.0f, 0.5f, 1.0f});
    ExpectVec(Nrm(m, 0), {-1, 0, 0}); // start cap first
}

TEST(VentChannel, PolylineGetsOneCornerCylinder)
{
    const FeatureMeshData m =
        BuildFeedPathGeometry(Nodes({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}}, false), 2.0f, 1.0f, 0.0f, 0.0f);
    ExpectIndicesInRange(m);
    // Two boxes of six quads give 48 vertices. The corner cylinder adds two rings of 24 and two
    // discs of 25, for 146 in total.
    EXPECT_EQ(m.VertexCount(), 12u * 4u + 2u * 24u + 2u * 25u);
    EXPECT_EQ(m.indices.size(), 12u * 6u + 24u * 6u + 2u * 24u * 3u);
    EXPECT_TRUE(BuildFeedPathGeometry(Straight({0, 0, 0}, {0, 3, 0}), 2, 1, 0, 0).Empty());
}

// --- Gate boxes ---

TEST(BoxGeometry, TabAndFanFacesPointOutward)
{
    // The three solids vary the direction, taper and offset values. The last direction is neither
    // horizontal nor of unit length, so the outward check is not limited to boxes aligned with an
    // axis.
    const GateSolid solids[] = {
        BuildGateSolid({0, 0, 0}, {1, 0, 0}, 4, 1, 0.0f, 0.0f, 3, 0.0f),
        BuildGateSolid({2, 0, 3}, {0, 0, -1}, 4, 1, 0.2679f, 1.0f, 3, -0.5f),
        BuildGateSolid({0, 0, 0}, {1, 0.3f, 1}, 4, 2, 1.0f, 0.5f, 3, 1.0f),
    };
    for (const GateSolid& s : solids) {
        ASSERT_TRUE(s.valid);
        const FeatureMeshData m = BuildBoxGeometry(s);
        ASSERT_EQ(m.VertexCount(), 24u);
        ASSERT_EQ(m.indices.size(), 36u);
        glm::vec3 centre(0.0f);
        for (int i = 0; i < 4; ++i) centre += s.baseCorners[i] + s.tipCorners[i];
        // The mean of the eight corners lies inside the solid, which makes it a reference point
        // for telling outward from inward.
        centre /= 8.0f;
        for (size_t q = 0; q < 6; ++q) {
            glm::vec3 fc(0.0f);
            for (size_t k = 0; k < 4; ++k) fc += Pos(m, 4 * q + k) / 4.0f;
            // On a convex box, a face's outward normal points the same way as the line from the
            // solid's centre to the face's centre. This checks the normals by themselves; the
            // winding check afterwards ties the triangles to them.
            EXPECT_GT(glm::dot(Nrm(m, 4 * q), fc - centre), 0.0f);
            EXPECT_NEAR(glm::length(Nrm(m, 4 * q)), 1.0f, 1e-5f);
        }
        ExpectWindingFollowsNormals(m);
    }
}

TEST(BoxGeometry, CoincidentCornersOrInvalidSolidGiveNothing)
{
    GateSolid point;
    // Sets the flag so that the solid can only be rejected for its coinciding corners, which leave
    // the faces without area or normal.
    point.valid = true; // every corner at the origin
    EXPECT_TRUE(BuildBoxGeometry(point).Empty());
    EXPECT_TRUE(BuildBoxGeometry(GateSolid{}).Empty());
}
