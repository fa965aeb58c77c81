#include "app/MainFrame.h"
#include "app/MyApp.h"

#include <fstream>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "app/tests/AppTestSupport.h"
#include "documents/tests/TempSettingsFolder.h"
#include "geometry/Mesh.h"
#include "viewport/GLCanvas.h"
#include "scene/MeshExport.h"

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
