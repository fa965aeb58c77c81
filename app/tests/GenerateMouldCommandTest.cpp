// The ribbon's Generate Mould in the main window: a refused run leaves the state and page alone,
// a generated one marks the mould up to date and shows the Preview page with the outputs.
#include "viewport/GLCanvas.h"  // epoxy first

#include "app/MainFrame.h"
#include "app/tests/ShellTestSupport.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/simplebook.h>

#include "analysis/AnalysisPrompts.h"
#include "analysis/gui/PreviewPanel.h"
#include "ui/OwnerDrawnButtons.h"

namespace fs = std::filesystem;

namespace {

using shelltest::Settle;
using shelltest::FrameDeleter;
using shelltest::WriteBoxStl;

TEST(GenerateMouldCommand, RefusedRunChangesNothingAndAGeneratedOneShowsPreview) {
    const fs::path dir = fs::temp_directory_path() / ("plenvox-genmould-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path plate = dir / "plate.stl";
    WriteBoxStl(plate, {-20, -3, -15}, {20, 3, 15});

    FixtureDefinition box;
    box.kind = FixtureKind::Parametric;
    box.size = {100.0f, 60.0f, 100.0f};
    std::unique_ptr<MainFrame, FrameDeleter> frame(new MainFrame(box));
    frame->Show();
    Settle(400);
    GLCanvas* canvas = frame->GetCanvas();
    canvas->prompts.showProgress = false;
    std::vector<wxString> boxes;
    canvas->prompts.message = [&](PromptIcon, const wxString& title, const wxString& text) {
        boxes.push_back(title + ": " + text);
    };
    PreviewPanel* page = frame->GetPreviewPanel();
    ASSERT_NE(page, nullptr);
    auto* pagePrompts = new RecordingAnalysisPrompts();
    page->prompts.reset(pagePrompts);
    const auto meshTest = [&] {
        wxCommandEvent event(wxEVT_MENU, kIdMeshTest);
        frame->ProcessWindowEvent(event);
    };
    RoundedButton* button = frame->GetGenerateMouldButton();
    ASSERT_TRUE(button->IsEnabled());
    ASSERT_EQ(frame->GetPerspective(), Perspective::Prepare);

    // No parts: the generator refuses, so an older mould's state and the page stay.
    ASSERT_TRUE(canvas->objects.empty());
    frame->SetMouldGenerationState(Stale);
    SendButtonClickEvent(button);
    Settle(100);
    EXPECT_EQ(canvas->lastMouldStatus, MouldStatus::Refused);
    EXPECT_FALSE(boxes.empty());
    EXPECT_EQ(frame->GetMouldGenerationState(), Stale);
    EXPECT_EQ(frame->GetPerspective(), Perspective::Prepare);
    EXPECT_NE(frame->GetBook()->GetCurrentPage(), page);
    EXPECT_TRUE(page->previewCanvas->overlays.empty());
    // The developer's mesh test reaches the page, which has no shot yet.
    meshTest();
    ASSERT_EQ(pagePrompts->boxes.size(), 1u);
    EXPECT_EQ(pagePrompts->boxes[0].text, "There is no shot to mesh. Generate the mould first.");

    // A plate with a sprue: generated, up to date, handed over and shown.
    canvas->ImportModel(plate.string(), false);
    ASSERT_EQ(canvas->objects.size(), 1u);
    canvas->sprue.hasPoint = true;
    canvas->sprue.pathStart = glm::vec3(0, 30, 0);
    canvas->sprue.pathEnd = glm::vec3(0, 0, 0);
    canvas->sprue.radius = 2.0f;
    canvas->sprue.draftAngleDeg = 0.0f;
    canvas->sprue.coldSlugDepth = 3.0f;
    boxes.clear();
    SendButtonClickEvent(button);
    Settle(300);
    EXPECT_EQ(canvas->lastMouldStatus, MouldStatus::Generated);
    EXPECT_EQ(frame->GetMouldGenerationState(), UpToDate);
    EXPECT_EQ(frame->GetPerspective(), Perspective::Preview);
    EXPECT_EQ(frame->GetBook()->GetCurrentPage(), page);
    EXPECT_EQ(page->previewCanvas->overlays.size(), 3u);  // two halves and the shot
    EXPECT_EQ(page->state.parts.size(), 1u);
    // With the shot handed over the mesh test asks for its edge length (cancelled here).
    pagePrompts->texts.push_back(std::nullopt);
    meshTest();
    EXPECT_TRUE(pagePrompts->texts.empty());
    EXPECT_EQ(pagePrompts->boxes.size(), 1u);
    // The button belongs to Prepare's ribbon.
    EXPECT_FALSE(button->IsShown());

    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
