/*
 * Drives the material editor dialog on a real screen with simulated mouse and keyboard input, then
 * checks what it shows, asks and writes to disk. The fixture points the library at a folder of its
 * own and swaps the message boxes for functions that record into `prompts` and answer from
 * `replace`, so no box blocks a run. Both are set up before a dialog is made. Simulated input
 * takes effect only when the event loop runs, so the helpers pump it through Settle before a test
 * looks at the result. Pointer and keyboard focus are shared with the desktop, so other input
 * during a run can disturb the outcome.
 */
#include "materials/gui/MaterialEditorDialog.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/collpane.h>
#include <wx/image.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "materials/MaterialEditing.h"
#include "materials/MaterialFile.h"
#include "materials/MaterialLibrary.h"

#include "ui/tests/ScreenCapture.h"  // last: X11 names

namespace {

// One recorded message; the replace question has no icon and is stored with icon 0.
struct Prompt {
    long icon;
    std::string title, text;
};

// Lets the toolkit deliver what the simulator sent.
void Settle(int ms = 150) {
    // Pumps events for the whole period instead of stopping at the first quiet moment, since
    // simulated input comes back through the window system with a delay.
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        wxYield();
        wxMilliSleep(5);
    }
}

// Binary mode keeps line ends as they are, so two results can be compared byte for byte. A file
// that cannot be opened gives an empty string.
std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The screen under a window, as the user sees it, into the build folder.
void SaveScreenshot(wxWindow* w, const std::string& name) {
    // The picture is taken from the screen, so pending paints have to land first.
    Settle(300);
    SaveScreenArea(w->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/" + name);
}

class EditorFixture : public ::testing::Test {
protected:
    void SetUp() override {
        wxImage::AddHandler(new wxPNGHandler);
        // Process id plus test name keeps runs side by side out of each other's folders.
        root_ = std::filesystem::temp_directory_path() /
                ("plenvox-editor-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Only clears leftovers; the folder is not created, so a test can check that a refused
        // save made nothing.
        std::filesystem::remove_all(root_);
        OverrideMaterialLibraryRoot(root_.string());
        MaterialEditorPrompts p;
        p.message = [this](long icon, const wxString& title, const wxString& text) {
            prompts.push_back({icon, title.utf8_string(), text.utf8_string()});
        };
        // `replace` is read when the question is asked, so a test can change the answer while its
        // dialog is open.
        p.askReplace = [this](const wxString& title, const wxString& text) {
            prompts.push_back({0, title.utf8_string(), text.utf8_string()});
            return replace;
        };
        MaterialEditorDialog::PromptsOverride() = p;
    }
    void TearDown() override {
        // The functions hold a pointer to this fixture and must not stay installed after it is
        // gone.
        MaterialEditorDialog::PromptsOverride().reset();
        OverrideMaterialLibraryRoot("");
        std::filesystem::remove_all(root_);
    }

    // The fixture owns the dialog, and the returned pointer is good until the fixture ends.
    // Raising and settling let the dialog take the focus before keys are sent.
    MaterialEditorDialog* Open(MaterialKind kind) {
        auto* d = new MaterialEditorDialog(nullptr, kind);
        dialogs_.emplace_back(d);
        d->Show();
        d->Raise();
        Settle(300);
        return d;
    }

    // Throws on an unknown key, so a renamed row fails the test with its name. The reference
    // points into the dialog's own `rows`.
    static MaterialEditorRow& Row(MaterialEditorDialog* d, const std::string& key) {
        for (MaterialEditorRow& r : d->rows)
            if (r.key == key) return r;
        throw std::runtime_error("no row " + key);
    }

    static int ShownMarkers(MaterialEditorDialog* d) {
        int n = 0;
        // IsShown reports the marker's own state, so markers scrolled out of view or inside the
        // collapsed pane count too. The tally line's marker belongs to no row and is left out.
        for (const MaterialEditorRow& r : d->rows) n += r.marker && r.marker->IsShown();
        return n;
    }

    // Types into a control as a user would: click it, then the keys.
    static void Type(wxWindow* control, const std::string& text) {
        wxUIActionSimulator sim;
        // Focus is set directly, without a click. The keys go to whatever has the focus and are
        // inserted at the caret, so text already there stays unless it is selected first.
        control->SetFocus();
        Settle(50);
        sim.Text(text.c_str());
        Settle();
    }

    static void ClickOn(wxWindow* w) {
        wxUIActionSimulator sim;
        // Aims at the middle in screen coordinates; the control must be scrolled into view and
        // uncovered.
        const wxRect r = w->GetScreenRect();
        sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
        Settle(50);
        sim.MouseClick();
        Settle();
    }

    struct DialogCloser {
        // Windows are closed with Destroy rather than delete, because events for a top-level
        // window may still be queued.
        void operator()(MaterialEditorDialog* d) const { d->Destroy(); }
    };
    std::vector<std::unique_ptr<MaterialEditorDialog, DialogCloser>> dialogs_;
    std::filesystem::path root_;
    std::vector<Prompt> prompts;
    bool replace = false;
};

TEST_F(EditorFixture, RowsFollowTheSchemaWithTheAdditionalValuesCollapsed) {
    for (MaterialKind kind : {MaterialKind::Injection, MaterialKind::Mould}) {
        MaterialEditorDialog* d = Open(kind);
        EXPECT_EQ(d->GetTitle(), kind == MaterialKind::Injection ? "Add to Injection Material Library"
                                                                 : "Add to Mould Material Library");
        const std::vector<int> order = MaterialEditorRowOrder(kind);
        ASSERT_EQ(d->rows.size(), order.size());
        for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(d->rows[i].field_index, order[i]);
        EXPECT_EQ(d->GetMinSize(), wxSize(600, 480));
        wxCollapsiblePane* pane = nullptr;
        // Climbs from the last row's control through its parents and stops at the first
        // collapsible pane, or at null if there is none.
        for (wxWindow* w = d->rows.back().text; w && !pane; w = w->GetParent())
            pane = dynamic_cast<wxCollapsiblePane*>(w);
        ASSERT_NE(pane, nullptr) << "the last rows are additional values";
        EXPECT_TRUE(pane->IsCollapsed());
        EXPECT_EQ(wxWindow::FindFocus(), d->nameControl);
        EXPECT_EQ(d->FindWindow(wxID_OK)->GetLabel(), "Add to Library");
    }
}

TEST_F(EditorFixture, MarkersAndTallyFollowTheTyping) {
    MaterialEditorDialog* d = Open(MaterialKind::Injection);
    EXPECT_EQ(ShownMarkers(d), 16);
    EXPECT_EQ(d->tallyLabel->GetLabel(), "16 missing:");
    Type(Row(d, "processing.melt_temp").text, "230");
    // One typed value settles three rows: the melt temperature and its minimum and maximum, so 16
    // - 3 = 13.
    EXPECT_EQ(d->tallyLabel->GetLabel(), "13 missing:");
    for (const char* key : {"processing.melt_temp", "processing.melt_temp_min", "processing.melt_temp_max"})
        EXPECT_FALSE(Row(d, key).marker->IsShown()) << key;
    SaveScreenshot(d, "material-editor-injection.png");

    // The additional values open below the datasheet values.
    wxCollapsiblePane* pane = nullptr;
    for (wxWindow* w = d->rows.back().text; w && !pane; w = w->GetParent()) pane = dynamic_cast<wxCollapsiblePane*>(w);
    ASSERT_NE(pane, nullptr);
    pane->Expand();
    // Sends the pane's change event by hand, with false for "not collapsed", so that the layout
    // reacts as it does to a user's click.
    wxCollapsiblePaneEvent changed(pane, pane->GetId(), false);
    pane->GetEventHandler()->ProcessEvent(changed);
    Settle(200);
    EXPECT_EQ(d->GetSize(), wxSize(700, 760)) << "the dialog keeps its size";
    // Scroll counts in scroll units, not pixels, hence the division of the pixel height.
    d->scrolled->Scroll(0, d->scrolled->GetVirtualSize().y / 12);
    Settle(200);
    // True only if the control and all its parents are shown, so it would fail with the pane still
    // collapsed.
    EXPECT_TRUE(d->rows.back().text->IsShownOnScreen());
    SaveScreenshot(d, "material-editor-additional-values.png");

    MaterialEditorDialog* mould = Open(MaterialKind::Mould);
    EXPECT_EQ(mould->tallyLabel->GetLabel(), "3 missing:");
    SaveScreenshot(mould, "material-editor-mould.png");
}

TEST_F(EditorFixture, NoFillerDisablesTheFillerTextAndBadNumbersTurnRed) {
    MaterialEditorDialog* d = Open(MaterialKind::Injection);
    MaterialEditorRow& filler = Row(d, "material.filler");
    ClickOn(filler.noFiller);
    EXPECT_TRUE(filler.noFiller->GetValue());
    EXPECT_FALSE(filler.text->IsEnabled());

    MaterialEditorRow& density = Row(d, "physical.density");
    // A comma is not accepted as the decimal point, so "1,5" counts as not a number.
    Type(density.text, "1,5");
    EXPECT_EQ(density.text->GetBackgroundColour(), wxColour(255, 214, 214));
    EXPECT_TRUE(d->errorLabel->IsShown());
    EXPECT_EQ(d->errorLabel->GetLabel(), "Not a number (use '.' as the decimal point): Density");
    SaveScreenshot(d, "material-editor-bad-number.png");

    d->OnAddToLibrary();
    // The name is empty as well, yet the single message is about the number: that check takes
    // precedence.
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, NotNumbersMessage({"Density"}));
    EXPECT_EQ(prompts[0].title, "Add to Injection Material Library");
    // The refusal comes before any folder is made.
    EXPECT_FALSE(std::filesystem::exists(root_));

    density.text->SetFocus();
    // Without the selection the new digits would be added to "1,5" and the value would stay bad.
    density.text->SelectAll();
    Type(density.text, "0.905");
    EXPECT_NE(density.text->GetBackgroundColour(), wxColour(255, 214, 214));
    EXPECT_FALSE(d->errorLabel->IsShown());
}

TEST_F(EditorFixture, AddToLibraryRefusesWritesAndAsksBeforeReplacing) {
    MaterialEditorDialog* d = Open(MaterialKind::Mould);
    // No name: told, and the name control gets the focus.
    Row(d, "physical.density").text->SetFocus();
    d->OnAddToLibrary();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "Give the material a name: it's what the material dropdowns show.");
    Settle(50);
    // The focus was put on the density row beforehand, so this shows that the refusal moved it.
    EXPECT_EQ(wxWindow::FindFocus(), d->nameControl);

    // A library root that cannot be made.
    std::filesystem::create_directories(root_.parent_path());
    // A plain file in the root's place makes creating the folder fail. The temporary stream closes
    // at the end of the statement, so the file exists before the save is tried.
    std::ofstream(root_.string()) << "a file, not a folder";
    Type(d->nameControl, "Tool steel");
    d->OnAddToLibrary();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(prompts[1].icon, wxICON_ERROR);
    EXPECT_NE(prompts[1].text.find("Could not create material library folder"), std::string::npos);
    // Frees the path so that the same dialog, with its name still typed, can try again after the
    // failure.
    std::filesystem::remove(root_);

    // Written into the kind's folder.
    d->OnAddToLibrary();
    const std::string path = MaterialLibraryFilePath(MaterialKind::Mould, "Tool steel.material");
    EXPECT_EQ(d->saved_path, path);
    ASSERT_TRUE(std::filesystem::exists(path));
    const std::string first = ReadFile(path);

    // The same name again: Cancel keeps the old file whole, Replace overwrites it.
    MaterialEditorDialog* again = Open(MaterialKind::Mould);
    Type(again->nameControl, "Tool steel");
    Type(Row(again, "physical.density").text, "7.8");
    // Drops earlier messages so the count below covers this save alone.
    prompts.clear();
    replace = false;
    again->OnAddToLibrary();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, ReplaceMaterialQuestion(MaterialKind::Mould, "Tool steel.material"));
    EXPECT_EQ(ReadFile(path), first);
    EXPECT_TRUE(again->saved_path.empty());
    replace = true;
    again->OnAddToLibrary();
    EXPECT_EQ(again->saved_path, path);
    MouldMaterial back;
    std::string error;
    ASSERT_TRUE(ReadMouldMaterialFile(path, back, MouldMaterialSchema(), error, nullptr)) << error;
    ASSERT_TRUE(back.density);
    // The first save left density blank, so reading 7.8 back proves that the new content replaced
    // the old.
    EXPECT_DOUBLE_EQ(*back.density, 7.8);
}

TEST_F(EditorFixture, NotesTheLibraryCouldNotReadBackAreRefusedWithAMessage) {
    MaterialEditorDialog* d = Open(MaterialKind::Injection);
    Type(d->nameControl, "Long notes");
    // The notes alone fill the longest allowed line, so the key in front pushes it over the limit.
    // ChangeValue sets the text without an event and spares typing it key by key.
    Row(d, "material.notes").text->ChangeValue(wxString(std::string(kMaxMaterialLineLength, 'n')));
    d->OnAddToLibrary();
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].icon, wxICON_WARNING);
    // rfind from position 0 tests for a prefix, leaving the length reported after it open.
    EXPECT_EQ(prompts[0].text.rfind("\"notes\" is too long to save: it takes ", 0), 0u) << prompts[0].text;
    EXPECT_TRUE(d->saved_path.empty());
    EXPECT_FALSE(std::filesystem::exists(MaterialLibraryFilePath(MaterialKind::Injection, "Long notes.material")));
}

TEST_F(EditorFixture, ModalRunEndsWithOkAndTheSavedPath) {
    std::optional<std::string> saved;
    wxTimer timer;
    // AddMaterialToLibrary blocks until the dialog closes, so the dialog has to be operated from
    // inside its modal loop. A timer started beforehand fires there.
    timer.Bind(wxEVT_TIMER, [](wxTimerEvent&) {
        auto* d = dynamic_cast<MaterialEditorDialog*>(wxGetActiveWindow());
        // The active window may be something else or null, so the list of top-level windows is
        // searched as well, and a match there wins.
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* e = dynamic_cast<MaterialEditorDialog*>(w)) d = e;
        if (!d) return;
        d->nameControl->ChangeValue("Modal PP");
        d->OnAddToLibrary();
    });
    timer.StartOnce(500);
    saved = AddMaterialToLibrary(nullptr, MaterialKind::Injection);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, MaterialLibraryFilePath(MaterialKind::Injection, "Modal PP.material"));
    MaterialLibrary library;
    library.Load();
    // The library identifies a material from a file by "file:" plus its path; an index of 0 or
    // more means it was found.
    EXPECT_GE(library.FindInjectionById("file:" + *saved), 0);
}

TEST_F(EditorFixture, MarkersHoverClickAndThePopupComesAndGoes) {
    MaterialEditorDialog* d = Open(MaterialKind::Injection);
    MaterialEditorRow& density = Row(d, "physical.density");
    ASSERT_TRUE(density.marker->IsShown());
    // Several fallbacks can name the same row, and each leaves its own note.
    EXPECT_EQ(density.notes.size(), 2u);
    wxUIActionSimulator sim;
    const wxRect r = density.marker->GetScreenRect();
    sim.MouseMove(r.x + 8, r.y + 8);
    Settle();
    EXPECT_TRUE(density.marker->hover);

    // The tally line's marker is passive.
    MissingMarker* passive = nullptr;
    // Looks at the dialog's direct children only.
    for (wxWindow* w : d->GetChildren())
        if (auto* m = dynamic_cast<MissingMarker*>(w)) passive = m;
    ASSERT_NE(passive, nullptr);
    EXPECT_TRUE(passive->passive);
    EXPECT_FALSE(passive->GetCursor().IsOk());
    const wxRect pr = passive->GetScreenRect();
    sim.MouseMove(pr.x + 8, pr.y + 8);
    Settle();
    // The pointer does rest on this marker, so the flag stays false because it is passive.
    EXPECT_FALSE(passive->hover);

    sim.MouseMove(r.x + 8, r.y + 8);
    Settle(50);
    sim.MouseClick();
    Settle(300);
    MissingInfoPopup* popup = nullptr;
    for (wxWindow* w : d->GetChildren())
        if (auto* p = dynamic_cast<MissingInfoPopup*>(w)) popup = p;
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->IsShown());
    // The marker's position is read afresh, as it may have moved since the first reading.
    const wxRect now = density.marker->GetScreenRect();
    // The popup leaves a gap of 2 pixels: a marker at y 100 with height 16 puts it at 118.
    EXPECT_EQ(popup->GetScreenRect().y, now.y + now.height + 2) << "opens just below the marker";
    EXPECT_EQ(popup->GetScreenRect().x, now.x);
    SaveScreenshot(d, "material-editor-popup.png");

    // A click elsewhere dismisses it, and it is destroyed.
    const wxRect dr = d->tallyLabel->GetScreenRect();
    sim.MouseMove(dr.x + 2, dr.y + 2);
    Settle(50);
    sim.MouseClick();
    Settle(300);
    int popups = 0;
    // Searches the children again instead of using `popup`, which points to a destroyed window
    // once the dismissal has been handled.
    for (wxWindow* w : d->GetChildren()) popups += dynamic_cast<MissingInfoPopup*>(w) != nullptr;
    EXPECT_EQ(popups, 0);
}

}  // namespace
