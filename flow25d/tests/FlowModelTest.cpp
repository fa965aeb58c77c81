// Set-up of the Hele-Shaw model: validation texts, warnings, numbering, segments and elements.
#include <gtest/gtest.h>

#include <cmath>

#include "flow25d/FlowModel.h"
#include "flow25d/FlowResult.h"
#include "flow25d/tests/FlowFixtures.h"

using namespace flowfixtures;

namespace {

// Builds small feed networks and plate midplanes, runs them through AssembleFlowModel and compares
// its two outputs with hand-computed values. The FlowResult receives the message, warnings,
// volumes and per-part and per-edge records; the FlowModel receives node numbers, channel
// segments, elements and nodal volumes. Part nodes are numbered first, then the inlet, then the
// interior segment nodes, and the index checks rest on that order. Where assembly should work, a
// test asserts its success before reading the model.
HeleShawSetup Newtonian()
{
    HeleShawSetup s;
    // The argument is ignored, so the viscosity stays 100; the conductance expected in
    // RightTriangleElement, 2³ / (12 · 100), depends on this value.
    s.viscosityModel = [](double) { return 100.0; };
    return s;
}

} // namespace

TEST(FlowModel, SegmentCountsFollowTheTargetLength)
{
    struct Case {
        float length;
        double segmentLength;
        size_t segments;
        double each;
    };
    // A length of 12 at a target of 5 needs 2.4 segments, rounded up to 3 of 4.0. A zero length is
    // raised to 0.001 and still split in two, 0.0005 each, and 2.0 at a target of 0.1 stops at 4
    // segments of 0.5 instead of 20.
    const Case cases[] = {
        {0.0f, 5.0, 2, 0.0005}, {10.0f, 5.0, 2, 5.0}, {12.0f, 5.0, 3, 4.0}, {2.0f, 0.1, 4, 0.5},
    };
    for (const Case& c : cases) {
        FeedNetwork net = MakeSprue(0.0f, 0.0f, 4.0f, 10.0f);
        net.edges[0].length = c.length;
        HeleShawSetup setup = Newtonian();
        setup.segmentLength = c.segmentLength;
        FlowResult r;
        FlowModel m;
        ASSERT_TRUE(AssembleFlowModel(r, net, {MakePlate(10, 10, 2, 2, 2.0f)}, setup, m)) << r.message;
        ASSERT_EQ(m.segments.size(), c.segments) << c.length;
        for (const FeedSegment& s : m.segments) {
            EXPECT_NEAR(s.length, c.each, 1e-9);
            EXPECT_EQ(s.edgeIndex, 0);
            EXPECT_NEAR(s.size, 2.0, 1e-6);
            EXPECT_EQ(s.cylindrical, 1);
        }
        // 9 plate nodes, the inlet, then the interior segment nodes.
        EXPECT_EQ(m.nodeCount, 9 + 1 + static_cast<int32_t>(c.segments) - 1);
        EXPECT_EQ(r.nodeCount, m.nodeCount);
        EXPECT_EQ(r.feedEdges[0].inMeltPath, 1);
        EXPECT_EQ(r.feedEdges[1].inMeltPath, 0);
        const double area = std::numbers::pi * 4.0;
        // The 0.001 floor on the length enters the volume too, so the zero-length sprue still
        // counts as π · 2² · 0.001 ≈ 0.0126.
        EXPECT_NEAR(r.feedVolume, area * std::max(c.length, 0.001f), 1e-3);
    }
}

TEST(FlowModel, GateMouthSharesItsEntryNode)
{
    const Midplane plate = MakePlate(40, 20, 4, 4, 2.0f); // node 17 is (3·10, 0, 2·5) = (30, 0, 10)
    // The sprue ends 0.3 and 0.4 away from node 17, so it must snap to that node and report an
    // offset of 0.5.
    FeedNetwork net = MakeSprue(30.3f, 10.4f);
    FlowResult r;
    FlowModel m;
    ASSERT_TRUE(AssembleFlowModel(r, net, {plate}, Newtonian(), m)) << r.message;
    EXPECT_EQ(m.feedNodeNumber[1], 17);       // the sprue end is the part's node 17
    EXPECT_EQ(m.feedNodeNumber[2], -1);       // the part node has no number of its own
    EXPECT_EQ(m.feedNodeNumber[0], 25);       // inlet: first number after the part block
    EXPECT_EQ(m.inlet, 25);
    ASSERT_EQ(r.parts[0].entryNodes, std::vector<int32_t>{17});
    EXPECT_NEAR(r.parts[0].entryOffsets[0], std::sqrt(0.3 * 0.3 + 0.4 * 0.4), 1e-5);
    EXPECT_TRUE(r.parts[0].fed);
    EXPECT_EQ(m.segments.back().b, 17);
    EXPECT_TRUE(r.warnings.empty());
    // The shared node carries its element shares and half of the last segment.
    const double seg = std::numbers::pi * 4.0 * 5.0 / 2.0;
    double elements = 0.0;
    // An element gives a third of its volume to each corner, so the shares of the triangles
    // touching node 17 are summed.
    for (const MidplaneElement& e : m.elements)
        for (int32_t v : e.nodes)
            if (v == 17)
                elements += e.volume / 3.0;
    EXPECT_NEAR(m.volume[17], elements + seg, 1e-5); // the section area is single precision
    EXPECT_EQ(m.halfThickness[17], 1.0);
    EXPECT_EQ(m.partNode[17], 1);
}

TEST(FlowModel, SetUpTexts)
{
    const Midplane plate = MakePlate(10, 10, 2, 2, 2.0f);
    struct Case {
        const char* text;
        FeedNetwork net;
        std::vector<Midplane> parts;
        HeleShawSetup setup;
    };
    std::vector<Case> cases;
    cases.push_back({"No viscosity model supplied.", MakeSprue(0, 0), {plate}, HeleShawSetup{}});
    {
        FeedNetwork n = MakeSprue(0, 0);
        n.sprueInlet = -1;
        cases.push_back({"The feed network has no sprue inlet.", n, {plate}, Newtonian()});
        // The case above holds its own copy of the network, so n can be changed and reused; its
        // nodes are 0 to 2, and 3 is the first index out of range.
        n.sprueInlet = 3;
        cases.push_back({"The feed network has no sprue inlet.", n, {plate}, Newtonian()});
    }
    {
        FeedNetwork n = MakeSprue(0, 0);
        n.edges.pop_back(); // no part feed
        cases.push_back({"No gate (or direct-injection sprue) reaches a part midplane.", n, {plate}, Newtonian()});
    }
    {
        Midplane flat = plate;
        flat.thickness.assign(flat.nodes.size(), 0.0f);
        cases.push_back({"Nothing to fill (zero cavity volume).", MakeSprue(0, 0), {flat}, Newtonian()});
    }
    {
        // The inlet is the part node itself: a channel leads from it to a gate mouth on the part.
        FeedNetwork n;
        const int p = n.AddNode({0, 0, 0}, FeedNodeKind::Part, 0, 0.0f, "Part 1");
        const int g = n.AddNode({5, 0, 5}, FeedNodeKind::GateMouth, 0, 0.0f, "Gate 1 mouth");
        n.AddEdge(p, g, FeedEdgeType::Gate, 5, ChannelSection::Circle(2), 0, "Gate 1");
        n.AddEdge(g, p, FeedEdgeType::PartFeed, 0, ChannelSection{}, 0, "");
        // A gate mouth still leads to the part, so this must fail on the inlet and not with the
        // no-gate text.
        n.sprueInlet = p;
        cases.push_back({"The sprue inlet is not part of the melt path.", n, {plate}, Newtonian()});
    }
    for (const Case& c : cases) {
        FlowResult r;
        FlowModel m;
        EXPECT_FALSE(AssembleFlowModel(r, c.net, c.parts, c.setup, m)) << c.text;
        EXPECT_EQ(r.message, c.text);
        EXPECT_FALSE(r.valid);
        // A refused setup still leaves one entry per feed node, at −1.
        EXPECT_EQ(r.feedNodeFillTime, std::vector<float>(c.net.nodes.size(), -1.0f));
        for (const FeedEdgeResult& e : r.feedEdges)
            EXPECT_EQ(e.maxShearRate, -1.0f);
    }
    // A thermal run needs no viscosity callback.
    HeleShawSetup thermal;
    thermal.thermal = true;
    thermal.crossWLF = {0.25, 30000, 3.6e13, 263.15, 0, 27, 51.6};
    FlowResult r;
    FlowModel m;
    EXPECT_TRUE(AssembleFlowModel(r, MakeSprue(0, 0), {plate}, thermal, m)) << r.message;
}

// Warnings do not stop assembly. They are compared as a whole list, so order, wording and count
// all matter.
TEST(FlowModel, WarningsInOrder)
{
    // Part 1 fed by the sprue; a stray gate mouth on part 1 not reached; a gate into part 2, which has
    // no midplane; part 3 has a midplane but no gate.
    FeedNetwork n = MakeSprue(0, 0);
    // MakeSprue supplies nodes 0 to 2 and edges 0 and 1, so edges added here start at index 2 and
    // the runner is edge 3, the index checked at the end.
    const int stray = n.AddNode({5, 0, 5}, FeedNodeKind::GateMouth, 0, 0.0f, "Gate 7 mouth");
    n.AddEdge(stray, 2, FeedEdgeType::PartFeed, 0, ChannelSection{}, 7, "");
    const int j = n.AddNode({0, 0, 20}, FeedNodeKind::Junction, -1, 0.0f, "Junction 1");
    n.AddEdge(1, j, FeedEdgeType::Runner, 20, ChannelSection::Circle(3), 1, "Runner 1");
    const int p2 = n.AddNode({0, 0, 30}, FeedNodeKind::Part, 1, 0.0f, "Part 2");
    n.AddEdge(j, p2, FeedEdgeType::PartFeed, 0, ChannelSection{}, 2, "");
    n.AddEdge(p2, 2, FeedEdgeType::PartFeed, 0, ChannelSection{}, 3, ""); // two parts: ignored
    Midplane third = MakePlate(10, 10, 2, 2, 2.0f, 2, 100.0f, 0.0f);
    FlowResult r;
    FlowModel m;
    ASSERT_TRUE(AssembleFlowModel(r, n, {MakePlate(10, 10, 2, 2, 2.0f), third}, Newtonian(), m)) << r.message;
    const std::vector<std::string> expected = {
        "Gate 7 mouth is not reached by the feed system.",
        "Part 2 has no midplane mesh, so Junction 1 is a dead end.",
        "Part 3 is not fed (no gate reaches it).",
    };
    EXPECT_EQ(r.warnings, expected);
    EXPECT_TRUE(r.parts[0].fed);
    EXPECT_FALSE(r.parts[1].fed);
    // Results follow the midplanes passed in, not the part numbers: the second entry is part index
    // 2, because part index 1 has no midplane.
    EXPECT_EQ(r.parts[1].partIndex, 2);
    EXPECT_EQ(r.parts[1].name, "Part 3");
    EXPECT_EQ(m.partOffsets, (std::vector<int32_t>{0, -1}));
    // The runner to the dead end still carries melt.
    EXPECT_EQ(r.feedEdges[3].inMeltPath, 1);
}

TEST(FlowModel, RightTriangleElement)
{
    Midplane m;
    m.partIndex = 0;
    m.name = "Part 1";
    m.nodes = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}};
    m.triangles = {{0, 1, 2}};
    Finish(m, 2.0f);
    // Unequal nodal values separate two uses of thickness: the element takes the mean, 2, while
    // node 2 keeps half of its own, 3 / 2 = 1.5.
    m.thickness = {1.0f, 2.0f, 3.0f};
    FlowResult r;
    FlowModel model;
    ASSERT_TRUE(AssembleFlowModel(r, MakeSprue(0, 0), {m}, Newtonian(), model)) << r.message;
    ASSERT_EQ(model.elements.size(), 1u);
    const MidplaneElement& e = model.elements[0];
    // Cotangents: 90° at corner 0, 45° at corners 1 and 2.
    const double K[9] = {1.0, -0.5, -0.5, -0.5, 0.5, 0.0, -0.5, 0.0, 0.5};
    // Off the diagonal an entry is minus half the cotangent of the angle opposite the edge: K01 =
    // −0.5 · cot 45° = −0.5 and K12 = −0.5 · cot 90° = 0. The rows sum to zero, so a uniform
    // pressure drives no flow.
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(e.stiffness[i], K[i], 1e-12) << i;
    // Shape functions 1 − x − z, x and z.
    const double g[3][3] = {{-1, 0, -1}, {1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(model.elementGradients[0][i][c], g[i][c], 1e-12);
    EXPECT_NEAR(e.thickness, 2.0, 1e-12);
    EXPECT_NEAR(e.volume, 1.0, 1e-12);
    EXPECT_NEAR(r.projectedArea, 0.5, 1e-7);
    EXPECT_NEAR(r.partVolume, 1.0, 1e-7);
    EXPECT_NEAR(model.halfThickness[2], 1.5, 1e-7);
    // h³ / (12 η) with the mean thickness 2 and viscosity 100, kept apart from the stiffness,
    // which is geometry alone.
    EXPECT_NEAR(e.conductance, 8.0 / 1200.0, 1e-15);
    // Numerically the total volume: the part's 1 plus the sprue's π · 2² · 10.
    EXPECT_NEAR(model.flowRate, 1.0 + std::numbers::pi * 40.0, 1e-4);
}

TEST(FlowModel, SectionHydraulics)
{
    // 9 is neither flag value, so a call that leaves cyl unwritten shows up.
    uint8_t cyl = 9;
    double size = 0, width = 0;
    SegmentHydraulics(ChannelSection::Rect(6.0f, 2.0f), cyl, size, width);
    EXPECT_EQ(cyl, 0);
    EXPECT_DOUBLE_EQ(size, 1.0);
    // The width makes the slot formula width · (2 · size)³ / 12 return the section's flowFactor;
    // with size 1 the divisor is 8 / 12.
    EXPECT_NEAR(width, ChannelSection::Rect(6.0f, 2.0f).flowFactor / (8.0 / 12.0), 1e-12);
    SegmentHydraulics(ChannelSection::Circle(3.0f), cyl, size, width);
    EXPECT_EQ(cyl, 1);
    EXPECT_DOUBLE_EQ(size, 1.5);
    EXPECT_DOUBLE_EQ(width, 1.0);

    // A hair-thin sprue keeps the 0.01 mm floor; a rectangle with a zero side carries no segments.
    FeedNetwork thin = MakeSprue(0, 0, 0.01f);
    FlowResult r;
    FlowModel m;
    ASSERT_TRUE(AssembleFlowModel(r, thin, {MakePlate(10, 10, 2, 2, 2.0f)}, Newtonian(), m));
    // The radius would be 0.005, so the floor applies to the size and not to the diameter.
    EXPECT_DOUBLE_EQ(m.segments[0].size, 0.01);
    FeedNetwork flat = MakeSprue(0, 0);
    flat.edges[0].section = ChannelSection::Rect(4.0f, 0.0f);
    // The same r and m are used again, so the empty segment list also shows that the earlier run's
    // segments are gone.
    ASSERT_TRUE(AssembleFlowModel(r, flat, {MakePlate(10, 10, 2, 2, 2.0f)}, Newtonian(), m));
    EXPECT_TRUE(m.segments.empty());
}
