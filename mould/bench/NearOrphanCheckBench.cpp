// What the nearly-orphaned region check costs on real parts: whole Generate Mould runs
// with the check on and off, on cornetta.stp of the shared test data laid flat and
// turned (tests/CornettaScene.h).
// Run by hand: mould_near_orphan_bench; the scenes need ../shared/testdata (or
// PLENVOX_SHARED_TESTDATA). "regions" counts the questions the check asked, "peakMB"
// is the peak resident size of the last run; PLENVOX_BENCH_STAGES=1 prints stage times.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "GenerateMouldScene.h"
#include "../tests/CornettaScene.h"
#include "geometry/tests/SharedTestData.h"

namespace {

using mouldbench::PeakMegabytes;
using mouldbench::ResetPeak;
using mouldbench::TimedPrompts;
using mouldtest::CornettaScene;

class CountingPrompts : public TimedPrompts {
public:
    int regions = 0;
    RegionAnswer AskNearOrphan(const RegionQuestion& q) override {
        ++regions;
        return TimedPrompts::AskNearOrphan(q);
    }
};

CornettaScene* Cornetta(bool turned) {
    static std::map<bool, std::unique_ptr<CornettaScene>> scenes;
    auto& slot = scenes[turned];
    if (!slot) {
        auto made = CornettaScene::Make(SharedTestData() / "cornetta.stp", turned);
        if (!made) return nullptr;
        slot = std::make_unique<CornettaScene>(std::move(*made));
    }
    return slot.get();
}

void Run(benchmark::State& state, CornettaScene& bench, bool check) {
    MouldSettings settings;
    settings.nearOrphan.enabled = check;
    settings.nearOrphan.minVolume = 0.01;  // the main window's start value
    MouldStatus status = MouldStatus::Refused;
    int regions = 0;
    for (auto _ : state) {
        MouldScene scene = bench.Scene();
        CountingPrompts prompts;
        MouldOutputs out;
        ResetPeak();
        status = GenerateMould(scene, settings, prompts, out);
        regions = prompts.regions;
        for (const auto& box : prompts.boxes)
            if (box.icon != MessageIcon::Information) std::fprintf(stderr, "box: %s\n", box.text.c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["generated"] = status == MouldStatus::Generated ? 1 : 0;
    state.counters["regions"] = regions;
    state.counters["peakMB"] = PeakMegabytes();
}

// Args: turned, check. Interleaved so that before/after pairs share the machine's load.
void BM_Cornetta(benchmark::State& state) {
    CornettaScene* bench = Cornetta(state.range(0) != 0);
    if (!bench) {
        state.SkipWithError("cornetta.stp is not in the shared test data");
        return;
    }
    Run(state, *bench, state.range(1) != 0);
}
BENCHMARK(BM_Cornetta)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"turned", "check"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
