// Tool modes, the CPU picks under the mouse, and the mouse and keyboard handlers of
// the canvas. The searches themselves are headless (scene/RayPicking.h); here they
// get the canvas's camera, client size and lists.
#include "viewport/GLCanvas.h"

#include <algorithm>
#include <cmath>

#include <wx/cursor.h>

#include "scene/FaceAlign.h"
#include "scene/PlacementPicking.h"
#include "scene/SectionProfile.h"
#include "viewport/GLHelpers.h"
#include "viewport/SceneBodyShared.h"

namespace {

// wxCURSOR_NONE for Pattern does not mean a hidden cursor: SetMode takes it as a sign to leave the
// current cursor alone. Modes not listed here get the hand.
wxStockCursor CursorOf(ToolMode mode)
{
    switch (mode) {
    case ToolMode::Select: return wxCURSOR_ARROW;
    case ToolMode::Move: return wxCURSOR_SIZING;
    case ToolMode::Rotate: return wxCURSOR_CROSS;
    case ToolMode::Scale: return wxCURSOR_SIZENS;
    case ToolMode::Pattern: return wxCURSOR_NONE;
    case ToolMode::PlaceVent:
    case ToolMode::PlaceRunner:
    case ToolMode::PlaceGate:
    case ToolMode::PlaceEjector:
    case ToolMode::PlaceIndexer: return wxCURSOR_CROSS;
    default: return wxCURSOR_HAND;
    }
}

// Both ends are included. The test rests on the order in which ToolMode declares its values, so a
// mode added or moved there may join or leave a group without any change here.
bool InRange(ToolMode m, ToolMode first, ToolMode last)
{
    return static_cast<int32_t>(m) >= static_cast<int32_t>(first) && static_cast<int32_t>(m) <= static_cast<int32_t>(last);
}

// The modes whose hover feeds a placement preview.
PlacementPreview* PreviewOf(GLCanvas& c, ToolMode m)
{
    // Hands out the canvas's own preview, so callers write the mouse position straight into it.
    // Null means the mode has no placement preview.
    switch (m) {
    case ToolMode::PlaceVent: return &c.ventPreview;
    case ToolMode::PlaceRunner: return &c.runnerPreview;
    case ToolMode::PlaceGate: return &c.gatePreview;
    case ToolMode::PlaceEjector: return &c.ejectorPreview;
    case ToolMode::PlaceIndexer: return &c.indexerPreview;
    default: return nullptr;
    }
}

bool IsAlignMode(ToolMode m)
{
    return m == ToolMode::AlignFace || m == ToolMode::AlignMidplane;
}

} // namespace

// ---- Modes ----

void GLCanvas::ClearModeState(ToolMode leaving)
{
    // No edit target may outlast its mode, since the same index would refer to a different list in
    // the next one. The queued drag is dropped for the same reason.
    editedIndex = -1;
    pendingDrag = false;
    selectedVentNode = selectedRunnerNode = selectedSubRunnerNode = -1;
    pathEditTool = PathEditTool::Move;
    insertPreviewValid = false;
    grabbedHandleNode = -1;
    sprueEditTool = SprueEditTool::Move;
    dragSprueEnd = dragSprueStart = false;
    for (PlacementPreview* p : {&ventPreview, &runnerPreview, &gatePreview, &ejectorPreview, &indexerPreview})
        p->valid = false;
    // Both align modes have a hover to clear, but only the midplane mode also remembers a first
    // pick.
    if (IsAlignMode(leaving)) ClearAlignHover();
    if (leaving == ToolMode::AlignMidplane) ForgetMidplaneFirst();
}

// Choosing the mode that is already active keeps its edit state and only sets the cursor and
// notifies again. On a real change the old mode is cleaned up before the new one is stored.
void GLCanvas::SetMode(ToolMode mode)
{
    if (mode != toolMode) ClearModeState(toolMode);
    toolMode = mode;
    const wxStockCursor cursor = CursorOf(mode);
    if (cursor != wxCURSOR_NONE) {
        modeCursor = cursor;
        SetCursor(wxCursor(cursor));
    }
    NotifyToolStateChanged();
    Refresh(false);
}

// Changing the tool deselects the nodes but keeps the edited path, so the user can go on with the
// same vent, runner or gate.
void GLCanvas::SetPathEditTool(PathEditTool tool)
{
    if (tool == pathEditTool) return;
    pathEditTool = tool;
    selectedVentNode = selectedRunnerNode = selectedSubRunnerNode = -1;
    NotifyToolStateChanged();
    Refresh(false);
}

// A change of tool also ends a running drag of the sprue end. Choosing the same tool again with no
// drag only notifies, which lets the tool display catch up without a repaint.
void GLCanvas::SetSprueEditTool(SprueEditTool tool)
{
    if (tool != sprueEditTool || dragSprueEnd) {
        sprueEditTool = tool;
        dragSprueEnd = false;
        NotifyToolStateChanged();
        Refresh(false);
        return;
    }
    NotifyToolStateChanged();
}

// ---- Picks ----

Ray GLCanvas::ScreenToRay(int x, int y)
{
    // The client size is read on each call, so a pick after a resize uses the new dimensions.
    const wxSize size = GetClientSize();
    return ::ScreenToRay(camera, size.x, size.y, x, y);
}

// The leading :: picks the headless search of the same name; without it the call would look up
// this member instead. The other pick methods do the same.
bool GLCanvas::PickObjectFace(int x, int y, int32_t& part, int32_t& triangle)
{
    return ::PickObjectFace(objects, ScreenToRay(x, y), part, triangle);
}

bool GLCanvas::PickNearestPartHit(int x, int y, glm::vec3& point, glm::vec3& normal)
{
    return ::PickNearestPartHit(objects, ScreenToRay(x, y), point, normal);
}

bool GLCanvas::RayCastParts(const glm::vec3& origin, const glm::vec3& dir, float maxDistance, glm::vec3& point) const
{
    return ::RayCastParts(objects, origin, dir, maxDistance, point);
}

bool GLCanvas::ScreenToGroundPoint(int x, int y, glm::vec3& point)
{
    return GroundPoint(ScreenToRay(x, y), point);
}

bool GLCanvas::PickPartSurfacePoint(int x, int y, glm::vec3& point, glm::vec3& normal, int32_t* part)
{
    return ::PickPartSurfacePoint(objects, ScreenToRay(x, y), point, normal, part);
}

// Besides the ray, the search gets the pixel and the view-projection matrix, so it can also
// compare positions on screen. Projection times view is the order that takes world points to clip
// space.
bool GLCanvas::PickPartSurface(int x, int y, glm::vec3& point)
{
    const Ray ray = ScreenToRay(x, y);
    const wxSize size = GetClientSize();
    const glm::mat4 vp = camera.GetProjectionMatrix() * camera.GetViewMatrix();
    return ::PickPartSurface(objects, FeedSystemView{sprue, runners, gates}, ray, vp, size.x, size.y, x, y, point);
}

bool GLCanvas::PickSnappedPlacement(int x, int y, glm::vec3& point)
{
    // Without a host both half widths stay at 2.5; otherwise each follows its own profile, so
    // runners and sub-runners can differ.
    float runnerRadius = 2.5f, subRunnerRadius = 2.5f;
    if (host) {
        runnerRadius = ProfileHalfWidth(host->GetRunnerProfile());
        subRunnerRadius = ProfileHalfWidth(host->GetSubRunnerProfile());
    }
    return ::PickSnappedPlacement(objects, FeedSystemView{sprue, runners, gates}, gridSettings, ScreenToRay(x, y),
                                  runnerRadius, subRunnerRadius, point);
}

int32_t GLCanvas::PickInsert(int x, int y)
{
    return ::PickInsert(inserts, ScreenToRay(x, y));
}

// Turns a list index, such as one from PickInsert, into the lasting id. Out of range, including
// the -1 of a miss, gives -1.
int32_t GLCanvas::InsertIdAt(int32_t index) const
{
    if (index < 0 || static_cast<size_t>(index) >= inserts.size()) return -1;
    return inserts[index].id;
}

// ---- Mouse ----

void GLCanvas::CameraDrag(const wxMouseEvent& event, int dx, int dy)
{
    // Shift is tested first, so it wins when Ctrl is held as well. A Ctrl drag of 20 pixels gives
    // a zoom step of 1, the same as one wheel notch.
    if (event.ShiftDown())
        camera.Pan(static_cast<float>(dx), static_cast<float>(dy));
    else if (event.ControlDown())
        camera.Zoom(0.05f * static_cast<float>(dy));
    else
        camera.Orbit(static_cast<float>(dx), static_cast<float>(dy));
}

// The mouse handler of a preview canvas: it moves the camera and never reaches the tools, the
// selection or the hover previews.
void GLCanvas::ViewerMouse(wxMouseEvent& event)
{
    if (event.LeftDown()) {
        leftDown = true;
        // Makes the next motion record a position only, so the camera does not jump by the
        // distance covered before the press.
        hasLastMouse = false;
    } else if (event.LeftUp()) {
        leftDown = false;
        // wxWidgets asserts when a window releases a mouse it has not captured, hence the check.
        if (HasCapture()) ReleaseMouse();
    } else if (event.MiddleDown() || event.RightDown()) {
        (event.MiddleDown() ? middleDown : rightDown) = true;
        hasLastMouse = false;
        if (!HasCapture()) CaptureMouse();
    } else if (event.MiddleUp() || event.RightUp()) {
        (event.MiddleUp() ? middleDown : rightDown) = false;
        if (HasCapture()) ReleaseMouse();
    }
    // The left button captures only once a drag begins, so a plain click or double click goes
    // through without a capture.
    if (event.Dragging() && leftDown && !HasCapture()) CaptureMouse();
    // Button events end here; only motion goes on to the deltas below. Skip lets the default
    // handling run as well.
    if (!event.Moving() && !event.Dragging()) {
        event.Skip();
        return;
    }
    const int x = event.GetX(), y = event.GetY();
    if (!hasLastMouse) {
        lastMouseX = x;
        lastMouseY = y;
        hasLastMouse = true;
        event.Skip();
        return;
    }
    const int dx = x - lastMouseX, dy = y - lastMouseY;
    lastMouseX = x;
    lastMouseY = y;
    bool moved = true;
    if (middleDown)
        camera.Pan(static_cast<float>(dx), static_cast<float>(dy));
    else if (rightDown)
        camera.Zoom(0.05f * static_cast<float>(dy));
    else if (leftDown)
        CameraDrag(event, dx, dy);
    else
        moved = false;
    if (moved) Refresh(false);
}

// With bodies 0 and 2 selected, a Ctrl click on 2 leaves only 0, and a Ctrl click on empty space
// changes nothing. A plain click on an already selected body keeps the whole selection, so that a
// drag from there moves all of it.
void GLCanvas::SelectPress(int x, int y, bool ctrl)
{
    const int32_t j = PickObjectAt(x, y);
    if (ctrl) {
        if (j >= 0) {
            auto it = std::find(selection.begin(), selection.end(), j);
            if (it != selection.end())
                selection.erase(it);
            else
                selection.push_back(j);
        }
    } else if (j < 0) {
        selection.clear();
    } else if (std::find(selection.begin(), selection.end(), j) == selection.end()) {
        selection = {j};
    }
    Refresh(false);
}

// Sends the press to the handler of the current mode. The two range tests rely on the declaration
// order of ToolMode; a mode that matches no branch ignores the press.
void GLCanvas::LeftPress(const wxMouseEvent& event)
{
    const int x = event.GetX(), y = event.GetY();
    if (toolMode == ToolMode::Select)
        SelectPress(x, y, event.ControlDown());
    else if (InRange(toolMode, ToolMode::PlaceVent, ToolMode::RemoveIndexer))
        FeaturePlacementPress(event);
    else if (InRange(toolMode, ToolMode::EditVentPath, ToolMode::EditSprue))
        FeatureEditPress(event);
    else if (toolMode == ToolMode::AlignFace)
        AlignFaceClick(x, y);
    else if (toolMode == ToolMode::AlignMidplane)
        AlignMidplaneClick(x, y);
}

// Ends a drag, whether by a button release or through a lost capture. The dynamic fixture is
// refitted once here and not at each drag step.
void GLCanvas::LeftRelease()
{
    leftDown = false;
    if (bodiesDragged) UpdateDynamicFixture();
    bodiesDragged = false;
    // Vent and runner nodes stay selected after the release, while the sub-runner node is let go
    // together with any grabbed handle.
    selectedSubRunnerNode = -1;
    grabbedHandleNode = -1;
    dragSprueEnd = dragSprueStart = false;
    if (toolMode == ToolMode::EditVentPath || toolMode == ToolMode::EditRunnerPath) NotifyToolStateChanged();
}

// Only notes the newest position and marks it as waiting. Of several moves that arrive before it
// is taken up, just the last one counts.
void GLCanvas::EditDragStep(int x, int y)
{
    pendingDragPos = wxPoint(x, y);
    pendingDrag = true;
}

// Returns true when the drag was used, which makes OnMouse repaint. Depending on the mode it moves
// bodies, queues an edit step or turns the camera.
bool GLCanvas::LeftDrag(const wxMouseEvent& event, int dx, int dy)
{
    const int x = event.GetX(), y = event.GetY();
    switch (toolMode) {
    case ToolMode::Select:
        // With nothing selected a drag in Select mode turns the camera instead of moving bodies.
        if (selection.empty()) {
            CameraDrag(event, dx, dy);
        } else {
            SelectDragStep(objects, selection, camera, static_cast<float>(dx), static_cast<float>(dy),
                           event.ControlDown(), gridSettings, bodiesDragged, dragAnchor);
            // Runs at each step, so features attached to the dragged bodies keep up with them
            // during the drag and not only at its end.
            UpdateAttachedFeatures(selection);
        }
        return true;
    case ToolMode::PlaceVent:
    case ToolMode::PlaceRunner:
    case ToolMode::PlaceGate:
    case ToolMode::PlaceInsert:
    case ToolMode::RemoveVent:
    case ToolMode::RemoveRunner:
    case ToolMode::RemoveGate:
    case ToolMode::RemoveSprue:
    case ToolMode::RemoveInsert:
    case ToolMode::EditInsert:
    case ToolMode::AlignFace:
    case ToolMode::AlignMidplane:
        CameraDrag(event, dx, dy);
        return true;
    case ToolMode::EditVentPath:
    case ToolMode::EditRunnerPath: {
        // No path has been chosen for editing yet, so the drag belongs to the camera.
        if (editedIndex < 0) {
            CameraDrag(event, dx, dy);
            return true;
        }
        const bool vent = toolMode == ToolMode::EditVentPath;
        const FeedPath* path = nullptr;
        if (vent && static_cast<size_t>(editedIndex) < vents.size()) path = &vents[editedIndex].path;
        if (!vent && static_cast<size_t>(editedIndex) < runners.size()) path = &runners[editedIndex].path;
        // A complex path needs a selected node or a grabbed handle, and without one the drag turns
        // the camera. Other kinds of path take each drag as an edit.
        if (path && path->kind == FeedPathKind::Complex) {
            const int32_t node = vent ? selectedVentNode : selectedRunnerNode;
            // Alt is read at each step, so the link between two handles can be broken or kept
            // while the drag is already running.
            if (grabbedHandleNode >= 0) breakHandleLink = event.AltDown();
            if (node >= 0 || grabbedHandleNode >= 0)
                EditDragStep(x, y);
            else
                CameraDrag(event, dx, dy);
        } else {
            EditDragStep(x, y);
        }
        return true;
    }
    case ToolMode::EditSubRunnerPath:
        if (editedIndex >= 0) {
            if (static_cast<size_t>(editedIndex) < gates.size() && grabbedHandleNode >= 0)
                breakHandleLink = event.AltDown();
            EditDragStep(x, y);
        } else {
            CameraDrag(event, dx, dy);
        }
        return true;
    case ToolMode::EditEjector:
    case ToolMode::EditIndexer:
        if (editedIndex >= 0)
            EditDragStep(x, y);
        else
            CameraDrag(event, dx, dy);
        return true;
    case ToolMode::EditSprue:
        // Only a press that took hold of one end of the sprue edits it; otherwise the camera
        // moves.
        if (dragSprueEnd || dragSprueStart)
            EditDragStep(x, y);
        else
            CameraDrag(event, dx, dy);
        return true;
    default:
        return false;
    }
}

// Stores the mouse position for whichever hover the mode uses and asks for a repaint; no pick is
// made here. Modes without a hover fall through to the clean-up at the end.
void GLCanvas::HoverUpdate(int x, int y)
{
    if (PlacementPreview* p = PreviewOf(*this, toolMode)) {
        p->mouseX = x;
        p->mouseY = y;
        Refresh(false);
        return;
    }
    if (IsAlignMode(toolMode)) {
        alignHoverX = x;
        alignHoverY = y;
        Refresh(false);
        return;
    }
    if (InRange(toolMode, ToolMode::EditVentPath, ToolMode::EditSubRunnerPath) &&
        pathEditTool == PathEditTool::AddNode) {
        hoverPos = wxPoint(x, y);
        Refresh(false);
        return;
    }
    // The repaint depends on a preview having been valid, so moving the mouse in a mode without
    // hover does not redraw the scene each time.
    bool anyValid = false;
    for (PlacementPreview* p : {&ventPreview, &runnerPreview, &gatePreview, &ejectorPreview, &indexerPreview}) {
        anyValid = anyValid || p->valid;
        p->valid = false;
    }
    if (anyValid) Refresh(false);
}

// Buttons are handled first, then motion: a press goes to LeftPress, a release to LeftRelease, and
// a move becomes a delta for the camera or LeftDrag before HoverUpdate sees the position. Preview
// canvases leave early for ViewerMouse.
void GLCanvas::OnMouse(wxMouseEvent& event)
{
    // A press takes the keyboard, so Delete and the Ctrl shortcuts reach this canvas.
    if (event.ButtonDown()) SetFocus();
    if (previewCanvas) {
        ViewerMouse(event);
        return;
    }
    const int x = event.GetX(), y = event.GetY();
    if (event.LeftDown()) {
        leftDown = true;
        hasLastMouse = false;
        // Cleared at each press, so a click that moves nothing does not refit the dynamic fixture
        // on release.
        bodiesDragged = false;
        LeftPress(event);
    } else if (event.LeftUp()) {
        LeftRelease();
        if (HasCapture()) ReleaseMouse();
    } else if (event.MiddleDown() || event.RightDown()) {
        (event.MiddleDown() ? middleDown : rightDown) = true;
        hasLastMouse = false;
        if (!HasCapture()) CaptureMouse();
        // A right click in midplane mode takes back the first pick, so the user can choose another
        // without leaving the mode.
        if (event.RightDown() && toolMode == ToolMode::AlignMidplane && midplaneFirstChosen) {
            ForgetMidplaneFirst();
            Refresh(false);
        }
    } else if (event.MiddleUp() || event.RightUp()) {
        (event.MiddleUp() ? middleDown : rightDown) = false;
        if (HasCapture()) ReleaseMouse();
    }
    if (event.Dragging() && leftDown && !HasCapture()) CaptureMouse();
    // Presses and releases are done at this point; what follows needs a motion.
    if (!event.Moving() && !event.Dragging()) {
        event.Skip();
        return;
    }
    // The first motion after a press or a lost capture has no earlier position to compare with. It
    // sets the reference and still updates the hover, so a preview does not lag one event behind.
    if (!hasLastMouse) {
        lastMouseX = x;
        lastMouseY = y;
        hasLastMouse = true;
        if (PlacementPreview* p = PreviewOf(*this, toolMode)) {
            p->mouseX = x;
            p->mouseY = y;
            Refresh(false);
        } else if (IsAlignMode(toolMode)) {
            alignHoverX = x;
            alignHoverY = y;
            Refresh(false);
        } else if (InRange(toolMode, ToolMode::EditVentPath, ToolMode::EditSubRunnerPath) &&
                   pathEditTool == PathEditTool::AddNode) {
            hoverPos = wxPoint(x, y);
            Refresh(false);
        }
        event.Skip();
        return;
    }
    const int dx = x - lastMouseX, dy = y - lastMouseY;
    lastMouseX = x;
    lastMouseY = y;
    bool changed = false;
    // When several buttons are held, middle comes before right and right before left, so a camera
    // move overrides an edit drag.
    if (middleDown) {
        camera.Pan(static_cast<float>(dx), static_cast<float>(dy));
        changed = true;
    } else if (rightDown) {
        camera.Zoom(0.05f * static_cast<float>(dy));
        changed = true;
    } else if (leftDown) {
        changed = LeftDrag(event, dx, dy);
    }
    if (changed) Refresh(false);
    // Runs during drags too, so a preview follows the mouse while the camera turns.
    HoverUpdate(x, y);
    event.Skip();
}

// The capture is already gone here, so ReleaseMouse must not be called. LeftRelease still runs on
// a main canvas, which gives dragged bodies their fixture refit as a normal release would.
void GLCanvas::OnMouseCaptureLost(wxMouseCaptureLostEvent&)
{
    // The release events will never come: treat every held button as released.
    if (leftDown && !previewCanvas)
        LeftRelease();
    leftDown = middleDown = rightDown = false;
    // The mouse may come back somewhere else entirely, so the next motion has to start a new
    // reference.
    hasLastMouse = false;
}

// Opens exact placement, for a path node in the vent and runner edit modes or for a body in Select
// mode. A double click that hits nothing usable is skipped on to the default handling.
void GLCanvas::OnLeftDClick(wxMouseEvent& event)
{
    if (previewCanvas) {
        event.Skip();
        return;
    }
    const int x = event.GetX(), y = event.GetY();
    if ((toolMode == ToolMode::EditVentPath || toolMode == ToolMode::EditRunnerPath) &&
        pathEditTool == PathEditTool::Move) {
        bool placeable = false;
        const int32_t node = PickEditedPathNode(x, y, placeable);
        // A node that was hit but is not placeable is passed over, and the event goes on as if
        // nothing had been hit.
        if (node >= 0 && placeable) {
            if (host) host->PrecisionPlacePathNode(node);
            return;
        }
    }
    if (toolMode == ToolMode::Select) {
        const int32_t j = PickObjectAt(x, y);
        if (j >= 0) {
            // Reduces the selection to the clicked body before the host is called, so the
            // placement concerns that body alone.
            selection = {j};
            Refresh(false);
            if (host) host->PrecisionPlaceSelection();
            return;
        }
    }
    event.Skip();
}

void GLCanvas::OnMouseWheel(wxMouseEvent& event)
{
    const int delta = event.GetWheelDelta();
    if (delta == 0) return;
    // Rotation over delta counts notches: 120 over 120 is a zoom of 1, while a fine wheel that
    // reports 30 gives 0.25. The test above keeps a delta of zero out of the division.
    camera.Zoom(static_cast<float>(event.GetWheelRotation()) / static_cast<float>(delta));
    Refresh(false);
}

// ---- Keyboard ----

void GLCanvas::OnKeyDown(wxKeyEvent& event)
{
    if (previewCanvas) {
        event.Skip();
        return;
    }
    const int key = event.GetKeyCode();
    // Together with OnKeyUp this repaints on both the press and the release of Ctrl, so a view
    // that depends on the key stays current.
    if (key == WXK_CONTROL) Refresh(false);
    if (key == WXK_ESCAPE) {
        if (toolMode == ToolMode::Select) return;
        // Has to run before toolMode changes, because it needs the mode being left to know which
        // align state to clear.
        ClearModeState(toolMode);
        toolMode = ToolMode::Select;
        modeCursor = wxCURSOR_ARROW;
        SetCursor(wxCursor(wxCURSOR_ARROW));
        NotifyToolStateChanged();
        Refresh(false);
        // The host is told last. If it answers by calling SetMode, the mode is already Select and
        // nothing is cleared a second time.
        if (host) host->SetActiveTool(ToolMode::Select);
        return;
    }
    // These shortcuts work in Select mode only; in other modes the keys are skipped on.
    if (toolMode == ToolMode::Select && event.ControlDown()) {
        if (key == 'A') {
            selection.clear();
            for (size_t i = 0; i < objects.size(); ++i)
                selection.push_back(static_cast<int32_t>(i));
            Refresh(false);
            return;
        }
        if (key == 'C') {
            CopySelection();
            return;
        }
        if (key == 'V') {
            PasteClipboard();
            return;
        }
    }
    // Unlike the Ctrl shortcuts, Delete is not tied to Select mode; a selection that is not empty
    // is enough.
    if ((key == WXK_DELETE || key == WXK_NUMPAD_DELETE) && !selection.empty()) {
        DeleteSelectedBodies();
        return;
    }
    event.Skip();
}

void GLCanvas::OnKeyUp(wxKeyEvent& event)
{
    if (!previewCanvas && event.GetKeyCode() == WXK_CONTROL) Refresh(false);
    event.Skip();
}

// ---- Selection commands ----

glm::vec3 GLCanvas::SelectionCentroid() const
{
    return ::SelectionCentroid(objects, selection);
}

// Copying with nothing selected keeps the earlier clipboard instead of emptying it.
void GLCanvas::CopySelection()
{
    if (selection.empty()) return;
    bodyClipboard = CopyBodies(objects, selection);
}

// Adds the copied bodies to the scene and selects them in place of the old selection. The
// clipboard is left as it is, so the same bodies can be pasted again.
void GLCanvas::PasteClipboard()
{
    if (bodyClipboard.empty()) return;
    InitGLOnce();
    std::vector<int32_t> pasted;
    for (const ClipboardBody& entry : bodyClipboard) {
        // An entry without vertices or indices has nothing to display and is passed over; the
        // others are still pasted.
        if (entry.positions.empty() || entry.indices.empty()) continue;
        objects.push_back(BodyFromClipboard(entry));
        // Taken after the push and used before the next one, since growing the list can move its
        // bodies and leave an older reference dangling.
        SceneObject& body = objects.back();
        UploadBodyMesh(DisplayMeshOf(body.positions, body.indices), body);
        pasted.push_back(static_cast<int32_t>(objects.size() - 1));
    }
    // If each entry was passed over, the selection and the toolpath stay as they were.
    if (pasted.empty()) return;
    selection = pasted;
    SwitchToMeshToolpath(true);
    UpdateDynamicFixture();
    Refresh(false);
}

// The release is handed over as a callback, so a context is made current only if the body's GPU
// data is really freed.
void GLCanvas::ReleaseGpuMesh(SceneObject& body)
{
    ParkOrFreeBody(body, bodyStore, [this](SceneObject& b) { ReleaseBodyGpu(b, MakeContextCurrent()); });
}

// Removes the selected bodies through DeleteBodies, which calls back here for the GPU side, and
// then brings fixture, lines and gates into line with what is left.
void GLCanvas::DeleteSelectedBodies()
{
    const bool current = MakeContextCurrent();
    DeleteReleasers release;
    // The context is made current once, before the deletion, and the callback uses that result.
    // Without a context the GPU release is skipped.
    release.vent = [current](VentFeature& v) {
        if (current) ReleaseGpu(v);
    };
    release.gate = [current](GateFeature& g) {
        if (current) ReleaseGpu(g);
    };
    release.insert = [this](SceneInsert& i) { ReleaseGpuMesh(i.body); };
    // Gives an insert dialog that has lost its subject the chance to close before the body is
    // erased.
    release.beforeBodyErased = [this](int32_t) { CloseInsertEditDialogIfStale(); };
    release.body = [this](SceneObject& b) { ReleaseGpuMesh(b); };
    const DeletedBodies deleted = DeleteBodies(objects, vents, gates, inserts, selection, release);
    // The edited vent or gate index would now name another feature.
    editedIndex = EditedIndexAfterDelete(toolMode, editedIndex, deleted);
    SwitchToMeshToolpath(true);
    UpdateDynamicFixture();
    // The old indices would now name other bodies or none, so the selection is emptied after
    // DeleteBodies has used it.
    selection.clear();
    // Vents can go together with their bodies, so both vent line buffers are rebuilt from the
    // shortened list.
    RebuildVentLineBuffers();
    RebuildVentOutlineBuffers();
    RebuildGatesAfterDelete();
    Refresh(false);
}
