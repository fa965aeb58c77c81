// The Casting page in a frame: its cards, the reading rules, the hand-over and flush,
// the cast list's boxes and the run of the generator.
#include "viewport/GLCanvas.h"  // epoxy first

#include "mould/ui/CastingPanel.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include "ui/tests/ScreenCapture.h"  // last: X11 names

namespace {

// Runs the event loop for the whole span, even when nothing is pending, so that queued calls,
// layout and painting happen before the test looks at the page. The 5 ms sleep keeps the loop from
// spinning at full load.
void Settle(int ms = 150) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        wxYield();
        wxMilliSleep(5);
    }
}

// SetValue changes the box without sending an event, so the event a real click would cause is
// built and sent by hand. HandleWindowEvent runs the handler before it returns, so a test can
// check the result straight away without Settle.
void Tick(wxCheckBox* box, bool on) {
    box->SetValue(on);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(on ? 1 : 0);
    box->HandleWindowEvent(event);
}

// What a click does: the toggle flips, then tells its handler.
void ClickToggle(wxWindow* window) {
    // PartUI keeps the toggle as a plain wxWindow pointer. The cast is unchecked, so only a
    // settingsToggle may be passed in.
    auto* toggle = static_cast<wxToggleButton*>(window);
    // The flip has to come before the event: the handler then finds the new state already in
    // place, and a handler that ignores the click has to set the old state back itself.
    toggle->SetValue(!toggle->GetValue());
    wxCommandEvent event(wxEVT_TOGGLEBUTTON, toggle->GetId());
    event.SetEventObject(toggle);
    event.SetInt(toggle->GetValue() ? 1 : 0);
    toggle->HandleWindowEvent(event);
}

// A push button has no state of its own, so the event carries just the id and the sender.
void Click(wxWindow* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->HandleWindowEvent(event);
}

// One recorded message box. The texts are held as UTF-8 std::string, which lets the tests compare
// them with literals and print them on failure.
struct Box {
    PromptIcon icon;
    std::string title, text;
};

// The page as the second page of a book (the first stands for another perspective).
class CastingPageTest : public ::testing::Test {
protected:
    // Builds the window tree with the Casting page hidden behind the first page, since several
    // tests depend on what the page holds back until it is on screen. Settling after Show gives
    // the windows time to be realized and laid out.
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "Casting", wxPoint(0, 0), wxSize(1100, 760));
        book = new wxSimplebook(frame, wxID_ANY);
        other = new wxPanel(book);
        page = new CastingPanel(book);
        book->AddPage(other, "Prepare", true);
        book->AddPage(page, "Casting");
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(book, 1, wxEXPAND);
        frame->SetSizer(sizer);
        // No progress dialog is wanted during a run, and the message callback below records each
        // box in place of a modal one that would wait for a user.
        page->prompts.showProgress = false;
        page->prompts.message = [this](PromptIcon icon, const wxString& title, const wxString& text) {
            boxes.push_back({icon, title.utf8_string(), text.utf8_string()});
        };
        frame->Show();
        Settle(200);
    }
    void TearDown() override {
        // Destroying the frame also destroys the book and both pages, so none of them is deleted
        // by hand. A top-level window is not deleted at once but left to the event loop, hence the
        // short settle before the next test.
        frame->Destroy();
        Settle(50);
    }
    // The page must be selected before the flush is asked for, because FlushIfDirty queues nothing
    // while the page is off screen. The overlay appears only after the event loop has run, so
    // callers follow this with Settle.
    void ShowCasting() {
        book->SetSelection(1);
        page->FlushIfDirty();
    }
    // Halves x, z in [-20, 20], y in [-15, 15]; the shot a cube across y = 0.
    void HandOver(int kind = 1, bool withHalves = true) {
        // The halves, shot and centres are locals that end with this function, while the input
        // only points at them. The page therefore has to copy whatever it keeps during
        // SetShotData.
        std::vector<TriMesh> halves;
        if (withHalves) {
            halves.push_back(MakeBoxMesh({-20, 0, -20}, {20, 15, 20}));
            halves.push_back(MakeBoxMesh({-20, -15, -20}, {20, 0, 20}));
        }
        const TriMesh shot = MakeBoxMesh({-5, -4, -5}, {5, 6, 5});
        const std::vector<glm::vec3> centres{{12, 0, 12}};
        // bodyShape stays null, so the page gets a shot mesh without an exact solid. Without
        // halves the input still points at a vector, just an empty one.
        CastShotInput in;
        in.body = &shot;
        in.halves = &halves;
        in.indexers = &centres;
        in.meshOnly = true;
        in.fixtureKind = kind;
        page->SetShotData(in);
    }
    // Goes through Tick rather than SetValue so that the handlers run and the cards' controls are
    // enabled as well.
    void EnableBoth() {
        Tick(page->baseUi.enableBox, true);
        Tick(page->wallsUi.enableBox, true);
    }
    // Looks the control up by its window name among the group panel's descendants. A missing group
    // throws through at(), whereas an unknown name gives null, so callers must use names the page
    // really sets.
    wxWindow* InGroup(size_t group, const char* name) const {
        return page->groupPanels.at(group)->FindWindow(name);
    }
    // Collects the flags in overlay order, so one comparison shows both that the right overlay
    // changed and that its neighbours did not.
    std::vector<bool> Visible() const {
        std::vector<bool> v;
        for (const OverlayMesh& o : page->canvas->overlays) v.push_back(o.visible);
        return v;
    }

    // The frame owns the windows below it. These are plain pointers that are valid from SetUp
    // until TearDown and must not be deleted by a test.
    wxFrame* frame = nullptr;
    wxSimplebook* book = nullptr;
    wxPanel* other = nullptr;
    CastingPanel* page = nullptr;
    // Messages in the order they were shown. Tests that start several runs clear this before each
    // further one, so that a count of 1 refers to the latest run.
    std::vector<Box> boxes;
};

TEST_F(CastingPageTest, CardsHaveTheirRowsDefaultsAndStartDisabled) {
    EXPECT_TRUE(page->canvas->previewCanvas);
    EXPECT_TRUE(page->noBodiesLabel->IsShown());
    EXPECT_EQ(page->noBodiesLabel->GetLabel(), "No bodies generated");
    EXPECT_EQ(page->shotCheckBox, nullptr);

    const CastingPanel::PartUI& base = page->baseUi;
    const CastingPanel::PartUI& walls = page->wallsUi;
    EXPECT_EQ(base.enableBox->GetLabel(), "Enable Generation");
    EXPECT_FALSE(base.enableBox->GetValue());
    EXPECT_EQ(base.typeChoice->GetStringSelection(), "Flange");
    EXPECT_EQ(walls.typeChoice->GetStringSelection(), "Clover");
    EXPECT_EQ(base.thicknessField->GetValue(), "5");
    EXPECT_EQ(base.extraField->GetValue(), "10");
    // The Base card has no tongue or groove rows, and its pointers for them stay null. Code that
    // walks over a PartUI has to check for that.
    EXPECT_EQ(base.tongueWidthField, nullptr);
    EXPECT_EQ(base.tongueThickUnit, nullptr);
    EXPECT_EQ(base.grooveTolField, nullptr);
    const std::pair<wxTextCtrl*, const char*> wallRows[] = {{walls.thicknessField, "5"},
                                                            {walls.extraField, "5"},
                                                            {walls.tongueWidthField, "2"},
                                                            {walls.tongueThickField, "2"},
                                                            {walls.grooveTolField, "0.1"}};
    for (const auto& [field, text] : wallRows) {
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->GetValue(), text);
    }
    // Unit entry 0 is mm and entry 1 is in. The position matters because other tests choose inches
    // with SetSelection(1).
    for (wxChoice* unit : {base.thicknessUnit, base.extraUnit, walls.thicknessUnit, walls.extraUnit,
                           walls.tongueWidthUnit, walls.tongueThickUnit, walls.grooveTolUnit}) {
        ASSERT_EQ(unit->GetCount(), 2u);
        EXPECT_EQ(unit->GetString(1), "in");
        EXPECT_EQ(unit->GetStringSelection(), "mm");
    }
    EXPECT_FALSE(base.settingsPanel->IsShown());

    // Only the ticked card's controls come on, and go off again with the box.
    std::vector<wxWindow*> baseControls{base.typeChoice, base.thicknessField, base.thicknessUnit, base.extraField,
                                        base.extraUnit};
    // A sample from different wall rows, taking the field of some and the unit of others, is
    // enough to show whether the card was switched as a whole.
    std::vector<wxWindow*> wallControls{walls.typeChoice,       walls.thicknessField,  walls.extraUnit,
                                        walls.tongueWidthField, walls.tongueThickUnit, walls.grooveTolField};
    for (wxWindow* w : baseControls) EXPECT_FALSE(w->IsEnabled());
    for (wxWindow* w : wallControls) EXPECT_FALSE(w->IsEnabled());
    Tick(base.enableBox, true);
    for (wxWindow* w : baseControls) EXPECT_TRUE(w->IsEnabled());
    for (wxWindow* w : wallControls) EXPECT_FALSE(w->IsEnabled());
    // The enable box must stay usable itself, or a card could not be switched back off.
    EXPECT_TRUE(base.enableBox->IsEnabled());
    // Ticking leaves the card's "Settings" link as it was.
    for (const CastingPanel::PartUI* ui : {&base, &walls}) {
        auto* toggle = static_cast<wxToggleButton*>(ui->settingsToggle);
        EXPECT_TRUE(toggle->IsShown());
        EXPECT_TRUE(toggle->IsEnabled());
        EXPECT_EQ(toggle->GetLabel(), "Settings");
        EXPECT_TRUE(toggle->GetBitmap().IsOk());
        // A toggle squeezed by the layout would still count as shown, so its real width is
        // compared with half of its best width.
        EXPECT_GT(toggle->GetSize().x, toggle->GetBestSize().x / 2);
    }
    Tick(base.enableBox, false);
    for (wxWindow* w : baseControls) EXPECT_FALSE(w->IsEnabled());

    // The defaults read as typed: disabled cards, every value, no inches.
    const CastSettings s = page->GetCastSettings();
    EXPECT_FALSE(s.base.enabled);
    EXPECT_EQ(s.base.type, "Flange");
    EXPECT_DOUBLE_EQ(s.base.thickness, 5);
    EXPECT_DOUBLE_EQ(s.base.extra, 10);
    // With no tongue field on the Base card, the value reads as 0 instead of the call failing on
    // the null pointer.
    EXPECT_DOUBLE_EQ(s.base.tongueWidth, 0);
    EXPECT_EQ(s.walls.type, "Clover");
    EXPECT_DOUBLE_EQ(s.walls.tongueWidth, 2);
    EXPECT_DOUBLE_EQ(s.walls.grooveTol, 0.1);
    EXPECT_FALSE(s.walls.grooveTolInInches);
}

TEST_F(CastingPageTest, FieldsReadByTheirRules) {
    // One text is typed into all five fields and read back under each field's own rule. The
    // tongueWidth column also serves for the tongue thickness, which follows the same rule.
    struct Case {
        const char* text;
        double thickness, extra, tongueWidth, grooveTol;
    };
    // Thickness as parsed; extra and groove tolerance not below 0; tongue sizes 0 unless positive.
    const Case cases[] = {
        {"-3", -3, 0, 0, 0},
        {"4.5", 4.5, 4.5, 4.5, 4.5},
        {"0", 0, 0, 0, 0},
        {"word", 0, 0, 0, 0},
        {"5mm", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},
        {"nan", 0, 0, 0, 0},
        {"inf", 0, 0, 0, 0},
        {"-inf", 0, 0, 0, 0},
        {"1e400", 0, 0, 0, 0},
    };
    CastingPanel::PartUI& walls = page->wallsUi;
    // The text -3 shows the rules apart: thickness keeps -3, while extra, tongue sizes and
    // tolerance become 0. The text 5mm gives 0 because the whole text has to be a number, and
    // 1e400 is beyond the range of a double, so it ends up as 0 like inf.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // ChangeValue sends no text event, so the result can't depend on a change handler:
        // GetCastSettings has to read the controls afresh.
        for (wxTextCtrl* f : {walls.thicknessField, walls.extraField, walls.tongueWidthField, walls.tongueThickField,
                              walls.grooveTolField})
            f->ChangeValue(c.text);
        const CastPartSettings s = page->GetCastSettings().walls;
        EXPECT_DOUBLE_EQ(s.thickness, c.thickness);
        EXPECT_DOUBLE_EQ(s.extra, c.extra);
        EXPECT_DOUBLE_EQ(s.tongueWidth, c.tongueWidth);
        EXPECT_DOUBLE_EQ(s.tongueThick, c.tongueWidth);
        EXPECT_DOUBLE_EQ(s.grooveTol, c.grooveTol);
    }
    // "in" on a row: the value stays as typed, its millimetres are 25.4 times it.
    walls.grooveTolField->ChangeValue("0.1");
    walls.grooveTolUnit->SetSelection(1);
    page->baseUi.extraUnit->SetSelection(1);
    const CastSettings s = page->GetCastSettings();
    // Value and unit travel separately: the field still reads 0.1 with the inch flag set, and only
    // GrooveTolMm converts, giving 0.1 * 25.4 = 2.54. Likewise the Base card's default extra of 10
    // becomes 254 mm.
    EXPECT_TRUE(s.walls.grooveTolInInches);
    EXPECT_DOUBLE_EQ(s.walls.grooveTol, 0.1);
    EXPECT_NEAR(s.walls.GrooveTolMm(), 2.54, 1e-12);
    // Each row has its own unit, so switching the tolerance to inches must leave the thickness of
    // the same card in mm.
    EXPECT_FALSE(s.walls.thicknessInInches);
    EXPECT_TRUE(s.base.extraInInches);
    EXPECT_NEAR(s.base.ExtraMm(), 254.0, 1e-9);
}

TEST_F(CastingPageTest, SettingsClicksWithin200MsOfEitherCardAreIgnored) {
    // The last accepted click starts at 0 in the page, so the clock has to begin at 200 or more
    // for the first click to count. The lambda refers to this variable, and adding to it moves the
    // page's time without any waiting.
    long long now = 10000;
    page->clockMs = [&] { return now; };
    CastingPanel::PartUI& base = page->baseUi;
    CastingPanel::PartUI& walls = page->wallsUi;
    auto isOn = [](const CastingPanel::PartUI& ui) { return static_cast<wxToggleButton*>(ui.settingsToggle)->GetValue(); };

    ClickToggle(base.settingsToggle);
    EXPECT_TRUE(isOn(base));
    EXPECT_TRUE(base.settingsPanel->IsShown());
    now += 120;  // the second click of a double click: stays open
    ClickToggle(base.settingsToggle);
    // ClickToggle has already flipped the button off by now, so it reads as on only if the handler
    // put it back. Otherwise the button and the open panel would disagree.
    EXPECT_TRUE(isOn(base));
    EXPECT_TRUE(base.settingsPanel->IsShown());
    now += 60;  // 180 ms after the accepted click, on the other card: ignored too
    ClickToggle(walls.settingsToggle);
    EXPECT_FALSE(isOn(walls));
    EXPECT_FALSE(walls.settingsPanel->IsShown());
    now += 20;  // 200 ms: accepted
    // The time is measured from the accepted click at 10000, so 10200 is exactly on the limit and
    // passes. Had the ignored clicks at 10120 or 10180 restarted the guard, this one would come
    // too early and be refused.
    ClickToggle(walls.settingsToggle);
    EXPECT_TRUE(isOn(walls));
    EXPECT_TRUE(walls.settingsPanel->IsShown());
    now += 500;
    ClickToggle(base.settingsToggle);
    EXPECT_FALSE(isOn(base));
    EXPECT_FALSE(base.settingsPanel->IsShown());
}

TEST_F(CastingPageTest, HandOverWhileHiddenAddsTheShotOnceWhenShown) {
    HandOver();
    EXPECT_TRUE(page->hasShot);
    EXPECT_FALSE(page->hasShotShape);
    EXPECT_TRUE(page->halvesBoundsValid);
    // The bounds enclose both halves together: one covers y from 0 to 15 and the other from -15 to
    // 0, which gives -15 to 15.
    EXPECT_EQ(page->halvesMin, glm::vec3(-20, -15, -20));
    EXPECT_EQ(page->halvesMax, glm::vec3(20, 15, 20));
    // Index 0 is set aside for the shot as soon as it is handed over, although the canvas has no
    // overlay yet. The check box ids count from that same index.
    EXPECT_EQ(page->firstCastOverlay, 1);
    ASSERT_NE(page->shotCheckBox, nullptr);
    EXPECT_EQ(page->shotCheckBox->GetId(), kCastCheckIdBase);
    EXPECT_TRUE(page->shotCheckBox->GetValue());
    EXPECT_FALSE(page->noBodiesLabel->IsShown());
    page->FlushIfDirty();  // another page is shown: nothing yet
    Settle(100);
    EXPECT_TRUE(page->canvas->overlays.empty());
    EXPECT_TRUE(page->dirty);

    ShowCasting();
    ShowCasting();  // shown twice before the deferred call runs
    Settle(150);
    // Two queued flushes must still give one overlay. The first one clears dirty, and the second
    // then has nothing to add.
    ASSERT_EQ(page->canvas->overlays.size(), 1u);
    EXPECT_EQ(page->canvas->overlays[0].name, "Cast Shot Body");
    EXPECT_EQ(page->canvas->overlays[0].colour, glm::vec3(0.85f, 0.5f, 0.2f));
    EXPECT_FALSE(page->dirty);
    // Leaving the page and coming back must not add the shot again, because dirty is already
    // false.
    book->SetSelection(0);
    ShowCasting();
    Settle(100);
    EXPECT_EQ(page->canvas->overlays.size(), 1u);

    // A hand-over without halves: no bounds, and the generator refuses.
    HandOver(1, false);
    EXPECT_FALSE(page->halvesBoundsValid);
}

// The box can be changed before its overlay exists, so the flush has to take the visibility from
// the box when it creates the overlay, not assume it is visible.
TEST_F(CastingPageTest, ShotBoxUntickedBeforeTheFlushKeepsTheShotHidden) {
    HandOver();
    Tick(page->shotCheckBox, false);
    ShowCasting();
    Settle(150);
    ASSERT_EQ(page->canvas->overlays.size(), 1u);
    EXPECT_FALSE(page->canvas->overlays[0].visible);
    Tick(page->shotCheckBox, true);
    EXPECT_TRUE(page->canvas->overlays[0].visible);
}

TEST_F(CastingPageTest, GeneratedCastsFillTheGroupsTheOverlaysAndTheExportList) {
    HandOver();
    ShowCasting();
    Settle(150);
    EnableBoth();
    page->GenerateMouldCasts();
    // A run reports once, at its end, whatever the number of bodies.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Generate Mould Casts");
    EXPECT_EQ(boxes[0].icon, PromptIcon::Information);
    // rfind with position 0 returns 0 only if the text starts with the given string, so the
    // remainder of the message is left open here.
    EXPECT_EQ(boxes[0].text.rfind("Generated 10 cast bodies.\n\nBase: Flange, 5 mm thick, +10 mm flange/side", 0), 0u)
        << boxes[0].text;

    // The shot stays first; the top group's five bodies, then the bottom group's five.
    auto& overlays = page->canvas->overlays;
    // One shot plus 10 cast overlays. Each of the 4 walls is displayed once per group, so the
    // count is 2 bases + 2 * 4 walls = 10.
    ASSERT_EQ(overlays.size(), 11u);
    const char* names[] = {"Cast Shot Body",   "Top Base",         "Wall -Z (top)",    "Wall +Z (top)",
                           "Wall +X (top)",    "Wall -X (top)",    "Bottom Base",      "Wall -Z (bottom)",
                           "Wall +Z (bottom)", "Wall +X (bottom)", "Wall -X (bottom)"};
    for (size_t i = 0; i < overlays.size(); ++i) EXPECT_EQ(overlays[i].name, names[i]) << i;
    ASSERT_EQ(page->groupPanels.size(), 2u);
    ASSERT_EQ(page->bodyCheckBoxes.size(), 10u);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(page->bodyCheckBoxes[i]->GetLabel(), names[i + 1]);
        // The id minus kCastCheckIdBase is the overlay's index. With the shot at index 0, box i
        // belongs to overlay i + 1, so any change to the overlay order has to keep the ids in
        // step.
        EXPECT_EQ(page->bodyCheckBoxes[i]->GetId(), kCastCheckIdBase + int(i) + 1);
    }
    EXPECT_EQ(page->bodyCheckBoxes[0]->GetToolTipText(), "Top base (extrudes -Y; shot y>0 half fused in)");
    EXPECT_EQ(static_cast<wxCheckBox*>(InGroup(0, "castGroupCheck"))->GetLabel(), "Top Cast");
    EXPECT_EQ(static_cast<wxCheckBox*>(InGroup(1, "castGroupCheck"))->GetToolTipText(),
              "Show / hide the whole Bottom Cast");
    // The export list differs from the displayed one: it holds 6 bodies, both bases first and then
    // each wall once, not split into top and bottom. The hand-over was mesh only, so every body
    // here has a mesh and no exact solid.
    std::vector<std::string> keys;
    for (const CastBody& b : page->castBodies) {
        keys.push_back(b.key);
        EXPECT_FALSE(b.isBrep);
        EXPECT_TRUE(b.shape.IsNull());
        EXPECT_FALSE(b.mesh.indices.empty());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"top_base", "bottom_base", "wall_zmin", "wall_zmax", "wall_xmax",
                                              "wall_xmin"}));
    // What the cast export receives: the same bodies, in order, each marked for export.
    const std::vector<CastPiece> pieces = CastBodiesForExport(page->castBodies);
    ASSERT_EQ(pieces.size(), keys.size());
    for (size_t i = 0; i < pieces.size(); ++i) {
        EXPECT_EQ(pieces[i].key, keys[i]);
        EXPECT_TRUE(pieces[i].exported);
        EXPECT_FALSE(pieces[i].isBrep);
        EXPECT_EQ(pieces[i].mesh.indices, page->castBodies[i].mesh.indices);
    }

    // Unticking a group hides its bodies and unticks their boxes; one body can come back alone.
    Tick(static_cast<wxCheckBox*>(InGroup(0, "castGroupCheck")), false);
    // Entry 0 is the shot, entries 1 to 5 the top group and 6 to 10 the bottom group. Only the top
    // five may change.
    std::vector<bool> expected{true, false, false, false, false, false, true, true, true, true, true};
    EXPECT_EQ(Visible(), expected);
    for (size_t i = 0; i < 5; ++i) EXPECT_FALSE(page->bodyCheckBoxes[i]->GetValue());
    // Box 2 drives overlay 3 because of the shot in front. The group's own box is still unticked,
    // and that must not keep this body hidden.
    Tick(page->bodyCheckBoxes[2], true);
    expected[3] = true;
    EXPECT_EQ(Visible(), expected);
    // The same offset holds in the second group: box 7 drives overlay 8, the bottom group's +Z
    // wall.
    Tick(page->bodyCheckBoxes[7], false);
    expected[8] = false;
    EXPECT_EQ(Visible(), expected);
    Tick(page->shotCheckBox, false);
    expected[0] = false;
    EXPECT_EQ(Visible(), expected);

    // The expand button opens and closes the body list, which starts closed.
    wxWindow* bodies = InGroup(1, "castGroupBodies");
    EXPECT_FALSE(bodies->IsShown());
    Click(InGroup(1, "castGroupExpand"));
    EXPECT_TRUE(bodies->IsShown());
    Click(InGroup(1, "castGroupExpand"));
    EXPECT_FALSE(bodies->IsShown());

    // A second run replaces the casts and keeps the shot, still hidden.
    boxes.clear();
    Tick(page->wallsUi.enableBox, false);
    page->GenerateMouldCasts();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text.rfind("Generated 2 cast bodies.", 0), 0u);
    // The shot and the two bases remain. The reference taken above still names the canvas's own
    // list, so it shows the state after the second run.
    ASSERT_EQ(overlays.size(), 3u);
    EXPECT_EQ(overlays[0].name, "Cast Shot Body");
    // The shot was unticked before this run, so a generator that rebuilt its overlay as visible
    // would be caught here.
    EXPECT_FALSE(overlays[0].visible);
    EXPECT_EQ(page->bodyCheckBoxes.size(), 2u);
    EXPECT_EQ(page->castBodies.size(), 2u);
}

TEST_F(CastingPageTest, RefusedRunsLeaveThePageAsItWas) {
    HandOver();
    ShowCasting();
    Settle(150);
    // A successful run with the Base card alone sets the starting state: the shot and two bases,
    // which makes 3 overlays, 2 groups and 2 bodies to be preserved.
    Tick(page->baseUi.enableBox, true);
    page->GenerateMouldCasts();
    ASSERT_EQ(page->canvas->overlays.size(), 3u);
    // Each case breaks a single condition and leaves the others satisfied, so the message shown is
    // tied to that condition and not to the order of the checks.
    struct Case {
        const char* name;
        int kind;
        bool enabled;
        bool halves;
        PromptIcon icon;
        const char* text;
    };
    const Case cases[] = {
        {"kind 0", 0, true, true, PromptIcon::Warning,
         "Mould casts can only be generated for parametric or adaptive moulds.\n\n"
         "Regenerate the mould from a Parametric or Adaptive (Dynamic) fixture, then try again."},
        {"nothing enabled", 1, false, true, PromptIcon::Information, "No cast parts were enabled."},
        {"no halves", 2, true, false, PromptIcon::Warning, "There are no mould halves to build casts from."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The page's state is set directly instead of through a new hand-over, because SetShotData
        // would drop the casts whose survival is being checked.
        page->fixtureKind = c.kind;
        page->halvesBoundsValid = c.halves;
        Tick(page->baseUi.enableBox, c.enabled);
        boxes.clear();
        page->GenerateMouldCasts();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, c.icon);
        EXPECT_EQ(boxes[0].text, c.text);
        // Refusal has to come before anything is cleared. Overlays, list groups and export bodies
        // are all checked, since losing just one would leave the page out of step with itself.
        EXPECT_EQ(page->canvas->overlays.size(), 3u);
        EXPECT_EQ(page->groupPanels.size(), 2u);
        EXPECT_EQ(page->castBodies.size(), 2u);
    }
}

// Generating while the flush is still queued must put the shot on the canvas first. Otherwise a
// cast would take index 0, and the boxes would switch the wrong overlays.
TEST_F(CastingPageTest, GenerateBeforeTheDeferredFlushPutsTheShotFirst) {
    book->SetSelection(1);
    Settle(100);
    HandOver();  // shown: the flush is queued, not run
    ASSERT_TRUE(page->dirty);
    // Unticked while no shot overlay exists yet, so the run itself must carry the box's state over
    // to the overlay it adds.
    Tick(page->shotCheckBox, false);
    EnableBoth();
    page->GenerateMouldCasts();
    auto& overlays = page->canvas->overlays;
    ASSERT_EQ(overlays.size(), 11u);
    EXPECT_EQ(overlays[0].name, "Cast Shot Body");
    EXPECT_FALSE(overlays[0].visible);
    EXPECT_EQ(overlays[1].name, "Top Base");
    EXPECT_TRUE(overlays[1].visible);
    Settle(150);  // the queued flush finds nothing left to do
    EXPECT_EQ(overlays.size(), 11u);
    // After the early insertion the box must still be tied to overlay 0, and the first cast's box
    // to overlay 1.
    Tick(page->shotCheckBox, true);
    EXPECT_TRUE(overlays[0].visible);
    EXPECT_EQ(page->bodyCheckBoxes[0]->GetId(), kCastCheckIdBase + 1);
}

}  // namespace
