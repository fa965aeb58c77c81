#include "geometry/MeshBooleans.h"
#include "geometry/MeshKernel.h"
#include "geometry/tests/BooleanTestSolids.h"
#include "geometry/tests/MeshVolume.h"

#include <gtest/gtest.h>

#include <glm/vec2.hpp>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace booleantest;

// ---- Chained cuts and unions ---------------------------------------------------------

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

namespace {

// Runs one case of a table; a failure is recorded with the booleans' message.
bool Ran(const std::function<bool(IndexedMesh&)>& run, std::string& msg, IndexedMesh& out) {
    msg.clear();
    if (run(out)) return true;
    ADD_FAILURE() << msg;
    return false;
}

// Runs a table of cases, each a valid closed solid of its volume (within `tol`) that
// needs no repair.
template <class Cases>
void ExpectSolidCases(const Cases& cases, std::string& msg, double tol) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedMesh out;
        if (!Ran(c.run, msg, out)) continue;
        ExpectSolid(out, c.volume, tol);
        const WatertightResult w = CheckWatertight(out);
        EXPECT_TRUE(w.ok) << w.message;
        EXPECT_FALSE(w.repaired);
    }
}

}  // namespace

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
        if (!Ran(c.run, msg, out)) continue;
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

// A result whose solids touch along an edge is an operand like any other: the next
// box that reaches the edge unites or cuts it. The two cubes [0, 10]^2 and [10, 20]^2
// (x, y), 10 deep, meet along x = y = 10.
TEST(MeshBooleansChained, EdgeTouchingResultsTakePartInTheNextBoolean) {
    std::string msg;
    IndexedMesh twoCubes;
    ASSERT_TRUE(MeshDifference(Box(0, 0, 0, 20, 20, 10), Box(10, -1, -1, 21, 10, 11), twoCubes, msg)) << msg;
    ASSERT_TRUE(MeshDifference(IndexedMesh(twoCubes), Box(-1, 10, -1, 10, 21, 11), twoCubes, msg)) << msg;
    ExpectSolid(twoCubes, 2000.0);
    struct Case {
        const char* name;
        std::function<bool(IndexedMesh&)> run;
        double volume;
        size_t pieces;
    };
    const Case cases[] = {
        // The bridge [5, 15]^2 adds its two corner squares 5 x 5 x 10 outside the cubes.
        {"union with a box bridging the edge",
         [&](IndexedMesh& o) { return MeshUnion({twoCubes, Box(5, 5, 0, 15, 15, 10)}, o, msg); }, 2500.0, 1},
        {"union with the bridge listed first",
         [&](IndexedMesh& o) { return MeshUnion({Box(5, 5, 0, 15, 15, 10), twoCubes}, o, msg); }, 2500.0, 1},
        // The bridge taller than the cubes: 2000 - 500 + 10 x 10 x 2 more above and below.
        {"union with a taller bridge",
         [&](IndexedMesh& o) { return MeshUnion({twoCubes, Box(5, 5, -1, 15, 15, 11)}, o, msg); }, 2700.0, 1},
        // A box over the edge takes 5 x 5 x 10 from each cube.
        {"difference of a box over the edge",
         [&](IndexedMesh& o) { return MeshDifference(twoCubes, Box(5, 5, -1, 15, 15, 11), o, msg); }, 1500.0, 2},
        // A box over the edge, flush with the cubes' faces z = 0 and z = 10.
        {"difference of a flush box over the edge",
         [&](IndexedMesh& o) { return MeshDifference(twoCubes, Box(5, 5, 0, 15, 15, 10), o, msg); }, 1500.0, 2},
        // A slot only 2 deep over the edge, from z = 8: each cube keeps its edge below it.
        {"difference of a shallow slot over the edge",
         [&](IndexedMesh& o) { return MeshDifference(twoCubes, Box(8, 8, 8, 12, 12, 11), o, msg); }, 2000.0 - 16.0, 2},
        {"intersection with a box over the edge",
         [&](IndexedMesh& o) { return MeshIntersection(twoCubes, Box(5, 5, -1, 15, 15, 11), o, msg); }, 500.0, 2},
        // The touching result as the subtrahend: a slab minus both cubes.
        {"slab minus the touching cubes",
         [&](IndexedMesh& o) { return MeshDifference(Box(-5, -5, 2, 25, 25, 8), twoCubes, o, msg); },
         30.0 * 30 * 6 - 2 * 600.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IndexedMesh out;
        if (!Ran(c.run, msg, out)) continue;
        ExpectSolid(out, c.volume, 1e-6);
        std::vector<IndexedMesh> pieces;
        ASSERT_TRUE(SplitMeshComponents(out, pieces, msg)) << msg;
        EXPECT_EQ(pieces.size(), c.pieces);
        const WatertightResult w = CheckWatertight(out);
        EXPECT_TRUE(w.ok) << w.message;
        EXPECT_FALSE(w.repaired);
    }
}

namespace {

// Prism along z over a convex polygon in (x, y) wound anticlockwise, from z0 to z1,
// its sides cut into `segments` strips: a row of vertices along every long edge.
IndexedMesh RowPrism(const std::vector<glm::vec2>& c, float z0, float z1, int segments) {
    IndexedMesh m;
    const uint32_t n = uint32_t(c.size()), rows = uint32_t(segments) + 1;
    for (uint32_t r = 0; r < rows; ++r)
        for (const glm::vec2& p : c) m.vertices.insert(m.vertices.end(), {p.x, p.y, z0 + (z1 - z0) * float(r) / float(segments)});
    auto at = [&](uint32_t r, uint32_t i) { return r * n + i % n; };
    for (uint32_t i = 1; i + 1 < n; ++i) {
        m.indices.insert(m.indices.end(), {at(0, 0), at(0, i + 1), at(0, i)});
        m.indices.insert(m.indices.end(), {at(rows - 1, 0), at(rows - 1, i), at(rows - 1, i + 1)});
    }
    for (uint32_t r = 0; r + 1 < rows; ++r)
        for (uint32_t i = 0; i < n; ++i)
            m.indices.insert(m.indices.end(), {at(r, i), at(r, i + 1), at(r + 1, i + 1), at(r, i), at(r + 1, i + 1), at(r + 1, i)});
    return m;
}

}  // namespace

// A part lying on the parting plane along a row of its vertices: the half above the
// plane minus the part touches itself along that row, and the shot's feed below the
// plane meets the part along it too. The whole box minus the part has no such
// contact.
TEST(MeshBooleansChained, PartLyingOnThePartingPlaneAlongARowOfVertices) {
    // A square bar on its edge: corners (0, 0), (4, 4), (0, 8), (-4, 4), 20 long,
    // 41 vertices on y = 0. Its section is 32, its volume 640.
    const IndexedMesh part = RowPrism({{0, 0}, {4, 4}, {0, 8}, {-4, 4}}, -10, 10, 40);
    ExpectSolid(part, 640.0);
    std::string msg;
    struct Case {
        const char* name;
        std::function<bool(IndexedMesh&)> run;
        double volume;
    };
    const Case cases[] = {
        {"whole box minus the part", [&](IndexedMesh& o) { return MeshDifference(Box(-20, -10, -20, 20, 10, 20), part, o, msg); },
         32000.0 - 640.0},
        {"half above the plane minus the part",
         [&](IndexedMesh& o) { return MeshDifference(Box(-20, 0, -20, 20, 10, 20), part, o, msg); }, 16000.0 - 640.0},
        {"half below the plane minus the part",
         [&](IndexedMesh& o) { return MeshDifference(Box(-20, -10, -20, 20, 0, 20), part, o, msg); }, 16000.0},
        // A runner 4 wide and 3 deep under the bar, its top face in the plane.
        {"part united with a runner under it",
         [&](IndexedMesh& o) { return MeshUnion({part, Box(-2, -3, -10, 2, 0, 10)}, o, msg); }, 640.0 + 240.0},
    };
    ExpectSolidCases(cases, msg, 1e-6);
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

// ---- Corefinement of the meeting region ----------------------------------------------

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
        // A face cut in doubles may take other diagonals than the exact corefinement,
        // whose points, rounded to float, leave its plane by some 1e-7: 1e-9 of the
        // operand, where one triangle lost or doubled would be some 1e-6.
        EXPECT_NEAR(SignedVolume(slabs), SignedVolume(whole), 1e-9 * SignedVolume(a));
        EXPECT_EQ(slabs.indices.size(), whole.indices.size());
    }
}

// Faces crossed in general position are cut in doubles, the rest (where the two
// tessellations share rings, meridians and poles) by the exact corefinement: the two
// kinds join into the whole corefinement's closed solid, near-degenerate crossings a
// float step apart included.
TEST(MeshBooleansLocal, FacesCutInDoublesJoinTheExactlyCutOnes) {
    using MeshKernel::BooleanOp;
    auto turned = [](IndexedMesh m) {
        // About the axis (1, 2, 3) / sqrt(14) by 0.37 rad (Rodrigues).
        const double k[3] = {1 / std::sqrt(14.0), 2 / std::sqrt(14.0), 3 / std::sqrt(14.0)};
        const double c = std::cos(0.37), s = std::sin(0.37);
        for (size_t i = 0; i + 2 < m.vertices.size(); i += 3) {
            const double v[3] = {m.vertices[i], m.vertices[i + 1], m.vertices[i + 2]};
            const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
            const double x[3] = {k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
            for (int j = 0; j < 3; ++j) m.vertices[i + size_t(j)] = float(v[j] * c + x[j] * s + k[j] * kv * (1 - c));
        }
        return m;
    };
    const IndexedMesh a = Solid(UvSphere(0, 0, 0, 10, 80, 80));
    const struct {
        const char* name;
        IndexedMesh b;
    } cases[] = {
        {"turned: every crossing in general position", Solid(turned(UvSphere(0, 0, 0, 10, 76, 84)))},
        {"shared rings, meridians and poles", Solid(UvSphere(0, 0, 0, 10, 75, 85))},
        {"rings and poles a float step apart", Solid(UvSphere(0, 1e-6f, 0, 10, 75, 85))},
    };
    for (const auto& c : cases)
        for (BooleanOp op : {BooleanOp::Difference, BooleanOp::Union}) {
            SCOPED_TRACE(std::string(c.name) + ", op " + std::to_string(int(op)));
            IndexedMesh cut, whole;
            const MeshKernel::BooleanStatus sc = MeshKernel::Boolean(op, a, c.b, cut);
            const MeshKernel::BooleanStatus sw = MeshKernel::Boolean(op, a, c.b, whole, MeshKernel::Corefine::Whole);
            ASSERT_EQ(sc.result, 0);
            ASSERT_EQ(sw.result, 0);
            EXPECT_TRUE(sc.local);
            EXPECT_TRUE(ClosedAndConsistent(cut));
            EXPECT_NEAR(SignedVolume(cut), SignedVolume(whole), 1e-9 * SignedVolume(a));
            EXPECT_EQ(cut.indices.size(), whole.indices.size());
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

namespace {

// The mesh with its axes turned (x, y, z) -> (y, z, x) `times` times, a rotation.
IndexedMesh AxesTurned(IndexedMesh m, int times) {
    for (int t = 0; t < times; ++t)
        for (size_t i = 0; i + 2 < m.vertices.size(); i += 3) {
            const float x = m.vertices[i];
            m.vertices[i] = m.vertices[i + 1];
            m.vertices[i + 1] = m.vertices[i + 2];
            m.vertices[i + 2] = x;
        }
    return m;
}

}  // namespace

// A feed stopping on a ridge of a part: a prism of radius 2 along y from y = 8 down onto
// the top ridge (0, 8) of an octagonal bar along z. The union is the two solids side by
// side, touching along the ridge, each keeping its own copy of the contact line, also
// when the ridge passes a rounding (5e-16) beside a corner of the feed's end. A block cut
// by both, in either order, is one solid whose two wedges beside the ridge touch along
// it: the contact edge, held all round at its ends, gets a copy per wedge too.
TEST(MeshBooleansChained, FeedStoppingOnARidge) {
    const double pi = 3.14159265358979323846;
    const IndexedMesh block = Box(-20, 0, -20, 20, 30, 20);
    for (const float ridgeX : {0.0f, 4.9e-16f, -3e-12f}) {
        IndexedMesh bar = AxesTurned(PrismX(-15, 15, 0, 0, 8, 8), 1);
        for (size_t i = 0; i + 2 < bar.vertices.size(); i += 3)
            if (std::abs(bar.vertices[i]) < 1e-5f) bar.vertices[i] = bar.vertices[i + 1] > 0 ? ridgeX : 0.0f;
        for (const int n : {16, 15, 12, 7}) {
            SCOPED_TRACE(testing::Message() << "ridge at x = " << ridgeX << ", feed of " << n << " sides");
            IndexedMesh feed = AxesTurned(PrismX(8, 31, 0, 0, 2, n), 2);
            for (float& c : feed.vertices)
                if (std::abs(c) < 1e-5f) c = 0.0f;
            // Octagon of circumradius 8 and n-gon of circumradius 2: areas n/2 r^2 sin(2 pi / n).
            const double barArea = 4 * 64 * std::sin(pi / 4), feedArea = n * 2 * std::sin(2 * pi / n);
            std::string msg;
            IndexedMesh out;
            ASSERT_TRUE(MeshUnion({feed, bar}, out, msg)) << msg;
            ExpectSolid(out, barArea * 30 + feedArea * 23, 1e-5);
            std::vector<IndexedMesh> pieces;
            ASSERT_TRUE(SplitMeshComponents(out, pieces, msg)) << msg;
            EXPECT_EQ(pieces.size(), 2u);
            for (const IndexedMesh& p : pieces) EXPECT_TRUE(ClosedAndConsistent(p));
            // The block above the bar's axis, minus the feed (22 inside) and half the bar.
            const double half = 40.0 * 30 * 40 - feedArea * 22 - barArea * 30 / 2;
            for (const bool feedFirst : {true, false}) {
                SCOPED_TRACE(feedFirst ? "feed cut first" : "bar cut first");
                IndexedMesh once, twice;
                ASSERT_TRUE(MeshDifference(block, feedFirst ? feed : bar, once, msg)) << msg;
                ASSERT_TRUE(MeshDifference(once, feedFirst ? bar : feed, twice, msg)) << msg;
                ExpectSolid(twice, half, 1e-5);
                ASSERT_TRUE(SplitMeshComponents(twice, pieces, msg)) << msg;
                EXPECT_EQ(pieces.size(), 1u);
                EXPECT_TRUE(ClosedAndConsistent(twice));
                const WatertightResult w = CheckWatertight(twice);
                EXPECT_TRUE(w.ok) << w.message;
                EXPECT_FALSE(w.repaired);
            }
        }
    }
}

// A single solid that touches itself: a slab with two square holes meeting edge to edge
// along x = y = 10 (each wedge beside the edge keeps its own copy of it). The next box
// that reaches the edge cuts or unites it; the holes [0, 10]^2 and [10, 20]^2 cover 50 of
// the 100 mm^2 of a box over [5, 15]^2.
TEST(MeshBooleansChained, ASolidTouchingItselfTakesPartInTheNextBoolean) {
    std::string msg;
    IndexedMesh once, holed;
    ASSERT_TRUE(MeshDifference(Box(-10, -10, 0, 30, 30, 10), Box(0, 0, -1, 10, 10, 11), once, msg)) << msg;
    ASSERT_TRUE(MeshDifference(once, Box(10, 10, -1, 20, 20, 11), holed, msg)) << msg;
    ExpectSolid(holed, 14000.0);
    ASSERT_TRUE(MeshKernel::TouchesItselfOnly(holed));
    struct Case {
        const char* name;
        std::function<bool(IndexedMesh&)> run;
        double volume;
    };
    const Case cases[] = {
        {"difference of a box through the edge",
         [&](IndexedMesh& o) { return MeshDifference(holed, Box(5, 5, -1, 15, 15, 11), o, msg); }, 13500.0},
        {"difference of a flush box over the edge",
         [&](IndexedMesh& o) { return MeshDifference(holed, Box(5, 5, 0, 15, 15, 10), o, msg); }, 13500.0},
        {"difference of a slot 2 deep over the edge",
         [&](IndexedMesh& o) { return MeshDifference(holed, Box(5, 5, 8, 15, 15, 11), o, msg); }, 13900.0},
        {"union with a flush box bridging the edge",
         [&](IndexedMesh& o) { return MeshUnion({holed, Box(5, 5, 0, 15, 15, 10)}, o, msg); }, 14500.0},
        {"union with a box inside the holes' depth",
         [&](IndexedMesh& o) { return MeshUnion({Box(5, 5, 2, 15, 15, 8), holed}, o, msg); }, 14300.0},
        {"intersection with a box over the edge",
         [&](IndexedMesh& o) { return MeshIntersection(holed, Box(5, 5, -1, 15, 15, 11), o, msg); }, 500.0},
    };
    // Parted by a hair at the touch (its faces there tilt by 1e-6): within 1e-5.
    ExpectSolidCases(cases, msg, 1e-5);
}
