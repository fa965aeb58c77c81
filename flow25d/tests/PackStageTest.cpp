// Packing and cooling of a 2 mm plate of generic polypropylene in P20 steel, against the slab cooling
// law and the Tait equation of state computed here from the material data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "flow25d/FillStage.h"
#include "flow25d/PackStage.h"
#include "flow25d/melt/MeltModels.h"
#include "flow25d/tests/FlowFixtures.h"

using namespace flowfixtures;

namespace {

// 20 × 10 × 2 plate, 1 mm cells, fed through a sprue at the middle of the x = 0 end.
struct Plate {
    std::vector<Midplane> parts{MakePlate(20.0f, 10.0f, 20, 10, 2.0f)};
    FeedNetwork net = MakeSprue(0.0f, 5.0f);
};

HeleShawSetup PackedPP() { return PackedGenericPP(); }

FlowResult RunPacked(const HeleShawSetup& setup)
{
    Plate p;
    FlowResult r;
    RunMidplaneFill(r, p.net, p.parts, setup);
    return r;
}

/// First-mode centre cooling of a slab of thickness h (m) from Tm to T with the wall at Tw.
double SlabTime(double h, double alpha, double Tm, double Tw, double T)
{
    return h * h / (std::numbers::pi * std::numbers::pi * alpha) *
           std::log(4.0 / std::numbers::pi * (Tm - Tw) / (T - Tw));
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TEST(PackStage, NodeMassFollowsTait)
{
    const TestMaterial::Tait& tait = kGenericTestMaterial.pvt;
    LayerGrid grid;
    LayerGrid::Build(grid, 4, 0.5);
    // Melt, near-transition melt, solid and cold solid layers.
    const std::vector<double> T = {500.0, 430.0, 380.0, 300.0};
    const std::vector<double> volume = {6.0};
    const std::vector<uint8_t> planar = {0};
    FlowThermalContext c{&planar, &T, 4, &grid, &tait, &volume};
    for (double p : {0.0, 3e7, 8e7}) {
        double expected = 0.0, slope = 0.0;
        for (int l = 0; l < 4; ++l) {
            const double v = tait.SpecificVolume(T[l], p);
            expected += grid.weights[0][l] * 6.0 / v;
            // d(1/v)/dp of v = v0 (1 − C ln(1 + p/B)): C v0 / ((B + p) v²).
            const bool melt = T[l] > tait.b5 + tait.b6 * p;
            const double v0 = (melt ? tait.b1m : tait.b1s) + (melt ? tait.b2m : tait.b2s) * (T[l] - tait.b5);
            const double B = (melt ? tait.b3m : tait.b3s) * std::exp(-(melt ? tait.b4m : tait.b4s) * (T[l] - tait.b5));
            slope += grid.weights[0][l] * 6.0 * tait.c * v0 / ((B + p) * v * v);
        }
        double derivative = 0.0;
        const double mass = c.NodeMass(0, p, &derivative);
        EXPECT_NEAR(mass, expected, 1e-12 * expected) << p;
        EXPECT_NEAR(derivative, slope, 1e-12 * slope) << p;
        const double h = 1e3;
        const double fd = p > 0.0 ? (c.NodeMass(0, p + h) - c.NodeMass(0, p - h)) / (2.0 * h)
                                  : (c.NodeMass(0, h) - c.NodeMass(0, 0.0)) / h;
        EXPECT_NEAR(derivative, fd, (p > 0.0 ? 1e-6 : 1e-4) * std::fabs(fd)) << p;
        // µg: mm³ over m³/kg.
        EXPECT_GT(mass, 6.0 / 0.00135);
        EXPECT_LT(mass, 6.0 / 0.00100);
    }
    EXPECT_EQ(c.NodeMass(0, -5e6), c.NodeMass(0, 0.0));
    FlowThermalContext none{&planar, &T, 0, &grid, &tait, &volume};
    double d = 1.0;
    EXPECT_EQ(none.NodeMass(0, 1e7, &d), 0.0);
    EXPECT_EQ(d, 0.0);
}

TEST(PackStage, CoolsAndFreezesAtTheSlabTimes)
{
    HeleShawSetup setup = PackedPP();
    setup.holdTime = 0.0; // until the entry freezes
    const FlowResult r = RunPacked(setup);
    ASSERT_TRUE(r.valid) << r.message;
    ASSERT_TRUE(r.filled);
    ASSERT_TRUE(r.packed);
    EXPECT_TRUE(r.ejectable) << r.packMessage;
    EXPECT_EQ(r.message, "Fill complete.");

    const double alpha = setup.meltConductivity / (setup.meltDensity * setup.meltSpecificHeat);
    const double melt = std::sqrt(setup.meltConductivity * setup.meltDensity * setup.meltSpecificHeat);
    const double Tw = ContactTemperature(503.15, melt, 313.15, setup.mouldEffusivity);
    EXPECT_NEAR(r.contactTemperatureC, Tw - 273.15, 1e-3);
    const double h = 2e-3;
    const double cool = SlabTime(h, alpha, 503.15, Tw, setup.ejectionTemperature + 273.15);
    const double freeze = SlabTime(h, alpha, 503.15, Tw, setup.noFlowTemperature + 273.15);

    const FlowPartResult& part = r.parts[0];
    ASSERT_EQ(part.ejectionTimes.size(), part.fillTimes.size());
    const float lastFill = part.maxFillTime;
    int checked = 0;
    for (size_t i = 0; i < part.fillTimes.size(); ++i) {
        ASSERT_GE(part.ejectionTimes[i], 0.0f) << i;
        if (part.fillTimes[i] < lastFill - 1e-6f)
            continue;
        EXPECT_NEAR(part.ejectionTimes[i] - part.fillTimes[i], cool, 0.04 * cool) << i;
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_NEAR(r.ejectionTime, part.partEjectionTime, 1e-6);
    EXPECT_NEAR(r.endTime, r.packSeriesTime.back(), 1e-5);

    // The entry keeps receiving hot melt while it is held, so it freezes no earlier than a slab.
    ASSERT_TRUE(r.gatesFrozen);
    const float entryFill = part.fillTimes[static_cast<size_t>(part.entryNodes[0])];
    EXPECT_GE(r.gateFreezeTime - entryFill, 0.97 * freeze);
    EXPECT_LT(r.gateFreezeTime, r.ejectionTime);
    EXPECT_NEAR(r.holdTime, r.gateFreezeTime - r.fillTime, 1e-4);
    // The sprue is no gate: no feed edge carries a freeze time.
    for (const FeedEdgeResult& e : r.feedEdges)
        EXPECT_EQ(e.freezeTime, -1.0f);

    EXPECT_NEAR(r.packMassBalancePercent, 0.0, 1e-6);
    EXPECT_LT(r.packResidualPercent, 0.5);
    EXPECT_GT(r.packSolves, 0);
    EXPECT_GT(part.meanShrinkagePercent, 0.0f);
    EXPECT_LE(part.minShrinkagePercent, part.meanShrinkagePercent);
    EXPECT_GE(part.maxShrinkagePercent, part.meanShrinkagePercent);
    EXPECT_NEAR(part.mass, r.partMass, 1e-6);
    char text[128];
    std::snprintf(text, sizeof text, "Packed at %.1f MPa for %.2f s; every part reached the ejection temperature.",
                  r.packPressureMPa, r.holdTime);
    EXPECT_EQ(r.packMessage, text);
    // Pack pressure of 0 in the setup: the fraction of the fill peak.
    EXPECT_NEAR(r.packPressureMPa, 0.8 * r.peakPressureMPa, 1e-4 * r.peakPressureMPa);
}

TEST(PackStage, FixedHoldStepsAndRelease)
{
    HeleShawSetup setup = PackedPP();
    setup.holdTime = 5.0;
    setup.packPressure = 30.0;
    setup.packFrames = 1000;
    const FlowResult r = RunPacked(setup);
    ASSERT_TRUE(r.packed) << r.message;
    EXPECT_NEAR(r.holdTime, 5.0, 1e-5);
    EXPECT_FLOAT_EQ(r.packPressureMPa, 30.0f);

    // Steps 0.02, × 1.25 up to 0.25, the last held one cut to end at 5 s, then 0.02 again.
    std::vector<double> expected;
    double dt = 0.02, elapsed = 0.0;
    while (true) {
        if (5.0 - 1e-9 < elapsed + dt)
            dt = std::max(5.0 - elapsed, 1e-4);
        expected.push_back(dt);
        elapsed += dt;
        if (!(elapsed < 5.0 - 1e-9))
            break;
        dt = std::min(dt * 1.25, 0.25);
    }
    ASSERT_GT(r.packSeriesTime.size(), expected.size() + 2);
    double previous = r.fillTime;
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(r.packSeriesTime[k] - previous, expected[k], 2e-5) << k;
        EXPECT_FLOAT_EQ(r.packSeriesPressureMPa[k], 30.0f) << k;
        previous = r.packSeriesTime[k];
    }
    EXPECT_LT(expected.back(), 0.25);
    EXPECT_NEAR(r.packSeriesTime[expected.size() - 1] - r.fillTime, 5.0, 1e-5);
    EXPECT_NEAR(r.packSeriesTime[expected.size()] - previous, 0.02, 2e-5);
    EXPECT_NEAR(r.packSeriesTime[expected.size() + 1] - r.packSeriesTime[expected.size()], 0.025, 2e-5);
    for (size_t k = expected.size(); k < r.packSeriesTime.size(); ++k)
        EXPECT_EQ(r.packSeriesPressureMPa[k], 0.0f) << k;

    // Series and frames: the fill, then phase 1 while held and 2 after.
    const size_t fillSeries = r.seriesTime.size() - r.packSeriesTime.size();
    EXPECT_EQ(r.seriesFillFraction.back(), 1.0f);
    EXPECT_FLOAT_EQ(r.seriesPressureMPa[fillSeries], 30.0f);
    EXPECT_EQ(r.seriesPressureMPa.back(), 0.0f);
    int phase = 0;
    size_t packFrames = 0;
    for (const FlowFrame& f : r.frames) {
        EXPECT_GE(f.phase, phase);
        phase = f.phase;
        if (f.phase == 1)
            EXPECT_LE(f.time, r.fillTime + 5.0 + 1e-4);
        if (f.phase == 2)
            EXPECT_GT(f.time, r.fillTime + 5.0);
        packFrames += f.phase > 0 ? 1 : 0;
    }
    EXPECT_EQ(phase, 2);
    EXPECT_EQ(packFrames, r.packSeriesTime.size());
    EXPECT_EQ(r.parts[0].framePressureMPa.size(), r.frames.size());
}

TEST(PackStage, PackPressureBuysMassAndLessShrinkage)
{
    HeleShawSetup low = PackedPP(), high = PackedPP();
    low.packFrames = 0;
    low.packPressure = 20.0;
    high.packPressure = 60.0;
    const FlowResult a = RunPacked(low), b = RunPacked(high);
    ASSERT_TRUE(a.packed && b.packed);
    for (const FlowResult* r : {&a, &b}) {
        EXPECT_NEAR(r->packMassBalancePercent, 0.0, 1e-6);
        EXPECT_LT(r->packResidualPercent, 0.5);
        EXPECT_GT(r->packedMass, 0.0f);
    }
    EXPECT_LT(b.parts[0].meanShrinkagePercent, a.parts[0].meanShrinkagePercent - 0.5f);
    EXPECT_GT(b.partMass, a.partMass);
    EXPECT_GT(b.packedMass, a.packedMass);
}

TEST(PackStage, NoPackPressureShrinksNoMoreThanTheHotMelt)
{
    HeleShawSetup setup = PackedPP();
    setup.packPressure = 0.0;
    setup.packFraction = 0.0;
    setup.viscousHeating = 0;
    const FlowResult r = RunPacked(setup);
    ASSERT_TRUE(r.packed);
    EXPECT_EQ(r.packPressureMPa, 0.0f);
    const TestMaterial::Tait& t = setup.tait;
    const double bound = 100.0 * (1.0 - t.SpecificVolume(setup.roomTemperature + 273.15, 0.0) /
                                            t.SpecificVolume(setup.meltTemperature + 273.15, 0.0));
    const FlowPartResult& part = r.parts[0];
    for (size_t i = 0; i < part.shrinkagePercents.size(); ++i)
        ASSERT_LE(part.shrinkagePercents[i], bound + 1e-3) << i;
    EXPECT_GT(part.maxShrinkagePercent, 0.5 * bound);
    EXPECT_NEAR(r.packMassBalancePercent, 0.0, 1e-6);
}

TEST(PackStage, TimeLimitCancelAndFrameThinning)
{
    {
        HeleShawSetup setup = PackedPP();
        setup.holdTime = 5.0;
        setup.maxPackTime = 2.0;
        setup.packFrames = 3;
        const FlowResult r = RunPacked(setup);
        ASSERT_TRUE(r.valid && r.packed);
        EXPECT_FALSE(r.ejectable);
        EXPECT_EQ(r.ejectionTime, -1.0f);
        EXPECT_EQ(r.parts[0].partEjectionTime, -1.0f);
        EXPECT_TRUE(EndsWith(r.packMessage, "; stopped before every part could be ejected.")) << r.packMessage;
        EXPECT_GE(r.endTime - r.fillTime, 2.0f - 1e-5f);
        EXPECT_NEAR(r.holdTime, r.endTime - r.fillTime, 1e-5);
        EXPECT_EQ(r.packSteps, static_cast<int32_t>(r.packSeriesTime.size()));
        // At most 2 × budget + 1 packing frames, the newest among them.
        size_t packFrames = 0;
        for (const FlowFrame& f : r.frames)
            packFrames += f.phase > 0 ? 1 : 0;
        EXPECT_LE(packFrames, 7u);
        EXPECT_GE(packFrames, 3u);
        EXPECT_FLOAT_EQ(r.frames.back().time, r.packSeriesTime.back());
    }
    {
        HeleShawSetup setup = PackedPP();
        setup.progress = [](double f) { return f <= 0.4; };
        const FlowResult r = RunPacked(setup);
        ASSERT_TRUE(r.valid);
        EXPECT_TRUE(r.packed);
        EXPECT_TRUE(r.cancelled);
        EXPECT_EQ(r.packMessage, "Cancelled while packing.");
        EXPECT_EQ(r.message, "Fill complete.");
        EXPECT_EQ(r.packSteps, 3);
        EXPECT_FALSE(r.ejectable);
    }
}

TEST(PackStage, NonFiniteSolveEndsTheStage)
{
    // A solid-domain law with no value at the packing pressure (log of a negative number): the
    // fill's pressures still have one, the first packing solve's do not.
    HeleShawSetup setup = PackedPP();
    setup.tait.b3s = -5e7;
    setup.packPressure = 80.0;
    const FlowResult r = RunPacked(setup);
    ASSERT_TRUE(r.valid);
    EXPECT_TRUE(r.packed);
    EXPECT_EQ(r.packMessage, "Packing solve failed (matrix not factorable).");
    EXPECT_FALSE(r.ejectable);
    EXPECT_TRUE(std::isfinite(r.partMass));
    for (float s : r.parts[0].shrinkagePercents)
        ASSERT_TRUE(std::isfinite(s));
}

TEST(PackStage, OnlyAfterACompleteThermalFillWithPackingOn)
{
    HeleShawSetup setup = PackedPP();
    setup.pack = false;
    const FlowResult r = RunPacked(setup);
    ASSERT_TRUE(r.valid);
    EXPECT_FALSE(r.packed);
    EXPECT_TRUE(r.packSeriesTime.empty());
    EXPECT_TRUE(r.parts[0].shrinkagePercents.empty());
}

TEST(PackStage, GateMonitorWritesTheEdgeFreezeTime)
{
    // Sprue, then a Ø 1.5 × 6 gate (two segments, one interior node) into the plate's x = 0 end.
    FeedNetwork net;
    const int inlet = net.AddNode({-6.0f, 10.0f, 5.0f}, FeedNodeKind::SprueInlet, -1, 0.0f, "Sprue inlet");
    const int end = net.AddNode({-6.0f, 0.0f, 5.0f}, FeedNodeKind::SprueEnd, -1, 0.0f, "Sprue end");
    const int mouth = net.AddNode({0.0f, 0.0f, 5.0f}, FeedNodeKind::GateMouth, 0, 0.0f, "Gate 1 mouth");
    const int part = net.AddNode({10.0f, 0.0f, 5.0f}, FeedNodeKind::Part, 0, 0.0f, "Part 1");
    net.AddEdge(inlet, end, FeedEdgeType::Sprue, 10.0f, ChannelSection::Circle(4.0f), 0, "Sprue");
    net.AddEdge(end, mouth, FeedEdgeType::Gate, 6.0f, ChannelSection::Circle(1.5f), 0, "Gate 1");
    net.AddEdge(mouth, part, FeedEdgeType::PartFeed, 0.0f, ChannelSection{}, 0, "");
    net.sprueInlet = inlet;
    Plate p;
    FlowResult r;
    RunMidplaneFill(r, net, p.parts, PackedPP());
    ASSERT_TRUE(r.packed) << r.message;
    ASSERT_TRUE(r.gatesFrozen);
    EXPECT_EQ(r.feedEdges[0].freezeTime, -1.0f); // the sprue is watched by no monitor
    EXPECT_FLOAT_EQ(r.feedEdges[1].freezeTime, r.gateFreezeTime);
    EXPECT_NEAR(r.holdTime, r.gateFreezeTime - r.fillTime, 1e-4);
    // No earlier than the first-mode centre cooling of a cylinder of radius 0.75 mm to no-flow:
    // t = r²/(j0² α) ln(J-coefficient × (Tm − Tw)/(Tnf − Tw)), j0 = 2.4048, coefficient 1.6020.
    const HeleShawSetup s = PackedPP();
    const double alpha = s.meltConductivity / (s.meltDensity * s.meltSpecificHeat);
    const double Tw = r.contactTemperatureC;
    const double radius = 0.75e-3, j0 = 2.404825557695773;
    const double freeze = radius * radius / (j0 * j0 * alpha) *
                          std::log(1.6019747 * (s.meltTemperature - Tw) / (s.noFlowTemperature - Tw));
    EXPECT_GE(r.gateFreezeTime - r.feedNodeFillTime[static_cast<size_t>(end)], 0.97 * freeze);
}

TEST(PackStage, HoldEndsAtTheLimitOrWithEjectableParts)
{
    {
        // A mould above the no-flow temperature: nothing freezes, the hold ends at maxHoldTime.
        HeleShawSetup setup = PackedPP();
        setup.mouldTemperature = 150.0;
        setup.mouldEffusivity = 0.0;
        setup.maxHoldTime = 1.0;
        setup.maxPackTime = 1.5;
        const FlowResult r = RunPacked(setup);
        ASSERT_TRUE(r.packed);
        EXPECT_FALSE(r.gatesFrozen);
        EXPECT_EQ(r.gateFreezeTime, -1.0f);
        EXPECT_GE(r.holdTime, 1.0f - 1e-6f);
        EXPECT_LT(r.holdTime, 1.25f);
        EXPECT_FALSE(r.ejectable);
    }
    {
        // Every node cools to ejection within a 12 s hold; the run ends on the step of the release.
        HeleShawSetup setup = PackedPP();
        setup.holdTime = 12.0;
        const FlowResult r = RunPacked(setup);
        ASSERT_TRUE(r.packed);
        EXPECT_TRUE(r.ejectable);
        EXPECT_NEAR(r.holdTime, 12.0, 1e-5);
        EXPECT_NEAR(r.endTime - r.fillTime, 12.0, 1e-5);
        EXPECT_LT(r.ejectionTime, r.fillTime + 12.0f);
        for (float p : r.packSeriesPressureMPa)
            EXPECT_GT(p, 0.0f);
    }
}

TEST(PackStage, ActiveSetSettlesAfterTheRelease)
{
    // A square plate fed at a corner: when the pressure is released the first pass holds a wide
    // region at 0, and the later passes give nodes back about a ring at a time, more than 12 passes in one step.
    const std::vector<Midplane> parts{MakePlate(30.0f, 30.0f, 30, 30, 2.0f)};
    const FeedNetwork net = MakeSprue(0.0f, 0.0f);
    FlowResult r;
    RunMidplaneFill(r, net, parts, PackedPP());
    ASSERT_TRUE(r.packed);
    EXPECT_TRUE(r.ejectable) << r.packMessage;
    EXPECT_EQ(r.packUnsettledSteps, 0);
    // Each step starts from the last one's held nodes: far fewer solves than two per step.
    EXPECT_LT(r.packSolves, 2 * r.packSteps);
}

// Held at a fixed pressure in a mould at the melt's own temperature, the cavity ends full of melt
// at the hold pressure: its mass is V / v(T, P) by the Tait law and the clamp holds P × the
// projected area. The sprue's end at the gate node is the sprue's, not the part's.
TEST(PackStage, MassAndClampForceAgainstTheHeldCavity)
{
    const double R = 20.0, span = 2.0 * std::numbers::pi / 3.0; // the arch: radius 20, ±60°
    Midplane arch = MakePlate(40.0f, 10.0f, 40, 10, 2.0f);
    for (glm::vec3& n : arch.nodes) {
        const double phi = (n.x / 40.0 - 0.5) * span;
        n = {static_cast<float>(R * std::sin(phi)), static_cast<float>(R * std::cos(phi)), n.z};
    }
    struct Case {
        const char* name;
        Midplane part;
        double volume;    // mm³: mid-surface area × 2 mm
        double projected; // mm²
        float sprueX;
    } cases[] = {
        {"plate 20 x 10 x 2", MakePlate(20.0f, 10.0f, 20, 10, 2.0f), 20.0 * 10.0 * 2.0, 20.0 * 10.0, 0.0f},
        {"arch of radius 20 over 120°", arch, R * span * 10.0 * 2.0, 2.0 * R * std::sin(span / 2.0) * 10.0, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeleShawSetup setup = PackedPP();
        setup.mouldTemperature = setup.meltTemperature; // the wall takes the melt's temperature: nothing cools
        setup.viscousHeating = 0;
        setup.packPressure = 40.0;
        setup.holdTime = 3.0;
        setup.maxPackTime = 3.0; // ends as the hold does, with the pressure still on
        setup.fillFrames = 0;
        FlowResult r;
        RunMidplaneFill(r, MakeSprue(c.sprueX, 5.0f), {c.part}, setup);
        ASSERT_TRUE(r.packed) << r.message;
        EXPECT_NEAR(r.partVolume, c.volume, 2e-3 * c.volume);
        EXPECT_NEAR(r.projectedArea, c.projected, 2e-3 * c.projected);
        const double v = setup.tait.SpecificVolume(setup.meltTemperature + 273.15, 40e6); // m³/kg
        const double grams = c.volume / v * 1e-6;
        EXPECT_NEAR(r.partMass, grams, 5e-3 * grams);
        EXPECT_NEAR(r.parts[0].mass, grams, 5e-3 * grams);
        const double tonnes = 40e6 * c.projected * 1e-6 / 9806.65;
        EXPECT_NEAR(r.clampForceTonnes, tonnes, 5e-3 * tonnes);
    }
}
