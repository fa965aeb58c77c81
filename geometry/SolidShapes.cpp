/*
 * Builds box and sphere solids with Open CASCADE and combines them by common, fuse and cut. The
 * three booleans go through one template, which turns an unfinished operation or an exception into
 * a null shape. Fuse and cut then replace that null with their first operand, while common passes
 * it on. No state is kept between calls.
 */
#include "geometry/SolidShapes.h"

#include <BRepAlgoAPI_Common.hxx>
#include <BRepAlgoAPI_Cut.hxx>
#include <BRepAlgoAPI_Fuse.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <Standard_Failure.hxx>
#include <gp_Pnt.hxx>

namespace {

// Runs a boolean built from two shapes; null on failure or exception.
template <class Op>
TopoDS_Shape RunBoolean(const TopoDS_Shape& a, const TopoDS_Shape& b) {
    try {
        Op op(a, b);
        if (!op.IsDone()) return {};
        return op.Shape();
    } catch (const Standard_Failure&) {
        return {};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

TopoDS_Shape MakeBoxShape(const glm::vec3& minCorner, const glm::vec3& maxCorner) {
    // Widened before subtracting, so the extents carry no float rounding of their own.
    const double dx = double(maxCorner.x) - double(minCorner.x);
    const double dy = double(maxCorner.y) - double(minCorner.y);
    const double dz = double(maxCorner.z) - double(minCorner.z);
    // Swapped corners end here too: x from 5 to 2 gives dx = -3, hence null.
    if (dx <= 1e-9 || dy <= 1e-9 || dz <= 1e-9) return {};
    try {
        BRepPrimAPI_MakeBox maker(gp_Pnt(minCorner.x, minCorner.y, minCorner.z), dx, dy, dz);
        maker.Build();
        if (!maker.IsDone()) return {};
        return maker.Shape();
    } catch (const Standard_Failure&) {
        return {};
    }
}

TopoDS_Shape MakeSphereShape(const glm::vec3& centre, float radius) {
    // Negated so that a NaN radius, which fails every comparison, is rejected as well.
    if (!(radius >= 1e-6f)) return {};
    try {
        BRepPrimAPI_MakeSphere maker(gp_Pnt(centre.x, centre.y, centre.z), double(radius));
        maker.Build();
        if (!maker.IsDone()) return {};
        return maker.Shape();
    } catch (const Standard_Failure&) {
        return {};
    }
}

TopoDS_Shape CommonShapes(const TopoDS_Shape& a, const TopoDS_Shape& b) {
    if (a.IsNull() || b.IsNull()) return {};
    return RunBoolean<BRepAlgoAPI_Common>(a, b);
}

TopoDS_Shape FuseShapes(const TopoDS_Shape& a, const TopoDS_Shape& b) {
    if (a.IsNull()) return b;
    if (b.IsNull()) return a;
    TopoDS_Shape result = RunBoolean<BRepAlgoAPI_Fuse>(a, b);
    // A failed fuse leaves b out, but keeps what was accumulated so far.
    return result.IsNull() ? a : result;
}

TopoDS_Shape CutShapes(const TopoDS_Shape& a, const TopoDS_Shape& b) {
    if (a.IsNull() || b.IsNull()) return a;
    TopoDS_Shape result = RunBoolean<BRepAlgoAPI_Cut>(a, b);
    return result.IsNull() ? a : result;
}
