#pragma once
// What a 3D run costs before it runs: the meshing's time and memory, the cooling time of a wall,
// the packing steps after the fill, and the run's wall seconds on a number of ranks.

#include <cstdint>
#include <vector>

#include "flow3d/Fill3DRecords.h"
#include "flow3d/FillSolverProcess.h"

/// A fill step works on the part filled so far: on average over the fill this share of a packing
/// step, which works on the whole mesh.
inline constexpr double kFillStepShare = 0.45;
/// How many times faster the fill, packing and cooling of a mesh of `tets` run on `ranks` ranks
/// than on one.
double RankSpeedup(int ranks, double tets);
/// s: a wall of `thickness` mm cooling from the melt to the ejection temperature (°C) between
/// mould walls at the thermal inputs' wall temperature, by the first conduction mode of a slab,
/// or of a round bar of that diameter as `roundness` goes from 0 to 1; 0 when there is nothing
/// to cool, +infinity when the walls are not below the ejection temperature.
double EstimateCoolingSeconds(double thickness, const Flow3D::FillSetup::Thermal& thermal, double ejectionTemperature,
                              double roundness = 0.0);
/// 0 for a slab, whose 2 V / A is its wall, to 1 for a long round bar, whose 2 V / A is half
/// its diameter (the wall that rays across it measure).
double Roundness(double volume, double area, double wall);
/// s: packing and cooling after the fill of the 2 mm benchmark plate (Generic Polypropylene in steel).
double PlatePackSeconds();
/// Time steps that packing and cooling for `seconds` after the fill take (the step grows to its
/// largest once while holding and once while cooling).
double PackSteps(double seconds, const Flow3D::FillSetup::Pack& pack);
/// Of a packing step under pressure: a cooling step once the pressure has died away after the
/// hold, which solves the packing system about once, on a part whose walls cool to the ejection
/// temperature within the cooling cap; on one whose walls would take twice the cap or longer.
inline constexpr double kCoolStepShare = 0.25;
inline constexpr double kUncooledStepShare = 1.2;
/// The cooling step's share for walls that cool in `coolSeconds` (uncapped): kCoolStepShare up to
/// the cap, kUncooledStepShare from twice the cap, in proportion between.
double CoolStepShare(double coolSeconds, const Flow3D::FillSetup::Pack& pack);
/// Packing steps to cover `seconds` from the first step growing by 1.25 a step to the largest;
/// the steps at the largest count `tailShare` of a step.
double RampWork(double seconds, const Flow3D::FillSetup::Pack& pack, double tailShare = 1.0);
/// Packing and cooling for `seconds` after the fill in packing steps under pressure: holding for
/// the first `holdSeconds`, then cooling at `coolShare` a step once the step is large again.
double PackWork(double seconds, double holdSeconds, const Flow3D::FillSetup::Pack& pack,
                double coolShare = kCoolStepShare);
/// A run's steps in fill steps of the fill's average cost, as measured on parts through the 3D
/// card: the fill's, and the packing's after it (the hold's steps about as dear, the cooling's
/// CoolStepShare of one), for walls that cool in `coolSeconds` (uncapped) and gates that seal
/// `holdSeconds` after the fill.
struct RunSteps {
    double fill = 0.0;
    double pack = 0.0;
};
RunSteps StepsOfRun(double coolSeconds, double holdSeconds, const Flow3D::FillSetup::Pack& pack, int stepsPerFill);
/// Estimated wall seconds of the fill, packing and cooling of a mesh of `tets` on `ranks` ranks,
/// packing and cooling `packSeconds` after the fill (0: no packing) of which the first
/// `holdSeconds` hold the pressure (negative: all of it), on a machine whose `cores` other
/// programs kept busy as it starts (0 cores: a quiet machine with a core for every rank).
double EstimateFlow3DSeconds(double tets, int ranks, double packSeconds = PlatePackSeconds(),
                             const Flow3D::CoreSample& cores = {0, 0.0}, double holdSeconds = -1.0);

/// What making a tet mesh takes: the mesher's seconds on one core (it uses one) and the bytes the
/// meshing holds at its peak (the mesher with its repaired surface, and the copies of the mesh
/// on its way to the window).
struct MeshCost {
    double seconds = 0.0;
    double bytes = 0.0;
};
/// The cost of meshing `tets` tets whose boundary is remeshed into `surfaceTriangles` triangles,
/// from an input surface of `inputTriangles`, graded or uniform; `longEdgePieces` (see
/// LongEdgePieces) adds what the input's very long edges cost.
MeshCost EstimateMeshCost(double tets, double surfaceTriangles, double inputTriangles, bool graded,
                          double longEdgePieces = 0.0);
/// The sum over the input's edges longer than the mesher cuts evenly (128 times `edge`) of the
/// square of the pieces of `edge` they make: 0 on most parts, large on a rod drawn with edges
/// along its whole length. `xyz` holds x, y, z per vertex, `triangles` three indices each.
double LongEdgePieces(const std::vector<double>& xyz, const std::vector<uint32_t>& triangles, double edge);
