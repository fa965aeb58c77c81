// Meshing a closed sphere of about 100,000 triangles at the default sizing.
#include "tetmesher/kxtetmesh.h"

#include <array>
#include <cmath>
#include <map>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

namespace {

struct Sphere {
    std::vector<double> xyz;
    std::vector<int> tris;
};

// Cube-sphere: each side of a cube split n x n and projected onto the sphere of radius r,
// 12 n^2 triangles. Shared cube edges produce bitwise-equal points, welded by a map.
Sphere MakeSphere(int n, double r) {
    struct Side {
        std::array<double, 3> origin, u, v;
    };
    // u x v points outward on every side.
    const Side sides[6] = {
        {{1, -1, -1}, {0, 2, 0}, {0, 0, 2}},  {{-1, -1, -1}, {0, 0, 2}, {0, 2, 0}},
        {{-1, 1, -1}, {0, 0, 2}, {2, 0, 0}},  {{-1, -1, -1}, {2, 0, 0}, {0, 0, 2}},
        {{-1, -1, 1}, {2, 0, 0}, {0, 2, 0}},  {{-1, -1, -1}, {0, 2, 0}, {2, 0, 0}},
    };
    Sphere s;
    std::map<std::array<double, 3>, int> index;
    std::vector<int> grid(static_cast<size_t>(n + 1) * (n + 1));
    for (const Side& side : sides) {
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                std::array<double, 3> p;
                for (int k = 0; k < 3; ++k) p[k] = side.origin[k] + side.u[k] * i / n + side.v[k] * j / n;
                auto [it, added] = index.emplace(p, static_cast<int>(s.xyz.size() / 3));
                if (added) {
                    const double len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
                    for (int k = 0; k < 3; ++k) s.xyz.push_back(r * p[k] / len);
                }
                grid[static_cast<size_t>(j) * (n + 1) + i] = it->second;
            }
        }
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                const int a = grid[static_cast<size_t>(j) * (n + 1) + i];
                const int b = grid[static_cast<size_t>(j) * (n + 1) + i + 1];
                const int c = grid[static_cast<size_t>(j + 1) * (n + 1) + i + 1];
                const int d = grid[static_cast<size_t>(j + 1) * (n + 1) + i];
                s.tris.insert(s.tris.end(), {a, b, c, a, c, d});
            }
        }
    }
    return s;
}

void BM_MeshSphere100k(benchmark::State& state) {
    const Sphere sphere = MakeSphere(91, 20.0);  // 99,372 triangles, radius 20 mm
    TetMeshParams params;
    kxtet_default_params(&params);
    params.logLevel = 6;
    params.maxPasses = static_cast<int32_t>(state.range(0));
    int tets = 0;
    int nodes = 0;
    // The mesher works in a helper process: its CPU time shows under the children.
    auto childCpu = [] {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
    };
    const double cpuBefore = childCpu();
    for (auto _ : state) {
        TetMeshResult result;
        const int code = kxtet_mesh(sphere.xyz.data(), static_cast<int>(sphere.xyz.size() / 3), sphere.tris.data(),
                                    static_cast<int>(sphere.tris.size() / 3), &params, &result);
        if (code != 0) {
            state.SkipWithError(result.message);
            break;
        }
        tets = result.tetCount;
        nodes = result.vertexCount;
        kxtet_free(&result);
    }
    state.counters["mesher_cpu_s"] = childCpu() - cpuBefore;
    state.counters["triangles"] = static_cast<double>(sphere.tris.size() / 3);
    state.counters["tets"] = tets;
    state.counters["nodes"] = nodes;
}
// Default passes (80), and 16 passes for comparison.
BENCHMARK(BM_MeshSphere100k)->Arg(80)->Arg(16)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
