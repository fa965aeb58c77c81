/*
 * Works out how a gate leaves its gate point and builds the shape that follows from it.
 * ComputeGateOrientation and PlanTaperedGate both take their direction from the first segment of
 * the sub-path but measure from the gate's world position. GateFanFactor and GateSideOffset derive
 * from the settings the fan and offset values that BuildGateSolid takes. Degenerate input returns
 * early with valid unset, so results must be checked before use.
 */
#include "scene/GateGeometry.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "scene/FeedPathSampling.h"

namespace {

constexpr float kDegToRad = 0.017453292f;

// First segment of the sub-runner: node 0 -> node 1 for a complex path, else start -> end.
glm::vec3 FirstSegment(const FeedPath& path)
{
    if (path.kind == FeedPathKind::Complex && path.nodes.size() > 1) return path.nodes[1].pos - path.nodes[0].pos;
    return path.end - path.start;
}

} // namespace

FeedPath GateFeature::BuildPathRecord(const FeedPath& subPath, const glm::vec3& start)
{
    FeedPath path = subPath;
    if (path.kind == FeedPathKind::Complex && path.nodes.size() > 1) {
        path.nodes[0].pos = start;
        // Nodes that nearly coincide with the moved start are removed, since they would leave
        // FirstSegment without a usable direction. Stopping at two nodes preserves the end node.
        while (path.nodes.size() > 2 && glm::length(path.nodes[1].pos - path.nodes[0].pos) <= 1e-4f)
            path.nodes.erase(path.nodes.begin() + 1);
        path.start = path.nodes.front().pos;
        path.end = path.nodes.back().pos;
        path.valid = path.nodes.size() >= 2 && glm::length(path.end - path.start) > 1e-6f;
        // Has to follow the move and the erasures, because tangents depend on the final nodes.
        if (path.smooth) path.UpdateTangents();
        return path;
    }
    // Other paths, including complex ones with fewer than two nodes, become straight. Clearing the
    // nodes makes the later size tests treat them as a single segment.
    path.kind = FeedPathKind::Straight;
    path.nodes.clear();
    path.smooth = false;
    path.start = start;
    path.end = subPath.end;
    path.valid = glm::length(path.end - path.start) > 1e-6f;
    return path;
}

float SubRunnerHalfSize(const RunnerProfile& profile)
{
    return (profile.type == RunnerProfileType::Trapezoidal ? profile.height : profile.diameter) / 2.0f;
}

GateOrientation ComputeGateOrientation(const GateFeature& gate, float maxLength)
{
    GateOrientation o;
    const FeedPath& path = gate.subPath;
    if (!path.valid) return o;
    const glm::vec3 d = FirstSegment(path);
    const float dLen = glm::length(d);
    if (dLen < 1e-6f) return o;
    const glm::vec3& g = gate.point.worldPos;
    o.dir = d / dLen;
    const float reach = glm::length(path.end - g);
    // At most two nodes means there is no bend, so the body may run right to the end. With reach 5
    // and maxLength 8 the length is 5.
    if (path.nodes.size() <= 2 && maxLength >= reach) {
        o.reachesEnd = true;
        o.length = reach;
    } else {
        // Never goes past the first bend, and a negative maxLength counts as 0.
        o.length = std::min(dLen, std::max(maxLength, 0.0f));
    }
    o.tip = g + o.dir * o.length;
    o.valid = true;
    return o;
}

GateSolid BuildGateSolid(const glm::vec3& p, const glm::vec3& axisDir, float width, float height, float fan,
                         float overrun, float length, float offset)
{
    GateSolid s;
    const float axisLen = glm::length(axisDir);
    // The negated comparisons also reject NaN values.
    if (!(axisLen >= 1e-6f) || !(width > 1e-6f) || !(height > 1e-6f) || !(overrun + length > 1e-6f)) return s;
    s.axis = axisDir / axisLen;
    MakeOrthonormalBasis(s.axis, s.side, s.up);
    // The side walls keep one slope through the gate point, where the full width holds: wider
    // behind, narrower ahead. With width 4, fan 0.25, overrun 1 and length 3, the half widths are
    // 2.25 and 1.25.
    const float wb = width / 2.0f + fan * overrun;
    const float wt = std::max(width / 2.0f - fan * length, 0.05f);
    const float h = height / 2.0f;
    const glm::vec3 baseCentre = p - s.axis * overrun + s.up * offset;
    const glm::vec3 tipCentre = p + s.axis * length + s.up * offset;
    auto corners = [&](const glm::vec3& c, float w, glm::vec3* out) {
        out[0] = c - s.side * w - s.up * h;
        out[1] = c + s.side * w - s.up * h;
        out[2] = c + s.side * w + s.up * h;
        out[3] = c - s.side * w + s.up * h;
    };
    corners(baseCentre, wb, s.baseCorners);
    corners(tipCentre, wt, s.tipCorners);
    s.baseWidth = 2.0f * wb;
    s.tipWidth = 2.0f * wt;
    s.height = height;
    s.length = overrun + length;
    s.valid = true;
    return s;
}

float GateFanFactor(const GateSettings& s)
{
    if (s.shape != GateShape::Fan || !(s.taperAngleDeg > 0.0f) || !(s.length > 1e-6f)) return 0.0f;
    // Slope at which the tip would shrink to a full width of 0.1, matching the 0.05 half-width
    // floor in BuildGateSolid. Width 4 and length 3 give 3.9 / 6 = 0.65.
    const float byWidth = (s.width - 0.1f) / (2.0f * s.length);
    if (!(byWidth > 0.0f)) return 0.0f;
    // The 80 degree cap keeps the tangent away from its pole at 90.
    return std::min(byWidth, std::tan(std::min(s.taperAngleDeg, 80.0f) * kDegToRad));
}

float GateSideOffset(const GateSettings& s)
{
    switch (s.side) {
    // Half the height puts one face on the parting surface: a height of 1 then spans 0 to 1 along
    // up instead of -0.5 to 0.5.
    case FeatureCutSide::SideA: return s.height / 2.0f;
    case FeatureCutSide::SideB: return -s.height / 2.0f;
    default: return 0.0f;
    }
}

TaperedGatePlan PlanTaperedGate(const GateFeature& gate, const GateSettings& s)
{
    TaperedGatePlan plan;
    const FeedPath& path = gate.subPath;
    if (!path.valid) return plan;
    const glm::vec3 d = FirstSegment(path);
    const float dLen = glm::length(d);
    if (dLen < 1e-6f) return plan;
    const float t = std::tan(std::clamp(s.draftAngleDeg, 0.0f, 45.0f) * kDegToRad);
    // Runs the cone's slope back over the overrun so that the radius at the gate point is still
    // s.radius, unless the 0.01 floor applies.
    plan.baseRadius = std::max(s.radius - t * s.overrun, 0.01f);
    // Where the cone grows to the sub-runner's half size; without growth it never does.
    const bool limited = t > 1e-6f && s.subRunnerHalfSize > s.radius;
    // With radius 1.5, half size 2.5 and 1 degree of draft, the cone needs about 1 / 0.01746 =
    // 57.3 mm to match the sub-runner.
    const float growth = limited ? (s.subRunnerHalfSize - s.radius) / t : 0.0f;
    const glm::vec3& g = gate.point.worldPos;
    const glm::vec3 dir = d / dLen;
    plan.base = g - dir * s.overrun;
    const float reach = glm::length(path.end - g);
    if (path.nodes.size() <= 2 && (!limited || reach <= growth)) {
        plan.coneEnd = path.end;
        plan.hasSubRunner = false;
    } else {
        // On a bent path the cone ends at the first bend at the latest, since it can follow only
        // one direction.
        const float l = limited ? std::min(dLen, growth) : dLen;
        plan.coneEnd = g + dir * l;
        plan.hasSubRunner = true;
    }
    plan.valid = true;
    return plan;
}
