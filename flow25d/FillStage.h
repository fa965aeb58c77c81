#pragma once
// The fill stage of the Hele-Shaw run and its entry RunMidplaneFill. The stage state stays open so
// that packing and cooling continue from it.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "flow25d/FillPressureSolver.h"
#include "flow25d/FlowModel.h"
#include "flow25d/FlowResult.h"

/// A melt flux of the thermal step: from a filled node, with the layer shares of its segment or element.
struct FillFlux {
    int32_t from = -1;
    int32_t to = -1;
    double rate = 0.0;  ///< mm³/s
    const double* share = nullptr;
};

/// What the isothermal viscosity update of one element reads and keeps besides its shape-function
/// gradients, packed: the pass over the active elements on every iteration streams these and the
/// gradients instead of the whole element records.
struct IsothermalElement {
    std::array<int32_t, 3> nodes{-1, -1, -1};
    /// 1: the conductance is the one the viscosity gives; 2: the element's previousConductance equals it.
    int32_t flags = 0;
    double thickness = 0.0;             ///< mm
    double viscosity = 0.0;             ///< Pa·s
    double conductance = 0.0;
    /// Pa·s: the viscosity the conductance stands for, thickness³ / (12 conductance).
    double conductanceViscosity = 0.0;
};

/// Per-node state and scalars of the fill stage; per-node arrays follow the model's node numbers,
/// layer rows are node × layers (K, W/m³, mm³/s per layer).
struct FillState {
    std::vector<uint8_t> filled;
    std::vector<double> filledVolume;  ///< mm³
    std::vector<double> fillTime;      ///< s; -1 not yet
    std::vector<double> pressure;      ///< Pa, last solve; 0 unfilled
    std::vector<double> frontInflow;   ///< mm³/s
    /// Temperatures held (the inlet stands for the machine's melt supply).
    std::vector<uint8_t> source;
    std::vector<uint8_t> temperatureValid;
    std::vector<double> frontTemperature;  ///< K
    std::vector<int32_t> visitStamp;
    int32_t visitCounter = 0;
    std::vector<double> temperatures;
    /// Per node and layer, the viscous heating of the last conductance update, W/m³ of the layer.
    std::vector<double> heating;
    std::vector<double> outflow;
    std::vector<double> frontInflowVolume;
    std::vector<double> frontInflowHeat;
    /// Thermal: front nodes the melt reached at or below the no-flow temperature; they take no more.
    std::vector<uint8_t> frozenFront;

    double time = 0.0;
    double filledVolumeTotal = 0.0;  ///< Vf
    double totalVolume = 0.0;        ///< V
    double injectedVolume = 0.0;
    double injectedBeforeLastStep = 0.0;
    double lastStepStart = 0.0;
    double injectionWork = 0.0;  ///< J
    int32_t filledCount = 0;
    int32_t stepCount = 0;
    double previousInletPressure = -1.0;
    double peakInletPressure = 0.0;
    /// Pa: over every step, the ones after the switch-over too.
    double fillPeakInletPressure = 0.0;
    /// s: start of the first step the pressure limit scaled; -1 never.
    double limitedFrom = -1.0;
    double inletPressure = 0.0;
    bool switchOverCaptured = false;
    std::vector<double> switchOverPressure;
    double switchOverTime = 0.0;
    double switchOverInletPressure = 0.0;
    double effectiveFlowRate = 0.0;
    double pressureLimit = 0.0;  ///< Pa; 0 none
    /// The 400 MPa ceiling of a thermal run without a machine limit is in force.
    bool ceiling = false;
    /// Whether an element's conductance changed since the last pressure solve.
    bool elementConductancesMoved = true;
    double switchOverFraction = 0.0;
    double progressShare = 1.0;

    /// Per feed edge: largest wall shear rate over the fill, and of the current iteration.
    std::vector<double> edgeMaxShear;
    std::vector<double> edgeIterationShear;
    double elementIterationShear = 0.0;
    double maxShearRate = 0.0;

    std::vector<int32_t> newlyFilled;
    /// Unfilled nodes next to filled ones, in node order, and their flags.
    std::vector<int32_t> front;
    std::vector<uint8_t> inFront;
    /// Active elements (those with a filled corner), in element order.
    std::vector<int32_t> activeElements;
    /// Per element, isothermal runs only: its record for the viscosity update, the element's own
    /// fields kept equal to it.
    std::vector<IsothermalElement> isothermalElements;
    std::vector<int32_t> fullStack;
    std::vector<double> averageRow;

    // Buffers of the thermal step, kept across steps.
    std::vector<FillFlux> fluxes, elementFluxes;
    std::vector<int32_t> inflowIndex, inflowSources, inflowAt, advanceNodes;
    std::vector<double> inflowRates;
    std::vector<const double*> inflowShareRows;
    /// Per element, its place in the list the element fluxes follow; -1 when not listed.
    std::vector<int32_t> elementPlace;
    /// Per node, its through-thickness column's coefficients (see LayerGrid::AdvanceNodeTemperatures).
    LayerColumns columnGeometry;
    /// Per element (rows of active ones current), the viscous heat it hands to each receiving corner, per layer.
    std::vector<double> elementHeat;

    FlowFrameContext frames;
    FillPressureSolver solver;
};

struct FillRunOptions {
    FillSolveMode solveMode = FillSolveMode::Incremental;
    /// Receives the pressure solver's counters when set.
    FillSolveStats* stats = nullptr;
    /// Receives the wall time of the packing and cooling stage (s) when set.
    double* packSeconds = nullptr;
    /// Residual share at which the iterative solves stop, when above 0 (else the solver's own).
    double solveTolerance = 0.0;
};

/// Shear- and temperature-dependent relaxation of one segment's or element's layer fluidities.
void RelaxLayerFluidity(const FluidityTable& table, const LayerGrid& grid, double* fluidity,
                        const double* temperatures, int cylindrical, double size, double pressureGradient);

/// Mean layer temperatures of the listed filled, temperature-valid nodes (the melt temperature when
/// none is), into the state's buffer, which the next call overwrites.
const double* AverageLayerTemperatures(FillState& state, const FlowModel& model, const int32_t* nodes, int count);
/// The same into a caller's row of `layers` values; safe to call from several threads.
void AverageLayerTemperaturesInto(const FillState& state, const FlowModel& model, const int32_t* nodes, int count,
                                  double* out);

/// The rows LayerGrid::AdvanceNodeTemperatures reads from the state's fluxes (`fluxes`, the segments',
/// then `elementFluxes`, three per element of `listed`, every element when null, `from` -1 for none):
/// inflows and outflow rows of the nodes `receives` marks (every node when null), which must include
/// every flux's source; the other nodes' rows are left as they are. Each node's rows add up in the
/// order of that list, segments first. elementInflowsCounted: the state's `inflowIndex` already holds
/// at v + 1 the count of element fluxes into each node v that `receives` marks, zero elsewhere.
void GatherThermalFluxes(const FlowModel& model, FillState& state, const std::vector<int32_t>* listed,
                         const std::vector<uint8_t>* receives, bool elementInflowsCounted = false);

/// Starts the stage: only the inlet filled.
void InitFillState(FillState& state, const FlowModel& model, const HeleShawSetup& setup, FlowResult& result,
                   FillSolveMode mode);
/// Runs the fill steps. False when a pressure solve failed (the run ends, `valid` stays false).
bool RunFillStage(FlowResult& result, FlowModel& model, FillState& state, const HeleShawSetup& setup);
/// Writes the post-fill figures into the result.
void WriteFillResults(FlowResult& result, const FlowModel& model, FillState& state, const HeleShawSetup& setup,
                      const FeedNetwork& network);

/// The Hele-Shaw 2.5D run over the feed network and one midplane per moulded part.
FlowResult& RunMidplaneFill(FlowResult& result, const FeedNetwork& network, const std::vector<Midplane>& midplanes,
                            const HeleShawSetup& setup, const FillRunOptions& options = {});
