// The mesher library through its C interface, loaded by path as the program loads it.
#include "tetmesher/kxtetmesh.h"

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
        }
        return l;
    }();
    return lib;
}

struct Surface {
    std::vector<double> xyz;
    std::vector<int> tris;
    int VertexCount() const { return static_cast<int>(xyz.size() / 3); }
    int TriangleCount() const { return static_cast<int>(tris.size() / 3); }
};

// Axis-aligned box with eight shared corners, triangles wound outward.
Surface Box(double x0, double y0, double z0, double x1, double y1, double z1) {
    Surface s;
    s.xyz = {x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1};
    s.tris = {0, 2, 1, 0, 3, 2,  4, 5, 6, 4, 6, 7,  0, 1, 5, 0, 5, 4,
              3, 6, 2, 3, 7, 6,  0, 4, 7, 0, 7, 3,  1, 2, 6, 1, 6, 5};
    return s;
}

Surface Cube10() { return Box(0, 0, 0, 10, 10, 10); }

double Orientation(const TetMeshResult& r, int t) {
    const int32_t* q = r.tets + 4 * t;
    const double* a = r.vertices + 3 * q[0];
    const double* b = r.vertices + 3 * q[1];
    const double* c = r.vertices + 3 * q[2];
    const double* d = r.vertices + 3 * q[3];
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
    return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
}

double TriangleArea(const double* a, const double* b, const double* c) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// Faces that belong to exactly one tet, and their summed area.
double BoundaryArea(const TetMeshResult& r, size_t* faceCount = nullptr) {
    std::map<std::array<int, 3>, int> faces;
    static const int kFaces[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
    for (int t = 0; t < r.tetCount; ++t) {
        for (const auto& f : kFaces) {
            std::array<int, 3> key = {r.tets[4 * t + f[0]], r.tets[4 * t + f[1]], r.tets[4 * t + f[2]]};
            std::sort(key.begin(), key.end());
            ++faces[key];
        }
    }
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
        // Two closed boxes that overlap: their union soup intersects itself.
        Surface a = Cube10();
        const Surface b = Box(5, 5, 5, 15, 15, 15);
        const int offset = a.VertexCount();
        a.xyz.insert(a.xyz.end(), b.xyz.begin(), b.xyz.end());
        for (int i : b.tris) a.tris.push_back(i + offset);
        cases.push_back({"self-intersecting", a});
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

}  // namespace
