// The mesher library through its C interface, loaded by path as the program loads it.
#include "tetmesher/kxtetmesh.h"

#include <dlfcn.h>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/MeshBooleans.h"
#include "geometry/StepImport.h"
#include "geometry/tests/SharedTestData.h"
#include "tetmesher/tests/MeshFixtures.h"
#include "tetmesher/tests/ScrewShot.h"

static_assert(offsetof(TetMeshParams, envelope) == 8);
static_assert(offsetof(TetMeshParams, stopEnergy) == 16);
static_assert(offsetof(TetMeshParams, maxPasses) == 24);
static_assert(offsetof(TetMeshParams, threads) == 28);
static_assert(offsetof(TetMeshParams, coarsen) == 32);
static_assert(offsetof(TetMeshParams, logLevel) == 36);
static_assert(offsetof(TetMeshResult, vertices) == 8);
static_assert(offsetof(TetMeshResult, tetCount) == 16);
static_assert(offsetof(TetMeshResult, tets) == 24);
static_assert(offsetof(TetMeshResult, message) == 32);

namespace {

struct Library {
    void* handle = nullptr;
    kxtet_abi_version_fn abiVersion = nullptr;
    kxtet_default_params_fn defaultParams = nullptr;
    kxtet_mesh_fn mesh = nullptr;
    kxtet_mesh_graded_fn meshGraded = nullptr;
    kxtet_free_fn free = nullptr;
};

const Library& Lib() {
    static Library lib = [] {
        Library l;
        l.handle = dlopen(KXTETMESH_PATH, RTLD_NOW | RTLD_LOCAL);
        if (l.handle != nullptr) {
            l.abiVersion = reinterpret_cast<kxtet_abi_version_fn>(dlsym(l.handle, "kxtet_abi_version"));
            l.defaultParams = reinterpret_cast<kxtet_default_params_fn>(dlsym(l.handle, "kxtet_default_params"));
            l.mesh = reinterpret_cast<kxtet_mesh_fn>(dlsym(l.handle, "kxtet_mesh"));
            l.free = reinterpret_cast<kxtet_free_fn>(dlsym(l.handle, "kxtet_free"));
            l.meshGraded = reinterpret_cast<kxtet_mesh_graded_fn>(dlsym(l.handle, "kxtet_mesh_graded"));
        }
        return l;
    }();
    return lib;
}

using fixtures::Box;
using fixtures::Orientation;
using fixtures::Surface;

Surface Cube10() { return Box(0, 0, 0, 10, 10, 10); }

double TriangleArea(const double* a, const double* b, const double* c) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Every face of the tets, sorted, with the number of tets that hold it.
std::map<std::array<int, 3>, int> TetFaces(const TetMeshResult& r) {
    std::map<std::array<int, 3>, int> faces;
    static const int kFaces[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
    for (int t = 0; t < r.tetCount; ++t) {
        for (const auto& f : kFaces) {
            std::array<int, 3> key = {r.tets[4 * t + f[0]], r.tets[4 * t + f[1]], r.tets[4 * t + f[2]]};
            std::sort(key.begin(), key.end());
            ++faces[key];
        }
    }
    return faces;
}

// Faces that belong to exactly one tet, and their summed area.
double BoundaryArea(const TetMeshResult& r, size_t* faceCount = nullptr) {
    const std::map<std::array<int, 3>, int> faces = TetFaces(r);
    double area = 0.0;
    size_t count = 0;
    for (const auto& [key, n] : faces) {
        if (n != 1) continue;
        ++count;
        area += TriangleArea(r.vertices + 3 * key[0], r.vertices + 3 * key[1], r.vertices + 3 * key[2]);
    }
    if (faceCount != nullptr) *faceCount = count;
    return area;
}

int Mesh(const Surface& s, const TetMeshParams* params, TetMeshResult& out) {
    return Lib().mesh(s.xyz.data(), s.VertexCount(), s.tris.data(), s.TriangleCount(), params, &out);
}

TetMeshParams Quiet() {
    TetMeshParams p;
    Lib().defaultParams(&p);
    p.logLevel = 6;
    return p;
}

class TetMesherLibrary : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(Lib().handle, nullptr) << dlerror(); }
};

TEST_F(TetMesherLibrary, ExportsFourEntriesAndVersionOne) {
    ASSERT_NE(Lib().abiVersion, nullptr);
    ASSERT_NE(Lib().defaultParams, nullptr);
    ASSERT_NE(Lib().mesh, nullptr);
    ASSERT_NE(Lib().free, nullptr);
    EXPECT_EQ(Lib().abiVersion(), 1);
}

TEST_F(TetMesherLibrary, DefaultParamsAndNullIgnored) {
    TetMeshParams p;
    std::memset(&p, 0x5a, sizeof(p));
    Lib().defaultParams(&p);
    EXPECT_EQ(p.targetEdgeLength, 0.0);
    EXPECT_EQ(p.envelope, 0.0);
    EXPECT_EQ(p.stopEnergy, 10.0);
    EXPECT_EQ(p.maxPasses, 80);
    EXPECT_EQ(p.threads, 0);
    EXPECT_EQ(p.coarsen, 0);
    EXPECT_EQ(p.logLevel, 2);
    Lib().defaultParams(nullptr);
}

TEST_F(TetMesherLibrary, ClosedCubeMeshesWithExactVolumeAndBoundary) {
    const TetMeshParams p = Quiet();
    TetMeshResult r;
    ASSERT_EQ(Mesh(Cube10(), &p, r), 0) << r.message;
    ASSERT_GT(r.tetCount, 0);
    ASSERT_GE(r.vertexCount, 8);
    ASSERT_NE(r.vertices, nullptr);
    ASSERT_NE(r.tets, nullptr);
    double volume = 0.0;
    for (int t = 0; t < r.tetCount; ++t) {
        for (int k = 0; k < 4; ++k) {
            ASSERT_GE(r.tets[4 * t + k], 0);
            ASSERT_LT(r.tets[4 * t + k], r.vertexCount);
        }
        const double det = Orientation(r, t);
        EXPECT_GT(det, 0.0) << "tet " << t;
        volume += det / 6.0;
    }
    EXPECT_NEAR(volume, 1000.0, 1000.0 * 1e-9);
    EXPECT_NEAR(BoundaryArea(r), 600.0, 600.0 * 1e-9);
    // Every node lies in the closed cube.
    for (int i = 0; i < 3 * r.vertexCount; ++i) {
        EXPECT_GE(r.vertices[i], -1e-12);
        EXPECT_LE(r.vertices[i], 10.0 + 1e-12);
    }
    // Diagonal 10 * sqrt(3) = 17.32: edge 0.05 of it, envelope 0.001 of it.
    const std::string expected = std::to_string(r.tetCount) + " tets, " + std::to_string(r.vertexCount) +
                                 " vertices (target edge 0.866, envelope 0.01732)";
    EXPECT_EQ(std::string(r.message), expected);
    Lib().free(&r);
}

TEST_F(TetMesherLibrary, AbsoluteEdgeLengthBoundsTetVolumeAndIsReported) {
    TetMeshParams p = Quiet();
    p.targetEdgeLength = 2.0;
    p.envelope = 0.05;
    TetMeshResult r;
    ASSERT_EQ(Mesh(Cube10(), &p, r), 0) << r.message;
    const std::string message = r.message;
    EXPECT_NE(message.find("(target edge 2, envelope 0.05)"), std::string::npos) << message;
    // A regular tet of edge 2 holds 8 / (6 sqrt 2) = 0.9428 mm^3: the mean tet may not
    // be larger (optimisation may stretch single tets a little past the bound).
    const double bound = 8.0 / (6.0 * std::sqrt(2.0));
    double volume = 0.0;
    for (int t = 0; t < r.tetCount; ++t) volume += Orientation(r, t) / 6.0;
    EXPECT_NEAR(volume, 1000.0, 1e-6);
    EXPECT_LE(1000.0 / r.tetCount, bound);
    // Twice the edge length makes a coarser mesh.
    TetMeshParams coarse = p;
    coarse.targetEdgeLength = 4.0;
    TetMeshResult c;
    ASSERT_EQ(Mesh(Cube10(), &coarse, c), 0) << c.message;
    EXPECT_LT(c.tetCount, r.tetCount);
    Lib().free(&c);
    Lib().free(&r);
}

TEST_F(TetMesherLibrary, NullParamsMeansDefaults) {
    TetMeshParams defaults;
    Lib().defaultParams(&defaults);
    TetMeshResult a, b;
    ASSERT_EQ(Mesh(Cube10(), nullptr, a), 0) << a.message;
    ASSERT_EQ(Mesh(Cube10(), &defaults, b), 0) << b.message;
    EXPECT_EQ(a.tetCount, b.tetCount);
    EXPECT_EQ(a.vertexCount, b.vertexCount);
    EXPECT_STREQ(a.message, b.message);
    Lib().free(&a);
    Lib().free(&b);
}

TEST_F(TetMesherLibrary, TetrahedronSurfacePassesChecksAndMeshes) {
    Surface s;
    s.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    s.tris = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    const TetMeshParams p = Quiet();
    TetMeshResult r;
    ASSERT_EQ(Mesh(s, &p, r), 0) << r.message;
    double volume = 0.0;
    for (int t = 0; t < r.tetCount; ++t) volume += Orientation(r, t) / 6.0;
    EXPECT_NEAR(volume, 1.0 / 6.0, 1e-12);
    Lib().free(&r);
}

TEST_F(TetMesherLibrary, NullResultReturnsOne) {
    const Surface s = Cube10();
    EXPECT_EQ(Lib().mesh(s.xyz.data(), s.VertexCount(), s.tris.data(), s.TriangleCount(), nullptr, nullptr), 1);
}

struct InvalidCase {
    const char* name;
    Surface surface;
    bool nullXyz;
    const char* message;
};

TEST_F(TetMesherLibrary, InvalidInputIsRejectedWithItsMessage) {
    const char* kTooSmall = "Input surface is empty or too small to enclose a volume.";
    const char* kRange = "Input triangle references a vertex out of range.";
    const char* kExtent = "Input surface has no extent.";
    std::vector<InvalidCase> cases;
    {
        Surface s;
        s.xyz = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        s.tris = {0, 1, 2, 0, 2, 1, 0, 1, 2, 1, 2, 0};
        cases.push_back({"three vertices", s, false, kTooSmall});
    }
    {
        Surface s = Cube10();
        s.tris.resize(9);
        cases.push_back({"three triangles", s, false, kTooSmall});
    }
    cases.push_back({"null coordinates", Cube10(), true, kTooSmall});
    {
        Surface s = Cube10();
        s.tris[5] = 8;
        cases.push_back({"index equal to vertex count", s, false, kRange});
    }
    {
        Surface s = Cube10();
        s.tris[30] = -1;
        cases.push_back({"negative index", s, false, kRange});
    }
    {
        Surface s;
        s.xyz.assign(12, 3.5);
        s.tris = {0, 1, 2, 0, 2, 3, 0, 3, 1, 1, 3, 2};
        cases.push_back({"four vertices at one point", s, false, kExtent});
    }
    {
        Surface s = Cube10();
        s.xyz[4] = std::numeric_limits<double>::quiet_NaN();
        cases.push_back({"NaN coordinate", s, false, kExtent});
    }
    {
        Surface s = Cube10();
        s.xyz[7] = std::numeric_limits<double>::infinity();
        cases.push_back({"infinite coordinate", s, false, kExtent});
    }
    const TetMeshParams p = Quiet();
    for (const InvalidCase& c : cases) {
        SCOPED_TRACE(c.name);
        TetMeshResult r;
        std::memset(&r, 0x7f, sizeof(r));
        const int code = Lib().mesh(c.nullXyz ? nullptr : c.surface.xyz.data(), c.surface.VertexCount(),
                                    c.surface.tris.data(), c.surface.TriangleCount(), &p, &r);
        EXPECT_EQ(code, 1);
        EXPECT_STREQ(r.message, c.message);
        EXPECT_EQ(r.vertices, nullptr);
        EXPECT_EQ(r.tets, nullptr);
        EXPECT_EQ(r.vertexCount, 0);
        EXPECT_EQ(r.tetCount, 0);
    }
}

TEST_F(TetMesherLibrary, BrokenSurfacesFailCleanly) {
    std::vector<std::pair<const char*, Surface>> cases;
    {
        Surface open = Cube10();
        open.tris.resize(30);  // the +x side is missing
        cases.push_back({"open box", open});
    }
    {
        // The lid lifted 0.5 off the walls: a gap far wider than the envelope (0.0173).
        Surface lifted = Cube10();
        for (int k = 4; k < 8; ++k) {
            lifted.xyz.insert(lifted.xyz.end(), {lifted.xyz[3 * k], lifted.xyz[3 * k + 1], 10.5});
        }
        const int lid[6] = {8, 9, 10, 8, 10, 11};
        for (int k = 0; k < 6; ++k) lifted.tris[6 + k] = lid[k];
        cases.push_back({"lid lifted off", lifted});
    }
    const TetMeshParams p = Quiet();
    for (const auto& [name, s] : cases) {
        SCOPED_TRACE(name);
        TetMeshResult r;
        const int code = Mesh(s, &p, r);
        EXPECT_NE(code, 0);
        EXPECT_GT(std::strlen(r.message), 0u);
        EXPECT_EQ(r.vertices, nullptr);
        EXPECT_EQ(r.tets, nullptr);
        EXPECT_EQ(r.vertexCount, 0);
        EXPECT_EQ(r.tetCount, 0);
        Lib().free(&r);
    }
}

TEST_F(TetMesherLibrary, FreeReleasesArraysOnlyAndIsRepeatable) {
    const TetMeshParams p = Quiet();
    TetMeshResult r;
    ASSERT_EQ(Mesh(Cube10(), &p, r), 0);
    const std::string message = r.message;
    Lib().free(&r);
    EXPECT_EQ(r.vertices, nullptr);
    EXPECT_EQ(r.tets, nullptr);
    EXPECT_EQ(r.vertexCount, 0);
    EXPECT_EQ(r.tetCount, 0);
    EXPECT_EQ(std::string(r.message), message);
    Lib().free(&r);
    Lib().free(nullptr);
    EXPECT_EQ(std::string(r.message), message);
}

TEST_F(TetMesherLibrary, CoarsenAndPassesStillFillTheCube) {
    for (int coarsen : {0, 1}) {
        for (int passes : {1, 80}) {
            SCOPED_TRACE(std::to_string(coarsen) + "/" + std::to_string(passes));
            TetMeshParams p = Quiet();
            p.coarsen = coarsen;
            p.maxPasses = passes;
            p.threads = 1;
            TetMeshResult r;
            ASSERT_EQ(Mesh(Cube10(), &p, r), 0) << r.message;
            double volume = 0.0;
            for (int t = 0; t < r.tetCount; ++t) {
                EXPECT_GE(Orientation(r, t), 0.0);
                volume += Orientation(r, t) / 6.0;
            }
            EXPECT_NEAR(volume, 1000.0, 1e-6);
            Lib().free(&r);
        }
    }
}

// ---- Defective surfaces -------------------------------------------------------------

Surface Cat(Surface a, const Surface& b) {
    a.Append(b);
    return a;
}

double Area(const Surface& s) {
    double area = 0.0;
    for (int t = 0; t < s.TriangleCount(); ++t) {
        area += TriangleArea(s.xyz.data() + 3 * s.tris[3 * t], s.xyz.data() + 3 * s.tris[3 * t + 1],
                             s.xyz.data() + 3 * s.tris[3 * t + 2]);
    }
    return area;
}

double SoupVolume(const Surface& s) { return fixtures::EnclosedVolume(s); }

// Cube10 whose lid has its own corners, 1e-6 off the walls' top edges.
Surface CrackedCube() {
    Surface s = Cube10();
    for (int k = 4; k < 8; ++k) s.xyz.insert(s.xyz.end(), {s.xyz[3 * k] + 1e-6, s.xyz[3 * k + 1], 10.0 - 1e-6});
    const int lid[6] = {8, 9, 10, 8, 10, 11};
    for (int k = 0; k < 6; ++k) s.tris[6 + k] = lid[k];
    return s;
}

// Cube10 whose lid has a vertex in the middle of its front edge that the front wall lacks.
Surface TJunctionCube() {
    Surface s = Cube10();
    s.xyz.insert(s.xyz.end(), {5.0, 0.0, 10.0});  // vertex 8
    const int lid[9] = {4, 8, 7, 8, 5, 6, 8, 6, 7};
    s.tris.erase(s.tris.begin() + 6, s.tris.begin() + 12);
    s.tris.insert(s.tris.end(), lid, lid + 9);
    return s;
}

// Cube10 whose lid has a node 0.1 below the middle of its front edge, on the front wall
// and inside its triangle, with a triangle folded back from the edge to the node: the
// wall's triangle and the fold overlap, wound against each other, as a tessellator leaves
// them where a curved face's node sags below the chord its flat neighbour uses.
Surface FoldedLidCube() {
    Surface s = Cube10();
    s.xyz.insert(s.xyz.end(), {5.0, 0.0, 9.9});  // vertex 8
    const int lid[12] = {4, 8, 7, 8, 5, 6, 8, 6, 7, 4, 5, 8};
    s.tris.erase(s.tris.begin() + 6, s.tris.begin() + 12);
    s.tris.insert(s.tris.end(), lid, lid + 12);
    return s;
}

// Cube10 with its (10,10,10) corner pushed down through the bottom face.
Surface CornerPushedThrough() {
    Surface s = Cube10();
    s.xyz[18] = 5.0;
    s.xyz[19] = 5.0;
    s.xyz[20] = -3.0;
    return s;
}

// Knife-edge wedge: a triangular prism whose edge along z has an angle of 0.29 degrees.
Surface KnifeWedge() {
    Surface s;
    s.xyz = {0, 0, 0, 10, 0, 0, 10, 0.05, 0, 0, 0, 5, 10, 0, 5, 10, 0.05, 5};
    s.tris = {0, 2, 1, 3, 4, 5, 0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4, 2, 0, 3, 2, 3, 5};
    return s;
}

struct DefectCase {
    const char* name;
    Surface surface;
    double volume;          ///< of the intended solid; < 0: code 2 is the right answer
    const char* failure;    ///< words the failure message must hold
    bool checkQuality;
};

std::vector<DefectCase> DefectCases() {
    std::vector<DefectCase> cases;
    {
        Surface s = Cube10();
        s.tris.insert(s.tris.end(), {0, 2, 1});
        cases.push_back({"duplicated triangle", s, 1000.0, nullptr, true});
    }
    cases.push_back({"1e-6 crack", CrackedCube(), 1000.0, nullptr, true});
    cases.push_back({"T-junction", TJunctionCube(), 1000.0, nullptr, true});
    cases.push_back(
        {"two unit cubes face to face", Cat(Box(0, 0, 0, 1, 1, 1), Box(1, 0, 0, 2, 1, 1)), 2.0, nullptr, true});
    cases.push_back({"two unit cubes face to face, their shared face split along crossed diagonals",
                     fixtures::CubesWithCrossedDiagonals(), 2.0, nullptr, true});
    // 1000 + 1000 - the 5 x 5 x 5 overlap.
    cases.push_back({"two overlapping boxes", Cat(Cube10(), Box(5, 5, 5, 15, 15, 15)), 1875.0, nullptr, true});
    // The lid dips 0.1 at the node over its three triangles of 25, 25 and 50: 100 x 0.1 / 3.
    cases.push_back({"lid folded back over the front wall", FoldedLidCube(), 1000.0 - 10.0 / 3.0, nullptr, true});
    cases.push_back({"corner pushed through", CornerPushedThrough(), -1.0, "passes through itself", false});
    {
        // One vertex of a sphere moved onto its neighbour: the intended solid is what the soup encloses.
        Surface s = fixtures::Sphere(8, 5.0);
        const int a = s.tris[0], b = s.tris[1];
        for (int k = 0; k < 3; ++k) s.xyz[3 * a + k] = s.xyz[3 * b + k];
        cases.push_back({"collapsed vertex on a sphere", s, SoupVolume(s), nullptr, true});
    }
    cases.push_back({"knife-edge wedge", KnifeWedge(), 1.25, nullptr, false});
    {
        Surface inner = Box(3, 3, 3, 7, 7, 7);
        inner.Flip();
        cases.push_back({"hollow cube, void wound inward", Cat(Cube10(), inner), 1000.0 - 64.0, nullptr, true});
        cases.push_back(
            {"hollow cube, void wound outward", Cat(Cube10(), Box(3, 3, 3, 7, 7, 7)), 1000.0 - 64.0, nullptr, true});
    }
    return cases;
}

void ExpectGoodQuality(const TetMeshResult& r) {
    const fixtures::Quality q = fixtures::MeasureQuality(r);
    EXPECT_EQ(q.under5, 0) << "smallest dihedral " << q.minDihedral;
    EXPECT_GE(q.firstPercentile, 15.0);
}

TEST_F(TetMesherLibrary, DefectiveSurfacesMeshWithinTheEnvelopeOrFailClearly) {
    for (const DefectCase& c : DefectCases()) {
        SCOPED_TRACE(c.name);
        const TetMeshParams p = Quiet();
        TetMeshResult r;
        const int code = Mesh(c.surface, &p, r);
        if (c.volume < 0.0) {
            EXPECT_EQ(code, 2) << r.message;
            EXPECT_NE(std::string(r.message).find(c.failure), std::string::npos) << r.message;
            EXPECT_EQ(r.tets, nullptr);
            continue;
        }
        ASSERT_EQ(code, 0) << r.message;
        // The envelope of the defaults is 0.001 of the diagonal; a layer that thick over
        // the whole surface bounds how far the meshed volume may stray.
        double lo = 1e300, hi = -1e300;
        for (double v : c.surface.xyz) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        const double envelope = 0.001 * std::sqrt(3.0) * (hi - lo);
        EXPECT_NEAR(fixtures::Volume(r), c.volume, envelope * Area(c.surface));
        for (int t = 0; t < r.tetCount; ++t) ASSERT_GT(Orientation(r, t), 0.0) << "tet " << t;
        if (c.checkQuality) ExpectGoodQuality(r);
        Lib().free(&r);
    }
}

TEST_F(TetMesherLibrary, TinyTargetEdgeIsRefusedAtOnceNamingTheSize) {
    for (double edge : {1.5e-319, 0.01}) {
        SCOPED_TRACE(edge);
        TetMeshParams p = Quiet();
        p.targetEdgeLength = edge;
        TetMeshResult r;
        EXPECT_EQ(Mesh(Cube10(), &p, r), 2);
        const std::string message = r.message;
        // The edge is raised to 1e-4 of the diagonal (0.001732) before the count is checked.
        const char* used = edge < 1e-3 ? "target edge 0.001732 " : "target edge 0.01 ";
        EXPECT_NE(message.find(used), std::string::npos) << message;
        EXPECT_NE(message.find("million tets"), std::string::npos) << message;
        EXPECT_EQ(r.tets, nullptr);
    }
}

TEST_F(TetMesherLibrary, MeshesFollowTheTargetEdgeNotTheInputTriangles) {
    // A sphere of radius 5 given as 768 and as 12,288 triangles: the same edge makes
    // about the same number of tets, near volume / regular-tet volume. The envelope lets
    // an edge of 1 cut across the curve (sagitta 1 / (8 r) = 0.025) and across an edge of
    // the coarse sphere's facets, which turn by up to 0.2 rad (1 x sin 0.2 / 4 = 0.05).
    TetMeshParams p = Quiet();
    p.targetEdgeLength = 1.0;
    p.envelope = 0.1;
    int counts[2] = {0, 0};
    int i = 0;
    for (int n : {8, 32}) {
        SCOPED_TRACE(n);
        TetMeshResult r;
        ASSERT_EQ(Mesh(fixtures::Sphere(n, 5.0), &p, r), 0) << r.message;
        counts[i++] = r.tetCount;
        const double regular = 1.0 / (6.0 * std::sqrt(2.0));
        const double sphere = 4.0 / 3.0 * M_PI * 125.0;
        EXPECT_LT(r.tetCount, 3.0 * sphere / regular);
        EXPECT_GT(r.tetCount, 0.5 * sphere / regular);
        ExpectGoodQuality(r);
        Lib().free(&r);
    }
    EXPECT_LT(std::abs(counts[0] - counts[1]), 0.25 * counts[0]);
}

TEST_F(TetMesherLibrary, MachinedBoxMeshesWithoutSlivers) {
    const Surface s = fixtures::MachinedBox(4, 32);
    TetMeshParams p = Quiet();
    p.targetEdgeLength = 4.0;
    TetMeshResult r;
    ASSERT_EQ(Mesh(s, &p, r), 0) << r.message;
    EXPECT_NEAR(fixtures::Volume(r), SoupVolume(s), 0.03 * SoupVolume(s));
    ExpectGoodQuality(r);
    Lib().free(&r);
}

struct FidelityCase {
    const char* name;
    Surface surface;
    double edge;      ///< 0: the default sizing
    double envelope;  ///< 0: the default envelope
};

int Mesh(const FidelityCase& c, TetMeshResult& out) {
    TetMeshParams p = Quiet();
    p.targetEdgeLength = c.edge;
    p.envelope = c.envelope;
    return Mesh(c.surface, &p, out);
}

// The envelope the mesher uses: the case's own, else 0.001 of the bounding-box diagonal.
double Envelope(const FidelityCase& c) {
    if (c.envelope > 0.0) return c.envelope;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t i = 0; i < c.surface.xyz.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], c.surface.xyz[i]);
        hi[i % 3] = std::max(hi[i % 3], c.surface.xyz[i]);
    }
    return 0.001 * std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                             (hi[2] - lo[2]) * (hi[2] - lo[2]));
}

// A remesh at the default edge would cut across the sphere's curve and close holes about
// as wide as the edge; the boundary must stay within the envelope of the input anyway.
TEST_F(TetMesherLibrary, BoundaryStaysWithinTheEnvelopeOfTheInput) {
    // A sphere whose default edge cuts across its curve by twice the envelope, and holes
    // about as wide as the edge, which a remeshing at that edge closes over.
    const FidelityCase cases[] = {
        {"sphere of 12,288 triangles at the default sizing", fixtures::Sphere(32, 5.0), 0.0, 0.0},
        {"box with 4 holes of 3 to 4 mm radius at edge 6", fixtures::MachinedBox(4, 32), 6.0, 0.1},
    };
    for (const FidelityCase& c : cases) {
        SCOPED_TRACE(c.name);
        TetMeshResult r;
        ASSERT_EQ(Mesh(c, r), 0) << r.message;
        EXPECT_LE(fixtures::BoundaryDistance(r, c.surface), Envelope(c));
        const double volume = fixtures::EnclosedVolume(c.surface);
        EXPECT_NEAR(fixtures::Volume(r), volume, 0.003 * volume);
        Lib().free(&r);
    }
}

// Every boundary point within the envelope of the input, the volume within 0.3 %, the
// smallest dihedral angle at least 10 degrees and the first percentile at least 17.
void ExpectTrueAndWellShaped(const FidelityCase& c) {
    SCOPED_TRACE(c.name);
    TetMeshResult r;
    ASSERT_EQ(Mesh(c, r), 0) << r.message;
    const fixtures::Quality q = fixtures::MeasureQuality(r);
    EXPECT_GE(q.minDihedral, 10.0);
    EXPECT_GE(q.firstPercentile, 17.0);
    EXPECT_LE(fixtures::BoundaryDistance(r, c.surface), Envelope(c));
    const double volume = fixtures::EnclosedVolume(c.surface);
    EXPECT_NEAR(fixtures::Volume(r), volume, 0.003 * volume);
    Lib().free(&r);
}

// The surface is kept as remeshed, so TetGen cannot split it to mend a sliver that leans on
// it: beside the creases of hole walls and a pocket the tets stay well shaped.
TEST_F(TetMesherLibrary, DihedralAnglesStayAboveTenDegreesBesideCreases) {
    ExpectTrueAndWellShaped({"block with eight 6 mm holes and a pocket at the default sizing", fixtures::DrilledBlock(),
                             0.0, 0.0});
}

// On a doubly curved part nearly every boundary node is bent and slides only as far as keeps
// the surface where it was: a saddle-shaped plate, and the same bent to a blade thinning to a
// third at two edges, mesh as true and as well shaped as the flat parts.
TEST_F(TetMesherLibrary, SaddleAndBladeMeshWellShaped) {
    ExpectTrueAndWellShaped({"50 x 50 x 2 mm saddle, 5 mm up and down, edge 1", fixtures::SaddlePlate(40, 50.0, 2.0, 5.0, 2.0),
                             1.0, 0.0});
    ExpectTrueAndWellShaped({"50 mm blade 3 to 1 mm thick, 5 mm saddle, edge 1", fixtures::SaddlePlate(40, 50.0, 3.0, 5.0, 1.0),
                             1.0, 0.0});
}

// A real part as the program tessellates it: 45 degree chamfers, a slot through a conical
// head, a shank whose 32 facets are wider than the remeshed chords.
// A one-part STEP file as the program tessellates it and hands it to the mesher; empty
// (and a failure) when it does not read as one part.
fixtures::Surface TessellatedPart(const std::filesystem::path& file) {
    const ImportResult step = LoadStep(file, 0.05, 0.5);
    EXPECT_EQ(step.parts.size(), 1u) << step.error;
    IndexedMesh raw;
    if (step.parts.size() == 1) {
        raw.vertices = step.parts[0].positions;
        raw.indices = step.parts[0].indices;
    }
    return fixtures::FromIndexed(CheckWatertight(raw).mesh);
}

TEST_F(TetMesherLibrary, ScrewMeshesWithinTheEnvelopeAndWellShaped) {
    const std::filesystem::path file = SharedTestData() / "screw.step";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no shared test data at " << file.parent_path();
    ExpectTrueAndWellShaped({"screw.step at the default sizing", TessellatedPart(file), 0.0, 0.0});
}

// A solid of revolution about the z axis: `profile` (radius, height) from the axis round to
// the axis again, `sides` facets round, triangles wound outward.
Surface Revolved(const std::vector<std::array<double, 2>>& profile, int sides) {
    Surface s;
    std::vector<std::vector<int>> ring;
    for (const auto& [r, z] : profile) {
        std::vector<int> ids;
        for (int j = 0; j < (r > 0.0 ? sides : 1); ++j) {
            const double a = 2.0 * M_PI * j / sides;
            ids.push_back(s.VertexCount());
            s.xyz.insert(s.xyz.end(), {r * std::cos(a), r * std::sin(a), z});
        }
        ring.push_back(ids);
    }
    auto at = [&](size_t i, int j) { return ring[i][ring[i].size() == 1 ? 0 : static_cast<size_t>(j % sides)]; };
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
        for (int j = 0; j < sides; ++j) {
            const int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            if (b != c) s.tris.insert(s.tris.end(), {a, c, b});
            if (a != d) s.tris.insert(s.tris.end(), {a, d, c});
        }
    }
    return s;
}

// A drum whose wall rounds into its top over a 0.5 mm fillet in facets that turn by 22.5
// degrees, under the feature angle: wall, fillet and top are one curved face, 3 % of it the
// fillet, and the size its curvature gives the face cut across the fillet by 0.2 mm with a
// 0.06 mm envelope, in every remeshing tried; the mesh must follow it.
TEST_F(TetMesherLibrary, TightFilletWithinALargeCurvedFaceStaysWithinTheEnvelope) {
    constexpr double kRadius = 20.0, kHeight = 20.0, kFillet = 0.5;
    std::vector<std::array<double, 2>> profile = {{0.0, 0.0}, {kRadius, 0.0}, {kRadius, kHeight}};
    for (int k = 1; k <= 4; ++k) {
        const double a = 0.5 * M_PI * k / 4;
        profile.push_back({kRadius - kFillet + kFillet * std::cos(a), kHeight + kFillet * std::sin(a)});
    }
    profile.push_back({0.0, kHeight + kFillet});
    const FidelityCase c{"a drum with a 0.5 mm fillet round its top", Revolved(profile, 96), 3.0, 0.06};
    ASSERT_GT(fixtures::EnclosedVolume(c.surface), 0.0);
    ExpectTrueAndWellShaped(c);
    TetMeshResult r;
    ASSERT_EQ(Mesh(c, r), 0) << r.message;
    EXPECT_EQ(std::string(r.message).find(KXTET_ENVELOPE_CAUTION), std::string::npos) << r.message;
    Lib().free(&r);
}

// cornetta's tessellation folds edge triangles of its fillets back over the drafted walls
// beside them, in the walls' planes: the mesher refused it as passing through itself. At
// the edge the 3D card chooses for it, the solid's volume within 0.3 %. Its patchwise
// remeshings cut across narrow rounded rims along its large curved face, and the surface
// remeshed as a whole instead strayed 3.5 mm (the envelope is 0.33 mm) with 6 degree tets;
// the mesh must follow the rims, and the message say so where it does not.
TEST_F(TetMesherLibrary, CornettasFoldedTessellationMeshes) {
    const std::filesystem::path file = SharedTestData() / "cornetta.stp";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no shared test data at " << file.parent_path();
    const FidelityCase c{"cornetta.stp at a 7.2 edge", TessellatedPart(file), 7.2, 0.0};
    ASSERT_FALSE(HasFailure());
    TetMeshResult r;
    ASSERT_EQ(Mesh(c, r), 0) << r.message;
    for (int t = 0; t < r.tetCount; ++t) ASSERT_GT(Orientation(r, t), 0.0) << "tet " << t;
    const double volume = fixtures::EnclosedVolume(c.surface);
    EXPECT_NEAR(fixtures::Volume(r), volume, 0.003 * volume);
    const bool cautioned = std::string(r.message).find(KXTET_ENVELOPE_CAUTION) != std::string::npos;
    EXPECT_EQ(cautioned, fixtures::BoundaryDistance(r, c.surface) > Envelope(c)) << r.message;
    EXPECT_LE(fixtures::BoundaryDistance(r, c.surface), Envelope(c));
    // Its flat caps over boundary edges are left to the corner moves: split, they stayed flat
    // and a 4.9 degree tet stayed beside one.
    EXPECT_GE(fixtures::MeasureQuality(r).minDihedral, 10.0);
    Lib().free(&r);
}

// The screw's whole shot as the 3D analysis meshes it. The booleans that join the runner's
// pieces leave a band a tenth of a millimetre wide round the runner, where the remeshing
// folded; the head's coarse rings survived it as caps, and a vertex beside the gate's
// crease sat off the input: the mesh had 1 degree tets.
TEST_F(TetMesherLibrary, ScrewShotMeshesWithinTheEnvelopeAndWellShaped) {
    if (!std::filesystem::exists(SharedTestData() / "screw.step")) {
        GTEST_SKIP() << "no shared test data at " << SharedTestData();
    }
    const IndexedMesh shot = screwshot::Shot();
    ASSERT_FALSE(shot.IsEmpty()) << "the screw's shot did not build";
    ExpectTrueAndWellShaped({"the screw's whole shot at the default sizing", fixtures::FromIndexed(shot), 0.0, 0.0});
}

// Graded as the 3D analysis grades it (six across a wall, up to a fortieth of the diagonal,
// the envelope a twentieth of the 1.211 mm thin wall), at target edges coarser than the
// card's 0.404 mm to stay quick: the coarse surface of the runner and sprue bends by ten
// degrees and more from face to face, and the tets under such a bend were flat; at 0.8 mm
// a face where the sprue meets a flat patch also strayed past the envelope. At the card's own
// edge (the thin wall over three, the envelope a sixth of it) TetGen left caps over boundary
// edges on the threads: tets whose four corners all carry the surface and whose two inner
// faces meet at 7 to 9 degrees. Their centres would cut the boundary, which stays as
// remeshed, and no corner of theirs may leave it: the smallest dihedral was 11.5 degrees.
TEST_F(TetMesherLibrary, GradedScrewShotMeshesWithinTheEnvelopeAndWellShaped) {
    if (!std::filesystem::exists(SharedTestData() / "screw.step")) {
        GTEST_SKIP() << "no shared test data at " << SharedTestData();
    }
    ASSERT_NE(Lib().meshGraded, nullptr);
    const Surface s = fixtures::FromIndexed(screwshot::Shot());
    ASSERT_GT(s.TriangleCount(), 0) << "the screw's shot did not build";
    const double diagonal = fixtures::Diagonal(s);
    constexpr double kThinWall = 1.211;
    struct Case {
        double edge, envelope, smallest, firstPercentile;
    };
    const double cardEdge = kThinWall / 3.0;
    for (const Case& c : {Case{0.6, kThinWall / 20.0, 10.0, 17.0}, Case{0.8, kThinWall / 20.0, 10.0, 17.0},
                          Case{cardEdge, std::min({cardEdge / 6.0, diagonal / 1000.0, kThinWall / 20.0}), 15.0, 20.0}}) {
        SCOPED_TRACE("target edge " + std::to_string(c.edge));
        TetMeshParams p = Quiet();
        p.targetEdgeLength = c.edge;
        p.envelope = c.envelope;
        TetMeshSizing sizing{};
        sizing.coarseEdgeLength = diagonal / 40.0;
        sizing.elementsAcross = 6;
        TetMeshResult r;
        ASSERT_EQ(Lib().meshGraded(s.xyz.data(), s.VertexCount(), s.tris.data(), s.TriangleCount(), &p, &sizing, &r),
                  0)
            << r.message;
        const fixtures::Quality q = fixtures::MeasureQuality(r);
        EXPECT_GE(q.minDihedral, c.smallest);
        EXPECT_GE(q.firstPercentile, c.firstPercentile);
        EXPECT_LE(fixtures::BoundaryDistance(r, s), p.envelope);
        const double volume = fixtures::EnclosedVolume(s);
        EXPECT_NEAR(fixtures::Volume(r), volume, 0.003 * volume);
        Lib().free(&r);
    }
}

TEST_F(TetMesherLibrary, TetCountFollowsTheSizeEstimate) {
    // Surfaces the target edge follows within the envelope: the count is within 20 % of
    // the estimate from the volume alone.
    const FidelityCase cases[] = {
        {"sphere of radius 5 at edge 0.8", fixtures::Sphere(32, 5.0), 0.8, 0.05},
        {"cube of 10 at edge 1", Cube10(), 1.0, 0.0},
        {"box 60 x 40 x 20 at edge 4", Box(0, 0, 0, 60, 40, 20), 4.0, 0.0},
    };
    for (const FidelityCase& c : cases) {
        SCOPED_TRACE(c.name);
        TetMeshResult r;
        ASSERT_EQ(Mesh(c, r), 0) << r.message;
        const double regular = c.edge * c.edge * c.edge / (6.0 * std::sqrt(2.0));
        const double estimate = KXTET_TETS_PER_REGULAR_VOLUME * fixtures::EnclosedVolume(c.surface) / regular;
        EXPECT_NEAR(r.tetCount, estimate, 0.2 * estimate);
        Lib().free(&r);
    }
}

// A 12 x 6 x 12 slab with a fin 1 thick and 4 tall along its top.
Surface SlabWithFin() {
    std::string message;
    IndexedMesh out;
    const bool united = MeshUnion({fixtures::ToIndexed(Box(0, 0, 0, 12, 6, 12)),
                                   fixtures::ToIndexed(Box(0, 5, 5.5, 12, 10, 6.5))},
                                  out, message);
    EXPECT_TRUE(united) << message;
    return fixtures::FromIndexed(out);
}

// Mean length of the edges of the boundary faces whose centre passes `where`.
template <typename Where>
double MeanBoundaryEdge(const TetMeshResult& r, const Where& where) {
    const std::map<std::array<int, 3>, int> faces = TetFaces(r);
    double sum = 0.0;
    int count = 0;
    for (const auto& [key, n] : faces) {
        if (n != 1) continue;
        double c[3] = {0, 0, 0};
        for (int v : key)
            for (int k = 0; k < 3; ++k) c[k] += r.vertices[3 * v + k] / 3.0;
        if (!where(c)) continue;
        for (int e = 0; e < 3; ++e) {
            const double* a = r.vertices + 3 * key[e];
            const double* b = r.vertices + 3 * key[(e + 1) % 3];
            sum += std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
}

TEST_F(TetMesherLibrary, GradedSizingKeepsTheThinWallEdgeAndCoarsensTheThickWalls) {
    ASSERT_NE(Lib().meshGraded, nullptr);
    const Surface s = SlabWithFin();
    TetMeshParams p = Quiet();
    p.targetEdgeLength = 0.5;  // two across the fin
    p.envelope = 0.05;
    TetMeshResult uniform, graded, unsized;
    ASSERT_EQ(Mesh(s, &p, uniform), 0) << uniform.message;
    ASSERT_EQ(Lib().meshGraded(s.xyz.data(), s.VertexCount(), s.tris.data(), s.TriangleCount(), &p, nullptr, &unsized),
              0)
        << unsized.message;
    // No sizing, or a coarse bound not above the target edge: the uniform mesh.
    EXPECT_EQ(unsized.tetCount, uniform.tetCount);
    TetMeshSizing sizing{};
    sizing.coarseEdgeLength = 3.0;
    sizing.elementsAcross = 2;
    ASSERT_EQ(Lib().meshGraded(s.xyz.data(), s.VertexCount(), s.tris.data(), s.TriangleCount(), &p, &sizing, &graded),
              0)
        << graded.message;
    EXPECT_NE(std::string(graded.message).find("graded to"), std::string::npos) << graded.message;
    // The 6 mm slab at 3 mm edges instead of 0.5: several times fewer tets.
    EXPECT_LT(graded.tetCount, uniform.tetCount / 4);
    const auto inFin = [](const double* c) { return c[1] > 6.2 && c[2] > 5.4 && c[2] < 6.6; };
    const auto underSlab = [](const double* c) { return c[1] < 1e-6; };
    EXPECT_NEAR(MeanBoundaryEdge(graded, inFin), MeanBoundaryEdge(uniform, inFin), 0.15 * 0.5);
    EXPECT_LT(MeanBoundaryEdge(uniform, underSlab), 0.7);
    EXPECT_GT(MeanBoundaryEdge(graded, underSlab), 1.8);
    // Graded, the mesh is as true to the surface as the uniform one.
    EXPECT_LE(fixtures::BoundaryDistance(graded, s), p.envelope);
    const double volume = fixtures::EnclosedVolume(s);
    EXPECT_NEAR(fixtures::Volume(graded), volume, 0.003 * volume);
    EXPECT_GT(fixtures::MeasureQuality(graded).minDihedral, 5.0);
    Lib().free(&uniform);
    Lib().free(&graded);
    Lib().free(&unsized);
}

// Quiet settings at `edge` within `envelope`, and graded sizing up to `coarse`.
TetMeshParams QuietAt(double edge, double envelope) {
    TetMeshParams p = Quiet();
    p.targetEdgeLength = edge;
    p.envelope = envelope;
    return p;
}
TetMeshSizing GradedTo(double coarse, int across) {
    TetMeshSizing sizing{};
    sizing.coarseEdgeLength = coarse;
    sizing.elementsAcross = across;
    return sizing;
}

// A tube 4 long, outer radius 10 round the z axis, its bore of radius 7 off the axis by 2.2
// along x: the wall is 0.8 thick at x = 10 and 5.2 at x = -10, and each round face is one
// smooth patch that holds the thin wall and the thick one.
Surface EccentricTube(int segments) {
    Surface s;
    const double length = 4.0;
    for (int ring = 0; ring < 4; ++ring) {
        const bool outer = ring < 2;
        const double z = ring % 2 == 0 ? 0.0 : length;
        for (int i = 0; i < segments; ++i) {
            const double a = 2.0 * M_PI * i / segments;
            const double r = outer ? 10.0 : 7.0, x0 = outer ? 0.0 : 2.2;
            s.xyz.insert(s.xyz.end(), {x0 + r * std::cos(a), r * std::sin(a), z});
        }
    }
    auto at = [segments](int ring, int i) { return ring * segments + (i % segments); };
    auto tri = [&s](int a, int b, int c) { s.tris.insert(s.tris.end(), {a, b, c}); };
    for (int i = 0; i < segments; ++i) {
        const int o0 = at(0, i), o0n = at(0, i + 1), o1 = at(1, i), o1n = at(1, i + 1);
        const int i0 = at(2, i), i0n = at(2, i + 1), i1 = at(3, i), i1n = at(3, i + 1);
        tri(o0, o0n, o1n);  // outer face, out from the axis
        tri(o0, o1n, o1);
        tri(i0, i1n, i0n);  // bore, towards its axis
        tri(i0, i1, i1n);
        tri(o0, i0, i0n);  // bottom, -z
        tri(o0, i0n, o0n);
        tri(o1, i1n, i1);  // top, +z
        tri(o1, o1n, i1n);
    }
    return s;
}

TEST_F(TetMesherLibrary, GradedSizingFollowsTheLocalWallWithinOneSmoothFace) {
    // Two across the 0.8 mm side at 0.4 mm edges, up to 2 mm: the thick side coarsens however
    // thin the same round faces are on the other side.
    ASSERT_NE(Lib().meshGraded, nullptr);
    const Surface s = EccentricTube(96);
    const double volume = fixtures::EnclosedVolume(s);
    ASSERT_NEAR(volume, 4.0 * M_PI * (100.0 - 49.0), 0.01 * volume);
    const TetMeshParams p = QuietAt(0.4, 0.05);
    const TetMeshSizing sizing = GradedTo(2.0, 2);
    TetMeshResult graded;
    ASSERT_EQ(Lib().meshGraded(s.xyz.data(), s.VertexCount(), s.tris.data(), s.TriangleCount(), &p, &sizing, &graded),
              0)
        << graded.message;
    // On the round faces, away from the ends.
    const auto thinSide = [](const double* c) { return c[0] > 8.5 && c[2] > 0.5 && c[2] < 3.5; };
    const auto thickSide = [](const double* c) { return c[0] < -8.0 && c[2] > 0.5 && c[2] < 3.5; };
    const double thin = MeanBoundaryEdge(graded, thinSide), thick = MeanBoundaryEdge(graded, thickSide);
    EXPECT_NEAR(thin, 0.4, 0.1);
    EXPECT_GT(thick, 2.5 * thin) << thin << " " << thick;
    // Fewer than half the tets of the whole tube at the thin wall's edge (2 per regular tet).
    EXPECT_LT(graded.tetCount, 0.5 * 2.0 * volume / (0.4 * 0.4 * 0.4 / (6.0 * std::sqrt(2.0))));
    EXPECT_LE(fixtures::BoundaryDistance(graded, s), p.envelope);
    EXPECT_NEAR(fixtures::Volume(graded), volume, 0.003 * volume);
    const fixtures::Quality q = fixtures::MeasureQuality(graded);
    EXPECT_GE(q.minDihedral, 10.0);
    EXPECT_GE(q.firstPercentile, 17.0);
    Lib().free(&graded);
}

// The centre of tet t.
std::array<double, 3> TetCentre(const TetMeshResult& r, int t) {
    std::array<double, 3> c = {0, 0, 0};
    for (int k = 0; k < 4; ++k)
        for (int d = 0; d < 3; ++d) c[static_cast<size_t>(d)] += r.vertices[3 * r.tets[4 * t + k] + d] / 4.0;
    return c;
}

TEST_F(TetMesherLibrary, GradedSizingCoarsensAThickCoreUnderAFinelyMeshedSurface) {
    // A rod of radius 4 ringed by discs 1 thick and 1 apart, like a thread: all its surface is
    // thin walls or narrow gaps at the 0.5 edge, but inside it is 8 thick.
    ASSERT_NE(Lib().meshGraded, nullptr);
    std::vector<IndexedMesh> bodies{fixtures::ToIndexed(fixtures::Cylinder(0, 0, 4.0, 0, 12, 48))};
    for (int i = 0; i < 6; ++i) bodies.push_back(fixtures::ToIndexed(fixtures::Cylinder(0, 0, 5.5, 0.5 + 2 * i, 1.5 + 2 * i, 48)));
    IndexedMesh rod;
    std::string message;
    ASSERT_TRUE(MeshUnion(bodies, rod, message)) << message;
    const Surface s = fixtures::FromIndexed(rod);
    const TetMeshParams p = QuietAt(0.5, 0.05);
    const TetMeshSizing sizing = GradedTo(2.0, 2);
    TetMeshResult uniform, graded;
    ASSERT_EQ(Mesh(s, &p, uniform), 0) << uniform.message;
    ASSERT_EQ(Lib().meshGraded(s.xyz.data(), s.VertexCount(), s.tris.data(), s.TriangleCount(), &p, &sizing, &graded),
              0)
        << graded.message;
    EXPECT_LT(graded.tetCount, 0.7 * uniform.tetCount) << graded.tetCount << " of " << uniform.tetCount;
    // The core's tets (centres within 2 of the axis) are several times larger than uniform ones.
    auto meanCoreVolume = [](const TetMeshResult& r) {
        double sum = 0.0;
        int n = 0;
        for (int t = 0; t < r.tetCount; ++t) {
            const std::array<double, 3> c = TetCentre(r, t);
            if (std::hypot(c[0], c[1]) > 2.0 || c[2] < 2.0 || c[2] > 10.0) continue;
            sum += std::abs(Orientation(r, t)) / 6.0;
            ++n;
        }
        return n > 0 ? sum / n : 0.0;
    };
    EXPECT_GT(meanCoreVolume(graded), 4.0 * meanCoreVolume(uniform));
    const double volume = fixtures::EnclosedVolume(s);
    EXPECT_NEAR(fixtures::Volume(graded), volume, 0.003 * volume);
    Lib().free(&uniform);
    Lib().free(&graded);
}

// Mean edge of the tets whose centres lie `from` to `to` deep in the cube [0, side]³.
double MeanEdgeAtDepth(const TetMeshResult& r, double side, double from, double to) {
    double sum = 0.0;
    int count = 0;
    for (int t = 0; t < r.tetCount; ++t) {
        const std::array<double, 3> c = TetCentre(r, t);
        double depth = side;
        for (int d = 0; d < 3; ++d) depth = std::min({depth, c[d], side - c[d]});
        if (depth < from || depth >= to) continue;
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b) {
                const double* p = r.vertices + 3 * r.tets[4 * t + a];
                const double* q = r.vertices + 3 * r.tets[4 * t + b];
                sum += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) +
                                 (p[2] - q[2]) * (p[2] - q[2]));
                ++count;
            }
    }
    return count > 0 ? sum / count : 0.0;
}

TEST_F(TetMesherLibrary, GradedEdgeGrowsInwardAtTheInwardRate) {
    // A 12 mm cube at 24 across its 6 mm wide faces: its surface at the 0.5 target edge, the
    // target growing inward by KXTET_GRADED_INWARD_GROWTH per mm to the 4 mm bound: 1.5, 2.5
    // and 3.5 at 1, 2 and 3 mm deep. TetGen's edges run at about half its target inside (0.77,
    // 1.21 and 1.62 measured); the former rate, 0.5 per mm, gave 0.59, 0.86 and 1.13.
    ASSERT_NE(Lib().meshGraded, nullptr);
    ASSERT_EQ(KXTET_GRADED_INWARD_GROWTH, 1.0);
    const Surface s = Box(0, 0, 0, 12, 12, 12);
    const TetMeshParams p = QuietAt(0.5, 0.05);
    const TetMeshSizing sizing = GradedTo(4.0, 24);
    TetMeshResult graded;
    ASSERT_EQ(Lib().meshGraded(s.xyz.data(), s.VertexCount(), s.tris.data(), s.TriangleCount(), &p, &sizing, &graded),
              0)
        << graded.message;
    EXPECT_NEAR(MeanBoundaryEdge(graded, [](const double*) { return true; }), 0.5, 0.1);
    double mean[3];
    for (int d = 1; d <= 3; ++d) mean[d - 1] = MeanEdgeAtDepth(graded, 12.0, d - 0.25, d + 0.25);
    for (int d = 1; d <= 3; ++d) EXPECT_GT(mean[d - 1], 0.4 * (0.5 + d)) << d << " mm deep";
    EXPECT_GT((mean[2] - mean[0]) / 2.0, 0.35) << mean[0] << " " << mean[2];
    const double volume = 12.0 * 12.0 * 12.0;
    EXPECT_NEAR(fixtures::Volume(graded), volume, 0.003 * volume);
    EXPECT_GE(fixtures::MeasureQuality(graded).minDihedral, 10.0);
    Lib().free(&graded);
}

TEST_F(TetMesherLibrary, HugePassCountIsTheLargestOptimisationLevel) {
    // Passes map to TetGen's level by eight per level, rounded up, at most 10: INT_MAX
    // passes are level 10 like 80 passes, not an overflowed count.
    int tets[3] = {0, 0, 0};
    int i = 0;
    for (int passes : {80, 1000, INT_MAX}) {
        TetMeshParams p = Quiet();
        p.maxPasses = passes;
        TetMeshResult r;
        ASSERT_EQ(Mesh(Cube10(), &p, r), 0) << r.message;
        EXPECT_NEAR(fixtures::Volume(r), 1000.0, 1e-6);
        tets[i++] = r.tetCount;
        Lib().free(&r);
    }
    EXPECT_EQ(tets[0], tets[1]);
    EXPECT_EQ(tets[0], tets[2]);
}

// Meshes for many seconds under a one-second CPU limit; never returns normally.
void MeshUnderCpuLimit() {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    rlimit cpu{1, 4};
    setrlimit(RLIMIT_CPU, &cpu);
    TetMeshParams p = Quiet();
    p.targetEdgeLength = 0.25;
    TetMeshResult r;
    Mesh(Cube10(), &p, r);
    std::exit(0);
}

using TetMesherDeathTest = TetMesherLibrary;

TEST_F(TetMesherDeathTest, HelperKilledBySignalKillsTheCallerWithIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The limit ends the helper with SIGXCPU in the middle of a long mesh.
    EXPECT_EXIT(MeshUnderCpuLimit(), ::testing::KilledBySignal(SIGXCPU), "");
}

}  // namespace
