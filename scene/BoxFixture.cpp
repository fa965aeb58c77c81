/*
 * Computes the geometry of a box fixture split at y = 0. The two halves functions turn a size, or
 * a scene box plus clearance, into corner pairs of the kind MakeBoxBodyMesh takes;
 * GrowBoundsTransformed gathers such a scene box one mesh at a time.
 */
#include "scene/BoxFixture.h"

#include <algorithm>
#include <cmath>
#include <limits>

void MakeBoxBodyMesh(const glm::vec3& a, const glm::vec3& b, std::vector<float>& positions,
                     std::vector<uint32_t>& indices)
{
    positions = {a.x, a.y, a.z, b.x, a.y, a.z, b.x, b.y, a.z, a.x, b.y, a.z,
                 a.x, a.y, b.z, b.x, a.y, b.z, b.x, b.y, b.z, a.x, b.y, b.z};
    // The outward winding holds only while a is below b on each axis; swapping one axis turns the
    // faces inwards.
    indices = {1, 0, 3, 1, 3, 2,  // z = min
               4, 5, 6, 4, 6, 7,  // z = max
               0, 1, 5, 0, 5, 4,  // y = min
               3, 7, 6, 3, 6, 2,  // y = max
               0, 4, 7, 0, 7, 3,  // x = min
               1, 2, 6, 1, 6, 5}; // x = max
}

BoxHalves ParametricBoxHalves(const glm::vec3& size)
{
    const glm::vec3 lo = -size / 2.0f, hi = size / 2.0f;
    BoxHalves h;
    h.topMin = {lo.x, 0.0f, lo.z};
    h.topMax = hi;
    h.bottomMin = lo;
    h.bottomMax = {hi.x, 0.0f, hi.z};
    return h;
}

BoxHalves DynamicBoxHalves(const glm::vec3& lo, const glm::vec3& hi, const glm::vec3& c)
{
    // The cut is not checked against the box, so y = 0 must lie within the padded range. Scene y
    // from -5 to 20 with clearance 4 gives a top of 0 to 24 and a bottom of -9 to 0.
    BoxHalves h;
    h.topMin = {lo.x - c.x, 0.0f, lo.z - c.z};
    h.topMax = hi + c;
    h.bottomMin = lo - c;
    h.bottomMax = {hi.x + c.x, 0.0f, hi.z + c.z};
    return h;
}

void GrowBoundsTransformed(glm::vec3& lo, glm::vec3& hi, const std::vector<float>& positions, const glm::mat4& m)
{
    const size_t count = positions.size() / 3;
    for (size_t i = 0; i < count; ++i) {
        const float x = positions[3 * i], y = positions[3 * i + 1], z = positions[3 * i + 2];
        glm::vec3 v;
        for (int r = 0; r < 3; ++r) v[r] = m[0][r] * x + m[1][r] * y + m[2][r] * z + m[3][r];
        // One bad coordinate drops the whole vertex, since an infinite one would stretch the box
        // for good.
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) continue;
        lo = glm::min(lo, v);
        hi = glm::max(hi, v);
    }
}

glm::vec3 ProjectExtentAlong(const std::vector<glm::vec2>& outline, float dx, float dz)
{
    if (outline.size() < 3) return glm::vec3(0.0f);
    float minX = outline[0].x, maxX = outline[0].x, minZ = outline[0].y, maxZ = outline[0].y;
    for (const glm::vec2& p : outline) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minZ = std::min(minZ, p.y);
        maxZ = std::max(maxZ, p.y);
    }
    if (!(dx * dx + dz * dz >= 1e-12f)) {
        dx = 0.0f;
        dz = 1.0f;
    }
    const float length = std::sqrt(dx * dx + dz * dz);
    const float ux = dx / length, uz = dz / length;
    const float largest = std::numeric_limits<float>::max();
    // The nearest side ahead wins. For x within 50 and z within 30 of the origin, direction (3, 4)
    // becomes (0.6, 0.8); the sides are 83.3 and 37.5 away, so the result is (22.5, 0, 30).
    float t = largest;
    if (ux > 1e-6f && maxX / ux < t) t = maxX / ux;
    if (ux < -1e-6f && minX / ux < t) t = minX / ux;
    if (uz > 1e-6f && maxZ / uz < t) t = maxZ / uz;
    if (uz < -1e-6f && minZ / uz < t) t = minZ / uz;
    if (!(t > 0.0f) || t == largest) t = 0.0f;
    return glm::vec3(t * ux, 0.0f, t * uz);
}
