#pragma once
// The filleted housing of the parting-check tests and benchmarks: 60 x 24 x 30 mm,
// vertical edges rounded (r = 5), six through holes of r = 2.5 along y at x = +-20,
// z = -8, 0, 8, and a blind pocket 16 x 8 x 10 entering from the z = 15 face across
// y = 0. Its pockets inside the hull: six holes of pi 2.5^2 24 = 471.24 mm³ and the
// blind pocket of 1280 mm³.

#include <BRepPrimAPI_MakeCylinder.hxx>
#include <ShapeUpgrade_UnifySameDomain.hxx>
#include <gp_Ax2.hxx>

#include "geometry/SolidShapes.h"
#include "mould/SolidBooleans.h"

namespace housing {

inline TopoDS_Shape Cylinder(double x, double z, double r, double y0, double y1) {
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, y0, z), gp_Dir(0, 1, 0)), r, y1 - y0).Shape();
}

inline TopoDS_Shape Unified(const TopoDS_Shape& s) {
    ShapeUpgrade_UnifySameDomain unify(s, Standard_True, Standard_True, Standard_False);
    unify.Build();
    return unify.Shape();
}

inline TopoDS_Shape Housing() {
    const double r = 5.0;
    TopoDS_Shape body = FuseShapeList({MakeBoxShape({-30, -12, -10}, {30, 12, 10}),
                                       MakeBoxShape({-25, -12, -15}, {25, 12, 15}),
                                       Cylinder(-25, -10, r, -12, 12), Cylinder(25, -10, r, -12, 12),
                                       Cylinder(-25, 10, r, -12, 12), Cylinder(25, 10, r, -12, 12)},
                                      0.0);
    body = Unified(body);
    for (double x : {-20.0, 20.0})
        for (double z : {-8.0, 0.0, 8.0}) {
            TopoDS_Shape cut;
            BooleanCut(body, Cylinder(x, z, 2.5, -13, 13), cut, 0.0);
            body = cut;
        }
    TopoDS_Shape cut;
    BooleanCut(body, MakeBoxShape({-8, -4, 5}, {8, 4, 16}), cut, 0.0);
    return Unified(cut);
}

constexpr double kHoleVolume = 3.14159265358979323846 * 2.5 * 2.5 * 24.0;
constexpr double kBlindPocketVolume = 16.0 * 8.0 * 10.0;

}  // namespace housing
