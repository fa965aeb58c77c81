#include "scene/RayPicking.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

bool RayTriangleIntersect(const glm::vec3& o, const glm::vec3& d, const glm::vec3& a, const glm::vec3& b,
                          const glm::vec3& c, float& t)
{
    const glm::vec3 e1 = b - a;
    const glm::vec3 e2 = c - a;
    const glm::vec3 p = glm::cross(d, e2);
    const float det = glm::dot(e1, p);
    if (std::fabs(det) < 1e-7f) return false;
    const glm::vec3 s = o - a;
    const float u = glm::dot(s, p) / det;
    if (u < 0.0f || u > 1.0f) return false;
    const glm::vec3 q = glm::cross(s, e1);
    const float v = glm::dot(d, q) / det;
    if (v < 0.0f || u + v > 1.0f) return false;
    t = glm::dot(e2, q) / det;
    return t > 1e-7f;
}

float RayPointDistance(const glm::vec3& p, const glm::vec3& o, const glm::vec3& d)
{
    const float t = glm::dot(d, p - o);
    if (t < 0.0f) return glm::length(p - o);
    return glm::length(p - (o + t * d));
}

bool RayCastMeshes(const std::vector<PlacedMesh>& meshes, const glm::vec3& origin, const glm::vec3& dir,
                   float maxDist, glm::vec3& hit)
{
    float best = maxDist;
    bool found = false;
    for (const PlacedMesh& mesh : meshes) {
        if (mesh.positions == nullptr || mesh.indices == nullptr) continue;
        const std::vector<float>& pos = *mesh.positions;
        const std::vector<uint32_t>& idx = *mesh.indices;
        const glm::mat4 inv = glm::inverse(mesh.matrix);
        const glm::vec3 lo = glm::vec3(inv * glm::vec4(origin, 1.0f));
        glm::vec3 ld = glm::vec3(inv * glm::vec4(dir, 0.0f));
        const float len = glm::length(ld);
        if (!(len > 0.0f)) continue;
        ld /= len;
        const size_t vertexCount = pos.size() / 3;
        for (size_t i = 0; i + 2 < idx.size(); i += 3) {
            if (idx[i] >= vertexCount || idx[i + 1] >= vertexCount || idx[i + 2] >= vertexCount) continue;
            auto v = [&](uint32_t k) { return glm::vec3(pos[3 * k], pos[3 * k + 1], pos[3 * k + 2]); };
            float t = 0.0f;
            if (!RayTriangleIntersect(lo, ld, v(idx[i]), v(idx[i + 1]), v(idx[i + 2]), t)) continue;
            const glm::vec3 world = glm::vec3(mesh.matrix * glm::vec4(lo + ld * t, 1.0f));
            const float dist = glm::length(world - origin);
            if (dist < best) {
                best = dist;
                hit = world;
                found = true;
            }
        }
    }
    return found;
}

bool RayHitsHorizontalPlane(const glm::vec3& origin, const glm::vec3& dir, float height, glm::vec3& point)
{
    if (std::fabs(dir.y) < 1e-6f) return false;
    const float t = (height - origin.y) / dir.y;
    if (t < 0.0f) return false;
    point = origin + t * dir;
    return true;
}
