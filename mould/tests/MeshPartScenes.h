#pragma once
// Scenes of mesh parts (as STL imports give them) in a dynamic box, fed from the
// fixture's perimeter the way a user lays them out: a radial sprue, a runner, a
// tapered gate whose sub-runner is snapped to the runner, a vent and two pins.

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "geometry/MeshBooleans.h"
#include "mould/MouldGenerator.h"
#include "MouldTestScenes.h"
#include "scene/BoxFixture.h"
#include "scene/FeaturePlacement.h"
#include "scene/RunnerSystem.h"
#include "scene/SprueGeometry.h"

namespace mouldtest {

/// A closed mesh over the rectangle [-hx, hx] x [-hz, hz]: bottom at floor(x, z), sides
/// straight up, top at height(x, z). `rows` extra rings of vertices go round the
/// sides at the given heights (for a row exactly on a plane).
inline SceneObject HeightfieldPart(float hx, float hz, const std::function<float(float, float)>& floor,
                                   const std::function<float(float, float)>& height, int nx, int nz,
                                   const std::vector<float>& rows, const std::string& name) {
    SceneObject body;
    body.kind = 1;
    body.name = name;
    std::vector<float>& p = body.positions;
    std::vector<uint32_t>& t = body.indices;
    auto vertex = [&](float x, float y, float z) {
        p.insert(p.end(), {x, y, z});
        return uint32_t(p.size() / 3 - 1);
    };
    auto x = [&](int i) { return -hx + 2 * hx * float(i) / float(nx); };
    auto z = [&](int k) { return -hz + 2 * hz * float(k) / float(nz); };
    std::vector<uint32_t> top((nx + 1) * (nz + 1)), bottom(top.size());
    for (int i = 0; i <= nx; ++i)
        for (int k = 0; k <= nz; ++k) {
            top[i * (nz + 1) + k] = vertex(x(i), height(x(i), z(k)), z(k));
            bottom[i * (nz + 1) + k] = vertex(x(i), floor(x(i), z(k)), z(k));
        }
    for (int i = 0; i < nx; ++i)
        for (int k = 0; k < nz; ++k) {
            const int a = i * (nz + 1) + k, b = a + nz + 1, c = b + 1, d = a + 1;
            t.insert(t.end(), {top[a], top[d], top[c], top[a], top[c], top[b]});
            t.insert(t.end(), {bottom[a], bottom[b], bottom[c], bottom[a], bottom[c], bottom[d]});
        }
    // The rim, anticlockwise seen from above (x right, z down the page): a closed loop.
    std::vector<int> rim;
    for (int i = 0; i < nx; ++i) rim.push_back(i * (nz + 1));
    for (int k = 0; k < nz; ++k) rim.push_back(nx * (nz + 1) + k);
    for (int i = nx; i > 0; --i) rim.push_back(i * (nz + 1) + nz);
    for (int k = nz; k > 0; --k) rim.push_back(k);
    const size_t n = rim.size();
    // Columns of side vertices from the bottom up: bottom, the rows, top.
    std::vector<std::vector<uint32_t>> column(n);
    for (size_t j = 0; j < n; ++j) {
        const int g = rim[j];
        column[j].push_back(bottom[g]);
        const float* q = &p[3 * size_t(top[g])];
        const float y0 = p[3 * size_t(bottom[g]) + 1];
        for (float y : rows)
            if (y > y0 && y < q[1]) column[j].push_back(vertex(q[0], y, q[2]));
        column[j].push_back(top[g]);
    }
    for (size_t j = 0; j < n; ++j) {
        const std::vector<uint32_t>& a = column[j];
        const std::vector<uint32_t>& b = column[(j + 1) % n];
        // Both columns hold the same rows only when their tops clear them alike: fan
        // the taller one into the shorter one's last step.
        size_t ia = 0, ib = 0;
        while (ia + 1 < a.size() || ib + 1 < b.size()) {
            const float ya = ia + 1 < a.size() ? p[3 * size_t(a[ia + 1]) + 1] : 1e30f;
            const float yb = ib + 1 < b.size() ? p[3 * size_t(b[ib + 1]) + 1] : 1e30f;
            if (ya <= yb) {
                t.insert(t.end(), {a[ia], a[ia + 1], b[ib]});
                ++ia;
            } else {
                t.insert(t.end(), {a[ia], b[ib + 1], b[ib]});
                ++ib;
            }
        }
    }
    return body;
}

/// Outline of a box fixture in plan (x, z).
inline std::vector<glm::vec2> BoxOutline(const BoxHalves& h) {
    return {{h.topMin.x, h.topMin.z}, {h.topMax.x, h.topMin.z}, {h.topMax.x, h.topMax.z}, {h.topMin.x, h.topMax.z}};
}

/// A dynamic box around mesh parts, the features placed as the viewport places them.
struct MeshPartScene : SceneLists {
    BoxHalves box;
    std::vector<glm::vec2> outline;

    void FitBox(const glm::vec3& clearance = glm::vec3(10.0f)) {
        glm::vec3 lo(0.0f), hi(0.0f);
        for (const SceneObject& o : objects) GrowBoundsTransformed(lo, hi, o.positions, o.GetModelMatrix());
        box = DynamicBoxHalves(lo, hi, clearance);
        fixtures.clear();
        fixtures.push_back(BoxBody(box.topMin, box.topMax, "Top"));
        fixtures.push_back(BoxBody(box.bottomMin, box.bottomMax, "Bottom"));
        outline = BoxOutline(box);
    }
    /// A radial sprue from the perimeter point nearest (x, z).
    void PerimeterSprue(float x, float z) {
        InjectionPoint p;
        p.label = "Fixture Perimeter";
        p.x = x;
        p.z = z;
        p.type = 0;
        p.perimeter = true;
        std::vector<PlacedMesh> parts;
        for (const SceneObject& o : objects) parts.push_back({&o.positions, &o.indices, o.GetModelMatrix()});
        SprueSettings s;
        s.fromHost = true;
        s.draftAngleDeg = 0.0f;  // what the card sets for a radial point
        ComputeSprue(sprue, p, glm::mat4(1.0f), outline, parts, s);
    }
    void Runner(const glm::vec3& end) {
        RunnerFeature r;
        r.point = end;
        runners.push_back(r);
        AnchorRunnerPath(runners.back(), sprue);
    }
    /// A gate at p on part 0 facing n; its sub-runner edited to end where the runner
    /// system is nearest `towards`.
    void Gate(const glm::vec3& p, const glm::vec3& n, const glm::vec3& towards) {
        GateFeature gate;
        SeatOnPart(gate, objects, 0, p, n);
        MakeTwoNodePath(gate.subPath, gate.point.worldPos, towards);
        UpdateGateAnchor(gate, sprue, runners);
        SnapGateToRunner(gate, sprue, runners);
        gates.push_back(gate);
    }
    void Vent(const glm::vec3& p, const glm::vec3& n) { vents.push_back(PlacedVent(objects, 0, p, n, outline, VentSettings{})); }
    void Pin(const glm::vec3& p) { ejectors.push_back(PointFeature{p}); }

    MouldScene Scene() {
        MouldScene s = SceneLists::Scene();
        s.fixtureKind = 2;
        s.meshToolpath = true;
        return s;
    }
};

}  // namespace mouldtest
