// The mesher on the benchmark set at the default sizing: a 100 x 60 x 30 block with eight
// 6 mm holes and a pocket, a 99,372-triangle sphere, a part of a million triangles, and a
// machined box cut with the project's booleans, and the threaded screw of the shared test
// data when it is there, alone and as the whole shot of a mould (part, sprue, runner and
// gate), its cornetta at the 3D card's edge, and a plate and a blade, flat and bent to a saddle.
// Time, tet count, quality, how far the boundary strays from the input and the volume error are
// reported as counters.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "geometry/MeshBooleans.h"
#include "tetmesher/kxtetmesh.h"
#include "tetmesher/tests/MeshFixtures.h"
#include "tetmesher/tests/ScrewShot.h"

namespace {

using fixtures::Surface;

using fixtures::ChildCpuSeconds;
using fixtures::ChildPeakMegabytes;

using fixtures::Diagonal;

void MeshAndReport(benchmark::State& state, const Surface& s, const TetMeshParams& params,
                   const TetMeshSizing* sizing = nullptr) {
    const double cpuBefore = ChildCpuSeconds();
    TetMeshResult result{};
    for (auto _ : state) {
        const int code = kxtet_mesh_graded(s.xyz.data(), s.VertexCount(), s.tris.data(), s.TriangleCount(), &params,
                                           sizing, &result);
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
    // The envelope asked for, else the default 0.001 of the bounding-box diagonal, for comparison.
    state.counters["envelope"] = params.envelope > 0.0 ? params.envelope : 0.001 * Diagonal(s);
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

// Argument: the sides each hole is drawn with.
void BM_DrilledBlock(benchmark::State& state) {
    const Surface s = fixtures::DrilledBlock(static_cast<int>(state.range(0)));
    MeshAndReport(state, s, Defaults());
}
BENCHMARK(BM_DrilledBlock)->Arg(96)->Arg(240)->Arg(480)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A plain 100 x 60 x 30 block at a target edge of the argument in tenths of a millimetre: from
// about 0.1M to 1.8M tets, for the time and memory a mesh of a given size takes.
void BM_BlockAtEdge(benchmark::State& state) {
    static const Surface s = fixtures::Box(0, 0, 0, 100, 60, 30);
    TetMeshParams p = Defaults();
    p.targetEdgeLength = 0.1 * double(state.range(0));
    MeshAndReport(state, s, p);
}
BENCHMARK(BM_BlockAtEdge)->Arg(30)->Arg(20)->Arg(15)->Arg(12)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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

void BM_Screw(benchmark::State& state) {
    static const Surface s = fixtures::FromIndexed(screwshot::ScrewMesh());
    if (s.TriangleCount() == 0) {
        state.SkipWithError("no shared test data (screw.step)");
        return;
    }
    MeshAndReport(state, s, Defaults());
}
BENCHMARK(BM_Screw)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// cornetta.stp at the edge the 3D card proposes for it.
void BM_CornettaAtCardEdge(benchmark::State& state) {
    static const Surface s = fixtures::FromIndexed(screwshot::OnePartMesh("cornetta.stp"));
    if (s.TriangleCount() == 0) {
        state.SkipWithError("no shared test data (cornetta.stp)");
        return;
    }
    TetMeshParams p = Defaults();
    p.targetEdgeLength = 7.2;
    MeshAndReport(state, s, p);
}
BENCHMARK(BM_CornettaAtCardEdge)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A 100 x 100 x 3 mm plate of 99,840 triangles at a 1 mm edge, flat (argument 0) or bent to a
// saddle whose sides rise and fall at their middles by the argument in millimetres: on the bent
// plate nearly every boundary node is bent, on the flat one only those on its edges; the two
// times compare.
void MeshAtEdge(benchmark::State& state, const Surface& s, double edge) {
    TetMeshParams p = Defaults();
    p.targetEdgeLength = edge;
    MeshAndReport(state, s, p);
}

void BM_SaddlePlate(benchmark::State& state) {
    MeshAtEdge(state, fixtures::SaddlePlate(156, 100.0, 3.0, static_cast<double>(state.range(0)), 3.0), 1.0);
}
BENCHMARK(BM_SaddlePlate)->Arg(0)->Arg(10)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// Graded as the 3D analysis sizes a part at its default density: the thin wall over three at
// the thin walls, six across a wall elsewhere, up to a fortieth of the diagonal; the envelope a
// twentieth of the thin wall.
void MeshGradedAsTheCard(benchmark::State& state, const Surface& s, double thinWall) {
    TetMeshParams p = Defaults();
    p.targetEdgeLength = thinWall / 3.0;
    p.envelope = std::min({p.targetEdgeLength / 6.0, Diagonal(s) / 1000.0, thinWall / 20.0});
    TetMeshSizing sizing{};
    sizing.coarseEdgeLength = Diagonal(s) / 40.0;
    sizing.elementsAcross = 6;
    MeshAndReport(state, s, p, &sizing);
}

// The same plate made a blade, 6 mm thick along its middle and 0.9 mm at two edges, flat or bent
// (the argument as above), graded as the 3D analysis sizes it.
void BM_SaddleBladeGraded(benchmark::State& state) {
    MeshGradedAsTheCard(state, fixtures::SaddlePlate(156, 100.0, 6.0, static_cast<double>(state.range(0)), 0.9), 0.9);
}
BENCHMARK(BM_SaddleBladeGraded)->Arg(0)->Arg(20)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// A 600 mm blade, 3 mm thick tapering to 0.3 mm at two edges, flat or bent to a saddle (the
// argument as above), at a uniform 3 mm edge: ten times its thin edges, so that about 7 % of its
// tets start under the smoothing's bound, most with every corner on the boundary.
void BM_SaddleBladeCoarse(benchmark::State& state) {
    MeshAtEdge(state, fixtures::SaddlePlate(156, 600.0, 3.0, static_cast<double>(state.range(0)), 0.3), 3.0);
}
BENCHMARK(BM_SaddleBladeCoarse)->Arg(0)->Arg(100)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The screw's whole shot, or null with the benchmark skipped.
const Surface* ShotOrSkip(benchmark::State& state) {
    static const Surface s = fixtures::FromIndexed(screwshot::Shot());
    if (s.TriangleCount() > 0) return &s;
    state.SkipWithError(screwshot::ScrewMesh().IsEmpty() ? "no shared test data (screw.step)"
                                                         : "the screw's shot could not be built");
    return nullptr;
}

// Argument: 0 for the default sizing, else the target edge as that fraction of the
// bounding-box diagonal (40: the edge the mesh test proposes).
void BM_ScrewShot(benchmark::State& state) {
    const Surface* shot = ShotOrSkip(state);
    if (shot == nullptr) return;
    const Surface& s = *shot;
    TetMeshParams p = Defaults();
    if (state.range(0) > 0) p.targetEdgeLength = Diagonal(s) / static_cast<double>(state.range(0));
    MeshAndReport(state, s, p);
}
BENCHMARK(BM_ScrewShot)->Arg(0)->Arg(40)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The shot graded as the 3D analysis sizes it at its default density, from the cavity's thin
// wall (1.211 mm).
void BM_ScrewShotGraded(benchmark::State& state) {
    const Surface* shot = ShotOrSkip(state);
    if (shot == nullptr) return;
    MeshGradedAsTheCard(state, *shot, 1.211);
}
BENCHMARK(BM_ScrewShotGraded)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
