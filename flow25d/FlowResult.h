#pragma once
// Outcome of the Hele-Shaw 2.5D run: flags and texts, per-part node fields, per-feed-node and
// per-feed-edge values, summary figures, time series and playback frames. Times s, pressures MPa,
// temperatures °C, shares percent, volumes mm³, areas mm², masses g, work and heat J.
// Part vectors follow the midplane's node numbers; feed vectors the FeedNetwork's indices.

#include <cstdint>
#include <string>
#include <vector>

struct LayerGrid;

enum class FlowFramePhase : int32_t {
    Fill = 0,
    Packing = 1,  ///< packing pressure held
    Cooling = 2,  ///< after the pressure is released
};

struct FlowFrame {
    float time = 0.0f;          ///< absolute s
    float fillFraction = 0.0f;  ///< filled / total volume; 1 in packing frames
    float inletPressureMPa = 0.0f;  ///< applied packing pressure in packing frames
    int32_t phase = 0;          ///< FlowFramePhase
};

struct FeedEdgeResult {
    /// 1 when the edge was split into feed segments.
    int32_t inMeltPath = 0;
    /// Largest wall shear rate of its segments over the fill (1/s).
    float maxShearRate = -1.0f;
    /// Thermal: largest frozen share over its interior segment nodes at the end of the fill.
    float maxFrozenPercent = -1.0f;
    /// Thermal: melt temperature at the end that filled later (b on equal times).
    float frontTemperatureC = -1.0f;
    /// Packed: absolute time its gate monitor froze.
    float freezeTime = -1.0f;
};

struct FlowPartResult {
    int32_t partIndex = -1;
    std::string name;
    /// Some feed connection enters the part.
    bool fed = false;
    /// Per node; -1 never filled.
    std::vector<float> fillTimes;
    /// Per node, at switch-over.
    std::vector<float> pressuresMPa;
    float minFillTime = -1.0f;
    float maxFillTime = -1.0f;
    float filledPercent = 0.0f;
    float maxPressureMPa = 0.0f;
    /// Midplane node of each feed connection, in connection order.
    std::vector<int32_t> entryNodes;
    /// x-z distance (mm) from each connection's feed node to its entry node.
    std::vector<float> entryOffsets;
    /// Thermal, per node: melt temperature when filled; 0 without one.
    std::vector<float> frontTemperaturesC;
    /// Thermal, per node: frozen share at the end of the fill; -1 without one.
    std::vector<float> frozenPercents;
    /// Thermal, per node: thickness average at the end of the fill; -1 without one.
    std::vector<float> meanTemperaturesC;
    float minFrontTemperatureC = 0.0f;
    float maxFrontTemperatureC = 0.0f;
    float maxFrozenPercent = 0.0f;
    /// Node-volume weighted.
    float meanFrozenPercent = 0.0f;
    /// Per frame, per node.
    std::vector<std::vector<float>> framePressureMPa;
    /// Thermal: per frame, per node, thickness average.
    std::vector<std::vector<float>> frameTemperatureC;
    /// Thermal: per frame, per node.
    std::vector<std::vector<float>> frameFrozenPercent;
    /// Packed, per node: volumetric shrinkage at room temperature.
    std::vector<float> shrinkagePercents;
    /// Packed, per node: absolute time cooled to the ejection temperature; -1 never.
    std::vector<float> ejectionTimes;
    float meanShrinkagePercent = 0.0f;
    float minShrinkagePercent = 0.0f;
    float maxShrinkagePercent = 0.0f;
    /// Packed: latest node ejection time; -1 when some node never cooled.
    float partEjectionTime = -1.0f;
    float mass = 0.0f;  ///< g, packed
};

struct FlowResult {
    /// Got through the set-up and wrote results (also after a short shot, stall, step limit or cancel).
    bool valid = false;
    /// Every model node filled.
    bool filled = false;
    /// Ended early: short shot, stalled front or step limit.
    bool stopped = false;
    bool cancelled = false;
    /// Some fill step was scaled down to the pressure limit.
    bool pressureLimited = false;
    std::string message;
    /// One per input midplane, in input order.
    std::vector<FlowPartResult> parts;
    /// Per feed node: fill time of its model node; -1 without one or never filled.
    std::vector<float> feedNodeFillTime;
    /// Per feed node: switch-over pressure.
    std::vector<float> feedNodePressureMPa;
    /// Thermal only: melt temperature when the node filled.
    std::vector<float> feedNodeFrontTemperatureC;
    /// Thermal only: frozen share at the end of the fill.
    std::vector<float> feedNodeFrozenPercent;
    std::vector<FeedEdgeResult> feedEdges;
    bool thermal = false;
    float meltTemperatureC = 0.0f;
    /// Wall contact temperature used as boundary.
    float contactTemperatureC = 0.0f;
    float minFrontTemperatureC = 0.0f;
    float maxFrontTemperatureC = 0.0f;
    float maxFrozenPercent = 0.0f;
    /// Largest wall shear rate of a midplane element during the fill (1/s).
    float maxShearRate = 0.0f;
    float injectionWork = 0.0f;   ///< J, thermal
    /// J, thermal: heat of the filled melt relative to the melt temperature.
    float meltHeatChange = 0.0f;
    float flowRate = 0.0f;        ///< mm³/s, total volume / target fill time
    float feedVolume = 0.0f;
    float partVolume = 0.0f;
    /// Time the last node filled, or the time reached.
    float fillTime = 0.0f;
    /// Highest inlet pressure up to and including the switch-over step.
    float peakPressureMPa = 0.0f;
    /// Highest inlet pressure of the whole fill, after the switch-over too. The machine
    /// limit acts on the inlet pressure, so a limited fill peaks at the limit here.
    float fillPeakPressureMPa = 0.0f;
    /// Time the limit first slowed the fill; -1 when it never did.
    float pressureLimitedFrom = -1.0f;
    float switchOverPressureMPa = 0.0f;
    float switchOverTime = 0.0f;
    /// The largest cavity load the clamp must hold, tonnes-force: Σ part-node pressure ×
    /// projected node area at the switch-over, at the end of the fill or in any packing step.
    float clampForceTonnes = 0.0f;
    float projectedArea = 0.0f;   ///< mm², on x-z
    /// (filled − injected) × 100 / injected.
    float volumeBalancePercent = 0.0f;
    /// Per fill step (time at its start), then per packing step (absolute).
    std::vector<float> seriesTime;
    std::vector<float> seriesPressureMPa;
    std::vector<float> seriesFillFraction;
    /// Fill frames first.
    std::vector<FlowFrame> frames;
    bool packed = false;
    std::string packMessage;
    float packPressureMPa = 0.0f;
    float holdTime = 0.0f;
    bool gatesFrozen = false;
    float gateFreezeTime = -1.0f;
    bool ejectable = false;
    float ejectionTime = -1.0f;
    float endTime = 0.0f;
    float partMass = 0.0f;    ///< g
    float packedMass = 0.0f;  ///< g
    float packResidualPercent = 0.0f;
    float packMassBalancePercent = 0.0f;
    std::vector<float> packSeriesTime;
    std::vector<float> packSeriesPressureMPa;
    std::vector<float> packSeriesMaxPressureMPa;
    int32_t packSteps = 0;
    int32_t packSolves = 0;
    /// Packing steps whose active set was still changing when the pass limit stopped it.
    int32_t packUnsettledSteps = 0;
    int32_t fillSteps = 0;
    /// Pressure variables of the model: part, feed and segment nodes.
    int32_t nodeCount = 0;
    /// Fill pressure solves, all Picard iterations.
    int32_t fillSolves = 0;
    std::vector<std::string> warnings;

    FlowResult() = default;
    ~FlowResult() = default;
};

/// What frame capture reads of the run. Per-node arrays follow the model's node numbers;
/// temperatures are node × layer rows in kelvin.
struct FlowFrameContext {
    FlowResult* result = nullptr;
    /// Per result part: first model node of its block, -1 for a part that is not fed.
    const std::vector<int32_t>* partOffsets = nullptr;
    /// Per result part: its midplane's node count.
    const std::vector<int32_t>* partNodeCounts = nullptr;
    const std::vector<double>* pressures = nullptr;  ///< Pa
    const std::vector<uint8_t>* filled = nullptr;
    const std::vector<double>* temperatures = nullptr;
    const std::vector<uint8_t>* temperatureValid = nullptr;
    const LayerGrid* grid = nullptr;
    int32_t layers = 0;
    const std::vector<uint8_t>* cylindrical = nullptr;
    double wallTemperature = 0.0;    ///< K
    double noFlowTemperature = 0.0;  ///< K
    double time = 0.0;
    double filledVolume = 0.0;
    double totalVolume = 0.0;
    bool thermal = false;
    double nextCaptureTime = 0.0;
    double captureInterval = 0.0;
    int32_t fillFrameBudget = 0;
    /// Packing: node pressures (Pa), first packing frame, packing frame budget.
    const std::vector<double>* packPressures = nullptr;
    int32_t firstPackFrame = 0;
    int32_t packFrameBudget = 0;
};

/// Appends a fill frame at the context's time; thins the frames to every other one (and doubles
/// the interval) when more than 3 × the fill budget are held.
void CaptureFillFrame(FlowFrameContext& context, double inletPressure);
/// Appends a packing or cooling frame; keeps at most 2 × the packing budget + 1 from the first
/// packing frame on, always with the newest.
void CapturePackFrame(FlowFrameContext& context, double time, double appliedPressure, int32_t phase);
