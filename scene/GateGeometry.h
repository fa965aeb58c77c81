#pragma once
// Gate geometry shared by the viewport, mould generation and the feed network: the
// gate card's values with their fixed defaults, a gate's approach direction and
// length, the box or fan solid of tab and fan gates, and how a tapered gate splits
// into a cone and a sub-runner. Headless; world frame, millimetres, degrees.

#include "scene/FeatureRecords.h"

#include <glm/vec3.hpp>

/// The gate card's values. The initialisers are the values used without a main window.
struct GateSettings {
    GateShape shape = GateShape::TaperedCylinder;
    /// Tapered gate radius at the gate point.
    float radius = 1.5f;
    float draftAngleDeg = 1.0f;
    /// Tab and fan: full width at the part.
    float width = 4.0f;
    /// Tab and fan: thickness, centred on the parting surface for Both.
    float height = 1.0f;
    /// Tab and fan: reach from the gate point toward the sub-runner.
    float length = 3.0f;
    /// Fan: angle of each side wall off the gate axis.
    float taperAngleDeg = 15.0f;
    FeatureCutSide side = FeatureCutSide::Both;
    RunnerProfile subRunnerProfile;
    /// Half the sub-runner's height (trapezoidal) or diameter (others).
    float subRunnerHalfSize = 2.5f;
    /// How far the gate body reaches back into the part.
    float overrun = 0.0f;
};

/// Half size of a sub-runner profile as a gate sees it.
float SubRunnerHalfSize(const RunnerProfile& profile);

/// A gate's approach toward its sub-runner.
struct GateOrientation {
    bool valid = false;
    /// Unit direction from the gate point toward the sub-runner.
    glm::vec3 dir{0.0f};
    float length = 0.0f;
    /// The gate body reaches the end of a single-segment sub-runner by itself.
    bool reachesEnd = false;
    /// Gate point + dir * length.
    glm::vec3 tip{0.0f};
};

/// Orientation of a gate whose body may be up to maxLength long.
GateOrientation ComputeGateOrientation(const GateFeature& gate, float maxLength);

/// Box (tab) or narrowing box (fan) solid of a gate.
struct GateSolid {
    bool valid = false;
    /// End behind the gate point (inside the part); order -s-u, +s-u, +s+u, -s+u.
    glm::vec3 baseCorners[4] = {glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f)};
    /// End toward the sub-runner, same order.
    glm::vec3 tipCorners[4] = {glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f)};
    /// Unit direction from the gate point toward the sub-runner.
    glm::vec3 axis{0.0f};
    /// Unit across direction (width).
    glm::vec3 side{0.0f};
    /// Unit thickness direction.
    glm::vec3 up{0.0f};
    float baseWidth = 0.0f;
    float tipWidth = 0.0f;
    float height = 0.0f;
    /// Overrun plus gate length.
    float length = 0.0f;
};

/// The solid of a tab (fan 0) or fan gate at point p; `offset` lifts it along up.
GateSolid BuildGateSolid(const glm::vec3& p, const glm::vec3& axisDir, float width, float height, float fan,
                         float overrun, float length, float offset);

/// Fan factor (half-width loss per mm of length) of the settings; 0 for other shapes.
float GateFanFactor(const GateSettings& settings);

/// Lift of a tab or fan solid along its up direction so it lies in its cut side.
float GateSideOffset(const GateSettings& settings);

/// How a tapered gate is built: one cone from `base` to `coneEnd` with radius
/// `baseRadius` there, and (when `hasSubRunner`) a sub-runner continuing from `coneEnd`.
struct TaperedGatePlan {
    bool valid = false;
    glm::vec3 base{0.0f};
    glm::vec3 coneEnd{0.0f};
    float baseRadius = 0.0f;
    bool hasSubRunner = false;
};

/// Splits a tapered gate where its cone reaches the sub-runner's half size.
TaperedGatePlan PlanTaperedGate(const GateFeature& gate, const GateSettings& settings);
