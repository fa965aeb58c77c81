// Reduction of a 1-million-triangle closed mesh to each import budget.
#include "geometry/MeshSimplify.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace {

// Latitude-longitude sphere of radius 50 mm: 1000 x 500 quads, 998,000 triangles
// plus the two pole fans, about one million in all.
struct Sphere {
    // Flat x, y, z triples: vertex v starts at positions[3 * v], so the vertex count is size() /
    // 3.
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    Sphere() {
        const int slices = 1000, stacks = 501;
        const float pi = 3.14159265f;
        auto point = [this](float x, float y, float z) {
            positions.push_back(x);
            positions.push_back(y);
            positions.push_back(z);
        };
        point(0.0f, 50.0f, 0.0f);
        // Runs over s = 1 to 500 only: at either pole all 1000 slices would fall on one point, so
        // each pole is a single vertex added by itself.
        for (int s = 1; s < stacks; ++s) {
            const float phi = pi * float(s) / float(stacks);
            for (int i = 0; i < slices; ++i) {
                const float theta = 2.0f * pi * float(i) / float(slices);
                point(50.0f * std::sin(phi) * std::cos(theta), 50.0f * std::cos(phi),
                      50.0f * std::sin(phi) * std::sin(theta));
            }
        }
        point(0.0f, -50.0f, 0.0f);
        // The last vertex added: 1 + 500 * 1000 + 1 = 500,002 vertices, so south is 500,001.
        const uint32_t south = uint32_t(positions.size() / 3 - 1);
        // Index 0 is the north pole, hence the 1. The modulo closes each ring without a second
        // seam vertex: ring(1, 1000) is ring(1, 0), which is 1.
        auto ring = [&](int s, int i) { return uint32_t(1 + (s - 1) * slices + (i % slices)); };
        // i + 1 comes before i so that the fan faces outward; the south fan, seen from the other
        // side, takes the opposite order.
        for (int i = 0; i < slices; ++i) indices.insert(indices.end(), {0u, ring(1, i + 1), ring(1, i)});
        for (int s = 1; s + 1 < stacks; ++s)
            for (int i = 0; i < slices; ++i) {
                indices.insert(indices.end(), {ring(s, i), ring(s, i + 1), ring(s + 1, i)});
                // Runs along the shared diagonal in the opposite direction to the triangle above,
                // which keeps the winding consistent.
                indices.insert(indices.end(), {ring(s, i + 1), ring(s + 1, i + 1), ring(s + 1, i)});
            }
        for (int i = 0; i < slices; ++i)
            indices.insert(indices.end(), {south, ring(stacks - 1, i), ring(stacks - 1, i + 1)});
    }
};

const Sphere& TestSphere() {
    // Built on the first call and then shared, so no timed loop includes the construction.
    static const Sphere sphere;
    return sphere;
}

void BM_SimplifyToBudget(benchmark::State& state) {
    const Sphere& mesh = TestSphere();
    const uint32_t budget = MeshImportBudget(int(state.range(0)));
    std::vector<float> outP;
    std::vector<uint32_t> outI;
    for (auto _ : state) {
        SimplifyMeshToTarget(mesh.positions, mesh.indices, budget, outP, outI);
        benchmark::DoNotOptimize(outI.data());
    }
    state.counters["input_tris"] = double(mesh.indices.size() / 3);
    state.counters["budget"] = budget;
    // outI lives outside the loop, so this reads the result of the last iteration.
    state.counters["output_tris"] = double(outI.size() / 3);
}
// Levels 0 to 3: no budget (a copy), 2000, 10000, 50000 triangles.
BENCHMARK(BM_SimplifyToBudget)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ClusterOnce(benchmark::State& state) {
    const Sphere& mesh = TestSphere();
    // Computed ahead of the loop: the timing covers the clustering pass alone.
    const MeshBounds bounds = ComputeMeshBounds(mesh.positions);
    std::vector<float> outP;
    std::vector<uint32_t> outI;
    for (auto _ : state)
        benchmark::DoNotOptimize(ClusterVertices(mesh.positions, mesh.indices, bounds, uint32_t(state.range(0)), outP,
                                                 outI));
}
BENCHMARK(BM_ClusterOnce)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// Closed cube-sphere of radius 50: a cube of 289 x 289 quads per face pushed
// out to the sphere, 1,002,252 triangles, seams welded.
struct CubeSphere {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    CubeSphere() {
        const int n = 289;
        std::unordered_map<uint64_t, uint32_t> number;
        auto vertex = [&](int i, int j, int k) {
            // 20 bits for each lattice coordinate; they run from 0 to 289, so two different points
            // cannot share a key.
            const uint64_t key = (uint64_t(i) << 40) | (uint64_t(j) << 20) | uint64_t(k);
            // The size is taken before the insertion, so a new point gets the next free index,
            // matching the place its coordinates take in positions.
            const auto [it, fresh] = number.try_emplace(key, uint32_t(number.size()));
            if (fresh) {
                // Maps 0..n to -1..1. A surface point has at least one coordinate at -1 or 1, so
                // the root below is never zero. Corner (0, 0, 0) becomes (-1, -1, -1), s is about
                // 28.87, and each coordinate ends near -28.87.
                const double x = 2.0 * i / n - 1, y = 2.0 * j / n - 1, z = 2.0 * k / n - 1;
                const double s = 50.0 / std::sqrt(x * x + y * y + z * z);
                positions.insert(positions.end(), {float(x * s), float(y * s), float(z * s)});
            }
            return it->second;
        };
        for (int axis = 0; axis < 3; ++axis)
            for (int side = 0; side < 2; ++side)
                for (int a = 0; a < n; ++a)
                    for (int b = 0; b < n; ++b) {
                        // Turns face coordinates into a lattice point. Swapping u and v on side 0
                        // reverses the winding, so that opposite faces both point outward: for
                        // axis 0, side 1 gives (289, u, v) and side 0 gives (0, v, u).
                        auto at = [&](int u, int v) {
                            int c[3];
                            c[axis] = side * n;
                            c[(axis + 1) % 3] = side ? u : v;
                            c[(axis + 2) % 3] = side ? v : u;
                            return vertex(c[0], c[1], c[2]);
                        };
                        const uint32_t q0 = at(a, b), q1 = at(a + 1, b), q2 = at(a + 1, b + 1), q3 = at(a, b + 1);
                        indices.insert(indices.end(), {q0, q1, q2, q0, q2, q3});
                    }
    }
};

// Undirected edges used by other than two triangles.
size_t NonManifoldEdges(const std::vector<uint32_t>& idx) {
    std::unordered_map<uint64_t, int> uses;
    for (size_t t = 0; t + 2 < idx.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = idx[t + k], b = idx[t + (k + 1) % 3];
            // Smaller index in the high half, so both directions count as one edge: 3 to 7 and 7
            // to 3 share a key.
            ++uses[(uint64_t(std::min(a, b)) << 32) | std::max(a, b)];
        }
    size_t bad = 0;
    // Adds one for an open border (count 1) as for an edge shared by three or more. An empty index
    // list also gives 0, so read the figure together with output_tris.
    for (const auto& [edge, count] : uses) bad += count != 2;
    return bad;
}

void BM_SimplifyClosedCubeSphere(benchmark::State& state) {
    static const CubeSphere mesh;
    const uint32_t budget = MeshImportBudget(int(state.range(0)));
    std::vector<float> outP;
    std::vector<uint32_t> outI;
    for (auto _ : state) {
        SimplifyMeshToTarget(mesh.positions, mesh.indices, budget, outP, outI);
        benchmark::DoNotOptimize(outI.data());
    }
    state.counters["input_tris"] = double(mesh.indices.size() / 3);
    state.counters["output_tris"] = double(outI.size() / 3);
    // Counted after the loop, on the last output, so the hash map costs no measured time.
    state.counters["non_manifold_edges"] = double(NonManifoldEdges(outI));
}
BENCHMARK(BM_SimplifyClosedCubeSphere)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

}  // namespace
