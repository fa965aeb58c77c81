/*
 * Tests the watertight check, the booleans, component splitting, the convex hull and the volume on
 * small boxes and spheres, whose volumes, counts and messages can be worked out by hand. A test
 * typically builds a box, damages or combines it through its raw vertex and index buffers, runs
 * one operation, then compares the returned flag, the message and the resulting volume. Failing
 * calls are expected to return false with an exact text, and many are also checked to leave the
 * output empty, even when it held a mesh before. Texts are compared literally, so rewording a
 * message in the library means changing it here too. The tests share no mutable state and can run
 * in any order.
 */
#include "geometry/MeshBooleans.h"
#include "geometry/MeshHalfEdges.h"
#include "geometry/MeshKernel.h"
#include "geometry/tests/AllocationLimit.h"
#include "geometry/tests/BooleanTestSolids.h"
#include "geometry/tests/MeshVolume.h"

#include <gtest/gtest.h>

#include <glm/vec2.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

using namespace booleantest;

namespace {

// Joined with a std::string reason below, which is what makes the + on a plain char pointer a
// string concatenation.
const char* kNotUsable = "Not a usable mesh: ";

}  // namespace

// ---- Watertight check ---------------------------------------------------------------

TEST(CheckWatertight, UnusableMeshesNameTheFirstReason) {
    // The cube has 24 floats and 36 indices, so cutting to 10 floats or 4 indices leaves a
    // remainder of 1 when divided by 3. The mesh with both faults pins the order of the checks:
    // the vertex buffer is reported before the index buffer.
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

// Eight corners shared by index give 8 x 3 = 24 floats, and the same count must come back. The
// repaired flag stays false because the first attempt already closes, with no weld needed.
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
    // Six faces with four corners of three floats each make 72. The weld has to bring this down to
    // 24 floats while keeping all 12 triangles, which are 36 indices.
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
    // Vertices are packed as x, y, z, so 3 * v + 1 is the y of vertex v, and the first four
    // vertices belong to one face.
    for (int v = 0; v < 4; ++v) faceted.vertices[3 * v + 1] += 2e-5f;  // face +x, its y
    const WatertightResult r = CheckWatertight(faceted);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.repaired);
    EXPECT_EQ(r.message, "Repaired: welded near-coincident vertices (widened tolerance) into a watertight solid.");
    // The weld may keep either the shifted or the unshifted copy of a corner, so the volume can
    // differ from 1 by something on the order of 2e-5. That is why a looser tolerance is passed
    // here.
    ExpectSolid(r.mesh, 1.0, 1e-3);
}

TEST(CheckWatertight, BrokenMeshesReportTheirCode) {
    IndexedMesh open = Box(0, 0, 0, 1, 1, 1);
    // Ten of the twelve triangles stay. The diagonal of the removed face goes with its two
    // triangles, so only the four rim edges are left with a single triangle, which is the count
    // expected in the text below.
    open.indices.resize(30);  // the last face (high x) is missing
    IndexedMesh nonFinite = Box(0, 0, 0, 1, 1, 1);
    nonFinite.vertices[4] = std::nanf("");
    IndexedMesh outOfRange = Box(0, 0, 0, 1, 1, 1);
    outOfRange.indices[5] = 8;  // equal to the vertex count
    // Two cubes sharing one edge (its two vertices): four triangles on that edge.
    IndexedMesh touching = Box(0, 0, 0, 1, 1, 1);
    {
        // The boxes meet along x = 1, y = 1 for z from 0 to 1. Exact float comparison is enough to
        // find the two common corners because both boxes hold the same whole numbers there.
        const IndexedMesh second = Box(1, 1, 0, 2, 2, 1);
        const size_t n = touching.vertices.size() / 3;
        touching.vertices.insert(touching.vertices.end(), second.vertices.begin(), second.vertices.end());
        for (uint32_t i : second.indices) {
            // Starts as the appended vertex and is replaced by the first cube's index when the
            // positions match. The two replaced corners remain in the vertex buffer but no
            // triangle names them.
            uint32_t v = uint32_t(n + i);
            for (uint32_t k = 0; k < n; ++k)  // the shared corners are the first cube's
                if (std::equal(&touching.vertices[3 * k], &touching.vertices[3 * k] + 3, &second.vertices[3 * i]))
                    v = k;
            touching.indices.push_back(v);
        }
    }
    // Both: the open cube beside the touching pair.
    IndexedMesh openAndTouching = touching;
    {
        // Placed at x = 5, clear of the other two, so its four open edges add to the one
        // over-shared edge without touching it. Taking 30 of its 36 indices drops the same face as
        // in the open cube.
        const IndexedMesh third = Box(5, 0, 0, 6, 1, 1);
        const size_t base = openAndTouching.vertices.size() / 3;
        openAndTouching.vertices.insert(openAndTouching.vertices.end(), third.vertices.begin(), third.vertices.end());
        for (size_t c = 0; c < 30; ++c) openAndTouching.indices.push_back(uint32_t(base + third.indices[c]));
    }
    IndexedMesh flipped = Box(0, 0, 0, 1, 1, 1);
    // Swapping two corners reverses the first triangle only. Each edge still has two triangles,
    // but along the three edges of that one both now run the same way, so the edge counts are
    // clean and the winding text must appear instead.
    std::swap(flipped.indices[1], flipped.indices[2]);
    // Each expected text starts with the status digit, followed by this tail. Code 2 goes on to
    // say what is wrong with the edges, while codes 1 (non-finite vertex) and 3 (index out of
    // range) end right after it.
    const std::string tail = ") even after welding coincident vertices";
    const std::pair<IndexedMesh, std::string> cases[] = {
        {open, "2" + tail + ": 4 open edges remain."},
        {touching, "2" + tail + ": 1 edge on more than two triangles remains."},
        {openAndTouching, "2" + tail + ": 4 open edges and 1 edge on more than two triangles remain."},
        {flipped, "2" + tail + ": every edge has two triangles, but they are not wound alike."},
        {nonFinite, "1" + tail + "."},
        {outOfRange, "3" + tail + "."}};
    for (const auto& [mesh, text] : cases) {
        const WatertightResult r = CheckWatertight(mesh);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.mesh.IsEmpty());
        EXPECT_EQ(r.message, "Mesh is not a watertight solid (mesh kernel error code " + text);
        bool merged = true;
        // The leading digit of the text is turned into a number, '2' - '0' = 2, and must equal the
        // status of the manifold built directly. This ties the code shown in the message to the
        // kernel's own value.
        EXPECT_EQ(MakeManifold(mesh, merged, 1.0f).Status(), text[0] - '0');
    }
}

// Edge defects are counted once the split vertices a weld would join are joined.
TEST(CountEdgeDefects, CountsOpenAndOverSharedEdgesAfterTheWeld) {
    IndexedMesh split = Box(0, 0, 0, 1, 1, 1);
    // The triangles of the last face get their own copies of its corners, 1e-7 off.
    const size_t base = split.vertices.size() / 3;
    // Six copies are made for four corners, one per index. At x = 1 the step between floats is
    // about 1.2e-7, so adding 1e-7 rounds up to the next float and the copies really do differ
    // from the originals.
    for (size_t c = 30; c < 36; ++c) {
        const uint32_t v = split.indices[c];
        split.vertices.insert(split.vertices.end(),
                              {split.vertices[3 * v] + 1e-7f, split.vertices[3 * v + 1], split.vertices[3 * v + 2]});
        split.indices[c] = uint32_t(base + c - 30);
    }
    const MeshEdgeDefects apart = CountEdgeDefects(split);
    // The two triangles do not share copies by index, yet their common diagonal is not counted as
    // open: 8 is expected, not 10. The copies at its ends are equal to the last bit, so the call
    // without a tolerance argument has to join equal positions.
    EXPECT_EQ(apart.open, 4u + 4u);  // the cube's hole and the face's own rim
    EXPECT_EQ(apart.overShared, 0u);
    // The unit cube's weld distance of about 1.7e-6 is well above the 1e-7 offset, so the hole and
    // the rim close up and nothing is left to count.
    EXPECT_FALSE(CountEdgeDefects(split, 1.0f).Any());
    EXPECT_FALSE(CountEdgeDefects(Box(0, 0, 0, 1, 1, 1)).Any());
    EXPECT_EQ(EdgeDefectsText({0, 0}), "no open edge and no edge on more than two triangles");
    EXPECT_EQ(EdgeDefectsText({1, 2}), "1 open edge and 2 edges on more than two triangles");
}

TEST(CheckWatertight, TrianglesNamingAVertexTwiceAreDropped) {
    IndexedMesh cube = Box(0, 0, 0, 1, 1, 1);
    // Adds two triangles without area, one repeating its first corner and one its last. Kept, they
    // would put extra triangles on edges of the cube; dropped, they leave the 36 indices of the
    // closed box.
    cube.indices.insert(cube.indices.end(), {0, 0, 1, 2, 5, 5});
    const WatertightResult r = CheckWatertight(cube);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.mesh.indices.size(), 36u);
    ExpectSolid(r.mesh, 1.0);
}

// Reversing all triangles keeps the mesh closed and consistently wound, only with negative volume.
// Turning it outward does not count as a repair, so the flag stays false.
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
    // Appending puts b's vertices after a's eight, so b's first corner is index 8. After the
    // change vertex 8 is still stored but unused.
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
    // One flag for each of the 16 stored vertices, selecting which ones the walk looks at; a null
    // pointer selects them all. The two arrays are complements around vertex 6, so one must find
    // the pinch and the other must miss it. Vertex 8 is flagged in the second although no triangle
    // uses it, and that must not count as a pinch.
    std::vector<uint8_t> onlyShared(nv, 0), allButShared(nv, 1);
    onlyShared[6] = 1;
    allButShared[6] = 0;
    const struct {
        const char* name;
        IndexedMesh mesh;
        const std::vector<uint8_t>* only;
        bool pinched;
        // Two fans meet at the shared corner: one keeps the original vertex and the other gets a
        // copy, so one vertex is added.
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
        // The half-edges are built from the same index list that is then walked and split, so they
        // have to be rebuilt if that list changes.
        const MeshHalfEdges::HalfEdges he(c.mesh.vertices.size() / 3, c.mesh.indices);
        EXPECT_EQ(MeshHalfEdges::AnyPinchedVertex(c.mesh.indices, he, c.only), c.pinched);
        if (std::string(c.name) == "open box") continue;  // splitting needs a closed mesh
        // Splitting edits both buffers in place, so it works on copies and the case keeps its
        // original vertex count for the comparison.
        std::vector<float> v = c.mesh.vertices;
        std::vector<uint32_t> idx = c.mesh.indices;
        MeshHalfEdges::SplitPinchedVertices(v, idx, he, c.only);
        EXPECT_EQ(v.size() / 3, c.mesh.vertices.size() / 3 + c.copies);
    }
}

TEST(MeshWeldTolerance, ScalesWithTheDiagonal) {
    // The diagonal is sqrt(9 + 16 + 144) = 13, times 1e-6. A box of zero size gives exactly zero,
    // even with two vertices present.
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
    // By inclusion and exclusion the difference is 8 - 1 = 7, the union 8 + 8 - 1 = 15 and the
    // intersection 1. Success also has to leave the message empty.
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

    // An empty result is reported as a failure with its own text, not as success with an empty
    // mesh, so callers can tell it from a usable solid. The same holds for the intersection below.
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
    // The union keeps both boxes in a single mesh, and splitting must recover them with eight
    // corners each. Volumes are summed because the order of the pieces after a boolean is not
    // fixed here.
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
    // With no usable member left, an all-empty list and a list of no entries give the same text.
    // As long as one member is valid, the empty and the open ones are passed over without failing
    // the call.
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
    // Buffer faults are worded "unusable" with a reason, while a well-formed but open mesh gets
    // the kernel's code. The operand is named by its role: minuend and subtrahend for a
    // difference, first and second for an intersection.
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
        // Filled anew for each case so that the final check proves the output was cleared on
        // failure and did not just start out empty.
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
    // The output is also the first operand, so the inputs must be read completely before the
    // result is written. Clearing the output at the start would turn this into a difference with
    // an empty minuend.
    ASSERT_TRUE(MeshDifference(a, b, a, msg)) << msg;
    ExpectSolid(a, 7.0);
    std::vector<IndexedMesh> list{Box(0, 0, 0, 1, 1, 1), Box(0, 1, 0, 1, 2, 1)};
    // The same rule where the output is an element of the input list. The boxes share the face y =
    // 1, so the volume is 1 + 1 = 2.
    ASSERT_TRUE(MeshUnion(list, list[0], msg)) << msg;
    ExpectSolid(list[0], 2.0);
}

// ---- Pieces, hull, volume ------------------------------------------------------------

TEST(SplitMeshComponents, PiecesInOrderOfFirstTriangle) {
    std::string msg;
    std::vector<IndexedMesh> pieces{Box(9, 9, 9, 10, 10, 10)};  // stale entry must go
    // The box further along x comes first in the index buffer, so its piece must come first too:
    // order follows the triangles, not the position in space.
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
    // A mesh in one piece comes back with its buffers unchanged, so the extra vertex survives.
    // When there are several pieces, each carries only its own vertices, as the 24 floats above
    // show.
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

// The 9.6 GB is 20,000 pieces x 60,000 vertices x 8 bytes. Splitting has to avoid any table sized
// to the whole mesh for each piece.
TEST(SplitMeshComponents, ManySeparateTrianglesNeedMemoryLinearInTheMesh) {
    // 20,000 loose triangles: a vertex map per piece would have needed 9.6 GB.
    constexpr uint32_t kTriangles = 20000;
    IndexedMesh soup;
    for (uint32_t t = 0; t < kTriangles; ++t) {
        // Triangles are one unit wide and start two units apart, so none touch. The largest x is
        // about 40,000, a whole number that a float holds exactly, so positions can be compared
        // for equality.
        const float x = 2.0f * float(t);
        soup.vertices.insert(soup.vertices.end(), {x, 0, 0, x + 1, 0, 0, x, 1, 0});
        // Every second triangle names its corners in another order.
        if (t % 2) soup.indices.insert(soup.indices.end(), {3 * t + 2, 3 * t, 3 * t + 1});
        else soup.indices.insert(soup.indices.end(), {3 * t, 3 * t + 1, 3 * t + 2});
    }
    std::vector<IndexedMesh> pieces;
    std::string msg;
    ASSERT_TRUE(SplitMeshComponents(soup, pieces, msg));
    // Stops the test on a wrong count, since the loop below indexes the pieces directly.
    ASSERT_EQ(pieces.size(), size_t(kTriangles));
    // An odd step makes the 21 samples alternate between even and odd triangles, so both corner
    // orders are checked.
    for (uint32_t t = 0; t < kTriangles; t += 997) {
        SCOPED_TRACE(t);
        const IndexedMesh& p = pieces[t];
        // A piece numbers its vertices in the order its triangles first name them. Triangle 997
        // names its third corner first, so that corner becomes vertex 0 and the indices still read
        // 0, 1, 2.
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
    // Points inside the cube must not appear in the hull, so the result has the eight corners and
    // twelve triangles of the plain box.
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
    // These sets hold at least four points and so pass the count check that stops the three-point
    // set. They fail for spanning no volume: all y are 0, all points lie on one line, or all
    // points are the same. The last set fails for its NaN coordinate instead.
    flat.vertices = {0, 0, 0, 1, 0, 0, 1, 0, 1, 0, 0, 1, 0.5f, 0, 0.5f};
    line.vertices = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
    point.vertices = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
    nan = points;
    nan.vertices[7] = std::nanf("");
    for (const IndexedMesh* m : {&flat, &line, &point, &nan}) {
        // Refilled before each call so that the emptiness check shows a failing hull clears old
        // contents.
        hull = points;
        EXPECT_FALSE(MeshConvexHull(*m, hull, msg));
        EXPECT_EQ(msg, "Convex hull could not be computed for this point set.");
        EXPECT_TRUE(hull.IsEmpty());
    }
}

TEST(MeshVolume, WindingAndBadTriangles) {
    const IndexedMesh cube = Box(0, 0, 0, 1, 1, 1);
    EXPECT_DOUBLE_EQ(MeshVolume(cube), 1.0);
    // The result does not depend on winding: an inside-out cube gives 1 as well, not -1. The next
    // box is 3 x 4 x 5 = 60.
    EXPECT_DOUBLE_EQ(MeshVolume(Flipped(cube)), 1.0);
    EXPECT_DOUBLE_EQ(MeshVolume(Box(1, 2, 3, 4, 6, 8)), 60.0);
    IndexedMesh extra = cube;
    // A triangle naming a missing vertex is skipped and the rest still counts, so the cube's
    // volume is unchanged. Below, two indices do not make a triangle and the sum stays 0.
    extra.indices.insert(extra.indices.end(), {0, 1, 8});  // index equal to the vertex count
    EXPECT_DOUBLE_EQ(MeshVolume(extra), 1.0);
    IndexedMesh tiny;
    tiny.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    tiny.indices = {0, 1};
    EXPECT_EQ(MeshVolume(tiny), 0.0);
}

TEST(MeshBooleans, RunningOutOfMemoryIsAFailureWithAMessage) {
    // The spheres have radius 10 and centres 5 apart, so they overlap and every boolean has a
    // non-empty result once memory suffices. The third one, centred at x = 40, is clear of the
    // first and gives two pieces to split.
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
        // Starts as true so that only a false returned by the call can satisfy the check below.
        bool done = true;
        {
            // The limit of 16 KiB lasts until the end of this block. It has to be gone before the
            // checks and the second call, which need to allocate freely.
            const AllocationLimit limit(16u << 10);
            done = c.run(message);
        }
        EXPECT_FALSE(done);
        EXPECT_EQ(message, "Not enough memory for the mesh operation.");
        EXPECT_TRUE(out.IsEmpty());
        EXPECT_TRUE(pieces.empty());
        // The same call succeeds with memory to spare.
        EXPECT_TRUE(c.run(message)) << message;
        // Both outputs are shared by all cases, and the next pass expects them empty even if its
        // own call writes only one of them.
        out = IndexedMesh{};
        pieces.clear();
    }
}
