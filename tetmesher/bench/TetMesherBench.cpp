// The mesher on the benchmark set at the default sizing: a 100 x 60 x 30 block with eight
// 6 mm holes and a pocket, a 99,372-triangle sphere, a part of a million triangles, and a
// machined box cut with the project's booleans, and the threaded screw of the shared test
// data when it is there, alone and as the whole shot of a mould (part, sprue, runner and
// gate). Time, tet count, quality, how far the boundary strays from the input and the
// volume error are reported as counters.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "geometry/MeshBooleans.h"
#include "geometry/StepImport.h"
#include "mould/MouldGenerator.h"
#include "scene/FeaturePlacement.h"
#include "scene/FixtureOutline.h"
#include "scene/RunnerSystem.h"
#include "scene/SprueGeometry.h"
#include "tetmesher/kxtetmesh.h"
#include "tetmesher/tests/MeshFixtures.h"

namespace {

using fixtures::Surface;

// The mesher works in a helper process: its CPU time and memory show under the children.
double ChildCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + 1e-6 * (u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double ChildPeakMegabytes() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_maxrss / 1024.0;
}

void MeshAndReport(benchmark::State& state, const Surface& s, const TetMeshParams& params) {
    const double cpuBefore = ChildCpuSeconds();
    TetMeshResult result{};
    for (auto _ : state) {
        const int code = kxtet_mesh(s.xyz.data(), s.VertexCount(), s.tris.data(), s.TriangleCount(), &params, &result);
        if (code != 0) {
            state.SkipWithError(result.message);
            return;
        }
        state.PauseTiming();
        if (state.iterations() + 1 < state.max_iterations) kxtet_free(&result);
        state.ResumeTiming();
    }
    const fixtures::Quality q = fixtures::MeasureQuality(result);
    const double volume = std::abs(fixtures::EnclosedVolume(s));
    state.counters["triangles"] = s.TriangleCount();
    state.counters["tets"] = result.tetCount;
    state.counters["nodes"] = result.vertexCount;
    state.counters["min_dihedral"] = q.minDihedral;
    state.counters["p1_dihedral"] = q.firstPercentile;
    state.counters["under_5deg"] = q.under5;
    state.counters["volume_error_pct"] = 100.0 * (fixtures::Volume(result) / volume - 1.0);
    state.counters["boundary_dist"] = fixtures::BoundaryDistance(result, s);
    // The default envelope, 0.001 of the bounding-box diagonal, for comparison.
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i < s.xyz.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], s.xyz[i]);
        hi[i % 3] = std::max(hi[i % 3], s.xyz[i]);
    }
    state.counters["envelope"] =
        0.001 * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                          (hi[2] - lo[2]) * (hi[2] - lo[2]));
    state.counters["mesher_cpu_s"] = ChildCpuSeconds() - cpuBefore;
    // Largest helper so far in this process: run one benchmark per process for exact figures.
    state.counters["peak_child_MB"] = ChildPeakMegabytes();
    kxtet_free(&result);
}

TetMeshParams Defaults() {
    TetMeshParams p;
    kxtet_default_params(&p);
    p.logLevel = 6;
    return p;
}

void BM_DrilledBlock(benchmark::State& state) {
    static const Surface s = fixtures::DrilledBlock();
    MeshAndReport(state, s, Defaults());
}
BENCHMARK(BM_DrilledBlock)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_Sphere100k(benchmark::State& state) {
    static const Surface s = fixtures::Sphere(91, 20.0);  // 99,372 triangles, radius 20 mm
    TetMeshParams p = Defaults();
    p.maxPasses = static_cast<int32_t>(state.range(0));
    MeshAndReport(state, s, p);
}
BENCHMARK(BM_Sphere100k)->Arg(80)->Arg(16)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_MachinedBox(benchmark::State& state) {
    static const Surface s = fixtures::MachinedBox(8, 96);
    MeshAndReport(state, s, Defaults());
}
BENCHMARK(BM_MachinedBox)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_MillionTrianglePart(benchmark::State& state) {
    static const Surface s = fixtures::Sphere(289, 50.0);  // 1,002,252 triangles
    MeshAndReport(state, s, Defaults());
}
BENCHMARK(BM_MillionTrianglePart)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// ../shared/testdata beside the project's root; PLENVOX_SHARED_TESTDATA names another place.
std::filesystem::path SharedTestData() {
    if (const char* dir = std::getenv("PLENVOX_SHARED_TESTDATA")) return dir;
    return std::filesystem::path(PLENVOX_SOURCE_DIR).parent_path() / "shared" / "testdata";
}

// The screw as one welded mesh part, or an empty mesh when the test data is absent.
const IndexedMesh& ScrewMesh() {
    static const IndexedMesh mesh = [] {
        const std::filesystem::path file = SharedTestData() / "screw.step";
        if (!std::filesystem::exists(file)) return IndexedMesh{};
        const ImportResult step = LoadStep(file, 0.05, 0.5);
        if (step.parts.size() != 1) return IndexedMesh{};
        IndexedMesh raw;
        raw.vertices = step.parts[0].positions;
        raw.indices = step.parts[0].indices;
        return CheckWatertight(raw).mesh;
    }();
    return mesh;
}

Surface ToSurface(const IndexedMesh& m) {
    Surface s;
    for (float v : m.vertices) s.xyz.push_back(v);
    for (uint32_t i : m.indices) s.tris.push_back(static_cast<int>(i));
    return s;
}

void BM_Screw(benchmark::State& state) {
    static const Surface s = ToSurface(ScrewMesh());
    if (s.TriangleCount() == 0) {
        state.SkipWithError("no shared test data (screw.step)");
        return;
    }
    MeshAndReport(state, s, Defaults());
}
BENCHMARK(BM_Screw)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The screw as it lies in a 100 x 60 x 100 box fixture (axis along z, the parting plane
// y = 0 through it), fed by a sprue from the fixture's perimeter, one runner and a gate
// on the head's side: the shot the 3D analysis meshes.
Surface ScrewShot() {
    const IndexedMesh& screw = ScrewMesh();
    if (screw.IsEmpty()) return {};
    std::vector<SceneObject> fixtures, objects(1);
    std::vector<SceneInsert> inserts;
    std::vector<VentFeature> vents;
    std::vector<RunnerFeature> runners(1);
    std::vector<GateFeature> gates(1);
    std::vector<PointFeature> ejectors;
    SprueFeature sprue;
    objects[0].kind = 1;
    objects[0].name = "screw.stl";
    objects[0].positions = screw.vertices;
    objects[0].indices = screw.indices;
    InjectionPoint perimeter;
    perimeter.label = "Fixture Perimeter";
    perimeter.z = 50.0f;
    perimeter.perimeter = true;
    const std::vector<glm::vec2> outline = {{-50, -50}, {50, -50}, {50, 50}, {-50, 50}};
    const std::vector<PlacedMesh> parts = {{&objects[0].positions, &objects[0].indices, glm::mat4(1.0f)}};
    ComputeSprue(sprue, perimeter, glm::mat4(1.0f), outline, parts, SprueSettings{});
    runners[0].point = {-36.0f, 0.0f, 5.0f};
    AnchorRunnerPath(runners[0], sprue);
    // The head's side at x = -27.8 (its axis is at x = -17.9).
    SeatOnPart(gates[0], objects, 0, glm::vec3(-27.8f, 0.0f, 5.0f), glm::vec3(-1.0f, 0.0f, 0.0f));
    UpdateGateAnchor(gates[0], sprue, runners);
    SnapGateToRunner(gates[0], sprue, runners);
    MouldScene scene{fixtures, objects, inserts, vents, runners, gates, ejectors, sprue};
    scene.meshToolpath = true;
    MouldSettings settings;
    settings.nearOrphan.enabled = false;
    IndexedMesh shot;
    double volume = 0.0;
    if (!BuildShotMesh(scene, settings, shot, volume)) return {};
    return ToSurface(shot);
}

// Argument: 0 for the default sizing, else the target edge as that fraction of the
// bounding-box diagonal (40: the edge the mesh test proposes).
void BM_ScrewShot(benchmark::State& state) {
    static const Surface s = ScrewShot();
    if (s.TriangleCount() == 0) {
        state.SkipWithError(ScrewMesh().IsEmpty() ? "no shared test data (screw.step)"
                                                  : "the screw's shot could not be built");
        return;
    }
    TetMeshParams p = Defaults();
    if (state.range(0) > 0) {
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (size_t i = 0; i < s.xyz.size(); ++i) {
            lo[i % 3] = std::min(lo[i % 3], s.xyz[i]);
            hi[i % 3] = std::max(hi[i % 3], s.xyz[i]);
        }
        p.targetEdgeLength = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                                       (hi[2] - lo[2]) * (hi[2] - lo[2])) /
                             static_cast<double>(state.range(0));
    }
    MeshAndReport(state, s, p);
}
BENCHMARK(BM_ScrewShot)->Arg(0)->Arg(40)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
