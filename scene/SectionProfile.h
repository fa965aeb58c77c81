#pragma once
// Cross-sections of runners and sub-runners. Section plane: x across the channel
// (along a sample's side vector), y the depth into the half the channel is cut
// into, 0 on the parting plane; an extension e lifts the top edge to y = -e.

#include "scene/FeatureRecords.h"

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>

/// One piece of a section outline.
struct ProfileSegment {
    /// 0 straight line, 1 circular arc.
    int32_t kind = 0;
    glm::vec2 start{0.0f};
    glm::vec2 end{0.0f};
    /// Arc only: a point on the arc between start and end.
    glm::vec2 mid{0.0f};
};

/// One straight edge of a tessellated outline; normals point out of the channel.
struct ProfileEdge {
    glm::vec2 start{0.0f};
    glm::vec2 end{0.0f};
    glm::vec2 startNormal{0.0f};
    glm::vec2 endNormal{0.0f};
};

/// A section as a solid of revolution about a vertical axis: a frustum from
/// topDepth (radius topHalfWidth) to bottomDepth (radius bottomHalfWidth), plus
/// an optional sphere. All zero for a round profile.
struct ProfileRecord {
    float topDepth = 0.0f;
    float topHalfWidth = 0.0f;
    float bottomDepth = 0.0f;
    float bottomHalfWidth = 0.0f;
    bool hasSphere = false;
    float sphereCenterDepth = 0.0f;
    float sphereRadius = 0.0f;
};

/// Half width at the parting plane, mm.
float ProfileHalfWidth(const RunnerProfile& profile);

/// Cross-section area (mm^2) and perimeter (mm; profiled sections include the
/// top edge on the parting plane).
void ProfileExtents(const RunnerProfile& profile, double& area, double& perimeter);

/// Closed outline of a parabolic or trapezoidal section; empty for round ones.
std::vector<ProfileSegment> BuildProfileOutline(const RunnerProfile& profile, float extension);

/// Straight edges with outward normals; each arc becomes 24 edges.
std::vector<ProfileEdge> TessellateProfileOutline(const std::vector<ProfileSegment>& segments);

/// The section as a solid of revolution.
ProfileRecord BuildProfileRecord(const RunnerProfile& profile, float extension);
