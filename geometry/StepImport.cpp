// OCC_CATCH_SIGNALS below turns faults into exceptions, as the Open CASCADE
// libraries themselves are built to; it must precede every Open CASCADE header.
#define OCC_CONVERT_SIGNALS

#include "geometry/StepImport.h"

#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepLib.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <OSD.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_ErrorHandler.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <gp_Pnt.hxx>

#include <algorithm>
#include <array>
#include <csignal>
#include <exception>
#include <fenv.h>
#include <limits>
#include <mutex>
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

// A corrupt STEP file can make the reader follow a missing entity and fault.
// For the length of one import Open CASCADE's handlers turn such faults into
// exceptions, which the reader's own guards and ours catch; the process's
// handlers and floating-point traps come back afterwards.
class FaultsAsExceptions {
public:
    FaultsAsExceptions() : lock_(Mutex()) {
        traps_ = fegetexcept();
        for (int s = 1; s < kSignals; ++s) saved_[s].valid = sigaction(s, nullptr, &saved_[s].action) == 0;
        OSD::SetSignal(OSD_SignalMode_Set, Standard_False);
        for (int s = 1; s < kSignals; ++s)
            if (!IsFault(s)) Restore(s);
    }
    ~FaultsAsExceptions() {
        for (int s = 1; s < kSignals; ++s) Restore(s);
        fedisableexcept(FE_ALL_EXCEPT);
        if (traps_ > 0) feenableexcept(traps_);
    }
    FaultsAsExceptions(const FaultsAsExceptions&) = delete;
    FaultsAsExceptions& operator=(const FaultsAsExceptions&) = delete;

private:
    static constexpr int kSignals = 32;  // the standard signals, which Open CASCADE sets
    struct Saved {
        struct sigaction action {};
        bool valid = false;
    };
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static bool IsFault(int s) { return s == SIGSEGV || s == SIGBUS || s == SIGFPE || s == SIGILL; }
    void Restore(int s) {
        if (saved_[s].valid) sigaction(s, &saved_[s].action, nullptr);
    }
    std::lock_guard<std::mutex> lock_;
    int traps_ = 0;
    std::array<Saved, kSignals> saved_{};
};

bool ReadStepFile(STEPControl_Reader& reader, const std::string& file) {
    try {
        OCC_CATCH_SIGNALS
        return reader.ReadFile(file.c_str()) == IFSelect_RetDone;
    } catch (const Standard_Failure&) {
    } catch (const std::exception&) {
    }
    return false;
}

// Null when the transfer fails or raises.
TopoDS_Shape TransferStep(STEPControl_Reader& reader) {
    try {
        OCC_CATCH_SIGNALS
        reader.TransferRoots();
        return reader.OneShape();
    } catch (const Standard_Failure&) {
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

ImportResult LoadStep(const std::filesystem::path& path, double linearDeflection,
                      double angularDeflection) {
    ImportResult result;
    const FaultsAsExceptions faults;
    STEPControl_Reader reader;
    if (!ReadStepFile(reader, path.string())) {
        result.error = "STEP read failed (ReadFile).";
        return result;
    }
    const TopoDS_Shape shape = TransferStep(reader);
    if (shape.IsNull()) {
        result.error = "STEP transfer produced null shape.";
        return result;
    }

    TriMesh mesh;
    constexpr float inf = std::numeric_limits<float>::infinity();
    mesh.boundsMin = glm::vec3(inf);
    mesh.boundsMax = glm::vec3(-inf);
    // A mesher that raised leaves no usable triangulation either.
    const bool meshed = AppendShapeTriangles(shape, linearDeflection, angularDeflection, mesh.positions,
                                             mesh.indices, nullptr, &mesh.boundsMin, &mesh.boundsMax);
    if (!meshed || mesh.positions.empty() || mesh.indices.empty()) {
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
