// Speed of the parting checks on the filleted housing (tests/HousingFixture.h),
// cut from two block halves.
// Run by hand: mould_parting_bench (the mesh body has about 48k triangles).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "geometry/MeshBooleans.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/SolidShapes.h"
#include "mould/MeshConversion.h"
#include "mould/PartingChecks.h"
#include "mould/SolidBooleans.h"
#include "scene/StepExport.h"
#include "../tests/HousingFixture.h"

namespace {

using housing::Housing;

// Chosen so the housing's mesh has about 48k triangles.
const double kFineDeflection = 0.002;  // mm
const double kFineAngle = 0.0073;      // rad

// The same housing in two forms, so the solid and mesh benchmarks measure the same part. solidBody
// carries the exact shape plus a coarse mesh of it, meshBody triangles alone. Both lists of halves
// hold the y > 0 half first and the y < 0 half second.
struct Fixture {
    TopoDS_Shape housing;  // as read back from STEP
    SceneObject solidBody, meshBody;
    std::vector<TopoDS_Shape> solidHalves;
    std::vector<IndexedMesh> meshHalves;
};

// Builds the fixture on the first call and hands later calls the same object. The benchmarks fetch
// it before their timing loops, so the STEP round trip, the meshing and the cuts stay out of the
// results. It is shared and const, so a benchmark copies the halves before it passes them to a
// check.
const Fixture& TheFixture() {
    static const Fixture f = [] {
        Fixture x;
        const std::string path = (std::filesystem::temp_directory_path() / "plenvox-housing-bench.step").string();
        std::string message;
        WriteStepFile(Housing(), path, message);
        ReadStepShape(path, x.housing, message);
        std::filesystem::remove(path);

        // Meshed with the default settings, much coarser than the mesh body. These are the
        // triangles that the log line below counts as hull-source triangles.
        TriMesh tess;
        TessellateShapeToMesh(x.housing, tess);
        const IndexedMesh coarse = TriMeshToIndexedMesh(tess);
        x.solidBody.kind = 0;
        x.solidBody.shape = x.housing;
        x.solidBody.hasShape = true;
        x.solidBody.positions = coarse.vertices;
        x.solidBody.indices = coarse.indices;

        // The fine mesh body, as an imported STL would be: welded, about 48k triangles.
        std::vector<float> positions;
        std::vector<uint32_t> indices;
        AppendShapeTriangles(x.housing, kFineDeflection, kFineAngle, positions, indices);
        IndexedMesh raw;
        raw.vertices = positions;
        raw.indices = indices;
        // The welded mesh serves both as the body and as the tool of the two cuts further down, so
        // the cavity faces of the mesh halves come from the same triangles as the part.
        const WatertightResult welded = CheckWatertight(raw);
        x.meshBody.kind = 1;
        x.meshBody.positions = welded.mesh.vertices;
        x.meshBody.indices = welded.mesh.indices;

        // A block of 100 x 60 x 80 mm split at y = 0: top spans y 0 to 30, bottom y -30 to 0. The
        // solid and the mesh halves start from the same two boxes.
        const glm::vec3 lo(-50, -30, -40), hi(50, 30, 40);
        const TopoDS_Shape top = MakeBoxShape({lo.x, 0, lo.z}, hi), bottom = MakeBoxShape(lo, {hi.x, 0, hi.z});
        x.solidHalves.resize(2);
        BooleanCut(top, x.housing, x.solidHalves[0], 0.0);
        BooleanCut(bottom, x.housing, x.solidHalves[1], 0.0);
        x.meshHalves.resize(2);
        MeshDifference(MakeBoxMeshIndexed({lo.x, 0, lo.z}, hi), welded.mesh, x.meshHalves[0], message);
        MeshDifference(MakeBoxMeshIndexed(lo, {hi.x, 0, hi.z}), welded.mesh, x.meshHalves[1], message);
        // Goes to stderr so that it does not mix with the results, which the benchmark library
        // writes to stdout.
        std::fprintf(stderr, "housing: %zu mesh triangles, %zu hull-source triangles\n",
                     x.meshBody.indices.size() / 3, x.solidBody.indices.size() / 3);
        return x;
    }();
    return f;
}

// Counts the near-orphan questions and leaves the answer to the base class, so counting does not
// change the course of the check.
class CountingQuestions : public CheckQuestions {
public:
    int regions = 0;
    RegionAnswer AskNearOrphan(const RegionQuestion& q) override {
        ++regions;
        return CheckQuestions::AskNearOrphan(q);
    }
};

void BM_MeshRegionCheck(benchmark::State& state) {
    const Fixture& f = TheFixture();
    int asked = 0;
    for (auto _ : state) {
        // A fresh copy for each pass, so a pass starts from the same halves whatever the check did
        // to the previous copy. The copying happens inside the timed loop and is part of the
        // result.
        std::vector<IndexedMesh> halves = f.meshHalves;
        CountingQuestions q;
        CheckPartingMeshRegions(halves, {true, true}, {f.meshBody}, NearOrphanSettings{}, q);
        // Each pass has its own counter object, so this ends as the count of the last pass and not
        // as a sum.
        asked = q.regions;
        benchmark::DoNotOptimize(halves);
    }
    state.counters["triangles"] = double(f.meshBody.indices.size() / 3);
    state.counters["asked"] = asked;
}
BENCHMARK(BM_MeshRegionCheck)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SolidRegionCheck(benchmark::State& state) {
    const Fixture& f = TheFixture();
    int asked = 0;
    for (auto _ : state) {
        // Copying a TopoDS_Shape copies a handle and not the geometry, so unlike the mesh version
        // this copy costs next to nothing.
        std::vector<TopoDS_Shape> halves = f.solidHalves;
        CountingQuestions q;
        CheckPartingRegions(halves, {true, true}, {f.solidBody}, NearOrphanSettings{}, q);
        asked = q.regions;
    }
    state.counters["asked"] = asked;
}
BENCHMARK(BM_SolidRegionCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MeshOrphanCheck(benchmark::State& state) {
    const Fixture& f = TheFixture();
    for (auto _ : state) {
        std::vector<IndexedMesh> halves = f.meshHalves;
        CheckQuestions q;
        CheckOrphanedMeshSegments(halves, {true, true}, q);
        benchmark::DoNotOptimize(halves);
    }
}
BENCHMARK(BM_MeshOrphanCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SolidOrphanCheck(benchmark::State& state) {
    const Fixture& f = TheFixture();
    for (auto _ : state) {
        std::vector<TopoDS_Shape> halves = f.solidHalves;
        CheckQuestions q;
        CheckOrphanedSegments(halves, {true, true}, q);
    }
}
BENCHMARK(BM_SolidOrphanCheck)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
#include "mould/HullPockets.h"
#include "mould/RegionMeasures.h"
#include "scene/SceneBodyMaths.h"

namespace {

// The part of the mesh check spent in the mesh kernel: hull and hull minus part.
void BM_MeshHullAndPockets(benchmark::State& state) {
    const Fixture& f = TheFixture();
    // The identity matrix leaves the body where it is. Done before the loop, so the timing covers
    // the hull and the boolean alone.
    const IndexedMesh world = TransformMeshVertices(f.meshBody.positions, f.meshBody.indices, glm::mat4(1.0f));
    for (auto _ : state) {
        IndexedMesh hull, pockets;
        std::string message;
        MeshConvexHull(world, hull, message);
        // Shrinking the hull by one part in 100000 keeps its faces from lying exactly on the
        // part's outer facets when the boolean runs. At 50 mm from the centroid the shift is
        // 0.0005 mm.
        MeshDifference(ScaleAboutCentroid(hull, 1.0 - 1e-5), world, pockets, message);
        benchmark::DoNotOptimize(pockets);
    }
}
BENCHMARK(BM_MeshHullAndPockets)->Unit(benchmark::kMillisecond)->Iterations(1);

// The same pockets from the part's facets off the hull, without a boolean.
void BM_MeshPocketsByFacets(benchmark::State& state) {
    const Fixture& f = TheFixture();
    const IndexedMesh world = TransformMeshVertices(f.meshBody.positions, f.meshBody.indices, glm::mat4(1.0f));
    // Declared outside the loop so the last pass's pockets are still there for the counter and the
    // printout, and cleared in each pass so they stand for one pass.
    std::vector<HullPocket> pockets;
    for (auto _ : state) {
        pockets.clear();
        MeshPartPockets(world, pockets);
        benchmark::DoNotOptimize(pockets);
    }
    state.counters["pockets"] = double(pockets.size());
    for (const HullPocket& p : pockets)
        std::fprintf(stderr, "pocket %.2f mm3, contact T %.2f B %.2f\n", p.volume, p.contact.top, p.contact.bottom);
}
BENCHMARK(BM_MeshPocketsByFacets)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_MeshHull(benchmark::State& state) {
    const Fixture& f = TheFixture();
    const IndexedMesh world = TransformMeshVertices(f.meshBody.positions, f.meshBody.indices, glm::mat4(1.0f));
    for (auto _ : state) {
        IndexedMesh hull;
        std::string message;
        MeshConvexHull(world, hull, message);
        state.counters["hullTriangles"] = double(hull.indices.size() / 3);
        benchmark::DoNotOptimize(hull);
    }
}
BENCHMARK(BM_MeshHull)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
