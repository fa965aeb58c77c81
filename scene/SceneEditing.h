#pragma once
// Editing the placed parts by hand: moving the selection with a select-mode drag,
// deleting the selected parts with what hangs on them, and the in-canvas clipboard.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>
#include <glm/vec3.hpp>

#include "scene/Camera.h"
#include "scene/FeatureRecords.h"
#include "scene/GridSettings.h"
#include "scene/SceneObject.h"
#include "scene/ToolModes.h"

/// Mean position of the selected parts with valid indices; (0, 0, 0) when none.
glm::vec3 SelectionCentroid(const std::vector<SceneObject>& parts, const std::vector<int32_t>& selection);

/// World motion of the selection for a mouse step (dx, dy pixels, y down): along the
/// horizontal screen right and the horizontal forward, 0.0015 of the camera distance
/// per pixel. Dragging up moves away from the viewer, or toward it when the eye is below
/// the parting plane.
glm::vec3 SelectDragDelta(const Camera& camera, float dx, float dy);

/// One motion step of a select-mode drag. The first step of a drag (dragged false)
/// puts the anchor on the centroid. The anchor follows the hand unsnapped; with `snap`
/// the centroid goes to the grid point nearest to it.
void SelectDragStep(std::vector<SceneObject>& parts, const std::vector<int32_t>& selection, const Camera& camera,
                    float dx, float dy, bool snap, const GridSettings& grid, bool& dragged, glm::vec3& anchor);

/// What a delete removed.
struct DeletedBodies {
    int32_t bodies = 0;
    int32_t vents = 0;
    int32_t gates = 0;
    int32_t inserts = 0;
};

/// Releases the GPU data of what a delete removes (called before each removal).
struct DeleteReleasers {
    std::function<void(VentFeature&)> vent;
    std::function<void(GateFeature&)> gate;
    std::function<void(SceneInsert&)> insert;
    std::function<void(SceneObject&)> body;
    /// After the vents, gates and inserts of body g went and the later ones were
    /// renumbered, before g is erased.
    std::function<void(int32_t)> beforeBodyErased;
};

/// Removes the selected parts (from the highest index down) with the vents, gates and
/// inserts on them; those on later parts keep their hosts through renumbering. Runners,
/// the sprue, ejector pins and indexers are not attached to parts and stay.
DeletedBodies DeleteBodies(std::vector<SceneObject>& parts, std::vector<VentFeature>& vents,
                           std::vector<GateFeature>& gates, std::vector<SceneInsert>& inserts,
                           const std::vector<int32_t>& selection, const DeleteReleasers& release);

/// The edited feature index after a delete: -1 when the delete changed the list the mode
/// edits (vents in EditVentPath, gates in EditSubRunnerPath), since the index would now
/// name another feature; otherwise unchanged.
int32_t EditedIndexAfterDelete(ToolMode mode, int32_t editedIndex, const DeletedBodies& deleted);

/// A copied part: its mesh, source and orientation; no id, position or GPU data.
struct ClipboardBody {
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    std::string name;
    TopoDS_Shape shape;
    bool hasShape = false;
    int32_t kind = 0;
    float yawDeg = 0.0f;
    float pitchDeg = 0.0f;
    float rollDeg = 0.0f;
    float scale = 1.0f;
    bool mirrorX = false;
    bool mirrorZ = false;
};

/// The selected parts in ascending index order (invalid indices skipped).
std::vector<ClipboardBody> CopyBodies(const std::vector<SceneObject>& parts, const std::vector<int32_t>& selection);

/// A new part from a clipboard entry, at the origin.
SceneObject BodyFromClipboard(const ClipboardBody& entry);
