// Packing, holding and cooling after a full 3D fill: the Tait law's pack mass, the step schedule,
// the hold and seal rules, gate freezing against the cylinder's closed form, the timeline budget.
#include <cmath>
#include <numbers>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "flow3d/Fill3DPacking.h"
#include "flow3d/Fill3DSolver.h"
#include "flow3d/tests/FillFixtures.h"

using Flow3D::FillSetup;

namespace {

// A plate 4 x 1 x 2 mm fed over x = 0.
const TaggedMesh& Plate() {
    static const TaggedMesh m = EndFedBox(4, 1, 2, 8, 2, 4);
    return m;
}

FillSetup PackSetup() { return ThermalPackSetup(); }

Fill3DResult RunFill(const TaggedMesh& m, const FillSetup& setup) {
    Fill3DResult r;
    Flow3D::SolveFill3D(r, m.mesh, m.mesh.neighbours, m.tags, setup);
    return r;
}

// Melt-domain Tait density written out (kg/m^3), T in K, p in Pa.
double MeltDensity(const TestMaterial::Tait& t, double temperature, double pressure) {
    const double v0 = t.b1m + t.b2m * (temperature - t.b5);
    const double b = t.b3m * std::exp(-t.b4m * (temperature - t.b5));
    return 1.0 / (v0 * (1.0 - t.c * std::log(1.0 + pressure / b)));
}
double SolidDensity(const TestMaterial::Tait& t, double temperature) {
    return 1.0 / (t.b1s + t.b2s * (temperature - t.b5));
}

// Steps of 0.02 s growing by 1.25 up to 0.25 s, the last cut to end at `hold`.
int ScheduledSteps(double hold) {
    int steps = 0;
    double d = 0, dt = 0.02;
    while (d < hold - 1e-9) {
        if (d + dt > hold - 1e-9) dt = hold - d;
        d += dt;
        ++steps;
        dt = std::min(1.25 * dt, 0.25);
    }
    return steps;
}

TEST(PackAndCool, PacksToTheTaitDensityAtThePackPressure) {
    const FillSetup setup = PackSetup();
    const Fill3DResult r = RunFill(Plate(), setup);
    ASSERT_TRUE(r.completed) << r.message;
    EXPECT_EQ(r.message, "Filled.");
    ASSERT_TRUE(r.packed) << r.packMessage;
    EXPECT_DOUBLE_EQ(r.packPressure, 50.0);

    // Every node ends the hold at the pack pressure.
    int lastHold = -1;
    for (size_t i = 0; i < r.timeline.size(); ++i)
        if (r.timeline[i].phase == static_cast<int32_t>(FlowPhase::Pack)) lastHold = static_cast<int>(i);
    ASSERT_GE(lastHold, 0);
    EXPECT_FLOAT_EQ(r.timeline[lastHold].inletPressure, 50.0f);
    const auto& held = r.pressureFrames[static_cast<size_t>(r.timeline[lastHold].fieldFrame)];
    for (float p : held) EXPECT_NEAR(p, 50.0, 0.5);

    const double t = setup.thermal.meltTemperature;
    const double packed = MeltDensity(setup.pack.tait, t, 50e6), loose = MeltDensity(setup.pack.tait, t, 0);
    const double expected = r.meshVolume * (packed - loose) * 1e-6;
    EXPECT_NEAR(r.packedMass, expected, 0.03 * expected);
    EXPECT_LT(r.massCheckError, 1.0);
    EXPECT_NEAR(r.shotMass, r.meshVolume * packed * 1e-6, 0.01 * r.shotMass);
    const double shrinkage = (1.0 - packed / SolidDensity(setup.pack.tait, 23 + 273.15)) * 100;
    EXPECT_NEAR(r.shrinkageMean, shrinkage, 0.03 * std::fabs(shrinkage));
    EXPECT_LE(r.shrinkageMin, r.shrinkageMean);
    EXPECT_GE(r.shrinkageMax, r.shrinkageMean);

    // Timed hold of 5 s, the step before it cut to end there; cooling stops at once at 5 s.
    EXPECT_EQ(r.packSteps, ScheduledSteps(5.0));
    EXPECT_DOUBLE_EQ(r.holdDuration, 5.0);
    EXPECT_NEAR(r.packEndTime, r.fillDuration + 5.0, 1e-9);
    EXPECT_GE(r.packSolves, r.packSteps);
    EXPECT_EQ(r.timeSteps, static_cast<int32_t>(r.timeline.size()));
    EXPECT_FALSE(r.ejectable);
    EXPECT_EQ(r.ejectionTime, -1.0);
    EXPECT_EQ(r.packMessage, "Stopped before every node reached the ejection temperature.");
    EXPECT_EQ(r.cautions.back(), "Cooling stopped 5 s after the fill before all the melt was below the ejection temperature.");
}

// The mean is over the fill's own solves, so packing afterwards leaves it as it was.
TEST(PackAndCool, MeanIterationsAreTheFillSolves) {
    FillSetup setup = PackSetup();
    setup.pack.holdTime = 0.2;
    setup.pack.maxCoolTime = 0.2;
    const Fill3DResult packed = RunFill(Plate(), setup);
    setup.pack.enabled = false;
    const Fill3DResult fillOnly = RunFill(Plate(), setup);
    ASSERT_TRUE(packed.packed);
    ASSERT_GT(packed.packSolves, 0);
    EXPECT_EQ(packed.linearSolves - packed.packSolves, fillOnly.linearSolves);
    EXPECT_DOUBLE_EQ(packed.meanIterations, fillOnly.meanIterations);
    EXPECT_GT(fillOnly.meanIterations, 0.0);
}

TEST(PackAndCool, PackFractionOfTheFillPeak) {
    FillSetup setup = PackSetup();
    setup.pack.packPressure = 0;
    setup.pack.packFraction = 0.8;
    setup.pack.holdTime = 0.1;
    setup.pack.maxCoolTime = 0.1;
    const Fill3DResult r = RunFill(Plate(), setup);
    ASSERT_TRUE(r.packed);
    EXPECT_DOUBLE_EQ(r.packPressure, 0.8 * r.peakInletPressure);
}

TEST(PackAndCool, WithoutGatesTheHoldEndsWhenTheInflowDiesAway) {
    FillSetup setup = PackSetup();
    setup.pack.holdTime = 0;
    setup.pack.maxCoolTime = 10;
    const Fill3DResult r = RunFill(Plate(), setup);
    ASSERT_TRUE(r.packed);
    EXPECT_TRUE(r.gatesSealed);
    int lastHold = -1;
    for (size_t i = 0; i < r.timeline.size(); ++i)
        if (r.timeline[i].phase == static_cast<int32_t>(FlowPhase::Pack)) lastHold = static_cast<int>(i);
    ASSERT_GE(lastHold, 0);
    EXPECT_NEAR(r.sealTime, r.timeline[lastHold].time, 1e-5);
    EXPECT_NEAR(r.holdDuration, r.sealTime - r.fillDuration, 1e-5);
    EXPECT_LT(r.holdDuration, 10.0);
    ASSERT_EQ(r.regionSealTime.size(), 1u);
    EXPECT_FLOAT_EQ(r.regionSealTime[0], static_cast<float>(r.sealTime));
}

// Centre temperature of a cylinder cooled at its wall reaches `theta` (of the initial excess)
// at this a t / r^2 (Bessel series).
double CylinderCentreTime(double theta) {
    auto centre = [](double tau) {
        double sum = 0;
        for (int n = 1; n <= 30; ++n) {
            double x = (n - 0.25) * std::numbers::pi;  // zero of J0 by Newton from its asymptote
            for (int i = 0; i < 20; ++i) x += std::cyl_bessel_j(0.0, x) / std::cyl_bessel_j(1.0, x);
            sum += 2.0 / (x * std::cyl_bessel_j(1.0, x)) * std::exp(-x * x * tau);
        }
        return sum;
    };
    double lo = 1e-4, hi = 5;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (centre(mid) > theta ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

TEST(PackAndCool, GateSealsAfterItsCentreFreezes) {
    FillSetup setup = PackSetup();
    setup.thermal.wallTemperature = 323.15;
    setup.feedNodeCount = 2;
    setup.regionFeedNode = {1};
    FeedBeam gate;
    gate.nodeA = 0;
    gate.nodeB = 1;
    gate.length = 1;
    gate.section = ChannelSection::Circle(1.0f);
    setup.feedBeams = {gate};
    setup.pack.gateRadius = {0.0, 0.5};
    setup.pack.holdTime = 0;
    setup.pack.maxCoolTime = 30;
    const Fill3DResult r = RunFill(Plate(), setup);
    ASSERT_TRUE(r.completed) << r.message;
    ASSERT_TRUE(r.packed) << r.packMessage;
    ASSERT_TRUE(r.gatesSealed);
    const auto& th = setup.thermal;
    const double theta = (th.noFlowTemperature - th.wallTemperature) / (th.meltTemperature - th.wallTemperature);
    const double diffusivity = th.conductivity / th.volumetricHeatCapacity;
    const double closed = CylinderCentreTime(theta) * 0.5e-3 * 0.5e-3 / diffusivity;
    const double sealed = r.sealTime - r.fillDuration;
    EXPECT_GE(sealed, closed);
    EXPECT_LE(sealed, 1.4 * closed);
    EXPECT_NEAR(r.holdDuration, sealed, 1e-6);
    ASSERT_EQ(r.regionSealTime.size(), 1u);
    EXPECT_FLOAT_EQ(r.regionSealTime[0], static_cast<float>(r.sealTime));
    // The cold mould takes the thin plate to the ejection temperature.
    EXPECT_TRUE(r.ejectable);
    EXPECT_EQ(r.packMessage, "Packed and cooled to the ejection temperature.");
    EXPECT_GT(r.ejectionTime, r.fillDuration);
    for (float e : r.ejectionTimes) EXPECT_LE(e, r.ejectionTime);
}

TEST(PackAndCool, GateThatNeverFreezesEndsTheHoldAtItsLongest) {
    FillSetup setup = PackSetup();
    setup.feedNodeCount = 2;
    setup.regionFeedNode = {1};
    FeedBeam gate;
    gate.nodeA = 0;
    gate.nodeB = 1;
    gate.length = 1;
    gate.section = ChannelSection::Circle(1.0f);
    setup.feedBeams = {gate};
    setup.pack.gateRadius = {0.0, 0.5};
    setup.pack.holdTime = 0;
    setup.pack.maxHoldTime = 1.0;
    setup.pack.maxCoolTime = 1.5;
    const Fill3DResult r = RunFill(Plate(), setup);
    ASSERT_TRUE(r.packed);
    EXPECT_GE(r.holdDuration, 1.0 - 1e-9);
    EXPECT_LT(r.holdDuration, 1.25);
    EXPECT_FALSE(r.gatesSealed);
    EXPECT_EQ(r.sealTime, -1.0);
    EXPECT_FLOAT_EQ(r.regionSealTime[0], -1.0f);
}

TEST(PackAndCool, TimelineKeepsToItsBudget) {
    FillSetup setup = PackSetup();
    setup.pack.holdTime = 1.0;
    setup.pack.maxCoolTime = 4.0;
    setup.pack.maxPackFrames = 5;
    const Fill3DResult r = RunFill(Plate(), setup);
    ASSERT_TRUE(r.packed);
    size_t first = 0;
    while (first < r.timeline.size() && r.timeline[first].phase == static_cast<int32_t>(FlowPhase::Fill)) ++first;
    const size_t packEntries = r.timeline.size() - first;
    EXPECT_GT(r.packSteps, 20);
    EXPECT_LE(packEntries, 10u);
    EXPECT_GE(packEntries, 5u);
    EXPECT_NEAR(r.timeline.back().time, r.packEndTime, 1e-5);
    for (size_t i = first; i < r.timeline.size(); ++i) {
        EXPECT_EQ(r.timeline[i].fieldFrame, r.timeline[first].fieldFrame + static_cast<int32_t>(i - first));
        if (i > first) EXPECT_GT(r.timeline[i].time, r.timeline[i - 1].time);
    }
    EXPECT_EQ(r.pressureFrames.size(), static_cast<size_t>(r.timeline.back().fieldFrame) + 1);
    EXPECT_EQ(r.temperatureFrames.size(), r.pressureFrames.size());
    EXPECT_EQ(r.frozenSkinFrames.size(), r.pressureFrames.size());
}

TEST(PackAndCool, NeedsTaitData) {
    FillSetup setup = PackSetup();
    setup.pack.tait = TestMaterial::Tait{};
    const Fill3DResult r = RunFill(Plate(), setup);
    ASSERT_TRUE(r.completed);
    EXPECT_FALSE(r.packed);
    EXPECT_EQ(r.packMessage, "Packing needs the melt's pvT (Tait) data.");
    EXPECT_EQ(r.cautions.back(), "Packing needs the melt's pvT (Tait) data.");
    EXPECT_EQ(r.message, "Filled.");
}

TEST(PackAndCool, OnlyWithTheThermalModel) {
    FillSetup setup = PackSetup();
    setup.thermal.enabled = false;
    const Fill3DResult r = RunFill(Plate(), setup);
    ASSERT_TRUE(r.completed);
    EXPECT_FALSE(r.packed);
    EXPECT_EQ(r.packSteps, 0);
}

TEST(PackAndCool, CancelledWhilePacking) {
    FillSetup setup = PackSetup();
    double fillMax = 0;
    int packCalls = 0;
    setup.progress = [&](double fraction, double) {
        if (fraction <= 0.5) {
            fillMax = std::max(fillMax, fraction);
            return true;
        }
        return ++packCalls < 3;
    };
    const Fill3DResult r = RunFill(Plate(), setup);
    EXPECT_TRUE(r.completed);
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.packed);
    EXPECT_EQ(r.packMessage, "Cancelled while packing.");
    EXPECT_EQ(r.message, "Filled.");
    EXPECT_EQ(r.packSteps, 3);
    EXPECT_DOUBLE_EQ(fillMax, 0.5);
    // The user stopped the cooling, not its time limit.
    for (const std::string& c : r.cautions) EXPECT_EQ(c.find("Cooling stopped"), std::string::npos) << c;
}

// A cancel raised while packing is seen by the next pack solve, before the step's progress.
TEST(PackAndCool, CancelRequestStopsThePackSolve) {
    FillSetup setup = PackSetup();
    bool stop = false;
    int packCalls = 0;
    setup.progress = [&](double fraction, double) {
        if (fraction > 0.5 && ++packCalls == 2) stop = true;
        return true;
    };
    setup.cancelRequested = [&] { return stop; };
    const Fill3DResult r = RunFill(Plate(), setup);
    EXPECT_TRUE(r.completed);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.packMessage, "Cancelled while packing.");
    EXPECT_EQ(r.message, "Filled.");
    EXPECT_EQ(r.packSteps, 2);
    EXPECT_EQ(packCalls, 2);
}

TEST(TaitLaw, CompressibilityIsTheDensitySlope) {
    const TestMaterial::Tait t = PolypropyleneTait();
    for (double temperature : {380.0, 503.15})
        for (double p : {0.0, 2e7, 8e7}) {
            const double h = 1e3;
            const double slope = (Flow3D::TaitDensity(t, temperature, p + h) - Flow3D::TaitDensity(t, temperature, p)) / h;
            EXPECT_NEAR(Flow3D::TaitCompressibility(t, temperature, p), slope, 1e-3 * slope) << temperature << " " << p;
        }
    EXPECT_NEAR(Flow3D::TaitDensity(t, 503.15, 5e7), MeltDensity(t, 503.15, 5e7), 1e-9);
    EXPECT_DOUBLE_EQ(Flow3D::TaitDensity(t, 503.15, -1e6), Flow3D::TaitDensity(t, 503.15, 0));
}

// A 3 mm cube (6 cells a side) in a 50 °C mould, a 1 s hold, cooled to ejection.
FillSetup ColdCubeSetup() {
    FillSetup setup = PackSetup();
    setup.thermal.wallTemperature = 323.15;
    setup.pack.holdTime = 1;
    setup.pack.maxCoolTime = 20;
    setup.injectionRate = 27;
    return setup;
}

// Runs the cube with the per-step profile on; `trace` gets the profile's lines.
Fill3DResult RunColdCube(const FillSetup& setup, std::string& trace) {
    setenv("PLENVOX_FLOW3D_PROFILE", "2", 1);
    testing::internal::CaptureStderr();
    const Fill3DResult r = RunFill(EndFedBox(3, 3, 3, 6, 6, 6), setup);
    trace = testing::internal::GetCapturedStderr();
    unsetenv("PLENVOX_FLOW3D_PROFILE");
    return r;
}

}  // namespace

// A 3 mm cube in a cold mould: as the skin freezes, single nodes' own pressure comes out below
// zero while, held at zero, they overfill, so the void set flips back and forth within a step.
// The step stops at the first flip back instead of repeating the pair to the cap of 6 solves.
TEST(PackAndCool, AVoidSetFlippingBackAndForthIsNotSolvedAgain) {
    std::string trace;
    const Fill3DResult r = RunColdCube(ColdCubeSetup(), trace);
    ASSERT_TRUE(r.packed) << r.packMessage;
    EXPECT_TRUE(r.ejectable);

    int steps = 0, twoSolves = 0, most = 0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        int phase = 0, solves = 0;
        double t = 0, dt = 0;
        if (std::sscanf(line.c_str(), "pack phase %d t %lf dt %lf solves %d", &phase, &t, &dt, &solves) != 4) continue;
        ++steps;
        twoSolves += solves == 2;
        most = std::max(most, solves);
    }
    EXPECT_EQ(steps, r.packSteps);
    EXPECT_GT(twoSolves, 0);
    EXPECT_LT(most, 6);
}

// Before each progress report the solver tells how much it has solved so far: each step adds its
// solves and the unknowns of each, so a step that solves the void set again tells twice as much
// (the per-step profile counts the same solves independently).
TEST(PackAndCool, EachReportTellsTheUnknownsSolvedSoFar) {
    FillSetup setup = ColdCubeSetup();
    double told = -1.0;
    int64_t toldSolves = 0;
    int toldTimes = 0;
    std::vector<double> atReports, solvesAtReports;
    setup.solverWork = [&](double work, int64_t solves) {
        told = work;
        toldSolves = solves;
        ++toldTimes;
    };
    setup.progress = [&](double, double) {
        atReports.push_back(told);
        solvesAtReports.push_back(static_cast<double>(toldSolves));
        return true;
    };
    std::string trace;
    const Fill3DResult r = RunColdCube(setup, trace);
    ASSERT_TRUE(r.packed) << r.packMessage;
    EXPECT_EQ(toldTimes, static_cast<int>(atReports.size()));

    // Each traced step's solves times its system's unknowns, summed up to the steps reported.
    std::vector<double> traced, solvesTraced;
    std::vector<int> solvesOf;
    double sum = 0.0, solvesSum = 0.0;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        char what[8] = {};
        int phase = 0, solves = 0;
        long long iterations = 0, size = 0;
        double t = 0, dt = 0;
        if (std::sscanf(line.c_str(), "%7s phase %d t %lf dt %lf solves %d iterations %lld size %lld", what, &phase, &t,
                        &dt, &solves, &iterations, &size) != 7)
            continue;
        sum += static_cast<double>(solves) * static_cast<double>(size);
        solvesSum += solves;
        traced.push_back(sum);
        solvesTraced.push_back(solvesSum);
        solvesOf.push_back(solves);
    }
    // A step that fills its last front nodes without a solve reports the same work again.
    ASSERT_GT(atReports.size(), 20u);
    size_t j = 0;
    int twice = 0;
    for (size_t i = 0; i < atReports.size(); ++i) {
        while (j < traced.size() && traced[j] < atReports[i]) twice += solvesOf[j++] >= 2;
        ASSERT_LT(j, traced.size()) << "report " << i;
        EXPECT_DOUBLE_EQ(atReports[i], traced[j]) << "report " << i;
        EXPECT_EQ(solvesAtReports[i], solvesTraced[j]) << "report " << i;
    }
    EXPECT_GE(j + 2, traced.size()) << "every step but the last is told";
    EXPECT_GT(twice, 0) << "a step that solved again";
}

// A bar 8 x 1.5 x 1.5 mm fed over its end, held at 150 MPa in a cold mould: when the hold ends
// the packed melt flows back out of the inlet through the nodes beside it, which void; more
// flowed out of one of them than it held (a shrinkage of 142 %). A node gives at most what it
// has: no mass below zero, no shrinkage above 100 %, and the melt that left is the mass lost.
TEST(PackAndCool, NoNodeGivesMoreMeltThanItHolds) {
    FillSetup setup = PackSetup();
    setup.thermal.wallTemperature = 323.15;
    setup.pack.packPressure = 150;
    setup.pack.holdTime = 0.5;
    setup.pack.maxCoolTime = 30;
    setup.injectionRate = 20;
    const Fill3DResult r = RunFill(EndFedBox(8, 1.5, 1.5, 16, 3, 3), setup);
    ASSERT_TRUE(r.packed) << r.packMessage;
    EXPECT_TRUE(r.ejectable);
    EXPECT_LE(r.shrinkageMax, 100.0 + 1e-6);
    for (size_t i = 0; i < r.shrinkage.size(); ++i) EXPECT_LE(r.shrinkage[i], 100.0f + 1e-4f) << "node " << i;
    EXPECT_GT(r.shotMass, 0.0);
    EXPECT_LT(r.massCheckError, 1.5);
}
