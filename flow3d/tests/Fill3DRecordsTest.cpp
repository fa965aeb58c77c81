/*
 * Pins the default values of the fill's setup, result and timeline frame records, so that a
 * changed default shows up as a failing test. It builds each record without arguments and compares
 * its fields; no solver runs.
 */
#include "flow3d/Fill3DRecords.h"
#include "flow3d/Fill3DState.h"

#include <gtest/gtest.h>

TEST(Fill3DRecords, SetupDefaults) {
    const Flow3D::FillSetup s;
    EXPECT_EQ(s.feedNodeCount, 0);
    EXPECT_TRUE(s.feedBeams.empty());
    // A default setup can't be run as it stands: PrepareFill3D refuses both an inlet of -1 and an
    // empty viscosity function.
    EXPECT_EQ(s.machineInlet, -1);
    EXPECT_FALSE(static_cast<bool>(s.viscosity));
    EXPECT_FALSE(static_cast<bool>(s.progress));
    EXPECT_DOUBLE_EQ(s.injectionRate, 1000.0);
    EXPECT_DOUBLE_EQ(s.pressureLimit, 150.0);
    EXPECT_EQ(s.stepsPerFill, 120);
    EXPECT_EQ(s.fillFrames, 60);
    EXPECT_DOUBLE_EQ(s.stabilisation, 1.0 / 12.0);
    EXPECT_DOUBLE_EQ(s.tolerance, 1e-6);
    EXPECT_EQ(s.maxIterations, 400);

    EXPECT_FALSE(s.thermal.enabled);
    EXPECT_EQ(s.thermal.crossWlf, TestMaterial::CrossWLF{});
    // These temperatures are in kelvin: 503.15 K is 230 °C and 411.15 K is 138 °C.
    EXPECT_DOUBLE_EQ(s.thermal.meltTemperature, 503.15);
    EXPECT_DOUBLE_EQ(s.thermal.wallTemperature, 323.15);
    EXPECT_DOUBLE_EQ(s.thermal.noFlowTemperature, 411.15);
    EXPECT_DOUBLE_EQ(s.thermal.volumetricHeatCapacity, 2.2e6);
    EXPECT_DOUBLE_EQ(s.thermal.conductivity, 0.18);

    EXPECT_FALSE(s.pack.enabled);
    EXPECT_DOUBLE_EQ(s.pack.packFraction, 0.8);
    EXPECT_DOUBLE_EQ(s.pack.packPressure, 0.0);
    EXPECT_DOUBLE_EQ(s.pack.holdTime, 0.0);
    EXPECT_DOUBLE_EQ(s.pack.maxHoldTime, 60.0);
    EXPECT_DOUBLE_EQ(s.pack.maxCoolTime, 180.0);
    EXPECT_DOUBLE_EQ(s.pack.initialStep, 0.02);
    EXPECT_DOUBLE_EQ(s.pack.maxStep, 0.25);
    EXPECT_EQ(s.pack.tait, TestMaterial::Tait{});
    EXPECT_DOUBLE_EQ(s.pack.ejectionTemperature, 95.0);
    EXPECT_DOUBLE_EQ(s.pack.roomTemperature, 23.0);
    EXPECT_TRUE(s.pack.gateRadius.empty());
    EXPECT_EQ(s.pack.maxPackFrames, 50);
}

TEST(Fill3DRecords, ResultDefaults) {
    const Fill3DResult r;
    EXPECT_FALSE(r.completed || r.cancelled || r.pressureLimited || r.shortShot || r.thermal ||
                 r.flowStopped || r.packed || r.gatesSealed || r.ejectable);
    // Zero would be a possible time, so -1 stands for an event that hasn't happened.
    EXPECT_DOUBLE_EQ(r.sealTime, -1.0);
    EXPECT_DOUBLE_EQ(r.ejectionTime, -1.0);
    EXPECT_TRUE(r.message.empty() && r.packMessage.empty() && r.cautions.empty());
    EXPECT_TRUE(r.fillTime.empty() && r.timeline.empty() && r.pressureFrames.empty());
    EXPECT_DOUBLE_EQ(r.meshVolume, 0.0);
    EXPECT_DOUBLE_EQ(r.wallTemperature, 0.0);
    EXPECT_EQ(r.largestSystem, 0u);
    EXPECT_EQ(r.timeSteps, 0);

    const Fill3DFrame f;
    // Fixes the frame's memory layout size: adding a field that enlarges it fails here.
    EXPECT_EQ(sizeof(Fill3DFrame), 24u);
    // Frame numbers start at 0, so -1 means that no field snapshot belongs to this entry.
    EXPECT_EQ(f.fieldFrame, -1);
    EXPECT_EQ(f.phase, static_cast<int32_t>(FlowPhase::Fill));
}
