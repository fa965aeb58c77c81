// The separation card, its run and the travel-volume views of the Sim Viewer. The test
// itself is headless (analysis/SeparationTest); here are the fields, the busy cursor,
// the red highlight in the canvas and the results row.
#include "viewport/GLCanvas.h"  // epoxy before any toolkit GL header

#include "analysis/gui/PreviewPanel.h"

#include <algorithm>

#include <wx/utils.h>

#include "analysis/SeparationShape.h"
#include "analysis/SeparationTest.h"
#include "analysis/SimViews.h"
#include "analysis/gui/CardFields.h"
#include "ui/Theme.h"

// Adds the card's controls from top to bottom; the order of the calls is the order on the card,
// with the start button between the two check boxes. The texts 0.001 and 0.1 are repeated as
// arguments where RunSeparationTest parses these fields, so a changed default has to be changed in
// both places.
void PreviewPanel::BuildSeparationSettings(wxWindow* body, wxSizer* sizer) {
    separationEpsilonField = AddLabelledField(body, sizer, wxString::FromUTF8("Start \u03b5:"), "0.001", "mm");
    separationEpsilonField->SetToolTip(
        "Nudge the swept surface this far off the cavity wall before testing, so coincidence at the start doesn't "
        "read as a collision.");
    separationNoiseField = AddLabelledField(body, sizer, "Noise floor:", "0.1", wxString::FromUTF8("mm\u00b3"));
    separationNoiseField->SetToolTip(
        "Per-region floor: a connected overlap region below this volume is discarded as noise. A continuous region "
        "at or above it counts as a collision, so many tiny separate slivers are filtered out.");
    separationCavityCheck = new wxCheckBox(body, wxID_ANY, "Cavity only (model mesh)");
    separationCavityCheck->SetForegroundColour(kThemeText);
    separationCavityCheck->SetBackgroundColour(kThemePanelBg);
    separationCavityCheck->SetToolTip(
        "Sweep only the moulded parts' own model meshes instead of the whole shot, so the feed system (sprue, "
        "runners, gates) can't read as a collision.");
    sizer->Add(separationCavityCheck, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    BuildStartButton(body, sizer, kSimCardTitles[1]);
    mouldOverlayCheck = new wxCheckBox(body, wxID_ANY, "Show mould overlay");
    mouldOverlayCheck->SetForegroundColour(kThemeText);
    mouldOverlayCheck->SetBackgroundColour(kThemePanelBg);
    mouldOverlayCheck->SetToolTip("Show the interference region (red) where the halves collide with the shot");
    sizer->Add(mouldOverlayCheck, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    // The travel views sweep either the whole shot or the cavity, depending on this box, so a tick
    // redraws them at once. With another view showing, or no viewer, nothing is redrawn.
    separationCavityCheck->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        const int view = simViewerChoice ? simViewerChoice->GetSelection() : -1;
        if (view == int(SimView::TravelA) || view == int(SimView::TravelB)) UpdateDraftOverlay();
    });
    mouldOverlayCheck->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ApplyMouldOverlay(); });
}

// Runs the test in three stages: check and prepare the data, compute under a busy cursor, then
// publish to the canvas, the status label, the report and the overlay. Both early returns come
// before publishing, so an earlier verdict, report and highlight remain on screen.
void PreviewPanel::RunSeparationTest() {
    const char* title = "Separation Test";
    const bool cavityOnly = separationCavityCheck && separationCavityCheck->GetValue();
    if (cavityOnly && state.parts.empty()) {
        prompts->Message(AnalysisIcon::Information, title,
                         "\"Cavity only\" sweeps the parts' own model meshes, which weren't captured with this "
                         "generation.\n\nRe-generate the mould, or untick \"Cavity only (model mesh)\".");
        return;
    }
    bool prepared = false;
    SeparationRun run;
    TriMesh highlight;
    bool found = false;
    {
        // Lives only for this block, so the cursor is back to normal before a message box opens.
        wxBusyCursor busy;
        prepared = EnsureDraftData(state, cavityOnly);
        if (prepared) {
            run = RunSeparation(state, cavityOnly, ParseFieldDouble(separationEpsilonField, 0.001),
                                ParseFieldDouble(separationNoiseField, 0.1));
            // Fewer than three indices cannot form a triangle, so no highlight is built and found
            // stays false.
            if (run.interference.indices.size() >= 3) found = BuildInterferenceHighlight(run.interference, highlight);
        }
    }
    if (!prepared) {
        prompts->Message(AnalysisIcon::Information, title,
                         "This check needs a shot model and the generated mould halves.\n\nGenerate a mould first, "
                         "then re-run.");
        return;
    }
    state.interferenceFound = found;
    if (previewCanvas) {
        previewCanvas->interferenceColour = {0.9f, 0.15f, 0.15f};
        // A run without a usable highlight releases the mesh, otherwise the red region of an
        // earlier run would stay in the canvas.
        if (found && !highlight.vertexData.empty() && highlight.indices.size() >= 3)
            previewCanvas->SetInterferenceMesh(highlight);
        else
            previewCanvas->ReleaseInterferenceMesh();
        previewCanvas->Refresh();
        ApplyMouldOverlay();
    }
    const auto [verdict, colour] = SeparationVerdict(run.result);
    wxStaticText* label = resultStatus[size_t(ReportSlot::Separation)];
    if (label) {
        label->SetLabel(verdict);
        label->SetForegroundColour(wxColour(colour.r, colour.g, colour.b));
        // The new verdict may need a different width or height than the old one, so the panel is
        // laid out again.
        if (infoPanel) infoPanel->Layout();
    }
    // Stored, like the interference flag above, before UpdateDraftOverlay redraws, so that the
    // redraw happens with this run's result in place.
    state.separation = run.result;
    SetAnalysisReport(int(ReportSlot::Separation), BuildSeparationReport(run.result, verdict, colour));
    UpdateDraftOverlay();
    ShowRunCompleteMessage(title, title, label);
}

// Draws the volume swept by one mould half and returns whether anything was put on the canvas. It
// returns false, leaving the canvas untouched, when there is no shot overlay, the draft data
// cannot be prepared or the swept volume is empty.
bool PreviewPanel::DrawTravelVolume(int view, bool wire) {
    const bool cavityOnly = separationCavityCheck && separationCavityCheck->GetValue();
    if (state.shotOverlay < 0) return false;
    {
        wxBusyCursor busy;
        // Cache 1 holds the cavity-only data and cache 0 the whole shot. Preparing can succeed and
        // still leave no vertices, so both are tested.
        if (!EnsureDraftData(state, cavityOnly) || state.draftCaches[cavityOnly ? 1 : 0].vertices.empty()) return false;
    }
    // TravelB gives side 1, drawn orange; any other view value gives side 0, drawn blue.
    const int side = view == int(SimView::TravelB) ? 1 : 0;
    // A negative entry is raised to zero: -0.5 in the field gives an offset of 0.
    const float eps = float(std::max(ParseFieldDouble(separationEpsilonField, 0.001), 0.0));
    const IndexedMesh volume = BuildTravelVolume(state, side, eps, cavityOnly);
    if (volume.IsEmpty()) return false;
    const TriMesh flat = MakeFlatShadedMesh(volume);
    ResultGroup group;
    group.colour = side == 0 ? glm::vec3(0.30f, 0.55f, 0.95f) : glm::vec3(0.95f, 0.60f, 0.20f);
    group.flat = true;
    // The indices must come from the flat-shaded mesh, since they refer to its vertex data and not
    // to that of the volume.
    group.indices = flat.indices;
    previewCanvas->SetResultMesh(state.shotOverlay, flat.vertexData, {group});
    previewCanvas->SetResultWireframe(wire);
    return true;
}
