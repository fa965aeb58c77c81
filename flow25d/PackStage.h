#pragma once
// Packing and cooling after a complete thermal fill: a held pressure at the sprue inlet feeds the
// compressible melt (Tait masses) while it cools and freezes, then the pressure is released and the
// parts cool to the ejection temperature. Node masses in µg (mm³ over m³/kg), pressures Pa, times s.

#include <cstdint>
#include <vector>

#include "flow25d/FillStage.h"

/// What a node's Tait mass needs: per-node geometry flags, layer temperatures and volumes.
struct FlowThermalContext {
    const std::vector<uint8_t>* cylindrical = nullptr;
    const std::vector<double>* temperatures = nullptr;  ///< node × layers, K
    int32_t layers = 0;
    const LayerGrid* grid = nullptr;
    const TestMaterial::Tait* tait = nullptr;
    const std::vector<double>* volumes = nullptr;  ///< mm³

    /// Mass (µg) of the node's melt at a pressure (Pa, negatives count as 0); d(mass)/d(pressure)
    /// (µg/Pa) into derivative when it is set.
    double NodeMass(int32_t node, double pressure, double* derivative = nullptr) const;
};

/// A feed edge (or a part entry, edgeIndex -1) whose freezing ends a hold until the gates freeze.
struct GateMonitor {
    int32_t edgeIndex = -1;
    std::vector<int32_t> nodes;  ///< model nodes watched
    double freezeTime = -1.0;    ///< absolute s; -1 until frozen
};

/// The linearised mass balance of one active-set pass: free nodes are the unknowns, the inlet sits at
/// the applied pressure and pinned nodes at 0. Only the lower triangle is stored.
struct PackingSystem {
    std::vector<int32_t> variable;  ///< per node, -1 when fixed
    /// Per node, 1 when held at its pinned pressure as an identity row (none when empty).
    std::vector<uint8_t> held;
    /// Coordinate entries over the variables (repeats add up).
    std::vector<int32_t> rows, cols;
    std::vector<double> values;
    std::vector<double> rhs;
    int32_t inlet = -1;
    double appliedPressure = 0.0;  ///< Pa

    double PinnedPressure(int32_t node) const { return node == inlet ? appliedPressure : 0.0; }
    bool Held(int32_t node) const { return !held.empty() && held[static_cast<size_t>(node)] != 0; }
    /// A mass conductance c (µg/(Pa·s)) between nodes i and j.
    void AddConductance(int32_t i, int32_t j, double c);
    /// Adds every segment and element conductance weighted by the mean node density (µg/mm³).
    void Assemble(const FlowModel& model, const std::vector<double>& densities);
    /// Net mass inflow rate of every node (µg/s) at the given pressures.
    static void NetFlow(const FlowModel& model, const std::vector<double>& densities,
                        const std::vector<double>& pressures, std::vector<double>& netInflow);
};

/// Moves the masses of one step along the solved pressures and counts what the inlet supplies.
struct PackingFlux {
    const std::vector<double>* pressures = nullptr;  ///< new pressures, Pa
    double timeStep = 0.0;
    std::vector<double>* masses = nullptr;
    int32_t inlet = -1;
    double* injectedMass = nullptr;

    void Apply(int32_t i, int32_t j, double c);
};

/// Runs the packing and cooling stage on the model and state the fill left; writes the packing
/// figures into the result. Call only after a complete thermal fill with packing on.
void RunPackingStage(FlowResult& result, FlowModel& model, FillState& state, const HeleShawSetup& setup,
                     const FeedNetwork& network);
