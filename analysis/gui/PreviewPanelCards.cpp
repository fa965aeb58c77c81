// The bodies of the four simulation cards and their runs. Each analysis fills in its
// own card and run; until then a Start reports the card as not implemented.
#include "viewport/GLCanvas.h"  // epoxy before any toolkit GL header

#include "analysis/gui/PreviewPanel.h"

#include "analysis/gui/CardFields.h"
#include "analysis/Flow3DViews.h"
#include "analysis/gui/FlowResultsBar.h"

void PreviewPanel::BuildDraftCheckSettings(wxWindow* body, wxSizer* sizer) {
    BuildStartButton(body, sizer, kSimCardTitles[0]);
}

void PreviewPanel::BuildSeparationSettings(wxWindow* body, wxSizer* sizer) {
    BuildStartButton(body, sizer, kSimCardTitles[1]);
}

void PreviewPanel::BuildFlowSettings(wxWindow* body, wxSizer* sizer) {
    meltTempField = AddLabelledField(body, sizer, "Melt temp:", "230", wxString::FromUTF8("\u00b0C"));
    mouldTempField = AddLabelledField(body, sizer, "Mould temp:", "40", wxString::FromUTF8("\u00b0C"));
    BuildStartButton(body, sizer, kSimCardTitles[2]);
}

void PreviewPanel::RunDraftCheck() { ShowNotImplemented(kSimCardTitles[0]); }
void PreviewPanel::RunSeparationTest() { ShowNotImplemented(kSimCardTitles[1]); }
void PreviewPanel::RunFlowCheck() { ShowNotImplemented(kSimCardTitles[2]); }

void PreviewPanel::UpdateDraftOverlay() {
    state.lastSimView = simViewerChoice ? simViewerChoice->GetSelection() : -1;
    UpdateVolumeViewToggle();
    if (IsFlow3DView(state.lastSimView)) {
        ShowFlow3DView(wireframeCheck && wireframeCheck->GetValue());
        return;
    }
    if (previewCanvas) {
        previewCanvas->ClearResultView();
        previewCanvas->HidePolylineSets();
        previewCanvas->SetResultWireframe(false);
    }
    ResetResultsBar();
}
