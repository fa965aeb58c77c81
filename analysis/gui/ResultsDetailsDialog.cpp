/*
 * Shows an analysis report in a resizable dialog, as a tab strip above a scrolling area of tables.
 * SetReport is the way in: it copies the report, and SelectTab then hands the title, badge and
 * tabs to the header and pointers to the chosen tab's tables to the table area. A click in the
 * header comes back through a callback to SelectTab. Those pointers lead into the dialog's own
 * copy, so they have to be cleared before the copy is replaced. Measuring and painting share one
 * font mapping and one layout function, which keeps sizes and drawing in step. Closing normally
 * just hides the dialog, so it can be shown again with its report.
 */
#include "analysis/gui/ResultsDetailsDialog.h"

#include <algorithm>
#include <cmath>

#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/graphics.h>
#include <wx/sizer.h>

#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/WxAnalysisPrompts.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"

namespace {

// Used both by the metrics that size the layout and by the painting code. A font changed in only
// one of them would make text overrun the space reserved for it.
wxFont DetailsFontOf(DetailsFont f) {
    switch (f) {
        case DetailsFont::Heading: return ThemeFont(9, 700);
        case DetailsFont::Note: return ThemeFont(8);
        case DetailsFont::Caption: return ThemeFont(8, 700);
        case DetailsFont::Title: return ThemeFont(13, 700);
        case DetailsFont::Tab: return ThemeFont(9);
        case DetailsFont::SelectedTab: return ThemeFont(9, 700);
        default: return ThemeFont(9);
    }
}

// The rgb argument matters only for Tone, where the report brings its own colour; the other cases
// ignore it.
wxColour ColourOf(DetailsColour c, ReportColour rgb) {
    switch (c) {
        case DetailsColour::ListBg: return kThemeListBg;
        case DetailsColour::PanelBg: return kThemePanelBg;
        case DetailsColour::AltRow: return wxColour(68, 83, 110);
        case DetailsColour::TextMuted: return kThemeTextMuted;
        case DetailsColour::Heading: return kThemeHeading;
        case DetailsColour::Tone: return wxColour(rgb.r, rgb.g, rgb.b);
        default: return kThemeText;
    }
}

RoundedButton* DialogButton(wxWindow* parent, int id, const wxString& label, const wxColour& fill) {
    auto* b = new RoundedButton(parent, id, label, wxDefaultPosition, parent->FromDIP(wxSize(96, 30)));
    b->SetBackgroundColour(fill);
    b->SetForegroundColour(*wxWHITE);
    b->SetFont(ThemeFont(9, 600));
    return b;
}

// Puts a status of several lines on one line for the badge: "A\nB" becomes A and B with a spaced
// middle dot between them. Going byte by byte cannot split a UTF-8 character, because a newline
// byte never occurs inside one.
std::string BadgeText(const std::string& status) {
    std::string out;
    for (char c : status) {
        if (c == '\n')
            out += "  \u00b7  ";
        else
            out += c;
    }
    return out;
}

}  // namespace

// Wraps text measuring as callbacks, so the layout functions need no window type of their own. The
// callbacks keep the raw window pointer and must not be used after the window is gone. The
// const_cast is there because a client DC takes a non-const window.
DetailsMetrics MakeDetailsMetrics(const wxWindow* window) {
    DetailsMetrics m;
    m.width = [window](DetailsFont f, const std::string& s) {
        wxClientDC dc(const_cast<wxWindow*>(window));
        dc.SetFont(DetailsFontOf(f));
        return double(dc.GetTextExtent(FromUtf8(s)).x);
    };
    m.height = [window](DetailsFont f) {
        wxClientDC dc(const_cast<wxWindow*>(window));
        dc.SetFont(DetailsFontOf(f));
        // A fixed sample gives one line height per font, whatever text the line holds.
        return double(dc.GetTextExtent("Ag").y);
    };
    return m;
}

// ---------------------------------------------------------------- dialog

ResultsDetailsDialog::ResultsDetailsDialog(wxWindow* parent, const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    // Rounded corners are a Windows desktop request; nothing to ask for here.
    SetBackgroundColour(kThemeWindowBg);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    header = new Header(this);
    sizer->Add(header, 0, wxEXPAND);
    tableView = new View(this);
    sizer->Add(tableView, 1, wxEXPAND);
    auto* separator = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 1));
    separator->SetBackgroundColour(kThemeSectionBg);
    sizer->Add(separator, 0, wxEXPAND);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    openViewButton = DialogButton(this, wxID_ANY, "Open View", kThemeCardBg);
    copyButton = DialogButton(this, wxID_ANY, "Copy", kThemeCardBg);
    closeButton = DialogButton(this, wxID_CLOSE, "Close", kThemeButtonAccent);
    openViewButton->SetToolTip(
        "Show this result in the Preview: the Sim Viewer on this tab's view, with only the shot body visible.");
    copyButton->SetToolTip("Copy every tab as tab-separated text (pastes into a spreadsheet).");
    buttons->Add(openViewButton, 0);
    buttons->AddStretchSpacer(1);
    buttons->Add(copyButton, 0, wxRIGHT, FromDIP(8));
    buttons->Add(closeButton, 0);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(12));
    SetSizer(sizer);
    SetEscapeId(wxID_CLOSE);

    header->onTabClicked = [this](int i) { SelectTab(i); };
    openViewButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // Asked at the moment of the click, so it follows the tab that is selected then.
        const int view = ChosenView();
        if (view >= 0 && onOpenView) onOpenView(view);
    });
    copyButton->Bind(wxEVT_BUTTON, &ResultsDetailsDialog::OnCopy, this);
    closeButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Hide(); });
    // Escape hides the dialog whichever child has the focus. Other keys are skipped on, or the
    // controls would stop receiving them.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_ESCAPE) {
            Hide();
            return;
        }
        e.Skip();
    });
    // A close that can be refused becomes a hide, which keeps the window and its report for the
    // next time. One that cannot be refused, such as a forced shutdown, really destroys the
    // window.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        if (e.CanVeto()) {
            e.Veto();
            Hide();
            return;
        }
        Destroy();
    });
    SetSize(FromDIP(wxSize(760, 560)));
    SetMinSize(FromDIP(wxSize(420, 300)));
    // Starts from an empty report so that the header, table area and button have a defined state.
    // It uses all three, so it has to follow their creation.
    SetReport(AnalysisReport());
}

ResultsDetailsDialog::~ResultsDetailsDialog() = default;

// Replaces the report and tries to stay on the same tab. The tab is matched by name because its
// position can change: a tab at index 2 that comes first in the new report is selected at index 0.
// A name that has gone falls back to the first tab.
void ResultsDetailsDialog::SetReport(const AnalysisReport& newReport) {
    const std::string shown =
        currentTab >= 0 && size_t(currentTab) < tabNames.size() ? tabNames[size_t(currentTab)] : std::string();
    // The view points into the old report's tables: drop them before they go.
    tableView->tables.clear();
    report = newReport;
    // A report without results gets no tabs, even if it carries tables.
    tabNames = report.hasResults ? report.TabNames() : std::vector<std::string>();
    currentTab = 0;
    for (size_t i = 0; i < tabNames.size(); ++i)
        if (tabNames[i] == shown) currentTab = int(i);
    SetTitle(report.title.empty() ? wxString("Results") : FromUtf8(report.title + " \u2014 Details"));
    // Lays the dialog out for the new content first, so that WidenToWidestTab compares against a
    // current client width.
    SelectTab(currentTab);
    WidenToWidestTab();
}

void ResultsDetailsDialog::WidenToWidestTab() {
    // A table wider than the view would open with its right-hand columns cut off:
    // the dialog grows to the widest tab, within the display's work area.
    double widest = 0.0;
    for (const std::string& name : tabNames) {
        std::vector<const ReportTable*> tables;
        for (const ReportTable& t : report.tables)
            if (t.tab == name) tables.push_back(&t);
        // Laid out for a width of 0 instead of the present client width, so the answer does not
        // depend on how large the dialog happens to be.
        const DetailsLayoutResult r =
            LayoutDetailsTables(tables, report.hasResults, 0.0, MakeDetailsMetrics(tableView), DipToPx(tableView, 1));
        widest = std::max(widest, r.contentWidth);
    }
    // Rounded up so that no part of a pixel is cut off: a widest tab of 900.2 in a client width of
    // 760 is 901 - 760 = 141 pixels short.
    const int missing = int(std::ceil(widest)) - tableView->GetClientSize().x;
    if (missing <= 0) return;
    const int index = wxDisplay::GetFromWindow(this);
    // A window that is on no display is measured against the first one.
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : unsigned(index)).GetClientArea();
    const wxRect now = GetRect();
    const int width = std::min(now.width + missing, area.width);
    if (width <= now.width) return;
    // Grows evenly to both sides, then shifts to stay in the work area. Growing by 141 from x =
    // 500 moves the left edge to 430. The width was capped at the area's width above, so the
    // clamp's lower limit cannot exceed its upper one.
    SetSize(std::clamp(now.x - (width - now.width) / 2, area.x, area.GetRight() + 1 - width), now.y, width, now.height);
    tableView->Relayout();
}

// Makes one tab current and pushes its content to the header and the table area. An index out of
// range is clamped; with no tabs it is 0, handled apart because clamping to an upper limit of -1
// would be undefined.
void ResultsDetailsDialog::SelectTab(int index) {
    if (tabNames.empty())
        index = 0;
    else
        index = std::clamp(index, 0, int(tabNames.size()) - 1);
    currentTab = index;
    header->title = FromUtf8(report.title);
    header->badge = FromUtf8(BadgeText(report.status));
    header->badgeColour = report.hasResults
                              ? wxColour(report.statusColour.r, report.statusColour.g, report.statusColour.b)
                              : kThemeCardBg;
    header->tabs = tabNames;
    header->selected = index;
    // Needs the new tab names in place, since it computes the rectangles that painting and hit
    // testing pair with them by index.
    header->LayoutTabs();
    header->Refresh();

    tableView->tables.clear();
    if (!tabNames.empty())
        for (const ReportTable& t : report.tables)
            if (t.tab == tabNames[size_t(index)]) tableView->tables.push_back(&t);
    tableView->hasResults = report.hasResults;
    tableView->Relayout();
    tableView->Scroll(0, 0);
    tableView->Refresh();

    // The button is offered only when the report itself names a view. Showing or hiding it changes
    // the button row, hence the layout call after it.
    openViewButton->Show(report.hasResults && report.view >= 0);
    Layout();
}

// Picks the view for the Open View button: the first table on the current tab that names one, else
// the report's own, else -1. Tables with views -1 and 4 give 4; if none names a view and the
// report says 2, the answer is 2.
int ResultsDetailsDialog::ChosenView() const {
    if (!report.hasResults) return -1;
    int view = -1;
    if (currentTab >= 0 && size_t(currentTab) < tabNames.size())
        for (const ReportTable& t : report.tables)
            if (t.tab == tabNames[size_t(currentTab)] && t.view >= 0) {
                view = t.view;
                break;
            }
    if (view < 0) view = report.view;
    return view < 0 ? -1 : view;
}

// Copies the whole report, not just the tab on show. If the clipboard cannot be opened, nothing
// happens.
void ResultsDetailsDialog::OnCopy(wxCommandEvent&) {
    if (!wxTheClipboard->Open()) return;
    // The clipboard takes ownership of the data object, so it is not deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(FromUtf8(report.ToDelimitedText('\t'))));
    // Asks for the text to stay available after the program exits.
    wxTheClipboard->Flush();
    wxTheClipboard->Close();
}

// ---------------------------------------------------------------- header

ResultsDetailsDialog::Header::Header(wxWindow* parent) : wxWindow(parent, wxID_ANY) {
    // Required by the auto-buffered paint DC; the paint handler then clears the background itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &Header::OnPaint, this);
    Bind(wxEVT_MOTION, &Header::OnMotion, this);
    Bind(wxEVT_LEAVE_WINDOW, &Header::OnLeave, this);
    Bind(wxEVT_LEFT_DOWN, &Header::OnLeftDown, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        LayoutTabs();
        Refresh();
        e.Skip();
    });
}

// Recomputes the tab rectangles for the current width and makes the header as tall as the strip
// needs. The parent's layout can resize this window, and the size handler calls this method again;
// acting only on a changed height is what ends that cycle.
void ResultsDetailsDialog::Header::LayoutTabs() {
    const TabStripLayout layout = LayoutTabStrip(tabs, GetClientSize().x, MakeDetailsMetrics(this), DipToPx(this, 1));
    tabRects = layout.tabs;
    const int height = int(std::ceil(layout.height));
    if (GetMinSize().y != height) {
        SetMinSize(wxSize(-1, height));
        if (GetParent()) GetParent()->Layout();
    }
}

void ResultsDetailsDialog::Header::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(kThemeWindowBg));
    dc.Clear();
    // Declared after the DC and therefore destroyed before it, so its drawing is complete when the
    // DC copies its buffer to the window.
    std::unique_ptr<wxGraphicsContext> gc(CreateGraphics(dc));
    if (!gc) return;
    const double s = DipToPx(this, 1);
    const wxFont titleFont = DetailsFontOf(DetailsFont::Title);
    gc->SetFont(titleFont, kThemeText);
    double tw = 0, th = 0;
    gc->GetTextExtent(title, &tw, &th);
    gc->DrawText(title, 16 * s, 14 * s);
    if (!badge.empty()) {
        gc->SetFont(ThemeFont(9, 700), *wxWHITE);
        double bw = 0, bh = 0;
        gc->GetTextExtent(badge, &bw, &bh);
        // The badge sits 12 units after the title with 9 units of padding on either side of its
        // text. At scale 1, a title 100 wide and a badge text 50 wide give x = 128 and w = 68,
        // with the text starting at 137.
        const double x = 16 * s + tw + 12 * s, w = bw + 18 * s, h = bh + 6 * s;
        const double y = 14 * s + (th - h) / 2;
        gc->SetPen(*wxTRANSPARENT_PEN);
        gc->SetBrush(wxBrush(badgeColour));
        gc->DrawRoundedRectangle(x, y, w, h, 4 * s);
        gc->DrawText(badge, x + 9 * s, y + 3 * s);
    }
    const wxSize size = GetClientSize();
    gc->SetPen(wxPen(kThemeSectionBg, 1));
    // The half-pixel offset centres the one-pixel line on the bottom row of pixels instead of
    // blurring it over two.
    gc->StrokeLine(0, size.y - 0.5, size.x, size.y - 0.5);
    // Bounded by both lists, because a paint must not index a rectangle that has not been laid out
    // for its tab.
    for (size_t i = 0; i < tabs.size() && i < tabRects.size(); ++i) {
        const DetailsRect& r = tabRects[i];
        const bool isSelected = int(i) == selected, isHovered = int(i) == hovered;
        const wxFont font = DetailsFontOf(isSelected ? DetailsFont::SelectedTab : DetailsFont::Tab);
        const wxColour colour = isSelected ? kThemeText : isHovered ? kThemeHeading : kThemeTextMuted;
        gc->SetFont(font, colour);
        const wxString label = FromUtf8(tabs[i]);
        double lw = 0, lh = 0;
        gc->GetTextExtent(label, &lw, &lh);
        gc->DrawText(label, r.x + (r.w - lw) / 2, r.y + (r.h - lh) / 2);
        if (isSelected || isHovered) {
            gc->SetPen(*wxTRANSPARENT_PEN);
            gc->SetBrush(wxBrush(isSelected ? kThemeButtonAccent : kThemeSectionBg));
            gc->DrawRectangle(r.x + 6 * s, r.y + r.h - 1 - 2 * s, r.w - 12 * s, 2 * s);
        }
    }
}

void ResultsDetailsDialog::Header::OnMotion(wxMouseEvent& event) {
    int over = -1;
    for (size_t i = 0; i < tabRects.size(); ++i)
        if (tabRects[i].Contains(event.GetX(), event.GetY())) {
            over = int(i);
            break;
        }
    // Repaints only when the pointer crosses into another tab or off the tabs, not on each
    // movement.
    if (over != hovered) {
        hovered = over;
        SetCursor(over >= 0 ? wxCursor(wxCURSOR_HAND) : wxNullCursor);
        Refresh();
    }
}

// No motion event arrives once the pointer is outside, so the highlight has to be removed here.
void ResultsDetailsDialog::Header::OnLeave(wxMouseEvent&) {
    if (hovered == -1) return;
    hovered = -1;
    SetCursor(wxNullCursor);
    Refresh();
}

void ResultsDetailsDialog::Header::OnLeftDown(wxMouseEvent& event) {
    for (size_t i = 0; i < tabRects.size(); ++i)
        if (tabRects[i].Contains(event.GetX(), event.GetY())) {
            if (onTabClicked) onTabClicked(int(i));
            // Must leave the loop at once: the callback runs SelectTab, which lays the tabs out
            // again and replaces the rectangles being searched.
            return;
        }
}

// ---------------------------------------------------------------- table area

ResultsDetailsDialog::View::View(wxWindow* parent)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxHSCROLL | wxVSCROLL | wxFULL_REPAINT_ON_RESIZE | wxBORDER_NONE) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetScrollRate(FromDIP(12), FromDIP(12));
    Bind(wxEVT_PAINT, &View::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        Relayout();
        Refresh();
        e.Skip();
    });
}

// The one source of positions for both Relayout and OnPaint, so the scroll range matches what is
// drawn.
DetailsLayoutResult ResultsDetailsDialog::View::Measure() const {
    return LayoutDetailsTables(tables, hasResults, GetClientSize().x, MakeDetailsMetrics(this), DipToPx(this, 1));
}

// Sets the scrollable size: at least as wide as the client area and as tall as the content.
// Setting it can show or hide a scrollbar, which resizes the client area and leads back here, so
// an unchanged size is left alone.
void ResultsDetailsDialog::View::Relayout() {
    const DetailsLayoutResult r = Measure();
    const wxSize wanted(std::max(int(std::ceil(r.contentWidth)), GetClientSize().x), int(std::ceil(r.contentHeight)));
    if (GetVirtualSize() != wanted) SetVirtualSize(wanted);
}

void ResultsDetailsDialog::View::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(kThemeWindowBg));
    dc.Clear();
    const DetailsLayoutResult r = Measure();
    std::unique_ptr<wxGraphicsContext> gc(CreateGraphics(dc));
    if (gc) {
        // The layout is in unscrolled coordinates, so drawing is shifted by the scroll position.
        // Scrolled down 120 pixels in a 400-pixel client area, the visible range is 120 to 520.
        const wxPoint origin = CalcUnscrolledPosition(wxPoint(0, 0));
        const double visibleTop = origin.y, visibleBottom = origin.y + GetClientSize().y;
        gc->Translate(-origin.x, -origin.y);
        gc->SetPen(*wxTRANSPARENT_PEN);
        for (const DetailsOp& op : r.ops) {
            if (op.kind == DetailsOp::Kind::Band) {
                // Skips row backgrounds outside the visible range: with the top at 120, a band at
                // 90 with height 24 ends at 114 and is not drawn.
                if (op.y + op.h < visibleTop || op.y > visibleBottom) continue;
                gc->SetBrush(wxBrush(ColourOf(op.colour, op.rgb)));
                gc->DrawRectangle(op.x, op.y, op.w, op.h);
            } else if (op.kind == DetailsOp::Kind::Dot) {
                gc->SetBrush(wxBrush(ColourOf(op.colour, op.rgb)));
                // For a dot, x and y are the centre and w is the radius, unlike a band, whose x
                // and y are its top left corner.
                gc->DrawEllipse(op.x - op.w, op.y - op.w, 2 * op.w, 2 * op.w);
            } else {
                gc->SetFont(DetailsFontOf(op.font), ColourOf(op.colour, op.rgb));
                gc->DrawText(FromUtf8(op.text), op.x, op.y);
            }
        }
    }
    const wxSize wanted(std::max(int(std::ceil(r.contentWidth)), GetClientSize().x), int(std::ceil(r.contentHeight)));
    if (GetVirtualSize() != wanted)
        CallAfter([this, wanted] {
            SetVirtualSize(wanted);
            Refresh();
        });
}
