// Boundary tagging, fill preparation and one temperature step on a 100 x 2 x 60 mm plate of
// about 194k tets, the size of a typical 3D fill.
#include <benchmark/benchmark.h>

#include <memory>

#include "flow3d/FeedContacts.h"
#include "flow3d/Fill3DState.h"
#include "flow3d/tests/BoxMesh.h"
#include "flow3d/tests/FillFixtures.h"

namespace {

// 136 x 3 x 79 cells of about 0.73 x 0.67 x 0.76 mm: 193,392 tets. The plate straddles y = 0.
const VolumeMesh& Plate() {
    static const VolumeMesh mesh = BoxTetMesh(136, 3, 79, {0, -1, 0}, {100, 1, 60});
    return mesh;
}

// Feed material: a 4 mm gate block standing on the plate's top at (50, 1, 30).
MouldedPart GateBlock() {
    MouldedPart p;
    const float x0 = 48, x1 = 52, y0 = 1, y1 = 5, z0 = 28, z1 = 32;
    p.vertices = {x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1};
    p.triangles = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                   3, 6, 2, 3, 7, 6, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    return p;
}

FeedContactRequest PlateRequest(const FeedSurfaceIndex& feed) {
    FeedContactRequest req;
    FeedContact gate;
    gate.name = "Gate 1";
    gate.centre = {50, 1, 30};
    gate.direction = {0, 1, 0};
    gate.radius = 1.5;
    gate.feedNode = 0;
    req.inlets = {gate};
    FeedContact vent;
    vent.name = "Vent 1";
    vent.centre = {100, 0, 30};
    vent.direction = {1, 0, 0};
    vent.radius = 1.0;
    req.vents = {vent};
    req.insideFeed = [&feed](const glm::dvec3& p) { return IsPointInsideMesh(feed, p); };
    return req;
}

Flow3D::FillSetup PlateSetup() {
    Flow3D::FillSetup s;
    s.feedNodeCount = 1;
    s.machineInlet = 0;
    s.regionFeedNode = {0, -1};
    s.viscosity = [](double) { return 300.0; };
    s.thermal.enabled = true;
    s.thermal.crossWlf = PolypropyleneCrossWlf();
    return s;
}

struct Tagged {
    std::unique_ptr<FeedSurfaceIndex> feed;
    VolumeBoundaryTags tags;
};

const Tagged& PlateTags() {
    static const Tagged t = [] {
        Tagged r;
        NewFeedSurfaceIndex(r.feed);
        BuildFeedSurfaceFromParts(*r.feed, {GateBlock()});
        r.tags = AssignFeedContacts(Plate(), Plate().neighbours, PlateRequest(*r.feed));
        return r;
    }();
    return t;
}

void BM_TagBoundary(benchmark::State& state) {
    const VolumeMesh& mesh = Plate();
    std::unique_ptr<FeedSurfaceIndex> feed;
    NewFeedSurfaceIndex(feed);
    BuildFeedSurfaceFromParts(*feed, {GateBlock()});
    const FeedContactRequest req = PlateRequest(*feed);
    for (auto _ : state) benchmark::DoNotOptimize(AssignFeedContacts(mesh, mesh.neighbours, req));
    state.counters["tets"] = static_cast<double>(mesh.TetCount());
    state.counters["inletFaces"] = static_cast<double>(PlateTags().tags.tagFaceCount[1]);
}
BENCHMARK(BM_TagBoundary)->Unit(benchmark::kMillisecond);

void BM_PrepareFill3D(benchmark::State& state) {
    const VolumeMesh& mesh = Plate();
    const Tagged& tagged = PlateTags();
    const Flow3D::FillSetup setup = PlateSetup();
    Flow3D::Fill3DState s;
    Fill3DResult result;
    for (auto _ : state) {
        if (!Flow3D::PrepareFill3D(s, result, mesh, mesh.neighbours, tagged.tags, setup)) {
            state.SkipWithError(result.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(s.nodeVolume.data());
    }
    state.counters["nodes"] = static_cast<double>(mesh.NodeCount());
}
BENCHMARK(BM_PrepareFill3D)->Unit(benchmark::kMillisecond);

// The whole plate prepared and filled (the state keeps pointing at `setup`); false with the
// reason on the benchmark otherwise.
bool FilledPlate(benchmark::State& state, const Flow3D::FillSetup& setup, Flow3D::Fill3DState& s) {
    const VolumeMesh& mesh = Plate();
    const Tagged& tagged = PlateTags();
    Fill3DResult result;
    if (!Flow3D::PrepareFill3D(s, result, mesh, mesh.neighbours, tagged.tags, setup)) {
        state.SkipWithError(result.message.c_str());
        return false;
    }
    std::fill(s.fillFraction.begin(), s.fillFraction.end(), 1.0);
    std::fill(s.fillTime.begin(), s.fillTime.end(), 0.0);
    std::fill(s.tetActive.begin(), s.tetActive.end(), 1);
    return true;
}

// The whole plate filled and flowing along x with shear heating and wall cooling.
void BM_TemperatureStep(benchmark::State& state) {
    const Flow3D::FillSetup setup = PlateSetup();
    Flow3D::Fill3DState s;
    if (!FilledPlate(state, setup, s)) return;
    std::fill(s.shearRate.begin(), s.shearRate.end(), 200.0);
    for (size_t n = 0; n < s.NodeCount(); ++n) s.velocity[3 * n] = 50.0;
    const std::vector<double> start = s.temperature;
    double t = 0.1;
    Flow3D::TemperatureStepStatus status;
    for (auto _ : state) {
        s.temperature = start;
        status = Flow3D::SolveFilledRegion(s, 0.01, t, true, false);
        t += 0.01;
    }
    state.counters["unknowns"] = static_cast<double>(s.NodeCount());
    state.counters["iterations"] = status.iterations;
}
BENCHMARK(BM_TemperatureStep)->Unit(benchmark::kMillisecond);

// A cooling step after the fill: the melt at rest, the wall drawing heat, steps of 0.25 s as
// packing and cooling take them once the hold is over.
void BM_CoolingTemperatureStep(benchmark::State& state) {
    const Flow3D::FillSetup setup = PlateSetup();
    Flow3D::Fill3DState s;
    if (!FilledPlate(state, setup, s)) return;
    double t = 5.0;
    Flow3D::TemperatureStepStatus status;
    for (auto _ : state) {
        status = Flow3D::SolveFilledRegion(s, 0.25, t, false, true);
        t += 0.25;
    }
    state.counters["unknowns"] = static_cast<double>(s.NodeCount());
    state.counters["iterations"] = status.iterations;
}
BENCHMARK(BM_CoolingTemperatureStep)->Unit(benchmark::kMillisecond);

}  // namespace
