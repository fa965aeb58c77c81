/*
 * Follows the feed system in the order it is updated: AnchorRunnerPath roots each runner at the
 * sprue's parting point, then UpdateGateAnchor and SnapGateToRunner tie the gates to the anchored
 * runners, and the geometry functions build meshes from the resulting paths. The parting point is
 * the condition for the whole system; without it there is no nearest point and there are no runner
 * lines. Distances to the system are measured in plan (x, z), while heights are carried
 * separately. Round bodies are checked through fixed vertex indices, so these tests also pin down
 * the vertex layout.
 */
#include "scene/RunnerSystem.h"

#include <gtest/gtest.h>

#include <cmath>

#include <glm/geometric.hpp>

namespace {

void ExpectVec(const glm::vec3& a, const glm::vec3& b, float tol = 1e-4f)
{
    EXPECT_NEAR(a.x, b.x, tol);
    EXPECT_NEAR(a.y, b.y, tol);
    EXPECT_NEAR(a.z, b.z, tol);
}

// Each vertex takes six floats and the position is the first three.
glm::vec3 Pos(const FeatureMeshData& m, size_t v) { return {m.vertices[6 * v], m.vertices[6 * v + 1], m.vertices[6 * v + 2]}; }

// Needs at least one point, because front() and back() are read without a check. start and end are
// copies of the outer nodes, so code that moves the nodes must refresh them too.
FeedPath Nodes(std::initializer_list<glm::vec3> points)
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

SprueFeature SprueAt(const glm::vec3& parting)
{
    SprueFeature s;
    s.hasPoint = true;
    s.hasPartingPoint = true;
    s.partingPos = parting;
    return s;
}

// The path is left at its default, Straight and without nodes, until AnchorRunnerPath gives it its
// course.
RunnerFeature StraightRunner(const glm::vec3& point)
{
    RunnerFeature r;
    r.point = point;
    return r;
}

GateFeature GateAt(const glm::vec3& p)
{
    GateFeature g;
    g.point.worldPos = p;
    return g;
}

} // namespace

TEST(RunnerAnchor, ComplexPathMovesRigidlyAndCarriesThePoint)
{
    RunnerFeature r;
    r.path = Nodes({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}});
    r.point = {10, 0, 10};
    // The shift is parting point minus first node, (2, 0, 3), and it is added to every node and to
    // the point, so the shape of the path is kept.
    AnchorRunnerPath(r, SprueAt({2, 0, 3}));
    ASSERT_EQ(r.path.nodes.size(), 3u);
    ExpectVec(r.path.nodes[0].pos, {2, 0, 3});
    ExpectVec(r.path.nodes[1].pos, {12, 0, 3});
    ExpectVec(r.path.nodes[2].pos, {12, 0, 13});
    ExpectVec(r.point, {12, 0, 13});
    EXPECT_EQ(r.path.start, r.path.nodes[0].pos);
    EXPECT_EQ(r.path.end, r.path.nodes[2].pos);
    EXPECT_TRUE(r.path.valid);

    // A parting point above the plane still roots the path on y = 0.
    AnchorRunnerPath(r, SprueAt({2, 4, 3}));
    // The path already starts there in plan, so nothing moves. The parting point's height of 4 is
    // left out.
    EXPECT_EQ(r.path.nodes[0].pos, glm::vec3(2, 0, 3));

    // Without a parting point the nodes stay.
    SprueFeature none;
    AnchorRunnerPath(r, none);
    ExpectVec(r.path.nodes[0].pos, {2, 0, 3});
}

TEST(RunnerAnchor, StraightBecomesTwoNodesOrInvalid)
{
    RunnerFeature r = StraightRunner({10, 0, 0});
    // Anchoring changes the kind: from here on the straight runner is a Complex path with one node
    // at the parting point and one at its own point.
    AnchorRunnerPath(r, SprueAt({0, 0, 0}));
    EXPECT_EQ(r.path.kind, FeedPathKind::Complex);
    ASSERT_EQ(r.path.nodes.size(), 2u);
    EXPECT_EQ(r.path.nodes[0].pos, glm::vec3(0, 0, 0));
    EXPECT_EQ(r.path.nodes[1].pos, glm::vec3(10, 0, 0));
    EXPECT_TRUE(r.path.valid);

    // Half a millionth of a millimetre is too short for a segment, so the path stays Straight and
    // invalid and the runner has no body.
    RunnerFeature same = StraightRunner({0, 0, 0.0000005f});
    AnchorRunnerPath(same, SprueAt({0, 0, 0}));
    EXPECT_EQ(same.path.kind, FeedPathKind::Straight);
    EXPECT_FALSE(same.path.valid);
    EXPECT_TRUE(RunnerBodyGeometry(same, RunnerSettings{}).Empty());
    // No path direction and no offset from the parting point: the plug points along +x.
    const FeatureMeshData plug = RunnerColdPlugGeometry(same, SprueAt({0, 0, 0}), RunnerSettings{});
    // Two rings of 32 vertices take 0 to 63. Each disc is a centre plus 32 rim vertices, so the
    // centres are at 64 and 97 and the total is 64 + 2 * 33 = 130.
    ASSERT_EQ(plug.VertexCount(), 130u);
    ExpectVec(Pos(plug, 97), {5, 0, 0.0000005f}); // end cap centre

    // Without a parting point the path is invalid, but its start is still set to the runner's
    // point.
    RunnerFeature orphan = StraightRunner({10, 0, 0});
    AnchorRunnerPath(orphan, SprueFeature{});
    EXPECT_FALSE(orphan.path.valid);
    EXPECT_EQ(orphan.path.start, orphan.point);
}

// A ground pick leaves the point a float step off y = 0; the path's nodes lie on the
// plane, and the point must lie on its path.
TEST(RunnerAnchor, PointLandsOnThePathEnd)
{
    // The point's y of about -0.000015 must become exactly 0. The comparisons are exact because a
    // tolerance would hide the very step this test is about.
    RunnerFeature straight = StraightRunner({-41.84386f, -1.52588e-5f, -0.319f});
    AnchorRunnerPath(straight, SprueAt({0, 0, 50}));
    ASSERT_TRUE(straight.path.valid);
    EXPECT_EQ(straight.point.y, 0.0f);
    EXPECT_EQ(straight.point, straight.path.end);
    EXPECT_EQ(straight.point, straight.path.nodes.back().pos);

    // The first node is already at the parting point, so the shift is zero and only the point's
    // height is corrected.
    RunnerFeature complex;
    complex.path = Nodes({{0, 0, 50}, {-20, 0, 20}, {-41.84386f, 0, -0.319f}});
    complex.point = {-41.84386f, 2e-5f, -0.319f};
    AnchorRunnerPath(complex, SprueAt({0, 0, 50}));
    EXPECT_EQ(complex.point, complex.path.nodes.back().pos);

    // The height is cleared even when there is no parting point to anchor to.
    RunnerFeature orphan = StraightRunner({10, 3e-5f, 0});
    AnchorRunnerPath(orphan, SprueFeature{});
    EXPECT_EQ(orphan.point.y, 0.0f);
}

TEST(RunnerMeshes, BodyAndColdPlugFollowThePathEnd)
{
    RunnerFeature r = StraightRunner({0, 0, 10});
    const SprueFeature s = SprueAt({0, 0, 0});
    AnchorRunnerPath(r, s);
    const RunnerSettings round;
    const FeatureMeshData body = RunnerBodyGeometry(r, round);
    EXPECT_EQ(body.VertexCount(), 130u); // two rings and two discs
    const FeatureMeshData plug = RunnerColdPlugGeometry(r, s, round);
    ASSERT_EQ(plug.VertexCount(), 130u);
    // The plug begins where the runner ends, at z = 10, and runs on by the default plug length to
    // z = 15.
    ExpectVec(Pos(plug, 64), {0, 0, 10});
    ExpectVec(Pos(plug, 97), {0, 0, 15});

    RunnerSettings trap;
    trap.profile.type = RunnerProfileType::Trapezoidal;
    const FeatureMeshData tplug = RunnerColdPlugGeometry(r, s, trap);
    ASSERT_FALSE(tplug.Empty());
    // The centre indices 64 and 97 belong to the round layout, so for the trapezoid the tip is
    // found as the largest z.
    float zMax = -1e9f;
    for (size_t v = 0; v < tplug.VertexCount(); ++v) zMax = std::max(zMax, Pos(tplug, v).z);
    EXPECT_NEAR(zMax, 15.0f, 1e-4f);

    // A length of zero means no plug at all, not a flat disc at the runner's end.
    RunnerSettings noPlug;
    noPlug.coldPlugLength = 0.0f;
    EXPECT_TRUE(RunnerColdPlugGeometry(r, s, noPlug).Empty());
}

TEST(RunnerSystem, NearestPointAndTies)
{
    // The parting point is at y = 0.5 but the runner is rooted on y = 0, so the returned height
    // shows which of the two won the tie.
    SprueFeature s = SprueAt({0, 0.5f, 0});
    std::vector<RunnerFeature> runners{StraightRunner({10, 0, 0})};
    AnchorRunnerPath(runners[0], s);
    // (-3, 0): the parting point and the runner's first point are equally near.
    auto p = NearestRunnerSystemPoint(s, runners, {-3, 0});
    ASSERT_TRUE(p.has_value());
    ExpectVec(*p, {0, 0.5f, 0});
    p = NearestRunnerSystemPoint(s, runners, {5, 2});
    ExpectVec(*p, {5, 0, 0});
    // Beyond the runner's end the result is clamped to the end point, not continued along the
    // line.
    p = NearestRunnerSystemPoint(s, runners, {14, -3});
    ExpectVec(*p, {10, 0, 0});
    // The runner still has its valid path, but without a parting point it does not count as part
    // of a system.
    EXPECT_FALSE(NearestRunnerSystemPoint(SprueFeature{}, runners, {5, 2}).has_value());
}

TEST(RunnerSystem, SkippingFarRunsFindsWhatMeasuringEverySegmentFinds)
{
    // Smooth runners fanning out, some crossing, queries on, near and far from them.
    SprueFeature s = SprueAt({0, 0, 0});
    std::vector<RunnerFeature> runners;
    for (int r = 0; r < 8; ++r) {
        const float a = static_cast<float>(r) * 0.8f;
        const glm::vec3 dir(std::cos(a), 0.0f, std::sin(a)), across(-dir.z, 0.0f, dir.x);
        std::vector<glm::vec3> pts{{0, 0, 0}};
        // The points step outwards by 30 and swing 9 to either side, so the smoothed courses curve
        // and their segments differ in direction.
        for (int i = 1; i < 8; ++i) pts.push_back(dir * (30.0f * static_cast<float>(i)) + across * ((i % 2) ? 9.0f : -9.0f));
        RunnerFeature runner;
        runner.path = Nodes({pts[0], pts[1], pts[2], pts[3], pts[4], pts[5], pts[6], pts[7]});
        runner.path.smooth = true;
        runner.point = pts.back();
        AnchorRunnerPath(runner, s);
        runners.push_back(runner);
    }
    const RunnerSystemCourses pruned = CollectRunnerCourses(s, runners);
    // More runs than runners means that courses are divided, so parts of a single course can be
    // skipped.
    ASSERT_GT(pruned.runs.size(), runners.size());
    // The same courses without their runs give the reference: every segment is measured and
    // nothing can be skipped.
    RunnerSystemCourses every = pruned;
    every.runs.clear();
    uint32_t state = 12345u;
    auto next = [&] {
        // The state wraps modulo 2^32. Its upper 24 bits fit a float exactly, so the result is at
        // least 0 and below 1, which keeps the index into a course in range.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
    };
    for (int k = 0; k < 3000; ++k) {
        glm::vec2 q(next() * 500.0f - 250.0f, next() * 500.0f - 250.0f);
        if (k % 3 == 0) {
            // Exactly on a course point: distance 0, ties between neighbouring segments.
            const std::vector<glm::vec3>& c = pruned.courses[static_cast<size_t>(k) % pruned.courses.size()];
            const glm::vec3& p = c[static_cast<size_t>(next() * static_cast<float>(c.size() - 1))];
            q = glm::vec2(p.x, p.z);
        }
        const auto a = NearestRunnerSystemPoint(pruned, q);
        const auto b = NearestRunnerSystemPoint(every, q);
        ASSERT_TRUE(a && b);
        // Exact equality: skipping may save work but must not change the answer by a single bit,
        // nor pick another of several equally near points.
        EXPECT_EQ(*a, *b) << q.x << "," << q.y;
    }
}

TEST(GateSnap, NoRunnerSystemLeavesTheGateWithoutPath)
{
    GateFeature g = GateAt({5, 0, 8});
    // With neither a parting point nor a sub-runner there is nothing to anchor to. The orientation
    // is then invalid and both gate shapes build empty bodies.
    UpdateGateAnchor(g, SprueFeature{}, {});
    EXPECT_FALSE(g.hasPath);
    SnapGateToRunner(g, SprueFeature{}, {});
    EXPECT_FALSE(g.subPath.valid);
    EXPECT_FALSE(ComputeGateOrientation(g, 3.0f).valid);
    GateSettings tab;
    tab.shape = GateShape::Tab;
    EXPECT_TRUE(BuildGateGeometry(g, GateSettings{}).body.Empty());
    EXPECT_TRUE(BuildGateGeometry(g, tab).body.Empty());
}

TEST(GateSnap, StraightSubRunnerBecomesTwoNodesToTheRunner)
{
    const SprueFeature s = SprueAt({0, 0, 0});
    std::vector<RunnerFeature> runners{StraightRunner({10, 0, 0})};
    AnchorRunnerPath(runners[0], s);
    GateFeature g = GateAt({5, 1, 8});
    // The nearest point is found in plan: (5, 8) drops onto the runner at (5, 0), and the gate's
    // height of 1 plays no part.
    UpdateGateAnchor(g, s, runners);
    ASSERT_TRUE(g.hasPath);
    ExpectVec(g.pathEnd, {5, 0, 0});
    SnapGateToRunner(g, s, runners);
    ASSERT_EQ(g.subPath.nodes.size(), 2u);
    EXPECT_EQ(g.subPath.nodes[0].pos, glm::vec3(5, 1, 8));
    EXPECT_EQ(g.subPath.nodes[1].pos, glm::vec3(5, 0, 0));

    // Tapered: 8 mm is within the cone's growth length, one cone and no sub-runner.
    const GateGeometry tapered = BuildGateGeometry(g, GateSettings{});
    EXPECT_EQ(tapered.body.VertexCount(), 130u);
    EXPECT_TRUE(tapered.subRunner.Empty());
    // Vertex 97 is again the end cap's centre, so the cone reaches the runner itself.
    ExpectVec(Pos(tapered.body, 97), {5, 0, 0});

    // Tab: 3 mm of gate, the sub-runner continues from its tip.
    GateSettings tab;
    tab.shape = GateShape::Tab;
    const GateGeometry t = BuildGateGeometry(g, tab);
    EXPECT_EQ(t.body.VertexCount(), 24u);
    EXPECT_FALSE(t.subRunner.Empty());

    // Later anchors of a complex sub-runner read its last node.
    UpdateGateAnchor(g, SprueFeature{}, {});
    EXPECT_TRUE(g.hasPath);
    ExpectVec(g.pathEnd, {5, 0, 0});

    const std::vector<float> lines = GateLineVertices({g});
    // One segment of two points with three floats each: index 0 is the gate's x, and index 5 is
    // the z of the path end.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], 5.0f);
    EXPECT_EQ(lines[5], 0.0f);
}

TEST(GateSnap, MovedGateCarriesItsSubRunnerInPlan)
{
    const SprueFeature s = SprueAt({0, 0, 0});
    std::vector<RunnerFeature> runners{StraightRunner({10, 0, 0})};
    AnchorRunnerPath(runners[0], s);
    GateFeature g = GateAt({4, 2, 8});
    g.subPath = Nodes({{5, 2, 8}, {5, 1, 4}, {5, 0, 0}});
    // The gate is at x = 4 and the first node at x = 5, so each node moves by -1 in x. The end
    // lands at (4, 0, 0), still on the runner, and needs no further correction.
    SnapGateToRunner(g, s, runners);
    ExpectVec(g.subPath.nodes[0].pos, {4, 2, 8});
    ExpectVec(g.subPath.nodes[1].pos, {4, 1, 4}); // plan offset, y kept
    ExpectVec(g.subPath.nodes[2].pos, {4, 0, 0});
}

TEST(GateSnap, SubRunnerFollowsAMovedRunnerSystem)
{
    SprueFeature s = SprueAt({0, 0, 0});
    std::vector<RunnerFeature> runners{StraightRunner({10, 0, 0})};
    AnchorRunnerPath(runners[0], s);
    GateFeature g = GateAt({5, 0, 8});
    UpdateGateAnchor(g, s, runners);
    SnapGateToRunner(g, s, runners); // two nodes ending at (5, 0, 0)
    ASSERT_EQ(g.subPath.nodes.size(), 2u);
    GateFeature handPlaced = GateAt({8, 0, 8});
    handPlaced.subPath = Nodes({{8, 0, 8}, {8, 0, 4}, {2, 0, 0}}); // ends on the runner, not the nearest point
    SnapGateToRunner(handPlaced, s, runners);
    ExpectVec(handPlaced.subPath.nodes.back().pos, {2, 0, 0});

    // The sprue moves: the runner moves rigidly, the gates stay where they are.
    s.partingPos = {0, 0, -3};
    // Runners must be anchored again before the gates are snapped, because snapping reads the
    // runner paths as they are now.
    AnchorRunnerPath(runners[0], s);
    ExpectVec(runners[0].point, {10, 0, -3});
    SnapGateToRunner(g, s, runners);
    ExpectVec(g.subPath.nodes.back().pos, {5, 0, -3});
    EXPECT_TRUE(g.subPath.valid);
    SnapGateToRunner(handPlaced, s, runners);
    // The new end is the point nearest to the old end (2, 0, 0), not to the gate, which would give
    // (8, 0, -3). A hand-placed junction therefore keeps its place along the runner.
    ExpectVec(handPlaced.subPath.nodes.back().pos, {2, 0, -3});

    // The runner is removed: the end goes to the parting point.
    runners.clear();
    // The old end is now off the system, and the parting point (0, 0, -3) is all that is left of
    // it.
    SnapGateToRunner(g, s, runners);
    ExpectVec(g.subPath.nodes.back().pos, {0, 0, -3});
}

TEST(RunnerLines, SegmentsOnlyWithAPartingPoint)
{
    SprueFeature s = SprueAt({0, 0, 0});
    std::vector<RunnerFeature> runners{StraightRunner({10, 0, 0}), StraightRunner({0, 0, 6})};
    for (RunnerFeature& r : runners) AnchorRunnerPath(r, s);
    // Two runners with one segment each: 2 segments * 2 points * 3 floats = 12.
    EXPECT_EQ(RunnerLineVertices(s, runners).size(), 12u);
    EXPECT_TRUE(RunnerLineVertices(SprueFeature{}, runners).empty());
}

TEST(Ejector, PinHangsStraightDown)
{
    const FeatureMeshData pin = EjectorGeometry({1, 5, 2}, 1.5f, 25.0f);
    ASSERT_EQ(pin.VertexCount(), 130u);
    ExpectVec(Pos(pin, 64), {1, 5, 2});
    // The given point is the top of the pin and the length runs down from it: 5 - 25 = -20.
    ExpectVec(Pos(pin, 97), {1, -20, 2});
}

TEST(SharedBody, MovedToAFeaturesPointItIsThatFeaturesOwnBody)
{
    struct Case {
        SharedBodyKey key;
        glm::vec3 at;
    };
    const Case cases[] = {
        {{SharedBodyShape::EjectorPin, 1.5f, 25.0f}, {1, 5, 2}},
        {{SharedBodyShape::EjectorPin, 0.4f, 3.0f}, {-30, 0, 12}},
        {{SharedBodyShape::IndexerSphere, 3.0f, 0.0f}, {60, 0, -60}},
    };
    for (const Case& c : cases) {
        FeatureMeshData shared;
        // The shared body is built from the key alone, around the origin, so one mesh can serve
        // all features of that shape and size. Adding the feature's point must reproduce the body
        // built in place, with the same vertex order and indices.
        SharedBodyGeometry(shared, c.key);
        const FeatureMeshData own = c.key.shape == SharedBodyShape::EjectorPin
                                        ? EjectorGeometry(c.at, c.key.radius, c.key.length)
                                        : BuildSphereGeometry(c.at, c.key.radius);
        ASSERT_EQ(shared.VertexCount(), own.VertexCount());
        EXPECT_EQ(shared.indices, own.indices);
        for (size_t i = 0; i < own.VertexCount(); ++i) {
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(shared.vertices[6 * i + a] + c.at[a], own.vertices[6 * i + a], 1e-4f) << i;
                // The last three floats of a vertex do not change when the body is moved, so they
                // are compared without adding the point.
                EXPECT_FLOAT_EQ(shared.vertices[6 * i + 3 + a], own.vertices[6 * i + 3 + a]) << i;
            }
        }
    }
    // Keys of one shape and size are equal whatever the feature.
    EXPECT_EQ((SharedBodyKey{SharedBodyShape::EjectorPin, 1.5f, 25.0f}),
              (SharedBodyKey{SharedBodyShape::EjectorPin, 1.5f, 25.0f}));
    // Length is part of the key; if it were ignored, a 20 mm pin would share the 25 mm body. The
    // extra parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_NE((SharedBodyKey{SharedBodyShape::EjectorPin, 1.5f, 25.0f}),
              (SharedBodyKey{SharedBodyShape::EjectorPin, 1.5f, 20.0f}));
}
