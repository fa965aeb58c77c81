// End to end in the main window: a plate with a sprue and a gate generated and run from
// the Hele-Shaw 2.5D card, then its result views: scrubbing and Play move the shown frame
// and the field on the canvas, and every view 6 to 16 is drawn with its legend.
#include "viewport/GLCanvas.h"  // epoxy first

#include "app/MainFrame.h"
#include "app/tests/ShellTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <unistd.h>

#include "analysis/AnalysisPrompts.h"
#include "analysis/Flow25Views.h"
#include "analysis/SimViews.h"
#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/PreviewPanel.h"
#include "analysis/gui/tests/PreviewTestSupport.h"
#include "materials/MaterialLibrary.h"
#include "ui/OwnerDrawnButtons.h"

#include "ui/tests/ScreenCapture.h"  // last: X11 names

namespace fs = std::filesystem;

namespace {

using shelltest::FrameDeleter;

void WritePlateStl(const fs::path& path, const glm::vec3& lo, const glm::vec3& hi) {
    const IndexedMesh box = MakeBoxMeshIndexed(lo, hi);
    std::ofstream out(path);
    out << "solid plate\n";
    for (size_t t = 0; t + 2 < box.indices.size(); t += 3) {
        glm::vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = box.indices[t + size_t(k)];
            p[k] = {box.vertices[3 * v], box.vertices[3 * v + 1], box.vertices[3 * v + 2]};
        }
        const glm::vec3 n = glm::normalize(glm::cross(p[1] - p[0], p[2] - p[0]));
        out << "facet normal " << n.x << " " << n.y << " " << n.z << "\nouter loop\n";
        for (const glm::vec3& q : p) out << "vertex " << q.x << " " << q.y << " " << q.z << "\n";
        out << "endloop\nendfacet\n";
    }
    out << "endsolid plate\n";
}

/// Colour and index count of every group the preview canvas holds.
std::vector<std::pair<glm::vec3, int32_t>> Drawn(const PreviewPanel* page) {
    std::vector<std::pair<glm::vec3, int32_t>> out;
    for (const ResultColourGroup& g : page->previewCanvas->resultGroups) out.emplace_back(g.colour, g.count);
    return out;
}

/// The headless view's groups at the page's frame, as the canvas keeps them.
std::vector<std::pair<glm::vec3, int32_t>> Expected(const PreviewPanel* page, int view) {
    const MidplaneView v = BuildMidplaneView(page->state, view);
    std::vector<std::pair<glm::vec3, int32_t>> out;
    for (const ResultGroup& g : DrawableResultGroups(v.mesh.groups, v.mesh.vertices.size() / 6))
        out.emplace_back(g.colour, int32_t(g.indices.size()));
    return out;
}

TEST(Flow25ViewsEndToEnd, RunPlateScrubPlayAndEveryView) {
    const fs::path dir = fs::temp_directory_path() / ("plenvox-flow25views-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    OverrideMaterialLibraryRoot((dir / "Materials").string());
    const fs::path plate = dir / "plate.stl";
    WritePlateStl(plate, {-20, -1.5f, -15}, {20, 1.5f, 15});

    FixtureDefinition box;
    box.kind = FixtureKind::Parametric;
    box.size = {120.0f, 60.0f, 100.0f};
    std::unique_ptr<MainFrame, FrameDeleter> frame(new MainFrame(box));
    frame->Show();
    Settle(400);
    GLCanvas* canvas = frame->GetCanvas();
    canvas->ImportModel(plate.string(), false);
    ASSERT_EQ(canvas->objects.size(), 1u);
    // The sprue beside the plate, a gate on its -x edge.
    canvas->sprue.hasPoint = true;
    canvas->sprue.pathStart = glm::vec3(-32, 30, 0);
    canvas->sprue.pathEnd = glm::vec3(-32, 0, 0);
    canvas->sprue.radius = 2.0f;
    canvas->sprue.draftAngleDeg = 0.0f;
    canvas->sprue.coldSlugDepth = 3.0f;
    canvas->sprue.hasPartingPoint = true;
    canvas->sprue.partingPos = glm::vec3(-32, 0, 0);
    canvas->AddGateFromProject({-20, 0, 0}, {-1, 0, 0}, {}, false, 0, {-20, 0, 0}, {-1, 0, 0});
    canvas->UpdateGateAnchors();
    canvas->RebuildGateBuffers();
    ASSERT_TRUE(canvas->GenerateMould());

    PreviewPanel* page = frame->GetPreviewPanel();
    ASSERT_NE(page, nullptr);
    auto* prompts = new RecordingAnalysisPrompts();
    page->prompts.reset(prompts);
    ASSERT_TRUE(frame->HandGenerationToPreview());
    Settle(300);
    for (int i = 0; i < 4; ++i) prompts->answers.push_back(true);  // "Run anyway" on fallbacks

    // Thermal, packed and warped with the generic polypropylene.
    SendButtonClickEvent(page->startButtons[2]);
    const FlowResult& result = page->state.flowResult;
    ASSERT_TRUE(page->state.flowResultValid) << result.message;
    ASSERT_TRUE(result.packed) << result.packMessage;
    ASSERT_EQ(page->state.warpage.status, 1);
    ASSERT_EQ(page->simViewerChoice->GetSelection(), int(SimView::FillTime));
    FlowResultsBar* bar = page->resultsBar;
    const int frames = int(result.frames.size());
    ASSERT_GE(frames, 4);
    EXPECT_EQ(bar->playback.FrameCount(), frames);
    EXPECT_EQ(page->state.currentFrame, -1);
    EXPECT_TRUE(page->previewCanvas->resultViewActive);
    const auto endState = Drawn(page);
    EXPECT_EQ(endState, Expected(page, 7));
    int halfFilled = 0;
    while (halfFilled + 1 < frames && result.frames[size_t(halfFilled)].fillFraction < 0.5f) ++halfFilled;

    // Scrubbing to the half-filled frame: that moment's melt on the canvas.
    bar->SeekFrame(halfFilled);
    Settle(50);
    EXPECT_EQ(page->state.currentFrame, halfFilled);
    EXPECT_EQ(Drawn(page), Expected(page, 7));
    EXPECT_NE(Drawn(page), endState);
    // "Flow pressure" keeps the frame and shows the field saved at it.
    page->simViewerChoice->SetSelection(int(SimView::Pressure));
    page->UpdateDraftOverlay();
    EXPECT_EQ(page->state.currentFrame, halfFilled);
    EXPECT_EQ(bar->legendView->spec.title, "Pressure");
    EXPECT_EQ(Drawn(page), Expected(page, 8));
    bar->SeekFrame(frames);
    Settle(50);
    EXPECT_EQ(bar->legendView->spec.title, "Pressure at ejection");

    // Play: the frame runs forward from 0 to the end state, redrawing each time.
    page->simViewerChoice->SetSelection(int(SimView::FillTime));
    page->UpdateDraftOverlay();
    std::vector<int> seen;
    bool matched = true;
    {
        BarMoveWatch watch(*bar, [&] {
            seen.push_back(page->state.currentFrame);
            matched = matched && Drawn(page) == Expected(page, 7);
        });
        SendButtonClickEvent(bar->playButton);
        ASSERT_TRUE(SettleUntil([&] { return !bar->timer.IsRunning(); }, 30000));
    }
    EXPECT_TRUE(matched) << "every frame drawn as its record";
    EXPECT_EQ(int(seen.size()), frames + 1) << "a redraw for every frame and the end state";
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), -1);
    for (size_t i = 1; i + 1 < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);

    // Every view with its legend, the shot alone and framed; the fill views mid-play around
    // the half-filled frame.
    frame->SetSize(0, 0, 1280, 1000);
    page->ShowOnlyShot();
    page->previewCanvas->camera.target = {0.0f, 0.0f, 0.0f};
    page->previewCanvas->camera.distance = 75.0f;
    Settle(300);
    const char* names[] = {"gap", "fill-time", "pressure", "front-temp", "frozen-layer", "melt-temp",
                           "welds", "shrinkage", "eject", "warp-deflection", "warp-shape"};
    for (int view = 6; view <= 16; ++view) {
        page->simViewerChoice->SetSelection(view);
        page->UpdateDraftOverlay();
        EXPECT_TRUE(page->previewCanvas->resultViewActive) << view;
        EXPECT_TRUE(bar->legendVisible) << view;
        const bool plays = view >= 7 && view <= 12;
        EXPECT_EQ(bar->timelineRow->IsShown(), plays) << view;
        if (plays) {
            bar->SeekFrame(std::max(halfFilled - 2, 0));
            SendButtonClickEvent(bar->playButton);
            SettleUntil([&] { return bar->playback.Position() >= halfFilled; }, 3000);
        }
        Settle(150);
        SaveScreenArea(frame->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/flow25-run-" +
                                                   std::to_string(view) + "-" + names[view - 6] + ".png");
        bar->StopPlayback();
        bar->SeekFrame(bar->playback.FrameCount());
    }

    OverrideMaterialLibraryRoot("");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
