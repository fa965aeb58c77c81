// The 3D card's mesh of the screw's whole shot at the default density, uniform at the
// thin-wall edge and graded with the wall thickness: the sizing the driver picks, the
// estimate it asks with, and what the mesher makes of it (tets, time, quality, how far the
// boundary strays from the input, volume error).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <array>
#include <map>
#include <cmath>
#include <string>

#include <atomic>
#include <cstdlib>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <benchmark/benchmark.h>
#include <glm/gtc/type_ptr.hpp>

#include "analysis/Flow3DDriver.h"
#include "analysis/FormatText.h"
#include "analysis/PreviewState.h"
#include "analysis/tests/Flow3DTestSupport.h"
#include "flow25d/FeedBuild.h"
#include "flow3d/FillSolverProcess.h"
#include "flow3d/MesherLoader.h"
#include "materials/MaterialLibrary.h"
#include "analysis/tests/ScrewPage.h"
#include "analysis/tests/GradedFill.h"
#include "analysis/tests/MetresLever.h"
#include "tetmesher/kxtetmesh.h"
#include "tetmesher/tests/MeshFixtures.h"
#include "tetmesher/tests/ScrewShot.h"

namespace {

struct ShotCase {
    PreviewState state;
    MeshSurface surface;
    fixtures::Surface input;
    double volume = 0.0;
    double thinWall = 0.0;
    double diagonal = 0.0;
};

// The surface the card meshes, its walls measured, its diagonal.
void Measure(ShotCase& s, bool fullShot) {
    std::string error;
    if (!BuildMeshSurface(s.state, fullShot, s.surface, s.volume, error)) return;
    s.thinWall = GetThinWallThickness(s.state, fullShot);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i < s.surface.xyz.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], s.surface.xyz[i]);
        hi[i % 3] = std::max(hi[i % 3], s.surface.xyz[i]);
    }
    s.diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                           (hi[2] - lo[2]) * (hi[2] - lo[2]));
    s.input.xyz = s.surface.xyz;
    for (uint32_t i : s.surface.triangles) s.input.tris.push_back(static_cast<int>(i));
}

ShotCase& Screw() {
    static ShotCase c = [] {
        ShotCase s;
        const IndexedMesh shot = screwshot::Shot();
        if (shot.indices.empty()) return s;
        s.state.shotMesh = TriMesh::FromIndexedWithFaceNormals(shot);
        s.state.hasShot = true;
        Measure(s, true);
        return s;
    }();
    return c;
}

// The screw's cavity, as a fresh card meshes it.
ShotCase& Cavity() {
    static ShotCase c = [] {
        ShotCase s;
        if (screwshot::ScrewMesh().IsEmpty()) return s;
        s.state.parts = CollectMouldedParts(screwpage::FeedSceneOfTheScrew());
        Measure(s, false);
        return s;
    }();
    return c;
}

// Faces of one tet only: the mesh's surface.
double BoundaryFaceCount(const TetMeshResult& r) {
    std::vector<std::array<int, 3>> faces;
    static const int kFaces[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
    for (int t = 0; t < r.tetCount; ++t)
        for (const auto& f : kFaces) {
            std::array<int, 3> key = {r.tets[4 * t + f[0]], r.tets[4 * t + f[1]], r.tets[4 * t + f[2]]};
            std::sort(key.begin(), key.end());
            faces.push_back(key);
        }
    std::sort(faces.begin(), faces.end());
    double count = 0;
    for (size_t i = 0; i < faces.size();) {
        size_t j = i + 1;
        while (j < faces.size() && faces[j] == faces[i]) ++j;
        if (j - i == 1) count += 1;
        i = j;
    }
    return count;
}

// Arguments: 0 uniform at the thin-wall edge, 1 graded; 0 the whole shot, 1 the cavity.
void BM_ScrewShotDefaultDensity(benchmark::State& state) {
    const bool cavity = state.range(1) != 0;
    ShotCase& c = cavity ? Cavity() : Screw();
    if (c.surface.triangles.empty() || !(c.thinWall > 0.0)) {
        state.SkipWithError("screw.step is not in the shared test data, or its shot did not build");
        return;
    }
    const bool graded = state.range(0) != 0;
    const int across = ElementsAcrossWall(1);
    // A whole shot's coarse bound follows its narrowest feed channel; the cavity holds none.
    const double channel = cavity ? 0.0 : NarrowestFeedChannel(BuildFeedNetwork(screwpage::FeedSceneOfTheScrew()));
    const Flow3DSizing sizing =
        SizeFlow3DElements(c.thinWall, c.diagonal, across, EdgeLengthMode::Automatic, 0.0, true, channel);
    const auto start = std::chrono::steady_clock::now();
    const TetMeshParams params = gradedfill::MesherParams(sizing);
    const TetMeshSizing grading = gradedfill::MesherSizing(sizing, graded);
    Flow3DSizing used = sizing;
    if (!graded) used.coarseEdge = 0.0;
    const double estimate = EstimateMeshTets(c.state.wallProfile[cavity ? 0 : 1], c.volume, used, &c.surface);
    state.counters["estimate_volume_only"] = EstimateTetCount(c.volume, sizing.edgeLength);
    TetMeshResult result{};
    const double cpuBefore = fixtures::ChildCpuSeconds();
    for (auto _ : state) {
        const int code = kxtet_mesh_graded(c.input.xyz.data(), c.input.VertexCount(), c.input.tris.data(),
                                           c.input.TriangleCount(), &params, &grading, &result);
        if (code != 0) {
            state.SkipWithError(result.message);
            return;
        }
    }
    state.counters["mesh_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["mesher_cpu_s"] = fixtures::ChildCpuSeconds() - cpuBefore;
    state.counters["peak_child_MB"] = fixtures::ChildPeakMegabytes();
    const fixtures::Quality q = fixtures::MeasureQuality(result);
    state.counters["surface_tris"] = c.input.TriangleCount();
    state.counters["boundary_faces"] = BoundaryFaceCount(result);
    double sampled = 0.0;
    for (const WallSample& w : c.state.wallProfile[cavity ? 0 : 1]) sampled += w.area;
    state.counters["sampled_area"] = sampled;
    state.counters["surface_area"] = SurfaceArea(c.surface);
    state.counters["thin_wall"] = c.thinWall;
    state.counters["feed_channel"] = channel;
    state.counters["diagonal"] = c.diagonal;
    state.counters["edge"] = sizing.edgeLength;
    state.counters["coarse_edge"] = grading.coarseEdgeLength;
    state.counters["tets"] = result.tetCount;
    const MeshSizeTerms terms = MeshTetTerms(c.state.wallProfile[cavity ? 0 : 1], c.volume, used, &c.surface);
    state.counters["regular_tets"] = terms.regularTets;
    state.counters["surface_triangles"] = terms.surfaceTriangles;
    state.counters["nodes"] = result.vertexCount;
    state.counters["estimate"] = estimate;
    state.counters["estimate_ratio"] = estimate / std::max(1, result.tetCount);
    state.counters["min_dihedral"] = q.minDihedral;
    state.counters["p1_dihedral"] = q.firstPercentile;
    state.counters["volume_error_pct"] = 100.0 * (fixtures::Volume(result) / c.volume - 1.0);
    state.counters["boundary_dist"] = fixtures::BoundaryDistance(result, c.input);
    state.counters["envelope"] = sizing.envelope;
    kxtet_free(&result);
}
BENCHMARK(BM_ScrewShotDefaultDensity)
    ->ArgNames({"graded", "cavity"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Graded against uniform: how far the fill's results moved.
void AgreementCounters(benchmark::State& state, const gradedfill::Comparison& c) {
    state.counters["uniform_MPa"] = c.uniform.fill.peakInletPressure;
    state.counters["graded_MPa"] = c.graded.fill.peakInletPressure;
    state.counters["fill_time_pct"] = 100.0 * c.fillTimeChange;
    state.counters["pressure_pct"] = 100.0 * c.pressureChange;
    state.counters["last_filled_pct"] = 100.0 * c.lastFilledShift;
}

// The graded mesh against the uniform one in the fill: the benchmark plate (80 x 2.5 x 80) and
// a ribbed part (30 x 3 x 30 with two ribs 1.5 thick and 6 tall). Arguments: the part (0
// plate, 1 ribbed), the density selection, and the elements across thicker walls (0: the
// driver's); the uniform run is made once per part and density.
void BM_GradedFillAgreement(benchmark::State& state) {
    const gradedfill::Part part =
        state.range(0) == 0 ? gradedfill::Plate(80, 2.5f, 80) : gradedfill::Ribbed(30, 3, 30, 2, 1.5f, 6);
    static std::map<std::pair<int64_t, int64_t>, gradedfill::Run> uniform;
    gradedfill::Run& before = uniform[{state.range(0), state.range(1)}];
    gradedfill::Comparison c;
    for (auto _ : state)
        c = gradedfill::Compare(part, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), &before);
    before = c.uniform;
    if (!c.uniform.ok || !c.graded.ok) {
        state.SkipWithError((c.uniform.message + " / " + c.graded.message).c_str());
        return;
    }
    state.counters["thin_wall"] = c.thinWall;
    state.counters["edge"] = c.sizing.edgeLength;
    state.counters["coarse_edge"] = c.sizing.coarseEdge;
    state.counters["uniform_tets"] = double(c.uniform.tets);
    state.counters["graded_tets"] = double(c.graded.tets);
    state.counters["uniform_estimate"] = c.uniform.estimate;
    state.counters["graded_estimate"] = c.graded.estimate;
    state.counters["graded_across"] = c.sizing.gradedAcross;
    state.counters["uniform_regular"] = c.uniform.terms.regularTets;
    state.counters["uniform_surface"] = c.uniform.terms.surfaceTriangles;
    state.counters["graded_regular"] = c.graded.terms.regularTets;
    state.counters["graded_surface"] = c.graded.terms.surfaceTriangles;
    state.counters["uniform_fill_s"] = c.uniform.fillSeconds;
    state.counters["graded_fill_s"] = c.graded.fillSeconds;
    AgreementCounters(state, c);
}
// The tet estimate against the mesher on the plate and the ribbed part, without the fill.
// Arguments: the part (0 plate, 1 ribbed), the density selection, graded (0 or 1).
void BM_PartMeshEstimate(benchmark::State& state) {
    const gradedfill::Part part =
        state.range(0) == 0 ? gradedfill::Plate(80, 2.5f, 80) : gradedfill::Ribbed(30, 3, 30, 2, 1.5f, 6);
    PreviewState page = gradedfill::PartState(part.surface);
    const double thin = GetThinWallThickness(page, false);
    const Flow3DSizing sizing = SizeFlow3DElements(thin, gradedfill::Diagonal(part.surface),
                                                   ElementsAcrossWall(int(state.range(1))), EdgeLengthMode::Automatic,
                                                   0.0, true);
    const bool graded = state.range(2) != 0;
    Flow3DSizing used = sizing;
    if (!graded) used.coarseEdge = 0.0;
    MeshSurface surface;
    double volume = 0.0;
    std::string error;
    BuildMeshSurface(page, false, surface, volume, error);
    VolumeMesh mesh;
    const double cpuBefore = fixtures::ChildCpuSeconds();
    for (auto _ : state) {
        if (!gradedfill::MeshAt(part.surface, sizing, graded, mesh, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    const TetMeshQuality q = TetMeshQualityReport(mesh.nodes, mesh.tets);
    const MeshSizeTerms terms = MeshTetTerms(page.wallProfile[0], volume, used, &surface);
    const double estimate = EstimateMeshTets(page.wallProfile[0], volume, used, &surface);
    state.counters["tets"] = double(mesh.TetCount());
    state.counters["estimate"] = estimate;
    state.counters["estimate_ratio"] = estimate / std::max<double>(1.0, double(mesh.TetCount()));
    state.counters["regular_tets"] = terms.regularTets;
    state.counters["surface_triangles"] = terms.surfaceTriangles;
    state.counters["edge"] = sizing.edgeLength;
    state.counters["coarse_edge"] = used.coarseEdge;
    state.counters["min_dihedral"] = q.minDihedralDeg;
    state.counters["surface_tris"] = double(surface.triangles.size() / 3);
    state.counters["mesher_cpu_s"] = fixtures::ChildCpuSeconds() - cpuBefore;
    state.counters["peak_child_MB"] = fixtures::ChildPeakMegabytes();
}
BENCHMARK(BM_PartMeshEstimate)
    ->ArgNames({"part", "density", "graded"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The screw's whole shot fed at the sprue's entry, or its cavity alone fed at the gate on the
// head's side.
gradedfill::Part ScrewPart(bool cavity) {
    gradedfill::Part part;
    if (cavity) {
        // The gate: the faces within 1.5 mm of the head's outermost point on that side.
        const IndexedMesh& screw = screwshot::ScrewMesh();
        part.surface = screw;
        double best = 1e300;
        for (size_t i = 0; i + 2 < screw.vertices.size(); i += 3)
            if (screw.vertices[i] < best) {
                best = screw.vertices[i];
                part.gate = {screw.vertices[i], screw.vertices[i + 1], screw.vertices[i + 2]};
            }
        part.gateAxis = -1;
        part.gateRadius = 1.5;
        return part;
    }
    // The sprue's entry: its flat end at the largest z.
    ShotCase& shot = Screw();
    for (double v : shot.surface.xyz) part.surface.vertices.push_back(float(v));
    part.surface.indices = shot.surface.triangles;
    double top = -1e300;
    for (size_t i = 2; i < shot.surface.xyz.size(); i += 3) top = std::max(top, shot.surface.xyz[i]);
    std::array<double, 3> sum{0, 0, 0};
    double n = 0;
    for (size_t i = 0; i + 2 < shot.surface.xyz.size(); i += 3)
        if (shot.surface.xyz[i + 2] > top - 1e-4) {
            for (int k = 0; k < 3; ++k) sum[k] += shot.surface.xyz[i + k];
            n += 1;
        }
    part.gate = {sum[0] / n, sum[1] / n, top};
    part.gateAxis = 2;
    part.gateRadius = 5.0;
    part.feedChannel = NarrowestFeedChannel(BuildFeedNetwork(screwpage::FeedSceneOfTheScrew()));
    return part;
}

// The screw's whole shot filled from the sprue's entry at the default density, uniform and graded.
void BM_ScrewShotFill(benchmark::State& state) {
    ShotCase& shot = Screw();
    if (shot.surface.triangles.empty()) {
        state.SkipWithError("screw.step is not in the shared test data, or its shot did not build");
        return;
    }
    const gradedfill::Part part = ScrewPart(false);
    gradedfill::Comparison c;
    for (auto _ : state) c = gradedfill::Compare(part, 1);
    if (!c.uniform.ok || !c.graded.ok) {
        state.SkipWithError((c.uniform.message + " / " + c.graded.message).c_str());
        return;
    }
    state.counters["uniform_tets"] = double(c.uniform.tets);
    state.counters["graded_tets"] = double(c.graded.tets);
    state.counters["uniform_fill_s"] = c.uniform.fillSeconds;
    state.counters["graded_fill_s"] = c.graded.fillSeconds;
    state.counters["uniform_mesh_s"] = c.uniform.mesherSeconds;
    state.counters["graded_mesh_s"] = c.graded.mesherSeconds;
    AgreementCounters(state, c);
}
BENCHMARK(BM_ScrewShotFill)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// One mesh of the screw filled, for convergence: arguments the part (0 whole shot, 1 cavity),
// graded (0 or 1), elements across the thinnest wall, elements across thicker walls (0: the
// driver's) and the coarse bound in 0.1 mm (0: the driver's). The fill's path in fill order
// goes to stderr.
void BM_ScrewConvergence(benchmark::State& state) {
    if (screwshot::ScrewMesh().IsEmpty()) {
        state.SkipWithError("screw.step is not in the shared test data");
        return;
    }
    const bool cavity = state.range(0) != 0, graded = state.range(1) != 0;
    const gradedfill::Part part = ScrewPart(cavity);
    PreviewState preview = gradedfill::PartState(part.surface);
    const double thin = GetThinWallThickness(preview, false);
    const double diagonal = gradedfill::Diagonal(part.surface);
    Flow3DSizing sizing =
        SizeFlow3DElements(thin, diagonal, int(state.range(2)), EdgeLengthMode::Automatic, 0.0, true, part.feedChannel);
    if (state.range(3) > 0) sizing.gradedAcross = int(state.range(3));
    if (state.range(4) > 0) sizing.coarseEdge = 0.1 * double(state.range(4));
    MeshSurface surface;
    double volume = 0.0;
    std::string error;
    BuildMeshSurface(preview, false, surface, volume, error);
    // Along the feed: the sprue's entry and end, the runner's far end, the gate's two ends, and
    // in the part its head and its tip.
    const FeedScene feed = screwpage::FeedSceneOfTheScrew();
    auto at = [](const glm::vec3& p) { return std::array<double, 3>{p.x, p.y, p.z}; };
    gradedfill::probePoints = {at(feed.sprue.pathStart), at(feed.sprue.pathEnd),      at(feed.runners[0].point),
                               at(feed.gates[0].pathEnd), at(feed.gates[0].point.worldPos), {-17.9, -0.83, 5.4},
                               {-17.9, -0.83, -33.0}};
    gradedfill::Run run;
    for (auto _ : state) run = gradedfill::MeshAndFill(part, preview, sizing, graded, volume, &surface);
    for (size_t k = 0; k < gradedfill::probePoints.size() && k < run.probePressure.size(); ++k) {
        const auto& q = gradedfill::probePoints[k];
        std::fprintf(stderr, "#  probe %zu at (%7.2f %7.2f %7.2f) p %8.4f MPa", k, q[0], q[1], q[2], run.probePressure[k]);
        if (k < run.probeTimeShare.size())
            std::fprintf(stderr, ", reached at %5.1f %% of the fill with %5.1f %% of the volume filled", 100.0 * run.probeTimeShare[k],
                         100.0 * run.probeVolumeShare[k]);
        std::fprintf(stderr, "\n");
    }
    if (!run.ok) {
        state.SkipWithError(run.message.c_str());
        return;
    }
    state.counters["thin_wall"] = thin;
    state.counters["feed_channel"] = part.feedChannel;
    state.counters["edge"] = sizing.edgeLength;
    state.counters["coarse_edge"] = graded ? sizing.coarseEdge : 0.0;
    state.counters["across"] = graded ? sizing.gradedAcross : 0;
    state.counters["tets"] = double(run.tets);
    state.counters["estimate"] = run.estimate;
    state.counters["fill_s"] = run.fillSeconds;
    state.counters["mesh_s"] = run.mesherSeconds;
    state.counters["fill_time"] = run.fill.fillDuration;
    state.counters["peak_MPa"] = run.fill.peakInletPressure;
    for (int k = 0; k < 3; ++k) state.counters[std::string("last_") + char('x' + k)] = run.lastFilled[size_t(k)];
    std::fprintf(stderr, "# %s %s across %d/%d coarse %.3g: %zu tets, peak %.4g MPa\n", cavity ? "cavity" : "shot",
                 graded ? "graded" : "uniform", int(state.range(2)), sizing.gradedAcross, sizing.coarseEdge, run.tets,
                 run.fill.peakInletPressure);
    for (size_t k = 0; k < run.profile.size(); ++k) {
        const auto& s = run.profile[k];
        std::fprintf(stderr, "#  span %2zu nodes %7zu at (%7.2f %7.2f %7.2f) p %8.4f MPa edge %.3f\n", k, s.nodes,
                     s.centre[0], s.centre[1], s.centre[2], s.pressure, s.edge);
    }
}
BENCHMARK(BM_ScrewConvergence)
    ->ArgNames({"cavity", "graded", "across", "thick_across", "coarse_dmm"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime()
    ->Apply([](benchmark::internal::Benchmark* b) {
        // The cavity uniform at 3 across is about 1M tets, an hour's fill on one core.
        for (int across : {2, 3, 4}) b->Args({0, 0, across, 0, 0});
        b->Args({1, 0, 2, 0, 0});
        b->Args({0, 1, 3, 0, 0});
        b->Args({1, 1, 3, 0, 0});
        // The cavity graded with 4 across its thicker walls, and with its coarse bound at 1.6 mm.
        b->Args({1, 1, 3, 4, 0});
        b->Args({1, 1, 3, 0, 16});
        b->Args({1, 1, 3, 0, 17});
        // The whole shot graded with its coarse bound held at 1 mm and 1.5 mm.
        b->Args({0, 1, 3, 0, 10});
        b->Args({0, 1, 3, 0, 15});
    });

BENCHMARK(BM_GradedFillAgreement)
    ->Args({1, 0, 0})
    ->Args({1, 0, 3})
    ->Args({0, 0, 0})
    // The card's default density: the uniform meshes are about 0.4M tets.
    ->Args({1, 1, 0})
    ->Args({1, 1, 4})
    ->Args({0, 1, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

namespace {

// The card's materials on a page: Generic Polypropylene in the first mould material.
bool CardMaterials(PreviewState& page, InjectionInputs& injection, MouldInputs& mould, AnalysisPrompts& prompts) {
    std::vector<std::string> warnings;
    const int pp = std::max(0, page.materials.FindInjectionById("builtin:Generic Polypropylene"));
    return page.GetSelectedMaterials(pp, 0, injection, mould, warnings, prompts);
}

// Start on the 3D card with its defaults on the screw's cavity, as a user would: the mesh in the
// worker process, the fill, packing and cooling in the solver process on its default ranks.
// Argument: 0 the card's sizing, 1 graded, 2 uniform (about 1M tets: an hour or more).
void BM_ScrewCavityStartToFilled(benchmark::State& state) {
    PreviewState base;
    if (!screwpage::Page(base)) {
        state.SkipWithError("screw.step is not in the shared test data, or its feed network did not build");
        return;
    }
    std::string error;
    const std::filesystem::path exe = ExecutablePath(error);
    WorkerMesherPort mesher;
    mesher.launch.executable = exe.parent_path() / "plenvox";
    RecordingAnalysisPrompts prompts;
    for (int i = 0; i < 4; ++i) prompts.answers.push_back(true);
    InjectionInputs injection;
    MouldInputs mould;
    if (!CardMaterials(base, injection, mould, prompts)) {
        state.SkipWithError("the materials did not load");
        return;
    }
    Flow3DDriverPorts ports;
    ports.prompts = &prompts;
    ports.mesher = &mesher;
    Flow3D::FillSolverRun solverRun;
    ports.solve = [&solverRun](Fill3DResult& r, const VolumeMesh& m, const std::vector<int32_t>& n,
                               const VolumeBoundaryTags& tags, const Flow3D::FillSetup& setup) {
        Flow3D::SolveFill3DOnRanks(r, m, n, tags, setup, {}, &solverRun);
    };
    Flow3DCardInputs card;
    if (state.range(0) != 0) card.gradedSize = state.range(0) == 1;
    PreviewState page;
    Flow3DOutcome out;
    for (auto _ : state) {
        page = base;
        out = RunFlow3DAnalysis(page, card, injection, mould, ports);
    }
    const Fill3DResult& r = page.flow3dResult;
    state.SetLabel(out.statusText.substr(0, out.statusText.find('\n')) + " " + injection.name);
    state.counters["tets"] = double(page.volumeMesh.TetCount());
    state.counters["edge"] = out.sizing.edgeLength;
    state.counters["coarse_edge"] = out.sizing.coarseEdge;
    state.counters["ranks"] = solverRun.ranks;
    state.counters["mesh_s"] = page.volumeMesh.totalSeconds;
    state.counters["fill_time"] = r.fillDuration;
    state.counters["peak_MPa"] = r.peakInletPressure;
    state.counters["shot_g"] = r.shotMass;
    state.counters["eject_s"] = r.ejectionTime;
    state.counters["filled"] = out.kind == Flow3DOutcome::Kind::Filled && r.completed && !r.shortShot;
    state.counters["questions"] = double(prompts.questions.size());
    const double median = page.medianWallCache[0];
    MeshSurface surface;
    double volume = 0.0;
    BuildMeshSurface(page, false, surface, volume, error);
    const Flow3DResolvedInputs in = ResolveFlow3DInputs(card, injection, mould);
    const double pack = EstimateCoolingSeconds(median, in.thermal, in.pack.ejectionTemperature,
                                               Roundness(volume, SurfaceArea(surface), median));
    state.counters["estimate_s"] = EstimateFlow3DSeconds(double(page.volumeMesh.TetCount()), solverRun.ranks, pack);
    state.counters["tet_estimate"] = EstimateMeshTets(page.wallProfile[0], volume, out.sizing, &surface);
}
BENCHMARK(BM_ScrewCavityStartToFilled)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

namespace {

// A public part of the shared test data as one welded mesh; empty when absent.
IndexedMesh PublicPart(const char* file) {
    const std::filesystem::path path = screwshot::SharedTestData() / file;
    if (!std::filesystem::exists(path)) return {};
    const ImportResult step = LoadStep(path, 0.05, 0.5);
    if (step.parts.size() != 1) return {};
    IndexedMesh raw;
    raw.vertices = step.parts[0].positions;
    raw.indices = step.parts[0].indices;
    return CheckWatertight(raw).mesh;
}

const char* const kPublicParts[] = {"bm2_ec_lever-A.stp", "cornetta.stp", "screw.step"};

// What a fresh 3D card decides for the cavity of a public part before it meshes: the thin wall,
// the sizing, the tet estimate and the run estimate. Argument: the part (0 the lever, 1
// cornetta, 2 the screw); mesh 1 meshes it as well, under the process's memory limit.
void BM_PublicPartCardEstimate(benchmark::State& state) {
    const IndexedMesh part = PublicPart(kPublicParts[state.range(0)]);
    if (part.IsEmpty()) {
        state.SkipWithError("the part is not in the shared test data");
        return;
    }
    PreviewState page = gradedfill::PartState(part);
    MeshSurface surface;
    double volume = 0.0;
    std::string error;
    BuildMeshSurface(page, false, surface, volume, error);
    double t = 0.0, median = 0.0;
    Flow3DSizing sizing;
    double estimate = 0.0;
    for (auto _ : state) {
        t = GetThinWallThickness(page, false);
        median = GetMedianWallThickness(page, false);
        sizing = SizeFlow3DElements(t, gradedfill::Diagonal(part), ElementsAcrossWall(1), EdgeLengthMode::Automatic,
                                    0.0, true);
        estimate = EstimateMeshTets(page.wallProfile[0], volume, sizing, &surface);
    }
    state.counters["surface_tris"] = double(surface.triangles.size() / 3);
    for (int k = 0; k < 3; ++k) {
        double lo = 1e300, hi = -1e300;
        for (size_t i = k; i < surface.xyz.size(); i += 3) lo = std::min(lo, surface.xyz[i]), hi = std::max(hi, surface.xyz[i]);
        state.counters[std::string("size_") + char('x' + k)] = hi - lo;
    }
    state.counters["volume_cm3"] = volume / 1000.0;
    state.counters["diagonal"] = gradedfill::Diagonal(part);
    state.counters["thin_wall"] = t;
    state.counters["median_wall"] = median;
    state.counters["edge"] = sizing.edgeLength;
    state.counters["coarse_edge"] = sizing.coarseEdge;
    state.counters["tet_estimate"] = estimate;
    if (state.range(1) == 0) return;
    VolumeMesh mesh;
    const auto start = std::chrono::steady_clock::now();
    const double cpuBefore = fixtures::ChildCpuSeconds();
    if (!gradedfill::MeshAt(part, sizing, true, mesh, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["mesh_s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["mesher_cpu_s"] = fixtures::ChildCpuSeconds() - cpuBefore;
    state.counters["peak_child_MB"] = fixtures::ChildPeakMegabytes();
    state.counters["tets"] = double(mesh.TetCount());
    state.counters["surface_triangles"] = MeshTetTerms(page.wallProfile[0], volume, sizing, &surface).surfaceTriangles;
}
BENCHMARK(BM_PublicPartCardEstimate)
    ->ArgNames({"part", "mesh"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

namespace {

// Times the worker's meshing as the window waits for it.
// The largest child's peak is taken right after it, before any solver's ranks run.
class TimedMesher : public Flow3DMesherPort {
public:
    WorkerMesherPort worker;
    double seconds = 0.0, peakMegabytes = 0.0;
    MeshWorkerResult Mesh(const MeshSurface& surface, const MeshJobParams& params, const std::string& title,
                          AnalysisPrompts& prompts) override {
        const auto start = std::chrono::steady_clock::now();
        MeshWorkerResult r = worker.Mesh(surface, params, title, prompts);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peakMegabytes = fixtures::ChildPeakMegabytes();
        return r;
    }
};

// The lever on a rod `rodMetres` long from a STEP file in metres, read as the window reads it,
// into millimetres; empty when the file did not write or read.
IndexedMesh MetresLeverPart(double rodMetres) {
    IndexedMesh part;
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "plenvox-bench-lever-m.step";
    if (metreslever::Write(file, rodMetres)) {
        const ImportResult read = LoadStep(file, 0.05, 0.5);
        if (read.parts.size() == 1) {
            part.vertices = read.parts[0].positions;
            part.indices = read.parts[0].indices;
        }
    }
    std::filesystem::remove(file);
    return part;
}

// A fresh 3D card's Start on a part without feeds, up to its mesh: the meshing time and memory it
// estimates before it meshes against what the meshing worker takes. Argument: 0 the screw, 1
// cornetta, 2 the lever, 3 the 80 x 2.5 x 80 plate, 4 the ribbed part, 5 the drilled block, 6 a
// lever on a 10 m rod from a file in metres, 7 and 8 the same lever on a 2 m and a 4 m rod.
// Run one case per process: the peak is the largest child's so far.
void BM_CardMeshCost(benchmark::State& state) {
    IndexedMesh part;
    const int which = int(state.range(0));
    static const int kPublic[3] = {2, 1, 0};
    if (which <= 2) part = PublicPart(kPublicParts[kPublic[which]]);
    if (which == 3) part = gradedfill::Plate(80, 2.5f, 80).surface;
    if (which == 4) part = gradedfill::Ribbed(30, 3, 30, 2, 1.5f, 6).surface;
    if (which >= 6) {
        static const double kRodMetres[3] = {10.0, 2.0, 4.0};
        part = MetresLeverPart(kRodMetres[which - 6]);
    }
    if (which == 5) {
        const fixtures::Surface block = fixtures::DrilledBlock(96);
        part.vertices.assign(block.xyz.begin(), block.xyz.end());
        part.indices.assign(block.tris.begin(), block.tris.end());
    }
    if (part.IsEmpty()) {
        state.SkipWithError("the part is not in the shared test data");
        return;
    }
    std::string error;
    TimedMesher mesher;
    mesher.worker.launch.executable = ExecutablePath(error).parent_path() / "plenvox";
    RecordingAnalysisPrompts prompts;
    prompts.answers.push_back(true);
    Flow3DDriverPorts ports;
    ports.prompts = &prompts;
    ports.mesher = &mesher;
    ports.freeMemory = [] { return -1.0; };
    ports.solverRanks = [](double) { return 1; };
    PreviewState page;
    Flow3DOutcome out;
    const double cpuBefore = fixtures::ChildCpuSeconds();
    for (auto _ : state) {
        page = gradedfill::PartState(part);
        out = RunFlow3DAnalysis(page, Flow3DCardInputs(), InjectionInputs(), MouldInputs(), ports);
    }
    const VolumeMesh& m = page.volumeMesh;
    state.SetLabel(out.statusText.substr(0, out.statusText.find('\n')));
    state.counters["tets"] = double(m.TetCount());
    state.counters["tet_estimate"] = out.tetEstimate;
    state.counters["edge"] = out.sizing.edgeLength;
    state.counters["coarse_edge"] = out.sizing.coarseEdge;
    state.counters["thin_wall"] = out.thinWall;
    state.counters["surface_tris"] = double(m.surfaceTriangles);
    state.counters["mesh_s"] = mesher.seconds;
    state.counters["mesh_cpu_s"] = fixtures::ChildCpuSeconds() - cpuBefore;
    state.counters["mesh_estimate_s"] = out.meshEstimate.seconds;
    state.counters["peak_child_MB"] = fixtures::ChildPeakMegabytes();
    state.counters["mesh_estimate_MB"] = out.meshEstimate.bytes / 1e6;
    MeshSurface surface;
    double volume = 0.0;
    BuildMeshSurface(page, false, surface, volume, error);
    const MeshSizeTerms terms = MeshTetTerms(page.wallProfile[0], volume, out.sizing, &surface);
    state.counters["regular_tets"] = terms.regularTets;
    state.counters["long_edge_pieces"] = LongEdgePieces(surface.xyz, surface.triangles, out.sizing.edgeLength);
    state.counters["surface_estimate"] = terms.surfaceTriangles;
    state.counters["boundary_faces"] = double(m.quality.boundaryFaceCount);
    state.counters["across_mean_edge"] = m.thinWall > 0.0 ? m.thinWall / m.quality.meanEdgeLength : 0.0;
    state.counters["across_thin_wall"] = m.thinWallEdge > 0.0 ? m.thinWall / m.thinWallEdge : 0.0;
}
BENCHMARK(BM_CardMeshCost)->DenseRange(0, 8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

namespace {

// A bowl 3 mm thick: the cap of a 50 mm sphere shell below x = -10, its pole on -x; a doubly
// curved wall, written as a STEP file and read back as the window reads one.
IndexedMesh CurvedBowl() {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "plenvox-bench-bowl.step";
    const TopoDS_Shape shell =
        BRepAlgoAPI_Cut(BRepPrimAPI_MakeSphere(50.0).Shape(), BRepPrimAPI_MakeSphere(47.0).Shape()).Shape();
    const TopoDS_Shape cap = BRepAlgoAPI_Common(shell, BRepPrimAPI_MakeBox(gp_Pnt(-60, -60, -60), gp_Pnt(-10, 60, 60)).Shape()).Shape();
    STEPControl_Writer writer;
    IndexedMesh out;
    if (writer.Transfer(cap, STEPControl_AsIs) != IFSelect_RetDone || writer.Write(file.string().c_str()) != IFSelect_RetDone)
        return out;
    const ImportResult read = LoadStep(file, 0.05, 0.5);
    std::filesystem::remove(file);
    if (read.parts.size() != 1) return out;
    IndexedMesh raw;
    raw.vertices = read.parts[0].positions;
    raw.indices = read.parts[0].indices;
    return CheckWatertight(raw).mesh;
}

// The page after Generate Mould on one part with a sprue from the fixture's edge, one runner and
// a gate on the part's -x side where the parting plane (y = 0, the part centred on it) meets it
// at height `gateZ` (NaN: the middle of its bounds).
bool GatedPartPage(IndexedMesh part, double gateZ, PreviewState& page) {
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (size_t i = 0; i < part.vertices.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], part.vertices[i]);
        hi[i % 3] = std::max(hi[i % 3], part.vertices[i]);
    }
    const float shiftY = -0.5f * (lo[1] + hi[1]);
    for (size_t i = 1; i < part.vertices.size(); i += 3) part.vertices[i] += shiftY;
    const float z = std::isnan(gateZ) ? 0.5f * (lo[2] + hi[2]) : float(gateZ);
    // The nearest crossing of the part along +x at (y 0, z).
    float best = 1e30f;
    glm::vec3 normal(-1.0f, 0.0f, 0.0f);
    for (size_t t = 0; t + 2 < part.indices.size(); t += 3) {
        glm::vec3 p[3];
        for (int k = 0; k < 3; ++k) p[k] = glm::make_vec3(&part.vertices[3 * size_t(part.indices[t + k])]);
        const glm::vec3 o(lo[0] - 10.0f, 0.0f, z), d(1.0f, 0.0f, 0.0f);
        const glm::vec3 e1 = p[1] - p[0], e2 = p[2] - p[0], q = glm::cross(d, e2);
        const float det = glm::dot(e1, q);
        if (std::abs(det) < 1e-12f) continue;
        const glm::vec3 s = o - p[0];
        const float u = glm::dot(s, q) / det, v = glm::dot(d, glm::cross(s, e1)) / det;
        if (u < 0.0f || v < 0.0f || u + v > 1.0f) continue;
        const float at = glm::dot(e2, glm::cross(s, e1)) / det;
        if (at > 0.0f && at < best) {
            best = at;
            normal = glm::normalize(glm::cross(e1, e2));
            if (normal.x > 0.0f) normal = -normal;
        }
    }
    if (best >= 1e30f) return false;
    const glm::vec3 gate(lo[0] - 10.0f + best, 0.0f, z);
    // From the top edge of the fixture, beside the part so that the sprue ends in the parting plane.
    InjectionPoint perimeter;
    perimeter.label = "Fixture Perimeter";
    perimeter.x = lo[0] - 20.0f;
    perimeter.z = hi[2] + 30.0f;
    perimeter.perimeter = true;
    const std::vector<glm::vec2> outline = {{lo[0] - 40.0f, lo[2] - 30.0f}, {hi[0] + 30.0f, lo[2] - 30.0f},
                                            {hi[0] + 30.0f, hi[2] + 30.0f}, {lo[0] - 40.0f, hi[2] + 30.0f}};
    screwpage::Placement at;
    at.gatePoint = gate;
    at.gateNormal = normal;
    at.runnerEnd = gate + 8.2f * glm::normalize(glm::vec3(normal.x, 0.0f, normal.z));
    const FeedScene scene = screwpage::FeedSceneOfPart(part, "part.stl", perimeter, outline, at);
    page.feedNetwork = BuildFeedNetwork(scene);
    page.hasFeedNetwork = true;
    page.parts = CollectMouldedParts(scene);
    OverrideMaterialLibraryRoot((std::filesystem::temp_directory_path() / "plenvox-card-question-bench").string());
    page.materials.Load();
    return page.feedNetwork.sprueInlet >= 0 && !page.parts.empty();
}


// The 3D card's Start on a part with a gate, as a user would, on the machine as it is: what the
// card estimates before it meshes (the large-mesh question's figures: elements, the meshing's
// time and memory, the fill, packing and cooling on its ranks) against what the mesh worker and
// the solver then take. Arguments: the part (0 the screw, 1 cornetta, 2 the lever, 3 the lever
// on a 10 m rod from a file in metres, 4 the bowl) and the card's density (0 coarse .. 3 very
// fine), and a typed edge length in tenths of a mm (0: automatic). One case per process: the peak is the largest child's. With PLENVOX_RECORD_RUN_DIR set,
// the progress reports as the dialog receives them go to a file there, for the time left's tests.
void BM_CardQuestionAgainstRun(benchmark::State& state) {
    const int which = int(state.range(0));
    IndexedMesh part;
    double gateZ = std::nan("");
    static const char* const kNames[] = {"screw", "cornetta", "lever", "lever-metres", "bowl"};
    if (which == 0) part = PublicPart("screw.step");
    if (which == 1) part = PublicPart("cornetta.stp");
    if (which == 2) part = PublicPart("bm2_ec_lever-A.stp");
    if (which == 3) {
        part = MetresLeverPart(10.0);
        gateZ = 6.0;
    }
    if (which == 4) part = CurvedBowl();
    PreviewState base;
    if (part.IsEmpty() || !(which == 0 ? screwpage::Page(base) : GatedPartPage(part, gateZ, base))) {
        state.SkipWithError("the part is not in the shared test data, or its feed network did not build");
        return;
    }
    std::string error;
    TimedMesher mesher;
    mesher.worker.launch.executable = ExecutablePath(error).parent_path() / "plenvox";
    RecordingAnalysisPrompts prompts;
    for (int i = 0; i < 4; ++i) prompts.answers.push_back(true);
    InjectionInputs injection;
    MouldInputs mould;
    if (!CardMaterials(base, injection, mould, prompts)) {
        state.SkipWithError("the materials did not load");
        return;
    }
    struct Row {
        double wall, fraction, sim, unknowns, solves;
    };
    std::vector<Row> rows;
    double solveSeconds = 0.0;
    std::atomic<double> unknowns{-1.0}, solves{0.0};
    Flow3D::FillSolverRun solverRun;
    Flow3DDriverPorts ports;
    ports.prompts = &prompts;
    ports.mesher = &mesher;
    ports.solve = [&](Fill3DResult& r, const VolumeMesh& m, const std::vector<int32_t>& n, const VolumeBoundaryTags& tags,
                      const Flow3D::FillSetup& setup) {
        Flow3D::FillSetup recorded = setup;
        const auto start = std::chrono::steady_clock::now();
        const auto since = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
        recorded.progress = [&, since, told = setup.progress](double fraction, double time) {
            rows.push_back({since(), fraction, time, unknowns.load(), solves.load()});
            return told ? told(fraction, time) : true;
        };
        recorded.solverWork = [&, told = setup.solverWork](double work, int64_t count) {
            unknowns.store(work);
            solves.store(double(count));
            if (told) told(work, count);
        };
        Flow3D::SolveFill3DOnRanks(r, m, n, tags, recorded, {}, &solverRun);
        solveSeconds = since();
    };
    Flow3DCardInputs card;
    card.density = int(state.range(1));
    if (state.range(2) > 0) card.edgeLength = FormatText("%g", 0.1 * double(state.range(2)));
    double load[3] = {0, 0, 0}, loadAfter[3] = {0, 0, 0};
    getloadavg(load, 3);
    PreviewState page;
    Flow3DOutcome out;
    for (auto _ : state) {
        page = base;
        out = RunFlow3DAnalysis(page, card, injection, mould, ports);
    }
    getloadavg(loadAfter, 3);
    const VolumeMesh& m = page.volumeMesh;
    const Fill3DResult& r = page.flow3dResult;
    state.SetLabel(std::string(kNames[which]) + ": " + out.statusText.substr(0, out.statusText.find('\n')));
    state.counters["tet_estimate"] = out.tetEstimate;
    state.counters["tets"] = double(m.TetCount());
    state.counters["mesh_estimate_s"] = out.meshEstimate.seconds;
    state.counters["mesh_s"] = mesher.seconds;
    state.counters["mesh_estimate_MB"] = out.meshEstimate.bytes / 1e6;
    state.counters["peak_child_MB"] = mesher.peakMegabytes;
    state.counters["run_estimate_s"] = out.runEstimate;
    state.counters["run_estimate_ranks"] = out.runRanks;
    state.counters["solve_s"] = solveSeconds;
    state.counters["ranks"] = solverRun.ranks;
    state.counters["edge"] = out.sizing.edgeLength;
    state.counters["coarse_edge"] = out.sizing.coarseEdge;
    state.counters["mean_edge"] = m.quality.meanEdgeLength;
    state.counters["mean_edge_estimate"] = MeanEdgeOfMesh(m.surfaceVolume, out.tetEstimate);
    state.counters["mean_edge_of_tets"] = MeanEdgeOfMesh(m.surfaceVolume, double(m.TetCount()));
    state.counters["volume"] = m.surfaceVolume;
    state.counters["thin_wall_edge"] = m.thinWallEdge;
    state.counters["thin_wall"] = out.thinWall;
    state.counters["cool_plan_s"] = page.flow3d.coolSeconds;
    state.counters["hold_plan_s"] = page.flow3d.holdSeconds;
    state.counters["fill_time"] = r.fillDuration;
    state.counters["eject_s"] = r.ejectionTime;
    state.counters["packed"] = r.packed;
    state.counters["load_before"] = load[0];
    state.counters["load_after"] = loadAfter[0];
    state.counters["questions"] = double(prompts.questions.size());
    state.counters["start_cores"] = page.flow3d.startCores;
    state.counters["start_busy_cores"] = page.flow3d.startBusyCores;
    if (const char* dir = std::getenv("PLENVOX_RECORD_RUN_DIR"); dir != nullptr && !rows.empty()) {
        const std::filesystem::path path =
            std::filesystem::path(dir) / (std::string(kNames[which]) + "-density-" + std::to_string(card.density) +
                                               (state.range(2) > 0 ? "-edge-" + card.edgeLength : std::string()) + ".txt");
        if (FILE* f = std::fopen(path.string().c_str(), "w")) {
            std::fprintf(f, "# %s (%zu tets) at the 3D card's defaults, density %d, on %d ranks, load %.1f-%.1f, as the\n"
                            "# dialog received its reports: wall s, progress fraction, simulated s, unknowns solved so far,\n"
                            "# solves so far. The plan: cooling and hold estimated at Start.\n",
                         kNames[which], m.TetCount(), card.density, solverRun.ranks, load[0], loadAfter[0]);
            std::fprintf(f, "end %.2f\nplan %.3f %.3f\n", solveSeconds, page.flow3d.coolSeconds, page.flow3d.holdSeconds);
            for (const Row& row : rows)
                std::fprintf(f, "%.2f %.6f %.4f %.0f %.0f\n", row.wall, row.fraction, row.sim, row.unknowns, row.solves);
            std::fclose(f);
        }
    }
    for (const std::string& q : prompts.questions) std::fprintf(stderr, "# question: %s\n", q.c_str());
}
BENCHMARK(BM_CardQuestionAgainstRun)
    ->ArgNames({"part", "density", "edge_dmm"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}, {0}})
    ->Args({4, 1, 20})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
