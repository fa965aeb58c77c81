#include "geometry/MeshToSolid.h"

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepBuilderAPI_MakeFace.hxx>
#include <BRepBuilderAPI_MakePolygon.hxx>
#include <BRepBuilderAPI_MakeSolid.hxx>
#include <BRepBuilderAPI_Sewing.hxx>
#include <BRepLib.hxx>
#include <BRep_Builder.hxx>
#include <BRep_Tool.hxx>
#include <Geom_Plane.hxx>
#include <Message_ProgressIndicator.hxx>
#include <Message_ProgressScope.hxx>
#include <Precision.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Edge.hxx>
#include <TopoDS_Face.hxx>
#include <TopoDS_Shell.hxx>
#include <TopoDS_Solid.hxx>
#include <TopoDS_Vertex.hxx>
#include <TopoDS_Wire.hxx>
#include <gp_Ax3.hxx>
#include <gp_Pnt.hxx>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>

#include <unistd.h>

#include "geometry/TypedNumber.h"

namespace {

using Clock = std::chrono::steady_clock;

uint64_t ResidentBytes() {
    long pages[2] = {0, 0};
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages[0], &pages[1]) != 2) pages[1] = 0;
        std::fclose(statm);
    }
    return uint64_t(std::max(0L, pages[1])) * uint64_t(::sysconf(_SC_PAGESIZE));
}

std::string Rounded(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", value);
    return text;
}


// The build's limits and its progress: asked between pieces of work, it says whether
// to stop, and why.
class BuildWatch {
public:
    BuildWatch(size_t triangles, const SolidBuildLimits& limits, const SolidBuildProgress& progress)
        : triangles_(triangles), limits_(limits), progress_(progress), start_(Clock::now()),
          startBytes_(ResidentBytes()), checked_(start_), shown_(start_) {}

    /// False once past a limit; `done` (0 to 1) goes to the progress a few times a second.
    bool Going(double done) {
        if (!why_.empty()) return false;
        const Clock::time_point now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - start_).count();
        if (limits_.seconds > 0.0 && seconds > limits_.seconds) {
            why_ = "took longer than the " + Rounded(limits_.seconds) + " s allowed";
            return false;
        }
        // The resident size costs a file read: a few times a second is enough.
        if (limits_.memoryBytes > 0 && now - checked_ > std::chrono::milliseconds(50)) {
            checked_ = now;
            const uint64_t bytes = ResidentBytes();
            if (bytes > startBytes_ && bytes - startBytes_ > limits_.memoryBytes) {
                why_ = "needed more than the " + ByteSizeText(limits_.memoryBytes) + " of memory allowed";
                return false;
            }
        }
        if (progress_ && now - shown_ > std::chrono::milliseconds(100)) {
            shown_ = now;
            progress_(std::clamp(done, 0.0, 1.0));
        }
        return true;
    }

    bool Stopped() const { return !why_.empty(); }

    std::string Refusal() const {
        return "The mesh was not made a solid: building it from its " + WithThousands(triangles_) +
               " triangles " + why_ + " for that many.";
    }

private:
    size_t triangles_;
    SolidBuildLimits limits_;
    const SolidBuildProgress& progress_;
    Clock::time_point start_;
    uint64_t startBytes_;
    Clock::time_point checked_, shown_;
    std::string why_;
};

// The sewing asks this whether to stop, between pieces of its work.
class SewingWatch : public Message_ProgressIndicator {
public:
    SewingWatch(BuildWatch& watch, double from, double to) : watch_(watch), from_(from), to_(to) {}
    Standard_Boolean UserBreak() override { return !watch_.Going(from_ + (to_ - from_) * GetPosition()); }
    void Show(const Message_ProgressScope&, const Standard_Boolean) override {}

private:
    BuildWatch& watch_;
    double from_, to_;
};

// A triangle both paths use: distinct indices within the positions, no edge under 1e-7.
struct Usable {
    uint32_t v[3];
    gp_Pnt p[3];
};

std::vector<Usable> UsableTriangles(const std::vector<float>& positions, const std::vector<uint32_t>& indices) {
    std::vector<Usable> usable;
    usable.reserve(indices.size() / 3);
    const size_t values = positions.size();
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        Usable u{{indices[t], indices[t + 1], indices[t + 2]}, {}};
        if (u.v[0] == u.v[1] || u.v[1] == u.v[2] || u.v[0] == u.v[2]) continue;
        if (3 * size_t(u.v[0]) + 2 >= values || 3 * size_t(u.v[1]) + 2 >= values || 3 * size_t(u.v[2]) + 2 >= values)
            continue;
        for (int k = 0; k < 3; ++k) {
            const size_t i = 3 * size_t(u.v[k]);
            u.p[k] = gp_Pnt(positions[i], positions[i + 1], positions[i + 2]);
        }
        // Not-a-number corners fail these tests too.
        if (!(u.p[0].Distance(u.p[1]) >= 1e-7) || !(u.p[1].Distance(u.p[2]) >= 1e-7) ||
            !(u.p[2].Distance(u.p[0]) >= 1e-7))
            continue;
        usable.push_back(u);
    }
    return usable;
}

// One side of a triangle: the edge's key (smaller index high), and where it sits.
struct Side {
    uint64_t key;
    uint32_t slot;  // 3 * triangle + side
    bool forward;   // runs from the smaller index to the larger
};

// Each side's edge number and whether the side runs the edge's way, when every edge
// is shared by exactly two sides running opposite ways; empty otherwise.
bool ClosedEdges(const std::vector<Usable>& triangles, std::vector<uint32_t>& edgeOfSide, std::vector<bool>& sideForward,
                 std::vector<std::pair<uint32_t, uint32_t>>& edgeEnds) {
    std::vector<Side> sides;
    sides.reserve(3 * triangles.size());
    for (size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = triangles[t].v[k], b = triangles[t].v[(k + 1) % 3];
            const uint32_t lo = std::min(a, b), hi = std::max(a, b);
            sides.push_back({(uint64_t(lo) << 32) | hi, uint32_t(3 * t + k), a < b});
        }
    std::sort(sides.begin(), sides.end(), [](const Side& x, const Side& y) { return x.key < y.key; });
    edgeOfSide.assign(sides.size(), 0);
    sideForward.assign(sides.size(), false);
    edgeEnds.clear();
    edgeEnds.reserve(sides.size() / 2);
    for (size_t i = 0; i < sides.size(); i += 2) {
        if (i + 1 >= sides.size() || sides[i + 1].key != sides[i].key) return false;
        if (i + 2 < sides.size() && sides[i + 2].key == sides[i].key) return false;  // more than two faces
        if (sides[i].forward == sides[i + 1].forward) return false;                   // not oriented alike
        const uint32_t edge = uint32_t(edgeEnds.size());
        edgeEnds.emplace_back(uint32_t(sides[i].key >> 32), uint32_t(sides[i].key & 0xffffffffu));
        for (const Side& s : {sides[i], sides[i + 1]}) {
            edgeOfSide[s.slot] = edge;
            sideForward[s.slot] = s.forward;
        }
    }
    return true;
}

// A closed mesh as a solid (several pieces: a compound of closed shells): one vertex a
// mesh vertex, one edge a mesh edge, one planar face a triangle, no sewing. Null when a
// triangle has no plane (its corners in a line).
TopoDS_Shape AssembleClosed(const std::vector<Usable>& triangles, const std::vector<uint32_t>& edgeOfSide,
                            const std::vector<bool>& sideForward,
                            const std::vector<std::pair<uint32_t, uint32_t>>& edgeEnds, size_t vertexCount,
                            BuildWatch& watch) {
    const double tolerance = Precision::Confusion();
    BRep_Builder builder;
    std::vector<TopoDS_Vertex> vertices(vertexCount);
    std::vector<gp_Pnt> points(vertexCount);
    for (const Usable& t : triangles)
        for (int k = 0; k < 3; ++k) points[t.v[k]] = t.p[k];
    auto vertex = [&](uint32_t i) -> const TopoDS_Vertex& {
        if (vertices[i].IsNull()) builder.MakeVertex(vertices[i], points[i], tolerance);
        return vertices[i];
    };
    // A fifth of the work for the edges, the rest for the faces.
    std::vector<TopoDS_Edge> edges(edgeEnds.size());
    for (size_t e = 0; e < edgeEnds.size(); ++e) {
        if (e % 1024 == 0 && !watch.Going(0.2 * double(e) / double(edgeEnds.size()))) return {};
        BRepBuilderAPI_MakeEdge maker(vertex(edgeEnds[e].first), vertex(edgeEnds[e].second));
        if (!maker.IsDone()) return {};
        edges[e] = maker.Edge();
    }
    // Pieces that share no edge become shells of their own, as sewing would leave them.
    std::vector<uint32_t> piece(triangles.size());
    for (size_t t = 0; t < piece.size(); ++t) piece[t] = uint32_t(t);
    auto root = [&](uint32_t t) {
        while (piece[t] != t) t = piece[t] = piece[piece[t]];
        return t;
    };
    std::vector<uint32_t> firstSide(edgeEnds.size(), UINT32_MAX);
    for (size_t side = 0; side < edgeOfSide.size(); ++side) {
        uint32_t& first = firstSide[edgeOfSide[side]];
        if (first == UINT32_MAX)
            first = uint32_t(side / 3);
        else
            piece[root(uint32_t(side / 3))] = root(first);
    }
    std::vector<int> shellOf(triangles.size(), -1);
    std::vector<TopoDS_Shell> shells;
    std::vector<double> volumes;  // six times each shell's signed volume
    for (size_t t = 0; t < triangles.size(); ++t) {
        int& shell = shellOf[root(uint32_t(t))];
        if (shell < 0) {
            shell = int(shells.size());
            shells.emplace_back();
            builder.MakeShell(shells.back());
            volumes.push_back(0.0);
        }
        shellOf[t] = shell;
    }
    for (size_t t = 0; t < triangles.size(); ++t) {
        if (t % 1024 == 0 && !watch.Going(0.2 + 0.8 * double(t) / double(triangles.size()))) return {};
        const gp_Pnt* p = triangles[t].p;
        const gp_Vec normal = gp_Vec(p[0], p[1]).Crossed(gp_Vec(p[0], p[2]));
        if (!(normal.Magnitude() > 1e-14)) return {};
        TopoDS_Wire wire;
        builder.MakeWire(wire);
        for (int k = 0; k < 3; ++k) {
            const size_t side = 3 * t + size_t(k);
            // The side runs from corner k to corner k + 1, the edge from its smaller index.
            builder.Add(wire, edges[edgeOfSide[side]].Oriented(sideForward[side] ? TopAbs_FORWARD : TopAbs_REVERSED));
        }
        wire.Closed(Standard_True);
        TopoDS_Face face;
        builder.MakeFace(face, new Geom_Plane(gp_Ax3(p[0], gp_Dir(normal), gp_Dir(gp_Vec(p[0], p[1])))), tolerance);
        builder.Add(face, wire);
        builder.Add(shells[size_t(shellOf[t])], face);
        volumes[size_t(shellOf[t])] += gp_Vec(p[0].XYZ()).Dot(gp_Vec(p[1].XYZ()).Crossed(gp_Vec(p[2].XYZ())));
    }
    // A mesh wound inward encloses negative volume: its shell goes in turned over.
    // (Open CASCADE's own orienting classifies a point against every face: seconds.)
    for (size_t i = 0; i < shells.size(); ++i) {
        shells[i].Closed(Standard_True);
        if (volumes[i] < 0.0) shells[i].Reverse();
    }
    if (shells.size() > 1) {
        TopoDS_Compound pieces;
        builder.MakeCompound(pieces);
        for (const TopoDS_Shell& shell : shells) builder.Add(pieces, shell);
        return pieces;
    }
    TopoDS_Solid solid;
    builder.MakeSolid(solid);
    builder.Add(solid, shells.front());
    return solid;
}

TopoDS_Shape Sew(const std::vector<Usable>& triangles, double tolerance, BuildWatch& watch) {
    TopoDS_Shape sewn;
    try {
        BRepBuilderAPI_Sewing sewing(tolerance, Standard_True, Standard_True, Standard_True, Standard_False);
        size_t faces = 0;
        // A quarter of the work for the faces, the rest for the sewing.
        for (size_t t = 0; t < triangles.size(); ++t) {
            if (t % 256 == 0 && !watch.Going(0.25 * double(t) / double(triangles.size()))) return {};
            const gp_Pnt* p = triangles[t].p;
            if (AddTriangleFace(sewing, p[0], p[1], p[2])) ++faces;
        }
        if (faces == 0) return {};
        Handle(SewingWatch) sewingWatch = new SewingWatch(watch, 0.25, 1.0);
        sewing.Perform(sewingWatch->Start());
        if (watch.Stopped()) return {};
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

}  // namespace

SolidBuildLimits SolidBuildLimitsFor(size_t triangles) {
    SolidBuildLimits limits;
    limits.seconds = std::min(120.0, 10.0 + 1e-3 * double(triangles));
    limits.memoryBytes = std::min(uint64_t(4) << 30, (uint64_t(256) << 20) + uint64_t(triangles) * 12288);
    return limits;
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
                         const glm::vec3& minCorner, const glm::vec3& maxCorner, std::string* refusal,
                         const SolidBuildProgress& progress, const SolidBuildLimits* limits) {
    if (refusal) refusal->clear();
    if (indices.size() < 3 || positions.size() < 9) return {};
    const size_t triangleCount = indices.size() / 3;
    BuildWatch watch(triangleCount, limits ? *limits : SolidBuildLimitsFor(triangleCount), progress);
    TopoDS_Shape shape;
    try {
        const std::vector<Usable> triangles = UsableTriangles(positions, indices);
        if (triangles.empty()) return {};
        std::vector<uint32_t> edgeOfSide;
        std::vector<bool> sideForward;
        std::vector<std::pair<uint32_t, uint32_t>> edgeEnds;
        if (ClosedEdges(triangles, edgeOfSide, sideForward, edgeEnds)) {
            try {
                shape = AssembleClosed(triangles, edgeOfSide, sideForward, edgeEnds, positions.size() / 3, watch);
            } catch (const Standard_Failure&) {
                shape.Nullify();
            }
        }
        // An open mesh, or a closed one with a triangle that has no plane, is sewn.
        if (shape.IsNull() && !watch.Stopped())
            shape = Sew(triangles, MeshSewingTolerance(minCorner, maxCorner), watch);
    } catch (const std::bad_alloc&) {
        if (refusal)
            *refusal = "The mesh was not made a solid: the program ran out of memory building it from its " +
                       WithThousands(triangleCount) + " triangles.";
        return {};
    }
    if (watch.Stopped()) {
        if (refusal) *refusal = watch.Refusal();
        return {};
    }
    if (progress) progress(1.0);
    return shape;
}

bool AddTriangleFace(BRepBuilderAPI_Sewing& sewing, const gp_Pnt& a, const gp_Pnt& b, const gp_Pnt& c) {
    try {
        BRepBuilderAPI_MakePolygon polygon(a, b, c, Standard_True);
        if (!polygon.IsDone()) return false;
        BRepBuilderAPI_MakeFace face(polygon.Wire(), Standard_True);
        if (!face.IsDone()) return false;
        sewing.Add(face.Face());
        return true;
    } catch (const Standard_Failure&) {
        return false;
    }
}
