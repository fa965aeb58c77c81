/*
 * Sorts a body's triangles by position, builds a flat tree of boxes over them and caches it per
 * body. Build drops triangles with indices out of range, then has Builder write nodes depth-first
 * over the sorted list. CollectInBand relies on that layout: a node's first child is the next
 * entry. PickCacheOf rebuilds the tree when the mesh's pointers, sizes or sampled values differ
 * from the stored key.
 */
#include "scene/BodyBvh.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "scene/SceneObject.h"

namespace {

constexpr uint32_t kLeafSize = 6;

// Boxes grow by a little more than float rounding, so a triangle the exact test
// accepts is never dropped by its box.
void PadBox(glm::vec3& lo, glm::vec3& hi)
{
    const glm::vec3 mag = glm::max(glm::abs(lo), glm::abs(hi));
    // Padding scales with the coordinates: an axis from 0 to 100 grows by about 0.002 at each end.
    // The fixed 1e-6 still gives thickness to a flat box at coordinate 0.
    const glm::vec3 pad = mag * 1e-5f + (hi - lo) * 1e-5f + glm::vec3(1e-6f);
    lo -= pad;
    hi += pad;
}

// Items sorted along a Morton curve of their centres, split at the median; boxes are
// filled bottom-up (a node's box is the union of its children's). Balanced, so the
// depth stays near log2 of the triangle count.
struct Builder {
    const std::vector<float>& positions;
    const std::vector<uint32_t>& indices;
    const std::vector<uint32_t>& triangles;
    std::vector<BodyBvh::Node>& nodes;

    uint32_t Make(uint32_t first, uint32_t count)
    {
        // The node takes its slot before its children, so the first child lands at index + 1 and
        // only the second needs storing. With 13 triangles the root is 0, its leaf of 6 is 1 and
        // the other half starts at 2, which becomes the root's `first`.
        const uint32_t index = static_cast<uint32_t>(nodes.size());
        nodes.emplace_back();
        if (count <= kLeafSize) {
            glm::vec3 lo(INFINITY), hi(-INFINITY);
            for (uint32_t i = first; i < first + count; ++i)
                for (int k = 0; k < 3; ++k) {
                    const uint32_t v = indices[3 * static_cast<size_t>(triangles[i]) + k];
                    const glm::vec3 p(positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]);
                    lo = glm::min(lo, p);
                    hi = glm::max(hi, p);
                }
            PadBox(lo, hi);
            nodes[index] = {lo, hi, first, count};
            return index;
        }
        const uint32_t half = count / 2;
        const uint32_t c0 = Make(first, half);
        const uint32_t c1 = Make(first + half, count - half);
        // Written through the index because the recursive calls may have reallocated `nodes`: 28
        // triangles need 15 nodes, while Build reserves 11.
        nodes[index] = {glm::min(nodes[c0].lo, nodes[c1].lo), glm::max(nodes[c0].hi, nodes[c1].hi), c1, 0};
        return index;
    }
};

// 10 bits of each coordinate interleaved.
uint32_t SpreadBits(uint32_t v)
{
    // Each step copies the bits upwards and masks off the surplus, until two zero bits separate
    // neighbours: 3 (binary 11) becomes 9 (binary 1001). The input must be below 1024.
    v = (v * 0x00010001u) & 0xFF0000FFu;
    v = (v * 0x00000101u) & 0x0F00F00Fu;
    v = (v * 0x00000011u) & 0xC30C30C3u;
    v = (v * 0x00000005u) & 0x49249249u;
    return v;
}

uint64_t SampleMesh(const std::vector<float>& positions, const std::vector<uint32_t>& indices)
{
    // A few dozen values spread over both lists: catches a mesh replaced in place by
    // one of the same size without reading all of it.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint32_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    const size_t np = positions.size();
    for (size_t k = 0; k < 32 && np > 0; ++k) {
        uint32_t bits;
        // Steps evenly from the first value to the last: 94 values are read at 0, 3, 6 and so on
        // up to 93.
        const float f = positions[(np - 1) * k / 31];
        std::memcpy(&bits, &f, sizeof bits);
        mix(bits);
    }
    const size_t ni = indices.size();
    for (size_t k = 0; k < 32 && ni > 0; ++k)
        mix(indices[(ni - 1) * k / 31]);
    return h;
}

} // namespace

BodyBvh BodyBvh::Build(const std::vector<float>& positions, const std::vector<uint32_t>& indices)
{
    BodyBvh bvh;
    const size_t vertexCount = positions.size() / 3;
    const size_t triangleCount = indices.size() / 3;
    // Twice the centre of each usable triangle's box (0 marks a triangle to skip).
    auto centre2 = [&](size_t t, glm::vec3& c) {
        const uint32_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) return false;
        const glm::vec3 a(positions[3 * i0], positions[3 * i0 + 1], positions[3 * i0 + 2]);
        const glm::vec3 b(positions[3 * i1], positions[3 * i1 + 1], positions[3 * i1 + 2]);
        const glm::vec3 d(positions[3 * i2], positions[3 * i2 + 1], positions[3 * i2 + 2]);
        c = glm::min(a, glm::min(b, d)) + glm::max(a, glm::max(b, d));
        return true;
    };
    glm::vec3 clo(INFINITY), chi(-INFINITY), c;
    for (size_t t = 0; t < triangleCount; ++t)
        if (centre2(t, c)) {
            clo = glm::min(clo, c);
            chi = glm::max(chi, c);
        }
    // The corners are still inverted when no triangle was usable; the result then has no nodes,
    // which both walks check first.
    if (!(clo.x <= chi.x)) return bvh;
    const glm::vec3 ext = chi - clo;
    // An axis without extent gets scale 0 instead of a division by zero.
    const glm::vec3 toGrid(ext.x > 0 ? 1023.0f / ext.x : 0.0f, ext.y > 0 ? 1023.0f / ext.y : 0.0f,
                           ext.z > 0 ? 1023.0f / ext.z : 0.0f);
    std::vector<uint64_t> keys;
    keys.reserve(triangleCount);
    for (size_t t = 0; t < triangleCount; ++t) {
        if (!centre2(t, c)) continue;
        const glm::vec3 g = glm::clamp((c - clo) * toGrid, 0.0f, 1023.0f);
        const uint32_t code = (SpreadBits(static_cast<uint32_t>(g.x)) << 2) |
                              (SpreadBits(static_cast<uint32_t>(g.y)) << 1) | SpreadBits(static_cast<uint32_t>(g.z));
        // The triangle number in the low half breaks ties between equal codes and is read back
        // after the sort.
        keys.push_back((static_cast<uint64_t>(code) << 32) | t);
    }
    std::sort(keys.begin(), keys.end());
    bvh.triangles.resize(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        bvh.triangles[i] = static_cast<uint32_t>(keys[i] & 0xFFFFFFFFu);
    keys = {};
    bvh.nodes.reserve(2 * bvh.triangles.size() / kLeafSize + 2);
    Builder builder{positions, indices, bvh.triangles, bvh.nodes};
    builder.Make(0, static_cast<uint32_t>(bvh.triangles.size()));
    return bvh;
}

void BodyBvh::CollectInBand(const glm::vec3& a, float b, float halfWidth, std::vector<uint32_t>& out) const
{
    if (nodes.empty()) return;
    std::vector<uint32_t> stack{0};
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        const Node& n = nodes[i];
        const glm::vec3 c = (n.lo + n.hi) * 0.5f;
        const glm::vec3 e = (n.hi - n.lo) * 0.5f;
        // Over the box, a . x + b runs from mid - reach to mid + reach. With a = (0, 1, 0), b = 0
        // and a box from y = 2 to 4, that is 2 to 4: skipped at halfWidth 1, kept at 2.
        const float mid = glm::dot(a, c) + b;
        const float reach = std::abs(a.x) * e.x + std::abs(a.y) * e.y + std::abs(a.z) * e.z;
        const float slack = 1e-4f * (std::abs(mid) + reach) + 1e-5f;
        if (mid - reach > halfWidth + slack || mid + reach < -halfWidth - slack) continue;
        if (n.count > 0) {
            out.insert(out.end(), triangles.begin() + n.first, triangles.begin() + n.first + n.count);
            continue;
        }
        stack.push_back(n.first);
        // Pushed last so it is popped first; the output thus follows the order of `triangles`, not
        // that of the mesh.
        stack.push_back(i + 1);
    }
}

BodyPickCache& PickCacheOf(const SceneObject& body)
{
    BodyPickCache::MeshKey key{body.positions.data(), body.indices.data(), body.positions.size(),
                               body.indices.size(), SampleMesh(body.positions, body.indices)};
    if (!body.pickCache || !(body.pickCache->key == key)) {
        // A new object, not a refill, so sectionValid starts false and the old mesh's section is
        // not reused.
        auto cache = std::make_shared<BodyPickCache>();
        cache->key = key;
        cache->bvh = BodyBvh::Build(body.positions, body.indices);
        body.pickCache = std::move(cache);
    }
    return *body.pickCache;
}
