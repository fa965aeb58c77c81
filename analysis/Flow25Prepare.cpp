/*
 * Builds the midplane meshes of the moulded parts and keeps the data derived from a fill result in
 * step with that result. BuildMidplanes reuses the meshes in PreviewState while the target area
 * stays the same; a rebuild first drops the stored result, whose per-node arrays are indexed by
 * the old mesh nodes. UpdateFlowResultRanges has to follow a change of flowResult or
 * flowResultValid, because the colour ranges, features and warpage in the state depend on those
 * two.
 */
#include "analysis/Flow25Prepare.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/PreviewState.h"
#include "analysis/ReportModel.h"

FlowFeatureOptions PageFlowFeatureOptions() {
    FlowFeatureOptions o;
    o.weldAngleDeg = 75.0;
    o.headOnAngleDeg = 135.0;
    o.minLineLength = 2.0;
    o.ventMargin = 3.0;
    o.minTrapVolume = 0.5;
    o.minTrapNodes = 3;
    o.pointSpacing = 5.0;
    o.maxPoints = 6;
    return o;
}

float MidplaneTargetArea(const std::optional<std::string>& text) {
    const double v = text ? ParseNumberOr(*text, 1.0) : 1.0;
    return float(std::clamp(v, 1e-4, 1e6));
}

namespace {

bool AnyTriangles(const std::vector<Midplane>& midplanes) {
    return std::any_of(midplanes.begin(), midplanes.end(), [](const Midplane& m) { return !m.triangles.empty(); });
}

// Starts inverted with hi at -infinity, so Stored can tell an untouched range and give 0..1. A NaN
// fails both comparisons in Widen and leaves the bounds alone.
struct Range {
    float lo, hi;
    void Widen(float v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    std::pair<float, float> Stored() const { return hi < lo ? std::pair{0.0f, 1.0f} : std::pair{lo, hi}; }
};

// Null past the end, so a result array shorter than the node list skips those nodes.
template <typename T>
const T* At(const std::vector<T>& v, size_t i) {
    return i < v.size() ? &v[i] : nullptr;
}

}  // namespace

bool BuildMidplanes(PreviewState& state, const std::optional<std::string>& areaText, int32_t& timelineId) {
    if (state.parts.empty()) return false;
    const float target = MidplaneTargetArea(areaText);
    // The tolerance is relative above 1 mm²: 1e-6 at a target of 1, 1e-4 at 100. The parts
    // themselves are not compared, so a change of parts needs midplanes emptied to force a
    // rebuild.
    if (!state.midplanes.empty() &&
        std::fabs(double(target) - double(state.midplaneTargetArea)) <= std::max(double(target), 1.0) * 1e-6) {
        return AnyTriangles(state.midplanes);
    }
    // Invalidated before the update call, which then resets the features without searching the old
    // midplanes.
    state.flowResult = FlowResult();
    state.flowResultValid = false;
    UpdateFlowResultRanges(state, timelineId);
    state.midplanes.clear();
    state.midplanes.reserve(state.parts.size());
    MidplaneOptions options;
    options.targetArea = target;
    options.steepAngleDeg = 60.0f;
    options.smoothingPasses = 2;
    options.refinementPasses = 8;
    options.triangleLimit = 2000000;
    for (const MouldedPart& part : state.parts) {
        Midplane m;
        BuildMidplane(part, options, m);  // an empty midplane says why in its status
        state.midplanes.push_back(std::move(m));
    }
    // Stored even if no part could be meshed, so a repeat with the same area returns false without
    // building again.
    state.midplaneTargetArea = target;
    return AnyTriangles(state.midplanes);
}

void UpdateFlowResultRanges(PreviewState& state, int32_t& timelineId) {
    ++timelineId;
    state.currentFrame = -1;
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Fill, pressure and frozen scales are anchored at 0; the two temperatures span just what
    // occurs. Pressures of 5 and 40 give 0..40, fronts of 180 and 220 give 180..220.
    Range fill{0.0f, -inf}, pressure{0.0f, -inf}, front{inf, -inf}, frozen{0.0f, -inf}, melt{inf, -inf};
    const FlowResult& r = state.flowResult;
    if (state.flowResultValid) {
        for (const FlowPartResult& p : r.parts) {
            if (!p.fed) continue;
            for (size_t n = 0; n < p.fillTimes.size(); ++n) {
                // Written as a negation so that NaN is skipped together with negative times.
                if (!(p.fillTimes[n] >= 0.0f)) continue;
                fill.Widen(p.fillTimes[n]);
                if (const float* v = At(p.pressuresMPa, n)) pressure.Widen(*v);
                if (const float* v = At(p.frontTemperaturesC, n)) front.Widen(*v);
                if (const float* v = At(p.frozenPercents, n); v && *v >= 0.0f) frozen.Widen(*v);
                if (const float* v = At(p.meanTemperaturesC, n); v && *v > -0.5f) melt.Widen(*v);
            }
            for (size_t f = 0; f < r.frames.size(); ++f) {
                const float t = r.frames[f].time;
                const auto* fp = At(p.framePressureMPa, f);
                const auto* ff = At(p.frameFrozenPercent, f);
                const auto* fm = At(p.frameTemperatureC, f);
                for (size_t n = 0; n < p.fillTimes.size(); ++n) {
                    const float ft = p.fillTimes[n];
                    // A node counts in a frame once the front has passed it: filled at 0.4 s, it
                    // is in the frame at 0.5 s but not in the one at 0.3 s.
                    if (!(ft >= 0.0f) || ft > t) continue;
                    if (fp) {
                        if (const float* v = At(*fp, n)) pressure.Widen(*v);
                    }
                    if (ff) {
                        if (const float* v = At(*ff, n); v && *v >= 0.0f) frozen.Widen(*v);
                    }
                    if (fm) {
                        if (const float* v = At(*fm, n); v && *v > -0.5f) melt.Widen(*v);
                    }
                }
            }
        }
    }
    state.flowRanges = {fill.Stored(), pressure.Stored(), front.Stored(), frozen.Stored(), melt.Stored()};
    state.flowFeatures = FlowFeatureSet();
    if (state.flowResultValid) {
        state.flowFeatures = FindFlowFeatures(state.feedNetwork, state.midplanes, r, PageFlowFeatureOptions());
    }
    // Cleared last, so a caller with new warpage must store it after this call.
    state.warpage = WarpageResult();
}
