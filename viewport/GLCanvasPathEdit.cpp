// Editing vent, runner and sub-runner paths in the viewport, and the edit clicks of the
// ejector, insert, indexer and sprue tools: presses choose what is edited, drags are
// recorded and applied once per paint, and each edit rebuilds what hangs on it. The
// picks and the node and handle rules are headless (scene/PathEditing.h).
#include "viewport/GLCanvas.h"

#include <limits>
#include <optional>

#include "scene/FixtureOutline.h"
#include "scene/ToolbarPlacement.h"
#include "viewport/FeatureMeshUpload.h"
#include "viewport/GLHelpers.h"

namespace {

// Turns down -1, which stands for nothing chosen, as well as an index left over from a longer
// list.
bool ValidIndex(int32_t i, size_t size) { return i >= 0 && static_cast<size_t>(i) < size; }

// Replaces the whole content of the buffer. An empty list is valid and sets count to 0, which is
// how old lines are cleared.
void UploadLineList(GLCanvas::LineBuffer& buffer, const std::vector<float>& vertices)
{
    glBindVertexArray(buffer.vao);
    glBindBuffer(GL_ARRAY_BUFFER, buffer.vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices.size() * sizeof(float)),
                 vertices.empty() ? nullptr : vertices.data(), GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    buffer.count = static_cast<int32_t>(vertices.size() / 3);
}

// Null counts as not complex, so the result of EditedPath() can be passed straight in.
bool IsComplex(const FeedPath* p) { return p != nullptr && p->kind == FeedPathKind::Complex; }

} // namespace

// ---- Edited path and queries ----

const FeedPath* GLCanvas::EditedPath() const
{
    // editedIndex is shared by the edit tools, so the tool mode decides which list it indexes. The
    // pointer refers to an element of that list and must not be kept across a change to the list.
    // A non-null result also proves that editedIndex is valid, which the methods below rely on
    // when they index directly.
    switch (toolMode) {
    case ToolMode::EditVentPath: return ValidIndex(editedIndex, vents.size()) ? &vents[editedIndex].path : nullptr;
    case ToolMode::EditRunnerPath:
        return ValidIndex(editedIndex, runners.size()) ? &runners[editedIndex].path : nullptr;
    case ToolMode::EditSubRunnerPath:
        return ValidIndex(editedIndex, gates.size()) ? &gates[editedIndex].subPath : nullptr;
    default: return nullptr;
    }
}

// Reuses the const lookup. Removing const is valid because this overload is called on a canvas
// that is not const.
FeedPath* GLCanvas::EditedPath() { return const_cast<FeedPath*>(static_cast<const GLCanvas*>(this)->EditedPath()); }

// Returns a reference, so PathEditPress can change the selection of the current mode in one place.
// Modes other than runner and sub-runner get the vent's selection.
int32_t& GLCanvas::SelectedNodeOfMode()
{
    if (toolMode == ToolMode::EditRunnerPath) return selectedRunnerNode;
    if (toolMode == ToolMode::EditSubRunnerPath) return selectedSubRunnerNode;
    return selectedVentNode;
}

// Also the guard of the vent node moves and of UpdateVentPathEdit: true means that editedIndex
// names an existing vent whose path has nodes.
bool GLCanvas::IsEditedVentPathComplex() const { return toolMode == ToolMode::EditVentPath && IsComplex(EditedPath()); }
bool GLCanvas::IsEditedRunnerPathComplex() const
{
    return toolMode == ToolMode::EditRunnerPath && IsComplex(EditedPath());
}
bool GLCanvas::IsEditedSubRunnerPathComplex() const
{
    return toolMode == ToolMode::EditSubRunnerPath && IsComplex(EditedPath());
}
bool GLCanvas::IsEditedVentPathSmooth() const
{
    return toolMode == ToolMode::EditVentPath && EditedPath() != nullptr && EditedPath()->smooth;
}
bool GLCanvas::IsEditedRunnerPathSmooth() const
{
    return toolMode == ToolMode::EditRunnerPath && EditedPath() != nullptr && EditedPath()->smooth;
}
bool GLCanvas::IsEditedSubRunnerPathSmooth() const
{
    return toolMode == ToolMode::EditSubRunnerPath && EditedPath() != nullptr && EditedPath()->smooth;
}
// A path that is not complex reports 0 here, whatever its node list holds.
int32_t GLCanvas::GetEditedVentNodeCount() const
{
    return IsEditedVentPathComplex() ? static_cast<int32_t>(EditedPath()->nodes.size()) : 0;
}
int32_t GLCanvas::GetEditedRunnerNodeCount() const
{
    return IsEditedRunnerPathComplex() ? static_cast<int32_t>(EditedPath()->nodes.size()) : 0;
}
int32_t GLCanvas::GetEditedSubRunnerNodeCount() const
{
    return IsEditedSubRunnerPathComplex() ? static_cast<int32_t>(EditedPath()->nodes.size()) : 0;
}

// Gives -1 for a simple path or one with fewer than two nodes; a path of 4 nodes gives 3.
// PathEditPress uses it to select the end of a newly chosen path.
int32_t GLCanvas::GetEditedPathLastNodeIndex() const
{
    const FeedPath* p = EditedPath();
    if (!IsComplex(p) || p->nodes.size() < 2) return -1;
    return static_cast<int32_t>(p->nodes.size()) - 1;
}

// Tells which nodes count as placeable. With 4 nodes, a vent allows 1 and 2, as both of its ends
// are excluded, while a runner allows 1 to 3, as only its start is. Sub-runner nodes are always
// refused.
bool GLCanvas::IsEditingPathNode(int32_t node) const
{
    if (node < 0) return false;
    const FeedPath* p = EditedPath();
    if (!IsComplex(p)) return false;
    const int32_t count = static_cast<int32_t>(p->nodes.size());
    if (toolMode == ToolMode::EditVentPath) return node > 0 && node < count - 1;
    if (toolMode == ToolMode::EditRunnerPath) return node > 0 && node < count;
    return false;
}

// Returns the node under the pointer even when it is not placeable, so callers must look at both
// results. In sub-runner mode no pick is made and the node stays -1.
int32_t GLCanvas::PickEditedPathNode(int x, int y, bool& placeable)
{
    placeable = false;
    int32_t node = -1;
    if (toolMode == ToolMode::EditVentPath) node = PickVentPathNode(x, y);
    if (toolMode == ToolMode::EditRunnerPath) node = PickRunnerPathNode(x, y);
    placeable = IsEditingPathNode(node);
    return node;
}

// ---- Picks ----

namespace {

// The complex check comes before the pick, so a missing or simple path gives -1 without being
// dereferenced.
int32_t NodePick(const FeedPath* path, const Ray& ray) { return IsComplex(path) ? PickPathNode(*path, ray) : -1; }

} // namespace

int32_t GLCanvas::PickVentPathNode(int x, int y)
{
    return toolMode == ToolMode::EditVentPath ? NodePick(EditedPath(), ScreenToRay(x, y)) : -1;
}
int32_t GLCanvas::PickRunnerPathNode(int x, int y)
{
    return toolMode == ToolMode::EditRunnerPath ? NodePick(EditedPath(), ScreenToRay(x, y)) : -1;
}
int32_t GLCanvas::PickSubRunnerPathNode(int x, int y)
{
    return toolMode == ToolMode::EditSubRunnerPath ? NodePick(EditedPath(), ScreenToRay(x, y)) : -1;
}

// isOut is set to false first, so the caller has a defined value even when no handle is hit or the
// mode is wrong.
int32_t GLCanvas::PickVentPathHandle(int x, int y, bool& isOut)
{
    isOut = false;
    const FeedPath* p = EditedPath();
    return toolMode == ToolMode::EditVentPath && p ? PickPathHandle(*p, ScreenToRay(x, y), isOut) : -1;
}
int32_t GLCanvas::PickRunnerPathHandle(int x, int y, bool& isOut)
{
    isOut = false;
    const FeedPath* p = EditedPath();
    return toolMode == ToolMode::EditRunnerPath && p ? PickPathHandle(*p, ScreenToRay(x, y), isOut) : -1;
}
int32_t GLCanvas::PickSubRunnerPathHandle(int x, int y, bool& isOut)
{
    isOut = false;
    const FeedPath* p = EditedPath();
    return toolMode == ToolMode::EditSubRunnerPath && p ? PickPathHandle(*p, ScreenToRay(x, y), isOut) : -1;
}

// Searches the paths of all vents, not just the edited one, so a click can add a node to another
// vent. feature receives the index that InsertVentPathNode then makes the edited one.
bool GLCanvas::PickVentPathPoint(int x, int y, glm::vec3& hit, int32_t& feature)
{
    const wxSize size = GetClientSize();
    return PickPathPoint(PathsOf(vents), PathPointProbe::ClosestToRay, ScreenToRay(x, y),
                         MakeScreenProjection(camera, size.x, size.y), x, y, hit, feature);
}
bool GLCanvas::PickRunnerPathPoint(int x, int y, glm::vec3& hit, int32_t& feature)
{
    const wxSize size = GetClientSize();
    return PickPathPoint(PathsOf(runners), PathPointProbe::ClosestToRay, ScreenToRay(x, y),
                         MakeScreenProjection(camera, size.x, size.y), x, y, hit, feature);
}
bool GLCanvas::PickSubRunnerPathPoint(int x, int y, glm::vec3& hit, int32_t& feature)
{
    const wxSize size = GetClientSize();
    // Gates use a different probe from vents and runners; the ray and the screen projection are
    // built in the same way.
    return PickPathPoint(PathsOf(gates), PathPointProbe::NinePerSegment, ScreenToRay(x, y),
                         MakeScreenProjection(camera, size.x, size.y), x, y, hit, feature);
}

bool GLCanvas::SnapToRunnerSystem(float x, float z, glm::vec3& point) const
{
    // The leading :: selects the free function. Without it the name would resolve to this member.
    // point is written only when a snap was found, so the caller's value survives a miss.
    const auto s = ::SnapToRunnerSystem(sprue, runners, {x, z});
    if (s) point = *s;
    return s.has_value();
}

// ---- Presses ----

void GLCanvas::FeatureEditPress(const wxMouseEvent& event)
{
    const int x = event.GetX(), y = event.GetY();
    switch (toolMode) {
    case ToolMode::EditVentPath:
    case ToolMode::EditRunnerPath:
    case ToolMode::EditSubRunnerPath: PathEditPress(event); break;
    case ToolMode::EditEjector:
        editedIndex = NearestPointToRay(AnchorsOf(ejectors), ScreenToRay(x, y), kFeaturePickDistance);
        Refresh(false);
        break;
    case ToolMode::EditIndexer:
        editedIndex = NearestPointToRay(AnchorsOf(indexers), ScreenToRay(x, y), kFeaturePickDistance);
        Refresh(false);
        break;
    case ToolMode::EditInsert: {
        const int32_t i = PickInsert(x, y);
        // The editor is opened by the insert's id, not by its list index, and only when an insert
        // was hit and a host is there to show it.
        if (i >= 0 && host != nullptr) host->ShowInsertEditor(InsertIdAt(i));
        break;
    }
    case ToolMode::EditSprue: SpruePress(x, y); break;
    default: break;
    }
}

void GLCanvas::SpruePress(int x, int y)
{
    // While an injection point is being selected, a press never starts a handle drag. A press that
    // misses the target changes nothing and causes no repaint.
    if (sprueEditTool == SprueEditTool::SelectInjectionPoint) {
        if (PickSprueTarget(x, y)) {
            NotifyToolStateChanged();
            Refresh(false);
        }
        return;
    }
    // Cleared on each press, so at most one of the two drags can be active and none carries over
    // from an earlier press.
    dragSprueEnd = dragSprueStart = false;
    if (HasMovableSprueEnd()) {
        const Ray ray = ScreenToRay(x, y);
        // Without radial injection the end cannot be grabbed. The largest float makes it lose each
        // comparison below, so no separate flag is needed.
        const float e = IsRadialInjection() ? RayPointDistance(sprue.pathEnd, ray.origin, ray.dir)
                                            : std::numeric_limits<float>::max();
        bool startTaken = false;
        if (IsPerimeterInjection() || IsTopPlaneAnywhereInjection()) {
            const float s = RayPointDistance(sprue.pathStart, ray.origin, ray.dir);
            // The start handle only when it is at least as close as the end handle.
            if (s < 3.75f && e >= s) startTaken = dragSprueStart = true;
        }
        // Handles within 3.75 of the ray can be grabbed. With s = 2 and e = 3 the start is taken;
        // with s = 3 and e = 2 the end is; at equal distances the start wins.
        if (!startTaken && e < 3.75f) dragSprueEnd = true;
    }
    Refresh(false);
}

void GLCanvas::PathEditPress(const wxMouseEvent& event)
{
    const int x = event.GetX(), y = event.GetY();
    // Cleared before anything is picked, so a press that grabs no node cannot continue the
    // previous node drag.
    nodeDragActive = false;
    // A reference to the stored selection: the assignments below change the canvas, and the copies
    // taken next are what they are compared with at the end.
    int32_t& selected = SelectedNodeOfMode();
    const int32_t selected0 = selected, edited0 = editedIndex;
    const bool open = IsComplex(EditedPath());
    bool chose = false;
    if (pathEditTool == PathEditTool::AddNode) {
        glm::vec3 hit;
        int32_t feature = -1;
        if (toolMode == ToolMode::EditVentPath && PickVentPathPoint(x, y, hit, feature))
            InsertVentPathNode(feature, hit);
        else if (toolMode == ToolMode::EditRunnerPath && PickRunnerPathPoint(x, y, hit, feature))
            InsertRunnerPathNode(feature, hit);
        else if (toolMode == ToolMode::EditSubRunnerPath && PickSubRunnerPathPoint(x, y, hit, feature))
            InsertSubRunnerPathNode(feature, hit);
        // An inserted node can shift the indices after it, so the old selection may no longer mean
        // the same node and is dropped.
        selected = -1;
    } else if (pathEditTool == PathEditTool::RemoveNode && open) {
        // The pick may be -1. It is passed on as it is, and the delete methods do nothing further
        // when DeletePathNode refuses it.
        const int32_t node = NodePick(EditedPath(), ScreenToRay(x, y));
        if (toolMode == ToolMode::EditVentPath) DeleteVentPathNode(node);
        if (toolMode == ToolMode::EditRunnerPath) DeleteRunnerPathNode(node);
        if (toolMode == ToolMode::EditSubRunnerPath) DeleteSubRunnerPathNode(node);
        selected = -1;
    } else {
        const Ray ray = ScreenToRay(x, y);
        bool isOut = false;
        // Handles are tried before nodes, so a handle wins where both lie under the pointer. On a
        // simple path both stay -1 and the press goes on to choose a feature.
        const int32_t handle = open ? PickPathHandle(*EditedPath(), ray, isOut) : -1;
        const int32_t node = open && handle < 0 ? PickPathNode(*EditedPath(), ray) : -1;
        // Node 0 of runners and sub-runners sits on the sprue or the gate.
        const int32_t firstGrabbable = toolMode == ToolMode::EditVentPath ? 0 : 1;
        if (handle >= 0) {
            grabbedHandleNode = handle;
            grabbedHandleIsOut = isOut;
            // Alt is read at the press and kept for the whole drag, so releasing the key midway
            // does not change how the handle moves.
            breakHandleLink = event.AltDown();
            selected = -1;
        } else if (node >= firstGrabbable) {
            // A node drag and a handle drag exclude each other. ApplyPendingPathDrag looks at the
            // handle first, so an old handle index would take over the node drag.
            nodeDragActive = true;
            grabbedHandleNode = -1;
            selected = node;
        } else {
            std::vector<glm::vec3> anchors;
            if (toolMode == ToolMode::EditVentPath) anchors = AnchorsOf(vents);
            if (toolMode == ToolMode::EditRunnerPath) anchors = AnchorsOf(runners);
            if (toolMode == ToolMode::EditSubRunnerPath) anchors = AnchorsOf(gates);
            // Neither a handle nor a grabbable node was hit, so the press chooses which feature is
            // edited, by the anchor nearest to the ray.
            editedIndex = NearestPointToRay(anchors, ray, kFeaturePickDistance);
            // Has to follow the line above, because the last node is looked up on the newly chosen
            // path.
            selected = GetEditedPathLastNodeIndex();
            grabbedHandleNode = -1;
            chose = true;
        }
    }
    Refresh(false);
    const bool changed = selected != selected0 || editedIndex != edited0;
    // In sub-runner mode a notification is sent only when the press went to choosing a feature;
    // selecting or clearing a node sends none from here. In the other two modes each change of
    // node or feature is reported.
    if (toolMode == ToolMode::EditSubRunnerPath ? chose && changed : changed) NotifyToolStateChanged();
}

// ---- Drags ----

void GLCanvas::ApplyPendingPathDrag()
{
    // Uses the latest recorded position, so several mouse moves between two paints cost one
    // rebuild.
    const int x = pendingDragPos.x, y = pendingDragPos.y;
    FeedPath* path = EditedPath();
    // Also guards the direct indexing below: a path exists only if editedIndex is valid for the
    // list of the current mode.
    if (path == nullptr) return;
    const bool complex = path->kind == FeedPathKind::Complex;
    switch (toolMode) {
    case ToolMode::EditVentPath: {
        if (complex) {
            // On a path with nodes a drag moves what the press grabbed. If nothing was grabbed it
            // does nothing, and the vent itself stays where it is.
            if (grabbedHandleNode >= 0)
                MoveVentPathHandle(grabbedHandleNode, grabbedHandleIsOut, x, y, breakHandleLink);
            else if (nodeDragActive && selectedVentNode >= 0)
                MoveVentPathNode(selectedVentNode, x, y);
            return;
        }
        glm::vec3 p, n;
        int32_t part = -1;
        // A simple vent is dragged across the part surface. Once the pointer leaves the part, the
        // vent stays at its last place.
        if (!PickPartSurfacePoint(x, y, p, n, &part)) return;
        VentFeature& vent = vents[static_cast<size_t>(editedIndex)];
        if (MakeContextCurrent()) ReleaseGpu(vent);
        SeatOnPart(vent, objects, part, p, n);
        const VentSettings s = GetVentSettings();
        // The default path is worked out from the new seat, so it must follow SeatOnPart and
        // precede the mesh upload and the line buffers.
        ApplyVentDefaultPath(vent, fixtureOutline, s);
        UploadVentMesh(vent, s);
        RebuildVentLineBuffers();
        RebuildVentOutlineBuffers();
        return;
    }
    case ToolMode::EditRunnerPath: {
        if (complex) {
            if (grabbedHandleNode >= 0)
                MoveRunnerPathHandle(grabbedHandleNode, grabbedHandleIsOut, x, y, breakHandleLink);
            else if (nodeDragActive && selectedRunnerNode >= 0)
                MoveRunnerPathNode(selectedRunnerNode, x, y);
            return;
        }
        glm::vec3 g;
        // The runner point must stay inside the fixture outline. Ground positions outside are
        // ignored, not clamped to the edge.
        if (!ScreenToGroundPoint(x, y, g) || !PolygonContains(fixtureOutline, {g.x, g.z})) return;
        RunnerFeature& runner = runners[static_cast<size_t>(editedIndex)];
        if (MakeContextCurrent()) ReleaseGpu(runner);
        runner.point = {g.x, 0.0f, g.z};
        RebuildRunnerBuffers();
        RebuildRunnerMeshes();
        // Gate anchors are updated after the runner has moved and before the gate buffers are
        // built, so the gates are drawn against the new runner position.
        UpdateGateAnchors();
        RebuildGateBuffers();
        return;
    }
    case ToolMode::EditSubRunnerPath: {
        // Unlike vents and runners, a sub-runner with nodes but nothing grabbed does not stop
        // here: the drag falls through and seats the gate anew on the part.
        if (complex && grabbedHandleNode >= 0) {
            MoveSubRunnerPathHandle(grabbedHandleNode, grabbedHandleIsOut, x, y, breakHandleLink);
            return;
        }
        if (complex && nodeDragActive && selectedSubRunnerNode >= 0) {
            MoveSubRunnerPathNode(selectedSubRunnerNode, x, y);
            return;
        }
        glm::vec3 p, n;
        int32_t part = -1;
        if (!PickPartSurfacePoint(x, y, p, n, &part)) return;
        GateFeature& gate = gates[static_cast<size_t>(editedIndex)];
        if (MakeContextCurrent()) ReleaseGpu(gate);
        SeatOnPart(gate, objects, part, p, n);
        UpdateGateAnchors();
        RebuildGateBuffers();
        return;
    }
    default: return;
    }
}

namespace {

// Turns the bool and output parameter into an optional, so a ray that misses the ground can be
// handed on to the node rules as no point.
std::optional<glm::vec3> Ground(GLCanvas& c, int x, int y)
{
    glm::vec3 g;
    if (!c.ScreenToGroundPoint(x, y, g)) return std::nullopt;
    return g;
}

} // namespace

void GLCanvas::MoveVentPathNode(int32_t node, int x, int y)
{
    if (!IsEditedVentPathComplex()) return;
    VentFeature& vent = vents[static_cast<size_t>(editedIndex)];
    if (node < 0 || static_cast<size_t>(node) >= vent.path.nodes.size()) return;
    std::optional<PartOutlinePoint> partPoint;
    // Only node 0 can take a point on the part surface, so the surface pick is skipped for the
    // other nodes.
    if (node == 0) {
        PartOutlinePoint hit;
        if (PickPartSurfacePoint(x, y, hit.point, hit.normal, &hit.part)) partPoint = hit;
    }
    // Gets both the part point and the ground point, either of which may be empty. False means
    // that the move was refused, and nothing is rebuilt.
    if (!::MoveVentPathNode(vent, node, objects, partPoint, Ground(*this, x, y), IsCtrlKeyDown(), gridSettings,
                            fixtureOutline))
        return;
    UpdateVentPathEdit();
    Refresh(false);
}

void GLCanvas::MoveRunnerPathNode(int32_t node, int x, int y)
{
    if (!IsEditedRunnerPathComplex()) return;
    RunnerFeature& runner = runners[static_cast<size_t>(editedIndex)];
    if (!::MoveRunnerPathNode(runner, node, Ground(*this, x, y), IsCtrlKeyDown(), gridSettings, fixtureOutline))
        return;
    // The old GPU data is released only after the move was accepted, so a refused move leaves the
    // runner drawable.
    if (MakeContextCurrent()) ReleaseGpu(runner);
    PathEditFollowUp(ToolMode::EditRunnerPath);
}

void GLCanvas::MoveSubRunnerPathNode(int32_t node, int x, int y)
{
    if (!IsEditedSubRunnerPathComplex()) return;
    GateFeature& gate = gates[static_cast<size_t>(editedIndex)];
    // The sprue and runners are passed in as well as the outline, which the runner's version of
    // this call does not need.
    if (!::MoveSubRunnerPathNode(gate, node, Ground(*this, x, y), fixtureOutline, sprue, runners)) return;
    if (MakeContextCurrent()) ReleaseGpu(gate);
    PathEditFollowUp(ToolMode::EditSubRunnerPath);
}

void GLCanvas::MoveVentPathHandle(int32_t node, bool isOut, int x, int y, bool breakLink)
{
    if (toolMode != ToolMode::EditVentPath || !IsComplex(EditedPath())) return;
    const auto g = Ground(*this, x, y);
    // The ground test comes first, since *g may only be read when the ray met the ground.
    // MovePathHandle changes the path in place, and the follow-up rebuilds what depends on it.
    if (!g || !MovePathHandle(*EditedPath(), node, isOut, *g, breakLink)) return;
    PathEditFollowUp(ToolMode::EditVentPath);
}

void GLCanvas::MoveRunnerPathHandle(int32_t node, bool isOut, int x, int y, bool breakLink)
{
    if (toolMode != ToolMode::EditRunnerPath || !IsComplex(EditedPath())) return;
    const auto g = Ground(*this, x, y);
    if (!g || !MovePathHandle(*EditedPath(), node, isOut, *g, breakLink)) return;
    PathEditFollowUp(ToolMode::EditRunnerPath);
}

void GLCanvas::MoveSubRunnerPathHandle(int32_t node, bool isOut, int x, int y, bool breakLink)
{
    if (toolMode != ToolMode::EditSubRunnerPath || !IsComplex(EditedPath())) return;
    const auto g = Ground(*this, x, y);
    if (!g || !MovePathHandle(*EditedPath(), node, isOut, *g, breakLink)) return;
    PathEditFollowUp(ToolMode::EditSubRunnerPath);
}

// Rebuilds what hangs on a path after a node or handle has moved. A runner change reaches the
// gates as well, while a sub-runner change stays with the gates. The vent case notifies the scene
// inside UpdateVentPathEdit, so it does not do so here.
void GLCanvas::PathEditFollowUp(ToolMode kind)
{
    switch (kind) {
    case ToolMode::EditVentPath: UpdateVentPathEdit(); break;
    case ToolMode::EditRunnerPath:
        RebuildRunnerBuffers();
        RebuildRunnerMeshes();
        UpdateGateAnchors();
        RebuildGateBuffers();
        NotifySceneEdited();
        break;
    case ToolMode::EditSubRunnerPath:
        UpdateGateAnchors();
        RebuildGateBuffers();
        NotifySceneEdited();
        break;
    default: break;
    }
    Refresh(false);
}

// ---- Node insert, delete and conversions ----

void GLCanvas::InsertVentPathNode(int32_t feature, const glm::vec3& point)
{
    if (toolMode != ToolMode::EditVentPath || !ValidIndex(feature, vents.size())) return;
    // The helpers below work through editedIndex, so the clicked vent must become the edited one
    // before its path is converted or changed.
    if (feature != editedIndex) {
        editedIndex = feature;
        NotifyToolStateChanged();
    }
    if (!IsComplex(EditedPath())) ConvertVentPathToNodes();
    // Checked again because the conversion can fail and leave the path simple. In that case no
    // node is inserted.
    if (!IsComplex(EditedPath()) || !InsertPathNode(*EditedPath(), point)) return;
    UpdateVentPathEdit();
    NotifyToolStateChanged();
    Refresh(false);
}

void GLCanvas::InsertRunnerPathNode(int32_t feature, const glm::vec3& point)
{
    if (toolMode != ToolMode::EditRunnerPath || !ValidIndex(feature, runners.size())) return;
    if (feature != editedIndex) {
        editedIndex = feature;
        NotifyToolStateChanged();
    }
    // A simple runner path has no nodes to insert between, so it is converted first. That step
    // rebuilds and notifies on its own, even if the insertion is then refused.
    if (!IsComplex(EditedPath())) ConvertRunnerPathToNodes();
    if (!IsComplex(EditedPath()) || !InsertPathNode(*EditedPath(), point)) return;
    RebuildRunnerBuffers();
    RebuildRunnerMeshes();
    NotifySceneEdited();
    NotifyToolStateChanged();
    Refresh(false);
}

void GLCanvas::InsertSubRunnerPathNode(int32_t feature, const glm::vec3& point)
{
    if (toolMode != ToolMode::EditSubRunnerPath || !ValidIndex(feature, gates.size())) return;
    if (feature != editedIndex) {
        editedIndex = feature;
        NotifyToolStateChanged();
    }
    if (!IsComplex(EditedPath())) ConvertSubRunnerPathToNodes();
    if (!IsComplex(EditedPath()) || !InsertPathNode(*EditedPath(), point)) return;
    // The anchors are refreshed before the buffers, the same order that PathEditFollowUp uses for
    // gates.
    UpdateGateAnchors();
    RebuildGateBuffers();
    NotifySceneEdited();
    NotifyToolStateChanged();
    Refresh(false);
}

void GLCanvas::DeleteVentPathNode(int32_t node)
{
    // The tests run from left to right, so the path is dereferenced only once it is known to
    // exist. A refused deletion causes neither a rebuild nor a notification.
    if (toolMode != ToolMode::EditVentPath || !IsComplex(EditedPath()) || !DeletePathNode(*EditedPath(), node)) return;
    UpdateVentPathEdit();
    NotifyToolStateChanged();
    Refresh(false);
}

void GLCanvas::DeleteRunnerPathNode(int32_t node)
{
    if (toolMode != ToolMode::EditRunnerPath || !IsComplex(EditedPath()) || !DeletePathNode(*EditedPath(), node))
        return;
    // Runner buffers come before the meshes, as in the other runner edits, and the scene is
    // notified once both match the shorter path.
    RebuildRunnerBuffers();
    RebuildRunnerMeshes();
    NotifySceneEdited();
    NotifyToolStateChanged();
    Refresh(false);
}

void GLCanvas::DeleteSubRunnerPathNode(int32_t node)
{
    if (toolMode != ToolMode::EditSubRunnerPath || !IsComplex(EditedPath()) || !DeletePathNode(*EditedPath(), node))
        return;
    UpdateGateAnchors();
    RebuildGateBuffers();
    NotifySceneEdited();
    NotifyToolStateChanged();
    Refresh(false);
}

void GLCanvas::ConvertVentPathToNodes()
{
    if (toolMode != ToolMode::EditVentPath || EditedPath() == nullptr) return;
    // The leading :: calls the free function that does the conversion; the member of the same name
    // would call itself. editedIndex is valid here because EditedPath() was not null.
    if (!::ConvertVentPathToNodes(vents[static_cast<size_t>(editedIndex)], fixtureOutline)) return;
    UpdateVentPathEdit();
    NotifyToolStateChanged();
    Refresh(false);
}

void GLCanvas::ConvertRunnerPathToNodes()
{
    if (toolMode != ToolMode::EditRunnerPath || EditedPath() == nullptr) return;
    // A runner's conversion also takes the sprue, where a vent's takes the fixture outline.
    if (!::ConvertRunnerPathToNodes(runners[static_cast<size_t>(editedIndex)], sprue)) return;
    RebuildRunnerBuffers();
    RebuildRunnerMeshes();
    NotifySceneEdited();
    NotifyToolStateChanged();
    Refresh(false);
}

void GLCanvas::ConvertSubRunnerPathToNodes()
{
    if (toolMode != ToolMode::EditSubRunnerPath || EditedPath() == nullptr) return;
    if (!::ConvertSubRunnerPathToNodes(gates[static_cast<size_t>(editedIndex)])) return;
    UpdateGateAnchors();
    RebuildGateBuffers();
    NotifySceneEdited();
    NotifyToolStateChanged();
    Refresh(false);
}

// Shared last step of the vent edits. It does nothing for a simple path, so callers must convert
// first. The record is updated before the mesh and lines that are built from the vent, and the
// scene is notified last.
void GLCanvas::UpdateVentPathEdit()
{
    if (!IsEditedVentPathComplex()) return;
    VentFeature& vent = vents[static_cast<size_t>(editedIndex)];
    const VentSettings s = GetVentSettings();
    UpdateVentPathRecord(vent, s);
    UploadVentMesh(vent, s);
    RebuildVentLineBuffers();
    RebuildVentOutlineBuffers();
    NotifySceneEdited();
}

// ---- Edit display ----

void GLCanvas::RebuildHandleLineBuffer()
{
    if (handleLineBuffer.vao == 0 || !MakeContextCurrent()) return;
    std::vector<float> v;
    const FeedPath* p = EditedPath();
    // Handles exist on screen only for smooth paths. In all other cases the list stays empty, and
    // the upload below then clears the lines of the previous path.
    if (IsComplex(p) && p->smooth) {
        auto segment = [&v](const glm::vec3& a, const glm::vec3& b) { v.insert(v.end(), {a.x, a.y, a.z, b.x, b.y, b.z}); };
        const size_t n = p->nodes.size();
        for (size_t i = 0; i < n; ++i) {
            const FeedPathNode& node = p->nodes[i];
            // The first node gets no incoming handle and the last no outgoing one. Three nodes
            // give 4 segments, so 8 vertices. Handles are stored as offsets from their node, hence
            // the addition.
            if (i > 0) segment(node.pos, node.pos + node.handleIn);
            if (i + 1 < n) segment(node.pos, node.pos + node.handleOut);
        }
    }
    UploadLineList(handleLineBuffer, v);
}

void GLCanvas::PositionSideToolbars()
{
    // GetPosition is relative to the canvas's parent, and the bars are moved with the result, so
    // the canvas origin has to be part of the calculation.
    const wxPoint at = GetPosition();
    const wxSize client = GetClientSize();
    for (wxWindow* bar : {pathEditToolbar, sprueEditToolbar}) {
        // Either toolbar may not exist yet; the other one is still placed.
        if (bar == nullptr) continue;
        const glm::ivec2 p = SideToolbarPosition(at.x, at.y, client.x, bar->GetSize().x);
        bar->Move(p.x, p.y);
    }
}

void GLCanvas::PositionBottomToolbar()
{
    // Without a toast there is nothing to place, so this may be called on any resize.
    if (toast == nullptr) return;
    const wxPoint at = GetPosition();
    const wxSize client = GetClientSize(), size = toast->GetSize();
    const glm::ivec2 p = BottomToolbarPosition(at.x, at.y, client.x, client.y, size.x, size.y);
    toast->Move(p.x, p.y);
}
