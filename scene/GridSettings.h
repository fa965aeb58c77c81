#pragma once
// The placement grid on the parting plane (y = 0): its settings, the clamped
// values the renderer draws with, and snapping a plan point to it. Headless.

#include <cstdint>

#include <glm/vec2.hpp>

/// What the grid looks like; the canvas default is a 200 x 200 mm rectangle at 10 mm.
struct GridSettings {
    /// 0 rectangular, 1 circular.
    int32_t shape = 0;
    /// Rectangle extent along X, mm.
    float sizeX = 200.0f;
    /// Rectangle extent along Z, mm.
    float sizeY = 200.0f;
    /// Disc radius, mm.
    float radius = 100.0f;
    /// Minor spokes of the circular grid.
    int32_t spokes = 12;
    /// Minor line and ring spacing, mm.
    float spacing = 10.0f;
    /// A major line every this many minor lines.
    int32_t majorEvery = 5;
};

/// The clamped copy the grid renderer draws with (all lengths mm).
struct GridDrawParameters {
    int32_t shape = 0;
    float sizeX = 200.0f;
    float sizeY = 200.0f;
    float radius = 100.0f;
    float minorStep = 10.0f;
    float majorStep = 50.0f;
    int32_t spokes = 12;
};

/// Sizes not above 0.001 become 0.001, the step at least 1e-4, majorEvery < 2 means
/// every line is major, spokes < 2 becomes 1.
GridDrawParameters ClampGridSettings(const GridSettings& settings);

/// Snaps a plan point (x, z) to the nearest grid point: ring and spoke for a circular
/// grid, line crossing clamped to the rectangle otherwise.
glm::vec2 SnapToGrid(const GridSettings& settings, float x, float z);
