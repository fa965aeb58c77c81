// The 2.5D card's run on the plate of the window test: a 40 × 3 × 30 mm plate fed by a
// sprue beside it through one gate, generic polypropylene, the card's defaults (thermal,
// pack and cool). From Start to the closing message: midplane, feed solve, fill, packing
// and cooling on the worker thread polled as the page does, warpage, warnings and report.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "analysis/Flow25Run.h"
#include "analysis/PreviewState.h"
#include "flow25d/FeedBuild.h"
#include "geometry/Mesh.h"
#include "materials/MaterialLibrary.h"
#include "scene/ProjectFeatures.h"
#include "scene/RunnerSystem.h"

namespace {

PreviewState PlateState() {
    FeedScene scene;
    FeedSceneBody plate;
    plate.sourcePath = "plate.stl";
    plate.hasShape = true;
    const IndexedMesh box = MakeBoxMeshIndexed({-20, -1.5f, -15}, {20, 1.5f, 15});
    plate.positions = box.vertices;
    plate.indices = box.indices;
    scene.objects.push_back(plate);
    SprueFeature& sprue = scene.sprue;
    sprue.hasPoint = true;
    sprue.pathStart = {-32, 30, 0};
    sprue.pathEnd = {-32, 0, 0};
    sprue.radius = 2.0f;
    sprue.draftAngleDeg = 0.0f;
    sprue.coldSlugDepth = 3.0f;
    sprue.hasPartingPoint = true;
    sprue.partingPos = {-32, 0, 0};
    GateFeature gate = GateFromProject({-20, 0, 0}, {-1, 0, 0}, {}, false, 0, {-20, 0, 0}, {-1, 0, 0});
    const RunnerSystemCourses system = CollectRunnerCourses(sprue, scene.runners);
    UpdateGateAnchor(gate, system);
    SnapGateToRunner(gate, system);
    scene.gates.push_back(gate);

    PreviewState s;
    s.feedNetwork = BuildFeedNetwork(scene);
    s.hasFeedNetwork = true;
    s.parts = CollectMouldedParts(scene);
    // Plate, sprue and gate.
    s.shotVolume = 40.0 * 3.0 * 30.0 + M_PI * 4.0 * 30.0 + M_PI * 2.25 * 12.0;
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "plenvox-flow25-bench";
    OverrideMaterialLibraryRoot(root.string());
    s.materials.Load();
    return s;
}

void BM_Flow25RunOfThePlate(benchmark::State& bench) {
    const PreviewState base = PlateState();
    if (base.feedNetwork.sprueInlet < 0 || base.parts.empty()) {
        bench.SkipWithError("no plate network");
        return;
    }
    for (auto _ : bench) {
        PreviewState s = base;  // no midplanes yet: Start builds them
        RecordingAnalysisPrompts prompts;
        for (int i = 0; i < 4; ++i) prompts.answers.push_back(true);
        FlowRunStages stages;
        stages.fill = [&prompts](const FeedNetwork& n, const std::vector<Midplane>& m, const HeleShawSetup& setup,
                                 const WarpageOptions& o, FlowResult& r, WarpageResult& w) {
            RunFlowSolversOnWorker(n, m, setup, o, r, w, prompts);
        };
        const FlowRunOutcome out = RunFlowCheck(s, FlowCardTexts{}, 0, 0, prompts, stages);
        if (!s.flowResultValid) {
            bench.SkipWithError(("no valid fill: " + out.status.label).c_str());
            return;
        }
        benchmark::DoNotOptimize(s.reports[int(ReportSlot::Flow)].tables.size());
        size_t nodes = 0;
        for (const Midplane& m : s.midplanes) nodes += m.nodes.size();
        bench.counters["midplane_nodes"] = double(nodes);
        bench.counters["progress_steps"] = double(prompts.progressSteps.size());
    }
}
BENCHMARK(BM_Flow25RunOfThePlate)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
