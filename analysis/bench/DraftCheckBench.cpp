// The draft-angle check on the Generate Mould benchmark's housing (a 48k-triangle mesh
// body in the box fixture with sprue, runners and gates), generated once:
//  - BM_DraftPreparation: the one-time preparation of a mode after a hand-over (cut at
//    the parting plane, a ray per facet against both halves), whole shot and cavity only;
//  - BM_DraftRerun: a Start with new thresholds: the summary, the report and the
//    "Draft (ray)" colour groups over the cached facets.
// Run by hand: analysis_bench --benchmark_filter=Draft. "peakRiseMB" is the rise of the
// peak resident size over the resident size before the timed work, "cacheMB" the size
// of the prepared facets and mesh.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <malloc.h>

#include "analysis/DraftReport.h"
#include "analysis/PreviewState.h"
#include "analysis/SimViews.h"
#include "mould/bench/GenerateMouldScene.h"

namespace {

// Live and peak heap bytes of everything allocated through operator new.
std::atomic<int64_t> gLiveBytes{0}, gPeakBytes{0};

void* CountedAlloc(size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    const int64_t live = gLiveBytes.fetch_add(int64_t(malloc_usable_size(p))) + int64_t(malloc_usable_size(p));
    int64_t peak = gPeakBytes.load();
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}
void CountedFree(void* p) {
    if (!p) return;
    gLiveBytes.fetch_sub(int64_t(malloc_usable_size(p)));
    std::free(p);
}

}  // namespace

void* operator new(size_t size) { return CountedAlloc(size); }
void* operator new[](size_t size) { return CountedAlloc(size); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }

namespace {

// Starts a peak measurement; PeakHeapMegabytes then gives the rise over the live heap.
int64_t StartHeapPeak() {
    const int64_t live = gLiveBytes.load();
    gPeakBytes.store(live);
    return live;
}
double PeakHeapMegabytes(int64_t since) { return double(gPeakBytes.load() - since) / (1024.0 * 1024.0); }

// The generated housing mould, made once for every benchmark of this file.
struct GeneratedHousing {
    MouldOutputs out;
    std::vector<MouldedPart> parts;
    bool generated = false;
    GeneratedHousing() {
        mouldbench::BenchScene bench(mouldbench::HousingMesh());
        MouldScene scene = bench.Scene(true);
        RecordingMouldPrompts prompts;
        generated = GenerateMould(scene, MouldSettings(), prompts, out) == MouldStatus::Generated;
        MouldedPart part;
        part.index = 0;
        part.name = "Part 1";
        part.vertices = bench.objects[0].positions;
        part.triangles = bench.objects[0].indices;
        parts.push_back(part);
    }
    void HandOver(PreviewState& state) const {
        GenerationResultView view;
        view.shotMesh = &out.shotMesh;
        view.shotVolume = out.shotVolume;
        view.parts = &parts;
        state.SetGenerationResult(out.halfMeshes, view, {});
    }
};

const GeneratedHousing& Housing() {
    static const GeneratedHousing housing;
    return housing;
}

double CacheMegabytes(const DraftDataCache& c) {
    return double(c.vertices.size() * sizeof(float) + c.triangles.size() * sizeof(uint32_t) +
                  c.facets.size() * sizeof(DraftFacet)) /
           (1024.0 * 1024.0);
}

void BM_DraftPreparation(benchmark::State& state) {
    const GeneratedHousing& housing = Housing();
    if (!housing.generated) {
        state.SkipWithError("Generate Mould failed on the housing");
        return;
    }
    const bool cavityOnly = state.range(0) != 0;
    double peakRise = 0.0;
    size_t facets = 0;
    double cacheMB = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        PreviewState preview;
        housing.HandOver(preview);
        const int64_t before = StartHeapPeak();
        state.ResumeTiming();
        const bool ok = EnsureDraftData(preview, cavityOnly);
        state.PauseTiming();
        peakRise = PeakHeapMegabytes(before);
        if (!ok) state.SkipWithError("preparation failed");
        facets = preview.draftCaches[cavityOnly ? 1 : 0].facets.size();
        cacheMB = CacheMegabytes(preview.draftCaches[cavityOnly ? 1 : 0]);
        state.ResumeTiming();
    }
    state.counters["facets"] = double(facets);
    state.counters["shotTriangles"] = double(housing.out.shotMesh.indices.size() / 3);
    state.counters["peakHeapMB"] = peakRise;
    state.counters["cacheMB"] = cacheMB;
}
BENCHMARK(BM_DraftPreparation)->Arg(0)->Arg(1)->ArgName("cavityOnly")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DraftRerun(benchmark::State& state) {
    const GeneratedHousing& housing = Housing();
    PreviewState preview;
    housing.HandOver(preview);
    if (!housing.generated || !EnsureDraftData(preview, false)) {
        state.SkipWithError("no prepared draft data");
        return;
    }
    const DraftDataCache& cache = preview.draftCaches[0];
    // New thresholds on every Start, as a user trying values would.
    const double fails[] = {0.5, 1.0, 1.5, 2.0};
    size_t i = 0, groupsIndexed = 0;
    const int64_t before = StartHeapPeak();
    for (auto _ : state) {
        const double fail = fails[i++ % 4];
        const DraftCheckSettings s = DraftSettingsFromCard(fail, fail + 1.5, 0.1, true, 3.0);
        const DraftCheckSummary sum = SummarizeDraftCheck(cache.facets, s);
        const AnalysisReport report = BuildDraftReport(cache, sum, s, 0, DraftStatusWord(sum.status), {});
        const std::vector<ResultGroup> groups = BuildDraftViewGroups(cache, s);
        groupsIndexed = 0;
        for (const ResultGroup& g : groups) groupsIndexed += g.indices.size();
        benchmark::DoNotOptimize(report);
    }
    state.counters["facets"] = double(cache.facets.size());
    state.counters["colouredTriangles"] = double(groupsIndexed / 3);
    state.counters["peakHeapMB"] = PeakHeapMegabytes(before);
}
BENCHMARK(BM_DraftRerun)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
