/*
 * Prepares display data for the analysis views: what a view switch resets or hides, and the
 * triangles, lines and points to show, sorted into coloured groups. The builders do not depend on
 * each other and return their results by value from the caches, networks or meshes passed in.
 * EnsureShotFlowMesh differs: it builds the shot's flow mesh into PreviewState and keeps it there
 * for later calls. BuildThicknessView takes a mesh of that type together with its statistics.
 */
#include "analysis/SimViews.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>
#include <unordered_map>

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include "analysis/PreviewState.h"

OverlayStep PlanOverlayStep(int view, int lastView) {
    OverlayStep step;
    // A negative lastView means there is no earlier view to compare with. Otherwise the frame is
    // reset only on a switch between a volume view and another kind.
    step.resetFrame = lastView >= 0 && IsVolumeView(view) != IsVolumeView(lastView);
    step.hidePolylines = !(view >= 5 && view <= 16);
    // View 4 and the midplane views leave resetBar and clearOnly at their defaults.
    if (view != 4 && !IsMidplaneView(view)) {
        step.resetBar = !IsVolumeView(view);
        step.clearOnly = view <= 0;
    }
    return step;
}

std::vector<ResultGroup> BuildDraftViewGroups(const DraftDataCache& cache, const DraftCheckSettings& s) {
    std::vector<ResultGroup> groups(4);
    groups[0].colour = {0.68f, 0.28f, 0.85f};
    groups[1].colour = {0.92f, 0.16f, 0.16f};
    groups[2].colour = {0.95f, 0.80f, 0.10f};
    groups[3].colour = {0.80f, 0.80f, 0.85f};
    groups[0].flat = groups[1].flat = groups[2].flat = true;
    // The smallest angle per key; only keys 1..triangle count are ever looked up.
    const size_t T = cache.triangles.size() / 3;
    std::vector<float> angleOf(T + 1, 0.0f);
    std::vector<uint8_t> hasAngle(T + 1, 0);
    for (const DraftFacet& f : cache.facets) {
        if (f.key <= 0 || size_t(f.key) > T) continue;
        const size_t k = size_t(f.key);
        // Several facets can share a triangle, and the lowest angle decides its colour: 3 and -1
        // give -1.
        angleOf[k] = hasAngle[k] ? std::min(angleOf[k], f.angleDeg) : f.angleDeg;
        hasAngle[k] = 1;
    }
    // A warning limit below the failing limit is raised to it, so the bands stay in order; fail 2
    // with warn 1 just leaves group 2 empty.
    const float warn = std::max(s.failBelowDeg, s.warnBelowDeg);
    for (ResultGroup& g : groups) g.indices.reserve(cache.triangles.size() / 2);
    for (size_t t = 0; t < T; ++t) {
        size_t g = 3;
        // Triangle t has the key t + 1. One without a facet stays in group 3.
        if (hasAngle[t + 1]) {
            const float a = angleOf[t + 1];
            // Tested from the lowest angle up. With an epsilon of 0.1, fail 0.5 and warn 1, the
            // angle -0.2 goes to group 0, 0.3 to 1, 0.7 to 2 and 1.5 to 3; -0.05 lies within the
            // epsilon and lands in 1.
            g = a < -s.backDraftEpsDeg ? 0 : a < s.failBelowDeg ? 1 : a < warn ? 2 : 3;
        }
        groups[g].indices.insert(groups[g].indices.end(), cache.triangles.begin() + std::ptrdiff_t(3 * t),
                                 cache.triangles.begin() + std::ptrdiff_t(3 * t + 3));
    }
    return groups;
}

std::vector<PolylineSet> BuildFeedNetworkPolylines(const FeedNetwork& network, const std::vector<float>* nodePressures) {
    struct Style {
        bool points;
        glm::vec3 colour;
        float size;
    };
    // The code below relies on this order: sets 0 to 4 take edges by type, 5 the other edges, 6
    // the edges marked by pressure, and 7 to 11 the nodes by kind.
    const Style styles[12] = {{false, {1.00f, 0.55f, 0.15f}, 4}, {false, {0.25f, 0.55f, 1.00f}, 4},
                              {false, {0.20f, 0.85f, 0.90f}, 3}, {false, {0.95f, 0.30f, 0.85f}, 3},
                              {false, {0.30f, 0.85f, 0.35f}, 2}, {false, {0.70f, 0.70f, 0.72f}, 1},
                              {false, {0.92f, 0.16f, 0.16f}, 4}, {true, {1.00f, 0.85f, 0.20f}, 14},
                              {true, {1.00f, 1.00f, 1.00f}, 12}, {true, {0.95f, 0.30f, 0.85f}, 9},
                              {true, {0.30f, 0.85f, 0.35f}, 8},  {true, {0.85f, 0.85f, 0.88f}, 7}};
    std::vector<PolylineSet> sets(12);
    for (size_t i = 0; i < 12; ++i) {
        sets[i].points = styles[i].points;
        sets[i].colour = styles[i].colour;
        sets[i].size = styles[i].size;
    }
    const size_t n = network.nodes.size();
    auto push = [&](PolylineSet& set, int node) {
        const FeedNode& p = network.nodes[size_t(node)];
        set.vertices.insert(set.vertices.end(), {p.x, p.y, p.z});
    };
    for (const FeedEdge& e : network.edges) {
        // push reads the node without a check, so edges naming a node outside the list are dropped
        // here.
        if (e.a < 0 || e.b < 0 || size_t(e.a) >= n || size_t(e.b) >= n) continue;
        const int type = int(e.type);
        PolylineSet& set = sets[type >= 0 && type <= 4 ? size_t(type) : 5];
        push(set, e.a);
        push(set, e.b);
        // An edge of type 0 to 3 whose node a has a negative pressure goes into set 6 in addition
        // to its own set. Nodes past the end of a shorter pressure list mark nothing.
        if (nodePressures && type >= 0 && type <= 3 && size_t(e.a) < nodePressures->size() &&
            (*nodePressures)[size_t(e.a)] < 0.0f) {
            push(sets[6], e.a);
            push(sets[6], e.b);
        }
    }
    for (size_t i = 0; i < n; ++i) {
        size_t set = 11;
        switch (network.nodes[i].kind) {
            case FeedNodeKind::Part: set = 7; break;
            case FeedNodeKind::SprueInlet: set = 8; break;
            case FeedNodeKind::GateMouth: set = 9; break;
            case FeedNodeKind::VentMouth:
            case FeedNodeKind::VentOutlet: set = 10; break;
            default: break;
        }
        push(sets[set], int(i));
    }
    return sets;
}

TriMesh MakeFlatShadedMesh(const IndexedMesh& mesh) {
    // Each triangle gets three vertices of its own, so a corner shared by several faces can carry
    // a different normal for each.
    TriMesh out;
    const size_t count = mesh.vertices.size() / 3;
    if (mesh.indices.size() < 3) return out;
    bool boundsSet = false;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        if (mesh.indices[t] >= count || mesh.indices[t + 1] >= count || mesh.indices[t + 2] >= count) continue;
        glm::vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const size_t v = mesh.indices[t + size_t(k)];
            p[k] = {mesh.vertices[3 * v], mesh.vertices[3 * v + 1], mesh.vertices[3 * v + 2]};
        }
        glm::vec3 nrm = glm::cross(p[1] - p[0], p[2] - p[0]);
        const float len = std::sqrt(nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z);
        // A triangle with almost no area has no usable direction; +y stands in and the division by
        // a length near zero is avoided.
        nrm = len > 1e-12f ? nrm / len : glm::vec3(0, 1, 0);
        for (const glm::vec3& q : p) {
            out.indices.push_back(uint32_t(out.vertexData.size() / 6));
            out.vertexData.insert(out.vertexData.end(), {q.x, q.y, q.z, nrm.x, nrm.y, nrm.z});
            // The bounds start at the first vertex kept, so they do not take in a default point
            // outside the mesh.
            if (!boundsSet) {
                out.boundsMin = out.boundsMax = q;
                boundsSet = true;
            }
            out.boundsMin = glm::min(out.boundsMin, q);
            out.boundsMax = glm::max(out.boundsMax, q);
        }
    }
    return out;
}

namespace {

// The thicknesses below which `share` and above which `share` of the paired surface lie. Specks
// where a gate's mouth meets the part's rim pair across the part (19.9 mm on a 2 mm plate over
// 2e-5 mm²) and would stretch the ramp past every wall; they show in the end colours instead.
// Without the vertices (or any paired area) the extremes stand.
std::pair<float, float> ThicknessRange(const Flow::FlowMesh& mesh, const Flow::FlowMeshStats& stats, double share) {
    std::vector<std::pair<float, double>> walls;
    double total = 0.0;
    const size_t T = std::min(mesh.triangles.size() / 3, std::min(mesh.valid.size(), mesh.thickness.size()));
    for (size_t k = 0; k < T; ++k) {
        if (mesh.valid[k] == 0) continue;
        glm::vec3 p[3];
        for (int c = 0; c < 3; ++c) {
            const size_t v = 6 * size_t(mesh.triangles[3 * k + size_t(c)]);
            if (v + 2 >= mesh.vertices.size()) return {stats.minThickness, stats.maxThickness};
            p[c] = {mesh.vertices[v], mesh.vertices[v + 1], mesh.vertices[v + 2]};
        }
        const double area = 0.5 * double(glm::length(glm::cross(p[1] - p[0], p[2] - p[0])));
        walls.emplace_back(mesh.thickness[k], area);
        total += area;
    }
    if (!(total > 0.0)) return {stats.minThickness, stats.maxThickness};
    std::sort(walls.begin(), walls.end());
    // Walks from thin to thick and returns the thickness at which the summed area passes `part`.
    // With 100 mm² at 2 mm, 2e-5 mm² at 19.9 mm and a share of 1e-3, the cuts lie near 0.1 and
    // 99.9 mm², so both ends give 2.
    const auto at = [&](double part) {
        double sum = 0.0;
        for (const auto& [thickness, area] : walls) {
            sum += area;
            if (sum > part) return thickness;
        }
        // Reached when the sum does not pass `part`, as for the upper end with a share of 0.
        return walls.back().first;
    };
    return {at(share * total), at((1.0 - share) * total)};
}

}  // namespace

ThicknessView BuildThicknessView(const Flow::FlowMesh& mesh, const Flow::FlowMeshStats& stats) {
    ThicknessView view;
    // Groups 0 to 11 are bands of the ramp, each coloured at its middle; group 12 takes the
    // triangles without a valid thickness.
    view.groups.resize(13);
    for (int i = 0; i < 12; ++i) {
        const Rgb01 c = RampColour((float(i) + 0.5f) / 12.0f);
        view.groups[size_t(i)].colour = {c.r, c.g, c.b};
        view.groups[size_t(i)].flat = true;
    }
    view.groups[12].colour = {0.55f, 0.55f, 0.58f};
    const auto [lo, hi] = ThicknessRange(mesh, stats, 1e-3);
    // A spread within float noise of the value (2 vs 2.00000024) is one thickness, not a
    // full colour ramp.
    const float d = hi - lo > 1e-4f * std::max(std::fabs(lo), std::fabs(hi)) ? hi - lo : 0.0f;
    const size_t T = mesh.triangles.size() / 3;
    for (size_t k = 0; k < T; ++k) {
        size_t g = 12;
        if (k < mesh.valid.size() && mesh.valid[k] != 0) {
            const float th = k < mesh.thickness.size() ? mesh.thickness[k] : lo;
            // With lo 1 and hi 4, a thickness of 2.5 gives t = 0.5 and band 6, while 4 gives 12
            // and is clamped to 11, like anything thicker. A single thickness has no spread to
            // divide by and takes the middle.
            const float t = d > 0 ? (th - lo) / d : 0.5f;
            g = size_t(std::clamp(int(std::floor(12.0f * t)), 0, 11));
        }
        view.groups[g].indices.insert(view.groups[g].indices.end(), mesh.triangles.begin() + std::ptrdiff_t(3 * k),
                                      mesh.triangles.begin() + std::ptrdiff_t(3 * k + 3));
    }
    view.legend.visible = true;
    view.legend.title = "Wall thickness";
    view.legend.unit = "mm";
    view.legend.minValue = lo;
    // A single thickness gets a legend 1 mm wide, so that the range is not empty.
    view.legend.maxValue = d > 0 ? hi : lo + 1.0f;
    view.legend.decimals = -1;
    view.legend.entries = {{"Unpaired", {140, 140, 148}}};
    view.legend.gradient = true;
    return view;
}

bool EnsureShotFlowMesh(PreviewState& state) {
    Flow::FlowMesh& mesh = state.shotFlowMesh;
    // A mesh built earlier is reused without comparing it with the shot, so whoever changes the
    // shot has to clear shotFlowMesh to get a new one.
    if (mesh.triangles.size() >= 3 && mesh.triangles.size() % 3 == 0) return true;
    if (!state.hasShot || state.shotMesh.vertexData.empty() || state.shotMesh.indices.empty()) return false;
    Flow::FlowMeshParams params;
    params.rayOffset = 0.001f;
    params.oppositeCosine = 0.35f;
    params.maxThickness = 0.0f;
    params.minThickness = 1e-4f;
    params.sideFacesUnpaired = true;  // a rim paired across the part is no wall of it
    const std::vector<uint32_t> triangles = state.shotMesh.indices;
    if (Flow::BuildFlowMesh(state.shotMesh.vertexData, triangles, params, mesh, &state.shotFlowStats)) {
        state.hasShotFlowMesh = mesh.triangles.size() >= 3;
        return state.hasShotFlowMesh;
    }
    // Nothing half-filled stays behind after a failed build, and the next call tries again.
    mesh = Flow::FlowMesh();
    state.shotFlowStats = Flow::FlowMeshStats();
    state.hasShotFlowMesh = false;
    return false;
}
