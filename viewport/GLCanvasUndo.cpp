// Undo and redo of the canvas scene, the body store, features re-created from a
// project and features that follow their host. The record work is headless
// (scene/SceneCapture.h, scene/ProjectFeatures.h, scene/HostFollow.h); here it gets
// the canvas's lists, its GL context and its host.
#include "viewport/GLCanvas.h"

#include <algorithm>

#include <wx/debug.h>
#include <wx/log.h>

#include "scene/HostFollow.h"
#include "viewport/FeatureMeshUpload.h"
#include "viewport/GLHelpers.h"
#include "viewport/SceneBodyShared.h"

// Saves and restores the scene for undo and redo, appends features read from a project, and moves
// attached features along with their hosts. Capture and restore hand the same bundle of canvas
// lists to free functions, and the canvas then rebuilds everything derived from those lists:
// bounds, meshes, line buffers and tool state. When no context can be bound, feature rebuilds are
// marked pending, and FlushPendingUploads picks them up during InitGLOnce. A new kind of recorded
// scene data has to be added to this bundle or handled beside it, as fixtureKind and topInjection
// are.
SceneLists GLCanvas::RecordLists()
{
    return SceneLists{fixtures, objects, inserts, dynamicClearance, injectionPoints, activeInjectionPoint,
                      hasActiveInjectionPoint, allowPerimeterInjection, sprue, runners, gates, vents, ejectors,
                      indexers, selection, nextInsertId, meshToolpath, bodyStore, nextBodyId};
}

// ---- Body ids and the body store ----

void GLCanvas::EnsureUniqueBodyIds() { ::EnsureUniqueBodyIds(fixtures, objects, inserts, bodyStore, nextBodyId); }

void GLCanvas::PruneBodyStore(const std::unordered_set<uint64_t>& keep)
{
    // Both callbacks capture this by reference, so the release callback sees the result the first
    // one stores. Until then it counts as no context.
    bool current = false;
    ::PruneBodyStore(
        bodyStore, keep, [this, &current] { current = MakeContextCurrent(); },
        [&current](SceneObject& b) { ReleaseBodyGpu(b, current); });
}

void GLCanvas::ClearBodyStore()
{
    // An empty store needs no GL work, so the context is not bound for nothing.
    if (bodyStore.empty()) return;
    const bool current = MakeContextCurrent();
    ::ClearBodyStore(bodyStore, [current](SceneObject& b) { ReleaseBodyGpu(b, current); });
}

// ---- Capture and restore ----

SceneState& GLCanvas::CaptureSceneState(SceneState& out)
{
    SceneLists lists = RecordLists();
    CaptureScene(lists, out);
    // These two enums are not part of the lists, so they are stored here as integers and cast back
    // in RestoreSceneState.
    out.fixtureKind = static_cast<int32_t>(fixtureKind);
    out.topInjection = static_cast<int32_t>(topInjection);
    return out;
}

void GLCanvas::RestoreSceneState(const SceneState& state)
{
    // Taken once and captured by the callbacks below, so all of them agree on whether handles may
    // be deleted or only forgotten.
    const bool current = MakeContextCurrent();
    if (current) InitGLOnce();

    SceneGpuFree free;
    free.body = [current](SceneObject& b) { ReleaseBodyGpu(b, current); };
    free.mesh = [current](GpuMesh& m) {
        // Handles of another context are never deleted from this one.
        if (current)
            ReleaseGpu(m);
        else
            m.ZeroHandles();
    };
    SceneLists lists = RecordLists();
    const SceneRestoreResult restored = RestoreScene(lists, state, free);
    // A missing body is reported but does not stop the restore; the steps below still bring the
    // canvas in line with what was recovered.
    if (restored.missing > 0) {
        wxLogDebug("RestoreSceneState: %d body/bodies missing from the scene and the store", restored.missing);
        wxFAIL_MSG("Undo / redo: a recorded body was missing from the scene and the body store");
    }
    fixtureKind = static_cast<FixtureKind>(state.fixtureKind);
    topInjection = static_cast<TopInjectionMode>(state.topInjection);

    // The derived state is refreshed only after the lists and both enums are back, since it is
    // computed from them.
    UpdateObjectBounds();
    ResizeDynamicFixtureToParts();

    const VentSettings sizes = GetVentSettings();
    for (VentFeature& vent : vents) {
        // RebuildVentMesh frees the old mesh too, but it is not called for a vent with an invalid
        // path, whose mesh would otherwise linger.
        if (current) ReleaseGpu(vent.mesh);
        if (vent.path.valid) RebuildVentMesh(vent, sizes.width, sizes.length);
    }
    RebuildAllFeatureBuffers();
    RebuildGateLineBuffers();

    // The restore may have changed the lists, so the old index could name another feature or none.
    // It is worked out again from the states before and after.
    editedIndex = EditedIndexAfterRestore(toolMode, editedIndex, restored.before, restored.after);

    // The pointer state of a new canvas: nothing dragged, grabbed or hovered.
    bodiesDragged = false;
    pendingDrag = false;
    nodeDragActive = false;
    // Node indices refer to the paths as they were before the restore; -1 means no node is
    // selected.
    selectedVentNode = selectedRunnerNode = selectedSubRunnerNode = -1;
    grabbedHandleNode = -1;
    grabbedHandleIsOut = false;
    breakHandleLink = false;
    insertPreviewValid = false;
    dragSprueEnd = dragSprueStart = false;

    // Has to follow the resets above, so that the handle lines are not built for a node that is no
    // longer selected.
    RebuildHandleLineBuffer();
    // Refreshes the insert editor when its insert survived, closes it otherwise.
    CloseInsertEditDialogIfStale();
    if (pathEditListener) pathEditListener();
    Refresh(false);
    if (sceneChangedListener) sceneChangedListener();
}

// ---- Features from a project ----

void GLCanvas::RebuildVentMesh(VentFeature& vent, float width, float height)
{
    if (!MakeContextCurrent()) {
        // Nothing is released or built now; the flag makes the flush rebuild every vent with a
        // valid path.
        featureRebuildPending = true;
        return;
    }
    ReleaseGpu(vent.mesh);
    // The scratch geometry is a member reused by each build, so it must be uploaded before the
    // next one overwrites it.
    BuildFeedPathGeometry(featureScratch, vent.path, width, height, vent.path.overrunStart, vent.path.overrunEnd);
    vent.mesh = UploadFeatureMesh(featureScratch);
}

// Appends the record only. Its buffers and mesh are built by a later rebuild, such as
// RebuildAllFeatureBuffers, so several runners can be added before paying for one.
void GLCanvas::AddRunnerFromProject(const glm::vec3& point, const std::vector<FeedPathNode>& nodes, bool smooth)
{
    runners.push_back(RunnerFromProject(point, nodes, smooth));
}

// Like runners, gates are only recorded here and need a later rebuild before their buffers match
// the list.
void GLCanvas::AddGateFromProject(const glm::vec3& worldPos, const glm::vec3& worldNormal,
                                  const std::vector<FeedPathNode>& nodes, bool smooth, int32_t parentIndex,
                                  const glm::vec3& localPos, const glm::vec3& localNormal)
{
    gates.push_back(GateFromProject(worldPos, worldNormal, nodes, smooth, parentIndex, localPos, localNormal));
}

void GLCanvas::AddVentToPerimeter(const glm::vec3& worldPos, const glm::vec3& worldNormal, float width, float length,
                                  float overrunStart, float overrunEnd, int32_t parentIndex, const glm::vec3& localPos,
                                  const glm::vec3& localNormal)
{
    if (MakeContextCurrent()) InitGLOnce();
    // Length comes before width here, the reverse of this method's parameters. Both are floats, so
    // a swap would compile unnoticed.
    const VentSettings sizes{length, width, overrunStart, overrunEnd};
    vents.push_back(
        VentToPerimeterRecord(fixtureOutline, worldPos, worldNormal, sizes, parentIndex, localPos, localNormal));
    // Unlike runners and gates, a vent gets its mesh at once, or is marked pending without a
    // context. The shared vent line buffers are not touched here.
    RebuildVentMesh(vents.back(), width, length);
}

void GLCanvas::AddVentAlongPath(const glm::vec3& worldPos, const glm::vec3& worldNormal,
                                const std::vector<FeedPathNode>& nodes, bool smooth, float width, float length,
                                float overrunStart, float overrunEnd, int32_t parentIndex, const glm::vec3& localPos,
                                const glm::vec3& localNormal)
{
    if (MakeContextCurrent()) InitGLOnce();
    const VentSettings sizes{length, width, overrunStart, overrunEnd};
    vents.push_back(
        VentAlongPathRecord(worldPos, worldNormal, nodes, smooth, sizes, parentIndex, localPos, localNormal));
    RebuildVentMesh(vents.back(), width, length);
}

// Brings all feature geometry in line with the records, in any state of the canvas. Without a
// context the CPU-side steps still run, and the pending flag makes the GL part run again once
// setup succeeds.
void GLCanvas::RebuildAllFeatureBuffers()
{
    // The line buffers exist once the canvas-wide GL objects do.
    if (MakeContextCurrent())
        InitGLOnce();
    else
        featureRebuildPending = true;
    UpdateSprueRingBuffer();
    UpdateSprueLineBuffer();
    RebuildSprueMesh();
    RebuildVentLineBuffers();
    RebuildVentOutlineBuffers();
    RebuildRunnerBuffers();
    RebuildRunnerMeshes();
    // Anchors are updated after the runners and before the gate buffers; UpdateAttachedFeatures
    // keeps the same order for gates.
    UpdateGateAnchors();
    RebuildGateBuffers();
    RebuildEjectorBuffers();
    RebuildIndexerBuffers();
    for (SceneInsert& insert : inserts) UpdateInsertPose(insert);
    Refresh(false);
}

// ---- Features that follow their host ----

bool GLCanvas::ReseatVentOnHost(VentFeature& vent)
{
    VentSettings card;
    if (host != nullptr) card = GetVentSettings();
    // A null card tells ReseatSizes that there is no host to take settings from.
    const VentSettings sizes = ReseatSizes(vent, host != nullptr ? &card : nullptr);
    // On failure the existing mesh is kept, and the caller does not count the vent as moved.
    if (!::ReseatVentOnHost(vent, objects, fixtureOutline, &sizes)) return false;
    RebuildVentMesh(vent, sizes.width, sizes.length);
    return true;
}

bool GLCanvas::ReseatGateOnHost(GateFeature& gate) { return ::ReseatGateOnHost(gate, objects); }

// Takes the indices of the objects that moved and reseats only the features attached to them. Each
// vent rebuilds its own mesh, while the shared line and gate buffers are rebuilt at most once,
// after the loops.
void GLCanvas::UpdateAttachedFeatures(const std::vector<int32_t>& moved)
{
    if (moved.empty()) return;
    const AttachedFeatures attached = FindAttached(moved, vents, gates, inserts);
    if (attached.Empty()) return;
    bool ventsMoved = false, gatesMoved = false;
    // The call stands left of the || on purpose. The other way round, the first success would
    // short-circuit and the remaining vents would stay at their old places; the gates below work
    // the same way.
    for (size_t i : attached.vents) ventsMoved = ReseatVentOnHost(vents[i]) || ventsMoved;
    for (size_t i : attached.gates) gatesMoved = ReseatGateOnHost(gates[i]) || gatesMoved;
    for (size_t i : attached.inserts) UpdateInsertPose(inserts[i]);
    if (ventsMoved) {
        RebuildVentLineBuffers();
        RebuildVentOutlineBuffers();
    }
    if (gatesMoved) {
        UpdateGateAnchors();
        RebuildGateBuffers();
    }
}
