// What checking a cut costs on a detailed half: the top half of a box fixture with a
// 60 x 8 x 30 plate of 21 x 21 holes cut out (some 900 faces), cut by one sprue
// cylinder, unchecked (BooleanCut) and checked (CheckedCut: edge use over the whole
// result, validity and volume over the faces the cut made), and the full check of the
// whole half (InspectSolids) for comparison.

#include <benchmark/benchmark.h>

#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <gp_Ax2.hxx>

#include "geometry/SolidShapes.h"
#include "mould/CheckedBooleans.h"
#include "mould/SolidBooleans.h"

namespace {

const TopoDS_Shape& HoledHalf() {
    static const TopoDS_Shape half = [] {
        BRep_Builder builder;
        TopoDS_Compound holes;
        builder.MakeCompound(holes);
        for (int i = 0; i < 21; ++i)
            for (int k = 0; k < 21; ++k)
                builder.Add(holes, BRepPrimAPI_MakeCylinder(
                                       gp_Ax2(gp_Pnt(-28.0 + 2.8 * i, -5, -14.0 + 1.4 * k), gp_Dir(0, 1, 0)), 0.5, 10)
                                       .Shape());
        TopoDS_Shape plate, out;
        BooleanCut(MakeBoxShape({-30, -4, -15}, {30, 4, 15}), holes, plate, 0.0);
        BooleanCut(MakeBoxShape({-50, 0, -50}, {50, 30, 50}), plate, out, 0.0);
        return out;
    }();
    return half;
}

TopoDS_Shape Sprue() { return BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(40, 30.1, 40), gp_Dir(0, -1, 0)), 2.5, 30.1).Shape(); }

void BM_CutUnchecked(benchmark::State& state) {
    const TopoDS_Shape& half = HoledHalf();
    const TopoDS_Shape tool = Sprue();
    for (auto _ : state) {
        TopoDS_Shape out;
        benchmark::DoNotOptimize(BooleanCut(half, tool, out, 0.0));
    }
}

void BM_CutChecked(benchmark::State& state) {
    const TopoDS_Shape& half = HoledHalf();
    const TopoDS_Shape tool = Sprue();
    // The run knows the half's volume from its previous cut.
    const double known = SolidVolume(half);
    for (auto _ : state) {
        TopoDS_Shape out;
        double volume = known;
        benchmark::DoNotOptimize(CheckedCut(half, tool, out, volume, 0.0));
    }
}

void BM_InspectHalf(benchmark::State& state) {
    const TopoDS_Shape& half = HoledHalf();
    for (auto _ : state) benchmark::DoNotOptimize(InspectSolids(half).Sound());
}

}  // namespace

BENCHMARK(BM_CutUnchecked)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CutChecked)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_InspectHalf)->Unit(benchmark::kMillisecond)->Iterations(5);
