// Undo and redo of the Prepare scene: idle snapshots, applying a step, the menu
// labels, and the one-step undo of the card text fields.

#include "app/MainFrame.h"

#include <unordered_set>

#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "app/CanvasPendingPick.h"
#include "viewport/GLCanvas.h"

// Says whether the scene may be recorded or stepped right now. A held mouse button refuses it, so
// a drag that spans many idle events is not recorded halfway, and a pick still pending on the
// canvas refuses it too.
bool MainFrame::CanCaptureSnapshot() const {
    if (!canvas || restoringSnapshot || IsBeingDeleted() || !IsEnabled()) return false;
    const wxMouseState mouse = wxGetMouseState();
    if (mouse.LeftIsDown() || mouse.MiddleIsDown() || mouse.RightIsDown()) return false;
    return !canvas_bridge::PickPending(*canvas);
}

// Uses canvas without a null check, so callers ask CanCaptureSnapshot first.
SceneSnapshot MainFrame::CaptureSnapshot() {
    SceneSnapshot snapshot;
    canvas->CaptureSceneState(snapshot.state);
    snapshot.fixture = fixture;
    return snapshot;
}

void MainFrame::OnIdle(wxIdleEvent& event) {
    event.Skip();
    if (CanCaptureSnapshot() && history->Commit(CaptureSnapshot())) OnHistoryChanged();
}

// Collects the body ids the history still refers to before pruning, so the canvas store keeps the
// bodies that a later undo or redo needs. Call it after the history has changed, not before.
void MainFrame::OnHistoryChanged() {
    std::unordered_set<uint64_t> keep;
    history->CollectReferencedBodyIds(keep);
    if (canvas) canvas->PruneBodyStore(keep);
    UpdateUndoRedoLabels();
}

void MainFrame::ResetHistory() {
    history->Clear();
    if (canvas) canvas->PruneBodyStore({});
    UpdateUndoRedoLabels();
}

void MainFrame::UpdateUndoRedoLabels() {
    const wxString undo = wxString::FromUTF8(history->UndoMenuLabel());
    const wxString redo = wxString::FromUTF8(history->RedoMenuLabel());
    // The cached text changes only together with the menu item, so an unchanged label costs no
    // menu call.
    if (undoMenuItem && undo != undoMenuLabel) {
        undoMenuItem->SetItemLabel(undo);
        undoMenuLabel = undo;
    }
    if (redoMenuItem && redo != redoMenuLabel) {
        redoMenuItem->SetItemLabel(redo);
        redoMenuLabel = redo;
    }
}

// Compares fixture uids position by position with the history's current state before anything is
// restored. Going from uids {4, 7} to {4, 9} counts as a change, and so does {7, 4}; differing
// sizes skip the loop, which keeps now[i] in range.
void MainFrame::ApplySnapshot(const SceneSnapshot& snapshot) {
    const auto& now = history->current.state.fixtures;
    const auto& next = snapshot.state.fixtures;
    bool fixtureBodiesChanged = now.size() != next.size();
    for (size_t i = 0; !fixtureBodiesChanged && i < next.size(); ++i)
        fixtureBodiesChanged = now[i].uid != next[i].uid;
    // While this is set CanCaptureSnapshot refuses, so a half-restored scene cannot be committed
    // as an edit.
    restoringSnapshot = true;
    canvas->RestoreSceneState(snapshot.state);
    fixture = snapshot.fixture;
    restoringSnapshot = false;
    // Other steps leave the mould generation state as it was.
    if (fixtureBodiesChanged) {
        UpdateCastingAvailability();
        mouldGenerationState = NotGenerated;
    }
}

void MainFrame::OnUndo(wxCommandEvent&) {
    if (UndoFocusedField(false)) return;
    if (perspective != Perspective::Prepare || !CanCaptureSnapshot()) return;
    // Commits an edit that idle time has not yet recorded, so that this edit is the step undone.
    if (history->Commit(CaptureSnapshot())) OnHistoryChanged();
    if (!history->CanUndo()) return;
    // A copy, because the history's stacks change below while the target must stay intact.
    const SceneSnapshot target = history->undo.back().snapshot;
    ApplySnapshot(target);
    // The history receives the scene as captured after the restore, not the target itself.
    history->Undo(CaptureSnapshot());
    OnHistoryChanged();
}

void MainFrame::OnRedo(wxCommandEvent&) {
    if (UndoFocusedField(true)) return;
    if (perspective != Perspective::Prepare || !CanCaptureSnapshot()) return;
    if (history->Commit(CaptureSnapshot())) OnHistoryChanged();
    // Asked after the commit above, which may have changed the stacks.
    if (!history->CanRedo()) return;
    const SceneSnapshot target = history->redo.back().snapshot;
    ApplySnapshot(target);
    history->Redo(CaptureSnapshot());
    OnHistoryChanged();
}

// ---------------------------------------------------------------- text fields

void MainFrame::InstallFieldUndo(wxWindow* root) {
    if (!root) return;
    for (wxWindow* child : root->GetChildren()) {
        if (auto* field = dynamic_cast<wxTextCtrl*>(child)) {
            fieldUndo[field] = {};
            // GTK's single-line entries keep no undo of their own: remember the text
            // the field had when it took focus.
            field->Bind(wxEVT_SET_FOCUS, [this, field](wxFocusEvent& e) {
                FieldUndoState& state = fieldUndo[field];
                state.atFocus = field->GetValue();
                state.hasRedo = false;
                e.Skip();
            });
        }
        // Descends into nested panels, so fields at any depth are registered.
        InstallFieldUndo(child);
    }
}

// Returns true when the field used the command, and false to let the scene's undo or redo run.
// With "12" at focus and "125" typed, undo shows "12" and keeps "125", and redo brings "125" back.
bool MainFrame::UndoFocusedField(bool redo) {
    auto* field = dynamic_cast<wxTextCtrl*>(wxWindow::FindFocus());
    if (!field) return false;
    const auto it = fieldUndo.find(field);
    if (it == fieldUndo.end()) return false;
    FieldUndoState& state = it->second;
    const wxString now = field->GetValue();
    if (!redo) {
        if (now == state.atFocus) return false;
        state.redo = now;
        state.hasRedo = true;
        field->SetValue(state.atFocus);
        field->SetInsertionPointEnd();
        return true;
    }
    // Text edited since the undo no longer equals atFocus, so the kept redo text is not written
    // over it.
    if (!state.hasRedo || now != state.atFocus) return false;
    state.hasRedo = false;
    field->SetValue(state.redo);
    field->SetInsertionPointEnd();
    return true;
}
