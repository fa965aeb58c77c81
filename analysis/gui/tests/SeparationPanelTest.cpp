/*
 * Runs the Preview page's separation check on small moulds of known geometry and checks its
 * verdict, report, message boxes and canvas display. Generate builds a shot and two mould halves
 * and hands them to the panel, Start clicks the check's button, and the results are then read from
 * panel->state, the row's status label, the recorded prompts and the preview canvas. Index 1 is
 * the separation slot in the panel's buttons, status labels, reports and dialogs alike. Each new
 * Generate discards the previous run, so a verdict has to be read before the next mould is made.
 */
#include "viewport/GLCanvas.h"  // epoxy first

#include "analysis/gui/PreviewPanel.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "analysis/SimViews.h"
#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/ResultsDetailsDialog.h"
#include "analysis/gui/WxAnalysisPrompts.h"
#include "analysis/gui/tests/PreviewPageFixture.h"
#include "analysis/gui/tests/PreviewTestSupport.h"
#include "geometry/MeshBooleans.h"
#include "materials/MaterialFile.h"
#include "ui/OwnerDrawnButtons.h"

#include "ui/tests/ScreenCapture.h"

namespace fs = std::filesystem;

namespace {

// The page in a frame over an empty library of its own, with recording prompts.
class SeparationPage : public PreviewPageFixture {
protected:
    SeparationPage() : PreviewPageFixture("plenvox-separation-") {}
    // A 40 × 10 × 20 block through y = 0 with the given lips, in a mould block cut at
    // y = 0 (half A on top); `openA` takes one triangle from half A.
    void Generate(const std::vector<IndexedMesh>& lips, bool openA = false) {
        // The block reaches from y = -5 to y = 5, so each half holds part of the cavity. Lips are
        // merged into it by a union, which is skipped when there are none. The method returns void
        // because gtest's ASSERT macros leave the function with a plain return.
        std::vector<IndexedMesh> bodies = {MakeBoxMeshIndexed({-20, -5, -10}, {20, 5, 10})};
        bodies.insert(bodies.end(), lips.begin(), lips.end());
        IndexedMesh shot = bodies[0];
        std::string message;
        if (bodies.size() > 1) ASSERT_TRUE(MeshUnion(bodies, shot, message)) << message;
        std::vector<TriMesh> halves;
        for (int side = 0; side < 2; ++side) {
            IndexedMesh half;
            // Side 0 fills y = 0 to 40 and side 1 fills y = -40 to 0, so the halves meet at y = 0.
            // Subtracting the shot leaves the cavity in each.
            ASSERT_TRUE(MeshDifference(MakeBoxMeshIndexed({-50, side == 0 ? 0.0f : -40.0f, -50},
                                                          {50, side == 0 ? 40.0f : 0.0f, 50}),
                                       shot, half, message));
            // Three indices make one triangle, so dropping the last three leaves a hole in the
            // surface of half A.
            if (side == 0 && openA) half.indices.resize(half.indices.size() - 3);
            halves.push_back(TriMesh::FromIndexedWithFaceNormals(half));
        }
        shotMesh = TriMesh::FromIndexedWithFaceNormals(shot);
        GenerationResultView view;
        // The view holds only a pointer, so the mesh it points to is a fixture member that
        // outlives this call. No part meshes are filled in, which the "Cavity only" checks rely
        // on.
        view.shotMesh = &shotMesh;
        view.shotVolume = MeshVolume(shot);
        panel->SetGenerationResult(halves, view, {});
        Settle(200);
    }
    void Start() { SendButtonClickEvent(panel->startButtons[1]); }
    wxStaticText* RowStatus() const { return panel->resultStatus[1]; }
    // SetValue changes a wxCheckBox without sending an event, so the page's handler would not run.
    // The event is therefore built and processed by hand, with its int set so that the handler
    // sees the new state.
    void Tick(wxCheckBox* box, bool on) {
        box->SetValue(on);
        wxCommandEvent e(wxEVT_CHECKBOX, box->GetId());
        e.SetEventObject(box);
        e.SetInt(on ? 1 : 0);
        box->GetEventHandler()->ProcessEvent(e);
    }

    TriMesh shotMesh;
};

// Near the shot, from the +x, +z side where the lips stick out.
void CloseUp(GLCanvas& canvas) {
    canvas.camera.target = {0, -5, 0};
    canvas.camera.distance = 130.0f;
    canvas.camera.yawDeg = 225.0f;
    canvas.camera.pitchDeg = -22.0f;
    canvas.Refresh();
}

// Both lips lie clear of the y = 0 plane, leaving mould material between lip and plane that
// catches when the half is pulled off. Lip A has 2 mm of half A beneath it (y = 0 to 2), and lip B
// has 1 mm of half B above it (y = -1 to 0).
const IndexedMesh kLipA = MakeBoxMeshIndexed({20, 2, -10}, {25, 5, 10});
const IndexedMesh kLipB = MakeBoxMeshIndexed({-5, -5, 10}, {5, -1, 14});

TEST_F(SeparationPage, MessagesWithoutTheirInputsChangeNothing) {
    EXPECT_EQ(panel->separationEpsilonField->GetValue(), "0.001");
    EXPECT_EQ(panel->separationNoiseField->GetValue(), "0.1");
    EXPECT_FALSE(panel->separationCavityCheck->GetValue());
    EXPECT_FALSE(panel->mouldOverlayCheck->GetValue());
    Start();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].title, "Separation Test");
    EXPECT_EQ(prompts->boxes[0].icon, AnalysisIcon::Information);
    EXPECT_EQ(prompts->boxes[0].text,
              "This check needs a shot model and the generated mould halves.\n\nGenerate a mould first, then re-run.");
    EXPECT_EQ(RowStatus()->GetLabel(), "Not run");
    EXPECT_FALSE(panel->state.reports[1].hasResults);

    // Travel volume B without a generated mould: nothing drawn, no legend.
    panel->simViewerChoice->SetSelection(3);
    panel->UpdateDraftOverlay();
    EXPECT_FALSE(panel->previewCanvas->resultViewActive);
    EXPECT_FALSE(panel->resultsBar->legendVisible);

    Generate({kLipA});
    panel->separationCavityCheck->SetValue(true);
    Start();
    ASSERT_EQ(prompts->boxes.size(), 2u);
    // rfind with start position 0 can match only at the very beginning, so this is a "starts with"
    // test and the end of the message is left open.
    EXPECT_EQ(prompts->boxes[1].text.rfind("\"Cavity only\" sweeps the parts' own model meshes, which weren't captured "
                                           "with this generation.\n\nRe-generate the mould, or untick",
                                           0),
              0u);
    EXPECT_EQ(RowStatus()->GetLabel(), "Not run");
    EXPECT_FALSE(panel->state.reports[1].hasResults);
}

TEST_F(SeparationPage, VerdictsReportsAndTheRedOverlay) {
    Generate({});
    // The bare block has straight sides along y and nothing to catch on, hence PASS and no
    // interference mesh on the canvas.
    Start();
    EXPECT_EQ(RowStatus()->GetLabel(), "PASS");
    EXPECT_EQ(RowStatus()->GetForegroundColour(), wxColour(38, 171, 54));
    EXPECT_FALSE(panel->state.interferenceFound);
    EXPECT_EQ(panel->previewCanvas->interferenceGpu.vao, 0u);
    EXPECT_EQ(prompts->boxes.back().text.rfind("Separation Test is complete.\n\nResult: PASS", 0), 0u);

    // Lip A would catch, but with an open mesh for half A the check must report INCONCLUSIVE
    // rather than FAIL.
    Generate({kLipA}, true);
    Start();
    EXPECT_EQ(RowStatus()->GetLabel(), "INCONCLUSIVE");
    EXPECT_EQ(RowStatus()->GetForegroundColour(), wxColour(224, 155, 32));
    EXPECT_EQ(prompts->boxes.back().icon, AnalysisIcon::Warning);

    Generate({kLipA, kLipB});
    EXPECT_EQ(RowStatus()->GetLabel(), "Not run");
    Start();
    EXPECT_EQ(RowStatus()->GetLabel(), "FAIL");
    EXPECT_EQ(RowStatus()->GetForegroundColour(), wxColour(208, 70, 70));
    EXPECT_EQ(prompts->boxes.back().icon, AnalysisIcon::Error);
    EXPECT_EQ(prompts->boxes.back().text.rfind("Separation Test is complete.\n\nResult: FAIL", 0), 0u);
    const AnalysisReport& report = panel->state.reports[1];
    EXPECT_EQ(report.title, "Separation Test");
    EXPECT_EQ(report.status, "FAIL");
    ASSERT_EQ(report.tables.size(), 3u);
    EXPECT_EQ(report.tables[2].rows.size(), 2u);
    EXPECT_TRUE(panel->detailsButtons[1]->IsEnabled());
    // Each overlap is the lip's footprint times the material it catches on, less the 0.001
    // epsilon. Lip A gives 5 × 20 × (2 - 0.001) = 199.9 and lip B gives 10 × 4 × (1 - 0.001) =
    // 39.96.
    EXPECT_NEAR(panel->state.separation.overlapVolume[0], 5 * 20 * 1.999, 2.0);
    EXPECT_NEAR(panel->state.separation.overlapVolume[1], 10 * 4 * 0.999, 0.5);

    // The red region waits for the box.
    EXPECT_TRUE(panel->state.interferenceFound);
    // The mesh is already uploaded after the run; the check box only switches its visibility.
    EXPECT_NE(panel->previewCanvas->interferenceGpu.vao, 0u);
    EXPECT_FALSE(panel->previewCanvas->interferenceVisible);
    Tick(panel->mouldOverlayCheck, true);
    EXPECT_TRUE(panel->previewCanvas->interferenceVisible);
    Tick(panel->mouldOverlayCheck, false);
    EXPECT_FALSE(panel->previewCanvas->interferenceVisible);

    // "Open View" of the separation slot: only the shot, in wireframe, with the red region.
    panel->ShowResultsDetails(1);
    ResultsDetailsDialog* dialog = panel->detailsDialogs[1];
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->GetTitle().StartsWith("Separation Test"));
    // Calls the dialog's callback directly with the report's own view, then polls until the page
    // has ticked the overlay box.
    dialog->onOpenView(report.view);
    ASSERT_TRUE(SettleUntil([&] { return panel->mouldOverlayCheck->GetValue(); }));
    EXPECT_TRUE(panel->wireframeCheck->GetValue());
    EXPECT_TRUE(panel->previewCanvas->interferenceVisible);
    EXPECT_EQ(panel->simViewerChoice->GetSelection(), 0);
    for (size_t i = 0; i < panel->previewCanvas->overlays.size(); ++i)
        EXPECT_EQ(panel->previewCanvas->overlays[i].visible, int(i) == panel->state.shotOverlay);
    // The screenshot is taken from the screen area, where the dialog could cover the canvas.
    dialog->Hide();
    CloseUp(*panel->previewCanvas);
    Settle(300);
    SaveScreenArea(panel->previewCanvas->GetScreenRect(),
                   std::string(PLENVOX_SCREENSHOT_DIR) + "/separation-interference.png");

    // A new generation forgets the run and hides the region.
    Generate({});
    // "Open View" left the overlay box ticked, so this also shows that a new generation unticks
    // it.
    EXPECT_FALSE(panel->state.interferenceFound);
    EXPECT_FALSE(panel->mouldOverlayCheck->GetValue());
    EXPECT_FALSE(panel->previewCanvas->interferenceVisible);
    EXPECT_EQ(RowStatus()->GetLabel(), "Not run");
    EXPECT_FALSE(panel->state.separation.owned[0]);
}

TEST_F(SeparationPage, TravelVolumesFollowTheCard) {
    Generate({kLipA});
    panel->wireframeCheck->SetValue(false);
    panel->simViewerChoice->SetSelection(2);
    panel->UpdateDraftOverlay();
    GLCanvas* canvas = panel->previewCanvas;
    EXPECT_TRUE(canvas->resultViewActive);
    EXPECT_EQ(canvas->resultOverlayIndex, panel->state.shotOverlay);
    EXPECT_FALSE(panel->resultsBar->legendVisible);
    // Builds the volume for half A separately, with the default epsilon and the whole shot, to
    // make sure that there is something to draw.
    const TriMesh travel = MakeFlatShadedMesh(BuildTravelVolume(panel->state, 0, 0.001f, false));
    ASSERT_FALSE(travel.indices.empty());
    panel->ShowOnlyShot();  // the volume runs down through half B
    CloseUp(*canvas);
    Settle(300);
    SaveScreenArea(canvas->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/travel-volume-a.png");

    panel->simViewerChoice->SetSelection(3);
    panel->UpdateDraftOverlay();
    EXPECT_TRUE(canvas->resultViewActive);
    // No parts captured: the cavity-only travel volume cannot be drawn.
    Tick(panel->separationCavityCheck, true);
    EXPECT_FALSE(canvas->resultViewActive);
    Tick(panel->separationCavityCheck, false);
    // Unticking brings the volume back without a call to UpdateDraftOverlay here, so the box's own
    // handler has to refresh the view.
    EXPECT_TRUE(canvas->resultViewActive);
    panel->simViewerChoice->SetSelection(0);
    panel->UpdateDraftOverlay();
    EXPECT_FALSE(canvas->resultViewActive);
}

}  // namespace
