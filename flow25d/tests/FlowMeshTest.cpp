#include "flow25d/FlowMesh.h"
#include "flow25d/FlowTriangleGrid.h"

#include "geometry/Mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

namespace {

struct Surface {
    std::vector<float> vertices; // x, y, z, nx, ny, nz
    std::vector<uint32_t> triangles;
    uint32_t Add(glm::vec3 p, glm::vec3 n)
    {
        vertices.insert(vertices.end(), {p.x, p.y, p.z, n.x, n.y, n.z});
        return static_cast<uint32_t>(vertices.size() / 6 - 1);
    }
    void Tri(uint32_t a, uint32_t b, uint32_t c) { triangles.insert(triangles.end(), {a, b, c}); }
};

// Closed tube along z: outer radius ro, inner ri, length L, flat annular ends; outward normals.
Surface MakeTube(float ri, float ro, float L, int segments)
{
    Surface s;
    auto ring = [&](float r, float z, float sign) {
        const uint32_t first = static_cast<uint32_t>(s.vertices.size() / 6);
        for (int i = 0; i < segments; ++i) {
            const float a = 2.0f * std::numbers::pi_v<float> * i / segments;
            s.Add({r * std::cos(a), r * std::sin(a), z}, sign * glm::vec3(std::cos(a), std::sin(a), 0));
        }
        return first;
    };
    const uint32_t o0 = ring(ro, 0, 1), o1 = ring(ro, L, 1), i0 = ring(ri, 0, -1), i1 = ring(ri, L, -1);
    for (int i = 0; i < segments; ++i) {
        const uint32_t j = (i + 1) % segments;
        s.Tri(o0 + i, o0 + j, o1 + j); // outer wall
        s.Tri(o0 + i, o1 + j, o1 + i);
        s.Tri(i0 + i, i1 + j, i0 + j); // inner wall
        s.Tri(i0 + i, i1 + i, i1 + j);
    }
    // Ends: own vertices with axial normals.
    for (float z : {0.0f, L}) {
        const glm::vec3 n(0, 0, z == 0 ? -1.0f : 1.0f);
        const uint32_t a = static_cast<uint32_t>(s.vertices.size() / 6);
        for (int i = 0; i < segments; ++i) {
            const float t = 2.0f * std::numbers::pi_v<float> * i / segments;
            s.Add({ro * std::cos(t), ro * std::sin(t), z}, n);
            s.Add({ri * std::cos(t), ri * std::sin(t), z}, n);
        }
        for (int i = 0; i < segments; ++i) {
            const uint32_t j = (i + 1) % segments;
            s.Tri(a + 2 * i, a + 2 * j, a + 2 * j + 1);
            s.Tri(a + 2 * i, a + 2 * j + 1, a + 2 * i + 1);
        }
    }
    return s;
}

glm::vec3 Corner(const std::vector<float>& v, uint32_t i) { return {v[6 * i], v[6 * i + 1], v[6 * i + 2]}; }

} // namespace

TEST(FlowMeshThickness, BoxFacesMeasureTheirOppositeWall)
{
    const TriMesh box = MakeBoxMesh({0, 0, 0}, {10, 2, 10});
    for (float maxThickness : {0.0f, 20.0f}) {
        Flow::FlowMeshParams params;
        params.maxThickness = maxThickness;
        Flow::FlowMesh mesh;
        Flow::FlowMeshStats stats;
        ASSERT_TRUE(Flow::BuildFlowMesh(box.vertexData, box.indices, params, mesh, &stats));
        ASSERT_EQ(mesh.thickness.size(), 12u);
        for (size_t t = 0; t < 12; ++t) {
            const glm::vec3 n(box.vertexData[6 * box.indices[3 * t] + 3], box.vertexData[6 * box.indices[3 * t] + 4],
                              box.vertexData[6 * box.indices[3 * t] + 5]);
            if (n.y != 0.0f) {
                EXPECT_NEAR(mesh.thickness[t], 2.0f, 1e-4f) << t;
                EXPECT_NEAR(mesh.halfThickness[t], 1.0f, 1e-4f);
                ASSERT_GE(mesh.opposite[t], 0);
            } else if (maxThickness == 0.0f) {
                // 10 across is beyond the automatic limit (half the box diagonal, about 7.14).
                EXPECT_EQ(mesh.valid[t], 0) << t;
                EXPECT_EQ(mesh.thickness[t], 0.0f);
                EXPECT_EQ(mesh.opposite[t], -1);
            } else {
                EXPECT_NEAR(mesh.thickness[t], 10.0f, 1e-4f) << t;
            }
        }
        EXPECT_EQ(stats.triangleCount, 12);
        EXPECT_EQ(stats.matchedCount, maxThickness == 0.0f ? 4 : 12);
        EXPECT_EQ(stats.unmatchedCount, 12 - stats.matchedCount);
        EXPECT_NEAR(stats.minThickness, 2.0f, 1e-4f);
        EXPECT_NEAR(stats.maxThickness, maxThickness == 0.0f ? 2.0f : 10.0f, 1e-4f);
        EXPECT_EQ(mesh.vertices, box.vertexData);
        EXPECT_EQ(mesh.triangles, box.indices);
    }
}

TEST(FlowMeshThickness, TubeWallWithinOnePercent)
{
    const Surface tube = MakeTube(8.0f, 10.0f, 40.0f, 128);
    Flow::FlowMesh mesh;
    Flow::FlowMeshStats stats;
    ASSERT_TRUE(Flow::BuildFlowMesh(tube.vertices, tube.triangles, {}, mesh, &stats));
    const size_t curved = 4 * 128;
    for (size_t t = 0; t < curved; ++t) {
        ASSERT_EQ(mesh.valid[t], 1) << t;
        EXPECT_NEAR(mesh.thickness[t], 2.0f, 0.02f) << t;
    }
    // The ends are 40 long, beyond half the box diagonal: unmatched.
    for (size_t t = curved; t < mesh.valid.size(); ++t)
        EXPECT_EQ(mesh.valid[t], 0) << t;
    EXPECT_EQ(stats.matchedCount, static_cast<int>(curved));
    EXPECT_NEAR(stats.meanThickness, 2.0f, 0.02f);
}

// With side faces unpaired, a pair counts only where the material is about as wide along the
// wall as across it: a plate's rim faces, paired across its width, are the edge of a 2 mm wall.
TEST(FlowMeshThickness, SideFacesOfAThinnerWallStayUnpaired)
{
    struct Case {
        const char* name;
        glm::vec3 size;
        int paired;         // of the 12 triangles
        float thickness;    // of every paired one
    } cases[] = {
        {"plate 60 x 2 x 40", {60, 2, 40}, 4, 2.0f},
        {"cube 10", {10, 10, 10}, 12, 10.0f},
        {"bar 2 x 3 x 30", {2, 3, 30}, 4, 2.0f}, // its 3-across faces are the sides of a 2 mm wall
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TriMesh box = MakeBoxMesh({0, 0, 0}, c.size);
        Flow::FlowMeshParams params;
        params.maxThickness = 100.0f; // every face would pair across the box
        params.sideFacesUnpaired = true;
        Flow::FlowMesh mesh;
        Flow::FlowMeshStats stats;
        ASSERT_TRUE(Flow::BuildFlowMesh(box.vertexData, box.indices, params, mesh, &stats));
        EXPECT_EQ(stats.matchedCount, c.paired);
        for (size_t t = 0; t < 12; ++t)
            if (mesh.valid[t])
                EXPECT_NEAR(mesh.thickness[t], c.thickness, 1e-4f) << t;
        EXPECT_NEAR(stats.maxThickness, c.thickness, 1e-4f);
    }

    // Curved walls keep their pairs: chords along a tube's wall are far longer than the wall.
    const Surface tube = MakeTube(8.0f, 10.0f, 40.0f, 128);
    Flow::FlowMeshParams params;
    params.maxThickness = 100.0f;
    params.sideFacesUnpaired = true;
    Flow::FlowMesh mesh;
    Flow::FlowMeshStats stats;
    ASSERT_TRUE(Flow::BuildFlowMesh(tube.vertices, tube.triangles, params, mesh, &stats));
    EXPECT_EQ(stats.matchedCount, 4 * 128); // the annular ends, 40 apart, are the tube's rims
    EXPECT_NEAR(stats.maxThickness, 2.0f, 0.02f);
}

TEST(FlowMeshThickness, BadInputs)
{
    Flow::FlowMesh mesh;
    mesh.thickness = {1.0f};
    Flow::FlowMeshStats stats;
    stats.matchedCount = 7;
    EXPECT_FALSE(Flow::BuildFlowMesh({0, 0, 0, 0, 0}, {0, 0, 0}, {}, mesh, &stats));
    EXPECT_TRUE(mesh.thickness.empty() && mesh.vertices.empty() && mesh.triangles.empty());
    EXPECT_EQ(stats.matchedCount, 0);
    EXPECT_FALSE(Flow::BuildFlowMesh({0, 0, 0, 0, 1, 0}, {0, 0}, {}, mesh, nullptr));

    // One open triangle: nothing opposite, still a success.
    Surface s;
    s.Tri(s.Add({0, 0, 0}, {0, 0, 1}), s.Add({1, 0, 0}, {0, 0, 1}), s.Add({0, 1, 0}, {0, 0, 1}));
    ASSERT_TRUE(Flow::BuildFlowMesh(s.vertices, s.triangles, {}, mesh, &stats));
    EXPECT_EQ(stats.matchedCount, 0);
    EXPECT_EQ(stats.minThickness, 0.0f);
    EXPECT_EQ(stats.meanThickness, 0.0f);
    EXPECT_FLOAT_EQ(stats.matchedFraction, 0.0f);
}

TEST(FlowMeshThickness, TriangleBeyondTheVerticesIsNeverUsed)
{
    TriMesh box = MakeBoxMesh({0, 0, 0}, {10, 2, 10});
    // A stray triangle right under the top face's centre with an index past the vertex list.
    box.indices.insert(box.indices.end(), {0, 1, 500});
    Flow::FlowMesh mesh;
    Flow::FlowMeshStats stats;
    ASSERT_TRUE(Flow::BuildFlowMesh(box.vertexData, box.indices, {}, mesh, &stats));
    EXPECT_EQ(mesh.valid[12], 0);
    EXPECT_EQ(mesh.opposite[12], -1);
    for (int32_t o : mesh.opposite)
        EXPECT_NE(o, 12);
    EXPECT_EQ(stats.matchedCount, 4);
}

TEST(FlowMeshThickness, GrazingWallIsSkipped)
{
    // A floor 3 below the source facing up, an obstacle 1 below it whose normal is tilted from the ray.
    struct Case {
        glm::vec3 obstacleNormal;
        float expected;
    } cases[] = {
        {glm::normalize(glm::vec3(0.98f, -0.2f, 0.0f)), 3.0f},  // n·n_h = −0.2: ignored, goes on to the floor
        {glm::normalize(glm::vec3(0.9f, -0.436f, 0.0f)), 1.0f}, // −0.436 ≤ −0.35: accepted
    };
    for (const Case& c : cases) {
        Surface s;
        const glm::vec3 up(0, 1, 0), down(0, -1, 0);
        s.Tri(s.Add({-3, 0, -1}, up), s.Add({0, 0, 2}, up), s.Add({3, 0, -1}, up)); // centroid (0, 0, 0)
        s.Tri(s.Add({-50, -3, -50}, down), s.Add({50, -3, -50}, down), s.Add({0, -3, 50}, down));
        // Obstacle plane through (0, −1, 0) with the chosen normal.
        const glm::vec3 n = c.obstacleNormal;
        auto onPlane = [&](float x, float z) { return glm::vec3(x, -1.0f + n.x * x / -n.y, z); };
        s.Tri(s.Add(onPlane(-0.1f, -5), n), s.Add(onPlane(0.1f, -5), n), s.Add(onPlane(0, 5), n));
        Flow::FlowMeshParams params;
        params.maxThickness = 100.0f;
        Flow::FlowMesh mesh;
        ASSERT_TRUE(Flow::BuildFlowMesh(s.vertices, s.triangles, params, mesh, nullptr));
        EXPECT_NEAR(mesh.thickness[0], c.expected, 1e-3f);
    }
}

TEST(FlowTriangleGridCast, MatchesABruteForceScan)
{
    const Surface tube = MakeTube(8.0f, 10.0f, 40.0f, 48);
    std::vector<float> positions;
    for (size_t i = 0; i < tube.vertices.size(); i += 6)
        positions.insert(positions.end(), {tube.vertices[i], tube.vertices[i + 1], tube.vertices[i + 2]});
    FlowTriangleGrid grid;
    grid.Build(positions, tube.triangles);
    EXPECT_EQ(grid.CellsX(), static_cast<int>(std::floor(std::cbrt(tube.triangles.size() / 3.0))));

    // Brute force: nearest hit over all triangles, plain Möller–Trumbore in double precision.
    auto brute = [&](glm::dvec3 o, glm::dvec3 d, double& best) {
        int hit = -1;
        best = 1e30;
        for (size_t t = 0; t < tube.triangles.size() / 3; ++t) {
            const glm::dvec3 A = Corner(tube.vertices, tube.triangles[3 * t]);
            const glm::dvec3 B = Corner(tube.vertices, tube.triangles[3 * t + 1]);
            const glm::dvec3 C = Corner(tube.vertices, tube.triangles[3 * t + 2]);
            const glm::dvec3 e1 = B - A, e2 = C - A, p = glm::cross(d, e2);
            const double det = glm::dot(e1, p);
            if (std::fabs(det) < 1e-12)
                continue;
            const glm::dvec3 s = o - A;
            const double u = glm::dot(s, p) / det;
            const glm::dvec3 q = glm::cross(s, e1);
            const double v = glm::dot(d, q) / det;
            const double tt = glm::dot(e2, q) / det;
            if (u >= 0 && v >= 0 && u + v <= 1 && tt > 0 && tt < best) {
                best = tt;
                hit = static_cast<int>(t);
            }
        }
        return hit;
    };
    int compared = 0;
    for (int i = 0; i < 400; ++i) {
        // Rays from scattered origins (inside and outside the box) in scattered directions.
        const glm::vec3 o(std::sin(i * 1.7f) * 25.0f, std::cos(i * 2.3f) * 25.0f, 20.0f + std::sin(i * 0.9f) * 30.0f);
        const glm::vec3 d = glm::normalize(glm::vec3(std::sin(i * 3.1f + 1), std::cos(i * 1.3f), std::sin(i * 0.7f)));
        float t = 0.0f;
        const int hit = grid.CastRay(o, d, 0.0f, {}, t);
        double bt = 0.0;
        const int bhit = brute(o, d, bt);
        if (bhit < 0) {
            EXPECT_EQ(hit, -1) << i;
            EXPECT_EQ(t, 1e30f);
            continue;
        }
        ASSERT_GE(hit, 0) << i;
        EXPECT_NEAR(t, bt, 1e-3) << i;
        ++compared;
    }
    EXPECT_GT(compared, 30);

    // A filter that rejects everything sees nothing; tMin past the first hit finds the next wall.
    float t = 0.0f;
    EXPECT_EQ(grid.CastRay({0, 0, 20}, {1, 0, 0}, 0.0f, [](int) { return false; }, t), -1);
    ASSERT_GE(grid.CastRay({0, 0, 20}, {1, 0, 0}, 0.0f, {}, t), 0);
    EXPECT_NEAR(t, 8.0f, 1e-3f); // through a ring vertex on the x axis
    ASSERT_GE(grid.CastRay({0, 0, 20}, {2, 0, 0}, 4.1f, {}, t), 0); // t counts multiples of the direction
    EXPECT_NEAR(t, 5.0f, 1e-3f);
}

TEST(FlowTriangleGridCast, AxisParallelRayOutsideItsSlabMisses)
{
    const TriMesh box = MakeBoxMesh({0, 0, 0}, {10, 2, 10});
    std::vector<float> positions;
    for (size_t i = 0; i < box.vertexData.size(); i += 6)
        positions.insert(positions.end(), {box.vertexData[i], box.vertexData[i + 1], box.vertexData[i + 2]});
    FlowTriangleGrid grid;
    grid.Build(positions, box.indices);
    float t = 0.0f;
    EXPECT_EQ(grid.CastRay({-5, 3, 5}, {1, 0, 0}, 0.0f, {}, t), -1); // y = 3 is above the box
    EXPECT_EQ(t, 1e30f);
    EXPECT_GE(grid.CastRay({-5, 1, 5}, {1, 0, 0}, 0.0f, {}, t), 0);
    EXPECT_NEAR(t, 5.0f, 1e-4f);

    FlowTriangleGrid empty;
    std::vector<float> none;
    std::vector<uint32_t> noTris;
    empty.Build(none, noTris);
    EXPECT_EQ(empty.CastRay({0, 0, 0}, {1, 0, 0}, 0.0f, {}, t), -1);
}

TEST(FlowTriangleGridCast, AGridAboveItsMemoryBoundIsRefused)
{
    // 70,000 copies of a triangle whose box is the whole grid box: 41³ cells each, 4.8 billion
    // entries in all, which wrapped the 32-bit cell offsets and wrote past the entry array.
    std::vector<float> vertices{0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 1};
    std::vector<uint32_t> triangles;
    for (int t = 0; t < 70000; ++t)
        triangles.insert(triangles.end(), {0, 1, 2});
    std::vector<float> positions{0, 0, 0, 1, 1, 0, 0, 1, 1};
    FlowTriangleGrid grid;
    EXPECT_FALSE(grid.Build(positions, triangles));
    float t = 0.0f;
    EXPECT_EQ(grid.CastRay({0.2f, 0.5f, -1}, {0, 0, 1}, 0.0f, {}, t), -1);

    Flow::FlowMesh mesh;
    Flow::FlowMeshStats stats;
    std::string message;
    EXPECT_FALSE(Flow::BuildFlowMesh(vertices, triangles, {}, mesh, &stats, &message));
    EXPECT_EQ(message, "The surface has too many large triangles for the wall-thickness ray grid.");
    EXPECT_TRUE(mesh.thickness.empty());
    EXPECT_EQ(stats.triangleCount, 0);

    // A thousand copies fit: 10³ cells each, a million entries.
    triangles.resize(3 * 1000);
    EXPECT_TRUE(grid.Build(positions, triangles));
    EXPECT_EQ(grid.Cell(0, 0, 0).size(), 1000u);
    EXPECT_TRUE(Flow::BuildFlowMesh(vertices, triangles, {}, mesh, &stats, &message));
    EXPECT_EQ(message, "");
}
