/*
 * Shows flow results under a view: a row for controls, a painted legend, and a timeline with a
 * Play button and a frame label. One TimelinePlayback holds the position and the playing state,
 * and the button, the timer, the mouse and the keys act on it. The position each of these calls
 * returns goes to Moved, which updates the label, repaints the timeline and calls onFrameChanged.
 * SyncPlaying then makes the timer and the button's caption follow the playback, and
 * UpdateVisibility hides the rows that have nothing to show.
 */
#include "analysis/gui/FlowResultsBar.h"

#include <algorithm>
#include <cmath>

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/sizer.h>

#include "analysis/gui/WxAnalysisPrompts.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"

// FromDIP on an int gives whole pixels, so the scale is measured on 1000 units and applied in
// floating point. At 150 % FromDIP(1000) is 1500, and 5 DIP become 7.5 pixels instead of a rounded
// number.
double DipToPx(const wxWindow* window, double dip) { return dip * window->FromDIP(1000) / 1000.0; }

namespace {

wxColour ToWx(ReportColour c, unsigned char alpha = 255) { return wxColour(c.r, c.g, c.b, alpha); }
ReportColour FromWx(const wxColour& c) { return {c.Red(), c.Green(), c.Blue()}; }

wxPanel* Separator(wxWindow* parent, const wxSize& size) {
    auto* p = new wxPanel(parent, wxID_ANY, wxDefaultPosition, size);
    p->SetBackgroundColour(kThemeSectionBg);
    return p;
}

}  // namespace

FlowResultsBar::FlowResultsBar(wxWindow* parent)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL), timer(this) {
    SetBackgroundColour(kThemePanelBg);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(Separator(this, wxSize(-1, 1)), 0, wxEXPAND);

    topRow = new wxBoxSizer(wxHORIZONTAL);
    // Holds the row at 44 DIP even while controlsHost is empty.
    topRow->SetMinSize(wxSize(-1, FromDIP(44)));
    controlsHost = new wxPanel(this);
    controlsHost->SetBackgroundColour(kThemePanelBg);
    controlsHost->SetSizer(new wxBoxSizer(wxVERTICAL));
    topRow->Add(controlsHost, 1, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(12));
    sizer->Add(topRow, 0, wxEXPAND | wxTOP | wxBOTTOM, FromDIP(6));
    // The legend has a row of its own: beside the controls a narrow window left it
    // no width at all.
    legendSeparator = Separator(this, wxSize(-1, 1));
    sizer->Add(legendSeparator, 0, wxEXPAND);
    legendView = new LegendView(this);
    sizer->Add(legendView, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP | wxBOTTOM, FromDIP(6));

    timelineSeparator = Separator(this, wxSize(-1, 1));
    sizer->Add(timelineSeparator, 0, wxEXPAND);
    timelineRow = new wxPanel(this);
    timelineRow->SetBackgroundColour(kThemePanelBg);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    playButton = new RoundedButton(timelineRow, wxID_ANY, "Play", wxDefaultPosition, FromDIP(wxSize(58, 26)));
    playButton->SetBackgroundColour(kThemeButtonAccent);
    playButton->SetForegroundColour(*wxWHITE);
    playButton->SetFont(ThemeFont(9, 600));
    playButton->SetToolTip("Play the fill from the start (or from here)");
    row->Add(playButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
    timeline = new Timeline(timelineRow, this);
    row->Add(timeline, 1, wxEXPAND | wxTOP | wxBOTTOM, FromDIP(2));
    // The fixed width with no autoresize keeps the timeline beside it from changing width as the
    // text changes from frame to frame.
    frameLabel = new wxStaticText(timelineRow, wxID_ANY, "", wxDefaultPosition, FromDIP(wxSize(190, -1)),
                                  wxST_NO_AUTORESIZE);
    frameLabel->SetForegroundColour(kThemeHeading);
    frameLabel->SetBackgroundColour(kThemePanelBg);
    frameLabel->SetFont(ThemeFont(8));
    row->Add(frameLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, FromDIP(10));
    timelineRow->SetSizer(row);
    sizer->Add(timelineRow, 0, wxEXPAND | wxALL, FromDIP(6));
    SetSizer(sizer);

    playButton->Bind(wxEVT_BUTTON, &FlowResultsBar::OnPlay, this);
    // The timer was constructed with this bar as its owner, so its ticks arrive at the bar's own
    // handler.
    Bind(wxEVT_TIMER, &FlowResultsBar::OnTimer, this);
    // Both optional rows start hidden along with their separators; UpdateVisibility shows them
    // once there are frames or a visible legend.
    timelineRow->Hide();
    timelineSeparator->Hide();
    legendView->Hide();
    legendSeparator->Hide();
}

FlowResultsBar::~FlowResultsBar() { timer.Stop(); }

// A negative position means there is nothing to report: label, timeline and listener are left
// alone. Callers can therefore pass on a playback result without testing it.
void FlowResultsBar::Moved(int position) {
    if (position < 0) return;
    UpdateTimeLabel();
    timeline->Refresh();
    // Update paints at once instead of waiting for the event loop, so the cursor has already moved
    // when the listener starts its work, however long that takes.
    timeline->Update();
    if (onFrameChanged) onFrameChanged(position);
}

// Safe to call after each action, changed or not: starting a running wxTimer again would restart
// its interval and delay the next tick, hence the IsRunning test. 70 ms gives about 14 ticks a
// second.
void FlowResultsBar::SyncPlaying() {
    if (playback.Playing()) {
        if (!timer.IsRunning()) timer.Start(70);
        playButton->SetLabel("Pause");
    } else {
        if (timer.IsRunning()) timer.Stop();
        playButton->SetLabel("Play");
    }
}

void FlowResultsBar::SetTimeline(const FlowTimeline& t) {
    // A timeline without frames counts as no timeline, and whatever was held before is reset.
    if (t.frameTimes.empty()) {
        Reset();
        return;
    }
    playback.SetTimeline(t);
    SyncPlaying();
    UpdateVisibility();
    // Label and cursor are refreshed here directly and not through Moved, so loading a timeline
    // does not call onFrameChanged.
    UpdateTimeLabel();
    timeline->Refresh();
}

void FlowResultsBar::SetLegend(const LegendSpec& spec) {
    // Kept apart from the spec because UpdateVisibility works from this flag, while the legend
    // paints from its own copy.
    legendVisible = spec.visible;
    legendView->spec = spec;
    legendView->Refresh();
    UpdateVisibility();
}

// Acts on the playback only. legendVisible is untouched, so a legend on show stays until SetLegend
// hides it.
void FlowResultsBar::Reset() {
    playback.Reset();
    SyncPlaying();
    UpdateVisibility();
}

void FlowResultsBar::SeekFrame(int position) { Moved(playback.SeekFrame(position)); }

void FlowResultsBar::StopPlayback() {
    playback.Stop();
    SyncPlaying();
}

// Each row is switched together with its separator, and layout runs only when something really
// changed. The parent is laid out too, because showing or hiding a row changes the height the bar
// asks for.
void FlowResultsBar::UpdateVisibility() {
    bool changed = false;
    const bool frames = playback.FrameCount() > 0;
    if (timelineRow->IsShown() != frames || timelineSeparator->IsShown() != frames) {
        timelineRow->Show(frames);
        timelineSeparator->Show(frames);
        changed = true;
    }
    if (legendView->IsShown() != legendVisible || legendSeparator->IsShown() != legendVisible) {
        legendView->Show(legendVisible);
        legendSeparator->Show(legendVisible);
        changed = true;
    }
    if (changed) {
        Layout();
        if (GetParent()) GetParent()->Layout();
    }
}

void FlowResultsBar::UpdateTimeLabel() {
    if (frameLabel) frameLabel->SetLabel(FromUtf8(playback.FrameLabel()));
}

void FlowResultsBar::OnTimer(wxTimerEvent&) {
    const int moved = playback.Tick();
    // Synced before Moved: if this tick ended the run, the timer is already stopped while the
    // listener works.
    SyncPlaying();
    Moved(moved);
}

void FlowResultsBar::OnPlay(wxCommandEvent&) {
    const int moved = playback.PressPlay();
    // The reverse order of OnTimer: the listener gets the starting frame before the timer begins
    // to tick.
    Moved(moved);
    SyncPlaying();
}

// ---------------------------------------------------------------- timeline

FlowResultsBar::Timeline::Timeline(wxWindow* parent, FlowResultsBar* owner)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, parent->FromDIP(wxSize(200, 40)), wxBORDER_NONE | wxWANTS_CHARS),
      bar(owner) {
    // wxAutoBufferedPaintDC requires this style; the system then leaves the background alone and
    // OnPaint must cover the whole area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(FromDIP(wxSize(160, 40)));
    SetCursor(wxCursor(wxCURSOR_HAND));
    SetToolTip("Drag to scrub through the fill. Left / Right step a frame; Home / End jump.");
    Bind(wxEVT_PAINT, &Timeline::OnPaint, this);
    Bind(wxEVT_LEFT_DOWN, &Timeline::OnLeftDown, this);
    Bind(wxEVT_MOTION, &Timeline::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &Timeline::OnLeftUp, this);
    // wxWidgets asserts when a window that captured the mouse has no handler for this event. An
    // empty one is enough, since OnMotion tests HasCapture and the drag simply ends.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, [](wxMouseCaptureLostEvent&) {});
    Bind(wxEVT_KEY_DOWN, &Timeline::OnKeyDown, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        Refresh();
        e.Skip();
    });
    // The outline in OnPaint depends on HasFocus, so gaining and losing focus both need a repaint.
    Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& e) {
        Refresh();
        e.Skip();
    });
}

void FlowResultsBar::Timeline::SeekToX(int x) {
    // The 8 DIP margin must equal i in OnPaint; if they differ, the cursor is drawn away from the
    // point that was clicked.
    const int moved = bar->playback.SeekToX(x, GetClientSize().x, DipToPx(this, 8));
    bar->Moved(moved);
}

void FlowResultsBar::Timeline::OnLeftDown(wxMouseEvent& event) {
    // Focus lets the arrow keys work after a click. Capture keeps the drag going outside the
    // window, and taking it twice would assert.
    SetFocus();
    if (!HasCapture()) CaptureMouse();
    // Stopped before the seek, so that no later tick carries the cursor away from under the mouse.
    bar->StopPlayback();
    SeekToX(event.GetX());
}

void FlowResultsBar::Timeline::OnMotion(wxMouseEvent& event) {
    // Capture proves that the press began on the timeline; a button held down elsewhere and
    // dragged across does not scrub.
    if (HasCapture() && event.LeftIsDown()) SeekToX(event.GetX());
}

void FlowResultsBar::Timeline::OnLeftUp(wxMouseEvent&) {
    if (HasCapture()) ReleaseMouse();
}

void FlowResultsBar::Timeline::OnKeyDown(wxKeyEvent& event) {
    TimelinePlayback& p = bar->playback;
    int moved = -1;
    switch (event.GetKeyCode()) {
        case WXK_HOME: moved = p.Home(); break;
        case WXK_END: moved = p.End(); break;
        case WXK_LEFT: moved = p.StepLeft(); break;
        case WXK_RIGHT: moved = p.StepRight(); break;
        // Other keys are skipped so that default handling still gets them, and they neither sync
        // nor move anything.
        default: event.Skip(); return;
    }
    bar->SyncPlaying();
    bar->Moved(moved);
}

// Paints from back to front: track, phase bands, elapsed part, curve, frame ticks, cursor, focus
// outline. The bands and the elapsed part are translucent, so what lies below stays visible and
// the order matters.
void FlowResultsBar::Timeline::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(kThemePanelBg));
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(CreateGraphics(dc));
    if (!gc) return;
    gc->SetAntialiasMode(wxANTIALIAS_DEFAULT);
    const TimelinePlayback& p = bar->playback;
    const FlowTimeline& t = p.Held();
    const wxSize size = GetClientSize();
    const double i = DipToPx(this, 8), d4 = DipToPx(this, 4);
    // Positions map onto the width inside both margins: 200 pixels at 100 % leave 184. The margin
    // of 8 also holds the cursor's knob of radius 5 at either end. The floor of 1 keeps the width
    // positive in a very narrow window.
    const double w = std::max(size.x - 2 * i, 1.0);
    const double top = d4, bottom = size.y - DipToPx(this, 6), h = bottom - top;
    const int n = p.FrameCount();
    auto X = [&](double pos) { return TimelineX(pos, i, w, n); };
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(kThemeBarBg));
    gc->DrawRoundedRectangle(i - d4, top, w + 2 * d4, h, d4);
    if (!t.phases.empty()) {
        const wxFont small = ThemeFont(7);
        for (const PhaseBand& band : PhaseBands(t.phases)) {
            const double xa = X(band.first), xb = X(band.end);
            if (band.phase == FlowPhase::Pack) {
                gc->SetBrush(wxBrush(wxColour(224, 155, 32, 40)));
                gc->DrawRectangle(xa, top, xb - xa, h);
            } else if (band.phase == FlowPhase::Cool) {
                gc->SetBrush(wxBrush(wxColour(64, 192, 224, 34)));
                gc->DrawRectangle(xa, top, xb - xa, h);
            }
            // A band of 34 DIP or less goes without its word, which would spill into the next
            // band.
            if (band.labelled && xb - xa > DipToPx(this, 34)) {
                gc->SetFont(small, kThemeTextMuted);
                gc->DrawText(PhaseWord(band.phase), xa + DipToPx(this, 3), top + DipToPx(this, 1));
            }
        }
    }
    gc->SetBrush(wxBrush(wxColour(kThemeButtonAccent.Red(), kThemeButtonAccent.Green(), kThemeButtonAccent.Blue(), 70)));
    const double cursorX = X(p.Position());
    if (cursorX - (i - d4) > 0) gc->DrawRoundedRectangle(i - d4, top, cursorX - (i - d4), h, d4);
    if (t.curveTimes.size() >= 2) {
        float largest = 0.0f;
        for (float v : t.curveValues) largest = std::max(largest, v);
        // A curve with no value above zero is not drawn; this also keeps the division by largest
        // valid.
        if (largest > 0.0f) {
            wxGraphicsPath path = gc->CreatePath();
            // The two arrays may differ in length, so only samples that have both a time and a
            // value are drawn.
            const size_t count = std::min(t.curveTimes.size(), t.curveValues.size());
            for (size_t j = 0; j < count; ++j) {
                const double x = X(CurveSamplePosition(t.frameTimes, t.endTime, t.curveTimes[j]));
                // Scales the curve to its own peak with 3 DIP free above and below. In a window 40
                // pixels high at 100 %, top is 4, bottom 34 and h 30: zero lies at y 31 and the
                // peak at y 7.
                const double y = bottom - DipToPx(this, 3) - (h - DipToPx(this, 6)) * t.curveValues[j] / largest;
                if (j == 0)
                    path.MoveToPoint(x, y);
                else
                    path.AddLineToPoint(x, y);
            }
            gc->SetPen(wxPen(wxColour(195, 209, 237, 215), std::max(1, FromDIP(1))));
            gc->StrokePath(path);
        }
    }
    gc->SetPen(wxPen(wxColour(176, 184, 200, 90), 1));
    // Ticks mark the ends of the frames as well as the starts, so ten frames get eleven.
    for (int pos = 0; pos <= n; ++pos) {
        // A one pixel line centred on half a pixel fills a single column; on a whole number
        // antialiasing would smear it over two.
        const double x = std::floor(X(pos)) + 0.5;
        gc->StrokeLine(x, bottom - DipToPx(this, 3), x, bottom);
    }
    gc->SetPen(wxPen(*wxWHITE, std::max(1, FromDIP(2))));
    gc->StrokeLine(cursorX, top + 1, cursorX, bottom - 1);
    gc->SetPen(wxPen(kThemeTrackBg, 1));
    gc->SetBrush(*wxWHITE_BRUSH);
    const double r = DipToPx(this, 5);
    gc->DrawEllipse(cursorX - r, top + h / 2 - r, 2 * r, 2 * r);
    if (HasFocus()) {
        gc->SetPen(wxPen(ToWx(FocusOutlineColour(FromWx(kThemeBarBg))), 1));
        gc->SetBrush(*wxTRANSPARENT_BRUSH);
        gc->DrawRoundedRectangle(i - d4 + 0.5, top + 0.5, w + 2 * d4 - 1, h - 1, d4);
    }
}

// ---------------------------------------------------------------- legend

FlowResultsBar::LegendView::LegendView(wxWindow* parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, parent->FromDIP(wxSize(280, 44)), wxBORDER_NONE) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(FromDIP(wxSize(280, 44)));
    Bind(wxEVT_PAINT, &LegendView::OnPaint, this);
    Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        Refresh();
        e.Skip();
    });
}

void FlowResultsBar::LegendView::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(kThemePanelBg));
    dc.Clear();
    // Tested after Clear, so a hidden legend still leaves a painted background.
    if (!spec.visible) return;
    std::unique_ptr<wxGraphicsContext> gc(CreateGraphics(dc));
    if (!gc) return;
    const wxFont normal = ThemeFont(8), bold = ThemeFont(8, 700);
    const double m = DipToPx(this, 4);
    const double width = GetClientSize().x;
    // Measuring changes the context's current font, as textHeight does too, so the font must be
    // set again before the next DrawText.
    auto textWidth = [&](const wxFont& f, const wxString& s) {
        double w = 0, h = 0;
        gc->SetFont(f, kThemeText);
        gc->GetTextExtent(s, &w, &h);
        return w;
    };
    auto textHeight = [&](const wxFont& f) {
        double w = 0, h = 0;
        gc->SetFont(f, kThemeText);
        gc->GetTextExtent("Ag", &w, &h);
        return h;
    };
    auto swatch = [&](double x, double y, const LegendEntry& e) {
        gc->SetPen(wxPen(kThemeSectionBg, 1));
        gc->SetBrush(wxBrush(ToWx(e.colour)));
        const double s11 = DipToPx(this, 11);
        gc->DrawRectangle(x, y + DipToPx(this, 1), s11, s11);
        gc->SetFont(normal, kThemeTextMuted);
        gc->DrawText(FromUtf8(e.label), x + DipToPx(this, 16), y);
    };
    double bottom = 0.0;
    if (spec.gradient) {
        double s = 0;
        // The entries' column is as wide as its longest label plus 18 DIP: the text starts 16 in
        // from the swatch's left edge and 2 stay free. Without entries the column has no width.
        for (const LegendEntry& e : spec.entries) s = std::max(s, textWidth(normal, FromUtf8(e.label)) + DipToPx(this, 18));
        const double xs = width - s;
        wxString title = FromUtf8(spec.title);
        if (!spec.unit.empty()) title += " (" + FromUtf8(spec.unit) + ")";
        gc->SetFont(bold, kThemeText);
        gc->DrawText(title, m, 0);
        const double y0 = textHeight(bold) + DipToPx(this, 2);
        const double barH = DipToPx(this, 10);
        // The ramp ends 14 DIP before the entries but is at least 60 DIP long. At 100 %, a width
        // of 400 and a column of 80 put xs at 320 and R at 306.
        const double R = std::max(m + DipToPx(this, 60), xs - DipToPx(this, 14));
        gc->SetPen(*wxTRANSPARENT_PEN);
        for (int c = 0; c < 12; ++c) {
            const auto [a, b] = LegendCellSpan(c, m, R);
            // Each cell takes the colour at its middle, so the first samples 0.042 and the last
            // 0.958, not the ends of the ramp.
            const Rgb01 colour = RampColour((c + 0.5f) / 12.0f);
            gc->SetBrush(wxBrush(ToWx(ColourFromRgb01(colour.r, colour.g, colour.b))));
            gc->DrawRectangle(double(a), y0, double(b - a), barH);
        }
        const double tickTop = y0 + barH, tickBottom = tickTop + DipToPx(this, 1) + DipToPx(this, 2);
        gc->SetPen(wxPen(kThemeTextMuted, 1));
        for (int r = 0; r < 5; ++r) {
            const double x = double(LegendTickX(r, m, R));
            gc->StrokeLine(x, tickTop, x, tickBottom);
            const wxString label = FromUtf8(LegendTickLabel(spec, r));
            const double tw = textWidth(normal, label);
            // Centres the label on its tick, then shifts it to stay between 0 and R. The inner max
            // covers a label wider than R, as std::clamp needs an upper bound no lower than the
            // first.
            const double left = std::clamp(x - tw / 2, 0.0, std::max(0.0, R - tw));
            gc->SetFont(normal, kThemeTextMuted);
            gc->DrawText(label, left, tickBottom);
        }
        double y = y0 - DipToPx(this, 1);
        for (const LegendEntry& e : spec.entries) {
            swatch(xs, y, e);
            y += DipToPx(this, 15);
        }
    } else {
        gc->SetFont(bold, kThemeText);
        gc->DrawText(FromUtf8(spec.title), m, 0);
        std::vector<double> widths;
        for (const LegendEntry& e : spec.entries) widths.push_back(textWidth(normal, FromUtf8(e.label)));
        const std::vector<SwatchPlace> places = LayoutSwatches(widths, width, m, textHeight(bold) + DipToPx(this, 3),
                                                               DipToPx(this, 15), DipToPx(this, 30));
        // Places pair with entries by index, so LayoutSwatches has to keep the order of widths and
        // return no more places than it was given.
        for (size_t k = 0; k < places.size(); ++k) swatch(places[k].x, places[k].y, spec.entries[k]);
        if (!places.empty()) bottom = places.back().y + DipToPx(this, 15);
    }
    // Wrapped swatch rows would be cut off at the bar's height: grow to hold the last one.
    const int wanted = std::max(FromDIP(44), int(std::ceil(bottom)));
    // The new size causes another paint; once the height matches, this test ends the cycle.
    if (wanted != GetMinSize().y) {
        SetMinSize(wxSize(GetMinSize().x, wanted));
        // Layout would resize windows in the middle of this paint, so it waits until the handler
        // has returned. The bar's parent follows because the bar itself grows or shrinks.
        CallAfter([this] {
            if (wxWindow* bar = GetParent()) {
                bar->Layout();
                if (bar->GetParent()) bar->GetParent()->Layout();
            }
        });
    }
}
