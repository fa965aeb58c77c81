// The 3D Flow Analysis card, its Start action, the 3D views with their section controls, the
// mesh test and the mesh export. The rules live in analysis/Flow3D*; this file reads the
// controls and shows the outcome.
#include "viewport/GLCanvas.h"  // epoxy before any toolkit GL header

#include <wx/busyinfo.h>
#include <wx/utils.h>

#include "analysis/Flow3DMeshTest.h"
#include "analysis/Flow3DViews.h"
#include "analysis/gui/CardFields.h"
#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/PreviewPanel.h"
#include "analysis/gui/WxAnalysisPrompts.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"

namespace {

// Runs the 3D flow card from its controls to the picture on the canvas. Start gathers the card
// texts and materials and hands them to RunFlow3DAnalysis, which reports back through callbacks
// while it works: one for status, one for a newly stored mesh. Results pass through state, and
// UpdateDraftOverlay then calls ShowFlow3DView, which reads the view and section controls and
// draws. The mesh test and the export share state.volumeMesh with the run, so whatever replaces
// that mesh must be followed by FollowStoredVolumeMesh.
wxColour ToWx(ReportColour c) { return wxColour(c.r, c.g, c.b); }

// The fallback stands in for a missing control only. A field the user has emptied yields an empty
// string, which goes on to the analysis as it is.
std::string FieldText(const wxTextCtrl* field, const char* fallback) {
    return field ? ToUtf8(field->GetValue()) : std::string(fallback);
}

}  // namespace

void PreviewPanel::BuildFlow3DSettings(wxWindow* body, wxSizer* sizer) {
    const wxString degC = wxString::FromUTF8("\u00b0C");
    flow3dFillTimeField = AddLabelledField(body, sizer, "Fill time:", "1.0", "s");
    flow3dFillTimeField->SetToolTip(
        "Target time to fill the meshed volume (the cavities, or the whole shot with \"Simulate full shot volume\"): "
        "the injection rate is that volume over this time.");
    flow3dMeltTempField = AddLabelledField(body, sizer, "Melt temp:", "230", degC);
    flow3dMeltTempField->SetToolTip("The melt's temperature: sets its viscosity (held constant through the fill for now).");
    flow3dMouldTempField = AddLabelledField(body, sizer, "Mould temp:", "40", degC);
    flow3dMouldTempField->SetToolTip(
        "Mould temperature. With the mould material it sets the wall temperature the melt sees (thermal fill).");
    flow3dPressureField = AddLabelledField(body, sizer, "Max inj. pressure:", "150", "MPa");
    flow3dPressureField->SetToolTip(
        "The machine's injection-pressure limit. If the fill needs more, the machine holds this pressure and the fill "
        "slows.");
    fullShotCheck = AddCardCheck(
        body, sizer, "Simulate full shot volume", false,
        "On: mesh the whole shot - sprue, runners, gates and parts - as one 3D volume, with the melt entering where "
        "the sprue meets the injection point. Most faithful at the gates, but many more elements.\nOff: mesh only the "
        "part cavities in 3D; the sprue, runners and gates are solved as a 1D beam network (as in the 2.5D analysis) "
        "feeding the gates.");
    thermalCheck = AddCardCheck(
        body, sizer, "Thermal (frozen layer)", true,
        "Track the melt temperature: carried with the flow, conducted, heated by shear and cooled into the mould, with "
        "the frozen skin that grows on the walls and narrows the flow. Off = isothermal (melt temperature everywhere; "
        "faster but optimistic).");
    packCheck = AddCardCheck(
        body, sizer, "Pack and cool", true,
        "After the fill, hold the pack pressure until the gates freeze, then cool to the ejection temperature: gate "
        "freeze, time to eject, part mass and volumetric shrinkage. Needs Thermal.");
    packPressureField = AddLabelledField(body, sizer, "Pack pressure:", "80", "%");
    packPressureField->SetToolTip(
        "Pack / hold pressure as a percentage of the fill's peak machine pressure (typically 50-80%).");
    holdTimeField = AddLabelledField(body, sizer, "Hold time:", "0", "s");
    holdTimeField->SetToolTip("How long the pack pressure is held after the fill. 0 = until the gates have frozen.");
    AddCardNote(body, sizer, "Mesh density:");
    densityChoice = new wxChoice(body, wxID_ANY);
    for (const char* d : {"Coarse (2 across the wall)", "Standard (3 across)", "Fine (4 across)", "Very fine (6 across)"})
        densityChoice->Append(d);
    // Entry 1 is also what ReadFlow3DCard assumes when the choice does not exist, so the two must
    // change together.
    densityChoice->SetSelection(1);
    densityChoice->SetToolTip(
        "How many elements span the thinnest wall. The element edge length is the thin-wall thickness divided by "
        "this. Each step finer multiplies the element count (and the run time) by roughly 2-3x.");
    sizer->Add(densityChoice, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    // What the last mesh has, which a graded mesh's sizes do not tell from the choice.
    meshAcrossNote = AddCardNote(body, sizer, "");
    // Hidden while it has no text; FollowStoredVolumeMesh fills and shows it once a mesh is
    // stored.
    meshAcrossNote->Hide();
    edgeLengthField = AddLabelledField(body, sizer, "Edge length:", "auto", "mm");
    edgeLengthField->SetToolTip(
        "\"auto\" sizes the elements from the thinnest wall and the density above. Enter a length (mm) to set it "
        "yourself.");
    AddCardNote(body, sizer,
             "Start meshes (or reuses the mesh if its\nsettings haven't changed), then fills it\n(Sim Viewer: the 3D ... "
             "views).");
    BuildStartButton(body, sizer, kSimCardTitles[3]);
    exportMeshButton = new RoundedButton(body, wxID_ANY, "Export Mesh...", wxDefaultPosition, wxSize(-1, 26));
    exportMeshButton->SetBackgroundColour(kThemeCardBg);
    exportMeshButton->SetForegroundColour(kThemeText);
    exportMeshButton->SetFont(ThemeFont(8, 600));
    exportMeshButton->SetToolTip(
        "Save the last 3D mesh as .vtu (opens in ParaView, with the element quality and the boundary faces tagged by "
        "condition) or .msh (Gmsh, boundary faces as named physical groups).");
    // There is nothing to export yet. FollowStoredVolumeMesh enables the button when the stored
    // mesh is valid, and SetGenerationResult disables it again.
    exportMeshButton->Disable();
    sizer->Add(exportMeshButton, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    exportMeshButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ExportVolumeMesh(); });
}

// Collects the card without checking it; numbers stay as text. The fallbacks repeat the starting
// values in BuildFlow3DSettings.
Flow3DCardInputs PreviewPanel::ReadFlow3DCard() const {
    Flow3DCardInputs c;
    c.fillTime = FieldText(flow3dFillTimeField, "1.0");
    c.meltTemp = FieldText(flow3dMeltTempField, "230");
    c.mouldTemp = FieldText(flow3dMouldTempField, "40");
    c.pressure = FieldText(flow3dPressureField, "150");
    // A missing box reads as off here, but as on for thermal and pack below, matching the ticks
    // the card starts with.
    c.fullShot = fullShotCheck && fullShotCheck->GetValue();
    c.thermal = !thermalCheck || thermalCheck->GetValue();
    c.pack = !packCheck || packCheck->GetValue();
    c.packPressure = FieldText(packPressureField, "80");
    c.holdTime = FieldText(holdTimeField, "0");
    c.density = densityChoice ? densityChoice->GetSelection() : 1;
    c.edgeLength = FieldText(edgeLengthField, "auto");
    return c;
}

// Writes the status in two places: the label on the panel and the report kept in state. The report
// is stored first and read back for SetAnalysisReport, so the buttons and dialog get the new text.
void PreviewPanel::SetFlow3DStatus(const wxString& text, const wxColour& colour) {
    wxStaticText* label = resultStatus[size_t(ReportSlot::Flow3D)];
    if (label) {
        label->SetLabel(text);
        label->SetForegroundColour(colour);
        if (infoPanel) infoPanel->Layout();
    }
    ::SetFlow3DStatus(state, ToUtf8(text), ReportColour{colour.Red(), colour.Green(), colour.Blue()});
    SetAnalysisReport(int(ReportSlot::Flow3D), state.reports[size_t(ReportSlot::Flow3D)]);
}

// Brings the controls into line with a mesh that has just been stored: section axis, slider, flip,
// density note and export button. The controls are set before the redraw at the end, because
// ShowFlow3DView reads the section from them.
void PreviewPanel::FollowStoredVolumeMesh() {
    // The three section controls are reset together or not at all, so a partly built panel keeps
    // its values.
    if (sectionAxisChoice && sectionSlider && sectionFlipCheck) {
        sectionAxisChoice->SetSelection(LongestMeshAxis(state.volumeMesh));
        sectionSlider->SetValue(500);
        sectionFlipCheck->SetValue(false);
    }
    if (meshAcrossNote) {
        const std::string text = MeshAcrossText(state.volumeMesh);
        meshAcrossNote->SetLabel(wxString::FromUTF8(text));
        // An empty text hides the note, and the parent is laid out again to close or open the gap.
        meshAcrossNote->Show(!text.empty());
        if (meshAcrossNote->GetParent()) meshAcrossNote->GetParent()->Layout();
    }
    if (exportMeshButton) {
        exportMeshButton->Enable(state.volumeMesh.IsValid());
        exportMeshButton->Refresh();
    }
    // A 3D view on screen still shows the mesh it was drawn from (and its element count).
    if (simViewerChoice && IsFlow3DView(simViewerChoice->GetSelection())) UpdateDraftOverlay();
}

void PreviewPanel::Run3DFlowAnalysis() {
    InjectionInputs injection;
    MouldInputs mould;
    std::vector<std::string> warnings;
    // Without usable materials the method ends before the driver starts, so state and the view
    // stay as they were.
    if (!GetSelectedMaterials(injection, mould, warnings)) return;

    Flow3DDriverPorts ports;
    // The ports borrow the prompts and the mesher; the panel keeps ownership and must outlive the
    // run.
    ports.prompts = prompts.get();
    ports.mesher = mesher.get();
    ports.solve = fill3dSolve;
    // Only paints and passes on. Unlike SetFlow3DStatus it does not store the status, which the
    // driver has already done.
    ports.onStatus = [this](const std::string& text, ReportColour colour) {
        wxStaticText* label = resultStatus[size_t(ReportSlot::Flow3D)];
        if (label) {
            label->SetLabel(FromUtf8(text));
            label->SetForegroundColour(ToWx(colour));
            if (infoPanel) infoPanel->Layout();
        }
        // The driver stored the slot's report; the buttons and an open dialog follow it.
        SetAnalysisReport(int(ReportSlot::Flow3D), state.reports[size_t(ReportSlot::Flow3D)]);
    };
    ports.onMeshStored = [this] { FollowStoredVolumeMesh(); };
    const Flow3DOutcome out = RunFlow3DAnalysis(state, ReadFlow3DCard(), injection, mould, ports);
    // The finished-run steps below are skipped, so the user's view selection and ticked bodies
    // stay as they were.
    if (!out.runComplete) {
        // A cancelled or failed fill has cleared the result a 3D view on screen was drawn from.
        if (simViewerChoice && IsFlow3DView(simViewerChoice->GetSelection())) UpdateDraftOverlay();
        return;
    }
    if (out.boundaryColouring && volumeColourChoice) volumeColourChoice->SetSelection(2);
    // Replaces any axis that FollowStoredVolumeMesh chose when the mesh was stored.
    if (sectionAxisChoice) sectionAxisChoice->SetSelection(0);
    // The result is drawn on the shot's overlay, so the other bodies are hidden to keep them from
    // covering it.
    ShowOnlyShot();
    // An outcome outside the list leaves the selection alone: with 23 entries, 22 is accepted and
    // 23 or -1 is not.
    if (simViewerChoice && out.simView >= 0 && out.simView < int(simViewerChoice->GetCount()))
        simViewerChoice->SetSelection(out.simView);
    UpdateDraftOverlay();
    // A cancelled run can still count as complete, and the flag lets the message say so.
    ShowRunCompleteMessage(kFlow3DTitle, kFlow3DTitle, resultStatus[size_t(ReportSlot::Flow3D)],
                           out.kind == Flow3DOutcome::Kind::Cancelled);
}

// Turns the controls into plain values, has BuildFlow3DView work out the picture, and shows it.
// The value -1 stands for a missing colour, axis or slider control.
void PreviewPanel::ShowFlow3DView(bool wireframe) {
    if (!previewCanvas) return;
    Flow3DViewControls c;
    c.entry = simViewerChoice ? simViewerChoice->GetSelection() : kFirst3DView;
    c.colourChoice = volumeColourChoice ? volumeColourChoice->GetSelection() : -1;
    c.sectionAxis = sectionAxisChoice ? sectionAxisChoice->GetSelection() : -1;
    c.slider = sectionSlider ? sectionSlider->GetValue() : -1;
    c.flip = sectionFlipCheck && sectionFlipCheck->GetValue();
    c.hasShotOverlay = state.shotOverlay >= 0;
    // The bar keeps its position when the same run's timeline comes again.
    const bool timeline = c.entry >= 18 && c.entry <= 22 && state.flow3dResultValid && state.volumeMesh.IsValid();
    if (timeline && resultsBar) {
        resultsBar->SetTimeline(BuildFlow3DTimeline(state));
        // Read after SetTimeline, which may move the position when the timeline belongs to another
        // run. Reading it earlier could ask for a frame of the old one.
        c.barPosition = resultsBar->playback.Position();
    }
    const Flow3DView view = BuildFlow3DView(state, c, wireframe);
    // Nothing could be built for this entry, so the canvas and the bar are both emptied and no
    // earlier legend stays beside a blank view.
    if (!view.drawn) {
        previewCanvas->ClearResultView();
        previewCanvas->SetResultWireframe(false);
        ResetResultsBar();
        return;
    }
    // A view without a timeline leaves the current frame untouched.
    if (view.timeline) state.currentFrame = view.shownFrame;
    previewCanvas->SetResultMesh(state.shotOverlay, view.vertices, view.groups);
    previewCanvas->SetResultWireframe(wireframe);
    previewCanvas->SetResultEdges(view.edges, glm::vec3(0.08f, 0.09f, 0.11f));
    previewCanvas->Refresh(false);
    if (resultsBar) {
        resultsBar->SetLegend(view.legend);
        // Such a view has nothing to play, so a timeline left in the bar is taken away.
        if (!view.timeline) resultsBar->Reset();
    }
    shownFlow3DLegend = view.legend.title;
}

// Shows or hides the section controls for the selected view and enables those that apply.
// UpdateDraftOverlay calls it before drawing, including for views that are not 3D, so the panel
// also disappears on leaving them.
void PreviewPanel::UpdateVolumeViewToggle() {
    if (!sectionPanel || !resultsBar) return;
    const int entry = simViewerChoice ? simViewerChoice->GetSelection() : -1;
    const Flow3DSectionState st = Flow3DSectionControls(entry, state.volumeMesh.IsValid(),
                                                        sectionAxisChoice ? sectionAxisChoice->GetSelection() : 0);
    // The layouts run only when the visibility changes; a redraw within the same view skips them.
    // The inner host is laid out before the bar that holds it.
    if (sectionPanel->IsShown() != st.shown) {
        sectionPanel->Show(st.shown);
        if (resultsBar->controlsHost) resultsBar->controlsHost->Layout();
        resultsBar->Layout();
    }
    // A disabled parent disables its children in wxWidgets, so the switches below matter only
    // while the panel itself is enabled.
    sectionPanel->Enable(st.panelEnabled);
    if (sectionSlider) sectionSlider->Enable(st.sliderEnabled);
    if (sectionFlipCheck) sectionFlipCheck->Enable(st.sliderEnabled);
    if (volumeColourChoice) volumeColourChoice->Enable(st.colourEnabled);
}

// Merges a burst of requests into one redraw: five calls before the event loop runs again queue a
// single callback, and volumeRedraws rises by one.
void PreviewPanel::RequestVolumeMeshRedraw() {
    if (volumeRedrawPending) return;
    volumeRedrawPending = true;
    CallAfter([this] {
        // Cleared before the redraw, so a request made while drawing queues another pass and is
        // not lost.
        volumeRedrawPending = false;
        ++volumeRedraws;
        // The selection may have changed since the request, so it is tested again here.
        // volumeRedraws has already counted the callback even if nothing is drawn.
        if (simViewerChoice && IsFlow3DView(simViewerChoice->GetSelection())) UpdateDraftOverlay();
    });
}

void PreviewPanel::RunMeshTest() {
    // Both prompts and mesher are dereferenced and must exist. When the test returns false, the
    // view and its controls are left as they are.
    if (!::RunMeshTest(state, *prompts, *mesher)) return;
    FollowStoredVolumeMesh();
    ShowOnlyShot();
    // Selected before the redraw, because UpdateDraftOverlay takes the view from this list and
    // SetSelection sends no event.
    if (simViewerChoice) simViewerChoice->SetSelection(kFirst3DView);
    UpdateDraftOverlay();
}

void PreviewPanel::ExportVolumeMesh() {
    // The same condition that enables the export button, tested again for a call that does not
    // come from it.
    if (!state.volumeMesh.IsValid()) return;
    ::ExportVolumeMesh(state, *prompts);
}
