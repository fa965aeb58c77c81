// Path editing under the hand: one drag step of the last node of a smooth 30-node
// runner with the rebuilds it sets off (runner courses and meshes, gate anchors and
// meshes; the GPU upload excepted), and the add-node hover pick that runs every repaint.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "scene/FeatureMeshes.h"
#include "scene/PathEditing.h"
#include "scene/RunnerSystem.h"

namespace {

// A 600 mm square around the origin. The dragged node stays well within it, between x = 232 and
// 251.
const std::vector<glm::vec2> kOutline = {{-300, -300}, {300, -300}, {300, 300}, {-300, 300}};

// A smooth runner of `nodes` nodes winding outward from the parting point at angle a.
RunnerFeature WindingRunner(float a, int nodes)
{
    RunnerFeature r;
    r.path.kind = FeedPathKind::Complex;
    r.path.smooth = true;
    r.path.valid = true;
    const float c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < nodes; ++i) {
        // Odd nodes sit 4 mm to the side, so the path bends at each inner node. With 30 nodes the
        // last is 232 mm along the ray.
        const float along = 8.0f * static_cast<float>(i), wiggle = i % 2 == 0 ? 0.0f : 4.0f;
        FeedPathNode n;
        n.pos = {along * c - wiggle * s, 0.0f, along * s + wiggle * c};
        r.path.nodes.push_back(n);
    }
    // front and back need at least one node. The tangents are updated last, when nodes and ends
    // are in place.
    r.path.start = r.path.nodes.front().pos;
    r.path.end = r.path.nodes.back().pos;
    r.path.UpdateTangents();
    r.point = r.path.end;
    return r;
}

// The drag benchmark holds a reference into runners and the hover benchmark pointers to their
// paths, so the vector must not grow after MakeScene.
struct FeedScene {
    SprueFeature sprue;
    std::vector<RunnerFeature> runners;
    std::vector<GateFeature> gates;
};

// Spreads runners and gates evenly over a full circle. A count of zero skips its loop and with it
// the division by that count.
FeedScene MakeScene(int runnerCount, int gateCount)
{
    FeedScene f;
    f.sprue.hasPoint = f.sprue.hasPartingPoint = true;
    for (int i = 0; i < runnerCount; ++i)
        f.runners.push_back(WindingRunner(6.2831853f * static_cast<float>(i) / static_cast<float>(runnerCount), 30));
    for (int i = 0; i < gateCount; ++i) {
        GateFeature g;
        const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(gateCount);
        // 260 mm puts the gates beyond the runner ends at 232 mm, with normals pointing radially
        // outward. With 100 gates they stand 3.6 degrees apart.
        g.point.worldPos = {260.0f * std::cos(a), 0.0f, 260.0f * std::sin(a)};
        g.point.worldNormal = {std::cos(a), 0.0f, std::sin(a)};
        f.gates.push_back(g);
    }
    // Runners are anchored before their courses are collected, and gates snap to those courses, so
    // the timed loop starts from a settled scene.
    for (RunnerFeature& r : f.runners) AnchorRunnerPath(r, f.sprue);
    const RunnerSystemCourses system = CollectRunnerCourses(f.sprue, f.runners);
    for (GateFeature& g : f.gates) SnapGateToRunner(g, system);
    return f;
}

void BM_RunnerLastNodeDragStep(benchmark::State& state)
{
    FeedScene f = MakeScene(20, 100);
    const RunnerSettings runnerSettings;
    const GateSettings gateSettings;
    const GridSettings grid;
    FeatureMeshData scratch;
    GateGeometry gateScratch;
    RunnerFeature& edited = f.runners[0];
    const int32_t last = static_cast<int32_t>(edited.path.nodes.size()) - 1;
    // Taken once before the loop. Each step is an offset from this fixed place, so the node does
    // not drift away over many iterations.
    const glm::vec3 base = edited.path.nodes.back().pos;
    int step = 0;
    for (auto _ : state) {
        // Runs from 0 to 19 and starts over, so the node moves between neighbouring steps and the
        // same edit is not measured twice in a row.
        const float wobble = static_cast<float>(step++ % 20);
        MoveRunnerPathNode(edited, last, glm::vec3(base.x + wobble, 0.0f, base.z - wobble), false, grid, kOutline);
        // The rebuilds of the step: runner lines, runner meshes, gate anchors and meshes.
        benchmark::DoNotOptimize(RunnerLineVertices(f.sprue, f.runners));
        // All runners are rebuilt although only the first one is edited, so the time grows with
        // the whole scene.
        for (RunnerFeature& r : f.runners) {
            AnchorRunnerPath(r, f.sprue);
            RunnerBodyGeometry(scratch, r, runnerSettings);
            benchmark::DoNotOptimize(scratch.vertices.data());
            RunnerColdPlugGeometry(scratch, r, f.sprue, runnerSettings);
            benchmark::DoNotOptimize(scratch.vertices.data());
        }
        const RunnerSystemCourses system = CollectRunnerCourses(f.sprue, f.runners);
        // The anchors of all gates are updated in a pass of their own before the first gate is
        // snapped and meshed.
        for (GateFeature& g : f.gates) UpdateGateAnchor(g, system);
        for (GateFeature& g : f.gates) {
            SnapGateToRunner(g, system);
            BuildGateGeometry(gateScratch, g, gateSettings);
            benchmark::DoNotOptimize(gateScratch.body.vertices.data());
        }
        benchmark::DoNotOptimize(GateLineVertices(f.gates));
    }
    // The goal is only text beside the result; exceeding it does not fail the run.
    state.SetLabel("goal < 8 ms");
}
BENCHMARK(BM_RunnerLastNodeDragStep)->Unit(benchmark::kMillisecond);

void BM_AddNodeHoverPick(benchmark::State& state)
{
    // 100 runners of 30 nodes give the pick 3000 nodes to search; gates play no part in it.
    FeedScene f = MakeScene(100, 0);
    Camera cam;
    cam.target = {0, 0, 0};
    cam.distance = 700;
    cam.yawDeg = 60;
    cam.pitchDeg = -55;
    const int w = 1280, h = 900;
    const ScreenProjection view = MakeScreenProjection(cam, w, h);
    const std::vector<const FeedPath*> paths = PathsOf(f.runners);
    int i = 0;
    for (auto _ : state) {
        // Strides of 37 and 53 scatter the cursor over x 300 to 999 and y 200 to 699, inside the
        // 1280 by 900 view. Successive picks land in different places: the first three are (300,
        // 200), (337, 253) and (374, 306).
        const int mx = 300 + (i * 37) % 700, my = 200 + (i * 53) % 500;
        ++i;
        const Ray ray = ScreenToRay(cam, w, h, mx, my);
        glm::vec3 hit;
        // Fresh for each pick, so a miss cannot carry over the feature found before.
        int32_t feature = -1;
        benchmark::DoNotOptimize(PickPathPoint(paths, PathPointProbe::ClosestToRay, ray, view, mx, my, hit, feature));
    }
    state.SetLabel("goal < 1 ms");
}
BENCHMARK(BM_AddNodeHoverPick)->Unit(benchmark::kMicrosecond);

} // namespace
