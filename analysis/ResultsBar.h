#pragma once
// The results bar without its windows: the timeline and legend records, the result
// colour ramp, playback as a state machine, and the arithmetic of the track, the
// frame label and the legend. The bar's windows only paint and forward input.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/ReportModel.h"
#include "flow3d/Fill3DRecords.h"  // FlowPhase

/// The frames of one result, as the result views hand them to the bar.
struct FlowTimeline {
    /// Identity of the result; -1 none. Same id and frame count keep the position.
    int32_t id = -1;
    /// Seconds, ascending; the size is the frame count.
    std::vector<float> frameTimes;
    /// Filled share of the cavity, 0 to 100.
    std::vector<float> fillPercent;
    /// Injection pressure (filling frames) or holding pressure (packing frames), MPa.
    std::vector<float> pressureMPa;
    /// FlowPhase per frame.
    std::vector<int32_t> phases;
    /// Time of the end state, s.
    float endTime = 0.0f;
    /// The curve drawn inside the track: sample times (s) and values (any unit).
    std::vector<float> curveTimes;
    std::vector<float> curveValues;
    std::string endLabel = "End of fill";
    /// Optional second line under the end label.
    std::string endNote;
};

/// One swatch of a legend.
struct LegendEntry {
    std::string label;
    ReportColour colour{0, 0, 0};
};

struct LegendSpec {
    bool visible = false;
    std::string title;
    /// Shown in gradient mode as " (unit)" after the title.
    std::string unit;
    /// Values at the gradient's left and right ends; max may be below min.
    float minValue = 0.0f;
    float maxValue = 1.0f;
    /// Tick label decimals; negative chooses from the span.
    int32_t decimals = -1;
    std::vector<LegendEntry> entries;
    /// Gradient bar with ticks; false for rows of swatches.
    bool gradient = true;
};

/// A colour as three floats from 0 to 1.
struct Rgb01 {
    float r = 0.0f, g = 0.0f, b = 0.0f;
};

/// The five-stop blue, cyan, green, yellow, red ramp at t = 0, 0.25, 0.5, 0.75, 1.
extern const std::array<Rgb01, 5> kResultRamp;
/// The ramp at t (clamped to 0..1), linear between stops.
Rgb01 RampColour(float t);
/// Each channel 0 at or below 0, 255 at or above 1, else value × 255 + 0.5 truncated.
ReportColour ColourFromRgb01(float r, float g, float b);

/// Playback of a timeline: the position (0..frameCount, frameCount = end state) and
/// whether the timer runs. Every call that moves the position returns the new one when
/// the owner's frame callback must be told, -1 otherwise.
class TimelinePlayback {
public:
    /// Loads a timeline; returns true when the timeline row's content changed (not a
    /// same-id, same-count reload). Never reports a frame.
    bool SetTimeline(const FlowTimeline& timeline);
    void Reset();
    /// Clamped; -1 when the position did not change.
    int SeekFrame(int position);
    /// The Play / Pause button: stops when playing (-1); else restarts from the end
    /// state at frame 0 (returns 0) and starts playing; nothing without frames.
    int PressPlay();
    /// One 70 ms tick; stops at the end state.
    int Tick();
    /// Home, End, Left, Right: stop, then seek.
    int Home();
    int End();
    int StepLeft();
    int StepRight();
    /// The track position for a client x: t = (x − inset) / max(width − 2·inset, 1).
    int SeekToX(double x, double clientWidth, double inset);
    void Stop() { playing = false; }

    bool Playing() const { return playing; }
    int Position() const { return position; }
    int FrameCount() const { return static_cast<int>(held.frameTimes.size()); }
    const FlowTimeline& Held() const { return held; }
    /// The frame label, one or two lines.
    std::string FrameLabel() const;

private:
    FlowTimeline held;
    int position = 0;
    bool playing = false;
};

/// The position SeekToX gives; -1 without frames.
int TimelinePositionForX(double x, double clientWidth, double inset, int frameCount);
/// x of a (fractional) position: inset + width × clamp(p / max(n, 1), 0, 1).
double TimelineX(double position, double inset, double usableWidth, int frameCount);
/// A curve sample time as a fractional position between the frames.
double CurveSamplePosition(const std::vector<float>& frameTimes, float endTime, float sampleTime);

/// One run of equal phase in the track.
struct PhaseBand {
    int first = 0;
    /// One past the last frame.
    int end = 0;
    /// Clamped to 0..2.
    FlowPhase phase = FlowPhase::Fill;
    /// "fill", "pack" or "cool" when the run may carry its word (still subject to width).
    bool labelled = false;
};
std::vector<PhaseBand> PhaseBands(const std::vector<int32_t>& phases);
const char* PhaseWord(FlowPhase phase);

/// Tick label decimals: the legend's own `decimals` when 0 or more, else from the span.
int LegendDecimals(const LegendSpec& spec);
/// Tick r (0..4): min + (max − min) × r × 0.25 in single precision, "%.*f".
std::string LegendTickLabel(const LegendSpec& spec, int r);
/// Left and right x of gradient cell c (0..11) between m and R.
std::pair<long, long> LegendCellSpan(int cell, double m, double right);
/// x of tick r.
long LegendTickX(int r, double m, double right);
/// Where the swatch-mode entries go: top-left (x, y) per entry, from label widths.
struct SwatchPlace {
    double x = 0, y = 0;
};
std::vector<SwatchPlace> LayoutSwatches(const std::vector<double>& labelWidths, double clientWidth, double m,
                                        double firstRowY, double rowStep, double gap);
/// The timeline's focus outline: 35 % of the way from the bar fill to white.
ReportColour FocusOutlineColour(ReportColour bar);
