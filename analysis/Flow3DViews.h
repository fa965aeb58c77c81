#pragma once
// The 3D result views as drawing records: the visible tet faces of the page's mesh, cut by an
// optional section plane and sorted into colour groups, with the legend and the timeline the
// results bar shows. The panel hands them to its canvas and bar; tests read them directly.

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "analysis/ResultsBar.h"
#include "flow3d/Fill3DRecords.h"
#include "scene/OverlayRecords.h"

class PreviewState;

/// Sim Viewer entries of the 3D views.
inline constexpr int kFirst3DView = 17;
inline constexpr int kLast3DView = 24;
inline bool IsFlow3DView(int entry) { return entry >= kFirst3DView && entry <= kLast3DView; }

enum class Flow3DColouring { Mesh, Quality, Boundary, Result };

/// The section and colouring controls as the user left them.
struct Flow3DViewControls {
    /// Sim Viewer entry, 17 to 24.
    int entry = 17;
    /// "Mesh", "Quality", "Boundary" = 0, 1, 2; -1 without the choice.
    int colourChoice = 0;
    /// "Off", "X", "Y", "Z" = 0..3; -1 without the choice.
    int sectionAxis = 0;
    /// 0..1000; -1 without the slider (the middle).
    int slider = 500;
    bool flip = false;
    /// The canvas holds the shot overlay the view replaces.
    bool hasShotOverlay = true;
    /// The results bar's position after the timeline was loaded (frame count = end state).
    int barPosition = -1;
};

struct Flow3DView {
    /// False: the canvas's result view goes off and the bar is reset.
    bool drawn = false;
    Flow3DColouring colouring = Flow3DColouring::Mesh;
    /// x, y, z, nx, ny, nz; three unshared vertices per face.
    std::vector<float> vertices;
    std::vector<ResultGroup> groups;
    size_t faceCount = 0;
    LegendSpec legend;
    /// Edges over the faces (not for result fields, not in wireframe).
    bool edges = false;
    /// Entries 18 to 22 play a timeline.
    bool timeline = false;
    /// -1 the end state.
    int shownFrame = -1;
    float shownTime = std::numeric_limits<float>::infinity();
};

/// The fill's timeline for the bar; its id follows the run counter.
FlowTimeline BuildFlow3DTimeline(const PreviewState& state);
/// The snapshot on show at a frame: the last saved at or before it, else the fallback (the
/// last snapshot when packed).
const std::vector<float>& FindFrameSnapshot(const std::vector<std::vector<float>>& snapshots,
                                            const std::vector<float>& fallback, bool packed, int frame,
                                            const std::vector<Fill3DFrame>& timeline);
Flow3DView BuildFlow3DView(const PreviewState& state, const Flow3DViewControls& controls, bool wireframe);

/// Which section controls are on for an entry and a mesh.
struct Flow3DSectionState {
    bool shown = false;
    bool panelEnabled = false;
    bool sliderEnabled = false;
    bool colourEnabled = false;
};
Flow3DSectionState Flow3DSectionControls(int simView, bool meshUsable, int sectionAxis);
