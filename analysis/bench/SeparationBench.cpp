// The separation test on the Generate Mould benchmark's scene (mould/bench/GenerateMouldScene.h:
// the filleted housing as a 48k-triangle mesh body), after a real Generate Mould on the
// mesh path. Timed: the test itself and the highlight the page builds from it; the mould
// and the draft facets are made once.
// Run by hand: analysis_separation_bench; "peakMB" is the peak resident size during
// the timed runs (the mould's own peak is reset away first), "runMB" its rise above the
// size before them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "analysis/DraftCheck.h"
#include "analysis/PreviewState.h"
#include "analysis/SeparationShape.h"
#include "analysis/SeparationTest.h"
#include "mould/bench/GenerateMouldScene.h"

namespace {

struct Moulded {
    PreviewState state;
    size_t partTriangles = 0;
    bool ok = false;

    Moulded() {
        mouldbench::BenchScene bench(mouldbench::HousingMesh());
        partTriangles = bench.objects[0].indices.size() / 3;
        MouldScene scene = bench.Scene(true);
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        if (GenerateMould(scene, MouldSettings(), prompts, out) != MouldStatus::Generated || !out.shotPresent) return;
        GenerationResultView view;
        view.shotMesh = &out.shotMesh;
        view.shotVolume = out.shotVolume;
        state.SetGenerationResult(out.halfMeshes, view, out.insertMeshes);
        ok = EnsureDraftData(state, false);
    }
};

Moulded& Housing() {
    static Moulded m;
    return m;
}

// "VmHWM" (peak) or "VmRSS" (now) of this process, in MB.
double StatusMegabytes(const char* field) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0.0;
    char line[256];
    const std::string format = std::string(field) + ": %lf kB";
    double kb = 0.0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, format.c_str(), &kb) == 1) break;
    std::fclose(f);
    return kb / 1024.0;
}

void BM_SeparationHousing(benchmark::State& state) {
    Moulded& m = Housing();
    if (!m.ok) {
        state.SkipWithError("Generate Mould failed on the housing");
        return;
    }
    mouldbench::ResetPeak();
    const double before = StatusMegabytes("VmRSS");
    SeparationRun run;
    size_t highlightTriangles = 0;
    for (auto _ : state) {
        run = RunSeparation(m.state, false, 0.001, 0.1);
        TriMesh highlight;
        if (run.interference.indices.size() >= 3) BuildInterferenceHighlight(run.interference, highlight);
        highlightTriangles = highlight.indices.size() / 3;
        benchmark::DoNotOptimize(highlight);
    }
    state.counters["peakMB"] = StatusMegabytes("VmHWM");
    state.counters["runMB"] = StatusMegabytes("VmHWM") - before;  // above what the page already holds
    state.counters["partTriangles"] = double(m.partTriangles);
    state.counters["shotTriangles"] = double(m.state.shotMesh.indices.size() / 3);
    state.counters["resultA"] = run.result.result[0];
    state.counters["resultB"] = run.result.result[1];
    int leading = 0;
    for (const DraftFacet& f : m.state.draftCaches[0].facets) leading += f.angleDeg < -0.01f ? 1 : 0;
    state.counters["leadingFacets"] = leading;
    state.counters["halves"] = double(m.state.halfIndices.size());
    state.counters["overlapA"] = run.result.overlapVolume[0];
    state.counters["overlapB"] = run.result.overlapVolume[1];
    state.counters["regions"] = double(run.result.regions.size());
    state.counters["highlightTriangles"] = double(highlightTriangles);
}
BENCHMARK(BM_SeparationHousing)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
