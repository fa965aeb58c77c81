#pragma once
// Working data of one 3D fill run and the stages that build and advance it: preparation (checks,
// tet geometry, node volumes, adjacency, feed connectivity, inlet faces, node classes and the
// first fields), the melt viscosity and the implicit temperature step. Each stage reads and writes
// only this state, so a test can fill a small state and run one stage. Inside the state pressures
// are Pa and temperatures K; lengths mm unless a field says otherwise.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flow25d/melt/MeltModels.h"
#include "flow3d/Fill3DRecords.h"
#include "flow3d/TetMesh.h"

namespace Flow3D {

/// A node counts as filled from this fill fraction on.
inline constexpr double kFilledFraction = 0.999999999;
/// Frozen skin of a node whose core is at or below the no-flow temperature (frozen through), mm.
inline constexpr double kFrozenThroughSkin = 1e9;

/// Nodes sharing a tet with each node: node i's neighbours are index[offset[i] .. offset[i+1]),
/// sorted and distinct (the node itself excluded). The sparsity pattern of every node-based system.
struct NodeAdjacency {
    std::vector<int64_t> offset{0};
    std::vector<int32_t> index;

    size_t NodeCount() const { return offset.size() - 1; }
    size_t Degree(size_t node) const { return static_cast<size_t>(offset[node + 1] - offset[node]); }
};

/// Every tet contributes all its ordered vertex pairs, invalid tets too. Node indices outside
/// 0..nodeCount-1 are skipped.
NodeAdjacency BuildNodeAdjacency(const std::vector<int32_t>& tets, size_t nodeCount);

/// A face through which melt can enter: a fed inlet face, or a rim face touching one.
struct InletFace {
    /// Vertices in kTetFaces order.
    std::array<int32_t, 3> nodes{0, 0, 0};
    /// mm^2.
    double area = 0.0;
    /// Unit, out of the mesh.
    std::array<double, 3> normal{0.0, 0.0, 0.0};
    /// Boundary region whose feed node drives the face.
    int32_t region = -1;
};

class RowShareSolver;

/// The temperature system's rows on this rank and where each tet's entries sit in them, kept
/// while the unknowns stay the same (through packing and cooling).
struct TemperaturePattern {
    /// The mesh the pattern belongs to.
    const VolumeMesh* mesh = nullptr;
    /// Node of every unknown, in unknown order.
    std::vector<int32_t> nodeOf;
    /// This rank's rows, from `firstRow`, compressed.
    int32_t firstRow = 0;
    std::vector<int> rowStart, columns;
    /// Per tet, 16 entries (i, k) in vertex order: the position in `columns` of the entry of
    /// vertex i's row and vertex k's column (the diagonal for k = i), or -1 where there is none
    /// on this rank.
    std::vector<int32_t> slots;
    bool slotsReady = false;
};

struct Fill3DState {
    // --- Inputs, kept for the stages; they must outlive the state. ---
    const VolumeMesh* mesh = nullptr;
    const VolumeBoundaryTags* tags = nullptr;
    const FillSetup* setup = nullptr;

    // --- Tet geometry, per tet ---
    /// mm^3; 0 for an invalid tet.
    std::vector<double> tetVolume;
    /// Edge of the regular tet of that volume, mm; 0 for an invalid tet.
    std::vector<double> tetSize;
    /// Shape-function gradients, 12 per tet (g0, g1, g2, g3 as x, y, z), 1/mm.
    std::vector<double> tetGradient;
    /// 1 when the tet has positive orientation; invalid tets take part in no sum or assembly.
    std::vector<uint8_t> tetValid;

    // --- Node geometry and classes, per node ---
    /// Lumped volume, mm^3: a quarter of every valid tet using the node.
    std::vector<double> nodeVolume;
    NodeAdjacency adjacency;
    /// Vertex of a fed inlet face.
    std::vector<uint8_t> inletNode;
    /// Vertex of any other tagged face.
    std::vector<uint8_t> wallNode;
    /// Wall node that is not an inlet node: zero velocity.
    std::vector<uint8_t> noSlipNode;
    /// Contact area with the mould, m^2.
    std::vector<double> wallArea;
    /// 0.8 x the mean size of the valid tets using the node, mm; 1 without one.
    std::vector<double> lengthScale;

    // --- Feed system ---
    /// max(0, feedNodeCount).
    int32_t feedNodeCount = 0;
    /// Per feed node: reachable from the machine inlet through the beams.
    std::vector<uint8_t> feedConnected;
    /// Per boundary region: the connected feed node that feeds it, or -1.
    std::vector<int32_t> regionFeedNode;
    std::vector<InletFace> inletFaces;

    // --- Constants of the run ---
    bool thermal = false;
    /// K.
    double meltTemperature = 503.15;
    double wallTemperature = 323.15;
    double noFlowTemperature = 411.15;
    /// W/(m K).
    double conductivity = 0.18;
    /// J/(m^3 K), at least 1.
    double rhoC = 2.2e6;
    /// conductivity / rhoC, m^2/s.
    double diffusivity = 0.18 / 2.2e6;
    /// Pa·s; the viscosity of a tet below the no-flow temperature.
    double viscosityCap = 1e6;
    /// Built from the setup's Cross-WLF set when the thermal model is on.
    FluidityTable fluidity;
    /// Isothermal viscosity at a shear rate (copied from the setup).
    std::function<double(double)> viscosity;

    // --- Fields, per node ---
    /// K.
    std::vector<double> temperature;
    std::vector<double> fillFraction;
    /// s; -1 until the node fills.
    std::vector<double> fillTime;
    /// Degrees C when the node filled, -1000 never; only with the thermal model.
    std::vector<double> frontTemperature;
    /// 3 per node, mm/s, from the last flow solve.
    std::vector<double> velocity;
    /// Pa, from the last flow solve.
    std::vector<double> pressure;
    /// mm; kFrozenThroughSkin where the core is frozen.
    std::vector<double> frozenSkin;
    /// Melt arriving at a front node: volume (mm^3/s) and volume x temperature (mm^3 K/s).
    std::vector<double> inflowVolumeRate;
    std::vector<double> inflowHeatRate;
    /// Packing: mm^3/s entering the node through inlet faces.
    std::vector<double> inletInflow;

    // --- Fields, per tet ---
    /// 1 for the tets of the last flow solve.
    std::vector<uint8_t> tetActive;
    /// 1/s.
    std::vector<double> shearRate;
    /// Pa·s.
    std::vector<double> tetViscosity;
    /// Pressure stabilisation of the last assembly (StabilisationTau), mm^2/(Pa·s).
    std::vector<double> tau;
    /// Narrowing by the frozen skin, 1..1000; used by the next ElementViscosity call.
    std::vector<double> viscosityMultiplier;

    // --- Feed fields ---
    /// Pa, per feed node.
    std::vector<double> feedNodePressure;
    /// mm^3/s, per feed beam.
    std::vector<double> beamFlow;

    // --- Flow step ---
    /// Per tet: a viscosity has been computed from a solved shear rate (never cleared).
    std::vector<uint8_t> tetEvaluated;
    /// Per node: flow into an unfilled node, mm^3/s.
    std::vector<double> frontInflow;
    /// Per node, thermal: a front node the melt reached at or below the no-flow temperature; it
    /// takes no more.
    std::vector<uint8_t> frozenFront;
    /// The machine holds its pressure limit instead of the injection rate; kept between steps.
    bool pressureLimited = false;

    /// mm^3 of melt placed so far.
    double filledVolume = 0.0;
    /// Wall-clock seconds inside SolveFilledRegion.
    double thermalSeconds = 0.0;
    /// The temperature step's linear solver, kept from step to step (made by the first step).
    std::shared_ptr<RowShareSolver> temperatureSolver;
    /// The temperature system's pattern of the last packing step.
    std::shared_ptr<TemperaturePattern> temperaturePattern;
    /// Iteration cap of the temperature solve.
    int32_t temperatureMaxIterations = 500;

    size_t NodeCount() const { return nodeVolume.size(); }
    size_t TetCount() const { return tetVolume.size(); }
    bool IsNodeFilled(size_t node) const { return fillFraction[node] >= kFilledFraction; }
    /// Node n of tet t (n = 0..3).
    int32_t TetNode(size_t t, int n) const { return mesh->tets[4 * t + n]; }
};

/// Checks the inputs and prepares everything before the first time step. `result` is reset to
/// its defaults first; on a refusal its `message` says why, `completed` stays false and false is
/// returned. `meshVolume`, `thermal`, `wallTemperature` and the cautions are written along the way.
/// The state keeps pointers to mesh, tags and setup.
bool PrepareFill3D(Fill3DState& state, Fill3DResult& result, const VolumeMesh& mesh,
                   const std::vector<int32_t>& neighbours, const VolumeBoundaryTags& tags, const FillSetup& setup);

// --- Front advance ---

/// Melt left over at a front node after the pour, mm^3, for the spill to pass on.
struct FrontSpill {
    int32_t node;
    double volume;
    /// s when the node filled: its spill flows on from then to the step's end.
    double time = 0.0;
};

/// Pours one step into the front: every node with inflow[i] > 0 (mm^3/s) receives
/// dt inflow[i] (1 + carried / (dt flow)). A node whose fraction reaches the filled threshold
/// fills, with its fill time inside the step (t, t + dt]; what a node cannot hold is returned.
std::vector<FrontSpill> PourFrontInflow(Fill3DState& state, const std::vector<double>& inflow, double t, double dt,
                                        double carried, double flow);

// --- Melt viscosity and heat transfer ---

/// Viscosity at the melt temperature, Pa·s: the fluidity table with the thermal model, else the
/// setup's callback; the shear rate is raised to 0.001 1/s; a result not finite and > 0 gives 1000.
double MeltViscosityAtShear(const Fill3DState& state, double shearRate);
/// Viscosity of one tet, Pa·s, from the mean temperature of its melt-holding vertices, the frozen
/// skin multiplier and the cap.
double ElementViscosity(const Fill3DState& state, size_t tet, double shearRate);
/// Temperature (K) of the melt arriving at a front node.
double InflowTemperature(const Fill3DState& state, size_t node);
/// Mixes `volume` mm^3 of melt at `temperature` K into a node (thermal model only).
void AccumulateNodeAverage(Fill3DState& state, size_t node, double volume, double temperature);
/// Frozen skin as reported, mm: 1e6 below the no-flow temperature, min(1000, skin) at a wall
/// node, else 0.
double FrozenSkinValue(const Fill3DState& state, size_t node);
/// What the linear solve of one temperature step did.
struct TemperatureStepStatus {
    /// The solve failed or gave values that are not finite: the temperatures are those from
    /// before the step, and the run cannot go on as if it had been solved.
    bool brokeDown = false;
    /// The solve stopped at its iteration cap short of the tolerance; the values it reached
    /// were taken.
    bool stoppedShort = false;
    int32_t iterations = 0;
    /// ||b - A x|| / ||b||.
    double residual = 0.0;
    /// The solver's own words when it failed.
    std::string message;
};

/// One implicit temperature step from t to t + dt over the filled nodes, then the frozen skin and
/// the viscosity multipliers. `heating`: shear heating (fill). `packing`: inlet nodes are unknowns
/// and inlet inflow brings melt at the melt temperature.
TemperatureStepStatus SolveFilledRegion(Fill3DState& state, double dt, double t, bool heating, bool packing);

/// Says in `result` what a temperature step's solve did wrong: a broken-down solve's details as a
/// caution (true returned: the caller ends the run or the packing with kTemperatureSolveBrokeDown),
/// a solve stopped short of its tolerance as a caution once per run (false: the run goes on).
bool TemperatureStepFailed(const TemperatureStepStatus& status, Fill3DResult& result);
inline constexpr char kTemperatureSolveBrokeDown[] = "The temperature solve broke down.";

/// x with erf(x) = theta for theta in [0, 0.999999], by Newton's method.
double InverseErf(double theta);
/// Sub-grid wall heat-transfer coefficient, W/(m^2 K), of a node of length scale `lengthScale`
/// (mm) after `contactTime` s of contact: k / sqrt(pi a t) while the thermal layer is thin,
/// tending to 4 k / ls once it spans the node. k in W/(m K), a in m^2/s.
double WallHeatTransferCoefficient(double conductivity, double diffusivity, double lengthScale, double contactTime);
/// Frozen skin of every node at time tEnd (part of the temperature step): the no-flow
/// isotherm of a semi-infinite solid from the wall into the node's core.
void UpdateFrozenSkin(Fill3DState& state, double tEnd);
/// Viscosity multiplier of every tet from the frozen skin of its vertices.
void UpdateViscosityMultipliers(Fill3DState& state);

}  // namespace Flow3D
