#include "geometry/MeshSimplify.h"

#include "geometry/Mesh.h"
#include "geometry/tests/AllocationLimit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// 3 x 3 vertices at (i, 0, j), i, j in 0..2, numbered j * 3 + i; two up-facing
// triangles per quad.
void FlatGrid3(std::vector<float>& p, std::vector<uint32_t>& idx) {
    p.clear();
    idx.clear();
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) p.insert(p.end(), {float(i), 0.0f, float(j)});
    for (uint32_t j = 0; j < 2; ++j)
        for (uint32_t i = 0; i < 2; ++i) {
            const uint32_t a = j * 3 + i;
            idx.insert(idx.end(), {a, a + 3, a + 1, a + 1, a + 3, a + 4});
        }
}

// N^3 lattice points (i, j, k), one triangle (p, p + x, p + y) per point with
// i, j < N - 1. Clustered at resolution r <= N it keeps exactly the triangles
// whose x and y steps both cross a cell boundary: N * (r - 1)^2.
void Lattice(int n, std::vector<float>& p, std::vector<uint32_t>& idx) {
    p.clear();
    idx.clear();
    auto id = [n](int i, int j, int k) { return uint32_t((k * n + j) * n + i); };
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) p.insert(p.end(), {float(i), float(j), float(k)});
    for (int k = 0; k < n; ++k)
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) idx.insert(idx.end(), {id(i, j, k), id(i + 1, j, k), id(i, j + 1, k)});
}

}  // namespace

TEST(MeshSimplify, ImportBudgets) {
    const struct {
        int level;
        uint32_t budget;
    } cases[] = {{0, 0}, {1, 2000}, {2, 10000}, {3, 50000}, {4, 10000}, {7, 10000}, {-1, 10000}};
    for (const auto& c : cases) EXPECT_EQ(MeshImportBudget(c.level), c.budget) << "level " << c.level;
}

TEST(MeshSimplify, BoundsIgnoreTrailingFloatsAndStartInfinite) {
    const MeshBounds empty = ComputeMeshBounds({});
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(empty.min, glm::vec3(inf));
    EXPECT_EQ(empty.max, glm::vec3(-inf));
    const MeshBounds b = ComputeMeshBounds({1, -2, 3, -4, 5, 0, -100, 100});
    EXPECT_EQ(b.min, glm::vec3(-4, -2, 0));
    EXPECT_EQ(b.max, glm::vec3(1, 5, 3));
}

TEST(MeshSimplify, ResolutionOneMergesEverything) {
    const IndexedMesh box = MakeBoxMeshIndexed({0, 0, 0}, {1, 2, 3});
    std::vector<float> outP = {7};
    std::vector<uint32_t> outI = {7};
    const size_t n = ClusterVertices(box.vertices, box.indices, ComputeMeshBounds(box.vertices), 1, outP, outI);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(outI.empty());
    ASSERT_EQ(outP.size(), 3u);
    EXPECT_FLOAT_EQ(outP[0], 0.5f);
    EXPECT_FLOAT_EQ(outP[1], 1.0f);
    EXPECT_FLOAT_EQ(outP[2], 1.5f);

    EXPECT_EQ(ClusterVertices(box.vertices, box.indices, ComputeMeshBounds(box.vertices), 0, outP, outI), 0u);
    EXPECT_TRUE(outP.empty());
}

TEST(MeshSimplify, ClusteringByHandOnFlatGrid) {
    std::vector<float> p;
    std::vector<uint32_t> idx;
    FlatGrid3(p, idx);
    idx.insert(idx.end(), {0, 8, 9});  // names a vertex out of range: dropped
    // Resolution 2: x and z split into {0} and {1, 2}; y has no extent, one cell.
    std::vector<float> outP;
    std::vector<uint32_t> outI;
    const size_t n = ClusterVertices(p, idx, ComputeMeshBounds(p), 2, outP, outI);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(outP, (std::vector<float>{0, 0, 0, 1.5f, 0, 0, 0, 0, 1.5f, 1.5f, 0, 1.5f}));
    EXPECT_EQ(outI, (std::vector<uint32_t>{0, 2, 1, 1, 2, 3}));
}

TEST(MeshSimplify, CopiesWhenNothingToDo) {
    std::vector<float> p;
    std::vector<uint32_t> idx;
    Lattice(10, p, idx);  // 810 triangles
    for (const uint32_t target : {0u, 810u, 811u}) {
        std::vector<float> outP;
        std::vector<uint32_t> outI;
        SimplifyMeshToTarget(p, idx, target, outP, outI);
        EXPECT_EQ(outP, p) << target;
        EXPECT_EQ(outI, idx) << target;
    }
}

TEST(MeshSimplify, SmallMeshTriesResolutionTwoOnly) {
    EXPECT_EQ(MaxClusterResolution(0), 2u);
    EXPECT_EQ(MaxClusterResolution(7), 2u);
    EXPECT_EQ(MaxClusterResolution(100), 4u);
    EXPECT_EQ(MaxClusterResolution(size_t(2000000000)), 1024u);

    // Nine vertices: only resolution 2 is tried; its 2 triangles stand although
    // the target is 1.
    std::vector<float> p;
    std::vector<uint32_t> idx;
    FlatGrid3(p, idx);
    std::vector<float> outP;
    std::vector<uint32_t> outI;
    SimplifyMeshToTarget(p, idx, 1, outP, outI);
    EXPECT_EQ(outI, (std::vector<uint32_t>{0, 2, 1, 1, 2, 3}));
    EXPECT_EQ(outP.size(), 12u);
}

TEST(MeshSimplify, MeetsEachImportBudget) {
    std::vector<float> p;
    std::vector<uint32_t> idx;
    Lattice(40, p, idx);  // 64000 vertices, 60840 triangles
    ASSERT_EQ(idx.size() / 3, 60840u);
    // Closest of 40 (r - 1)^2: r = 8 gives 1960, r = 17 gives 10240, r = 36 gives 49000.
    const struct {
        int level;
        size_t expected;
    } cases[] = {{1, 1960}, {2, 10240}, {3, 49000}};
    for (const auto& c : cases) {
        const uint32_t budget = MeshImportBudget(c.level);
        std::vector<float> outP;
        std::vector<uint32_t> outI;
        SimplifyMeshToTarget(p, idx, budget, outP, outI);
        EXPECT_EQ(outI.size() / 3, c.expected) << "budget " << budget;
        EXPECT_LE(std::abs(double(outI.size() / 3) - budget), 0.05 * budget);
        const size_t verts = outP.size() / 3;
        for (const uint32_t i : outI) ASSERT_LT(i, verts);
        for (const float v : outP) ASSERT_TRUE(v >= 0.0f && v <= 39.0f);
    }
}

TEST(MeshSimplify, RunningOutOfMemoryIsAFailureWithEmptyOutputs) {
    std::vector<float> p;
    std::vector<uint32_t> idx;
    Lattice(40, p, idx);  // 60840 triangles: the cluster tables exceed 64 KB
    std::vector<float> outP{1, 2, 3};
    std::vector<uint32_t> outI{0, 0, 0};
    bool done = true;
    {
        const AllocationLimit limit(64u << 10);
        done = SimplifyMeshToTarget(p, idx, 2000, outP, outI);
    }
    EXPECT_FALSE(done);
    EXPECT_TRUE(outP.empty());
    EXPECT_TRUE(outI.empty());
    EXPECT_TRUE(SimplifyMeshToTarget(p, idx, 2000, outP, outI));
    EXPECT_FALSE(outI.empty());
}
