// Import speed: a 1-million-triangle binary STL (weld, and weld plus budget), the
// same sphere as text, and the tessellation of a STEP solid with curved faces.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <BRepAlgoAPI_Cut.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepTools.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Writer.hxx>
#include <TopExp_Explorer.hxx>
#include <gp_Ax2.hxx>

#include <unistd.h>

#include "geometry/MeshImportQuality.h"
#include "geometry/MeshSimplify.h"
#include "geometry/ModelImport.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/SolidShapes.h"
#include "geometry/MeshToSolid.h"
#include "geometry/StepImport.h"
#include "geometry/tests/FlatPlate.h"
#include "geometry/tests/UvSphere.h"

namespace {

// Holds the generated files.
struct BenchFolderHolder {
    // The process id keeps the folders of benches running at the same time apart.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("plenvox_import_bench_" + std::to_string(::getpid()));
    BenchFolderHolder() {
        std::filesystem::create_directories(dir);
    }
    ~BenchFolderHolder() {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::filesystem::path BenchFolder() {
    // Created on first use and destroyed at normal program exit, so the files outlast each
    // benchmark that reads them.
    static const BenchFolderHolder holder;
    return holder.dir;
}

// UV sphere of radius 50 mm: 2 * 500 * 1000 = 1,000,000 triangles.
std::filesystem::path MillionTriangleStl() {
    // The initialiser runs on the first call alone; the library may call a benchmark function
    // several times, and later calls get the path without writing 50 MB again.
    static const std::filesystem::path file = [] {
        const auto path = BenchFolder() / "sphere.stl";
        const int rings = 500, segments = 1000;
        std::string bytes(80, '\0');
        // Goes into the file ahead of the triangles, so it must equal the number that
        // ForEachUvSphereTriangle hands out. The file comes to 84 + 1,000,000 * 50 = 50,000,084
        // bytes.
        const uint32_t count = uint32_t(2 * rings * segments);
        bytes.append(reinterpret_cast<const char*>(&count), 4);
        bytes.reserve(84 + size_t(count) * 50);
        // Binary STL record: a normal in bytes 0 to 11, three vertices of 12 bytes each, and two
        // attribute bytes. The normal and the attribute stay zero for every triangle.
        char record[50] = {};
        ForEachUvSphereTriangle(rings, segments, 50.0, [&](const float* p, const float* q, const float* t) {
            std::memcpy(record + 12, p, 12);
            std::memcpy(record + 24, q, 12);
            std::memcpy(record + 36, t, 12);
            bytes.append(record, 50);
        });
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its path is returned.
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return path;
    }();
    return file;
}

// The same sphere as text.
std::filesystem::path MillionTriangleAsciiStl() {
    static const std::filesystem::path file = [] {
        const auto path = BenchFolder() / "sphere_ascii.stl";
        // Reads the binary file back, creating it first if needed, so both benches load the same
        // triangles in the same order.
        std::ifstream in(MillionTriangleStl(), std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        char header[84];
        in.read(header, 84);
        uint32_t count = 0;
        std::memcpy(&count, header + 80, 4);
        out << "solid sphere\n";
        char record[50];
        for (uint32_t t = 0; t < count && in.read(record, 50); ++t) {
            float v[9];
            // Skips the 12 bytes of the normal and takes the nine vertex coordinates.
            std::memcpy(v, record + 12, sizeof v);
            out << "  facet normal 0 0 0\n    outer loop\n";
            // The stream's default precision of six significant digits rounds the coordinates, but
            // equal floats still give equal text, so shared corners stay equal.
            for (int k = 0; k < 3; ++k) out << "      vertex " << v[3 * k] << ' ' << v[3 * k + 1] << ' ' << v[3 * k + 2] << '\n';
            out << "    endloop\n  endfacet\n";
        }
        out << "endsolid sphere\n";
        return path;
    }();
    return file;
}

void LoadStlFile(benchmark::State& state, const std::filesystem::path& file) {
    size_t triangles = 0;
    for (auto _ : state) {
        // The result is also destroyed within the iteration, so the time includes freeing it.
        ImportResult r = LoadStl(file, false);
        triangles = r.parts.empty() ? 0 : r.parts[0].indices.size() / 3;
        benchmark::DoNotOptimize(r);
    }
    state.counters["triangles_out"] = double(triangles);
}

void LoadMillionTriangleStl(benchmark::State& state) {
    const auto file = MillionTriangleStl();
    // Each STL bench sets the quality itself before the timed loop, so its figure does not depend
    // on which bench ran before it.
    SetMeshImportQuality(int(state.range(0)));
    LoadStlFile(state, file);
}
BENCHMARK(LoadMillionTriangleStl)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

void LoadMillionTriangleAsciiStl(benchmark::State& state) {
    const auto file = MillionTriangleAsciiStl();
    SetMeshImportQuality(0);
    LoadStlFile(state, file);
}
BENCHMARK(LoadMillionTriangleAsciiStl)->Unit(benchmark::kMillisecond);

// Sewing a budget-sized mesh (a fixture half at the default quality) into a solid.
void SewTenThousandTriangles(benchmark::State& state) {
    TriMesh sphere;
    TessellateShapeToMesh(MakeSphereShape({0, 0, 0}, 40.0f), sphere);
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    // Tessellating and simplifying happen before the timed loop, which leaves the sewing alone to
    // be measured. The counter below reports the triangles really obtained, since 10000 is a
    // target.
    SimplifyMeshToTarget(sphere.positions, sphere.indices, 10000, positions, indices);
    // Taken from the simplified positions, so that the box passed to MeshToSolid is that of the
    // mesh it gets.
    const MeshBounds bounds = ComputeMeshBounds(positions);
    for (auto _ : state) {
        TopoDS_Shape s = MeshToSolid(positions, indices, bounds.min, bounds.max);
        benchmark::DoNotOptimize(s);
    }
    state.counters["triangles"] = double(indices.size() / 3);
}
BENCHMARK(SewTenThousandTriangles)->Unit(benchmark::kMillisecond);

// A mesh at import quality 0 made a solid: a flat plate of 4 n^2 + 8 n triangles, closed
// (range 1 = 1) or one triangle short (0). n = 111: 50,172 triangles; 223: 200,700.
void BuildSolidOfFlatPlate(benchmark::State& state) {
    PlateMesh plate = MakeFlatPlate(int(state.range(0)));
    // Removes the last triangle's three indices, which opens the plate. The counter is read
    // afterwards: n = 50 gives 10,400 triangles closed and reports 10,399 here.
    if (state.range(1) == 0) plate.indices.resize(plate.indices.size() - 3);
    size_t faces = 0;
    for (auto _ : state) {
        TopoDS_Shape s = MeshToSolid(plate.positions, plate.indices, {0, 0, 0}, {100, 2, 100});
        // Reset in each iteration, so the counter shows the faces of one solid and not a sum over
        // the runs. The count itself falls within the timed part.
        faces = 0;
        for (TopExp_Explorer ex(s, TopAbs_FACE); ex.More(); ex.Next()) ++faces;
        benchmark::DoNotOptimize(s);
    }
    state.counters["triangles"] = double(plate.indices.size() / 3);
    state.counters["faces"] = double(faces);
}
// The first argument is n, the second tells closed from open. A fixed single iteration keeps the
// library from repeating a case to steady its time.
BENCHMARK(BuildSolidOfFlatPlate)
    ->Args({111, 1})
    ->Args({223, 1})
    ->Args({50, 0})
    ->Args({111, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A cylinder with a spherical pocket: planar, cylindrical and spherical faces.
TopoDS_Shape CurvedSolid() {
    const TopoDS_Shape cylinder = BRepPrimAPI_MakeCylinder(gp_Ax2(), 40.0, 60.0).Shape();
    return BRepAlgoAPI_Cut(cylinder, MakeSphereShape({0, 60, 0}, 25.0f)).Shape();
}

void LoadStepSolid(benchmark::State& state) {
    const auto file = BenchFolder() / "solid.step";
    // The solid is built and written outside the timed loop, and a repeated call of this function
    // finds the file already there.
    if (!std::filesystem::exists(file)) {
        STEPControl_Writer writer;
        writer.Transfer(CurvedSolid(), STEPControl_AsIs);
        writer.Write(file.string().c_str());
    }
    for (auto _ : state) {
        ImportResult r = LoadStep(file, 0.05, 0.5);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(LoadStepSolid)->Unit(benchmark::kMillisecond);

void TessellateSolid(benchmark::State& state) {
    const TopoDS_Shape shape = CurvedSolid();
    TriMesh mesh;
    for (auto _ : state) {
        // Keeps the cleaning out of the measured time. The triangulation is stored in the shape
        // itself, so without cleaning a later iteration could reuse it and measure little more
        // than copying.
        state.PauseTiming();
        BRepTools::Clean(shape);  // drop the previous run's triangulation
        state.ResumeTiming();
        TessellateShapeToMesh(shape, mesh);
        benchmark::DoNotOptimize(mesh);
    }
    state.counters["triangles"] = double(mesh.indices.size() / 3);
}
BENCHMARK(TessellateSolid)->Unit(benchmark::kMillisecond);

}  // namespace
