// Physics of the Hele-Shaw fill against closed forms computed from the run's own flow rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include "flow25d/FillStage.h"
#include "flow25d/melt/MeltModels.h"
#include "flow25d/tests/FlowFixtures.h"

using namespace flowfixtures;

namespace {

constexpr double kMu = 100.0;

HeleShawSetup Newtonian(double mu = kMu)
{
    HeleShawSetup s;
    s.viscosityModel = [mu](double) { return mu; };
    return s;
}

// 200 × 10 × 2 strip, 1 mm cells, gated at the middle of the x = 0 end.
struct Strip {
    Midplane plate = MakePlate(200.0f, 10.0f, 200, 10, 2.0f);
    FeedNetwork net = MakeSprue(0.0f, 5.0f);
    std::vector<Midplane> parts{plate};
    static constexpr double W = 10.0, h = 2.0;
    // Mean over a column of nodes at x = i mm.
    template <class F>
    double Column(int i, F value) const
    {
        double sum = 0.0;
        for (int j = 0; j <= 10; ++j)
            sum += value(i * 11 + j);
        return sum / 11.0;
    }
};

double Slope(const Strip& s, const FlowPartResult& part, int x1, int x2)
{
    const double p1 = s.Column(x1, [&](int n) { return part.pressuresMPa[n] * 1e6; });
    const double p2 = s.Column(x2, [&](int n) { return part.pressuresMPa[n] * 1e6; });
    return (p1 - p2) / (x2 - x1);
}

} // namespace

TEST(FillStage, NewtonianStripFollowsHeleShaw)
{
    Strip s;
    FlowResult r;
    RunMidplaneFill(r, s.net, s.parts, Newtonian());
    ASSERT_TRUE(r.valid) << r.message;
    EXPECT_TRUE(r.filled);
    EXPECT_EQ(r.message, "Fill complete.");
    const double Q = r.flowRate;
    EXPECT_NEAR(Q, (4000.0 + std::numbers::pi * 4.0 * 10.0) / 1.0, 1e-3 * Q);
    const FlowPartResult& part = r.parts[0];
    ASSERT_EQ(part.pressuresMPa.size(), s.plate.nodes.size());
    const double expected = 12.0 * kMu * Q / (Strip::W * std::pow(Strip::h, 3));
    EXPECT_NEAR(Slope(s, part, 50, 150), expected, 0.01 * expected);
    const double t1 = s.Column(50, [&](int n) { return part.fillTimes[n]; });
    const double t2 = s.Column(150, [&](int n) { return part.fillTimes[n]; });
    const double dt = Strip::W * Strip::h * 100.0 / Q;
    EXPECT_NEAR(t2 - t1, dt, 0.02 * dt);
    EXPECT_NEAR(r.fillTime, 1.0, 0.02);
    EXPECT_NEAR(r.volumeBalancePercent, 0.0, 0.1);
    EXPECT_GT(r.fillSteps, 200);
    EXPECT_GE(r.fillSolves, r.fillSteps);
}

TEST(FillStage, CrossLawStripUsesWallShearViscosity)
{
    Strip s;
    const GenericPP pp;
    HeleShawSetup setup;
    setup.viscosityModel = [pp](double rate) { return pp.Eta(rate, 230.0); };
    FlowResult r;
    RunMidplaneFill(r, s.net, s.parts, setup);
    ASSERT_TRUE(r.valid) << r.message;
    ASSERT_TRUE(r.filled);
    const double Q = r.flowRate;
    const double rate = 6.0 * Q / (Strip::W * Strip::h * Strip::h);
    const double expected = 12.0 * pp.Eta(rate, 230.0) * Q / (Strip::W * std::pow(Strip::h, 3));
    EXPECT_NEAR(Slope(s, r.parts[0], 50, 150), expected, 0.02 * expected);
    EXPECT_GE(r.maxShearRate, 0.98 * rate); // the gate's spreading region shears harder
}

TEST(FillStage, GapBelowTheModelsSmallestLeavesTheShearPeak)
{
    // The strip's first millimetre, at the gate, closes to a 0.02 mm gap that all the melt must
    // squeeze through: a wall shear of 6 Q / (W h²) and more, 10⁴ times the strip's. A gap the model
    // does not resolve is no figure of the part, so the peak comes from the cells that taper into it
    // (mean gap h = (2 + 0.02 + 0.02) / 3 = 0.68 mm) where the melt spreads from the gate over a
    // half circle of radius r = 1 mm: 6 Q / (π r h²), to within twice that on these coarse cells.
    // (Thermal, the 0.02 mm gate freezes off at once.)
    Strip s;
    for (size_t n = 0; n < s.parts[0].nodes.size(); ++n)
        if (s.parts[0].nodes[n].x < 1.5f)
            s.parts[0].thickness[n] = s.parts[0].pullThickness[n] = 0.02f;
    FlowResult r;
    RunMidplaneFill(r, s.net, s.parts, GenericPPFill(false));
    ASSERT_TRUE(r.valid) << r.message;
    ASSERT_TRUE(r.filled);
    const double strip = 6.0 * r.flowRate / (Strip::W * Strip::h * Strip::h);
    const double h = (2.0 + 0.02 + 0.02) / 3.0;
    const double spread = 6.0 * r.flowRate / (std::numbers::pi * 1.0 * h * h);
    EXPECT_GE(r.maxShearRate, 0.98 * strip);
    EXPECT_LT(r.maxShearRate, 2.0 * spread);
}

namespace {

/// Assembles the strip's model and runs its fill stage, as far as the setup's step limit.
bool RunStripFill(const Strip& s, const HeleShawSetup& setup, FlowResult& r, FlowModel& model, FillState& state)
{
    if (!AssembleFlowModel(r, s.net, s.parts, setup, model))
        return false;
    InitFillState(state, model, setup, r, FillSolveMode::Incremental);
    return RunFillStage(r, model, state, setup);
}

/// Steps the strip's fill takes until it first lists part elements (whose corner, the gate, filled
/// the step before), that step included; 0 when none is listed within 200.
int StepsToFirstElements(const Strip& s, HeleShawSetup setup)
{
    for (int steps = 1; steps < 200; ++steps) {
        setup.stepLimit = steps;
        FlowResult r;
        FlowModel model;
        auto state = std::make_unique<FillState>();
        if (!RunStripFill(s, setup, r, model, *state))
            return 0;
        if (!state->activeElements.empty())
            return steps;
    }
    return 0;
}

} // namespace

TEST(FillStage, FirstStepShearIsTheLargestElementRateAtItsPressures)
{
    // Stopped after the first step with part elements, a Newtonian fill's largest element shear
    // rate is that of the steepest of them under that step's pressures: |grad p| h / (2 mu), the
    // gradient taken here from the plate's own coordinates.
    Strip s;
    HeleShawSetup setup = Newtonian();
    setup.stepLimit = StepsToFirstElements(s, setup);
    ASSERT_GT(setup.stepLimit, 0);
    FlowResult r;
    FlowModel model;
    FillState state;
    ASSERT_TRUE(RunStripFill(s, setup, r, model, state)) << r.message;
    const int32_t offset = model.partOffsets[0];
    double largest = 0.0;
    int active = 0;
    for (const MidplaneElement& e : model.elements) {
        if (!e.active)
            continue;
        ++active;
        double x[3], z[3], p[3];
        for (int i = 0; i < 3; ++i) {
            const glm::vec3& q = s.plate.nodes[static_cast<size_t>(e.nodes[i] - offset)];
            x[i] = q.x;
            z[i] = q.z;
            p[i] = state.pressure[static_cast<size_t>(e.nodes[i])];
        }
        const double area2 = (x[1] - x[0]) * (z[2] - z[0]) - (x[2] - x[0]) * (z[1] - z[0]);
        const double px = ((p[1] - p[0]) * (z[2] - z[0]) - (p[2] - p[0]) * (z[1] - z[0])) / area2;
        const double pz = ((p[2] - p[0]) * (x[1] - x[0]) - (p[1] - p[0]) * (x[2] - x[0])) / area2;
        largest = std::max(largest, std::hypot(px, pz) * Strip::h / (2.0 * kMu));
    }
    EXPECT_GT(active, 0);
    ASSERT_GT(largest, 0.0);
    EXPECT_NEAR(state.maxShearRate, largest, 1e-9 * largest);
}

namespace {

struct RecordCase {
    std::string name;
    bool cross;
    /// Steps run after the first one with part elements.
    int stepsPastGate;
};

class IsothermalElementRecords : public testing::TestWithParam<RecordCase> {};

} // namespace

TEST_P(IsothermalElementRecords, KeepTheirElementsValues)
{
    // The update works on packed records and writes through to the elements: after any number of
    // steps both hold the same viscosity and conductance, the conductance h^3 / (12 viscosity).
    const RecordCase& c = GetParam();
    Strip s;
    HeleShawSetup setup = c.cross ? GenericPPFill(false) : Newtonian();
    const int first = StepsToFirstElements(s, setup);
    ASSERT_GT(first, 0);
    setup.stepLimit = first + c.stepsPastGate;
    FlowResult r;
    FlowModel model;
    FillState state;
    ASSERT_TRUE(RunStripFill(s, setup, r, model, state)) << r.message;
    ASSERT_EQ(state.isothermalElements.size(), model.elements.size());
    int active = 0;
    double lowest = HUGE_VAL, highest = 0.0;
    for (size_t k = 0; k < model.elements.size(); ++k) {
        const MidplaneElement& e = model.elements[k];
        const IsothermalElement& record = state.isothermalElements[k];
        EXPECT_EQ(record.viscosity, e.viscosity) << k;
        EXPECT_EQ(record.conductance, e.conductance) << k;
        EXPECT_NEAR(e.conductance, std::pow(Strip::h, 3) / (12.0 * e.viscosity), 1e-12 * e.conductance) << k;
        EXPECT_NEAR(record.conductanceViscosity, e.viscosity, 1e-12 * e.viscosity) << k;
        if (e.active) {
            ++active;
            lowest = std::min(lowest, e.viscosity);
            highest = std::max(highest, e.viscosity);
        }
    }
    EXPECT_GT(active, 0);
    // A shear-thinning melt leaves its elements at different viscosities, a Newtonian one at its own.
    if (c.cross) {
        EXPECT_GT(highest, 1.01 * lowest);
    } else {
        EXPECT_NEAR(lowest, kMu, 1e-12 * kMu);
        EXPECT_NEAR(highest, kMu, 1e-12 * kMu);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IsothermalElementRecords,
                         testing::Values(RecordCase{"NewtonianFirstStep", false, 0},
                                         RecordCase{"NewtonianMidway", false, 120},
                                         RecordCase{"CrossFirstStep", true, 0},
                                         RecordCase{"CrossMidway", true, 120},
                                         RecordCase{"CrossFilled", true, 20000}),
                         [](const testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

TEST(FillStage, CentreGatedDiscFollowsRadialFlow)
{
    const int rings = 25;
    const Midplane disc = MakeDisc(50.0f, rings, 48, 2.0f);
    const FeedNetwork net = MakeSprue(0.0f, 0.0f);
    FlowResult r;
    RunMidplaneFill(r, net, {disc}, Newtonian());
    ASSERT_TRUE(r.valid) << r.message;
    ASSERT_TRUE(r.filled);
    const double Q = r.flowRate, h = 2.0;
    const FlowPartResult& part = r.parts[0];
    auto ringMean = [&](int k, const std::vector<float>& v, double scale) {
        double sum = 0.0;
        for (int s = 0; s < 48; ++s)
            sum += v[1 + (k - 1) * 48 + s] * scale;
        return sum / 48.0;
    };
    const int k1 = 5, k2 = 15; // r = 10 and 30 mm
    const double r1 = 10.0, r2 = 30.0;
    const double dp = ringMean(k1, part.pressuresMPa, 1e6) - ringMean(k2, part.pressuresMPa, 1e6);
    const double expectedDp = 6.0 * kMu * Q / (std::numbers::pi * h * h * h) * std::log(r2 / r1);
    EXPECT_NEAR(dp, expectedDp, 0.02 * expectedDp);
    const double dt = ringMean(k2, part.fillTimes, 1.0) - ringMean(k1, part.fillTimes, 1.0);
    const double expectedDt = std::numbers::pi * h * (r2 * r2 - r1 * r1) / Q;
    const double ring = std::numbers::pi * h * (r2 * r2 - (r2 - 2.0) * (r2 - 2.0)) / Q;
    EXPECT_NEAR(dt, expectedDt, ring);
    EXPECT_EQ(part.entryNodes, std::vector<int32_t>{0});
}

namespace {

FlowResult FillStrip(const Strip& s, const HeleShawSetup& setup)
{
    FlowResult r;
    RunMidplaneFill(r, s.net, s.parts, setup);
    return r;
}

} // namespace

TEST(FillStage, MachinePressureLimitHoldsTheInlet)
{
    Strip s;
    HeleShawSetup setup = Newtonian();
    setup.machinePressureLimit = 6.0;
    const FlowResult r = FillStrip(s, setup);
    ASSERT_TRUE(r.valid) << r.message;
    ASSERT_TRUE(r.filled);
    EXPECT_TRUE(r.pressureLimited);
    EXPECT_EQ(r.message, "Fill complete (pressure-limited: slower than the target).");
    for (float p : r.seriesPressureMPa)
        EXPECT_LE(p, 6.0f * (1.0f + 1e-6f));
    EXPECT_NEAR(r.seriesPressureMPa.back(), 6.0, 1e-4);
    EXPECT_GT(r.fillTime, 1.2f);

    // Once the limit holds, the front obeys W h dx/dt = P / (R0 + 12 μ x / (W h³)). R0, the resistance of
    // the sprue and the gate's spreading region, is read off an unlimited run: inlet minus x = 50 mm.
    const double P = 6e6, W = Strip::W, h = Strip::h;
    FlowResult free;
    RunMidplaneFill(free, s.net, s.parts, Newtonian());
    const double p50 = s.Column(50, [&](int n) { return free.parts[0].pressuresMPa[n] * 1e6; });
    const double Rs = (free.switchOverPressureMPa * 1e6 - p50) / free.flowRate - 12.0 * kMu * 50.0 / (W * h * h * h);
    EXPECT_GT(Rs, kMu * 10.0 / ChannelSection::Circle(4.0f).flowFactor); // at least the sprue's
    auto t = [&](double x) { return W * h * (Rs * x + 6.0 * kMu * x * x / (W * h * h * h)) / P; };
    const int x1 = 120, x2 = 190;
    const FlowPartResult& part = r.parts[0];
    const double measured = s.Column(x2, [&](int n) { return part.fillTimes[n]; }) -
                            s.Column(x1, [&](int n) { return part.fillTimes[n]; });
    const double expected = t(x2) - t(x1);
    EXPECT_NEAR(measured, expected, 0.03 * expected);
}

// A fill stopped part way keeps zero pressure at every node the melt has not reached, with the
// solves' pressures unscaled (stopped at a step limit) and scaled down to the machine's limit (a
// short shot); behind the front the pressure falls along the strip at the Hele-Shaw gradient.
TEST(FillStage, StoppedFillHoldsZeroPressureBeyondTheFront)
{
    struct Case {
        const char* name;
        int32_t stepLimit;
        double limitMPa;
    };
    const Case cases[] = {{"step limit", 220, 0.0}, {"short shot at the pressure limit", 100000, 0.5}};
    Strip s;
    for (const Case& c : cases) {
        HeleShawSetup setup = Newtonian();
        setup.stepLimit = c.stepLimit;
        setup.machinePressureLimit = c.limitMPa;
        setup.shortShotFactor = 10.7;
        const FlowResult r = FillStrip(s, setup);
        ASSERT_TRUE(r.valid && r.stopped && !r.filled) << c.name << ": " << r.message;
        EXPECT_EQ(r.pressureLimited, c.limitMPa > 0.0) << c.name;
        const FlowPartResult& part = r.parts[0];
        // The nodes filled in the last step have not been solved for yet: zero, as the unfilled.
        int unfilled = 0, pressed = 0;
        for (size_t n = 0; n < part.fillTimes.size(); ++n) {
            if (part.fillTimes[n] < 0.0f) {
                ++unfilled;
                ASSERT_EQ(part.pressuresMPa[n], 0.0f) << c.name << ", node " << n;
            } else {
                ASSERT_GE(part.pressuresMPa[n], 0.0f) << c.name << ", node " << n;
                pressed += part.pressuresMPa[n] > 0.0f ? 1 : 0;
            }
        }
        EXPECT_GT(unfilled, 11 * 20) << c.name;
        EXPECT_GT(pressed, 11 * 60) << c.name;
        // Filled through x = 80 mm in both: the gradient is the same over both halves of it.
        for (int j = 0; j <= 10; ++j)
            ASSERT_GE(part.fillTimes[static_cast<size_t>(80 * 11 + j)], 0.0f) << c.name;
        const double near = Slope(s, part, 20, 50), far = Slope(s, part, 50, 80);
        EXPECT_NEAR(near, far, 0.01 * far) << c.name;
        if (c.limitMPa == 0.0) {
            const double expected = 12.0 * kMu * r.flowRate / (Strip::W * std::pow(Strip::h, 3));
            EXPECT_NEAR(far, expected, 0.01 * expected) << c.name;
        } else {
            // The inlet, upstream of every part node, holds the limit.
            const float highest = *std::max_element(part.pressuresMPa.begin(), part.pressuresMPa.end());
            EXPECT_LE(highest, c.limitMPa * (1.0 + 1e-5)) << c.name;
            EXPECT_GT(highest, 0.5 * c.limitMPa) << c.name;
        }
    }
}

// The limit acts on the inlet pressure in every step, also after the switch-over: when it only
// binds late in the fill, the peak of the fill is the limit, not the switch-over peak.
TEST(FillStage, LimitBindingAfterTheSwitchOverIsThePeakOfTheFill)
{
    Strip s;
    HeleShawSetup setup = Newtonian();
    setup.switchOverFraction = 0.5;
    const FlowResult free = FillStrip(s, setup);
    ASSERT_TRUE(free.filled) << free.message;
    EXPECT_FALSE(free.pressureLimited);
    EXPECT_EQ(free.pressureLimitedFrom, -1.0f);
    const float freeTop = *std::max_element(free.seriesPressureMPa.begin(), free.seriesPressureMPa.end());
    EXPECT_FLOAT_EQ(free.fillPeakPressureMPa, freeTop);
    // Pressure grows with the flow length: the half-full peak is well below the end's.
    EXPECT_LT(free.peakPressureMPa, 0.7f * free.fillPeakPressureMPa);

    setup.machinePressureLimit = 0.5 * (free.peakPressureMPa + free.fillPeakPressureMPa);
    const FlowResult r = FillStrip(s, setup);
    ASSERT_TRUE(r.filled) << r.message;
    EXPECT_TRUE(r.pressureLimited);
    EXPECT_FLOAT_EQ(r.peakPressureMPa, free.peakPressureMPa);  // same steps up to the switch-over
    EXPECT_NEAR(r.fillPeakPressureMPa, setup.machinePressureLimit, 1e-4 * setup.machinePressureLimit);
    // Both runs take the same steps until the free one first passes the limit.
    size_t first = 0;
    while (first < free.seriesPressureMPa.size() && free.seriesPressureMPa[first] <= setup.machinePressureLimit)
        ++first;
    ASSERT_LT(first, free.seriesTime.size());
    EXPECT_FLOAT_EQ(r.pressureLimitedFrom, free.seriesTime[first]);
    EXPECT_GT(r.pressureLimitedFrom, r.switchOverTime);
}

namespace {

HeleShawSetup ThermalPP()
{
    const GenericPP pp;
    HeleShawSetup s;
    s.thermal = true;
    s.crossWLF = {pp.n, pp.tauStar, pp.d1, pp.d2, 0.0, pp.a1, pp.a2};
    return s;
}

} // namespace

TEST(FillStage, ThermalContactTemperatureOfTheMaterials)
{
    Strip s;
    HeleShawSetup setup = ThermalPP();
    setup.mouldEffusivity = 12000.0;
    FlowResult r;
    RunMidplaneFill(r, s.net, s.parts, setup);
    ASSERT_TRUE(r.valid) << r.message;
    const double melt = std::sqrt(setup.meltConductivity * setup.meltDensity * setup.meltSpecificHeat);
    const double contact = ContactTemperature(230.0 + 273.15, melt, 40.0 + 273.15, 12000.0) - 273.15;
    EXPECT_NEAR(r.contactTemperatureC, contact, 1e-3);
    EXPECT_FLOAT_EQ(r.meltTemperatureC, 230.0f);
    EXPECT_TRUE(r.thermal);
    // A cold mould: fronts cool and a frozen layer grows, never above the melt temperature.
    EXPECT_LT(r.minFrontTemperatureC, 230.0f);
    EXPECT_GT(r.maxFrozenPercent, 0.0f);
    EXPECT_EQ(r.feedNodeFrontTemperatureC.size(), s.net.nodes.size());
    EXPECT_EQ(r.parts[0].frameTemperatureC.size(), r.frames.size());
}

TEST(FillStage, AFrontThatFreezesStopsTheFillInsteadOfSpillingOn)
{
    // A 100 x 50 plate fed at the middle of one short side, generic polypropylene into a 40 °C
    // mould under a 150 MPa machine limit. The 2 mm wall filled in 1 s stays hot; the 1 mm wall
    // filled in 5 s freezes at its edges with 85 % in, and the few hot nodes left cannot take the
    // target rate: a step as long as the quantile's (45 s) would pour nine cavities into them and
    // spill the melt into the last 15 %, cooled through, as if it had filled. Its fronts freeze
    // before the fill slows past the short-shot time.
    struct Case {
        const char* name;
        float wall;
        double fillTime;
        bool fills;
    };
    const Case cases[] = {{"2 mm in 1 s", 2.0f, 1.0, true}, {"1 mm in 5 s", 1.0f, 5.0, false}};
    const FeedNetwork net = MakeSprue(0.0f, 25.0f);
    for (const Case& c : cases) {
        HeleShawSetup setup = ThermalPP();
        setup.targetFillTime = c.fillTime;
        setup.machinePressureLimit = 150.0;
        FlowResult r;
        RunMidplaneFill(r, net, {MakePlate(100.0f, 50.0f, 40, 20, c.wall)}, setup);
        ASSERT_TRUE(r.valid) << c.name << ": " << r.message;
        EXPECT_EQ(r.filled, c.fills) << c.name << ": " << r.message;
        EXPECT_EQ(r.stopped, !c.fills) << c.name;
        if (c.fills)
            EXPECT_GE(r.minFrontTemperatureC, setup.noFlowTemperature + 20.0) << c.name;
        else
            EXPECT_EQ(r.message, "Short shot: the melt front froze \xE2\x80\x94 it cooled to the no-flow temperature before the "
                                 "cavity filled.")
                << c.name;
        // No step fills more than a twentieth of the plate: the melt moves on where it flows.
        const FlowPartResult& part = r.parts[0];
        ASSERT_FALSE(r.seriesTime.empty());
        size_t last = 0;
        for (float t : part.fillTimes)
            last += t > r.seriesTime.back() ? 1 : 0;
        EXPECT_LE(last, part.fillTimes.size() / 20) << c.name;
    }
}

TEST(FillStage, AFrontAtTheNoFlowTemperatureStops)
{
    // A 100 x 5 mm strip fed at one end, filled slowly into a 40 °C mould: its front cools on the
    // way. It went on at the frozen layer's crawl until the short-shot time, the front down to
    // 42 °C (0.8 mm wall) and 41 °C (1 mm wall, no machine limit); it stops where the melt reaching
    // the front is at the no-flow temperature, long before that time.
    struct Case {
        const char* name;
        float wall;
        double fillTime, limit;
    };
    const Case cases[] = {{"0.8 mm in 5 s at 150 MPa", 0.8f, 5.0, 150.0}, {"1 mm in 20 s, no limit", 1.0f, 20.0, 0.0}};
    for (const Case& c : cases) {
        HeleShawSetup setup = ThermalPP();
        setup.targetFillTime = c.fillTime;
        setup.machinePressureLimit = c.limit;
        FlowResult r;
        RunMidplaneFill(r, MakeSprue(0.0f, 2.5f), {MakePlate(100.0f, 5.0f, 100, 5, c.wall)}, setup);
        ASSERT_TRUE(r.valid) << c.name << ": " << r.message;
        EXPECT_FALSE(r.filled) << c.name;
        EXPECT_TRUE(r.stopped) << c.name;
        EXPECT_EQ(r.message, "Short shot: the melt front froze \xE2\x80\x94 it cooled to the no-flow temperature before the "
                             "cavity filled.")
            << c.name;
        EXPECT_LT(r.fillTime, 0.5 * c.fillTime * setup.shortShotFactor) << c.name;
        // Every node that filled took melt above the no-flow temperature, but for one that filled
        // without a flux of its own and took the mean of its neighbours' walls (2.3 °C under).
        const FlowPartResult& part = r.parts[0];
        EXPECT_GE(r.minFrontTemperatureC, setup.noFlowTemperature - 5.0) << c.name;
        EXPECT_GT(part.filledPercent, 5.0f) << c.name;
        EXPECT_LT(part.filledPercent, 95.0f) << c.name;
        for (size_t i = 0; i < part.fillTimes.size(); ++i)
            if (part.fillTimes[i] >= 0.0f)
                EXPECT_GE(part.frontTemperaturesC[i], setup.noFlowTemperature - 5.0) << c.name << " node " << i;
    }
}

TEST(FillStage, MouldAtMeltTemperatureKeepsEveryFrontHot)
{
    Strip s;
    HeleShawSetup setup = ThermalPP();
    setup.mouldTemperature = setup.meltTemperature;
    setup.viscousHeating = 0;
    FlowResult r;
    RunMidplaneFill(r, s.net, s.parts, setup);
    ASSERT_TRUE(r.valid) << r.message;
    ASSERT_TRUE(r.filled);
    EXPECT_NEAR(r.contactTemperatureC, 230.0, 1e-4);
    const FlowPartResult& part = r.parts[0];
    for (size_t i = 0; i < part.frontTemperaturesC.size(); ++i) {
        ASSERT_NEAR(part.frontTemperaturesC[i], 230.0, 1e-3) << i;
        ASSERT_EQ(part.frozenPercents[i], 0.0f) << i;
        ASSERT_NEAR(part.meanTemperaturesC[i], 230.0, 1e-3) << i;
    }
    EXPECT_NEAR(r.minFrontTemperatureC, 230.0, 1e-3);
    EXPECT_NEAR(r.maxFrontTemperatureC, 230.0, 1e-3);
    EXPECT_EQ(r.maxFrozenPercent, 0.0f);
    EXPECT_NEAR(r.meltHeatChange, 0.0, 1e-6);
    ASSERT_EQ(r.feedEdges[0].inMeltPath, 1); // the sprue, two segments with one interior node
    EXPECT_NEAR(r.feedEdges[0].frontTemperatureC, 230.0, 1e-3);
    EXPECT_EQ(r.feedEdges[0].maxFrozenPercent, 0.0f);
    EXPECT_GT(r.feedEdges[0].maxShearRate, 0.0f);
    EXPECT_EQ(r.feedEdges[1].frontTemperatureC, -1.0f); // the part link carries no melt
    for (size_t f = 0; f < s.net.nodes.size(); ++f)
        if (s.net.nodes[f].kind != FeedNodeKind::Part)
            EXPECT_NEAR(r.feedNodeFrontTemperatureC[f], 230.0, 1e-3) << f;
    EXPECT_GT(r.injectionWork, 0.0f);
    EXPECT_TRUE(r.warnings.empty());
}

TEST(FillStage, Outcomes)
{
    Strip s;
    {
        HeleShawSetup setup = Newtonian();
        setup.stepLimit = 0;
        FlowResult r;
        RunMidplaneFill(r, s.net, s.parts, setup);
        EXPECT_TRUE(r.valid);
        EXPECT_TRUE(r.stopped);
        EXPECT_FALSE(r.filled);
        EXPECT_EQ(r.fillSteps, 0);
        EXPECT_TRUE(r.seriesTime.empty());
        EXPECT_EQ(r.message, "Stopped at the step limit before the cavity filled.");
    }
    {
        HeleShawSetup setup = Newtonian();
        setup.machinePressureLimit = 0.5;
        setup.shortShotFactor = 10.7;
        FlowResult r;
        RunMidplaneFill(r, s.net, s.parts, setup);
        EXPECT_TRUE(r.valid);
        EXPECT_TRUE(r.stopped);
        EXPECT_FALSE(r.filled);
        EXPECT_EQ(r.message, "Short shot: at the machine pressure limit the fill slowed past 10x the target time "
                             "(freeze-off likely).");
        EXPECT_NEAR(r.fillTime, 10.7, 1e-5);
        EXPECT_LT(r.parts[0].filledPercent, 100.0f);
        EXPECT_EQ(r.parts[0].minFillTime, *std::min_element(r.parts[0].fillTimes.begin(), r.parts[0].fillTimes.end(),
                                                            [](float a, float b) {
                                                                return (a < 0 ? 1e9f : a) < (b < 0 ? 1e9f : b);
                                                            }));
        // A long fill thins its frames and every part frame vector with them.
        EXPECT_LE(r.frames.size(), 180u);
        EXPECT_GT(r.frames.size(), 60u);
        EXPECT_EQ(r.parts[0].framePressureMPa.size(), r.frames.size());
        EXPECT_GT(r.frames.back().time, 5.0f);
        for (size_t k = 1; k < r.frames.size(); ++k)
            EXPECT_GT(r.frames[k].time, r.frames[k - 1].time);
    }
    {
        HeleShawSetup setup = Newtonian();
        int calls = 0;
        double first = -1.0;
        setup.progress = [&](double f) {
            if (calls++ == 0)
                first = f;
            return false;
        };
        FlowResult r;
        RunMidplaneFill(r, s.net, s.parts, setup);
        EXPECT_TRUE(r.valid);
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(r.filled);
        EXPECT_EQ(calls, 1);
        EXPECT_GE(first, 0.0);
        EXPECT_LT(first, 0.05);
        EXPECT_EQ(r.message, "Cancelled.");
        EXPECT_EQ(r.seriesTime.size(), 1u);
    }
}

namespace {

// The pressure series and the final pressures equal those of a fresh factorisation per solve.
void ExpectFreshSolutions(const FlowResult& fast, const FlowResult& fresh)
{
    ASSERT_EQ(fast.seriesPressureMPa.size(), fresh.seriesPressureMPa.size());
    for (size_t k = 0; k < fast.seriesPressureMPa.size(); ++k)
        ASSERT_NEAR(fast.seriesPressureMPa[k], fresh.seriesPressureMPa[k], 1e-6 * fresh.seriesPressureMPa[k] + 1e-12)
            << k;
    for (size_t i = 0; i < fast.parts[0].pressuresMPa.size(); ++i)
        ASSERT_NEAR(fast.parts[0].pressuresMPa[i], fresh.parts[0].pressuresMPa[i],
                    1e-6 * fresh.parts[0].pressuresMPa[0])
            << i;
}

} // namespace

TEST(FillStage, KeptFactorSolveMatchesFreshFactorisation)
{
    // A shear-thinning melt changes every conductance on every iteration.
    Strip s;
    const GenericPP pp;
    HeleShawSetup setup;
    setup.viscosityModel = [pp](double rate) { return pp.Eta(rate, 230.0); };
    FlowResult fast, fresh;
    FillSolveStats fastStats, freshStats;
    RunMidplaneFill(fast, s.net, s.parts, setup, {FillSolveMode::Incremental, &fastStats});
    RunMidplaneFill(fresh, s.net, s.parts, setup, {FillSolveMode::Fresh, &freshStats});
    ASSERT_TRUE(fast.filled && fresh.filled);
    ExpectFreshSolutions(fast, fresh);
    EXPECT_EQ(fast.fillSolves, fresh.fillSolves);
    EXPECT_GT(fastStats.iterations, 0); // the kept factor served some solves
    EXPECT_EQ(freshStats.factorisations, fresh.fillSolves);
}

namespace {

struct FreshCase {
    std::string name;
    bool thermal;
    int cells;
};

class KeptFactorOnPlate : public testing::TestWithParam<FreshCase> {};

} // namespace

TEST_P(KeptFactorOnPlate, MatchesFreshFactorisation)
{
    // A square plate gated at a corner: a front that widens as it goes, conductances that change
    // most near it, and a mesh symmetric about the diagonal, so mirror-image nodes fill in the same
    // step only while the solves keep their inflows equal as closely as an exact solve does.
    const FreshCase& c = GetParam();
    const Midplane plate = MakePlate(40.0f, 40.0f, c.cells, c.cells, 2.0f);
    const FeedNetwork net = MakeSprue(0.0f, 0.0f);
    const HeleShawSetup setup = GenericPPFill(c.thermal);
    FlowResult fast, fresh, chosen;
    FillSolveStats fastStats, freshStats, chosenStats;
    RunMidplaneFill(fast, net, {plate}, setup, {FillSolveMode::KeptFactor, &fastStats});
    RunMidplaneFill(fresh, net, {plate}, setup, {FillSolveMode::Fresh, &freshStats});
    ASSERT_TRUE(fast.filled && fresh.filled) << fast.message << " / " << fresh.message;
    EXPECT_GT(fastStats.iterations, 0);
    // The band around the front served the preconditioner too.
    EXPECT_GT(fastStats.bandNodes, 0);
    ExpectFreshSolutions(fast, fresh);
    EXPECT_NEAR(fast.fillTime, fresh.fillTime, 1e-6 * fresh.fillTime);
    // The default mode takes to factorising the filled part afresh once the conductances drift.
    RunMidplaneFill(chosen, net, {plate}, setup, {FillSolveMode::Incremental, &chosenStats});
    ASSERT_TRUE(chosen.filled) << chosen.message;
    EXPECT_GT(chosenStats.exactSolves, 0);
    ExpectFreshSolutions(chosen, fresh);
    EXPECT_NEAR(chosen.fillTime, fresh.fillTime, 1e-6 * fresh.fillTime);
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptFactorOnPlate,
                         testing::Values(FreshCase{"CrossLaw", false, 64}, FreshCase{"Thermal", true, 40}),
                         [](const testing::TestParamInfo<FreshCase>& info) { return info.param.name; });

namespace {

// The corner-gated thermal plate, symmetric about its diagonal.
struct CornerGatedPlate {
    Midplane plate = MakePlate(40.0f, 40.0f, 40, 40, 2.0f);
    FeedNetwork net = MakeSprue(0.0f, 0.0f);
    HeleShawSetup setup = GenericPPFill(true);
};

// The run fills in the reference's steps, each node at its time, with its pressures.
void ExpectSameFill(const FlowResult& run, const FlowResult& reference)
{
    ASSERT_TRUE(run.filled) << run.message;
    EXPECT_EQ(run.fillSteps, reference.fillSteps);
    ExpectFreshSolutions(run, reference);
    const std::vector<float>& a = run.parts[0].fillTimes;
    const std::vector<float>& b = reference.parts[0].fillTimes;
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_NEAR(a[i], b[i], 1e-6 * reference.fillTime) << i;
}

} // namespace

TEST(FillStage, RoundingOfTheTargetTimeLeavesAThermalFillAlone)
{
    // The corner-gated plate fills mirror-image nodes in pairs, and which of a pair sets the step
    // and which ties with it is down to rounding. A target time off by a few rounding shares moves
    // every inflow by as much: the steps, each node's fill time and the pressures stay those of
    // the unmoved run, with fresh factorisations, by default and with the kept factor alone.
    const CornerGatedPlate c;
    FlowResult reference;
    RunMidplaneFill(reference, c.net, {c.plate}, c.setup, {FillSolveMode::Fresh});
    ASSERT_TRUE(reference.filled) << reference.message;
    for (const FillSolveMode mode : {FillSolveMode::Fresh, FillSolveMode::Incremental, FillSolveMode::KeptFactor})
        for (const double share : {-3e-13, 1e-13, 1e-12, 3e-12, 1e-11}) {
            SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << ", share " << share);
            HeleShawSetup setup = c.setup;
            setup.targetFillTime *= 1.0 + share;
            FlowResult moved;
            RunMidplaneFill(moved, c.net, {c.plate}, setup, {mode});
            ExpectSameFill(moved, reference);
        }
}

TEST(FillStage, LooserIterativeSolvesFillAThermalPlateLikeFreshOnes)
{
    // The iterative solves stop at a residual that is a share of the whole inflow; a front node
    // takes a small part of it, so its time to fill is off by a larger share, and the two of a
    // mirror pair come out further apart than the residual share. Up to a share of 1e-6 they
    // still tie: the steps, each node's fill time and the pressures are those of fresh solves.
    const CornerGatedPlate c;
    FlowResult fresh;
    RunMidplaneFill(fresh, c.net, {c.plate}, c.setup, {FillSolveMode::Fresh});
    ASSERT_TRUE(fresh.filled) << fresh.message;
    for (const double tolerance : {1e-7, 3e-7, 1e-6}) {
        SCOPED_TRACE(testing::Message() << "tolerance " << tolerance);
        // The kept factor alone: by default the drifting solves are exact factorisations instead.
        FillRunOptions options;
        options.solveMode = FillSolveMode::KeptFactor;
        options.solveTolerance = tolerance;
        FillSolveStats stats;
        options.stats = &stats;
        FlowResult kept;
        RunMidplaneFill(kept, c.net, {c.plate}, c.setup, options);
        EXPECT_GT(stats.iterations, 0);
        ExpectSameFill(kept, fresh);
    }
}

TEST(FillStage, NewtonianFillFactorisesOnce)
{
    // Conductances of a Newtonian melt never move, so the kept factor with the filled nodes added
    // to it is the matrix itself: one factorisation, no iterations, the fresh solutions.
    Strip s;
    const HeleShawSetup setup = Newtonian();
    FlowResult fast, fresh;
    FillSolveStats fastStats, freshStats;
    RunMidplaneFill(fast, s.net, s.parts, setup, {FillSolveMode::Incremental, &fastStats});
    RunMidplaneFill(fresh, s.net, s.parts, setup, {FillSolveMode::Fresh, &freshStats});
    ASSERT_TRUE(fast.filled && fresh.filled);
    EXPECT_EQ(fastStats.factorisations, 1);
    EXPECT_EQ(fastStats.iterations, 0);
    // Every node filled after the first solve came in as an added row.
    EXPECT_GT(fastStats.rowsAdded, static_cast<int64_t>(fast.nodeCount) - 5);
    ExpectFreshSolutions(fast, fresh);
}

TEST(FillStage, NewtonianFillOnAPlateTakesNewOrdersAndMatchesFreshSolves)
{
    // On a model this size the kept factor takes a new order with the filled nodes first once
    // three quarters of the nodes are in, with a factorisation of its own; the conductances stand
    // still, so every solve is still the factor's alone. The plate and its
    // gate have no mirror symmetry, whose twin nodes fill in one step or two by rounding alone.
    const Midplane plate = MakePlate(48.0f, 36.0f, 148, 111, 2.0f);
    const FeedNetwork net = MakeSprue(5.0f, 3.0f);
    const HeleShawSetup setup = Newtonian();
    FlowResult fast, fresh;
    FillSolveStats fastStats, freshStats;
    RunMidplaneFill(fast, net, {plate}, setup, {FillSolveMode::Incremental, &fastStats});
    RunMidplaneFill(fresh, net, {plate}, setup, {FillSolveMode::Fresh, &freshStats});
    ASSERT_TRUE(fast.filled && fresh.filled) << fast.message << " / " << fresh.message;
    ASSERT_GE(fast.nodeCount, 16688);
    EXPECT_EQ(fastStats.factorisations, 2);
    EXPECT_EQ(fastStats.analyses, 2);
    EXPECT_EQ(fastStats.iterations, 0);
    EXPECT_EQ(fast.fillSteps, fresh.fillSteps);
    ExpectFreshSolutions(fast, fresh);
    EXPECT_NEAR(fast.fillTime, fresh.fillTime, 1e-6 * fresh.fillTime);
}

TEST(FillStage, KeptFactorFillsASymmetricPlateLikeFreshSolves)
{
    // A square plate gated at a corner is symmetric about its diagonal: its mirror-image front
    // nodes tie for the step, and the kept factor's rounding (or a solve stopped short of exact)
    // must not take one of a pair and leave the other, or the fill goes another way.
    const Midplane plate = MakePlate(40.0f, 40.0f, 80, 80, 2.0f);
    const FeedNetwork net = MakeSprue(0.0f, 0.0f);
    const HeleShawSetup setup = Newtonian();
    FlowResult fast, fresh;
    RunMidplaneFill(fast, net, {plate}, setup, {FillSolveMode::Incremental});
    RunMidplaneFill(fresh, net, {plate}, setup, {FillSolveMode::Fresh});
    ASSERT_TRUE(fast.filled && fresh.filled) << fast.message << " / " << fresh.message;
    EXPECT_EQ(fast.fillSteps, fresh.fillSteps);
    ExpectFreshSolutions(fast, fresh);
    EXPECT_NEAR(fast.fillTime, fresh.fillTime, 1e-6 * fresh.fillTime);
}

TEST(FillStage, FrontNodesThatTieFillInOneStep)
{
    // One triangle gated at its apex: its two other corners mirror each other, so they take the
    // same inflow and fill together. A corner moved out by a share well below a millionth ties
    // and still fills with its twin; moved out by a thousandth, it takes a step of its own.
    struct Case {
        float wider;
        int extraSteps;
    };
    auto run = [](float wider) {
        Midplane m;
        m.partIndex = 0;
        m.name = "Part 1";
        m.nodes = {{0.0f, 0.0f, 0.0f}, {10.0f, 0.0f, 4.0f}, {10.0f, 0.0f, -4.0f * (1.0f + wider)}};
        m.triangles = {{0, 1, 2}};
        Finish(m, 2.0f);
        FlowResult r;
        RunMidplaneFill(r, MakeSprue(0.0f, 0.0f), {m}, Newtonian());
        return r;
    };
    const FlowResult even = run(0.0f);
    ASSERT_TRUE(even.filled) << even.message;
    EXPECT_EQ(even.parts[0].fillTimes[1], even.parts[0].fillTimes[2]);
    // One step of the float coordinate, 1.2e-7.
    for (const Case& c : {Case{std::ldexp(1.0f, -23), 0}, Case{1e-3f, 1}}) {
        const FlowResult r = run(c.wider);
        ASSERT_TRUE(r.filled) << r.message;
        EXPECT_EQ(r.fillSteps, even.fillSteps + c.extraSteps) << c.wider;
        if (c.extraSteps == 0)
            EXPECT_EQ(r.parts[0].fillTimes[1], r.parts[0].fillTimes[2]) << c.wider;
        else
            EXPECT_NE(r.parts[0].fillTimes[1], r.parts[0].fillTimes[2]) << c.wider;
    }
}

TEST(FillStage, FailuresAndCeiling)
{
    {
        // A viscosity law that yields no number: the solve fails instead of the front stalling.
        Strip s;
        HeleShawSetup setup;
        setup.viscosityModel = [](double) { return std::nan(""); };
        FlowResult r;
        RunMidplaneFill(r, s.net, s.parts, setup);
        EXPECT_FALSE(r.valid);
        EXPECT_EQ(r.message, "Pressure solve failed.");
        EXPECT_FALSE(r.filled);
    }
    {
        // A zero target time ends as a short shot rather than looping on the frame clock.
        Strip s;
        HeleShawSetup setup = Newtonian();
        setup.targetFillTime = 0.0;
        FlowResult r;
        RunMidplaneFill(r, s.net, s.parts, setup);
        EXPECT_TRUE(r.valid);
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.message.rfind("Short shot: at the machine pressure limit the fill slowed past 10x", 0), 0u);
    }
    {
        // A thin thermal sheet needs more than the 400 MPa ceiling of a run without a machine limit.
        const Midplane sheet = MakePlate(100.0f, 10.0f, 100, 5, 0.2f);
        const FeedNetwork net = MakeSprue(0.0f, 5.0f);
        HeleShawSetup setup = ThermalPP();
        setup.targetFillTime = 0.02;
        FlowResult r;
        RunMidplaneFill(r, net, {sheet}, setup);
        ASSERT_TRUE(r.valid) << r.message;
        EXPECT_TRUE(r.pressureLimited);
        for (float p : r.seriesPressureMPa)
            ASSERT_LE(p, 400.0f * (1 + 1e-6f));
        ASSERT_FALSE(r.warnings.empty());
        EXPECT_EQ(r.warnings.back(), "No machine pressure limit was set; the fill hit the 400 MPa safety ceiling.");
    }
}
