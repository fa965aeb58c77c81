#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <BRepBuilderAPI_NurbsConvert.hxx>
#include <BRepBuilderAPI_Transform.hxx>
#include <BRepPrimAPI_MakeCone.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <BRepPrimAPI_MakeTorus.hxx>
#include <BRep_Builder.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax2.hxx>
#include <gp_Trsf.hxx>

#include "geometry/MeshBooleans.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/ShapeTriangleEstimate.h"
#include "geometry/StepImport.h"
#include "geometry/SolidShapes.h"
#include "geometry/tests/BumpSurface.h"
#include "geometry/tests/ImportFixtures.h"
#include "geometry/tests/SharedTestData.h"

namespace {

TEST(ShapeTessellation, BoxGivesTwelveOutwardTrianglesNumberedByFace) {
    const TopoDS_Shape box = MakeBoxShape({0, 0, 0}, {2, 3, 4});
    bool anyReversed = false;
    for (TopExp_Explorer ex(box, TopAbs_FACE); ex.More(); ex.Next())
        anyReversed = anyReversed || ex.Current().Orientation() == TopAbs_REVERSED;
    ASSERT_TRUE(anyReversed) << "the test needs a box with reversed faces";

    TriMesh mesh;
    std::vector<int> faceIds = {42, 43};
    TessellateShapeToMesh(box, mesh, &faceIds);
    ASSERT_EQ(mesh.indices.size(), 36u);
    ASSERT_EQ(faceIds.size(), 12u);
    std::map<int, int> perFace;
    for (int id : faceIds) ++perFace[id];
    ASSERT_EQ(perFace.size(), 6u);
    for (int id = 1; id <= 6; ++id) EXPECT_EQ(perFace[id], 2) << "face " << id;

    // Render array split at the box edges: four vertices per face.
    EXPECT_EQ(mesh.vertexData.size(), 24u * 6u);
    EXPECT_EQ(mesh.positions.size(), 24u * 3u);
    EXPECT_EQ(mesh.boundsMin, glm::vec3(0));
    EXPECT_EQ(mesh.boundsMax, glm::vec3(0));
    // Outward: positive enclosed volume, and every stored normal agrees with
    // its triangle's winding.
    EXPECT_NEAR(SignedVolume(mesh.vertexData.data(), 6, mesh.indices), 24.0, 1e-4);
    for (size_t t = 0; t < mesh.indices.size(); t += 3) {
        const float* a = &mesh.vertexData[mesh.indices[t] * 6];
        const float* b = &mesh.vertexData[mesh.indices[t + 1] * 6];
        const float* c = &mesh.vertexData[mesh.indices[t + 2] * 6];
        const glm::vec3 e1(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
        const glm::vec3 e2(c[0] - a[0], c[1] - a[1], c[2] - a[2]);
        const glm::vec3 n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
        EXPECT_GT(n.x * a[3] + n.y * a[4] + n.z * a[5], 0.0f);
    }

    // Each face's triangles lie in that face's plane: same id, same normal.
    std::map<int, glm::vec3> normalOfFace;
    for (size_t t = 0; t < 12; ++t) {
        const float* a = &mesh.vertexData[mesh.indices[3 * t] * 6];
        const glm::vec3 n(a[3], a[4], a[5]);
        auto [it, fresh] = normalOfFace.emplace(faceIds[t], n);
        if (!fresh) EXPECT_EQ(it->second, n);
    }
}

TEST(ShapeTessellation, NullShapeEmptiesMeshAndFaceList) {
    TriMesh mesh = MakeBoxMesh({0, 0, 0}, {1, 1, 1});
    mesh.boundsMax = glm::vec3(5);
    std::vector<int> faceIds = {1, 2, 3};
    TessellateShapeToMesh(TopoDS_Shape(), mesh, &faceIds);
    EXPECT_TRUE(mesh.positions.empty());
    EXPECT_TRUE(mesh.indices.empty());
    EXPECT_TRUE(mesh.vertexData.empty());
    EXPECT_EQ(mesh.boundsMax, glm::vec3(0));
    EXPECT_TRUE(faceIds.empty());
}

TEST(ShapeTessellation, LocatedShapeIsMeshedWhereItIsPlaced) {
    gp_Trsf move;
    move.SetTranslation(gp_Vec(100, -50, 7));
    const TopoDS_Shape moved =
        BRepBuilderAPI_Transform(MakeBoxShape({0, 0, 0}, {1, 2, 3}), move, Standard_False).Shape();
    ASSERT_FALSE(moved.Location().IsIdentity());

    TriMesh mesh;
    TessellateShapeToMesh(moved, mesh);
    glm::vec3 lo(1e9f), hi(-1e9f);
    for (size_t i = 0; i + 2 < mesh.positions.size(); i += 3)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], mesh.positions[i + size_t(a)]);
            hi[a] = std::max(hi[a], mesh.positions[i + size_t(a)]);
        }
    EXPECT_EQ(lo, glm::vec3(100, -50, 7));
    EXPECT_EQ(hi, glm::vec3(101, -48, 10));
    EXPECT_NEAR(SignedVolume(mesh.vertexData.data(), 6, mesh.indices), 6.0, 1e-4);
}

TEST(ShapeTessellation, MirroringLocationKeepsTrianglesOutward) {
    gp_Trsf mirror;
    mirror.SetMirror(gp_Ax2(gp_Pnt(0, 0, 0), gp_Dir(1, 0, 0)));
    ASSERT_TRUE(mirror.IsNegative());
    // Open CASCADE refuses such a location unless told not to raise.
    const TopoDS_Shape mirrored = MakeBoxShape({1, 0, 0}, {3, 3, 4}).Moved(TopLoc_Location(mirror), Standard_False);
    TriMesh mesh;
    TessellateShapeToMesh(mirrored, mesh);
    ASSERT_FALSE(mesh.indices.empty());
    float xMax = -1e9f;
    for (size_t i = 0; i + 2 < mesh.positions.size(); i += 3) xMax = std::max(xMax, mesh.positions[i]);
    EXPECT_EQ(xMax, -1.0f);
    EXPECT_NEAR(SignedVolume(mesh.vertexData.data(), 6, mesh.indices), 24.0, 1e-4);
}

TEST(ShapeTessellation, SphereIsSmoothAndCloseToItsVolume) {
    const float r = 5.0f;
    TriMesh mesh;
    TessellateShapeToMesh(MakeSphereShape({0, 0, 0}, r), mesh);
    ASSERT_FALSE(mesh.indices.empty());
    // Chord error at most 0.05 mm: volume within a thin shell of the exact one.
    const double exact = 4.0 / 3.0 * 3.14159265358979 * 125.0;
    const double v = SignedVolume(mesh.vertexData.data(), 6, mesh.indices);
    EXPECT_LT(v, exact);
    EXPECT_GT(v, 4.0 / 3.0 * 3.14159265358979 * std::pow(r - 0.05, 3.0));
    // Smooth normals: radial up to the facet angle at every corner of a real
    // triangle (zero-area pole triangles keep a normal of their own).
    for (size_t t = 0; t < mesh.indices.size(); t += 3) {
        const float* c[3];
        for (int k = 0; k < 3; ++k) c[k] = &mesh.vertexData[mesh.indices[t + size_t(k)] * 6];
        const glm::vec3 e1(c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]);
        const glm::vec3 e2(c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]);
        const glm::vec3 n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
        if (n.x * n.x + n.y * n.y + n.z * n.z < 1e-12f) continue;
        for (const float* v : c) EXPECT_GT((v[0] * v[3] + v[1] * v[4] + v[2] * v[5]) / r, 0.8f);
    }
}

// A face with many holes (a plate's wall) is triangulated whole: every face gets
// triangles, the edges of neighbouring faces meet, and each hole is an inscribed
// polygon within the chord error.
TEST(ShapeTessellation, PlateWithManyHolesIsClosedAndWithinTheChordError) {
    const double r = 0.5, h = 4.0;
    const int nx = 9, nz = 5;
    BRep_Builder builder;
    TopoDS_Compound holes;
    builder.MakeCompound(holes);
    for (int i = 0; i < nx; ++i)
        for (int k = 0; k < nz; ++k) {
            const gp_Ax2 axis(gp_Pnt(-8.0 + 2.0 * i, -3, -4.0 + 2.0 * k), gp_Dir(0, 1, 0));
            builder.Add(holes, BRepPrimAPI_MakeCylinder(axis, r, 6).Shape());
        }
    const TopoDS_Shape plate = CutShapes(MakeBoxShape({-10, -2, -5}, {10, 2, 5}), holes);
    ASSERT_FALSE(plate.IsNull());
    int faces = 0;
    for (TopExp_Explorer ex(plate, TopAbs_FACE); ex.More(); ex.Next()) ++faces;

    IndexedMesh raw;
    std::vector<int> faceIds;
    ASSERT_TRUE(AppendShapeTriangles(plate, 0.05, 0.5, raw.vertices, raw.indices, &faceIds));
    EXPECT_EQ(int(std::set<int>(faceIds.begin(), faceIds.end()).size()), faces);
    bool merged = false;
    const MeshSolid solid = MakeManifold(raw, merged, 0.0f);  // bit-equal edge nodes only
    ASSERT_EQ(solid.status, 0);
    const double pi = 3.14159265358979323846;
    const double holeCount = nx * nz;
    const double exact = 20.0 * 4.0 * 10.0 - holeCount * pi * r * r * h;
    const double v = MeshVolume(solid.mesh);
    EXPECT_GT(v, exact);
    EXPECT_LT(v, exact + holeCount * pi * (r * r - (r - 0.05) * (r - 0.05)) * h);
}

}  // namespace

namespace {

size_t MeshedTriangles(const TopoDS_Shape& shape) {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    EXPECT_TRUE(AppendShapeTriangles(shape, 0.05, 0.5, positions, indices));
    return indices.size() / 3;
}

}  // namespace

TEST(ShapeTessellation, TriangleEstimateStaysNearWhatTheMesherMakes) {
    struct Case {
        const char* name;
        TopoDS_Shape shape;
    };
    const Case cases[] = {
        {"sphere r5", BRepPrimAPI_MakeSphere(5.0).Shape()},
        {"sphere r200", BRepPrimAPI_MakeSphere(200.0).Shape()},
        {"cylinder r20 h50", BRepPrimAPI_MakeCylinder(20.0, 50.0).Shape()},
        {"cylinder r400 h10", BRepPrimAPI_MakeCylinder(400.0, 10.0).Shape()},
        {"torus 30/8", BRepPrimAPI_MakeTorus(30.0, 8.0).Shape()},
        {"box", MakeBoxShape({0, 0, 0}, {100, 20, 30})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double estimate = EstimateShapeTriangles(c.shape, 0.05, 0.5);
        const double meshed = double(MeshedTriangles(c.shape));
        // Within a factor of three either way, and never far below on curved faces.
        EXPECT_GT(estimate, meshed / 3.0);
        EXPECT_LT(estimate, meshed * 3.0 + 50.0);
    }
    EXPECT_EQ(EstimateShapeTriangles(TopoDS_Shape(), 0.05, 0.5), 0.0);
}

TEST(ShapeTessellation, TriangleEstimateOfConesFollowsTheMeshersGrid) {
    // The mesher fills a cone with a parameter grid; curvature alone (one direction
    // straight) saw none of it and read a full cone 21 times low.
    const TopoDS_Shape cones[] = {BRepPrimAPI_MakeCone(20.0, 5.0, 30.0).Shape(),
                                  BRepPrimAPI_MakeCone(50.0, 0.0, 80.0).Shape()};
    for (const TopoDS_Shape& cone : cones) {
        const double estimate = EstimateShapeTriangles(cone, 0.05, 0.5);
        const double meshed = double(MeshedTriangles(cone));
        EXPECT_GT(estimate, meshed / 1.5);
        EXPECT_LT(estimate, meshed * 1.5);
    }
}

TEST(ShapeTessellation, TriangleEstimateOfRealPartsIsWithinHalfAgainOfTheMesh) {
    const std::filesystem::path folder = SharedTestData();
    if (!std::filesystem::exists(folder / "screw.step")) GTEST_SKIP() << "no shared test data at " << folder;
    for (const char* name : {"screw.step", "bm2_ec_lever-A.stp", "cornetta.stp"}) {
        SCOPED_TRACE(name);
        TopoDS_Shape shape;
        ASSERT_EQ(ReadStepIsolated(folder / name, shape), StepReadOutcome::Done);
        const double estimate = EstimateShapeTriangles(shape, 0.05, 0.5);
        const double meshed = double(MeshedTriangles(shape));
        EXPECT_GT(estimate, meshed / 1.5);
        EXPECT_LT(estimate, meshed * 1.5);
        // Far under the budget: an ordinary part is never refused.
        EXPECT_LT(estimate, kStepMeshTriangleBudget / 10.0);
    }
}

TEST(ShapeTessellation, TriangleEstimateOfASphereGrowsWithItsRadius) {
    // The mesher's chord on a sphere of radius R is sqrt(8 R d): the count goes as R / d.
    const double small = EstimateShapeTriangles(BRepPrimAPI_MakeSphere(10.0).Shape(), 0.05, 0.5);
    const double large = EstimateShapeTriangles(BRepPrimAPI_MakeSphere(1000.0).Shape(), 0.05, 0.5);
    EXPECT_NEAR(large / small, 100.0, 15.0);
    const double coarse = EstimateShapeTriangles(BRepPrimAPI_MakeSphere(1000.0).Shape(), 0.5, 0.5);
    EXPECT_NEAR(large / coarse, 10.0, 2.0);
}

TEST(ShapeTessellation, TriangleEstimateOfSplineFacesIsNotBelowWhatTheMesherMakes) {
    // Spheres, tori and cylinders as B-splines (rational), and a flat B-spline with one
    // control point raised 1 mm, between the rows a coarse sampling grid looks at and on one.
    const auto nurbs = [](const TopoDS_Shape& shape) { return BRepBuilderAPI_NurbsConvert(shape).Shape(); };
    const auto bump = [](double at) {
        BumpSurface b;
        b.height = 1.0;
        b.at[0] = b.at[1] = at;
        return TopoDS_Shape(MakeBumpFace(b));
    };
    struct Case {
        const char* name;
        TopoDS_Shape shape;
    };
    const Case cases[] = {
        {"sphere r50", nurbs(BRepPrimAPI_MakeSphere(50.0).Shape())},
        {"torus 30/8", nurbs(BRepPrimAPI_MakeTorus(30.0, 8.0).Shape())},
        {"cylinder r20 h50", nurbs(BRepPrimAPI_MakeCylinder(20.0, 50.0).Shape())},
        {"bump between rows", bump(0.2)},
        {"bump on a row", bump(0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double estimate = EstimateShapeTriangles(c.shape, 0.05, 0.5);
        const double meshed = double(MeshedTriangles(c.shape));
        EXPECT_GE(estimate, meshed);
        EXPECT_LT(estimate, meshed * 3.5);
    }
}

TEST(ShapeTessellation, TriangleEstimateOfARaisedControlPointDoesNotDependOnWhereItSits) {
    // 100 m across with one control point raised 10 m: millions of triangles at 0.05 mm
    // wherever the point sits; a 5 x 5 sampling grid used to see a flat face of 10.
    for (const double at : {0.2, 0.3, 0.5, 0.62, 0.8}) {
        SCOPED_TRACE(at);
        BumpSurface b;
        b.across = 1e5;
        b.height = 1e4;
        b.at[0] = b.at[1] = at;
        EXPECT_GT(EstimateShapeTriangles(MakeBumpFace(b), 0.05, 0.5), 4.0 * kStepMeshTriangleBudget);
    }
}
