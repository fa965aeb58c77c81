// Feed network and moulded parts built from plain scene records.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "flow25d/FeedBuild.h"
#include "scene/ModelMatrix.h"
#include "scene/SectionProfile.h"

namespace {

// Corner c takes its x, y and z from bits 0, 1 and 2 of c, a set bit picking hi: c = 5 gives
// (hi.x, lo.y, hi.z). The default role 1 marks a moulded body, which gets a part node; the tests
// pass 0 for a fixture half, which gets none.
FeedSceneBody Box(glm::vec3 lo, glm::vec3 hi, const std::string& path, int role = 1)
{
    FeedSceneBody b;
    b.role = role;
    b.sourcePath = path;
    for (int c = 0; c < 8; ++c)
        b.positions.insert(b.positions.end(),
                           {(c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z});
    // The two triangles join corners 0 to 3, the z = lo.z face, so the mesh is open. Expected
    // values rest on the corners instead, such as the part node in the middle of the box; a check
    // that needs a closed surface needs more triangles here.
    b.indices = {0, 1, 2, 1, 3, 2};
    return b;
}

FeedPath Straight(glm::vec3 a, glm::vec3 b)
{
    FeedPath p;
    p.start = a;
    p.end = b;
    // Coincident ends give a path marked invalid, so a test that wants a valid route of length 0
    // has to set the flag itself afterwards.
    p.valid = glm::length(b - a) > 1e-6f;
    return p;
}

// hasPath is set even when p and end coincide, although subPath is then invalid. parent indexes
// the scene's objects with fixture halves counted, so it is not the number in a name such as "Part
// 1".
GateFeature Gate(glm::vec3 p, glm::vec3 end, int parent = 0)
{
    GateFeature g;
    g.point.worldPos = p;
    g.subPath = Straight(p, end);
    g.pathEnd = end;
    g.hasPath = true;
    g.parentIndex = parent;
    return g;
}

// A 20 × 10 × 20 part, a sprue at (50, ·, 0) with its parting point, a runner along +z, a gate
// on the part's x = 20 face routed to the runner at arc 10, a vent on the x = 0 face.
FeedScene Basic()
{
    FeedScene s;
    s.objects.push_back(Box({0, -5, 0}, {20, 5, 20}, "/models/parts/box.stl"));
    s.sprue.hasPoint = true;
    s.sprue.hasPartingPoint = true;
    // The parting point lies between the two ends, so the sprue becomes two edges, 60 long above
    // it and 5 long below.
    s.sprue.pathStart = {50, 60, 0};
    s.sprue.partingPos = {50, 0, 0};
    s.sprue.pathEnd = {50, -5, 0};
    s.sprue.radius = 2.5f;
    RunnerFeature r;
    r.point = {50, 0, 40};
    // The runner starts exactly at the parting point, so its first edge leaves from the sprue's
    // parting node and no separate start node appears.
    r.path = Straight({50, 0, 0}, {50, 0, 40});
    s.runners.push_back(r);
    // The route is 30 long, from x = 20 to x = 50. Gate and sub-runner share that length, for
    // example 3 + 27 with a tab gate.
    s.gates.push_back(Gate({20, 0, 10}, {50, 0, 10}));
    VentFeature v;
    v.point.worldPos = {0, 0, 10};
    v.path = Straight({0, 0, 10}, {-10, 0, 10});
    v.parentIndex = 0;
    s.vents.push_back(v);
    s.gateDraftAngleDeg = 5.0f;
    return s;
}

// One expected node; object is the index in the scene's objects, or -1 for a node that belongs to
// no body.
struct NodeCase {
    const char* name;
    FeedNodeKind kind;
    glm::vec3 pos;
    int object;
};
// One expected edge. a and b are positions in the node list, so a change in the order of node
// creation breaks these tables even when the geometry stays the same.
struct EdgeCase {
    const char* name;
    int a, b;
    FeedEdgeType type;
    float length;
    ChannelSection section;
    int source;
};

void ExpectNodes(const FeedNetwork& n, const std::vector<NodeCase>& nodes)
{
    // A failed ASSERT returns from this helper alone and the calling test goes on; that is enough
    // to keep the loop from reading past the shorter list.
    ASSERT_EQ(n.nodes.size(), nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const FeedNode& f = n.nodes[i];
        EXPECT_EQ(f.name, nodes[i].name) << i;
        EXPECT_EQ(f.kind, nodes[i].kind) << i;
        EXPECT_NEAR(f.x, nodes[i].pos.x, 1e-4) << i;
        EXPECT_NEAR(f.y, nodes[i].pos.y, 1e-4) << i;
        EXPECT_NEAR(f.z, nodes[i].pos.z, 1e-4) << i;
        EXPECT_EQ(f.objectIndex, nodes[i].object) << i;
    }
}

void ExpectEdges(const FeedNetwork& n, const std::vector<EdgeCase>& edges)
{
    ASSERT_EQ(n.edges.size(), edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
        const FeedEdge& e = n.edges[i];
        EXPECT_EQ(e.name, edges[i].name) << i;
        EXPECT_EQ(e.a, edges[i].a) << i;
        EXPECT_EQ(e.b, edges[i].b) << i;
        EXPECT_EQ(e.type, edges[i].type) << i;
        EXPECT_NEAR(e.length, edges[i].length, 2e-4) << i;
        EXPECT_EQ(e.section.shape, edges[i].section.shape) << i;
        EXPECT_NEAR(e.section.diameter, edges[i].section.diameter, 1e-5) << i;
        EXPECT_NEAR(e.section.width, edges[i].section.width, 1e-5) << i;
        EXPECT_NEAR(e.section.height, edges[i].section.height, 1e-5) << i;
        // The tolerance is relative for large factors and absolute near 0: a circle of diameter 5
        // has a factor of about 15.3 and may be off by 1.6e-5, a factor of 0 by 1e-6.
        EXPECT_NEAR(e.section.flowFactor, edges[i].section.flowFactor, 1e-6 * (1 + edges[i].section.flowFactor)) << i;
        EXPECT_EQ(e.sourceIndex, edges[i].source) << i;
    }
}

} // namespace

TEST(FeedBuild, SprueRunnerTaperedGateAndVent)
{
    const FeedNetwork n = BuildFeedNetwork(Basic());
    // The streamed text is evaluated when the check fails, which means there is at least one
    // warning, so front() is not called on an empty list.
    EXPECT_TRUE(n.warnings.empty()) << n.warnings.front();
    // The single part node comes first and takes index 0, which puts the inlet at 1.
    EXPECT_EQ(n.sprueInlet, 1);
    // G is about 11.43, which puts the transition node near x = 31.43 and leaves about 18.57 of
    // the route for the sub-runner.
    const float G = static_cast<float>(1.0 / std::tan(5.0 * std::numbers::pi / 180.0)); // (2.5 − 1.5) / tan 5°
    // Nodes come in the order parts, sprue, runners, gates, vents. The junction exists because of
    // the gate, yet it is numbered 4, along the runner and ahead of the gate's own nodes; the edge
    // table below depends on that.
    ExpectNodes(n, {
                       {"Part 1 (box.stl)", FeedNodeKind::Part, {10, 0, 10}, 0},
                       {"Sprue inlet", FeedNodeKind::SprueInlet, {50, 60, 0}, -1},
                       {"Sprue @ parting", FeedNodeKind::SprueParting, {50, 0, 0}, -1},
                       {"Sprue end", FeedNodeKind::SprueEnd, {50, -5, 0}, -1},
                       {"Runner 1 junction", FeedNodeKind::Junction, {50, 0, 10}, -1},
                       {"Runner 1 end", FeedNodeKind::RunnerEnd, {50, 0, 40}, -1},
                       {"Gate 1 mouth", FeedNodeKind::GateMouth, {20, 0, 10}, 0},
                       {"Gate 1 transition", FeedNodeKind::GateTransition, {20 + G, 0, 10}, -1},
                       {"Vent 1 mouth", FeedNodeKind::VentMouth, {0, 0, 10}, 0},
                       {"Vent 1 outlet", FeedNodeKind::VentOutlet, {-10, 0, 10}, -1},
                   });
    const ChannelSection sprue = ChannelSection::Circle(5), runner = ChannelSection::Circle(5);
    // Edges point the way the melt or air moves: feed node 4 to transition 7, on to mouth 6, then
    // into part 0 and out through vent mouth 8. The junction cuts the 40 long runner into 10 + 30.
    // Links to and from the part have length 0 and an empty section.
    ExpectEdges(n, {
                       {"Sprue", 1, 2, FeedEdgeType::Sprue, 60, sprue, 0},
                       {"Sprue", 2, 3, FeedEdgeType::Sprue, 5, sprue, 0},
                       {"Runner 1", 2, 4, FeedEdgeType::Runner, 10, runner, 0},
                       {"Runner 1", 4, 5, FeedEdgeType::Runner, 30, runner, 0},
                       {"Gate 1 -> part", 6, 0, FeedEdgeType::PartFeed, 0, ChannelSection{}, 0},
                       {"Gate 1", 7, 6, FeedEdgeType::Gate, G, ChannelSection::Circle(3), 0},
                       {"Gate 1 sub-runner", 4, 7, FeedEdgeType::SubRunner, 30 - G, ChannelSection::Circle(5), 0},
                       {"Vent 1", 8, 9, FeedEdgeType::Vent, 10, ChannelSection::Rect(2, 5), 0},
                       {"part -> Vent 1", 0, 8, FeedEdgeType::PartVent, 0, ChannelSection{}, 0},
                   });
}

TEST(FeedBuild, TabAndFanGates)
{
    struct Case {
        GateShape shape;
        float width; // section width at the part
    };
    // slope is about 0.268, so the fan case expects 4 - 3 · 0.268 = 3.196, which is also the mean
    // of 4 and 4 - 6 · 0.268 = 2.392.
    const float slope = static_cast<float>(std::tan(15.0 * std::numbers::pi / 180.0)); // below 3.9 / 6
    const Case cases[] = {{GateShape::Tab, 4.0f}, {GateShape::Fan, 4.0f - 3.0f * slope}};
    for (const Case& c : cases) {
        FeedScene s = Basic();
        s.gateSettings.shape = c.shape;
        const FeedNetwork n = BuildFeedNetwork(s);
        EXPECT_TRUE(n.warnings.empty());
        // The fixed positions used here, node 7 and edges 5 and 6, are those of the Basic scene in
        // the first test; another gate shape must not move them.
        ASSERT_EQ(n.nodes[7].kind, FeedNodeKind::GateTransition);
        EXPECT_NEAR(n.nodes[7].x, 23.0f, 1e-5);
        const FeedEdge& gate = n.edges[5];
        EXPECT_EQ(gate.name, "Gate 1");
        EXPECT_NEAR(gate.length, 3.0f, 1e-6);
        EXPECT_EQ(gate.section.shape, ChannelShape::Rectangle);
        // Comparing the larger and the smaller side leaves open which of them the section calls
        // width.
        EXPECT_NEAR(std::max(gate.section.width, gate.section.height), c.width, 1e-5);
        EXPECT_NEAR(std::min(gate.section.width, gate.section.height), 1.0f, 1e-6);
        const FeedEdge& sub = n.edges[6];
        EXPECT_EQ(sub.type, FeedEdgeType::SubRunner);
        EXPECT_NEAR(sub.length, 27.0f, 1e-4);
    }
}

TEST(FeedBuild, WarningsInOrder)
{
    FeedScene s;
    s.objects.push_back(Box({0, 0, 0}, {10, 10, 10}, "half.step", 0)); // a fixture half
    s.sprue.hasPoint = true;
    s.sprue.pathStart = {0, 50, 0};
    s.sprue.pathEnd = {0, 0, 0};
    s.sprue.isDirectInjection = true;
    RunnerFeature r;
    r.path = Straight({0, 0, 0}, {0, 0, 30});
    s.runners.push_back(r);
    GateFeature noRoute;
    s.gates.push_back(noRoute);
    GateFeature zero = Gate({5, 0, 5}, {5, 0, 5});
    // Straight marks coincident ends invalid. Setting the flag by hand gives a route that exists
    // but has no length, unlike gate 1, which has no route at all.
    zero.subPath.valid = true;
    s.gates.push_back(zero);
    // Parent 0 is the fixture half, and the route ends 40 away from the runner, so this one gate
    // earns two warnings.
    s.gates.push_back(Gate({5, 0, 5}, {40, 0, 5}));
    s.vents.push_back(VentFeature{});
    const FeedNetwork n = BuildFeedNetwork(s);
    const std::vector<std::string> expected = {
        "No moulded objects - nothing for the feed system to fill.",
        "Direct-injection sprue does not reach a moulded object.",
        "Runners are placed but the sprue has no parting-plane feed point.",
        "Gate 1 has no route to the feed system (skipped).",
        "Gate 2 has a zero-length route (skipped).",
        "Gate 3 is not on a moulded object.",
        "Gate 3 is not attached to the sprue or a runner.",
        "Vent 1 has no path to the perimeter (skipped).",
    };
    EXPECT_EQ(n.warnings, expected);
    // Inlet, end and one sprue edge; the unattached gate still gets its mouth and feed end.
    EXPECT_EQ(n.Node(n.sprueInlet).name, "Sprue inlet");
    // Without a parting point the sprue stays in one piece, where the Basic scene has two edges.
    EXPECT_EQ(n.CountEdgesOfType(FeedEdgeType::Sprue), 1);
    EXPECT_EQ(n.nodes.back().name, "Gate 3 feed end (unattached)");

    FeedScene bare;
    bare.objects.push_back(Box({0, 0, 0}, {10, 10, 10}, "", 1));
    bare.objects.back().hasShape = true;
    const FeedNetwork b = BuildFeedNetwork(bare);
    EXPECT_EQ(b.warnings, (std::vector<std::string>{"No sprue placed - the network has no injection inlet.",
                                                    "Part 1 has no gate or direct-injection feed.",
                                                    "Part 1 has no vents."}));
    // An inlet of -1 is what SolveFeedNetwork later answers with its "No sprue inlet" message.
    EXPECT_EQ(b.sprueInlet, -1);
}

TEST(FeedBuild, AttachmentBounds)
{
    // The gate's route ends 1.0 from the sprue's parting point.
    struct Case {
        glm::vec3 runnerEnd;
        bool onRunner;
    };
    // Makes (0.99, 0, -s) a unit vector, with s about 0.141. The route end lies 1.0 from the
    // runner's start along -z, so its nearest runner point is at arc 0.141 and 0.99 away, just
    // closer than the parting point.
    const float s = std::sqrt(1.0f - 0.99f * 0.99f);
    const Case cases[] = {
        {{70, 0, 0}, false},                            // nearest runner point also 1.0 away
        {glm::vec3(50, 0, 0) + 20.0f * glm::vec3(0.99f, 0, -s), true}, // passes 0.99 from the route end
    };
    for (const Case& c : cases) {
        FeedScene scene = Basic();
        scene.gates = {Gate({20, 0, -1}, {50, 0, -1})};
        scene.runners[0].point = c.runnerEnd;
        scene.runners[0].path = Straight({50, 0, 0}, c.runnerEnd);
        const FeedNetwork n = BuildFeedNetwork(scene);
        EXPECT_TRUE(n.warnings.empty()) << n.warnings.front();
        int subRunner = -1;
        // The edge is found by its type because a junction splits the runner and shifts the later
        // positions.
        for (size_t e = 0; e < n.edges.size(); ++e)
            if (n.edges[e].type == FeedEdgeType::SubRunner)
                subRunner = static_cast<int>(e);
        ASSERT_GE(subRunner, 0);
        const FeedNode& feed = n.Node(n.edges[static_cast<size_t>(subRunner)].a);
        EXPECT_EQ(feed.name, c.onRunner ? "Runner 1 junction" : "Sprue @ parting");
    }

    // Gates at arc 10.00 and 10.04 share a junction; one less than 0.05 before the end joins the end node.
    FeedScene scene = Basic();
    scene.gates = {Gate({20, 0, 10}, {50, 0, 10}), Gate({20, 0, 10.04f}, {50, 0, 10.04f}),
                   Gate({20, 0, 19.97f}, {50, 0, 39.97f})};
    const FeedNetwork n = BuildFeedNetwork(scene);
    std::vector<std::string> feeds;
    for (const FeedEdge& e : n.edges)
        if (e.type == FeedEdgeType::SubRunner)
            feeds.push_back(n.Node(e.a).name);
    EXPECT_EQ(feeds, (std::vector<std::string>{"Runner 1 junction", "Runner 1 junction", "Runner 1 end"}));
    // One junction gives two runner edges. Separate nodes at arc 10.04 or 39.97 would leave extra
    // pieces 0.04 or 0.03 long.
    EXPECT_EQ(n.CountEdgesOfType(FeedEdgeType::Runner), 2);
}

TEST(FeedBuild, DirectInjectionLinksTheNearestPart)
{
    FeedScene s;
    s.objects.push_back(Box({0, -5, 0}, {10, 5, 10}, "a.stl"));
    s.objects.push_back(Box({100, -5, 0}, {110, 5, 10}, "b.stl"));
    s.sprue.hasPoint = true;
    s.sprue.pathStart = {300, 50, 5};
    s.sprue.pathEnd = {300, 0, 5}; // far outside both: no distance limit
    s.sprue.isDirectInjection = true;
    const FeedNetwork n = BuildFeedNetwork(s);
    ASSERT_EQ(n.edges.size(), 2u);
    EXPECT_EQ(n.edges[1].name, "Direct injection -> part");
    EXPECT_EQ(n.edges[1].type, FeedEdgeType::PartFeed);
    // The sprue end is 190 from the second box and 290 from the first. The link also counts as a
    // feed, so the second part is warned about its vents alone.
    EXPECT_EQ(n.Node(n.edges[1].b).name, "Part 2 (b.stl)");
    EXPECT_EQ(n.Node(n.edges[1].a).kind, FeedNodeKind::SprueEnd);
    EXPECT_NEAR(n.edges[0].length, 50.0f, 1e-5);
    EXPECT_EQ(n.warnings, (std::vector<std::string>{"Part 1 (a.stl) has no gate or direct-injection feed.",
                                                    "Part 1 (a.stl) has no vents.", "Part 2 (b.stl) has no vents."}));
}

TEST(FeedBuild, ProfileFlowSections)
{
    RunnerProfile round;
    round.diameter = 6.0f;
    const ChannelSection r = ComputeProfileFlowSection(round);
    EXPECT_EQ(r.shape, ChannelShape::Circle);
    EXPECT_FLOAT_EQ(r.diameter, 6.0f);

    RunnerProfile trap;
    trap.type = RunnerProfileType::Trapezoidal;
    trap.width = 5.0f;
    trap.height = 3.5f;
    trap.draftAngleDeg = 10.0f;
    // The side slopes in at both edges: bottom is about 3.766, the area 15.34 and the equivalent
    // width 4.383. The rectangle keeps the height and area of the trapezoid, not its top width.
    const double bottom = 5.0 - 2.0 * 3.5 * std::tan(10.0 * std::numbers::pi / 180.0);
    const double area = (5.0 + bottom) / 2.0 * 3.5;
    const ChannelSection t = ComputeProfileFlowSection(trap);
    EXPECT_EQ(t.shape, ChannelShape::Rectangle);
    EXPECT_NEAR(t.width, area / 3.5, 1e-5);
    EXPECT_FLOAT_EQ(t.height, 3.5f);
    EXPECT_NEAR(t.area, area, 1e-4);
    // With no height there is no trapezoid to convert, and the section falls back to a circle of
    // the profile's diameter.
    trap.height = 0.0f;
    trap.diameter = 4.0f;
    EXPECT_EQ(ComputeProfileFlowSection(trap).shape, ChannelShape::Circle);
    EXPECT_FLOAT_EQ(ComputeProfileFlowSection(trap).diameter, 4.0f);

    RunnerProfile para;
    para.type = RunnerProfileType::Parabolic;
    para.diameter = 5.0f;
    double a = 0, p = 0;
    ProfileExtents(para, a, p);
    const ChannelSection c = ComputeProfileFlowSection(para);
    EXPECT_EQ(c.shape, ChannelShape::Circle);
    // The circle stands in by hydraulic diameter, 4 · area / perimeter, so its own area need not
    // equal that of the profile.
    EXPECT_NEAR(c.diameter, 4.0 * a / p, 1e-5);
}

TEST(FeedBuild, CollectMouldedPartsOfARotatedMirroredBody)
{
    FeedScene s;
    s.objects.push_back(Box({0, 0, 0}, {1, 1, 1}, "half.step", 0));
    FeedSceneBody body;
    body.sourcePath = "C:\\parts\\body.stl";
    body.positions = {1, 2, 3, 0, 0, 0, 4, 5, 6, 7}; // a trailing partial vertex is dropped
    body.indices = {0, 1, 2};
    // Translate (10, 0, 0) · yaw 90° · mirror x.
    body.modelMatrix = ComposeModelMatrix({10, 0, 0}, 90.0f, 0.0f, 0.0f, 1.0f, true, false);
    s.objects.push_back(body);
    const std::vector<MouldedPart> parts = CollectMouldedParts(s);
    ASSERT_EQ(parts.size(), 1u);
    // index counts all scene bodies, while the name counts moulded parts: the fixture half at 0
    // makes this body index 1 but "Part 1".
    EXPECT_EQ(parts[0].index, 1);
    EXPECT_EQ(parts[0].name, "Part 1 (body.stl)");
    ASSERT_EQ(parts[0].vertices.size(), 9u);
    // (1, 2, 3) → mirrored (−1, 2, 3) → yaw 90° about +y: (z, y, −x) = (3, 2, 1) → (13, 2, 1).
    const float expected[9] = {13, 2, 1, 10, 0, 0, 16, 5, 4};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(parts[0].vertices[i], expected[i], 1e-5) << i;
    // A mirror reverses the sense in which a triangle runs, yet the indices come back in their
    // given order; code that derives normals from them has to allow for that.
    EXPECT_EQ(parts[0].triangles, (std::vector<uint32_t>{0, 1, 2}));
    // The network numbers its part node alike and keeps the body index.
    const FeedNetwork n = BuildFeedNetwork(s);
    EXPECT_EQ(n.nodes[0].name, parts[0].name);
    EXPECT_EQ(n.nodes[0].objectIndex, 1);
}
