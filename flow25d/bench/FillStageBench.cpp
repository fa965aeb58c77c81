// Hele-Shaw fill of a structured 100 × 100 × 2 plate gated at a corner, 12.3k, 50.2k and 200.7k nodes,
// isothermal (generic PP Cross law at 230 °C, or Newtonian) and thermal (generic PP).
// Counters: fill steps, pressure solves, CG iterations, factorisations and their time, and
// "freshFactorS": solves × the mean factorisation time, i.e. what a factorisation per solve costs;
// "rowS": adding newly filled nodes to the kept factor; "keptSolveS": solves with it; "bandS": choosing
// and factorising the preconditioner's band, "meanBand" its nodes per solve. "peakRssMB" is
// the process's peak: run one benchmark per process (--benchmark_filter) for its own figure.
#include "flow25d/FillStage.h"
#include "flow25d/tests/FlowFixtures.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>

namespace {

using namespace flowfixtures;

enum Kind { Newtonian = 0, Cross = 1, Thermal = 2 };

void BM_FillPlate(benchmark::State& state)
{
    const int cells = static_cast<int>(state.range(0));
    const Kind kind = static_cast<Kind>(state.range(1));
    const FillSolveMode mode = static_cast<FillSolveMode>(state.range(2));
    const Midplane plate = MakePlate(100.0f, 100.0f, cells, cells, 2.0f);
    const FeedNetwork net = MakeSprue(0.0f, 0.0f);
    const GenericPP pp;
    HeleShawSetup setup;
    if (kind == Newtonian)
        setup.viscosityModel = [](double) { return 300.0; };
    else if (kind == Cross)
        setup.viscosityModel = [pp](double rate) { return pp.Eta(rate, 230.0); };
    else {
        setup.thermal = true;
        setup.crossWLF = {pp.n, pp.tauStar, pp.d1, pp.d2, 0.0, pp.a1, pp.a2};
    }
    FlowResult r;
    FillSolveStats stats;
    for (auto _ : state) {
        RunMidplaneFill(r, net, {plate}, setup, {mode, &stats});
        benchmark::DoNotOptimize(r.parts.data());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["nodes"] = r.nodeCount;
    state.counters["filled"] = r.filled;
    state.counters["steps"] = r.fillSteps;
    state.counters["solves"] = r.fillSolves;
    state.counters["cgIterations"] = static_cast<double>(stats.iterations);
    state.counters["factorisations"] = stats.factorisations;
    state.counters["analyses"] = stats.analyses;
    state.counters["analysisS"] = stats.analysisSeconds;
    state.counters["factorS"] = stats.factorSeconds;
    state.counters["solveS"] = stats.solveSeconds;
    state.counters["rowS"] = stats.rowSeconds;
    state.counters["keptSolveS"] = stats.keptSolveSeconds;
    state.counters["bandS"] = stats.bandSeconds;
    state.counters["meanBand"] = stats.solves > 0 ? static_cast<double>(stats.bandNodes) / stats.solves : 0.0;
    state.counters["rowsAdded"] = static_cast<double>(stats.rowsAdded);
    const double perFactor = stats.factorisations > 0 ? stats.factorSeconds / stats.factorisations : 0.0;
    state.counters["freshFactorS"] = perFactor * r.fillSolves;
    state.counters["meanFactorEntries"] = stats.factorisations > 0 ? stats.factorEntries / stats.factorisations : 0.0;
    state.counters["peakRssMB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // A speed change that should leave the results alone shows it here: the same line before and after.
    uint64_t hash = 1469598103934665603ull;
    auto mix = [&hash](const void* data, size_t bytes) {
        for (size_t k = 0; k < bytes; ++k)
            hash = (hash ^ static_cast<const unsigned char*>(data)[k]) * 1099511628211ull;
    };
    for (const FlowPartResult& part : r.parts) {
        mix(part.fillTimes.data(), part.fillTimes.size() * sizeof(float));
        mix(part.pressuresMPa.data(), part.pressuresMPa.size() * sizeof(float));
    }
    mix(&r.peakPressureMPa, sizeof r.peakPressureMPa);
    mix(&r.maxShearRate, sizeof r.maxShearRate);
    std::fprintf(stderr, "BM_FillPlate/%d/%d/%d results %016llx\n", cells, static_cast<int>(kind), static_cast<int>(mode),
                 static_cast<unsigned long long>(hash));
}

} // namespace

// cells (110: 12.3k nodes, 223: 50.2k nodes, 447: 200.7k nodes), kind, solve mode (0 kept factor, 1 a
// factorisation per solve). The 200k thermal fill takes minutes: run it on its own.
BENCHMARK(BM_FillPlate)
    ->Args({110, Newtonian, 0})
    ->Args({110, Cross, 0})
    ->Args({110, Thermal, 0})
    ->Args({223, Newtonian, 0})
    ->Args({223, Cross, 0})
    ->Args({223, Thermal, 0})
    ->Args({447, Newtonian, 0})
    ->Args({447, Cross, 0})
    ->Args({447, Thermal, 0})
    ->Args({110, Newtonian, 1})
    ->Args({110, Cross, 1})
    ->Args({223, Newtonian, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
