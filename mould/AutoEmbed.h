#pragma once
// Auto-embed: before any cutting, every gate and vent is pushed back into its part
// until its whole mouth lies inside, so no wall of steel is left across it. A feature
// that cannot be seated keeps depth 0, gets a warning and a red marker sphere.

#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "geometry/Mesh.h"
#include "mould/FeatureSeating.h"
#include "mould/MouldOutputs.h"
#include "scene/FeatureRecords.h"
#include "scene/GateGeometry.h"
#include "scene/SceneObject.h"

/// Resets and measures every vent (when `embedVents`) and gate (when `embedGates`)
/// against the moulded parts in `objects`: writes the embed depths and refills the
/// warning and marker lists of `outputs`.
void AutoEmbedFeatures(const std::vector<SceneObject>& objects, std::vector<VentFeature>& vents,
                       std::vector<GateFeature>& gates, bool embedVents, bool embedGates, const GateSettings& settings,
                       MouldOutputs& outputs);

/// The bodies as the measurement sees them; bodies without a usable mesh or with a
/// matrix that cannot be inverted are left out.
std::vector<SeatPart> BuildSeatParts(const std::vector<SceneObject>& objects);

/// The embed depth of one feature, or 0 after recording a warning and a marker.
float SeatFeatureOnParts(const std::vector<SeatPart>& parts, MouldOutputs& outputs, bool isGate, int index,
                         const glm::vec3& origin, const glm::vec3& axis, const std::vector<glm::vec3>& samples,
                         const std::vector<glm::vec3>& spreads, const SeatParams& params, float markerRadius);

/// The text Generate Mould shows for the warnings (UTF-8), empty without any.
std::string BuildEmbedWarnings(const std::vector<EmbedWarning>& warnings, GateShape gateType);

/// A 17-ring, 24-point UV sphere as a display mesh.
TriMesh BuildMarkerSphereMesh(const glm::vec3& centre, float radius);
