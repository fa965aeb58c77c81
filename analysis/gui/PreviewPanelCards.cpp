// The bodies of the four simulation cards and their runs. Each analysis fills in its
// own card and run; until then a Start reports the card as not implemented.
// The 2.5D flow's rules live in analysis/Flow25Run; here the card is read and the outcome shown.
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

// Builds the draft and 2.5D flow cards, reads them back, runs their analyses and draws the chosen
// result view. A run reads its card, lets the analysis functions fill state, paints the status
// label, may pick a view, and then calls UpdateDraftOverlay before handing over the report.
// UpdateDraftOverlay is the shared redraw for the view list: it works from the current selection
// and the data in state, so both must be set before the call. Missing controls fall back to
// defaults, so the readers also work on a partly built panel.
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
    // Entry 0 is the percentage and entry 1 the absolute area; ReadDraftSettings and the unit
    // label below depend on this order.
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
    // Only the unit label follows the choice; the number is not converted. A typed 3 goes from 3 %
    // to 3 mm².
    draftAreaModeChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        draftAreaUnitLabel->SetLabel(draftAreaModeChoice->GetSelection() == 1 ? wxString::FromUTF8("mm\u00b2")
                                                                               : wxString("%"));
    });
    // The two settings of this box use separate draft caches, so a draft view on screen has to be
    // redrawn from the other one. With another view selected nothing is done.
    draftCavityCheck->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        if (simViewerChoice && simViewerChoice->GetSelection() == int(SimView::Draft)) UpdateDraftOverlay();
    });
}

// The numbers passed with the fields repeat the texts the card starts with, so a change to a
// default belongs in both places. A selection of -1 (nothing chosen) or a missing choice reads as
// percentage mode, because the test is <= 0.
DraftCheckSettings PreviewPanel::ReadDraftSettings() const {
    return DraftSettingsFromCard(ParseFieldDouble(draftFailField, 0.5), ParseFieldDouble(draftWarnField, 2.0),
                                 ParseFieldDouble(draftBackDraftField, 0.1),
                                 !draftAreaModeChoice || draftAreaModeChoice->GetSelection() <= 0,
                                 ParseFieldDouble(draftAreaField, 3.0));
}

void PreviewPanel::BuildFlowSettings(wxWindow* body, wxSizer* sizer) {
    const wxString degC = wxString::FromUTF8("\u00b0C");
    flowFillTimeField = AddLabelledField(body, sizer, "Fill time:", "1.0", "s");
    flowFillTimeField->SetToolTip("Target time to fill the cavity (flow-rate controlled injection).");
    meltTempField = AddLabelledField(body, sizer, "Melt temp:", "230", degC);
    mouldTempField = AddLabelledField(body, sizer, "Mould temp:", "40", degC);
    flowMeshAreaField = AddLabelledField(body, sizer, "Mesh tri area:", "1.0", wxString::FromUTF8("mm\u00b2"));
    flowMeshAreaField->SetToolTip(
        "Largest triangle allowed on each part's midplane mesh. The mesh is a regular (near-equilateral) pattern with "
        "every triangle at or below this area; smaller = finer and slower.");
    flowPressureField = AddLabelledField(body, sizer, "Max inj. pressure:", "150", "MPa");
    flowPressureField->SetToolTip(
        "The machine's injection-pressure limit. If the fill needs more, the machine switches to pressure control and "
        "the fill slows; a fill that stalls (the frozen layer closing a gate or thin section) is reported as a short "
        "shot.");
    flowThermalCheck = AddCardCheck(
        body, sizer, "Thermal (frozen layer)", true,
        "Track the melt temperature through the wall: cooling into the mould (its material sets the wall "
        "temperature), shear heating, and the frozen layer that narrows the flow. Off = isothermal (melt temperature "
        "everywhere; faster but optimistic).");
    flowPackCheck = AddCardCheck(
        body, sizer, "Pack and cool", true,
        "After the fill, hold the pack pressure until the gates freeze, then cool to the ejection temperature: gate "
        "freeze, cooling time, part mass and volumetric shrinkage. Needs Thermal.");
    flowPackPressureField = AddLabelledField(body, sizer, "Pack pressure:", "80", "%");
    flowPackPressureField->SetToolTip(
        "Pack / hold pressure as a percentage of the fill's injection pressure (typically 50-80%). More packing = "
        "less shrinkage, but more flash risk and stress.");
    flowHoldTimeField = AddLabelledField(body, sizer, "Hold time:", "0", "s");
    flowHoldTimeField->SetToolTip(
        "How long the pack pressure is held after the fill. 0 = until every gate has frozen (holding longer changes "
        "nothing once they have).");
    flowShrinkField = AddLabelledField(body, sizer, "Flow/cross shrink:", "1.0", wxEmptyString);
    flowShrinkField->SetToolTip(
        "Warpage: in-plane shrinkage along the flow divided by shrinkage across it (same total). 1 = isotropic. "
        "Oriented polymers usually shrink more along the flow (e.g. 1.1-1.3 for unfilled PP); glass-filled grades "
        "less.");
    AddCardNote(body, sizer,
                "Materials come from the Physical Setup bar.\nRun fills the feed system and every part's\nmidplane "
                "together (Sim Viewer: Flow fill time).");
    BuildStartButton(body, sizer, kSimCardTitles[2]);
}

// Passes the card on as raw text without parsing it. An absent control gives nullopt while a
// cleared field gives an empty string, so the receiver can tell the two apart.
FlowCardTexts PreviewPanel::ReadFlowCardTexts() const {
    auto text = [](const wxTextCtrl* field) {
        return field ? std::optional<std::string>(ToUtf8(field->GetValue())) : std::nullopt;
    };
    auto check = [](const wxCheckBox* box) { return box ? std::optional<bool>(box->GetValue()) : std::nullopt; };
    FlowCardTexts c;
    c.fillTime = text(flowFillTimeField);
    c.meltTemp = text(meltTempField);
    c.mouldTemp = text(mouldTempField);
    c.meshTriArea = text(flowMeshAreaField);
    c.maxPressure = text(flowPressureField);
    c.thermal = check(flowThermalCheck);
    c.packAndCool = check(flowPackCheck);
    c.packPercent = text(flowPackPressureField);
    c.holdTime = text(flowHoldTimeField);
    c.shrinkRatio = text(flowShrinkField);
    return c;
}

void PreviewPanel::RunDraftCheck() {
    const char* title = "Draft Angle Checks";
    const bool cavityOnly = draftCavityCheck && draftCavityCheck->GetValue();
    // Tested before EnsureDraftData so that the user gets the message about missing part meshes
    // and not the general one about a missing mould.
    if (cavityOnly && state.parts.empty()) {
        prompts->Message(AnalysisIcon::Information, title,
                         "\"Cavity only\" analyses the parts' own model meshes, which weren't captured with this "
                         "generation.\n\nRe-generate the mould, or untick \"Cavity only (model mesh)\".");
        return;
    }
    // Declared outside the block so that the busy cursor ends with the block, before a message box
    // can open.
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
    // Slot 1 holds the cavity-only data and slot 0 the whole shot; EnsureDraftData has just
    // prepared the matching one.
    const DraftDataCache& cache = state.draftCaches[cavityOnly ? 1 : 0];
    state.draftSummary = SummarizeDraftCheck(cache.facets, settings);
    // SummarizeDraftCheck gets only the facets and settings, so the count of faces without a hit
    // is copied in from the cache afterwards.
    state.draftSummary.noHitCount = cache.noHitCount;
    static const ReportColour kColours[3] = {kPassColour, kWarnColour, kFailColour};
    // The clamp keeps the kColours index within 0 to 2: a status of 4 would be shown as 2, the
    // fail colour.
    const int status = std::clamp(state.draftSummary.status, 0, 2);
    const ReportColour colour = kColours[status];
    wxStaticText* label = resultStatus[size_t(ReportSlot::Draft)];
    if (label) {
        label->SetLabel(DraftStatusWord(status));
        label->SetForegroundColour(wxColour(colour.r, colour.g, colour.b));
    }
    if (infoPanel) infoPanel->Layout();
    // Switches to the draft view only from the first entry or from no selection; a view the user
    // has picked stays. SetSelection sends no event, hence the explicit redraw that follows.
    if (simViewerChoice && simViewerChoice->GetSelection() <= 0) simViewerChoice->SetSelection(int(SimView::Draft));
    UpdateDraftOverlay();
    SetAnalysisReport(int(ReportSlot::Draft),
                      BuildDraftReport(cache, state.draftSummary, settings, cavityOnly ? 1 : 0, DraftStatusWord(status),
                                       colour));
    ShowRunCompleteMessage(title, title, label);
}
void PreviewPanel::RunFlowCheck() {
    // The run's dialog lets timers fire; playback must not rebuild the midplanes the solver reads.
    if (resultsBar) resultsBar->StopPlayback();
    wxStaticText* label = resultStatus[size_t(ReportSlot::Flow)];
    // Used for the feed status during the run and again for the final status, so both reach the
    // same label. The panel is laid out each time because the new text may need a different width.
    auto paint = [this, label](const RunStatusText& status) {
        if (label) {
            label->SetLabel(FromUtf8(status.label));
            label->SetForegroundColour(wxColour(status.colour.r, status.colour.g, status.colour.b));
        }
        if (infoPanel) infoPanel->Layout();
    };
    FlowRunStages stages;
    // Passed as a pointer, so the run works on the panel's own timeline counter and not on a copy.
    stages.timelineId = &state.flowTimelineId;
    stages.onFeedStatus = paint;
    // The solvers run on a worker thread; this thread keeps the dialog and the window going.
    stages.fill = [this](const FeedNetwork& network, const std::vector<Midplane>& midplanes,
                         const HeleShawSetup& setup, const WarpageOptions& options, FlowResult& result,
                         WarpageResult& warpage) {
        RunFlowSolversOnWorker(network, midplanes, setup, options, result, warpage, *prompts, flowSolvers,
                               flowPollMs);
    };
    const FlowRunOutcome out =
        ::RunFlowCheck(state, ReadFlowCardTexts(), injectionChoice ? injectionChoice->GetSelection() : 0,
                       mouldChoice ? mouldChoice->GetSelection() : 0, *prompts, stages);
    // Without a run, the selected view, the report buttons and the completion message are left
    // alone.
    if (!out.ran) return;
    paint(out.status);
    if (simViewerChoice) {
        // Only the first entry or no selection gives way to the suggested view, and only if the
        // list is long enough to hold it.
        if (simViewerChoice->GetSelection() < 1 && out.suggestedView < int(simViewerChoice->GetCount()))
            simViewerChoice->SetSelection(out.suggestedView);
        // Runs even if the selection did not change, since the view on screen may show data this
        // run has replaced.
        UpdateDraftOverlay();
    }
    SetAnalysisReport(int(ReportSlot::Flow), state.reports[size_t(ReportSlot::Flow)]);
    // A cancelled run can still arrive here, because out.ran is tested and out.cancelled is not;
    // the flag is passed on to the message.
    ShowRunCompleteMessage(kFlowCardTitle, "Flow Analysis", label, out.cancelled);
}

// Redraws the canvas for the selected view. The 3D and midplane views go to their own methods; the
// others are tried in turn, and each returns once it has drawn. A view that lacks its data falls
// through to the end, where the result is cleared, so the picture of an earlier view does not stay
// behind.
void PreviewPanel::UpdateDraftOverlay() {
    if (!previewCanvas) return;
    // No selection (-1) is treated as entry 0.
    const int view = simViewerChoice ? std::max(simViewerChoice->GetSelection(), 0) : 0;
    const bool wire = wireframeCheck && wireframeCheck->GetValue();
    UpdateVolumeViewToggle();
    // The plan compares the new view with the last one, so lastSimView may be overwritten only
    // after this call.
    const OverlayStep step = PlanOverlayStep(view, state.lastSimView);
    // A current frame of -1 means that no timeline frame is on show.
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
        // The result is drawn in place of the shot's overlay, so without one the data are not even
        // prepared.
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
    // DrawTravelVolume returns false if it could not draw, and control then runs on to the
    // clearing at the end.
    if ((view == int(SimView::TravelA) || view == int(SimView::TravelB)) && DrawTravelVolume(view, wire)) return;
    if (view == int(SimView::Thickness)) {
        bool ready = false;
        if (state.shotOverlay >= 0) {
            wxBusyCursor busy;
            ready = EnsureShotFlowMesh(state) && state.shotFlowMesh.triangles.size() >= 3;
        }
        if (ready) {
            // The legend comes from the same call as the coloured groups, which keeps the two in
            // step.
            const ThicknessView thickness = BuildThicknessView(state.shotFlowMesh, state.shotFlowStats);
            previewCanvas->SetResultMesh(state.shotOverlay, state.shotFlowMesh.vertices, thickness.groups);
            previewCanvas->SetResultWireframe(wire);
            if (resultsBar) {
                resultsBar->SetLegend(thickness.legend);
                resultsBar->Reset();
            }
            return;
        }
        // Reached when the thickness data are missing: the bar is emptied here and the canvas at
        // the end of the method.
        ResetResultsBar();
    }
    if (view == int(SimView::Network)) {
        // The network is drawn as polylines, so a result mesh left from another view has to go
        // first.
        previewCanvas->ClearResultView();
        previewCanvas->SetResultWireframe(wire && state.shotOverlay >= 0);
        if (state.hasFeedNetwork && !state.feedNetwork.nodes.empty())
            previewCanvas->SetPolylineSets(BuildFeedNetworkPolylines(
                state.feedNetwork, state.feedSolved ? &state.feedResult.nodePressureMPa : nullptr));
        else
            previewCanvas->HidePolylineSets();
        return;
    }
    // A view whose data are missing draws nothing.
    previewCanvas->ClearResultView();
    // Unlike the clear-only and network branches, this one turns the wireframe off whatever the
    // check box says.
    previewCanvas->SetResultWireframe(false);
}
