/*
 * Turns an indexed triangle mesh into one Open CASCADE shape and meshes that shape again as the
 * highlight. BuildInterferenceHighlight tessellates what SewMeshToShape returns; a null shape is
 * the shared signal both for nothing to show and for failed sewing.
 */
#include "analysis/SeparationShape.h"

#include <BRepBuilderAPI_Sewing.hxx>
#include <Standard_Failure.hxx>
#include <gp_Pnt.hxx>

#include "geometry/MeshToSolid.h"
#include "geometry/ShapeTessellation.h"

TopoDS_Shape SewMeshToShape(const IndexedMesh& mesh) {
    const size_t count = mesh.vertices.size() / 3;
    if (count == 0 || mesh.indices.size() < 3) return {};
    try {
        BRepBuilderAPI_Sewing sewing(1e-4, Standard_True, Standard_True, Standard_True, Standard_False);
        auto point = [&](uint32_t i) {
            return gp_Pnt(mesh.vertices[3 * size_t(i)], mesh.vertices[3 * size_t(i) + 1], mesh.vertices[3 * size_t(i) + 2]);
        };
        int faces = 0;
        for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
            const uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
            // Indices are checked before point() reads the vertex array, so one bad triangle is
            // skipped and the rest are still sewn.
            if (a >= count || b >= count || c >= count) continue;
            // A sliver too thin for a plane is left out: the highlight can miss it.
            if (AddTriangleFace(sewing, point(a), point(b), point(c))) ++faces;
        }
        if (faces == 0) return {};
        sewing.Perform();
        return sewing.SewedShape();
    } catch (const Standard_Failure&) {
        // An exception raised by Open CASCADE during the sewing ends as a null shape too.
        return {};
    }
}

bool BuildInterferenceHighlight(const IndexedMesh& interference, TriMesh& highlight) {
    highlight = TriMesh();
    const TopoDS_Shape shape = SewMeshToShape(interference);
    if (shape.IsNull()) return false;
    TessellateShapeToMesh(shape, highlight);
    return true;
}
