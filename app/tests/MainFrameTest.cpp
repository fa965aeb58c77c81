/*
 * Drives a real MainFrame through button events and direct handler calls, then reads back its
 * perspective, menu bar, visible actions and canvas contents. The fixture definition passed to the
 * constructor decides whether Casting is offered and which bodies and injection points reach the
 * canvas, so several tests vary little else. Prompts land in the list behind RecordedPrompts(),
 * which is not owned by a frame; tests that inspect it clear it first, at a point chosen so that
 * only the step under test can fill it. The dropped-file sorting is also checked alone, without a
 * window.
 */
#include "app/MainFrame.h"
#include "ui/OwnerDrawnButtons.h"
#include "viewport/GLCanvas.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/simplebook.h>

#include <filesystem>

#include "app/tests/AppTestSupport.h"
#include "geometry/Mesh.h"
#include "scene/MeshExport.h"

namespace {

// Only the kind is set; size, injection points and model paths keep their defaults, which is
// enough for the window to treat Parametric and Dynamic as boxes.
FixtureDefinition BoxFixture(FixtureKind kind) {
    FixtureDefinition fd;
    fd.kind = kind;
    return fd;
}

// Which of the four ribbon actions are visible, in ribbon order.
std::vector<bool> VisibleActions(const MainFrame& f) {
    // IsShown reads the button's own flag and ignores hidden parents, so this works on frames that
    // were never put on screen.
    return {f.GetGenerateMouldButton()->IsShown(), f.GetExportMouldButton()->IsShown(),
            f.GetGenerateCastsButton()->IsShown(), f.GetExportCastsButton()->IsShown()};
}

void Click(wxWindow* w) { SendButtonClickEvent(w); }

struct FrameDeleter {
    // A top-level wx window is released with Destroy, not delete: wx puts off the deletion until
    // pending events for the window are dealt with.
    void operator()(MainFrame* f) const { f->Destroy(); }
};
using FramePtr = std::unique_ptr<MainFrame, FrameDeleter>;

}  // namespace

TEST(MainFrame, StartsInPrepareWithGenerateMouldOnly) {
    FramePtr frame(new MainFrame(FixtureDefinition()));
    EXPECT_EQ(frame->GetTitle(), "Plenvox - New Project");
    EXPECT_EQ(frame->GetPerspective(), Perspective::Prepare);
    EXPECT_EQ(frame->GetBook()->GetSelection(), 0);
    // Compares pointers: the attached bar must be the very object kept for Prepare, not one with
    // equal contents.
    EXPECT_EQ(frame->GetMenuBar(), frame->GetMenuBarFor(Perspective::Prepare));
    EXPECT_EQ(VisibleActions(*frame), (std::vector<bool>{true, false, false, false}));
    EXPECT_TRUE(frame->GetPerspectiveButton(Perspective::Prepare)->IsActive());
    EXPECT_FALSE(frame->GetPerspectiveButton(Perspective::Preview)->IsActive());
    // A file fixture without halves: Casting is not offered.
    EXPECT_FALSE(frame->GetPerspectiveButton(Perspective::Casting)->IsEnabled());
    EXPECT_EQ(frame->GetMouldGenerationState(), NotGenerated);
}

TEST(MainFrame, PerspectiveSwitchSwapsPageMenuBarAndRibbonGroup) {
    FramePtr frame(new MainFrame(BoxFixture(FixtureKind::Parametric)));
    EXPECT_TRUE(frame->GetPerspectiveButton(Perspective::Casting)->IsEnabled());

    // Prepare stands last because a new frame already starts there; after Casting, the click on it
    // is a real change back to page 0.
    struct Case {
        Perspective p;
        int page;
        std::vector<bool> actions;
    } cases[] = {
        {Perspective::Preview, 1, {false, true, false, false}},
        {Perspective::Casting, 2, {false, false, true, true}},
        {Perspective::Prepare, 0, {true, false, false, false}},
    };
    for (const Case& c : cases) {
        Click(frame->GetPerspectiveButton(c.p));
        EXPECT_EQ(frame->GetPerspective(), c.p);
        EXPECT_EQ(frame->GetBook()->GetSelection(), c.page);
        EXPECT_EQ(frame->GetMenuBar(), frame->GetMenuBarFor(c.p));
        EXPECT_EQ(VisibleActions(*frame), c.actions);
        // Checks all three buttons after each click, so a button left active from the previous
        // perspective fails as well as one that did not light up.
        for (Perspective q : {Perspective::Prepare, Perspective::Preview, Perspective::Casting})
            EXPECT_EQ(frame->GetPerspectiveButton(q)->IsActive(), q == c.p);
    }
    // The three bars are distinct objects.
    EXPECT_NE(frame->GetMenuBarFor(Perspective::Prepare), frame->GetMenuBarFor(Perspective::Preview));
    EXPECT_NE(frame->GetMenuBarFor(Perspective::Preview), frame->GetMenuBarFor(Perspective::Casting));
}

TEST(MainFrame, CastingOnlyForBoxFixtures) {
    FramePtr files(new MainFrame(FixtureDefinition()));
    wxCommandEvent e;
    // Calls the handler directly, past the disabled button, so the refusal has to come from the
    // handler itself.
    files->OnPerspectiveCasting(e);
    EXPECT_EQ(files->GetPerspective(), Perspective::Prepare);

    FramePtr dynamic(new MainFrame(BoxFixture(FixtureKind::Dynamic)));
    dynamic->OnPerspectiveCasting(e);
    EXPECT_EQ(dynamic->GetPerspective(), Perspective::Casting);
    // The fixture stops being a box while in Casting: back to Prepare.
    dynamic->SetFixtureForTest(FixtureDefinition());
    // Must follow the swap of the definition, since it judges the fixture now in place. It has to
    // bring back the page state, menu bar and ribbon group too, not just disable the button.
    dynamic->UpdateCastingAvailability();
    EXPECT_EQ(dynamic->GetPerspective(), Perspective::Prepare);
    EXPECT_EQ(dynamic->GetMenuBar(), dynamic->GetMenuBarFor(Perspective::Prepare));
    EXPECT_TRUE(dynamic->GetGenerateMouldButton()->IsShown());
    EXPECT_FALSE(dynamic->GetPerspectiveButton(Perspective::Casting)->IsEnabled());
}

TEST(MainFrame, SceneEditMakesOnlyUpToDateResultsStale) {
    FramePtr frame(new MainFrame(FixtureDefinition()));
    // With no result yet there is nothing to outdate, so the state stays NotGenerated; only
    // UpToDate turns into Stale below.
    frame->NotifySceneChanged();
    EXPECT_EQ(frame->GetMouldGenerationState(), NotGenerated);
    frame->SetMouldGenerationState(UpToDate);
    frame->NotifySceneChanged();
    EXPECT_EQ(frame->GetMouldGenerationState(), Stale);
}

TEST(MainFrame, ToastKeepsItsSizeForTheSameText) {
    FramePtr frame(new MainFrame(FixtureDefinition()));
    frame->Show();
    CanvasToast* toast = frame->GetToast();
    EXPECT_FALSE(toast->IsShown());
    toast->ShowMessage("Select body to add insert to");
    EXPECT_TRUE(toast->IsShown());
    const wxSize first = toast->GetSize();
    // The height is fixed at 38, while the width depends on the text and font, so it only gets a
    // lower bound.
    EXPECT_EQ(first.y, 38);
    EXPECT_GT(first.x, 40);
    // The odd size serves as a marker: had the next call measured the text again, the height would
    // be back at 38 instead of 10.
    toast->SetSize(wxSize(10, 10));  // a second show of the same text must not resize
    toast->ShowMessage("Select body to add insert to");
    EXPECT_EQ(toast->GetSize(), wxSize(10, 10));
    // A different text must be measured again, which takes the height from the marker's 10 back to
    // 38.
    toast->ShowMessage("Select a vent path");
    EXPECT_EQ(toast->GetSize().y, 38);
}

TEST(DroppedFiles, ExtensionsIgnoreCaseAndRejectsAreNamed) {
    const DroppedFiles a = SortDroppedFiles({"/parts/part.STEP"});
    EXPECT_EQ(a.accepted, (std::vector<wxString>{"/parts/part.STEP"}));
    EXPECT_TRUE(a.rejected.empty());

    // Accepted entries keep their full path and input order, while rejected ones are cut to the
    // file name: "/y/b.iges" becomes "b.iges". A name with no extension is rejected too.
    const DroppedFiles b = SortDroppedFiles({"/x/a.stl", "/y/b.iges", "/z/c.Obj", "/w/d.stp", "/v/noext"});
    EXPECT_EQ(b.accepted, (std::vector<wxString>{"/x/a.stl", "/z/c.Obj", "/w/d.stp"}));
    EXPECT_EQ(b.rejected, (std::vector<wxString>{"b.iges", "noext"}));
    EXPECT_EQ(UnsupportedFilesMessage({"b.iges"}),
              "The following file(s) cannot be imported (only STEP, STL and OBJ are supported):\n\n    b.iges\n");
}

TEST(MainFrame, FixtureInjectionPointsReachTheCanvas) {
    FixtureDefinition fd;
    fd.kind = FixtureKind::Parametric;
    fd.allowPerimeterInjection = true;
    fd.topInjection = TopInjectionMode::Centre;
    InjectionPoint a;
    a.label = "A";
    a.y = 30.0f;
    InjectionPoint b;
    b.label = "B";
    fd.injectionPoints = {a, b};
    FramePtr frame(new MainFrame(fd));
    GLCanvas* canvas = frame->GetCanvas();
    ASSERT_NE(canvas, nullptr);
    ASSERT_EQ(canvas->injectionPoints.size(), 2u);
    EXPECT_EQ(canvas->injectionPoints[1].label, "B");
    EXPECT_TRUE(canvas->allowPerimeterInjection);
    EXPECT_EQ(canvas->topInjection, TopInjectionMode::Centre);
    // Nobody picked a point, yet one is active: the first in the list, "A", is taken when the
    // fixture is applied.
    EXPECT_TRUE(canvas->hasActiveInjectionPoint);
    EXPECT_EQ(canvas->activeInjectionPoint.label, "A");

    // A file fixture without halves copies nothing.
    FixtureDefinition files;
    files.injectionPoints = {a};
    FramePtr empty(new MainFrame(files));
    EXPECT_TRUE(empty->GetCanvas()->injectionPoints.empty());
    EXPECT_FALSE(empty->GetCanvas()->hasActiveInjectionPoint);
}

TEST(MainFrame, FixtureBodiesOnlyForBoxesOrTwoHalfFiles) {
    struct Case {
        const char* name;
        FixtureDefinition fd;
        // Expected size of the canvas's fixtures list: a box gives two bodies, one for each mould
        // half.
        size_t bodies;
    };
    FixtureDefinition oneHalf;
    oneHalf.modelA = "/nowhere/a.stl";  // one path only: nothing is loaded, nothing reported
    std::vector<Case> cases = {
        {"default", FixtureDefinition(), 0},
        {"parametric", BoxFixture(FixtureKind::Parametric), 2},
        {"dynamic", BoxFixture(FixtureKind::Dynamic), 2},
        {"one half path", oneHalf, 0},
    };
    for (const Case& c : cases) {
        // Cleared before the frame is built, because the fixture is loaded during construction and
        // a load error would be reported there.
        RecordedPrompts().clear();
        FramePtr frame(new MainFrame(c.fd));
        EXPECT_EQ(frame->GetCanvas()->fixtures.size(), c.bodies) << c.name;
        EXPECT_TRUE(RecordedPrompts().empty()) << c.name;
    }
}

TEST(MainFrame, DroppedFilesReportTheRejectedAndImportTheRest) {
    const std::string dir = testing::TempDir() + "plenvox-drop";
    std::filesystem::create_directories(dir);
    // The accepted file has to exist and load, otherwise the object count below would fail for a
    // reason unrelated to the drop.
    ASSERT_TRUE(WriteBinaryStl(dir + "/a.stl", MakeBoxMesh({0, 0, 0}, {10, 10, 10})));
    FramePtr frame(new MainFrame(BoxFixture(FixtureKind::Parametric)));
    // Cleared after construction, so the front entry checked below comes from the drop.
    RecordedPrompts().clear();

    // A mixed drop reports the rejected file and still imports the other, and the result is true.
    // A drop with only rejected files, or an empty one, gives false.
    EXPECT_TRUE(frame->ImportDroppedFiles({wxString::FromUTF8(dir + "/a.stl"), "/x/b.iges"}));
    ASSERT_FALSE(RecordedPrompts().empty());
    EXPECT_EQ(RecordedPrompts().front().title, "Unsupported file type");
    EXPECT_NE(RecordedPrompts().front().text.find("    b.iges\n"), std::string::npos);
    ASSERT_EQ(frame->GetCanvas()->objects.size(), 1u);

    RecordedPrompts().clear();
    // Adds no object, so the canvas still holds the single body from the first drop.
    EXPECT_FALSE(frame->ImportDroppedFiles({"/x/only.iges"}));
    EXPECT_EQ(RecordedPrompts().size(), 1u);
    EXPECT_EQ(frame->GetCanvas()->objects.size(), 1u);
    EXPECT_FALSE(frame->ImportDroppedFiles({}));
}
