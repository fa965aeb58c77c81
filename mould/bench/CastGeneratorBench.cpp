// Mould casts on the solid route at the cards' default settings: a curved shot
// across the parting plane, halves 120 x 60 x 80 mm, four indexers.
#include <benchmark/benchmark.h>

#include "geometry/ShapeTessellation.h"
#include "geometry/SolidShapes.h"
#include "mould/CastGenerator.h"

namespace {

void BM_CastsSolidRouteDefaults(benchmark::State& state) {
    // The 80 x 20 x 12 bar sticks out of the sphere along x, and its y range of -8 to 12 makes the
    // shot uneven about y = 0.
    const TopoDS_Shape shot = FuseShapes(MakeSphereShape({0, 0, 0}, 18.0f), MakeBoxShape({-40, -8, -6}, {40, 12, 6}));
    TriMesh shotMesh;
    TessellateShapeToMesh(shot, shotMesh);

    CastGenerationInput input;
    CastPartSettings& base = input.settings.base;
    base.enabled = true;
    base.type = "Flange";
    base.thickness = 5;
    base.extra = 10;
    CastPartSettings& walls = input.settings.walls;
    walls.enabled = true;
    walls.type = "Clover";
    walls.thickness = 5;
    walls.extra = 5;
    walls.tongueWidth = 2;
    walls.tongueThick = 2;
    walls.grooveTol = 0.1;
    input.halvesMin = {-60, -30, -40};
    input.halvesMax = {60, 30, 40};
    input.halvesBoundsValid = true;
    // The input keeps only addresses, so shotMesh and shot must outlive the calls in the loop.
    input.shotMesh = &shotMesh;
    input.shotShape = &shot;
    // One indexer near each corner at mid-height, 10 mm in from the halves' sides.
    input.indexers = {{-50, 0, -30}, {50, 0, -30}, {50, 0, 30}, {-50, 0, 30}};
    input.fixtureKind = 1;

    for (auto _ : state) {
        CastGenerationResult result = GenerateMouldCasts(input);
        benchmark::DoNotOptimize(result.pieces.data());
        // Without this check, a run that built something else would still report a time. The count
        // is tested first, so pieces[0] is read only when it exists.
        if (result.pieces.size() != 10 || !result.pieces[0].isBrep) state.SkipWithError("casts not built on the solid route");
    }
}
BENCHMARK(BM_CastsSolidRouteDefaults)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
