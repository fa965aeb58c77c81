#include "geometry/MeshShapeOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "geometry/MeshBooleans.h"
#include "geometry/tests/MeshVolume.h"

namespace {

double Volume(const IndexedMesh& m) { return SignedVolume(m); }
double Volume(const TriMesh& m) { return Volume(IndexedMesh::FromTriMesh(m)); }

AxisBox Ab(float x0, float y0, float z0, float x1, float y1, float z1) { return {x0, y0, z0, x1, y1, z1}; }

}  // namespace

TEST(MakeSphereMesh, TessellatedSphereOrNothing) {
    EXPECT_TRUE(MakeSphereMesh({0, 0, 0}, 5e-7f).IsEmpty());
    const glm::vec3 c{1, 2, 3};
    const IndexedMesh s = MakeSphereMesh(c, 10.0f);
    ASSERT_FALSE(s.IsEmpty());
    for (size_t i = 0; i < s.vertices.size(); i += 3) {
        const double d = std::hypot(s.vertices[i] - c.x, s.vertices[i + 1] - c.y, s.vertices[i + 2] - c.z);
        EXPECT_NEAR(d, 10.0, 1e-4);  // nodes lie on the surface
    }
    // Inscribed facets: a little under 4/3 pi r^3 = 4188.79, within the 0.05 mm deflection.
    const double v = Volume(s);
    EXPECT_LT(v, 4188.79);
    EXPECT_GT(v, 4188.79 * (1.0 - 3 * 0.05 / 10.0));
    // Seam and pole copies weld into a solid the booleans accept.
    const WatertightResult w = CheckWatertight(s);
    EXPECT_TRUE(w.ok) << w.message;
    IndexedMesh cut;
    std::string msg;
    EXPECT_TRUE(MeshDifference(MakeBoxMeshIndexed({-20, -20, -20}, {20, 20, 20}), s, cut, msg)) << msg;
    EXPECT_NEAR(Volume(cut), 64000.0 - v, 1e-2);
}

TEST(ClipMeshToFootprint, CutsOnlyTheSidesOutsideTheFootprint) {
    // Faceted box (24 vertices): any boolean would weld it, so an identical copy
    // shows that none ran.
    const IndexedMesh faceted = IndexedMesh::FromTriMesh(MakeBoxMesh({0, 0, 0}, {4, 1, 2}));
    const IndexedMesh inside = ClipMeshToFootprint(faceted, -1, 5, -1, 3);
    EXPECT_EQ(inside.vertices, faceted.vertices);
    EXPECT_EQ(inside.indices, faceted.indices);

    const IndexedMesh oneSide = ClipMeshToFootprint(faceted, -10, 3, -10, 10);  // crosses x = 3 only
    EXPECT_NEAR(Volume(oneSide), 3 * 1 * 2, 1e-9);
    glm::vec3 lo, hi;
    ASSERT_TRUE(oneSide.ComputeBounds(lo, hi));
    EXPECT_EQ(lo, glm::vec3(0, 0, 0));
    EXPECT_EQ(hi, glm::vec3(3, 1, 2));

    const IndexedMesh all = ClipMeshToFootprint(MakeBoxMeshIndexed({0, 0, 0}, {10, 2, 10}), 2, 7, 3, 9);
    EXPECT_NEAR(Volume(all), 5 * 2 * 6, 1e-9);

    IndexedMesh noVertices;
    noVertices.indices = {0, 1, 2};
    const IndexedMesh same = ClipMeshToFootprint(noVertices, 0, 1, 0, 1);
    EXPECT_TRUE(same.vertices.empty());
    EXPECT_EQ(same.indices, noVertices.indices);
}

TEST(SubtractBoxFromMesh, KeepsTheMeshWhenNothingWouldRemain) {
    IndexedMesh mesh = MakeBoxMeshIndexed({0, 0, 0}, {2, 2, 2});
    const IndexedMesh before = mesh;
    std::string msg;
    SubtractBoxFromMesh(mesh, msg, {-1, -1, -1}, {3, 3, 3});
    EXPECT_EQ(mesh.vertices, before.vertices);
    EXPECT_EQ(mesh.indices, before.indices);
    EXPECT_EQ(msg, "Boolean difference produced an empty solid (the subtrahend may fully enclose the minuend).");

    SubtractBoxFromMesh(mesh, msg, {1, 1, 1}, {3, 3, 3});
    EXPECT_EQ(msg, "");
    EXPECT_NEAR(Volume(mesh), 7.0, 1e-9);
}

TEST(UnionBoxesIntoMesh, ReplacesOnlyWhenTheUnionSucceeds) {
    // No boxes: a valid solid comes back welded and flat-shaded.
    TriMesh box = MakeBoxMesh({0, 0, 0}, {1, 2, 3});
    box.positions = {9, 9, 9};
    UnionBoxesIntoMesh(box, {});
    EXPECT_TRUE(box.positions.empty());
    EXPECT_EQ(box.vertexData.size(), 36u * 6u);
    EXPECT_EQ(box.boundsMin, glm::vec3(0, 0, 0));
    EXPECT_EQ(box.boundsMax, glm::vec3(1, 2, 3));
    EXPECT_NEAR(Volume(box), 6.0, 1e-9);

    // An open mesh is left exactly as it was.
    TriMesh open = MakeBoxMesh({0, 0, 0}, {1, 1, 1});
    open.indices.resize(30);
    const TriMesh before = open;
    UnionBoxesIntoMesh(open, {});
    EXPECT_EQ(open.vertexData, before.vertexData);
    EXPECT_EQ(open.indices, before.indices);

    // Boxes flush with the mesh join it: 6 + 1 x 2 x 3 + an overlapping 1 x 1 x 1 half inside.
    TriMesh grown = MakeBoxMesh({0, 0, 0}, {1, 2, 3});
    UnionBoxesIntoMesh(grown, {Ab(1, 0, 0, 2, 2, 3), Ab(1.5f, 0, 0, 2.5f, 1, 1)});
    EXPECT_NEAR(Volume(grown), 6 + 6 + 0.5, 1e-9);
    EXPECT_EQ(grown.boundsMax, glm::vec3(2.5f, 2, 3));

    // A mesh without vertices takes no part: the boxes alone.
    TriMesh empty;
    UnionBoxesIntoMesh(empty, {Ab(0, 0, 0, 1, 1, 1), Ab(0, 1, 0, 1, 2, 1)});
    EXPECT_NEAR(Volume(empty), 2.0, 1e-9);
}

TEST(BuildCastWall, SolidAndMeshPathsAgree) {
    // 10 x 5 x 2 plate + 2 x 5 x 6 post (overlap 2 x 5 x 2) - a 2 x 5 x 1 notch:
    // 100 + 60 - 20 - 10 = 130.
    const std::vector<AxisBox> adds{Ab(0, 0, 0, 10, 5, 2), Ab(0, 0, 0, 2, 5, 6)};
    const std::vector<AxisBox> subs{Ab(4, 0, 0, 6, 5, 1), Ab(20, 20, 20, 20, 21, 21)};  // second is degenerate
    TriMesh mesh;
    TopoDS_Shape shape;
    EXPECT_TRUE(BuildCastWall(true, adds, subs, mesh, shape));
    EXPECT_FALSE(shape.IsNull());
    EXPECT_FALSE(mesh.vertexData.empty());
    EXPECT_NEAR(Volume(mesh), 130.0, 1e-3);

    EXPECT_FALSE(BuildCastWall(false, adds, subs, mesh, shape));
    EXPECT_TRUE(shape.IsNull());
    EXPECT_EQ(mesh.vertexData.size(), 6 * mesh.indices.size());  // flat: one vertex per corner
    EXPECT_NEAR(Volume(mesh), 130.0, 1e-6);
}

TEST(BuildCastWall, FallbacksAlwaysGiveAWall) {
    TriMesh mesh = MakeBoxMesh({0, 0, 0}, {1, 1, 1});
    TopoDS_Shape shape;

    // One box, no cuts: that box, flat-shaded, 12 triangles of 3 own vertices.
    EXPECT_FALSE(BuildCastWall(false, {Ab(0, 0, 0, 3, 2, 1)}, {}, mesh, shape));
    EXPECT_EQ(mesh.vertexData.size(), 36u * 6u);
    EXPECT_EQ(mesh.indices.size(), 36u);
    EXPECT_EQ(mesh.boundsMax, glm::vec3(3, 2, 1));
    EXPECT_NEAR(Volume(mesh), 6.0, 1e-9);

    // No add boxes: nothing at all.
    EXPECT_FALSE(BuildCastWall(true, {}, {Ab(0, 0, 0, 1, 1, 1)}, mesh, shape));
    EXPECT_TRUE(mesh.vertexData.empty());
    EXPECT_TRUE(mesh.indices.empty());
    EXPECT_TRUE(shape.IsNull());

    // Only degenerate add boxes: no solid; the mesh path falls back to the first box.
    EXPECT_FALSE(BuildCastWall(true, {Ab(0, 0, 0, 1, 1, 0), Ab(0, 0, 0, 0, 1, 1)}, {}, mesh, shape));
    EXPECT_TRUE(shape.IsNull());
    EXPECT_EQ(mesh.vertexData.size(), 36u * 6u);
    EXPECT_EQ(mesh.boundsMax, glm::vec3(1, 1, 0));
}
