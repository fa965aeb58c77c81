/*
 * Checks the three menu bars of a frame against tables of labels, ids and kinds, then sends
 * commands and looks at ticks, stored settings, grid values and recorded prompts. The prompts
 * handed to MakeFrame decide which fixture and grid commands are enabled, so tests swap single
 * prompts to switch a command on or make it fail. Each test declares its TempFolder and
 * PromptScript before the frame, so both outlive the pointer that releases it. Settings, the
 * material library root and the modal dialog hook are reached through free functions, not the
 * frame, so they must be set before the step that reads them.
 */
#include <fstream>
#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/textctrl.h>

#include "app/tests/ShellTestSupport.h"
#include "documents/MeshImportQualitySetting.h"
#include "fixture/gui/FixturePrompts.h"
#include "fixture/gui/GridSettingsDialog.h"
#include "geometry/MeshImportQuality.h"
#include "materials/MaterialLibrary.h"
#include "viewport/GLCanvas.h"

using namespace shelltest;

namespace {

// One expected menu entry. The id finds the item and the other fields are compared with it, so a
// label attached to the wrong id is caught.
struct ItemRow {
    // Written with its mnemonic mark; FindMenu ignores the mark when comparing titles.
    const char* menu;
    const char* label;  ///< with its accelerator
    int id;
    wxItemKind kind;
};

// Gives null for a missing title instead of passing -1 on as an index, so callers can report which
// menu was absent.
wxMenu* MenuOf(wxMenuBar* bar, const char* title) {
    const int index = bar->FindMenu(title);
    return index == wxNOT_FOUND ? nullptr : bar->GetMenu(size_t(index));
}

// Checks that the listed items exist, not that the menu holds nothing else. A failed ASSERT leaves
// only this helper: the remaining rows are skipped, but the calling test goes on.
void ExpectItems(wxMenuBar* bar, const std::vector<ItemRow>& rows) {
    for (const ItemRow& row : rows) {
        wxMenu* menu = MenuOf(bar, row.menu);
        ASSERT_NE(menu, nullptr) << row.menu;
        wxMenuItem* item = menu->FindItem(row.id);
        ASSERT_NE(item, nullptr) << row.label;
        // GetItemLabel returns the whole text with the tab and shortcut, unlike GetItemLabelText,
        // so a changed accelerator fails here too.
        EXPECT_EQ(item->GetItemLabel(), wxString::FromUTF8(row.label)) << row.id;
        EXPECT_EQ(item->GetKind(), row.kind) << row.label;
    }
}

// Collects the titles from left to right with mnemonics removed, so "&File" comes back as "File".
// Comparing the whole list catches extra, missing and reordered menus.
std::vector<wxString> MenuTitles(wxMenuBar* bar) {
    std::vector<wxString> titles;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) titles.push_back(bar->GetMenuLabelText(i));
    return titles;
}

}  // namespace

TEST(Menus, PrepareBarFollowsTheTable) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
    wxMenuBar* bar = frame->GetMenuBarFor(Perspective::Prepare);
    EXPECT_EQ(MenuTitles(bar), (std::vector<wxString>{"File", "Edit", "Fixture", "Grid", "Parting Behavior", "Units",
                                                      "Import", "Materials", "Help"}));
    ExpectItems(bar, {
                         {"&File", "New Project...\tCtrl+N", 6151, wxITEM_NORMAL},
                         {"&File", "Open Project...\tCtrl+O", 6150, wxITEM_NORMAL},
                         {"&File", "Save Project...\tCtrl+S", 6149, wxITEM_NORMAL},
                         {"&File", "Exit\tAlt+F4", 5006, wxITEM_NORMAL},
                         {"&Edit", "Undo\tCtrl+Z", 6152, wxITEM_NORMAL},
                         {"&Edit", "Redo\tCtrl+Y", 6153, wxITEM_NORMAL},
                         {"&Fixture", "Create Fixture...", 6119, wxITEM_NORMAL},
                         {"&Fixture", "Change Fixture...", 6120, wxITEM_NORMAL},
                         {"&Fixture", "Edit Fixture Dimensions...", 6121, wxITEM_NORMAL},
                         {"&Grid", "Grid Settings...", 6156, wxITEM_NORMAL},
                         {"&Parting Behavior", "Detect Nearly-Orphaned Regions", 6157, wxITEM_CHECK},
                         {"&Parting Behavior", "Setup Near-Orphan Checks...", 6158, wxITEM_NORMAL},
                         {"&Units", "Metric (mm)", 6154, wxITEM_RADIO},
                         {"&Units", "Imperial (in)", 6155, wxITEM_RADIO},
                         {"&Import", "Import Model...\tCtrl+I", 6100, wxITEM_NORMAL},
                         {"&Import", "Off (no simplification)", 6159, wxITEM_RADIO},
                         {"&Import", "Draft (~2,000 triangles)", 6160, wxITEM_RADIO},
                         {"&Import", "Normal (~10,000 triangles)", 6161, wxITEM_RADIO},
                         {"&Import", "High (~50,000 triangles)", 6162, wxITEM_RADIO},
                     });
    // The caption above the quality items is a disabled plain item.
    wxMenu* import = MenuOf(bar, "&Import");
    // Looked up by its text, since the caption has no id that the table relies on.
    const int caption = import->FindItem("Mesh Simplification (STL/OBJ):");
    ASSERT_NE(caption, wxNOT_FOUND);
    EXPECT_FALSE(import->IsEnabled(caption));
    EXPECT_TRUE(bar->IsChecked(6157));
    EXPECT_TRUE(bar->IsChecked(6154));
    EXPECT_FALSE(bar->IsChecked(6155));
    // Targets not in this build: offered, disabled, and saying so.
    for (int id : {6119, 6120, 6121, 6156}) {
        EXPECT_FALSE(bar->IsEnabled(id)) << id;
        EXPECT_EQ(bar->GetHelpString(id), "Not available in this build yet") << id;
    }
    EXPECT_TRUE(bar->IsEnabled(6100));  // Import Model
    // The near-orphan thresholds dialog is always offered.
    EXPECT_TRUE(bar->IsEnabled(6158));
    EXPECT_EQ(bar->GetHelpString(6158), "");
}

TEST(Menus, TheProgramsOwnPromptsOfferEveryFixtureAndGridCommand) {
    TempFolder folder;
    PromptScript script;
    // The prompts the program starts with; only the message boxes are recorded.
    ShellPrompts real = DefaultShellPrompts();
    real.message = script.Make().message;
    real.ask = script.Make().ask;
    FramePtr frame = MakeFrame(FixtureDefinition(), real);
    wxMenuBar* bar = frame->GetMenuBarFor(Perspective::Prepare);
    for (int id : {6119, 6120, 6156}) {
        EXPECT_TRUE(bar->IsEnabled(id)) << id;
        EXPECT_EQ(bar->GetHelpString(id), "") << id;
    }
    // The dimensions item is absent from the loop above because its state also depends on the
    // fixture. Sending the update event by hand gets the answer at once, without waiting for idle
    // processing; the default fixture is not a box.
    wxUpdateUIEvent e(6121);
    e.SetEventObject(frame.get());
    frame->ProcessWindowEvent(e);
    EXPECT_FALSE(e.GetEnabled()) << "no box fixture";

    // "Grid Settings..." runs the grid dialog and takes what it gives back.
    int shown = 0;
    // Stands in for the modal run: the dialog is built but not shown, the spacing is typed into
    // its field and OK is returned. Any other dialog is cancelled and not counted, so the count of
    // 1 proves the grid dialog was the one opened.
    FixtureWindowPrompts().runModal = [&](wxDialog& d) {
        auto* grid = dynamic_cast<GridSettingsDialog*>(&d);
        if (!grid) return int(wxID_CANCEL);
        ++shown;
        grid->SpacingField()->SetValue("2.5");
        return int(wxID_OK);
    };
    Command(*frame, 6156);
    // The hook captures the local counter by reference, so it has to be removed before this test
    // returns.
    FixtureWindowPrompts().runModal = nullptr;
    EXPECT_EQ(shown, 1);
    EXPECT_FLOAT_EQ(frame->GetGridSettings().spacing, 2.5f);
    // The frame and the canvas each expose grid settings, and the accepted 2.5 has to reach both.
    EXPECT_FLOAT_EQ(frame->GetCanvas()->gridSettings.spacing, 2.5f);
}

TEST(Menus, PreviewAndCastingBarsAndTheSharedHelpMenu) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
    wxMenuBar* preview = frame->GetMenuBarFor(Perspective::Preview);
    wxMenuBar* casting = frame->GetMenuBarFor(Perspective::Casting);
    EXPECT_EQ(MenuTitles(preview), (std::vector<wxString>{"File", "Developer", "Materials", "Help"}));
    EXPECT_EQ(MenuTitles(casting), (std::vector<wxString>{"File", "Materials", "Help"}));
    // Both bars repeat the Exit entry under the same id, 5006, so one command serves whichever bar
    // is attached.
    ExpectItems(preview, {{"&File", "Exit\tAlt+F4", 5006, wxITEM_NORMAL},
                          {"&Developer", "3D Mesh Test (TetGen)...", 6170, wxITEM_NORMAL}});
    // The mesh test runs on the Preview page's shot.
    EXPECT_TRUE(preview->IsEnabled(6170));
    EXPECT_EQ(preview->GetHelpString(6170),
              "Tet-mesh the current shot in the worker process and report count, volume and quality");
    ExpectItems(casting, {{"&File", "Exit\tAlt+F4", 5006, wxITEM_NORMAL}});
    // No Edit menu outside Prepare: Ctrl+Z reaches no command there.
    EXPECT_EQ(preview->FindItem(6152), nullptr);
    EXPECT_EQ(casting->FindItem(6152), nullptr);
    for (Perspective p : {Perspective::Prepare, Perspective::Preview, Perspective::Casting}) {
        wxMenuBar* bar = frame->GetMenuBarFor(p);
        ExpectItems(bar, {{"&Help", "Check for Updates...", 6163, wxITEM_NORMAL},
                          {"&Help", "Check for Updates Automatically", 6164, wxITEM_CHECK},
                          {"&Help", "About Plenvox...", 5014, wxITEM_NORMAL}});
        EXPECT_TRUE(bar->IsChecked(6164));  // the setting is missing: on
    }
}

TEST(Menus, TicksComeFromTheSettings) {
    TempFolder folder;
    InstallMeshImportQualitySetting();
    // Stored before the frame is built, because the ticks are taken from the settings as the menus
    // are set up. The four quality items follow the value in order: 3 ticks 6159 + 3 = 6162.
    ASSERT_TRUE(SetSetting("meshImportQuality", "3"));
    ASSERT_TRUE(SetSetting("updateAutoCheck", "0"));
    PromptScript script;
    FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
    wxMenuBar* bar = frame->GetMenuBarFor(Perspective::Prepare);
    EXPECT_TRUE(bar->IsChecked(6162));
    EXPECT_FALSE(bar->IsChecked(6159));
    for (Perspective p : {Perspective::Prepare, Perspective::Preview, Perspective::Casting})
        EXPECT_FALSE(frame->GetMenuBarFor(p)->IsChecked(6164));
    // Choosing "Off" stores 0.
    Command(*frame, 6159);
    // The fallback of -1 tells a missing setting apart from a stored 0.
    EXPECT_EQ(GetIntSetting("meshImportQuality", -1), 0);
    EXPECT_FALSE(frame->GetStartupUpdateTimer().IsRunning());  // automatic checks are off
}

TEST(Menus, AutomaticUpdateCheckStaysInStepAcrossTheThreeBars) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
    // Goes to 0 first because a missing setting counts as on; starting with 1 would change
    // nothing.
    for (int on : {0, 1}) {
        Command(*frame, 6164, on);
        EXPECT_EQ(GetIntSetting("updateAutoCheck", -1), on);
        // Each bar has its own item with this id, so one command must update the two bars that are
        // not attached as well.
        for (Perspective p : {Perspective::Prepare, Perspective::Preview, Perspective::Casting})
            EXPECT_EQ(frame->GetMenuBarFor(p)->IsChecked(6164), on == 1);
    }
}

TEST(Menus, NearOrphanToggleFollowsTheTick) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
    EXPECT_TRUE(frame->IsNearOrphanCheckEnabled());
    // The check is on at the start, so sending 0 first makes both steps real changes.
    Command(*frame, 6157, 0);
    EXPECT_FALSE(frame->IsNearOrphanCheckEnabled());
    Command(*frame, 6157, 1);
    EXPECT_TRUE(frame->IsNearOrphanCheckEnabled());
}

TEST(Menus, EditFixtureDimensionsOnlyForBoxes) {
    TempFolder folder;
    PromptScript script;
    ShellPrompts prompts = script.Make();
    // Supplying this prompt is what makes the command available for a box. It returns false and
    // opens nothing, yet the item is expected to be enabled, since the update event only asks for
    // the state.
    prompts.editBoxFixture = [](wxWindow*, FixtureDefinition&) { return false; };
    const struct {
        FixtureKind kind;
        bool enabled;
    } cases[] = {{FixtureKind::Files, false}, {FixtureKind::Parametric, true}, {FixtureKind::Dynamic, true}};
    for (const auto& c : cases) {
        FixtureDefinition fd;
        fd.kind = c.kind;
        FramePtr frame = MakeFrame(fd, prompts);
        wxUpdateUIEvent e(6121);
        e.SetEventObject(frame.get());
        frame->ProcessWindowEvent(e);
        EXPECT_EQ(e.GetEnabled(), c.enabled) << int(c.kind);
    }
    // Without the dimensions dialog in the build it stays off even for a box.
    FixtureDefinition box;
    box.kind = FixtureKind::Parametric;
    // Same box kind, but with the script's prompts left as they are, so the only difference from
    // the enabled case is the missing dimensions prompt.
    FramePtr frame = MakeFrame(box, script.Make());
    wxUpdateUIEvent e(6121);
    frame->ProcessWindowEvent(e);
    EXPECT_FALSE(e.GetEnabled());
}

TEST(Menus, MaterialFolderIsCreatedAndOpened) {
    TempFolder folder;
    // The folder does not exist yet, so finding a directory there afterwards proves that the
    // command made it.
    OverrideMaterialLibraryRoot(folder.File("lib"));
    PromptScript script;
    FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
    Command(*frame, 6168);
    // Has to stop the test on failure, because calling back() on an empty list is undefined.
    ASSERT_EQ(script.Count("folder"), 1);
    EXPECT_EQ(script.seen.back().text, folder.File("lib"));
    EXPECT_TRUE(std::filesystem::is_directory(folder.File("lib")));

    // The launcher refuses: the warning names the folder.
    ShellPrompts refusing = script.Make();
    // Only the opener is replaced; messages still go to the same script, which is where the
    // warning is read.
    refusing.openFolder = [](const wxString&) { return false; };
    // Prompts are given when a frame is made, so the refusing opener needs a second frame. The
    // first one stays alive with its working opener for the last case.
    FramePtr second = MakeFrame(FixtureDefinition(), refusing);
    Command(*second, 6168);
    EXPECT_EQ(script.seen.back().title, "Materials");
    EXPECT_EQ(script.seen.back().text, "Couldn't open the folder:\n\n" + folder.File("lib"));

    // The folder cannot be made: the library's own error text.
    std::ofstream(folder.File("blocker")) << "x";
    OverrideMaterialLibraryRoot(folder.File("blocker") + "/lib");
    // Uses the first frame, whose opener works, so the failure can only come from creating the
    // folder.
    Command(*frame, 6168);
    // A last entry of kind "message" rather than "folder" shows that the command ended with the
    // error and did not go on to open the path.
    EXPECT_EQ(script.seen.back().kind, "message");
    EXPECT_NE(script.seen.back().text.find("Could not create material library folder"), std::string::npos);
    // The override is not tied to a frame or to the temporary folder, so without this call the
    // path under "blocker" would stay in force for whatever runs next.
    OverrideMaterialLibraryRoot("");
}
