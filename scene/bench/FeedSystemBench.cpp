// Geometry of a full feed-system rebuild, as a runner-node drag pays for it every frame.
#include <benchmark/benchmark.h>

#include <cmath>

#include "scene/FeedPathSampling.h"
#include "scene/RunnerSystem.h"

namespace {

// Built once and reused by all iterations, so from the second one on the anchoring calls meet
// runners and gates that have been through them before.
struct Scene {
    SprueFeature sprue;
    std::vector<RunnerFeature> runners;
    std::vector<GateFeature> gates;
    std::vector<glm::vec3> pins, indexers;
};

Scene MakeScene()
{
    Scene s;
    // The flags are set by hand because no sprue course is computed here; partingPos keeps its
    // default.
    s.sprue.hasPoint = true;
    s.sprue.hasPartingPoint = true;
    // 20 smooth runners of 10 nodes, about 300 mm each, fanning out from the sprue.
    for (int r = 0; r < 20; ++r) {
        const float a = static_cast<float>(r) / 20.0f * 6.2831853f;
        const glm::vec3 dir(std::cos(a), 0.0f, std::sin(a));
        const glm::vec3 across(-dir.z, 0.0f, dir.x);
        RunnerFeature runner;
        runner.path.kind = FeedPathKind::Complex;
        runner.path.smooth = true;
        for (int i = 0; i < 10; ++i) {
            FeedPathNode n;
            // The last factor puts node 0 exactly on the origin. Later nodes alternate 6 mm to
            // either side of the ray, which gives the smoothing real bends, and node 9 lies 297 mm
            // out.
            n.pos = dir * (static_cast<float>(i) * 33.0f) + across * ((i % 2) ? 6.0f : -6.0f) * (i > 0 ? 1.0f : 0.0f);
            runner.path.nodes.push_back(n);
        }
        runner.point = runner.path.nodes.back().pos;
        s.runners.push_back(runner);
    }
    for (int g = 0; g < 100; ++g) {
        GateFeature gate;
        const float a = static_cast<float>(g) * 0.37f;
        // Steps of 0.37 rad and radii cycling from 40 to 220 mm scatter the gates among the
        // runners; gate 8 has 8 % 7 = 1 and so radius 70. The shift of 12 mm in z moves the
        // pattern off the sprue's centre.
        gate.point.worldPos = glm::vec3(std::cos(a), 0.0f, std::sin(a)) * (40.0f + static_cast<float>(g % 7) * 30.0f) +
                              glm::vec3(0.0f, 0.0f, 12.0f);
        s.gates.push_back(gate);
    }
    // A grid of 20 by 10 pins, 10 mm apart: pin 45 stands at x = 50, z = 20.
    for (int i = 0; i < 200; ++i) s.pins.emplace_back(static_cast<float>(i % 20) * 10.0f, 5.0f, static_cast<float>(i / 20) * 10.0f);
    for (int i = 0; i < 50; ++i) s.indexers.emplace_back(static_cast<float>(i) * 4.0f, 0.0f, -150.0f);
    return s;
}

void BM_FeedSystemRebuild(benchmark::State& state)
{
    Scene s = MakeScene();
    const RunnerSettings runnerSettings;
    // Entry 0 keeps the default shape; the i % 3 below mixes the three kinds evenly over the
    // gates.
    GateSettings shapes[3];
    shapes[1].shape = GateShape::Tab;
    shapes[2].shape = GateShape::Fan;
    size_t floats = 0;
    FeatureMeshData scratch; // what the canvas reuses between uploads
    GateGeometry gateScratch;
    for (auto _ : state) {
        // Reset on each pass, so the counter after the loop describes a single rebuild however
        // many iterations ran.
        floats = 0;
        for (RunnerFeature& r : s.runners) {
            AnchorRunnerPath(r, s.sprue);
            RunnerBodyGeometry(scratch, r, runnerSettings);
            floats += scratch.vertices.size();
            RunnerColdPlugGeometry(scratch, r, s.sprue, runnerSettings);
            floats += scratch.vertices.size();
        }
        floats += RunnerLineVertices(s.sprue, s.runners).size();
        // Collected after the loop above has anchored every runner, because the gates are placed
        // against these courses.
        const RunnerSystemCourses system = CollectRunnerCourses(s.sprue, s.runners);
        for (GateFeature& g : s.gates) UpdateGateAnchor(g, system);
        for (size_t i = 0; i < s.gates.size(); ++i) {
            SnapGateToRunner(s.gates[i], system);
            BuildGateGeometry(gateScratch, s.gates[i], shapes[i % 3]);
            floats += gateScratch.body.vertices.size() + gateScratch.subRunner.vertices.size();
        }
        floats += GateLineVertices(s.gates).size();
        for (const glm::vec3& p : s.pins) {
            EjectorGeometry(scratch, p, 1.5f, 25.0f);
            floats += scratch.vertices.size();
        }
        for (const glm::vec3& p : s.indexers) {
            BuildSphereGeometry(scratch, p, 3.0f);
            floats += scratch.vertices.size();
        }
        // Keeps the sum observable, so the compiler cannot discard the work behind it.
        benchmark::DoNotOptimize(floats);
    }
    state.counters["vertices"] = static_cast<double>(floats / 6);
}
BENCHMARK(BM_FeedSystemRebuild)->Unit(benchmark::kMillisecond);

} // namespace
