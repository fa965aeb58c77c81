/*
 * Checks how a feed path becomes a list of samples, each with a position, a horizontal tangent and
 * a horizontal side vector. Straight paths and polylines give the ends of their segments, while
 * smooth paths are divided by a step length. A smooth path needs UpdateTangents before sampling,
 * because the curve is shaped by the handles which that call sets. Other tests cover the fallback
 * to two given points when a path cannot be used, and the cap on the number of samples for very
 * long paths.
 */
#include "scene/FeedPathSampling.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Builds a node path whose handles are still at their defaults; smooth callers must run
// UpdateTangents themselves. At least one point is needed for front() and back(), and a single
// point leaves the path not valid.
FeedPath NodePath(std::initializer_list<glm::vec3> points, bool smooth) {
    FeedPath path;
    path.kind = FeedPathKind::Complex;
    path.smooth = smooth;
    for (const glm::vec3& p : points) {
        FeedPathNode n;
        n.pos = p;
        path.nodes.push_back(n);
    }
    path.start = path.nodes.front().pos;
    path.end = path.nodes.back().pos;
    path.valid = path.nodes.size() >= 2;
    return path;
}

// The height must be exactly zero, not just small, so the length is measured in x and z.
void ExpectHorizontalUnit(const glm::vec3& v) {
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_NEAR(std::sqrt(v.x * v.x + v.z * v.z), 1.0f, 1e-6f);
}

}  // namespace

// The step of 0.3 has no effect here: a straight path 4 long in plan still gives two samples and
// not fourteen intervals.
TEST(FeedPathSampling, StraightPathGivesItsTwoEnds) {
    FeedPath path;
    path.start = {0, 0, 0};
    path.end = {0, 5, 4};  // y does not count for the direction
    path.valid = true;
    const auto samples = SampleFeedPath(path, 0.3f);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].pos, path.start);
    EXPECT_EQ(samples[1].pos, path.end);
    EXPECT_EQ(samples[0].tangent, glm::vec3(0, 0, 1));
    // The side is world up crossed with the tangent: (0, 1, 0) x (0, 0, 1) = (1, 0, 0). A tangent
    // along +x gives -z by the same rule.
    EXPECT_EQ(samples[0].side, glm::vec3(1, 0, 0));
    EXPECT_FALSE(samples[0].segmentStart || samples[1].segmentStart);

    // The ends share x and z, so no horizontal tangent exists and the result is empty.
    FeedPath vertical;
    vertical.start = {2, 0, 2};
    vertical.end = {2, 7, 2};
    EXPECT_TRUE(SampleFeedPath(vertical, 1.5f).empty());
}

TEST(FeedPathSampling, SmoothTwoNodePathSamplesEvenlyAlongX) {
    FeedPath path = NodePath({{0, 0, 0}, {10, 0, 0}}, true);
    path.UpdateTangents();
    // The even spacing expected below depends on this handle length, so the test stops here if it
    // is wrong.
    ASSERT_NEAR(path.nodes[0].handleOut.x, 10.0f / 3.0f, 1e-6f);

    // Handles of a third of the chord make the curve a uniformly parametrised line;
    // N = ceil(10 / 1.5) = 7, so 8 samples at x = 10 j / 7.
    for (float step : {1.5f, 0.0f, 0.0005f}) {
        // A step of 0 or 0.0005 gives the same 8 samples as 1.5. Steps that small are replaced,
        // which also avoids a division by zero.
        const auto samples = SampleFeedPath(path, step);
        ASSERT_EQ(samples.size(), 8u) << "step " << step;
        for (size_t j = 0; j < samples.size(); ++j) {
            EXPECT_NEAR(samples[j].pos.x, 10.0f * j / 7.0f, 1e-4f) << j;
            EXPECT_NEAR(samples[j].pos.y, 0.0f, 1e-6f);
            EXPECT_NEAR(samples[j].pos.z, 0.0f, 1e-6f);
            EXPECT_NEAR(samples[j].tangent.x, 1.0f, 1e-6f);
            EXPECT_NEAR(samples[j].side.z, -1.0f, 1e-6f);
            ExpectHorizontalUnit(samples[j].tangent);
            ExpectHorizontalUnit(samples[j].side);
            EXPECT_FALSE(samples[j].segmentStart);
        }
    }
}

TEST(FeedPathSampling, SmoothPathSamplesSharedNodeOnce) {
    FeedPath path = NodePath({{0, 0, 0}, {3, 0, 0}, {6, 0, 0}}, true);
    path.UpdateTangents();
    // Each curve is 3 long: N = 2 per curve, 3 + 2 samples, the middle node once.
    const auto samples = SampleFeedPath(path, 1.5f);
    // The middle handle is a third of 3, the shorter neighbouring distance, so both curves are
    // evenly spaced lines with samples at x = 0, 1.5, 3, 4.5 and 6.
    ASSERT_EQ(samples.size(), 5u);
    int atMiddle = 0;
    // Each comparison adds 0 or 1, which counts the samples lying on the shared node.
    for (const auto& s : samples) atMiddle += std::fabs(s.pos.x - 3.0f) < 1e-4f;
    EXPECT_EQ(atMiddle, 1);
}

TEST(FeedPathSampling, PolylineSamplesEachSegmentWithItsStartMarked) {
    const FeedPath path = NodePath({{0, 0, 0}, {4, 0, 0}, {4, 1, 3}}, false);
    // The first segment is 4 long, yet the step of 1.5 adds nothing between its ends: polylines
    // are not subdivided.
    const auto samples = SampleFeedPath(path, 1.5f);
    ASSERT_EQ(samples.size(), 4u);
    EXPECT_EQ(samples[0].pos, glm::vec3(0, 0, 0));
    EXPECT_EQ(samples[1].pos, glm::vec3(4, 0, 0));
    // The corner comes twice, once as the end of the first segment and once as the start of the
    // second, so each copy can carry the tangent of its own segment.
    EXPECT_EQ(samples[2].pos, glm::vec3(4, 0, 0));
    EXPECT_EQ(samples[3].pos, glm::vec3(4, 1, 3));
    EXPECT_TRUE(samples[0].segmentStart);
    EXPECT_FALSE(samples[1].segmentStart);
    EXPECT_TRUE(samples[2].segmentStart);
    EXPECT_FALSE(samples[3].segmentStart);
    EXPECT_EQ(samples[0].tangent, glm::vec3(1, 0, 0));
    // The second segment climbs by 1 over a plan length of 3. The climb is left out of the
    // tangent, which stays at (0, 0, 1).
    EXPECT_EQ(samples[2].tangent, glm::vec3(0, 0, 1));
    EXPECT_EQ(samples[2].side, glm::vec3(1, 0, 0));
    for (const auto& s : samples) {
        ExpectHorizontalUnit(s.tangent);
        ExpectHorizontalUnit(s.side);
    }

    // A pair whose nodes differ only in height is skipped.
    const FeedPath withRiser = NodePath({{0, 0, 0}, {0, 2, 0}, {2, 2, 0}}, false);
    // Two samples remain, both from the level segment between the last two nodes.
    EXPECT_EQ(SampleFeedPath(withRiser, 1.5f).size(), 2u);
}

TEST(FeedPathSampling, FallbacksForUnusablePaths) {
    FeedPath oneNode = NodePath({{1, 0, 1}}, false);
    // The flag is set by hand so that the empty result comes from the single node and not from an
    // invalid path.
    oneNode.valid = true;
    EXPECT_TRUE(SampleFeedPath(oneNode, 1.5f).empty());
    const glm::vec3 a(1, 2, 3), b(4, 5, 6);
    auto points = SampleFeedPathPoints(oneNode, a, b);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], a);
    EXPECT_EQ(points[1], b);

    // Not valid: fallback even though the path itself could be sampled.
    FeedPath invalid = NodePath({{0, 0, 0}, {5, 0, 0}}, false);
    invalid.valid = false;
    points = SampleFeedPathPoints(invalid, a, b);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], a);

    // Equal fallback points give no direction, so +x is returned instead of a NaN vector.
    EXPECT_EQ(FeedPathEndDirection(invalid, a, a), glm::vec3(1, 0, 0));
    // The fallback direction runs from the third argument to the second: from z = 1 to z = 4,
    // which is +z. Swapping the two points would turn it around.
    const glm::vec3 d = FeedPathEndDirection(invalid, {0, 0, 4}, {0, 0, 1});
    EXPECT_NEAR(d.z, 1.0f, 1e-6f);

    FeedPath valid = NodePath({{0, 0, 0}, {0, 0, -5}}, false);
    // A usable path ignores a and b: the direction follows the path towards its end, here -z.
    EXPECT_EQ(FeedPathEndDirection(valid, a, b), glm::vec3(0, 0, -1));
    points = SampleFeedPathPoints(valid, a, b);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1], glm::vec3(0, 0, -5));
}

TEST(FeedPathSampling, UpdateTangentsSetsAutomaticHandlesOnly) {
    FeedPath path = NodePath({{0, 0, 0}, {3, 0, 4}}, true);
    path.UpdateTangents();
    for (const auto& n : path.nodes) {
        EXPECT_NEAR(n.dir.x, 0.6f, 1e-6f);
        EXPECT_NEAR(n.dir.z, 0.8f, 1e-6f);
        EXPECT_NEAR(n.handleLen, 5.0f / 3.0f, 1e-6f);
        EXPECT_TRUE(n.handlesLinked);
    }
    EXPECT_NEAR(path.nodes[0].handleOut.x, 1.0f, 1e-6f);
    EXPECT_NEAR(path.nodes[0].handleOut.z, 4.0f / 3.0f, 1e-6f);
    // The incoming handle is the outgoing one reversed: -0.6 * 5 / 3 = -1.
    EXPECT_NEAR(path.nodes[0].handleIn.x, -1.0f, 1e-6f);

    // Interior node: chord from its neighbours, handle from the shorter side.
    FeedPath three = NodePath({{0, 0, 0}, {2, 0, 0}, {2, 0, 6}}, true);
    // The last node gets handle values that automatic tangents would not produce here, so any
    // overwrite of a manual node is seen.
    three.nodes[2].handlesManual = true;
    three.nodes[2].handleOut = {7, 7, 7};
    three.nodes[2].handlesLinked = false;
    three.UpdateTangents();
    // The neighbours are (0, 0, 0) and (2, 0, 6), so the chord is (2, 0, 6) with length sqrt(40).
    // The adjoining segments are 2 and 6 long, and a third of the shorter one is the handle
    // length.
    EXPECT_NEAR(three.nodes[1].dir.x, 2.0f / std::sqrt(40.0f), 1e-6f);
    EXPECT_NEAR(three.nodes[1].dir.z, 6.0f / std::sqrt(40.0f), 1e-6f);
    EXPECT_NEAR(three.nodes[1].handleLen, 2.0f / 3.0f, 1e-6f);
    EXPECT_EQ(three.nodes[2].handleOut, glm::vec3(7, 7, 7));
    EXPECT_FALSE(three.nodes[2].handlesLinked);

    // A straight path is left alone.
    FeedPath straight = NodePath({{0, 0, 0}, {1, 0, 0}}, true);
    straight.kind = FeedPathKind::Straight;
    straight.UpdateTangents();
    EXPECT_EQ(straight.nodes[0].handleLen, 0.0f);
}

// In both cases side equals axis x up. A vertical axis cannot use world y as its up vector, so +x
// takes its place.
TEST(FeedPathSampling, OrthonormalBasis) {
    glm::vec3 side, up;
    float len = MakeOrthonormalBasis({0, 1, 0}, side, up);
    EXPECT_EQ(up, glm::vec3(1, 0, 0));
    EXPECT_EQ(side, glm::vec3(0, 0, -1));
    EXPECT_NEAR(len, 1.0f, 1e-6f);

    len = MakeOrthonormalBasis({1, 0, 0}, side, up);
    EXPECT_EQ(up, glm::vec3(0, 1, 0));
    EXPECT_EQ(side, glm::vec3(0, 0, 1));
    EXPECT_NEAR(len, 1.0f, 1e-6f);
}

// Nodes 1e9 mm apart (or a path of thousands of metres in many curves) must not make
// the display and the tools of gigabytes: the step grows with the path, the samples stay
// evenly spread from end to end.
TEST(FeedPathSampling, ALongPathIsSampledAtACoarserStepWithinItsBudget) {
    // The field most is the highest sample count accepted for the path.
    struct Case {
        const char* name;
        FeedPath path;
        size_t most;
    };
    std::vector<Case> cases;
    // A single curve cut into n intervals has n + 1 samples, hence the extra one.
    cases.push_back({"two nodes far apart", NodePath({{0, 0, 0}, {1e9f, 0, 0}}, true), kMaxPathSamples + 1});
    FeedPath many;
    many.kind = FeedPathKind::Complex;
    many.smooth = true;
    for (int i = 0; i <= 400; ++i) {
        FeedPathNode n;
        // The nodes zigzag by 50 in z, so each chord is about 111.8 long and the whole path about
        // 44,700. At the asked step of 1.5 that would be close to 30,000 intervals, more than the
        // budget.
        n.pos = {float(i) * 100.0f, 0.0f, float(i % 2) * 50.0f};
        many.nodes.push_back(n);
    }
    many.valid = true;
    // Rounding the interval count up can add one sample for each of the 400 curves, and the first
    // node adds one more.
    cases.push_back({"400 curves of 112 mm", many, kMaxPathSamples + 401});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop takes the cases by reference, so the tangents stay in the stored paths. The
        // sampling of cases[0] after the loop depends on that.
        c.path.UpdateTangents();
        const auto samples = SampleFeedPath(c.path, 1.5f);
        EXPECT_LE(samples.size(), c.most);
        // The lower bound guards the other way: a step grown too far would pass the upper limit
        // but make the path coarse.
        EXPECT_GE(samples.size(), kMaxPathSamples / 2);
        EXPECT_EQ(samples.front().pos, c.path.nodes.front().pos);
        // The tolerance is relative because neighbouring float values near 1e9 are 64 apart.
        EXPECT_NEAR(samples.back().pos.x, c.path.nodes.back().pos.x, 1e-3f * std::fabs(c.path.nodes.back().pos.x));
    }
    // Far apart on one line, the samples are spread evenly: 1e9 / 20000 = 50,000 mm apart.
    const auto far = SampleFeedPath(cases[0].path, 1.5f);
    ASSERT_EQ(far.size(), kMaxPathSamples + 1);
    EXPECT_NEAR(far[1].pos.x - far[0].pos.x, 5e4f, 50.0f);
    EXPECT_NEAR(far[kMaxPathSamples / 2].pos.x, 5e8f, 5e4f);
}
