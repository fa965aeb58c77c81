// Neighbour search and quality figures of a structured mesh of about a million tets.
#include <benchmark/benchmark.h>

#include "flow3d/TetMesh.h"

namespace {

// n^3 cubes, each split into six tets around its main diagonal.
VolumeMesh GridMesh(int n) {
    VolumeMesh m;
    // Matches the push order of the nodes, x fastest; with n = 55, (1, 2, 3) gives (3 * 56 + 2) *
    // 56 + 1 = 9521.
    auto id = [n](int i, int j, int k) { return static_cast<int32_t>((k * (n + 1) + j) * (n + 1) + i); };
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) m.nodes.insert(m.nodes.end(), {double(i), double(j), double(k)});
    // Every cube uses the same split, so the face diagonals of adjoining cubes coincide and their
    // triangles pair up. Each row is ordered to give a positive volume.
    const int split[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                int32_t c[8];
                // Bits 0, 1 and 2 of b step x, y and z: corner 5 is (i + 1, j, k + 1).
                for (int b = 0; b < 8; ++b) c[b] = id(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1));
                for (const auto& t : split) m.tets.insert(m.tets.end(), {c[t[0]], c[t[1]], c[t[2]], c[t[3]]});
            }
    return m;
}

void BM_TetNeighbours(benchmark::State& state) {
    const VolumeMesh m = GridMesh(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(TetNeighbours(m));
    state.counters["tets"] = static_cast<double>(m.TetCount());
}
// 55^3 cubes * 6 = 998,250 tets.
BENCHMARK(BM_TetNeighbours)->Arg(55)->Unit(benchmark::kMillisecond);

void BM_TetMeshQualityReport(benchmark::State& state) {
    const VolumeMesh m = GridMesh(static_cast<int>(state.range(0)));
    // The mesh is built before the loop, so only the report is timed.
    for (auto _ : state) benchmark::DoNotOptimize(TetMeshQualityReport(m.nodes, m.tets));
    state.counters["tets"] = static_cast<double>(m.TetCount());
}
BENCHMARK(BM_TetMeshQualityReport)->Arg(55)->Unit(benchmark::kMillisecond);

}  // namespace
