#pragma once
// The 3D fill's Stokes step: unknown numbering over the melt-touching part of the mesh, assembly
// into a compressed-row pattern taken from the node adjacency, the machine's rate or pressure
// condition, the linear solve and the Picard iteration on the shear-thinning viscosity. Packing
// reuses the numbering, assembly and solve with a compressibility term added.

#include <cstdint>
#include <vector>

#include "flow3d/Fill3DState.h"
#include "flow3d/StokesSolver.h"

namespace Flow3D {

/// Unknowns of one flow system, in the order velocities (3 per node, x y z together, node order),
/// node pressures (node order), feed pressures (feed-node order).
struct FlowNumbering {
    /// Per node: velocity number (unknowns 3v..3v+2), or -1.
    std::vector<int64_t> velocity;
    /// Per node: its pressure unknown, or -1.
    std::vector<int64_t> pressure;
    /// Per feed node: its pressure unknown, or -1.
    std::vector<int64_t> feed;
    int64_t velocityCount = 0;
    int64_t pressureCount = 0;
    int64_t feedCount = 0;

    int64_t FirstPressure() const { return 3 * velocityCount; }
    int64_t Size() const { return 3 * velocityCount + pressureCount + feedCount; }
};

/// What drives one flow system besides the mesh and the fields of the state.
struct FlowDrive {
    /// Pa at the machine inlet when it has no unknown (pressure limit, or the pack pressure).
    double machinePressure = 0.0;
    /// The machine delivers `injectionRate` into the machine inlet's row (rate control).
    bool rateSource = false;
    /// Per beam conductance factor (packing: frozen gates); empty means 1.
    const std::vector<double>* beamFactor = nullptr;
    /// Per node, added to the diagonal (times c^2) and to the right side (times c) of its pressure
    /// row; empty for none (the fill).
    const std::vector<double>* pressureDiagonal = nullptr;
    const std::vector<double>* pressureRhs = nullptr;
};

/// Where the time of one phase of a run went (wall-clock seconds on this rank).
struct PhaseSeconds {
    int64_t steps = 0, solves = 0, iterations = 0, builds = 0;
    /// `setup` holds `buildSetup`, the set-ups of new patterns.
    double assembly = 0.0, setup = 0.0, buildSetup = 0.0, krylov = 0.0, thermal = 0.0, total = 0.0;
};

/// Work that lives through a run: the solver, the per-step pattern and the Picard bookkeeping.
struct FlowWork {
    StokesSolver solver;
    FlowNumbering numbering;
    CsrMatrix matrix;
    std::vector<double> rhs;
    std::vector<double> solution;
    /// Per adjacency entry: the two nodes share an active tet (scratch of the pattern build).
    std::vector<uint8_t> coupled;
    /// Numbering the pattern was built for; a pattern is kept while the active tets stay.
    FlowNumbering patternNumbering;
    bool patternValid = false;
    /// Per assembled tet, in assembly order: 16 vertex pairs of 4 offsets of its entries inside
    /// their rows, recorded by the first assembly on a pattern whose rows fit 16-bit offsets.
    std::vector<int16_t> tetSlots;
    bool tetSlotsReady = false;
    bool tetSlotsFit = false;
    /// Rows of the system this rank assembles (all of them on one rank); the pattern holds no
    /// entry in the other rows.
    StokesRows rows;
    /// Per node: one of its velocity or pressure rows is this rank's.
    std::vector<uint8_t> ownNode;
    /// Scale c, Pa·s/mm: pressures enter the system as p / c.
    double scale = 1.0;
    /// Per beam: the viscosity of the last assembly, Pa·s.
    std::vector<double> beamViscosity;
    /// Machine-inlet pressure of the last solve, Pa.
    double inletPressure = 0.0;
    /// Per boundary region, mm^3/s through its inlet faces.
    std::vector<double> regionInflow;
    /// Sum of the fill solves' iterations.
    int64_t iterationTotal = 0;
    /// The run's work so far: its linear solves, and their unknowns summed.
    int64_t solveCount = 0;
    double solvedUnknowns = 0.0;
    /// Status of the last solve.
    StokesSolveStatus lastSolve;
    /// Time of the fill, the hold and the cooling, and the phase the solves count in.
    enum Phase { kFillPhase, kHoldPhase, kCoolPhase, kPhases };
    PhaseSeconds phases[kPhases];
    int phase = kFillPhase;
    /// The phases at the last traced step (TraceStep prints what each step added).
    mutable PhaseSeconds traced[kPhases];
};

/// With PLENVOX_FLOW3D_PROFILE set, the first rank prints where the run's time went.
void PrintRunProfile(const FlowWork& work);
/// At PLENVOX_FLOW3D_PROFILE=2, one line per step as well.
void TraceStep(const FlowWork& work, const char* what, double time, double dt, int64_t solvesBefore,
               int64_t iterationsBefore, double seconds);

/// Numbers the unknowns: velocities at nodes with `hasVelocity`, pressures at nodes with
/// `hasPressure`, feed pressures at connected feed nodes except `skipFeed` (-1 for none).
void NumberFlowUnknowns(const Fill3DState& state, const std::vector<uint8_t>& hasVelocity,
                        const std::vector<uint8_t>& hasPressure, int32_t skipFeed, FlowNumbering& numbering);

/// Builds the compressed-row pattern of the numbered system over the active tets (state.tetActive),
/// in this rank's rows only.
void BuildFlowPattern(const Fill3DState& state, FlowWork& work);
/// The pattern is valid and was built for the current numbering.
bool PatternFitsNumbering(const FlowWork& work);

/// Fills the pattern's values and the right side in this rank's rows from the element viscosities
/// and stabilisation of the state (tetViscosity, tau) and the scale of the work. Each entry sums
/// the same terms in the same order on any number of ranks.
void AssembleFlowSystem(const Fill3DState& state, FlowWork& work, const FlowDrive& drive);

/// Decouples the pressure unknowns of the nodes with `held` set from the rest of the assembled
/// system, in this rank's rows: their rows keep only the diagonal, with a zero right side, and
/// their columns are cleared, so the solve gives the others what it would without those unknowns
/// and 0 at them. The pattern, and with it the solver's set-up, stays that of the whole system.
void HoldPressuresAtZero(const Fill3DState& state, FlowWork& work, const std::vector<uint8_t>& held);

/// Solves the assembled system from the current fields and writes velocities, node pressures and
/// feed pressures back into the state. Returns the solver's status.
StokesSolveStatus SolveFlowSystem(Fill3DState& state, FlowWork& work, const FlowDrive& drive);

/// Front inflow W (mm^3/s per node) of the unfilled nodes from the state's velocities and
/// pressures over the active tets.
void ComputeFrontInflow(const Fill3DState& state, std::vector<double>& inflow);

/// Pressure stabilisation of a tet, tau = alpha h^2 / mu, mm^2/(Pa·s), with h^2 = 6 / sum |grad l_i|^2
/// over its barycentric gradients: a regular tet's edge, a cube's side for the six tets of a cube
/// split around its diagonal, the size across a stretched tet. The leak tau grad p makes up for
/// the part of a channel's velocity profile that linear elements miss, which goes with the spacing
/// across the channel; a size from the volume overstates it on tets stretched along the flow.
double StabilisationTau(const Fill3DState& state, size_t tet);

/// Per-tet shear rate sqrt(2 D:D) of the state's velocities.
double TetShearRate(const Fill3DState& state, size_t tet);

/// c = exp(mean ln mu_e) / mean h over the active tets.
double FlowScale(const Fill3DState& state);

/// Beam flows q = factor * flowFactor / (max(length, 0.001) mu_b) (p_A - p_B) with mu_b of the
/// last assembly.
void UpdateBeamFlows(Fill3DState& state, const FlowWork& work, const std::vector<double>* beamFactor);

/// Inflow of each boundary region through its inlet faces, mm^3/s.
void ComputeRegionInflow(const Fill3DState& state, std::vector<double>& inflow);

enum class FlowStepOutcome { Solved, NoActiveTet, BrokeDown, Cancelled };

/// One fill time step's Stokes solve with its Picard iteration (6 iterations on the first step,
/// 2 later) and the machine's mode rules. Leaves the front inflow in state.frontInflow, counts the
/// solves in `result` and raises its peak inlet pressure.
FlowStepOutcome FillFlowStep(Fill3DState& state, FlowWork& work, Fill3DResult& result, bool firstStep);

}  // namespace Flow3D
