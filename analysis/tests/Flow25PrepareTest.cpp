/*
 * Exercises flow input preparation and result ranges: text becomes a clamped triangle area, that
 * area decides whether midplanes are kept or rebuilt, and the filled nodes decide the ranges. The
 * last two tests edit one PreviewState in stages, so the order of their calls matters. The
 * timeline counter, passed by reference, shows whether old results were dropped.
 */
#include "analysis/Flow25Prepare.h"

#include <gtest/gtest.h>

#include "analysis/PreviewState.h"

namespace {

// Readable numbers are clamped to 1e-4..1e6; unreadable or absent text falls back to 1.
TEST(FlowPrepare, TargetAreaFromTheCard) {
    EXPECT_FLOAT_EQ(MidplaneTargetArea(std::string("0")), 1e-4f);
    EXPECT_FLOAT_EQ(MidplaneTargetArea(std::string("x")), 1.0f);
    EXPECT_FLOAT_EQ(MidplaneTargetArea(std::nullopt), 1.0f);
    EXPECT_FLOAT_EQ(MidplaneTargetArea(std::string("1e9")), 1e6f);
    EXPECT_FLOAT_EQ(MidplaneTargetArea(std::string("2.5")), 2.5f);
}

TEST(FlowPrepare, FeatureOptionsInFull) {
    const FlowFeatureOptions o = PageFlowFeatureOptions();
    EXPECT_EQ(o.weldAngleDeg, 75.0);
    EXPECT_EQ(o.headOnAngleDeg, 135.0);
    EXPECT_EQ(o.maxPoints, 6);
}

TEST(FlowPrepare, MidplanesReusedOrRebuiltByTargetArea) {
    PreviewState s;
    s.parts.resize(2);  // empty parts: the rebuilt midplanes come out empty, with a status
    Midplane old;
    old.name = "old";
    old.triangles = {{0, 1, 2}};
    s.midplanes = {old};
    s.midplaneTargetArea = 1.0f;
    s.flowResultValid = true;
    s.flowResult.fillTime = 3;
    int32_t timeline = 7;
    // The area differs from the stored 1 by only 5e-7, so the old midplane is kept, even though
    // there is one midplane for two parts.
    EXPECT_TRUE(BuildMidplanes(s, std::string("1.0000005"), timeline));
    ASSERT_EQ(s.midplanes.size(), 1u);
    EXPECT_EQ(s.midplanes[0].name, "old");
    EXPECT_TRUE(s.flowResultValid);
    EXPECT_EQ(timeline, 7);

    // One percent is a real change: each part gets a new midplane, and the fill computed on the
    // old ones is dropped.
    EXPECT_FALSE(BuildMidplanes(s, std::string("1.01"), timeline));
    EXPECT_EQ(s.midplanes.size(), 2u);
    EXPECT_FALSE(s.flowResultValid);
    EXPECT_EQ(s.flowResult.fillTime, 0.0f);
    EXPECT_FLOAT_EQ(s.midplaneTargetArea, 1.01f);
    EXPECT_EQ(timeline, 8);

    s.parts.clear();
    EXPECT_FALSE(BuildMidplanes(s, std::string("5"), timeline));
    EXPECT_EQ(s.midplanes.size(), 2u);  // no parts: nothing touched
}

TEST(FlowPrepare, RangesOverFilledNodesAndFrames) {
    PreviewState s;
    s.currentFrame = 4;
    s.warpage.status = 1;
    s.warpage.parts.resize(1);
    int32_t timeline = 0;
    // Invalid result: every range 0..1.
    UpdateFlowResultRanges(s, timeline);
    for (const auto& r : s.flowRanges) EXPECT_EQ(r, (std::pair{0.0f, 1.0f}));
    EXPECT_EQ(timeline, 1);
    EXPECT_EQ(s.currentFrame, -1);
    EXPECT_EQ(s.warpage.status, 0);
    EXPECT_TRUE(s.warpage.parts.empty());

    s.flowResultValid = true;
    FlowResult& r = s.flowResult;
    r.valid = true;
    r.parts.resize(2);
    FlowPartResult& p = r.parts[0];
    p.fed = true;
    // Node 2 never filled: its values (99) must not count.
    p.fillTimes = {0.2f, 0.6f, -1.0f};
    p.pressuresMPa = {5.0f, 2.0f, 99.0f};
    p.frontTemperaturesC = {225.0f, 210.0f, 99.0f};
    p.frozenPercents = {-1.0f, 12.0f, 99.0f};
    p.meanTemperaturesC = {-1.0f, 215.0f, 999.0f};
    r.frames.resize(2);
    // Node 1 fills at 0.6 s, after this frame, so its 50 MPa, 70 % and 100 °C here must stay out
    // of the ranges.
    r.frames[0].time = 0.3f;  // only node 0 filled
    r.frames[1].time = 0.7f;
    p.framePressureMPa = {{8.0f, 50.0f, 99.0f}, {1.0f, 6.0f, 99.0f}};
    p.frameFrozenPercent = {{3.0f, 70.0f, 99.0f}, {4.0f, 30.0f, 99.0f}};
    p.frameTemperatureC = {{228.0f, 100.0f, 1.0f}, {226.0f, 205.0f, 1.0f}};
    // A part the melt did not reach counts for nothing.
    r.parts[1].fillTimes = {5.0f};
    r.parts[1].pressuresMPa = {500.0f};
    UpdateFlowResultRanges(s, timeline);
    // Pressure tops out at 8 from frame 0, not at the final 5, and the frozen share at 30 from
    // frame 1. The -1 entries do not pull a minimum down.
    EXPECT_EQ(s.flowRanges[0], (std::pair{0.0f, 0.6f}));
    EXPECT_EQ(s.flowRanges[1], (std::pair{0.0f, 8.0f}));
    EXPECT_EQ(s.flowRanges[2], (std::pair{210.0f, 225.0f}));
    EXPECT_EQ(s.flowRanges[3], (std::pair{0.0f, 30.0f}));
    EXPECT_EQ(s.flowRanges[4], (std::pair{205.0f, 228.0f}));

    // A valid result without a filled node: 0..1 again.
    p.fillTimes = {-1.0f, -1.0f, -1.0f};
    UpdateFlowResultRanges(s, timeline);
    for (const auto& range : s.flowRanges) EXPECT_EQ(range, (std::pair{0.0f, 1.0f}));
}

}  // namespace
