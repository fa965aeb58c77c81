#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <TopAbs_ShapeEnum.hxx>

#include "geometry/Mesh.h"
#include "geometry/MeshToSolid.h"
#include "geometry/tests/OcctTestShapes.h"

namespace {

TEST(MeshToSolid, SewingToleranceFollowsTheLargestExtent) {
    struct Case {
        glm::vec3 lo, hi;
        double tolerance;
    };
    const Case cases[] = {
        {{0, 0, 0}, {10, 10, 10}, 1e-4},
        {{0, 0, 0}, {1e6f, 1, 1}, 0.1},
        {{0, 0, 0}, {0.05f, 0.01f, 0.01f}, 1e-6},
        {{0, 0, 0}, {0, 0, 0}, 1e-6},
        {{-5, 0, 0}, {5, 250, 0}, 2.5e-3},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(MeshSewingTolerance(c.lo, c.hi), c.tolerance, c.tolerance * 1e-6);
}

TEST(MeshToSolid, ClosedBoxMeshBecomesASolidOfItsVolume) {
    const IndexedMesh box = MakeBoxMeshIndexed({0, 0, 0}, {10, 10, 10});
    const TopoDS_Shape s = MeshToSolid(box.vertices, box.indices, {0, 0, 0}, {10, 10, 10});
    ASSERT_FALSE(s.IsNull());
    EXPECT_EQ(s.ShapeType(), TopAbs_SOLID);
    EXPECT_NEAR(ShapeVolume(s), 1000.0, 1e-6);

    // Wound inward, the solid is turned to enclose positive volume.
    std::vector<uint32_t> inward = box.indices;
    for (size_t t = 0; t < inward.size(); t += 3) std::swap(inward[t + 1], inward[t + 2]);
    const TopoDS_Shape flipped = MeshToSolid(box.vertices, inward, {0, 0, 0}, {10, 10, 10});
    ASSERT_EQ(flipped.ShapeType(), TopAbs_SOLID);
    EXPECT_NEAR(ShapeVolume(flipped), 1000.0, 1e-6);

    // Unusable triangles drop out one by one: an index past the end, a
    // repeated index, an edge below 1e-7.
    std::vector<float> v = box.vertices;
    v.insert(v.end(), {20, 20, 20, 20, 20, 20.00000001f});
    std::vector<uint32_t> extra = box.indices;
    extra.insert(extra.end(), {0, 1, 99, 2, 2, 3, 8, 9, 0});
    const TopoDS_Shape tolerant = MeshToSolid(v, extra, {0, 0, 0}, {20, 20, 20});
    ASSERT_FALSE(tolerant.IsNull());
    EXPECT_EQ(tolerant.ShapeType(), TopAbs_SOLID);
}

TEST(MeshToSolid, PiecesOpenShellsAndDegenerateInput) {
    IndexedMesh two = MakeBoxMeshIndexed({0, 0, 0}, {10, 10, 10});
    const IndexedMesh other = MakeBoxMeshIndexed({20, 0, 0}, {30, 10, 10});
    for (uint32_t i : other.indices) two.indices.push_back(i + 8);
    two.vertices.insert(two.vertices.end(), other.vertices.begin(), other.vertices.end());
    const TopoDS_Shape pieces = MeshToSolid(two.vertices, two.indices, {0, 0, 0}, {30, 10, 10});
    ASSERT_FALSE(pieces.IsNull());
    EXPECT_NE(pieces.ShapeType(), TopAbs_SOLID);
    EXPECT_EQ(CountOf(pieces, TopAbs_SHELL), 2);

    const IndexedMesh box = MakeBoxMeshIndexed({0, 0, 0}, {10, 10, 10});
    const std::vector<uint32_t> open(box.indices.begin() + 6, box.indices.end());
    const TopoDS_Shape shell = MeshToSolid(box.vertices, open, {0, 0, 0}, {10, 10, 10});
    ASSERT_FALSE(shell.IsNull());
    EXPECT_EQ(shell.ShapeType(), TopAbs_SHELL);

    const std::vector<float> p = {0, 0, 0, 1, 0, 0, 1, 0, 0.00000001f};
    EXPECT_TRUE(MeshToSolid(p, {0, 0, 1, 0, 1, 2}, {0, 0, 0}, {1, 0, 0}).IsNull());
    EXPECT_TRUE(MeshToSolid(p, {0, 1}, {0, 0, 0}, {1, 0, 0}).IsNull());
    EXPECT_TRUE(MeshToSolid({0, 0, 0, 1, 0, 0}, {0, 1, 1}, {0, 0, 0}, {1, 0, 0}).IsNull());
    EXPECT_TRUE(MeshToSolid(p, {0, 1, 5}, {0, 0, 0}, {1, 0, 0}).IsNull());
}

}  // namespace
