#include "flow25d/melt/MeltModels.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Scattered melt temperatures (K) and shear rates (1/s), the same for every benchmark.
struct Samples {
    std::vector<double> temps, rates;
};

Samples MakeSamples() {
    Samples s{std::vector<double>(4096), std::vector<double>(4096)};
    for (std::size_t i = 0; i < s.temps.size(); ++i) {
        s.temps[i] = 420.0 + 200.0 * static_cast<double>((i * 2654435761u) % 4096) / 4096.0;
        s.rates[i] = 1.0 + 1e4 * static_cast<double>((i * 40503u) % 4096) / 4096.0;
    }
    return s;
}

// The solvers call FluidityAt per layer, per element, per Picard iteration.
void BM_FluidityAt(benchmark::State& state) {
    FluidityTable table;
    FluidityTable::Build(table, kGenericTestMaterial.viscosity, 411.15, 293.15, 633.15);
    const Samples s = MakeSamples();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.FluidityAt(s.rates[i], s.temps[i]));
        i = (i + 1) & 4095;
    }
}
BENCHMARK(BM_FluidityAt);

// A row of ten layers at a time, as the conductance updates take them.
void BM_FluidityRow(benchmark::State& state) {
    FluidityTable table;
    FluidityTable::Build(table, kGenericTestMaterial.viscosity, 411.15, 293.15, 633.15);
    const Samples s = MakeSamples();
    double out[10];
    std::size_t i = 0;
    for (auto _ : state) {
        table.FluidityRow(s.rates.data() + i, s.temps.data() + i, 10, out);
        benchmark::DoNotOptimize(out);
        i = (i + 10) & 4095 & ~std::size_t(15);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 10);
}
BENCHMARK(BM_FluidityRow);

// The same law evaluated directly, for comparison.
void BM_DirectCrossFluidity(benchmark::State& state) {
    const auto& set = kGenericTestMaterial.viscosity;
    const Samples s = MakeSamples();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(1.0 / set.Viscosity(s.rates[i], s.temps[i], 0.0));
        i = (i + 1) & 4095;
    }
}
BENCHMARK(BM_DirectCrossFluidity);

void BM_Build(benchmark::State& state) {
    for (auto _ : state) {
        FluidityTable table;
        benchmark::DoNotOptimize(
            FluidityTable::Build(table, kGenericTestMaterial.viscosity, 411.15, 293.15, 633.15));
    }
}
BENCHMARK(BM_Build);

}  // namespace
