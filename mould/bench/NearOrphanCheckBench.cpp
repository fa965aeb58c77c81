// What the nearly-orphaned region check costs: whole Generate Mould runs with the
// check on and off, on cornetta.stp of the shared test data laid flat and turned
// (tests/CornettaScene.h), and on the box with twenty pockets across the parting
// plane (tests/PocketBoxFixture.h), sharp and filleted, on both paths.
// Run by hand: mould_near_orphan_bench; the cornetta scenes need ../shared/testdata
// (or PLENVOX_SHARED_TESTDATA). "regions" counts the questions the check asked,
// "firstQuestionS" the seconds from the run's start to the first question, "peakMB"
// is the peak resident size of the last run; PLENVOX_BENCH_STAGES=1 prints stage times.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include <TopExp_Explorer.hxx>

#include "GenerateMouldScene.h"
#include "../tests/CornettaScene.h"
#include "../tests/PocketBoxFixture.h"
#include "geometry/tests/SharedTestData.h"

namespace {

using mouldbench::PeakMegabytes;
using mouldbench::ResetPeak;
using mouldbench::TimedPrompts;
using mouldtest::CornettaScene;

class CountingPrompts : public TimedPrompts {
public:
    int regions = 0;
    /// Answer "Continue midplane split" (box unchecked) instead of the suggestion.
    bool keepSplit = false;
    double firstQuestion = 0.0;
    RegionAnswer AskNearOrphan(const RegionQuestion& q) override {
        if (regions++ == 0)
            firstQuestion = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (keepSplit) return {RegionChoice::KeepSplit, false};
        return TimedPrompts::AskNearOrphan(q);
    }

private:
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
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

// Whole runs of the scene `make` gives, the check on or off; `keepSplit` answers
// "Continue midplane split" to every question instead of the suggestion.
template <class MakeScene>
void Run(benchmark::State& state, MakeScene make, bool check, bool keepSplit = false) {
    MouldSettings settings;
    settings.nearOrphan.enabled = check;
    settings.nearOrphan.minVolume = 0.01;  // the main window's start value
    MouldStatus status = MouldStatus::Refused;
    int regions = 0;
    double first = 0.0;
    for (auto _ : state) {
        MouldScene scene = make();
        CountingPrompts prompts;
        prompts.keepSplit = keepSplit;
        MouldOutputs out;
        ResetPeak();
        status = GenerateMould(scene, settings, prompts, out);
        regions = prompts.regions;
        first = prompts.firstQuestion;
        for (const auto& box : prompts.boxes)
            if (box.icon != MessageIcon::Information) std::fprintf(stderr, "box: %s\n", box.text.c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["generated"] = status == MouldStatus::Generated ? 1 : 0;
    state.counters["regions"] = regions;
    state.counters["firstQuestionS"] = first;
    state.counters["peakMB"] = PeakMegabytes();
}

// Args: turned, check. Interleaved so that before/after pairs share the machine's load.
void BM_Cornetta(benchmark::State& state) {
    CornettaScene* bench = Cornetta(state.range(0) != 0);
    if (!bench) {
        state.SkipWithError("cornetta.stp is not in the shared test data");
        return;
    }
    Run(state, [&] { return bench->Scene(); }, state.range(1) != 0);
}
BENCHMARK(BM_Cornetta)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"turned", "check"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The pocket box in the benchmark fixture, as a solid from STEP or as its STL mesh,
// sharp or filleted.
mouldbench::BenchScene& PocketBoxScene(bool mesh, bool filleted) {
    static std::map<std::pair<bool, bool>, std::unique_ptr<mouldbench::BenchScene>> scenes;
    auto& slot = scenes[{mesh, filleted}];
    if (!slot) {
        const TopoDS_Shape box =
            mouldbench::ThroughStep(filleted ? pocketbox::FilletedPocketBox() : pocketbox::PocketBox());
        int faces = 0;
        for (TopExp_Explorer f(box, TopAbs_FACE); f.More(); f.Next()) ++faces;
        std::fprintf(stderr, "pocket box: %d faces, %.1f mm3\n", faces, mouldtest::Volume(box));
        SceneObject part = mouldbench::SolidBody(box, "pocketbox.step");
        if (mesh) {
            IndexedMesh raw;
            AppendShapeTriangles(box, 0.05, 0.5, raw.vertices, raw.indices);
            const WatertightResult welded = CheckWatertight(raw);
            part = SceneObject{};
            part.kind = 1;
            part.name = "pocketbox.stl";
            part.positions = welded.mesh.vertices;
            part.indices = welded.mesh.indices;
        }
        slot = std::make_unique<mouldbench::BenchScene>(std::move(part));
        // The gates between the front face's pockets.
        for (size_t i = 0; i < 2; ++i) {
            const float x = i == 0 ? -14.0f : 14.0f;
            slot->runners[i].point.x = x;
            MakeTwoNodePath(slot->runners[i].path, slot->sprue.partingPos, slot->runners[i].point);
            slot->gates[i].point.worldPos.x = x;
            MakeTwoNodePath(slot->gates[i].subPath, slot->gates[i].point.worldPos, slot->runners[i].point);
        }
    }
    return *slot;
}

// Args: mesh path, answers (0 check off, 1 the suggestions, 2 "Continue midplane
// split" every time), filleted box.
void BM_PocketBox(benchmark::State& state) {
    const bool mesh = state.range(0) != 0;
    const int answers = int(state.range(1));
    mouldbench::BenchScene& bench = PocketBoxScene(mesh, state.range(2) != 0);
    Run(state, [&] { return bench.Scene(mesh); }, answers != 0, answers == 2);
}
BENCHMARK(BM_PocketBox)
    ->ArgsProduct({{0, 1}, {0, 1, 2}, {1, 0}})
    ->ArgNames({"mesh", "answers", "filleted"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
