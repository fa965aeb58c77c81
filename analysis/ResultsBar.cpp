/*
 * Holds the playback state and the arithmetic behind a timeline bar and its colour legend, without
 * drawing anything. TimelinePlayback keeps a copy of one timeline and a position from 0 to the
 * frame count, where the count itself stands for the end state after the last frame. Ticks, keys
 * and track clicks move the position through SeekFrame, which returns -1 when nothing changed. The
 * free functions convert between x coordinates, times and positions and place legend cells, ticks
 * and swatches; they keep no state of their own.
 */
#include "analysis/ResultsBar.h"

#include "analysis/FormatText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Per-frame arrays may be shorter than frameTimes; a missing sample reads as 0.
float At(const std::vector<float>& v, int i) { return i >= 0 && size_t(i) < v.size() ? v[size_t(i)] : 0.0f; }

}  // namespace

const std::array<Rgb01, 5> kResultRamp = {{{0.20f, 0.32f, 0.90f},
                                           {0.20f, 0.80f, 0.90f},
                                           {0.30f, 0.85f, 0.35f},
                                           {0.95f, 0.85f, 0.20f},
                                           {0.92f, 0.26f, 0.18f}}};

Rgb01 RampColour(float t) {
    // NaN is replaced first because std::clamp would let it through, and converting it to int is
    // undefined.
    const float u = 4.0f * std::clamp(std::isnan(t) ? 0.0f : t, 0.0f, 1.0f);
    // The cap at 3 keeps k + 1 inside the five stops: t = 1 gives k = 3 and f = 1, the last stop
    // itself. For t = 0.6, u is 2.4, so the result lies 40 % of the way from stop 2 to stop 3.
    const int k = std::min(static_cast<int>(u), 3);
    const float f = u - float(k);
    const Rgb01& a = kResultRamp[size_t(k)];
    const Rgb01& b = kResultRamp[size_t(k) + 1];
    return {a.r * (1 - f) + b.r * f, a.g * (1 - f) + b.g * f, a.b * (1 - f) + b.b * f};
}

ReportColour ColourFromRgb01(float r, float g, float b) {
    auto channel = [](float v) -> uint8_t {
        // Written as a negated comparison so that NaN also gives 0.
        if (!(v > 0.0f)) return 0;
        if (v >= 1.0f) return 255;
        return static_cast<uint8_t>(v * 255.0f + 0.5f);
    };
    return {channel(r), channel(g), channel(b)};
}

// ---------------------------------------------------------------- playback

bool TimelinePlayback::SetTimeline(const FlowTimeline& timeline) {
    if (timeline.frameTimes.empty()) {
        Reset();
        return true;
    }
    // The end texts are taken over before the comparison below, so reloading the same result still
    // updates them, even though the call then returns false.
    held.endLabel = timeline.endLabel;
    held.endNote = timeline.endNote;
    // On this path the position, the playing state and the per-frame data already held all stay as
    // they are.
    if (timeline.id == held.id && timeline.frameTimes.size() == held.frameTimes.size()) return false;
    playing = false;
    const std::string label = held.endLabel, note = held.endNote;
    held = timeline;
    held.endLabel = label;
    held.endNote = note;
    // The end state can't lie before the last frame: frames ending at 2.0 s with an end time of
    // 1.5 s give 2.0 s.
    held.endTime = std::max(timeline.frameTimes.back(), timeline.endTime);
    // A new timeline opens at its end state, not at frame 0.
    position = FrameCount();
    return true;
}

void TimelinePlayback::Reset() {
    playing = false;
    // The end texts outlive the reset; assigning a fresh FlowTimeline would otherwise put the
    // defaults back.
    const std::string label = held.endLabel, note = held.endNote;
    held = FlowTimeline();
    held.endLabel = label;
    held.endNote = note;
    position = 0;
}

int TimelinePlayback::SeekFrame(int p) {
    p = std::clamp(p, 0, FrameCount());
    if (p == position) return -1;
    position = p;
    return p;
}

int TimelinePlayback::PressPlay() {
    if (playing) {
        playing = false;
        return -1;
    }
    if (FrameCount() == 0) return -1;
    int reported = -1;
    // Playing from the end state has nowhere to go, so it rewinds first. The rewind is a visible
    // move and is reported as 0; resuming in the middle moves nothing and gives -1.
    if (position == FrameCount()) {
        position = 0;
        reported = 0;
    }
    playing = true;
    return reported;
}

int TimelinePlayback::Tick() {
    if (position < FrameCount()) {
        // With 3 frames, the tick at position 2 moves to 3, stops playback and still returns 3, so
        // the end state gets shown.
        const int r = SeekFrame(position + 1);
        if (position < FrameCount()) return r;
        playing = false;
        return r;
    }
    playing = false;
    return -1;
}

int TimelinePlayback::Home() {
    playing = false;
    return SeekFrame(0);
}
int TimelinePlayback::End() {
    playing = false;
    return SeekFrame(FrameCount());
}
int TimelinePlayback::StepLeft() {
    playing = false;
    return SeekFrame(std::max(position - 1, 0));
}
int TimelinePlayback::StepRight() {
    playing = false;
    return SeekFrame(std::min(position + 1, FrameCount()));
}

int TimelinePlayback::SeekToX(double x, double clientWidth, double inset) {
    // Playback is not stopped here, unlike in the key handlers above: a running timer carries on
    // from the new position.
    const int p = TimelinePositionForX(x, clientWidth, inset, FrameCount());
    return p < 0 ? -1 : SeekFrame(p);
}

std::string TimelinePlayback::FrameLabel() const {
    const int n = FrameCount();
    if (n == 0) return "";
    if (position < n) {
        const double t = held.frameTimes[size_t(position)];
        const bool hasPhase = size_t(position) < held.phases.size();
        // A frame without a phase entry gets -1 and is labelled as filling.
        const int phase = hasPhase ? held.phases[size_t(position)] : -1;
        if (phase == int(FlowPhase::Pack))
            return FormatText("t %.2f s  |  packing\nholding %.1f MPa", t, double(At(held.pressureMPa, position)));
        if (phase == int(FlowPhase::Cool)) return FormatText("t %.2f s  |  cooling\nnozzle released", t);
        std::string s = FormatText("t %.3f s  |  %.0f%% filled", t, double(At(held.fillPercent, position)));
        // The filling label drops its pressure line when there is no sample, whereas the packing
        // label above prints 0.0.
        if (size_t(position) < held.pressureMPa.size())
            s += FormatText("\ninjection %.1f MPa", double(held.pressureMPa[size_t(position)]));
        return s;
    }
    std::string s = held.endLabel + FormatText(held.endTime < 5.0f ? "  %.3f s" : "  %.2f s", double(held.endTime));
    if (!held.endNote.empty()) s += "\n" + held.endNote;
    return s;
}

// ---------------------------------------------------------------- track arithmetic

int TimelinePositionForX(double x, double clientWidth, double inset, int frameCount) {
    if (frameCount <= 0) return -1;
    double w = clientWidth - 2.0 * inset;
    // A very narrow or negative track counts as one unit wide, which keeps the division valid.
    if (w < 2.0) w = 1.0;
    const double t = std::clamp((x - inset) / w, 0.0, 1.0);
    // Scaled by the frame count, not the count less one, because the right edge is the end state.
    // With width 200, inset 10 and 9 frames, x = 100 gives t = 0.5 and 4.5, which rounds to 5.
    return static_cast<int>(std::lround(frameCount * t));
}

double TimelineX(double position, double inset, double usableWidth, int frameCount) {
    const double d = std::max(frameCount, 1);
    return inset + usableWidth * std::clamp(position / d, 0.0, 1.0);
}

double CurveSamplePosition(const std::vector<float>& frameTimes, float endTime, float sampleTime) {
    const size_t n = frameTimes.size();
    if (n == 0 || sampleTime <= frameTimes[0]) return 0.0;
    // k is the first frame later than the sample; it is at least 1 because the check above removed
    // samples at or before frame 0. For frames {0, 1, 3}, a sample at 2 gives k = 2 and position
    // 1.5.
    const size_t k = size_t(std::upper_bound(frameTimes.begin(), frameTimes.end(), sampleTime) - frameTimes.begin());
    const double T = frameTimes[k - 1];
    // After the last frame the end time closes the interval: with those frames and an end at 4, a
    // sample at 3.5 gives 2.5.
    const double T2 = k == n ? endTime : frameTimes[k];
    if (T2 > T) return double(k - 1) + std::clamp((sampleTime - T) / (T2 - T), 0.0, 1.0);
    // With ascending times this is reached when the end time is not after the last frame; the
    // sample then lands on the end state.
    return double(k);
}

std::vector<PhaseBand> PhaseBands(const std::vector<int32_t>& phases) {
    std::vector<PhaseBand> bands;
    const bool mayLabel = phases.size() >= 2;
    // Compares just the first and last frame. Fill, Fill, Pack, Cool labels all three bands, while
    // a timeline of Fill alone gets no word.
    const bool mixed = mayLabel && phases.front() != phases.back();
    for (size_t a = 0; a < phases.size();) {
        size_t b = a + 1;
        while (b < phases.size() && phases[b] == phases[a]) ++b;
        PhaseBand band;
        band.first = int(a);
        band.end = int(b);
        // Runs are split on the raw values and clamped afterwards, so neighbouring bands can end
        // up with the same phase.
        band.phase = static_cast<FlowPhase>(std::clamp(phases[a], 0, 2));
        band.labelled = mayLabel && (mixed || band.phase != FlowPhase::Fill);
        bands.push_back(band);
        a = b;
    }
    return bands;
}

const char* PhaseWord(FlowPhase phase) {
    switch (phase) {
        case FlowPhase::Pack: return "pack";
        case FlowPhase::Cool: return "cool";
        default: return "fill";
    }
}

// ---------------------------------------------------------------- legend

int LegendDecimals(const LegendSpec& spec) {
    if (spec.decimals >= 0) return spec.decimals;
    // The absolute value covers legends whose maximum is below the minimum. A span of 30 gives one
    // decimal, enough for its 7.5 tick steps.
    const double s = std::fabs(double(spec.maxValue) - double(spec.minValue));
    if (s < 0.05) return 4;
    if (s < 0.5) return 3;
    if (s < 5) return 2;
    if (s < 50) return 1;
    return 0;
}

std::string LegendTickLabel(const LegendSpec& spec, int r) {
    const float v = spec.minValue + (spec.maxValue - spec.minValue) * float(r) * 0.25f;
    return FormatText("%.*f", LegendDecimals(spec), double(v));
}

std::pair<long, long> LegendCellSpan(int cell, double m, double right) {
    // A cell's right edge uses the same formula as the next cell's left edge, so rounding leaves
    // no gap or overlap. From 10 to 110, cell 0 spans 10 to 18 and cell 1 spans 18 to 27.
    return {long(m) + std::lround(cell * (right - m) / 12.0), long(m) + std::lround((cell + 1) * (right - m) / 12.0)};
}

long LegendTickX(int r, double m, double right) { return long(m) + std::lround(r * (right - m) * 0.25); }

std::vector<SwatchPlace> LayoutSwatches(const std::vector<double>& labelWidths, double clientWidth, double m,
                                        double firstRowY, double rowStep, double gap) {
    std::vector<SwatchPlace> places;
    double x = m, y = firstRowY;
    for (double L : labelWidths) {
        // The x > m test keeps the first swatch of a row in place, so a label wider than the bar
        // doesn't leave an empty row before it.
        if (x > m && x + L + gap > clientWidth) {
            y += rowStep;
            x = m;
        }
        places.push_back({x, y});
        x += L + gap;
    }
    return places;
}

ReportColour FocusOutlineColour(ReportColour bar) {
    auto mix = [](uint8_t c) {
        // A channel of 100 becomes 154.25, rounded to 154; 255 stays 255.
        return static_cast<uint8_t>(std::clamp(std::lround((255 - c) * 0.35 + c), 0L, 255L));
    };
    return {mix(bar.r), mix(bar.g), mix(bar.b)};
}
