/*
 * Drives the left panel of a real main window and reads the results back from the window's
 * getters, its rebuild counter and the canvas. Controls are reached by name through GetCards, or
 * by walking the child windows, where cards, titles and toggles are told apart by type and order.
 * Setting a value in code raises no event, so the helpers send choice and toggle events by hand.
 * The hover test uses the system pointer instead and needs a shown window, with pauses that run
 * the event loop. Each test makes its own window, so nothing carries over between them.
 */
#include "app/MainFrame.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"
#include "viewport/GLCanvas.h"
#include "ui/tests/ScreenCapture.h"  // last: X11 names

namespace {

// A top-level window has to end through Destroy(), which puts off the deletion until pending
// events are done; a plain delete could leave events aimed at a dead window.
struct FrameDeleter {
    void operator()(MainFrame* f) const { f->Destroy(); }
};
using FramePtr = std::unique_ptr<MainFrame, FrameDeleter>;

// Runs the event loop for the whole time given, even when nothing is pending, so that late paint,
// focus and pointer events arrive. The short sleep keeps the loop from using a full processor
// core.
void Settle(int ms = 150) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        wxYield();
        wxMilliSleep(5);
    }
}

// The card panels of the scrolled list, in order.
std::vector<wxWindow*> Cards(MainFrame& f) {
    // Searches the panel's window tree with a stack until the first scrolled window turns up; its
    // direct children are the cards. Without such a window the result is empty, so callers that
    // index it rely on the list being there.
    wxScrolledWindow* list = nullptr;
    std::vector<wxWindow*> stack{f.GetLeftPanel()};
    while (!stack.empty() && !list) {
        wxWindow* w = stack.back();
        stack.pop_back();
        if ((list = dynamic_cast<wxScrolledWindow*>(w))) break;
        for (wxWindow* c : w->GetChildren()) stack.push_back(c);
    }
    std::vector<wxWindow*> out;
    if (list)
        for (wxWindow* c : list->GetChildren()) out.push_back(c);
    return out;
}

// The first static text among the card's direct children counts as its title, so a label created
// before the title would be taken for it. A card without one gives an empty string.
wxString CardTitle(wxWindow* card) {
    for (wxWindow* c : card->GetChildren())
        if (auto* t = dynamic_cast<wxStaticText*>(c)) return t->GetLabel();
    return "";
}

// Looks at direct children only and returns null if there is no toggle.
wxToggleButton* SettingsToggle(wxWindow* card) {
    for (wxWindow* c : card->GetChildren())
        if (auto* t = dynamic_cast<wxToggleButton*>(c)) return t;
    return nullptr;
}

// Selects the item and then sends the event a user's choice would cause. An item that is not in
// the list leaves the selection as it was, yet the event still goes out, so the text has to match
// an entry.
void Choose(wxChoice* c, const wxString& item) {
    c->SetStringSelection(item);
    wxCommandEvent e(wxEVT_CHOICE, c->GetId());
    e.SetEventObject(c);
    e.SetString(item);
    c->GetEventHandler()->ProcessEvent(e);
}

TEST(LeftPanel, CardsRowsAndInitialTexts) {
    FramePtr f(new MainFrame(FixtureDefinition()));
    const std::vector<wxWindow*> cards = Cards(*f);
    std::vector<wxString> titles;
    for (wxWindow* c : cards) titles.push_back(CardTitle(c));
    // Other tests pick cards by this order: index 1 is Runners and index 2 is Gates.
    EXPECT_EQ(titles, (std::vector<wxString>{"Sprues", "Runners", "Gates", "Vents", "Ejectors", "Inserts", "Indexers"}));
    for (wxWindow* c : cards) {
        ASSERT_NE(SettingsToggle(c), nullptr);
        EXPECT_FALSE(SettingsToggle(c)->GetValue()) << CardTitle(c) << ": collapsed";
    }
    const CardControls& k = f->GetCards();
    // Texts are compared as they are written, decimals included: "10" and "10.0" would not match.
    const struct {
        wxTextCtrl* field;
        const char* text;
    } texts[] = {{k.sprueDiameter, "5.0"},   {k.sprueDraftAngle, "1.0"}, {k.sprueColdSlug, "5.0"},
                 {k.sprueLength, "20.0"},    {k.sprueOverrun, "0.0"},    {k.runnerDiameter, "4.0"},
                 {k.runnerWidth, "5.0"},     {k.runnerHeight, "3.5"},    {k.runnerDraftAngle, "10"},
                 {k.runnerColdSlug, "5.0"},  {k.gateDiameter, "3.0"},    {k.gateDraftAngle, "1.0"},
                 {k.gateWidth, "4.0"},       {k.gateHeight, "1.0"},      {k.gateLength, "3.0"},
                 {k.gateTaperAngle, "15.0"}, {k.gateOverrun, "0.0"},     {k.subRunnerDiameter, "5.0"},
                 {k.subRunnerWidth, "5.0"},  {k.subRunnerHeight, "3.5"}, {k.subRunnerDraftAngle, "10"},
                 {k.ventLength, "0.2"},      {k.ventWidth, "2.0"},       {k.ventOverrunStart, "0.5"},
                 {k.ventOverrunEnd, "0.5"},  {k.ejectorDiameter, "3.0"}, {k.ejectorLength, "25.0"},
                 {k.insertCutScale, "100.0"}, {k.indexerRadius, "3.0"},  {k.indexerTolerance, "0.1"}};
    for (const auto& t : texts) {
        // Stops before a null field is used; the expected text tells which row it was.
        ASSERT_NE(t.field, nullptr) << t.text;
        EXPECT_EQ(t.field->GetValue(), t.text);
    }
    EXPECT_EQ(k.runnerSide->GetStringSelection(), "B side");
    EXPECT_EQ(k.subRunnerSide->GetStringSelection(), "B side");
    EXPECT_EQ(k.gateSide->GetStringSelection(), "Both");
    EXPECT_EQ(k.subRunnerType->GetCount(), 4u);
    EXPECT_TRUE(k.gateAutoEmbed->GetValue() && k.ventAutoEmbed->GetValue());
    EXPECT_NE(k.gateAutoEmbed->GetToolTipText().Find("extend each gate back"), wxNOT_FOUND);
    EXPECT_NE(k.ventAutoEmbed->GetToolTipText().Find("the vent is cut with its normal overrun"), wxNOT_FOUND);
    // The table above has 30 fields. Five are angles and one is the insert cut scale, which leaves
    // 24 lengths with a unit label each.
    ASSERT_EQ(f->GetUnitLabels().size(), 24u);
    for (wxStaticText* l : f->GetUnitLabels()) EXPECT_EQ(l->GetLabel(), "mm");
    // At start only the round rows and the tapered gate rows are shown.
    EXPECT_TRUE(k.runnerDiameterRows->IsShown());
    // IsShown gives a window's own flag, not whether it can be seen, so these checks work although
    // the frame is never shown and the cards are collapsed.
    EXPECT_FALSE(k.runnerWidthRows->IsShown() || k.runnerDraftRows->IsShown());
    EXPECT_TRUE(k.gateConeRows->IsShown());
    EXPECT_FALSE(k.gateTabFanRows->IsShown() || k.gateFanRows->IsShown());
    EXPECT_EQ(f->GetCanvas()->host, f.get());
}

TEST(LeftPanel, ChoicesShowTheirRowsAndRebuildOnlyWithFeatures) {
    FramePtr f(new MainFrame(FixtureDefinition()));
    const CardControls& k = f->GetCards();
    Choose(k.runnerType, "Trapezoidal");
    EXPECT_FALSE(k.runnerDiameterRows->IsShown());
    EXPECT_TRUE(k.runnerWidthRows->IsShown() && k.runnerDraftRows->IsShown());
    Choose(k.runnerType, "Parabolic");
    EXPECT_TRUE(k.runnerDiameterRows->IsShown() && k.runnerDraftRows->IsShown());
    EXPECT_FALSE(k.runnerWidthRows->IsShown());
    // Match Runner takes over the runner's profile, so none of the sub-runner's own dimension rows
    // apply.
    Choose(k.subRunnerType, "Match Runner");
    EXPECT_FALSE(k.subRunnerDiameterRows->IsShown() || k.subRunnerWidthRows->IsShown() ||
                 k.subRunnerDraftRows->IsShown());
    Choose(k.gateType, "Fan");
    EXPECT_FALSE(k.gateConeRows->IsShown());
    EXPECT_TRUE(k.gateTabFanRows->IsShown() && k.gateFanRows->IsShown());
    Choose(k.gateType, "Tab");
    EXPECT_TRUE(k.gateTabFanRows->IsShown());
    EXPECT_FALSE(k.gateFanRows->IsShown());
    EXPECT_EQ(f->featureRebuildRequests, 0);  // nothing placed

    // Put straight into the canvas, past any tool, so the placement itself asks for no rebuild and
    // the counter moves through the choices alone.
    f->GetCanvas()->runners.emplace_back();
    Choose(k.gateType, "Fan");  // runners but no gate: nothing to rebuild
    EXPECT_EQ(f->featureRebuildRequests, 0);
    Choose(k.runnerSide, "A side");
    Choose(k.subRunnerType, "Cylinder");
    // One request each for the runner side and the sub-runner type, as both shape the runner that
    // now exists.
    EXPECT_EQ(f->featureRebuildRequests, 2);
    f->GetCanvas()->gates.emplace_back();
    // The request reaches the canvas's full rebuild, which also re-poses the inserts.
    f->GetCanvas()->objects.emplace_back().position = {5, 0, 0};
    f->GetCanvas()->inserts.emplace_back().parentIndex = 0;
    Choose(k.gateSide, "A side");
    EXPECT_EQ(f->featureRebuildRequests, 3);
    // glm matrices are indexed by column, so [3][0] is the x of the translation: the host's 5 plus
    // an offset of 0. A request that was counted but never reached the canvas would fail here.
    EXPECT_FLOAT_EQ(f->GetCanvas()->inserts[0].worldMatrix[3][0], 5.0f);
    // Typing never rebuilds.
    k.gateWidth->SetValue("7");
    EXPECT_EQ(f->featureRebuildRequests, 3);
}

TEST(LeftPanel, GettersReadTheCardsInEitherUnit) {
    FramePtr f(new MainFrame(FixtureDefinition()));
    const CardControls& k = f->GetCards();
    // A diameter of zero is not accepted: the getter answers with the default of 5 while the field
    // keeps its text.
    k.sprueDiameter->SetValue("0");
    EXPECT_FLOAT_EQ(f->GetSprueDiameter(), 5.0f);
    EXPECT_FLOAT_EQ(f->GetRunnerDiameter(), 4.0f);
    // The field holds a percentage and the getter a factor: 100.0 becomes 1.0.
    EXPECT_FLOAT_EQ(f->GetInsertCutScale(), 1.0f);
    // No event is sent here; the getters read the selections at the time of the call.
    k.subRunnerType->SetStringSelection("Match Runner");
    k.runnerSide->SetStringSelection("A side");
    EXPECT_EQ(f->GetSubRunnerProfile(), f->GetRunnerProfile());
    EXPECT_EQ(f->GetSubRunnerProfile().side, FeatureCutSide::SideA);
    // Text that is no number counts like a missing value, and the getter gives the default width
    // of 2.0.
    k.ventWidth->SetValue("wide");
    float len, width, os, oe;
    f->GetVentSettings(len, width, os, oe);
    EXPECT_FLOAT_EQ(len, 0.2f);
    EXPECT_FLOAT_EQ(width, 2.0f);

    k.runnerWidth->SetValue("12.7");
    k.ejectorDiameter->SetValue("3.0");
    wxCommandEvent none;
    // The menu handlers are called directly, with an event that carries nothing.
    f->OnUnitsImperial(none);
    EXPECT_EQ(k.runnerWidth->GetValue(), "0.5");
    // 3 / 25.4 = 0.11811, cut to four decimals in the field. Read back, 0.1181 x 25.4 = 2.9997,
    // which is why the getter is compared with a tolerance further down.
    EXPECT_EQ(k.ejectorDiameter->GetValue(), "0.1181");
    EXPECT_EQ(k.sprueDraftAngle->GetValue(), "1.0");  // angles stay
    EXPECT_EQ(k.insertCutScale->GetValue(), "100.0");
    EXPECT_EQ(k.ventWidth->GetValue(), "wide");
    for (wxStaticText* l : f->GetUnitLabels()) EXPECT_EQ(l->GetLabel(), "in");
    EXPECT_NEAR(f->GetEjectorDiameter(), 3.0f, 0.001f);
    EXPECT_FLOAT_EQ(f->GetSprueDiameter(), 127.0f);  // 0: the default times 25.4
    f->GetVentSettings(len, width, os, oe);
    // The default is taken as a number in the unit on display, so 2.0 counts as inches: 2.0 x 25.4
    // = 50.8.
    EXPECT_FLOAT_EQ(width, 50.8f);
    f->OnUnitsImperial(none);  // a second time converts nothing
    EXPECT_EQ(k.runnerWidth->GetValue(), "0.5");
    f->OnUnitsMetric(none);
    // 12.7 / 25.4 is exactly 0.5, so this value survives the way there and back.
    EXPECT_EQ(k.runnerWidth->GetValue(), "12.7");
    for (wxStaticText* l : f->GetUnitLabels()) EXPECT_EQ(l->GetLabel(), "mm");
}

TEST(LeftPanel, SettingsToggleGuardsDoubleClicks) {
    FramePtr f(new MainFrame(FixtureDefinition()));
    long long now = 1000;
    // Replaces the window's clock, so the test sets the time between clicks itself and needs no
    // real waiting.
    f->clockMs = [&] { return now; };
    wxWindow* runners = Cards(*f)[1];
    wxToggleButton* toggle = SettingsToggle(runners);
    // A real toggle has already flipped when its event arrives, so the value is changed first. To
    // refuse a click, the handler has to flip it back.
    auto click = [&] {
        toggle->SetValue(!toggle->GetValue());
        wxCommandEvent e(wxEVT_TOGGLEBUTTON, toggle->GetId());
        e.SetEventObject(toggle);
        toggle->GetEventHandler()->ProcessEvent(e);
    };
    click();  // the first click always counts
    EXPECT_TRUE(toggle->GetValue());
    EXPECT_TRUE(f->GetCards().runnerColdSlug->IsShown());
    // 150 ms after the accepted click is too soon. The later step of 200 ms makes it 350 ms after
    // that click, which counts again.
    now += 150;
    click();  // undone at once
    EXPECT_TRUE(toggle->GetValue());
    now += 200;
    click();
    EXPECT_FALSE(toggle->GetValue());
}

TEST(LeftPanel, TilesAndPlaceButtonsFollowThePointerAndTheListeners) {
    FramePtr f(new MainFrame(FixtureDefinition()));
    f->Show();
    Settle(400);
    // Align Face toggles a canvas mode without a dialog; Center without a selection does nothing.
    auto* align = dynamic_cast<wxPanel*>(f->FindWindow(6111));
    auto* center = dynamic_cast<wxPanel*>(f->FindWindow(6110));
    ASSERT_NE(align, nullptr);
    ASSERT_NE(center, nullptr);
    EXPECT_TRUE(align->IsEnabled());
    EXPECT_TRUE(center->IsEnabled());
    // Command events travel from a tile up to the frame, so binding here records what the tiles
    // send. GetInt carries the new state, 1 for on and 0 for off.
    std::vector<int> toggles, buttons;
    f->Bind(wxEVT_TOGGLEBUTTON, [&](wxCommandEvent& e) { toggles.push_back(e.GetInt()); });
    f->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
        if (e.GetId() == 6110) buttons.push_back(e.GetId());
    });
    wxStaticText* label = nullptr;
    for (wxWindow* c : align->GetChildren())
        if ((label = dynamic_cast<wxStaticText*>(c))) break;
    ASSERT_NE(label, nullptr);
    wxUIActionSimulator sim;
    const wxRect tile = align->GetScreenRect();
    sim.MouseMove(tile.x + 3, tile.y + 3);
    Settle();
    // The pointer is inside the tile but near its corner, clear of the label.
    EXPECT_EQ(align->GetBackgroundColour(), kThemeAccentSoft);
    const wxRect lr = label->GetScreenRect();
    // Moving onto a child makes the toolkit report that the pointer left the tile, so the tile
    // must tell its own label from the outside.
    sim.MouseMove(lr.x + lr.width / 2, lr.y + lr.height / 2);  // onto its own label: still hovered
    Settle();
    EXPECT_EQ(align->GetBackgroundColour(), kThemeAccentSoft);
    sim.MouseClick();
    Settle();
    EXPECT_EQ(align->GetBackgroundColour(), kThemeAccent);
    SaveScreenArea(f->GetLeftPanel()->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/left-panel.png");
    // The first click hit the label and this one hits the tile itself; both have to toggle it.
    sim.MouseMove(tile.x + 3, tile.y + 3);
    Settle();
    sim.MouseClick();
    Settle();
    EXPECT_EQ(toggles, (std::vector<int>{1, 0}));
    sim.MouseMove(tile.x + tile.width / 2, tile.y + tile.height + 200);  // leave
    Settle();
    EXPECT_EQ(align->GetBackgroundColour(), kThemeLinkText);
    const wxRect cr = center->GetScreenRect();
    sim.MouseMove(cr.x + 3, cr.y + 3);
    Settle();
    sim.MouseClick();
    Settle();
    // One click gives one event. The tile is a plain action, so it must not keep the accent
    // afterwards, unlike the toggle.
    EXPECT_EQ(buttons, (std::vector<int>{6110}));
    EXPECT_NE(center->GetBackgroundColour(), kThemeAccent);

    // The listener protocol moves the accent between place buttons; the sprue never lights.
    auto* vent = dynamic_cast<RoundedButton*>(f->FindWindow(6113));
    auto* runner = dynamic_cast<RoundedButton*>(f->FindWindow(6125));
    auto* sprue = dynamic_cast<RoundedButton*>(f->FindWindow(6123));
    ASSERT_TRUE(vent && runner && sprue);
    // Called directly, with no pointer involved: the old button has to give up the accent when the
    // next tool takes it.
    f->SetActiveTool(ToolMode::PlaceVent);
    EXPECT_EQ(vent->GetBackgroundColour(), kThemeAccent);
    f->SetActiveTool(ToolMode::PlaceRunner);
    EXPECT_EQ(vent->GetBackgroundColour(), kThemeButtonAccent);
    EXPECT_EQ(runner->GetBackgroundColour(), kThemeAccent);
    f->SetActiveTool(ToolMode::Select);
    EXPECT_EQ(runner->GetBackgroundColour(), kThemeButtonAccent);
    EXPECT_EQ(sprue->GetBackgroundColour(), kThemeButtonAccent);
}

TEST(LeftPanel, ScreenshotWithRunnersAndGatesOpen) {
    FramePtr f(new MainFrame(FixtureDefinition()));
    f->SetSize(1200, 1000);
    f->Show();
    Settle(300);
    const CardControls& k = f->GetCards();
    // Opens Runners and Gates as a click would: the value first, then the event that makes the
    // card show its rows.
    for (int i : {1, 2}) {
        wxToggleButton* t = SettingsToggle(Cards(*f)[size_t(i)]);
        t->SetValue(true);
        wxCommandEvent e(wxEVT_TOGGLEBUTTON, t->GetId());
        e.SetEventObject(t);
        t->GetEventHandler()->ProcessEvent(e);
    }
    Choose(k.runnerType, "Trapezoidal");
    Choose(k.gateType, "Fan");
    // The choices have changed which rows are shown, so positions must be worked out again before
    // the capture and the scrolling.
    f->Layout();
    Settle(400);
    SaveScreenArea(f->GetLeftPanel()->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/left-panel-open.png");
    // Scrolled down to the Gates card with the Fan rows.
    auto* list = dynamic_cast<wxScrolledWindow*>(Cards(*f)[2]->GetParent());
    ASSERT_NE(list, nullptr);
    // Scroll counts in units, taken here as 8 pixels, while the card's position is in pixels from
    // the visible top. A card at 400 unscrolled gives 50; scrolled by 10 units it sits at 320, and
    // 320 / 8 + 10 is 50 again.
    list->Scroll(0, Cards(*f)[2]->GetPosition().y / 8 + list->GetViewStart().y);
    Settle(300);
    EXPECT_TRUE(k.gateTaperAngle->IsShown());
    SaveScreenArea(f->GetLeftPanel()->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/left-panel-gates-fan.png");
}

}  // namespace

TEST(LeftPanel, GenerateMouldReadsCutScaleEmbedBoxesAndNearOrphanSettings) {
    FramePtr f(new MainFrame(FixtureDefinition()));
    const CardControls& k = f->GetCards();
    GLCanvas& canvas = *f->GetCanvas();
    // A copy of the settings at this moment. Later changes to the cards don't reach it, so it is
    // fetched again below.
    MouldSettings s = canvas.GetMouldSettings();
    EXPECT_TRUE(s.hasMainWindow);
    EXPECT_FLOAT_EQ(s.insertCutScale, 1.0f);
    EXPECT_TRUE(s.autoEmbedGates);
    EXPECT_TRUE(s.autoEmbedVents);
    // The main window starts the check's minimum volume at 0.01 mm³.
    EXPECT_TRUE(s.nearOrphan.enabled);
    EXPECT_DOUBLE_EQ(s.nearOrphan.minVolume, 0.01);
    EXPECT_DOUBLE_EQ(s.nearOrphan.areaThreshold, 0.0);
    EXPECT_DOUBLE_EQ(s.nearOrphan.significanceRatio, 0.25);

    k.insertCutScale->SetValue("98.5");
    // One of the two boxes is cleared, so that the checks below notice if gates and vents were
    // read from the same control.
    k.gateAutoEmbed->SetValue(false);
    k.ejectorLength->SetValue("40");
    s = canvas.GetMouldSettings();
    // 98.5 percent becomes the factor 0.985.
    EXPECT_FLOAT_EQ(s.insertCutScale, 0.985f);
    EXPECT_FALSE(s.autoEmbedGates);
    EXPECT_TRUE(s.autoEmbedVents);
    EXPECT_FLOAT_EQ(s.ejectorLength, 40.0f);
}
