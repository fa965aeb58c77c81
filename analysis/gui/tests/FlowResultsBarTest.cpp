/*
 * Drives a FlowResultsBar inside a real on-screen frame and checks that its playback position,
 * play timer, label and legend move together. BarWindow owns the frame and records the positions
 * the bar reports through onFrameChanged, while Fill makes a timeline with predictable numbers.
 * The tests feed the bar with SetTimeline or SetLegend, send clicks, keys and mouse moves, and let
 * events run with Settle before they read the outcome. A timeline of n frames has n + 1 positions:
 * 0 to n - 1 are the frames and n is the end state.
 */
#include "analysis/gui/FlowResultsBar.h"

#include <memory>

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include "analysis/gui/tests/PreviewTestSupport.h"
#include "analysis/gui/tests/SampleLegend.h"
#include "ui/OwnerDrawnButtons.h"

#include "ui/tests/ScreenCapture.h"

namespace {

struct BarWindow {
    BarWindow() {
        frame = new wxFrame(nullptr, wxID_ANY, "bar", wxPoint(20, 20), wxSize(900, 160));
        bar = new FlowResultsBar(frame);
        auto* s = new wxBoxSizer(wxVERTICAL);
        // The spacer takes the spare height, so the bar sits at the bottom of the frame with its
        // own height and the full width.
        s->AddStretchSpacer(1);
        s->Add(bar, 0, wxEXPAND);
        frame->SetSizer(s);
        // The callback captures this, so a BarWindow has to stay where it was built.
        bar->onFrameChanged = [this](int p) { frames.push_back(p); };
        frame->Show();
        frame->Raise();
        Settle(200);
    }
    // Destroy() only queues a top-level window for deletion; the short Settle lets that happen
    // before the next test opens its own frame.
    ~BarWindow() { frame->Destroy(); Settle(50); }
    wxFrame* frame;
    FlowResultsBar* bar;
    std::vector<int> frames;
};

// Frame i lies at 0.1 * (i + 1) s with a pressure of 2 * i, and the last three frames are in phase
// 1. So Fill(10) ends at 1.0 s and its frame 9 has 18 MPa in phase 1, the numbers the label checks
// rely on.
FlowTimeline Fill(int n, int id = 3) {
    FlowTimeline t;
    t.id = id;
    for (int i = 0; i < n; ++i) {
        t.frameTimes.push_back(0.1f * float(i + 1));
        t.fillPercent.push_back(100.0f * float(i + 1) / float(n));
        t.pressureMPa.push_back(2.0f * float(i));
        t.phases.push_back(i < n - 3 ? 0 : 1);
        t.curveTimes.push_back(0.1f * float(i + 1));
        t.curveValues.push_back(float(i * i));
    }
    t.endTime = 0.1f * float(n);
    return t;
}

TEST(FlowResultsBarWindow, PlayRunsTheTimerToTheEndState) {
    BarWindow w;
    EXPECT_FALSE(w.bar->timelineRow->IsShown());
    w.bar->SetTimeline(Fill(10));
    EXPECT_TRUE(w.bar->timelineRow->IsShown());
    EXPECT_EQ(w.bar->frameLabel->GetLabel(), "End of fill  1.000 s");
    EXPECT_TRUE(w.frames.empty());  // loading reports nothing
    // The bar stands at position 10 after loading, so Play starts over from 0 and reports that
    // position before the test waits for the timer.
    SendButtonClickEvent(w.bar->playButton);
    EXPECT_EQ(w.bar->playButton->GetLabel(), "Pause");
    EXPECT_TRUE(w.bar->timer.IsRunning());
    ASSERT_FALSE(w.frames.empty());
    EXPECT_EQ(w.frames[0], 0);
    ASSERT_TRUE(SettleUntil([&] { return !w.bar->timer.IsRunning(); }));
    EXPECT_EQ(w.frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(w.bar->playButton->GetLabel(), "Play");
    EXPECT_EQ(w.bar->frameLabel->GetLabel(), "End of fill  1.000 s");

    // Same id and count keep the position; a new id jumps to the end and stops.
    w.bar->SeekFrame(4);
    SendButtonClickEvent(w.bar->playButton);
    w.bar->SetTimeline(Fill(10));
    EXPECT_TRUE(w.bar->timer.IsRunning());
    // Playback may have moved on from 4 by now, so it is stopped and put back before the position
    // is compared.
    w.bar->StopPlayback();
    w.bar->SeekFrame(4);
    w.bar->SetTimeline(Fill(10));
    EXPECT_EQ(w.bar->playback.Position(), 4);
    w.bar->SetTimeline(Fill(10, 4));
    EXPECT_EQ(w.bar->playback.Position(), 10);
    // No frames: the row goes.
    w.bar->SetTimeline(FlowTimeline());
    EXPECT_FALSE(w.bar->timelineRow->IsShown());
}

TEST(FlowResultsBarWindow, KeysAndDragsMoveThePosition) {
    BarWindow w;
    w.bar->SetTimeline(Fill(10));
    Settle(100);
    wxUIActionSimulator sim;
    const wxRect track = w.bar->timeline->GetScreenRect();
    ASSERT_GT(track.width, 100);
    // A click takes the focus and seeks; a drag follows the pointer to either end.
    sim.MouseMove(track.x + track.width / 2, track.y + track.height / 2);
    Settle(50);
    sim.MouseDown();
    Settle(50);
    EXPECT_EQ(w.bar->playback.Position(), 5);
    // 200 pixels past the edge the pointer has left the control, so the move reaches it only
    // through mouse capture, and the position is clamped to 0..10.
    sim.MouseMove(track.x + track.width + 200, track.y + track.height / 2);
    Settle(50);
    EXPECT_EQ(w.bar->playback.Position(), 10);
    sim.MouseMove(track.x - 200, track.y + track.height / 2);
    Settle(50);
    EXPECT_EQ(w.bar->playback.Position(), 0);
    sim.MouseUp();
    Settle(50);
    EXPECT_FALSE(w.bar->timeline->HasCapture());
    ASSERT_TRUE(w.bar->timeline->HasFocus());

    SendButtonClickEvent(w.bar->playButton);
    ASSERT_TRUE(w.bar->timer.IsRunning());
    // Simulated keys go to the focused window, which is why the focus is asserted before this
    // point.
    sim.Char(WXK_END);
    Settle(50);
    EXPECT_FALSE(w.bar->timer.IsRunning());  // each key stops playback first
    EXPECT_EQ(w.bar->playback.Position(), 10);
    sim.Char(WXK_RIGHT);
    Settle(50);
    EXPECT_EQ(w.bar->playback.Position(), 10);
    sim.Char(WXK_LEFT);
    Settle(50);
    EXPECT_EQ(w.bar->playback.Position(), 9);
    EXPECT_EQ(w.bar->frameLabel->GetLabel(), "t 1.00 s  |  packing\nholding 18.0 MPa");
    sim.Char(WXK_HOME);
    Settle(50);
    EXPECT_EQ(w.bar->playback.Position(), 0);
    sim.Char(WXK_LEFT);
    Settle(50);
    EXPECT_EQ(w.bar->playback.Position(), 0);
}

TEST(FlowResultsBarWindow, LegendShowsAndHidesWithItsSeparator) {
    BarWindow w;
    LegendSpec legend = SampleFillLegend();
    w.bar->SetLegend(legend);
    Settle(100);
    EXPECT_TRUE(w.bar->legendView->IsShown());
    EXPECT_TRUE(w.bar->legendSeparator->IsShown());
    EXPECT_GT(w.bar->legendView->GetSize().x, 400);  // it takes the free width

    w.bar->SetTimeline(Fill(24));
    SendButtonClickEvent(w.bar->playButton);
    ASSERT_TRUE(SettleUntil([&] { return w.bar->playback.Position() >= 14; }));
    w.bar->StopPlayback();
    Settle(150);
    SaveScreenArea(w.bar->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/results-bar-mid-play.png");

    legend.visible = false;
    w.bar->SetLegend(legend);
    Settle(50);
    EXPECT_FALSE(w.bar->legendView->IsShown());
    EXPECT_FALSE(w.bar->legendSeparator->IsShown());
}

}  // namespace

namespace {

// Swatches that wrap to a second row make the legend taller instead of being cut off.
TEST(FlowResultsBarWindow, WrappedSwatchRowsFitInTheLegend) {
    BarWindow w;
    w.frame->SetSize(wxSize(300, 200));
    LegendSpec spec;
    spec.visible = true;
    spec.gradient = false;
    spec.title = "Weld lines & air traps";
    for (const char* label : {"Weld line", "Meld line", "Air trap", "Fills last: vent", "Vented", "Unfilled"})
        spec.entries.push_back({label, {200, 40, 40}});
    w.bar->SetLegend(spec);
    Settle(300);
    const int oneRow = w.bar->FromDIP(44);
    EXPECT_GT(w.bar->legendView->GetSize().y, oneRow);
    EXPECT_GE(w.bar->GetSize().y, w.bar->legendView->GetSize().y);
    // One swatch back in one row: the legend shrinks again.
    spec.entries.resize(1);
    w.bar->SetLegend(spec);
    Settle(300);
    EXPECT_EQ(w.bar->legendView->GetMinSize().y, oneRow);
}

}  // namespace
