/*
 * Decides whether two scene states are equal by passing their fields through one SnapshotDiff, and
 * clears display handles from a state's feature records. The walker's equal flag starts true, is
 * cleared by the first difference and is never set again, so the composite comparisons can call
 * the basic ones in sequence without checking results. Once it is false, the remaining calls
 * return without further effect. A walker therefore serves one comparison, with its tolerance set
 * before the first call.
 */
#include "scene/SceneState.h"

#include <algorithm>
#include <cmath>

namespace {

// Compares two lists position by position, so the same elements in another order count as a
// difference. The size check comes first because the loop indexes b with a's size; two empty lists
// are equal.
template <typename T, typename Fn>
void CompareList(SnapshotDiff& diff, const std::vector<T>& a, const std::vector<T>& b, Fn element) {
    if (!diff.equal) return;
    if (a.size() != b.size()) {
        diff.Mismatch();
        return;
    }
    for (size_t i = 0; i < a.size() && diff.equal; ++i) element(a[i], b[i]);
}

}  // namespace

// The exact test comes first and settles equal infinities as well as 0 and -0.
void SnapshotDiff::CompareFloat(float a, float b) {
    if (!equal || a == b) return;
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA && nanB) return;
    // An infinity equals only itself: the relative bound would be infinite too.
    if (nanA || nanB || std::isinf(a) || std::isinf(b) || tolerance <= 0.0f) {
        Mismatch();
        return;
    }
    // The floor of 1 makes the bound absolute for small values. With tolerance 0.001, 1000 and
    // 1000.5 match (bound 1.0005), while 0 and 0.002 differ (bound 0.001).
    const float bound = tolerance * std::max({1.0f, std::fabs(a), std::fabs(b)});
    // Written as a negated test so that a NaN bound, from a NaN tolerance, counts as a mismatch.
    if (!(std::fabs(a - b) <= bound)) Mismatch();
}

void SnapshotDiff::CompareVec3(const glm::vec3& a, const glm::vec3& b) {
    CompareFloat(a.x, b.x);
    CompareFloat(a.y, b.y);
    CompareFloat(a.z, b.z);
}

void SnapshotDiff::CompareInt(int64_t a, int64_t b) {
    if (equal && a != b) Mismatch();
}

void SnapshotDiff::CompareBool(bool a, bool b) {
    if (equal && a != b) Mismatch();
}

// The valid flag does not gate the rest: two paths both marked invalid still differ when their
// points or nodes differ.
void SnapshotDiff::ComparePath(const FeedPath& a, const FeedPath& b) {
    CompareInt(static_cast<int64_t>(a.kind), static_cast<int64_t>(b.kind));
    CompareVec3(a.start, b.start);
    CompareVec3(a.end, b.end);
    CompareBool(a.smooth, b.smooth);
    CompareBool(a.valid, b.valid);
    CompareFloat(a.overrunStart, b.overrunStart);
    CompareFloat(a.overrunEnd, b.overrunEnd);
    ComparePathNodes(a.nodes, b.nodes);
}

void SnapshotDiff::ComparePathNodes(const std::vector<FeedPathNode>& a, const std::vector<FeedPathNode>& b) {
    // Here x and y are the two nodes being compared, not coordinates.
    CompareList(*this, a, b, [this](const FeedPathNode& x, const FeedPathNode& y) {
        CompareVec3(x.pos, y.pos);
        CompareVec3(x.dir, y.dir);
        CompareFloat(x.handleLen, y.handleLen);
        CompareVec3(x.handleIn, y.handleIn);
        CompareVec3(x.handleOut, y.handleOut);
        CompareBool(x.handlesLinked, y.handlesLinked);
        CompareBool(x.handlesManual, y.handlesManual);
    });
}

void SnapshotDiff::CompareBodyList(const std::vector<BodySnapshot>& a, const std::vector<BodySnapshot>& b) {
    CompareList(*this, a, b, [this](const BodySnapshot& x, const BodySnapshot& y) { CompareBody(x, y); });
}

void SnapshotDiff::CompareBody(const BodySnapshot& a, const BodySnapshot& b) {
    // Ids are unsigned 64-bit, so they are compared in their own type instead of going through the
    // signed CompareInt. Two bodies in the same pose but with different ids are different.
    if (equal && a.uid != b.uid) Mismatch();
    CompareVec3(a.pos, b.pos);
    CompareFloat(a.yawDeg, b.yawDeg);
    CompareFloat(a.pitchDeg, b.pitchDeg);
    CompareFloat(a.rollDeg, b.rollDeg);
    CompareFloat(a.scale, b.scale);
    CompareBool(a.mirrorX, b.mirrorX);
    CompareBool(a.mirrorZ, b.mirrorZ);
}

void SnapshotDiff::CompareInsert(const InsertSnapshot& a, const InsertSnapshot& b) {
    if (equal && a.uid != b.uid) Mismatch();
    CompareInt(a.parentIndex, b.parentIndex);
    CompareVec3(a.localOffset, b.localOffset);
    CompareVec3(a.localRotDeg, b.localRotDeg);
    CompareFloat(a.localScale, b.localScale);
    CompareInt(a.id, b.id);
    // The stored world matrix is compared besides the local pose, so a state whose matrix alone
    // changed is not equal. The first index of a glm matrix is the column.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) CompareFloat(a.worldMatrix[c][r], b.worldMatrix[c][r]);
}

void SnapshotDiff::CompareInjectionPoint(const InjectionPoint& a, const InjectionPoint& b) {
    // Labels must match exactly; the tolerance applies to the coordinates only.
    if (equal && a.label != b.label) Mismatch();
    CompareFloat(a.x, b.x);
    CompareFloat(a.y, b.y);
    CompareFloat(a.z, b.z);
    CompareInt(a.type, b.type);
    CompareBool(a.perimeter, b.perimeter);
    CompareBool(a.topPlane, b.topPlane);
}

// The override endpoint and the parting point are compared even when their flags are false in both
// states.
void SnapshotDiff::CompareSprue(const SprueFeature& a, const SprueFeature& b) {
    CompareBool(a.hasPoint, b.hasPoint);
    CompareVec3(a.worldPos, b.worldPos);
    CompareVec3(a.pathStart, b.pathStart);
    CompareVec3(a.pathEnd, b.pathEnd);
    CompareVec3(a.partingPos, b.partingPos);
    CompareBool(a.hasPartingPoint, b.hasPartingPoint);
    CompareBool(a.isDirectInjection, b.isDirectInjection);
    CompareBool(a.hasEndpointOverride, b.hasEndpointOverride);
    CompareVec3(a.endpointOverride, b.endpointOverride);
    CompareBool(a.overrideDirectInjection, b.overrideDirectInjection);
    CompareFloat(a.radius, b.radius);
    CompareFloat(a.draftAngleDeg, b.draftAngleDeg);
    CompareFloat(a.coldSlugDepth, b.coldSlugDepth);
}

void SnapshotDiff::CompareRunner(const RunnerFeature& a, const RunnerFeature& b) {
    CompareVec3(a.point, b.point);
    ComparePath(a.path, b.path);
}

// Both the world and the host-local placement count, as does the host index. A gate whose host was
// only renumbered by a delete is therefore a difference.
void SnapshotDiff::CompareGate(const GateFeature& a, const GateFeature& b) {
    CompareVec3(a.point.worldPos, b.point.worldPos);
    CompareVec3(a.point.worldNormal, b.point.worldNormal);
    CompareVec3(a.pathEnd, b.pathEnd);
    CompareBool(a.hasPath, b.hasPath);
    CompareInt(a.parentIndex, b.parentIndex);
    CompareVec3(a.localPos, b.localPos);
    CompareVec3(a.localNormal, b.localNormal);
    ComparePath(a.subPath, b.subPath);
}

void SnapshotDiff::CompareVent(const VentFeature& a, const VentFeature& b) {
    CompareVec3(a.point.worldPos, b.point.worldPos);
    CompareVec3(a.point.worldNormal, b.point.worldNormal);
    ComparePath(a.path, b.path);
    CompareBool(a.crossSection.valid, b.crossSection.valid);
    // The four corners are compared in order, whether or not the section is valid.
    for (int i = 0; i < 4; ++i) CompareVec3(a.crossSection.corners[i], b.crossSection.corners[i]);
    CompareInt(a.parentIndex, b.parentIndex);
    CompareVec3(a.localPos, b.localPos);
    CompareVec3(a.localNormal, b.localNormal);
}

// Fields are listed by hand: one added to SceneState must be added here too, or a change in it
// goes unnoticed.
bool SceneState::Equals(const SceneState& o, float tolerance) const {
    SnapshotDiff d;
    d.tolerance = tolerance;
    d.CompareBodyList(fixtures, o.fixtures);
    d.CompareInt(fixtureKind, o.fixtureKind);
    d.CompareVec3(dynamicClearance, o.dynamicClearance);
    CompareList(d, injectionPoints, o.injectionPoints,
                [&d](const InjectionPoint& a, const InjectionPoint& b) { d.CompareInjectionPoint(a, b); });
    d.CompareBool(hasActiveInjectionPoint, o.hasActiveInjectionPoint);
    // The active point is compared only when both states have one. If just one has it, the flag
    // comparison above has already recorded the difference, and if neither has, leftover values
    // are ignored.
    if (hasActiveInjectionPoint && o.hasActiveInjectionPoint)
        d.CompareInjectionPoint(activeInjectionPoint, o.activeInjectionPoint);
    d.CompareBool(allowPerimeterInjection, o.allowPerimeterInjection);
    d.CompareInt(topInjection, o.topInjection);
    d.CompareBodyList(objects, o.objects);
    CompareList(d, inserts, o.inserts, [&d](const InsertSnapshot& a, const InsertSnapshot& b) { d.CompareInsert(a, b); });
    d.CompareSprue(sprue, o.sprue);
    CompareList(d, runners, o.runners, [&d](const RunnerFeature& a, const RunnerFeature& b) { d.CompareRunner(a, b); });
    CompareList(d, gates, o.gates, [&d](const GateFeature& a, const GateFeature& b) { d.CompareGate(a, b); });
    CompareList(d, vents, o.vents, [&d](const VentFeature& a, const VentFeature& b) { d.CompareVent(a, b); });
    // Ejectors and indexers are compared by their point alone.
    CompareList(d, ejectors, o.ejectors, [&d](const PointFeature& a, const PointFeature& b) { d.CompareVec3(a.point, b.point); });
    CompareList(d, indexers, o.indexers, [&d](const PointFeature& a, const PointFeature& b) { d.CompareVec3(a.point, b.point); });
    return d.equal;
}

// Covers the sprue, runners, gates and vents; ejectors and indexers are left as they are.
void SceneState::ZeroGpuHandles() {
    sprue.ZeroGpuHandles();
    for (RunnerFeature& r : runners) r.ZeroGpuHandles();
    for (GateFeature& g : gates) g.ZeroGpuHandles();
    for (VentFeature& v : vents) v.ZeroGpuHandles();
}
