#include "flow25d/melt/MeltModels.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The solvers call FluidityAt per layer, per element, per Picard iteration.
void BM_FluidityAt(benchmark::State& state) {
    FluidityTable table;
    FluidityTable::Build(table, kGenericTestMaterial.viscosity, 411.15, 293.15, 633.15);
    std::vector<double> temps(4096), rates(4096);
    for (std::size_t i = 0; i < temps.size(); ++i) {
        temps[i] = 420.0 + 200.0 * static_cast<double>((i * 2654435761u) % 4096) / 4096.0;
        rates[i] = 1.0 + 1e4 * static_cast<double>((i * 40503u) % 4096) / 4096.0;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.FluidityAt(rates[i], temps[i]));
        i = (i + 1) & 4095;
    }
}
BENCHMARK(BM_FluidityAt);

// The same law evaluated directly, for comparison.
void BM_DirectCrossFluidity(benchmark::State& state) {
    const auto& set = kGenericTestMaterial.viscosity;
    std::vector<double> temps(4096), rates(4096);
    for (std::size_t i = 0; i < temps.size(); ++i) {
        temps[i] = 420.0 + 200.0 * static_cast<double>((i * 2654435761u) % 4096) / 4096.0;
        rates[i] = 1.0 + 1e4 * static_cast<double>((i * 40503u) % 4096) / 4096.0;
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(1.0 / set.Viscosity(rates[i], temps[i], 0.0));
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
