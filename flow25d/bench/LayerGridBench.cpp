// The layer temperature sweep alone over a 223 × 223 grid of 10-layer columns (49.7k nodes) shaped like a
// fill's: dependencies about 450 deep and a diagonal wide. Arg 0: the nodes listed by falling pressure;
// 1: in node order with the pressures as the key.
#include "flow25d/LayerGrid.h"
#include "flow25d/tests/SweepFixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

void BM_AdvanceSweep(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const bool keyed = state.range(1) != 0;
    LayerGrid g;
    LayerGrid::Build(g, 10, 0.5);
    const size_t n = static_cast<size_t>(g.count);
    const sweepfixtures::SweepCase c = sweepfixtures::GridSweep(width, width, n);
    const size_t N = c.volume.size();
    std::vector<int32_t> nodes(N);
    for (size_t i = 0; i < N; ++i)
        nodes[i] = static_cast<int32_t>(i);
    std::vector<const double*> rows;
    for (size_t at = 0; at + n <= c.shares.size(); at += n)
        rows.push_back(c.shares.data() + at);
    LayerColumns geometry;
    std::vector<double> T = c.T;
    std::vector<int32_t> listed;
    for (auto _ : state) {
        // The fill sorts its nodes every step for the listed form.
        listed = nodes;
        if (!keyed)
            std::sort(listed.begin(), listed.end(), [&](int32_t a, int32_t b) {
                const double pa = c.pressure[static_cast<size_t>(a)], pb = c.pressure[static_cast<size_t>(b)];
                return pa > pb || (pa == pb && a < b);
            });
        LayerGrid::AdvanceNodeTemperatures(g, listed, 1e-4, c.volume, c.cyl, c.sizes, 0.2, 2e6, 320.0, c.index,
                                           c.sources, c.rates, rows, c.outflows, &c.heating, &c.skip, T, &geometry,
                                           keyed ? &c.pressure : nullptr);
        benchmark::DoNotOptimize(T.data());
    }
    state.counters["nodes"] = static_cast<double>(N);
}

} // namespace

BENCHMARK(BM_AdvanceSweep)->Args({223, 0})->Args({223, 1})->Unit(benchmark::kMillisecond)->MinTime(2.0);
