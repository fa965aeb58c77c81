/*
 * Checks which coloured, sized markers and line vertices the feature overlay produces for vent
 * paths, edited paths, handle tips, outlines and pinned points. The helpers below build small
 * paths whose marker positions can be worked out by hand, and ExpectMarker compares one result
 * with its expected place, colour and radius. The Append functions add to the list they are given,
 * so tests that reuse a list clear it between calls. Marker order is part of what is checked,
 * since the expectations index straight into the output.
 */
#include "scene/FeatureMarkers.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

// Needs at least one point, because front() and back() are undefined on an empty vector. Every
// node gets the same two handles, stored as offsets from its position: a node at (10, 0, 0) has
// its tips at (9, 0, 0) and (10, 0, 2). The differing directions and lengths let a test tell the
// in tip from the out tip.
FeedPath Complex(std::initializer_list<glm::vec3> points, bool smooth = false)
{
    FeedPath path;
    path.kind = FeedPathKind::Complex;
    path.smooth = smooth;
    for (const glm::vec3& p : points) {
        FeedPathNode n;
        n.pos = p;
        n.handleIn = {-1, 0, 0};
        n.handleOut = {0, 0, 2};
        path.nodes.push_back(n);
    }
    path.start = path.nodes.front().pos;
    path.end = path.nodes.back().pos;
    path.valid = true;
    return path;
}

// Leaves kind and nodes at their defaults, so only start and end describe the path.
FeedPath Straight(const glm::vec3& a, const glm::vec3& b)
{
    FeedPath path;
    path.start = a;
    path.end = b;
    path.valid = true;
    return path;
}

// Compares component by component with float tolerance, because the radii and colours are results
// of float arithmetic. A failure prints the index of the component that differs.
void ExpectMarker(const MarkerDraw& m, const glm::vec3& at, const glm::vec3& colour, float radius)
{
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(m.at[k], at[k]) << k;
        EXPECT_FLOAT_EQ(m.colour[k], colour[k]) << k;
    }
    EXPECT_FLOAT_EQ(m.radius, radius);
}

// The expected palette. The first node has one colour on a vent (kFirst) and another on a runner
// (kFirstRunner), while kInner and kLast serve both.
const glm::vec3 kFirst(0.2f, 0.85f, 0.95f), kLast(1.0f, 0.55f, 0.0f), kInner(0.95f, 0.95f, 0.95f),
    kOther(0.45f, 0.5f, 0.58f), kFirstRunner(0.4f, 0.55f, 0.7f), kTip(0.95f, 0.35f, 0.9f);

} // namespace

TEST(FeatureMarkers, ShownNodesOfStraightComplexAndInvalidPaths)
{
    const std::vector<glm::vec3> two = ShownPathNodes(Straight({1, 0, 0}, {4, 0, 0}));
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1], glm::vec3(4, 0, 0));
    EXPECT_EQ(ShownPathNodes(Complex({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}})).size(), 3u);
    // A complex path with one node shows its start and end, as a straight one does.
    FeedPath one = Complex({{5, 0, 5}});
    // Moves the end away from the only node, so the result shows that the second position comes
    // from the path's end and not from the node list.
    one.end = {7, 0, 5};
    const std::vector<glm::vec3> ends = ShownPathNodes(one);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[1], glm::vec3(7, 0, 5));
    FeedPath invalid = Straight({0, 0, 0}, {1, 0, 0});
    invalid.valid = false;
    EXPECT_TRUE(ShownPathNodes(invalid).empty());
    EXPECT_FALSE(HasEditableNodes(Straight({0, 0, 0}, {1, 0, 0})));
    EXPECT_FALSE(HasEditableNodes(one));
}

TEST(FeatureMarkers, VentNodesOfTheEditedVentAndTheOthers)
{
    std::vector<VentFeature> vents(3);
    vents[0].path = Straight({0, 0, 0}, {10, 0, 0});
    vents[1].path = Complex({{0, 0, 5}, {3, 0, 5}, {6, 0, 5}, {9, 0, 5}});
    vents[2].path = Straight({0, 0, 9}, {1, 0, 9});
    vents[2].path.valid = false; // draws no nodes
    std::vector<MarkerDraw> out;
    // Edits vent 1 with its node 2 selected. The list holds 2 + 4 + 0 = 6 markers in vent order,
    // so the edited vent's nodes start at index 2 and the selected one is at 4. Unedited vents use
    // 0.8 of the 1.05 radius, which is 0.84, and the selection uses 1.35 times it, which is
    // 1.4175.
    AppendVentNodeMarkers(vents, 1, 2, out);
    ASSERT_EQ(out.size(), 6u);
    ExpectMarker(out[0], {0, 0, 0}, kOther, 0.84f);
    ExpectMarker(out[1], {10, 0, 0}, kOther, 0.84f);
    ExpectMarker(out[2], {0, 0, 5}, kFirst, 1.05f);
    ExpectMarker(out[3], {3, 0, 5}, kInner, 1.05f);
    ExpectMarker(out[4], {6, 0, 5}, kInner, 1.4175f); // the selected node
    ExpectMarker(out[5], {9, 0, 5}, kLast, 1.05f);

    // A straight edited vent shows its two ends in the first and last colours.
    out.clear();
    AppendVentNodeMarkers(vents, 0, -1, out);
    ExpectMarker(out[0], {0, 0, 0}, kFirst, 1.05f);
    ExpectMarker(out[1], {10, 0, 0}, kLast, 1.05f);
    // No edited vent: every node grey.
    out.clear();
    // Passes a selected node although no vent is edited: the selection must have no effect, so
    // node 0 keeps the small radius too.
    AppendVentNodeMarkers(vents, -1, 0, out);
    for (const MarkerDraw& m : out) EXPECT_FLOAT_EQ(m.radius, 0.84f);
}

TEST(FeatureMarkers, RunnerNodesOnlyForComplexPaths)
{
    std::vector<MarkerDraw> out;
    AppendEditedPathNodeMarkers(Straight({0, 0, 0}, {5, 0, 0}), 0, out);
    EXPECT_TRUE(out.empty());
    struct Case {
        int32_t selected;
        float firstRadius, innerRadius, lastRadius;
    };
    // An unselected first node is drawn at 0.9 * 1.05 = 0.945. Selecting it gives 1.35 * 1.05 =
    // 1.4175, the same as for the other nodes, so the selection factor replaces the smaller size
    // and is not multiplied onto it.
    for (const Case c : {Case{-1, 0.945f, 1.05f, 1.05f}, Case{0, 1.4175f, 1.05f, 1.05f}, Case{1, 0.945f, 1.4175f, 1.05f},
                         Case{2, 0.945f, 1.05f, 1.4175f}}) {
        out.clear();
        AppendEditedPathNodeMarkers(Complex({{0, 0, 0}, {5, 0, 0}, {5, 0, 5}}), c.selected, out);
        ASSERT_EQ(out.size(), 3u);
        ExpectMarker(out[0], {0, 0, 0}, kFirstRunner, c.firstRadius);
        ExpectMarker(out[1], {5, 0, 0}, kInner, c.innerRadius);
        ExpectMarker(out[2], {5, 0, 5}, kLast, c.lastRadius);
    }
}

TEST(FeatureMarkers, HandleTipsSkipTheOuterSidesAndGrowWhenGrabbed)
{
    // The first node's in handle and the last node's out handle lead away from the path, so three
    // nodes give 2 * 3 - 2 = 4 tips.
    const FeedPath path = Complex({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, true);
    std::vector<MarkerDraw> out;
    // The flag picks the grabbed handle of node 1: true is the out handle, found at index 2. The
    // later call with node 2 and false grabs that node's in handle, at index 3, and 0.75 * 1.4
    // gives its radius of 1.05.
    AppendHandleTipMarkers(path, 1, true, out);
    // Node 0: out only; node 1: in and out; node 2: in only.
    ASSERT_EQ(out.size(), 4u);
    ExpectMarker(out[0], {0, 0, 2}, kTip, 0.75f);
    ExpectMarker(out[1], {9, 0, 0}, kTip, 0.75f);
    ExpectMarker(out[2], {10, 0, 2}, kTip, 0.75f * 1.4f);
    ExpectMarker(out[3], {19, 0, 0}, kTip, 0.75f);
    out.clear();
    AppendHandleTipMarkers(path, 2, false, out);
    EXPECT_FLOAT_EQ(out[3].radius, 1.05f);
    EXPECT_FLOAT_EQ(out[1].radius, 0.75f);
}

TEST(FeatureMarkers, OutlineLoopAtAHeight)
{
    // Each 2D point (x, y) becomes the vertex (x, height, y), so the outline lies flat at the
    // given height. The first point is not repeated at the end.
    const std::vector<float> v = OutlineLoopVertices({{1, 2}, {3, 4}, {5, 6}}, 7.5f);
    EXPECT_EQ(v, (std::vector<float>{1, 7.5f, 2, 3, 7.5f, 4, 5, 7.5f, 6}));
    EXPECT_TRUE(OutlineLoopVertices({}, 1.0f).empty());
}

// Pins past the frame's budget: the nearest go to the meshes, the others to the points,
// each list in the points' own order; ties go to the earlier points.
TEST(FeatureMarkers, TheNearestPointsAreMeshedAndTheOthersDrawnAsPoints)
{
    // Places points on the x axis, so that distances from an eye on the same axis are easy to read
    // off.
    auto xs = [](std::initializer_list<float> values) {
        std::vector<PointFeature> points;
        for (float x : values) points.push_back({{x, 0.0f, 0.0f}});
        return points;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<PointFeature> points;
        glm::vec3 eye;
        size_t meshed;
        std::vector<PointFeature> nearest, rest;
    };
    // Seen from x = 10, the points 5, 1, 4, 2, 3 lie 5, 9, 6, 8 and 7 away, so a budget of two
    // takes 5 and 4. In the tie case four points lie 2 away and the budget is three: the first
    // three of them are meshed, and the last one joins 9 in the rest.
    const Case cases[] = {
        {"within the budget", xs({3, 1, 2}), {0, 0, 0}, 3, xs({3, 1, 2}), {}},
        {"order kept", xs({5, 1, 4, 2, 3}), {0, 0, 0}, 2, xs({1, 2}), xs({5, 4, 3})},
        {"seen from the other side", xs({5, 1, 4, 2, 3}), {10, 0, 0}, 2, xs({5, 4}), xs({1, 2, 3})},
        // -2 and 2 lie as far from the eye as each other.
        {"ties to the earlier", xs({2, -2, 9, -2, 2}), {0, 0, 0}, 3, xs({2, -2, -2}), xs({9, 2})},
        {"no meshes", xs({1, 2}), {0, 0, 0}, 0, {}, xs({1, 2})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists start with a stale point, which shows that the split replaces their contents
        // instead of appending.
        std::vector<PointFeature> nearest{{{7, 7, 7}}}, rest{{{7, 7, 7}}};
        SplitNearestPoints(c.points, c.eye, c.meshed, nearest, rest);
        EXPECT_EQ(nearest, c.nearest);
        EXPECT_EQ(rest, c.rest);
    }
    // A point that is not finite is the farthest of all.
    std::vector<PointFeature> nearest, rest;
    // The NaN point comes first in the input, so plain input order would have meshed it. A budget
    // of two must pass over it and take 8 and 1.
    SplitNearestPoints({{{nan, 0, 0}}, {{8, 0, 0}}, {{1, 0, 0}}}, {0, 0, 0}, 2, nearest, rest);
    EXPECT_EQ(nearest, xs({8, 1}));
    ASSERT_EQ(rest.size(), 1u);
    // NaN never compares equal to itself, so the remaining point cannot be checked with EXPECT_EQ.
    EXPECT_TRUE(std::isnan(rest[0].point.x));
}
