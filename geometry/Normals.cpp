/*
 * Turns indexed triangles into interleaved position and normal vertices in two ways: one splits a
 * vertex wherever the faces around it bend too sharply, the other keeps one vertex per input and
 * blends every valid face touching it. Both take area weighting from the raw cross product of two
 * triangle edges. The splitting path first computes face normals, then lists the corners around
 * each vertex, then groups those corners and writes one output vertex per group. No state outlives
 * a call.
 */
#include "geometry/Normals.h"

#include <cmath>

namespace {

struct Vec3f {
    float x, y, z;
};

// Does no bounds check, so callers compare the index with the vertex count first.
Vec3f PointAt(const std::vector<float>& p, uint32_t i) {
    return {p[size_t(i) * 3], p[size_t(i) * 3 + 1], p[size_t(i) * 3 + 2]};
}

// The result's length is twice the area of the triangle spanned by a and b, and its direction
// follows the winding order.
Vec3f Cross(const Vec3f& a, const Vec3f& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

Vec3f Sub(const Vec3f& a, const Vec3f& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

float Dot(const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

IndexedMesh SplitNormalsByCreaseAngle(const std::vector<float>& positions,
                                      const std::vector<uint32_t>& indices,
                                      float creaseAngleDeg) {
    IndexedMesh out;
    if (positions.empty() || indices.empty() || positions.size() % 3 != 0 || indices.size() % 3 != 0)
        return out;
    const size_t vertexCount = positions.size() / 3;
    const size_t triCount = indices.size() / 3;

    // Face normals, weighted by twice the area; degenerate or broken faces point
    // along +Z with no weight, so they never steer a group's normal.
    std::vector<Vec3f> faceNormal(triCount, Vec3f{0.0f, 0.0f, 1.0f});
    std::vector<float> faceWeight(triCount, 0.0f);
    for (size_t t = 0; t < triCount; ++t) {
        const uint32_t a = indices[t * 3], b = indices[t * 3 + 1], c = indices[t * 3 + 2];
        // Skipping leaves the defaults in place: a +Z normal and zero weight.
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
        const Vec3f p0 = PointAt(positions, a);
        const Vec3f n = Cross(Sub(PointAt(positions, b), p0), Sub(PointAt(positions, c), p0));
        const float len = std::sqrt(Dot(n, n));
        if (len > 1e-20f) {
            faceNormal[t] = {n.x / len, n.y / len, n.z / len};
            faceWeight[t] = len;
        }
    }

    // Incident corners per vertex (compressed rows), in triangle then corner order.
    std::vector<uint32_t> rowStart(vertexCount + 1, 0);
    for (const uint32_t v : indices)
        if (v < vertexCount) ++rowStart[v + 1];
    for (size_t v = 0; v < vertexCount; ++v) rowStart[v + 1] += rowStart[v];
    std::vector<uint32_t> corners(rowStart[vertexCount]);  // 3t + corner
    {
        // A separate write cursor per row, because rowStart must stay intact for the grouping
        // below.
        std::vector<uint32_t> fill(rowStart.begin(), rowStart.end() - 1);
        for (size_t i = 0; i < indices.size(); ++i)
            if (indices[i] < vertexCount) corners[fill[indices[i]]++] = uint32_t(i);
    }

    // Cosine falls as the angle grows, so a dot product at or above this means an angle within the
    // crease. 35 degrees gives about 0.819.
    const float threshold = std::cos(creaseAngleDeg * 0.017453292f);

    out.indices.assign(triCount * 3, 0u);
    out.vertices.reserve(positions.size() * 2);

    std::vector<char> visited;
    std::vector<uint32_t> stack;
    std::vector<uint32_t> members;
    for (size_t v = 0; v < vertexCount; ++v) {
        const uint32_t* list = corners.data() + rowStart[v];
        const size_t k = rowStart[v + 1] - rowStart[v];
        if (k == 0) continue;
        // Flags are indexed by position within this vertex's row, not by corner number.
        visited.assign(k, 0);
        for (size_t j = 0; j < k; ++j) {
            if (visited[j]) continue;
            visited[j] = 1;
            stack.assign(1, uint32_t(j));
            members.clear();
            Vec3f sum{0.0f, 0.0f, 0.0f};
            float weight = 0.0f;
            // Flood fill: a face joins when its normal is within the angle of any
            // member's, so groups chain across faces that need not share an edge.
            while (!stack.empty()) {
                const uint32_t e = stack.back();
                stack.pop_back();
                members.push_back(e);
                const uint32_t face = list[e] / 3;
                const Vec3f n = faceNormal[face];
                for (size_t m = 0; m < k; ++m) {
                    if (visited[m]) continue;
                    // With a 35 degree crease, normals at 0, 30 and 60 degrees form one group: 0
                    // reaches 30, and 30 reaches 60, though 0 and 60 are too far apart to join
                    // directly.
                    if (Dot(n, faceNormal[list[m] / 3]) >= threshold) {
                        // Marked when pushed rather than when popped, so a corner enters the
                        // stack, and the sum, only once.
                        visited[m] = 1;
                        stack.push_back(uint32_t(m));
                    }
                }
                const float w = faceWeight[face];
                sum.x += n.x * w;
                sum.y += n.y * w;
                sum.z += n.z * w;
                weight += w;
            }
            Vec3f normal{0.0f, 0.0f, 1.0f};
            const float len = std::sqrt(Dot(sum, sum));
            // Weighted normals can cancel out even when the weight is positive, so the length is
            // tested as well before dividing.
            if (weight > 0.0f && len > 1e-20f) {
                const float inv = 1.0f / len;
                normal = {sum.x * inv, sum.y * inv, sum.z * inv};
            }
            const uint32_t outVertex = uint32_t(out.vertices.size() / 6);
            out.vertices.insert(out.vertices.end(), {positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2],
                                                     normal.x, normal.y, normal.z});
            // A row entry is also the corner's slot in the index buffer, which is what keeps
            // triangle order unchanged.
            for (const uint32_t e : members) out.indices[list[e]] = outVertex;
        }
    }
    return out;
}

// Sums unnormalised face normals per vertex, then scales each sum to unit length. `out` must not
// be the same vector as `positions`, which is still read after `out` is cleared.
void BuildSmoothVertexBuffer(const std::vector<float>& positions,
                             const std::vector<uint32_t>& indices,
                             std::vector<float>& out) {
    const size_t vertexCount = positions.size() / 3;
    std::vector<Vec3f> acc(vertexCount, Vec3f{0.0f, 0.0f, 0.0f});
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
        const Vec3f pa = PointAt(positions, a);
        const Vec3f n = Cross(Sub(PointAt(positions, b), pa), Sub(PointAt(positions, c), pa));
        // This tests the squared length, so faces whose cross product is shorter than 1e-10 are
        // skipped.
        if (Dot(n, n) < 1e-20f) continue;
        // Faces of area 3 and 1 add vectors of length 6 and 2, so the larger one dominates.
        for (const uint32_t i : {a, b, c}) {
            acc[i].x += n.x;
            acc[i].y += n.y;
            acc[i].z += n.z;
        }
    }
    out.clear();
    out.reserve(vertexCount * 6);
    for (size_t i = 0; i < vertexCount; ++i) {
        Vec3f normal{0.0f, 1.0f, 0.0f};
        const float len2 = Dot(acc[i], acc[i]);
        if (len2 > 1e-20f) {
            const float inv = 1.0f / std::sqrt(len2);
            normal = {acc[i].x * inv, acc[i].y * inv, acc[i].z * inv};
        }
        out.insert(out.end(), {positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2], normal.x, normal.y,
                               normal.z});
    }
}
