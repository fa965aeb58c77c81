// Packing and cooling of a structured 100 × 100 × 2 plate of generic PP in P20 steel after its
// thermal fill (corner sprue), held until the entry freezes, to ejection; 12.5k, 50k and 200k nodes.
#include "flow25d/FillStage.h"
#include "flow25d/tests/FlowFixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>

#include <sys/resource.h>

namespace {

using namespace flowfixtures;

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PackPlate(benchmark::State& state)
{
    const int cells = static_cast<int>(state.range(0));
    const Midplane plate = MakePlate(100.0f, 100.0f, cells, cells, 2.0f);
    const FeedNetwork net = MakeSprue(0.0f, 0.0f);
    const TestMaterial& pp = kGenericTestMaterial;
    HeleShawSetup setup;
    setup.thermal = true;
    setup.crossWLF = pp.viscosity;
    setup.tait = pp.pvt;
    setup.mouldEffusivity = SqrtProduct3(kDefaultTestMouldMaterial);
    FlowResult r;
    setup.pack = true;
    double runS = 0.0, packS = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        RunMidplaneFill(r, net, {plate}, setup, {FillSolveMode::Incremental, nullptr, &packS});
        runS = Seconds(start);
        state.SetIterationTime(packS);
        benchmark::DoNotOptimize(r.parts.data());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["nodes"] = r.nodeCount;
    state.counters["fillS"] = runS - packS;
    state.counters["packS"] = packS;
    state.counters["packSteps"] = r.packSteps;
    state.counters["packSolves"] = r.packSolves;
    state.counters["unsettledSteps"] = r.packUnsettledSteps;
    state.counters["ejectable"] = r.ejectable;
    state.counters["endTime"] = static_cast<double>(r.endTime);
    // The results, to compare solvers by: they must not move.
    state.counters["partMassG"] = static_cast<double>(r.partMass);
    state.counters["packedMassMg"] = static_cast<double>(r.packedMass) * 1e3;
    state.counters["holdS"] = static_cast<double>(r.holdTime);
    if (!r.parts.empty()) {
        state.counters["meanShrinkPct"] = static_cast<double>(r.parts[0].meanShrinkagePercent);
        state.counters["maxShrinkPct"] = static_cast<double>(r.parts[0].maxShrinkagePercent);
    }
    state.counters["peakRssMB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

} // namespace

// cells: 110 (12.3k nodes), 223 (50.2k nodes), 447 (200.7k nodes: long, run it alone for its peak memory).
BENCHMARK(BM_PackPlate)->Arg(110)->Arg(223)->Arg(447)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
