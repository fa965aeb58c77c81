#pragma once
// Vents, gates and inserts follow the object they are attached to: their world
// placement comes from the host's model matrix and what they store in the host's
// frame. Headless; the canvas frees and uploads the meshes.

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/FeatureRecords.h"
#include "scene/SceneObject.h"
#include "scene/ProjectFeatures.h"

/// The world point M * localPos and the world normal through the inverse-transpose of
/// M's upper 3 x 3, normalised; (0, 1, 0) when the transformed normal is 1e-6 long or less.
SurfacePoint PlaceOnHost(const glm::mat4& hostMatrix, const glm::vec3& localPos, const glm::vec3& localNormal);

/// True when `index` names one of `count` objects.
inline bool HasHost(int32_t index, size_t count) { return index >= 0 && static_cast<size_t>(index) < count; }

/// The indices as a sorted list without repeats (negative ones kept: they match no host).
std::vector<int32_t> CollapseIndices(const std::vector<int32_t>& indices);

/// A vent's path, overruns and mouth after its point moved to `vent.point.worldPos`:
/// a complex path of two or more nodes keeps its shape, starts below the point on the
/// parting plane and ends on the outline; any other becomes the default path to the
/// outline. The mesh is not touched.
void ReseatVentPath(VentFeature& vent, const std::vector<glm::vec2>& outline, const VentSettings& sizes);

/// The sizes a reseated vent gets: `hostSizes` (the vent card) when given, else width 2,
/// length 5 and the overruns already in the vent's path.
VentSettings ReseatSizes(const VentFeature& vent, const VentSettings* hostSizes);

/// The vent's world placement from its host, then its path and mouth (ReseatVentPath).
/// False, with the vent untouched, when it has no host among `objects`.
bool ReseatVentOnHost(VentFeature& vent, const std::vector<SceneObject>& objects,
                      const std::vector<glm::vec2>& outline, const VentSettings* hostSizes);
/// The gate's world placement from its host; false, untouched, without a host.
bool ReseatGateOnHost(GateFeature& gate, const std::vector<SceneObject>& objects);

/// Positions in the feature lists of what hangs on the moved objects, each once.
struct AttachedFeatures {
    std::vector<size_t> vents;
    std::vector<size_t> gates;
    std::vector<size_t> inserts;

    bool Empty() const { return vents.empty() && gates.empty() && inserts.empty(); }
};

/// The vents, gates and inserts whose host index (0 or more) is among `moved`
/// (repeats collapse); list order.
AttachedFeatures FindAttached(const std::vector<int32_t>& moved, const std::vector<VentFeature>& vents,
                              const std::vector<GateFeature>& gates, const std::vector<SceneInsert>& inserts);
