// The screw as the 3D card meshes it, filled thermally in a polypropylene, packed until the
// inflow dies away and cooled to ejection, in the solver process on N ranks: the time of the fill
// and of the packing and cooling, and the figures that must not move when the solve gets faster.
// Arguments: the mesh and the ranks. Meshes: 0 the whole shot graded at the default density as
// the card sizes it with "Simulate full shot volume" ticked, fed at the sprue's outer end; 1 the
// whole shot uniform at the coarse density; 2 the cavity graded as a fresh card meshes it (the
// card's default run), tagged and fed through the sprue, runner and gate as the card does.
// PLENVOX_FILL_SOLVER names another solver program (an older build, for a before/after row in
// one run); PLENVOX_FLOW3D_PROFILE makes the first rank print where the time went.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>

#include "analysis/Flow3DDriver.h"
#include "analysis/PreviewState.h"
#include "analysis/tests/ScrewPage.h"
#include "analysis/tests/GradedFill.h"
#include "flow3d/bench/RanksRun.h"
#include "tetmesher/kxtetmesh.h"
#include "tetmesher/tests/ScrewShot.h"

namespace {

enum class Meshing { GradedShot = 0, CoarseShot = 1, GradedCavity = 2 };

struct ScrewMesh {
    TaggedMesh shot;
    /// The cavity's page: its feed network feeds the fill.
    PreviewState page;
    std::string message;
};

// The mesher's nodes and tets in the order the meshing worker hands a mesh over.
bool MeshSurfaceAs(const MeshSurface& surface, const Flow3DSizing& sizing, bool graded, VolumeMesh& mesh,
                   std::string& message) {
    const TetMeshParams params = gradedfill::MesherParams(sizing);
    const TetMeshSizing grading = gradedfill::MesherSizing(sizing, graded);
    std::vector<int> tris(surface.triangles.begin(), surface.triangles.end());
    TetMeshResult result{};
    if (kxtet_mesh_graded(surface.xyz.data(), static_cast<int>(surface.xyz.size() / 3), tris.data(),
                          static_cast<int>(tris.size() / 3), &params, &grading, &result) != KXTET_OK) {
        message = result.message;
        return false;
    }
    mesh.nodes.assign(result.vertices, result.vertices + 3 * size_t(result.vertexCount));
    mesh.tets.assign(result.tets, result.tets + 4 * size_t(result.tetCount));
    kxtet_free(&result);
    OrderMeshAlongSpaceCurve(mesh.nodes, mesh.tets);
    mesh.neighbours = TetNeighbours(mesh);
    return true;
}

double DiagonalOf(const MeshSurface& surface, double lo[3], double hi[3]) {
    for (int k = 0; k < 3; ++k) {
        lo[k] = 1e300;
        hi[k] = -1e300;
    }
    for (size_t i = 0; i < surface.xyz.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], surface.xyz[i]);
        hi[i % 3] = std::max(hi[i % 3], surface.xyz[i]);
    }
    return std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
}

// The cavity as the card's Start meshes and tags it: by default graded at the card's density,
// with the shot of Generate Mould on the page (the tagging finds the gates' footprints in it).
void MeshCavity(ScrewMesh& m, bool graded = true, int density = Flow3DCardInputs().density, bool withShot = true,
                const screwpage::Placement& at = {}) {
    PreviewState& page = m.page;
    if (!screwpage::Page(page, withShot, at)) {
        m.message = "screw.step is not in the shared test data, or its shot or feed network did not build";
        return;
    }
    MeshSurface surface;
    double volume = 0.0;
    if (!BuildMeshSurface(page, false, surface, volume, m.message)) return;
    double lo[3], hi[3];
    const double diagonal = DiagonalOf(surface, lo, hi);
    const double thin = GetThinWallThickness(page, false);
    const Flow3DCardInputs card;
    const Flow3DSizing sizing = SizeFlow3DElements(thin, diagonal, ElementsAcrossWall(density),
                                                   EdgeLengthMode::Automatic, 0.0, graded && card.gradedSize);
    MeshJobResult job;
    VolumeMesh meshed;
    if (!MeshSurfaceAs(surface, sizing, graded, meshed, m.message)) return;
    job.xyz = meshed.nodes;
    job.tets = meshed.tets;
    StoreVolumeMesh(page, job, false, sizing.edgeLength, sizing.envelope, thin, volume, surface.triangles.size() / 3,
                    0.0, 0.0);
    if (graded) page.volumeMesh.coarseEdge = sizing.coarseEdge;
    TagVolumeBoundary(page);
    std::fprintf(stderr, "# cavity %s, edge %.3f mm, envelope %.4f mm, %zu tets\n", graded ? "graded" : "uniform",
                 sizing.edgeLength, sizing.envelope, page.volumeMesh.TetCount());
    // What the card's report would say about the tagging (a gate placed by position, say).
    for (const std::string& note : page.volumeMesh.boundaryTags.notes) std::fprintf(stderr, "# tagging: %s\n", note.c_str());
    for (const BoundaryRegion& r : page.volumeMesh.boundaryTags.regions)
        std::fprintf(stderr, "# region %s%s: %llu faces, %.3f mm2 (nominal %.3f) about (%.3f %.3f %.3f)\n", r.name.c_str(),
                     r.fallback ? " (placed by position)" : "", static_cast<unsigned long long>(r.faceCount), r.area, r.nominalArea, r.centroid[0],
                     r.centroid[1], r.centroid[2]);
    m.shot.mesh = page.volumeMesh;
    m.shot.tags = page.volumeMesh.boundaryTags;
}

// The cavity meshed and tagged as the card does, no fill: whether each gate's footprint is found,
// and the area it covers. Arguments: graded, the density selection, the shot on the page, and the
// gate where a click in the window puts it (else on the head's side, where auto-embed cannot seat
// it and it meets the part over a sliver of its section).
void BM_ScrewCavityTagging(benchmark::State& state) {
    ScrewMesh m;
    for (auto _ : state) {
        m = ScrewMesh();
        MeshCavity(m, state.range(0) != 0, static_cast<int>(state.range(1)), state.range(2) != 0,
                   state.range(3) != 0 ? screwpage::PlacedByClick() : screwpage::Placement{});
    }
    if (!m.message.empty()) {
        state.SkipWithError(m.message.c_str());
        return;
    }
    int inlets = 0, placed = 0;
    double area = 0.0, section = 0.0;
    for (const BoundaryRegion& r : m.shot.tags.regions) {
        if (r.kind != static_cast<uint8_t>(BoundaryTag::Inlet)) continue;
        ++inlets;
        placed += r.fallback ? 1 : 0;
        area += r.area;
        section += r.nominalArea;
    }
    state.counters["inlet_mm2"] = area;
    state.counters["section_mm2"] = section;
    state.counters["tets"] = double(m.shot.mesh.TetCount());
    state.counters["inlets"] = inlets;
    state.counters["placed_by_position"] = placed;
    state.counters["verdict"] = Flow3DMeshVerdict(m.shot.mesh);
}
BENCHMARK(BM_ScrewCavityTagging)
    ->ArgNames({"graded", "density", "shot", "click"})
    ->Args({1, 1, 1, 0})
    ->Args({1, 1, 1, 1})
    ->Args({1, 1, 0, 0})
    ->Args({1, 0, 1, 0})
    ->Args({1, 0, 1, 1})
    ->Args({0, 0, 1, 0})
    ->Args({0, 1, 1, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

const ScrewMesh& Meshed(Meshing meshing) {
    static std::map<Meshing, ScrewMesh> meshes;
    auto found = meshes.find(meshing);
    if (found != meshes.end()) return found->second;
    ScrewMesh& m = meshes[meshing];
    if (meshing == Meshing::GradedCavity) {
        MeshCavity(m);
        return m;
    }
    const bool graded = meshing == Meshing::GradedShot;
    const IndexedMesh shot = screwshot::Shot();
    if (shot.indices.empty()) {
        m.message = "screw.step is not in the shared test data, or its shot did not build";
        return m;
    }
    PreviewState state;
    state.shotMesh = TriMesh::FromIndexedWithFaceNormals(shot);
    state.hasShot = true;
    MeshSurface surface;
    double volume = 0.0;
    if (!BuildMeshSurface(state, true, surface, volume, m.message)) return m;
    double lo[3], hi[3];
    const double diagonal = DiagonalOf(surface, lo, hi);
    // As the card sizes a whole shot: its coarse bound keeps three elements across the narrowest
    // feed channel.
    const double channel = NarrowestFeedChannel(BuildFeedNetwork(screwpage::FeedSceneOfTheScrew()));
    const Flow3DSizing sizing =
        SizeFlow3DElements(GetThinWallThickness(state, true), diagonal, ElementsAcrossWall(graded ? 1 : 0),
                           EdgeLengthMode::Automatic, 0.0, true, channel);
    VolumeMesh& mesh = m.shot.mesh;
    if (!MeshSurfaceAs(surface, sizing, graded, mesh, m.message)) return m;
    // The gate: the sprue's end face on the fixture's perimeter (the shot's largest z), 5 mm
    // around its centre.
    const double top = hi[2];
    double centre[3] = {0, 0, 0}, count = 0;
    for (size_t i = 0; i + 2 < surface.xyz.size(); i += 3)
        if (surface.xyz[i + 2] > top - 1e-4) {
            for (int k = 0; k < 3; ++k) centre[k] += surface.xyz[i + k];
            count += 1;
        }
    for (double& c : centre) c /= std::max(1.0, count);
    const double tol = 1e-3 * sizing.edgeLength;
    m.shot.tags = TagFaces(mesh, [=](const double* c) {
        return std::abs(c[2] - top) < tol && std::hypot(c[0] - centre[0], c[1] - centre[1]) < 5.0;
    });
    return m;
}

void BM_ScrewFillPackCoolOnRanks(benchmark::State& state) {
    const Meshing meshing = static_cast<Meshing>(state.range(0));
    const ScrewMesh& screw = Meshed(meshing);
    if (!screw.message.empty()) {
        state.SkipWithError(screw.message.c_str());
        return;
    }
    const VolumeMesh& mesh = screw.shot.mesh;
    const double volume = TetMeshQualityReport(mesh.nodes, mesh.tets).volume;
    Flow3D::FillSetup setup = WholeShot(300.0, volume);  // the shot in one second
    setup.thermal.enabled = true;
    setup.thermal.crossWlf = PolypropyleneCrossWlf();
    setup.pack.enabled = true;
    setup.pack.tait = PolypropyleneTait();
    if (meshing == Meshing::GradedCavity)
        setup = BuildFill3DSetup(screw.page, setup.thermal.crossWlf, setup.thermal, setup.pack, 1.0,
                                 setup.thermal.meltTemperature - 273.15, 150.0);
    setup.viscosityLaw = setup.thermal.crossWlf;
    setup.viscosityLawTemperature = setup.thermal.meltTemperature;
    Fill3DResult r;
    ranksrun::Run(state, mesh, screw.shot.tags, setup, static_cast<int>(state.range(1)), r);
    state.counters["tets"] = static_cast<double>(mesh.TetCount());
    state.counters["filled"] = r.completed && !r.shortShot ? 1 : 0;
    state.counters["ejection_s"] = r.ejectionTime;
    state.counters["seal_s"] = r.sealTime;
    state.counters["packSteps"] = r.packSteps;
    state.counters["packSolves"] = r.packSolves;
    state.counters["fillSolves"] = r.linearSolves - r.packSolves;
}
BENCHMARK(BM_ScrewFillPackCoolOnRanks)
    ->Args({0, 1})
    ->Args({0, 8})
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({2, 8})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
