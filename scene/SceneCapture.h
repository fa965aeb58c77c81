#pragma once
// Moving a scene in and out of a SceneState for undo and redo. A state names bodies
// by id; the bodies themselves stay in the scene or in the body store and are moved,
// never copied. Headless: the canvas hands its lists over as references and passes
// the GPU deletions in as functions, so a round trip runs without a display.

#include <cstdint>
#include <functional>
#include <vector>

#include <glm/vec3.hpp>

#include "scene/BodyStore.h"
#include "scene/FeatureRecords.h"
#include "scene/InjectionPoint.h"
#include "scene/SceneObject.h"
#include "scene/SceneState.h"
#include "scene/ToolModes.h"

/// The parts of a scene that capture and restore read and write (borrowed). The fixture
/// kind and the top-injection mode are the caller's: their types live with the fixture.
struct SceneLists {
    std::vector<SceneObject>& fixtures;
    std::vector<SceneObject>& objects;
    std::vector<SceneInsert>& inserts;
    glm::vec3& dynamicClearance;
    std::vector<InjectionPoint>& injectionPoints;
    InjectionPoint& activeInjectionPoint;
    bool& hasActiveInjectionPoint;
    bool& allowPerimeterInjection;
    SprueFeature& sprue;
    std::vector<RunnerFeature>& runners;
    std::vector<GateFeature>& gates;
    std::vector<VentFeature>& vents;
    std::vector<PointFeature>& ejectors;
    std::vector<PointFeature>& indexers;
    std::vector<int32_t>& selection;
    int32_t& nextInsertId;
    /// Some object or insert body is a mesh body.
    bool& meshToolpath;
    BodyStore& bodyStore;
    uint64_t& nextBodyId;
};

/// GPU deletions a restore needs.
struct SceneGpuFree {
    /// A body's mesh (see BodyGpuFree).
    BodyGpuFree body;
    /// One feature mesh: delete its non-zero objects, zero it.
    std::function<void(GpuMesh&)> mesh;
};

/// Fills `out` (reset first) from the scene, renumbering body ids first. Poses, not
/// geometry, are copied; every feature display handle in `out` is zero. The fixture
/// kind and top-injection mode are left for the caller. Returns `out`.
SceneState& CaptureScene(SceneLists& scene, SceneState& out);

/// List sizes of the features whose index an edit mode holds.
struct FeatureCounts {
    size_t vents = 0;
    size_t runners = 0;
    size_t gates = 0;
    size_t ejectors = 0;
    size_t indexers = 0;

    static FeatureCounts Of(const SceneLists& scene);
};

struct SceneRestoreResult {
    /// Snapshot object index to restored object index; -1 for a body that was missing.
    std::vector<int32_t> objectMap;
    /// Bodies found neither in the scene nor in the store, and inserts whose host
    /// could not be mapped.
    int32_t missing = 0;
    FeatureCounts before;
    FeatureCounts after;
};

/// Makes the records match `state`: bodies are taken by id from the scene or the store
/// (leftovers are parked), inserts re-attached through the object map, the feature
/// lists and the sprue replaced (the sprue keeps its own line-buffer objects), hosts
/// and selection remapped, the mesh-toolpath flag set. Fixture kind and top-injection
/// mode are left for the caller. No display geometry is rebuilt.
SceneRestoreResult RestoreScene(SceneLists& scene, const SceneState& state, const SceneGpuFree& free);

/// The edited feature index after a restore: -1 when the mode edits vents, runners,
/// gate sub-runners, ejector pins or indexers and that list changed size.
int32_t EditedIndexAfterRestore(ToolMode mode, int32_t editedIndex, const FeatureCounts& before,
                                const FeatureCounts& after);
