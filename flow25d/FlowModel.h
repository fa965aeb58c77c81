#pragma once
// The one network of pressure nodes the Hele-Shaw run fills: part midplane nodes (one block per
// fed part), feed nodes on the melt path and the interior nodes of the feed segments, joined by
// 1D feed segments and linear midplane triangles. Units: mm, mm³, Pa, Pa·s, K, s; conductances
// mm³/(Pa·s), so conductance × pressure difference is a flow in mm³/s.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "flow25d/FeedNetwork.h"
#include "flow25d/HeleShawSetup.h"
#include "flow25d/LayerGrid.h"
#include "flow25d/Midplane.h"
#include "flow25d/melt/MeltModels.h"

struct FlowResult;

/// One 1D element of a melt-carrying feed edge.
struct FeedSegment {
    int32_t a = -1;
    int32_t b = -1;
    double flowFactor = 0.0;  ///< mm⁴, the edge section's
    double length = 0.0;      ///< mm
    ChannelSection section;
    int32_t edgeIndex = -1;
    uint8_t cylindrical = 1;
    /// Circle radius or half the smaller rectangle side, at least 0.01 mm.
    double size = 0.0;
    double widthFactor = 1.0;
    double viscosity = 0.0;  ///< Pa·s, isothermal runs
    double conductance = 0.0;
    /// Conductance the last pressure solve used.
    double previousConductance = 0.0;
    /// One of its ends is filled.
    bool active = false;

    FeedSegment() = default;
};

/// mm: the thinnest gap the model resolves; the thermal columns take half of it each side as their
/// floor. A midplane thinner than this (a tapering rim, a sliver of the footprint) carries too little
/// melt for its shear rate to be a figure of the part.
inline constexpr double kSmallestModelGap = 0.05;

/// One triangle of a part midplane.
struct MidplaneElement {
    std::array<int32_t, 3> nodes{-1, -1, -1};
    /// Linear-triangle stiffness for unit conductance, row by row.
    std::array<double, 9> stiffness{};
    double thickness = 0.0;  ///< mm, mean of the corners'
    double volume = 0.0;     ///< mm³
    double viscosity = 0.0;  ///< Pa·s, isothermal runs
    /// Per unit stiffness.
    double conductance = 0.0;
    double previousConductance = 0.0;
    bool active = false;
    int32_t activationStep = -1;

    MidplaneElement() = default;
};

/// One gate (or direct-injection sprue end) entering a part midplane.
struct FlowConnection {
    int32_t feedNode = -1;
    int32_t part = -1;       ///< index into the midplane list
    int32_t entryNode = -1;  ///< midplane node
};

/// What the conductance operations need of one list of segments or elements.
struct FlowAssemblyContext {
    const std::vector<FeedSegment>* segments = nullptr;
    const std::vector<MidplaneElement>* elements = nullptr;
    const LayerGrid* grid = nullptr;
    /// Per item, `layers` fluidities (1/(Pa·s)).
    const std::vector<double>* fluidity = nullptr;
    int32_t layers = 0;

    void Init(const std::vector<FeedSegment>& list, const LayerGrid& layerGrid, const std::vector<double>& rows,
              int32_t layerCount);
    void Init(const std::vector<MidplaneElement>& list, const LayerGrid& layerGrid, const std::vector<double>& rows,
              int32_t layerCount);
    double SegmentConductance(int32_t k) const;
    double ElementConductance(int32_t k) const;
};

struct FlowModel {
    int32_t nodeCount = 0;
    int32_t inlet = -1;  ///< model node of the sprue inlet
    bool thermal = false;
    double flowRate = 0.0;     ///< mm³/s
    double totalVolume = 0.0;  ///< mm³, part + feed

    // Per node.
    std::vector<double> volume;         ///< mm³
    /// mm³: the share of volume that belongs to feed segments; at a part node, the end of the gate
    /// or sprue that enters the part there.
    std::vector<double> feedVolume;
    std::vector<double> projectedArea;  ///< mm², x-z
    std::vector<uint8_t> cylindrical;
    std::vector<double> halfThickness;  ///< mm
    std::vector<uint8_t> partNode;
    /// Sorted neighbour lists, compressed: neighbours of i are adjacency[adjacencyStart[i] .. [i + 1]).
    std::vector<int32_t> adjacencyStart;
    std::vector<int32_t> adjacency;
    /// Elements touching each node, compressed the same way, in element order.
    std::vector<int32_t> nodeElementStart;
    std::vector<int32_t> nodeElements;

    std::vector<FeedSegment> segments;
    std::vector<MidplaneElement> elements;
    /// Per element, the gradient of each corner's shape function (1/mm). Apart from the element
    /// records: the passes that assemble conductances stream those without them.
    std::vector<std::array<std::array<double, 3>, 3>> elementGradients;

    std::vector<FlowConnection> connections;
    /// Per midplane: first model node of its block, -1 when not fed.
    std::vector<int32_t> partOffsets;
    std::vector<int32_t> partNodeCounts;
    /// Per feed node: its model node, -1 for none.
    std::vector<int32_t> feedNodeNumber;
    /// Per model node: the feed edge of a segment-interior node, -1 otherwise.
    std::vector<int32_t> interiorEdge;

    // Thermal set-up (thermal runs only).
    LayerGrid grid;
    int32_t layers = 0;
    FluidityTable fluidityTable;
    double meltTemperature = 0.0;     ///< K
    double mouldTemperature = 0.0;    ///< K
    double noFlowTemperature = 0.0;   ///< K
    double wallTemperature = 0.0;     ///< K
    double heatCapacity = 0.0;        ///< ρc, J/(m³·K)
    double conductivity = 0.0;        ///< W/(m·K)
    /// Per node, half-thickness in metres.
    std::vector<double> halfThicknessMetres;
    /// Per segment and per element, `layers` fluidities and flow shares.
    std::vector<double> segmentFluidity;
    std::vector<double> segmentShares;
    std::vector<double> elementFluidity;
    std::vector<double> elementShares;
};

/// Radius-or-half-side, hydraulic width factor and tube flag of a feed section.
void SegmentHydraulics(const ChannelSection& section, uint8_t& cylindrical, double& size, double& widthFactor);
/// Appends j to i's list and i to j's.
void AddAdjacency(std::vector<std::vector<int32_t>>& lists, int32_t i, int32_t j);

/// Resets the result, checks the inputs and builds the model with its first conductances. False,
/// with the result's message set and `valid` false, when the run cannot start.
/// |∇p| over one element from its corners' pressures and shape-function gradients (MPa/mm).
inline double ElementGradient(const std::array<int32_t, 3>& nodes, const std::array<std::array<double, 3>, 3>& gradients,
                              const std::vector<double>& p)
{
    double g[3] = {0, 0, 0};
    for (size_t i = 0; i < 3; ++i) {
        const double pi = p[static_cast<size_t>(nodes[i])];
        for (size_t c = 0; c < 3; ++c)
            g[c] += pi * gradients[i][c];
    }
    return std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
}

bool AssembleFlowModel(FlowResult& result, const FeedNetwork& network, const std::vector<Midplane>& midplanes,
                       const HeleShawSetup& setup, FlowModel& model);
