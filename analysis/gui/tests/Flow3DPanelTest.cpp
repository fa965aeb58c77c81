#include "viewport/GLCanvas.h"  // epoxy first

#include "analysis/gui/PreviewPanel.h"

#include <atomic>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/stattext.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include "analysis/Flow3DMeshTest.h"
#include "analysis/Flow3DViews.h"
#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/ResultsDetailsDialog.h"
#include "analysis/gui/WxAnalysisPrompts.h"
#include "analysis/gui/tests/PreviewTestSupport.h"
#include "analysis/tests/Flow3DTestSupport.h"
#include "flow3d/MeshJobFile.h"
#include "materials/MaterialLibrary.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"

#include "ui/tests/ScreenCapture.h"

namespace fs = std::filesystem;
using namespace flow3dtest;

namespace {

// Searches depth first through all descendants, not the window itself. The text must match
// exactly, so a label with a trailing space or a second line counts as a different one.
bool HasLabel(const wxWindow* window, const wxString& label) {
    for (const wxWindow* child : window->GetChildren()) {
        const auto* text = dynamic_cast<const wxStaticText*>(child);
        if ((text && text->GetLabel() == label) || HasLabel(child, label)) return true;
    }
    return false;
}

// Boxes and answers recorded; progress through the real dialog, so the window's events run.
class DialogProgressPrompts : public RecordingAnalysisPrompts {
public:
    // The real dialog gets the test's frame as its parent, while the inherited recorder keeps the
    // titles, steps and answers that the tests read.
    explicit DialogProgressPrompts(wxWindow* parent) : wx(parent) {}
    void BeginProgress(const std::string& title, const std::string& text, int maximum) override {
        RecordingAnalysisPrompts::BeginProgress(title, text, maximum);
        wx.BeginProgress(title, text, maximum);
    }
    void BeginTimedProgress(const std::string& title, const std::string& text, int maximum,
                            double elapsedSeconds) override {
        RecordingAnalysisPrompts::BeginTimedProgress(title, text, maximum, elapsedSeconds);
        wx.BeginTimedProgress(title, text, maximum, elapsedSeconds);
        // Not the toolkit's own remaining time, which extrapolated the share done linearly.
        timed = wx.ProgressDialog() && !HasLabel(wx.ProgressDialog(), "Remaining time:");
    }
    // A negative value means there is no known share, so the dialog pulses instead of moving its
    // bar. The text may hold two lines, and the second is looked at for the remaining time:
    // "Filling\n12 s left" gives "12 s left", which ends in "left" and is longer than that word
    // alone, so it counts. The dialog must already show the whole text as a label at that moment.
    bool Progress(int value, const std::string& text) override {
        const bool dialog = value < 0 ? wx.Pulse(text) : wx.Progress(value, text);
        const size_t line = text.find('\n');
        const std::string second = line == std::string::npos ? "" : text.substr(line + 1);
        if (timed && wx.ProgressDialog() && HasLabel(wx.ProgressDialog(), wxString::FromUTF8(text)) &&
            second.size() > 4 && second.compare(second.size() - 4, 4, "left") == 0)
            remainingShown = true;
        // The recorder stands first in the condition so that it notes each step even when the
        // dialog was cancelled. Either side returning false stops the run, which lets a test
        // cancel through cancelAtStep without clicking anything.
        return RecordingAnalysisPrompts::Progress(value, text) && dialog;
    }
    // Goes through Progress with -1, so pulses are recorded like ordinary steps and can be counted
    // or cancelled the same way.
    bool Pulse(const std::string& text) override { return Progress(-1, text); }
    void EndProgress() override {
        RecordingAnalysisPrompts::EndProgress();
        wx.EndProgress();
    }
    WxAnalysisPrompts wx;
    bool timed = false;
    // Set once and not cleared by later steps, because a single sighting of the remaining time is
    // enough for the test that reads it.
    bool remainingShown = false;
};

// Declared ahead of the fixture because UseStandInMesherAndFill assigns it, while its body stands
// below the class.
void StandInFill(Fill3DResult& r, const VolumeMesh& m, const std::vector<int32_t>&, const VolumeBoundaryTags& tags,
                 const Flow3D::FillSetup& setup);

// A 20 × 2 × 20 mm plate gated at its top centre; the shot is the plate itself.
class Flow3DPage : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep the directories of test processes running side by side
        // apart. Whatever an earlier process with the same id left there is removed before use.
        base = fs::temp_directory_path() / ("plenvox-3d-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        fs::create_directories(base / "jobs");
        // Set before the panel is constructed, so that a library access during construction
        // already goes to the test's own directory and not to the user's materials.
        OverrideMaterialLibraryRoot((base / "Materials").string());
        frame = new wxFrame(nullptr, wxID_ANY, "Preview", wxPoint(0, 0), wxSize(1280, 860));
        panel = new PreviewPanel(frame);
        rec = new DialogProgressPrompts(frame);
        // The panel takes ownership here. rec is a borrowed pointer for queueing answers and
        // reading records, valid only as long as the panel keeps these prompts.
        panel->prompts.reset(rec);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        Settle(200);
    }
    void TearDown() override {
        // Destroy on a top-level window is deferred by the toolkit, so the event loop is run once
        // more to let the frame go before the library root is reset and the directory deleted. The
        // error code overload keeps a failed removal from throwing out of the teardown.
        frame->Destroy();
        Settle(50);
        OverrideMaterialLibraryRoot("");
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    // Has to come before StartSimulation or RunMeshTest. The view holds pointers to parts, network
    // and shot, which is why these are members of the fixture and not locals. The volume is that
    // of the box: 20 · 2 · 20 = 800.
    void HandOver() {
        parts = {BoxPart({0, 0, 0}, {20, 2, 20})};
        network = OneGateNetwork({10, 2, 10});
        shot = TriMesh::FromIndexedWithFaceNormals(MakeBoxMeshIndexed({0, 0, 0}, {20, 2, 20}));
        GenerationResultView view;
        view.shotMesh = &shot;
        view.shotVolume = 800.0;
        view.feedNetwork = &network;
        view.parts = &parts;
        panel->SetGenerationResult({}, view, {});
        panel->FlushIfDirty();
        Settle(100);
    }
    void Shoot(const std::string& name) {
        Settle(150);
        SaveScreenArea(frame->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/" + name + ".png");
    }
    // Index 3 is the 3D flow row, in the status labels as well as in the details buttons, dialogs
    // and reports.
    std::string RowStatus() const { return ToUtf8(panel->resultStatus[3]->GetLabel()); }
    // The plate handed over, meshed by a stand-in that returns `next`, filled by StandInFill.
    CountingMesher* UseStandInMesherAndFill(MeshWorkerResult next) {
        HandOver();
        auto counting = std::make_unique<CountingMesher>();
        counting->next = std::move(next);
        // Fetched before the move, since the unique pointer is empty afterwards. The returned
        // pointer lets a test read the call count or change the next mesh, until panel->mesher is
        // replaced.
        CountingMesher* mesher = counting.get();
        panel->mesher = std::move(counting);
        panel->fill3dSolve = StandInFill;
        return mesher;
    }
    void UseRealWorker() {
        auto worker = std::make_unique<WorkerMesherPort>();
        worker->launch.executable = PLENVOX_EXE;
        // The job directory lies under the test's own base, so a test can check that it is empty
        // after a run and find leftovers of that run only.
        worker->launch.jobDirectory = base / "jobs";
        panel->mesher = std::move(worker);
    }

    fs::path base;
    wxFrame* frame = nullptr;
    PreviewPanel* panel = nullptr;
    DialogProgressPrompts* rec = nullptr;
    std::vector<MouldedPart> parts;
    FeedNetwork network;
    TriMesh shot;
};

// A stand-in fill: nodes with x ≤ t·20 / 1 s reached in order, four frames.
void StandInFill(Fill3DResult& r, const VolumeMesh& m, const std::vector<int32_t>&, const VolumeBoundaryTags& tags,
                 const Flow3D::FillSetup& setup) {
    const size_t n = m.NodeCount();
    r.completed = true;
    r.thermal = setup.thermal.enabled;
    r.fillDuration = 1.0;
    r.peakInletPressure = 42.0;
    for (size_t k = 0; k < n; ++k) {
        const double x = m.nodes[3 * k], z = m.nodes[3 * k + 2];
        // d is the distance from the gate's axis in the plane of the plate, divided by 14.2. A
        // corner is √200 ≈ 14.14 away, giving d ≈ 0.996, so the values stay in range on the whole
        // plate: fill time just under the 1 s duration and pressure still above zero, at about
        // 0.17.
        const double d = std::hypot(x - 10.0, z - 10.0) / 14.2;
        r.fillTime.push_back(float(d));
        r.pressure.push_back(float(42.0 * (1.0 - d)));
        r.speed.push_back(1.0f);
        r.meltTemperature.push_back(float(230.0 - 40.0 * d));
        r.frontTemperature.push_back(float(230.0 - 30.0 * d));
        // Nodes beyond about 13.5 from the axis (d > 0.95), which are those near the corners, get
        // 1e6 in place of the ramp. On the ramp the skin stays below 0.3 · 0.95 = 0.285, within
        // the thickestSkin set below.
        r.frozenSkin.push_back(d > 0.95 ? 1e6f : float(0.3 * d));
    }
    r.thickestSkin = 0.3;
    r.pressureFrames = {r.pressure};
    // Four evenly spaced frames at 0.25, 0.5, 0.75 and 1.0, the last one falling on fillDuration.
    // The tests rely on the count of four for the results bar.
    for (int f = 0; f < 4; ++f) r.timeline.push_back({0.25f * (f + 1), 25.0f * (f + 1), 10.0f * (f + 1), 100, f == 1 ? 0 : -1, 0});
    r.regionInflow.assign(tags.regions.size(), 800.0f);
    r.feedNodePressure.assign(4, 20.0f);
    for (int i = 0; i < 10 && setup.progress; ++i) {
        setup.progress(0.1 * i, 0.1 * i);
        wxMilliSleep(40);
    }
}

}  // namespace

// Checks the widgets first and then ReadFlow3DCard, which passes "auto" on as text. Nothing has
// been handed over in this test, and that is what leads the start at the end into the message
// about missing cavities.
TEST_F(Flow3DPage, FreshCardReadsItsDefaults) {
    EXPECT_EQ(panel->flow3dFillTimeField->GetValue(), "1.0");
    EXPECT_EQ(panel->flow3dPressureField->GetValue(), "150");
    EXPECT_EQ(panel->flow3dMouldTempField->GetValue().ToStdString().empty(), false);
    EXPECT_FALSE(panel->fullShotCheck->GetValue());
    EXPECT_TRUE(panel->thermalCheck->GetValue());
    EXPECT_TRUE(panel->packCheck->GetValue());
    EXPECT_EQ(panel->packPressureField->GetValue(), "80");
    EXPECT_EQ(panel->holdTimeField->GetValue(), "0");
    EXPECT_EQ(panel->densityChoice->GetStringSelection(), "Standard (3 across)");
    EXPECT_EQ(panel->edgeLengthField->GetValue(), "auto");
    EXPECT_FALSE(panel->exportMeshButton->IsEnabled());
    EXPECT_FALSE(panel->meshAcrossNote->IsShown()) << "no mesh to tell of";
    const Flow3DCardInputs c = panel->ReadFlow3DCard();
    EXPECT_EQ(c.density, 1);
    EXPECT_EQ(c.edgeLength, "auto");
    // Start without a generation: the driver's own box.
    panel->StartSimulation("3D Flow Analysis");
    ASSERT_FALSE(rec->boxes.empty());
    EXPECT_EQ(rec->boxes.back().title, "3D Flow Analysis");
    EXPECT_EQ(rec->boxes.back().text,
              "There are no part cavities to mesh. Generate the mould first (or tick \"Simulate full shot volume\" to "
              "mesh the shot).");
}

TEST_F(Flow3DPage, StartMeshesFillsAndShowsTheViews) {
    // BoxTets makes six tetrahedra of each box cell: 20 · 2 · 20 = 800 cells give the 4800
    // elements expected in the status and legend.
    CountingMesher* mesher = UseStandInMesherAndFill(OkResult(BoxTets({0, 0, 0}, {20, 2, 20}, 20, 2, 20)));
    // A timer keeps firing while the fill runs on its thread.
    std::atomic<int> ticks{0};
    wxTimer timer;
    bool captured = false;
    int dialogTicks = 0;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        // The fill's dialog once, as the user sees it.
        if (rec->wx.ProgressDialog() && !captured && ++dialogTicks == 2) {
            // Set before the capture so that the picture is taken only once. The second tick with
            // a dialog is used, which leaves the window one timer interval to paint itself.
            captured = true;
            SaveScreenArea(rec->wx.ProgressDialog()->GetScreenRect(),
                           std::string(PLENVOX_SCREENSHOT_DIR) + "/flow3d-fill-progress.png");
        }
    });
    timer.Start(20);
    panel->thermalCheck->SetValue(true);
    panel->packCheck->SetValue(false);
    // Returns only when the whole run is over, so the ticks counted below can only have come from
    // events handled while the run was waiting for its solve.
    panel->StartSimulation("3D Flow Analysis");
    timer.Stop();
    EXPECT_GE(ticks.load(), 2) << "the window kept its events running";
    EXPECT_TRUE(rec->remainingShown) << "the fill's dialog shows the time left";
    EXPECT_EQ(mesher->calls, 1);
    ASSERT_FALSE(rec->boxes.empty());
    EXPECT_EQ(rec->boxes.back().title, "3D Flow Analysis");
    EXPECT_EQ(RowStatus().substr(RowStatus().find('\n')), "\n1.00 s, 42.0 MPa\n4800 ELEMENTS");
    EXPECT_TRUE(panel->detailsButtons[3]->IsEnabled());
    EXPECT_TRUE(panel->exportMeshButton->IsEnabled());
    // Under the density, what the mesh has across its thin wall.
    EXPECT_TRUE(panel->meshAcrossNote->IsShown());
    EXPECT_EQ(panel->meshAcrossNote->GetLabel().ToStdString(), MeshAcrossText(panel->state.volumeMesh));
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with". The same idiom is used for the status texts further down.
    EXPECT_EQ(panel->meshAcrossNote->GetLabel().ToStdString().rfind("Last mesh: ", 0), 0u);
    // The run itself has switched the viewer to entry 18, "3D fill time". The tests use the
    // entries by number: 17 is the mesh, 19 the pressure and 22 the frozen layer.
    EXPECT_EQ(panel->simViewerChoice->GetSelection(), 18);
    EXPECT_EQ(panel->sectionAxisChoice->GetSelection(), 0);
    EXPECT_TRUE(panel->sectionPanel->IsShown());
    EXPECT_FALSE(panel->volumeColourChoice->IsEnabled()) << "colouring is for \"3D mesh\" only";
    EXPECT_TRUE(panel->previewCanvas->resultViewActive);
    EXPECT_EQ(panel->resultsBar->playback.FrameCount(), 4);

    // "3D fill time" mid-timeline, framed on the plate.
    panel->previewCanvas->camera.target = {10.0f, 1.0f, 10.0f};
    panel->previewCanvas->camera.distance = 38.0f;
    panel->resultsBar->SeekFrame(1);
    Settle(100);
    EXPECT_EQ(panel->state.currentFrame, 1);
    Shoot("flow3d-fill-time-mid");
    panel->simViewerChoice->SetSelection(19);
    // The selection was set from code, so the overlay is refreshed by an explicit call here and
    // after the later changes of view, axis and colouring.
    panel->UpdateDraftOverlay();
    Shoot("flow3d-pressure");
    panel->simViewerChoice->SetSelection(22);
    panel->UpdateDraftOverlay();
    Shoot("flow3d-frozen-layer");

    // "3D mesh" with an X section in each colouring.
    panel->simViewerChoice->SetSelection(17);
    panel->sectionAxisChoice->SetSelection(1);
    panel->UpdateDraftOverlay();
    EXPECT_TRUE(panel->sectionSlider->IsEnabled());
    EXPECT_TRUE(panel->volumeColourChoice->IsEnabled());
    for (int colour = 0; colour < 3; ++colour) {
        panel->volumeColourChoice->SetSelection(colour);
        panel->UpdateDraftOverlay();
        Shoot(std::string("flow3d-mesh-x-") + (colour == 0 ? "mesh" : colour == 1 ? "quality" : "boundary"));
    }

    // Ten slider moves in one turn of the loop: one redraw.
    const int before = panel->volumeRedraws;
    for (int i = 0; i < 10; ++i) {
        // ProcessEvent calls the handler directly without returning to the event loop, so all ten
        // positions, 300 to 480, arrive before a deferred redraw can run. Only Settle gives it the
        // chance, and a redraw per move would raise the counter by ten.
        panel->sectionSlider->SetValue(300 + 20 * i);
        wxCommandEvent move(wxEVT_SLIDER, panel->sectionSlider->GetId());
        move.SetEventObject(panel->sectionSlider);
        panel->sectionSlider->GetEventHandler()->ProcessEvent(move);
    }
    Settle(100);
    EXPECT_EQ(panel->volumeRedraws, before + 1);

    // Other views: no section controls.
    panel->simViewerChoice->SetSelection(0);
    panel->UpdateDraftOverlay();
    EXPECT_FALSE(panel->sectionPanel->IsShown());

    // The report's Boundary tab, then CSV and VTU, read back.
    panel->ShowResultsDetails(3);
    Settle(150);
    ResultsDetailsDialog* dialog = panel->detailsDialogs[3];
    ASSERT_NE(dialog, nullptr);
    const std::vector<std::string> tabs = panel->state.reports[3].TabNames();
    // The tab is looked up by name, so adding or reordering tabs does not make the test open a
    // different one.
    const auto boundary = std::find(tabs.begin(), tabs.end(), "Boundary");
    ASSERT_NE(boundary, tabs.end());
    dialog->SelectTab(int(boundary - tabs.begin()));
    Settle(150);
    SaveScreenArea(dialog->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/flow3d-report-boundary.png");
    dialog->Hide();
    rec->files.push_back((base / "report.csv").string());
    panel->ExportResults(3);
    std::ifstream csv(base / "report.csv");
    std::string all((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("3D Flow Analysis"), std::string::npos);
    EXPECT_NE(all.find("Boundary conditions"), std::string::npos);
    // The answer has no extension, yet the file is read back as mesh.vtu: with filter index 0 the
    // export adds the ending itself.
    rec->files.push_back((base / "mesh").string());
    rec->filterIndex = 0;
    panel->ExportVolumeMesh();
    std::ifstream vtu(base / "mesh.vtu");
    std::string head((std::istreambuf_iterator<char>(vtu)), std::istreambuf_iterator<char>());
    EXPECT_NE(head.find("NumberOfCells"), std::string::npos);
    EXPECT_NE(head.find("fill_time_s"), std::string::npos);
    EXPECT_NE(head.find("frozen_skin_mm"), std::string::npos);

    // Start again with unchanged sizing: no meshing.
    panel->StartSimulation("3D Flow Analysis");
    EXPECT_EQ(mesher->calls, 1);
    EXPECT_EQ(panel->state.flow3dRunCounter, 2);
}

TEST_F(Flow3DPage, TheShownViewFollowsTheMeshOfANewRun) {
    CountingMesher* mesher = UseStandInMesherAndFill(OkResult(BoxTets({0, 0, 0}, {20, 2, 20}, 20, 2, 20)));
    panel->StartSimulation("3D Flow Analysis");
    ASSERT_EQ(mesher->calls, 1);
    panel->simViewerChoice->SetSelection(17);
    panel->UpdateDraftOverlay();
    EXPECT_EQ(panel->shownFlow3DLegend, "3D mesh: 4800 elements");

    // Coarse meshes again: while that run fills, "3D mesh" already shows the new mesh.
    mesher->next = OkResult(BoxTets({0, 0, 0}, {20, 2, 20}, 10, 1, 10));
    // The lower density changes the sizing, which forces a second call of the mesher. With the
    // sizing unchanged the old mesh would be reused and the 10 · 1 · 10 · 6 = 600 elements would
    // not appear.
    panel->densityChoice->SetSelection(0);
    std::string shownDuringFill;
    panel->fill3dSolve = [&](Fill3DResult& r, const VolumeMesh& m, const std::vector<int32_t>& n,
                             const VolumeBoundaryTags& tags, const Flow3D::FillSetup& setup) {
        // Sampled before the solve has written a result, so the new legend can only come from a
        // redraw made between meshing and filling, not from the one at the end of the run.
        shownDuringFill = panel->shownFlow3DLegend;
        StandInFill(r, m, n, tags, setup);
    };
    panel->StartSimulation("3D Flow Analysis");
    EXPECT_EQ(mesher->calls, 2);
    EXPECT_EQ(shownDuringFill, "3D mesh: 600 elements");
}

// A re-run on the same mesh clears the fill result before it solves: when it is cancelled or
// fails, the colours, legend and timeline of the earlier run must go with it.
TEST_F(Flow3DPage, ACancelledOrFailedRerunTakesTheOldViewsAway) {
    // Both cases take the same path: a successful run that puts up colours, legend and timeline,
    // then a second run on the same mesh that ends without a result.
    struct Case {
        const char* name;
        bool cancel;
        const char* status;  // how the card's text starts afterwards
    };
    for (const Case& c : {Case{"cancelled in the fill", true, "FILL CANCELLED"}, Case{"fill failed", false, "FILL FAILED"}}) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh mesher whose count starts again at 0. The count of 1 checked at
        // the end then covers both runs of the case.
        CountingMesher* mesher = UseStandInMesherAndFill(OkResult(BoxTets({0, 0, 0}, {20, 2, 20}, 20, 2, 20)));
        panel->packCheck->SetValue(false);
        panel->StartSimulation("3D Flow Analysis");
        FlowResultsBar* bar = panel->resultsBar;
        ASSERT_TRUE(panel->state.flow3dResultValid);
        ASSERT_EQ(panel->simViewerChoice->GetSelection(), 18);
        ASSERT_TRUE(panel->previewCanvas->resultViewActive);
        ASSERT_TRUE(bar->legendVisible);
        ASSERT_EQ(bar->playback.FrameCount(), 4);

        if (c.cancel) {
            // The recorded steps accumulate over the runs, so the target is set relative to them:
            // with 12 already recorded it becomes 14. A fixed small number would already be past
            // when the second run starts.
            rec->cancelAtStep = int(rec->progressSteps.size()) + 2;
            // Held until Cancel lands: the stand-in's own 0.4 s could end before the dialog's
            // second poll on a loaded machine, and the re-run would then succeed.
            panel->fill3dSolve = [](Fill3DResult& r, const VolumeMesh&, const std::vector<int32_t>&,
                                    const VolumeBoundaryTags&, const Flow3D::FillSetup& setup) {
                while (setup.progress && setup.progress(0.5, 0.5)) wxMilliSleep(10);
                r.cancelled = true;
                r.message = "Cancelled.";
            };
        } else {
            panel->fill3dSolve = [](Fill3DResult& r, const VolumeMesh&, const std::vector<int32_t>&,
                                    const VolumeBoundaryTags&, const Flow3D::FillSetup&) {
                // Only a message is set, neither completed nor cancelled. That combination is what
                // the card reports as a failed fill, as opposed to a cancelled one.
                r.message = "The linear solve did not converge.";
            };
        }
        panel->StartSimulation("3D Flow Analysis");
        Settle(100);
        // Switched off again so that the first run of the next case can finish.
        rec->cancelAtStep = -1;
        EXPECT_EQ(mesher->calls, 1) << "the mesh was reused";
        EXPECT_FALSE(panel->state.flow3dResultValid);
        EXPECT_EQ(RowStatus().rfind(c.status, 0), 0u) << RowStatus();
        EXPECT_FALSE(panel->previewCanvas->resultViewActive) << "the shot is drawn plain";
        EXPECT_FALSE(bar->legendVisible);
        EXPECT_EQ(bar->playback.FrameCount(), 0);
        EXPECT_FALSE(bar->timelineRow->IsShown());
    }
}

TEST_F(Flow3DPage, MeshFailedKeepsTheMeshAndEmptiesTheReport) {
    HandOver();
    auto counting = std::make_unique<CountingMesher>();
    // The failure comes from starting the worker, before there is a mesh. The row then holds just
    // the verdict, with no second line, and the box repeats the worker's message word for word.
    counting->next.status = MeshWorkerStatus::LaunchFailed;
    counting->next.message = "Couldn't start the meshing worker (x).";
    panel->mesher = std::move(counting);
    panel->StartSimulation("3D Flow Analysis");
    EXPECT_EQ(RowStatus(), "MESH FAILED");
    EXPECT_EQ(panel->resultStatus[3]->GetForegroundColour(), kStatusFail);
    EXPECT_EQ(rec->boxes.back().icon, AnalysisIcon::Error);
    EXPECT_EQ(rec->boxes.back().text, "Couldn't start the meshing worker (x).");
    EXPECT_FALSE(panel->detailsButtons[3]->IsEnabled());
}

TEST_F(Flow3DPage, RealWorkerMeshTestCancelAndCavityRun) {
    HandOver();
    UseRealWorker();
    // Cancel while the worker meshes: no job files stay behind.
    rec->texts.push_back(std::string("0.05"));
    rec->cancelAtStep = 3;
    panel->RunMeshTest();
    EXPECT_FALSE(panel->state.volumeMesh.IsValid());
    EXPECT_TRUE(fs::is_empty(base / "jobs"));
    rec->cancelAtStep = -1;
    // Cleared so that the check for recorded steps below speaks of the second mesh test alone and
    // not of the cancelled one.
    rec->progressSteps.clear();

    // The mesh test on the shot, through the real worker; a timer fires while it meshes.
    rec->texts.push_back(std::string("2"));
    int meshTicks = 0;
    wxTimer meshTimer;
    meshTimer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++meshTicks; });
    meshTimer.Start(20);
    panel->RunMeshTest();
    meshTimer.Stop();
    EXPECT_GT(meshTicks, 0);
    ASSERT_TRUE(panel->state.volumeMesh.IsValid()) << (rec->boxes.empty() ? "" : rec->boxes.back().text);
    EXPECT_EQ(rec->boxes.back().title, "3D Mesh Test (TetGen)");
    EXPECT_NE(rec->boxes.back().text.find(" tetrahedra, "), std::string::npos);
    EXPECT_FALSE(rec->progressSteps.empty()) << "the dialog pulsed";
    EXPECT_EQ(panel->simViewerChoice->GetSelection(), 17);
    EXPECT_TRUE(panel->state.volumeMesh.fullShot);
    EXPECT_TRUE(fs::is_empty(base / "jobs"));
    {
        // Its message as the user sees it.
        wxGenericMessageDialog box(frame, FromUtf8(rec->boxes.back().text), FromUtf8(rec->boxes.back().title),
                                   wxOK | wxICON_INFORMATION);
        // The generic box builds its content when it runs: capture it from inside its loop.
        frame->CallAfter([&box] {
            Settle(300);
            SaveScreenArea(box.GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/flow3d-mesh-test-message.png");
            box.EndModal(wxID_OK);
        });
        box.ShowModal();
    }

    // Cavity and whole-shot runs through the worker and the real solver.
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole shot" : "cavity");
        panel->fullShotCheck->SetValue(whole);
        panel->edgeLengthField->SetValue("1.5");
        panel->thermalCheck->SetValue(false);
        // Emptied for each pass, so the last box quoted in a failure belongs to this run.
        rec->boxes.clear();
        panel->StartSimulation("3D Flow Analysis");
        ASSERT_FALSE(rec->boxes.empty());
        const std::string status = RowStatus();
        // The cavity fills whole; the whole shot may still come out short through its feed.
        if (whole)
            EXPECT_TRUE(status.rfind("FILLED", 0) == 0 || status.rfind("SHORT SHOT", 0) == 0) << status << "\n"
                                                                                              << rec->boxes.back().text;
        else
            EXPECT_EQ(status.rfind("FILLED", 0), 0u) << status << "\n" << rec->boxes.back().text;
        // The mesh test left a full-shot mesh, the first pass needs a cavity mesh and the second a
        // full-shot one again. Reusing the mesh of the step before would therefore fail here in
        // both passes.
        EXPECT_EQ(panel->state.volumeMesh.fullShot, whole);
        EXPECT_TRUE(fs::is_empty(base / "jobs"));
    }
}

// Scrolling the card list past the density drop-down must not step its value.
TEST_F(Flow3DPage, WheelOverTheUnfocusedDensityScrollsTheCardsInstead) {
    // The low window makes the cards overflow their list. Without an overflow there would be
    // nothing to scroll and the comparisons of the view start would prove nothing.
    frame->SetSize(wxSize(1280, 520));
    frame->Layout();
    Settle(150);
    wxScrolledWindow* list = panel->cardList;
    int unitX = 0, unitY = 0;
    list->GetScrollPixelsPerUnit(&unitX, &unitY);
    ASSERT_GT(list->GetVirtualSize().y, list->GetClientSize().y) << "the cards must overflow the list";
    panel->edgeLengthField->SetFocus();
    Settle(50);
    const int before = panel->densityChoice->GetSelection();

    // Sends one wheel notch (rotation of 120 against a delta of 120) straight to the drop-down's
    // handler; a negative rotation scrolls down. The result is true when a handler consumed the
    // event and false when it was skipped.
    auto wheel = [&](int rotation) {
        wxMouseEvent e(wxEVT_MOUSEWHEEL);
        e.SetEventObject(panel->densityChoice);
        e.m_wheelRotation = rotation;
        e.m_wheelDelta = 120;
        e.m_linesPerAction = 3;
        e.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        return panel->densityChoice->GetEventHandler()->ProcessEvent(e);
    };
    int x = 0, y0 = 0, y1 = 0;
    list->Scroll(-1, 0);
    list->GetViewStart(&x, &y0);
    EXPECT_TRUE(wheel(-120)) << "the event is taken away from the drop-down";
    list->GetViewStart(&x, &y1);
    EXPECT_GT(y1, y0) << "the list scrolled down";
    EXPECT_EQ(panel->densityChoice->GetSelection(), before);
    EXPECT_TRUE(wheel(120));
    list->GetViewStart(&x, &y0);
    EXPECT_LT(y0, y1) << "and back up";
    EXPECT_EQ(panel->densityChoice->GetSelection(), before);

    // Focused, the drop-down keeps the wheel for itself.
    panel->densityChoice->SetFocus();
    Settle(50);
    // Whether the focus really arrives depends on the desktop session, so this part is checked
    // only when it did.
    if (wxWindow::FindFocus() == panel->densityChoice) {
        list->GetViewStart(&x, &y0);
        EXPECT_FALSE(wheel(-120));
        list->GetViewStart(&x, &y1);
        EXPECT_EQ(y1, y0);
    }
}

namespace {

// The seconds of the first label reading h:mm:ss, -1 when there is none.
long ClockLabelSeconds(const wxWindow* window) {
    for (const wxWindow* child : window->GetChildren()) {
        if (const auto* text = dynamic_cast<const wxStaticText*>(child)) {
            int h = 0, m = 0, s = 0;
            char end = 0;
            // The trailing %c rejects text after the seconds: "0:00:43" converts three fields and
            // gives 43, while "0:00:43 left" converts a fourth and is passed over. "1:02:03" gives
            // 3600 + 120 + 3 = 3723.
            if (std::sscanf(text->GetLabel().utf8_str().data(), "%d:%d:%d%c", &h, &m, &s, &end) == 3)
                return 3600L * h + 60L * m + s;
        }
        // A child's own label is tried before its descendants. Zero is a valid clock reading,
        // which is why -1 stands for "not found" and the test is for >= 0.
        if (const long s = ClockLabelSeconds(child); s >= 0) return s;
    }
    return -1;
}

}  // namespace

// The fill's dialog opens after the meshing's closed: its elapsed time goes on from the run's start.
TEST_F(Flow3DPage, TheFillsDialogCountsTheElapsedTimeFromTheRunsStart) {
    WxAnalysisPrompts prompts(frame);
    // The last argument is the time already spent before this dialog opened. The clock must
    // therefore read at least 43 at once; a missing label would give -1 and fail as well.
    prompts.BeginTimedProgress("3D Flow Analysis", "Filling the 3D mesh...", 1000, 43.0);
    ASSERT_NE(prompts.ProgressDialog(), nullptr);
    prompts.Progress(1, "Filling the 3D mesh...");
    EXPECT_GE(ClockLabelSeconds(prompts.ProgressDialog()), 43);
    prompts.EndProgress();
    // A dialog of its own counts from 0.
    prompts.BeginProgress("3D Flow Analysis", "Building the tetrahedral mesh...", 100);
    prompts.Progress(1, "Building the tetrahedral mesh...");
    const long own = ClockLabelSeconds(prompts.ProgressDialog());
    // The lower bound shows that a clock label was found at all, the upper one that the 43 seconds
    // of the earlier dialog were not carried over.
    EXPECT_GE(own, 0);
    EXPECT_LT(own, 43);
    prompts.EndProgress();
}
