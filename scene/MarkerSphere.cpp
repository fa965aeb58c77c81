/*
 * Builds a sphere as a grid of rings and segments; vertices go in ring by ring, and the index loop
 * relies on that order.
 */
#include "scene/MarkerSphere.h"

#include <cmath>

TriMesh MakeMarkerSphereMesh(float radius)
{
    constexpr int kRings = 12;
    constexpr int kSegments = 16;
    constexpr double kPi = 3.14159265358979323846;
    TriMesh mesh;
    for (int i = 0; i <= kRings; ++i) {
        const double polar = i * kPi / kRings;
        // j includes kSegments, so the seam vertex is stored twice and a ring holds 17 vertices,
        // the stride used below.
        for (int j = 0; j <= kSegments; ++j) {
            const double azimuth = j * 2.0 * kPi / kSegments;
            const float nx = static_cast<float>(std::sin(polar) * std::cos(azimuth));
            const float ny = static_cast<float>(std::cos(polar));
            const float nz = static_cast<float>(std::sin(polar) * std::sin(azimuth));
            for (float v : {nx * radius, ny * radius, nz * radius, nx, ny, nz})
                mesh.vertexData.push_back(v);
        }
    }
    const uint32_t row = kSegments + 1;
    for (uint32_t i = 0; i < kRings; ++i)
        for (uint32_t j = 0; j < kSegments; ++j) {
            // b is the same segment one ring on: i = 1, j = 2 gives a = 19 and b = 36.
            const uint32_t a = i * row + j, b = a + row;
            // Counter-clockwise seen from outside.
            for (uint32_t v : {a, a + 1, b, a + 1, b + 1, b})
                mesh.indices.push_back(v);
        }
    mesh.boundsMin = glm::vec3(-radius);
    mesh.boundsMax = glm::vec3(radius);
    return mesh;
}
