// Midplane of a finely tessellated part: a 200 × 100 plate 2 thick with a gently waved top,
// about 200,000 facets. Peak memory is the process's resident high-water mark.
#include "flow25d/Midplane.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <sys/resource.h>

namespace {

MouldedPart WavyPlate(int nx, int nz)
{
    MouldedPart p;
    p.index = 0;
    p.name = "Part 1";
    const float X = 200.0f, Z = 100.0f;
    auto add = [&](float x, float y, float z) {
        p.vertices.insert(p.vertices.end(), {x, y, z});
        return static_cast<uint32_t>(p.vertices.size() / 3 - 1);
    };
    auto top = [&](float x, float z) { return 2.0f + 0.5f * std::sin(x * 0.1f) * std::sin(z * 0.1f); };
    // Grid vertices: bottom sheet then top sheet.
    for (int sheet = 0; sheet < 2; ++sheet)
        for (int k = 0; k <= nz; ++k)
            for (int i = 0; i <= nx; ++i) {
                const float x = X * i / nx, z = Z * k / nz;
                add(x, sheet == 0 ? 0.0f : top(x, z), z);
            }
    const uint32_t sheetSize = static_cast<uint32_t>((nx + 1) * (nz + 1));
    auto id = [&](int sheet, int i, int k) { return sheet * sheetSize + static_cast<uint32_t>(k * (nx + 1) + i); };
    for (int k = 0; k < nz; ++k)
        for (int i = 0; i < nx; ++i) {
            const uint32_t a = id(1, i, k), b = id(1, i + 1, k), c = id(1, i + 1, k + 1), d = id(1, i, k + 1);
            p.triangles.insert(p.triangles.end(), {a, d, c, a, c, b}); // top faces +y
            const uint32_t e = id(0, i, k), f = id(0, i + 1, k), g = id(0, i + 1, k + 1), h = id(0, i, k + 1);
            p.triangles.insert(p.triangles.end(), {e, f, g, e, g, h}); // bottom faces −y
        }
    // Side walls close the part (they add nothing along y).
    auto wall = [&](uint32_t a, uint32_t b) {
        const uint32_t c = a + sheetSize, d = b + sheetSize;
        p.triangles.insert(p.triangles.end(), {a, b, d, a, d, c});
    };
    for (int i = 0; i < nx; ++i) {
        wall(id(0, i + 1, 0), id(0, i, 0));
        wall(id(0, i, nz), id(0, i + 1, nz));
    }
    for (int k = 0; k < nz; ++k) {
        wall(id(0, 0, k), id(0, 0, k + 1));
        wall(id(0, nx, k + 1), id(0, nx, k));
    }
    return p;
}

void BM_BuildMidplane(benchmark::State& state)
{
    const MouldedPart part = WavyPlate(316, 158); // 2 × 2 × 316 × 158 = 199,712 facets plus the walls
    MidplaneOptions options;
    options.targetArea = static_cast<float>(state.range(0)) / 10.0f;
    Midplane m;
    for (auto _ : state) {
        BuildMidplane(part, options, m);
        benchmark::DoNotOptimize(m.nodes.data());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["facets"] = static_cast<double>(part.triangles.size() / 3);
    state.counters["triangles"] = m.triangleCount;
    state.counters["ok"] = m.ok;
    state.counters["peakRssMB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

// Target areas 1.0 and 0.2 mm² (the argument is tenths).
BENCHMARK(BM_BuildMidplane)->Arg(10)->Arg(2)->Unit(benchmark::kMillisecond);
