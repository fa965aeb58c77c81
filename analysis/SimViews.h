#pragma once
// The Sim Viewer's views as drawing records: which of the canvas's result view,
// polylines and the results bar a view change keeps or clears, and the colour groups of
// each view. UpdateDraftOverlay applies them to the canvas and the bar.

#include <cstdint>
#include <vector>

#include "analysis/DraftCheck.h"
#include "analysis/ResultsBar.h"
#include "flow25d/FeedNetwork.h"
#include "flow25d/FlowMesh.h"
#include "geometry/Mesh.h"
#include "scene/OverlayRecords.h"

/// The Sim Viewer entries; the value is the entry's index.
enum class SimView : int32_t {
    None = 0, Draft, TravelA, TravelB, Thickness, Network, MidplaneGap, FillTime, Pressure, FrontTemp, FrozenLayer,
    MeltTemp, WeldsAirTraps, PackShrinkage, CoolingEject, WarpDeflection, WarpShape, Mesh3D, FillTime3D, Pressure3D,
    MeltTemp3D, FrontTemp3D, Frozen3D, Shrinkage3D, Cooling3D
};
inline bool IsVolumeView(int view) { return view >= 17 && view <= 24; }
inline bool IsMidplaneView(int view) { return view >= 6 && view <= 16; }

/// What a view change does before its view draws.
struct OverlayStep {
    /// The bar position goes back to the end state (entering or leaving the 3D group).
    bool resetFrame = false;
    bool hidePolylines = false;
    /// Timeline and legend cleared.
    bool resetBar = false;
    /// "None": the result view off, and nothing is drawn.
    bool clearOnly = false;
};
OverlayStep PlanOverlayStep(int view, int lastView);

/// The "Draft (ray)" colours: back-draft, fail, warn (unlit) and pass (shaded); each
/// triangle by the smallest angle among the facets of its key (triangle number + 1).
std::vector<ResultGroup> BuildDraftViewGroups(const DraftDataCache& cache, const DraftCheckSettings& settings);

/// Twelve sets: sprue, runner, sub-runner, gate, vent and link edges, unreached melt
/// edges in red (with per-node pressures, negative = not reached), then part, inlet,
/// gate-mouth, vent and other nodes as points.
std::vector<PolylineSet> BuildFeedNetworkPolylines(const FeedNetwork& network, const std::vector<float>* nodePressures);
/// Every triangle corner its own vertex with the face normal ((0, 1, 0) if degenerate).
TriMesh MakeFlatShadedMesh(const IndexedMesh& mesh);

/// The wall-thickness view: twelve ramp groups (unlit) and the unpaired group (shaded),
/// and its legend.
struct ThicknessView {
    std::vector<ResultGroup> groups;
    LegendSpec legend;
};
ThicknessView BuildThicknessView(const Flow::FlowMesh& mesh, const Flow::FlowMeshStats& stats);
/// Builds the shot's thickness mesh once per generation; true when it has triangles.
bool EnsureShotFlowMesh(PreviewState& state);
