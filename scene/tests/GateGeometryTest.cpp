/*
 * Checks the shapes worked out for a gate and the first stretch of its sub-runner. Fan and tab
 * gates go through GateFanFactor and GateSideOffset, whose results are passed to BuildGateSolid to
 * get a box that may narrow towards its tip. Tapered round gates go through PlanTaperedGate, which
 * decides where the growing cone stops and whether a sub-runner follows. ComputeGateOrientation
 * supplies a direction and tip limited to the first segment of the sub-path. BuildPathRecord makes
 * a copy of a sub-path that starts at a new point.
 */
#include "scene/GateGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

namespace {

// Degrees to radians, pi / 180.
constexpr float kDeg = 0.017453292f;

// Marks the path valid whatever its number of points, so a test can also pass a single node. An
// empty list is not allowed, because front() and back() need an element.
FeedPath NodePath(std::initializer_list<glm::vec3> points)
{
    FeedPath path;
    path.kind = FeedPathKind::Complex;
    for (const glm::vec3& p : points) {
        FeedPathNode n;
        n.pos = p;
        path.nodes.push_back(n);
    }
    path.start = path.nodes.front().pos;
    path.end = path.nodes.back().pos;
    path.valid = true;
    return path;
}

// Sets the gate's world point and its sub-path; the other fields keep their defaults.
GateFeature GateWith(const glm::vec3& g, const FeedPath& sub)
{
    GateFeature gate;
    gate.point.worldPos = g;
    gate.subPath = sub;
    return gate;
}

void ExpectVec(const glm::vec3& a, const glm::vec3& b, float tol = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

} // namespace

TEST(GateSettings, DefaultsAreTheNoMainWindowValues)
{
    const GateSettings s;
    EXPECT_EQ(s.shape, GateShape::TaperedCylinder);
    EXPECT_EQ(s.radius, 1.5f);
    EXPECT_EQ(s.draftAngleDeg, 1.0f);
    EXPECT_EQ(s.width, 4.0f);
    EXPECT_EQ(s.height, 1.0f);
    EXPECT_EQ(s.length, 3.0f);
    EXPECT_EQ(s.taperAngleDeg, 15.0f);
    EXPECT_EQ(s.side, FeatureCutSide::Both);
    EXPECT_EQ(s.subRunnerProfile, RunnerProfile{});
    // This equals half the default runner diameter of 5 and must stay in step with
    // SubRunnerHalfSize of the default profile.
    EXPECT_EQ(s.subRunnerHalfSize, 2.5f);
    EXPECT_EQ(s.overrun, 0.0f);
}

TEST(GateSettings, SubRunnerHalfSizeUsesHeightOnlyForTrapezoidal)
{
    RunnerProfile p;
    p.diameter = 6.0f;
    p.height = 2.0f;
    EXPECT_EQ(SubRunnerHalfSize(p), 3.0f);
    p.type = RunnerProfileType::Parabolic;
    EXPECT_EQ(SubRunnerHalfSize(p), 3.0f);
    p.type = RunnerProfileType::Trapezoidal;
    // Half of the height 2. The diameter of 6 is still set but is not used for this profile.
    EXPECT_EQ(SubRunnerHalfSize(p), 1.0f);
}

TEST(GateFanFactor, TableOfShapesAndLimits)
{
    struct Case {
        GateShape shape;
        float width, length, taper, expected;
    };
    const Case cases[] = {
        {GateShape::Fan, 4.0f, 3.0f, 15.0f, std::tan(15.0f * kDeg)}, // taper limits: 0.2679 < 3.9/6
        {GateShape::Fan, 4.0f, 3.0f, 60.0f, 3.9f / 6.0f},            // width limits: tip 0.1
        {GateShape::Fan, 4.0f, 3.0f, 0.0f, 0.0f},
        {GateShape::Fan, 4.0f, 0.0f, 15.0f, 0.0f},
        {GateShape::Fan, 0.1f, 3.0f, 15.0f, 0.0f},                   // no room to narrow
        {GateShape::Fan, 400.0f, 1.0f, 85.0f, std::tan(80.0f * kDeg)}, // taper held at 80
        {GateShape::Tab, 4.0f, 3.0f, 15.0f, 0.0f},
        {GateShape::TaperedCylinder, 4.0f, 3.0f, 15.0f, 0.0f},
    };
    // The factor is how much the half width shrinks per unit of length: the smaller of tan(taper)
    // and (width - 0.1) / (2 * length). For width 4 and length 3 the second is 0.65, so it decides
    // at 60 degrees but not at 15. A zero length gives 0 and avoids the division.
    for (const Case& c : cases) {
        GateSettings s;
        s.shape = c.shape;
        s.width = c.width;
        s.length = c.length;
        s.taperAngleDeg = c.taper;
        EXPECT_NEAR(GateFanFactor(s), c.expected, 1e-5f) << c.width << " " << c.length << " " << c.taper;
    }
}

TEST(GateSolid, FanOfDefaultCardNarrowsToTheTaper)
{
    GateSettings s;
    s.shape = GateShape::Fan;
    const float f = GateFanFactor(s);
    EXPECT_NEAR(f, 0.2679f, 1e-4f);
    // The arguments after the axis are width, height, fan factor, overrun, length and side offset.
    // Each side narrows by 0.268 * 3, about 0.804, so the tip is about 2.392 wide.
    const GateSolid solid = BuildGateSolid({0, 0, 0}, {1, 0, 0}, 4.0f, 1.0f, f, 0.0f, 3.0f, 0.0f);
    ASSERT_TRUE(solid.valid);
    EXPECT_NEAR(solid.tipWidth, 4.0f - 2.0f * 0.26795f * 3.0f, 1e-4f); // ~2.392
    EXPECT_NEAR(solid.baseWidth, 4.0f, 1e-6f);
}

TEST(GateSolid, TipHalfWidthIsHeldAtFiveHundredths)
{
    // A factor of 1 over a length of 3 would bring the half width from 2 to -1 and turn the tip
    // inside out; it is held at 0.05. The axis has length 2, which must not stretch the solid.
    const GateSolid solid = BuildGateSolid({0, 0, 0}, {0, 0, 2}, 4.0f, 1.0f, 1.0f, 0.0f, 3.0f, 0.0f);
    ASSERT_TRUE(solid.valid);
    EXPECT_FLOAT_EQ(solid.baseWidth, 4.0f);
    EXPECT_FLOAT_EQ(solid.tipWidth, 0.1f);
    EXPECT_FLOAT_EQ(solid.length, 3.0f);
}

TEST(GateSolid, TabCornersWithOverrunAndSideOffset)
{
    // Axis +x: up is world y, side = axis x up = +z.
    GateSettings s;
    s.shape = GateShape::Tab;
    s.side = FeatureCutSide::SideB;
    const float offset = GateSideOffset(s);
    // The offset is half the height of 1, negative for side B. It moves the centre of the solid so
    // that one face lies on the plane y = 0.
    EXPECT_EQ(offset, -0.5f);
    // The overrun of 0.5 moves the base back from x = 10 to 9.5, and the length of 3 puts the tip
    // at 13, for 3.5 in total. The axis of length 2 is normalised first.
    const GateSolid solid = BuildGateSolid({10, 0, 5}, {2, 0, 0}, 4.0f, 1.0f, GateFanFactor(s), 0.5f, 3.0f, offset);
    ASSERT_TRUE(solid.valid);
    ExpectVec(solid.axis, {1, 0, 0});
    ExpectVec(solid.up, {0, 1, 0});
    ExpectVec(solid.side, {0, 0, 1});
    // Base centre (9.5, -0.5, 5); side B: the whole solid lies in y in [-1, 0].
    ExpectVec(solid.baseCorners[0], {9.5f, -1.0f, 3.0f});
    ExpectVec(solid.baseCorners[1], {9.5f, -1.0f, 7.0f});
    ExpectVec(solid.baseCorners[2], {9.5f, 0.0f, 7.0f});
    ExpectVec(solid.baseCorners[3], {9.5f, 0.0f, 3.0f});
    ExpectVec(solid.tipCorners[2], {13.0f, 0.0f, 7.0f});
    EXPECT_FLOAT_EQ(solid.length, 3.5f);
    EXPECT_FLOAT_EQ(solid.tipWidth, 4.0f);

    s.side = FeatureCutSide::SideA;
    EXPECT_EQ(GateSideOffset(s), 0.5f);
    s.side = FeatureCutSide::Both;
    EXPECT_EQ(GateSideOffset(s), 0.0f);
}

TEST(GateSolid, FanWidensBehindTheGatePointByTheOverrun)
{
    // Behind the point the half width grows to 2 + 0.25 * 2 = 2.5, and at the tip it shrinks to 2
    // - 0.25 * 3 = 1.25. The nominal width of 4 holds at the gate point itself.
    const GateSolid solid = BuildGateSolid({0, 0, 0}, {1, 0, 0}, 4.0f, 1.0f, 0.25f, 2.0f, 3.0f, 0.0f);
    ASSERT_TRUE(solid.valid);
    EXPECT_FLOAT_EQ(solid.baseWidth, 2.0f * (2.0f + 0.5f));
    EXPECT_FLOAT_EQ(solid.tipWidth, 2.0f * (2.0f - 0.75f));
}

TEST(GateSolid, DegenerateInputsStayInvalid)
{
    const glm::vec3 p(0.0f);
    // The four calls set the axis, width, height and length to zero in turn, with the other inputs
    // usable.
    EXPECT_FALSE(BuildGateSolid(p, {0, 0, 0}, 4, 1, 0, 0, 3, 0).valid);
    EXPECT_FALSE(BuildGateSolid(p, {1, 0, 0}, 0, 1, 0, 0, 3, 0).valid);
    EXPECT_FALSE(BuildGateSolid(p, {1, 0, 0}, 4, 0, 0, 0, 3, 0).valid);
    EXPECT_FALSE(BuildGateSolid(p, {1, 0, 0}, 4, 1, 0, 0, 0, 0).valid);
    // A refused solid must keep its zero fields, with no axis or width from a partly finished
    // calculation.
    const GateSolid bad = BuildGateSolid(p, {1, 0, 0}, 4, 1, 0, 0, 0, 0);
    EXPECT_EQ(bad.baseWidth, 0.0f);
    EXPECT_EQ(bad.axis, glm::vec3(0.0f));
}

TEST(GateOrientation, ReachesTheEndOfASingleSegment)
{
    GateFeature gate = GateWith({0, 0, 0}, NodePath({{0, 0, 0}, {10, 0, 0}}));
    // The asked length of 20 is more than the segment has, so it is cut to 10 and the end counts
    // as reached.
    GateOrientation o = ComputeGateOrientation(gate, 20.0f);
    ASSERT_TRUE(o.valid);
    EXPECT_TRUE(o.reachesEnd);
    EXPECT_FLOAT_EQ(o.length, 10.0f);
    ExpectVec(o.tip, {10, 0, 0});

    o = ComputeGateOrientation(gate, 3.0f);
    EXPECT_FALSE(o.reachesEnd);
    EXPECT_FLOAT_EQ(o.length, 3.0f);
    ExpectVec(o.dir, {1, 0, 0});
    ExpectVec(o.tip, {3, 0, 0});

    // A negative length is raised to 0, which keeps the tip from moving behind the gate.
    o = ComputeGateOrientation(gate, -1.0f);
    EXPECT_FALSE(o.reachesEnd);
    EXPECT_FLOAT_EQ(o.length, 0.0f);
}

TEST(GateOrientation, LongerPathsStopAtTheFirstSegment)
{
    GateFeature gate = GateWith({0, 0, 0}, NodePath({{0, 0, 0}, {0, 0, 2}, {10, 0, 2}}));
    // The length stops at 2, where the path bends. The end is not reached, as another segment
    // follows.
    const GateOrientation o = ComputeGateOrientation(gate, 100.0f);
    ASSERT_TRUE(o.valid);
    EXPECT_FALSE(o.reachesEnd);
    EXPECT_FLOAT_EQ(o.length, 2.0f);
    ExpectVec(o.dir, {0, 0, 1});
}

TEST(GateOrientation, StraightAndInvalidSubRunners)
{
    FeedPath straight;
    straight.start = {1, 2, 3};
    straight.end = {1, 2, 7};
    straight.valid = true;
    GateFeature gate = GateWith({1, 2, 3}, straight);
    GateOrientation o = ComputeGateOrientation(gate, 10.0f);
    ASSERT_TRUE(o.valid);
    EXPECT_TRUE(o.reachesEnd);
    EXPECT_FLOAT_EQ(o.length, 4.0f);

    gate.subPath.valid = false;
    EXPECT_FALSE(ComputeGateOrientation(gate, 10.0f).valid);

    gate.subPath.valid = true;
    // The valid flag is set again first, so the failure comes from the zero length, which gives no
    // direction.
    gate.subPath.end = gate.subPath.start;
    EXPECT_FALSE(ComputeGateOrientation(gate, 10.0f).valid);
}

TEST(TaperedGate, OneConeWhileTheRunnerIsWithinTheGrowthLength)
{
    // radius 1.5, draft 1 degree, sub-runner half size 2.5: B = 1 / tan 1 deg ~ 57.3 mm.
    const GateSettings s;
    // The cone grows from radius 1.5 to the sub-runner's half size of 2.5, a gain of 1, at a rate
    // of tan(1 degree) per unit of length.
    const float growth = 1.0f / std::tan(1.0f * kDeg);
    EXPECT_NEAR(growth, 57.29f, 0.01f);

    // The runner of 20 ends before the cone has grown to full size, so the cone fills it. At 100
    // the cone stops after about 57.29 and a sub-runner takes over.
    GateFeature gate = GateWith({0, 0, 0}, NodePath({{0, 0, 0}, {20, 0, 0}}));
    TaperedGatePlan plan = PlanTaperedGate(gate, s);
    ASSERT_TRUE(plan.valid);
    EXPECT_FALSE(plan.hasSubRunner);
    ExpectVec(plan.coneEnd, {20, 0, 0});
    EXPECT_FLOAT_EQ(plan.baseRadius, 1.5f);

    gate = GateWith({0, 0, 0}, NodePath({{0, 0, 0}, {100, 0, 0}}));
    plan = PlanTaperedGate(gate, s);
    ASSERT_TRUE(plan.valid);
    EXPECT_TRUE(plan.hasSubRunner);
    ExpectVec(plan.coneEnd, {growth, 0, 0}, 1e-3f);
}

TEST(TaperedGate, NoDraftNeverStopsGrowingSoOneCylinder)
{
    GateSettings s;
    // With tan(0) = 0 the radius stays at 1.5, and dividing by it would give no usable growth
    // length. The shape therefore runs to the end of the path.
    s.draftAngleDeg = 0.0f;
    GateFeature gate = GateWith({0, 0, 0}, NodePath({{0, 0, 0}, {500, 0, 0}}));
    const TaperedGatePlan plan = PlanTaperedGate(gate, s);
    ASSERT_TRUE(plan.valid);
    EXPECT_FALSE(plan.hasSubRunner);
    ExpectVec(plan.coneEnd, {500, 0, 0});
}

TEST(TaperedGate, ThreeNodesSplitAtTheFirstSegmentOrGrowthLength)
{
    const GateSettings s;
    // The first segment is 10 long, shorter than the growth length of about 57.3, so the cone ends
    // at the bend and the sub-runner takes the rest.
    GateFeature gate = GateWith({0, 0, 0}, NodePath({{0, 0, 0}, {0, 0, 10}, {30, 0, 10}}));
    TaperedGatePlan plan = PlanTaperedGate(gate, s);
    ASSERT_TRUE(plan.valid);
    EXPECT_TRUE(plan.hasSubRunner);
    ExpectVec(plan.coneEnd, {0, 0, 10});

    // The overrun reaches back into the part and narrows the base radius.
    GateSettings back = s;
    back.overrun = 2.0f;
    plan = PlanTaperedGate(gate, back);
    ExpectVec(plan.base, {0, 0, -2});
    // The radius shrinks backwards along the cone: 1.5 - 0.01746 * 2 is about 1.465, so the radius
    // at the gate point itself stays 1.5.
    EXPECT_NEAR(plan.baseRadius, 1.5f - std::tan(1.0f * kDeg) * 2.0f, 1e-6f);

    GateSettings huge = s;
    // An overrun of 1000 would take away about 17.5 from a radius of 1.5; the result is held at
    // 0.01 to stay positive.
    huge.overrun = 1000.0f;
    EXPECT_FLOAT_EQ(PlanTaperedGate(gate, huge).baseRadius, 0.01f);

    gate.subPath.valid = false;
    EXPECT_FALSE(PlanTaperedGate(gate, s).valid);
}

TEST(BuildPathRecord, ComplexPathRestartsAndDropsANodeOnTheNewStart)
{
    const FeedPath sub = NodePath({{0, 0, 0}, {5, 0, 0}, {5, 0, 5}, {9, 0, 5}});
    // The new start is 0.00005 from the second node. Keeping both would leave a segment with
    // almost no length, so that node is dropped and three of four remain.
    const FeedPath copy = GateFeature::BuildPathRecord(sub, {5.00005f, 0, 0});
    ASSERT_EQ(copy.nodes.size(), 3u);
    ExpectVec(copy.nodes[0].pos, {5.00005f, 0, 0});
    ExpectVec(copy.nodes[1].pos, {5, 0, 5});
    EXPECT_EQ(copy.start, copy.nodes[0].pos);
    EXPECT_EQ(copy.end, glm::vec3(9, 0, 5));
    EXPECT_TRUE(copy.valid);
    EXPECT_EQ(sub.nodes.size(), 4u); // input untouched
}

TEST(BuildPathRecord, TwoNodesAreKeptEvenWhenTheyMeet)
{
    const FeedPath sub = NodePath({{0, 0, 0}, {4, 0, 0}});
    // The start now meets the last node. Dropping it would leave a single node, so both stay and
    // the path is marked invalid instead.
    const FeedPath copy = GateFeature::BuildPathRecord(sub, {4, 0, 0});
    EXPECT_EQ(copy.nodes.size(), 2u);
    EXPECT_FALSE(copy.valid);
}

TEST(BuildPathRecord, SmoothPathGetsTangents)
{
    FeedPath sub = NodePath({{0, 0, 0}, {5, 0, 0}, {5, 0, 5}});
    sub.smooth = true;
    const FeedPath copy = GateFeature::BuildPathRecord(sub, {1, 0, 0});
    EXPECT_TRUE(copy.valid);
    // The handle length is 0 on a fresh node, so a positive value shows that the tangents were
    // worked out for the moved path.
    EXPECT_GT(copy.nodes[1].handleLen, 0.0f);
}

TEST(BuildPathRecord, OtherPathsBecomeStraightFromThePoint)
{
    FeedPath sub;
    sub.start = {0, 0, 0};
    sub.end = {6, 0, 8};
    // The flag is set to show that it is cleared, since a straight path has no curve to smooth.
    // The source path is not marked valid, yet the copy is, because validity is judged anew from
    // its two ends.
    sub.smooth = true;
    FeedPath copy = GateFeature::BuildPathRecord(sub, {0, 0, 0.5f});
    EXPECT_EQ(copy.kind, FeedPathKind::Straight);
    EXPECT_FALSE(copy.smooth);
    EXPECT_TRUE(copy.valid);
    EXPECT_EQ(copy.start, glm::vec3(0, 0, 0.5f));
    EXPECT_EQ(copy.end, glm::vec3(6, 0, 8));

    copy = GateFeature::BuildPathRecord(sub, {6, 0, 8});
    EXPECT_FALSE(copy.valid);

    // A complex path with a single node is restarted as straight too.
    FeedPath one = NodePath({{3, 0, 3}});
    // The path end is moved away from the lone node. The copy must run to this end, 6 further
    // along z; using the node would give zero length and an invalid path.
    one.end = {3, 0, 9};
    copy = GateFeature::BuildPathRecord(one, {3, 0, 3});
    EXPECT_EQ(copy.kind, FeedPathKind::Straight);
    EXPECT_TRUE(copy.nodes.empty());
    EXPECT_TRUE(copy.valid);
}
