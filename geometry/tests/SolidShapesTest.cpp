/*
 * Builds boxes and spheres through the shape helpers, joins them with the boolean operations and
 * compares type, null state and volume with values worked out by hand. A null shape is the
 * helpers' way to say that nothing could be built, and it is also a legal operand of the booleans,
 * so a shape can be grown from an empty start. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <TopAbs_ShapeEnum.hxx>

#include "geometry/SolidShapes.h"
#include "geometry/tests/OcctTestShapes.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(SolidShapes, BoxNeedsEveryExtentAboveOneNanometre) {
    struct Case {
        glm::vec3 lo, hi;
        bool made;
        double volume;
    };
    const Case cases[] = {
        {{0, 0, 0}, {1, 1, 0}, false, 0},
        // Above our threshold but below the kernel's own precision (1e-7):
        // the kernel refuses it, and a null shape comes back, not an exception.
        {{0, 0, 0}, {1, 1, 1e-8f}, false, 0},
        {{0, 0, 0}, {1, 1, 1e-6f}, true, 1e-6},
        {{1, 1, 1}, {0, 2, 2}, false, 0},  // inverted x
        {{-1, 2, 3}, {1, 5, 7}, true, 2.0 * 3.0 * 4.0},
    };
    for (const Case& c : cases) {
        const TopoDS_Shape box = MakeBoxShape(c.lo, c.hi);
        ASSERT_EQ(!box.IsNull(), c.made);
        if (!c.made) continue;
        EXPECT_EQ(box.ShapeType(), TopAbs_SOLID);
        // The tolerance is relative: for the box of volume 1e-6 an absolute one of 1e-6 would
        // accept even a volume of zero.
        EXPECT_NEAR(ShapeVolume(box), c.volume, c.volume * 1e-6);
    }
}

TEST(SolidShapes, SphereNeedsRadiusOfOneMicrometre) {
    EXPECT_TRUE(MakeSphereShape({0, 0, 0}, 5e-7f).IsNull());
    EXPECT_TRUE(MakeSphereShape({0, 0, 0}, -2.0f).IsNull());
    // NaN compares false with every number, so a plain "radius < least" test would let it through.
    EXPECT_TRUE(MakeSphereShape({0, 0, 0}, std::nanf("")).IsNull());
    EXPECT_FALSE(MakeSphereShape({0, 0, 0}, 1e-6f).IsNull());
    const TopoDS_Shape sphere = MakeSphereShape({1, 2, 3}, 2.0f);
    ASSERT_FALSE(sphere.IsNull());
    EXPECT_NEAR(ShapeVolume(sphere), 4.0 / 3.0 * kPi * 8.0, 1e-6);
}

TEST(SolidShapes, BooleansOfOverlappingBoxes) {
    // A = [0,2]^3, B = [1,3] x [0,2] x [0,2]: overlap 1 x 2 x 2 = 4.
    const TopoDS_Shape a = MakeBoxShape({0, 0, 0}, {2, 2, 2});
    const TopoDS_Shape b = MakeBoxShape({1, 0, 0}, {3, 2, 2});
    // 8 + 8 - 4 = 12: the overlap counts once. Cutting B from A leaves 8 - 4 = 4.
    EXPECT_NEAR(ShapeVolume(FuseShapes(a, b)), 12.0, 1e-9);
    EXPECT_NEAR(ShapeVolume(CommonShapes(a, b)), 4.0, 1e-9);
    EXPECT_NEAR(ShapeVolume(CutShapes(a, b)), 4.0, 1e-9);
}

TEST(SolidShapes, NullOperandsFallBackAsTabled) {
    const TopoDS_Shape a = MakeBoxShape({0, 0, 0}, {1, 1, 1});
    const TopoDS_Shape b = MakeBoxShape({5, 5, 5}, {6, 6, 6});
    const TopoDS_Shape none;

    // IsSame asks for the same underlying shape at the same location, so an equal but rebuilt box
    // would fail here.
    EXPECT_TRUE(FuseShapes(none, b).IsSame(b));
    EXPECT_TRUE(FuseShapes(a, none).IsSame(a));
    EXPECT_TRUE(FuseShapes(none, none).IsNull());
    EXPECT_TRUE(CutShapes(none, b).IsNull());
    EXPECT_TRUE(CutShapes(a, none).IsSame(a));
    EXPECT_TRUE(CommonShapes(a, none).IsNull());
    EXPECT_TRUE(CommonShapes(none, b).IsNull());
    // Disjoint operands: nothing in common, the cut leaves A whole.
    EXPECT_NEAR(ShapeVolume(CommonShapes(a, b)), 0.0, 1e-12);
    EXPECT_NEAR(ShapeVolume(CutShapes(a, b)), 1.0, 1e-9);
}

TEST(SolidShapes, FoldingBoxesFromANullShapeGivesOneSolid) {
    // Three unit boxes in a row, each overlapping the next by half.
    TopoDS_Shape s;
    // The first pass fuses a null shape with a box and must return that box. The boxes then cover
    // x from 0 to 2, so the volume is 2 x 1 x 1 and not the sum 3.
    for (int i = 0; i < 3; ++i)
        s = FuseShapes(s, MakeBoxShape({0.5f * float(i), 0, 0}, {0.5f * float(i) + 1, 1, 1}));
    ASSERT_FALSE(s.IsNull());
    EXPECT_EQ(CountOf(s, TopAbs_SOLID), 1);
    EXPECT_NEAR(ShapeVolume(s), 2.0, 1e-9);
}

}  // namespace
