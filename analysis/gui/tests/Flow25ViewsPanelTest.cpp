#include "viewport/GLCanvas.h"  // epoxy first

#include "analysis/gui/PreviewPanel.h"

#include <algorithm>
#include <utility>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "analysis/Flow25Run.h"
#include "analysis/Flow25Views.h"
#include "analysis/SimViews.h"
#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/tests/PreviewTestSupport.h"
#include "analysis/tests/Flow3DTestSupport.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/tests/ScreenCapture.h"

using namespace flow3dtest;

namespace {

// A 60 × 2 × 30 mm plate gated on its top near one end, filled, packed and warped by the
// program's own solvers with the generic PP.
class Flow25ViewsPage : public ::testing::Test {
protected:
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "Preview", wxPoint(0, 0), wxSize(1280, 860));
        panel = new PreviewPanel(frame);
        panel->prompts = std::make_unique<RecordingAnalysisPrompts>();
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(panel, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        Settle(200);
        parts = {BoxPart({0, 0, 0}, {60, 2, 30})};
        network = OneGateNetwork({12, 2, 15});
        shot = TriMesh::FromIndexedWithFaceNormals(MakeBoxMeshIndexed({0, 0, 0}, {60, 2, 30}));
        Generate();
        panel->previewCanvas->camera.target = {30.0f, 1.0f, 15.0f};
        panel->previewCanvas->camera.distance = 80.0f;
        Settle(100);
    }
    /// Hands the plate over as Generate Mould does.
    void Generate() {
        GenerationResultView view;
        view.shotMesh = &shot;
        view.shotVolume = 3600.0;
        view.feedNetwork = &network;
        view.parts = &parts;
        panel->SetGenerationResult({}, view, {});
        panel->FlushIfDirty();
    }
    void TearDown() override {
        frame->Destroy();
        Settle(50);
    }
    /// Builds the midplanes through the Sim Viewer, then solves on them.
    void Solve(bool thermal, bool packing) {
        Select(int(SimView::MidplaneGap));
        ASSERT_FALSE(panel->state.midplanes.empty());
        ASSERT_FALSE(panel->state.midplanes[0].triangles.empty()) << panel->state.midplanes[0].status;
        FlowRunValues v;
        v.thermal = thermal;
        v.packing = packing;
        InjectionInputs inj;
        inj.material = kGenericTestMaterial;
        MouldInputs mould;
        mould.material = kDefaultTestMouldMaterial;
        const HeleShawSetup setup = BuildFlowSetup(v, inj, mould);
        FlowResult result;
        WarpageResult warpage;
        RunFlowSolvers(panel->state.feedNetwork, panel->state.midplanes, setup,
                       BuildWarpageOptions(v, kGenericTestMaterial), result, warpage);
        ASSERT_TRUE(result.valid) << result.message;
        ASSERT_GE(result.frames.size(), 4u);
        panel->SetFlowResultForViews(result, result.valid, warpage);
    }
    void Select(int view) {
        panel->simViewerChoice->SetSelection(view);
        panel->UpdateDraftOverlay();
    }
    /// Colour and index count of every group the canvas holds.
    std::vector<std::pair<glm::vec3, int32_t>> Drawn() const {
        std::vector<std::pair<glm::vec3, int32_t>> out;
        for (const ResultColourGroup& g : panel->previewCanvas->resultGroups) out.emplace_back(g.colour, g.count);
        return out;
    }
    /// What the headless view gives at the page's current frame.
    std::vector<std::pair<glm::vec3, int32_t>> Expected(int view) const {
        const MidplaneView v = BuildMidplaneView(panel->state, view);
        std::vector<std::pair<glm::vec3, int32_t>> out;
        for (const ResultGroup& g : DrawableResultGroups(v.mesh.groups, v.mesh.vertices.size() / 6))
            out.emplace_back(g.colour, int32_t(g.indices.size()));
        return out;
    }
    void Shoot(const std::string& name) {
        Settle(150);
        SaveScreenArea(frame->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/" + name + ".png");
    }

    wxFrame* frame = nullptr;
    PreviewPanel* panel = nullptr;
    std::vector<MouldedPart> parts;
    FeedNetwork network;
    TriMesh shot;
};

TEST_F(Flow25ViewsPage, ScrubbingAndPlayMoveTheFrameAndTheField) {
    Solve(false, false);
    Select(int(SimView::FillTime));
    FlowResultsBar* bar = panel->resultsBar;
    const int frames = int(panel->state.flowResult.frames.size());
    EXPECT_TRUE(panel->previewCanvas->resultViewActive);
    EXPECT_EQ(bar->playback.FrameCount(), frames);
    EXPECT_EQ(panel->state.currentFrame, -1);
    EXPECT_EQ(bar->legendView->spec.title, "Fill time");
    const auto endState = Drawn();
    EXPECT_EQ(endState, Expected(7));

    // Scrubbing to a frame shows that moment; the field drawn is the one for the frame.
    bar->SeekFrame(1);
    Settle(50);
    EXPECT_EQ(panel->state.currentFrame, 1);
    const auto early = Drawn();
    EXPECT_EQ(early, Expected(7));
    EXPECT_NE(early, endState);

    // "Flow pressure" at a frame, then at the end of an unpacked fill.
    Select(int(SimView::Pressure));
    EXPECT_EQ(panel->state.currentFrame, 1) << "the same result keeps the bar's position";
    EXPECT_EQ(bar->legendView->spec.title, "Pressure");
    EXPECT_EQ(Drawn(), Expected(8));
    bar->SeekFrame(frames);
    Settle(50);
    EXPECT_EQ(panel->state.currentFrame, -1);
    EXPECT_EQ(bar->legendView->spec.title, "Pressure at V/P switchover");
    EXPECT_EQ(bar->playback.Held().endNote, "pressure at V/P switchover");

    // Play from the start: every tick moves the frame and redraws, up to the end state.
    Select(int(SimView::FillTime));
    std::vector<int> seen;
    std::vector<size_t> coloured;
    {
        BarMoveWatch watch(*bar, [&] {
            seen.push_back(panel->state.currentFrame);
            size_t n = 0;
            for (const auto& [colour, count] : Drawn())
                if (colour != glm::vec3(0.55f, 0.55f, 0.58f)) n += size_t(count);
            coloured.push_back(n);
            EXPECT_EQ(Drawn(), Expected(7)) << "frame " << panel->state.currentFrame;
        });
        SendButtonClickEvent(bar->playButton);
        EXPECT_TRUE(bar->timer.IsRunning());
        ASSERT_TRUE(SettleUntil([&] { return !bar->timer.IsRunning(); }, 20000));
    }
    EXPECT_EQ(int(seen.size()), frames + 1) << "a redraw for every frame and the end state";
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), -1);
    for (size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    for (size_t i = 1; i < coloured.size(); ++i) EXPECT_GE(coloured[i], coloured[i - 1]) << "the melt only spreads";
    EXPECT_GT(coloured.back(), coloured.front());

    // A view without a timeline resets the bar; the fill view comes back at the end state.
    bar->SeekFrame(2);
    Select(int(SimView::MidplaneGap));
    EXPECT_FALSE(bar->timelineRow->IsShown());
    Select(int(SimView::FillTime));
    EXPECT_EQ(panel->state.currentFrame, -1);
    EXPECT_EQ(Drawn(), endState);
    // The wireframe switch draws the midplane mesh as lines.
    panel->wireframeCheck->SetValue(true);
    Select(int(SimView::MidplaneGap));
    EXPECT_TRUE(panel->previewCanvas->resultWireframe);
    panel->wireframeCheck->SetValue(false);
    Select(int(SimView::FillTime));
    EXPECT_FALSE(panel->previewCanvas->resultWireframe);
    // An isothermal result has no front temperature: nothing drawn, the bar empty.
    Select(int(SimView::FrontTemp));
    EXPECT_FALSE(panel->previewCanvas->resultViewActive);
    EXPECT_FALSE(bar->legendVisible);

    // A new "Mesh tri area:" rebuilds the midplanes on the next view and drops the result.
    ASSERT_NE(panel->flowMeshAreaField, nullptr);
    panel->flowMeshAreaField->SetValue("1.0000005");
    Select(int(SimView::FillTime));
    EXPECT_TRUE(panel->previewCanvas->resultViewActive);
    EXPECT_TRUE(panel->state.flowResultValid);
    panel->flowMeshAreaField->SetValue("4");
    Select(int(SimView::FillTime));
    EXPECT_FLOAT_EQ(panel->state.midplaneTargetArea, 4.0f);
    EXPECT_FALSE(panel->state.flowResultValid);
    EXPECT_FALSE(panel->previewCanvas->resultViewActive);
    EXPECT_FALSE(bar->timelineRow->IsShown());
    Select(int(SimView::MidplaneGap));
    EXPECT_TRUE(panel->previewCanvas->resultViewActive) << "the coarser midplane is drawn";
}

// A new generation discards the results: the bar must not go on showing the old run's
// legend and timeline over the plain bodies.
TEST_F(Flow25ViewsPage, NewGenerationTakesTheOldLegendAndTimelineAway) {
    Solve(false, false);
    Select(int(SimView::FillTime));
    FlowResultsBar* bar = panel->resultsBar;
    ASSERT_TRUE(bar->legendVisible);
    ASSERT_GT(bar->playback.FrameCount(), 0);
    ASSERT_TRUE(bar->timelineRow->IsShown());

    Generate();
    Settle(100);
    EXPECT_FALSE(panel->state.flowResultValid);
    EXPECT_FALSE(panel->previewCanvas->resultViewActive);
    EXPECT_FALSE(bar->legendVisible);
    EXPECT_EQ(bar->playback.FrameCount(), 0);
    EXPECT_FALSE(bar->timelineRow->IsShown());
}

TEST_F(Flow25ViewsPage, ScreenshotsOfEveryView) {
    Solve(true, true);
    ASSERT_TRUE(panel->state.flowResult.packed) << panel->state.flowResult.packMessage;
    ASSERT_EQ(panel->state.warpage.status, 1);
    FlowResultsBar* bar = panel->resultsBar;
    int halfFilled = 0;
    while (size_t(halfFilled) + 1 < panel->state.flowResult.frames.size() &&
           panel->state.flowResult.frames[size_t(halfFilled)].fillFraction < 0.5f)
        ++halfFilled;
    const char* names[] = {"gap",      "fill-time", "pressure",  "front-temp", "frozen-layer", "melt-temp",
                           "welds",    "shrinkage", "eject",     "warp-deflection", "warp-shape"};
    for (int view = 6; view <= 16; ++view) {
        Select(view);
        EXPECT_TRUE(panel->previewCanvas->resultViewActive) << view;
        EXPECT_TRUE(bar->legendVisible) << view;
        const MidplaneView record = BuildMidplaneView(panel->state, view);
        EXPECT_EQ(bar->legendView->spec.title, record.legend.title) << view;
        // The feed network over views 6 to 14 (and the features over 12), the outline over 15 and 16.
        EXPECT_TRUE(panel->previewCanvas->polylinesVisible) << view;
        size_t sets = 0;
        for (const PolylineSet& p : record.polylines) sets += !p.vertices.empty();
        EXPECT_EQ(panel->previewCanvas->polylineSets.size(), sets) << view;
        if (view >= 15) EXPECT_EQ(sets, 1u);
        const bool plays = view >= 7 && view <= 12;
        EXPECT_EQ(bar->timelineRow->IsShown(), plays) << view;
        if (plays) {
            // Mid-play, half way through the fill: from two frames before, two ticks in.
            bar->SeekFrame(std::max(halfFilled - 2, 0));
            SendButtonClickEvent(bar->playButton);
            SettleUntil([&] { return bar->playback.Position() >= halfFilled; }, 3000);
            // Several ticks may fall in one turn of a loaded event loop, up to the end state,
            // which the view shows as the final result (frame -1): the view follows the
            // position the bar holds, wherever the timer has taken it.
            EXPECT_GE(bar->playback.Position(), halfFilled);
            EXPECT_EQ(panel->state.currentFrame,
                      OverlayFrameFromBar(bar->playback.Position(), bar->playback.FrameCount()));
        }
        Shoot(std::string("flow25-") + std::to_string(view) + "-" + names[view - 6]);
        bar->StopPlayback();
        bar->SeekFrame(bar->playback.FrameCount());
    }
}

}  // namespace
