#pragma once
// Bounding-volume hierarchy over the triangles of a body's pick mesh, in the body's
// own frame. The picks use it only to skip triangles that cannot be hit; every
// surviving triangle is tested exactly as the brute-force search tests it, so both
// give the same answer, ties included.

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

struct SceneObject;

class BodyBvh {
public:
    struct Node {
        glm::vec3 lo{0.0f};
        glm::vec3 hi{0.0f};
        /// Leaf: first entry in `triangles`. Inner: index of the second child (the
        /// first child follows the node).
        uint32_t first = 0;
        /// Triangles of a leaf; 0 for an inner node.
        uint32_t count = 0;
    };

    /// Over every whole triangle whose three indices lie inside the position list.
    static BodyBvh Build(const std::vector<float>& positions, const std::vector<uint32_t>& indices);

    bool Empty() const { return nodes.empty(); }
    const std::vector<Node>& Nodes() const { return nodes; }
    const std::vector<uint32_t>& Triangles() const { return triangles; }

    /// Calls visit(triangle) for every triangle whose box the ray (origin o, direction d,
    /// any length) may meet at a parameter in [0, limit]. visit returns the new limit
    /// (the parameter beyond which nothing matters any more); nearer boxes go first.
    template <class Visit>
    void ForEachAlongRay(const glm::vec3& o, const glm::vec3& d, float limit, Visit&& visit) const;

    /// Triangles whose box may reach the band |a . x + b| <= halfWidth (x body-local).
    void CollectInBand(const glm::vec3& a, float b, float halfWidth, std::vector<uint32_t>& out) const;

private:
    std::vector<Node> nodes;
    std::vector<uint32_t> triangles;
};

/// One piece of a part's outline on the parting plane (world, y = 0).
struct SectionSegment {
    glm::vec3 a{0.0f};
    glm::vec3 b{0.0f};
    /// Horizontal unit normal of the triangle the piece came from.
    glm::vec3 normal{0.0f, 0.0f, 1.0f};
};

/// What the picks keep per body: the hierarchy and the last parting section.
struct BodyPickCache {
    /// Identifies the pick mesh the cache was built from.
    struct MeshKey {
        const void* positionsData = nullptr;
        const void* indicesData = nullptr;
        size_t positionsSize = 0;
        size_t indicesSize = 0;
        uint64_t sample = 0;
        bool operator==(const MeshKey&) const = default;
    };
    MeshKey key;
    BodyBvh bvh;
    bool sectionValid = false;
    glm::mat4 sectionMatrix{1.0f};
    std::vector<SectionSegment> section;
};

/// The body's cache, built when missing or when the pick mesh changed.
BodyPickCache& PickCacheOf(const SceneObject& body);

/// Slab test of a box against a ray; tEntry is the entry parameter (at least 0).
inline bool RayHitsBox(const glm::vec3& o, const glm::vec3& invD, const glm::vec3& lo, const glm::vec3& hi,
                       float limit, float& tEntry)
{
    float t0 = 0.0f;
    float t1 = limit;
    for (int k = 0; k < 3; ++k) {
        float a = (lo[k] - o[k]) * invD[k];
        float b = (hi[k] - o[k]) * invD[k];
        // 0 * inf: the ray runs in the slab's plane; such a side never limits it.
        if (a != a) a = -INFINITY;
        if (b != b) b = INFINITY;
        if (a > b) std::swap(a, b);
        if (a > t0) t0 = a;
        if (b < t1) t1 = b;
        if (t0 > t1) return false;
    }
    tEntry = t0;
    return true;
}

template <class Visit>
void BodyBvh::ForEachAlongRay(const glm::vec3& o, const glm::vec3& d, float limit, Visit&& visit) const
{
    if (nodes.empty()) return;
    const glm::vec3 invD(1.0f / d.x, 1.0f / d.y, 1.0f / d.z);
    struct Entry {
        uint32_t node;
        float t;
    };
    Entry stack[128];
    int top = 0;
    float t0 = 0.0f;
    if (!RayHitsBox(o, invD, nodes[0].lo, nodes[0].hi, limit, t0)) return;
    stack[top++] = {0, t0};
    while (top > 0) {
        const Entry e = stack[--top];
        if (e.t > limit) continue;
        const Node& n = nodes[e.node];
        if (n.count > 0) {
            for (uint32_t i = 0; i < n.count; ++i)
                limit = visit(triangles[n.first + i]);
            continue;
        }
        const uint32_t c0 = e.node + 1;
        const uint32_t c1 = n.first;
        float ta = 0.0f, tb = 0.0f;
        const bool ha = RayHitsBox(o, invD, nodes[c0].lo, nodes[c0].hi, limit, ta);
        const bool hb = RayHitsBox(o, invD, nodes[c1].lo, nodes[c1].hi, limit, tb);
        // Push the farther first so the nearer is taken next.
        if (ha && hb) {
            if (ta <= tb) {
                stack[top++] = {c1, tb};
                stack[top++] = {c0, ta};
            } else {
                stack[top++] = {c0, ta};
                stack[top++] = {c1, tb};
            }
        } else if (ha) {
            stack[top++] = {c0, ta};
        } else if (hb) {
            stack[top++] = {c1, tb};
        }
    }
}
