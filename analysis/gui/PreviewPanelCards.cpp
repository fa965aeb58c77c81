// The bodies of the four simulation cards and their runs. Each analysis fills in its
// own card and run; until then a Start reports the card as not implemented.
#include "viewport/GLCanvas.h"  // epoxy before any toolkit GL header

#include "analysis/gui/PreviewPanel.h"

#include <algorithm>

#include <wx/busyinfo.h>
#include <wx/utils.h>

#include "analysis/DraftReport.h"
#include "analysis/SimViews.h"
#include "analysis/gui/CardFields.h"
#include "analysis/Flow3DViews.h"
#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/WxAnalysisPrompts.h"
#include "ui/Theme.h"

void PreviewPanel::BuildDraftCheckSettings(wxWindow* body, wxSizer* sizer) {
    const wxString degree = wxString::FromUTF8("\u00b0");
    draftFailField = AddLabelledField(body, sizer, "Fail below:", "0.5", degree);
    draftWarnField = AddLabelledField(body, sizer, "Warn below:", "2.0", degree);
    draftBackDraftField = AddLabelledField(body, sizer, wxString::FromUTF8("Back-draft \u03b5:"), "0.1", degree);
    draftBackDraftField->SetToolTip("Facets within this angle of vertical read as zero-draft rather than back-draft.");
    auto* areaLabel = new wxStaticText(body, wxID_ANY, "Min. significant area:");
    areaLabel->SetForegroundColour(kThemeTextMuted);
    areaLabel->SetFont(ThemeFont(8));
    sizer->Add(areaLabel, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    draftAreaModeChoice = new wxChoice(body, wxID_ANY);
    draftAreaModeChoice->Append("% of surface area");
    draftAreaModeChoice->Append(wxString::FromUTF8("Absolute (mm\u00b2)"));
    draftAreaModeChoice->SetSelection(0);
    draftAreaModeChoice->SetToolTip(wxString::FromUTF8(
        "Interpret the threshold below as a percentage of the shot's total surface area, or as an absolute area in "
        "mm\u00b2."));
    sizer->Add(draftAreaModeChoice, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer(1);
    draftAreaField = new wxTextCtrl(body, wxID_ANY, "3", wxDefaultPosition, wxSize(90, 22));
    draftAreaField->SetBackgroundColour(kThemeCardBg);
    draftAreaField->SetForegroundColour(kThemeText);
    draftAreaField->SetToolTip("0 disables the filter (any flagged facet counts).");
    row->Add(draftAreaField, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    draftAreaUnitLabel = new wxStaticText(body, wxID_ANY, "%");
    draftAreaUnitLabel->SetForegroundColour(kThemeHeading);
    draftAreaUnitLabel->SetFont(ThemeFont(8));
    draftAreaUnitLabel->SetMinSize(wxSize(28, -1));
    row->Add(draftAreaUnitLabel, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
    draftCavityCheck = new wxCheckBox(body, wxID_ANY, "Cavity only (model mesh)");
    draftCavityCheck->SetForegroundColour(kThemeText);
    draftCavityCheck->SetBackgroundColour(kThemePanelBg);
    draftCavityCheck->SetToolTip(
        "Analyse only the moulded parts, using their own model meshes, instead of the whole shot mesh (which also "
        "carries the sprue, runners and gates). The significance % is then of the cavity's surface.");
    sizer->Add(draftCavityCheck, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    BuildStartButton(body, sizer, kSimCardTitles[0]);
    draftAreaModeChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        draftAreaUnitLabel->SetLabel(draftAreaModeChoice->GetSelection() == 1 ? wxString::FromUTF8("mm\u00b2")
                                                                               : wxString("%"));
    });
    draftCavityCheck->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        if (simViewerChoice && simViewerChoice->GetSelection() == int(SimView::Draft)) UpdateDraftOverlay();
    });
}

DraftCheckSettings PreviewPanel::ReadDraftSettings() const {
    return DraftSettingsFromCard(ParseFieldDouble(draftFailField, 0.5), ParseFieldDouble(draftWarnField, 2.0),
                                 ParseFieldDouble(draftBackDraftField, 0.1),
                                 !draftAreaModeChoice || draftAreaModeChoice->GetSelection() <= 0,
                                 ParseFieldDouble(draftAreaField, 3.0));
}

void PreviewPanel::BuildSeparationSettings(wxWindow* body, wxSizer* sizer) {
    BuildStartButton(body, sizer, kSimCardTitles[1]);
}

void PreviewPanel::BuildFlowSettings(wxWindow* body, wxSizer* sizer) {
    meltTempField = AddLabelledField(body, sizer, "Melt temp:", "230", wxString::FromUTF8("\u00b0C"));
    mouldTempField = AddLabelledField(body, sizer, "Mould temp:", "40", wxString::FromUTF8("\u00b0C"));
    BuildStartButton(body, sizer, kSimCardTitles[2]);
}

void PreviewPanel::RunDraftCheck() {
    const char* title = "Draft Angle Checks";
    const bool cavityOnly = draftCavityCheck && draftCavityCheck->GetValue();
    if (cavityOnly && state.parts.empty()) {
        prompts->Message(AnalysisIcon::Information, title,
                         "\"Cavity only\" analyses the parts' own model meshes, which weren't captured with this "
                         "generation.\n\nRe-generate the mould, or untick \"Cavity only (model mesh)\".");
        return;
    }
    bool prepared = false;
    {
        wxBusyCursor busy;
        prepared = EnsureDraftData(state, cavityOnly);
    }
    if (!prepared) {
        prompts->Message(AnalysisIcon::Information, title,
                         "This check needs a shot model and the generated mould halves to assign each face to the half "
                         "that forms it.\n\nGenerate a mould first, then re-run.");
        return;
    }
    const DraftCheckSettings settings = ReadDraftSettings();
    const DraftDataCache& cache = state.draftCaches[cavityOnly ? 1 : 0];
    state.draftSummary = SummarizeDraftCheck(cache.facets, settings);
    state.draftSummary.noHitCount = cache.noHitCount;
    static const ReportColour kColours[3] = {{38, 171, 54}, {224, 155, 32}, {208, 70, 70}};
    const int status = std::clamp(state.draftSummary.status, 0, 2);
    const ReportColour colour = kColours[status];
    wxStaticText* label = resultStatus[size_t(ReportSlot::Draft)];
    if (label) {
        label->SetLabel(DraftStatusWord(status));
        label->SetForegroundColour(wxColour(colour.r, colour.g, colour.b));
    }
    if (infoPanel) infoPanel->Layout();
    if (simViewerChoice && simViewerChoice->GetSelection() <= 0) simViewerChoice->SetSelection(int(SimView::Draft));
    UpdateDraftOverlay();
    SetAnalysisReport(int(ReportSlot::Draft),
                      BuildDraftReport(cache, state.draftSummary, settings, cavityOnly ? 1 : 0, DraftStatusWord(status),
                                       colour));
    ShowRunCompleteMessage(title, title, label);
}
void PreviewPanel::RunSeparationTest() { ShowNotImplemented(kSimCardTitles[1]); }
void PreviewPanel::RunFlowCheck() { ShowNotImplemented(kSimCardTitles[2]); }

void PreviewPanel::UpdateDraftOverlay() {
    if (!previewCanvas) return;
    const int view = simViewerChoice ? std::max(simViewerChoice->GetSelection(), 0) : 0;
    const bool wire = wireframeCheck && wireframeCheck->GetValue();
    UpdateVolumeViewToggle();
    const OverlayStep step = PlanOverlayStep(view, state.lastSimView);
    if (step.resetFrame) state.currentFrame = -1;
    state.lastSimView = view;
    if (step.hidePolylines) previewCanvas->HidePolylineSets();
    if (step.resetBar) ResetResultsBar();
    if (IsFlow3DView(view)) {
        ShowFlow3DView(wire);
        return;
    }
    if (IsMidplaneView(view)) {
        ShowMidplaneView(view, wire);
        return;
    }
    if (step.clearOnly) {
        previewCanvas->ClearResultView();
        previewCanvas->SetResultWireframe(wire && state.shotOverlay >= 0);
        return;
    }
    if (view == int(SimView::Draft)) {
        const bool cavityOnly = draftCavityCheck && draftCavityCheck->GetValue();
        bool ready = false;
        if (state.shotOverlay >= 0) {
            wxBusyCursor busy;
            ready = EnsureDraftData(state, cavityOnly) && !state.draftCaches[cavityOnly ? 1 : 0].vertices.empty();
        }
        if (ready) {
            const DraftDataCache& cache = state.draftCaches[cavityOnly ? 1 : 0];
            previewCanvas->SetResultMesh(state.shotOverlay, cache.vertices,
                                         BuildDraftViewGroups(cache, ReadDraftSettings()));
            previewCanvas->SetResultWireframe(wire);
            return;
        }
    }
    if (view == int(SimView::Thickness)) {
        bool ready = false;
        if (state.shotOverlay >= 0) {
            wxBusyCursor busy;
            ready = EnsureShotFlowMesh(state) && state.shotFlowMesh.triangles.size() >= 3;
        }
        if (ready) {
            const ThicknessView thickness = BuildThicknessView(state.shotFlowMesh, state.shotFlowStats);
            previewCanvas->SetResultMesh(state.shotOverlay, state.shotFlowMesh.vertices, thickness.groups);
            previewCanvas->SetResultWireframe(wire);
            if (resultsBar) {
                resultsBar->SetLegend(thickness.legend);
                resultsBar->Reset();
            }
            return;
        }
        ResetResultsBar();
    }
    if (view == int(SimView::Network)) {
        previewCanvas->ClearResultView();
        previewCanvas->SetResultWireframe(wire && state.shotOverlay >= 0);
        if (state.hasFeedNetwork && !state.feedNetwork.nodes.empty())
            previewCanvas->SetPolylineSets(BuildFeedNetworkPolylines(
                state.feedNetwork, state.feedSolved ? &state.feedResult.nodePressureMPa : nullptr));
        else
            previewCanvas->HidePolylineSets();
        return;
    }
    // Views whose analyses have not landed draw nothing yet.
    previewCanvas->ClearResultView();
    previewCanvas->SetResultWireframe(false);
}
