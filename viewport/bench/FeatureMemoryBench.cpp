// Memory of many equal ejector pins and indexers on a shown canvas: heap bytes held
// per feature once their display meshes are built, and after one frame; the time of
// that rebuild; and the time of a frame that shows every pin, each drawn whole or, past
// the canvas's budget, the farther ones as points. Run it on a display
// (scripts/with-own-display.sh under Xvfb measures Mesa's software renderer, which
// keeps buffer data on the heap), one size a process:
//
//   viewport_feature_memory_bench --benchmark_filter='Indexers/100000/'

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <fstream>
#include <string>

#include <wx/image.h>

#include "BenchCanvas.h"

namespace {

double HeapBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// Peak resident size of the process so far, bytes.
double PeakRss()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    return 0.0;
}

void BM_CanvasEqualPinsAndIndexers(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    BenchCanvas window(wxSize(320, 240));
    GLCanvas& c = *window.canvas;
    wxImage image;
    c.RenderToImage(320, 240, image);

    const double before = HeapBytes();
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    for (int i = 0; i < count; ++i) {
        PointFeature p;
        p.point = {4.0f * static_cast<float>(i % side), 0.0f, 4.0f * static_cast<float>(i / side)};
        (i % 2 == 0 ? c.ejectors : c.indexers).push_back(p);
    }
    c.RebuildEjectorBuffers();
    c.RebuildIndexerBuffers();
    glFinish();
    const double held = HeapBytes() - before;
    // A frame adds the software rasteriser's bins, which follow the triangles drawn.
    c.RenderToImage(320, 240, image);
    const double afterFrame = HeapBytes() - before;

    for (auto _ : state) {
        c.RebuildEjectorBuffers();
        c.RebuildIndexerBuffers();
        glFinish();
    }
    state.counters["heap_MB"] = held / 1e6;
    state.counters["bytes_per_feature"] = held / count;
    state.counters["heap_after_frame_MB"] = afterFrame / 1e6;
    state.counters["peak_rss_MB"] = PeakRss() / 1e6;
    c.ClearScene();
}
BENCHMARK(BM_CanvasEqualPinsAndIndexers)->Arg(10000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

// One 640 x 480 frame with every pin in view: markers and bodies of all of them, or
// (second argument 1) of the nearest kMeshedPointFeatures, the others drawn as points.
void BM_CanvasFrameOfEqualPins(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    BenchCanvas window(wxSize(640, 480));
    GLCanvas& c = *window.canvas;
    c.meshedPointFeatures = state.range(1) != 0 ? kMeshedPointFeatures : static_cast<size_t>(count);
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const float spacing = 190.0f / static_cast<float>(side);
    for (int i = 0; i < count; ++i) {
        PointFeature p;
        p.point = {spacing * static_cast<float>(i % side) - 95.0f, 0.0f, spacing * static_cast<float>(i / side) - 95.0f};
        c.ejectors.push_back(p);
    }
    c.RebuildEjectorBuffers();
    wxImage image;
    const double before = HeapBytes();
    for (auto _ : state) c.RenderToImage(640, 480, image);
    // What the frames left on the heap: the rasteriser's bins follow the triangles drawn.
    state.counters["heap_after_frames_MB"] = (HeapBytes() - before) / 1e6;
    state.counters["peak_rss_MB"] = PeakRss() / 1e6;
    c.ClearScene();
}
BENCHMARK(BM_CanvasFrameOfEqualPins)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"pins", "as_points"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
