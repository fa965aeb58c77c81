// Speed of the parting checks on a filleted housing 60 x 24 x 30 mm with six
// through holes and a blind pocket across y = 0, cut from two block halves.
// Run by hand: mould_parting_bench (the mesh body has about 48k triangles).

#include <benchmark/benchmark.h>

#include <BRepPrimAPI_MakeCylinder.hxx>
#include <ShapeUpgrade_UnifySameDomain.hxx>
#include <gp_Ax2.hxx>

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

namespace {

TopoDS_Shape Cylinder(double x, double z, double r, double y0, double y1) {
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y0, z), gp_Dir(0, 1, 0)), r, y1 - y0).Shape();
}

TopoDS_Shape Unified(const TopoDS_Shape& s) {
    ShapeUpgrade_UnifySameDomain unify(s, Standard_True, Standard_True, Standard_False);
    unify.Build();
    return unify.Shape();
}

// The housing: vertical edges rounded (r = 5), holes of r = 2.5 along y at
// x = +-20, z = -8, 0, 8, and a pocket 16 x 8 x 10 entering from the z = 15 face.
TopoDS_Shape Housing() {
    const double r = 5.0;
    TopoDS_Shape body = FuseShapeList({MakeBoxShape({-30, -12, -10}, {30, 12, 10}),
                                       MakeBoxShape({-25, -12, -15}, {25, 12, 15}),
                                       Cylinder(-25, -10, r, -12, 12), Cylinder(25, -10, r, -12, 12),
                                       Cylinder(-25, 10, r, -12, 12), Cylinder(25, 10, r, -12, 12)},
                                      0.0);
    body = Unified(body);
    for (double x : {-20.0, 20.0})
        for (double z : {-8.0, 0.0, 8.0}) {
            TopoDS_Shape cut;
            BooleanCut(body, Cylinder(x, z, 2.5, -13, 13), cut, 0.0);
            body = cut;
        }
    TopoDS_Shape cut;
    BooleanCut(body, MakeBoxShape({-8, -4, 5}, {8, 4, 16}), cut, 0.0);
    return Unified(cut);
}

// Chosen so the housing's mesh has about 48k triangles.
const double kFineDeflection = 0.002;  // mm
const double kFineAngle = 0.0073;      // rad

struct Fixture {
    TopoDS_Shape housing;  // as read back from STEP
    SceneObject solidBody, meshBody;
    std::vector<TopoDS_Shape> solidHalves;
    std::vector<IndexedMesh> meshHalves;
};

const Fixture& TheFixture() {
    static const Fixture f = [] {
        Fixture x;
        const std::string path = (std::filesystem::temp_directory_path() / "plenvox-housing-bench.step").string();
        std::string message;
        WriteStepFile(Housing(), path, message);
        ReadStepShape(path, x.housing, message);
        std::filesystem::remove(path);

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
        const WatertightResult welded = CheckWatertight(raw);
        x.meshBody.kind = 1;
        x.meshBody.positions = welded.mesh.vertices;
        x.meshBody.indices = welded.mesh.indices;

        const glm::vec3 lo(-50, -30, -40), hi(50, 30, 40);
        const TopoDS_Shape top = MakeBoxShape({lo.x, 0, lo.z}, hi), bottom = MakeBoxShape(lo, {hi.x, 0, hi.z});
        x.solidHalves.resize(2);
        BooleanCut(top, x.housing, x.solidHalves[0], 0.0);
        BooleanCut(bottom, x.housing, x.solidHalves[1], 0.0);
        x.meshHalves.resize(2);
        MeshDifference(MakeBoxMeshIndexed({lo.x, 0, lo.z}, hi), welded.mesh, x.meshHalves[0], message);
        MeshDifference(MakeBoxMeshIndexed(lo, {hi.x, 0, hi.z}), welded.mesh, x.meshHalves[1], message);
        std::fprintf(stderr, "housing: %zu mesh triangles, %zu hull-source triangles\n",
                     x.meshBody.indices.size() / 3, x.solidBody.indices.size() / 3);
        return x;
    }();
    return f;
}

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
        std::vector<IndexedMesh> halves = f.meshHalves;
        CountingQuestions q;
        CheckPartingMeshRegions(halves, {true, true}, {f.meshBody}, NearOrphanSettings{}, q);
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
#include "mould/RegionMeasures.h"
#include "scene/SceneBodyMaths.h"

namespace {

// The part of the mesh check spent in the mesh kernel: hull and hull minus part.
void BM_MeshHullAndPockets(benchmark::State& state) {
    const Fixture& f = TheFixture();
    const IndexedMesh world = TransformMeshVertices(f.meshBody.positions, f.meshBody.indices, glm::mat4(1.0f));
    for (auto _ : state) {
        IndexedMesh hull, pockets;
        std::string message;
        MeshConvexHull(world, hull, message);
        MeshDifference(ScaleAboutCentroid(hull, 1.0 - 1e-5), world, pockets, message);
        benchmark::DoNotOptimize(pockets);
    }
}
BENCHMARK(BM_MeshHullAndPockets)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
