// The separation test on the filleted housing (mould/tests/HousingFixture.h) as a
// 48k-triangle mesh body, after a real Generate Mould on the mesh path (box fixture
// 100 x 60 x 100, top sprue, two runners and gates). Timed: the test itself and the
// highlight the page builds from it; the mould and the draft facets are made once.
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
#include "geometry/MeshBooleans.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/SolidShapes.h"
#include "mould/MeshConversion.h"
#include "mould/MouldGenerator.h"
#include "scene/BoxFixture.h"
#include "scene/StepExport.h"
#include "../../mould/tests/HousingFixture.h"

namespace {

SceneObject SolidBody(const TopoDS_Shape& shape, const std::string& name) {
    SceneObject body;
    body.name = name;
    body.shape = shape;
    body.hasShape = true;
    TriMesh tess;
    TessellateShapeToMesh(shape, tess);
    const IndexedMesh m = TriMeshToIndexedMesh(tess);
    body.positions = m.vertices;
    body.indices = m.indices;
    return body;
}

TopoDS_Shape ThroughStep(const TopoDS_Shape& shape) {
    const std::string path = (std::filesystem::temp_directory_path() / "plenvox-separation-bench.step").string();
    std::string message;
    TopoDS_Shape back;
    WriteStepFile(shape, path, message);
    ReadStepShape(path, back, message);
    std::filesystem::remove(path);
    return back;
}

// The same tessellation as the Generate Mould benchmark: about 48k triangles.
SceneObject HousingMesh() {
    IndexedMesh raw;
    AppendShapeTriangles(ThroughStep(housing::Housing()), 0.002, 0.0073, raw.vertices, raw.indices);
    const WatertightResult welded = CheckWatertight(raw);
    SceneObject body;
    body.kind = 1;
    body.name = "housing.stl";
    body.positions = welded.mesh.vertices;
    body.indices = welded.mesh.indices;
    return body;
}

struct Moulded {
    PreviewState state;
    size_t partTriangles = 0;
    bool ok = false;

    Moulded() {
        std::vector<SceneObject> fixtures, objects;
        std::vector<SceneInsert> inserts;
        std::vector<VentFeature> vents;
        std::vector<RunnerFeature> runners;
        std::vector<GateFeature> gates;
        std::vector<PointFeature> ejectors;
        SprueFeature sprue;
        const BoxHalves h = ParametricBoxHalves(glm::vec3(100, 60, 100));
        fixtures.push_back(SolidBody(MakeBoxShape(h.topMin, h.topMax), "Top"));
        fixtures.push_back(SolidBody(MakeBoxShape(h.bottomMin, h.bottomMax), "Bottom"));
        objects.push_back(HousingMesh());
        partTriangles = objects[0].indices.size() / 3;
        sprue.hasPoint = true;
        sprue.pathStart = {0, 30, -30};
        sprue.pathEnd = {0, 0, -30};
        sprue.hasPartingPoint = true;
        sprue.partingPos = {0, 0, -30};
        sprue.radius = 2.0f;
        sprue.draftAngleDeg = 1.0f;
        sprue.coldSlugDepth = 3.0f;
        for (float x : {-15.0f, 15.0f}) {
            RunnerFeature runner;
            runner.point = {x, 0, -21};
            MakeTwoNodePath(runner.path, sprue.partingPos, runner.point);
            runners.push_back(runner);
            GateFeature gate;
            gate.point.worldPos = {x, 0, -15};
            MakeTwoNodePath(gate.subPath, gate.point.worldPos, runner.point);
            gates.push_back(gate);
        }
        MouldScene scene{fixtures, objects, inserts, vents, runners, gates, ejectors, sprue};
        scene.meshToolpath = true;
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

void ResetPeak() {
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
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
    ResetPeak();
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
