/*
 * Turns a mouse ray into a placement point, with the feed system taking precedence over the parts.
 * PickPartSurface compares feed points in pixels and falls back to a part hit.
 * PickSnappedPlacement fixes x and z on the grid first, then looks only for a height.
 */
#include "scene/PlacementPicking.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

bool PickPartSurface(const std::vector<SceneObject>& parts, const FeedSystemView& feed, const Ray& ray,
                     const glm::mat4& viewProjection, int clientWidth, int clientHeight, int mouseX, int mouseY,
                     glm::vec3& point)
{
    const float w = clientWidth < 2 ? 1.0f : static_cast<float>(clientWidth);
    const float h = clientHeight < 2 ? 1.0f : static_cast<float>(clientHeight);
    // Pick limit in pixels, compared strictly; point is written only when a candidate beats it.
    float best = 12.0f;
    bool found = false;
    auto consider = [&](const glm::vec3& c) {
        const glm::vec4 clip = viewProjection * glm::vec4(c, 1.0f);
        if (clip.w <= 1e-6f) return;
        const float sx = ((clip.x / clip.w) * 0.5f + 0.5f) * w;
        const float sy = (1.0f - ((clip.y / clip.w) * 0.5f + 0.5f)) * h;
        const float d = std::hypot(sx - static_cast<float>(mouseX), sy - static_cast<float>(mouseY));
        if (d < best) {
            best = d;
            point = c;
            found = true;
        }
    };
    if (feed.sprue.hasPartingPoint) consider(feed.sprue.partingPos);
    ForEachFeedSegment(feed, [&](const glm::vec3& a, const glm::vec3& b, bool) {
        consider(NearestSegmentPointToRay(a, b, ray.origin, ray.dir));
    });
    if (found) return true;
    glm::vec3 normal;
    return PickNearestPartHit(parts, ray, point, normal);
}

bool PickSnappedPlacement(const std::vector<SceneObject>& parts, const FeedSystemView& feed,
                          const GridSettings& grid, const Ray& ray, float runnerRadius, float subRunnerRadius,
                          glm::vec3& point)
{
    glm::vec3 g;
    if (!GroundPoint(ray, g)) return false;
    const glm::vec2 snapped = SnapToGrid(grid, g.x, g.z);
    const glm::vec3 p(snapped.x, 0.0f, snapped.y);
    float best = INFINITY;
    bool accepted = false;
    float height = 0.0f;
    ForEachFeedSegment(feed, [&](const glm::vec3& a, const glm::vec3& b, bool runner) {
        const glm::vec3 ab = b - a;
        const float len2 = glm::dot(ab, ab);
        glm::vec3 q = a;
        // The foot on the segment is found in space but its distance is measured in plan, so a
        // segment's height does not count against its radius.
        if (len2 >= 1e-10f) q = a + std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f) * ab;
        const float d = std::hypot(q.x - p.x, q.z - p.z);
        if (d <= (runner ? runnerRadius : subRunnerRadius) && d < best) {
            best = d;
            accepted = true;
            height = q.y;
        }
    });
    if (accepted) {
        // Only the height comes from the segment; x and z stay on the grid, even off the centre
        // line.
        point = glm::vec3(p.x, height, p.z);
        return true;
    }
    glm::vec3 hit;
    // Cast upwards from far below, so the ray meets a part's underside before its top.
    if (!RayCastParts(parts, glm::vec3(p.x, -10000.0f, p.z), glm::vec3(0.0f, 1.0f, 0.0f), 20000.0f, hit)) return false;
    point = glm::vec3(p.x, hit.y, p.z);
    return true;
}
