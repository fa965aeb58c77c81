// Whole Generate Mould runs on a box fixture 100 x 60 x 100 with a top sprue, two
// round runners with cold plugs and two tapered gates, around:
//  (a) the filleted housing (tests/HousingFixture.h) as a 48k-triangle mesh body
//      (mesh path), with the nearly-orphaned check on and off;
//  (b) the housing as a STEP solid (solid path);
//  (c) a STEP plate 60 x 8 x 30 with 21 x 21 through holes.
// Run by hand: mould_generate_bench; "peakMB" is the peak resident size during the
// last run, and PLENVOX_BENCH_STAGES=1 prints the time of each progress stage.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <BRepPrimAPI_MakeCylinder.hxx>
#include <TopoDS_Compound.hxx>
#include <BRep_Builder.hxx>
#include <gp_Ax2.hxx>

#include "mould/SolidBooleans.h"
#include "GenerateMouldScene.h"

namespace {

using mouldbench::BenchScene;
using mouldbench::HousingMesh;
using mouldbench::PeakMegabytes;
using mouldbench::ResetPeak;
using mouldbench::SolidBody;
using mouldbench::TimedPrompts;
using mouldbench::ThroughStep;

// 60 x 8 x 30, holes of r 0.5 on a 21 x 21 grid along y.
TopoDS_Shape Plate() {
    BRep_Builder builder;
    TopoDS_Compound holes;
    builder.MakeCompound(holes);
    for (int i = 0; i < 21; ++i)
        for (int k = 0; k < 21; ++k) {
            const double x = -28.0 + 2.8 * i, z = -14.0 + 1.4 * k;
            builder.Add(holes, BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(x, -5, z), gp_Dir(0, 1, 0)), 0.5, 10).Shape());
        }
    TopoDS_Shape plate;
    BooleanCut(MakeBoxShape({-30, -4, -15}, {30, 4, 15}), holes, plate, 0.0);
    return plate;
}

void Run(benchmark::State& state, BenchScene& bench, bool mesh, bool check) {
    MouldSettings settings;
    settings.nearOrphan.enabled = check;
    MouldStatus status = MouldStatus::Refused;
    size_t halves = 0;
    for (auto _ : state) {
        MouldScene scene = bench.Scene(mesh);
        TimedPrompts prompts;
        MouldOutputs out;
        ResetPeak();
        status = GenerateMould(scene, settings, prompts, out);
        halves = out.halfMeshes.size();
        for (const auto& box : prompts.boxes)
            if (box.icon != MessageIcon::Information) std::fprintf(stderr, "box: %s\n", box.text.c_str());
        benchmark::DoNotOptimize(out);
    }
    state.counters["generated"] = status == MouldStatus::Generated ? 1 : 0;
    state.counters["halves"] = double(halves);
    state.counters["partTriangles"] = double(bench.objects[0].indices.size() / 3);
    state.counters["peakMB"] = PeakMegabytes();
}

void BM_MeshHousing(benchmark::State& state) {
    BenchScene bench(HousingMesh());
    Run(state, bench, true, state.range(0) != 0);
}
BENCHMARK(BM_MeshHousing)->Arg(1)->Arg(0)->ArgName("check")->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_StepHousing(benchmark::State& state) {
    BenchScene bench(SolidBody(ThroughStep(housing::Housing()), "housing.step"));
    Run(state, bench, false, true);
}
BENCHMARK(BM_StepHousing)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_StepPlate(benchmark::State& state) {
    BenchScene bench(SolidBody(ThroughStep(Plate()), "plate.step"));
    Run(state, bench, false, true);
}
BENCHMARK(BM_StepPlate)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
