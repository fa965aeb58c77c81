// What a 3D fill, packing and cooling costs before it runs: the cooling time of a wall, the
// packing steps after the fill, and the run's wall seconds on a number of ranks.
#include "flow3d/RunEstimate.h"

#include <algorithm>
#include <cmath>
#include <limits>

double RankSpeedup(int ranks, double tets) {
    // Amdahl's law over the part of the work that does not split (PETSc's set-up, the gathers
    // after each solve): measured, a tenth on the 193k-tet plate (1.8, 3.2 and 4.2 times faster
    // on 2, 4 and 8 ranks) and three tenths on the 49k plate (1.5 and 2.2 on 2 and 4).
    const double serial = std::min(1.0, 0.1 * std::pow(193392.0 / std::max(tets, 1.0), 0.8));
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

double EstimateFlow3DSeconds(double tets, int ranks, double packSeconds) {
    if (!(tets > 0.0)) return 0.0;
    // Measured: the 193k-tet plate fills in 137 s and packs and cools in 124 s on one rank, the
    // 49k plate in 51 s all told. A packing step solves the whole mesh; a fill step the part
    // filled so far, about 0.45 of a packing step on average over the fill.
    const Flow3D::FillSetup::Pack pack;
    const double fillSteps = kFillStepShare * Flow3D::FillSetup().stepsPerFill;
    const double steps = fillSteps + PackSteps(std::min(packSeconds, pack.maxCoolTime), pack);
    const double plateSteps = fillSteps + PackSteps(PlatePackSeconds(), pack);
    return 261.0 * std::pow(tets / 193392.0, 1.19) / RankSpeedup(ranks, tets) * steps / plateSteps;
}
