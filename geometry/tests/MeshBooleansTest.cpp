#include "geometry/MeshBooleans.h"
#include "geometry/MeshHalfEdges.h"
#include "geometry/MeshKernel.h"
#include "geometry/tests/AllocationLimit.h"
#include "geometry/tests/MeshVolume.h"

#include <gtest/gtest.h>

#include <glm/vec2.hpp>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

IndexedMesh Box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return MakeBoxMeshIndexed({x0, y0, z0}, {x1, y1, z1});
}


// Every directed edge used once and its reverse once: closed and consistently wound.
bool ClosedAndConsistent(const IndexedMesh& m) {
    std::multiset<std::pair<uint32_t, uint32_t>> edges;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) edges.insert({m.indices[t + k], m.indices[t + (k + 1) % 3]});
    for (const auto& e : edges)
        if (edges.count(e) != 1 || edges.count({e.second, e.first}) != 1) return false;
    return !edges.empty();
}

// A valid boolean result: closed, wound outward, with the expected volume.
void ExpectSolid(const IndexedMesh& m, double volume, double tol = 1e-4) {
    EXPECT_TRUE(ClosedAndConsistent(m));
    EXPECT_NEAR(SignedVolume(m), volume, tol * std::max(1.0, volume));
}

IndexedMesh Concat(const IndexedMesh& a, const IndexedMesh& b) {
    IndexedMesh m = a;
    const uint32_t base = uint32_t(a.vertices.size() / 3);
    m.vertices.insert(m.vertices.end(), b.vertices.begin(), b.vertices.end());
    for (uint32_t i : b.indices) m.indices.push_back(i + base);
    return m;
}

IndexedMesh Flipped(IndexedMesh m) {
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) std::swap(m.indices[t + 1], m.indices[t + 2]);
    return m;
}

// Closed UV sphere with 2 x slices x (stacks - 1) triangles; even `stacks` puts a ring
// of vertices on the equator.
IndexedMesh UvSphere(float cx, float cy, float cz, float r, int slices, int stacks) {
    IndexedMesh m;
    const double pi = 3.14159265358979323846;
    auto add = [&](double x, double y, double z) {
        m.vertices.push_back(float(x));
        m.vertices.push_back(float(y));
        m.vertices.push_back(float(z));
    };
    add(cx, cy + r, cz);
    for (int i = 1; i < stacks; ++i) {
        const double phi = pi * i / stacks;
        for (int j = 0; j < slices; ++j) {
            const double th = 2.0 * pi * j / slices;
            add(cx + r * std::sin(phi) * std::cos(th), i * 2 == stacks ? cy : cy + r * std::cos(phi),
                cz + r * std::sin(phi) * std::sin(th));
        }
    }
    add(cx, cy - r, cz);
    const uint32_t south = uint32_t(m.vertices.size() / 3 - 1);
    auto ring = [&](int i, int j) { return uint32_t(1 + (i - 1) * slices + (j % slices)); };
    auto tri = [&](uint32_t a, uint32_t b, uint32_t c) {
        m.indices.push_back(a);
        m.indices.push_back(b);
        m.indices.push_back(c);
    };
    for (int j = 0; j < slices; ++j) tri(0, ring(1, j + 1), ring(1, j));
    for (int i = 1; i < stacks - 1; ++i)
        for (int j = 0; j < slices; ++j) {
            tri(ring(i, j), ring(i, j + 1), ring(i + 1, j + 1));
            tri(ring(i, j), ring(i + 1, j + 1), ring(i + 1, j));
        }
    for (int j = 0; j < slices; ++j) tri(south, ring(stacks - 1, j), ring(stacks - 1, j + 1));
    return m;
}

// Prism along x over a regular n-gon of radius r centred on (y, z): a faceted runner.
IndexedMesh PrismX(float x0, float x1, float y, float z, float r, int n) {
    IndexedMesh m;
    const double pi = 3.14159265358979323846;
    for (float x : {x0, x1})
        for (int i = 0; i < n; ++i) {
            m.vertices.push_back(x);
            m.vertices.push_back(float(y + r * std::cos(2 * pi * i / n)));
            m.vertices.push_back(float(z + r * std::sin(2 * pi * i / n)));
        }
    const uint32_t un = uint32_t(n);
    for (uint32_t i = 0; i < un; ++i) {
        const uint32_t j = (i + 1) % un;
        m.indices.insert(m.indices.end(), {i, j, un + j, i, un + j, un + i});  // side quad, outward
    }
    for (uint32_t i = 1; i + 1 < un; ++i) {
        m.indices.insert(m.indices.end(), {0, i + 1, i});                // cap at x0 faces -x
        m.indices.insert(m.indices.end(), {un, un + i, un + i + 1});     // cap at x1 faces +x
    }
    return m;
}

const char* kNotUsable = "Not a usable mesh: ";

}  // namespace

// ---- Watertight check ---------------------------------------------------------------

TEST(CheckWatertight, UnusableMeshesNameTheFirstReason) {
    const IndexedMesh cube = Box(0, 0, 0, 1, 1, 1);
    IndexedMesh tenFloats = cube;
    tenFloats.vertices.resize(10);
    IndexedMesh fourIndices = cube;
    fourIndices.indices.resize(4);
    IndexedMesh both = cube;
    both.vertices.resize(10);
    both.indices.resize(4);
    const std::pair<IndexedMesh, std::string> cases[] = {
        {IndexedMesh{}, "mesh is empty"},
        {tenFloats, "vertex buffer is not a multiple of 3"},
        {fourIndices, "index buffer is not a multiple of 3"},
        {both, "vertex buffer is not a multiple of 3"},
    };
    for (const auto& [mesh, reason] : cases) {
        const WatertightResult r = CheckWatertight(mesh);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.repaired);
        EXPECT_TRUE(r.mesh.IsEmpty());
        EXPECT_EQ(r.message, kNotUsable + reason + ".");
    }
}

TEST(CheckWatertight, SharedCornerCubeIsSolidWithoutRepair) {
    const WatertightResult r = CheckWatertight(Box(0, 0, 0, 1, 1, 1));
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.repaired);
    EXPECT_EQ(r.message, "Mesh is a watertight solid.");
    EXPECT_EQ(r.mesh.vertices.size(), 24u);
    ExpectSolid(r.mesh, 1.0);
}

TEST(CheckWatertight, PerFaceCornerCubeIsWelded) {
    // Each face carries its own four corners: 24 vertices, all seams open.
    const IndexedMesh faceted = IndexedMesh::FromTriMesh(MakeBoxMesh({0, 0, 0}, {1, 2, 3}));
    ASSERT_EQ(faceted.vertices.size(), 72u);
    const WatertightResult r = CheckWatertight(faceted);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.repaired);
    EXPECT_EQ(r.message, "Repaired: welded coincident vertices into a watertight solid.");
    EXPECT_EQ(r.mesh.vertices.size(), 24u);  // eight corners
    EXPECT_EQ(r.mesh.indices.size(), 36u);
    ExpectSolid(r.mesh, 6.0);
}

TEST(CheckWatertight, NearCoincidentCornersNeedTheWidenedTolerance) {
    // Unit cube: weld distance 1e-6 x sqrt(3) = 1.73e-6. Shifting one face's copies by
    // 2e-5 (about 12 times that, well under 100 times) defeats the first attempt only.
    IndexedMesh faceted = IndexedMesh::FromTriMesh(MakeBoxMesh({0, 0, 0}, {1, 1, 1}));
    for (int v = 0; v < 4; ++v) faceted.vertices[3 * v + 1] += 2e-5f;  // face +x, its y
    const WatertightResult r = CheckWatertight(faceted);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.repaired);
    EXPECT_EQ(r.message, "Repaired: welded near-coincident vertices (widened tolerance) into a watertight solid.");
    ExpectSolid(r.mesh, 1.0, 1e-3);
}

TEST(CheckWatertight, BrokenMeshesReportTheirCode) {
    IndexedMesh open = Box(0, 0, 0, 1, 1, 1);
    open.indices.resize(30);  // the last face (high x) is missing
    IndexedMesh nonFinite = Box(0, 0, 0, 1, 1, 1);
    nonFinite.vertices[4] = std::nanf("");
    IndexedMesh outOfRange = Box(0, 0, 0, 1, 1, 1);
    outOfRange.indices[5] = 8;  // equal to the vertex count
    const std::pair<IndexedMesh, int> cases[] = {{open, 2}, {nonFinite, 1}, {outOfRange, 3}};
    for (const auto& [mesh, code] : cases) {
        const WatertightResult r = CheckWatertight(mesh);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.mesh.IsEmpty());
        EXPECT_EQ(r.message, "Mesh is not a watertight solid (mesh kernel error code " + std::to_string(code) +
                                 ") even after welding coincident vertices.");
        bool merged = true;
        EXPECT_EQ(MakeManifold(mesh, merged, 1.0f).Status(), code);
    }
}

TEST(CheckWatertight, TrianglesNamingAVertexTwiceAreDropped) {
    IndexedMesh cube = Box(0, 0, 0, 1, 1, 1);
    cube.indices.insert(cube.indices.end(), {0, 0, 1, 2, 5, 5});
    const WatertightResult r = CheckWatertight(cube);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.mesh.indices.size(), 36u);
    ExpectSolid(r.mesh, 1.0);
}

TEST(CheckWatertight, InsideOutSolidIsTurnedOutward) {
    const WatertightResult r = CheckWatertight(Flipped(Box(0, 0, 0, 2, 1, 1)));
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.repaired);
    ExpectSolid(r.mesh, 2.0);
}

TEST(CheckWatertight, CubesTouchingAtACornerStayOneSolid) {
    // Corner (1,1,1) shared by index: the vertex is pinched between two fans.
    IndexedMesh a = Box(0, 0, 0, 1, 1, 1);
    IndexedMesh b = Box(1, 1, 1, 2, 2, 2);
    IndexedMesh m = Concat(a, b);
    for (uint32_t& i : m.indices)
        if (i == 8) i = 6;  // b's (1,1,1) becomes a's corner 6
    const WatertightResult r = CheckWatertight(m);
    EXPECT_TRUE(r.ok);
    ExpectSolid(r.mesh, 2.0);
}

// The side-by-side fan walk decides whether any splitting is needed at all; it must
// find a vertex pinched between two fans, an edge without its twin, and nothing else.
TEST(MeshHalfEdges, PinchedVerticesAreFoundByWalkingTheFans) {
    IndexedMesh touching = Concat(Box(0, 0, 0, 1, 1, 1), Box(1, 1, 1, 2, 2, 2));
    for (uint32_t& i : touching.indices)
        if (i == 8) i = 6;  // one vertex at (1,1,1) for both cubes
    IndexedMesh open = Box(0, 0, 0, 1, 1, 1);
    open.indices.resize(open.indices.size() - 3);
    const size_t nv = 16;
    std::vector<uint8_t> onlyShared(nv, 0), allButShared(nv, 1);
    onlyShared[6] = 1;
    allButShared[6] = 0;
    const struct {
        const char* name;
        IndexedMesh mesh;
        const std::vector<uint8_t>* only;
        bool pinched;
        size_t copies;  // vertices SplitPinchedVertices adds
    } cases[] = {
        {"closed cube", Box(0, 0, 0, 1, 1, 1), nullptr, false, 0},
        {"cubes sharing a corner", touching, nullptr, true, 1},
        {"the shared corner flagged", touching, &onlyShared, true, 1},
        {"all but the shared corner flagged", touching, &allButShared, false, 0},
        {"open box", open, nullptr, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const MeshHalfEdges::HalfEdges he(c.mesh.vertices.size() / 3, c.mesh.indices);
        EXPECT_EQ(MeshHalfEdges::AnyPinchedVertex(c.mesh.indices, he, c.only), c.pinched);
        if (std::string(c.name) == "open box") continue;  // splitting needs a closed mesh
        std::vector<float> v = c.mesh.vertices;
        std::vector<uint32_t> idx = c.mesh.indices;
        MeshHalfEdges::SplitPinchedVertices(v, idx, he, c.only);
        EXPECT_EQ(v.size() / 3, c.mesh.vertices.size() / 3 + c.copies);
    }
}

TEST(MeshWeldTolerance, ScalesWithTheDiagonal) {
    EXPECT_FLOAT_EQ(MeshWeldTolerance(Box(0, 0, 0, 3, 4, 12)), 13e-6f);
    IndexedMesh point;
    point.vertices = {5, 5, 5, 5, 5, 5};
    EXPECT_EQ(MeshWeldTolerance(point), 0.0f);
}

// ---- Booleans -------------------------------------------------------------------------

TEST(MeshBooleans, OverlappingCubesGiveHandComputedVolumes) {
    // Cubes of side 2 offset by half their side on every axis: overlap 1, each 8.
    const IndexedMesh a = Box(0, 0, 0, 2, 2, 2);
    const IndexedMesh b = Box(1, 1, 1, 3, 3, 3);
    IndexedMesh out;
    std::string msg;
    ASSERT_TRUE(MeshDifference(a, b, out, msg)) << msg;
    EXPECT_EQ(msg, "");
    ExpectSolid(out, 7.0);
    ASSERT_TRUE(MeshUnion({a, b}, out, msg)) << msg;
    ExpectSolid(out, 15.0);
    ASSERT_TRUE(MeshIntersection(a, b, out, msg)) << msg;
    ExpectSolid(out, 1.0);
    EXPECT_NEAR(MeshVolume(out), 1.0, 1e-12);
}

TEST(MeshBooleans, EmptyAndDisjointResults) {
    const IndexedMesh unit = Box(0, 0, 0, 1, 1, 1);
    const IndexedMesh far = Box(5, 5, 5, 6, 7, 8);
    IndexedMesh out = unit;  // stale contents must go
    std::string msg = "stale";

    EXPECT_FALSE(MeshDifference(unit, Box(-1, -1, -1, 2, 2, 2), out, msg));
    EXPECT_EQ(msg, "Boolean difference produced an empty solid (the subtrahend may fully enclose the minuend).");
    EXPECT_TRUE(out.IsEmpty());

    ASSERT_TRUE(MeshDifference(unit, far, out, msg)) << msg;
    ExpectSolid(out, 1.0);

    EXPECT_FALSE(MeshIntersection(unit, far, out, msg));
    EXPECT_EQ(msg, "Intersection is empty (the operands do not overlap).");
    EXPECT_TRUE(out.IsEmpty());
}

TEST(MeshBooleans, UnionOfDisjointCubesSplitsBackIntoTwo) {
    IndexedMesh out;
    std::string msg;
    ASSERT_TRUE(MeshUnion({Box(0, 0, 0, 1, 1, 1), Box(3, 0, 0, 5, 1, 1)}, out, msg)) << msg;
    ExpectSolid(out, 3.0);
    std::vector<IndexedMesh> pieces;
    ASSERT_TRUE(SplitMeshComponents(out, pieces, msg));
    ASSERT_EQ(pieces.size(), 2u);
    double total = 0.0;
    for (const IndexedMesh& p : pieces) {
        EXPECT_EQ(p.vertices.size(), 24u);
        EXPECT_TRUE(ClosedAndConsistent(p));
        total += SignedVolume(p);
    }
    EXPECT_NEAR(total, 3.0, 1e-9);
}

TEST(MeshBooleans, UnionSkipsUnusableMembers) {
    IndexedMesh out;
    std::string msg;
    EXPECT_FALSE(MeshUnion({IndexedMesh{}, IndexedMesh{}}, out, msg));
    EXPECT_EQ(msg, "No valid solids to union.");
    EXPECT_FALSE(MeshUnion({}, out, msg));
    EXPECT_EQ(msg, "No valid solids to union.");

    IndexedMesh open = Box(0, 0, 0, 1, 1, 1);
    open.indices.resize(30);
    ASSERT_TRUE(MeshUnion({IndexedMesh{}, open, Box(0, 0, 0, 2, 1, 1)}, out, msg)) << msg;
    ExpectSolid(out, 2.0);
}

TEST(MeshBooleans, OperandFaultsGiveTheirTexts) {
    const IndexedMesh cube = Box(0, 0, 0, 1, 1, 1);
    IndexedMesh open = cube;
    open.indices.resize(30);
    IndexedMesh badCount = cube;
    badCount.indices.resize(35);
    struct Case {
        bool difference;
        IndexedMesh a, b;
        std::string message;
    };
    const Case cases[] = {
        {true, IndexedMesh{}, cube, "Minuend unusable: mesh is empty."},
        {true, cube, badCount, "Subtrahend unusable: index buffer is not a multiple of 3."},
        {true, open, cube, "Minuend is not a watertight solid (error code 2)."},
        {true, cube, open, "Subtrahend is not a watertight solid (error code 2)."},
        {false, badCount, cube, "First operand unusable: index buffer is not a multiple of 3."},
        {false, cube, IndexedMesh{}, "Second operand unusable: mesh is empty."},
        {false, open, cube, "First operand is not a watertight solid (error code 2)."},
        {false, cube, open, "Second operand is not a watertight solid (error code 2)."},
    };
    for (const Case& c : cases) {
        IndexedMesh out = cube;
        std::string msg;
        const bool ok = c.difference ? MeshDifference(c.a, c.b, out, msg) : MeshIntersection(c.a, c.b, out, msg);
        EXPECT_FALSE(ok);
        EXPECT_EQ(msg, c.message);
        EXPECT_TRUE(out.IsEmpty());
    }
}

TEST(MeshBooleans, SelfIntersectingOperandIsRefused) {
    // Two overlapping closed cubes in one mesh: each shell is valid, together they cross.
    const IndexedMesh crossing = Concat(Box(0, 0, 0, 2, 2, 2), Box(1, 1, 1, 3, 3, 3));
    const IndexedMesh cutter = Box(0.5f, 0.5f, 0.5f, 2.5f, 2.5f, 2.5f);
    IndexedMesh out;
    std::string msg;
    EXPECT_FALSE(MeshDifference(crossing, cutter, out, msg));
    EXPECT_EQ(msg, "Minuend is not a watertight solid (error code 4).");
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(MeshIntersection(cutter, crossing, out, msg));
    EXPECT_EQ(msg, "Second operand is not a watertight solid (error code 4).");
    // In a union the crossing member is left out like any other invalid member.
    ASSERT_TRUE(MeshUnion({cutter, crossing}, out, msg)) << msg;
    ExpectSolid(out, 8.0);
}

TEST(MeshBooleans, InsideOutOperandsAreReoriented) {
    IndexedMesh out;
    std::string msg;
    ASSERT_TRUE(MeshDifference(Flipped(Box(0, 0, 0, 2, 2, 2)), Flipped(Box(1, 1, 1, 3, 3, 3)), out, msg)) << msg;
    ExpectSolid(out, 7.0);
}

TEST(MeshBooleans, OutMeshMayBeAnInput) {
    IndexedMesh a = Box(0, 0, 0, 2, 2, 2);
    const IndexedMesh b = Box(1, 1, 1, 3, 3, 3);
    std::string msg;
    ASSERT_TRUE(MeshDifference(a, b, a, msg)) << msg;
    ExpectSolid(a, 7.0);
    std::vector<IndexedMesh> list{Box(0, 0, 0, 1, 1, 1), Box(0, 1, 0, 1, 2, 1)};
    ASSERT_TRUE(MeshUnion(list, list[0], msg)) << msg;
    ExpectSolid(list[0], 2.0);
}

// Faces that touch and coincide, chained: the cases the casting page and the mould
// cut produce all the time.
TEST(MeshBooleansChained, SlabWithFlushBoxes) {
    std::string msg;
    IndexedMesh wall;
    // Slab 10 x 1 x 10 with two rails flush with its x sides and z ends, and a bar
    // flush between the rails: 100 + 40 + 40 + 6.
    ASSERT_TRUE(MeshUnion({Box(0, 0, 0, 10, 1, 10), Box(0, 1, 0, 2, 3, 10), Box(8, 1, 0, 10, 3, 10),
                           Box(2, 1, 0, 8, 2, 1)},
                          wall, msg))
        << msg;
    ExpectSolid(wall, 186.0);
    // A slot through the slab, flush with its top, bottom and both ends: minus 20.
    IndexedMesh slotted;
    ASSERT_TRUE(MeshDifference(wall, Box(4, 0, 0, 6, 1, 10), slotted, msg)) << msg;
    ExpectSolid(slotted, 166.0);
    // A groove in the rail top, flush with the rail's top and its x side: minus 1 x 1 x 10.
    IndexedMesh grooved;
    ASSERT_TRUE(MeshDifference(slotted, Box(0, 2, 0, 1, 3, 10), grooved, msg)) << msg;
    ExpectSolid(grooved, 156.0);
    const WatertightResult check = CheckWatertight(grooved);
    EXPECT_TRUE(check.ok);
    EXPECT_FALSE(check.repaired);
    // Uniting back what was cut restores the first volume.
    IndexedMesh restored;
    ASSERT_TRUE(MeshUnion({grooved, Box(4, 0, 0, 6, 1, 10), Box(0, 2, 0, 1, 3, 10)}, restored, msg)) << msg;
    ExpectSolid(restored, 186.0);
}

TEST(MeshBooleansChained, CubeMinusCubesSharingFaces) {
    std::string msg;
    IndexedMesh out;
    // The subtrahend shares the whole top half: what is left is the bottom half.
    ASSERT_TRUE(MeshDifference(Box(0, 0, 0, 2, 2, 2), Box(0, 1, 0, 2, 2, 2), out, msg)) << msg;
    ExpectSolid(out, 4.0);
    // A pocket flush with the top face, then a second pocket flush with the first.
    IndexedMesh pocket;
    ASSERT_TRUE(MeshDifference(Box(0, 0, 0, 2, 2, 2), Box(0.5f, 1, 0.5f, 1.5f, 2, 1.5f), pocket, msg)) << msg;
    ExpectSolid(pocket, 7.0);
    IndexedMesh twice;
    ASSERT_TRUE(MeshDifference(pocket, Box(0.5f, 0.5f, 0.5f, 1.5f, 1, 1.5f), twice, msg)) << msg;
    ExpectSolid(twice, 6.5);
    // A cube beside the other, sharing one face: the difference leaves it whole.
    ASSERT_TRUE(MeshDifference(Box(0, 0, 0, 1, 1, 1), Box(1, 0, 0, 2, 1, 1), out, msg)) << msg;
    ExpectSolid(out, 1.0);
    // And the union of the two is one box.
    ASSERT_TRUE(MeshUnion({Box(0, 0, 0, 1, 1, 1), Box(1, 0, 0, 2, 1, 1)}, out, msg)) << msg;
    ExpectSolid(out, 2.0);
}

// Triangular prism over (x, y) corners wound anticlockwise, from z0 to z1.
IndexedMesh TrianglePrism(const std::array<glm::vec2, 3>& c, float z0, float z1) {
    IndexedMesh m;
    for (float z : {z0, z1})
        for (const glm::vec2& p : c) m.vertices.insert(m.vertices.end(), {p.x, p.y, z});
    m.indices = {0, 2, 1, 3, 4, 5};
    for (uint32_t i = 0; i < 3; ++i) {
        const uint32_t j = (i + 1) % 3;
        m.indices.insert(m.indices.end(), {i, j, 3 + j, i, 3 + j, 3 + i});
    }
    return m;
}

// Results whose solids touch along an edge: closed and wound outward, the edge's
// vertices doubled so that each solid keeps its own, as at a shared corner.
TEST(MeshBooleansChained, ResultsTouchingAlongAnEdgeKeepEachSolidClosed) {
    std::string msg;
    const IndexedMesh slab = Box(0, 0, 0, 20, 20, 10);
    IndexedMesh withoutA, withoutB, twoCubes;
    ASSERT_TRUE(MeshDifference(slab, Box(10, -1, -1, 21, 10, 11), withoutA, msg)) << msg;
    ASSERT_TRUE(MeshDifference(slab, Box(-1, 10, -1, 10, 21, 11), withoutB, msg)) << msg;
    ExpectSolid(withoutA, 3000.0);
    EXPECT_TRUE(MeshUnion({Box(0, 0, 0, 10, 10, 10), Box(10, 10, 0, 20, 20, 10)}, twoCubes, msg)) << msg;
    struct Case {
        const char* name;
        std::function<bool(IndexedMesh&)> run;
        double volume;
        double piece;  // volume of each of the two solids
    };
    const Case cases[] = {
        {"two corners cut off in turn", [&](IndexedMesh& o) { return MeshDifference(withoutA, Box(-1, 10, -1, 10, 21, 11), o, msg); },
         2000.0, 1000.0},
        {"union of cubes sharing an edge", [&](IndexedMesh& o) { o = twoCubes; return !o.IsEmpty(); }, 2000.0, 1000.0},
        {"intersection of two notched slabs", [&](IndexedMesh& o) { return MeshIntersection(withoutA, withoutB, o, msg); },
         2000.0, 1000.0},
        // Slanted faces around the edge: (5, 5) is the apex of both prisms.
        {"union of wedges meeting at their apex line",
         [&](IndexedMesh& o) {
             return MeshUnion({TrianglePrism({glm::vec2(0, 0), glm::vec2(10, 0), glm::vec2(5, 5)}, 0, 10),
                               TrianglePrism({glm::vec2(5, 5), glm::vec2(10, 10), glm::vec2(0, 10)}, 0, 10)},
                              o, msg);
         },
         500.0, 250.0},
        // The touching result takes part in a further cut away from its edge.
        {"cut again away from the edge", [&](IndexedMesh& o) { return MeshDifference(twoCubes, Box(-1, -1, -1, 5, 5, 11), o, msg); },
         1750.0, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedMesh out;
        msg.clear();
        if (!c.run(out)) {
            ADD_FAILURE() << msg;
            continue;
        }
        ExpectSolid(out, c.volume);
        std::vector<IndexedMesh> pieces;
        ASSERT_TRUE(SplitMeshComponents(out, pieces, msg)) << msg;
        ASSERT_EQ(pieces.size(), 2u);
        for (const IndexedMesh& p : pieces) {
            EXPECT_TRUE(ClosedAndConsistent(p));
            if (c.piece > 0) EXPECT_NEAR(SignedVolume(p), c.piece, 1e-4 * c.piece);
        }
        const WatertightResult w = CheckWatertight(out);
        EXPECT_TRUE(w.ok) << w.message;
        EXPECT_FALSE(w.repaired);
    }
}

TEST(MeshBooleansChained, MouldHalfMinusPartMinusRunner) {
    std::string msg;
    // Top half above the parting plane y = 0; the part is a faceted sphere whose
    // equator ring lies exactly in that plane, so the cut has coplanar contact.
    const IndexedMesh half = Box(-20, 0, -20, 20, 10, 20);
    const IndexedMesh part = UvSphere(0, 0, 0, 8, 48, 24);
    const double partVolume = SignedVolume(part);
    IndexedMesh cavity;
    ASSERT_TRUE(MeshDifference(half, part, cavity, msg)) << msg;
    // Sphere symmetric about y = 0: the upper half of it leaves the block.
    ExpectSolid(cavity, 16000.0 - partVolume / 2.0, 1e-5);
    // A runner (hexagonal prism, axis in the parting plane) from the cavity wall to
    // beyond the block side.
    const IndexedMesh runner = PrismX(6, 25, 0, 0, 2, 6);
    IndexedMesh cut;
    ASSERT_TRUE(MeshDifference(cavity, runner, cut, msg)) << msg;
    EXPECT_TRUE(ClosedAndConsistent(cut));
    // The runner's upper half lies inside the block from x = 8 (beyond the sphere)
    // to x = 20: at least that much must go, and never more than its upper half.
    const double hexArea = 1.5 * std::sqrt(3.0) * 2 * 2;  // regular hexagon of radius 2
    const double removed = SignedVolume(cavity) - SignedVolume(cut);
    EXPECT_GT(removed, hexArea / 2 * 12);
    EXPECT_LT(removed, hexArea / 2 * 14);
    const WatertightResult check = CheckWatertight(cut);
    EXPECT_TRUE(check.ok);
    // The result takes part in further booleans: a sprue from the top.
    IndexedMesh sprued;
    ASSERT_TRUE(MeshDifference(cut, Box(-1, 5, -1, 1, 11, 1), sprued, msg)) << msg;
    EXPECT_NEAR(SignedVolume(cut) - SignedVolume(sprued), 2 * 2 * (10 - 8) + 0.0, 0.6);
}

// Runners and gates at arbitrary angles in the parting plane, through a half whose
// cavity has an equator ring in that plane; the shot (part + runner + gate) then cuts
// the other half, which a flush box trims. Every step must stay a closed solid.
TEST(MeshBooleansChained, ObliqueFeedThroughBothHalves) {
    const IndexedMesh top = Box(-20, 0, -20, 20, 10, 20);
    const IndexedMesh bottom = Box(-20, -10, -20, 20, 0, 20);
    const double pi = 3.14159265358979323846;
    for (double angleDeg : {7.0, 33.0, 45.0, 118.0, 200.0}) {
        SCOPED_TRACE(angleDeg);
        const double th = angleDeg * pi / 180.0;
        // Prism along direction th in the xz plane from s0 to s1, axis at y = 0.
        auto runner = [&](float s0, float s1, float r, int n, double dir) {
            IndexedMesh m;
            const double dx = std::cos(dir), dz = std::sin(dir);
            for (float s : {s0, s1})
                for (int i = 0; i < n; ++i) {
                    const double a = 2 * pi * i / n, u = r * std::cos(a), w = r * std::sin(a);
                    m.vertices.insert(m.vertices.end(), {float(s * dx - w * dz), float(u), float(s * dz + w * dx)});
                }
            const uint32_t un = uint32_t(n);
            for (uint32_t i = 0; i < un; ++i) {
                const uint32_t j = (i + 1) % un;
                m.indices.insert(m.indices.end(), {i, j, un + j, i, un + j, un + i});
            }
            for (uint32_t i = 1; i + 1 < un; ++i) {
                m.indices.insert(m.indices.end(), {0, i + 1, i});
                m.indices.insert(m.indices.end(), {un, un + i, un + i + 1});
            }
            return m;
        };
        const IndexedMesh part = UvSphere(0.3f, 0, 0, 8, 40, 20);
        const IndexedMesh run = runner(5, 30, 2, 10, th);
        const IndexedMesh gate = runner(3, 12, 1, 6, th + 0.7);
        ASSERT_GT(SignedVolume(run), 0.0);
        std::string msg;
        IndexedMesh cavity, cut, gated, shot, other, trimmed;
        ASSERT_TRUE(MeshDifference(top, part, cavity, msg)) << msg;
        ASSERT_TRUE(MeshDifference(cavity, run, cut, msg)) << msg;
        ASSERT_TRUE(MeshDifference(cut, gate, gated, msg)) << msg;
        ASSERT_TRUE(MeshUnion({part, run, gate}, shot, msg)) << msg;
        ASSERT_TRUE(MeshDifference(bottom, shot, other, msg)) << msg;
        ASSERT_TRUE(MeshDifference(other, Box(-20, -10, -20, -15, 0, 20), trimmed, msg)) << msg;
        for (const IndexedMesh* m : {&gated, &trimmed}) {
            const WatertightResult w = CheckWatertight(*m);
            EXPECT_TRUE(w.ok) << w.message;
            EXPECT_FALSE(w.repaired);
            EXPECT_GT(SignedVolume(*m), 0.0);
        }
        // The bottom half keeps what the shot and the trim leave: volumes add up.
        IndexedMesh shotInBottom;
        ASSERT_TRUE(MeshIntersection(bottom, shot, shotInBottom, msg)) << msg;
        EXPECT_NEAR(SignedVolume(other) + SignedVolume(shotInBottom), 16000.0, 1e-3);
    }
}

// ---- Pieces, hull, volume ------------------------------------------------------------

namespace {

// Cube [lo, hi]^3 whose faces are n x n quads, welded, wound outward.
IndexedMesh GridCube(glm::vec3 lo, glm::vec3 hi, int n) {
    IndexedMesh m;
    std::map<std::array<int, 3>, uint32_t> number;
    auto vertex = [&](int i, int j, int k) {
        const auto [it, fresh] = number.try_emplace({i, j, k}, uint32_t(number.size()));
        if (fresh)
            m.vertices.insert(m.vertices.end(), {lo.x + (hi.x - lo.x) * float(i) / float(n),
                                                 lo.y + (hi.y - lo.y) * float(j) / float(n),
                                                 lo.z + (hi.z - lo.z) * float(k) / float(n)});
        return it->second;
    };
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side)
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) {
                    auto at = [&](int u, int v) {
                        std::array<int, 3> c;
                        c[axis] = side * n;
                        c[(axis + 1) % 3] = side ? u : v;
                        c[(axis + 2) % 3] = side ? v : u;
                        return vertex(c[0], c[1], c[2]);
                    };
                    const uint32_t q0 = at(a, b), q1 = at(a + 1, b), q2 = at(a + 1, b + 1), q3 = at(a, b + 1);
                    m.indices.insert(m.indices.end(), {q0, q1, q2, q0, q2, q3});
                }
    return m;
}

IndexedMesh Solid(const IndexedMesh& m) {
    bool merged = false;
    return MakeManifold(m, merged, 1.0f).mesh;
}

}  // namespace

TEST(MeshBooleansLocal, MeetingRegionGivesTheWholeCorefinementsResult) {
    using MeshKernel::BooleanOp;
    const IndexedMesh sphere = Solid(UvSphere(0, 0, 0, 10, 40, 40));
    const struct {
        const char* name;
        IndexedMesh b;
        bool local;  // decided from the meeting region alone
    } cases[] = {
        {"overlapping sphere", Solid(UvSphere(6.1f, 1.3f, 0.7f, 9, 40, 40)), true},
        {"oblique box", Solid(GridCube({-3, -4, -2}, {14, 5, 6}, 4)), true},
        {"sphere inside", Solid(UvSphere(0.5f, 0.2f, 0, 3, 40, 40)), true},
        // Close to the first everywhere, crossing it along one circle only.
        {"equal sphere 0.06 apart", Solid(UvSphere(0.06f, 0, 0, 10, 40, 40)), true},
        // Shares the planes x = 10 and z = +-10 with the cube: coplanar contact.
        {"flush cube", Solid(GridCube({5, -5, -10}, {10, 15, 10}, 16)), false},
    };
    const IndexedMesh cube = Solid(GridCube({-10, -10, -10}, {10, 10, 10}, 16));
    for (const auto& c : cases) {
        const IndexedMesh& a = std::string(c.name) == "flush cube" ? cube : sphere;
        for (BooleanOp op : {BooleanOp::Difference, BooleanOp::Intersection, BooleanOp::Union}) {
            IndexedMesh local, whole;
            const MeshKernel::BooleanStatus sl = MeshKernel::Boolean(op, a, c.b, local);
            const MeshKernel::BooleanStatus sw = MeshKernel::Boolean(op, a, c.b, whole, MeshKernel::Corefine::Whole);
            SCOPED_TRACE(std::string(c.name) + " op " + std::to_string(int(op)));
            ASSERT_EQ(sl.result, 0);
            ASSERT_EQ(sw.result, 0);
            EXPECT_EQ(sl.local, c.local);
            EXPECT_FALSE(sw.local);
            EXPECT_TRUE(ClosedAndConsistent(local));
            EXPECT_TRUE(ClosedAndConsistent(whole));
            EXPECT_NEAR(SignedVolume(local), SignedVolume(whole), 1e-9 * std::fabs(SignedVolume(whole)));
            EXPECT_EQ(local.indices.size(), whole.indices.size());
        }
    }
    // Independently of either path: A - B and A n B make up A.
    IndexedMesh difference, intersection;
    const IndexedMesh other = Solid(UvSphere(6.1f, 1.3f, 0.7f, 9, 40, 40));
    MeshKernel::Boolean(BooleanOp::Difference, sphere, other, difference);
    MeshKernel::Boolean(BooleanOp::Intersection, sphere, other, intersection);
    EXPECT_NEAR(SignedVolume(difference) + SignedVolume(intersection), SignedVolume(sphere), 1e-6 * SignedVolume(sphere));
}

// Equal spheres tessellated differently cross each other almost everywhere: the
// corefinement is shared out in slabs and must give the whole corefinement's solid.
TEST(MeshBooleansLocal, SurfacesMeetingEverywhereGiveTheWholeCorefinementsResult) {
    using MeshKernel::BooleanOp;
    const IndexedMesh a = Solid(UvSphere(0, 0, 0, 10, 80, 80));
    const IndexedMesh b = Solid(UvSphere(0, 0, 0, 10, 76, 84));
    for (BooleanOp op : {BooleanOp::Difference, BooleanOp::Intersection, BooleanOp::Union}) {
        SCOPED_TRACE("op " + std::to_string(int(op)));
        IndexedMesh slabs, whole;
        const MeshKernel::BooleanStatus ss = MeshKernel::Boolean(op, a, b, slabs);
        const MeshKernel::BooleanStatus sw = MeshKernel::Boolean(op, a, b, whole, MeshKernel::Corefine::Whole);
        ASSERT_EQ(ss.result, 0);
        ASSERT_EQ(sw.result, 0);
        EXPECT_TRUE(ss.local);
        EXPECT_TRUE(ClosedAndConsistent(slabs));
        EXPECT_TRUE(ClosedAndConsistent(whole));
        EXPECT_NEAR(SignedVolume(slabs), SignedVolume(whole), 1e-9 * std::fabs(SignedVolume(whole)));
        EXPECT_EQ(slabs.indices.size(), whole.indices.size());
    }
}

// The slabs are corefined side by side, in whatever order the threads take them:
// the same operands must still give the same mesh, vertex for vertex and triangle
// for triangle, or an exported STL of one mould differs from run to run.
TEST(MeshBooleansLocal, SlabResultsAreTheSameFromRunToRun) {
    using MeshKernel::BooleanOp;
    const IndexedMesh a = Solid(UvSphere(0, 0, 0, 10, 80, 80));
    const IndexedMesh b = Solid(UvSphere(0, 0, 0, 10, 72, 88));
    for (BooleanOp op : {BooleanOp::Union, BooleanOp::Difference}) {
        SCOPED_TRACE("op " + std::to_string(int(op)));
        IndexedMesh first;
        const MeshKernel::BooleanStatus s0 = MeshKernel::Boolean(op, a, b, first);
        ASSERT_EQ(s0.result, 0);
        ASSERT_TRUE(s0.local);
        for (int run = 1; run < 4; ++run) {
            IndexedMesh again;
            ASSERT_EQ(MeshKernel::Boolean(op, a, b, again).result, 0);
            EXPECT_TRUE(again.vertices == first.vertices) << "run " << run;
            EXPECT_TRUE(again.indices == first.indices) << "run " << run;
        }
    }
}

// Slabs in one round and in two rounds: the three booleans of the same pair must
// agree with each other, A u B = A + B - A n B and A - B = A - A n B, and be closed.
TEST(MeshBooleansLocal, SlabsInOneAndTwoRoundsKeepTheVolumeIdentities) {
    using MeshKernel::BooleanOp;
    const struct {
        const char* name;
        int n;  // A is n x n, B (n - 8) x (n + 8): 4 slabs at 80, 16 at 166
    } cases[] = {{"4 slabs", 80}, {"16 slabs", 166}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const IndexedMesh a = Solid(UvSphere(0, 0, 0, 10, c.n, c.n));
        const IndexedMesh b = Solid(UvSphere(0, 0, 0, 10, c.n - 8, c.n + 8));
        IndexedMesh uni, dif, inter;
        const MeshKernel::BooleanStatus su = MeshKernel::Boolean(BooleanOp::Union, a, b, uni);
        const MeshKernel::BooleanStatus sd = MeshKernel::Boolean(BooleanOp::Difference, a, b, dif);
        const MeshKernel::BooleanStatus si = MeshKernel::Boolean(BooleanOp::Intersection, a, b, inter);
        ASSERT_EQ(su.result, 0);
        ASSERT_EQ(sd.result, 0);
        ASSERT_EQ(si.result, 0);
        EXPECT_TRUE(su.local && sd.local && si.local);
        for (const IndexedMesh* m : {&uni, &dif, &inter}) EXPECT_TRUE(ClosedAndConsistent(*m));
        // Each result rounds its own new points to float: 1e-8 of the volume, where one
        // triangle lost or doubled would be some 1e-6.
        const double va = SignedVolume(a), vb = SignedVolume(b), vi = SignedVolume(inter);
        EXPECT_NEAR(SignedVolume(uni), va + vb - vi, 1e-8 * va);
        EXPECT_NEAR(SignedVolume(dif), va - vi, 1e-8 * va);
        EXPECT_GT(SignedVolume(dif), 0.0);  // the surfaces cross: each pokes out of the other
    }
}

// Surfaces meeting everywhere go to the slabs: an operand whose two shells cross
// where they meet is still named.
TEST(MeshBooleansLocal, OperandCrossingItselfWhereTheSlabsMeetIsNamed) {
    const IndexedMesh crossing = Solid(Concat(UvSphere(0, 0, 0, 10, 80, 80), UvSphere(9.5f, 0.3f, 0.2f, 2, 24, 24)));
    const IndexedMesh other = Solid(UvSphere(0, 0, 0, 10, 76, 84));
    IndexedMesh out;
    const MeshKernel::BooleanStatus st = MeshKernel::Boolean(MeshKernel::BooleanOp::Difference, crossing, other, out);
    EXPECT_EQ(st.operandA, int(MeshStatus::SelfIntersecting));
    EXPECT_TRUE(out.IsEmpty());
}

// A mould half's parting face crossed by every long side face of a finely faceted
// part: the part is split along the plane before the corefinement, which must keep the
// closed-form volumes. The prism on the axis has sides at 6e-16 from
// zero, which no power-of-two move of the coordinates keeps exact.
TEST(MeshBooleansLocal, ManyFacesCrossingAPlaneFaceKeepTheClosedFormVolumes) {
    using MeshKernel::BooleanOp;
    const IndexedMesh half = Box(-30, -50, -50, 0, 50, 50);  // parting face x = 0
    const double halfVolume = 30.0 * 100.0 * 100.0;
    for (const float centre : {3.0f, 0.0f}) {
        const IndexedMesh part = PrismX(-20, 20, centre, 0.5f * centre, 10, 6000);
        // Its cross-section from the float corners, by the shoelace formula.
        double area = 0;
        for (int i = 0; i < 6000; ++i) {
            const int j = (i + 1) % 6000;
            area += double(part.vertices[3 * i + 1]) * part.vertices[3 * j + 2] -
                    double(part.vertices[3 * j + 1]) * part.vertices[3 * i + 2];
        }
        const double inside = 0.5 * area * 20.0;  // the length from x = -20 to the face
        const struct {
            BooleanOp op;
            double volume;
        } cases[] = {{BooleanOp::Difference, halfVolume - inside},
                     {BooleanOp::Intersection, inside},
                     {BooleanOp::Union, halfVolume + inside}};  // as much again outside
        for (const auto& c : cases) {
            SCOPED_TRACE("centre " + std::to_string(centre) + " op " + std::to_string(int(c.op)));
            IndexedMesh out;
            const MeshKernel::BooleanStatus st = MeshKernel::Boolean(c.op, half, part, out);
            ASSERT_EQ(st.result, 0);
            ASSERT_EQ(st.operandA, 0);
            ASSERT_EQ(st.operandB, 0);
            EXPECT_TRUE(ClosedAndConsistent(out));
            EXPECT_NEAR(SignedVolume(out), c.volume, 1e-9 * halfVolume);
            // The volumes come out right without the split too (the boolean falls back to the
            // operands as given): only the split's refinement puts vertices on the parting face
            // away from the ring where the prism crosses it and from the box's corners.
            size_t offRing = 0;
            for (size_t i = 0; i < out.vertices.size(); i += 3) {
                const double y = out.vertices[i + 1] - centre, z = out.vertices[i + 2] - 0.5 * centre;
                offRing += out.vertices[i] == 0.0f && std::fabs(std::hypot(y, z) - 10.0) > 0.05;
            }
            EXPECT_GT(offRing, 100u) << "the parting face was not split and refined";
        }
    }
}

// Pairing the members by position must give the fold's solid, whatever the clusters.
TEST(MeshBooleansLocal, UnionOfManyBodiesGivesTheFoldsSolid) {
    auto spheres = [](float x0, int k, float step, float r) {
        std::vector<IndexedMesh> list;
        for (int i = 0; i < k; ++i)
            for (int j = 0; j < k; ++j)
                for (int l = 0; l < k; ++l)
                    list.push_back(Solid(UvSphere(x0 + step * i + 0.3f * j, step * j + 0.2f * l, step * l + 0.1f * i,
                                                  r, 40, 40)));
        return list;
    };
    auto join = [](std::vector<IndexedMesh> a, const std::vector<IndexedMesh>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    enum Known { FoldOnly, SumOfMembers, FirstMember };  // what else gives the volume
    const struct {
        const char* name;
        std::vector<IndexedMesh> list;
        Known volume;
    } cases[] = {
        {"overlapping grid", spheres(0, 2, 14, 10), FoldOnly},
        // Two overlapping clusters far apart, and a lone sphere between them.
        {"disjoint clusters",
         join(join(spheres(0, 2, 14, 10), spheres(200, 2, 14, 10)), {Solid(UvSphere(100, 0, 0, 10, 40, 40))}),
         FoldOnly},
        {"apart spheres", spheres(0, 3, 25, 10), SumOfMembers},
        // Small spheres inside a large one, one of them crossing a box also inside.
        {"nested", {Solid(UvSphere(0, 0, 0, 10, 40, 40)), Solid(UvSphere(2, 1, 0, 3, 40, 40)),
                    Solid(UvSphere(-3, -2, 1, 2, 40, 40)), Solid(GridCube({1, 0, -1}, {4, 3, 2}, 4))}, FirstMember},
        // Boxes sharing faces: their boxes touch, so they must not be just put together.
        {"flush boxes",
         {Box(0, 0, 0, 1, 1, 1), Box(1, 0, 0, 2, 1, 1), Box(2, 0, 0, 3, 1, 1), Box(0, 1, 0, 3, 2, 1)},
         SumOfMembers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const IndexedMesh*> ptrs;
        for (const IndexedMesh& m : c.list) ptrs.push_back(&m);
        IndexedMesh paired, folded;
        int usedPaired = 0, usedFolded = 0;
        const MeshKernel::BooleanStatus sp = MeshKernel::UnionAll(ptrs, paired, usedPaired);
        const MeshKernel::BooleanStatus sf =
            MeshKernel::UnionAll(ptrs, folded, usedFolded, MeshKernel::Corefine::Whole);
        ASSERT_EQ(sp.result, 0);
        ASSERT_EQ(sf.result, 0);
        EXPECT_TRUE(sp.local);  // no step fell back to the fold
        EXPECT_EQ(usedPaired, int(c.list.size()));
        EXPECT_EQ(usedFolded, int(c.list.size()));
        EXPECT_TRUE(ClosedAndConsistent(paired));
        EXPECT_TRUE(ClosedAndConsistent(folded));
        EXPECT_NEAR(SignedVolume(paired), SignedVolume(folded), 1e-9 * SignedVolume(folded));
        double known = c.volume == FirstMember ? SignedVolume(c.list[0]) : 0.0;
        if (c.volume == SumOfMembers)
            for (const IndexedMesh& m : c.list) known += SignedVolume(m);
        if (c.volume != FoldOnly) EXPECT_NEAR(SignedVolume(paired), known, 1e-9 * known);
        // Through the public call too: a welded, closed solid.
        IndexedMesh out;
        std::string msg;
        ASSERT_TRUE(MeshUnion(c.list, out, msg)) << msg;
        EXPECT_TRUE(CheckWatertight(out).ok);
        EXPECT_NEAR(SignedVolume(out), SignedVolume(folded), 1e-9 * SignedVolume(folded));
    }
}

TEST(SplitMeshComponents, PiecesInOrderOfFirstTriangle) {
    std::string msg;
    std::vector<IndexedMesh> pieces{Box(9, 9, 9, 10, 10, 10)};  // stale entry must go
    const IndexedMesh two = Concat(Box(5, 0, 0, 6, 1, 1), Box(0, 0, 0, 2, 1, 1));
    ASSERT_TRUE(SplitMeshComponents(two, pieces, msg));
    ASSERT_EQ(pieces.size(), 2u);
    EXPECT_EQ(pieces[0].vertices[0], 5.0f);  // first triangle's piece first
    EXPECT_NEAR(SignedVolume(pieces[0]), 1.0, 1e-12);
    EXPECT_NEAR(SignedVolume(pieces[1]), 2.0, 1e-12);
    for (const IndexedMesh& p : pieces) {
        EXPECT_EQ(p.vertices.size(), 24u);
        EXPECT_EQ(p.indices.size(), 36u);
    }

    IndexedMesh single = Box(0, 0, 0, 1, 1, 1);
    single.vertices.insert(single.vertices.end(), {7, 7, 7});  // unused vertex is kept
    ASSERT_TRUE(SplitMeshComponents(single, pieces, msg));
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].vertices, single.vertices);
    EXPECT_EQ(pieces[0].indices, single.indices);

    EXPECT_FALSE(SplitMeshComponents(IndexedMesh{}, pieces, msg));
    EXPECT_EQ(msg, "Empty mesh.");
    EXPECT_TRUE(pieces.empty());

    IndexedMesh bad = Box(0, 0, 0, 1, 1, 1);
    bad.indices[0] = 100;
    EXPECT_FALSE(SplitMeshComponents(bad, pieces, msg));
    EXPECT_EQ(msg, "Mesh has a vertex index out of range.");
}

TEST(SplitMeshComponents, ManySeparateTrianglesNeedMemoryLinearInTheMesh) {
    // 20,000 loose triangles: a vertex map per piece would have needed 9.6 GB.
    constexpr uint32_t kTriangles = 20000;
    IndexedMesh soup;
    for (uint32_t t = 0; t < kTriangles; ++t) {
        const float x = 2.0f * float(t);
        soup.vertices.insert(soup.vertices.end(), {x, 0, 0, x + 1, 0, 0, x, 1, 0});
        // Every second triangle names its corners in another order.
        if (t % 2) soup.indices.insert(soup.indices.end(), {3 * t + 2, 3 * t, 3 * t + 1});
        else soup.indices.insert(soup.indices.end(), {3 * t, 3 * t + 1, 3 * t + 2});
    }
    std::vector<IndexedMesh> pieces;
    std::string msg;
    ASSERT_TRUE(SplitMeshComponents(soup, pieces, msg));
    ASSERT_EQ(pieces.size(), size_t(kTriangles));
    for (uint32_t t = 0; t < kTriangles; t += 997) {
        SCOPED_TRACE(t);
        const IndexedMesh& p = pieces[t];
        ASSERT_EQ(p.indices, (std::vector<uint32_t>{0, 1, 2}));
        const float x = 2.0f * float(t);
        const std::vector<float> first = t % 2 ? std::vector<float>{x, 1, 0, x, 0, 0, x + 1, 0, 0}
                                               : std::vector<float>{x, 0, 0, x + 1, 0, 0, x, 1, 0};
        EXPECT_EQ(p.vertices, first);
    }
}

TEST(MeshConvexHull, CubeCornersAndDegenerateSets) {
    std::string msg;
    IndexedMesh hull;
    IndexedMesh points = Box(0, 0, 0, 1, 1, 1);
    points.vertices.insert(points.vertices.end(), {0.5f, 0.5f, 0.5f, 0.2f, 0.7f, 0.1f});  // inside
    ASSERT_TRUE(MeshConvexHull(points, hull, msg)) << msg;
    EXPECT_EQ(hull.vertices.size(), 24u);
    EXPECT_EQ(hull.indices.size(), 36u);
    ExpectSolid(hull, 1.0);

    IndexedMesh three;
    three.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_FALSE(MeshConvexHull(three, hull, msg));
    EXPECT_EQ(msg, "Too few vertices to form a convex hull.");

    IndexedMesh flat, line, point, nan;
    flat.vertices = {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0.5f, 0, 0.5f};
    line.vertices = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    point.vertices = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
    nan = points;
    nan.vertices[7] = std::nanf("");
    for (const IndexedMesh* m : {&flat, &line, &point, &nan}) {
        hull = points;
        EXPECT_FALSE(MeshConvexHull(*m, hull, msg));
        EXPECT_EQ(msg, "Convex hull could not be computed for this point set.");
        EXPECT_TRUE(hull.IsEmpty());
    }
}

TEST(MeshVolume, WindingAndBadTriangles) {
    const IndexedMesh cube = Box(0, 0, 0, 1, 1, 1);
    EXPECT_DOUBLE_EQ(MeshVolume(cube), 1.0);
    EXPECT_DOUBLE_EQ(MeshVolume(Flipped(cube)), 1.0);
    EXPECT_DOUBLE_EQ(MeshVolume(Box(1, 2, 3, 4, 6, 8)), 60.0);
    IndexedMesh extra = cube;
    extra.indices.insert(extra.indices.end(), {0, 1, 8});  // index equal to the vertex count
    EXPECT_DOUBLE_EQ(MeshVolume(extra), 1.0);
    IndexedMesh tiny;
    tiny.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    tiny.indices = {0, 1};
    EXPECT_EQ(MeshVolume(tiny), 0.0);
}

TEST(MeshBooleans, RunningOutOfMemoryIsAFailureWithAMessage) {
    const IndexedMesh a = UvSphere(0, 0, 0, 10, 64, 32), b = UvSphere(5, 0, 0, 10, 64, 32);
    const IndexedMesh two = Concat(a, UvSphere(40, 0, 0, 10, 64, 32));
    const std::vector<IndexedMesh> both{a, b};
    struct Case {
        const char* name;
        std::function<bool(std::string&)> run;
    };
    IndexedMesh out;
    std::vector<IndexedMesh> pieces;
    const Case cases[] = {
        {"difference", [&](std::string& m) { return MeshDifference(a, b, out, m); }},
        {"intersection", [&](std::string& m) { return MeshIntersection(a, b, out, m); }},
        {"union", [&](std::string& m) { return MeshUnion(both, out, m); }},
        {"pieces", [&](std::string& m) { return SplitMeshComponents(two, pieces, m); }},
        {"hull", [&](std::string& m) { return MeshConvexHull(a, out, m); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        bool done = true;
        {
            const AllocationLimit limit(16u << 10);
            done = c.run(message);
        }
        EXPECT_FALSE(done);
        EXPECT_EQ(message, "Not enough memory for the mesh operation.");
        EXPECT_TRUE(out.IsEmpty());
        EXPECT_TRUE(pieces.empty());
        // The same call succeeds with memory to spare.
        EXPECT_TRUE(c.run(message)) << message;
        out = IndexedMesh{};
        pieces.clear();
    }
}
