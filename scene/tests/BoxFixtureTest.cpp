/*
 * Checks the geometry of a box-shaped fixture that is split into a top and a bottom half at y = 0.
 * The box is sized either from given dimensions or from bounds that GrowBoundsTransformed gathers
 * over the parts, which DynamicBoxHalves then pads with a clearance. MakeBoxBodyMesh turns two
 * corners into a triangle mesh and also serves here as the sample part. ProjectExtentAlong is
 * tested on its own: it finds where a direction from the origin leaves an outline.
 */
#include "scene/BoxFixture.h"

#include <limits>
#include <map>
#include <utility>

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <gtest/gtest.h>

namespace {

void ExpectVec(const glm::vec3& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-4f) << what;
    EXPECT_NEAR(v.y, y, 1e-4f) << what;
    EXPECT_NEAR(v.z, z, 1e-4f) << what;
}

glm::vec3 Corner(const std::vector<float>& p, uint32_t i) { return {p[3 * i], p[3 * i + 1], p[3 * i + 2]}; }

// Three independent properties pin the mesh down: normals that point away from the centre, edges
// that pair up, and the enclosed volume.
TEST(BoxBodyMesh, IsClosedOutwardWoundAndEnclosesTheBoxVolume)
{
    const glm::vec3 lo(-1, 2, -3), hi(4, 5, 6);
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    MakeBoxBodyMesh(lo, hi, positions, indices);
    ASSERT_EQ(positions.size(), 24u);
    ASSERT_EQ(indices.size(), 36u);
    ExpectVec(Corner(positions, 0), -1, 2, -3, "corner 0");
    ExpectVec(Corner(positions, 6), 4, 5, 6, "corner 6");
    ExpectVec(Corner(positions, 3), -1, 5, -3, "corner 3");

    const glm::vec3 centre = (lo + hi) * 0.5f;
    std::map<std::pair<uint32_t, uint32_t>, int> directedEdges;
    double volume = 0.0;
    for (size_t t = 0; t < 36; t += 3) {
        const glm::vec3 a = Corner(positions, indices[t]), b = Corner(positions, indices[t + 1]),
                        c = Corner(positions, indices[t + 2]);
        const glm::vec3 n = glm::cross(b - a, c - a);
        // Comparing with the direction from the box centre is enough to prove outward winding
        // because a box is convex.
        EXPECT_GT(glm::dot(n, (a + b + c) / 3.0f - centre), 0.0f) << "triangle " << t / 3;
        // Signed volume of the tetrahedron from the origin to the triangle. The origin lies
        // outside this box, so some terms are negative and cancel the excess; the sum is 5 x 3 x 9
        // = 135.
        volume += glm::dot(a, glm::cross(b, c)) / 6.0;
        // In a closed mesh with consistent winding, neighbours run along their shared edge in
        // opposite directions. So a directed edge occurs once and its reverse must exist too.
        for (int k = 0; k < 3; ++k) ++directedEdges[{indices[t + k], indices[t + (k + 1) % 3]}];
    }
    for (const auto& [edge, count] : directedEdges) {
        EXPECT_EQ(count, 1);
        EXPECT_EQ(directedEdges.count({edge.second, edge.first}), 1u) << "edge without its twin";
    }
    EXPECT_NEAR(volume, 5.0 * 3.0 * 9.0, 1e-3);
}

TEST(BoxFixtureHalves, ParametricBoxIsCentredAndCutAtThePartingPlane)
{
    const BoxHalves h = ParametricBoxHalves({100, 60, 100});
    ExpectVec(h.topMin, -50, 0, -50, "top min");
    ExpectVec(h.topMax, 50, 30, 50, "top max");
    ExpectVec(h.bottomMin, -50, -30, -50, "bottom min");
    ExpectVec(h.bottomMax, 50, 0, 50, "bottom max");
}

TEST(BoxFixtureHalves, DynamicBoxWrapsTheOriginAndThePartsWithTheClearance)
{
    const glm::vec3 clearance(10, 10, 10);
    {
        // With no parts the bounds are the origin alone, and the clearance by itself makes a box
        // from -10 to 10.
        const BoxHalves h = DynamicBoxHalves(glm::vec3(0.0f), glm::vec3(0.0f), clearance);
        ExpectVec(h.topMin, -10, 0, -10, "empty scene top min");
        ExpectVec(h.topMax, 10, 10, 10, "empty scene top max");
        ExpectVec(h.bottomMin, -10, -10, -10, "empty scene bottom min");
        ExpectVec(h.bottomMax, 10, 0, 10, "empty scene bottom max");
    }
    // A part box (5, 2, 5)-(15, 12, 15): a 10 mm cube centred at (10, 7, 10).
    std::vector<float> part;
    std::vector<uint32_t> indices;
    MakeBoxBodyMesh({-5, -5, -5}, {5, 5, 5}, part, indices);
    // Bounds start at the origin and can only grow, so the origin stays inside: the part begins at
    // x = 5, yet lo.x remains 0.
    glm::vec3 lo(0.0f), hi(0.0f);
    GrowBoundsTransformed(lo, hi, part, glm::translate(glm::mat4(1.0f), {10, 7, 10}));
    ExpectVec(lo, 0, 0, 0, "scene box keeps the origin");
    ExpectVec(hi, 15, 12, 15, "scene box max");
    BoxHalves h = DynamicBoxHalves(lo, hi, clearance);
    ExpectVec(h.topMin, -10, 0, -10, "top min");
    ExpectVec(h.topMax, 25, 22, 25, "top max");
    ExpectVec(h.bottomMin, -10, -10, -10, "bottom min");
    ExpectVec(h.bottomMax, 25, 0, 25, "bottom max");

    // The part moved 20 mm along +x and turned 90 degrees about y (a cube: same box).
    lo = hi = glm::vec3(0.0f);
    glm::mat4 moved = glm::translate(glm::mat4(1.0f), {30, 7, 10});
    // Multiplied on the right, the turn acts on the vertices first, about the cube's own centre.
    // The cube then spans x from 25 to 35, and the clearance takes the top to 45.
    moved = glm::rotate(moved, glm::radians(90.0f), glm::vec3(0, 1, 0));
    GrowBoundsTransformed(lo, hi, part, moved);
    h = DynamicBoxHalves(lo, hi, clearance);
    ExpectVec(h.topMin, -10, 0, -10, "moved top min");
    ExpectVec(h.topMax, 45, 22, 25, "moved top max");
    ExpectVec(h.bottomMax, 45, 0, 25, "moved bottom max");
}

TEST(BoxFixtureHalves, GrowBoundsSkipsPartialAndNonFiniteVertices)
{
    glm::vec3 lo(0.0f), hi(0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Eight floats make two whole vertices and two left over. The NaN discards its entire vertex,
    // so neither the 50s nor the trailing 99s reach the bounds.
    GrowBoundsTransformed(lo, hi, {1, 2, 3, nan, 50, 50, 99, 99}, glm::mat4(1.0f));
    ExpectVec(lo, 0, 0, 0, "lo");
    ExpectVec(hi, 1, 2, 3, "hi");
}

TEST(ProjectExtentAlong, LeavesTheOutlineRectangleAlongTheDirection)
{
    const std::vector<glm::vec2> outline = {{-50, -20}, {50, -20}, {50, 20}, {-50, 20}};
    struct Case { float dx, dz; glm::vec3 expected; const char* name; };
    // Outline points are x and z pairs. On the diagonal the z side is reached at 20, before the x
    // side at 50. Length does not matter: (-3, 0) still ends at -50.
    const Case cases[] = {
        {1, 1, {20, 0, 20}, "diagonal meets the z side first"},
        {0, 0, {0, 0, 20}, "zero direction means +z"},
        {-3, 0, {-50, 0, 0}, "along -x"},
        {0, -2, {0, 0, -20}, "along -z"},
    };
    for (const Case& c : cases) ExpectVec(ProjectExtentAlong(outline, c.dx, c.dz), c.expected.x, 0, c.expected.z, c.name);
    // Fewer than three points enclose nothing, so the result is zero.
    ExpectVec(ProjectExtentAlong({{-50, -20}, {50, 20}}, 1, 1), 0, 0, 0, "two points");
    // A rectangle wholly on the negative x side is never met going +x.
    ExpectVec(ProjectExtentAlong({{-30, -5}, {-10, -5}, {-10, 5}}, 1, 0), 0, 0, 0, "behind the origin");
}

} // namespace
