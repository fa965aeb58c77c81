/*
 * Builds plain values that a test can feed to the flow code in place of real parts, materials and
 * meshing. A grid from BoxTets goes through OkResult into the mesher's `next`, and Mesh hands it
 * back whatever surface it was given, so the grid fits the part only if the test uses the same
 * corners for both. The mesher's fields are the only state that lasts between calls.
 */
#pragma once
// Small fixtures of the 3D flow tests: boxes as moulded parts, structured tet grids of a box,
// a feed network with one gate, and a mesher port that counts its calls.

#include <cmath>

#include <glm/geometric.hpp>

#include "analysis/Flow3DDriver.h"
#include "analysis/PreviewState.h"
#include "geometry/Mesh.h"

namespace flow3dtest {

// The index is fixed at 0, the part that OneGateNetwork's last node refers to; a test with several
// parts must renumber the others.
inline MouldedPart BoxPart(glm::vec3 lo, glm::vec3 hi, const std::string& name = "Part 1") {
    const IndexedMesh m = MakeBoxMeshIndexed(lo, hi);
    MouldedPart p;
    p.index = 0;
    p.name = name;
    p.vertices = m.vertices;
    p.triangles = m.indices;
    return p;
}

/// A box of n cells per axis, each cube split into six positive tets around its diagonal.
inline MeshJobResult BoxTets(glm::dvec3 lo, glm::dvec3 hi, int nx, int ny, int nz) {
    MeshJobResult r;
    r.code = 0;
    r.seconds = 0.25;
    // Numbers nodes with x running fastest, then y, then z, the order in which the loops below
    // push them.
    auto id = [&](int i, int j, int k) { return int32_t((k * (ny + 1) + j) * (nx + 1) + i); };
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                r.xyz.push_back(lo.x + (hi.x - lo.x) * i / nx);
                r.xyz.push_back(lo.y + (hi.y - lo.y) * j / ny);
                r.xyz.push_back(lo.z + (hi.z - lo.z) * k / nz);
            }
    auto P = [&](int32_t v) { return glm::dvec3(r.xyz[3 * v], r.xyz[3 * v + 1], r.xyz[3 * v + 2]); };
    // The six orders of stepping along the axes from a cube's low corner to its high one. Every
    // cube is cut alike, so neighbours split their shared face along the same diagonal and the
    // grid has no gaps.
    static const int kPaths[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                for (const auto& path : kPaths) {
                    int c[3] = {i, j, k};
                    std::array<int32_t, 4> t{};
                    t[0] = id(c[0], c[1], c[2]);
                    for (int s = 0; s < 3; ++s) {
                        ++c[path[s]];
                        t[s + 1] = id(c[0], c[1], c[2]);
                    }
                    const glm::dvec3 a = P(t[0]), b = P(t[1]), cc = P(t[2]), d = P(t[3]);
                    // Odd orders come out mirrored: x, z, y gives a negative volume, and swapping
                    // two corners turns it positive.
                    if (glm::dot(b - a, glm::cross(cc - a, d - a)) < 0) std::swap(t[2], t[3]);
                    r.tets.insert(r.tets.end(), t.begin(), t.end());
                }
    return r;
}

/// Sprue inlet above a gate that drops onto the top face of the part at (cx, top, cz).
inline FeedNetwork OneGateNetwork(glm::vec3 mouth, float gateDiameter = 1.2f, bool withPartFeed = true) {
    FeedNetwork n;
    n.nodes.resize(4);
    n.nodes[0] = {mouth.x, mouth.y + 20.0f, mouth.z, FeedNodeKind::SprueInlet, -1, "Sprue inlet"};
    n.nodes[1] = {mouth.x, mouth.y + 3.0f, mouth.z, FeedNodeKind::Junction, -1, "Gate 1 feed"};
    n.nodes[2] = {mouth.x, mouth.y, mouth.z, FeedNodeKind::GateMouth, -1, "Gate 1"};
    n.nodes[3] = {mouth.x, mouth.y - 1.0f, mouth.z, FeedNodeKind::Part, 0, "Part 1"};
    n.sprueInlet = 0;
    // The lengths 17 and 3 repeat the node heights above (20 - 3 and 3 - 0), so change them
    // together.
    n.edges.push_back({0, 1, FeedEdgeType::Sprue, 17.0f, ChannelSection::Circle(4.0f), 0, "Sprue"});
    n.edges.push_back({1, 2, FeedEdgeType::Gate, 3.0f, ChannelSection::Circle(gateDiameter), 0, "Gate 1"});
    // Without this edge the part node stays in the list, but nothing leads to it.
    if (withPartFeed) n.edges.push_back({2, 3, FeedEdgeType::PartFeed, 0.0f, ChannelSection(), 0, ""});
    return n;
}

/// A polypropylene-like melt and a steel mould.
inline InjectionInputs Material() {
    InjectionInputs in;
    in.name = "Test PP";
    TestMaterial& m = in.material;
    m.melt_temp = 230;
    m.melt_temp_min = 200;
    m.melt_temp_max = 280;
    m.mould_temp = 40;
    m.no_flow_temp = 130;
    m.ejection_temp = 90;
    m.melt_density = 750;
    m.melt_specific_heat = 2500;
    m.melt_conductivity = 0.2;
    m.max_shear_rate = 100000;
    m.viscosity = {0.3, 30000, 1e13, 263.15, 0, 27, 51.6};
    return in;
}

inline MouldInputs Mould() {
    MouldInputs m;
    m.name = "Steel";
    m.material = kDefaultTestMouldMaterial;
    return m;
}

class CountingMesher : public Flow3DMesherPort {
public:
    int calls = 0;
    MeshWorkerResult next;
    MeshJobParams lastParams;
    size_t lastTriangles = 0;
    MeshWorkerResult Mesh(const MeshSurface& surface, const MeshJobParams& params, const std::string&,
                          AnalysisPrompts&) override {
        ++calls;
        lastParams = params;
        lastTriangles = surface.triangles.size() / 3;
        return next;
    }
};

inline MeshWorkerResult OkResult(const MeshJobResult& job) {
    MeshWorkerResult r;
    r.status = MeshWorkerStatus::Ok;
    r.job = job;
    r.totalSeconds = 1.5;
    return r;
}

}  // namespace flow3dtest
