/*
 * Places vents and gates in the world again after their host has moved, from the position and
 * normal they store in the host's frame. FindAttached turns the moved objects into lists of the
 * features on them. The two reseat functions then each handle one feature through PlaceOnHost, and
 * a vent goes on to ReseatVentPath for its path and mouth.
 */
#include "scene/HostFollow.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

#include "scene/FixtureOutline.h"

SurfacePoint PlaceOnHost(const glm::mat4& hostMatrix, const glm::vec3& localPos, const glm::vec3& localNormal)
{
    SurfacePoint p;
    p.worldPos = glm::vec3(hostMatrix * glm::vec4(localPos, 1.0f));
    // A mirrored or unevenly scaled host needs the inverse-transpose to keep normals normal.
    const glm::vec3 n = glm::transpose(glm::inverse(glm::mat3(hostMatrix))) * localNormal;
    // A host scaled by 2 turns the normal (0, 1, 0) into (0, 0.5, 0), so the length has to be
    // divided out. A NaN length fails the comparison too and gives the up vector.
    const float len = glm::length(n);
    p.worldNormal = len > 1e-6f ? n / len : glm::vec3(0.0f, 1.0f, 0.0f);
    return p;
}

std::vector<int32_t> CollapseIndices(const std::vector<int32_t>& indices)
{
    std::vector<int32_t> out = indices;
    // std::unique drops only neighbouring repeats, and FindAttached searches the result by halves,
    // so both need the order: {5, 2, 5} becomes {2, 5}.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void ReseatVentPath(VentFeature& vent, const std::vector<glm::vec2>& outline, const VentSettings& sizes)
{
    FeedPath& path = vent.path;
    if (path.kind == FeedPathKind::Complex && path.nodes.size() >= 2) {
        const glm::vec3 w = vent.point.worldPos;
        // The first node lands at y = 0 whatever the point's height: from (10, 0, 0) to a point at
        // (12, 7, 3) the offset is (2, 0, 3).
        const glm::vec3 offset = glm::vec3(w.x, 0.0f, w.z) - path.nodes.front().pos;
        for (FeedPathNode& node : path.nodes) node.pos += offset;
        // Only the last node is pulled to the outline, so the last segment may change length and
        // direction. UpdateTangents has to come after this.
        path.nodes.back().pos = ClosestOutlinePoint(outline, path.nodes.back().pos);
        path.start = path.nodes.front().pos;
        path.end = path.nodes.back().pos;
        path.overrunStart = sizes.overrunStart;
        path.overrunEnd = sizes.overrunEnd;
        if (path.smooth) path.UpdateTangents();
        vent.crossSection = SegmentMouthQuad(path.nodes[0].pos, path.nodes[1].pos, sizes.width, sizes.length);
        return;
    }
    path = NearestOutlinePath(outline, vent.point.worldPos);
    path.overrunStart = sizes.overrunStart;
    path.overrunEnd = sizes.overrunEnd;
    vent.crossSection = BuildFeatureMouthQuad(path, sizes.width, sizes.length);
}

VentSettings ReseatSizes(const VentFeature& vent, const VentSettings* hostSizes)
{
    if (hostSizes != nullptr) return *hostSizes;
    VentSettings s;
    s.width = 2.0f;
    s.length = 5.0f;
    s.overrunStart = vent.path.overrunStart;
    s.overrunEnd = vent.path.overrunEnd;
    return s;
}

bool ReseatVentOnHost(VentFeature& vent, const std::vector<SceneObject>& objects,
                      const std::vector<glm::vec2>& outline, const VentSettings* hostSizes)
{
    if (!HasHost(vent.parentIndex, objects.size())) return false;
    const SceneObject& host = objects[static_cast<size_t>(vent.parentIndex)];
    vent.point = PlaceOnHost(host.GetModelMatrix(), vent.localPos, vent.localNormal);
    // ReseatSizes returns a copy before the path changes, so the old overruns survive the path
    // being replaced.
    ReseatVentPath(vent, outline, ReseatSizes(vent, hostSizes));
    return true;
}

bool ReseatGateOnHost(GateFeature& gate, const std::vector<SceneObject>& objects)
{
    if (!HasHost(gate.parentIndex, objects.size())) return false;
    const SceneObject& host = objects[static_cast<size_t>(gate.parentIndex)];
    gate.point = PlaceOnHost(host.GetModelMatrix(), gate.localPos, gate.localNormal);
    return true;
}

AttachedFeatures FindAttached(const std::vector<int32_t>& moved, const std::vector<VentFeature>& vents,
                              const std::vector<GateFeature>& gates, const std::vector<SceneInsert>& inserts)
{
    AttachedFeatures out;
    const std::vector<int32_t> set = CollapseIndices(moved);
    // The sign test matters because the set may hold -1, which would otherwise match every feature
    // that has no host and stores -1.
    auto in = [&set](int32_t p) { return p >= 0 && std::binary_search(set.begin(), set.end(), p); };
    for (size_t i = 0; i < vents.size(); ++i)
        if (in(vents[i].parentIndex)) out.vents.push_back(i);
    for (size_t i = 0; i < gates.size(); ++i)
        if (in(gates[i].parentIndex)) out.gates.push_back(i);
    for (size_t i = 0; i < inserts.size(); ++i)
        if (in(inserts[i].parentIndex)) out.inserts.push_back(i);
    return out;
}
