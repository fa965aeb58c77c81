#pragma once
// Through-thickness layers of a flow channel: a planar slot (mid-plane at ξ = 0) or a cylinder
// (axis at ξ = 0), wall at ξ = 1, layers clustered towards the wall. Shared by the 2.5D and 3D solvers.
// Per-layer rows are plain arrays of `count` doubles owned by the caller, layer 0 at the centre.

#include <cstdint>
#include <vector>

/// Through-thickness column coefficients a temperature sweep keeps from call to call: one set per
/// distinct column (tube or slot, and size), which nodes share, as most nodes of a part of even
/// wall do.
struct LayerColumns {
    /// Per node, its set's place in rows (in sets of 4 × layer count doubles).
    std::vector<int32_t> nodeRow;
    std::vector<double> rows;
};

struct LayerGrid {
    /// Number of layers n (at least 2 once built).
    int32_t count = 0;
    /// n + 1 interfaces ξ0 = 0 < … < ξn = 1.
    std::vector<double> positions;
    /// n layer midpoints.
    std::vector<double> midpoints;
    /// [0] planar: ξi+1 − ξi; [1] cylindrical: ξi+1² − ξi² (each sums to 1).
    std::vector<double> weights[2];
    /// [0] planar: (ξi+1³ − ξi³)/3; [1] cylindrical: (ξi+1⁴ − ξi⁴)/4.
    std::vector<double> moments[2];

    LayerGrid() = default;
    ~LayerGrid() = default;

    /// max(layers, 2) layers; clustering clamped to [0, 0.9] (0 gives uniform layers).
    static void Build(LayerGrid& grid, int layers, double clustering);

    /// Conductance per unit pressure gradient: (2s)³/(12η) per unit width of a slot of half-thickness s,
    /// πs⁴/(8η) for a tube of radius s, for a uniform fluidity 1/η. cylindrical: 0 slot, 1 tube.
    static double FlowConductance(const LayerGrid& grid, int cylindrical, double size, const double* fluidity);
    /// Thickness average of a per-layer value.
    static double Integrate(const LayerGrid& grid, int cylindrical, const double* values);
    /// Share of the volumetric flow each layer carries (sums to 1).
    static void CumulativeMoments(const LayerGrid& grid, int cylindrical, const double* fluidity, double* shares);

    /// One implicit step of through-thickness conduction of a column, symmetric at the centre and
    /// held at wallTemperature at the wall, with optional along-flow advection (needs both rate rows)
    /// and volumetric heating. size m, conductivity W/(m·K), heatCapacity ρc J/(m³·K), timeStep s,
    /// temperatures K, heating W/m³, rates 1/s. heating and the three rate rows may be null.
    static void ConductionStep(const LayerGrid& grid, int cylindrical, double size, double conductivity,
                               double heatCapacity, double timeStep, double wallTemperature,
                               const double* heating, double* temperature, const double* inflowRate,
                               const double* inflowTemperature, const double* outflowRate);

    /// Frozen share of the half-thickness measured from the wall, in [0, 1].
    static double FrozenFraction(const LayerGrid& grid, const double* temperature, double wallTemperature,
                                 double noFlowTemperature);

    /// Conduction and advection step of a list of network nodes with the result of advancing them in list
    /// order (callers sort by falling pressure so sources are advanced first); nodes with no flux between
    /// them advance in parallel. Flat per-node arrays of `count` doubles:
    /// outflows, heating and temperatures are node × count; inflowShareRows holds each flux's row of
    /// `count` layer shares by its address.
    /// Incoming fluxes of node i are inflowIndex[i] .. inflowIndex[i+1]-1 into inflowSources/inflowRates
    /// (rates are volumes per second, nodeVolume the node's volume in the same unit).
    /// columns, when given, keeps the column coefficients from call to call: they are worked out when its
    /// node count does not match, so it belongs to one set of sizes and one conductivity.
    /// fallingKey, when given, stands for the list order: nodes may come in any order and advance as if
    /// listed by falling key, equal keys in node order (a sort the advance does not need to do).
    static void AdvanceNodeTemperatures(const LayerGrid& grid, const std::vector<int32_t>& nodes, double timeStep,
                                        const std::vector<double>& nodeVolume,
                                        const std::vector<uint8_t>& cylindrical, const std::vector<double>& sizes,
                                        double conductivity, double heatCapacity, double wallTemperature,
                                        const std::vector<int32_t>& inflowIndex,
                                        const std::vector<int32_t>& inflowSources,
                                        const std::vector<double>& inflowRates,
                                        const std::vector<const double*>& inflowShareRows,
                                        const std::vector<double>& outflows, const std::vector<double>* heating,
                                        const std::vector<uint8_t>* skip, std::vector<double>& temperatures,
                                        LayerColumns* columns = nullptr,
                                        const std::vector<double>* fallingKey = nullptr);
};

/// Shear stress at layer position ξ for a pressure gradient G: s ξ G in a slot, s ξ G / 2 in a tube.
/// Inline: the conductance updates call it for every layer of every element.
inline double LayerShearStress(int cylindrical, double size, double position, double pressureGradient)
{
    return (cylindrical == 1 ? 0.5 : 1.0) * size * position * pressureGradient;
}
