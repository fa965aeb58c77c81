/*
 * Snaps points of the ground plane to a rectangular or a circular grid and compares them with
 * hand-worked results, then checks the clamped values used for drawing. The snap cases run through
 * one parameterised test: each row supplies the settings, the input and the expected point, and
 * its name becomes the test's suffix. The clamp test calls ClampGridSettings directly with
 * default, odd and degenerate settings.
 */
#include "scene/GridSettings.h"

#include <gtest/gtest.h>

namespace {

struct SnapCase {
    const char* name;
    GridSettings grid;
    float x, z;
    float ex, ez;
};

// Values go in raw, so a case can reach the clamps: with 0 spokes the grid acts as if it had one,
// and (0, 25) lands on (30, 0), since 25 / 10 = 2.5 rounds up to ring 3.
GridSettings Circular(float spacing, int spokes, float radius = 100.0f)
{
    GridSettings g;
    g.shape = 1;
    g.spacing = spacing;
    g.spokes = spokes;
    g.radius = radius;
    return g;
}

// Shape keeps its default, 0, which selects the rectangle. Sizes are full extents, so 40 by 20
// clamps x to +-20 and z to +-10.
GridSettings Rect(float sx, float sy, float spacing)
{
    GridSettings g;
    g.sizeX = sx;
    g.sizeY = sy;
    g.spacing = spacing;
    return g;
}

class GridSnap : public ::testing::TestWithParam<SnapCase> {};

TEST_P(GridSnap, SnapsToExpectedPoint)
{
    const SnapCase& c = GetParam();
    // For (7, 6) with spacing 10 and 12 spokes, r = 9.22 gives ring 10 and 40.6 degrees gives the
    // 30 degree spoke, hence (8.66, 5).
    const glm::vec2 p = SnapToGrid(c.grid, c.x, c.z);
    EXPECT_NEAR(p.x, c.ex, 1e-3f);
    EXPECT_NEAR(p.y, c.ez, 1e-3f);
}

// Expected values by hand: ring = nearest(r / spacing) * spacing, spoke = nearest(angle / (360 / n)).
INSTANTIATE_TEST_SUITE_P(
    Cases, GridSnap,
    ::testing::Values(
        SnapCase{"RectClampsToEdge", Rect(200, 200, 10), 104.0f, -3.0f, 100.0f, 0.0f},
        SnapCase{"RectNearestCrossing", Rect(200, 200, 10), 7.0f, 6.0f, 10.0f, 10.0f},
        SnapCase{"RectHalvesAwayFromZero", Rect(200, 200, 10), -5.0f, 5.0f, -10.0f, 10.0f},
        SnapCase{"RectNonSquare", Rect(40, 20, 10), -37.0f, 18.0f, -20.0f, 10.0f},
        SnapCase{"RectZeroSpacingBarelySnaps", Rect(200, 200, 0), 1.23456f, -0.5f, 1.2346f, -0.5f},
        SnapCase{"RectNegativeSizeCollapses", Rect(-40, 20, 10), 17.0f, 4.0f, 0.0f, 0.0f},
        SnapCase{"Circle12SpokesAt30Deg", Circular(10, 12), 7.0f, 6.0f, 8.660254f, 5.0f},
        SnapCase{"CircleNearCentreIsOrigin", Circular(10, 12), 3.0f, 2.0f, 0.0f, 0.0f},
        SnapCase{"CircleNegativeAngle", Circular(10, 12), 0.5f, -25.0f, 0.0f, -30.0f},
        SnapCase{"CircleClampsToRadius", Circular(10, 12, 45.0f), 300.0f, 1.0f, 45.0f, 0.0f},
        SnapCase{"CircleOneSpokeAlwaysAlongX", Circular(10, 0), 0.0f, 25.0f, 30.0f, 0.0f},
        SnapCase{"CircleFourSpokes", Circular(5, 4), -1.0f, 12.0f, 0.0f, 10.0f}),
    [](const ::testing::TestParamInfo<SnapCase>& info) { return std::string(info.param.name); });

TEST(GridClamp, RendererParametersFollowTheClamps)
{
    const GridDrawParameters d = ClampGridSettings(GridSettings{});
    EXPECT_EQ(d.shape, 0);
    EXPECT_FLOAT_EQ(d.minorStep, 10.0f);
    EXPECT_FLOAT_EQ(d.majorStep, 50.0f);
    EXPECT_EQ(d.spokes, 12);

    // A major step of one cell or less falls back to the minor step.
    for (int every : {1, 0, -3}) {
        GridSettings g;
        g.majorEvery = every;
        g.spacing = 7.5f;
        EXPECT_FLOAT_EQ(ClampGridSettings(g).majorStep, 7.5f) << every;
    }

    GridSettings degenerate;
    degenerate.shape = 1;
    degenerate.sizeX = 0.0f;
    degenerate.sizeY = -5.0f;
    degenerate.radius = 0.001f;
    degenerate.spacing = 0.0f;
    degenerate.spokes = 1;
    const GridDrawParameters c = ClampGridSettings(degenerate);
    EXPECT_EQ(c.shape, 1);
    EXPECT_FLOAT_EQ(c.sizeX, 0.001f);
    EXPECT_FLOAT_EQ(c.sizeY, 0.001f);
    EXPECT_FLOAT_EQ(c.radius, 0.001f);
    EXPECT_FLOAT_EQ(c.minorStep, 1e-4f);
    EXPECT_FLOAT_EQ(c.majorStep, 5e-4f);
    EXPECT_EQ(c.spokes, 1);
}

} // namespace
