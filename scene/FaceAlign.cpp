/*
 * Finds flat faces on an indexed triangle mesh and works out the pose that lays such a face, or
 * the plane midway between two of them, in y = 0. BuildObjectAdjacency has to run first, since
 * GetFaceRegion walks triangleNeighbours outward from the seed. Its region goes to RegionCentroid,
 * and the normals and centroids then give the plane that AlignedPose turns level. AlignedPose
 * leaves the part alone and hands back a pose.
 */
#include "scene/FaceAlign.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/ext/matrix_transform.hpp>

namespace {

bool TriangleCorners(const SceneObject& body, int32_t tri, glm::vec3& a, glm::vec3& b, glm::vec3& c)
{
    if (tri < 0 || static_cast<size_t>(tri) >= body.indices.size() / 3) return false;
    const size_t n = body.positions.size() / 3;
    const uint32_t* ix = &body.indices[3 * static_cast<size_t>(tri)];
    if (ix[0] >= n || ix[1] >= n || ix[2] >= n) return false;
    auto v = [&](uint32_t i) { return glm::vec3(body.positions[3 * i], body.positions[3 * i + 1], body.positions[3 * i + 2]); };
    a = v(ix[0]);
    b = v(ix[1]);
    c = v(ix[2]);
    return true;
}

} // namespace

void BuildObjectAdjacency(SceneObject& body)
{
    // The flag makes repeated calls cheap, but changed indices are not picked up until
    // neighboursBuilt is cleared.
    if (body.neighboursBuilt) return;
    const size_t triangles = body.indices.size() / 3;
    body.triangleNeighbours.assign(triangles, {-1, -1, -1});
    struct Slot {
        int32_t triangle;
        int32_t edge;
        bool used;
    };
    std::unordered_map<uint64_t, Slot> edges;
    edges.reserve(triangles * 2);
    for (size_t i = 0; i < triangles; ++i)
        for (int j = 0; j < 3; ++j) {
            const uint32_t v0 = body.indices[3 * i + j];
            const uint32_t v1 = body.indices[3 * i + (j + 1) % 3];
            // The smaller index goes in the high half, so both directions of an edge share one
            // key: 7 to 3 and 3 to 7 both give (3 << 32) | 7.
            const uint64_t key = (static_cast<uint64_t>(std::min(v0, v1)) << 32) | std::max(v0, v1);
            auto [it, inserted] = edges.try_emplace(key, Slot{static_cast<int32_t>(i), j, false});
            if (inserted || it->second.used) continue;
            body.triangleNeighbours[i][j] = it->second.triangle;
            body.triangleNeighbours[it->second.triangle][it->second.edge] = static_cast<int32_t>(i);
            it->second.used = true;
        }
    body.neighboursBuilt = true;
}

glm::vec3 FaceNormal(const SceneObject& body, int32_t triangle)
{
    glm::vec3 a, b, c;
    if (!TriangleCorners(body, triangle, a, b, c)) return glm::vec3(0.0f, 1.0f, 0.0f);
    const glm::vec3 n = glm::cross(b - a, c - a);
    const float len = glm::length(n);
    return len > 1e-12f ? n / len : glm::vec3(0.0f, 1.0f, 0.0f);
}

void GetFaceRegion(const SceneObject& body, int32_t seed, std::vector<int32_t>& region, glm::vec3& normal)
{
    region.clear();
    normal = glm::vec3(0.0f);
    // Taking the count from the adjacency, not from indices, makes an unbuilt object look empty,
    // so the seed is turned away.
    const size_t triangles = body.triangleNeighbours.size();
    if (seed < 0 || static_cast<size_t>(seed) >= triangles) return;
    const glm::vec3 ns = FaceNormal(body, seed);
    normal = ns;
    std::vector<char> visited(triangles, 0);
    std::vector<int32_t> stack{seed};
    visited[seed] = 1;
    region.push_back(seed);
    while (!stack.empty()) {
        const int32_t t = stack.back();
        stack.pop_back();
        for (int j = 0; j < 3; ++j) {
            const int32_t nb = body.triangleNeighbours[t][j];
            if (nb < 0 || static_cast<size_t>(nb) >= triangles || visited[nb]) continue;
            // 0.99985 is close to the cosine of one degree. A rejected triangle stays unvisited
            // and may be tested again from another side, with the same outcome.
            if (glm::dot(ns, FaceNormal(body, nb)) > 0.99985f) {
                visited[nb] = 1;
                stack.push_back(nb);
                region.push_back(nb);
            }
        }
    }
}

glm::vec3 RegionCentroid(const SceneObject& body, const std::vector<int32_t>& region)
{
    glm::vec3 sum(0.0f);
    int count = 0;
    for (int32_t t : region) {
        glm::vec3 a, b, c;
        if (!TriangleCorners(body, t, a, b, c)) continue;
        sum += (a + b + c) * 0.33333334f;
        ++count;
    }
    return count > 0 ? sum / static_cast<float>(count) : glm::vec3(0.0f);
}

void MidplaneBetween(const glm::vec3& normalA, const glm::vec3& cA, const glm::vec3& normalB, const glm::vec3& cB,
                     glm::vec3& planeNormal, glm::vec3& pivot)
{
    const glm::vec3 nA = glm::normalize(normalA);
    const glm::vec3 nB = glm::normalize(normalB);
    glm::vec3 m = nA + nB;
    // Each face's plane is n . x = n . c. Adding the two equations gives one bisecting plane,
    // subtracting them gives the other.
    float d = glm::dot(nA, cA) + glm::dot(nB, cB);
    const glm::vec3 diff = nA - nB;
    const glm::vec3 gap = cB - cA;
    // Faces looking opposite ways along the gap take the difference. With A facing up at y = 3 and
    // B facing down at y = -1, m = (0, 2, 0) and d = 3 - 1 = 2, so the plane is y = 1. Nearly
    // equal normals keep the sum, as their difference has no usable direction.
    if (glm::dot(diff, diff) >= 1e-10f &&
        (glm::dot(m, m) < 1e-10f || glm::dot(gap, nA) * glm::dot(gap, nB) < 0.0f)) {
        m = diff;
        d = glm::dot(nA, cA) - glm::dot(nB, cB);
    }
    const float len = glm::length(m);
    planeNormal = m / len;
    const glm::vec3 p = (cA + cB) * 0.5f;
    pivot = p - planeNormal * (glm::dot(planeNormal, p) - d / len);
}

BodyPose AlignedPose(const SceneObject& part, const glm::vec3& normal, const glm::vec3& pivot)
{
    const glm::mat4 model = part.GetModelMatrix();
    glm::mat3 r(model);
    if (part.scale > 1e-12f) r /= part.scale;
    const glm::vec3 nw = glm::normalize(r * glm::normalize(normal));
    const glm::vec3 target(0.0f, nw.y >= 0.0f ? 1.0f : -1.0f, 0.0f);
    const float c = std::clamp(glm::dot(nw, target), -1.0f, 1.0f);
    glm::mat3 q(1.0f);
    // Within about a quarter of a degree of the target q stays the identity, which keeps the cross
    // product away from zero length.
    if (c < 0.99999f) {
        glm::vec3 axis = glm::cross(nw, target);
        // Opposite only when c = -1, which the choice of target rules out.
        axis = glm::normalize(axis);
        q = glm::mat3(glm::rotate(glm::mat4(1.0f), std::acos(c), axis));
    }
    // R = Rot * D with D the mirror signs; D * D = I, so R * D is the pure rotation.
    glm::mat3 rot = r;
    if (part.mirrorX) rot[0] = -rot[0];
    if (part.mirrorZ) rot[2] = -rot[2];
    const glm::mat3 rn = q * rot;
    auto at = [&](int row, int col) { return rn[col][row]; };
    // The angles are read from rn = yaw * pitch * roll, about y, x and z. The clamp keeps rounding
    // from pushing asin out of its domain.
    const float pitch = std::asin(std::clamp(-at(1, 2), -1.0f, 1.0f));
    float yaw, roll;
    if (std::abs(std::cos(pitch)) > 1e-5f) {
        roll = std::atan2(at(1, 0), at(1, 1));
        yaw = std::atan2(at(0, 2), at(2, 2));
    } else {
        // At a pitch of 90 degrees yaw and roll turn about the same axis, so roll is fixed at 0
        // and yaw takes the whole turn.
        roll = 0.0f;
        yaw = std::atan2(-at(2, 0), at(0, 0));
    }
    BodyPose pose;
    pose.yawDeg = yaw * 57.29578f;
    pose.pitchDeg = pitch * 57.29578f;
    pose.rollDeg = roll * 57.29578f;
    const glm::vec3 w0 = r * (pivot * part.scale);
    const glm::vec3 w1 = q * w0;
    pose.position = part.position;
    pose.position.x += w0.x - w1.x;
    pose.position.z += w0.z - w1.z;
    // The pivot ends at position + w1, so this height puts it at y = 0: with w1.y = 3 the part
    // sits at y = -3.
    pose.position.y = -w1.y;
    return pose;
}
