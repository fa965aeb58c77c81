#pragma once
// The fixture in force: where the two blank mould halves come from, how each is
// placed, where melt may be injected, and the author's feature defaults.
// Millimetres and degrees, Y-up world, half A above the parting plane y = 0.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "scene/InjectionPoint.h"

/// Where the halves come from.
enum class FixtureKind : int32_t {
    /// Halves from two model files (modelA, modelB).
    Files = 0,
    /// Box of fixed size, split at y = 0.
    Parametric = 1,
    /// Box fitted around the scene with a clearance on each side.
    Dynamic = 2,
};

/// Top injection choice: 0 off, 1 centre (x = 0, z = 0 only), 2 anywhere on the top plane.
enum class TopInjectionMode : int32_t {
    Off = 0,
    Centre = 1,
    Anywhere = 2,
};

/// Placement of one half's model.
struct HalfTransform {
    double position_x = 0.0;
    double position_y = 0.0;
    double position_z = 0.0;
    /// About X (pitch), degrees.
    double rotation_x = 0.0;
    /// About Y (yaw), degrees.
    double rotation_y = 0.0;
    /// About Z (roll), degrees.
    double rotation_z = 0.0;
    /// Uniform scale factor.
    double scale = 1.0;

    /// Exactly zero positions and angles and scale exactly 1 (NaN is never identity).
    bool IsIdentity() const;
    bool operator==(const HalfTransform&) const = default;
};

/// Pose of a fixture half in the scene's single-precision fields.
struct HalfPose {
    glm::vec3 position{0.0f};
    float pitchDeg = 0.0f;
    float yawDeg = 0.0f;
    float rollDeg = 0.0f;
    float scale = 1.0f;
};

/// Converts a half's placement to its pose (rotation_x is pitch, rotation_y yaw,
/// rotation_z roll). False with `message` set when a value is not finite (also after
/// the narrowing to float) or the scale is not above 0: such a pose would make the
/// solid transform of the export raise inside Open CASCADE.
bool HalfTransformToPose(const HalfTransform& placement, HalfPose& pose, std::string& message);

// Optional feature defaults: only present values override the application's own.

struct VentDefaults {
    std::optional<std::string> type;
    std::optional<float> length, width, overrun_start, overrun_end;
    bool operator==(const VentDefaults&) const = default;
};

struct SprueDefaults {
    std::optional<std::string> type;
    std::optional<float> diameter, draft_angle, cold_slug_length, length, overrun;
    bool operator==(const SprueDefaults&) const = default;
};

struct RunnerDefaults {
    std::optional<std::string> type;
    std::optional<float> diameter, cold_slug_length, width, height, draft_angle;
    std::optional<std::string> side;
    bool operator==(const RunnerDefaults&) const = default;
};

struct GateDefaults {
    std::optional<std::string> type;
    std::optional<float> diameter, draft_angle, width, height, length, taper_angle;
    std::optional<std::string> side;
    bool operator==(const GateDefaults&) const = default;
};

struct SubRunnerDefaults {
    std::optional<std::string> type;
    std::optional<float> diameter, width, height, draft_angle;
    std::optional<std::string> side;
    bool operator==(const SubRunnerDefaults&) const = default;
};

struct EjectorDefaults {
    std::optional<std::string> type;
    std::optional<float> diameter, length;
    bool operator==(const EjectorDefaults&) const = default;
};

struct GridDefaults {
    /// Exactly "circular" selects the polar grid; any other text a rectangular one.
    std::optional<std::string> shape;
    std::optional<float> size_x, size_y, radius;
    std::optional<int32_t> spokes;
    std::optional<float> spacing;
    std::optional<int32_t> major_every;

    /// True only for the exact text "circular".
    bool IsCircular() const { return shape && *shape == "circular"; }
    bool operator==(const GridDefaults&) const = default;
};

/// Which fixture is in force. A plain value owning all its strings and lists.
struct FixtureDefinition {
    /// Half A (top) model file.
    std::string modelA;
    /// Half B (bottom) model file.
    std::string modelB;
    /// The ".fixture" file this was read from; empty for a box or unsaved fixture.
    std::string fixturePath;
    FixtureKind kind = FixtureKind::Files;
    /// Parametric box width (X), height (Y), depth (Z).
    glm::vec3 size{100.0f, 60.0f, 100.0f};
    /// Dynamic box clearance along X, Y, Z.
    glm::vec3 clearance{10.0f, 10.0f, 10.0f};
    HalfTransform halfA;
    HalfTransform halfB;
    /// In file order.
    std::vector<InjectionPoint> injectionPoints;
    /// Side injection allowed anywhere on the perimeter.
    bool allowPerimeterInjection = false;
    TopInjectionMode topInjection = TopInjectionMode::Off;
    VentDefaults vent;
    SprueDefaults sprue;
    RunnerDefaults runner;
    GateDefaults gate;
    SubRunnerDefaults subRunner;
    EjectorDefaults ejector;
    GridDefaults grid;

    bool operator==(const FixtureDefinition&) const = default;
};
