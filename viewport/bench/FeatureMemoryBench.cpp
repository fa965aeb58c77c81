// Memory of many equal ejector pins and indexers on a shown canvas: heap bytes held
// per feature once their display meshes are built, and after one frame; the time of
// that rebuild; and the time of a frame that shows every pin. Run it on a display (scripts/with-own-display.sh under Xvfb
// measures Mesa's software renderer, which keeps buffer data on the heap).
//
//   viewport_feature_memory_bench --benchmark_filter='/100000'

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cmath>
#include <fstream>
#include <string>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include "viewport/GLCanvas.h"

namespace {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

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
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench");
    auto* canvas = new GLCanvas(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(canvas, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetClientSize(320, 240);
    frame->Show();
    for (int i = 0; i < 200 && canvas->GetClientSize().x < 2; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    GLCanvas& c = *canvas;
    c.InitGLOnce();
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
    frame->Destroy();
    wxTheApp->ProcessIdle();
}
BENCHMARK(BM_CanvasEqualPinsAndIndexers)->Arg(10000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);

// One 640 x 480 frame with every pin in view: markers and bodies of all of them.
void BM_CanvasFrameOfEqualPins(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench");
    auto* canvas = new GLCanvas(frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(canvas, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->SetClientSize(640, 480);
    frame->Show();
    for (int i = 0; i < 200 && canvas->GetClientSize().x < 2; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    GLCanvas& c = *canvas;
    c.InitGLOnce();
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(count))));
    const float spacing = 190.0f / static_cast<float>(side);
    for (int i = 0; i < count; ++i) {
        PointFeature p;
        p.point = {spacing * static_cast<float>(i % side) - 95.0f, 0.0f, spacing * static_cast<float>(i / side) - 95.0f};
        c.ejectors.push_back(p);
    }
    c.RebuildEjectorBuffers();
    wxImage image;
    for (auto _ : state) c.RenderToImage(640, 480, image);
    state.counters["peak_rss_MB"] = PeakRss() / 1e6;
    c.ClearScene();
    frame->Destroy();
    wxTheApp->ProcessIdle();
}
BENCHMARK(BM_CanvasFrameOfEqualPins)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv)) return 1;
    wxTheApp->CallOnInit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
