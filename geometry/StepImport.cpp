#include "geometry/StepImport.h"

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepLib.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <gp_Pnt.hxx>

#include <algorithm>
#include <exception>
#include <limits>
#include <string>

#include "geometry/ShapeTessellation.h"


namespace {

// A compound counts only when it holds a solid somewhere inside.
bool CountsAsSolid(const TopoDS_Shape& shape) {
    switch (shape.ShapeType()) {
        case TopAbs_SOLID:
            return true;
        case TopAbs_COMPSOLID:
        case TopAbs_COMPOUND:
            return TopExp_Explorer(shape, TopAbs_SOLID).More();
        default:
            return false;
    }
}

std::string FailureText(const char* stage, const Standard_Failure& failure) {
    std::string text = std::string("STEP import failed (") + stage + ")";
    const char* message = failure.GetMessageString();
    if (message && *message) text += std::string(": ") + message;
    return text + ".";
}

}  // namespace

ImportResult LoadStep(const std::filesystem::path& path, double linearDeflection,
                      double angularDeflection) {
    ImportResult result;
    TopoDS_Shape shape;
    const char* stage = "ReadFile";
    try {
        STEPControl_Reader reader;
        const std::string file = path.string();
        if (reader.ReadFile(file.c_str()) != IFSelect_RetDone) {
            result.error = "STEP read failed (ReadFile).";
            return result;
        }
        stage = "TransferRoots";
        reader.TransferRoots();
        stage = "OneShape";
        shape = reader.OneShape();
    } catch (const Standard_Failure& failure) {
        result.error = FailureText(stage, failure);
        return result;
    } catch (const std::exception& e) {
        result.error = std::string("STEP import failed (") + stage + "): " + e.what() + ".";
        return result;
    }
    if (shape.IsNull()) {
        result.error = "STEP transfer produced null shape.";
        return result;
    }

    TriMesh mesh;
    constexpr float inf = std::numeric_limits<float>::infinity();
    mesh.boundsMin = glm::vec3(inf);
    mesh.boundsMax = glm::vec3(-inf);
    if (!AppendShapeTriangles(shape, linearDeflection, angularDeflection, mesh.positions,
                              mesh.indices, nullptr, &mesh.boundsMin, &mesh.boundsMax)) {
        result.error = "STEP import failed (meshing the shape raised an Open CASCADE error).";
        return result;
    }
    if (mesh.positions.empty() || mesh.indices.empty()) {
        result.error = "No triangulation data found. Try different mesh deflection or check file.";
        return result;
    }

    result.isSolid = CountsAsSolid(shape);
    result.shape = shape;
    result.hasShape = true;
    result.parts.push_back(std::move(mesh));
    return result;
}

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
