// The 3D card's mesh of the screw's whole shot at the default density, uniform at the
// thin-wall edge and graded with the wall thickness: the sizing the driver picks, the
// estimate it asks with, and what the mesher makes of it (tets, time, quality, how far the
// boundary strays from the input, volume error).
#include <chrono>
#include <cstdio>
#include <array>
#include <map>
#include <cmath>
#include <string>

#include <benchmark/benchmark.h>

#include "analysis/Flow3DDriver.h"
#include "analysis/PreviewState.h"
#include "analysis/tests/GradedFill.h"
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

ShotCase& Screw() {
    static ShotCase c = [] {
        ShotCase s;
        const IndexedMesh shot = screwshot::Shot();
        if (shot.indices.empty()) return s;
        s.state.shotMesh = TriMesh::FromIndexedWithFaceNormals(shot);
        s.state.hasShot = true;
        std::string error;
        if (!BuildMeshSurface(s.state, true, s.surface, s.volume, error)) return s;
        s.thinWall = GetThinWallThickness(s.state, true);
        double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
        for (size_t i = 0; i < s.surface.xyz.size(); ++i) {
            lo[i % 3] = std::min(lo[i % 3], s.surface.xyz[i]);
            hi[i % 3] = std::max(hi[i % 3], s.surface.xyz[i]);
        }
        s.diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                               (hi[2] - lo[2]) * (hi[2] - lo[2]));
        s.input.xyz = s.surface.xyz;
        for (uint32_t i : s.surface.triangles) s.input.tris.push_back(static_cast<int>(i));
        return s;
    }();
    return c;
}

// Argument: 0 uniform at the thin-wall edge, 1 graded.
void BM_ScrewShotDefaultDensity(benchmark::State& state) {
    ShotCase& c = Screw();
    if (c.surface.triangles.empty() || !(c.thinWall > 0.0)) {
        state.SkipWithError("screw.step is not in the shared test data, or its shot did not build");
        return;
    }
    const bool graded = state.range(0) != 0;
    const int across = ElementsAcrossWall(1);
    const Flow3DSizing sizing = SizeFlow3DElements(c.thinWall, c.diagonal, across, EdgeLengthMode::Automatic, 0.0, true);
    const TetMeshParams params = gradedfill::MesherParams(sizing);
    const TetMeshSizing grading = gradedfill::MesherSizing(sizing, graded);
    Flow3DSizing used = sizing;
    if (!graded) used.coarseEdge = 0.0;
    const double estimate = EstimateMeshTets(c.state.wallProfile[1], c.volume, used);
    state.counters["estimate_volume_only"] = EstimateTetCount(c.volume, sizing.edgeLength);
    TetMeshResult result{};
    for (auto _ : state) {
        const int code = kxtet_mesh_graded(c.input.xyz.data(), c.input.VertexCount(), c.input.tris.data(),
                                           c.input.TriangleCount(), &params, &grading, &result);
        if (code != 0) {
            state.SkipWithError(result.message);
            return;
        }
    }
    const fixtures::Quality q = fixtures::MeasureQuality(result);
    state.counters["surface_tris"] = c.input.TriangleCount();
    state.counters["thin_wall"] = c.thinWall;
    state.counters["diagonal"] = c.diagonal;
    state.counters["edge"] = sizing.edgeLength;
    state.counters["coarse_edge"] = grading.coarseEdgeLength;
    state.counters["tets"] = result.tetCount;
    const MeshSizeTerms terms = MeshTetTerms(c.state.wallProfile[1], c.volume, used);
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
BENCHMARK(BM_ScrewShotDefaultDensity)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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
// The screw's whole shot filled from the sprue's top at the default density, uniform and graded.
void BM_ScrewShotFill(benchmark::State& state) {
    ShotCase& shot = Screw();
    if (shot.surface.triangles.empty()) {
        state.SkipWithError("screw.step is not in the shared test data, or its shot did not build");
        return;
    }
    gradedfill::Part part;
    for (double v : shot.surface.xyz) part.surface.vertices.push_back(float(v));
    part.surface.indices = shot.surface.triangles;
    double top = -1e300;
    for (size_t i = 1; i < shot.surface.xyz.size(); i += 3) top = std::max(top, shot.surface.xyz[i]);
    std::array<double, 3> sum{0, 0, 0};
    double n = 0;
    for (size_t i = 0; i + 2 < shot.surface.xyz.size(); i += 3)
        if (shot.surface.xyz[i + 1] > top - 1e-4) {
            for (int k = 0; k < 3; ++k) sum[k] += shot.surface.xyz[i + k];
            n += 1;
        }
    part.gate = {sum[0] / n, top, sum[2] / n};
    part.gateAxis = 1;
    part.gateRadius = 5.0;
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

BENCHMARK(BM_GradedFillAgreement)
    ->Args({1, 0, 0})
    ->Args({1, 0, 3})
    ->Args({0, 0, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
