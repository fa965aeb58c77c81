// OCC_CATCH_SIGNALS below turns faults into exceptions where a caller has
// installed Open CASCADE's handlers (the STEP import); it must precede every
// Open CASCADE header.
#ifndef OCC_CONVERT_SIGNALS  // the library's RelWithDebInfo settings define it already
#define OCC_CONVERT_SIGNALS
#endif

#include "geometry/ShapeTessellation.h"

#include <BRepMesh_IncrementalMesh.hxx>
#include <IMeshTools_Parameters.hxx>
#include <BRep_Tool.hxx>
#include <Poly_Triangulation.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <Standard_OutOfMemory.hxx>
#include <TopExp.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopTools_IndexedMapOfShape.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include "geometry/Normals.h"

namespace {

// Turns an Open CASCADE shape into flat vertex and index arrays in two stages. MeshShape leaves a
// triangulation on the faces of the shape itself, and AppendTriangulation reads those back, so
// meshing has to come first. AppendShapeTriangles chains the two, and TessellateShapeToMesh runs
// that chain with the two deflections below before splitting the normals for display. The
// exceptions caught here come back as false, and arrays already partly filled are left for the
// caller to discard.
constexpr double kLinearDeflection = 0.05;  // mm, absolute
// On a circle of radius r, a 0.5 rad segment sags by about 0.031 r, so this limit is the finer one
// below a radius of roughly 1.6 mm and the linear deflection above it.
constexpr double kAngularDeflection = 0.5;  // radians

// Only ever widens the box, so the caller must seed both corners: corners left at zero would keep
// the origin inside. With just one corner given, nothing is updated.
void Grow(glm::vec3* minCorner, glm::vec3* maxCorner, const glm::vec3& p) {
    if (!minCorner || !maxCorner) return;
    for (int a = 0; a < 3; ++a) {
        if (p[a] < (*minCorner)[a]) (*minCorner)[a] = p[a];
        if (p[a] > (*maxCorner)[a]) (*maxCorner)[a] = p[a];
    }
}

}  // namespace

bool MeshShape(const TopoDS_Shape& shape, double linearDeflection, double angularDeflection, bool* outOfMemory) {
    if (outOfMemory) *outOfMemory = false;
    if (shape.IsNull()) return true;
    try {
        OCC_CATCH_SIGNALS
        // Same edge nodes and deflection control either way; Delabella triangulates faces
        // with many holes (a plate's cavity walls) about eight times faster than the
        // classic Delaunay. Any face it leaves without triangles gets the classic one.
        IMeshTools_Parameters parameters;
        parameters.Deflection = linearDeflection;
        parameters.Angle = angularDeflection;
        parameters.Relative = Standard_False;
        parameters.InParallel = Standard_True;
        parameters.MeshAlgo = IMeshTools_MeshAlgoType_Delabella;
        BRepMesh_IncrementalMesh fast(shape, parameters);
        bool complete = true;
        // One face without triangles is enough to call for the second mesher, so the search stops
        // there.
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More() && complete; ex.Next()) {
            TopLoc_Location location;
            complete = !BRep_Tool::Triangulation(TopoDS::Face(ex.Current()), location).IsNull();
        }
        if (!complete)
            BRepMesh_IncrementalMesh classic(shape, linearDeflection, Standard_False, angularDeflection,
                                             Standard_True);
    } catch (const Standard_OutOfMemory&) {
        // The memory handlers must stay ahead of the general ones, which would otherwise take
        // these exceptions first and lose the reason.
        if (outOfMemory) *outOfMemory = true;
        return false;
    } catch (const std::bad_alloc&) {
        if (outOfMemory) *outOfMemory = true;
        return false;
    } catch (const Standard_Failure&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
    // True means that nothing was thrown, not that every face has triangles: the result of the
    // classic pass is not checked again.
    return true;
}

bool AppendTriangulation(const TopoDS_Shape& shape, std::vector<float>& positions, std::vector<uint32_t>& indices,
                         std::vector<int>* faceIds, glm::vec3* minCorner, glm::vec3* maxCorner, bool* outOfMemory) {
    if (outOfMemory) *outOfMemory = false;
    if (shape.IsNull()) return true;
    try {
        OCC_CATCH_SIGNALS
        TopTools_IndexedMapOfShape faceMap;
        if (faceIds) TopExp::MapShapes(shape, TopAbs_FACE, faceMap);

        // The explorer visits a face shared by two solids once for each, while the map holds it
        // once, so both copies of its triangles carry the same id.
        for (TopExp_Explorer ex(shape, TopAbs_FACE); ex.More(); ex.Next()) {
            const TopoDS_Face& face = TopoDS::Face(ex.Current());
            TopLoc_Location location;
            const Handle(Poly_Triangulation)& tri = BRep_Tool::Triangulation(face, location);
            if (tri.IsNull()) continue;

            // Taken before this face's nodes go in. With 12 floats present, base is 4 and triangle
            // (1, 2, 3) becomes 4, 5, 6, or 4, 6, 5 when reversed.
            const uint32_t base = uint32_t(positions.size() / 3);
            const gp_Trsf trsf = location.Transformation();
            // A mirroring location turns the winding over as well.
            const bool reversed = (face.Orientation() == TopAbs_REVERSED) != trsf.IsNegative();
            const int faceId = faceIds ? faceMap.FindIndex(face) : 0;

            const int nodes = tri->NbNodes();
            positions.reserve(positions.size() + size_t(nodes) * 3);
            for (int i = 1; i <= nodes; ++i) {
                const gp_Pnt p = tri->Node(i).Transformed(trsf);
                const glm::vec3 v(float(p.X()), float(p.Y()), float(p.Z()));
                positions.push_back(v.x);
                positions.push_back(v.y);
                positions.push_back(v.z);
                // Uses the rounded float values, so the box fits the stored vertices exactly.
                Grow(minCorner, maxCorner, v);
            }
            const int triangles = tri->NbTriangles();
            indices.reserve(indices.size() + size_t(triangles) * 3);
            for (int i = 1; i <= triangles; ++i) {
                int a = 0, b = 0, c = 0;
                tri->Triangle(i).Get(a, b, c);
                if (reversed) std::swap(b, c);
                indices.push_back(base + uint32_t(a - 1));
                indices.push_back(base + uint32_t(b - 1));
                indices.push_back(base + uint32_t(c - 1));
                if (faceIds) faceIds->push_back(faceId);
            }
        }
    } catch (const Standard_OutOfMemory&) {
        if (outOfMemory) *outOfMemory = true;
        return false;
    } catch (const std::bad_alloc&) {
        if (outOfMemory) *outOfMemory = true;
        return false;
    } catch (const Standard_Failure&) {
        return false;
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

bool AppendShapeTriangles(const TopoDS_Shape& shape, double linearDeflection,
                          double angularDeflection, std::vector<float>& positions,
                          std::vector<uint32_t>& indices, std::vector<int>* faceIds,
                          glm::vec3* minCorner, glm::vec3* maxCorner, bool* outOfMemory) {
    // A failed meshing stops here, so nothing is appended and its outOfMemory answer is not reset
    // by the second call.
    return MeshShape(shape, linearDeflection, angularDeflection, outOfMemory) &&
           AppendTriangulation(shape, positions, indices, faceIds, minCorner, maxCorner, outOfMemory);
}

void TessellateShapeToMesh(const TopoDS_Shape& shape, TriMesh& mesh, std::vector<int>* faceIds) {
    // The helpers append, so a mesh used before has to be emptied first.
    mesh = TriMesh();
    if (faceIds) faceIds->clear();
    if (shape.IsNull()) return;

    // Half a tessellation would pass for the whole solid: an exception leaves nothing.
    if (!AppendShapeTriangles(shape, kLinearDeflection, kAngularDeflection, mesh.positions,
                              mesh.indices, faceIds)) {
        mesh = TriMesh();
        if (faceIds) faceIds->clear();
        return;
    }

    if (!mesh.positions.empty() && !mesh.indices.empty()) {
        IndexedMesh split =
            SplitNormalsByCreaseAngle(mesh.positions, mesh.indices, kDisplayCreaseAngleDeg);
        // Vertices and indices are replaced together: from here on the indices number the split
        // vertices, no longer the nodes in positions.
        mesh.vertexData = std::move(split.vertices);
        mesh.indices = std::move(split.indices);
    }
}
