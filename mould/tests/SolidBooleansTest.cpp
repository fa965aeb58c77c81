#include <gtest/gtest.h>

#include <BRepGProp.hxx>
#include <BRep_Builder.hxx>
#include <GProp_GProps.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>

#include "geometry/MeshBooleans.h"
#include "geometry/SolidShapes.h"
#include "mould/FeedContacts.h"
#include "mould/SolidBooleans.h"

namespace {

double Volume(const TopoDS_Shape& s) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(s, props);
    return props.Mass();
}

// A face without a surface: the boolean kernel refuses it.
TopoDS_Shape BrokenFace() {
    BRep_Builder builder;
    TopoDS_Face face;
    builder.MakeFace(face);
    return face;
}

// Two boxes per test: [0,2]^3 and [1,3]x[0,2]^2.
class SolidBooleans : public ::testing::Test {
protected:
    const TopoDS_Shape kA = MakeBoxShape({0, 0, 0}, {2, 2, 2});
    const TopoDS_Shape kB = MakeBoxShape({1, 0, 0}, {3, 2, 2});
};

// Both sides of a cut from one pass: [0,2]^3 less and within [1,3]x[0,2]^2, and a
// tool that splits the box in two pieces inside it.
TEST_F(SolidBooleans, SplitGivesTheCutAndTheCommonAtOnce) {
    TopoDS_Shape outside, inside;
    ASSERT_TRUE(BooleanSplit(kA, kB, outside, inside, 1e-5));
    EXPECT_NEAR(Volume(outside), 4.0, 1e-9);
    EXPECT_NEAR(Volume(inside), 4.0, 1e-9);

    // Two bars through the box leave three slabs outside and two pieces inside.
    BRep_Builder builder;
    TopoDS_Compound bars;
    builder.MakeCompound(bars);
    builder.Add(bars, MakeBoxShape({0.5f, -1, -1}, {0.75f, 3, 3}));
    builder.Add(bars, MakeBoxShape({1.5f, -1, -1}, {1.75f, 3, 3}));
    ASSERT_TRUE(BooleanSplit(kA, bars, outside, inside, 0.0));
    std::vector<TopoDS_Shape> in, out;
    CollectSolids(inside, in);
    CollectSolids(outside, out);
    EXPECT_EQ(in.size(), 2u);
    EXPECT_EQ(out.size(), 3u);
    EXPECT_NEAR(Volume(inside), 2 * 0.25 * 4.0, 1e-9);
    EXPECT_NEAR(Volume(outside), 8.0 - 2.0, 1e-9);

    // Nothing inside (or nothing left), null operands and kernel failures: false, both null.
    const TopoDS_Shape apart = MakeBoxShape({5, 5, 5}, {6, 6, 6});
    const TopoDS_Shape around = MakeBoxShape({-1, -1, -1}, {4, 4, 4});
    for (const TopoDS_Shape& tool : {apart, around, TopoDS_Shape(), BrokenFace()}) {
        outside = inside = kA;
        EXPECT_FALSE(BooleanSplit(kA, tool, outside, inside, 0.0));
        EXPECT_TRUE(outside.IsNull());
        EXPECT_TRUE(inside.IsNull());
    }
}

// Boxes that only touch the base, on faces that coincide in part, fused in one go as
// touching and as crossing alike; a crossing tool needs the full fuse.
TEST_F(SolidBooleans, FuseAllOfTouchingTools) {
    const std::vector<TopoDS_Shape> touching{MakeBoxShape({0.5f, 2, 0.5f}, {1.5f, 3, 1.5f}),
                                             MakeBoxShape({1.5f, 2, 1.0f}, {2.5f, 2.5f, 3.0f})};
    for (const bool glued : {true, false}) {
        SCOPED_TRACE(glued ? "touching" : "full");
        TopoDS_Shape out;
        ASSERT_TRUE(BooleanFuseAll(kA, touching, out, 1e-5, glued));
        EXPECT_NEAR(Volume(out), 8.0 + 1.0 + 1.0, 1e-9);
        std::vector<TopoDS_Shape> solids;
        CollectSolids(out, solids);
        EXPECT_EQ(solids.size(), 1u);
    }
    TopoDS_Shape out;
    ASSERT_TRUE(BooleanFuseAll(kA, {kB}, out, 1e-5, false));
    EXPECT_NEAR(Volume(out), 12.0, 1e-9);
    for (const std::vector<TopoDS_Shape>& tools : {std::vector<TopoDS_Shape>{}, {TopoDS_Shape()}, {BrokenFace()}}) {
        out = kA;
        EXPECT_FALSE(BooleanFuseAll(kA, tools, out, 0.0, false));
        EXPECT_TRUE(out.IsNull());
    }
}

TEST_F(SolidBooleans, OperationsOnOverlappingBoxes) {
    struct Case {
        const char* name;
        bool (*op)(const TopoDS_Shape&, const TopoDS_Shape&, TopoDS_Shape&, double);
        double volume;
    };
    // Overlap of [0,2]^3 and [1,3]x[0,2]^2 is 1 x 2 x 2.
    const Case cases[] = {{"fuse", BooleanFuse, 12.0}, {"common", BooleanCommon, 4.0}, {"cut", BooleanCut, 4.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TopoDS_Shape out;
        ASSERT_TRUE(c.op(kA, kB, out, 1e-5));
        EXPECT_NEAR(Volume(out), c.volume, 1e-9);

        // Null operands and kernel failures give false and a null out shape.
        for (const TopoDS_Shape& tool : {TopoDS_Shape(), BrokenFace()}) {
            out = kA;
            EXPECT_FALSE(c.op(kA, tool, out, 0.0));
            EXPECT_TRUE(out.IsNull());
        }
        out = kA;
        EXPECT_FALSE(c.op(TopoDS_Shape(), kB, out, 0.0));
        EXPECT_TRUE(out.IsNull());
    }
}

TEST_F(SolidBooleans, FuzzyValueJoinsBoxesAcrossATinyGap) {
    // 1e-4 apart: a fuzzy value of 1e-3 fuses them into one solid.
    const TopoDS_Shape left = MakeBoxShape({0, 0, 0}, {1, 1, 1});
    const TopoDS_Shape right = MakeBoxShape({1.0001f, 0, 0}, {2, 1, 1});
    TopoDS_Shape strict, fuzzy;
    ASSERT_TRUE(BooleanFuse(left, right, strict, 0.0));
    ASSERT_TRUE(BooleanFuse(left, right, fuzzy, 1e-3));
    std::vector<TopoDS_Shape> strictSolids, fuzzySolids;
    CollectSolids(strict, strictSolids);
    CollectSolids(fuzzy, fuzzySolids);
    EXPECT_EQ(strictSolids.size(), 2u);
    EXPECT_EQ(fuzzySolids.size(), 1u);
}

TEST_F(SolidBooleans, FuseShapeListSkipsNullsAndNeverLosesAPiece) {
    EXPECT_TRUE(FuseShapeList({}, 0.0).IsNull());
    EXPECT_TRUE(FuseShapeList({TopoDS_Shape(), TopoDS_Shape()}, 0.0).IsNull());
    EXPECT_TRUE(FuseShapeList({kA}, 0.0).IsSame(kA));

    const TopoDS_Shape fused = FuseShapeList({TopoDS_Shape(), kA, TopoDS_Shape(), kB}, 0.0);
    EXPECT_NEAR(Volume(fused), 12.0, 1e-9);
    std::vector<TopoDS_Shape> solids;
    CollectSolids(fused, solids);
    EXPECT_EQ(solids.size(), 1u);

    // The broken piece cannot be fused: both stay, side by side in a compound.
    const TopoDS_Shape broken = BrokenFace();
    const TopoDS_Shape kept = FuseShapeList({kA, broken}, 0.0);
    ASSERT_EQ(kept.ShapeType(), TopAbs_COMPOUND);
    int pieces = 0;
    bool hasA = false, hasBroken = false;
    for (TopoDS_Iterator it(kept); it.More(); it.Next(), ++pieces) {
        hasA = hasA || it.Value().IsSame(kA);
        hasBroken = hasBroken || it.Value().IsSame(broken);
    }
    EXPECT_EQ(pieces, 2);
    EXPECT_TRUE(hasA);
    EXPECT_TRUE(hasBroken);
}

TEST_F(SolidBooleans, CollectSolidsAppendsInExplorerOrder) {
    BRep_Builder builder;
    TopoDS_Compound both;
    builder.MakeCompound(both);
    builder.Add(both, kA);
    builder.Add(both, kB);
    const TopoDS_Shape earlier = MakeBoxShape({9, 9, 9}, {10, 10, 10});
    std::vector<TopoDS_Shape> solids = {earlier};
    CollectSolids(both, solids);
    ASSERT_EQ(solids.size(), 3u);
    EXPECT_TRUE(solids[0].IsSame(earlier));
    EXPECT_TRUE(solids[1].IsSame(kA));
    EXPECT_TRUE(solids[2].IsSame(kB));
    CollectSolids(TopoDS_Shape(), solids);
    CollectSolids(BrokenFace(), solids);
    EXPECT_EQ(solids.size(), 3u);
}

}  // namespace

// A cut that leaves two solids touching along an edge, then a fuse bridging the edge
// and a cut over it: the solid twins of the mesh booleans' edge contacts. The cubes
// [0, 10]^2 and [10, 20]^2 (x, y), 10 deep, meet along x = y = 10.
TEST(SolidBooleansEdgeContact, TouchingResultsTakePartInTheNextBoolean) {
    TopoDS_Shape withoutA, twoCubes;
    ASSERT_TRUE(BooleanCut(MakeBoxShape({0, 0, 0}, {20, 20, 10}), MakeBoxShape({10, -1, -1}, {21, 10, 11}), withoutA, 0.0));
    ASSERT_TRUE(BooleanCut(withoutA, MakeBoxShape({-1, 10, -1}, {10, 21, 11}), twoCubes, 0.0));
    ASSERT_NEAR(Volume(twoCubes), 2000.0, 1e-6);
    struct Case {
        const char* name;
        bool fuse;
        glm::vec3 lo, hi;
        double volume;
        size_t solids;
    };
    const Case cases[] = {
        {"fuse with a box bridging the edge", true, {5, 5, 0}, {15, 15, 10}, 2500.0, 1},
        {"fuse with a taller bridge", true, {5, 5, -1}, {15, 15, 11}, 2700.0, 1},
        {"cut with a box over the edge", false, {5, 5, -1}, {15, 15, 11}, 1500.0, 2},
        {"cut with a flush box over the edge", false, {5, 5, 0}, {15, 15, 10}, 1500.0, 2},
        {"cut with a shallow slot over the edge", false, {8, 8, 8}, {12, 12, 11}, 2000.0 - 16.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TopoDS_Shape out;
        const TopoDS_Shape tool = MakeBoxShape(c.lo, c.hi);
        ASSERT_TRUE(c.fuse ? BooleanFuse(twoCubes, tool, out, 0.0) : BooleanCut(twoCubes, tool, out, 0.0));
        EXPECT_NEAR(Volume(out), c.volume, 1e-6 * c.volume);
        std::vector<TopoDS_Shape> solids;
        CollectSolids(out, solids);
        EXPECT_EQ(solids.size(), c.solids);
    }
}

// Contacts along a line between the shot's pieces, found on solids and on meshes
// and named by the feed and the part that meet there.
TEST(FeedContacts, LineContactsAreFoundAndNamed) {
    // Two boxes sharing the edge x = y = 10, fused: two solids with common vertices.
    TopoDS_Shape fused;
    const TopoDS_Shape feed = MakeBoxShape({0, 0, 0}, {10, 10, 10});
    const TopoDS_Shape part = MakeBoxShape({10, 10, 0}, {20, 20, 10});
    ASSERT_TRUE(BooleanFuse(feed, part, fused, 0.0));
    const std::vector<double> points = SolidContactPoints(fused);
    ASSERT_FALSE(points.empty());
    for (size_t i = 0; i + 2 < points.size(); i += 3) {
        EXPECT_NEAR(points[i], 10.0, 1e-9);
        EXPECT_NEAR(points[i + 1], 10.0, 1e-9);
    }
    const std::vector<ShotPiece> pieces = {{feed, {}, "gate 2", false}, {part, {}, "object 1", true},
                                           {MakeBoxShape({30, 0, 0}, {31, 1, 1}), {}, "the sprue", false}};
    const std::vector<std::string> named = NameFeedContacts(pieces, points);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0], "Gate 2 meets object 1 only along a line or at a point: melt cannot pass there.");
    // Overlapping boxes fuse into one solid: no contact.
    ASSERT_TRUE(BooleanFuse(feed, MakeBoxShape({5, 5, 0}, {20, 20, 10}), fused, 0.0));
    EXPECT_TRUE(SolidContactPoints(fused).empty());

    // The mesh of two cubes touching along an edge keeps a copy of the edge per cube.
    IndexedMesh cubes;
    std::string msg;
    ASSERT_TRUE(MeshUnion({MakeBoxMeshIndexed({0, 0, 0}, {10, 10, 10}), MakeBoxMeshIndexed({10, 10, 0}, {20, 20, 10})},
                          cubes, msg))
        << msg;
    const std::vector<double> meshPoints = MeshContactPoints(cubes);
    EXPECT_EQ(meshPoints.size(), 2u * 3u);  // the edge's two ends
    const std::vector<ShotPiece> meshPieces = {{feed, {}, "the sprue", false},
                                               {{}, MakeBoxMeshIndexed({10, 10, 0}, {20, 20, 10}), "object 3", true}};
    const std::vector<std::string> meshNamed = NameFeedContacts(meshPieces, meshPoints);
    ASSERT_EQ(meshNamed.size(), 1u);
    EXPECT_EQ(meshNamed[0], "The sprue meets object 3 only along a line or at a point: melt cannot pass there.");
    EXPECT_TRUE(MeshContactPoints(MakeBoxMeshIndexed({0, 0, 0}, {1, 1, 1})).empty());
}
