// The transform, placement and pattern dialogs: titles, fields, first-field focus, the
// values they hand back, the pattern groups, and pictures of each.
#include "ui/PatternDialog.h"
#include "ui/TransformDialogs.h"

#include <functional>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include "ui/BlendColour.h"
#include "ui/tests/LayoutCheck.h"
#include "ui/tests/ScreenCapture.h"

namespace {

// Handles events for at least the given time, so that showing, layout and painting can finish. The
// short sleep keeps the wait from using a full core, and true makes a nested Yield return quietly.
void Settle(int ms) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
}

// Runs the dialog modally; once it has painted, `answer` fills it in, the screen area is
// saved when a name is given, and the loop ends with OK. Returns what ShowModal did.
int AnswerModal(wxDialog& dialog, const std::function<void()>& answer, const char* shot = nullptr) {
    wxTimer timer;
    int ticks = 0;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // Four ticks of 50 ms with the dialog shown, about 200 ms, give it time to paint and to
        // set the focus.
        if (!dialog.IsShown() || ++ticks < 4) return;
        // Stopped first, because the Yield below handles events and a further tick could run the
        // answer again.
        timer.Stop();
        answer();
        if (shot != nullptr) {
            // Paints the values just filled in, since the picture is taken from the screen and not
            // from the controls.
            dialog.Update();
            wxTheApp->Yield(true);
            SaveScreenArea(dialog.GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/" + shot);
        }
        dialog.EndModal(wxID_OK);
    });
    // Has to start before ShowModal, which blocks until EndModal; the timer fires inside the modal
    // loop.
    timer.Start(50);
    return dialog.ShowModal();
}

// The static texts of a dialog's rows, in creation order.
std::vector<std::string> Labels(wxWindow* w) {
    std::vector<std::string> out;
    for (wxWindow* child : w->GetChildren()) {
        if (auto* t = dynamic_cast<wxStaticText*>(child)) out.push_back(t->GetLabel().utf8_string());
        for (const std::string& s : Labels(child)) out.push_back(s);
    }
    return out;
}

// Keep it declared before the dialogs in a test. Locals are destroyed in reverse order, so the
// dialogs, which live on the stack, are gone before their parent frame is destroyed.
struct Parent {
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "dialogs", wxDefaultPosition, wxSize(640, 480));
    Parent() {
        frame->Show();
        Settle(100);
    }
    ~Parent() { frame->Destroy(); }
};

}  // namespace

TEST(TransformDialogs, TitlesFieldsAndInitialTexts) {
    Parent parent;
    {
        TranslateDialog d(parent.frame);
        EXPECT_EQ(d.GetTitle(), "Translate Object");
        EXPECT_TRUE(d.HasFlag(wxSTAY_ON_TOP));
        EXPECT_EQ(Labels(&d), (std::vector<std::string>{"X:", "mm", "Y:", "mm", "Z:", "mm"}));
        for (wxTextCtrl* f : {d.fieldX, d.fieldY, d.fieldZ}) EXPECT_EQ(f->GetValue(), "0.0");
    }
    {
        RotateDialog d(parent.frame);
        EXPECT_EQ(d.GetTitle(), "Rotate Object");
        EXPECT_EQ(Labels(&d),
                  (std::vector<std::string>{"X (pitch):", "deg", "Y (yaw):", "deg", "Z (roll):", "deg"}));
        for (wxTextCtrl* f : {d.fieldX, d.fieldY, d.fieldZ}) EXPECT_EQ(f->GetValue(), "0.0");
    }
    {
        ScaleDialog d(parent.frame);
        EXPECT_EQ(d.GetTitle(), "Scale Object");
        EXPECT_EQ(Labels(&d), (std::vector<std::string>{"Scale:", "x", "e.g. 2.0 = double size,  0.5 = half size"}));
        EXPECT_EQ(d.fieldScale->GetValue(), "1.0");
    }
    {
        PrecisionPlaceDialog d(parent.frame, 12.34567, -0.5);
        EXPECT_EQ(d.GetTitle(), "Precision Place");
        EXPECT_EQ(Labels(&d), (std::vector<std::string>{"X:", "mm", "Z:", "mm"}));
        // Start values are shown with three decimals, so 12.34567 is rounded to 12.346 and -0.5 is
        // padded to -0.500.
        EXPECT_EQ(d.fieldX->GetValue(), "12.346");
        EXPECT_EQ(d.fieldZ->GetValue(), "-0.500");
    }
}

TEST(TransformDialogs, FirstFieldHasTheFocusWithItsTextSelected) {
    Parent parent;
    TranslateDialog t(parent.frame);
    long from = -1, to = -1;
    bool focused = false;
    AnswerModal(t, [&] {
        // Read while the modal loop runs, because the focus leaves the field once the dialog
        // closes.
        focused = wxWindow::FindFocus() == t.fieldX;
        t.fieldX->GetSelection(&from, &to);
    });
    EXPECT_TRUE(focused);
    EXPECT_EQ(from, 0);
    // "0.0" has 3 characters, so 0 to 3 is the whole text. The second dialog shows "1.000", which
    // makes 5.
    EXPECT_EQ(to, 3);

    PrecisionPlaceDialog p(parent.frame, 1.0, 2.0);
    AnswerModal(p, [&] {
        focused = wxWindow::FindFocus() == p.fieldX;
        p.fieldX->GetSelection(&from, &to);
    });
    EXPECT_TRUE(focused);
    EXPECT_EQ(to - from, 5);
}

TEST(TransformDialogs, ValuesComeBackAsTypedThroughTheReadingRules) {
    Parent parent;
    TranslateDialog t(parent.frame);
    EXPECT_EQ(AnswerModal(t, [&] {
        t.fieldX->SetValue("12.5");
        t.fieldY->SetValue("");
        t.fieldZ->SetValue("-3");
    }, "translate-dialog.png"), wxID_OK);
    // An empty field reads as 0. The same goes for "nan" in the rotation below.
    EXPECT_EQ(t.GetValues(), (std::array<float, 3>{12.5f, 0.0f, -3.0f}));

    RotateDialog r(parent.frame);
    AnswerModal(r, [&] {
        r.fieldX->SetValue("10");
        r.fieldY->SetValue("20");
        r.fieldZ->SetValue("nan");
    }, "rotate-dialog.png");
    EXPECT_EQ(r.GetValues(), (std::array<float, 3>{10.0f, 20.0f, 0.0f}));

    ScaleDialog s(parent.frame);
    AnswerModal(s, [&] { s.fieldScale->SetValue("-2"); }, "scale-dialog.png");
    // A negative scale is passed through as typed. Text that is no number, or an infinite one,
    // falls back to 1 instead of 0.
    EXPECT_EQ(s.GetScale(), -2.0);
    s.fieldScale->SetValue("twice");
    EXPECT_EQ(s.GetScale(), 1.0);
    s.fieldScale->SetValue("inf");
    EXPECT_EQ(s.GetScale(), 1.0);

    PrecisionPlaceDialog p(parent.frame, 12.34567, 4.0);
    AnswerModal(p, [&] { p.fieldX->SetValue(""); }, "precision-place-dialog.png");
    // A cleared field reads as 0 and not as the position the dialog was opened with.
    EXPECT_EQ(p.GetPosition(), (std::pair<float, float>{0.0f, 4.0f}));
    // 1e39 is a valid double but beyond the float range of about 3.4e38, so it counts as
    // unreadable and gives 0.
    p.fieldZ->SetValue("1e39");
    EXPECT_EQ(p.GetPosition().second, 0.0f);
}

TEST(TransformDialogs, NothingIsCutAtTheirOwnSize) {
    ScaleDialog scale(nullptr);
    TranslateDialog translate(nullptr);
    RotateDialog rotate(nullptr);
    PrecisionPlaceDialog place(nullptr, 1.5, -2.25);
    PatternDialog pattern(nullptr);
    for (wxDialog* d : std::initializer_list<wxDialog*>{&scale, &translate, &rotate, &place, &pattern}) {
        d->Show();
        // The sizes are only meaningful after the dialog has been laid out and shown, hence the
        // wait before measuring.
        Settle(150);
        EXPECT_EQ(layoutcheck::Lines(layoutcheck::CutControls(d)), "") << d->GetTitle();
        d->Hide();
    }
}

TEST(PatternDialog, DefaultsOnOkWithoutChanges) {
    Parent parent;
    PatternDialog d(parent.frame);
    EXPECT_EQ(d.GetTitle(), "Pattern");
    EXPECT_EQ(d.typeChoice->GetCount(), 2u);
    EXPECT_EQ(d.typeChoice->GetString(1), "Grid");
    bool focused = false;
    long from = -1, to = -1;
    AnswerModal(d, [&] {
        focused = wxWindow::FindFocus() == d.countField;
        d.countField->GetSelection(&from, &to);
    }, "pattern-dialog-circular.png");
    EXPECT_TRUE(focused);
    EXPECT_EQ(to - from, 1);
    // EndModal only hides the dialog; its controls live as long as d, so the settings can be read
    // after the loop has ended.
    const PatternSettings s = d.GetSettings();
    EXPECT_EQ(s.type, 0);
    EXPECT_EQ(s.count, 4);
    EXPECT_FALSE(s.overrideRadius);
    EXPECT_EQ(s.radius, 50.0f);
    EXPECT_TRUE(s.rotateCopies); // the box starts checked, unlike the record's default
    EXPECT_EQ(s.countHorizontal, 2);
    EXPECT_EQ(s.countVertical, 2);
    EXPECT_FALSE(s.mirrorHorizontal);
    EXPECT_FALSE(s.mirrorVertical);
    EXPECT_FALSE(s.overrideSize);
    EXPECT_EQ(s.length, 100.0f);
    EXPECT_EQ(s.width, 100.0f);
    EXPECT_FALSE(d.radiusPanel->IsShown());
    EXPECT_FALSE(d.gridPanel->IsShown());
}

TEST(PatternDialog, GroupsSwitchResizeAndKeepTheirValues) {
    Parent parent;
    PatternDialog d(parent.frame);
    d.Show();
    Settle(100);
    // SetSelection sends no event, so the choice event is built and sent by hand to make the
    // dialog switch its groups. The tick helper below does the same for SetValue on a check box.
    auto choose = [&](int selection) {
        d.typeChoice->SetSelection(selection);
        wxCommandEvent e(wxEVT_CHOICE, d.typeChoice->GetId());
        e.SetEventObject(d.typeChoice);
        e.SetInt(selection);
        d.typeChoice->GetEventHandler()->ProcessEvent(e);
    };
    auto tick = [&](wxCheckBox* box, bool on) {
        box->SetValue(on);
        wxCommandEvent e(wxEVT_CHECKBOX, box->GetId());
        e.SetEventObject(box);
        e.SetInt(on ? 1 : 0);
        box->GetEventHandler()->ProcessEvent(e);
    };
    // Height of the dialog with only the circular group open. Later steps compare with it to show
    // that the dialog grows with a panel and shrinks back when the panel is hidden.
    const wxSize circular = d.GetSize();
    d.countField->SetValue("6");
    tick(d.overrideRadiusBox, true);
    EXPECT_TRUE(d.radiusPanel->IsShown());
    EXPECT_GT(d.GetSize().y, circular.y);
    // A negative radius is kept as typed. It is still returned at the end, although the override
    // is switched off again.
    d.radiusField->SetValue("-5");
    tick(d.overrideRadiusBox, false);
    EXPECT_FALSE(d.radiusPanel->IsShown());
    EXPECT_EQ(d.GetSize().y, circular.y);

    choose(1);
    EXPECT_FALSE(d.circularPanel->IsShown());
    EXPECT_TRUE(d.gridPanel->IsShown());
    const wxSize grid = d.GetSize();
    EXPECT_NE(grid.y, circular.y);
    tick(d.overrideSizeBox, true);
    EXPECT_TRUE(d.sizePanel->IsShown());
    EXPECT_GT(d.GetSize().y, grid.y);
    d.lengthField->SetValue("250");
    d.widthField->SetValue("0");
    d.countHorizontalField->SetValue("3");
    // Counts below 1 are refused: this -1 comes back as the default 2, and a circular count of 0
    // as 4.
    d.countVerticalField->SetValue("-1");
    tick(d.mirrorVerticalBox, true);
    Settle(100);
    SaveScreenArea(d.GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/pattern-dialog-grid.png");
    tick(d.overrideSizeBox, false);
    EXPECT_EQ(d.GetSize().y, grid.y);
    EXPECT_EQ(d.lengthField->GetValue(), "250");

    // Hidden groups are still read: the grid's values while Circular is chosen again.
    choose(0);
    EXPECT_TRUE(d.circularPanel->IsShown());
    EXPECT_EQ(d.GetSize().y, circular.y);
    EXPECT_EQ(d.countField->GetValue(), "6");
    const PatternSettings s = d.GetSettings();
    EXPECT_EQ(s.type, 0);
    EXPECT_EQ(s.count, 6);
    EXPECT_FALSE(s.overrideRadius);
    EXPECT_EQ(s.radius, -5.0f);
    EXPECT_EQ(s.countHorizontal, 3);
    EXPECT_EQ(s.countVertical, 2);
    EXPECT_TRUE(s.mirrorVertical);
    EXPECT_FALSE(s.overrideSize);
    EXPECT_EQ(s.length, 250.0f);
    // Lengths follow a looser rule than counts: 0 is accepted here, while "inf" further down falls
    // back to 100.
    EXPECT_EQ(s.width, 0.0f);
    d.countField->SetValue("0");
    d.lengthField->SetValue("inf");
    EXPECT_EQ(d.GetSettings().count, 4);
    EXPECT_EQ(d.GetSettings().length, 100.0f);
    // Only the type follows the choice box; the values of both groups are returned either way.
    choose(1);
    EXPECT_EQ(d.GetSettings().type, 1);
    d.Hide();
}

// The mix follows the same truncating arithmetic as BlendRgb: red is 10 + 0.35 * 190 = 76.5 -> 76
// and blue is 0.35 * 255 = 89.25 -> 89. Alpha is checked as well, since the result must be opaque.
TEST(BlendColour, OpaqueTruncatedMix) {
    const wxColour c = BlendColour(wxColour(10, 200, 0), wxColour(200, 10, 255), 0.35);
    EXPECT_EQ(c.Red(), 76);
    EXPECT_EQ(c.Green(), 133);
    EXPECT_EQ(c.Blue(), 89);
    EXPECT_EQ(c.Alpha(), wxALPHA_OPAQUE);
}
