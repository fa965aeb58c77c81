// The Casting page in the main window: the hand-over after Generate Mould, the flush when
// the Casting perspective is shown, and the ribbon's "Generate Mould Casts"; end to end on
// a STEP plate in a parametric box, photographed before and after the casts.
#include "viewport/GLCanvas.h"  // epoxy first

#include "app/MainFrame.h"
#include "app/tests/ShellTestSupport.h"
#include "app/MouldExports.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/checkbox.h>
#include <wx/scrolwin.h>
#include <wx/simplebook.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include "analysis/gui/PreviewPanel.h"
#include "geometry/MeshBooleans.h"
#include "geometry/SolidShapes.h"
#include "mould/ui/CastingPanel.h"
#include "scene/StepExport.h"
#include "ui/OwnerDrawnButtons.h"

#include "ui/tests/ScreenCapture.h"  // last: X11 names

namespace fs = std::filesystem;

namespace {

using shelltest::Settle;
using shelltest::FrameDeleter;

void Tick(wxCheckBox* box, bool on) {
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(on ? 1 : 0);
    box->HandleWindowEvent(event);
}

void Press(wxWindow* window) {
    wxCommandEvent event(window->IsKindOf(wxCLASSINFO(wxToggleButton)) ? wxEVT_TOGGLEBUTTON : wxEVT_BUTTON,
                         window->GetId());
    event.SetEventObject(window);
    if (auto* toggle = dynamic_cast<wxToggleButton*>(window)) {
        toggle->SetValue(!toggle->GetValue());
        event.SetInt(toggle->GetValue() ? 1 : 0);
    }
    window->HandleWindowEvent(event);
}

void ShowPerspective(MainFrame* frame, int id) {
    wxCommandEvent event(wxEVT_BUTTON, id);
    frame->ProcessWindowEvent(event);
}

// Every shown control under `root` that the toolkit does not show where the layout put
// it: one the layout moved or grew but the toolkit never laid out again.
std::vector<std::string> ControlsShownAwayFromTheirLayout(wxWindow* root) {
    std::vector<std::string> stale;
    for (wxWindow* child : root->GetChildren()) {
        if (!child->IsShown()) continue;
        GtkAllocation a{};
        gtk_widget_get_allocation(child->GetHandle(), &a);
        const wxRect r = child->GetRect();
        if (a.x != r.x || a.y != r.y || a.width != r.width || a.height != r.height)
            stale.push_back((wxString(child->GetClassInfo()->GetClassName()) + " '" + child->GetLabel() +
                             wxString::Format("' laid out at %d,%d %dx%d, shown at %d,%d %dx%d", r.x, r.y,
                                              r.width, r.height, a.x, a.y, a.width, a.height))
                                .utf8_string());
        for (const std::string& inner : ControlsShownAwayFromTheirLayout(child)) stale.push_back(inner);
    }
    return stale;
}

struct Box {
    PromptIcon icon;
    std::string title, text;
};

FixtureDefinition ParametricBox() {
    FixtureDefinition box;
    box.kind = FixtureKind::Parametric;
    box.size = {100.0f, 60.0f, 100.0f};
    return box;
}

TEST(CastingCommands, HandOverFlushOnEntryAndTheRibbonButton) {
    std::unique_ptr<MainFrame, FrameDeleter> frame(new MainFrame(ParametricBox()));
    frame->Show();
    Settle(300);
    CastingPanel* page = frame->GetCastingPanel();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(frame->GetBook()->GetPageCount(), 3u);
    EXPECT_EQ(frame->GetBook()->GetPage(2), page);
    EXPECT_EQ(page->host, frame.get());
    std::vector<Box> boxes;
    page->prompts.showProgress = false;
    page->prompts.message = [&](PromptIcon icon, const wxString& title, const wxString& text) {
        boxes.push_back({icon, title.utf8_string(), text.utf8_string()});
    };

    // No halves: nothing is handed over.
    GLCanvas* canvas = frame->GetCanvas();
    EXPECT_FALSE(frame->HandGenerationToCasting());
    EXPECT_FALSE(page->dirty);

    // Outputs with a cast body: the page takes the cast body, not the shot.
    MouldOutputs& out = canvas->mouldOutputs;
    out.halfMeshes = {MakeBoxMesh({-30, 0, -30}, {30, 20, 30}), MakeBoxMesh({-30, -20, -30}, {30, 0, 30})};
    out.shotMesh = MakeBoxMesh({-5, -3, -5}, {5, 3, 5});
    out.shotPresent = true;
    out.castMesh = MakeBoxMesh({-6, -4, -6}, {6, 4, 6});
    out.castPresent = true;
    PointFeature indexer;
    indexer.point = {20, 0, 20};
    canvas->indexers.push_back(indexer);
    canvas->meshToolpath = true;
    ASSERT_EQ(frame->GetPerspective(), Perspective::Prepare);
    EXPECT_TRUE(frame->HandGenerationToCasting());
    EXPECT_TRUE(page->hasShot);
    EXPECT_FALSE(page->hasShotShape);
    bool seen = false;
    glm::vec3 lo{0.0f}, hi{0.0f};
    page->shotMesh.ExpandBounds(lo, hi, seen);
    EXPECT_EQ(hi, glm::vec3(6, 4, 6));
    EXPECT_EQ(page->halvesMin, glm::vec3(-30, -20, -30));
    EXPECT_EQ(page->indexers, std::vector<glm::vec3>{glm::vec3(20, 0, 20)});
    EXPECT_EQ(page->fixtureKind, 1);
    EXPECT_TRUE(page->meshOnly);

    // Prepare is shown: the shot waits for the Casting perspective, and comes once.
    Settle(100);
    EXPECT_TRUE(page->canvas->overlays.empty());
    GridSettings grid = frame->GetGridSettings();
    ShowPerspective(frame.get(), kIdPerspectiveCasting);
    Settle(200);
    ASSERT_EQ(frame->GetPerspective(), Perspective::Casting);
    ASSERT_EQ(page->canvas->overlays.size(), 1u);
    EXPECT_EQ(page->canvas->overlays[0].name, "Cast Shot Body");
    EXPECT_EQ(page->canvas->gridSettings.sizeX, grid.sizeX);
    EXPECT_EQ(page->canvas->gridSettings.spacing, grid.spacing);
    ShowPerspective(frame.get(), kIdPerspectivePrepare);
    ShowPerspective(frame.get(), kIdPerspectiveCasting);
    Settle(150);
    EXPECT_EQ(page->canvas->overlays.size(), 1u);

    // Export Casts before any cast: the export says there is nothing to write.
    std::vector<Box> shellBoxes;
    frame->prompts.message = [&](PromptIcon icon, const wxString& title, const wxString& text) {
        shellBoxes.push_back({icon, title.utf8_string(), text.utf8_string()});
    };
    frame->SetMouldGenerationState(UpToDate);
    RoundedButton* exportCasts = frame->GetExportCastsButton();
    ASSERT_TRUE(exportCasts->IsShown());
    ASSERT_TRUE(exportCasts->IsEnabled());
    SendButtonClickEvent(exportCasts);
    ASSERT_EQ(shellBoxes.size(), 1u);
    EXPECT_EQ(shellBoxes[0].title, "Export Mould Casts");
    EXPECT_EQ(shellBoxes[0].text, NoMouldCastsText());

    // The ribbon's button runs the page's generator.
    RoundedButton* generate = frame->GetGenerateCastsButton();
    ASSERT_TRUE(generate->IsShown());
    ASSERT_TRUE(generate->IsEnabled());
    SendButtonClickEvent(generate);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "No cast parts were enabled.");
    Tick(page->baseUi.enableBox, true);
    SendButtonClickEvent(generate);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text.rfind("Generated 2 cast bodies.", 0), 0u) << boxes[1].text;
    EXPECT_EQ(page->castBodies.size(), 2u);
    EXPECT_EQ(page->canvas->overlays.size(), 3u);

    // The indexer socket's radius is the card's r + c, read through the window. The
    // bottom base: slab 80 x 5 x 80, the cast body's lower part 12 x 4 x 12 and the
    // socket sphere's lower half below the parting plane.
    auto bottomBaseVolume = [&] {
        EXPECT_EQ(page->castBodies.at(1).key, "bottom_base");
        return MeshVolume(IndexedMesh::FromTriMesh(page->castBodies.at(1).mesh));
    };
    constexpr double kPi = 3.14159265358979323846;
    const double withoutSocket = 80.0 * 5 * 80 + 12.0 * 4 * 12;
    auto halfSphere = [&](double r) { return 2.0 / 3.0 * kPi * r * r * r; };
    EXPECT_NEAR(bottomBaseVolume(), withoutSocket + halfSphere(3.1), 0.05 * halfSphere(3.1));
    frame->GetCards().indexerRadius->ChangeValue("2");
    frame->GetCards().indexerTolerance->ChangeValue("0.5");
    SendButtonClickEvent(generate);
    EXPECT_NEAR(bottomBaseVolume(), withoutSocket + halfSphere(2.5), 0.05 * halfSphere(2.5));
}

// The real window: a STEP plate with a sprue in a parametric box, Generate Mould, then
// the Casting page with both cards on, before and after "Generate Mould Casts".
// The Casting page is first shown long after the window was built; a card ticked and
// opened then shows its rows and keeps its "Settings" link where the layout puts them.
TEST(CastingCommands, OpenedCardIsShownWhereItIsLaidOut) {
    std::unique_ptr<MainFrame, FrameDeleter> frame(new MainFrame(ParametricBox()));
    frame->SetSize(1200, 800);
    frame->Show();
    Settle(300);
    ShowPerspective(frame.get(), kIdPerspectiveCasting);
    Settle(300);
    CastingPanel* page = frame->GetCastingPanel();
    ASSERT_NE(page, nullptr);
    for (CastingPanel::PartUI* ui : {&page->baseUi, &page->wallsUi}) {
        Tick(ui->enableBox, true);
        Settle(100);
        Press(ui->settingsToggle);
        Settle(300);
        ASSERT_TRUE(ui->settingsPanel->IsShown());
        for (const std::string& control : ControlsShownAwayFromTheirLayout(page)) ADD_FAILURE() << control;
    }
    SaveScreenArea(frame->GetScreenRect(), PLENVOX_SCREENSHOT_DIR "/casting-cards-opened.png");

    // The same holds on the Preview page, shown for the first time after the Casting page.
    ShowPerspective(frame.get(), kIdPerspectivePreview);
    Settle(300);
    PreviewPanel* preview = frame->GetPreviewPanel();
    ASSERT_NE(preview, nullptr);
    ASSERT_FALSE(preview->cardToggles.empty());
    Press(preview->cardToggles.front());
    Settle(300);
    EXPECT_FALSE(preview->cardBodies.front()->IsShown());
    for (const std::string& control : ControlsShownAwayFromTheirLayout(preview)) ADD_FAILURE() << control;

    // A scrolled card list counts as in step: positions are read relative to the scrolled view.
    ShowPerspective(frame.get(), kIdPerspectivePrepare);
    Settle(200);
    std::function<wxScrolledWindow*(wxWindow*)> findList = [&](wxWindow* w) -> wxScrolledWindow* {
        if (auto* scrolled = dynamic_cast<wxScrolledWindow*>(w)) return scrolled;
        for (wxWindow* child : w->GetChildren())
            if (wxScrolledWindow* found = findList(child)) return found;
        return nullptr;
    };
    wxScrolledWindow* list = findList(frame->GetLeftPanel());
    ASSERT_NE(list, nullptr);
    list->Scroll(0, 40);
    Settle(300);
    int x = 0, y = 0;
    list->GetViewStart(&x, &y);
    EXPECT_GT(y, 0);
    for (const std::string& control : ControlsShownAwayFromTheirLayout(frame->GetLeftPanel()))
        ADD_FAILURE() << control;
}

TEST(CastingCommands, CastsAroundAGeneratedStepPlate) {
    const fs::path dir = fs::temp_directory_path() / ("plenvox-casting-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path plate = dir / "plate.step";
    std::string message;
    ASSERT_TRUE(WriteStepFile(MakeBoxShape({-20, -3, -15}, {20, 3, 15}), plate.string(), message)) << message;

    std::unique_ptr<MainFrame, FrameDeleter> frame(new MainFrame(ParametricBox()));
    frame->SetSize(1280, 820);
    frame->Show();
    Settle(400);
    GLCanvas* canvas = frame->GetCanvas();
    canvas->prompts.showProgress = false;
    canvas->prompts.message = [](PromptIcon, const wxString&, const wxString&) {};
    canvas->ImportModel(plate.string(), false);
    ASSERT_EQ(canvas->objects.size(), 1u);
    canvas->sprue.hasPoint = true;
    canvas->sprue.pathStart = glm::vec3(0, 30, 0);
    canvas->sprue.pathEnd = glm::vec3(0, 0, 0);
    canvas->sprue.radius = 2.0f;
    canvas->sprue.draftAngleDeg = 0.0f;
    canvas->sprue.coldSlugDepth = 3.0f;
    PointFeature indexer;
    indexer.point = {35, 0, 35};
    canvas->indexers.push_back(indexer);
    SendButtonClickEvent(frame->GetGenerateMouldButton());
    Settle(300);
    ASSERT_EQ(canvas->lastMouldStatus, MouldStatus::Generated);
    ASSERT_FALSE(canvas->meshToolpath);

    CastingPanel* page = frame->GetCastingPanel();
    std::vector<Box> boxes;
    page->prompts.showProgress = true;  // the real progress dialog, closed at its maximum
    page->prompts.message = [&](PromptIcon icon, const wxString& title, const wxString& text) {
        boxes.push_back({icon, title.utf8_string(), text.utf8_string()});
    };
    EXPECT_TRUE(page->hasShotShape);
    ShowPerspective(frame.get(), kIdPerspectiveCasting);
    Settle(300);
    ASSERT_EQ(page->canvas->overlays.size(), 1u);
    Tick(page->baseUi.enableBox, true);
    Tick(page->wallsUi.enableBox, true);
    Press(page->baseUi.settingsToggle);
    Settle(300);
    Press(page->wallsUi.settingsToggle);
    Settle(400);
    SaveScreenArea(frame->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/casting-page-before.png");

    SendButtonClickEvent(frame->GetGenerateCastsButton());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Generate Mould Casts");
    EXPECT_EQ(boxes[0].text.rfind("Generated 10 cast bodies.\n\nBase: Flange, 5 mm thick, +10 mm flange/side "
                                  "(shot halves fused)\nWalls: Clover, 5 mm thick",
                                  0),
              0u)
        << boxes[0].text;
    ASSERT_EQ(page->castBodies.size(), 6u);
    for (const CastBody& body : page->castBodies) EXPECT_TRUE(body.isBrep) << body.key;
    for (const CastPiece& piece : CastBodiesForExport(page->castBodies)) {
        EXPECT_TRUE(piece.isBrep) << piece.key;
        EXPECT_FALSE(piece.solid.IsNull()) << piece.key;
    }
    EXPECT_EQ(page->canvas->overlays.size(), 11u);
    // Close the cards again so both expanded groups fit on the screen.
    Press(page->baseUi.settingsToggle);
    Settle(300);
    Press(page->wallsUi.settingsToggle);
    for (wxPanel* group : page->groupPanels) Press(group->FindWindow("castGroupExpand"));
    Settle(500);
    for (wxPanel* group : page->groupPanels) EXPECT_TRUE(group->FindWindow("castGroupBodies")->IsShown());
    SaveScreenArea(frame->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/casting-page-after.png");

    // Export Casts writes one STEP file per cast, named after its key.
    std::vector<Box> shellBoxes;
    frame->prompts.message = [&](PromptIcon icon, const wxString& title, const wxString& text) {
        shellBoxes.push_back({icon, title.utf8_string(), text.utf8_string()});
    };
    frame->prompts.chooseFile = [&](const FileRequest&) { return wxString::FromUTF8((dir / "mould.step").string()); };
    SendButtonClickEvent(frame->GetExportCastsButton());
    ASSERT_EQ(shellBoxes.size(), 1u);
    EXPECT_EQ(shellBoxes[0].title, "Export Complete");
    EXPECT_EQ(shellBoxes[0].text, "Exported 6 cast bodies (STEP).");
    for (const char* key : {"top_base", "bottom_base", "wall_zmin", "wall_zmax", "wall_xmax", "wall_xmin"}) {
        const fs::path file = dir / ("mould_" + std::string(key) + ".step");
        EXPECT_TRUE(fs::exists(file)) << file;
        EXPECT_GT(fs::exists(file) ? fs::file_size(file) : 0u, 1000u) << file;
    }

    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
