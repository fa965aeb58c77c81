/*
 * Keeps the undo and redo steps of the scene and names each step after what changed. Commit
 * compares a capture with current; if they differ, current moves to the undo list with a label
 * from DescribeSceneChange and the capture takes its place. Undo and Redo restore nothing
 * themselves: the caller first restores the entry at the back of the list, then passes in the
 * scene captured afterwards, and the step crosses to the other list.
 */
#include "documents/SceneHistory.h"

#include <unordered_set>
#include <utility>

namespace {

// Decides only whether Commit records a step; the label is then chosen by comparisons without this
// tolerance.
constexpr float kCommitTolerance = 1e-6f;

// The count is tested first, so a list that both grew and had an item edited is named for the
// growth. Going from 2 runners to 5 gives 3 new ones and so "Place Runners". At equal counts items
// are paired by index, and the first pair that differs gives the singular "Edit" label however
// many others differ.
template <typename T, typename Differs>
std::string DescribeList(const std::vector<T>& before, const std::vector<T>& after, const char* singular,
                         const char* plural, Differs differs) {
    if (after.size() > before.size())
        return std::string("Place ") + (after.size() - before.size() == 1 ? singular : plural);
    if (after.size() < before.size())
        return std::string("Remove ") + (before.size() - after.size() == 1 ? singular : plural);
    for (size_t i = 0; i < before.size(); ++i)
        if (differs(before[i], after[i])) return std::string("Edit ") + singular;
    return {};
}

// A walker comparison at tolerance 0 (NaN against NaN is no change).
template <typename T, void (SnapshotDiff::*Compare)(const T&, const T&)>
bool DiffersByWalker(const T& a, const T& b) {
    SnapshotDiff d;
    (d.*Compare)(a, b);
    return !d.equal;
}

bool PointsDiffer(const PointFeature& a, const PointFeature& b) {
    // Exact: a NaN always counts as a change.
    return a.point.x != b.point.x || a.point.y != b.point.y || a.point.z != b.point.z;
}

bool Vec3DiffersExactly(const glm::vec3& a, const glm::vec3& b) { return a.x != b.x || a.y != b.y || a.z != b.z; }

void AddIds(const SceneState& s, std::unordered_set<uint64_t>& ids) {
    for (const BodySnapshot& b : s.fixtures)
        if (b.uid) ids.insert(b.uid);
    for (const BodySnapshot& b : s.objects)
        if (b.uid) ids.insert(b.uid);
    for (const InsertSnapshot& i : s.inserts)
        if (i.uid) ids.insert(i.uid);
}

}  // namespace

std::string DescribeRunnerChange(const std::vector<RunnerFeature>& before, const std::vector<RunnerFeature>& after) {
    return DescribeList(before, after, "Runner", "Runners", DiffersByWalker<RunnerFeature, &SnapshotDiff::CompareRunner>);
}

std::string DescribeGateChange(const std::vector<GateFeature>& before, const std::vector<GateFeature>& after) {
    return DescribeList(before, after, "Gate", "Gates", DiffersByWalker<GateFeature, &SnapshotDiff::CompareGate>);
}

std::string DescribeVentChange(const std::vector<VentFeature>& before, const std::vector<VentFeature>& after) {
    return DescribeList(before, after, "Vent", "Vents", DiffersByWalker<VentFeature, &SnapshotDiff::CompareVent>);
}

std::string DescribeEjectorChange(const std::vector<PointFeature>& before, const std::vector<PointFeature>& after) {
    return DescribeList(before, after, "Ejector", "Ejectors", PointsDiffer);
}

std::string DescribeIndexerChange(const std::vector<PointFeature>& before, const std::vector<PointFeature>& after) {
    return DescribeList(before, after, "Indexer", "Indexers", PointsDiffer);
}

// The first rule that matches names the whole change, so the order of the steps sets their
// priority: an object added and a gate edited in one capture read "Add Object".
std::string DescribeSceneChange(const SceneState& before, const SceneState& after) {
    // 1. Fixture bodies or kind.
    bool fixturesChanged = before.fixtures.size() != after.fixtures.size() || before.fixtureKind != after.fixtureKind;
    for (size_t i = 0; !fixturesChanged && i < before.fixtures.size(); ++i)
        fixturesChanged = before.fixtures[i].uid != after.fixtures[i].uid;
    if (fixturesChanged) return "Change Fixture";

    // 2. Objects added or removed.
    std::unordered_set<uint64_t> beforeIds, afterIds;
    // A set keeps each id once, so bodies sharing a uid count as one here; the sizes are therefore
    // compared again before poses are paired by index.
    for (const BodySnapshot& b : before.objects) beforeIds.insert(b.uid);
    for (const BodySnapshot& b : after.objects) afterIds.insert(b.uid);
    size_t added = 0, removed = 0;
    // Each comparison adds 0 or 1. With ids {1, 2} before and {2, 3, 4} after, added is 2 and
    // removed is 1, which gives "Change Objects".
    for (uint64_t id : afterIds) added += beforeIds.count(id) == 0;
    for (uint64_t id : beforeIds) removed += afterIds.count(id) == 0;
    if (added && removed) return "Change Objects";
    if (added == 1) return "Add Object";
    if (added > 1) return "Add Objects";
    if (removed == 1) return "Delete Object";
    if (removed > 1) return "Delete Objects";

    // 3. Object poses.
    if (before.objects.size() == after.objects.size()) {
        bool reordered = false, moved = false, rotated = false, scaled = false, mirrored = false;
        for (size_t i = 0; i < before.objects.size(); ++i) {
            const BodySnapshot& a = before.objects[i];
            const BodySnapshot& b = after.objects[i];
            if (a.uid != b.uid) {
                reordered = true;
                continue;
            }
            moved |= Vec3DiffersExactly(a.pos, b.pos);
            rotated |= a.yawDeg != b.yawDeg || a.pitchDeg != b.pitchDeg || a.rollDeg != b.rollDeg;
            scaled |= a.scale != b.scale;
            mirrored |= a.mirrorX != b.mirrorX || a.mirrorZ != b.mirrorZ;
        }
        // A move together with a rotation makes kinds 2 and reads "Transform"; a mirror reads so
        // even alone.
        const int kinds = int(moved) + int(rotated) + int(scaled) + int(mirrored);
        if (reordered) return "Change Objects";
        if (mirrored || kinds > 1) return "Transform";
        if (moved) return "Move";
        if (rotated) return "Rotate";
        if (scaled) return "Scale";
    }

    // 4. Inserts added or removed.
    if (after.inserts.size() > before.inserts.size()) return "Place Insert";
    if (after.inserts.size() < before.inserts.size())
        return before.inserts.size() - after.inserts.size() == 1 ? "Remove Insert" : "Remove Inserts";

    // 5. Active injection point.
    bool pointChanged = before.hasActiveInjectionPoint != after.hasActiveInjectionPoint;
    const bool bothActive = before.hasActiveInjectionPoint && after.hasActiveInjectionPoint;
    if (!pointChanged && bothActive)
        pointChanged = DiffersByWalker<InjectionPoint, &SnapshotDiff::CompareInjectionPoint>(
            before.activeInjectionPoint, after.activeInjectionPoint);
    if (pointChanged) {
        const InjectionPoint& a = before.activeInjectionPoint;
        const InjectionPoint& b = after.activeInjectionPoint;
        // A point changed within the same kind, while a sprue stands in both states, counts as a
        // sprue edit rather than a new selection.
        const bool sameKind = (a.perimeter && b.perimeter) || (a.topPlane && b.topPlane);
        if (bothActive && sameKind && before.sprue.hasPoint && after.sprue.hasPoint) return "Edit Sprue";
        return "Select Injection Point";
    }

    // 6-7. Sprue.
    if (before.sprue.hasPoint && !after.sprue.hasPoint) return "Remove Sprue";
    if (!before.sprue.hasPoint && after.sprue.hasPoint) return "Place Sprue";
    if (DiffersByWalker<SprueFeature, &SnapshotDiff::CompareSprue>(before.sprue, after.sprue)) return "Edit Sprue";

    // 8. Feature lists.
    for (std::string label : {DescribeRunnerChange(before.runners, after.runners),
                              DescribeGateChange(before.gates, after.gates),
                              DescribeVentChange(before.vents, after.vents),
                              DescribeEjectorChange(before.ejectors, after.ejectors),
                              DescribeIndexerChange(before.indexers, after.indexers)}) {
        if (!label.empty()) return label;
    }

    // 9. Insert placement (the counts are equal here).
    for (size_t i = 0; i < before.inserts.size(); ++i) {
        const InsertSnapshot& a = before.inserts[i];
        const InsertSnapshot& b = after.inserts[i];
        if (Vec3DiffersExactly(a.localOffset, b.localOffset) || Vec3DiffersExactly(a.localRotDeg, b.localRotDeg) ||
            a.localScale != b.localScale || a.parentIndex != b.parentIndex || a.uid != b.uid)
            return "Edit Insert";
    }
    return "Edit";
}

// Drops the oldest steps first; a maxDepth of 0 leaves no undo steps at all.
void SceneHistory::TrimUndo() {
    while (undo.size() > maxDepth) undo.pop_front();
}

bool SceneHistory::Commit(SceneSnapshot snapshot) {
    if (!hasCurrent) {
        current = std::move(snapshot);
        hasCurrent = true;
        return false;
    }
    if (current.state.Equals(snapshot.state, kCommitTolerance)) {
        // Only the selection is taken over. The rest of current stays as committed, so drifts too
        // small to count one by one are still measured from the same scene and can add up to a
        // step.
        current.state.selection = std::move(snapshot.state.selection);
        return false;
    }
    // The label needs both states, so it is made before either is moved from.
    std::string label = DescribeSceneChange(current.state, snapshot.state);
    undo.push_back(HistoryEntry{std::move(current), std::move(label)});
    // The redo steps lead on from a scene that this new change has replaced.
    redo.clear();
    TrimUndo();
    current = std::move(snapshot);
    return true;
}

// The popped entry gives only its label, which stays with the change as it crosses to redo; its
// snapshot is dropped in favour of the capture passed in. With scenes A, B and C committed, undo
// holds A and B and current is C; one call leaves A in undo, C in redo and the capture of the
// restored B as current.
void SceneHistory::Undo(SceneSnapshot snapshot) {
    if (undo.empty()) return;
    std::string label = std::move(undo.back().label);
    undo.pop_back();
    redo.push_back(HistoryEntry{std::move(current), std::move(label)});
    current = std::move(snapshot);
}

void SceneHistory::Redo(SceneSnapshot snapshot) {
    if (redo.empty()) return;
    std::string label = std::move(redo.back().label);
    redo.pop_back();
    undo.push_back(HistoryEntry{std::move(current), std::move(label)});
    // Redo lengthens the undo list, so the limit is applied here as in Commit.
    TrimUndo();
    current = std::move(snapshot);
}

// After this the next Commit sets a new baseline and records no step.
void SceneHistory::Clear() {
    hasCurrent = false;
    current = SceneSnapshot{};
    undo.clear();
    redo.clear();
}

// Redo entries count as well, because their bodies can still be brought back.
void SceneHistory::CollectReferencedBodyIds(std::unordered_set<uint64_t>& ids) const {
    if (hasCurrent) AddIds(current.state, ids);
    for (const HistoryEntry& e : undo) AddIds(e.snapshot.state, ids);
    for (const HistoryEntry& e : redo) AddIds(e.snapshot.state, ids);
}

std::string SceneHistory::UndoMenuLabel() const {
    return (CanUndo() ? "Undo " + undo.back().label : std::string("Undo")) + "\tCtrl+Z";
}

std::string SceneHistory::RedoMenuLabel() const {
    return (CanRedo() ? "Redo " + redo.back().label : std::string("Redo")) + "\tCtrl+Y";
}
