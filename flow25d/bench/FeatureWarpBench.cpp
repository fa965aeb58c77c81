// Flow features and shell warpage of a structured 100 × 100 × 2 plate of 50k nodes, with fill
// times from two corner gates and a uniform 3 % shrinkage, flow / cross ratio 1.5 or 1 (warp 0);
// the same plate bent into a cylinder panel; both at 200k nodes too. And the plate of the card's
// 200k run, 160 × 3 × 120 mm, meshed by the midplane builder as a run meshes it.
// maxWarpMm is in mm: the benchmark's "m" suffix on it means a thousandth of a millimetre.
#include "flow25d/FlowFeatures.h"
#include "flow25d/Midplane.h"
#include "flow25d/MouldedPart.h"
#include "flow25d/ShellWarpage.h"
#include "flow25d/tests/FlowFixtures.h"

#include <benchmark/benchmark.h>

#include <cmath>

#include <sys/resource.h>

namespace {

using namespace flowfixtures;

FlowResult Synthetic(const Midplane& plate)
{
    FlowResult r;
    r.valid = true;
    r.packed = true;
    r.parts.resize(1);
    FlowPartResult& p = r.parts[0];
    p.fed = true;
    for (const auto& n : plate.nodes) {
        // Two gates: a weld line runs between them.
        const float a = std::hypot(n.x, n.z), b = std::hypot(n.x - 100.0f, n.z);
        p.fillTimes.push_back(std::min(a, b) * 0.01f);
        p.shrinkagePercents.push_back(3.0f);
    }
    return r;
}

void Report(benchmark::State& state, const Midplane& plate)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["nodes"] = static_cast<double>(plate.nodes.size());
    state.counters["peakRssMB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_FindFlowFeatures(benchmark::State& state)
{
    const Midplane plate = MakePlate(100.0f, 100.0f, 223, 223, 2.0f);
    const FlowResult r = Synthetic(plate);
    const FeedNetwork net;
    size_t lines = 0;
    for (auto _ : state) {
        const FlowFeatureSet s = FindFlowFeatures(net, {plate}, r, {});
        lines = s.weldLines.size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = static_cast<double>(lines);
    Report(state, plate);
}

/// Times RunWarpage of the plate with that flow / cross ratio.
void Warp(benchmark::State& state, const Midplane& plate, const FlowResult& r, double ratio)
{
    WarpageOptions o;
    o.shrinkRatio = ratio;
    float warp = 0.0f, shrink = 0.0f;
    for (auto _ : state) {
        const WarpageResult w = RunWarpage({plate}, r, o);
        warp = w.parts[0].maxWarp;
        shrink = w.parts[0].linearShrinkPercent;
        // Not DoNotOptimize(warp): its register constraint garbles a float here.
        benchmark::DoNotOptimize(w.parts.data());
    }
    state.counters["maxWarpMm"] = warp;
    state.counters["linearShrinkPercent"] = shrink;
    Report(state, plate);
}

void BM_RunWarpage(benchmark::State& state)
{
    const int cells = static_cast<int>(state.range(0));
    const double ratio = static_cast<double>(state.range(1)) / 10.0;
    Midplane plate = MakePlate(100.0f, 100.0f, cells, cells, 2.0f);
    const FlowResult r = Synthetic(plate);
    if (state.range(2) != 0)
        // Bent about z onto a cylinder of radius 80: membrane and bending couple, as on real parts.
        for (auto& n : plate.nodes) {
            const double phi = (n.x / 100.0 - 0.5) * 1.25;
            n.x = static_cast<float>(80.0 * std::sin(phi));
            n.y = static_cast<float>(80.0 * (1.0 - std::cos(phi)));
        }
    Warp(state, plate, r, ratio);
}

/// Target triangle area in thousandths of mm²: 216 gives 50k nodes, 54 the card's 200k.
void BM_RunWarpageOfMeshedPlate(benchmark::State& state)
{
    MouldedPart part;
    part.index = 0;
    part.name = "Part 1";
    const float x0 = -80.0f, x1 = 80.0f, y0 = -1.5f, y1 = 1.5f, z0 = -60.0f, z1 = 60.0f;
    part.vertices = {x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1};
    part.triangles = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                      3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    MidplaneOptions options;
    options.targetArea = static_cast<float>(state.range(0)) / 1000.0f;
    Midplane plate;
    if (!BuildMidplane(part, options, plate)) {
        state.SkipWithError(plate.status.c_str());
        return;
    }
    Warp(state, plate, Synthetic(plate), 1.5);
}

} // namespace

BENCHMARK(BM_FindFlowFeatures)->Unit(benchmark::kMillisecond)->Iterations(3);
// cells: 50 (2.6k nodes), 110 (12.3k), 223 (50.2k), 447 (200.7k); flow / cross ratio × 10; 1 for the
// curved panel. The 200k plates are long and their peak memory is the point: run each alone.
BENCHMARK(BM_RunWarpage)
    ->Args({50, 15, 0})
    ->Args({110, 15, 0})
    ->Args({223, 15, 0})
    ->Args({223, 10, 0})
    ->Args({110, 15, 1})
    ->Args({223, 15, 1})
    ->Args({447, 15, 0})
    ->Args({447, 15, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);
// The card's 200k plate: long, run it alone for its peak memory.
BENCHMARK(BM_RunWarpageOfMeshedPlate)->Arg(216)->Arg(54)->Unit(benchmark::kSecond)->Iterations(1);
