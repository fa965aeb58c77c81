/*
 * Turns grid settings into drawable values and snaps plan points to the grid. Shape 1 snaps to
 * rings and spokes, other shapes to a rectangular grid centred on the origin. SnapToGrid reads the
 * raw settings and applies its own limits, so ClampGridSettings need not run first.
 */
#include "scene/GridSettings.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr float kMinExtent = 0.001f;
constexpr float kMinStep = 1e-4f;
constexpr double kTwoPi = 6.283185307179586;

// Halves away from zero.
double Nearest(double v)
{
    return std::round(v);
}
}

GridDrawParameters ClampGridSettings(const GridSettings& settings)
{
    GridDrawParameters p;
    p.shape = settings.shape;
    // Comparing this way round sends NaN to the minimum as well.
    p.sizeX = settings.sizeX > kMinExtent ? settings.sizeX : kMinExtent;
    p.sizeY = settings.sizeY > kMinExtent ? settings.sizeY : kMinExtent;
    p.radius = settings.radius > kMinExtent ? settings.radius : kMinExtent;
    p.minorStep = settings.spacing > kMinStep ? settings.spacing : kMinStep;
    p.majorStep = p.minorStep * static_cast<float>(settings.majorEvery < 2 ? 1 : settings.majorEvery);
    p.spokes = settings.spokes < 2 ? 1 : settings.spokes;
    return p;
}

glm::vec2 SnapToGrid(const GridSettings& settings, float x, float z)
{
    const double step = std::max(static_cast<double>(settings.spacing), static_cast<double>(kMinStep));
    if (settings.shape == 1) {
        const double r = std::sqrt(static_cast<double>(x) * x + static_cast<double>(z) * z);
        const double rs = Nearest(r / step) * step;
        // The rim counts as a ring even off the step: with step 10 and radius 25, a distance of 27
        // rounds to 30 and is cut to 25.
        const double rc = std::min(static_cast<double>(settings.radius), rs);
        if (!(rc > 0.0))
            return {0.0f, 0.0f};
        const int n = settings.spokes < 2 ? 1 : settings.spokes;
        const double s = kTwoPi / n;
        // With 8 spokes, 50 degrees snaps to 45. A single spoke puts every point on the +x axis.
        const double a = Nearest(std::atan2(static_cast<double>(z), static_cast<double>(x)) / s) * s;
        return {static_cast<float>(std::cos(a) * rc), static_cast<float>(std::sin(a) * rc)};
    }
    // A negative size would give an empty clamp range; treat it as a zero-size grid.
    const double hx = std::max(0.0, static_cast<double>(settings.sizeX) / 2.0);
    const double hz = std::max(0.0, static_cast<double>(settings.sizeY) / 2.0);
    // Clamping after rounding makes the border reachable: size 25 and step 10 take x = 18 to 20,
    // then 12.5.
    const double sx = std::clamp(Nearest(x / step) * step, -hx, hx);
    const double sz = std::clamp(Nearest(z / step) * step, -hz, hz);
    return {static_cast<float>(sx), static_cast<float>(sz)};
}
