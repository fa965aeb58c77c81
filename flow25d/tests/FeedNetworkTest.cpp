#include "flow25d/FeedNetwork.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

TEST(FeedNetworkNodes, MergeRadiusIsInclusiveAndSkipsParts)
{
    FeedNetwork net;
    EXPECT_EQ(net.sprueInlet, -1);
    const int runner = net.AddNode({0, 0, 0}, FeedNodeKind::RunnerEnd, 3, 0.0f, "Runner 1 end");
    // 0.05 away: merged into the runner node, which keeps its own kind, object and name.
    EXPECT_EQ(net.AddNode({0.05f, 0, 0}, FeedNodeKind::Junction, 7, 0.05f, "other"), runner);
    EXPECT_EQ(net.Node(runner).kind, FeedNodeKind::RunnerEnd);
    EXPECT_EQ(net.Node(runner).objectIndex, 3);
    EXPECT_EQ(net.Node(runner).name, "Runner 1 end");
    EXPECT_EQ(net.AddNode({0.0501f, 0, 0}, FeedNodeKind::Junction, -1, 0.05f, "j"), 1);
    // Radius 0 always appends, even on top of an existing node.
    EXPECT_EQ(net.AddNode({0, 0, 0}, FeedNodeKind::GateMouth, -1, 0.0f, "g"), 2);

    const int part = net.AddNode({10, 0, 0}, FeedNodeKind::Part, 0, 0.0f, "Part 1");
    EXPECT_NE(net.AddNode({10, 0, 0}, FeedNodeKind::GateMouth, -1, 1.0f, "mouth"), part);
    EXPECT_EQ(net.CountCavityNodes(), 1);
}

TEST(FeedNetworkEdges, RejectsBadEndsAndClampsLength)
{
    FeedNetwork net;
    for (int i = 0; i < 4; ++i)
        net.AddNode({float(i), 0, 0}, FeedNodeKind::Junction, -1, 0.0f, "");
    const ChannelSection s = ChannelSection::Circle(4);
    EXPECT_EQ(net.AddEdge(3, 3, FeedEdgeType::Runner, 1, s, 0, ""), -1);
    EXPECT_EQ(net.AddEdge(0, 4, FeedEdgeType::Runner, 1, s, 0, ""), -1);
    EXPECT_EQ(net.AddEdge(-1, 2, FeedEdgeType::Runner, 1, s, 0, ""), -1);
    EXPECT_TRUE(net.edges.empty());

    EXPECT_EQ(net.AddEdge(0, 1, FeedEdgeType::Runner, -2.0f, s, 5, "Runner 6"), 0);
    EXPECT_EQ(net.edges[0].length, 0.0f);
    EXPECT_EQ(net.AddEdge(1, 2, FeedEdgeType::Gate, std::numeric_limits<float>::quiet_NaN(), s, 0, ""), 1);
    EXPECT_EQ(net.edges[1].length, 0.0f);
    net.AddEdge(2, 3, FeedEdgeType::PartFeed, 0, ChannelSection{}, 0, "");
    EXPECT_EQ(net.CountEdgesOfType(FeedEdgeType::Runner), 1);
    EXPECT_EQ(net.CountEdgesOfType(FeedEdgeType::Vent), 0);

    // Melt-carrying types are exactly the first four.
    for (int t = 0; t <= 6; ++t) {
        FeedEdge e;
        e.type = static_cast<FeedEdgeType>(t);
        EXPECT_EQ(e.IsFlowEdge(), t < 4) << t;
    }
    FeedEdge weird;
    weird.type = static_cast<FeedEdgeType>(-1);
    EXPECT_FALSE(weird.IsFlowEdge());
}

TEST(ChannelSections, CircleMatchesHagenPoiseuille)
{
    const ChannelSection c = ChannelSection::Circle(4.0f);
    EXPECT_EQ(c.shape, ChannelShape::Circle);
    EXPECT_NEAR(c.area, 4.0 * std::numbers::pi, 1e-5);
    EXPECT_NEAR(c.perimeter, 4.0 * std::numbers::pi, 1e-5);
    EXPECT_FLOAT_EQ(c.hydraulicDiameter, 4.0f);
    // Q = π r⁴ Δp / (8 μ L): the factor is π r⁴ / 8 with r = 2.
    EXPECT_NEAR(c.flowFactor, std::numbers::pi * 16.0 / 8.0, 1e-12);

    const ChannelSection z = ChannelSection::Circle(-1.0f);
    EXPECT_EQ(z.shape, ChannelShape::Circle);
    EXPECT_EQ(z.diameter, 0.0f);
    EXPECT_EQ(z.area, 0.0f);
    EXPECT_EQ(z.flowFactor, 0.0);
    // A diameter that is not a number counts as 0 too, so no NaN reaches a conductance.
    EXPECT_EQ(ChannelSection::Circle(std::numeric_limits<float>::quiet_NaN()).flowFactor, 0.0);
}

TEST(ChannelSections, RectangleFlowFactorAgainstKnownLimits)
{
    // Square duct: Q = 0.0351443 a⁴ Δp / (μ L) (classical result of the duct series).
    const ChannelSection sq = ChannelSection::Rect(3.0f, 3.0f);
    EXPECT_NEAR(sq.flowFactor / 81.0, 0.0351443, 2e-6);

    // Wide slot: s³ l / 12 (1 − 0.6302489 s / l) once tanh has saturated.
    const ChannelSection wide = ChannelSection::Rect(100.0f, 1.0f);
    EXPECT_NEAR(wide.flowFactor, 100.0 / 12.0 * (1.0 - 0.6302489 * 0.01), 1e-6);

    // Side order changes only width and height.
    const ChannelSection a = ChannelSection::Rect(4.0f, 1.0f);
    const ChannelSection b = ChannelSection::Rect(1.0f, 4.0f);
    EXPECT_EQ(a.area, b.area);
    EXPECT_EQ(a.hydraulicDiameter, b.hydraulicDiameter);
    EXPECT_EQ(a.flowFactor, b.flowFactor);
    EXPECT_EQ(a.width, 4.0f);
    EXPECT_EQ(b.width, 1.0f);
    EXPECT_FLOAT_EQ(a.area, 4.0f);
    EXPECT_FLOAT_EQ(a.perimeter, 10.0f);
    EXPECT_FLOAT_EQ(a.hydraulicDiameter, 1.6f);

    const ChannelSection flat = ChannelSection::Rect(0.0f, 3.0f);
    EXPECT_EQ(flat.area, 0.0f);
    EXPECT_EQ(flat.flowFactor, 0.0);
    EXPECT_EQ(flat.hydraulicDiameter, 0.0f);
    EXPECT_EQ(ChannelSection::Rect(-2.0f, 3.0f).width, 0.0f);
}

TEST(ChannelSections, WallShearRates)
{
    const double q = 250.0;
    const ChannelSection c = ChannelSection::Circle(5.0f);
    EXPECT_NEAR(c.WallShearRate(q), 32.0 * q / (std::numbers::pi * 125.0), 1e-9);
    EXPECT_EQ(c.WallShearRate(-q), c.WallShearRate(q));
    // 6 q / (w h²) with w the larger side.
    const ChannelSection r = ChannelSection::Rect(2.0f, 8.0f);
    EXPECT_NEAR(r.WallShearRate(q), 6.0 * q / (8.0 * 4.0), 1e-9);
    EXPECT_EQ(r.WallShearRate(-q), r.WallShearRate(q));
    EXPECT_EQ(ChannelSection{}.WallShearRate(q), 0.0);
    EXPECT_EQ(ChannelSection::Circle(0.0f).WallShearRate(q), 0.0);
    EXPECT_EQ(ChannelSection::Rect(0.0f, 2.0f).WallShearRate(q), 0.0);
}

TEST(FeedNetworkPolyline, Lengths)
{
    EXPECT_EQ(PolylineLength({}), 0.0f);
    EXPECT_EQ(PolylineLength({{1, 2, 3}}), 0.0f);
    EXPECT_FLOAT_EQ(PolylineLength({{0, 0, 0}, {3, 4, 0}, {3, 4, 12}}), 17.0f);
}
