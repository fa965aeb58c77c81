/*
 * Checks that a scene can be captured into a plain state and restored from it, which is what undo
 * and redo rest on. Capture records bodies by uid and copies the features with their GPU handles
 * zeroed. Restore finds each named body again in the scene or in the store of parked bodies, moves
 * bodies the state no longer names into the store, and rewrites host indices and the selection to
 * the resulting object list. Most tests fill the same scene with Populate, capture it, change the
 * scene or the state, and restore. The last test covers when an edited feature index survives a
 * restore.
 */
#include "scene/SceneCapture.h"

#include <gtest/gtest.h>

#include "UndoFixtures.h"

namespace {

// Two fixture halves, three parts, an insert on part 2, a vent on part 0, a gate on
// part 2, a runner, a pin, an indexer and a sprue, every one with GPU handles.
void Populate(UndoScene& s)
{
    // An id of 0 asks the fixture for the next free one, so creation order fixes the ids: fixtures
    // get 1 and 2, objects 3 to 5, and the insert below 6. The tests rely on these numbers, so
    // adding a body here shifts them.
    s.fixtures = {s.Body(0, -100), s.Body(0, -200)};
    s.objects = {s.Body(0, 0), s.Body(0, 10), s.Body(0, 20)};
    s.objects[1].yawDeg = 30.0f;
    s.objects[1].mirrorZ = true;
    s.objects[2].kind = 1;
    s.inserts.resize(1);
    s.inserts[0].body = s.Body(0, 0);
    s.inserts[0].parentIndex = 2;
    s.inserts[0].localOffset = {1, 2, 3};
    s.inserts[0].id = 4;
    // One past the insert's id 4, the relation that restore has to keep.
    s.nextInsertId = 5;
    s.vents.resize(1);
    s.vents[0].parentIndex = 0;
    s.vents[0].mesh = s.Mesh();
    s.gates.resize(1);
    s.gates[0].parentIndex = 2;
    s.gates[0].bodyMesh = s.Mesh();
    s.gates[0].subRunnerMesh = s.Mesh();
    s.runners.resize(1);
    s.runners[0].bodyMesh = s.Mesh();
    s.runners[0].coldPlugMesh = s.Mesh();
    s.runners[0].path.nodes.resize(3);
    s.ejectors.resize(1);
    s.indexers.resize(1);
    s.sprue.hasPoint = true;
    s.sprue.bodyMesh = s.Mesh();
    s.sprue.coldSlugMesh = s.Mesh();
    // Made-up, distinct buffer names, so a handle that is lost, zeroed or swapped shows up in the
    // checks.
    s.sprue.axisLineVao = 901;
    s.sprue.axisLineVbo = 902;
    s.sprue.axisLineCount = 2;
    s.sprue.ringLineVao = 903;
    s.sprue.ringLineVbo = 904;
    s.sprue.ringLineCount = 64;
    // Deliberately not in ascending order, so the tests also see whether the order of the
    // selection is kept.
    s.selection = {2, 0};
    s.injectionPoints.resize(2);
    s.activeInjectionPoint.label = "Centre";
    s.hasActiveInjectionPoint = true;
}

// Collects the GPU handles in list order. Comparing two such lists shows that the very same bodies
// are present and in the same places, which comparing poses alone would not.
std::vector<GpuLines> Handles(const std::vector<SceneObject>& list)
{
    std::vector<GpuLines> out;
    for (const SceneObject& b : list) out.push_back(b.gpu);
    return out;
}

TEST(SceneCapture, CopiesPosesAndZeroesEveryFeatureHandle)
{
    UndoScene s;
    Populate(s);
    SceneLists lists = s.Lists();
    SceneState state;
    SceneState& returned = CaptureScene(lists, state);
    // The caller's own state is filled and handed back by reference, not a new one.
    EXPECT_EQ(&returned, &state);
    ASSERT_EQ(state.fixtures.size(), 2u);
    ASSERT_EQ(state.objects.size(), 3u);
    EXPECT_EQ(state.fixtures[0].uid, 1u);
    EXPECT_EQ(state.objects[0].uid, 3u);
    EXPECT_EQ(state.objects[1].pos, glm::vec3(10, 0, 0));
    EXPECT_EQ(state.objects[1].yawDeg, 30.0f);
    EXPECT_TRUE(state.objects[1].mirrorZ);
    ASSERT_EQ(state.inserts.size(), 1u);
    EXPECT_EQ(state.inserts[0].uid, 6u);
    EXPECT_EQ(state.inserts[0].parentIndex, 2);
    EXPECT_EQ(state.inserts[0].localOffset, glm::vec3(1, 2, 3));
    EXPECT_EQ(state.inserts[0].id, 4);
    EXPECT_EQ(state.selection, (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(state.activeInjectionPoint.label, "Centre");
    EXPECT_EQ(state.injectionPoints.size(), 2u);

    // A default GpuMesh has all handles at zero, which is what a captured feature must hold: the
    // state owns no GPU objects, so dropping or copying it can't free or share any.
    const GpuMesh zero;
    EXPECT_EQ(state.vents[0].mesh, zero);
    EXPECT_EQ(state.gates[0].bodyMesh, zero);
    EXPECT_EQ(state.gates[0].subRunnerMesh, zero);
    EXPECT_EQ(state.runners[0].bodyMesh, zero);
    EXPECT_EQ(state.runners[0].coldPlugMesh, zero);
    EXPECT_EQ(state.sprue.bodyMesh, zero);
    EXPECT_EQ(state.sprue.coldSlugMesh, zero);
    EXPECT_EQ(state.sprue.axisLineVao + state.sprue.axisLineVbo + state.sprue.ringLineVao + state.sprue.ringLineVbo, 0u);
    EXPECT_EQ(state.sprue.axisLineCount + state.sprue.ringLineCount, 0);
    EXPECT_TRUE(state.sprue.hasPoint);
    EXPECT_EQ(state.runners[0].path.nodes.size(), 3u);
    // The scene keeps its own handles.
    EXPECT_NE(s.vents[0].mesh.vao, 0u);
    EXPECT_EQ(s.sprue.axisLineVao, 901u);

    // A second capture of an untouched scene must match exactly (tolerance 0), and the id counter
    // must still stand at 6, the last id Populate used: capturing hands out no ids.
    SceneState again;
    CaptureScene(lists, again);
    EXPECT_TRUE(again.Equals(state, 0.0f));
    EXPECT_EQ(s.nextBodyId, 6u);
}

TEST(SceneCapture, RestoringTheCapturedStateLeavesTheSameBodiesAndTheStoreAlone)
{
    UndoScene s;
    Populate(s);
    // A parked body that neither the scene nor the state names; restore must leave it in the
    // store.
    s.store[77] = s.Body(77, 0);
    SceneLists lists = s.Lists();
    SceneState state;
    CaptureScene(lists, state);
    // Taken before the restore, so that the comparison afterwards is with the original handles and
    // not with what restore left behind.
    const auto objectHandles = Handles(s.objects);
    const auto fixtureHandles = Handles(s.fixtures);
    const GpuLines insertHandles = s.inserts[0].body.gpu;

    const SceneRestoreResult r = RestoreScene(lists, state, s.Free());
    EXPECT_EQ(r.missing, 0);
    // The map runs from an object's index in the state to its index in the scene; here nothing
    // moved, so it is the identity.
    EXPECT_EQ(r.objectMap, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(Handles(s.objects), objectHandles);
    EXPECT_EQ(Handles(s.fixtures), fixtureHandles);
    EXPECT_EQ(s.inserts[0].body.gpu, insertHandles);
    EXPECT_EQ(s.inserts[0].parentIndex, 2);
    EXPECT_EQ(s.selection, (std::vector<int32_t>{2, 0}));
    EXPECT_EQ(s.store.size(), 1u);
    EXPECT_EQ(s.store.count(77), 1u);
    EXPECT_TRUE(s.freedVaos.empty()) << "no body was freed";
    // The old feature meshes were freed (vent, gate x2, runner x2, sprue x2); pins and
    // indexers hold none, the canvas shares theirs.
    EXPECT_EQ(s.freedMeshes, 7);
    EXPECT_EQ(s.sprue.axisLineVao, 901u) << "the canvas keeps its line buffers";
    EXPECT_EQ(s.sprue.ringLineVbo, 904u);
    EXPECT_TRUE(s.meshToolpath);

    SceneState after;
    // Capturing again closes the circle: state to scene to state must lose nothing.
    CaptureScene(lists, after);
    EXPECT_TRUE(after.Equals(state, 0.0f));
}

TEST(SceneCapture, DeleteThenUndoBringsBackTheSameBodyAndRedoParksItAgain)
{
    UndoScene s;
    Populate(s);
    SceneLists lists = s.Lists();
    SceneState before;
    CaptureScene(lists, before);

    // Delete part 1, as the Delete key does: it leaves the scene through the store.
    const uint64_t id = s.objects[1].id;
    const GpuLines handles = s.objects[1].gpu;
    const std::vector<float> mesh = s.objects[1].positions;
    // Parking has to come before the erase, which destroys the list element. From here the store
    // holds the body with its mesh and GPU handles, and undo can take it back without loading
    // anything again.
    ParkOrFreeBody(s.objects[1], s.store, s.Free().body);
    s.objects.erase(s.objects.begin() + 1);
    // Erasing part 1 moves part 2 to index 1, so the gate and the insert on it follow from 2 to 1.
    // The vent sits on part 0, which doesn't move.
    s.vents[0].parentIndex = 0;
    s.gates[0].parentIndex = 1;
    s.inserts[0].parentIndex = 1;
    s.selection.clear();
    SceneState deleted;
    CaptureScene(lists, deleted);
    ASSERT_EQ(s.store.count(id), 1u);

    // Undo: the state names the parked uid, so the body moves from the store back to index 1. The
    // handles and mesh are the old ones, and the store ends up empty because a body lives in one
    // place at a time.
    RestoreScene(lists, before, s.Free());
    ASSERT_EQ(s.objects.size(), 3u);
    EXPECT_EQ(s.objects[1].id, id);
    EXPECT_EQ(s.objects[1].gpu, handles);
    EXPECT_EQ(s.objects[1].positions, mesh);
    EXPECT_EQ(s.objects[1].yawDeg, 30.0f);
    EXPECT_TRUE(s.store.empty());
    EXPECT_EQ(s.gates[0].parentIndex, 2);
    EXPECT_TRUE(s.freedVaos.empty());

    // Redo: this state doesn't name the body, so it is parked again and not freed; a further undo
    // would still find it. The gate's host goes back to 1 with the shorter list.
    RestoreScene(lists, deleted, s.Free());
    ASSERT_EQ(s.objects.size(), 2u);
    ASSERT_EQ(s.store.count(id), 1u);
    EXPECT_EQ(s.store.at(id).gpu, handles);
    EXPECT_TRUE(s.freedVaos.empty());
    EXPECT_EQ(s.gates[0].parentIndex, 1);
}

TEST(SceneCapture, AMissingBodyIsLeftOutWithItsInsertsAndHostsAreRewritten)
{
    UndoScene s;
    Populate(s);
    SceneLists lists = s.Lists();
    SceneState state;
    CaptureScene(lists, state);
    // Body of object 1 gone from everywhere; a second insert on it; hosts pointing
    // at it, past the list and at nothing; a selection with repeats and strays.
    state.objects[1].uid = 999;
    InsertSnapshot orphan = state.inserts[0];
    orphan.parentIndex = 1;
    orphan.uid = s.Body(0, 0).id; // 0: found nowhere either way
    state.inserts.push_back(orphan);
    // Copies the first insert but puts it on object 7 of a list of three, so it has no host to sit
    // on.
    InsertSnapshot farHost = state.inserts[0];
    farHost.parentIndex = 7;
    state.inserts.push_back(farHost);
    state.vents.resize(4);
    state.vents[0].parentIndex = 2;
    state.vents[1].parentIndex = 1;
    state.vents[2].parentIndex = 3;
    state.vents[3].parentIndex = -1;
    state.gates[0].parentIndex = 1;
    state.selection = {2, 2, 1, 0, -3, 9, 2};

    const SceneRestoreResult r = RestoreScene(lists, state, s.Free());
    // Object 1 is lost, so object 2 closes up to index 1. Hosts and selection are passed through
    // this map, where -1 means gone.
    EXPECT_EQ(r.objectMap, (std::vector<int32_t>{0, -1, 1}));
    EXPECT_EQ(r.missing, 3) << "the body, the insert on it and the insert past the objects";
    ASSERT_EQ(s.objects.size(), 2u);
    ASSERT_EQ(s.inserts.size(), 1u);
    EXPECT_EQ(s.inserts[0].parentIndex, 1);
    // Hosts 2, 1, 3 and -1 become 1, -1, -1 and -1: moved up, lost, past the list, and never set.
    // A vent or gate without a host stays in the scene unattached, whereas an insert without one
    // is left out.
    EXPECT_EQ(s.vents[0].parentIndex, 1);
    EXPECT_EQ(s.vents[1].parentIndex, -1);
    EXPECT_EQ(s.vents[2].parentIndex, -1);
    EXPECT_EQ(s.vents[3].parentIndex, -1);
    EXPECT_EQ(s.gates[0].parentIndex, -1);
    // From {2, 2, 1, 0, -3, 9, 2}: 2 maps to 1 and its repeats are dropped, 1 is lost, 0 stays 0,
    // and -3 and 9 are out of range. The order of first appearance is kept.
    EXPECT_EQ(s.selection, (std::vector<int32_t>{1, 0}));
    // The body the state no longer names went to the store.
    EXPECT_EQ(s.store.size(), 1u);
}

TEST(SceneCapture, AnInsertWhoseBodyIsFoundNowhereIsNotAttached)
{
    UndoScene s;
    Populate(s);
    SceneLists lists = s.Lists();
    SceneState state;
    CaptureScene(lists, state);
    state.inserts[0].uid = 12345;
    const SceneRestoreResult r = RestoreScene(lists, state, s.Free());
    // Here the host is fine and the insert's own body is lost; it counts as one missing body just
    // as an object does.
    EXPECT_EQ(r.missing, 1);
    EXPECT_TRUE(s.inserts.empty());
}

TEST(SceneCapture, ARestoredInsertKeepsItsIdAndRaisesTheCounter)
{
    UndoScene s;
    Populate(s);
    SceneLists lists = s.Lists();
    SceneState state;
    CaptureScene(lists, state);
    state.inserts[0].id = 41;
    // Set below the restored id on purpose. Restore must lift the counter to 41 + 1 = 42, or a
    // later insert could be given an id already in use.
    s.nextInsertId = 3;
    RestoreScene(lists, state, s.Free());
    ASSERT_EQ(s.inserts.size(), 1u);
    EXPECT_EQ(s.inserts[0].id, 41);
    EXPECT_EQ(s.nextInsertId, 42);
    // A lower id never lowers the counter.
    state.inserts[0].id = 2;
    RestoreScene(lists, state, s.Free());
    EXPECT_EQ(s.nextInsertId, 42);
    EXPECT_FALSE(s.inserts.empty());
}

TEST(SceneCapture, EditedIndexIsDroppedWhenTheEditedListChangedSize)
{
    FeatureCounts base;
    base.vents = 2;
    base.runners = 2;
    base.gates = 2;
    base.ejectors = 2;
    base.indexers = 2;
    struct Case {
        ToolMode mode;
        // A pointer to member picks which count shrinks, so one loop body serves all the lists.
        size_t FeatureCounts::*list;
        int32_t expected;
    };
    const Case cases[] = {
        {ToolMode::EditVentPath, &FeatureCounts::vents, -1},
        {ToolMode::EditRunnerPath, &FeatureCounts::runners, -1},
        {ToolMode::EditSubRunnerPath, &FeatureCounts::gates, -1},
        {ToolMode::EditEjector, &FeatureCounts::ejectors, -1},
        {ToolMode::EditIndexer, &FeatureCounts::indexers, -1},
        {ToolMode::EditInsert, &FeatureCounts::vents, 1},
        {ToolMode::EditVentPath, &FeatureCounts::gates, 1},
        {ToolMode::Select, &FeatureCounts::vents, 1},
    };
    for (const Case& c : cases) {
        FeatureCounts after = base;
        // One entry goes from the chosen list (2 to 1). If that is the list being edited, index 1
        // may now name another feature or none, so it becomes -1; a change in a different list
        // leaves it alone.
        after.*c.list -= 1;
        EXPECT_EQ(EditedIndexAfterRestore(c.mode, 1, base, after), c.expected) << static_cast<int>(c.mode);
        EXPECT_EQ(EditedIndexAfterRestore(c.mode, 1, base, base), 1) << "unchanged counts keep the index";
    }
}

} // namespace
