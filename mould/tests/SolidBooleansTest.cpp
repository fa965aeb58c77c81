#include <gtest/gtest.h>

#include <BRepGProp.hxx>
#include <BRep_Builder.hxx>
#include <GProp_GProps.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Iterator.hxx>

#include "geometry/SolidShapes.h"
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
