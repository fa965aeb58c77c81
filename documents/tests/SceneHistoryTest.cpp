/*
 * Checks the undo history of a scene and the menu labels worked out by comparing two scene states.
 * A commit compares the new snapshot with the current one; a real difference puts the old snapshot
 * and its label on the undo list and clears the redo list. Undo and redo move the newest entry
 * across and make the snapshot passed in the current one. The caller has to read the entry and
 * restore it first, then capture the scene and hand that capture over.
 */
#include "documents/SceneHistory.h"

#include <gtest/gtest.h>

namespace {

BodySnapshot Body(uint64_t uid, float x = 0.0f) {
    BodySnapshot b;
    b.uid = uid;
    b.pos = {x, 0, 0};
    return b;
}

SceneState TwoObjects() {
    SceneState s;
    s.fixtures = {Body(1), Body(2)};
    s.objects = {Body(10), Body(11, 5)};
    return s;
}

PointFeature Pin(float x) {
    PointFeature p;
    p.point = {x, 0, 0};
    return p;
}

// The body keeps uid 10, so two of these snapshots differ in position alone and the step between
// them is labelled "Move", not as an add or a delete.
SceneSnapshot Snap(float x) {
    SceneSnapshot s;
    s.state.objects = {Body(10, x)};
    return s;
}

}  // namespace

TEST(DescribeSceneChange, Labels) {
    const SceneState base = TwoObjects();
    struct Case {
        const char* name;
        void (*edit)(SceneState&);
        const char* label;
    };
    // Several edits at once show which label wins: a fixture change hides the deleted objects.
    // Objects are matched by uid, so turning 11 into 12 keeps the count at two but is neither a
    // plain add nor a plain delete. The number of entries added or removed picks singular or
    // plural, while "Move" stays the same for two objects. The ejector case starts from an empty
    // list, hence "Place".
    const Case cases[] = {
        {"fixture kind wins over everything", [](SceneState& s) { s.fixtureKind = 2; s.objects.clear(); }, "Change Fixture"},
        {"fixture body renewed", [](SceneState& s) { s.fixtures[1].uid = 3; }, "Change Fixture"},
        {"add one", [](SceneState& s) { s.objects.push_back(Body(12)); }, "Add Object"},
        {"add two", [](SceneState& s) { s.objects.push_back(Body(12)); s.objects.push_back(Body(13)); }, "Add Objects"},
        {"delete one", [](SceneState& s) { s.objects.pop_back(); }, "Delete Object"},
        {"delete two", [](SceneState& s) { s.objects.clear(); }, "Delete Objects"},
        {"add while deleting", [](SceneState& s) { s.objects[1].uid = 12; }, "Change Objects"},
        {"reorder", [](SceneState& s) { std::swap(s.objects[0], s.objects[1]); }, "Change Objects"},
        {"move two", [](SceneState& s) { s.objects[0].pos.x += 1; s.objects[1].pos.z += 1; }, "Move"},
        {"move and rotate", [](SceneState& s) { s.objects[0].pos.x += 1; s.objects[1].yawDeg = 90; }, "Transform"},
        {"mirror only", [](SceneState& s) { s.objects[0].mirrorX = true; }, "Transform"},
        {"rotate", [](SceneState& s) { s.objects[1].rollDeg = 3; }, "Rotate"},
        {"scale", [](SceneState& s) { s.objects[1].scale = 2; }, "Scale"},
        {"place insert", [](SceneState& s) { s.inserts.push_back({}); }, "Place Insert"},
        {"place three vents", [](SceneState& s) { s.vents.resize(3); }, "Place Vents"},
        {"place one runner", [](SceneState& s) { s.runners.resize(1); }, "Place Runner"},
        {"select point", [](SceneState& s) { s.hasActiveInjectionPoint = true; }, "Select Injection Point"},
        {"place sprue", [](SceneState& s) { s.sprue.hasPoint = true; }, "Place Sprue"},
        {"sprue radius", [](SceneState& s) { s.sprue.radius = 3; }, "Edit Sprue"},
        {"selection alone", [](SceneState& s) { s.selection = {1}; }, "Edit"},
        {"ejector moved", [](SceneState& s) { s.ejectors = {Pin(1)}; }, "Place Ejector"},
    };
    for (const Case& c : cases) {
        SceneState after = base;
        c.edit(after);
        EXPECT_EQ(DescribeSceneChange(base, after), c.label) << c.name;
    }
}

TEST(DescribeSceneChange, FeatureListsAndInserts) {
    SceneState before;
    before.gates.resize(2);
    before.indexers = {Pin(0), Pin(4)};
    before.ejectors = {Pin(1)};
    before.inserts.resize(2);

    SceneState after = before;
    after.gates.pop_back();
    EXPECT_EQ(DescribeSceneChange(before, after), "Remove Gate");

    after = before;
    after.indexers[1].point.z = 0.5f;
    EXPECT_EQ(DescribeSceneChange(before, after), "Edit Indexer");

    // Runners come first in the order of the feature lists.
    after.runners.resize(2);
    // The moved indexer is still in this state, so the label also shows that added runners take
    // precedence over it.
    EXPECT_EQ(DescribeSceneChange(before, after), "Place Runners");

    after = before;
    after.inserts.clear();
    EXPECT_EQ(DescribeSceneChange(before, after), "Remove Inserts");

    after = before;
    after.inserts[1].localRotDeg.y = 45;
    EXPECT_EQ(DescribeSceneChange(before, after), "Edit Insert");

    after = before;
    // A changed world matrix or id is not named as an insert edit; the label falls back to the
    // general one.
    after.inserts[0].worldMatrix[3][0] = 2;
    after.inserts[1].id = 9;
    EXPECT_EQ(DescribeSceneChange(before, after), "Edit");

    EXPECT_EQ(DescribeEjectorChange(before.ejectors, before.ejectors), "");
    std::vector<PointFeature> nanPin = {Pin(std::nanf(""))};
    EXPECT_EQ(DescribeEjectorChange(nanPin, nanPin), "Edit Ejector");  // NaN always counts as a change
}

TEST(DescribeSceneChange, InjectionPointChanges) {
    SceneState before;
    before.hasActiveInjectionPoint = true;
    before.activeInjectionPoint.perimeter = true;
    before.activeInjectionPoint.x = 10;
    before.sprue.hasPoint = true;
    SceneState after = before;
    // The perimeter point moves while the sprue stays, so this counts as an edit of the sprue.
    // With the sprue gone, or with the perimeter flag switched off, the same move reads as
    // choosing a new point.
    after.activeInjectionPoint.x = 20;
    EXPECT_EQ(DescribeSceneChange(before, after), "Edit Sprue");

    after.sprue.hasPoint = false;
    EXPECT_EQ(DescribeSceneChange(before, after), "Select Injection Point");

    after = before;
    after.activeInjectionPoint.x = 20;
    after.activeInjectionPoint.perimeter = false;
    EXPECT_EQ(DescribeSceneChange(before, after), "Select Injection Point");

    after = before;
    // With the injection point unchanged, losing the sprue gets its own label.
    after.sprue.hasPoint = false;
    EXPECT_EQ(DescribeSceneChange(before, after), "Remove Sprue");
}

TEST(SceneHistory, CommitUndoRedo) {
    SceneHistory h;
    // The first commit has nothing to compare with, so it sets the current snapshot and reports no
    // step.
    EXPECT_FALSE(h.Commit(Snap(0)));  // baseline
    EXPECT_TRUE(h.undo.empty());
    EXPECT_EQ(h.UndoMenuLabel(), "Undo\tCtrl+Z");

    // Within tolerance or selection only: no step, the selection follows.
    SceneSnapshot same = Snap(0.0000001f);
    same.state.selection = {0};
    same.fixture.modelA = "other";
    EXPECT_FALSE(h.Commit(same));
    EXPECT_TRUE(h.undo.empty());
    EXPECT_EQ(h.current.state.selection, std::vector<int32_t>{0});
    EXPECT_TRUE(h.current.fixture.modelA.empty());  // fixture of current kept

    EXPECT_TRUE(h.Commit(Snap(5)));
    ASSERT_EQ(h.undo.size(), 1u);
    EXPECT_EQ(h.undo.back().label, "Move");
    EXPECT_EQ(h.UndoMenuLabel(), "Undo Move\tCtrl+Z");

    // The shell restores the newest entry, captures, and hands the capture over.
    const SceneSnapshot restored = h.undo.back().snapshot;
    EXPECT_EQ(restored.state.objects[0].pos.x, 0.0f);
    h.Undo(restored);
    EXPECT_TRUE(h.undo.empty());
    ASSERT_EQ(h.redo.size(), 1u);
    EXPECT_EQ(h.RedoMenuLabel(), "Redo Move\tCtrl+Y");
    // A tolerance of 0 asks for an exact match.
    EXPECT_TRUE(h.current.state.Equals(restored.state, 0.0f));

    const SceneSnapshot again = h.redo.back().snapshot;
    EXPECT_EQ(again.state.objects[0].pos.x, 5.0f);
    h.Redo(again);
    EXPECT_TRUE(h.redo.empty());
    ASSERT_EQ(h.undo.size(), 1u);
    EXPECT_EQ(h.current.state.objects[0].pos.x, 5.0f);

    // A new step after an undo clears the redo side.
    h.Undo(h.undo.back().snapshot);
    ASSERT_EQ(h.redo.size(), 1u);
    EXPECT_TRUE(h.Commit(Snap(9)));
    EXPECT_TRUE(h.redo.empty());

    // Empty lists change nothing.
    SceneHistory empty;
    // The snapshot passed in is not even taken as a baseline.
    empty.Undo(Snap(1));
    empty.Redo(Snap(1));
    EXPECT_FALSE(empty.hasCurrent);
}

TEST(SceneHistory, DepthDropsTheOldest) {
    SceneHistory h;
    h.maxDepth = 100;
    h.Commit(Snap(0));
    // Step i stores the state before it, x = i - 1, so 101 steps would hold x = 0 to 100, one more
    // than the depth allows.
    for (int i = 1; i <= 101; ++i) ASSERT_TRUE(h.Commit(Snap(static_cast<float>(i))));
    ASSERT_EQ(h.undo.size(), 100u);
    // The entry back to x = 0 was dropped; the oldest now returns to x = 1.
    EXPECT_EQ(h.undo.front().snapshot.state.objects[0].pos.x, 1.0f);

    // Undo once, commit... then a redo that would exceed the depth drops the oldest too.
    h.Undo(h.undo.back().snapshot);
    EXPECT_EQ(h.undo.size(), 99u);
    h.Redo(h.redo.back().snapshot);
    EXPECT_EQ(h.undo.size(), 100u);
    // Lowering the field trims nothing by itself. The next undo and redo bring the 100 entries
    // down to 50, so more than one can be dropped at a time.
    h.maxDepth = 50;
    h.Undo(h.undo.back().snapshot);
    h.Redo(h.redo.back().snapshot);
    EXPECT_EQ(h.undo.size(), 50u);
}

TEST(SceneHistory, ClearAndReferencedIds) {
    SceneHistory h;
    SceneSnapshot a;
    a.state.fixtures = {Body(1), Body(2)};
    // The uid 0 is left out of the ids collected below.
    a.state.objects = {Body(10), Body(0)};
    InsertSnapshot ins;
    ins.uid = 30;
    a.state.inserts.push_back(ins);
    h.Commit(a);
    SceneSnapshot b = a;
    b.state.objects = {Body(11)};
    h.Commit(b);
    h.Undo(h.undo.back().snapshot);  // current is a, redo holds b

    // The set starts with 99 to show that ids are added and nothing is cleared. The current
    // snapshot gives 1, 2, 10 and 30, and the redo entry adds 11, so bodies needed for a redo
    // still count as referenced.
    std::unordered_set<uint64_t> ids = {99};
    h.CollectReferencedBodyIds(ids);
    EXPECT_EQ(ids, (std::unordered_set<uint64_t>{1, 2, 10, 11, 30, 99}));

    h.Clear();
    EXPECT_FALSE(h.hasCurrent);
    EXPECT_TRUE(h.undo.empty() && h.redo.empty());
    ids.clear();
    h.CollectReferencedBodyIds(ids);
    EXPECT_TRUE(ids.empty());
    EXPECT_FALSE(h.Commit(b));  // baseline again
    EXPECT_TRUE(h.Commit(a));
}
