#pragma once
// The strip under the Preview page's canvas: the owner's Sim Viewer controls, the colour
// legend, and the playable timeline of a result. Passive: it tells its owner which frame
// to show through onFrameChanged; playback itself is the headless TimelinePlayback.

#include <functional>

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "analysis/ResultsBar.h"

class RoundedButton;

/// Device-independent pixels of a window, as a fractional pixel count.
double DipToPx(const wxWindow* window, double dip);

class FlowResultsBar : public wxPanel {
public:
    explicit FlowResultsBar(wxWindow* parent);
    ~FlowResultsBar() override;

    void SetTimeline(const FlowTimeline& timeline);
    void SetLegend(const LegendSpec& spec);
    void Reset();
    void SeekFrame(int position);
    void StopPlayback();
    void UpdateVisibility();
    void UpdateTimeLabel();
    void OnTimer(wxTimerEvent& event);

    class Timeline;
    class LegendView;

    /// Told the new position (0..frame count) on every move but SetTimeline's own.
    std::function<void(int)> onFrameChanged;
    /// The owner's controls go into its horizontal sizer.
    wxPanel* controlsHost = nullptr;

    // Children and state, public for the page and the tests.
    RoundedButton* playButton = nullptr;
    Timeline* timeline = nullptr;
    LegendView* legendView = nullptr;
    wxStaticText* frameLabel = nullptr;
    wxPanel* timelineRow = nullptr;
    wxPanel* timelineSeparator = nullptr;
    wxPanel* legendSeparator = nullptr;
    TimelinePlayback playback;
    bool legendVisible = false;
    wxTimer timer;

    /// Applies a move the playback reported (>= 0): label, immediate repaint, callback.
    void Moved(int position);
    /// Timer and button label from the playback's playing flag.
    void SyncPlaying();

private:
    void OnPlay(wxCommandEvent& event);
    wxBoxSizer* topRow = nullptr;
};

class FlowResultsBar::Timeline : public wxWindow {
public:
    Timeline(wxWindow* parent, FlowResultsBar* bar);
    /// Maps a client x to a position and seeks there.
    void SeekToX(int x);

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    FlowResultsBar* bar;
};

class FlowResultsBar::LegendView : public wxWindow {
public:
    explicit LegendView(wxWindow* parent);
    LegendSpec spec;

private:
    void OnPaint(wxPaintEvent& event);
};
