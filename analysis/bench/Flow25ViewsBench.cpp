// The 2.5D result views on a 50k-node midplane: one redraw record of "Flow fill time" and of
// "Flow pressure" at a frame (playback ticks every 70 ms), and the range update after a result.
#include <benchmark/benchmark.h>

#include <cmath>

#include "analysis/Flow25Prepare.h"
#include "analysis/Flow25Views.h"
#include "analysis/PreviewState.h"
#include "analysis/SimViews.h"
#include "flow25d/tests/FlowFixtures.h"

namespace {

// A 250 × 200 mm plate of 250 × 200 cells (50,451 nodes, 100,000 triangles) filled radially
// from a sprue at one corner in 1 s, with 60 fill frames of pressures.
PreviewState& Plate() {
    static PreviewState s = [] {
        PreviewState st;
        st.shotOverlay = 0;
        st.parts.resize(1);
        st.midplanes = {flowfixtures::MakePlate(250.0f, 200.0f, 250, 200, 2.0f)};
        st.midplaneTargetArea = 1.0f;
        st.hasFeedNetwork = true;
        st.feedNetwork = flowfixtures::MakeSprue(0.0f, 0.0f);
        const Midplane& m = st.midplanes[0];
        FlowResult& r = st.flowResult;
        r.valid = true;
        r.fillTime = 1.0f;
        r.parts.resize(1);
        FlowPartResult& p = r.parts[0];
        p.fed = true;
        const float reach = std::hypot(250.0f, 200.0f);
        for (const glm::vec3& n : m.nodes) {
            const float d = std::hypot(n.x, n.z) / reach;
            p.fillTimes.push_back(d);
            p.pressuresMPa.push_back(40.0f * (1.0f - d));
        }
        for (int f = 0; f < 60; ++f) {
            FlowFrame frame;
            frame.time = float(f + 1) / 60.0f;
            frame.fillFraction = frame.time;
            frame.inletPressureMPa = 40.0f * frame.time;
            r.frames.push_back(frame);
            std::vector<float> field(m.nodes.size());
            for (size_t j = 0; j < field.size(); ++j)
                field[j] = p.fillTimes[j] <= frame.time ? 40.0f * (frame.time - p.fillTimes[j]) : 0.0f;
            p.framePressureMPa.push_back(std::move(field));
        }
        st.flowResultValid = true;
        UpdateFlowResultRanges(st, st.flowTimelineId);
        return st;
    }();
    return s;
}

void Redraw(benchmark::State& state, SimView view) {
    PreviewState& s = Plate();
    s.currentFrame = 30;
    for (auto _ : state) {
        if (!PrepareMidplaneView(s, int(view), std::nullopt)) state.SkipWithError("not drawn");
        MidplaneView v = BuildMidplaneView(s, int(view));
        benchmark::DoNotOptimize(v.mesh.vertices.data());
    }
    state.counters["nodes"] = double(s.midplanes[0].nodes.size());
}

void BM_RedrawFillTimeAtAFrame(benchmark::State& state) { Redraw(state, SimView::FillTime); }
void BM_RedrawPressureAtAFrame(benchmark::State& state) { Redraw(state, SimView::Pressure); }

void BM_UpdateFlowResultRanges(benchmark::State& state) {
    PreviewState& s = Plate();
    for (auto _ : state) {
        UpdateFlowResultRanges(s, s.flowTimelineId);
        benchmark::DoNotOptimize(s.flowRanges);
    }
}

}  // namespace

BENCHMARK(BM_RedrawFillTimeAtAFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawPressureAtAFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateFlowResultRanges)->Unit(benchmark::kMillisecond);
