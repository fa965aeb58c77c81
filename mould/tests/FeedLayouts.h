#pragma once
// Seeded random feed layouts over three parts built in code, on the solid or the mesh
// path, and the independent checks of a finished run: the halves and the shot closed,
// and the box the halves plus what fills it. Shared by the layout sweep benchmark and
// the tests of single layouts.
//
// The layouts: sprue kind (radial from the perimeter, axial beside the part or straight
// into it), place, radius and draft; one or two runners, their ends and diameter; a
// tapered gate per runner on a random side face of the part, its radius, draft and
// sub-runner size. The parts: the filleted housing with holes and a blind pocket, a rod
// lying across the parting plane, a block with four side pockets that reach 1 mm below
// the parting plane and 7 mm above it (nearly orphaned: the parting check moves them)
// and a through hole;
// on the mesh path each tessellated as an STL import gives it. A dynamic box around it.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <BRepAlgoAPI_Common.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Tool.hxx>
#include <Standard_Failure.hxx>
#include <TopExp.hxx>
#include <TopTools_IndexedDataMapOfShapeListOfShape.hxx>
#include <TopoDS.hxx>
#include <gp_Ax2.hxx>

#include <glm/gtc/type_ptr.hpp>

#include "geometry/MeshBooleans.h"
#include "geometry/ShapeTessellation.h"
#include "geometry/SolidShapes.h"
#include "mould/SolidBooleans.h"
#include "HousingFixture.h"
#include "MeshPartScenes.h"

namespace feedlayouts {

using mouldtest::MeshPartScene;
using mouldtest::Volume;

// ---- The parts -------------------------------------------------------------------

inline TopoDS_Shape Rod() {
    return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(-20, 0, 0), gp_Dir(1, 0, 0)), 8.0, 40.0).Shape();
}

inline TopoDS_Shape PocketBlock() {
    TopoDS_Shape block = MakeBoxShape({-25, -8, -15}, {25, 8, 15});
    std::vector<TopoDS_Shape> tools;
    for (double x : {-15.0, 15.0})
        for (double z : {-15.0, 15.0})
            tools.push_back(MakeBoxShape(glm::vec3(float(x) - 4, -1, float(z) - 8), glm::vec3(float(x) + 4, 7, float(z) + 8)));
    tools.push_back(housing::Cylinder(0, 0, 3.0, -9, 9));
    for (const TopoDS_Shape& t : tools) {
        TopoDS_Shape cut;
        BooleanCut(block, t, cut, 0.0);
        block = cut;
    }
    return housing::Unified(block);
}

struct Part {
    const char* name;
    TopoDS_Shape shape;
    IndexedMesh mesh;  // welded tessellation
};

inline const std::vector<Part>& Parts() {
    static const std::vector<Part> parts = [] {
        std::vector<Part> out{{"housing", housing::Housing(), {}}, {"rod", Rod(), {}}, {"pocket block", PocketBlock(), {}}};
        for (Part& p : out) {
            IndexedMesh raw;
            AppendShapeTriangles(p.shape, 0.05, 0.5, raw.vertices, raw.indices);
            p.mesh = CheckWatertight(raw).mesh;
        }
        return out;
    }();
    return parts;
}

inline SceneObject Body(const Part& part, bool mesh) {
    SceneObject body;
    body.name = std::string(part.name) + (mesh ? ".stl" : ".step");
    body.positions = part.mesh.vertices;
    body.indices = part.mesh.indices;
    if (mesh) {
        body.kind = 1;
    } else {
        body.shape = part.shape;
        body.hasShape = true;
    }
    return body;
}

// ---- One layout ------------------------------------------------------------------

struct Layout {
    int part = 0;
    std::string text;  // what was drawn, for the record
};

inline Layout BuildLayout(int index, bool mesh, MeshPartScene& s, MouldSettings& settings) {
    std::mt19937 draw(uint32_t(1000003u * uint32_t(index) + 17u));
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto between = [&](float a, float b) { return a + (b - a) * unit(draw); };
    Layout layout;
    layout.part = index % 3;
    const Part& part = Parts()[size_t(layout.part)];
    s.objects.push_back(Body(part, mesh));
    s.FitBox(glm::vec3(12.0f));
    const glm::vec3 lo = s.box.bottomMin, hi = s.box.topMax;
    glm::vec3 plo, phi;
    part.mesh.ComputeBounds(plo, phi);

    const int kind = int(3.0f * unit(draw)) % 3;
    SprueSettings sprueSettings;
    sprueSettings.fromHost = true;
    sprueSettings.radius = between(1.5f, 3.5f);
    sprueSettings.draftAngleDeg = between(0.0f, 3.0f);
    sprueSettings.coldSlugDepth = between(2.0f, 6.0f);
    InjectionPoint point;
    char text[256];
    if (kind == 0) {
        const int side = int(4.0f * unit(draw)) % 4;
        const float t = between(0.1f, 0.9f);
        point.perimeter = true;
        point.type = 0;
        point.label = "Fixture Perimeter";
        point.x = side < 2 ? (side == 0 ? hi.x : lo.x) : lo.x + t * (hi.x - lo.x);
        point.z = side < 2 ? lo.z + t * (hi.z - lo.z) : (side == 2 ? hi.z : lo.z);
    } else {
        // Axial from the top: anywhere over the box (kind 1) or over the part (kind 2).
        const glm::vec2 xz = kind == 1 ? glm::vec2(between(lo.x + 5, hi.x - 5), between(lo.z + 5, hi.z - 5))
                                       : glm::vec2(between(plo.x, phi.x), between(plo.z, phi.z));
        point = MakeTopInjectionPoint(glm::mat4(1.0f), hi.y, xz, "Top");
    }
    std::vector<PlacedMesh> placed;
    for (const SceneObject& o : s.objects) placed.push_back({&o.positions, &o.indices, o.GetModelMatrix()});
    ComputeSprue(s.sprue, point, glm::mat4(1.0f), s.outline, placed, sprueSettings);
    std::snprintf(text, sizeof text, "%s, sprue %s at (%.2f, %.2f) r %.2f draft %.2f%s", part.name,
                  kind == 0 ? "radial" : "axial", point.x, point.z, sprueSettings.radius, sprueSettings.draftAngleDeg,
                  s.sprue.isDirectInjection ? " direct" : "");
    layout.text = text;

    settings.runnerDiameter = between(3.0f, 7.0f);
    settings.gate.radius = between(0.8f, 2.0f);
    settings.gate.draftAngleDeg = between(0.0f, 4.0f);
    settings.gate.subRunnerHalfSize = between(1.5f, 3.5f);
    if (s.sprue.isDirectInjection || !s.sprue.hasPartingPoint) return layout;

    // Side faces of the part for the gates: triangles whose normal lies near the plane.
    const IndexedMesh& m = part.mesh;
    std::vector<size_t> sides;
    std::vector<double> area;
    double total = 0.0;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const glm::vec3 a = glm::make_vec3(&m.vertices[3 * m.indices[t]]);
        const glm::vec3 b = glm::make_vec3(&m.vertices[3 * m.indices[t + 1]]);
        const glm::vec3 c = glm::make_vec3(&m.vertices[3 * m.indices[t + 2]]);
        const glm::vec3 n = glm::cross(b - a, c - a);
        const float len = glm::length(n);
        if (len < 1e-9f || std::abs(n.y / len) > 0.5f) continue;
        sides.push_back(t);
        total += 0.5 * len;
        area.push_back(total);
    }
    const int runners = 1 + int(2.0f * unit(draw)) % 2;
    for (int k = 0; k < runners; ++k) {
        if (sides.empty()) {
            s.Runner(glm::vec3(between(lo.x + 6, hi.x - 6), 0.0f, between(lo.z + 6, hi.z - 6)));
            continue;
        }
        const double pick = total * double(unit(draw));
        const size_t j = size_t(std::lower_bound(area.begin(), area.end(), pick) - area.begin());
        const size_t t = sides[std::min(j, sides.size() - 1)];
        const glm::vec3 a = glm::make_vec3(&m.vertices[3 * m.indices[t]]);
        const glm::vec3 b = glm::make_vec3(&m.vertices[3 * m.indices[t + 1]]);
        const glm::vec3 c = glm::make_vec3(&m.vertices[3 * m.indices[t + 2]]);
        const float u = unit(draw), v = unit(draw);
        const float su = std::sqrt(u);
        const glm::vec3 p = (1 - su) * a + su * (1 - v) * b + su * v * c;
        const glm::vec3 n = glm::normalize(glm::cross(b - a, c - a));
        // The runner ends out from the gate, as a user draws it, somewhat to one side.
        const glm::vec3 side = glm::normalize(glm::vec3(-n.z, 0.0f, n.x) + glm::vec3(1e-6f, 0.0f, 0.0f));
        glm::vec3 end = p + between(5.0f, 11.0f) * glm::normalize(glm::vec3(n.x, 0.0f, n.z) + glm::vec3(1e-6f, 0, 0)) +
                        between(-6.0f, 6.0f) * side;
        end = glm::vec3(std::clamp(end.x, lo.x + 4, hi.x - 4), 0.0f, std::clamp(end.z, lo.z + 4, hi.z - 4));
        s.Runner(end);
        s.Gate(p, n, end);
        std::snprintf(text, sizeof text, "; runner to (%.2f, %.2f), gate at (%.2f, %.2f, %.2f)", end.x, end.z, p.x, p.y,
                      p.z);
        layout.text += text;
    }
    std::snprintf(text, sizeof text, "; runner d %.2f, gate r %.2f draft %.2f, sub-runner %.2f",
                  settings.runnerDiameter, settings.gate.radius, settings.gate.draftAngleDeg,
                  settings.gate.subRunnerHalfSize);
    layout.text += text;
    return layout;
}

// ---- Checks of a finished run -----------------------------------------------------

using mouldtest::BadEdgeCount;

// The mesh with its equal positions made one vertex (a display mesh is split at creases).
inline IndexedMesh JoinedMesh(const IndexedMesh& m) {
    std::map<std::array<float, 3>, uint32_t> number;
    IndexedMesh out;
    std::vector<uint32_t> id(m.vertices.size() / 3);
    for (size_t v = 0; v < id.size(); ++v) {
        const std::array<float, 3> p{m.vertices[3 * v], m.vertices[3 * v + 1], m.vertices[3 * v + 2]};
        const auto [at, added] = number.emplace(p, uint32_t(number.size()));
        if (added) out.vertices.insert(out.vertices.end(), p.begin(), p.end());
        id[v] = at->second;
    }
    for (uint32_t i : m.indices) out.indices.push_back(id[i]);
    return out;
}

// Open or over-shared edges of a mesh once its equal positions are one vertex.
inline size_t BadMeshEdges(const IndexedMesh& mesh) {
    const IndexedMesh m = JoinedMesh(mesh);
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const uint32_t a = m.indices[t + k], b = m.indices[t + (k + 1) % 3];
            if (a != b) ++edges[{std::min(a, b), std::max(a, b)}];
        }
    size_t bad = 0;
    for (const auto& [e, n] : edges) bad += n != 2;
    return bad;
}

struct Verdict {
    bool badEdges = false;
    double balance = 0.0;  // (box - halves - fill) / box
    bool balanceKnown = false;
    std::string why;  // when the balance is not known
};

inline Verdict Check(const MeshPartScene& s, const MouldOutputs& out, bool mesh) {
    Verdict v;
    const glm::vec3 lo = s.box.bottomMin, hi = s.box.topMax;
    const double box = double(hi.x - lo.x) * double(hi.y - lo.y) * double(hi.z - lo.z);
    double halves = 0.0;
    if (mesh) {
        for (const SceneObject& f : s.fixtures) {
            if (!f.hasResultMesh) continue;
            const IndexedMesh half = IndexedMesh::FromTriMesh(f.resultMesh);
            v.badEdges = v.badEdges || BadMeshEdges(half) > 0;
            halves += MeshVolume(half);
        }
        v.badEdges = v.badEdges || (out.shotPresent && BadMeshEdges(IndexedMesh::FromTriMesh(out.shotMesh)) > 0);
        if (out.castPresent) {
            IndexedMesh boxMesh = MakeBoxMeshIndexed(lo, hi), inside;
            std::string message;
            // The shot is the cast here (no vents, pins or inserts): it serves when the
            // cast's display mesh takes no boolean.
            if (MeshIntersection(JoinedMesh(IndexedMesh::FromTriMesh(out.castMesh)), boxMesh, inside, message) ||
                (out.shotPresent &&
                 MeshIntersection(JoinedMesh(IndexedMesh::FromTriMesh(out.shotMesh)), boxMesh, inside, message))) {
                v.balance = (box - halves - MeshVolume(inside)) / box;
                v.balanceKnown = true;
            } else {
                v.why = message;
            }
        } else {
            v.why = "no cast";
        }
        return v;
    }
    for (const SceneObject& f : s.fixtures) {
        if (!f.hasResultShape) continue;
        v.badEdges = v.badEdges || BadEdgeCount(f.resultShape) > 0;
        halves += Volume(f.resultShape);
    }
    v.badEdges = v.badEdges || (!out.shotShape.IsNull() && BadEdgeCount(out.shotShape) > 0);
    if (!out.castShape.IsNull()) {
        try {
            BRepAlgoAPI_Common common(out.castShape, MakeBoxShape(lo, hi));
            if (common.IsDone()) {
                v.balance = (box - halves - Volume(common.Shape())) / box;
                v.balanceKnown = true;
            }
        } catch (const Standard_Failure&) {
        }
    }
    return v;
}

}  // namespace feedlayouts
