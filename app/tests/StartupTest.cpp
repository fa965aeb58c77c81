/*
 * Opens the main window through the program's own startup call and checks which fixture it ends up
 * with, whether the picker ran and what is remembered for next time. A test first prepares the
 * settings and model files it needs and installs its dialog or prompt hooks, because startup
 * consults them. It then opens the window, lets the queued picker run and reads the result from
 * the frame, its canvas and the settings. The hooks outlive a single window, so tests that replace
 * them put a neutral one back before their locals go out of scope.
 */
#include "app/MainFrame.h"
#include "app/MyApp.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>

#include "app/tests/AppTestSupport.h"
#include "documents/tests/TempSettingsFolder.h"
#include "geometry/Mesh.h"
#include "viewport/GLCanvas.h"
#include "scene/MeshExport.h"
#include "documents/Settings.h"
#include "fixture/FixtureAuthoring.h"
#include "fixture/gui/FixturePrompts.h"
#include "fixture/gui/StartupDialog.h"

namespace {

class Startup : public TempSettingsFolder {
protected:
    // Opens the window as the program does and lets queued calls run.
    MainFrame* Open() {
        MainFrame* frame = OpenMainWindow();
        // The picker is queued while the window opens, so without this the frame would come back
        // before any choice was made.
        wxTheApp->ProcessPendingEvents();
        return frame;
    }
    std::string Folder() const { return SettingsFolder(); }
};

}  // namespace

TEST_F(Startup, NoRememberedFixtureQueuesThePicker) {
    MainFrame* frame = Open();
    EXPECT_EQ(frame->StartupPromptCount(), 1);
    EXPECT_EQ(frame->GetFixture().kind, FixtureKind::Files);
    EXPECT_TRUE(frame->GetFixture().modelA.empty());
    EXPECT_TRUE(frame->GetCanvas()->fixtures.empty());
    frame->Destroy();
}

TEST_F(Startup, DeletedFixtureFileStartsLikeNone) {
    WriteCfg("lastFixture=" + Folder() + "/gone.fixture\n");
    MainFrame* frame = Open();
    EXPECT_EQ(frame->StartupPromptCount(), 1);
    EXPECT_TRUE(frame->GetFixture().fixturePath.empty());
    frame->Destroy();
}

TEST_F(Startup, ReadableFixtureOpensWithItsBodiesAndWithoutThePicker) {
    // The two boxes meet at y = 0: this one spans 0 to 30, the next -30 to 0.
    ASSERT_TRUE(WriteBinaryStl(Folder() + "/a.stl", MakeBoxMesh({-50, 0, -50}, {50, 30, 50})));
    ASSERT_TRUE(WriteBinaryStl(Folder() + "/b.stl", MakeBoxMesh({-50, -30, -50}, {50, 0, 50})));
    // Drops what earlier tests recorded, so the emptiness check below covers this opening alone.
    RecordedPrompts().clear();
    const std::string fixture = Folder() + "/two.fixture";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // window reads it. The bare model names refer to files beside the fixture.
    std::ofstream(fixture) << "[fixture]\nmodelA = a.stl\nmodelB = b.stl\n";
    WriteCfg("lastFixture=" + fixture + "\n");
    MainFrame* frame = Open();
    EXPECT_EQ(frame->StartupPromptCount(), 0);
    EXPECT_EQ(frame->GetFixture().fixturePath, fixture);
    EXPECT_FALSE(frame->GetFixture().modelA.empty());
    ASSERT_EQ(frame->GetCanvas()->fixtures.size(), 2u);
    // The streamed message is evaluated only on failure, when the list has a front element.
    EXPECT_TRUE(RecordedPrompts().empty()) << RecordedPrompts().front().text;
    frame->Destroy();
}

TEST_F(Startup, ThePickedFixtureFileIsInstalledAndRemembered) {
    ASSERT_TRUE(WriteBinaryStl(Folder() + "/a.stl", MakeBoxMesh({-50, 0, -50}, {50, 30, 50})));
    ASSERT_TRUE(WriteBinaryStl(Folder() + "/b.stl", MakeBoxMesh({-50, -30, -50}, {50, 0, 50})));
    const std::string fixtures = Folder() + "/fixtures";
    std::filesystem::create_directories(fixtures);
    const std::string file = fixtures + "/Picked.fixture";
    // Full paths, because the models lie one folder above the fixture file.
    std::ofstream(file) << "[fixture]\nmodelA = " << Folder() << "/a.stl\nmodelB = " << Folder()
                        << "/b.stl\n[grid_defaults]\nspacing = 25\n";
    OverrideFixturesFolder(fixtures);
    int pickerRuns = 0;
    FixtureWindowPrompts().runModal = [&](wxDialog& d) {
        // The hook receives other dialogs too; those are cancelled and not counted.
        auto* picker = dynamic_cast<StartupDialog*>(&d);
        if (!picker) return int(wxID_CANCEL);
        ++pickerRuns;
        picker->LoadSelection(2);
        return int(wxID_OK);
    };
    MainFrame* frame = Open();
    // The previous hook holds a reference to the local counter and must not outlive this test.
    FixtureWindowPrompts().runModal = [](wxDialog&) { return int(wxID_CANCEL); };
    OverrideFixturesFolder({});
    EXPECT_EQ(pickerRuns, 1);
    EXPECT_EQ(GetLastFixture(), file);
    EXPECT_EQ(frame->GetFixture().fixturePath, file);
    EXPECT_EQ(frame->GetCanvas()->fixtures.size(), 2u);
    EXPECT_EQ(frame->GetGridSettings().spacing, 25.0f) << "the fixture's grid defaults";
    // The spacing of 25 has to reach the canvas's own settings as well as the frame's.
    EXPECT_EQ(frame->GetCanvas()->gridSettings.spacing, 25.0f);
    frame->Destroy();
}

TEST_F(Startup, APickedBoxIsInstalledButNotRemembered) {
    FixtureWindowPrompts().runModal = [](wxDialog& d) {
        auto* picker = dynamic_cast<StartupDialog*>(&d);
        if (!picker) return int(wxID_CANCEL);
        picker->LoadSelection(0);
        // Changed after the selection is loaded, so that loading cannot replace it.
        picker->selectedFixture.allowPerimeterInjection = true;
        return int(wxID_OK);
    };
    MainFrame* frame = Open();
    FixtureWindowPrompts().runModal = [](wxDialog&) { return int(wxID_CANCEL); };
    EXPECT_EQ(frame->GetFixture().kind, FixtureKind::Parametric);
    // A box has no file behind it, so there is no path to remember.
    EXPECT_TRUE(GetLastFixture().empty());
    EXPECT_EQ(frame->GetCanvas()->fixtures.size(), 2u);
    frame->Destroy();
}

TEST_F(Startup, AFolderInTheSettingsFilesPlaceGivesOneBoxOverTheWindowAndThenThePicker) {
    // A directory at this path can be neither read nor written as a settings file.
    std::filesystem::create_directories(CfgPath());
    struct Box {
        std::string title, text;
        bool windowOnScreen = false;
        int pickersBefore = 0;
    };
    std::vector<Box> boxes;
    MainFrame* frame = nullptr;
    ShellPrompts prompts = DefaultShellPrompts();
    prompts.message = [&](PromptIcon, const wxString& title, const wxString& text) {
        // The frame pointer is still null until the open call returns, so a box shown during it
        // would record false and -1 and fail the checks below.
        boxes.push_back({title.utf8_string(), text.utf8_string(), frame && gtk_widget_get_mapped(frame->GetHandle()),
                         frame ? frame->StartupPromptCount() : -1});
    };
    MainFrame::ShellPromptsOverride() = prompts;
    // Called directly instead of through the helper, so the picker count can be checked before
    // queued calls run.
    frame = OpenMainWindow();
    MainFrame::ShellPromptsOverride().reset();
    // Destroyed however the test ends: its prompts point into this test's frame.
    const std::unique_ptr<MainFrame, void (*)(MainFrame*)> owner(frame, [](MainFrame* f) {
        f->Destroy();
        // Destroying a top-level window only schedules its deletion; this carries it out while the
        // locals its prompts refer to still exist.
        wxTheApp->ProcessPendingEvents();
    });
    EXPECT_EQ(frame->StartupPromptCount(), 0) << "the picker waits for the box";
    // The box comes once the window is framed, or after the waiter's own time limit.
    const wxLongLong end = wxGetLocalTimeMillis() + 30000;
    // Real time has to pass with events handled for the window to appear; the limit keeps a
    // missing box from hanging the run.
    while (boxes.empty() && wxGetLocalTimeMillis() < end) {
        wxYield();
        wxMilliSleep(10);
    }
    wxTheApp->ProcessPendingEvents();
    // The saves that follow fail for the same reason: no second box.
    frame->SaveSetting("updateLastCheck", "1");
    frame->SaveSetting("lastFixture", Folder() + "/x.fixture");
    // Stops the test here on a wrong count, since the lines below index the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Settings");
    EXPECT_NE(boxes[0].text.find("it is a folder"), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("cannot save its settings there either"), std::string::npos) << boxes[0].text;
    EXPECT_TRUE(boxes[0].windowOnScreen) << "the box waits for the window it is centred on";
    EXPECT_EQ(boxes[0].pickersBefore, 0);
    EXPECT_EQ(frame->StartupPromptCount(), 1) << "the picker comes after the box";
}
