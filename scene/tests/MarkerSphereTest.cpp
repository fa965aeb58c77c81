/*
 * Checks the marker sphere mesh as a whole: its array sizes, unit normals that point away from the
 * centre, and triangles wound to face outward.
 */
#include "scene/MarkerSphere.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace {

TEST(MarkerSphere, HasTheRingAndSegmentCountsWithOutwardUnitNormals)
{
    const float radius = 2.5f;
    const TriMesh m = MakeMarkerSphereMesh(radius);
    // 12 bands need 13 rows of vertices and 16 segments need 17 columns, the last one closing the
    // seam. A vertex takes six floats: position, then normal.
    ASSERT_EQ(m.vertexData.size(), 13u * 17u * 6u);
    ASSERT_EQ(m.indices.size(), 12u * 16u * 2u * 3u);
    for (size_t v = 0; v < m.vertexData.size(); v += 6) {
        const glm::vec3 p(m.vertexData[v], m.vertexData[v + 1], m.vertexData[v + 2]);
        const glm::vec3 n(m.vertexData[v + 3], m.vertexData[v + 4], m.vertexData[v + 5]);
        EXPECT_NEAR(glm::length(n), 1.0f, 1e-5f);
        EXPECT_NEAR(glm::length(p - n * radius), 0.0f, 1e-5f);
    }
    // First vertex is the north pole, last the south pole.
    EXPECT_NEAR(m.vertexData[1], radius, 1e-6f);
    // The last vertex starts six floats before the end, so its y is five before it.
    EXPECT_NEAR(m.vertexData[m.vertexData.size() - 5], -radius, 1e-6f);

    auto at = [&](uint32_t i) { return glm::vec3(m.vertexData[i * 6], m.vertexData[i * 6 + 1], m.vertexData[i * 6 + 2]); };
    int outward = 0, degenerate = 0;
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        const glm::vec3 a = at(m.indices[t]), b = at(m.indices[t + 1]), c = at(m.indices[t + 2]);
        const glm::vec3 n = glm::cross(b - a, c - a);
        // A collapsed triangle has no direction to test, so it is counted instead.
        if (glm::length(n) < 1e-6f) {
            ++degenerate;
            continue;
        }
        EXPECT_GT(glm::dot(n, (a + b + c) / 3.0f), 0.0f) << "triangle " << t / 3;
        ++outward;
    }
    // The polar rows hold one collapsed triangle per quad.
    EXPECT_EQ(degenerate, 32);
    EXPECT_EQ(outward, 12 * 16 * 2 - 32);
}

} // namespace
