#include "app/MainFrame.h"
#include "app/MyApp.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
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
    ASSERT_TRUE(WriteBinaryStl(Folder() + "/a.stl", MakeBoxMesh({-50, 0, -50}, {50, 30, 50})));
    ASSERT_TRUE(WriteBinaryStl(Folder() + "/b.stl", MakeBoxMesh({-50, -30, -50}, {50, 0, 50})));
    RecordedPrompts().clear();
    const std::string fixture = Folder() + "/two.fixture";
    std::ofstream(fixture) << "[fixture]\nmodelA = a.stl\nmodelB = b.stl\n";
    WriteCfg("lastFixture=" + fixture + "\n");
    MainFrame* frame = Open();
    EXPECT_EQ(frame->StartupPromptCount(), 0);
    EXPECT_EQ(frame->GetFixture().fixturePath, fixture);
    EXPECT_FALSE(frame->GetFixture().modelA.empty());
    ASSERT_EQ(frame->GetCanvas()->fixtures.size(), 2u);
    EXPECT_TRUE(RecordedPrompts().empty()) << RecordedPrompts().front().text;
    frame->Destroy();
}

TEST_F(Startup, ThePickedFixtureFileIsInstalledAndRemembered) {
    ASSERT_TRUE(WriteBinaryStl(Folder() + "/a.stl", MakeBoxMesh({-50, 0, -50}, {50, 30, 50})));
    ASSERT_TRUE(WriteBinaryStl(Folder() + "/b.stl", MakeBoxMesh({-50, -30, -50}, {50, 0, 50})));
    const std::string fixtures = Folder() + "/fixtures";
    std::filesystem::create_directories(fixtures);
    const std::string file = fixtures + "/Picked.fixture";
    std::ofstream(file) << "[fixture]\nmodelA = " << Folder() << "/a.stl\nmodelB = " << Folder()
                        << "/b.stl\n[grid_defaults]\nspacing = 25\n";
    OverrideFixturesFolder(fixtures);
    int pickerRuns = 0;
    FixtureWindowPrompts().runModal = [&](wxDialog& d) {
        auto* picker = dynamic_cast<StartupDialog*>(&d);
        if (!picker) return int(wxID_CANCEL);
        ++pickerRuns;
        picker->LoadSelection(2);
        return int(wxID_OK);
    };
    MainFrame* frame = Open();
    FixtureWindowPrompts().runModal = [](wxDialog&) { return int(wxID_CANCEL); };
    OverrideFixturesFolder({});
    EXPECT_EQ(pickerRuns, 1);
    EXPECT_EQ(GetLastFixture(), file);
    EXPECT_EQ(frame->GetFixture().fixturePath, file);
    EXPECT_EQ(frame->GetCanvas()->fixtures.size(), 2u);
    EXPECT_EQ(frame->GetGridSettings().spacing, 25.0f) << "the fixture's grid defaults";
    EXPECT_EQ(frame->GetCanvas()->gridSettings.spacing, 25.0f);
    frame->Destroy();
}

TEST_F(Startup, APickedBoxIsInstalledButNotRemembered) {
    FixtureWindowPrompts().runModal = [](wxDialog& d) {
        auto* picker = dynamic_cast<StartupDialog*>(&d);
        if (!picker) return int(wxID_CANCEL);
        picker->LoadSelection(0);
        picker->selectedFixture.allowPerimeterInjection = true;
        return int(wxID_OK);
    };
    MainFrame* frame = Open();
    FixtureWindowPrompts().runModal = [](wxDialog&) { return int(wxID_CANCEL); };
    EXPECT_EQ(frame->GetFixture().kind, FixtureKind::Parametric);
    EXPECT_TRUE(GetLastFixture().empty());
    EXPECT_EQ(frame->GetCanvas()->fixtures.size(), 2u);
    frame->Destroy();
}
