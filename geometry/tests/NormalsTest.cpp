#include "geometry/Normals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

glm::vec3 PositionOf(const IndexedMesh& m, uint32_t v) {
    return {m.vertices[v * 6], m.vertices[v * 6 + 1], m.vertices[v * 6 + 2]};
}
glm::vec3 NormalOf(const IndexedMesh& m, uint32_t v) {
    return {m.vertices[v * 6 + 3], m.vertices[v * 6 + 4], m.vertices[v * 6 + 5]};
}

void ExpectNear(const glm::vec3& got, const glm::vec3& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-6f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-6f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-6f) << what;
}

// Triangle (0,0,0), (1,0,0), (0, cos a, sin a): a plane hinged on the x axis,
// tilted by `deg` from the XY plane; its normal is (0, -sin a, cos a).
void AddHingedTriangle(IndexedMesh& m, float deg) {
    const float a = deg * 3.14159265f / 180.0f;
    const uint32_t base = uint32_t(m.vertices.size() / 3);
    if (base == 0) m.vertices.insert(m.vertices.end(), {0, 0, 0, 1, 0, 0});
    const uint32_t tip = uint32_t(m.vertices.size() / 3);
    m.vertices.insert(m.vertices.end(), {0.0f, std::cos(a), std::sin(a)});
    m.indices.insert(m.indices.end(), {0, 1, tip});
}

}  // namespace

TEST(CreaseNormals, CubeSharpAtDisplayAngle) {
    const IndexedMesh cube = MakeBoxMeshIndexed({0, 0, 0}, {1, 1, 1});
    const IndexedMesh out = SplitNormalsByCreaseAngle(cube.vertices, cube.indices, kDisplayCreaseAngleDeg);
    ASSERT_EQ(out.vertices.size(), 24u * 6);
    ASSERT_EQ(out.indices.size(), 36u);
    // Corner 0 meets the z-, y- and x- faces, in the order its triangles come.
    ExpectNear(PositionOf(out, 0), {0, 0, 0}, "v0");
    ExpectNear(NormalOf(out, 0), {0, 0, -1}, "v0");
    ExpectNear(NormalOf(out, 1), {0, -1, 0}, "v1");
    ExpectNear(NormalOf(out, 2), {-1, 0, 0}, "v2");
    ExpectNear(PositionOf(out, 3), {1, 0, 0}, "v3");
    // Every corner of every triangle carries that triangle's own axis normal.
    for (size_t t = 0; t < 12; ++t) {
        glm::vec3 p[3];
        for (int c = 0; c < 3; ++c) p[c] = PositionOf(out, out.indices[t * 3 + c]);
        const glm::vec3 e1 = p[1] - p[0], e2 = p[2] - p[0];
        const glm::vec3 n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
        for (int c = 0; c < 3; ++c) {
            const uint32_t src = cube.indices[t * 3 + c];
            ExpectNear(p[c], {cube.vertices[src * 3], cube.vertices[src * 3 + 1], cube.vertices[src * 3 + 2]},
                       "position kept");
            ExpectNear(NormalOf(out, out.indices[t * 3 + c]), n / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z),
                       "face normal");
        }
    }
}

TEST(CreaseNormals, CubeSmoothAtHundredDegrees) {
    const IndexedMesh cube = MakeBoxMeshIndexed({0, 0, 0}, {1, 1, 1});
    const IndexedMesh out = SplitNormalsByCreaseAngle(cube.vertices, cube.indices, 100.0f);
    ASSERT_EQ(out.vertices.size(), 8u * 6);
    EXPECT_EQ(out.indices, cube.indices);
    // Sum of the unit-weight face normals of each corner's triangles, counted by hand
    // from the box's index list (each triangle of the unit cube has weight 1).
    const glm::vec3 sums[8] = {{-2, -2, -2}, {2, -1, -1}, {1, 1, -2}, {-1, 2, -1},
                               {-1, -1, 2},  {1, -2, 1},  {2, 2, 2},  {-2, 1, 1}};
    for (uint32_t v = 0; v < 8; ++v) {
        const glm::vec3 s = sums[v];
        ExpectNear(NormalOf(out, v), s / std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z), "corner normal");
        ExpectNear(PositionOf(out, v), {cube.vertices[v * 3], cube.vertices[v * 3 + 1], cube.vertices[v * 3 + 2]},
                   "corner position");
    }
}

TEST(CreaseNormals, CoplanarPairSharesNormal) {
    const std::vector<float> p = {0, 0, 0, 2, 0, 0, 2, 0, -3, 0, 0, -3};
    const std::vector<uint32_t> idx = {0, 1, 2, 0, 2, 3};
    for (const float angle : {1.0f, 35.0f, 179.0f}) {
        const IndexedMesh out = SplitNormalsByCreaseAngle(p, idx, angle);
        ASSERT_EQ(out.vertices.size(), 4u * 6) << angle;
        EXPECT_EQ(out.indices, idx);
        for (uint32_t v = 0; v < 4; ++v) ExpectNear(NormalOf(out, v), {0, 1, 0}, "plane normal");
    }
}

TEST(CreaseNormals, GroupsChainThroughIntermediateFace) {
    // Faces at 0 and 60 degrees about a shared hinge split at 35 degrees...
    IndexedMesh apart;
    AddHingedTriangle(apart, 0.0f);
    AddHingedTriangle(apart, 60.0f);
    EXPECT_EQ(SplitNormalsByCreaseAngle(apart.vertices, apart.indices, 35.0f).vertices.size(), 6u * 6);

    // ...but a face at 30 degrees, within the angle of both, joins all three.
    IndexedMesh chained;
    AddHingedTriangle(chained, 0.0f);
    AddHingedTriangle(chained, 60.0f);
    AddHingedTriangle(chained, 30.0f);
    const IndexedMesh out = SplitNormalsByCreaseAngle(chained.vertices, chained.indices, 35.0f);
    ASSERT_EQ(out.vertices.size(), 5u * 6);
    // Equal weights: the hinge normal is the bisector of the three, at 30 degrees.
    const float a = 30.0f * 3.14159265f / 180.0f;
    ExpectNear(NormalOf(out, 0), {0, -std::sin(a), std::cos(a)}, "chained hinge");
    ExpectNear(NormalOf(out, 1), {0, -std::sin(a), std::cos(a)}, "chained hinge");
    EXPECT_EQ(out.indices[0], 0u);
    EXPECT_EQ(out.indices[3], 0u);
    EXPECT_EQ(out.indices[6], 0u);
}

TEST(CreaseNormals, DegenerateFacesNeverSteerTheNormal) {
    // Vertex 0 is shared by a tilted face and a zero-area face; the degenerate
    // face's (0,0,1) is 20 degrees off the tilted normal, so it joins the group at
    // 35 degrees yet leaves the group's normal exactly the tilted one.
    const float a = 20.0f * 3.14159265f / 180.0f;
    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, std::cos(a), std::sin(a), 2, 0, 0};
    const std::vector<uint32_t> idx = {0, 1, 2, 0, 1, 3};  // 0, 1, 3 are collinear
    const IndexedMesh joined = SplitNormalsByCreaseAngle(p, idx, 35.0f);
    ASSERT_EQ(joined.vertices.size(), 4u * 6);
    ExpectNear(NormalOf(joined, 0), {0, -std::sin(a), std::cos(a)}, "joined");
    ExpectNear(NormalOf(joined, 3), {0, 0, 1}, "all-degenerate vertex");

    // At 10 degrees it stands alone and gets (0, 0, 1).
    const IndexedMesh apart = SplitNormalsByCreaseAngle(p, idx, 10.0f);
    ASSERT_EQ(apart.vertices.size(), 6u * 6);
    ExpectNear(NormalOf(apart, apart.indices[3]), {0, 0, 1}, "lone degenerate");
    ExpectNear(NormalOf(apart, apart.indices[0]), {0, -std::sin(a), std::cos(a)}, "tilted");
}

TEST(CreaseNormals, OutOfRangeCornerAndMalformedInput) {
    // Index 3 == V: that corner gets index 0, the face adds no normal and the
    // vertices it names in range still get a vertex of their own.
    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const IndexedMesh out = SplitNormalsByCreaseAngle(p, {0, 1, 2, 1, 2, 3}, 35.0f);
    ASSERT_EQ(out.indices.size(), 6u);
    EXPECT_EQ(out.indices[5], 0u);
    // The broken face keeps (0, 0, 1) with no weight, within the angle of the good one.
    ASSERT_EQ(out.vertices.size(), 3u * 6);
    for (uint32_t v = 0; v < 3; ++v) ExpectNear(NormalOf(out, v), {0, 0, 1}, "xy plane");

    const struct {
        std::vector<float> p;
        std::vector<uint32_t> i;
    } bad[] = {
        {std::vector<float>(10, 0.0f), {0, 1, 2}},
        {p, {0, 1, 2, 0, 1, 2, 0}},
        {{}, {0, 1, 2}},
        {p, {}},
    };
    for (const auto& c : bad) {
        const IndexedMesh e = SplitNormalsByCreaseAngle(c.p, c.i, 35.0f);
        EXPECT_TRUE(e.vertices.empty());
        EXPECT_TRUE(e.indices.empty());
    }
}

TEST(SmoothNormals, AreaWeightedAndDefaults) {
    // Big triangle in XZ (cross product (0, 4, 0)) and a small one in XY ((0, 0, 1))
    // share vertex 0; vertex 4 is unused.
    const std::vector<float> p = {0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 1, 0, 9, 9, 9, 1, 0, 0};
    const std::vector<uint32_t> idx = {0, 1, 2, 0, 5, 3};
    std::vector<float> out = {42.0f};
    BuildSmoothVertexBuffer(p, idx, out);
    ASSERT_EQ(out.size(), 6u * 6);
    auto normal = [&](int v) { return glm::vec3(out[v * 6 + 3], out[v * 6 + 4], out[v * 6 + 5]); };
    const float r17 = std::sqrt(17.0f);
    ExpectNear(normal(0), {0, 4 / r17, 1 / r17}, "shared vertex");
    ExpectNear(normal(1), {0, 1, 0}, "big face only");
    ExpectNear(normal(3), {0, 0, 1}, "small face only");
    ExpectNear(normal(4), {0, 1, 0}, "unused vertex");
    EXPECT_EQ(out[4 * 6], 9.0f);

    // Two sliver faces of squared cross length 0.64e-20 each: skipped one by one,
    // although together they would pass the final length test and point along +Z.
    const std::vector<float> sliver = {0, 0, 0, 1, 0, 0, 0, 0.8e-10f, 0};
    BuildSmoothVertexBuffer(sliver, {0, 1, 2, 0, 1, 2}, out);
    ASSERT_EQ(out.size(), 18u);
    for (int v = 0; v < 3; ++v) ExpectNear(normal(v), {0, 1, 0}, "slivers add nothing");
}

TEST(SmoothNormals, SkipsTrianglesOutOfRange) {
    const std::vector<float> p = {0, 0, 0, 0, 0, 1, 1, 0, 0};
    std::vector<float> out;
    BuildSmoothVertexBuffer(p, {0, 1, 2, 0, 2, 7}, out);
    ASSERT_EQ(out.size(), 18u);
    for (int v = 0; v < 3; ++v) ExpectNear({out[v * 6 + 3], out[v * 6 + 4], out[v * 6 + 5]}, {0, 1, 0}, "+Y");
}
