// The near-orphan thresholds dialog: its fields in both units, the unit switch, what
// OK stores through the Prepare menu's command, and text left alone keeping its value.
#include "app/MainFrame.h"

#include <cmath>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/NearOrphanSettingsDialog.h"
#include "app/tests/ShellTestSupport.h"
#include "ui/tests/ScreenCapture.h"  // last: X11 names

using namespace shelltest;

namespace {

// SetSelection on a radio box sends no event, so the event a user's click would cause is built and
// sent by hand. The box and the event carry the same index, whichever the handler reads.
// Processing is synchronous: the fields are already converted on return.
void SwitchUnits(NearOrphanSettingsDialog& d, bool inches) {
    d.GetUnitsBox()->SetSelection(inches ? 1 : 0);
    wxCommandEvent e(wxEVT_RADIOBOX, d.GetUnitsBox()->GetId());
    e.SetEventObject(d.GetUnitsBox());
    e.SetInt(inches ? 1 : 0);
    d.GetUnitsBox()->ProcessWindowEvent(e);
}

// Filled by position in Read and in the expected values, so the order of the members matters.
struct Fields {
    std::string volume, area, ratio, volumeUnit, areaUnit, ratioHint;
};

Fields Read(const NearOrphanSettingsDialog& d) {
    // The labels come in the order volume, area, ratio hint; at() throws if there are fewer than
    // three.
    const auto& labels = d.GetUnitLabels();
    return {d.GetVolumeField()->GetValue().utf8_string(), d.GetAreaField()->GetValue().utf8_string(),
            d.GetRatioField()->GetValue().utf8_string(),  labels.at(0)->GetLabel().utf8_string(),
            labels.at(1)->GetLabel().utf8_string(),       labels.at(2)->GetLabel().utf8_string()};
}

void ExpectFields(const NearOrphanSettingsDialog& d, const Fields& want) {
    const Fields got = Read(d);
    EXPECT_EQ(got.volume, want.volume);
    EXPECT_EQ(got.area, want.area);
    EXPECT_EQ(got.ratio, want.ratio);
    EXPECT_EQ(got.volumeUnit, want.volumeUnit);
    EXPECT_EQ(got.areaUnit, want.areaUnit);
    EXPECT_EQ(got.ratioHint, want.ratioHint);
}

TEST(NearOrphanDialog, FieldsAtOpeningInBothUnits) {
    // The arguments after the parent are the inch flag, volume, area and ratio. Volume and area
    // are passed in millimetres even when the dialog shows inches.
    NearOrphanSettingsDialog mm(nullptr, false, 0.01, 0.0, 0.25);
    EXPECT_EQ(mm.GetTitle(), "Setup Near-Orphan Checks");
    EXPECT_EQ(mm.GetUnitsBox()->GetSelection(), 0);
    ExpectFields(mm, {"0.0100", "0.0000", "0.2500", "mm^3", "mm^2", "(0-1)"});
    EXPECT_EQ(mm.GetVolumeField()->GetSize().x, 120);

    // 1.5 in^3 and 2 in^2 worth of millimetres.
    NearOrphanSettingsDialog in(nullptr, true, 1.5 * 16387.064, 2.0 * 645.16, 0.4);
    EXPECT_EQ(in.GetUnitsBox()->GetSelection(), 1);
    ExpectFields(in, {"1.5000", "2.0000", "0.4000", "in^3", "in^2", "(0-1)"});
    // 0.01 mm^3 is about 0.0000006 in^3, which four decimals show as zero.
    NearOrphanSettingsDialog small(nullptr, true, 0.01, 0.0, 0.25);
    ExpectFields(small, {"0.0000", "0.0000", "0.2500", "in^3", "in^2", "(0-1)"});
}

TEST(NearOrphanDialog, UnitSwitchConvertsVolumeAndAreaButNotTheRatio) {
    NearOrphanSettingsDialog d(nullptr, false, 0.01, 0.0, 0.25);
    // ChangeValue sends no text event, so the dialog has to read the typed text from the field
    // when it converts. 8193.532 / 16387.064 gives 0.5, and 1290.32 / 645.16 gives 2.
    d.GetVolumeField()->ChangeValue("8193.532");  // half a cubic inch
    d.GetAreaField()->ChangeValue("1290.32");     // two square inches
    d.GetRatioField()->ChangeValue("0.5");
    SwitchUnits(d, true);
    EXPECT_TRUE(d.IsInches());
    // The ratio has no unit and its text is not even reformatted: it stays "0.5", while the
    // converted fields get four decimals.
    ExpectFields(d, {"0.5000", "2.0000", "0.5", "in^3", "in^2", "(0-1)"});
    SwitchUnits(d, true);  // the same unit again does nothing
    EXPECT_EQ(d.GetRatioField()->GetValue(), "0.5");
    SwitchUnits(d, false);
    ExpectFields(d, {"8193.5320", "1290.3200", "0.5", "mm^3", "mm^2", "(0-1)"});
    EXPECT_DOUBLE_EQ(d.GetMinVolumeMm3(), 8193.532);
    EXPECT_DOUBLE_EQ(d.GetAreaThresholdMm2(), 1290.32);

    // Unreadable text falls back to the opened values before converting.
    d.GetVolumeField()->ChangeValue("lots");
    // Zero is right here on either ground: it is the opened area, and it is also where the OK test
    // below expects negative numbers to end.
    d.GetAreaField()->ChangeValue("-3");
    SwitchUnits(d, true);
    ExpectFields(d, {"0.0000", "0.0000", "0.5", "in^3", "in^2", "(0-1)"});
    EXPECT_DOUBLE_EQ(d.GetMinVolumeMm3(), 0.01);
    EXPECT_DOUBLE_EQ(d.GetAreaThresholdMm2(), 0.0);
}

TEST(NearOrphanDialog, TextLeftAloneKeepsTheExactValue) {
    // 0.01 mm^3 shows as 0.0000 in^3; OK must not turn it into 0.
    NearOrphanSettingsDialog d(nullptr, true, 0.01, 0.3, 0.123456);
    EXPECT_EQ(d.GetRatioField()->GetValue(), "0.1235");
    EXPECT_DOUBLE_EQ(d.GetMinVolumeMm3(), 0.01);
    // The field shows 0.3 mm^2 as 0.0005 in^2; reading that text back would give 0.32258 mm^2. The
    // getter must therefore return the kept value while the text is unchanged.
    EXPECT_DOUBLE_EQ(d.GetAreaThresholdMm2(), 0.3);
    EXPECT_DOUBLE_EQ(d.GetSignificanceRatio(), 0.123456);
    // Through both switches the value survives as well.
    SwitchUnits(d, false);
    // Written from the kept 0.01 and not from the "0.0000" that was on screen before the switch.
    EXPECT_EQ(d.GetVolumeField()->GetValue(), "0.0100");
    SwitchUnits(d, true);
    EXPECT_DOUBLE_EQ(d.GetMinVolumeMm3(), 0.01);
    EXPECT_DOUBLE_EQ(d.GetAreaThresholdMm2(), 0.3);
    // Typing the shown text again counts as unchanged; other text is read as typed.
    d.GetVolumeField()->ChangeValue("0.0000");
    EXPECT_DOUBLE_EQ(d.GetMinVolumeMm3(), 0.01);
    // The same number as before but a different text, so it counts as typed and is read as zero.
    // The comparison is between texts, not values.
    d.GetVolumeField()->ChangeValue("0.00000");
    EXPECT_DOUBLE_EQ(d.GetMinVolumeMm3(), 0.0);
}

TEST(NearOrphanDialog, OkStoresTheFieldsCancelKeepsTheOldValues) {
    TempFolder folder;
    // A null text leaves that field untouched. The wanted volume and area are in millimetres
    // whatever unit was typed in.
    struct Case {
        const char* name;
        bool inches;
        const char *volume, *area, *ratio;
        double wantVolume, wantArea, wantRatio;
    };
    // Finite numbers are held to their range: volume and area to at least 0, the ratio to 0
    // through 1, so 1.7 becomes 1. Text that is no finite number keeps the opened value instead,
    // so "-inf" as a volume gives 0.01 and not 0. In inches, 0.5 in^2 is stored as 0.5 * 645.16 =
    // 322.58.
    const Case cases[] = {
        {"untouched", false, nullptr, nullptr, nullptr, 0.01, 0.0, 0.25},
        {"untouched in inches", true, nullptr, nullptr, nullptr, 0.01, 0.0, 0.25},
        {"typed mm", false, "2.5", "4", "0.6", 2.5, 4.0, 0.6},
        {"typed in", true, "1", "0.5", "0.6", 16387.064, 322.58, 0.6},
        {"negative and above one", false, "-1", "-2", "1.7", 0.0, 0.0, 1.0},
        {"ratio below zero", false, "3", "0", "-0.2", 3.0, 0.0, 0.0},
        {"unparsable", false, "abc", "1,5", "half", 0.01, 0.0, 0.25},
        {"not finite", true, "nan", "inf", "inf", 0.01, 0.0, 0.25},
        {"not finite either", false, "-inf", "NaN", "-inf", 0.01, 0.0, 0.25},
    };
    for (const Case& c : cases) {
        PromptScript script;
        ShellPrompts prompts = script.Make();
        int runs = 0;
        // Stands in for the modal loop, which would wait for a user: it edits the fields and
        // returns the button's id. The cast to a reference throws if the command opens some other
        // dialog.
        prompts.runModal = [&](wxDialog& dialog) {
            ++runs;
            auto& d = dynamic_cast<NearOrphanSettingsDialog&>(dialog);
            EXPECT_EQ(d.IsInches(), c.inches) << c.name;
            if (c.volume) d.GetVolumeField()->ChangeValue(c.volume);
            if (c.area) d.GetAreaField()->ChangeValue(c.area);
            if (c.ratio) d.GetRatioField()->ChangeValue(c.ratio);
            return int(wxID_OK);
        };
        // A new frame for each case starts from the default settings, so nothing stored by one
        // case reaches the next. The hook has to be in prompts before they are handed over.
        FramePtr frame = MakeFrame(FixtureDefinition(), prompts);
        // The units are switched before the command runs, because the dialog takes its unit from
        // the frame when it opens.
        if (c.inches) Command(*frame, kIdUnitsImperial, 1);
        ASSERT_TRUE(frame->GetMenuBarFor(Perspective::Prepare)->IsEnabled(kIdSetupNearOrphanChecks));
        Command(*frame, kIdSetupNearOrphanChecks);
        // Without this count the untouched cases would pass even if the command opened no dialog
        // at all.
        EXPECT_EQ(runs, 1);
        const NearOrphanSettings s = frame->GetNearOrphanSettings();
        EXPECT_DOUBLE_EQ(s.minVolume, c.wantVolume) << c.name;
        EXPECT_DOUBLE_EQ(s.areaThreshold, c.wantArea) << c.name;
        EXPECT_DOUBLE_EQ(s.significanceRatio, c.wantRatio) << c.name;
        EXPECT_TRUE(s.enabled);
    }

    // Cancel after editing: nothing stored.
    PromptScript script;
    ShellPrompts prompts = script.Make();
    prompts.runModal = [](wxDialog& dialog) {
        auto& d = dynamic_cast<NearOrphanSettingsDialog&>(dialog);
        d.GetVolumeField()->ChangeValue("9");
        d.GetRatioField()->ChangeValue("0.9");
        return int(wxID_CANCEL);
    };
    FramePtr frame = MakeFrame(FixtureDefinition(), prompts);
    Command(*frame, kIdSetupNearOrphanChecks);
    const NearOrphanSettings s = frame->GetNearOrphanSettings();
    EXPECT_DOUBLE_EQ(s.minVolume, 0.01);
    EXPECT_DOUBLE_EQ(s.significanceRatio, 0.25);
}

TEST(NearOrphanDialog, ScreenshotFromTheMenuCommand) {
    TempFolder folder;
    PromptScript script;
    ShellPrompts prompts = script.Make();
    // The hook replaces the modal call, so it must show the dialog itself. The picture is taken
    // from the screen: raising the dialog keeps other windows from covering it, and the wait gives
    // it time to paint.
    prompts.runModal = [](wxDialog& dialog) {
        dialog.Show();
        dialog.Raise();
        Settle(400);
        EXPECT_TRUE(SaveScreenArea(dialog.GetScreenRect(),
                                   std::string(PLENVOX_SCREENSHOT_DIR) + "/near-orphan-dialog.png"));
        return int(wxID_CANCEL);
    };
    FramePtr frame = MakeFrame(FixtureDefinition(), prompts);
    frame->Show();
    Settle(300);
    Command(*frame, kIdSetupNearOrphanChecks);
}

}  // namespace
