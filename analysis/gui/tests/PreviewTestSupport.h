#pragma once
// Helpers of the Preview page's window tests: event-loop settling and sample reports.

#include <functional>
#include <utility>

#include <wx/app.h>
#include <wx/time.h>
#include <wx/utils.h>

#include "analysis/ReportModel.h"
#include "analysis/gui/FlowResultsBar.h"

inline void Settle(int ms = 150) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        wxYield();
        wxMilliSleep(5);
    }
}

/// Runs the loop until `done` or the time is up; returns done().
inline bool SettleUntil(const std::function<bool()>& done, int ms = 5000) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (!done() && wxGetLocalTimeMillis() < end) {
        wxYield();
        wxMilliSleep(5);
    }
    return done();
}

/// While it lives, calls `each` after the page has taken every frame move the bar reports.
/// Moves are caught as they happen: one slow loop pass under load can run several timer
/// ticks, and polling between passes would miss the frames in between.
class BarMoveWatch {
public:
    BarMoveWatch(FlowResultsBar& watched, std::function<void()> each) : bar(watched), pageMoved(watched.onFrameChanged) {
        bar.onFrameChanged = [this, each = std::move(each)](int position) {
            if (pageMoved) pageMoved(position);
            each();
        };
    }
    ~BarMoveWatch() { bar.onFrameChanged = pageMoved; }
    BarMoveWatch(const BarMoveWatch&) = delete;
    BarMoveWatch& operator=(const BarMoveWatch&) = delete;

private:
    FlowResultsBar& bar;
    std::function<void(int)> pageMoved;
};

/// A toned report over three tabs, the first with two tables.
inline AnalysisReport ToneReport(const std::string& title = "Flow Analysis") {
    AnalysisReport r;
    r.hasResults = true;
    r.title = title;
    r.status = "WARN\n2 parts short";
    r.statusColour = {224, 155, 32};
    r.view = 7;
    ReportTable parts("Parts", {"Part", "Volume (mm\u00b3)", "Fill time (s)", "Note"});
    parts.caption = "Cavities";
    parts.AddRow({"Part 1", "12500.0", "0.84", "ok"}, ReportTone::Pass)
        .AddRow({"Part 2", "8300.5", "\u2013", "short shot"}, ReportTone::Fail)
        .AddRow({"Part 3", "-", "1.02", "close to the limit"}, ReportTone::Warn);
    ReportTable summary("Parts", {});
    summary.caption = "Totals";
    summary.AddRow({"Shot volume", "20800.5 mm\u00b3"}, ReportTone::None).AddRow({"Parts", "3"}, ReportTone::Info);
    summary.note = "Volumes are measured on the moulded bodies; the feed system is listed on the Feed tab.";
    ReportTable feed("Feed", {"Edge", "Flow (mm\u00b3/s)", "Shear (1/s)"});
    feed.AddRow({"Sprue", "2500", "410"}, ReportTone::None).AddRow({"Gate 1", "1250", "9800"}, ReportTone::None);
    feed.view = 5;
    ReportTable fill("Fill", {"Time (s)", "Filled (%)"});
    for (int i = 1; i <= 12; ++i) fill.AddRow({std::to_string(i * 0.1).substr(0, 3), std::to_string(i * 8)}, ReportTone::None);
    r.tables = {parts, summary, feed, fill};
    return r;
}
