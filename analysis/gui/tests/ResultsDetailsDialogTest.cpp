/*
 * Drives a real ResultsDetailsDialog on screen and checks what it shows, copies and does when
 * closed. In each test a DialogWindow supplies the dialog with its owner frame, SetReport hands it
 * an AnalysisReport, and Settle lets the event loop deliver paint and size events before anything
 * is read. The checks read the dialog's own header, table view and buttons, and
 * SendButtonClickEvent stands in for the mouse. Copied text is read back from the system
 * clipboard, and Escape is sent as a simulated key press, so the tests need a desktop session with
 * a working clipboard and keyboard focus.
 */
#include "analysis/gui/ResultsDetailsDialog.h"

#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/display.h>
#include <wx/frame.h>
#include <wx/uiaction.h>

#include "analysis/gui/WxAnalysisPrompts.h"
#include "analysis/gui/tests/PreviewTestSupport.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"

#include "ui/tests/ScreenCapture.h"

namespace {

// The dialog is a child window of the frame, so only the frame is destroyed. wxWidgets puts off
// deleting a top-level window until the event loop runs, which is why the destructor settles:
// without that, the old windows would linger into the next test.
struct DialogWindow {
    DialogWindow() {
        frame = new wxFrame(nullptr, wxID_ANY, "owner", wxPoint(10, 10), wxSize(400, 300));
        frame->Show();
        dialog = new ResultsDetailsDialog(frame, "Flow Analysis");
        Settle(50);
    }
    ~DialogWindow() {
        frame->Destroy();
        Settle(50);
    }
    wxFrame* frame;
    ResultsDetailsDialog* dialog;
};

TEST(ResultsDetailsWindow, EmptyReportShowsNotRunAndCopiesItsStatusLine) {
    DialogWindow w;
    ResultsDetailsDialog& d = *w.dialog;
    EXPECT_EQ(d.GetTitle(), "Results");
    AnalysisReport notRun = EmptySlotReport(ReportSlot::Flow);
    notRun.tables = ToneReport().tables;  // tables without results show nowhere
    d.SetReport(notRun);
    d.Show();
    Settle(100);
    EXPECT_EQ(ToUtf8(d.GetTitle()), "Flow Analysis \u2014 Details");
    EXPECT_TRUE(d.header->tabs.empty());
    EXPECT_EQ(d.header->badgeColour, kThemeCardBg);
    EXPECT_FALSE(d.openViewButton->IsShown());
    // Measure returns the drawing operations of the layout, so the text can be checked without
    // reading pixels. A report without results gives a single operation, the "not run" line.
    const DetailsLayoutResult shown = d.tableView->Measure();
    ASSERT_EQ(shown.ops.size(), 1u);
    EXPECT_EQ(shown.ops[0].text, kNotRunYetText);

    SendButtonClickEvent(d.copyButton);
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    ASSERT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    // The borrowed tables must not leak into the copy either: it holds title, tab, status and a
    // blank line, nothing more.
    EXPECT_EQ(ToUtf8(data.GetText()), "Flow Analysis\tNot run\n\n");
}

TEST(ResultsDetailsWindow, TabsKeptByNameViewsAndCopy) {
    DialogWindow w;
    ResultsDetailsDialog& d = *w.dialog;
    std::vector<int> opened;
    d.onOpenView = [&](int v) { opened.push_back(v); };
    d.SetReport(ToneReport());
    d.Show();
    Settle(150);
    // ToneReport has four tables but three tabs, since its first two tables share the tab name
    // "Parts".
    EXPECT_EQ(d.header->tabs, (std::vector<std::string>{"Parts", "Feed", "Fill"}));
    // The line break in the status "WARN\n2 parts short" becomes a spaced middle dot, so the badge
    // stays on one line.
    EXPECT_EQ(ToUtf8(d.header->badge), "WARN  \u00b7  2 parts short");
    EXPECT_EQ(d.header->badgeColour, wxColour(224, 155, 32));
    EXPECT_TRUE(d.openViewButton->IsShown());
    ASSERT_EQ(d.tableView->tables.size(), 2u);  // both tables of "Parts"
    // Two tables: both captions, upper case.
    const DetailsLayoutResult parts = d.tableView->Measure();
    std::vector<std::string> captions;
    for (const DetailsOp& op : parts.ops)
        if (op.font == DetailsFont::Caption) captions.push_back(op.text);
    EXPECT_EQ(captions, (std::vector<std::string>{"CAVITIES", "TOTALS"}));
    // "Open View" on Parts: no table view there, so the report's.
    SendButtonClickEvent(d.openViewButton);
    d.SelectTab(1);
    SendButtonClickEvent(d.openViewButton);  // Feed's own view
    EXPECT_EQ(opened, (std::vector<int>{7, 5}));

    // The tab is kept by name though it moved; without it, the first tab.
    AnalysisReport moved = ToneReport();
    // The tables now run Feed, Parts, Parts, Fill. Feed was selected at index 1, so keeping it by
    // name moves the selection to index 0.
    std::swap(moved.tables[0], moved.tables[2]);
    d.SetReport(moved);
    EXPECT_EQ(d.header->tabs[0], "Feed");
    EXPECT_EQ(d.currentTab, 0);
    d.SelectTab(2);
    AnalysisReport noFill = ToneReport();
    noFill.tables.pop_back();
    d.SetReport(noFill);
    EXPECT_EQ(d.currentTab, 0);
    // Out-of-range indices are clamped. Without Fill there are two tabs, so 99 selects index 1 and
    // -3 selects index 0.
    d.SelectTab(99);
    EXPECT_EQ(d.currentTab, 1);
    d.SelectTab(-3);
    EXPECT_EQ(d.currentTab, 0);

    // A report whose view is -1 hides "Open View" even with table views.
    AnalysisReport noView = ToneReport();
    noView.view = -1;
    d.SetReport(noView);
    EXPECT_FALSE(d.openViewButton->IsShown());

    d.SetReport(ToneReport());
    SendButtonClickEvent(d.copyButton);
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    ASSERT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    // Copy takes the whole report with all its tabs, not just the selected one.
    EXPECT_EQ(ToUtf8(data.GetText()), ToneReport().ToDelimitedText('\t'));
    SaveScreenArea(d.GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/details-dialog.png");
}

TEST(ResultsDetailsWindow, AlignmentEllipsisAndTabWrapping) {
    DialogWindow w;
    ResultsDetailsDialog& d = *w.dialog;
    AnalysisReport r;
    r.hasResults = true;
    r.title = "Many";
    for (const char* name : {"Summary", "Parts", "Fill", "Pressure", "Temperatures", "Frozen layer", "Welds",
                             "Air traps", "Pack", "Cooling", "Warpage"}) {
        // The first column stays left-aligned whatever it holds. The second has "1.5", a dash and
        // "2", and its dash counts as blank rather than as text that would turn the column
        // left-aligned.
        ReportTable t(name, {"Item", "Value"});
        t.AddRow({"a", "1.5"}, ReportTone(0)).AddRow({"b", "\u2014"}, ReportTone(0));
        t.AddRow({std::string(200, 'w'), "2"}, ReportTone(0));
        r.tables.push_back(t);
    }
    d.SetReport(r);
    d.SetSize(d.FromDIP(wxSize(1400, 560)));
    d.Show();
    Settle(200);
    // The header's minimum height follows from how many rows the tabs need at the current width,
    // so it is read only after the resize has settled.
    const int wideHeight = d.header->GetMinSize().y;
    d.SetSize(d.FromDIP(wxSize(430, 560)));
    Settle(200);
    const int narrowHeight = d.header->GetMinSize().y;
    EXPECT_GT(narrowHeight, wideHeight);  // the tabs wrapped onto more rows
    EXPECT_GT(d.header->tabRects.back().y, d.header->tabRects.front().y);
    d.SetSize(d.FromDIP(wxSize(1400, 560)));
    Settle(200);
    EXPECT_EQ(d.header->GetMinSize().y, wideHeight);  // and came back

    // The numeric column with an em dash placeholder stays right-aligned; the long
    // cell is cut to 420 DIP with an ellipsis.
    const DetailsLayoutResult shown = d.tableView->Measure();
    const DetailsMetrics m = MakeDetailsMetrics(d.tableView);
    bool sawEllipsis = false;
    for (const DetailsOp& op : shown.ops)
        if (op.kind == DetailsOp::Kind::Text && op.text.find("\u2026") != std::string::npos) {
            sawEllipsis = true;
            EXPECT_LE(m.width(DetailsFont::Body, op.text), d.tableView->FromDIP(420) + 1);
        }
    EXPECT_TRUE(sawEllipsis);
    EXPECT_EQ(RightAlignedColumns(r.tables[0]), (std::vector<bool>{false, true}));
}

TEST(ResultsDetailsWindow, TheWidestTabOpensWhole) {
    DialogWindow w;
    ResultsDetailsDialog& d = *w.dialog;
    AnalysisReport r;
    r.hasResults = true;
    r.title = "Flow Analysis";
    r.tables.push_back(ReportTable("Summary", {}));
    r.tables.back().AddRow({"Filled", "100% of the shot"}, ReportTone::Pass);
    // The Fill tab of a 2.5D run with thermal results, as the report builder makes it.
    ReportTable fill("Fill", {"Part", "Melt arrives (s)", "Full at (s)", "Filled (%)", "Max pressure (MPa)",
                              "Coldest front", "Frozen at end of fill"});
    fill.AddRow({"bm2_ec_lever-A.stp", "0.012", "0.934", "100.0", "41.7", "212\u00b0C", "14% mean, 61% max"},
                ReportTone::Pass);
    r.tables.push_back(fill);
    d.SetReport(r);
    d.Show();
    Settle(200);
    d.SelectTab(1);
    Settle(100);
    // A virtual width within the client width means there is nothing to scroll sideways; one pixel
    // is allowed for rounding. The wide Fill tab is selected only after the dialog was shown on
    // the narrow Summary tab.
    EXPECT_LE(d.tableView->GetVirtualSize().x, d.tableView->GetClientSize().x + 1) << "no column cut off";
    EXPECT_LE(d.GetSize().x, wxDisplay(0u).GetClientArea().width);
}

TEST(ResultsDetailsWindow, EscapeAndCloseHide) {
    DialogWindow w;
    ResultsDetailsDialog& d = *w.dialog;
    d.SetReport(ToneReport());
    d.Show();
    d.Raise();
    Settle(200);
    d.SelectTab(2);
    // The simulator types into whichever window has the keyboard focus, so the dialog is raised
    // and one of its buttons focused first.
    d.closeButton->SetFocus();
    Settle(50);
    wxUIActionSimulator sim;
    sim.Char(WXK_ESCAPE);
    ASSERT_TRUE(SettleUntil([&] { return !d.IsShown(); }, 2000));
    d.Show();
    Settle(50);
    EXPECT_EQ(d.currentTab, 2);  // shown again on the same tab
    SendButtonClickEvent(d.closeButton);
    // Checked without settling, so the click has to hide the dialog before SendButtonClickEvent
    // returns.
    EXPECT_FALSE(d.IsShown());
    d.Show();
    Settle(50);
    EXPECT_TRUE(d.IsShown());
    d.Close();  // a refusable close only hides
    Settle(50);
    EXPECT_FALSE(d.IsShown());
    // Hidden but not being deleted, so the same dialog object can be shown again.
    EXPECT_FALSE(d.IsBeingDeleted());
}

}  // namespace
