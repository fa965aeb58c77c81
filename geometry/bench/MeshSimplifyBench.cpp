// Reduction of a 1-million-triangle closed mesh to each import budget.
#include "geometry/MeshSimplify.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

// Latitude-longitude sphere of radius 50 mm: 1000 x 500 quads, 998,000 triangles
// plus the two pole fans, about one million in all.
struct Sphere {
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
        for (int s = 1; s < stacks; ++s) {
            const float phi = pi * float(s) / float(stacks);
            for (int i = 0; i < slices; ++i) {
                const float theta = 2.0f * pi * float(i) / float(slices);
                point(50.0f * std::sin(phi) * std::cos(theta), 50.0f * std::cos(phi),
                      50.0f * std::sin(phi) * std::sin(theta));
            }
        }
        point(0.0f, -50.0f, 0.0f);
        const uint32_t south = uint32_t(positions.size() / 3 - 1);
        auto ring = [&](int s, int i) { return uint32_t(1 + (s - 1) * slices + (i % slices)); };
        for (int i = 0; i < slices; ++i) indices.insert(indices.end(), {0u, ring(1, i + 1), ring(1, i)});
        for (int s = 1; s + 1 < stacks; ++s)
            for (int i = 0; i < slices; ++i) {
                indices.insert(indices.end(), {ring(s, i), ring(s, i + 1), ring(s + 1, i)});
                indices.insert(indices.end(), {ring(s, i + 1), ring(s + 1, i + 1), ring(s + 1, i)});
            }
        for (int i = 0; i < slices; ++i)
            indices.insert(indices.end(), {south, ring(stacks - 1, i), ring(stacks - 1, i + 1)});
    }
};

const Sphere& TestSphere() {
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
    state.counters["output_tris"] = double(outI.size() / 3);
}
// Levels 0 to 3: no budget (a copy), 2000, 10000, 50000 triangles.
BENCHMARK(BM_SimplifyToBudget)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_ClusterOnce(benchmark::State& state) {
    const Sphere& mesh = TestSphere();
    const MeshBounds bounds = ComputeMeshBounds(mesh.positions);
    std::vector<float> outP;
    std::vector<uint32_t> outI;
    for (auto _ : state)
        benchmark::DoNotOptimize(ClusterVertices(mesh.positions, mesh.indices, bounds, uint32_t(state.range(0)), outP,
                                                 outI));
}
BENCHMARK(BM_ClusterOnce)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
