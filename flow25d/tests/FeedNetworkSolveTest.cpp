/*
 * Solves small hand-built feed networks and compares pressures, flows, shear rates and viscosities
 * with closed-form laws. Most tests take a sprue, runner and gate in series, or a variant of it,
 * and pass it to SolveFeedNetwork with an inlet flow, a viscosity function, an iteration cap and a
 * tolerance. Melt enters at the sprue inlet and leaves at nodes linked to a part, where the
 * pressure is 0; the part itself stays out of the solve. Nodes that are not solved keep pressure
 * -1 and edges flow 0, which is also how failed solves are recognised. The last test exercises the
 * dense linear solver directly.
 */
#include "flow25d/FeedNetworkSolve.h"

#include <gtest/gtest.h>

#include "geometry/tests/AllocationLimit.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace {

// Pressure drop (Pa) of a Newtonian melt through a round channel: Δp = 128 μ L Q / (π d⁴).
double HagenPoiseuille(double mu, double length, double diameter, double q)
{
    // Length units cancel as long as L, d and Q share one: L · Q / d⁴ is then a rate in 1/s, and a
    // viscosity in Pa·s gives Pa.
    return 128.0 * mu * length * q / (std::numbers::pi * std::pow(diameter, 4));
}

// The shear rate is ignored, so a second pass would find the same viscosities; this is why tests
// with this law expect one iteration.
ShearViscosityFn Newtonian(double mu)
{
    return [mu](double) { return mu; };
}

// Keeps the node indices next to the network so that tests can name a node. Edges are addressed by
// position instead: 0 sprue, 1 runner, 2 gate, 3 link to the part.
struct Chain {
    FeedNetwork net;
    int inlet, parting, junction, mouth, part;
};

// Sprue (d 6, L 60) -> runner (d 5, L 80) -> gate (d 2, L 3) -> part.
Chain MakeChain()
{
    Chain c;
    FeedNetwork& n = c.net;
    c.inlet = n.AddNode({0, 60, 0}, FeedNodeKind::SprueInlet, -1, 0.0f, "Sprue inlet");
    n.sprueInlet = c.inlet;
    c.parting = n.AddNode({0, 0, 0}, FeedNodeKind::SprueParting, -1, 0.0f, "Sprue at parting plane");
    c.junction = n.AddNode({80, 0, 0}, FeedNodeKind::Junction, -1, 0.0f, "Junction");
    c.mouth = n.AddNode({83, 0, 0}, FeedNodeKind::GateMouth, 0, 0.0f, "Gate 1 mouth");
    c.part = n.AddNode({100, 0, 0}, FeedNodeKind::Part, 0, 0.0f, "Part 1");
    n.AddEdge(c.inlet, c.parting, FeedEdgeType::Sprue, 60, ChannelSection::Circle(6), 0, "Sprue");
    n.AddEdge(c.parting, c.junction, FeedEdgeType::Runner, 80, ChannelSection::Circle(5), 0, "Runner 1");
    n.AddEdge(c.junction, c.mouth, FeedEdgeType::Gate, 3, ChannelSection::Circle(2), 0, "Gate 1");
    // This link makes the mouth an outlet. It has no length or section because it marks where melt
    // leaves and carries no flow in the solve.
    n.AddEdge(c.mouth, c.part, FeedEdgeType::PartFeed, 0, ChannelSection{}, 0, "Gate 1 -> Part 1");
    return c;
}

} // namespace

TEST(FeedNetworkSolve, DirectInjectionIsHagenPoiseuille)
{
    FeedNetwork n;
    n.sprueInlet = n.AddNode({0, 50, 0}, FeedNodeKind::SprueInlet, -1, 0.0f, "Sprue inlet");
    const int end = n.AddNode({0, 0, 0}, FeedNodeKind::SprueEnd, -1, 0.0f, "Sprue end");
    const int part = n.AddNode({0, -5, 0}, FeedNodeKind::Part, 0, 0.0f, "Part 1");
    n.AddEdge(0, end, FeedEdgeType::Sprue, 50, ChannelSection::Circle(4), 0, "Sprue");
    const int link = n.AddEdge(end, part, FeedEdgeType::PartFeed, 0, ChannelSection{}, 0, "Sprue -> Part 1");

    const double q = 1000.0, mu = 100.0;
    const FeedNetworkResult r = SolveFeedNetwork(n, q, Newtonian(mu), 200, 1e-6);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(r.iterations, 1);
    EXPECT_EQ(r.message, "Feed network solved.");
    // 128 · 100 · 50 · 1000 / (π · 256) is about 795,800 Pa, or 0.796 MPa at the inlet.
    const double dp = HagenPoiseuille(mu, 50, 4, q);
    EXPECT_NEAR(r.inletPressureMPa, dp / 1e6, 1e-6 * dp / 1e6);
    // The outlet is held at 0, so the other pressures are measured relative to it. An exact 0 also
    // tells it apart from the -1 of a node left out.
    EXPECT_EQ(r.nodePressureMPa[end], 0.0f);
    EXPECT_EQ(r.nodePressureMPa[part], -1.0f); // the part takes no part in the solve
    EXPECT_EQ(r.edgeFlow[link], 0.0f);
    ASSERT_EQ(r.outletNodes.size(), 1u);
    EXPECT_EQ(r.outletNodes[0], end);
    EXPECT_EQ(r.outletParts[0], part);
    EXPECT_NEAR(r.outletFlows[0], q, 1e-3);
    // The wall shear rate of a round channel is 32 Q / (π d³); with d = 4 the cube is 64 and the
    // rate about 159.
    EXPECT_NEAR(r.edgeShearRate[0], 32.0 * q / (std::numbers::pi * 64.0), 1e-3);
    EXPECT_FLOAT_EQ(r.edgeViscosity[0], float(mu));
}

TEST(FeedNetworkSolve, SeriesDropsAddUp)
{
    const Chain c = MakeChain();
    const double q = 2000.0, mu = 250.0;
    const FeedNetworkResult r = SolveFeedNetwork(c.net, q, Newtonian(mu), 200, 1e-6);
    ASSERT_TRUE(r.ok) << r.message;
    // The drops are about 0.943, 2.608 and 3.820 MPa, 7.370 in total. The gate is the shortest
    // channel but costs the most, because the diameter enters to the fourth power.
    const double d1 = HagenPoiseuille(mu, 60, 6, q);
    const double d2 = HagenPoiseuille(mu, 80, 5, q);
    const double d3 = HagenPoiseuille(mu, 3, 2, q);
    EXPECT_NEAR(r.edgePressureDropMPa[0], d1 / 1e6, 1e-5 * d1 / 1e6);
    EXPECT_NEAR(r.edgePressureDropMPa[1], d2 / 1e6, 1e-5 * d2 / 1e6);
    EXPECT_NEAR(r.edgePressureDropMPa[2], d3 / 1e6, 1e-5 * d3 / 1e6);
    EXPECT_NEAR(r.inletPressureMPa, (d1 + d2 + d3) / 1e6, 1e-5 * (d1 + d2 + d3) / 1e6);
    // Between the junction and the outlet at 0 lies just the gate, so the junction carries the
    // gate's drop alone.
    EXPECT_NEAR(r.nodePressureMPa[c.junction], d3 / 1e6, 1e-5 * d3 / 1e6);
    for (int e = 0; e < 3; ++e)
        EXPECT_NEAR(r.edgeFlow[e], q, 1e-3 * q);
}

TEST(FeedNetworkSolve, ParallelBranchesSplitInverselyToLength)
{
    FeedNetwork n;
    n.sprueInlet = n.AddNode({0, 40, 0}, FeedNodeKind::SprueInlet, -1, 0.0f, "in");
    const int j = n.AddNode({0, 0, 0}, FeedNodeKind::SprueParting, -1, 0.0f, "j");
    const int m1 = n.AddNode({-30, 0, 0}, FeedNodeKind::GateMouth, 0, 0.0f, "m1");
    const int m2 = n.AddNode({90, 0, 0}, FeedNodeKind::GateMouth, 1, 0.0f, "m2");
    const int p1 = n.AddNode({-40, 0, 0}, FeedNodeKind::Part, 0, 0.0f, "Part 1");
    const int p2 = n.AddNode({100, 0, 0}, FeedNodeKind::Part, 1, 0.0f, "Part 2");
    n.AddEdge(0, j, FeedEdgeType::Sprue, 40, ChannelSection::Circle(5), 0, "Sprue");
    const int e1 = n.AddEdge(j, m1, FeedEdgeType::Runner, 30, ChannelSection::Circle(4), 0, "Runner 1");
    const int e2 = n.AddEdge(j, m2, FeedEdgeType::Runner, 90, ChannelSection::Circle(4), 1, "Runner 2");
    n.AddEdge(m1, p1, FeedEdgeType::PartFeed, 0, ChannelSection{}, 0, "");
    n.AddEdge(p2, m2, FeedEdgeType::PartFeed, 0, ChannelSection{}, 1, ""); // either orientation works

    const double q = 1200.0, mu = 80.0;
    const FeedNetworkResult r = SolveFeedNetwork(n, q, Newtonian(mu), 200, 1e-6);
    ASSERT_TRUE(r.ok) << r.message;
    // Equal sections: flows in inverse proportion to length, 90 : 30.
    EXPECT_NEAR(r.edgeFlow[e1], q * 90.0 / 120.0, 1e-3);
    // The split of 1200 is 900 through the short branch and 300 through the long one.
    EXPECT_NEAR(r.edgeFlow[e2], q * 30.0 / 120.0, 1e-3);
    ASSERT_EQ(r.outletNodes.size(), 2u);
    EXPECT_EQ(r.outletNodes[0], m1);
    EXPECT_EQ(r.outletParts[0], p1);
    EXPECT_EQ(r.outletParts[1], p2);
    EXPECT_NEAR(r.outletFlows[0] + r.outletFlows[1], q, 1e-3);
    // Both branches end at 0 and start at j, so they share one drop: 30 · 900 equals 90 · 300.
    // Either gives about 0.344 MPa at j.
    const double branch = HagenPoiseuille(mu, 30, 4, q * 0.75);
    EXPECT_NEAR(r.nodePressureMPa[j], branch / 1e6, 1e-5 * branch / 1e6);
}

TEST(FeedNetworkSolve, NegativeInletFlowActsAsZero)
{
    const Chain c = MakeChain();
    // NaN is listed next to a negative flow because it compares false with everything, so a plain
    // q < 0 test would let it through into the solve.
    for (double q : {-5.0, std::numeric_limits<double>::quiet_NaN()}) {
        const FeedNetworkResult r = SolveFeedNetwork(c.net, q, Newtonian(300), 200, 1e-6);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.converged);
        EXPECT_EQ(r.iterations, 1);
        EXPECT_EQ(r.inletPressureMPa, 0.0f);
        for (float f : r.edgeFlow)
            EXPECT_EQ(f, 0.0f);
    }
}

TEST(FeedNetworkSolve, FailuresCarryTheirMessages)
{
    const Chain good = MakeChain();
    struct Case {
        const char* what;
        FeedNetwork net;
        ShearViscosityFn mu;
        const char* message;
    };
    FeedNetwork noInlet = good.net;
    noInlet.sprueInlet = 99;
    FeedNetwork partToPart = good.net;
    // Rewires the last link so that it joins two parts. The gate mouth then has no part beside it,
    // and the network has no outlet.
    partToPart.edges[3].a = partToPart.AddNode({0, 0, 9}, FeedNodeKind::Part, 2, 0.0f, "Part 2");
    partToPart.edges[3].b = good.part;
    FeedNetwork zeroSection = good.net;
    // A diameter of 0 gives a flow factor of 0. The sprue is the inlet's one connection, so
    // nothing ties the inlet pressure to the rest.
    zeroSection.edges[0].section = ChannelSection::Circle(0.0f);
    // Behind two channels of very different conductance the elimination leaves a rounding-sized pivot
    // rather than a zero one; it must still be reported, not solved into absurd pressures.
    FeedNetwork zeroGate = good.net;
    zeroGate.edges[0].section = ChannelSection::Circle(8.0f);
    // Flow factor over length is about 1.68 for the sprue and 7.4e-5 for this runner, roughly
    // 23,000 to 1.
    zeroGate.edges[1].section = ChannelSection::Circle(0.7f);
    zeroGate.edges[2].section = ChannelSection::Circle(0.0f);
    const Case cases[] = {
        {"empty", FeedNetwork{}, Newtonian(1), "No sprue inlet in the feed network."},
        {"inlet out of range", noInlet, Newtonian(1), "No sprue inlet in the feed network."},
        {"no viscosity", good.net, ShearViscosityFn{}, "No viscosity model supplied."},
        {"link between parts", partToPart, Newtonian(1),
         "No melt path from the sprue to any part (no gate / direct-injection link reached)."},
        {"zero-section sprue", zeroSection, Newtonian(1),
         "Feed network matrix is singular (disconnected or zero-section edge)."},
        {"zero-section gate", zeroGate, Newtonian(300),
         "Feed network matrix is singular (disconnected or zero-section edge)."},
    };
    for (const Case& c : cases) {
        const FeedNetworkResult r = SolveFeedNetwork(c.net, 100.0, c.mu, 200, 1e-6);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.message, c.message) << c.what;
        // Even a failed solve returns arrays sized to the network, so callers can index them by
        // node or edge without checking ok first.
        ASSERT_EQ(r.nodePressureMPa.size(), c.net.nodes.size());
        for (float p : r.nodePressureMPa)
            EXPECT_EQ(p, -1.0f) << c.what;
        for (float f : r.edgeFlow)
            EXPECT_EQ(f, 0.0f) << c.what;
        EXPECT_TRUE(std::isfinite(r.inletPressureMPa));
    }
}

TEST(FeedNetworkSolve, SmallViscosityIsFlooredAndNonFiniteFails)
{
    // A model that answers 0 or less is floored like every later value.
    const Chain c = MakeChain();
    for (double bad : {0.0, -3.0}) {
        const FeedNetworkResult r = SolveFeedNetwork(c.net, 100.0, [bad](double) { return bad; }, 200, 1e-6);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_TRUE(r.converged);
        for (float p : r.nodePressureMPa)
            EXPECT_TRUE(std::isfinite(p));
        // The floor is 1e-6; without it a viscosity of 0 would mean dividing by 0 in the
        // conductance.
        EXPECT_FLOAT_EQ(r.edgeViscosity[0], 1e-6f);
    }
    // One that answers NaN or infinity, at once or only under shear, is broken: it used to be
    // floored and the network reported solved at a few nanopascals.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        ShearViscosityFn law;
        // Number of finished passes when the bad value shows up. The first two laws fail at the
        // starting viscosity, before a pass. The third answers 300 at rate 0, so one pass runs,
        // and its shear rates then bring out the NaN.
        int iterations;
    };
    const Case cases[] = {
        {"NaN", [=](double) { return nan; }, 0},
        {"infinity", [=](double) { return inf; }, 0},
        {"NaN under shear", [=](double rate) { return rate > 0.0 ? nan : 300.0; }, 1},
    };
    for (const Case& k : cases) {
        // Puts the case name into the failure text of the checks below, which carry no label of
        // their own.
        SCOPED_TRACE(k.name);
        const FeedNetworkResult r = SolveFeedNetwork(c.net, 100.0, k.law, 200, 1e-6);
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.converged);
        EXPECT_EQ(r.message, "The viscosity model returned a value that is not a finite number.");
        EXPECT_EQ(r.iterations, k.iterations);
        for (float p : r.nodePressureMPa)
            EXPECT_EQ(p, -1.0f);
        EXPECT_EQ(r.inletPressureMPa, 0.0f);
        EXPECT_TRUE(r.outletNodes.empty());
    }
}

TEST(FeedNetworkSolve, ADenseMatrixTooLargeForMemoryIsAFailure)
{
    // A chain of 3,000 runner nodes needs a 72 MB matrix; allocations above 16 MB fail here.
    FeedNetwork n;
    // The last runner node is the outlet with its pressure fixed, which leaves the inlet and 2,999
    // junctions unknown: 3,000² entries of 8 bytes are 72 MB.
    n.sprueInlet = n.AddNode({0, 0, 0}, FeedNodeKind::SprueInlet, -1, 0.0f, "Sprue inlet");
    int last = n.sprueInlet;
    for (int i = 1; i <= 3000; ++i) {
        const int next = n.AddNode({float(i), 0, 0}, FeedNodeKind::Junction, -1, 0.0f, "");
        n.AddEdge(last, next, FeedEdgeType::Runner, 1, ChannelSection::Circle(5), 0, "");
        last = next;
    }
    const int part = n.AddNode({3001, 0, 0}, FeedNodeKind::Part, 0, 0.0f, "Part 1");
    n.AddEdge(last, part, FeedEdgeType::PartFeed, 0, ChannelSection{}, 0, "");
    // Declared outside the block so that the result outlives the limit, and the checks below can
    // allocate freely again.
    FeedNetworkResult r;
    {
        const AllocationLimit limit(16u << 20);
        r = SolveFeedNetwork(n, 100.0, Newtonian(300), 200, 1e-6);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Not enough memory for the feed network solve.");
    ASSERT_EQ(r.nodePressureMPa.size(), n.nodes.size());
    EXPECT_EQ(r.nodePressureMPa[0], -1.0f);
}

TEST(FeedNetworkSolve, UnreachedGateKeepsDefaults)
{
    Chain c = MakeChain();
    FeedNetwork& n = c.net;
    // Nothing joins this second gate to the first chain. It has an outlet of its own, but melt
    // from the inlet cannot get there.
    const int j2 = n.AddNode({0, 0, 50}, FeedNodeKind::Junction, -1, 0.0f, "Junction 2");
    const int m2 = n.AddNode({0, 0, 53}, FeedNodeKind::GateMouth, 1, 0.0f, "Gate 2 mouth");
    const int p2 = n.AddNode({0, 0, 60}, FeedNodeKind::Part, 1, 0.0f, "Part 2");
    const int g2 = n.AddEdge(j2, m2, FeedEdgeType::Gate, 3, ChannelSection::Circle(2), 1, "Gate 2");
    n.AddEdge(m2, p2, FeedEdgeType::PartFeed, 0, ChannelSection{}, 1, "");
    const FeedNetworkResult r = SolveFeedNetwork(n, 500.0, Newtonian(100), 200, 1e-6);
    ASSERT_TRUE(r.ok);
    // Unreached nodes have to stay out of the matrix, since they would make it singular; the solve
    // succeeds for the rest and leaves these at their defaults.
    EXPECT_EQ(r.nodePressureMPa[j2], -1.0f);
    EXPECT_EQ(r.nodePressureMPa[m2], -1.0f);
    EXPECT_EQ(r.edgeFlow[g2], 0.0f);
    EXPECT_EQ(r.edgeViscosity[g2], 0.0f);
    EXPECT_EQ(r.outletNodes.size(), 1u);
}

TEST(FeedNetworkSolve, IterationCapWithZeroTolerance)
{
    const Chain c = MakeChain();
    // Constant viscosity changes by 0 between passes, but that does not count as below a tolerance
    // of 0, so the loop runs all 200 passes. Hitting the cap is reported through converged and the
    // message, while ok stays true.
    const FeedNetworkResult r = SolveFeedNetwork(c.net, 100.0, Newtonian(100), 200, 0.0);
    EXPECT_TRUE(r.ok);
    EXPECT_FALSE(r.converged);
    EXPECT_EQ(r.iterations, 200);
    EXPECT_EQ(r.message, "Feed network solved (viscosity iteration hit the cap; result approximate).");
}

TEST(FeedNetworkSolve, GenericPolypropyleneConverges)
{
    // Cross-WLF of a generic PP at 230 °C, written out here from its law.
    const double n = 0.25, tauStar = 30000, D1 = 3.6e13, D2 = 263.15, A1 = 27, A2 = 51.6;
    const double T = 230.0 + 273.15;
    // T - D2 is 240, so the exponent is -27 · 240 / 291.6 = -22.2 and eta0 comes to about 8,040
    // Pa·s.
    const double eta0 = D1 * std::exp(-A1 * (T - D2) / (A2 + (T - D2)));
    // The test on g keeps negative rates away from pow, which returns NaN for a negative base with
    // the exponent 0.75.
    auto cross = [=](double g) { return g > 0 ? eta0 / (1.0 + std::pow(eta0 * g / tauStar, 1.0 - n)) : eta0; };

    const Chain c = MakeChain();
    const double q = 5000.0;
    const FeedNetworkResult r = SolveFeedNetwork(c.net, q, cross, 200, 1e-6);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.converged);
    EXPECT_LE(r.iterations, 200);
    // Viscosity now depends on the flow, so the first pass, made without known shear rates, cannot
    // be the final one.
    EXPECT_GT(r.iterations, 1);
    // At the fixed point every edge's viscosity is the law's value at its own wall shear rate and
    // its drop is Poiseuille's with that viscosity.
    const double diameters[3] = {6, 5, 2}, lengths[3] = {60, 80, 3};
    double total = 0.0;
    for (int e = 0; e < 3; ++e) {
        // The rates run from about 236 in the sprue to 6,370 in the gate, and the viscosity falls
        // from about 340 to 30 Pa·s.
        const double shear = 32.0 * q / (std::numbers::pi * std::pow(diameters[e], 3));
        EXPECT_NEAR(r.edgeShearRate[e], shear, 1e-4 * shear);
        const double mu = cross(shear);
        EXPECT_NEAR(r.edgeViscosity[e], mu, 1e-5 * mu);
        const double dp = HagenPoiseuille(mu, lengths[e], diameters[e], q);
        EXPECT_NEAR(r.edgePressureDropMPa[e], dp / 1e6, 1e-5 * dp / 1e6);
        total += dp;
    }
    EXPECT_NEAR(r.inletPressureMPa, total / 1e6, 1e-5 * total / 1e6);
    // A loose bound that still shows thinning: the whole chain needs about 10.4 MPa, while the
    // sprue alone would take about 76 at eta0.
    EXPECT_LT(r.inletPressureMPa, HagenPoiseuille(eta0, 60, 6, q) / 1e6); // thinning lowers the drop
}

TEST(DenseSystem, SolvesAndDetectsSingular)
{
    // Needs a row swap: the first pivot is 0.
    std::vector<double> A = {0, 2, 1, 1, 1, 1, 2, 1, 3};
    std::vector<double> b = {7, 6, 13}; // x = (1, 2, 3)
    // The matrix is given row by row, and the solution replaces the right-hand side in b.
    ASSERT_TRUE(SolveDenseSystem(A, b, 3));
    EXPECT_NEAR(b[0], 1.0, 1e-12);
    EXPECT_NEAR(b[1], 2.0, 1e-12);
    EXPECT_NEAR(b[2], 3.0, 1e-12);

    // The second row is twice the first, so elimination leaves a pivot of 0. The right-hand side
    // fits both rows, but with no unique solution the call still has to fail.
    std::vector<double> S = {1, 2, 2, 4};
    std::vector<double> s = {1, 2};
    EXPECT_FALSE(SolveDenseSystem(S, s, 2));
    // A NaN pivot compares false with any threshold, so it has to be rejected explicitly or it
    // would spread into the solution.
    std::vector<double> N = {std::numeric_limits<double>::quiet_NaN(), 0, 0, 1};
    std::vector<double> nb = {1, 1};
    EXPECT_FALSE(SolveDenseSystem(N, nb, 2));
}
