// What a 3D fill, packing and cooling costs before it runs: the cooling time of a wall, the
// packing steps after the fill, and the run's wall seconds on a number of ranks.
#include "flow3d/RunEstimate.h"

#include "flow3d/StokesSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>

double RankSpeedup(int ranks, double tets) {
    // Amdahl's law over the part of the work that does not split (PETSc's set-up, the gathers
    // after each solve), every rank solving: measured on a quiet machine, a tenth on the 193k-tet
    // plate (1.8, 3.2 and 4.2 times faster on 2, 4 and 8 ranks) and an eighth on the 49k plate
    // (its fill, packing and cooling 60.1 s on one rank, 25.5, 17.6 and 13.4 s on 2, 4 and 8).
    const double serial = std::min(1.0, 0.11 * std::pow(193392.0 / std::max(tets, 1.0), 0.12));
    return 1.0 / (serial + (1.0 - serial) / std::max(ranks, 1));
}

double EstimateCoolingSeconds(double thickness, const Flow3D::FillSetup::Thermal& thermal, double ejectionTemperature,
                              double roundness) {
    const double melt = thermal.meltTemperature - 273.15, wall = thermal.wallTemperature - 273.15;
    if (!(thickness > 0.0) || !(melt > ejectionTemperature)) return 0.0;
    if (!(ejectionTemperature > wall)) return std::numeric_limits<double>::infinity();
    // mm²/s.
    const double diffusivity = thermal.conductivity / thermal.volumetricHeatCapacity * 1e6;
    if (!(diffusivity > 0.0)) return 0.0;
    const double ratio = (melt - wall) / (ejectionTemperature - wall);
    // The centre of a slab of thickness s: s² / (π² α) ln(4/π θ); of a bar of radius R:
    // R² / (j0² α) ln(1.602 θ), j0 = 2.4048 the first zero of the Bessel function J0.
    const double slab = thickness * thickness / (M_PI * M_PI * diffusivity) * std::log(4.0 / M_PI * ratio);
    const double r = 0.5 * thickness, j0 = 2.4048;
    const double bar = r * r / (j0 * j0 * diffusivity) * std::log(1.602 * ratio);
    const double k = std::clamp(roundness, 0.0, 1.0);
    return (1.0 - k) * slab + k * bar;
}

double Roundness(double volume, double area, double wall) {
    if (!(volume > 0.0) || !(area > 0.0) || !(wall > 0.0)) return 0.0;
    return std::clamp(2.0 - 2.0 * (2.0 * volume / area) / wall, 0.0, 1.0);
}

double PlatePackSeconds() {
    // Generic Polypropylene at 230 °C in P20 steel at 40 °C: the melt meets a 51 °C wall.
    Flow3D::FillSetup::Thermal plate;
    plate.meltTemperature = 230.0 + 273.15;
    plate.wallTemperature = 51.0 + 273.15;
    plate.conductivity = 0.18;
    plate.volumetricHeatCapacity = 2.2e6;
    return EstimateCoolingSeconds(2.0, plate, 95.0);
}

double PackSteps(double seconds, const Flow3D::FillSetup::Pack& pack) {
    if (!(seconds > 0.0)) return 0.0;
    const double first = std::max(1e-4, pack.initialStep), largest = std::max(first, pack.maxStep);
    const double growth = 1.25;
    const double rampSteps = std::ceil(std::log(largest / first) / std::log(growth));
    const double rampSeconds = first * (std::pow(growth, rampSteps) - 1.0) / (growth - 1.0);
    if (seconds <= 2.0 * rampSeconds) return 2.0 * rampSteps * seconds / (2.0 * rampSeconds);
    return 2.0 * rampSteps + (seconds - 2.0 * rampSeconds) / largest;
}

double RampWork(double seconds, const Flow3D::FillSetup::Pack& pack, double tailShare) {
    if (!(seconds > 0.0)) return 0.0;
    const double first = std::max(1e-4, pack.initialStep), largest = std::max(first, pack.maxStep);
    const double growth = 1.25;
    const double rampSteps = std::ceil(std::log(largest / first) / std::log(growth) - 1e-9);
    const double rampSeconds = first * (std::pow(growth, rampSteps) - 1.0) / (growth - 1.0);
    if (seconds <= rampSeconds) return std::log(1.0 + (growth - 1.0) * seconds / first) / std::log(growth);
    return rampSteps + tailShare * (seconds - rampSeconds) / largest;
}

double CoolStepShare(double coolSeconds, const Flow3D::FillSetup::Pack& pack) {
    // Measured against the fill's steps of the same runs: the screw's and a bowl's cooling steps
    // 0.24 and 0.31 (they cool in 97 and 37 s), the lever's and the cornetta's 1.0 and 0.9, 1.2 to
    // 1.6 times their steps under pressure (walls that would cool for an hour and for over 20
    // minutes: the cap ends them with nodes still leaving and rejoining the flow, a step solving
    // more than once).
    const double cap = std::max(pack.maxCoolTime, 1e-9);
    const double w = std::isfinite(coolSeconds) ? std::clamp(coolSeconds / cap - 1.0, 0.0, 1.0) : 1.0;
    return kCoolStepShare + w * (kUncooledStepShare - kCoolStepShare);
}

double PackWork(double seconds, double holdSeconds, const Flow3D::FillSetup::Pack& pack, double coolShare) {
    const double hold = std::max(0.0, holdSeconds);
    return RampWork(std::min(seconds, hold), pack) + RampWork(seconds - hold, pack, coolShare);
}

namespace {

// Unknowns of a flow system a tet: four a node inside, one a node on a wall; the coarse plate
// (48,960 tets, 11,316 nodes of which 5,226 inside) has 27,006.
constexpr double kUnknownsPerTet = 0.55;

// The share of one rank's time that `ranks` ranks take for a system of `unknowns` unknowns on a
// mesh of `tets`: only as many ranks solve as the solver lets share it beside the cores' load.
double RankTimeShare(double tets, double unknowns, int ranks, const Flow3D::CoreSample& cores) {
    const int machine = cores.cores > 0 ? cores.cores : ranks;
    return 1.0 / RankSpeedup(Flow3D::SolvingRanksBeside(unknowns, ranks, machine, cores.busy), tets);
}

// The share of one rank's time that ranks take beside a machine busy by `busyShare`, given
// `quietShare`, what they take on a quiet one.
double BusyRankTimeShare(double quietShare, double busyShare) {
    // Beside busy cores only the ranks the free cores hold solve, and the rest sleep: measured
    // on the coarse plate's fill, packing and cooling beside 4 and 8 busy loops on 8 cores,
    // 2 and 8 ranks took 0.73-0.98 of one rank's time (one rank 37 and 48 s). With half the
    // cores busy or more, r ranks are taken as one rank; between, the quiet share and that in
    // proportion.
    const double q = std::clamp(2.0 * busyShare, 0.0, 1.0);
    return (1.0 - q) * quietShare + q;
}

}  // namespace

RunSteps StepsOfRun(double coolSeconds, double holdSeconds, const Flow3D::FillSetup::Pack& pack, int stepsPerFill) {
    // Measured on the screw, a bowl, the lever and the cornetta (analysis_mesh_bench
    // BM_CardQuestionAgainstRun): a step under pressure costs 0.7 to 1.2 times a fill step.
    RunSteps s;
    s.fill = std::max(0, stepsPerFill);
    const double packed = std::isfinite(coolSeconds) ? std::clamp(coolSeconds, 0.0, pack.maxCoolTime) : pack.maxCoolTime;
    s.pack = PackWork(packed, holdSeconds, pack, CoolStepShare(coolSeconds, pack));
    return s;
}

double EstimateFlow3DSeconds(double tets, int ranks, double packSeconds, const Flow3D::CoreSample& cores,
                             double holdSeconds) {
    if (!(tets > 0.0)) return 0.0;
    // A fill step's system, and so the ranks that solve it, grows with the filled share.
    const double unknowns = kUnknownsPerTet * tets;
    constexpr int kFillSamples = 64;
    double fillWork = 0.0, fillTime = 0.0;
    for (int i = 0; i < kFillSamples; ++i) {
        const double filled = (i + 0.5) / kFillSamples;
        fillWork += filled;
        fillTime += filled * RankTimeShare(tets, filled * unknowns, ranks, cores);
    }
    const double busyShare = cores.BusyShare();
    const double fillShare = BusyRankTimeShare(fillTime / fillWork, busyShare);
    const double packShare = BusyRankTimeShare(RankTimeShare(tets, unknowns, ranks, cores), busyShare);
    // Measured: the 193k-tet plate fills in 137 s and packs and cools in 124 s on one rank, the
    // 49k plate in 51 s all told. A packing step solves the whole mesh; a fill step the part
    // filled so far, about 0.45 of a packing step on average over the fill.
    const Flow3D::FillSetup::Pack pack;
    const double packed = std::min(packSeconds, pack.maxCoolTime);
    const double scale = std::pow(tets / 193392.0, 1.19);
    if (holdSeconds >= 0.0) {
        // With the hold known, the steps of parts run through the 3D card, priced by the plate's
        // fill on one rank (137 s for its 120 steps): the parts' fill steps, measured on a machine
        // at loads of 15 to 48, took 1.2 times as long in the mean. The plate's own packing steps,
        // which hold to the end, cost twice as much.
        const int fillSteps = Flow3D::FillSetup().stepsPerFill;
        const RunSteps steps = StepsOfRun(packSeconds, holdSeconds, pack, fillSteps);
        return 1.2 * 137.0 / fillSteps * scale * (steps.fill * fillShare + steps.pack * packShare);
    }
    const double fillSteps = kFillStepShare * Flow3D::FillSetup().stepsPerFill;
    const double steps = fillSteps + PackSteps(packed, pack);
    const double plateSteps = fillSteps + PackSteps(PlatePackSeconds(), pack);
    const double packSteps = steps - fillSteps;
    return 261.0 * scale * (fillSteps * fillShare + packSteps * packShare) / plateSteps;
}

double LongEdgePieces(const std::vector<double>& xyz, const std::vector<uint32_t>& triangles, double edge) {
    // As the mesher: an edge this many times its size is cut evenly into pieces of the size.
    constexpr double kEvenSplitRatio = 128.0;
    if (!(edge > 0.0)) return 0.0;
    double sum = 0.0;
    for (size_t t = 0; t + 2 < triangles.size(); t += 3) {
        for (int k = 0; k < 3; ++k) {
            const size_t a = 3 * size_t(triangles[t + k]), b = 3 * size_t(triangles[t + (k + 1) % 3]);
            if (a + 2 >= xyz.size() || b + 2 >= xyz.size()) continue;
            const double length = std::hypot(xyz[a] - xyz[b], xyz[a + 1] - xyz[b + 1], xyz[a + 2] - xyz[b + 2]);
            // Each edge of a closed surface borders two triangles.
            if (length > kEvenSplitRatio * edge) sum += 0.5 * (length / edge) * (length / edge);
        }
    }
    return sum;
}

// Processor seconds a square of a long edge's pieces costs. The mesher cuts an input edge over
// 128 times its size into even pieces and triangulates and remeshes the faces beside it (that
// grows with the pieces), and TetGen walks farther to size and place each point along it, which
// grows with their square. Fitted on the lever on a 2, 4 and 10 m rod (analysis_mesh_bench
// BM_CardMeshCost 7, 8, 6, load 10-12): 9.8, 31.3 and 91.7 s for 22.2M, 89.5M and 561M squared
// pieces, where the terms below give 9.9, 12.8 and 21.6 s.
constexpr double kLongEdgeSeconds = 1.35e-7;

MeshCost EstimateMeshCost(double tets, double surfaceTriangles, double inputTriangles, bool graded,
                          double longEdgePieces) {
    MeshCost cost;
    if (!(tets > 0.0)) return cost;
    const double surface = std::max(0.0, surfaceTriangles), input = std::max(0.0, inputTriangles);
    // Fitted on the mesher's benchmarks, one mesher per process (tetmesher_bench BM_BlockAtEdge,
    // analysis_mesh_bench BM_PartMeshEstimate, BM_ScrewShotDefaultDensity, BM_PublicPartCardEstimate),
    // processor seconds at a load of 20 to 40 on 8 cores: uniform, 11.5 us a tet and 109 us a
    // remeshed surface triangle (the 100 x 60 x 30 block: 1.5 s for 112k tets to 27.6 s for 1.83M;
    // a ribbed part, 426k tets and 45k triangles: 11.2 s), and 30 us an input triangle (a sphere of
    // 99k: 2.5 s, of 1M: 32 s); half a second starts the mesher's process and reads its input.
    // Graded (sizes from the walls measured under every face, TetGen twice), fitted on the card's
    // own estimates against the meshing worker's processor seconds (analysis_mesh_bench
    // BM_CardMeshCost, load 15 to 34): 4.3 s and 0.8 times as long as a uniform mesh of as many
    // tets and triangles keeps the screw, cornetta, the lever, a plate, a ribbed part and the
    // drilled block within a factor of two, and grows with the mesh as the uniform cost does.
    const double uniform = 11.5e-6 * tets + 109e-6 * surface + 30e-6 * input;
    cost.seconds = graded ? 4.3 + 0.8 * uniform : 0.5 + uniform;
    cost.seconds += kLongEdgeSeconds * std::max(0.0, longEdgePieces);
    // Peak memory of the mesher: uniform 8 MB + 162 bytes a tet + 2.5 kB a surface triangle
    // (the block at 1.83M tets: 391 MB), graded 16 MB + 422 bytes a tet + 1.4 kB a surface
    // triangle (the ribbed part at 358k: 236 MB); an input triangle 0.7 kB (the 1M-triangle
    // sphere: 711 MB). The mesh then travels to the window: nodes, tets and the neighbours
    // there, about 100 bytes a tet.
    const double mesher = graded ? 16e6 + 422.0 * tets + 1400.0 * surface : 8e6 + 162.0 * tets + 2500.0 * surface;
    cost.bytes = mesher + 700.0 * input + 100.0 * tets;
    return cost;
}
