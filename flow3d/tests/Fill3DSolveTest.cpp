// The 3D fill against closed forms of slot, duct and tube flow, its linear systems against a
// direct solve, and its stop rules.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include <gtest/gtest.h>

#include "flow3d/Fill3DFlow.h"
#include "flow3d/Fill3DSolver.h"
#include "flow3d/tests/FillFixtures.h"
#include "flow3d/tests/SaddleSystems.h"

using Flow3D::FillSetup;
using Flow3D::SolveFill3D;

namespace {

constexpr double kMu = 100.0;    // Pa s
constexpr double kSlabQ = 80.0;  // mm^3/s

// Slab 20 x 1 x 4 mm fed over x = 0: flow along x between walls 1 mm and 4 mm apart, in cubes
// of 1/3 mm (the stabilisation's leak grows with the square of the element size).
const TaggedMesh& Slab() {
    static const TaggedMesh m = EndFedBox(20, 1, 4, 60, 3, 12);
    return m;
}

// The same slab in cells of 1 x 0.5 x 1 mm, for the cases that check rules rather than figures.
const TaggedMesh& CoarseSlab() {
    static const TaggedMesh m = EndFedBox(20, 1, 4, 20, 2, 4);
    return m;
}

double SlabFlowFactor() { return ChannelSection::Rect(4, 1).flowFactor; }

Fill3DResult RunFill(const TaggedMesh& m, const FillSetup& setup) {
    Fill3DResult r;
    SolveFill3D(r, m.mesh, m.mesh.neighbours, m.tags, setup);
    return r;
}

// Mean of a node field over the nodes in the plane x = at.
double PlaneMean(const TaggedMesh& m, const std::vector<float>& field, double at) {
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i < m.mesh.NodeCount(); ++i)
        if (std::fabs(m.mesh.nodes[3 * i] - at) < 1e-9) {
            sum += field[i];
            ++n;
        }
    return n ? sum / n : NAN;
}

// Mean end-of-fill pressure (MPa) over the nodes in the plane x = at.
double PlanePressure(const TaggedMesh& m, const Fill3DResult& r, double at) { return PlaneMean(m, r.pressure, at); }

double InletNodeVolume(const TaggedMesh& m) {
    // Quarter of every tet's volume at each of its vertices on x = 0.
    double v = 0;
    for (size_t t = 0; t < m.mesh.TetCount(); ++t) {
        const int32_t* q = &m.mesh.tets[4 * t];
        const double* a = &m.mesh.nodes[3 * static_cast<size_t>(q[0])];
        double e[3][3];
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) e[j][k] = m.mesh.nodes[3 * static_cast<size_t>(q[j + 1]) + k] - a[k];
        const double vol = (e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) - e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                            e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0])) / 6.0;
        for (int j = 0; j < 4; ++j)
            if (m.mesh.nodes[3 * static_cast<size_t>(q[j])] < 1e-9) v += vol / 4;
    }
    return v;
}

TEST(SolveFill3D, PoiseuilleSlabMatchesTheDuctClosedForm) {
    FillSetup setup = WholeShot(kMu, kSlabQ);
    setup.stepsPerFill = 40;
    const Fill3DResult r = RunFill(Slab(), setup);
    ASSERT_TRUE(r.completed) << r.message;
    EXPECT_EQ(r.message, "Filled.");
    EXPECT_FALSE(r.shortShot);
    EXPECT_FALSE(r.pressureLimited);

    const double gradient = kSlabQ * kMu / SlabFlowFactor() * 1e-6;  // MPa/mm
    EXPECT_NEAR((PlanePressure(Slab(), r, 5) - PlanePressure(Slab(), r, 15)) / 10, gradient, 0.015 * gradient);
    // The peak comes before the last front nodes fill (they fill without a solve).
    const double peak = gradient * 20;
    EXPECT_NEAR(r.peakInletPressure, peak, 0.06 * peak);
    ASSERT_GE(r.timeline.size(), 3u);
    const auto& last = r.timeline.back();
    const auto& before = r.timeline[r.timeline.size() - 2];
    EXPECT_LT(last.inletPressure, 1.05 * before.inletPressure);
    EXPECT_LE(r.peakInletPressure, 1.05 * before.inletPressure);

    EXPECT_NEAR(r.fillDuration, (r.meshVolume - InletNodeVolume(Slab())) / kSlabQ, 0.005 * r.fillDuration);
    ASSERT_EQ(r.regionInflow.size(), 1u);
    EXPECT_NEAR(r.regionInflow[0], kSlabQ, 1e-3 * kSlabQ);
    EXPECT_NEAR(r.filledVolume, r.meshVolume, 1e-9 * r.meshVolume);
    EXPECT_LE(r.timeSteps, 40);
    EXPECT_LE(r.linearSolves, 6 + 2 * (r.timeSteps - 1));
    for (float t : r.fillTime) EXPECT_GE(t, 0.0f);
    // Fill times grow along the slab.
    EXPECT_LT(r.fillTime[Slab().mesh.NodeCount() / 2], r.fillDuration);
}

TEST(SolveFill3D, HagenPoiseuilleTubeAndItsFeedBeam) {
    const double d = 2, l = 20, q = 100, radius = d / 2;
    const TaggedMesh tube = EndFedTube(d, l, 8, 20);
    FillSetup setup = WholeShot(kMu, q);
    setup.stepsPerFill = 20;
    const Fill3DResult r = RunFill(tube, setup);
    ASSERT_TRUE(r.completed) << r.message;
    const double closed = 8 * kMu * q * l / (std::numbers::pi * std::pow(radius, 4)) * 1e-6;  // MPa
    EXPECT_NEAR((PlanePressure(tube, r, 5) - PlanePressure(tube, r, 15)) * 2, closed, 0.02 * closed);

    // The same tube as a 1D beam ahead of a small cavity drops exactly its closed form.
    const TaggedMesh cavity = EndFedBox(2, 1, 2, 2, 1, 2);
    FillSetup beamSetup = WholeShot(kMu, q);
    beamSetup.feedNodeCount = 2;
    beamSetup.regionFeedNode = {1};
    FeedBeam beam;
    beam.nodeA = 0;
    beam.nodeB = 1;
    beam.length = l;
    beam.section = ChannelSection::Circle(static_cast<float>(d));
    beamSetup.feedBeams = {beam};
    const Fill3DResult b = RunFill(cavity, beamSetup);
    ASSERT_TRUE(b.completed) << b.message;
    ASSERT_EQ(b.feedNodePressure.size(), 2u);
    EXPECT_NEAR(b.feedNodePressure[0] - b.feedNodePressure[1], closed, 1e-4 * closed);
}

// Flow factor (mm^4) of a w x h rectangular duct, Q = ff dp / (mu L), from its Fourier series.
double DuctFlowFactor(double w, double h) {
    double sum = 0;
    for (int n = 1; n < 100; n += 2) sum += std::tanh(n * std::numbers::pi * w / (2 * h)) / std::pow(n, 5);
    return w * h * h * h / 12 * (1 - 192 * h / (std::pow(std::numbers::pi, 5) * w) * sum);
}

// A thin feed into a cavity, with the shot's time step carrying more melt per step than a layer
// of feed nodes holds: at 2, 3 and 4 cells across, the melt placed equals the inlet nodes plus
// Q t at every step, the front passes the feed at A x / Q, and the peak pressure closes on the
// duct's closed form from below (the pressure stabilisation leaks most on coarse meshes). The
// feed's cells are twice as long as wide: a stabilisation sized by the tet's volume leaked
// 42 / 19 / 9 % of the closed form.
TEST(SolveFill3D, ThinFeedFrontKeepsUpWithTheDeliveredVolume) {
    const double q = 10, area = 1, feedLength = 6;
    struct Case {
        int across;
        double pressureError;  // largest shortfall of the peak pressure, share of the closed form
    };
    const Case cases[] = {{2, 0.26}, {3, 0.07}, {4, 0.01}};
    const double closed = q * kMu * feedLength / DuctFlowFactor(1, 1) * 1e-6;  // MPa
    double lastShortfall = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.across);
        const TaggedMesh m = ChannelIntoBox(c.across);
        FillSetup setup = WholeShot(kMu, q);
        setup.stepsPerFill = 40;
        const Fill3DResult r = RunFill(m, setup);
        ASSERT_TRUE(r.completed) << r.message;
        EXPECT_EQ(r.message, "Filled.");
        ASSERT_NEAR(r.meshVolume, area * feedLength + 27, 1e-9);
        const double inlet = InletNodeVolume(m);
        EXPECT_NEAR(r.fillDuration, (r.meshVolume - inlet) / q, 1e-6 * r.fillDuration);
        ASSERT_GE(r.timeline.size(), 10u);
        for (const Fill3DFrame& f : r.timeline) {
            EXPECT_NEAR(f.filledPercent / 100.0 * r.meshVolume, inlet + q * f.time, 1e-5 * r.meshVolume) << "at t = " << f.time;
            EXPECT_NEAR(f.flowRate, q, 1e-5 * q) << "at t = " << f.time;
        }
        // The feed is 6 of 33 mm^3, about 7 steps: its planes fill within a fifth of a step.
        const double step = r.meshVolume / (40 * q);
        for (double x : {2.0, 4.0}) EXPECT_NEAR(PlaneMean(m, r.fillTime, x), area * x / q, 0.2 * step) << "x = " << x;
        const double shortfall = (closed - r.peakInletPressure) / closed;
        EXPECT_GT(shortfall, 0.0);
        EXPECT_LT(shortfall, c.pressureError);
        EXPECT_LT(shortfall, lastShortfall);
        lastShortfall = shortfall;
    }
}

// Rate control until the inlet needs p, then the pressure limit: x1 = p ff / (Q mu) ends the
// rate phase and x^2 - x1^2 = 2 p ff (t - t1) / (mu W h) the rest.
TEST(SolveFill3D, PressureLimitedDuctFollowsItsClosedForm) {
    const double ff = SlabFlowFactor(), w = 4, h = 1, length = 20;
    const double x1 = 5;
    const double p = x1 * kSlabQ * kMu / ff;  // Pa
    FillSetup setup = WholeShot(kMu, kSlabQ);
    setup.stepsPerFill = 40;
    setup.pressureLimit = p * 1e-6;
    const Fill3DResult r = RunFill(Slab(), setup);
    ASSERT_TRUE(r.completed) << r.message;
    EXPECT_TRUE(r.pressureLimited);
    EXPECT_FALSE(r.shortShot);
    const double t1 = x1 * w * h / kSlabQ;
    const double expected = t1 + kMu * w * h * (length * length - x1 * x1) / (2 * p * ff);
    EXPECT_NEAR(r.fillDuration, expected, 0.15 * expected);
    EXPECT_NEAR(r.timeline[r.timeline.size() - 2].inletPressure, setup.pressureLimit, 1e-6 * setup.pressureLimit);
    EXPECT_NEAR(r.feedNodePressure[0], setup.pressureLimit, 1e-6 * setup.pressureLimit);
    EXPECT_LT(r.regionInflow[0], kSlabQ);
}

TEST(SolveFill3D, CrawlAtThePressureLimitStopsTheFill) {
    FillSetup setup = WholeShot(kMu, kSlabQ);
    setup.stepsPerFill = 20;
    setup.pressureLimit = 1.0 * kSlabQ * kMu / SlabFlowFactor() * 1e-6;  // rate phase to x = 1 mm
    const Fill3DResult r = RunFill(CoarseSlab(), setup);
    ASSERT_TRUE(r.completed) << r.message;
    EXPECT_TRUE(r.flowStopped);
    EXPECT_TRUE(r.shortShot);
    EXPECT_EQ(r.message, "Short shot: the melt froze off before filling.");
    ASSERT_GE(r.cautions.size(), 2u);
    EXPECT_NE(r.cautions[0].find(" nodes were never reached before the flow stopped."), std::string::npos);
    EXPECT_EQ(r.cautions.back(),
              "At the machine's pressure limit the fill slowed to a crawl (over four times the target time) before the "
              "cavity was full. More pressure, bigger gates or thicker walls would help.");
    EXPECT_GE(r.timeline.back().time, 4 * r.meshVolume / kSlabQ * (1 - 1e-6));
}

TEST(SolveFill3D, StallAtThePressureLimitFreezesOff) {
    FillSetup setup = WholeShot(kMu, kSlabQ);
    setup.thermal.enabled = true;
    setup.thermal.crossWlf = PolypropyleneCrossWlf();
    setup.pressureLimit = 1e-4;
    const Fill3DResult r = RunFill(Slab(), setup);
    ASSERT_TRUE(r.completed) << r.message;
    EXPECT_TRUE(r.flowStopped);
    EXPECT_EQ(r.message, "Short shot: the melt froze off before filling.");
    EXPECT_EQ(r.cautions.back(),
              "At the machine's pressure limit the melt all but stopped before the cavity was full: the flow froze off "
              "(short shot). A hotter melt or mould, a faster fill, bigger gates or more pressure would help.");
    // Three stalled steps after the first.
    EXPECT_LE(r.timeSteps, 4);
}

TEST(SolveFill3D, BoxWithoutInletIsAShortShotWithoutAClosedSolve) {
    const TaggedMesh two = FedAndUnfedBoxes();
    FillSetup setup = WholeShot(kMu, 10.0);
    setup.stepsPerFill = 20;
    const Fill3DResult r = RunFill(two, setup);
    ASSERT_TRUE(r.completed) << r.message;
    EXPECT_TRUE(r.shortShot);
    EXPECT_FALSE(r.flowStopped);
    EXPECT_EQ(r.message, "The fill didn't reach the whole mesh.");
    ASSERT_FALSE(r.cautions.empty());
    EXPECT_EQ(r.cautions.back(), "27 of " + std::to_string(two.mesh.NodeCount()) +
                                     " nodes were never reached (a region with no inlet, or cut off).");
    for (float p : r.pressure) EXPECT_TRUE(std::isfinite(p));
    EXPECT_LT(r.peakInletPressure, 1.0);

    // The fed box alone takes as many solves: none is spent on the boxed-in melt.
    TaggedMesh one;
    one.mesh = BoxTetMesh(6, 2, 2, {0, 0, 0}, {6, 1, 2});
    one.tags = TagFaces(one.mesh, [](const double* c) { return c[0] < 1e-9; });
    const Fill3DResult alone = RunFill(one, setup);
    EXPECT_LE(r.linearSolves, alone.linearSolves);
}

// A node used only by an inverted tet has no volume: it fills once melt reaches a neighbour,
// so the fill is complete and not a short shot, at the rate or at the pressure limit.
TEST(SolveFill3D, NodeOfAnInvertedTetFillsWithItsNeighbours) {
    for (const bool limited : {false, true}) {
        TaggedMesh m;
        m.mesh = BoxTetMesh(6, 2, 2, {0, 0, 0}, {6, 1, 2});
        const auto extra = static_cast<int32_t>(m.mesh.NodeCount());
        m.mesh.nodes.insert(m.mesh.nodes.end(), {6.5, 0.5, 1.0});
        // Three corners of the far end and the new node, wound the wrong way.
        const int32_t a = 6, b = 6 + 7 * 3, c = 6 + 7;
        m.mesh.tets.insert(m.mesh.tets.end(), {a, c, b, extra});
        double e[3][3];
        const int32_t v[4] = {a, c, b, extra};
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) e[j][k] = m.mesh.nodes[3 * v[j + 1] + k] - m.mesh.nodes[3 * v[0] + k];
        const double det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) - e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                           e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
        if (det > 0) std::swap(m.mesh.tets[m.mesh.tets.size() - 1], m.mesh.tets[m.mesh.tets.size() - 2]);
        m.mesh.neighbours = TetNeighbours(m.mesh);
        m.tags = TagFaces(m.mesh, [](const double* p) { return p[0] < 1e-9; });
        FillSetup setup = WholeShot(kMu, 10.0);
        setup.stepsPerFill = 20;
        if (limited) setup.pressureLimit = 0.01;
        const Fill3DResult r = RunFill(m, setup);
        ASSERT_TRUE(r.completed) << r.message;
        EXPECT_EQ(r.pressureLimited, limited);
        EXPECT_FALSE(r.shortShot) << limited;
        EXPECT_EQ(r.message, "Filled.") << limited;
        EXPECT_GE(r.fillTime[static_cast<size_t>(extra)], 0.0f) << limited;
        EXPECT_NEAR(r.meshVolume, 12.0, 1e-9);
    }
}

TEST(SolveFill3D, SystemTheSolverRefusesEndsTheRunWithItsReason) {
    FillSetup setup = WholeShot(kMu, 1e308);
    const Fill3DResult r = RunFill(CoarseSlab(), setup);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.message, "The flow system has a non-finite right side.");
    EXPECT_EQ(r.linearSolves, 1);
}

TEST(SolveFill3D, CancelledFromProgress) {
    FillSetup setup = WholeShot(kMu, kSlabQ);
    setup.stepsPerFill = 20;
    int calls = 0;
    double lastFraction = -1;
    setup.progress = [&](double fraction, double) {
        EXPECT_GE(fraction, lastFraction);
        EXPECT_LE(fraction, 1.0);
        lastFraction = fraction;
        return ++calls < 3;
    };
    const Fill3DResult r = RunFill(CoarseSlab(), setup);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.message, "Cancelled.");
    EXPECT_EQ(r.timeline.size(), 3u);
}

// The cancel request is polled inside the Krylov iterations: the first solve of the first step
// stops, with no step completed and no progress report.
TEST(SolveFill3D, CancelRequestStopsInsideTheFirstSolve) {
    FillSetup setup = WholeShot(kMu, kSlabQ);
    int polls = 0, reports = 0;
    setup.cancelRequested = [&] { return ++polls >= 3; };
    setup.progress = [&](double, double) { return ++reports > 0; };
    const Fill3DResult r = RunFill(Slab(), setup);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.message, "Cancelled.");
    EXPECT_EQ(r.linearSolves, 1);
    EXPECT_EQ(r.timeSteps, 0);
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(polls, 3);
}

// A flag raised by a timer on another thread while the fill runs ends the run as cancelled
// soon after, well before the fill would have finished.
TEST(SolveFill3D, CancelFlagFromATimerEndsTheRun) {
    const TaggedMesh m = EndFedBox(40, 4, 16, 40, 4, 16);
    FillSetup setup = WholeShot(kMu, 2560.0);
    std::atomic<bool> stop{false};
    setup.cancelRequested = [&] { return stop.load(); };
    using Clock = std::chrono::steady_clock;
    Clock::time_point raised;
    std::thread timer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        raised = Clock::now();
        stop = true;
    });
    const Fill3DResult r = RunFill(m, setup);
    const Clock::time_point returned = Clock::now();
    timer.join();
    const double after = std::chrono::duration<double>(returned - raised).count();
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.message, "Cancelled.");
    EXPECT_LT(after, 10.0);  // generous: a loaded machine
}

TEST(SolveFill3D, SnapshotsFollowTheFilledShare) {
    FillSetup setup = WholeShot(kMu, kSlabQ);
    setup.stepsPerFill = 20;
    setup.fillFrames = 0;  // counts as one: the first step and the full mesh
    const Fill3DResult r = RunFill(CoarseSlab(), setup);
    ASSERT_TRUE(r.completed);
    EXPECT_EQ(r.pressureFrames.size(), 2u);
    EXPECT_EQ(r.timeline.front().fieldFrame, 0);
    EXPECT_EQ(r.timeline.back().fieldFrame, 1);
    EXPECT_TRUE(r.temperatureFrames.empty());
}

// The same mesh with its nodes renumbered: new index = order[old index].
TaggedMesh Renumbered(const TaggedMesh& m, const std::vector<int32_t>& order) {
    TaggedMesh r = m;
    for (size_t i = 0; i < m.mesh.NodeCount(); ++i)
        for (int k = 0; k < 3; ++k) r.mesh.nodes[3 * static_cast<size_t>(order[i]) + k] = m.mesh.nodes[3 * i + k];
    for (int32_t& v : r.mesh.tets) v = order[static_cast<size_t>(v)];
    return r;
}

// A slab of 40 x 4 x 16 cubes fed through a sprue beam and a gate patch on one end, with a
// shear-thinning melt: in any node order the fill ends filled with a fill time at every node.
TEST(SolveFill3D, CavitySlabFillsWholeInEveryNodeOrder) {
    TaggedMesh base;
    base.mesh = BoxTetMesh(40, 4, 16, {0, 0, 0}, {40, 4, 16});
    base.tags = TagFaces(base.mesh, [](const double* c) { return c[0] < 1e-9 && c[2] > 6 && c[2] < 10; });
    const size_t nodes = base.mesh.NodeCount();
    FillSetup setup = WholeShot(1.0, 2560.0);  // 2560 mm^3 in 1 s
    setup.viscosity = [](double rate) { return 1000.0 / (1.0 + std::pow(1000.0 * rate / 3e4, 0.7)); };
    setup.feedNodeCount = 2;
    setup.regionFeedNode = {1};
    FeedBeam sprue;
    sprue.nodeA = 0;
    sprue.nodeB = 1;
    sprue.length = 30;
    sprue.section = ChannelSection::Circle(4.0f);
    setup.feedBeams = {sprue};
    setup.stepsPerFill = 30;

    std::vector<std::pair<const char*, std::vector<int32_t>>> orders;
    std::vector<int32_t> same(nodes), reversed(nodes);
    for (size_t i = 0; i < nodes; ++i) {
        same[i] = static_cast<int32_t>(i);
        reversed[i] = static_cast<int32_t>(nodes - 1 - i);
    }
    std::vector<int32_t> shuffled = same;
    uint64_t lcg = 7;
    for (size_t i = nodes - 1; i > 0; --i) {
        lcg = lcg * 6364136223846793005ull + 1442695040888963407ull;
        std::swap(shuffled[i], shuffled[static_cast<size_t>((lcg >> 33) % (i + 1))]);
    }
    orders = {{"own", same}, {"reversed", reversed}, {"shuffled", shuffled}};
    for (const auto& [name, order] : orders) {
        SCOPED_TRACE(name);
        const Fill3DResult r = RunFill(Renumbered(base, order), setup);
        ASSERT_TRUE(r.completed) << r.message;
        EXPECT_EQ(r.message, "Filled.");
        EXPECT_FALSE(r.shortShot);
        EXPECT_NEAR(r.filledVolume, r.meshVolume, 1e-6 * r.meshVolume);
        EXPECT_EQ(std::count_if(r.fillTime.begin(), r.fillTime.end(), [](float t) { return t < 0.0f; }), 0);
    }
}

// The pour of one step: a node filled to within the threshold of 1 gets its fill time; a node
// that takes half its room stays open; one offered more than its room fills and spills the rest.
TEST(PourFrontInflow, EveryNodeThatReachesTheThresholdIsMarkedFilled) {
    const TaggedMesh m = EndFedBox(3, 1, 1, 3, 1, 1);
    const FillSetup setup = WholeShot(kMu, 10.0);
    Flow3D::Fill3DState state;
    Fill3DResult result;
    ASSERT_TRUE(Flow3D::PrepareFill3D(state, result, m.mesh, m.mesh.neighbours, m.tags, setup));
    // Three open nodes on x = 3 (volume V_k each).
    std::vector<size_t> open;
    for (size_t i = 0; i < state.NodeCount() && open.size() < 3; ++i)
        if (m.mesh.nodes[3 * i] > 2.5) open.push_back(i);
    ASSERT_EQ(open.size(), 3u);
    const double t = 0.2, dt = 0.1, flow = 10.0;
    state.fillFraction[open[0]] = 1.0 - 5e-10;  // half its room lands it at 1 - 2.5e-10
    state.fillFraction[open[1]] = 0.5;
    std::vector<double> inflow(state.NodeCount(), 0.0);
    const double room0 = 5e-10 * state.nodeVolume[open[0]];
    inflow[open[0]] = 0.5 * room0 / dt;
    inflow[open[1]] = 0.25 * state.nodeVolume[open[1]] / dt;
    inflow[open[2]] = 1.5 * state.nodeVolume[open[2]] / dt;
    const double before = state.filledVolume;

    const std::vector<Flow3D::FrontSpill> spill = Flow3D::PourFrontInflow(state, inflow, t, dt, 0.0, flow);

    EXPECT_TRUE(state.IsNodeFilled(open[0]));
    EXPECT_EQ(state.fillFraction[open[0]], 1.0);
    EXPECT_GT(state.fillTime[open[0]], t);
    EXPECT_LE(state.fillTime[open[0]], t + dt);
    EXPECT_DOUBLE_EQ(state.fillFraction[open[1]], 0.75);
    EXPECT_EQ(state.fillTime[open[1]], -1.0);
    EXPECT_DOUBLE_EQ(state.fillTime[open[2]], t + dt / 1.5);
    ASSERT_EQ(spill.size(), 1u);
    EXPECT_EQ(spill[0].node, static_cast<int32_t>(open[2]));
    EXPECT_NEAR(spill[0].volume, 0.5 * state.nodeVolume[open[2]], 1e-12);
    EXPECT_NEAR(state.filledVolume - before,
                room0 + 0.25 * state.nodeVolume[open[1]] + state.nodeVolume[open[2]], 1e-12);
}

// The stabilisation's size from the shape gradients, against hand values: for the six tets of a
// box cell split around its diagonal sum |grad l_i|^2 = 2 (1/lx^2 + 1/ly^2 + 1/lz^2), so
// h^2 = 3 / (1/lx^2 + 1/ly^2 + 1/lz^2) in every one of them; a regular tet's h is its edge.
TEST(FillFlowStep, StabilisationSizeIsTheSizeAcrossTheTet) {
    const double mu = 250.0, alpha = 1.0 / 12.0;
    const double a = 0.5, s3 = std::sqrt(3.0);
    VolumeMesh regular;
    regular.nodes = {0, 0, 0, a, 0, 0, a / 2, a * s3 / 2, 0, a / 2, a * s3 / 6, a * std::sqrt(2.0 / 3.0)};
    regular.tets = {0, 1, 2, 3};
    regular.neighbours = {-1, -1, -1, -1};
    struct Case {
        const char* what;
        TaggedMesh mesh;
        double h2;  // mm^2
    };
    const Case cases[] = {
        {"cube", EndFedBox(1, 1, 1, 1, 1, 1), 1.0},
        {"cell twice as long as wide", EndFedBox(2, 1, 1, 1, 1, 1), 3.0 / (0.25 + 1 + 1)},
        {"flat cell", EndFedBox(1, 1, 0.1, 1, 1, 1), 3.0 / (1 + 1 + 100)},
        {"regular tet", {regular, TagFaces(regular, [](const double* c) { return c[2] < 1e-9; })}, a * a},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FillSetup setup = WholeShot(mu, 1.0);
        setup.stabilisation = alpha;
        Flow3D::Fill3DState state;
        Fill3DResult result;
        ASSERT_TRUE(Flow3D::PrepareFill3D(state, result, c.mesh.mesh, c.mesh.mesh.neighbours, c.mesh.tags, setup))
            << result.message;
        state.tetViscosity.assign(state.TetCount(), mu);
        for (size_t t = 0; t < state.TetCount(); ++t)
            EXPECT_NEAR(Flow3D::StabilisationTau(state, t), alpha * c.h2 / mu, 1e-12 * alpha * c.h2 / mu) << t;
    }
}

namespace {

// The first flow step of `m` filled up to x = `length` (the state keeps pointing at `setup`).
void FirstStepFilledTo(const TaggedMesh& m, const FillSetup& setup, double length, Flow3D::Fill3DState& state,
                       Flow3D::FlowWork& work) {
    Fill3DResult result;
    ASSERT_TRUE(Flow3D::PrepareFill3D(state, result, m.mesh, m.mesh.neighbours, m.tags, setup));
    for (size_t i = 0; i < state.NodeCount(); ++i)
        if (m.mesh.nodes[3 * i] <= length + 1e-9) {
            state.fillFraction[i] = 1;
            state.fillTime[i] = 0;
        }
    ASSERT_EQ(Flow3D::FillFlowStep(state, work, result, true), Flow3D::FlowStepOutcome::Solved);
}

// Every stored entry has its transpose stored, with the same value.
void ExpectSymmetric(const Flow3D::CsrMatrix& a) {
    for (int64_t r = 0; r < a.size; ++r)
        for (int64_t e = a.rowStart[r]; e < a.rowStart[r + 1]; ++e) {
            const int64_t c = a.columns[e];
            const auto begin = a.columns.begin() + a.rowStart[c], end = a.columns.begin() + a.rowStart[c + 1];
            const auto it = std::lower_bound(begin, end, r);
            ASSERT_TRUE(it != end && *it == r) << r << "," << c;
            EXPECT_DOUBLE_EQ(a.values[static_cast<size_t>(it - a.columns.begin())], a.values[e]);
        }
}

}  // namespace

// The linear systems of a half-filled slab: symmetric, and the iterative solve agrees with a
// direct one in both blocks.
TEST(FillFlowStep, SystemAgreesWithUmfpack) {
    const TaggedMesh& m = Slab();
    FillSetup setup = WholeShot(kMu, kSlabQ);
    setup.viscosity = [](double rate) { return 2000.0 * std::pow(rate, -0.6); };
    setup.tolerance = 1e-10;
    Flow3D::Fill3DState state;
    Flow3D::FlowWork work;
    ASSERT_NO_FATAL_FAILURE(FirstStepFilledTo(m, setup, 8.0, state, work));

    const Flow3D::CsrMatrix& a = work.matrix;
    ASSERT_NO_FATAL_FAILURE(ExpectSymmetric(a));

    const std::vector<double> reference = UmfpackSolve(a, work.rhs);
    ASSERT_EQ(reference.size(), work.solution.size());
    const size_t p = static_cast<size_t>(work.numbering.FirstPressure());
    auto difference = [&](size_t from, size_t to) {
        double d = 0, n = 0;
        for (size_t i = from; i < to; ++i) {
            d += std::pow(work.solution[i] - reference[i], 2);
            n += reference[i] * reference[i];
        }
        return std::sqrt(d / n);
    };
    EXPECT_LT(difference(0, p), 1e-6);
    EXPECT_LT(difference(p, reference.size()), 1e-6);
    EXPECT_GT(work.numbering.feedCount, 0);
}

// Pressures held at zero inside the whole system's pattern (the packing's void nodes) give the
// other unknowns what the system without those pressures gives, and exactly 0 at them.
TEST(FillFlowStep, PressuresHeldAtZeroMatchTheSystemWithoutThem) {
    const TaggedMesh& m = CoarseSlab();
    FillSetup setup = WholeShot(kMu, kSlabQ);
    Flow3D::Fill3DState state;
    Flow3D::FlowWork work;
    ASSERT_NO_FATAL_FAILURE(FirstStepFilledTo(m, setup, 12.0, state, work));
    const size_t nodes = state.NodeCount();
    std::vector<uint8_t> hasVelocity(nodes), hasPressure(nodes), held(nodes, 0), kept(nodes);
    size_t heldCount = 0;
    for (size_t i = 0; i < nodes; ++i) {
        hasVelocity[i] = work.numbering.velocity[i] >= 0;
        hasPressure[i] = work.numbering.pressure[i] >= 0;
        // Every third pressure node away from the inlet, and a run of them at the far end.
        held[i] = hasPressure[i] && m.mesh.nodes[3 * i] > 1.0 && (i % 3 == 0 || m.mesh.nodes[3 * i] > 10.0);
        heldCount += held[i];
        kept[i] = hasPressure[i] && !held[i];
    }
    ASSERT_GT(heldCount, 10u);
    Flow3D::FlowDrive drive;
    drive.machinePressure = setup.pressureLimit * 1e6;
    drive.rateSource = true;
    auto solve = [&](const std::vector<uint8_t>& pressures, bool hold, Flow3D::FlowNumbering& numbering) {
        Flow3D::NumberFlowUnknowns(state, hasVelocity, pressures, -1, work.numbering);
        Flow3D::BuildFlowPattern(state, work);
        Flow3D::AssembleFlowSystem(state, work, drive);
        const std::vector<int64_t> rowStart = work.matrix.rowStart, columns = work.matrix.columns;
        if (hold) Flow3D::HoldPressuresAtZero(state, work, held);
        EXPECT_EQ(work.matrix.rowStart, rowStart);
        EXPECT_EQ(work.matrix.columns, columns);
        // Still symmetric, as the Schur preconditioner expects: the columns go with the rows.
        ExpectSymmetric(work.matrix);
        numbering = work.numbering;
        return UmfpackSolve(work.matrix, work.rhs);
    };
    Flow3D::FlowNumbering whole, reduced;
    const std::vector<double> a = solve(hasPressure, true, whole);
    const std::vector<double> b = solve(kept, false, reduced);
    double largest = 0.0;
    for (double v : b) largest = std::max(largest, std::fabs(v));
    for (size_t i = 0; i < nodes; ++i) {
        if (whole.velocity[i] >= 0)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(a[3 * whole.velocity[i] + k], b[3 * reduced.velocity[i] + k], 1e-9 * largest) << i;
        if (held[i]) {
            EXPECT_EQ(a[whole.pressure[i]], 0.0) << i;
        } else if (whole.pressure[i] >= 0) {
            EXPECT_NEAR(a[whole.pressure[i]], b[reduced.pressure[i]], 1e-9 * largest) << i;
        }
    }
    for (size_t f = 0; f < whole.feed.size(); ++f)
        if (whole.feed[f] >= 0) EXPECT_NEAR(a[whole.feed[f]], b[reduced.feed[f]], 1e-9 * largest);
}

TEST(FillFlowStep, PicardCapsAndThresholds) {
    const TaggedMesh& m = Slab();
    struct Case {
        const char* what;
        std::function<double(double)> viscosity;
        int firstMin, firstMax, laterMax;
    };
    const Case cases[] = {
        {"Newtonian: one solve", [](double) { return kMu; }, 1, 1, 1},
        {"shear-thinning: capped", [](double rate) { return 5000.0 * std::pow(rate, -0.8); }, 2, 6, 2},
    };
    for (const Case& c : cases) {
        FillSetup setup = WholeShot(kMu, kSlabQ);
        setup.viscosity = c.viscosity;
        Flow3D::Fill3DState state;
        Fill3DResult result;
        ASSERT_TRUE(Flow3D::PrepareFill3D(state, result, m.mesh, m.mesh.neighbours, m.tags, setup));
        Flow3D::FlowWork work;
        ASSERT_EQ(Flow3D::FillFlowStep(state, work, result, true), Flow3D::FlowStepOutcome::Solved);
        EXPECT_GE(result.linearSolves, c.firstMin) << c.what;
        EXPECT_LE(result.linearSolves, c.firstMax) << c.what;
        const int first = result.linearSolves;
        ASSERT_EQ(Flow3D::FillFlowStep(state, work, result, false), Flow3D::FlowStepOutcome::Solved);
        EXPECT_LE(result.linearSolves - first, c.laterMax) << c.what;
    }
}

}  // namespace

// A strip 20 x 0.8 x 3 mm fed over its end, filled slowly into a 40 °C mould: its front cools on
// the way. The melt went on into fronts far below the no-flow temperature and filled the strip;
// a front the melt reaches at or below it stops, and the fill ends as a short shot that says so.
TEST(SolveFill3D, AFrontAtTheNoFlowTemperatureStops) {
    const TaggedMesh strip = EndFedBox(20, 0.8, 3, 40, 2, 6);
    for (const double rate : {1.0, 0.2}) {
        SCOPED_TRACE(rate);
        FillSetup setup = ThermalPackSetup();
        setup.pack.enabled = false;
        setup.stepsPerFill = 200;
        setup.thermal.wallTemperature = 313.15;
        setup.injectionRate = rate;
        const Fill3DResult r = RunFill(strip, setup);
        ASSERT_TRUE(r.completed) << r.message;
        EXPECT_TRUE(r.shortShot);
        EXPECT_TRUE(r.flowStopped);
        EXPECT_EQ(r.message, "Short shot: the melt froze off before filling.");
        // Every node that filled took melt above the no-flow temperature.
        EXPECT_GE(r.coldestFront, setup.thermal.noFlowTemperature - 273.15);
        ASSERT_FALSE(r.cautions.empty());
        EXPECT_EQ(r.cautions.back(),
                  "The melt front cooled to the no-flow temperature (138\xC2\xB0" "C) and froze before the cavity was full "
                  "(short shot). A hotter melt or mould, a faster fill or thicker walls would help.");
        EXPECT_GT(r.filledVolume, 0.1 * r.meshVolume);
        EXPECT_LT(r.filledVolume, 0.95 * r.meshVolume);
    }
}
