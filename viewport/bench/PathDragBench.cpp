// One drag step of the last node of a smooth 30-node runner on a shown canvas, with 20
// runners and 100 gates present, rebuilds and GPU uploads included (glFinish), and the
// add-node hover pick of the paint pass over 100 smooth runners. Run it on a display
// (scripts/with-own-display.sh under Xvfb measures Mesa's software renderer).

#include <benchmark/benchmark.h>

#include <cmath>

#include <glm/vec4.hpp>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include "BenchCanvas.h"

namespace {

// Builds a zigzag path from the origin in the direction of angle a, in radians, on the plane y =
// 0. Nodes lie 8 apart along it and the odd ones 4 to the side, so with 30 nodes the last is 232
// along. Needs at least one node, since front() and back() are read.
RunnerFeature WindingRunner(float a, int nodes)
{
    RunnerFeature r;
    r.path.kind = FeedPathKind::Complex;
    r.path.smooth = true;
    r.path.valid = true;
    const float c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < nodes; ++i) {
        const float along = 8.0f * static_cast<float>(i), wiggle = i % 2 == 0 ? 0.0f : 4.0f;
        FeedPathNode n;
        // Turns (along, wiggle) by a: with a = 0, node 1 lies at (8, 0, 4).
        n.pos = {along * c - wiggle * s, 0.0f, along * s + wiggle * c};
        r.path.nodes.push_back(n);
    }
    r.path.start = r.path.nodes.front().pos;
    r.path.end = r.path.nodes.back().pos;
    r.point = r.path.end;
    return r;
}

struct Window {
    wxFrame* frame = nullptr;
    GLCanvas* canvas = nullptr;
};

// Opens a frame and fills its canvas with runners and gates spread evenly round the origin. The
// caller destroys the frame. With a count of 0 the matching loop does not run, so its division by
// the count is not reached.
Window Open(int runners, int gates)
{
    Window w;
    w.frame = new wxFrame(nullptr, wxID_ANY, "bench");
    w.canvas = new GLCanvas(w.frame);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(w.canvas, 1, wxEXPAND);
    w.frame->SetSizer(sizer);
    w.frame->SetClientSize(1024, 768);
    w.frame->Show();
    // Lets the toolkit lay out the new window before GL is set up; gives up after 200 rounds of 5
    // ms, about a second.
    for (int i = 0; i < 200 && w.canvas->GetClientSize().x < 2; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    GLCanvas& c = *w.canvas;
    c.InitGLOnce();
    FixtureDefinition def;
    def.kind = FixtureKind::Parametric;
    def.size = {600, 60, 600};
    c.BuildProceduralFixture(def);
    InjectionPoint ip;
    ip.label = "Centre";
    ip.y = 30.0f;
    ip.type = 1;
    c.SetActiveInjectionPoint(ip);
    c.UpdateSprue();
    for (int i = 0; i < runners; ++i)
        c.runners.push_back(WindingRunner(6.2831853f * static_cast<float>(i) / static_cast<float>(runners), 30));
    for (int i = 0; i < gates; ++i) {
        GateFeature g;
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(gates);
        // A circle of radius 260, beyond the runners' reach of about 232, with normals pointing
        // outward.
        g.point.worldPos = {260.0f * std::cos(a), 0.0f, 260.0f * std::sin(a)};
        g.point.worldNormal = {std::cos(a), 0.0f, std::sin(a)};
        c.gates.push_back(g);
    }
    // Called once, after all features are in the lists.
    c.RebuildFeedSystem();
    c.camera.target = {0, 0, 0};
    c.camera.distance = 700;
    c.camera.yawDeg = 60;
    c.camera.pitchDeg = -55;
    return w;
}

// Canvas pixel of a world point. Works on a copy of the camera so that setting the aspect leaves
// the canvas's own alone. The y axis is flipped because pixels count downward: the view's centre
// falls on (512, 384) of a 1024 x 768 canvas.
wxPoint Project(GLCanvas& c, const glm::vec3& p)
{
    const wxSize size = c.GetClientSize();
    Camera cam = c.camera;
    cam.SetAspect(static_cast<float>(size.x) / static_cast<float>(size.y));
    const glm::vec4 clip = cam.GetProjectionMatrix() * cam.GetViewMatrix() * glm::vec4(p, 1.0f);
    return {static_cast<int>((clip.x / clip.w * 0.5f + 0.5f) * size.x),
            static_cast<int>((1.0f - (clip.y / clip.w * 0.5f + 0.5f)) * size.y)};
}

// Sets the drag state by hand and applies the pending position directly, so no mouse events enter
// the timing.
void BM_CanvasRunnerLastNodeDragStep(benchmark::State& state)
{
    Window w = Open(20, 100);
    GLCanvas& c = *w.canvas;
    c.SetMode(ToolMode::EditRunnerPath);
    c.editedIndex = 0;
    c.selectedRunnerNode = static_cast<int32_t>(c.runners[0].path.nodes.size()) - 1;
    c.nodeDragActive = true;
    // A copy, because the steps below move the runner's end.
    const glm::vec3 end = c.runners[0].point;
    int step = 0;
    for (auto _ : state) {
        // Cycles through 0 to 9, so consecutive steps ask for different positions without drifting
        // away from the start.
        const float wobble = static_cast<float>(step++ % 10);
        c.pendingDragPos = Project(c, end + glm::vec3(wobble, 0.0f, -wobble));
        c.ApplyPendingPathDrag();
        // Waits for the GPU, so the uploads fall inside the measured step.
        glFinish();
    }
    state.SetLabel("goal < 8 ms");
    // Destroy only queues the frame; the idle pass then deletes it.
    w.frame->Destroy();
    wxTheApp->ProcessIdle();
}
BENCHMARK(BM_CanvasRunnerLastNodeDragStep)->Unit(benchmark::kMillisecond);

void BM_CanvasAddNodeHoverPick(benchmark::State& state)
{
    Window w = Open(100, 0);
    GLCanvas& c = *w.canvas;
    c.SetMode(ToolMode::EditRunnerPath);
    c.SetPathEditTool(PathEditTool::AddNode);
    int i = 0;
    for (auto _ : state) {
        // Strides through x from 200 to 799 and y from 150 to 599, so successive picks fall far
        // apart: (200, 150), (237, 203), (274, 256).
        const int x = 200 + (i * 37) % 600, y = 150 + (i * 53) % 450;
        ++i;
        glm::vec3 hit;
        int32_t feature = -1;
        // Keeps the compiler from dropping a pick whose result is not used.
        benchmark::DoNotOptimize(c.PickRunnerPathPoint(x, y, hit, feature));
    }
    state.SetLabel("goal < 1 ms");
    w.frame->Destroy();
    wxTheApp->ProcessIdle();
}
BENCHMARK(BM_CanvasAddNodeHoverPick)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
