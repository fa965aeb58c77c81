#include "app/MainFrame.h"
#include "app/MyApp.h"

#include <fstream>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "documents/tests/TempSettingsFolder.h"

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
    frame->Destroy();
}

TEST_F(Startup, DeletedFixtureFileStartsLikeNone) {
    WriteCfg("lastFixture=" + Folder() + "/gone.fixture\n");
    MainFrame* frame = Open();
    EXPECT_EQ(frame->StartupPromptCount(), 1);
    EXPECT_TRUE(frame->GetFixture().fixturePath.empty());
    frame->Destroy();
}

TEST_F(Startup, ReadableFixtureOpensWithoutThePicker) {
    for (const char* half : {"a.stl", "b.stl"}) std::ofstream(Folder() + "/" + half) << "solid x\nendsolid x\n";
    const std::string fixture = Folder() + "/two.fixture";
    std::ofstream(fixture) << "[fixture]\nmodelA = a.stl\nmodelB = b.stl\n";
    WriteCfg("lastFixture=" + fixture + "\n");
    MainFrame* frame = Open();
    EXPECT_EQ(frame->StartupPromptCount(), 0);
    EXPECT_EQ(frame->GetFixture().fixturePath, fixture);
    EXPECT_FALSE(frame->GetFixture().modelA.empty());
    frame->Destroy();
}
