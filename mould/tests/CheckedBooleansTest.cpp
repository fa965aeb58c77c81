#include <gtest/gtest.h>

#include <cmath>

#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <TopoDS_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax2.hxx>

#include "mould/CheckedBooleans.h"
#include "mould/SolidBooleans.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Cylinder of radius 2.5 along -x from (x, y, 0), `length` long.
TopoDS_Shape CylinderAlongX(double x, double y, double length) {
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y, 0), gp_Dir(-1, 0, 0)), 2.5, length).Shape();
}

TEST(CheckedBooleans, InspectSeesClosedSolidsAndLooseFaces) {
    const TopoDS_Shape box = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 2, 3, 4).Shape();
    SolidSoundness s = InspectSolids(box);
    EXPECT_TRUE(s.Sound());
    EXPECT_EQ(s.solids, 1);
    EXPECT_NEAR(s.volume, 24.0, 1e-9);
    // A cylinder's seam edge is used twice by its one side face.
    s = InspectSolids(CylinderAlongX(0, 0, 10));
    EXPECT_TRUE(s.Sound());
    EXPECT_NEAR(s.volume, kPi * 6.25 * 10.0, 1e-6);

    // One box twice over: every edge carries four faces.
    TopoDS_Compound pair;
    TopoDS_Builder b;
    b.MakeCompound(pair);
    b.Add(pair, box);
    b.Add(pair, box);
    EXPECT_FALSE(InspectSolids(pair).Sound());
    // A box's shell without its solid is loose.
    TopoDS_Compound shell;
    b.MakeCompound(shell);
    b.Add(shell, BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 2, 3, 4).Shell());
    EXPECT_TRUE(InspectSolids(shell).loose);
}

TEST(CheckedBooleans, FuseAndCutKeepOnlyResultsThatFitTheirVolumes) {
    // A channel and a plug on one axis unite into one cylinder of their joint length.
    TopoDS_Shape out;
    double volume = -1.0;
    ASSERT_TRUE(CheckedFuse(CylinderAlongX(0, 0, 10), CylinderAlongX(-9, 0, 6), out, volume, 1e-5, 1));
    EXPECT_NEAR(volume, kPi * 6.25 * 15.0, 1e-6);
    // Disjoint pieces make two solids: refused where one is required.
    volume = -1.0;
    EXPECT_FALSE(CheckedFuse(CylinderAlongX(0, 0, 5), CylinderAlongX(-20, 0, 5), out, volume, 1e-5, 1));
    EXPECT_TRUE(out.IsNull());
    volume = -1.0;
    EXPECT_TRUE(CheckedFuse(CylinderAlongX(0, 0, 5), CylinderAlongX(-20, 0, 5), out, volume, 1e-5, 0));
    EXPECT_NEAR(volume, 2.0 * kPi * 6.25 * 5.0, 1e-6);

    // A cut through a 20 mm cube takes exactly the cylinder inside it.
    const TopoDS_Shape cube = BRepPrimAPI_MakeBox(gp_Pnt(-20, -10, -10), 20, 20, 20).Shape();
    volume = -1.0;
    ASSERT_TRUE(CheckedCut(cube, CylinderAlongX(1, 0, 30), out, volume, 0.0));
    EXPECT_NEAR(volume, 8000.0 - kPi * 6.25 * 20.0, 1e-6);
    // The volume follows from the faces that changed: a known start carries on.
    volume = 8000.0;
    ASSERT_TRUE(CheckedCut(cube, CylinderAlongX(1, 0, 30), out, volume, 0.0));
    EXPECT_NEAR(volume, 8000.0 - kPi * 6.25 * 20.0, 1e-6);
    EXPECT_NEAR(SolidVolume(out), volume, 1e-6);
}

// A channel and its plug on parallel axes a little more than the fuzzy value apart:
// Open CASCADE 7.6 reports the fuse done and returns two solids run into each other.
// Such a result is refused; one that is kept is one sound solid holding both.
TEST(CheckedBooleans, NearlyCoaxialFuseIsSoundOrRefused) {
    int broken = 0;
    for (double offset : {8e-6, 1.2e-5, 1.5e-5, 2e-5, 3e-5}) {
        SCOPED_TRACE(offset);
        const TopoDS_Shape channel = CylinderAlongX(0, 0, 41.9);
        const TopoDS_Shape plug = CylinderAlongX(-41.8, offset, 5.0);
        TopoDS_Shape raw;
        if (BooleanFuse(channel, plug, raw, 1e-5) && !InspectSolids(raw).Sound()) ++broken;
        TopoDS_Shape out;
        double volume = -1.0;
        if (!CheckedFuse(channel, plug, out, volume, 1e-5, 1)) {
            EXPECT_TRUE(out.IsNull());
            continue;
        }
        const SolidSoundness s = InspectSolids(out);
        EXPECT_TRUE(s.Sound());
        EXPECT_EQ(s.solids, 1);
        EXPECT_NEAR(volume, kPi * 6.25 * 46.8, 0.01);
    }
    EXPECT_GT(broken, 0) << "the unchecked fuse no longer breaks here; the check goes untested";
}

}  // namespace
