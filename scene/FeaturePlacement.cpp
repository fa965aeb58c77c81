/*
 * Turns a picked point into a seated feature record and a mouse ray into the feature it meets. The
 * point is stored in world space and, when the part index is valid, also in that part's local
 * frame; a vent then gets a path to the outline and a mouth built from that path. For picking, a
 * feature list is reduced to anchor points in the same order, so the index found by the ray search
 * is also the index in the list.
 */
#include "scene/FeaturePlacement.h"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

#include "scene/FixtureOutline.h"

void SeatOnPart(SurfacePoint& point, int32_t& parentIndex, glm::vec3& localPos, glm::vec3& localNormal,
                const std::vector<SceneObject>& parts, int32_t part, const glm::vec3& p, const glm::vec3& n)
{
    point.worldPos = p;
    point.worldNormal = n;
    if (part < 0 || static_cast<size_t>(part) >= parts.size()) {
        // localPos and localNormal keep their old values on this exit; PlacedVent fills them
        // beforehand for that reason.
        parentIndex = -1;
        return;
    }
    const glm::mat4 m = parts[static_cast<size_t>(part)].GetModelMatrix();
    parentIndex = part;
    localPos = glm::vec3(glm::inverse(m) * glm::vec4(p, 1.0f));
    // Normals go from local to world by the inverse transpose of M, so the way back is the plain
    // transpose. With M scaling x by 2, n = (0.6, 0.8, 0) becomes (1.2, 0.8, 0) and, normalised,
    // about (0.83, 0.55, 0).
    const glm::vec3 ln = glm::transpose(glm::mat3(m)) * n;
    const float len = glm::length(ln);
    localNormal = len > 1e-6f ? ln / len : glm::vec3(0.0f, 0.0f, 1.0f);
}

void SeatOnPart(VentFeature& vent, const std::vector<SceneObject>& parts, int32_t part, const glm::vec3& p,
                const glm::vec3& n)
{
    SeatOnPart(vent.point, vent.parentIndex, vent.localPos, vent.localNormal, parts, part, p, n);
}

void SeatOnPart(GateFeature& gate, const std::vector<SceneObject>& parts, int32_t part, const glm::vec3& p,
                const glm::vec3& n)
{
    SeatOnPart(gate.point, gate.parentIndex, gate.localPos, gate.localNormal, parts, part, p, n);
}

void ApplyVentDefaultPath(VentFeature& vent, const std::vector<glm::vec2>& outline, const VentSettings& settings)
{
    vent.path = NearestOutlinePath(outline, vent.point.worldPos);
    // The assignment above replaces the whole path, overruns included, so these two must follow
    // it.
    vent.path.overrunStart = settings.overrunStart;
    vent.path.overrunEnd = settings.overrunEnd;
    vent.crossSection = BuildFeatureMouthQuad(vent.path, settings.width, settings.length);
}

VentFeature PlacedVent(const std::vector<SceneObject>& parts, int32_t part, const glm::vec3& p, const glm::vec3& n,
                       const std::vector<glm::vec2>& outline, const VentSettings& settings)
{
    VentFeature vent;
    vent.localPos = glm::vec3(0.0f);
    vent.localNormal = glm::vec3(0.0f, 0.0f, 1.0f);
    SeatOnPart(vent, parts, part, p, n);
    ApplyVentDefaultPath(vent, outline, settings);
    return vent;
}

int32_t NearestPointToRay(const std::vector<glm::vec3>& points, const Ray& ray, float limit)
{
    int32_t best = -1;
    float bestD = limit;
    for (size_t i = 0; i < points.size(); ++i) {
        const float d = RayPointDistance(points[i], ray.origin, ray.dir);
        // The limit serves as the first best distance: with limit 3, distances of 3, 2.5 and 2.5
        // give index 1.
        if (d < bestD) {
            bestD = d;
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

std::vector<glm::vec3> AnchorsOf(const std::vector<VentFeature>& vents)
{
    std::vector<glm::vec3> out;
    out.reserve(vents.size());
    for (const VentFeature& v : vents) out.push_back(v.point.worldPos);
    return out;
}

std::vector<glm::vec3> AnchorsOf(const std::vector<GateFeature>& gates)
{
    std::vector<glm::vec3> out;
    out.reserve(gates.size());
    for (const GateFeature& g : gates) out.push_back(g.point.worldPos);
    return out;
}

std::vector<glm::vec3> AnchorsOf(const std::vector<RunnerFeature>& runners)
{
    std::vector<glm::vec3> out;
    out.reserve(runners.size());
    for (const RunnerFeature& r : runners) out.push_back(r.point);
    return out;
}

std::vector<glm::vec3> AnchorsOf(const std::vector<PointFeature>& points)
{
    std::vector<glm::vec3> out;
    out.reserve(points.size());
    for (const PointFeature& p : points) out.push_back(p.point);
    return out;
}

bool SprueUnderRay(const SprueFeature& sprue, const Ray& ray)
{
    // The limit is inclusive here, unlike the strict one in NearestPointToRay. Without hasPoint
    // the value in worldPos is ignored.
    return sprue.hasPoint && RayPointDistance(sprue.worldPos, ray.origin, ray.dir) <= kSpruePickDistance;
}
