/*
 * Drives the owner-drawn buttons with hand-made mouse and key events and checks the events they
 * send, their fills and their best sizes. The fixture hosts them on a panel of known colour,
 * because several fills are derived from the parent's background. Command events climb from a
 * button to that panel, where the handlers count them and keep the last id or choice. The counters
 * add up within a test, so each expected count includes the earlier clicks.
 */
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/panel.h>

namespace {

// A shown frame with one panel of known background to host the buttons.
class ButtonFixture : public ::testing::Test {
protected:
    // The frame owns the panel and the panel owns the buttons a test creates with new, so
    // destroying the frame in TearDown releases them all.
    void SetUp() override {
        frame = new wxFrame(nullptr, wxID_ANY, "buttons", wxDefaultPosition, wxSize(400, 200));
        panel = new wxPanel(frame);
        panel->SetBackgroundColour(kThemeWindowBg);
        frame->Show();
        panel->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
            clicks++;
            lastId = e.GetId();
        });
        panel->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
            choices++;
            lastChoice = e.GetInt();
        });
    }
    void TearDown() override { frame->Destroy(); }

    // Handed straight to the window's handler, so the effect is complete on return and the real
    // pointer plays no part. The position is relative to the window itself.
    static void Mouse(wxWindow* w, wxEventType type, int x, int y) {
        wxMouseEvent e(type);
        e.SetPosition(wxPoint(x, y));
        e.SetEventObject(w);
        w->GetEventHandler()->ProcessEvent(e);
    }
    // Returns true when the button skipped the key, which passes it on, and false when it used the
    // key up.
    static bool Key(wxWindow* w, int code) {
        wxKeyEvent e(wxEVT_KEY_DOWN);
        e.m_keyCode = code;
        e.SetEventObject(w);
        w->GetEventHandler()->ProcessEvent(e);
        return e.GetSkipped();
    }

    wxFrame* frame = nullptr;
    wxPanel* panel = nullptr;
    // lastChoice starts at a value that is no valid index, so an event that never came cannot look
    // like a choice of item 0.
    int clicks = 0, lastId = 0, choices = 0, lastChoice = -99;
};

}  // namespace

TEST(ButtonColours, Arithmetic) {
    // Channels are clamped to 0..255: 250 + 12 stops at 255, and 10 - 16 in the next line stops at
    // 0.
    EXPECT_EQ(LightenColour(wxColour(250, 10, 100), 12), wxColour(255, 22, 112));
    EXPECT_EQ(DarkenColour(wxColour(250, 10, 100), 16), wxColour(234, 0, 84));
    // 100*0.45 + 200*0.55 = 155, 0*0.45 + 255*0.55 = 140.25 -> 140, 38*0.45 + 54*0.55 = 46.8 -> 46
    EXPECT_EQ(DisabledMix(wxColour(100, 0, 38), wxColour(200, 255, 54)), wxColour(155, 140, 46));
    // 54*0.6 + 255*0.4 = 134.4 -> 134; 64*0.6+102 = 140.4 -> 140; 83*0.6+102 = 151.8 -> 151
    EXPECT_EQ(DisabledTabText(kThemeWindowBg, *wxWHITE), wxColour(134, 140, 151));
    // At width 50 the drawn part is half the button; at 170 half would be 85, but the result stays
    // at 30.
    EXPECT_DOUBLE_EQ(SplitDropDownDrawWidth(50), 25.0);
    EXPECT_DOUBLE_EQ(SplitDropDownDrawWidth(170), 30.0);
}

TEST_F(ButtonFixture, ClickNeedsPressAndReleaseInside) {
    auto* b = new RoundedButton(panel, 6116, "Generate Mould", wxPoint(10, 10), wxSize(130, 32));
    EXPECT_EQ(b->GetBackgroundColour(), kThemeWindowBg);  // takes the parent's
    EXPECT_EQ(b->GetForegroundColour(), *wxBLACK);

    Mouse(b, wxEVT_LEFT_DOWN, 5, 5);
    Mouse(b, wxEVT_LEFT_UP, 5, 5);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(lastId, 6116);

    // Dragged off before release: nothing.
    Mouse(b, wxEVT_LEFT_DOWN, 5, 5);
    Mouse(b, wxEVT_LEFT_UP, 200, 5);
    EXPECT_EQ(clicks, 1);
    // Back inside before release: sent.
    Mouse(b, wxEVT_LEFT_DOWN, 5, 5);
    // 129, 31 is the last pixel inside a 130 x 32 button.
    Mouse(b, wxEVT_LEFT_UP, 129, 31);
    EXPECT_EQ(clicks, 2);
    // A release without a press sends nothing.
    Mouse(b, wxEVT_LEFT_UP, 5, 5);
    EXPECT_EQ(clicks, 2);
}

TEST_F(ButtonFixture, KeysAndDisabledState) {
    auto* b = new RoundedButton(panel, 6117, "Go");
    EXPECT_FALSE(Key(b, WXK_SPACE));
    EXPECT_FALSE(Key(b, WXK_RETURN));
    EXPECT_FALSE(Key(b, WXK_NUMPAD_ENTER));
    EXPECT_EQ(clicks, 3);
    EXPECT_TRUE(Key(b, 'A'));  // passed on
    EXPECT_EQ(clicks, 3);

    b->Disable();
    EXPECT_TRUE(Key(b, WXK_RETURN));  // passed on, no click
    Mouse(b, wxEVT_LEFT_DOWN, 2, 2);
    Mouse(b, wxEVT_LEFT_UP, 2, 2);
    EXPECT_EQ(clicks, 3);
    EXPECT_FALSE(b->AcceptsFocus());
    b->SetBackgroundColour(kThemePrimary);
    // The disabled fill is mixed towards the parent's background, not towards a fixed grey, so it
    // depends on the panel colour set in SetUp.
    EXPECT_EQ(b->CurrentFill(), DisabledMix(kThemePrimary, kThemeWindowBg));
}

TEST_F(ButtonFixture, HoverAndPressFills) {
    auto* b = new RoundedButton(panel, wxID_ANY, "Go", wxPoint(0, 0), wxSize(80, 30));
    b->SetBackgroundColour(kThemePrimary);
    EXPECT_EQ(b->CurrentFill(), kThemePrimary);
    Mouse(b, wxEVT_ENTER_WINDOW, 3, 3);
    EXPECT_EQ(b->CurrentFill(), LightenColour(kThemePrimary, 12));
    Mouse(b, wxEVT_LEFT_DOWN, 3, 3);
    // Pressing replaces the hover fill: the darkening starts from the base colour, not from the
    // lightened one.
    EXPECT_EQ(b->CurrentFill(), DarkenColour(kThemePrimary, 16));
    Mouse(b, wxEVT_LEAVE_WINDOW, 300, 3);
    EXPECT_EQ(b->CurrentFill(), kThemePrimary);  // pressed, dragged off
    // When the system takes the mouse capture away no release follows, so the button has to drop
    // its pressed state here or it would stay pressed.
    wxMouseCaptureLostEvent lost(b->GetId());
    b->GetEventHandler()->ProcessEvent(lost);
    EXPECT_FALSE(b->IsPressed());
}

TEST_F(ButtonFixture, BestSizesAndLabels) {
    const wxFont font = ThemeFont(9, 600);
    wxClientDC dc(panel);
    dc.SetFont(font);
    // Buttons with an empty label are measured as if they read "M", which keeps them from
    // shrinking to their padding.
    const wxSize m = dc.GetTextExtent("M");
    const wxSize t = dc.GetTextExtent("Export Mould");

    auto* r = new RoundedButton(panel, wxID_ANY, "");
    auto* s = new SplitButton(panel, wxID_ANY, "Export Mould");
    auto* p = new PerspectiveButton(panel, wxID_ANY, "");
    for (wxWindow* w : {static_cast<wxWindow*>(r), static_cast<wxWindow*>(s), static_cast<wxWindow*>(p)})
        w->SetFont(font);
    r->InvalidateBestSize();
    s->InvalidateBestSize();
    p->InvalidateBestSize();
    EXPECT_EQ(r->GetBestSize(), wxSize(m.x + 20, m.y + 16));
    EXPECT_EQ(s->GetBestSize(), wxSize(t.x + 50, t.y + 16));
    EXPECT_EQ(p->GetBestSize(), wxSize(m.x + 36, m.y + 16));
    EXPECT_EQ(p->GetForegroundColour(), *wxWHITE);

    r->SetLabel("Longer label");
    EXPECT_EQ(r->GetLabel(), "Longer label");
    // No InvalidateBestSize call comes before this, so SetLabel itself must drop the cached size.
    EXPECT_GT(r->GetBestSize().x, m.x + 20);
}

TEST_F(ButtonFixture, SplitButtonParts) {
    auto* s = new SplitButton(panel, 6115, "Export Mould", wxPoint(0, 0), wxSize(50, 32));
    s->SetItems({"Mould", "Shot body"});
    EXPECT_EQ(s->GetSelection(), 0);

    // x 25..29 is drawn as main part but clicks treat it as the drop-down part:
    // a press there released on the main part sends nothing.
    Mouse(s, wxEVT_LEFT_DOWN, 27, 10);
    Mouse(s, wxEVT_LEFT_UP, 40, 10);
    EXPECT_EQ(clicks, 0);
    Mouse(s, wxEVT_LEFT_DOWN, 40, 10);
    Mouse(s, wxEVT_LEFT_UP, 45, 10);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(lastId, 6115);

    // Menu ids are the base plus the item's index, so taking the base off gives the index to check
    // against the list.
    s->ApplyMenuChoice(kSplitMenuIdBase + 0);  // the current item: nothing
    s->ApplyMenuChoice(wxID_NONE);             // dismissed: nothing
    s->ApplyMenuChoice(kSplitMenuIdBase + 7);  // out of range: nothing
    EXPECT_EQ(choices, 0);
    s->ApplyMenuChoice(kSplitMenuIdBase + 1);
    EXPECT_EQ(choices, 1);
    EXPECT_EQ(lastChoice, 1);
    EXPECT_EQ(s->GetSelection(), 1);

    s->SetItems(s->GetItems());  // own list: kept
    EXPECT_EQ(s->GetItems().size(), 2u);
    // Item 1 was selected, and a list of one item pulls the selection back to 0. An empty list
    // leaves -1, no selection.
    s->SetItems({"Only"});
    EXPECT_EQ(s->GetSelection(), 0);  // clamped
    s->SetItems({});
    EXPECT_EQ(s->GetSelection(), -1);
    s->ShowDropDownMenu();  // empty: returns at once, opens nothing
    EXPECT_EQ(choices, 1);
}

TEST_F(ButtonFixture, PerspectiveTabStates) {
    auto* p = new PerspectiveButton(panel, 6103, "Casting", wxPoint(0, 0), wxSize(120, 48));
    p->SetBackgroundColour(kThemePanelBg);
    // An inactive tab takes the parent's background, so its own colour shows only once it is
    // active.
    EXPECT_EQ(p->CurrentFill(), kThemeWindowBg);
    Mouse(p, wxEVT_ENTER_WINDOW, 3, 3);
    EXPECT_EQ(p->CurrentFill(), LightenColour(kThemeWindowBg, 10));
    p->SetActive(true);
    // The pointer is still over the tab, so this also shows that the active fill wins over the
    // hover fill.
    EXPECT_EQ(p->CurrentFill(), kThemePanelBg);
    p->SetActive(false);
    p->Disable();
    EXPECT_EQ(p->CurrentFill(), kThemeWindowBg);  // no hover fill when disabled
    EXPECT_EQ(p->CurrentTextColour(), DisabledTabText(kThemeWindowBg, *wxWHITE));
    Mouse(p, wxEVT_LEFT_DOWN, 3, 3);
    Mouse(p, wxEVT_LEFT_UP, 3, 3);
    EXPECT_EQ(clicks, 0);
    p->Enable();
    Mouse(p, wxEVT_LEFT_DOWN, 3, 3);
    Mouse(p, wxEVT_LEFT_UP, 3, 3);
    EXPECT_EQ(clicks, 1);
}
