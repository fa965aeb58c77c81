/*
 * Runs a whole PreviewPanel in a frame and checks its cards, reports, material lists, body list
 * and 3D overlays from the outside. PageTest gives each test a temporary material library and
 * prompts that record messages instead of showing them. Tests hand meshes over with
 * SetGenerationResult, press Start buttons or call the panel directly, then compare the prompts,
 * controls and panel->state. Uploads to the canvas and view changes are queued, so Settle has to
 * run before their effect is read. Derived fixtures change only two steps of the set-up: what the
 * library holds before the panel exists, and whether the frame is shown.
 */
#include "viewport/GLCanvas.h"  // epoxy first

#include "analysis/gui/PreviewPanel.h"

#include <cmath>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/ResultsDetailsDialog.h"
#include "analysis/gui/WxAnalysisPrompts.h"
#include "analysis/gui/tests/PreviewTestSupport.h"
#include "materials/MaterialFile.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"

#include "ui/tests/ScreenCapture.h"

namespace fs = std::filesystem;

namespace {

// The box starts at x0 along x and at 0 along y and z, so Box(-60) spans x -60..-40 and 0..20 on
// the other two axes.
TriMesh Box(float x0, float size = 20.0f) {
    return TriMesh::FromIndexedWithFaceNormals(MakeBoxMeshIndexed({x0, 0, 0}, {x0 + size, size, size}));
}

// The page in a frame, over a library root of its own, with recording prompts.
class PageTest : public ::testing::Test {
protected:
    // The order matters: leftovers of an earlier run are removed, the library root is redirected
    // and PrepareLibrary fills it, and only then is the panel built, because it lists the
    // materials when it starts. The process id and the test name in the folder name keep test
    // processes that run side by side from sharing a library.
    void SetUp() override {
        base = fs::temp_directory_path() / ("plenvox-page-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        OverrideMaterialLibraryRoot((base / "Materials").string());
        PrepareLibrary();
        frame = new wxFrame(nullptr, wxID_ANY, "Preview", wxPoint(0, 0), wxSize(1280, 800));
        panel = new PreviewPanel(frame);
        auto* rec = new RecordingAnalysisPrompts();
        prompts = rec;
        // The panel owns the prompts from here on. The test keeps a plain pointer to read the
        // recorded boxes and to queue file answers, valid only as long as the panel lives.
        panel->prompts.reset(rec);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, 1, wxEXPAND);
        frame->SetSizer(sizer);
        if (ShowFrame()) {
            frame->Show();
            Settle(200);
        }
    }
    // The frame is deleted from the event loop, not by Destroy() itself, so Settle comes before
    // the library root is reset and the folder removed. The error_code overload of remove_all
    // keeps a failed clean-up from throwing out of the test.
    void TearDown() override {
        frame->Destroy();
        Settle(50);
        OverrideMaterialLibraryRoot("");
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // Both hooks are called from SetUp rather than from a constructor, so the overrides of derived
    // fixtures take effect.
    virtual void PrepareLibrary() {}
    virtual bool ShowFrame() const { return true; }
    // Writes an injection material into the redirected library and returns its path. A failed
    // write marks the test as failed, but the path is still returned and the test goes on.
    std::string WriteInjection(const std::string& file, const std::string& name, double melt, double mould) {
        const fs::path path = fs::path(MaterialLibraryFolder(MaterialKind::Injection)) / file;
        fs::create_directories(path.parent_path());
        InjectionMaterial m;
        m.name = name;
        m.melt_temp = melt;
        m.mould_temp = mould;
        std::string error;
        EXPECT_TRUE(WriteInjectionMaterialFile(path.string(), m, InjectionMaterialSections(),
                                               InjectionMaterialSchema(), error));
        return path.string();
    }
    // Hands over a scene with the given number of bodies; only the counts matter to the checks,
    // and the offsets just keep the boxes apart. With shot false the view gets no shot mesh, which
    // the panel reports as "No shot model". The marker list is local, so the pointer to it is
    // valid only during the SetGenerationResult call, while shotMesh is a member and outlives it.
    void HandOver(int halves, bool shot, int inserts, int markers) {
        std::vector<TriMesh> h, in, mk;
        for (int i = 0; i < halves; ++i) h.push_back(Box(-60.0f + 30.0f * float(i)));
        for (int i = 0; i < inserts; ++i) in.push_back(Box(float(i) * 5.0f, 4.0f));
        for (int i = 0; i < markers; ++i) mk.push_back(Box(float(i) * 7.0f, 3.0f));
        shotMesh = Box(-5.0f, 10.0f);
        GenerationResultView view;
        if (shot) {
            view.shotMesh = &shotMesh;
            view.shotVolume = 12345.678;
        }
        view.embedMarkers = &mk;
        panel->SetGenerationResult(h, view, in);
    }
    fs::path base;
    wxFrame* frame = nullptr;
    PreviewPanel* panel = nullptr;
    RecordingAnalysisPrompts* prompts = nullptr;
    TriMesh shotMesh;
};

TEST_F(PageTest, StartDispatchAndResultsRows) {
    ASSERT_EQ(panel->startButtons.size(), 4u);
    // The 2.5D card's Start reaches its run, which has no feed network yet.
    SendButtonClickEvent(panel->startButtons[2]);
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].title, "Hele-Shaw 2.5D Flow");
    EXPECT_EQ(prompts->boxes[0].text,
              "There is no feed network to analyse.\n\nPlace a sprue (plus any runners / gates), generate the mould, "
              "then re-run.");
    EXPECT_EQ(prompts->boxes[0].icon, AnalysisIcon::Information);
    panel->StartSimulation("Unknown card");
    EXPECT_EQ(prompts->boxes.back().title, "Simulation");
    EXPECT_EQ(prompts->boxes.back().text, "Unknown card is not implemented yet.");

    // Row buttons follow the stored report.
    EXPECT_FALSE(panel->detailsButtons[2]->IsEnabled());
    EXPECT_EQ(ToUtf8(panel->shotVolumeText->GetLabel()), "No shot model");
    panel->SetAnalysisReport(2, ToneReport());
    EXPECT_TRUE(panel->detailsButtons[2]->IsEnabled());
    EXPECT_TRUE(panel->exportButtons[2]->IsEnabled());
    EXPECT_FALSE(panel->detailsButtons[1]->IsEnabled());
    // An empty report in the slot counts as no report, so the export button goes back to disabled.
    panel->SetAnalysisReport(2, EmptySlotReport(ReportSlot::Flow));
    EXPECT_FALSE(panel->exportButtons[2]->IsEnabled());
    panel->SetAnalysisReport(7, ToneReport());  // ignored

    // The run-complete message takes its icon from the status colour.
    panel->resultStatus[0]->SetLabel("FAIL\n3 faces under draft");
    panel->resultStatus[0]->SetForegroundColour(kStatusFail);
    panel->ShowRunCompleteMessage("Draft Check", "Draft Angle Checks", panel->resultStatus[0]);
    EXPECT_EQ(prompts->boxes.back().icon, AnalysisIcon::Error);
    EXPECT_EQ(prompts->boxes.back().title, "Draft Check");
    EXPECT_EQ(prompts->boxes.back().text,
              "Draft Check is complete.\n\nResult: FAIL, 3 faces under draft\n\nFor the full results, click Details "
              "on the Draft Angle Checks card.");
    // The label still says FAIL and only the colour changes, so the Warning icon proves that the
    // text plays no part in the choice. Without a status control the icon falls back to
    // Information.
    panel->resultStatus[0]->SetForegroundColour(kStatusWarn);
    panel->ShowRunCompleteMessage("Draft Check", "Draft Angle Checks", panel->resultStatus[0]);
    EXPECT_EQ(prompts->boxes.back().icon, AnalysisIcon::Warning);
    panel->ShowRunCompleteMessage("X", "Y", nullptr);
    EXPECT_EQ(prompts->boxes.back().icon, AnalysisIcon::Information);
}

// Each field of the 2.5D card reaches its own entry of the run's texts.
TEST_F(PageTest, FlowCardFieldsReachTheRun) {
    const FlowCardTexts fresh = panel->ReadFlowCardTexts();
    EXPECT_EQ(fresh.fillTime, "1.0");
    EXPECT_EQ(fresh.meshTriArea, "1.0");
    EXPECT_EQ(fresh.maxPressure, "150");
    EXPECT_EQ(fresh.packPercent, "80");
    EXPECT_EQ(fresh.holdTime, "0");
    EXPECT_EQ(fresh.shrinkRatio, "1.0");
    EXPECT_EQ(fresh.thermal, true);
    EXPECT_EQ(fresh.packAndCool, true);
    // Each field gets a different number, so two fields swapped on the way to the run would show
    // up as a wrong value rather than pass by chance.
    panel->flowFillTimeField->SetValue("1.1");
    panel->meltTempField->SetValue("2.2");
    panel->mouldTempField->SetValue("3.3");
    panel->flowMeshAreaField->SetValue("4.4");
    panel->flowPressureField->SetValue("5.5");
    panel->flowPackPressureField->SetValue("6.6");
    panel->flowHoldTimeField->SetValue("7.7");
    panel->flowShrinkField->SetValue("8.8");
    panel->flowThermalCheck->SetValue(false);
    const FlowCardTexts c = panel->ReadFlowCardTexts();
    EXPECT_EQ(c.fillTime, "1.1");
    EXPECT_EQ(c.meltTemp, "2.2");
    EXPECT_EQ(c.mouldTemp, "3.3");
    EXPECT_EQ(c.meshTriArea, "4.4");
    EXPECT_EQ(c.maxPressure, "5.5");
    EXPECT_EQ(c.packPercent, "6.6");
    EXPECT_EQ(c.holdTime, "7.7");
    EXPECT_EQ(c.shrinkRatio, "8.8");
    EXPECT_EQ(c.thermal, false);
    // Switching thermal off leaves packAndCool as it was; the two options are read independently.
    EXPECT_EQ(c.packAndCool, true);
    EXPECT_EQ(panel->MidplaneAreaText(), "4.4") << "the views build the midplanes the run uses";
}

TEST_F(PageTest, CollapsingACardHidesItsSettingsAndStart) {
    ASSERT_EQ(panel->cardToggles.size(), 4u);
    wxToggleButton* toggle = panel->cardToggles[2];
    EXPECT_EQ(toggle->GetLabel(), "Hele-Shaw 2.5D Flow");
    EXPECT_TRUE(panel->cardBodies[2]->IsShown());
    // SetValue sends no event in wxWidgets, so the toggle event is built and processed by hand.
    // The event's own integer stays 0 for both passes, which means the handler has to take the new
    // state from the button itself.
    toggle->SetValue(false);
    wxCommandEvent e(wxEVT_TOGGLEBUTTON, toggle->GetId());
    e.SetEventObject(toggle);
    toggle->GetEventHandler()->ProcessEvent(e);
    EXPECT_FALSE(panel->cardBodies[2]->IsShown());
    // Hiding a parent does not clear the child's own shown flag, so the field has to be asked with
    // IsShownOnScreen, which looks at its parents too.
    EXPECT_FALSE(panel->meltTempField->IsShownOnScreen());
    toggle->SetValue(true);
    toggle->GetEventHandler()->ProcessEvent(e);
    EXPECT_TRUE(panel->cardBodies[2]->IsShown());
    EXPECT_TRUE(panel->startButtons[2]->IsShownOnScreen());
}

TEST_F(PageTest, OneDetailsDialogPerSlotCascadingAndFollowingItsReport) {
    panel->SetAnalysisReport(0, ToneReport("Draft Angle Checks"));
    panel->SetAnalysisReport(3, ToneReport("3D Flow Analysis"));
    panel->ShowResultsDetails(0);
    panel->ShowResultsDetails(0);
    // There is no slot 9, so this call has to be ignored without touching the dialogs that exist.
    panel->ShowResultsDetails(9);
    ResultsDetailsDialog* first = panel->detailsDialogs[0];
    ASSERT_NE(first, nullptr);
    panel->ShowResultsDetails(0);
    EXPECT_EQ(panel->detailsDialogs[0], first);
    EXPECT_TRUE(first->IsShown());
    panel->ShowResultsDetails(3);
    ResultsDetailsDialog* last = panel->detailsDialogs[3];
    ASSERT_NE(last, nullptr);
    Settle(100);
    // Slot 3 opens 84 DIP right and down of where slot 0's centred dialog sits.
    const wxPoint offset = last->GetPosition() - first->GetPosition();
    // The offset is given in DIP and converted with FromDIP, so the comparison holds on scaled
    // displays as well.
    EXPECT_EQ(offset, wxPoint(panel->FromDIP(84), panel->FromDIP(84)));
    first->SelectTab(1);
    AnalysisReport next = ToneReport("Draft Angle Checks");
    next.status = "PASS";
    // The open dialog takes the new report in place: the status changes to PASS while the tab
    // chosen before, 1, stays selected.
    panel->SetAnalysisReport(0, next);
    EXPECT_EQ(first->report.status, "PASS");
    EXPECT_EQ(first->currentTab, 1);

    // "Open View" goes through onShowPreview and then the queued view change.
    int shown = 0;
    panel->onShowPreview = [&] { ++shown; };
    first->onOpenView(3);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(panel->simViewerChoice->GetSelection(), 0);  // not yet: queued
    Settle(100);
    EXPECT_EQ(panel->simViewerChoice->GetSelection(), 3);
    first->onOpenView(25);  // out of range: selection kept
    Settle(100);
    EXPECT_EQ(panel->simViewerChoice->GetSelection(), 3);
}

TEST_F(PageTest, ExportWritesTheSlotsReport) {
    const std::string path = (base / "flow.csv").string();
    // SetUp has removed the base folder, so it is created here to make sure the export has
    // somewhere to write.
    fs::create_directories(base);
    panel->ExportResults(2);  // no results: nothing asked
    EXPECT_TRUE(prompts->fileRequests.empty());
    panel->SetAnalysisReport(2, ToneReport());
    // This queued path is the answer the recording prompts give when the export asks where to
    // save.
    prompts->files.push_back(path);
    SendButtonClickEvent(panel->exportButtons[2]);
    ASSERT_EQ(prompts->fileRequests.size(), 1u);
    EXPECT_EQ(prompts->fileRequests[0].defaultName, "Flow Analysis.csv");
    // Binary mode keeps line ends untranslated, so the comparison is byte for byte. The file has
    // to start with the three bytes of the UTF-8 byte order mark, followed by the report as
    // comma-separated text.
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "\xEF\xBB\xBF" + ToneReport().ToDelimitedText(','));
}

TEST_F(PageTest, HandOverListsTheBodiesAndUploadsOnce) {
    // Two halves, a shot, three inserts and one marker make seven overlays in that order: halves 0
    // and 1, shot 2, inserts 3 to 5, marker 6. Control ids are 11000 plus the overlay index, and a
    // group box takes the index of its first member, hence 11003 for the inserts and 11006 for the
    // markers.
    HandOver(2, true, 3, 1);
    EXPECT_EQ(ToUtf8(panel->shotVolumeText->GetLabel()), "12.346 cm\u00b3");
    // 12345.678 mm³ is 12.345678 cm³, and divided by 16.387064 cm³ per cubic inch that gives
    // 0.7534.
    EXPECT_EQ(ToUtf8(panel->shotVolumeInchText->GetLabel()), "0.7534 in\u00b3");
    ASSERT_EQ(panel->bodyChecks.size(), 3u);
    EXPECT_EQ(panel->bodyChecks[0]->GetId(), 11000);
    EXPECT_EQ(panel->bodyChecks[0]->GetLabel(), "Half A");
    EXPECT_FALSE(panel->bodyChecks[0]->GetValue());
    EXPECT_EQ(panel->bodyChecks[2]->GetId(), 11002);
    ASSERT_NE(panel->insertGroupCheck, nullptr);
    EXPECT_EQ(panel->insertGroupCheck->GetId(), 11003);
    ASSERT_NE(panel->markerGroupCheck, nullptr);
    EXPECT_EQ(panel->markerGroupCheck->GetId(), 11006);
    EXPECT_EQ(panel->markerGroupCheck->GetLabel(), "Embed warnings (1)");
    EXPECT_FALSE(panel->noBodiesLabel->IsShown());

    // The page is on screen: the upload was queued; a second queue uploads nothing more.
    EXPECT_TRUE(panel->state.previewDirty);
    panel->FlushIfDirty();
    Settle(100);
    EXPECT_FALSE(panel->state.previewDirty);
    // A reference to the canvas's own list, so the checks after the second hand-over below see the
    // new overlays without fetching it again.
    auto& overlays = panel->previewCanvas->overlays;
    ASSERT_EQ(overlays.size(), 7u);
    EXPECT_EQ(overlays[2].name, "Shot");
    EXPECT_EQ(overlays[6].name, "Embed warning 1");
    EXPECT_FLOAT_EQ(overlays[6].opacity, 0.35f);
    EXPECT_FALSE(overlays[0].visible);  // "Half A" starts hidden
    EXPECT_TRUE(overlays[1].visible);
    // The meshes kept for the upload are dropped once the canvas has them.
    EXPECT_TRUE(panel->state.halves.empty());

    // Group boxes show and hide their overlays.
    panel->insertGroupCheck->SetValue(false);
    wxCommandEvent toggle(wxEVT_CHECKBOX, panel->insertGroupCheck->GetId());
    toggle.SetEventObject(panel->insertGroupCheck);
    panel->insertGroupCheck->GetEventHandler()->ProcessEvent(toggle);
    EXPECT_FALSE(overlays[3].visible || overlays[4].visible || overlays[5].visible);
    EXPECT_TRUE(overlays[6].visible);
    panel->insertGroupCheck->SetValue(true);
    // The same event is sent again; the handler reads the box, which is ticked now, and shows the
    // whole group.
    panel->insertGroupCheck->GetEventHandler()->ProcessEvent(toggle);
    EXPECT_TRUE(overlays[3].visible && overlays[5].visible);

    // "Half A" starts unticked, so it is ticked first; otherwise the check that ShowOnlyShot
    // unticks it would pass without the call doing anything.
    panel->bodyChecks[0]->SetValue(true);
    panel->ShowOnlyShot();
    for (size_t i = 0; i < overlays.size(); ++i) EXPECT_EQ(overlays[i].visible, i == 2) << i;
    EXPECT_FALSE(panel->bodyChecks[0]->GetValue());
    EXPECT_TRUE(panel->bodyChecks[2]->GetValue());
    EXPECT_FALSE(panel->insertGroupCheck->GetValue());
    Settle(100);
    SaveScreenArea(frame->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/preview-page-bodies.png");

    // Without a shot: no "Shot" box and ShowOnlyShot does nothing.
    HandOver(1, false, 0, 0);
    Settle(100);
    ASSERT_EQ(panel->bodyChecks.size(), 1u);
    EXPECT_EQ(panel->insertGroupCheck, nullptr);
    EXPECT_EQ(ToUtf8(panel->shotVolumeText->GetLabel()), "No shot model");
    ASSERT_EQ(overlays.size(), 1u);
    // The half starts hidden, so it is made visible by hand to show that ShowOnlyShot leaves it
    // alone when there is no shot to show.
    overlays[0].visible = true;
    panel->ShowOnlyShot();
    EXPECT_TRUE(overlays[0].visible);
}

// A square double frustum through y = 0 whose walls lean alphaDeg from the pull, in
// two box halves that fill y 0..40 and −40..0.
void DraftScene(PreviewPanel& panel, double alphaDeg) {
    const float b = 10.0f, h = 3.0f, top = b - h * float(std::tan(alphaDeg * 3.14159265358979 / 180.0));
    IndexedMesh m;
    // Each ring adds four corners in the same order round the y axis, so vertices 0..3 lie at -h,
    // 4..7 at y = 0 and 8..11 at h.
    auto ring = [&](float y, float s) {
        for (auto [x, z] : {std::pair{-s, -s}, {s, -s}, {s, s}, {-s, s}}) m.vertices.insert(m.vertices.end(), {x, y, z});
    };
    ring(-h, top);
    ring(0, b);
    ring(h, top);
    auto quad = [&](uint32_t a, uint32_t b2, uint32_t c, uint32_t d) { m.indices.insert(m.indices.end(), {a, b2, c, a, c, d}); };
    // Joins each ring to the one above it, with the modulo closing the loop: for lower = 4 and k =
    // 3 the corners are 7, 11, 8 and 4. The corner order makes the normals point outwards, and the
    // two caps below are wound in opposite directions for the same reason.
    for (uint32_t lower : {0u, 4u})
        for (uint32_t k = 0; k < 4; ++k) quad(lower + k, lower + 4 + k, lower + 4 + (k + 1) % 4, lower + (k + 1) % 4);
    quad(8, 11, 10, 9);
    quad(0, 1, 2, 3);
    const TriMesh shot = TriMesh::FromIndexedWithFaceNormals(m);
    std::vector<TriMesh> halves;
    for (auto [lo, hi] : {std::pair{0.0f, 40.0f}, std::pair{-40.0f, 0.0f}})
        halves.push_back(TriMesh::FromIndexedWithFaceNormals(MakeBoxMeshIndexed({-50, lo, -50}, {50, hi, 50})));
    GenerationResultView view;
    view.shotMesh = &shot;
    view.shotVolume = 1000.0;
    panel.SetGenerationResult(halves, view, {});
}

TEST_F(PageTest, DraftCheckThroughItsStartButton) {
    // Nothing generated: the message, nothing stored.
    SendButtonClickEvent(panel->startButtons[0]);
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].title, "Draft Angle Checks");
    // A result of 0 from rfind with start position 0 means that the text begins with this phrase;
    // the rest of the message is left open.
    EXPECT_EQ(prompts->boxes[0].text.rfind("This check needs a shot model", 0), 0u);
    EXPECT_EQ(panel->resultStatus[0]->GetLabel(), "Not run");

    DraftScene(*panel, 1.0);  // walls of 1°: between fail 0.5 and warn 2
    Settle(200);
    panel->draftCavityCheck->SetValue(true);
    SendButtonClickEvent(panel->startButtons[0]);
    // As this is the last box recorded, no completion message has followed it.
    EXPECT_EQ(prompts->boxes.back().text.rfind("\"Cavity only\" analyses", 0), 0u);
    panel->draftCavityCheck->SetValue(false);

    SendButtonClickEvent(panel->startButtons[0]);
    EXPECT_EQ(panel->resultStatus[0]->GetLabel(), "WARNING");
    EXPECT_EQ(panel->resultStatus[0]->GetForegroundColour(), wxColour(224, 155, 32));
    // A finished run switches the viewer to its own result view, so the shot is coloured without
    // the user choosing a view.
    EXPECT_EQ(panel->simViewerChoice->GetSelection(), 1);
    EXPECT_TRUE(panel->previewCanvas->resultViewActive);
    EXPECT_EQ(panel->previewCanvas->resultOverlayIndex, panel->state.shotOverlay);
    EXPECT_TRUE(panel->detailsButtons[0]->IsEnabled());
    EXPECT_EQ(panel->state.reports[0].title, "Draft Angle Checks");
    EXPECT_EQ(panel->state.reports[0].status, "WARNING");
    EXPECT_EQ(prompts->boxes.back().icon, AnalysisIcon::Warning);
    EXPECT_EQ(prompts->boxes.back().text.rfind("Draft Angle Checks is complete.\n\nResult: WARNING", 0), 0u);
    // Eight wall quads of two triangles each give 16 facets at 1°, all in the warning band. The
    // four cap triangles face along the pull and are not counted.
    EXPECT_EQ(panel->state.draftSummary.warnCount, 16);

    // New thresholds re-use the cache; the colours follow the fields even without a Start.
    const DraftDataCache* cache = &panel->state.draftCaches[0];
    const size_t facets = cache->facets.size();
    // Raising the fail limit to 1.5 puts the same 1° walls below it, so the status turns from
    // WARNING to FAIL while the number of cached facets stays as it was. ChangeValue sends no text
    // event, so the new limit is picked up from the field by the run.
    panel->draftFailField->ChangeValue("1.5");
    SendButtonClickEvent(panel->startButtons[0]);
    EXPECT_EQ(panel->resultStatus[0]->GetLabel(), "FAIL");
    EXPECT_EQ(panel->state.draftCaches[0].facets.size(), facets);
    Settle(200);
    SaveScreenArea(panel->previewCanvas->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/draft-ray-view.png");

    // The thickness view: the shot's walls with a legend.
    panel->simViewerChoice->SetSelection(4);
    // SetSelection sends no choice event, so the overlay is updated by an explicit call after each
    // change of view in this test.
    panel->UpdateDraftOverlay();
    EXPECT_TRUE(panel->previewCanvas->resultViewActive);
    EXPECT_TRUE(panel->resultsBar->legendVisible);
    EXPECT_EQ(panel->resultsBar->legendView->spec.title, "Wall thickness");
    Settle(200);
    SaveScreenArea(panel->resultsBar->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/thickness-legend.png");
    // No feed network in this hand-over: the network view draws no lines.
    panel->simViewerChoice->SetSelection(5);
    panel->UpdateDraftOverlay();
    EXPECT_FALSE(panel->previewCanvas->polylinesVisible);
    EXPECT_FALSE(panel->resultsBar->legendVisible);

    // "None" clears the result view.
    panel->simViewerChoice->SetSelection(0);
    panel->UpdateDraftOverlay();
    EXPECT_FALSE(panel->previewCanvas->resultViewActive);
    // A new generation empties the caches.
    DraftScene(*panel, 5.0);
    // The old facets belong to the previous shot; the status goes back to "Not run" too, so no
    // result of the old geometry is left on display.
    EXPECT_TRUE(panel->state.draftCaches[0].facets.empty());
    EXPECT_EQ(panel->resultStatus[0]->GetLabel(), "Not run");
}

// Builds the page without showing its frame, for hand-overs that arrive while the canvas is not on
// screen.
class HiddenPageTest : public PageTest {
protected:
    bool ShowFrame() const override { return false; }
};

TEST_F(HiddenPageTest, AHandOverWhileHiddenIsUploadedOnEntry) {
    HandOver(2, true, 0, 0);
    Settle(100);
    // The flag stays set for as long as the page is hidden; it is what makes the later
    // FlushIfDirty upload the meshes.
    EXPECT_TRUE(panel->state.previewDirty);
    EXPECT_TRUE(panel->previewCanvas->overlays.empty());
    panel->FlushIfDirty();  // still hidden: nothing
    Settle(50);
    EXPECT_TRUE(panel->previewCanvas->overlays.empty());
    HandOver(1, true, 0, 0);  // a second hand-over replaces the first
    frame->Show();
    Settle(200);
    // Two calls in a row before the events run must still end in one upload. One half and the shot
    // make two overlays; bodies left from the first hand-over or added twice would raise that
    // number.
    panel->FlushIfDirty();
    panel->FlushIfDirty();
    Settle(100);
    EXPECT_FALSE(panel->state.previewDirty);
    ASSERT_EQ(panel->previewCanvas->overlays.size(), 2u);
    EXPECT_EQ(panel->previewCanvas->overlays[1].name, "Shot");
}

class MaterialsPageTest : public PageTest {
protected:
    // Runs before the panel is created, so both files are already in its first listing: entry 0 is
    // not one of them, ABS is 1 and PC is 2.
    void PrepareLibrary() override {
        absPath = WriteInjection("abs.material", "ABS", 250, 55);
        pcPath = WriteInjection("pc.material", "PC", 300, 90);
    }
    std::string absPath, pcPath;
};

TEST_F(MaterialsPageTest, SelectionKeptByIdAndTemperaturesWrittenOnChange) {
    ASSERT_EQ(panel->injectionChoice->GetCount(), 3u);
    // At start the first entry and its temperatures.
    EXPECT_EQ(panel->injectionChoice->GetSelection(), 0);
    const std::string firstMelt = ToUtf8(panel->meltTempField->GetValue());
    EXPECT_EQ(firstMelt, ToUtf8(panel->flow3dMeltTempField->GetValue()));

    panel->injectionChoice->SetSelection(2);  // PC
    // The temperatures go to the fields of both flow cards, so the 3D card is checked along with
    // the 2.5D one.
    panel->ApplyInjectionTemperatures();
    EXPECT_EQ(panel->meltTempField->GetValue(), "300");
    EXPECT_EQ(panel->mouldTempField->GetValue(), "90");
    EXPECT_EQ(panel->flow3dMouldTempField->GetValue(), "90");
    // Typed values survive a re-listing that keeps the material; so does a new file
    // sorting before it.
    panel->meltTempField->ChangeValue("285");
    WriteInjection("aaa.material", "AAA", 200, 20);
    // AAA sorts ahead of both files, which moves PC from 2 to 3. The selection has to follow the
    // material and not the index, and the typed 285 must not be replaced by the file's 300.
    panel->RefreshMaterialChoices();
    ASSERT_EQ(panel->injectionChoice->GetCount(), 4u);
    EXPECT_EQ(panel->injectionChoice->GetSelection(), 3);
    EXPECT_EQ(panel->meltTempField->GetValue(), "285");
    // Another mould material changes no field.
    panel->mouldChoice->SetSelection(1);
    EXPECT_EQ(panel->meltTempField->GetValue(), "285");

    // The selected file gone: the first entry, and its temperatures.
    fs::remove(pcPath);
    // With PC gone there is nothing to keep, so the selection falls back to entry 0 and its
    // temperatures replace the typed 285. A missing file raises no library warning; only one that
    // is there and cannot be listed does.
    panel->RefreshMaterialChoices();
    EXPECT_EQ(panel->injectionChoice->GetSelection(), 0);
    EXPECT_EQ(ToUtf8(panel->meltTempField->GetValue()), firstMelt);
    EXPECT_EQ(panel->mouldChoice->GetSelection(), 1);  // kept by id
    EXPECT_FALSE(panel->libraryWarning->IsShown());

    // A file that cannot be listed (a mould file in the injection folder): the warning
    // with its tooltip.
    {
        MouldMaterial steel;
        steel.name = "Steel in the wrong folder";
        std::string error;
        ASSERT_TRUE(WriteMouldMaterialFile(
            (fs::path(MaterialLibraryFolder(MaterialKind::Injection)) / "steel.material").string(), steel,
            MouldMaterialSections(), MouldMaterialSchema(), error));
    }
    panel->RefreshMaterialChoices();
    EXPECT_TRUE(panel->libraryWarning->IsShown());
    ASSERT_NE(panel->libraryWarning->GetToolTip(), nullptr);
    EXPECT_TRUE(panel->libraryWarning->GetToolTipText().StartsWith("1 material library file(s) couldn't be listed:\n\n"));
}

TEST_F(MaterialsPageTest, AddingAMaterialSelectsItAndTheMenuRoute) {
    EXPECT_TRUE(panel->addInjectionButton->IsEnabled());
    // Starts with the other kind, so the later comparison holds only if the editor was really
    // asked for an injection material.
    MaterialKind asked = MaterialKind::Mould;
    // Stands in for the editor dialog: it saves a file and returns its path, as if the user had
    // confirmed. The panel then has to list the library again, select the new entry and write its
    // 260 into the melt field. An empty optional means the user cancelled.
    panel->runMaterialEditor = [&](wxWindow*, MaterialKind kind) -> std::optional<std::string> {
        asked = kind;
        return WriteInjection("new.material", "New Grade", 260, 70);
    };
    SendButtonClickEvent(panel->addInjectionButton);
    EXPECT_EQ(asked, MaterialKind::Injection);
    const int sel = panel->injectionChoice->GetSelection();
    // The selection is -1 when nothing is chosen, and the cast to unsigned below would turn that
    // into a huge index, so the test stops here in that case.
    ASSERT_GE(sel, 0);
    EXPECT_EQ(panel->injectionChoice->GetString(unsigned(sel)), "New Grade");
    EXPECT_EQ(panel->meltTempField->GetValue(), "260");
    // Cancelled: nothing changes.
    panel->runMaterialEditor = [](wxWindow*, MaterialKind) { return std::optional<std::string>(); };
    panel->AddMaterialToLibrary(MaterialKind::Mould);
    EXPECT_EQ(panel->injectionChoice->GetSelection(), sel);

    InjectionInputs in;
    MouldInputs mould;
    std::vector<std::string> warnings;
    // Checks that the entry selected in the list is also the material a run would receive.
    ASSERT_TRUE(panel->GetSelectedMaterials(in, mould, warnings));
    EXPECT_EQ(in.name, "New Grade");
}

}  // namespace
