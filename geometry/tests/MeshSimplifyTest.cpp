#include "geometry/MeshSimplify.h"

#include "geometry/Mesh.h"
#include "geometry/tests/AllocationLimit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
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
// i, j < N - 1: N stacked sheets. Clustered at resolution r <= N a sheet keeps
// the triangles whose x and y steps both cross a cell boundary, (r - 1)^2, and
// the sheets of one layer of cells land on the same clusters, keeping one copy:
// r * (r - 1)^2 in all.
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

// Closed sphere of radius 50 from a cube whose faces are n x n quads, pushed out
// to the sphere: 12 n^2 triangles, outward winding, seams welded.
void CubeSphere(int n, std::vector<float>& p, std::vector<uint32_t>& idx) {
    p.clear();
    idx.clear();
    std::map<std::array<int, 3>, uint32_t> number;
    auto vertex = [&](int i, int j, int k) {
        const auto [it, fresh] = number.try_emplace({i, j, k}, uint32_t(number.size()));
        if (fresh) {
            const double x = 2.0 * i / n - 1, y = 2.0 * j / n - 1, z = 2.0 * k / n - 1;
            const double s = 50.0 / std::sqrt(x * x + y * y + z * z);
            p.insert(p.end(), {float(x * s), float(y * s), float(z * s)});
        }
        return it->second;
    };
    // Each face: a fixed axis at 0 or n, two running axes u, v with u x v outward.
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) {
                    auto at = [&](int u, int v) {
                        std::array<int, 3> c;
                        c[axis] = side * n;
                        c[(axis + 1) % 3] = side ? u : v;
                        c[(axis + 2) % 3] = side ? v : u;
                        return vertex(c[0], c[1], c[2]);
                    };
                    const uint32_t q0 = at(a, b), q1 = at(a + 1, b), q2 = at(a + 1, b + 1), q3 = at(a, b + 1);
                    idx.insert(idx.end(), {q0, q1, q2, q0, q2, q3});
                }
}

// Undirected edges not shared by exactly two triangles, and whether every
// directed edge meets its reverse exactly once (closed and consistently wound).
struct EdgeCheck {
    size_t nonManifold = 0;
    bool closed = true;
};
EdgeCheck CheckEdges(const std::vector<uint32_t>& idx) {
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    for (size_t t = 0; t + 2 < idx.size(); t += 3)
        for (int k = 0; k < 3; ++k) ++directed[{idx[t + k], idx[t + (k + 1) % 3]}];
    EdgeCheck r;
    for (const auto& [e, count] : directed) {
        const auto back = directed.find({e.second, e.first});
        const int reverse = back == directed.end() ? 0 : back->second;
        if (count != 1 || reverse != 1) r.closed = false;
        if (e.first < e.second && count + reverse != 2) ++r.nonManifold;
        if (e.first > e.second && reverse == 0 && count != 2) ++r.nonManifold;
    }
    return r;
}

}  // namespace

TEST(MeshSimplify, ClosedInputStaysClosed) {
    std::vector<float> p;
    std::vector<uint32_t> idx;
    CubeSphere(40, p, idx);  // 19200 triangles
    ASSERT_EQ(idx.size() / 3, 19200u);
    ASSERT_TRUE(CheckEdges(idx).closed);
    for (const uint32_t budget : {500u, 2000u, 5000u}) {
        std::vector<float> outP;
        std::vector<uint32_t> outI;
        SimplifyMeshToTarget(p, idx, budget, outP, outI);
        ASSERT_FALSE(outI.empty());
        const EdgeCheck e = CheckEdges(outI);
        EXPECT_EQ(e.nonManifold, 0u) << "budget " << budget;
        EXPECT_TRUE(e.closed) << "budget " << budget;
    }
}

TEST(MeshSimplify, CopiesAndOppositePairsOfOneCornerSetAreResolved) {
    // Triangles on the clusters of a flat grid (resolution 3 keeps all nine
    // vertices apart); (0, 3, 1), (3, 1, 0) are one winding, (1, 3, 0), (3, 0, 1)
    // the other.
    std::vector<float> p;
    std::vector<uint32_t> idx;
    FlatGrid3(p, idx);
    const struct {
        std::vector<uint32_t> in, out;
    } cases[] = {
        {{0, 3, 1, 3, 1, 0}, {0, 3, 1}},                  // same winding, rotated: one copy
        {{0, 3, 1, 1, 3, 0}, {}},                         // back to back: a fin, both go
        {{0, 3, 1, 1, 3, 0, 3, 0, 1, 4, 5, 8}, {1, 3, 0, 4, 5, 8}},  // net reversed: its first copy
        {{4, 5, 8, 0, 3, 1, 1, 3, 0, 3, 1, 0}, {4, 5, 8, 0, 3, 1}},  // net forward: its first copy
    };
    for (const auto& c : cases) {
        std::vector<float> outP;
        std::vector<uint32_t> outI;
        ClusterVertices(p, c.in, ComputeMeshBounds(p), 3, outP, outI);
        EXPECT_EQ(outI, c.out);
    }
}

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
    // r (r - 1)^2 closest to the budget among the resolutions the search tries
    // (2..40): r = 13 gives 1872 (14: 2366), r = 22 gives 9702 (23: 11132),
    // r = 38 gives 52022 (37: 47952).
    const struct {
        int level;
        size_t expected;
    } cases[] = {{1, 1872}, {2, 9702}, {3, 52022}};
    for (const auto& c : cases) {
        const uint32_t budget = MeshImportBudget(c.level);
        std::vector<float> outP;
        std::vector<uint32_t> outI;
        SimplifyMeshToTarget(p, idx, budget, outP, outI);
        EXPECT_EQ(outI.size() / 3, c.expected) << "budget " << budget;
        EXPECT_LE(std::abs(double(outI.size() / 3) - budget), 0.07 * budget);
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
