// Frame capture and thinning of the 2.5D flow result.
#include <gtest/gtest.h>

#include "flow25d/FlowResult.h"
#include "flow25d/LayerGrid.h"

namespace {

// Builds a minimal capture state by hand, passes it to CaptureFillFrame and CapturePackFrame and
// checks the rows and frame counts they leave in the FlowResult. Capture holds the result, the
// nodal arrays for one fed part of three nodes beside an unfed part, and a FlowFrameContext that
// points at them. A captured frame adds an entry to the result's frames and a row to the fed
// part's lists, and thinning must shorten these together so that one index serves them all.
struct Capture {
    FlowResult result;
    std::vector<int32_t> offsets{0, -1};
    std::vector<int32_t> counts{3, 2};
    std::vector<double> pressures{1e6, 2e6, 3e6};
    std::vector<uint8_t> filled{1, 1, 0};
    std::vector<double> temperatures;
    std::vector<uint8_t> valid{1, 1, 0};
    std::vector<uint8_t> cylindrical{0, 0, 0};
    LayerGrid grid;
    FlowFrameContext context;

    explicit Capture(bool thermal)
    {
        result.parts.resize(2);
        LayerGrid::Build(grid, 4, 0.5);
        temperatures.assign(3 * 4, 500.0);
        // The context keeps addresses of this object's own members, so a copied Capture would
        // still point at the original; the tests build it in place.
        context.result = &result;
        context.partOffsets = &offsets;
        context.partNodeCounts = &counts;
        context.pressures = &pressures;
        context.filled = &filled;
        context.temperatures = &temperatures;
        context.temperatureValid = &valid;
        context.grid = &grid;
        context.layers = 4;
        context.cylindrical = &cylindrical;
        context.wallTemperature = 313.15;
        context.noFlowTemperature = 411.15;
        context.totalVolume = 10.0;
        context.thermal = thermal;
        context.fillFrameBudget = 60;
        context.captureInterval = 1.0 / 60.0;
        context.packFrameBudget = 60;
    }
};

} // namespace

// Times start at −1 as the mark for not reached, since 0 could be a real time.
TEST(FlowResult, Defaults)
{
    const FlowResult r;
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.gateFreezeTime, -1.0f);
    EXPECT_EQ(r.ejectionTime, -1.0f);
    const FeedEdgeResult e;
    EXPECT_EQ(e.inMeltPath, 0);
    EXPECT_EQ(e.maxShearRate, -1.0f);
    EXPECT_EQ(e.freezeTime, -1.0f);
    const FlowPartResult p;
    EXPECT_EQ(p.partIndex, -1);
    EXPECT_EQ(p.minFillTime, -1.0f);
    EXPECT_EQ(p.partEjectionTime, -1.0f);
}

TEST(FlowResult, FillFrameRowsOfFedParts)
{
    Capture c(true);
    c.context.time = 0.25;
    c.context.filledVolume = 4.0;
    CaptureFillFrame(c.context, 7e6);
    ASSERT_EQ(c.result.frames.size(), 1u);
    EXPECT_FLOAT_EQ(c.result.frames[0].fillFraction, 0.4f);
    EXPECT_FLOAT_EQ(c.result.frames[0].inletPressureMPa, 7.0f);
    EXPECT_EQ(c.result.frames[0].phase, 0);
    const FlowPartResult& p = c.result.parts[0];
    // Pascals become MPa, and the third node reads 0 because it is not filled, although its array
    // value is 3e6.
    EXPECT_EQ(p.framePressureMPa[0], (std::vector<float>{1.0f, 2.0f, 0.0f}));
    EXPECT_NEAR(p.frameTemperatureC[0][0], 500.0 - 273.15, 1e-3);
    EXPECT_EQ(p.frameTemperatureC[0][2], -1.0f);
    const double row[4] = {500, 500, 500, 500};
    // All layers are at 500, yet the share is not zero: temperature is interpolated from the wall
    // to the outermost midpoint at 0.921875 and reaches 411.15 after 98 / 186.85 of that 0.078125,
    // about 4.1 %.
    EXPECT_NEAR(p.frameFrozenPercent[0][0], LayerGrid::FrozenFraction(c.grid, row, 313.15, 411.15) * 100.0, 1e-4);
    EXPECT_EQ(p.frameFrozenPercent[0][2], -1.0f);
    EXPECT_TRUE(c.result.parts[1].framePressureMPa.empty()); // not fed
    // The next capture time moved past the current time.
    EXPECT_NEAR(c.context.nextCaptureTime, 16.0 / 60.0, 1e-12);

    Capture iso(false);
    CaptureFillFrame(iso.context, 1e6);
    EXPECT_TRUE(iso.result.parts[0].frameTemperatureC.empty());
    EXPECT_TRUE(iso.result.parts[0].frameFrozenPercent.empty());
}

TEST(FlowResult, FillFramesThinAtThreeTimesTheBudget)
{
    Capture c(true);
    for (int k = 0; k < 181; ++k) {
        c.context.time = k / 60.0;
        CaptureFillFrame(c.context, k * 1e6);
        if (k == 179)
            ASSERT_EQ(c.result.frames.size(), 180u);
    }
    // Frame 181 exceeds 3 · 60, so every second frame is dropped: k = 0, 2, …, 180 remain, 91 in
    // all.
    ASSERT_EQ(c.result.frames.size(), 91u);
    EXPECT_EQ(c.result.parts[0].framePressureMPa.size(), 91u);
    EXPECT_EQ(c.result.parts[0].frameTemperatureC.size(), 91u);
    EXPECT_EQ(c.result.parts[0].frameFrozenPercent.size(), 91u);
    EXPECT_FLOAT_EQ(c.result.frames[1].inletPressureMPa, 2.0f);
    EXPECT_FLOAT_EQ(c.result.frames[90].inletPressureMPa, 180.0f);
    EXPECT_NEAR(c.context.captureInterval, 2.0 / 60.0, 1e-15);
    // Smallest multiple of the new interval above t = 3.
    EXPECT_NEAR(c.context.nextCaptureTime, 91.0 / 30.0, 1e-9);
}

TEST(FlowResult, PackFramesKeepTheNewest)
{
    Capture c(true);
    std::vector<double> pack{5e6, 5e6, 5e6};
    c.context.packPressures = &pack;
    // Keeps the 100 filling frames clear of thinning, so packing starts at index 100.
    c.context.fillFrameBudget = 1000;
    for (int k = 0; k < 100; ++k) {
        c.context.time = k;
        CaptureFillFrame(c.context, 1e6);
    }
    c.context.firstPackFrame = 100;
    for (int k = 100; k <= 220; ++k)
        CapturePackFrame(c.context, k, 5e6, k < 200 ? 1 : 2);
    // The 121 packing frames are more than twice the budget of 60 and are halved to 61, at times
    // 100, 102, …, 220; the 100 filling frames stay as they are.
    ASSERT_EQ(c.result.frames.size(), 161u);
    EXPECT_EQ(c.result.frames[99].phase, 0);
    EXPECT_FLOAT_EQ(c.result.frames[100].time, 100.0f);
    EXPECT_FLOAT_EQ(c.result.frames[101].time, 102.0f);
    EXPECT_FLOAT_EQ(c.result.frames.back().time, 220.0f);
    EXPECT_EQ(c.result.frames.back().phase, 2);
    EXPECT_EQ(c.result.parts[0].framePressureMPa.size(), 161u);
    // Packing frames show every node, filled or not.
    EXPECT_EQ(c.result.parts[0].framePressureMPa.back(), (std::vector<float>{5.0f, 5.0f, 5.0f}));
    // This node's temperatureValid flag is 0, which gives −1 in a filling frame.
    EXPECT_NEAR(c.result.parts[0].frameTemperatureC.back()[2], 500.0 - 273.15, 1e-3);

    // An even count from the first packing frame on keeps the newest as well.
    CapturePackFrame(c.context, 221, 5e6, 2);
    CapturePackFrame(c.context, 222, 5e6, 2);
    EXPECT_FLOAT_EQ(c.result.frames.back().time, 222.0f);
}
