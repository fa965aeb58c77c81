/*
 * Records snapshots of a run, one entry in the result's frame list and one row per fed part, and
 * thins them when they exceed a budget. Filling and packing differ in what they thin: filling
 * halves its frames and doubles the capture interval, while packing leaves the frames before
 * firstPackFrame alone. The frame entry and the part rows must be added and removed together,
 * since frame k is matched to row k by position only.
 */
#include "flow25d/FlowResult.h"

#include <cmath>

#include "flow25d/LayerGrid.h"

namespace {

// Moves the kept items out, so an index must not occur twice in keep. Indices past the end are
// skipped, which lets the empty temperature lists of an isothermal run pass through.
template <class T>
void KeepIndices(std::vector<T>& v, const std::vector<size_t>& keep)
{
    std::vector<T> out;
    out.reserve(keep.size());
    for (size_t k : keep)
        if (k < v.size())
            out.push_back(std::move(v[k]));
    v = std::move(out);
}

void KeepFrames(FlowResult& r, const std::vector<size_t>& keep)
{
    KeepIndices(r.frames, keep);
    for (FlowPartResult& part : r.parts) {
        KeepIndices(part.framePressureMPa, keep);
        KeepIndices(part.frameTemperatureC, keep);
        KeepIndices(part.frameFrozenPercent, keep);
    }
}

// Appends one row per fed part; pressure of each node from `pressures` where `all` or the node is filled.
void AppendPartRows(FlowFrameContext& c, const std::vector<double>& pressures, bool all)
{
    FlowResult& r = *c.result;
    const size_t nl = static_cast<size_t>(c.layers);
    for (size_t p = 0; p < r.parts.size(); ++p) {
        // An unfed part gets no rows at all, so its lists stay empty.
        const int32_t offset = (*c.partOffsets)[p];
        if (offset < 0)
            continue;
        const size_t n = static_cast<size_t>((*c.partNodeCounts)[p]);
        std::vector<float> pressure(n, 0.0f);
        std::vector<float> temperature, frozen;
        if (c.thermal) {
            // Nodes that are not filled, or have no valid temperature, keep -1 here, while their
            // pressure stays 0.
            temperature.assign(n, -1.0f);
            frozen.assign(n, -1.0f);
        }
        for (size_t i = 0; i < n; ++i) {
            const size_t node = static_cast<size_t>(offset) + i;
            if (!all && !(*c.filled)[node])
                continue;
            pressure[i] = static_cast<float>(pressures[node] / 1e6);
            if (c.thermal && (all || (*c.temperatureValid)[node])) {
                const double* row = c.temperatures->data() + node * nl;
                temperature[i] =
                    static_cast<float>(LayerGrid::Integrate(*c.grid, (*c.cylindrical)[node] ? 1 : 0, row) - 273.15);
                frozen[i] = static_cast<float>(
                    LayerGrid::FrozenFraction(*c.grid, row, c.wallTemperature, c.noFlowTemperature) * 100.0);
            }
        }
        FlowPartResult& part = r.parts[p];
        part.framePressureMPa.push_back(std::move(pressure));
        if (c.thermal) {
            part.frameTemperatureC.push_back(std::move(temperature));
            part.frameFrozenPercent.push_back(std::move(frozen));
        }
    }
}

} // namespace

void CaptureFillFrame(FlowFrameContext& c, double inletPressure)
{
    FlowResult& r = *c.result;
    const double fraction = c.totalVolume > 0.0 ? c.filledVolume / c.totalVolume : 0.0;
    r.frames.push_back({static_cast<float>(c.time), static_cast<float>(fraction),
                        static_cast<float>(inletPressure / 1e6), static_cast<int32_t>(FlowFramePhase::Fill)});
    AppendPartRows(c, *c.pressures, false);

    // Steps past the current time even when several intervals were missed: interval 0.1 and time
    // 0.25 move the next capture from 0.1 to 0.3.
    if (c.captureInterval > 0.0)
        while (c.nextCaptureTime <= c.time)
            c.nextCaptureTime += c.captureInterval;

    const size_t limit = 3 * static_cast<size_t>(c.fillFrameBudget > 0 ? c.fillFrameBudget : 0);
    if (r.frames.size() > limit && limit > 0) {
        std::vector<size_t> keep;
        for (size_t k = 0; k < r.frames.size(); k += 2)
            keep.push_back(k);
        KeepFrames(r, keep);
        c.captureInterval *= 2.0;
        // Puts the next capture on a multiple of the doubled interval: at time 1.3 with 0.4 it is
        // 1.6.
        if (c.captureInterval > 0.0)
            c.nextCaptureTime = (std::floor(c.time / c.captureInterval) + 1.0) * c.captureInterval;
    }
}

void CapturePackFrame(FlowFrameContext& c, double time, double appliedPressure, int32_t phase)
{
    FlowResult& r = *c.result;
    r.frames.push_back({static_cast<float>(time), 1.0f, static_cast<float>(appliedPressure / 1e6), phase});
    // Packing rows cover every node, filled or not.
    AppendPartRows(c, c.packPressures ? *c.packPressures : *c.pressures, true);

    const size_t first = static_cast<size_t>(c.firstPackFrame > 0 ? c.firstPackFrame : 0);
    if (c.packFrameBudget <= 0 || r.frames.size() <= first)
        return;
    const size_t packCount = r.frames.size() - first;
    if (packCount <= 2 * static_cast<size_t>(c.packFrameBudget))
        return;
    std::vector<size_t> keep;
    for (size_t k = 0; k < first; ++k)
        keep.push_back(k);
    for (size_t k = first; k < r.frames.size(); k += 2)
        keep.push_back(k);
    // Taking every second frame misses the newest when the count is even, so it is added back: 22
    // pack frames become 11 + 1.
    if (packCount % 2 == 0)
        keep.push_back(r.frames.size() - 1);
    KeepFrames(r, keep);
}
