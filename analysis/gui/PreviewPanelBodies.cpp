// The Generate Mould hand-over: the body list with its show / hide boxes and the
// deferred upload of the bodies into the preview canvas.
#include "viewport/GLCanvas.h"  // epoxy before any toolkit GL header

#include "analysis/gui/PreviewPanel.h"

#include <wx/sizer.h>

#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/WxAnalysisPrompts.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"

// Takes over a newly generated mould: the result goes into state, the canvas and results bar drop
// what they showed before, the body list is rebuilt, and the mesh upload is left to a later event.
// state.previewDirty joins the two stages: QueueUpload draws and then clears it, and FlushIfDirty
// picks up an upload put off while the panel was off screen. Overlay indices tie boxes to bodies,
// so the ids and ranges from BodyList must agree with the order in which PlanUpload lists the
// meshes.
void PreviewPanel::SetGenerationResult(const std::vector<TriMesh>& halfMeshes, const GenerationResultView& view,
                                       const std::vector<TriMesh>& insertMeshes) {
    RefreshMaterialChoices();
    // Has to come before the counts and BodyList are read from state further down, or the new
    // boxes would describe the previous mould.
    state.SetGenerationResult(halfMeshes, view, insertMeshes);
    if (exportMeshButton) exportMeshButton->Disable();
    if (meshAcrossNote) meshAcrossNote->Hide();
    if (mouldOverlayCheck) mouldOverlayCheck->SetValue(false);
    if (previewCanvas) {
        previewCanvas->ClearResultView();
        previewCanvas->interferenceVisible = false;
        previewCanvas->Refresh();
        previewCanvas->HidePolylineSets();
        // With the overlays emptied here, a click on a new box before the upload finds no index in
        // range; RedrawPreview applies its tick afterwards.
        previewCanvas->ClearOverlayMeshes();
    }
    // The results are gone; the bar would go on showing their legend and timeline.
    ResetResultsBar();
    ClearVisibilityChecks();
    BuildVisibilityChecks(state.HalfCount(), state.hasShot, state.insertGroup.count, state.markerGroup.count);
    ResetInfoPanel();
    if (previewCanvas && IsShownOnScreen()) QueueUpload();
}

void PreviewPanel::QueueUpload() {
    // Two queued calls upload only once: the first clears previewDirty and the second returns at
    // the test.
    CallAfter([this] {
        if (!state.previewDirty) return;
        RedrawPreview();
        state.previewDirty = false;
    });
}

void PreviewPanel::FlushIfDirty() {
    if (state.previewDirty && previewCanvas && IsShownOnScreen()) QueueUpload();
}

void PreviewPanel::RedrawPreview() {
    if (!previewCanvas) return;
    for (const OverlayUpload& u : state.PlanUpload())
        previewCanvas->AddOverlayMesh(*u.mesh, u.name, {u.colour.r, u.colour.g, u.colour.b}, u.opacity);
    state.FinishUpload();
    auto& overlays = previewCanvas->overlays;
    // A box's id is kBodyCheckIdBase plus its overlay index, so overlay 2 belongs to id base + 2.
    // Only unticked boxes act here; a ticked one leaves its overlay as uploaded.
    for (wxCheckBox* box : bodyChecks) {
        const int index = box->GetId() - kBodyCheckIdBase;
        if (!box->GetValue() && index >= 0 && size_t(index) < overlays.size()) {
            overlays[size_t(index)].visible = false;
            previewCanvas->Refresh();
        }
    }
    const std::pair<wxCheckBox*, const OverlayGroup*> groups[] = {{insertGroupCheck, &state.insertGroup},
                                                                   {markerGroupCheck, &state.markerGroup}};
    for (const auto& [box, group] : groups) {
        // A negative firstOverlay means the group has no overlays to hide. With firstOverlay 3 and
        // count 2, an unticked box hides overlays 3 and 4.
        if (!box || box->GetValue() || group->firstOverlay < 0) continue;
        for (int i = group->firstOverlay; i < group->firstOverlay + group->count; ++i)
            if (size_t(i) < overlays.size()) overlays[size_t(i)].visible = false;
        previewCanvas->Refresh();
    }
    previewCanvas->Refresh();
}

void PreviewPanel::ClearVisibilityChecks() {
    wxSizer* sizer = bodiesBox ? bodiesBox->GetSizer() : nullptr;
    // The pointer is taken by reference so that the field itself becomes null and no later test
    // sees a destroyed box.
    auto drop = [sizer](wxCheckBox*& box) {
        if (!box) return;
        if (sizer) sizer->Detach(box);
        box->Destroy();
        box = nullptr;
    };
    for (wxCheckBox*& box : bodyChecks) drop(box);
    bodyChecks.clear();
    drop(insertGroupCheck);
    drop(markerGroupCheck);
    if (noBodiesLabel) noBodiesLabel->Show();
    if (bodiesBox) bodiesBox->Layout();
}

void PreviewPanel::BuildVisibilityChecks(int halves, bool hasShot, int inserts, int markers) {
    if (!bodiesBox) return;
    if (noBodiesLabel) noBodiesLabel->Show(halves == 0 && !hasShot && inserts <= 0 && markers <= 0);
    for (const BodyListEntry& e : state.BodyList()) {
        auto* box = new wxCheckBox(bodiesBox, e.id, FromUtf8(e.label));
        box->SetForegroundColour(e.warningColour ? wxColour(230, 80, 80) : kThemeText);
        box->SetBackgroundColour(kThemePanelBg);
        box->SetToolTip(FromUtf8(e.tooltip));
        box->SetValue(e.ticked);
        bodiesBox->GetSizer()->Add(box, 0, wxEXPAND | wxALL, 6);
        // Copied by value because the handler outlives the BodyListEntry it was built from.
        const int first = e.firstOverlay, count = e.count;
        box->Bind(wxEVT_CHECKBOX, [this, box, first, count](wxCommandEvent&) {
            if (!previewCanvas) return;
            for (int i = first; i < first + count; ++i)
                if (i >= 0 && size_t(i) < previewCanvas->overlays.size()) {
                    previewCanvas->overlays[size_t(i)].visible = box->GetValue();
                    previewCanvas->Refresh();
                }
        });
        // Single bodies go into bodyChecks; of the grouped entries, the warning colour alone tells
        // markers from inserts.
        if (!e.group)
            bodyChecks.push_back(box);
        else if (e.warningColour)
            markerGroupCheck = box;
        else
            insertGroupCheck = box;
    }
    bodiesBox->Layout();
    if (bodiesBox->GetParent()) bodiesBox->GetParent()->Layout();
}

// Sets the overlays and the boxes separately, because SetValue on a wxCheckBox sends no event and
// so would not run the handlers bound in BuildVisibilityChecks.
void PreviewPanel::ShowOnlyShot() {
    if (!previewCanvas || state.shotOverlay == -1) return;
    for (size_t i = 0; i < previewCanvas->overlays.size(); ++i)
        previewCanvas->overlays[i].visible = int(i) == state.shotOverlay;
    previewCanvas->Refresh();
    // Starts with one entry, or none without a bodiesBox, and then works as a stack that reaches
    // nested children too. The group boxes are unticked as well, unless their id is the shot's.
    std::vector<wxWindow*> pending(bodiesBox ? 1 : 0, bodiesBox);
    while (!pending.empty()) {
        wxWindow* w = pending.back();
        pending.pop_back();
        for (wxWindow* child : w->GetChildren()) {
            if (auto* box = dynamic_cast<wxCheckBox*>(child))
                box->SetValue(box->GetId() == kBodyCheckIdBase + state.shotOverlay);
            pending.push_back(child);
        }
    }
    previewCanvas->Refresh(true);
}

void PreviewPanel::ApplyMouldOverlay() {
    if (!previewCanvas) return;
    // A missing check box counts as off, and a ticked one has no effect until
    // state.interferenceFound is set.
    previewCanvas->interferenceVisible =
        mouldOverlayCheck && mouldOverlayCheck->GetValue() && state.interferenceFound;
    previewCanvas->Refresh();
}

void PreviewPanel::ResetResultsBar() {
    if (!resultsBar) return;
    resultsBar->Reset();
    resultsBar->SetLegend(LegendSpec());
}
