#include "geometry/MeshToSolid.h"

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepLib.hxx>
#include <BRep_Tool.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <gp_Pnt.hxx>

#include <algorithm>
#include <exception>

double MeshSewingTolerance(const glm::vec3& minCorner, const glm::vec3& maxCorner) {
    float extent = 1e-6f;
    for (int a = 0; a < 3; ++a) extent = std::max(extent, maxCorner[a] - minCorner[a]);
    double tolerance = double(extent) * 1e-5;
    if (!(tolerance >= 1e-6)) tolerance = 1e-6;  // also catches NaN corners
    if (tolerance > 0.1) tolerance = 0.1;
    return tolerance;
}

TopoDS_Shape MeshToSolid(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                         const glm::vec3& minCorner, const glm::vec3& maxCorner) {
    if (indices.size() < 3 || positions.size() < 9) return {};

    TopoDS_Shape sewn;
    try {
        BRepBuilderAPI_Sewing sewing(MeshSewingTolerance(minCorner, maxCorner), Standard_True,
                                     Standard_True, Standard_True, Standard_False);
        size_t faces = 0;
        const size_t values = positions.size();
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            const uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
            if (i0 == i1 || i1 == i2 || i0 == i2) continue;
            if (3 * size_t(i0) + 2 >= values || 3 * size_t(i1) + 2 >= values ||
                3 * size_t(i2) + 2 >= values)
                continue;
            auto point = [&](uint32_t i) {
                return gp_Pnt(positions[3 * size_t(i)], positions[3 * size_t(i) + 1],
                              positions[3 * size_t(i) + 2]);
            };
            const gp_Pnt p0 = point(i0), p1 = point(i1), p2 = point(i2);
            // Not-a-number corners fail these tests too.
            if (!(p0.Distance(p1) >= 1e-7) || !(p1.Distance(p2) >= 1e-7) ||
                !(p2.Distance(p0) >= 1e-7))
                continue;
            try {
                BRepBuilderAPI_MakePolygon polygon(p0, p1, p2, Standard_True);
                if (!polygon.IsDone()) continue;
                BRepBuilderAPI_MakeFace face(polygon.Wire(), Standard_True);
                if (!face.IsDone()) continue;
                sewing.Add(face.Face());
                ++faces;
            } catch (const Standard_Failure&) {
                continue;
            }
        }
        if (faces == 0) return {};
        sewing.Perform();
        sewn = sewing.SewedShape();
    } catch (const Standard_Failure&) {
        return {};
    } catch (const std::exception&) {
        return {};
    }
    if (sewn.IsNull()) return {};
    if (sewn.ShapeType() != TopAbs_SHELL) return sewn;

    try {
        // An open shell would make a solid that is not one: hand back the shell.
        if (!BRep_Tool::IsClosed(sewn)) return sewn;
        BRepBuilderAPI_MakeSolid maker(TopoDS::Shell(sewn));
        if (!maker.IsDone()) return sewn;
        TopoDS_Solid solid = maker.Solid();
        // Meshes wound inward would otherwise give a solid of negative volume.
        BRepLib::OrientClosedSolid(solid);
        return solid;
    } catch (const Standard_Failure&) {
        return sewn;
    }
}
