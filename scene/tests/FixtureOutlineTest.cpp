/*
 * Checks the plan outline of a fixture and what is built on it: nearest points, vent paths, vent
 * mouths and their line vertices. Triangles near or crossing the plane y = 0 give section points,
 * and the convex hull of such points forms the outline. NearestOutlinePath then runs from a
 * feature to that outline, and BuildFeatureMouthQuad sets a rectangle across the start of the
 * path. Plan points are vec2 values whose y member holds the world z. The last test decides
 * whether path nodes lie close enough to the fixture.
 */
#include "scene/FixtureOutline.h"

#include <cmath>

#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "scene/BoxFixture.h"

namespace {

// Compares a plan point with x and z; the second member of the vec2 is the world z.
void ExpectPlan(const glm::vec2& p, float x, float z, const std::string& what)
{
    EXPECT_NEAR(p.x, x, 1e-4f) << what;
    EXPECT_NEAR(p.y, z, 1e-4f) << what;
}

void ExpectVec(const glm::vec3& v, float x, float y, float z, const std::string& what)
{
    EXPECT_NEAR(v.x, x, 1e-4f) << what;
    EXPECT_NEAR(v.y, y, 1e-4f) << what;
    EXPECT_NEAR(v.z, z, 1e-4f) << what;
}

// Twice the signed area of the triangle a, b, p in the (x, z) plane, positive when p lies to the
// left of the line from a to b.
float Cross(const glm::vec2& a, const glm::vec2& b, const glm::vec2& p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// Listed in positive order, starting with the edge at z = -10. Tests on ties depend on that edge
// being the first.
const std::vector<glm::vec2> kSquare = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};

TEST(FixtureBounds, BoxHalvesGiveTheirRectangleInPositiveOrderAndTheTopHeight)
{
    // The sizes are x, y and z extents centred on the origin, so the halves together cover x =
    // ±50, y = ±30 and z = ±20. This is where the top height of 30 comes from.
    const BoxHalves h = ParametricBoxHalves({100, 60, 40});
    std::vector<float> topP, bottomP;
    std::vector<uint32_t> topI, bottomI;
    MakeBoxBodyMesh(h.topMin, h.topMax, topP, topI);
    MakeBoxBodyMesh(h.bottomMin, h.bottomMax, bottomP, bottomI);
    // Each entry points to vertex and index arrays owned by the test, with a matrix that places
    // them in the world.
    const FixtureBounds b = ComputeFixtureBounds({{&topP, &topI, glm::mat4(1.0f)}, {&bottomP, &bottomI, glm::mat4(1.0f)}});
    EXPECT_TRUE(b.hasTop);
    EXPECT_FLOAT_EQ(b.topY, 30.0f);
    ASSERT_EQ(b.outline.size(), 4u);
    for (const glm::vec2& p : b.outline) {
        EXPECT_FLOAT_EQ(std::abs(p.x), 50.0f);
        EXPECT_FLOAT_EQ(std::abs(p.y), 20.0f);
    }
    // The origin is inside the rectangle, so a positive cross product on each edge shows that the
    // outline runs in positive order.
    for (size_t i = 0; i < 4; ++i)
        EXPECT_GT(Cross(b.outline[i], b.outline[(i + 1) % 4], {0, 0}), 0.0f) << "edge " << i;
}

TEST(FixtureBounds, MatricesPlaceTheHalvesAndALowTopIsNotATop)
{
    std::vector<float> p;
    std::vector<uint32_t> i;
    // The box reaches 0.00005 above the plane. That is too little to count as a top, but its walls
    // still give a section at y = 0.
    MakeBoxBodyMesh({-1, -8, -1}, {1, 0.00005f, 1}, p, i);
    FixtureBounds b = ComputeFixtureBounds({{&p, &i, glm::mat4(1.0f)}});
    EXPECT_FALSE(b.hasTop) << "top at 5e-5 mm";
    EXPECT_EQ(b.outline.size(), 4u);

    // The same half moved 20 mm up: no longer reaches the parting plane.
    b = ComputeFixtureBounds({{&p, &i, glm::translate(glm::mat4(1.0f), {0, 20, 0})}});
    EXPECT_TRUE(b.hasTop);
    EXPECT_NEAR(b.topY, 20.0f, 1e-4f);
    // The move puts the underside at y = -8 + 20 = 12, so nothing is left near the plane to form
    // an outline.
    EXPECT_TRUE(b.outline.empty());
}

TEST(PartingSection, BandVerticesComeFirstThenCrossingsAndOneSidedTrianglesAddOnlyTheirBandVertex)
{
    // One triangle per case, as nine floats, with the plan points it should add in the order
    // expected.
    struct Case {
        const char* name;
        std::vector<float> positions;
        std::vector<glm::vec2> expected;
    };
    const Case cases[] = {
        {"lying in the band", {0, 0.05f, 0, 4, -0.05f, 0, 0, 0, 6}, {{0, 0}, {4, 0}, {0, 6}}},
        // Edge 0-1 from y -1 to y 3 crosses at a quarter; edge 2-0 from 3 to -1 at three quarters.
        {"crossing", {0, -1, 0, 8, 3, 0, 0, 3, 8}, {{2, 0}, {0, 2}}},
        {"band vertex, others above", {1, 0, 1, 5, 4, 1, 1, 4, 5}, {{1, 1}}},
        {"all below", {0, -1, 0, 1, -1, 0, 0, -1, 1}, {}},
        {"band vertex and a crossing", {3, 0.0f, 3, 0, -2, 0, 0, 2, 4}, {{3, 3}, {0, 2}}},
    };
    // In the last row, vertex 0 lies in the band and gives (3, 3). The edge from y = -2 to y = 2
    // is crossed halfway, between z = 0 and z = 4, and gives (0, 2). The edges that touch the band
    // vertex add no second copy of it.
    for (const Case& c : cases) {
        std::vector<glm::vec2> out;
        AppendPartingSectionPoints(c.positions, {0, 1, 2}, glm::mat4(1.0f), out);
        ASSERT_EQ(out.size(), c.expected.size()) << c.name;
        for (size_t k = 0; k < out.size(); ++k) ExpectPlan(out[k], c.expected[k].x, c.expected[k].y, c.name);
    }
    // Two vertices are stored, but the triangle asks for number 7. Vertices 0 and 1 lie on the
    // plane and must still add nothing, as the whole triangle is dropped.
    std::vector<glm::vec2> out;
    AppendPartingSectionPoints({0, 0, 0, 1, 0, 0}, {0, 1, 7}, glm::mat4(1.0f), out);
    EXPECT_TRUE(out.empty()) << "a triangle naming a missing vertex is skipped";
}

TEST(ConvexHull, DropsInteriorCollinearAndDuplicatePointsAndKeepsTinyInputs)
{
    // The points (1, 0) and (0, 1) lie on edges, (1, 1) is inside and (2, 2) comes twice, which
    // leaves the four corners.
    const std::vector<glm::vec2> hull =
        ConvexHullXZ({{0, 0}, {2, 0}, {1, 0}, {2, 2}, {0, 2}, {1, 1}, {2, 2}, {0, 1}});
    ASSERT_EQ(hull.size(), 4u);
    ExpectPlan(hull[0], 0, 0, "start at the lowest x, then z");
    ExpectPlan(hull[1], 2, 0, "hull 1");
    ExpectPlan(hull[2], 2, 2, "hull 2");
    ExpectPlan(hull[3], 0, 2, "hull 3");
    EXPECT_EQ(ConvexHullXZ({{3, 1}, {-1, 0}}).size(), 2u);
    // Points on one line have no area, so the two that remain do not form a polygon. Callers must
    // expect fewer than three points.
    EXPECT_EQ(ConvexHullXZ({{0, 0}, {1, 1}, {2, 2}}).size(), 2u) << "collinear points";
}

TEST(ClosestOutlinePoint, ProjectsOntoTheNearestEdgeFromOutsideAndInside)
{
    // The query height is dropped: (15, 7, 3) gives a point at y = 0.
    struct Case { glm::vec3 q; glm::vec3 expected; const char* name; };
    const Case cases[] = {
        {{15, 7, 3}, {10, 0, 3}, "outside right"},
        {{-20, 0, -30}, {-10, 0, -10}, "outside beyond a corner"},
        {{0, 0, 8}, {0, 0, 10}, "inside, near the far edge"},
        // Centre is 10 from all four edges: the first edge (vertex 0 -> 1) wins.
        {{0, 0, 0}, {0, 0, -10}, "tie keeps the first edge"},
    };
    for (const Case& c : cases) {
        const glm::vec3 r = ClosestOutlinePoint(kSquare, c.q);
        ExpectVec(r, c.expected.x, c.expected.y, c.expected.z, c.name);
    }
    // A single point has no edge to project on. The result is the query moved down to the plane,
    // (4, 0, 6), and not the outline point.
    ExpectVec(ClosestOutlinePoint({{1, 1}}, {4, 5, 6}), 4, 0, 6, "one outline point");
}

TEST(PolygonContains, EdgesCountAsInsideAndTwoPointsContainNothing)
{
    EXPECT_TRUE(PolygonContains(kSquare, {0, 0}));
    EXPECT_TRUE(PolygonContains(kSquare, {10, 3}));
    EXPECT_FALSE(PolygonContains(kSquare, {10.01f, 3}));
    // The point (2, 2) lies on the segment itself, but two points enclose no area and so contain
    // nothing.
    EXPECT_FALSE(PolygonContains({{0, 0}, {5, 5}}, {2, 2}));
    ExpectPlan(ClampToOutline(kSquare, {3, 4}), 3, 4, "inside stays");
    ExpectPlan(ClampToOutline(kSquare, {30, 4}), 10, 4, "outside moves to the edge");
    // Without a polygon the point is returned unchanged, not pulled to the segment.
    ExpectPlan(ClampToOutline({{0, 0}, {5, 5}}, {30, 4}), 30, 4, "no polygon");
}

TEST(VentDefaultPath, RunsAcrossThePlaneToTheNearestOutlinePoint)
{
    // In plan the vent is 3 from the side z = 10 and 6 from x = 10, so the path goes to (4, 0,
    // 10). Its height of 6 plays no part in the choice.
    FeedPath path = NearestOutlinePath(kSquare, {4, 6, 7});
    EXPECT_TRUE(path.valid);
    EXPECT_EQ(path.kind, FeedPathKind::Complex);
    ASSERT_EQ(path.nodes.size(), 2u);
    ExpectVec(path.nodes[0].pos, 4, 0, 7, "node 0 on the plane below the vent");
    ExpectVec(path.nodes[1].pos, 4, 0, 10, "node 1 on the outline");
    ExpectVec(path.start, 4, 0, 7, "start");
    EXPECT_FALSE(path.smooth);

    // The plan position is already on the side x = 10, so two nodes on the plane would coincide. A
    // straight drop from y = 3 to y = 0 keeps the path usable.
    path = NearestOutlinePath(kSquare, {10, 3, 2});
    EXPECT_TRUE(path.valid);
    EXPECT_EQ(path.kind, FeedPathKind::Straight) << "the vent sits above the outline";
    ExpectVec(path.start, 10, 3, 2, "start at the vent's height");
    ExpectVec(path.end, 10, 0, 2, "end");

    // The start is still filled in when there is no outline, so the vent keeps its position while
    // the path is marked invalid.
    path = NearestOutlinePath({}, {1, 2, 3});
    EXPECT_FALSE(path.valid);
    ExpectVec(path.start, 1, 2, 3, "start without an outline");
}

TEST(VentMouth, RectangleStandsAcrossThePathAtItsStart)
{
    FeedPath path;
    path.start = {1, 2, 3};
    path.end = {9, 0, 3};
    path.valid = true;
    // In plan the path runs along +x, so the width of 2 spans z = 3 ± 1 and the length of 5 spans
    // y = 2 ± 2.5. The fall from y = 2 to 0 does not tilt the rectangle.
    const VentCrossSection q = BuildFeatureMouthQuad(path, 2.0f, 5.0f);
    ASSERT_TRUE(q.valid);
    ExpectVec(q.corners[0], 1, -0.5f, 2, "corner 0");
    ExpectVec(q.corners[1], 1, -0.5f, 4, "corner 1");
    ExpectVec(q.corners[2], 1, 4.5f, 4, "corner 2");
    ExpectVec(q.corners[3], 1, 4.5f, 2, "corner 3");

    path.end = {1, 7, 3}; // straight up: no plan direction
    EXPECT_FALSE(BuildFeatureMouthQuad(path, 2.0f, 5.0f).valid);
    // The usable end is put back first, so that the cleared valid flag is the single reason for
    // the next failure.
    path.end = {9, 0, 3};
    path.valid = false;
    EXPECT_FALSE(BuildFeatureMouthQuad(path, 2.0f, 5.0f).valid);
}

TEST(VentLines, OneSegmentPerStraightPathAndFourPerMouth)
{
    // The three vents stand for a straight path without a mouth, a node path with one, and an
    // invalid path that must add no lines.
    std::vector<VentFeature> vents(3);
    vents[0].path = NearestOutlinePath(kSquare, {10, 3, 2}); // straight
    vents[0].crossSection = BuildFeatureMouthQuad(vents[0].path, 2, 5); // no plan direction: none
    vents[1].path = NearestOutlinePath(kSquare, {0, 1, 4}); // complex, 6 mm long
    vents[1].crossSection = BuildFeatureMouthQuad(vents[1].path, 2, 5);
    vents[2].path = NearestOutlinePath({}, {0, 0, 0});      // invalid: no lines
    const std::vector<float> lines = VentPathLineVertices(vents);
    // A line segment takes two points of three floats. The node path may be cut into more than one
    // segment, so the test sets a minimum and a multiple of 6, not an exact size.
    ASSERT_GE(lines.size(), 6u * 2);
    EXPECT_EQ(lines.size() % 6, 0u);
    EXPECT_FLOAT_EQ(lines[0], 10.0f);
    EXPECT_FLOAT_EQ(lines[1], 3.0f);
    // The complex path's line runs from (0, 0, 4) to (0, 0, 10).
    EXPECT_FLOAT_EQ(lines[6 + 2], 4.0f);
    // The last float is the z of the final point, which must lie on the outline at z = 10.
    EXPECT_FLOAT_EQ(lines[lines.size() - 1], 10.0f);
    // Four edges with two ends of three floats each make 24 values.
    EXPECT_EQ(VentMouthLineVertices(vents).size(), 4u * 2 * 3) << "only the second vent has a mouth";
}

} // namespace

// A 100 x 60 footprint, 40 high: a path may leave the block by up to the block's own
// largest size (100) on any side, and no further.
TEST(FixtureBounds, PathsNearTheFixtureAndPathsFarOutsideIt)
{
    const std::vector<glm::vec2> outline = {{-50, -30}, {50, -30}, {50, 30}, {-50, 30}};
    // Makes nodes with positions alone; their handles stay at the defaults and are not manual.
    auto nodes = [](std::initializer_list<glm::vec3> points) {
        std::vector<FeedPathNode> out;
        for (const glm::vec3& p : points) {
            FeedPathNode n;
            n.pos = p;
            out.push_back(n);
        }
        return out;
    };
    struct Case {
        const char* name;
        std::vector<FeedPathNode> nodes;
        bool near;
    };
    // The nodes stay close to the origin while a manual handle reaches 1e6 away. Such a handle
    // pulls the curve out of the block although both nodes are inside.
    std::vector<FeedPathNode> manual = nodes({{0, 0, 0}, {10, 0, 0}});
    manual[0].handlesManual = true;
    manual[0].handleOut = {1e6f, 0, 0};
    // The same far handle is kept but no longer marked as manual. It must be ignored, because
    // automatic handles are worked out again from the nodes.
    std::vector<FeedPathNode> automatic = manual;
    automatic[0].handlesManual = false;
    // The sides allow x up to 50 + 100 = 150 and z down to -30 - 100 = -130, and both limits are
    // included. Upwards the room ends at 40 + 100 = 140, so 141 is too far.
    const Case cases[] = {
        {"inside", nodes({{0, 0, 0}, {40, 0, 20}}), true},
        {"out by the block's size", nodes({{0, 0, 0}, {150, 0, 0}, {0, 0, -130}}), true},
        {"just past it", nodes({{0, 0, 0}, {150.5f, 0, 0}}), false},
        {"far up", nodes({{0, 0, 0}, {0, 141, 0}}), false},
        {"1e9 away", nodes({{0, 0, 0}, {1e9f, 0, 0}}), false},
        {"not a number", nodes({{0, 0, 0}, {std::nanf(""), 0, 0}}), false},
        {"a handle set far out by hand", manual, false},
        {"an automatic handle follows the nodes", automatic, true},
    };
    for (const Case& c : cases) EXPECT_EQ(PathNodesNearFixture(c.nodes, true, outline, 40.0f), c.near) << c.name;
    // Handles mean nothing on a path of straight segments.
    EXPECT_TRUE(PathNodesNearFixture(manual, false, outline, 40.0f));
    // Without a fixture every finite path is near; a non-finite one never is.
    EXPECT_TRUE(PathNodesNearFixture(nodes({{0, 0, 0}, {1e9f, 0, 0}}), true, {}, 0.0f));
    EXPECT_FALSE(PathNodesNearFixture(nodes({{0, 0, 0}, {INFINITY, 0, 0}}), true, {}, 0.0f));
}
