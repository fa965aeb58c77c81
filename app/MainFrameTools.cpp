// The model tool tiles and the feature cards' buttons as canvas actions, the two
// floating edit toolbars kept in step with the canvas, precise placement of bodies and
// path nodes, and Import Model.
#include "app/MainFrame.h"

#include <map>

#include <glm/vec3.hpp>
#include <wx/tglbtn.h>

#include "app/BodyEdits.h"
#include "app/EditToolbars.h"
#include "scene/PathEditing.h"
#include "ui/PatternDialog.h"
#include "ui/TransformDialogs.h"
#include "viewport/GLCanvas.h"
#include "viewport/GLHelpers.h"

namespace {

/// The tile or place button that shows a mode as active; -1 for the others.
int ToolIdOfMode(ToolMode mode) {
    // The table is built once, on the first call, and pairs each mode with the id its button is
    // bound under. Select and the edit and remove modes have no entry, so they give -1, which
    // MarkTool compares with every button key to put the lit one out.
    static const std::map<ToolMode, int> kIds = {
        {ToolMode::Move, 6105},         {ToolMode::Rotate, 6106},      {ToolMode::Scale, 6107},
        {ToolMode::Pattern, 6108},      {ToolMode::PlaceVent, 6113},   {ToolMode::PlaceRunner, 6125},
        {ToolMode::PlaceGate, 6127},    {ToolMode::PlaceEjector, 6129}, {ToolMode::PlaceInsert, 6131},
        {ToolMode::PlaceIndexer, 6133}, {ToolMode::AlignFace, 6111},   {ToolMode::AlignMidplane, 6112}};
    const auto it = kIds.find(mode);
    return it == kIds.end() ? -1 : it->second;
}

// The sign is tested before the cast, because -1 as a size_t would become a huge number. With n =
// 3, indexes 0 to 2 pass while -1 and 3 fail; with n = 0 nothing passes, so an empty list needs no
// separate test.
bool ValidIndex(int32_t i, size_t n) { return i >= 0 && static_cast<size_t>(i) < n; }

}  // namespace

// ------------------------------------------------------------------ start-up

void MainFrame::CreateEditToolbars() {
    // The canvas must exist before this runs: it is used below without a test, while the callbacks
    // test it on each call because they run later.
    pathEditToolbar = new VentEditToolbar(preparePage);
    pathEditToolbar->onToolChosen = [this](PathEditTool tool) {
        // An equal tool keeps the node selection (the canvas checks).
        if (canvas) canvas->SetPathEditTool(tool);
    };
    // The node comes from the selection that belongs to the current mode. Sub-runner editing and
    // all other modes return early, so only vent and runner nodes reach the dialog.
    pathEditToolbar->onPlace = [this] {
        if (!canvas) return;
        int32_t node = -1;
        if (canvas->toolMode == ToolMode::EditVentPath) node = canvas->selectedVentNode;
        else if (canvas->toolMode == ToolMode::EditRunnerPath) node = canvas->selectedRunnerNode;
        else return;
        if (canvas->IsEditingPathNode(node)) PrecisionPlacePathNode(node);
    };
    pathEditToolbar->onSmoothToggled = [this](bool smooth) { SetEditedPathSmooth(smooth); };
    canvas->pathEditToolbar = pathEditToolbar;
    // The canvas holds the path toolbar's pointer by now but not the sprue toolbar's, so the call
    // is repeated once the second pointer is set.
    canvas->PositionSideToolbars();

    sprueEditToolbar = new SprueEditToolbar(preparePage);
    sprueEditToolbar->onToolChosen = [this](SprueEditTool tool) {
        // The canvas also drops a pending end pick, and tells the toolbars either way.
        if (canvas) canvas->SetSprueEditTool(tool);
    };
    canvas->sprueEditToolbar = sprueEditToolbar;
    canvas->PositionSideToolbars();

    // Both updates run on every change because each one hides its own toolbar outside its own
    // modes. Going from EditVentPath to EditSprue thus hides the path toolbar and shows the sprue
    // one in the same call.
    canvas->toolStateCallback = [this] {
        UpdatePathEditToolbar();
        UpdateSprueEditToolbar();
    };
    // An undo step may replace the edited path under the toolbar.
    canvas->pathEditListener = canvas->toolStateCallback;
    // The callback has not fired yet, so the first state is set by hand.
    UpdatePathEditToolbar();
    UpdateSprueEditToolbar();
}

void MainFrame::BindToolCommands() {
    // These ids belong to toggle buttons, which send wxEVT_TOGGLEBUTTON; the second table is for
    // plain buttons, which send wxEVT_BUTTON. An id placed in the wrong table would never reach
    // its handler. Command events travel up from child windows, so binding on the frame by id is
    // enough.
    const std::pair<int, void (MainFrame::*)(wxCommandEvent&)> toggles[] = {
        {6105, &MainFrame::OnToolMove},    {6106, &MainFrame::OnToolRotate},     {6107, &MainFrame::OnToolScale},
        {6108, &MainFrame::OnToolPattern}, {6109, &MainFrame::OnToolPlace},      {6111, &MainFrame::OnToolAlignFace},
        {6112, &MainFrame::OnToolAlignMidplane}};
    for (const auto& [id, handler] : toggles) Bind(wxEVT_TOGGLEBUTTON, handler, this, id);
    const std::pair<int, void (MainFrame::*)(wxCommandEvent&)> buttons[] = {
        {6100, &MainFrame::OnImportModel},   {6110, &MainFrame::OnToolCenter},
        {6113, &MainFrame::OnPlaceVent},     {6142, &MainFrame::OnEditVent},
        {6135, &MainFrame::OnRemoveVent},    {6122, &MainFrame::OnClearVents},
        {6123, &MainFrame::OnPlaceSprue},    {6145, &MainFrame::OnEditSprue},
        {6136, &MainFrame::OnRemoveSprue},   {6124, &MainFrame::OnClearSprues},
        {6125, &MainFrame::OnPlaceRunner},   {6143, &MainFrame::OnEditRunner},
        {6137, &MainFrame::OnRemoveRunner},  {6126, &MainFrame::OnClearRunners},
        {6127, &MainFrame::OnPlaceGate},     {6144, &MainFrame::OnEditGate},
        {6138, &MainFrame::OnRemoveGate},    {6128, &MainFrame::OnClearGates},
        {6129, &MainFrame::OnPlaceEjector},  {6146, &MainFrame::OnEditEjector},
        {6139, &MainFrame::OnRemoveEjector}, {6130, &MainFrame::OnClearEjectors},
        {6131, &MainFrame::OnPlaceInsert},   {6147, &MainFrame::OnEditInsert},
        {6140, &MainFrame::OnRemoveInsert},  {6132, &MainFrame::OnClearInserts},
        {6133, &MainFrame::OnPlaceIndexer},  {6148, &MainFrame::OnEditIndexer},
        {6141, &MainFrame::OnRemoveIndexer}, {6134, &MainFrame::OnClearIndexers}};
    for (const auto& [id, handler] : buttons) Bind(wxEVT_BUTTON, handler, this, id);
    // The menu entry shares its handler with button 6100, so both run the same import.
    Bind(wxEVT_MENU, &MainFrame::OnImportModel, this, kIdImportModel);
}

// ------------------------------------------------------------------ common steps

void MainFrame::MarkTool(int id) {
    // Every listener is told, not just the matching one, so lighting one button puts the others
    // out in the same pass. An id that matches no key, such as -1, clears them all.
    for (auto& [key, listener] : toolButtonListeners) listener(key == id);
}

// Changes the mode but leaves the buttons alone, so callers pair it with MarkTool. It also hides
// the toast, since a hint shown for the previous mode no longer applies; a caller that wants a
// hint must show it afterwards.
void MainFrame::EnterMode(ToolMode mode) {
    if (canvas) canvas->SetMode(mode);
    if (toast && toast->IsShown()) toast->Hide();
    PositionToast();
}

void MainFrame::TurnToolsOff() {
    MarkTool(-1);
    EnterMode(ToolMode::Select);
}

// The current mode decides the direction and must be read before EnterMode changes it. In Select,
// a click on 6113 lights that button and enters PlaceVent; a second click finds PlaceVent active,
// clears the button and returns to Select.
void MainFrame::ToggleToolMode(ToolMode mode, int id) {
    if (!canvas) return;
    const bool on = canvas->toolMode == mode;
    MarkTool(on ? -1 : id);
    EnterMode(on ? ToolMode::Select : mode);
}

// For modes that have no button to light. A button left lit by an earlier placing tool is still
// put out, and asking for the mode that is already active returns to Select.
void MainFrame::SwitchPlainMode(ToolMode mode) {
    MarkTool(-1);
    if (!canvas) return;
    EnterMode(canvas->toolMode == mode ? ToolMode::Select : mode);
}

// The shared end of each body edit; callers have already checked the canvas. Features attached to
// the moved bodies are updated first, so the fixture update and the scene listener work from their
// new positions. Refresh only queues a repaint, so it can stand before the fixture update.
void MainFrame::FinishBodyEdit(const std::vector<int32_t>& moved) {
    canvas->UpdateAttachedFeatures(moved);
    canvas->Refresh(false);
    canvas->UpdateDynamicFixture();
    if (canvas->sceneChangedListener) canvas->sceneChangedListener();
}

// The same ending as FinishBodyEdit without the attached features, as clearing a list moves no
// body.
void MainFrame::FinishClear() {
    canvas->Refresh(false);
    canvas->UpdateDynamicFixture();
    if (canvas->sceneChangedListener) canvas->sceneChangedListener();
}

// Sets a mode outright, where ToggleToolMode would switch it off on a second request. The button
// is looked up from the mode, so a mode set this way lights the same button as a click would.
void MainFrame::SetActiveTool(ToolMode mode) {
    MarkTool(ToolIdOfMode(mode));
    if (canvas) canvas->SetMode(mode);
    if (toast) {
        if (mode == ToolMode::PlaceInsert)
            toast->ShowMessage("Select body to add insert to");
        else if (toast->IsShown())
            toast->Hide();
    }
    PositionToast();
}

void MainFrame::ShowCanvasHint(const std::string& text) {
    if (!toast) return;
    // The text is UTF-8; a plain conversion would use the current locale and could garble
    // characters outside ASCII.
    toast->ShowMessage(wxString::FromUTF8(text));
    PositionToast();
}

void MainFrame::HideCanvasHint(const std::string& text) {
    // The toast is hidden only while it still shows this very text, so a late request to hide an
    // old hint cannot remove a newer message. The text is converted as in ShowCanvasHint so that
    // the two compare equal.
    if (toast && toast->IsShown() && toast->GetMessage() == wxString::FromUTF8(text)) toast->Hide();
}

// ------------------------------------------------------------------ model tools

void MainFrame::OnToolMove(wxCommandEvent&) {
    // Any running tool ends before the dialog opens, even if the user then cancels. Rotate, scale
    // and pattern follow the same sequence.
    TurnToolsOff();
    if (!canvas) return;
    TranslateDialog dialog(this);
    // The selection is tested after the dialog closes, so the edit applies to what is selected at
    // that moment; cancelling or an empty selection changes nothing.
    if (dialog.ShowModal() != wxID_OK || canvas->selection.empty()) return;
    const std::array<float, 3> v = dialog.GetValues();
    TranslateBodies(canvas->objects, canvas->selection, glm::vec3(v[0], v[1], v[2]));
    // The selection may hold indexes that no longer name a body, so only the valid ones are passed
    // on to update attached features.
    FinishBodyEdit(ValidSelection(canvas->objects, canvas->selection));
}

void MainFrame::OnToolRotate(wxCommandEvent&) {
    TurnToolsOff();
    if (!canvas) return;
    RotateDialog dialog(this);
    if (dialog.ShowModal() != wxID_OK || canvas->selection.empty()) return;
    const std::array<float, 3> v = dialog.GetValues();
    RotateBodies(canvas->objects, canvas->selection, glm::vec3(v[0], v[1], v[2]));
    FinishBodyEdit(ValidSelection(canvas->objects, canvas->selection));
}

void MainFrame::OnToolScale(wxCommandEvent&) {
    TurnToolsOff();
    if (!canvas) return;
    ScaleDialog dialog(this);
    if (dialog.ShowModal() != wxID_OK || canvas->selection.empty()) return;
    ScaleBodies(canvas->objects, canvas->selection, dialog.GetScale());
    FinishBodyEdit(ValidSelection(canvas->objects, canvas->selection));
}

void MainFrame::OnToolPattern(wxCommandEvent&) {
    TurnToolsOff();
    if (!canvas) return;
    PatternDialog dialog(this);
    if (dialog.ShowModal() != wxID_OK || canvas->selection.empty()) return;
    // Type 0 means a circular pattern and any other value takes the grid branch. The canvas does
    // the whole job here, so FinishBodyEdit is not called.
    const PatternSettings s = dialog.GetSettings();
    // The canvas checks the selection and the counts and reports what it refuses.
    if (s.type == 0)
        canvas->CircularPattern(s.count, s.overrideRadius, s.radius, s.rotateCopies);
    else
        canvas->GridPattern(s.countHorizontal, s.countVertical, s.mirrorHorizontal, s.mirrorVertical, s.overrideSize,
                            s.length, s.width);
}

void MainFrame::OnToolPlace(wxCommandEvent&) {
    TurnToolsOff();
    PrecisionPlaceSelection();
}

void MainFrame::OnToolCenter(wxCommandEvent&) {
    // Centring acts at once without a dialog and, unlike the other body tools, leaves the current
    // mode running. When CenterBodies returns false, the updates are skipped.
    if (!canvas) return;
    if (!CenterBodies(canvas->objects, canvas->selection)) return;
    FinishBodyEdit(ValidSelection(canvas->objects, canvas->selection));
}

void MainFrame::OnToolAlignFace(wxCommandEvent&) { ToggleToolMode(ToolMode::AlignFace, 6111); }
void MainFrame::OnToolAlignMidplane(wxCommandEvent&) { ToggleToolMode(ToolMode::AlignMidplane, 6112); }

void MainFrame::PrecisionPlaceSelection() {
    if (!canvas) return;
    // The plan mean only fills in the dialog's starting values. Plan vectors hold world x in x and
    // world z in y, which is why the result goes back to PlaceBodies as (x, z).
    const glm::vec2 mean = SelectionPlanMean(canvas->objects, canvas->selection);
    PrecisionPlaceDialog dialog(this, mean.x, mean.y);
    if (dialog.ShowModal() != wxID_OK || canvas->selection.empty()) return;
    const auto [x, z] = dialog.GetPosition();
    if (!PlaceBodies(canvas->objects, canvas->selection, glm::vec2(x, z))) return;
    FinishBodyEdit(ValidSelection(canvas->objects, canvas->selection));
}

void MainFrame::PrecisionPlacePathNode(int32_t node) {
    // This check comes before editedIndex and node are cast and used to index the vectors below.
    if (!canvas || !canvas->IsEditingPathNode(node)) return;
    const bool vent = canvas->toolMode == ToolMode::EditVentPath;
    const size_t edited = static_cast<size_t>(canvas->editedIndex);
    const FeedPath& path = vent ? canvas->vents[edited].path : canvas->runners[edited].path;
    // The position is copied before the dialog opens. The path reference is not used after the
    // modal loop, since a change to the vents or runners vector could leave it dangling; the node
    // is looked up afresh instead.
    const glm::vec3 at = path.nodes[static_cast<size_t>(node)].pos;
    PrecisionPlaceDialog dialog(this, at.x, at.z);
    if (dialog.ShowModal() != wxID_OK) return;
    const auto [x, z] = dialog.GetPosition();
    // The modal loop ran events: the path may have changed or gone meanwhile.
    if (!canvas->IsEditingPathNode(node) || static_cast<size_t>(canvas->editedIndex) != edited ||
        (canvas->toolMode == ToolMode::EditVentPath) != vent)
        return;
    // Typed positions are plan coordinates, so height is set to 0. A vent node takes the position
    // as typed, while a runner node goes through MoveRunnerPathNode, which can refuse it.
    if (vent) {
        canvas->vents[edited].path.nodes[static_cast<size_t>(node)].pos = glm::vec3(x, 0.0f, z);
        canvas->UpdateVentPathEdit();
    } else {
        RunnerFeature& runner = canvas->runners[edited];
        // Outside the fixture outline the typed position is ignored, as a drag there is.
        if (!MoveRunnerPathNode(runner, node, glm::vec3(x, 0.0f, z), false, canvas->gridSettings,
                                canvas->fixtureOutline))
            return;
        // Freeing GPU objects needs a current GL context, so the release is skipped if there is
        // none. It comes before the rebuilds, so that it frees the old mesh and not the new one.
        if (canvas->MakeContextCurrent()) ReleaseGpu(runner);
        canvas->RebuildRunnerBuffers();
        canvas->RebuildRunnerMeshes();
        // Gates depend on the runners, so their anchors are worked out again after the runner has
        // moved, and the gate buffers are rebuilt from the new anchors.
        canvas->UpdateGateAnchors();
        canvas->RebuildGateBuffers();
    }
    canvas->UpdateDynamicFixture();
    if (canvas->sceneChangedListener) canvas->sceneChangedListener();
    canvas->Refresh(false);
}

// ------------------------------------------------------------------ card buttons

void MainFrame::OnPlaceVent(wxCommandEvent&) { ToggleToolMode(ToolMode::PlaceVent, 6113); }
void MainFrame::OnPlaceRunner(wxCommandEvent&) { ToggleToolMode(ToolMode::PlaceRunner, 6125); }
void MainFrame::OnPlaceGate(wxCommandEvent&) { ToggleToolMode(ToolMode::PlaceGate, 6127); }
void MainFrame::OnPlaceEjector(wxCommandEvent&) { ToggleToolMode(ToolMode::PlaceEjector, 6129); }
void MainFrame::OnPlaceIndexer(wxCommandEvent&) { ToggleToolMode(ToolMode::PlaceIndexer, 6133); }

// Placing a sprue is a single action, not a mode, so no button is lit and there is nothing to
// toggle.
void MainFrame::OnPlaceSprue(wxCommandEvent&) {
    if (canvas) canvas->UpdateSprue();
}

void MainFrame::OnPlaceInsert(wxCommandEvent&) {
    if (!canvas) return;
    // A second click while a body is being picked cancels the pick.
    if (canvas->toolMode == ToolMode::PlaceInsert) {
        TurnToolsOff();
        return;
    }
    // With exactly one valid body selected the target is already known, so the pick is skipped:
    // selection {2} among three bodies goes straight to ImportInsert(2). An empty selection, or
    // one such as {0, 1}, falls through to picking a body.
    if (canvas->selection.size() == 1 && ValidIndex(canvas->selection.front(), canvas->objects.size())) {
        ImportInsert(canvas->selection.front());
        return;
    }
    MarkTool(6131);
    // SetMode is called directly because the toast is wanted here, while EnterMode would hide it.
    canvas->SetMode(ToolMode::PlaceInsert);
    if (toast) toast->ShowMessage("Select body to add insert to");
    PositionToast();
}

// The remove and edit handlers all toggle against Select and light no button, so a second click on
// the same one leaves the mode.
void MainFrame::OnRemoveVent(wxCommandEvent&) { SwitchPlainMode(ToolMode::RemoveVent); }
void MainFrame::OnRemoveRunner(wxCommandEvent&) { SwitchPlainMode(ToolMode::RemoveRunner); }
void MainFrame::OnRemoveGate(wxCommandEvent&) { SwitchPlainMode(ToolMode::RemoveGate); }
void MainFrame::OnRemoveSprue(wxCommandEvent&) { SwitchPlainMode(ToolMode::RemoveSprue); }
void MainFrame::OnRemoveEjector(wxCommandEvent&) { SwitchPlainMode(ToolMode::RemoveEjector); }
void MainFrame::OnRemoveInsert(wxCommandEvent&) { SwitchPlainMode(ToolMode::RemoveInsert); }
void MainFrame::OnRemoveIndexer(wxCommandEvent&) { SwitchPlainMode(ToolMode::RemoveIndexer); }
void MainFrame::OnEditVent(wxCommandEvent&) { SwitchPlainMode(ToolMode::EditVentPath); }
void MainFrame::OnEditRunner(wxCommandEvent&) { SwitchPlainMode(ToolMode::EditRunnerPath); }
// Editing from the gate buttons works on the gate's sub-runner path.
void MainFrame::OnEditGate(wxCommandEvent&) { SwitchPlainMode(ToolMode::EditSubRunnerPath); }
void MainFrame::OnEditEjector(wxCommandEvent&) { SwitchPlainMode(ToolMode::EditEjector); }
void MainFrame::OnEditInsert(wxCommandEvent&) { SwitchPlainMode(ToolMode::EditInsert); }
void MainFrame::OnEditIndexer(wxCommandEvent&) { SwitchPlainMode(ToolMode::EditIndexer); }

void MainFrame::OnEditSprue(wxCommandEvent&) {
    if (!canvas) return;
    // The test applies only on the way in, so a click can still leave the mode after the last
    // sprue or choice has gone.
    if (canvas->toolMode != ToolMode::EditSprue) {
        // Nothing to edit: no sprue and no other injection point to pick.
        const bool choice = canvas->injectionPoints.size() > 1 || canvas->allowPerimeterInjection ||
                            canvas->topInjection != TopInjectionMode::Off;
        // With no sprue, one injection point, no perimeter injection and top injection Off, choice
        // is false and the mode is not entered. The same condition decides pickable in
        // UpdateSprueEditToolbar, so the two should change together.
        if (!canvas->sprue.hasPoint && !choice) return;
    }
    SwitchPlainMode(ToolMode::EditSprue);
}

void MainFrame::OnClearVents(wxCommandEvent&) {
    if (!canvas) return;
    // GPU objects are released while the features still exist, because clearing the list first
    // would lose the handles needed to free them. If the context cannot be made current, the
    // release is skipped but the list is still cleared.
    if (canvas->MakeContextCurrent())
        for (VentFeature& vent : canvas->vents) ReleaseGpu(vent);
    canvas->vents.clear();
    // Both buffer sets are rebuilt from the now empty list, so no cleared vent stays on screen.
    canvas->RebuildVentLineBuffers();
    canvas->RebuildVentOutlineBuffers();
    FinishClear();
}

void MainFrame::OnClearSprues(wxCommandEvent&) {
    if (canvas) canvas->ClearSprue();
}

void MainFrame::OnClearRunners(wxCommandEvent&) {
    if (!canvas) return;
    if (canvas->MakeContextCurrent())
        for (RunnerFeature& runner : canvas->runners) ReleaseGpu(runner);
    canvas->runners.clear();
    canvas->RebuildRunnerBuffers();
    // Gates are kept when the runners go, so their anchors and buffers must be worked out again
    // without them.
    canvas->UpdateGateAnchors();
    canvas->RebuildGateBuffers();
    FinishClear();
}

void MainFrame::OnClearGates(wxCommandEvent&) {
    if (!canvas) return;
    if (canvas->MakeContextCurrent())
        for (GateFeature& gate : canvas->gates) ReleaseGpu(gate);
    canvas->gates.clear();
    // The preview is kept apart from the list, so it has to be made invalid separately or it would
    // outlive the gates.
    canvas->gatePreview.valid = false;
    canvas->UpdateGateAnchors();
    canvas->RebuildGateBuffers();
    FinishClear();
}

void MainFrame::OnClearEjectors(wxCommandEvent&) {
    if (!canvas) return;
    canvas->ejectors.clear();
    canvas->RebuildEjectorBuffers();
    // As with gates, emptying the list does not touch the preview.
    canvas->ejectorPreview.valid = false;
    FinishClear();
}

void MainFrame::OnClearIndexers(wxCommandEvent&) {
    if (!canvas) return;
    canvas->indexers.clear();
    canvas->RebuildIndexerBuffers();
    canvas->indexerPreview.valid = false;
    FinishClear();
}

void MainFrame::OnClearInserts(wxCommandEvent&) {
    if (!canvas) return;
    // Each insert carries its own body mesh, which is released before the list that holds it is
    // emptied.
    for (SceneInsert& insert : canvas->inserts) canvas->ReleaseGpuMesh(insert.body);
    canvas->inserts.clear();
    FinishClear();
    // This runs after the list is emptied, so an edit dialog open on a removed insert is seen as
    // stale.
    canvas->CloseInsertEditDialogIfStale();
}

void MainFrame::OnImportModel(wxCommandEvent&) {
    FileRequest request;
    request.title = "Import Model";
    request.wildcard = kModelFileWildcard;
    const wxString path = prompts.ChooseFile(this, request);
    // An empty path means no file was chosen.
    if (path.empty()) return;
    if (!canvas) return;
    // Success is judged by whether the object count grows: going from 2 to 3 turns UpToDate into
    // Stale, while 2 to 2 leaves the state alone. States other than UpToDate are kept in either
    // case.
    const size_t before = canvas->objects.size();
    canvas->ImportModel(path.utf8_string(), true);
    // A file that failed to load changed nothing, so the mould stays as it was.
    if (canvas->objects.size() > before && mouldGenerationState == UpToDate) mouldGenerationState = Stale;
}

// ------------------------------------------------------------------ edit toolbars

void MainFrame::UpdatePathEditToolbar() {
    if (!canvas || !pathEditToolbar) return;
    const ToolMode mode = canvas->toolMode;
    // These defaults describe an empty toolbar. Each edit mode fills in what it supports, and a
    // value it leaves out, such as nodeSelected for sub-runners, stays false.
    bool hasPath = false, complex = false, smooth = false, nodeSelected = false;
    int nodes = 0;
    if (mode == ToolMode::EditVentPath) {
        pathEditToolbar->SetTitles("EDIT VENT PATH", "Select a vent path");
        // Being in the mode does not mean a path is chosen: editedIndex may be out of range, and
        // hasPath then tells the toolbar so.
        hasPath = ValidIndex(canvas->editedIndex, canvas->vents.size());
        complex = canvas->IsEditedVentPathComplex();
        smooth = canvas->IsEditedVentPathSmooth();
        nodes = canvas->GetEditedVentNodeCount();
        // A negative index means no node is selected; any other is still checked against the path
        // being edited, so a stale selection does not count.
        nodeSelected = canvas->selectedVentNode >= 0 && canvas->IsEditingPathNode(canvas->selectedVentNode);
    } else if (mode == ToolMode::EditRunnerPath) {
        pathEditToolbar->SetTitles("EDIT RUNNER PATH", "Select a runner");
        hasPath = ValidIndex(canvas->editedIndex, canvas->runners.size());
        complex = canvas->IsEditedRunnerPathComplex();
        smooth = canvas->IsEditedRunnerPathSmooth();
        nodes = canvas->GetEditedRunnerNodeCount();
        nodeSelected = canvas->selectedRunnerNode >= 0 && canvas->IsEditingPathNode(canvas->selectedRunnerNode);
    } else if (mode == ToolMode::EditSubRunnerPath) {
        // Sub-runner nodes are never placed by typed coordinates.
        pathEditToolbar->SetTitles("EDIT SUB-RUNNER PATH", "Select a gate");
        hasPath = ValidIndex(canvas->editedIndex, canvas->gates.size());
        complex = canvas->IsEditedSubRunnerPathComplex();
        smooth = canvas->IsEditedSubRunnerPathSmooth();
        nodes = canvas->GetEditedSubRunnerNodeCount();
    } else {
        // Any other mode hides the toolbar and returns before its state is touched.
        if (pathEditToolbar->IsShown()) pathEditToolbar->Hide();
        return;
    }
    // Smooth is passed on only together with a path, so the toolbar never shows it as on when
    // nothing is selected.
    pathEditToolbar->SetPathState(hasPath, complex, hasPath && smooth, nodes, canvas->pathEditTool, nodeSelected);
    pathEditToolbar->Refresh(false);
    if (!pathEditToolbar->IsShown()) pathEditToolbar->Show();
    pathEditToolbar->Raise();
}

void MainFrame::UpdateSprueEditToolbar() {
    if (!canvas || !sprueEditToolbar) return;
    if (canvas->toolMode != ToolMode::EditSprue) {
        if (sprueEditToolbar->IsShown()) sprueEditToolbar->Hide();
        return;
    }
    const InjectionPoint& point = canvas->activeInjectionPoint;
    // The active point is consulted only once hasActiveInjectionPoint is known to be true. A point
    // of type 0 can be moved whatever the top injection mode; any other type must lie on the top
    // plane with the mode set to Anywhere, so a top plane point under another mode gives false.
    const bool movable = canvas->sprue.hasPoint && canvas->hasActiveInjectionPoint &&
                         (point.type == 0 || (point.topPlane && canvas->topInjection == TopInjectionMode::Anywhere));
    const bool pickable = canvas->injectionPoints.size() > 1 || canvas->allowPerimeterInjection ||
                          canvas->topInjection != TopInjectionMode::Off;
    sprueEditToolbar->SetSprueState(movable, pickable, canvas->sprueEditTool);
    sprueEditToolbar->Refresh(false);
    if (!sprueEditToolbar->IsShown()) sprueEditToolbar->Show();
    sprueEditToolbar->Raise();
}

// Applies the toolbar's smooth switch to whichever kind of path the mode edits. Cases that change
// nothing return straight away, so the closing callback and repaint run only after a real change.
void MainFrame::SetEditedPathSmooth(bool smooth) {
    if (!canvas) return;
    const int32_t i = canvas->editedIndex;
    switch (canvas->toolMode) {
        case ToolMode::EditRunnerPath: {
            // This is the only test made before i is used as an index, so it must stay ahead of
            // the lookup. The other two cases rely on their own check in the same way.
            if (!canvas->IsEditedRunnerPathComplex()) return;
            FeedPath& path = canvas->runners[static_cast<size_t>(i)].path;
            if (path.smooth == smooth) return;
            path.smooth = smooth;
            // Tangents are recomputed only when smoothing is turned on, and before the rebuilds,
            // so that the new geometry can use them. Turning it off leaves them as they were.
            if (smooth) path.UpdateTangents();
            canvas->RebuildRunnerBuffers();
            canvas->RebuildRunnerMeshes();
            canvas->UpdateDynamicFixture();
            if (canvas->sceneChangedListener) canvas->sceneChangedListener();
            break;
        }
        case ToolMode::EditSubRunnerPath: {
            if (!canvas->IsEditedSubRunnerPathComplex()) return;
            FeedPath& path = canvas->gates[static_cast<size_t>(i)].subPath;
            if (path.smooth == smooth) return;
            path.smooth = smooth;
            if (smooth) path.UpdateTangents();
            // The sub-runner's mesh is part of its gate's rebuild.
            canvas->UpdateGateAnchors();
            canvas->RebuildGateBuffers();
            canvas->UpdateDynamicFixture();
            if (canvas->sceneChangedListener) canvas->sceneChangedListener();
            break;
        }
        case ToolMode::EditVentPath: {
            if (!canvas->IsEditedVentPathComplex()) return;
            FeedPath& path = canvas->vents[static_cast<size_t>(i)].path;
            if (path.smooth == smooth) return;
            path.smooth = smooth;
            // Vents hand the follow-up work to the same canvas call that PrecisionPlacePathNode
            // uses after moving a vent node.
            canvas->UpdateVentPathEdit();
            break;
        }
        default: return;
    }
    // The callback updates both toolbars, so the smooth switch shows the value the path now holds.
    if (canvas->toolStateCallback) canvas->toolStateCallback();
    canvas->Refresh(false);
}
