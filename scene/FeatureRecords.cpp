/*
 * Small operations on the feature records: dropping GL names from copies, building a two-node
 * path, turning card texts into enum numbers and deciding which mould half a runner profile is cut
 * into. The parsers answer null or unknown text with their default value, so a caller gets no sign
 * that a text was not recognised.
 */
#include "scene/FeatureRecords.h"

#include <cstring>

void SprueFeature::ZeroGpuHandles() {
    bodyMesh.ZeroHandles();
    coldSlugMesh.ZeroHandles();
    axisLineVao = axisLineVbo = 0;
    // The counts are cleared with the names, so that a copy does not claim vertices in a buffer it
    // no longer refers to.
    axisLineCount = 0;
    ringLineVao = ringLineVbo = 0;
    ringLineCount = 0;
}

void RunnerFeature::ZeroGpuHandles() {
    bodyMesh.ZeroHandles();
    coldPlugMesh.ZeroHandles();
}

void GateFeature::ZeroGpuHandles() {
    bodyMesh.ZeroHandles();
    subRunnerMesh.ZeroHandles();
}

void VentFeature::ZeroGpuHandles() { mesh.ZeroHandles(); }

void MakeTwoNodePath(FeedPath& path, const glm::vec3& start, const glm::vec3& end) {
    path.kind = FeedPathKind::Complex;
    path.nodes.clear();
    FeedPathNode a;
    a.pos = start;
    FeedPathNode b;
    b.pos = end;
    path.nodes.push_back(a);
    path.nodes.push_back(b);
    path.start = start;
    path.end = end;
    path.valid = true;
    // Comes last because UpdateTangents does nothing until kind is Complex and both nodes exist.
    // Without smooth the handles stay zero.
    if (path.smooth) path.UpdateTangents();
}

int ParseRunnerProfile(const char* text) {
    if (!text) return static_cast<int>(RunnerProfileType::Round);
    if (std::strcmp(text, "Parabolic") == 0) return static_cast<int>(RunnerProfileType::Parabolic);
    if (std::strcmp(text, "Trapezoidal") == 0) return static_cast<int>(RunnerProfileType::Trapezoidal);
    return static_cast<int>(RunnerProfileType::Round);
}

int ParseGateShape(const char* text) {
    if (!text) return static_cast<int>(GateShape::TaperedCylinder);
    if (std::strcmp(text, "Tab") == 0) return static_cast<int>(GateShape::Tab);
    if (std::strcmp(text, "Fan") == 0) return static_cast<int>(GateShape::Fan);
    return static_cast<int>(GateShape::TaperedCylinder);
}

int ParseFeedSide(const char* text) {
    if (!text) return static_cast<int>(FeatureCutSide::Both);
    if (std::strcmp(text, "A side") == 0) return static_cast<int>(FeatureCutSide::SideA);
    if (std::strcmp(text, "B side") == 0) return static_cast<int>(FeatureCutSide::SideB);
    return static_cast<int>(FeatureCutSide::Both);
}

bool RunnerProfile::AllowsHalf(const RunnerProfile& profile, bool isHalfA)
{
    if (profile.type == RunnerProfileType::Round) return true;
    // Both counts as half B here: a trapezoidal profile with side Both gives false for half A and
    // true for half B.
    return (profile.side == FeatureCutSide::SideA) == isHalfA;
}
