#pragma once
// The 2.5D result views as drawing records: every part's midplane as one result mesh with
// its colour groups and value range, the field a timeline frame selects, the warp scale and
// outlines, the flow features by time, and the legend, timeline and overlays of each of the
// Sim Viewer entries 6 to 16. The panel hands them to its canvas and bar; tests read them.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "analysis/ResultsBar.h"
#include "flow25d/FlowFeatures.h"
#include "flow25d/FlowResult.h"
#include "flow25d/Midplane.h"
#include "flow25d/ShellWarpage.h"
#include "scene/OverlayRecords.h"

class PreviewState;

/// The moment a view shows.
struct FlowMoment {
    /// -1 the end state.
    int frame = -1;
    /// s; +inf at the end state.
    float time = std::numeric_limits<float>::infinity();
    /// The result is packed and has frames: its end state is the ejection, else the end of fill.
    bool packed = false;
    bool EndState() const { return frame < 0; }
};
FlowMoment FlowMomentAt(const FlowResult& result, int currentFrame);

/// Per part, the values to colour (null for none).
using MidplaneValueGetter = std::function<const std::vector<float>*(size_t part)>;
/// Per part and node.
using MidplaneNodeTest = std::function<bool(size_t part, size_t node)>;

/// Vertex array (x, y, z, nx, ny, nz per midplane node, midplanes one after another),
/// the fourteen colour groups and the value range the ramp spans.
struct MidplaneResultMesh {
    std::vector<float> vertices;
    std::vector<ResultGroup> groups;
    float lo = 0.0f;
    float hi = 1.0f;
};

/// Groups 0 to 11 the ramp (unlit), 12 steep walls, 13 not shown (shaded); with a fixed
/// colour every shown triangle goes to group 0 in that colour (shaded). A value list is
/// used only with one value per node; `positions`, when given, replaces the node positions
/// of each midplane whose list has one position per node.
MidplaneResultMesh BuildMidplaneResultMesh(const std::vector<Midplane>& midplanes, const MidplaneValueGetter& values,
                                           const MidplaneNodeTest& shown, const MidplaneNodeTest& inRange,
                                           bool steepWalls, std::optional<std::pair<float, float>> fixedRange = {},
                                           std::optional<Rgb01> fixedColour = {},
                                           const std::vector<std::vector<glm::vec3>>* positions = nullptr);

/// The list a part shows at a moment: null for a part missing from the result or not fed;
/// at the end state the last frame's list when packed, else the final list (null when
/// empty); at a frame that frame's list, null when the part has none for it.
const std::vector<float>* SelectFrameField(const FlowResult& result, const FlowMoment& moment, size_t part,
                                           std::vector<std::vector<float>> FlowPartResult::*frameLists,
                                           std::vector<float> FlowPartResult::*finalList);

/// The node's fill time exists and lies in 0..t.
bool ReachedAt(const FlowResult& result, size_t part, size_t node, float t);

// --- Warp views ---
/// The warpage record of a midplane, when it is valid and has a vector per node.
const WarpagePart* ValidWarpagePart(const WarpageResult& warpage, const std::vector<Midplane>& midplanes, size_t part);
/// The drawing scale of the displacements: the largest one at about 6 % of the largest
/// part, rounded down to 1, 2 or 5 times a power of ten, never below 1.
float WarpDrawScale(const WarpageResult& warpage, const std::vector<Midplane>& midplanes, bool shapeChange);
/// Node positions plus scale × displacement for midplanes with a valid record.
std::vector<std::vector<glm::vec3>> WarpedPositions(const WarpageResult& warpage, const std::vector<Midplane>& midplanes,
                                                    bool shapeChange, float scale);
/// Edges of exactly one triangle, at the undeformed positions, as line pairs.
PolylineSet BuildMidplaneOutlines(const std::vector<Midplane>& midplanes);

/// Meld lines, weld lines, unvented and vented last-to-fill points and air traps formed
/// by t, in that order; only the sets that received points.
std::vector<PolylineSet> BuildFlowFeaturePolylines(const FlowFeatureSet& features,
                                                   const std::vector<Midplane>& midplanes, float t);

// --- The views ---
/// Everything but the midplanes is in place for the entry (6 to 16).
bool MidplaneViewHasResult(const PreviewState& state, int view);
/// BuildMidplanes would build afresh (the busy cursor's cue).
bool MidplanesWouldRebuild(const PreviewState& state, const std::optional<std::string>& areaText);
/// Entry conditions, building or reusing the midplanes (a new target area discards the
/// result); false: the view draws nothing.
bool PrepareMidplaneView(PreviewState& state, int view, const std::optional<std::string>& areaText);
/// The fill views 7 to 12 of a result with frames play the result's timeline.
bool MidplaneViewPlays(const PreviewState& state, int view);
FlowTimeline BuildFlow25Timeline(const PreviewState& state, int view);

struct MidplaneView {
    MidplaneResultMesh mesh;
    LegendSpec legend;
    /// Empty: the polylines are hidden.
    std::vector<PolylineSet> polylines;
    bool timeline = false;
    FlowTimeline timelineSpec;
    FlowMoment moment;
};
/// The view at the state's currentFrame; call after PrepareMidplaneView returned true.
MidplaneView BuildMidplaneView(const PreviewState& state, int view);
