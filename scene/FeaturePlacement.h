#pragma once
// The record side of placing and removing features by click: seating a vent or gate
// on a part's outline, a vent's default path and mouth, and the feature nearest to the
// mouse ray. World millimetres, Y up, parting plane y = 0. Headless.

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/FeatureRecords.h"
#include "scene/RayPicking.h"
#include "scene/SceneObject.h"

/// A click must come this close (mm, to the mouse ray) to remove or choose a feature.
inline constexpr float kFeaturePickDistance = 3.0f;
/// The sprue is larger on screen and is taken from a little farther.
inline constexpr float kSpruePickDistance = 4.5f;

/// Puts the point at p with normal n; with `part` a valid index into `parts`, ties it to
/// that part: local point inverse(M) p, local normal the transposed 3 x 3 of M times n,
/// normalised ((0, 0, 1) when that is no longer than 1e-6). Otherwise parentIndex -1.
void SeatOnPart(SurfacePoint& point, int32_t& parentIndex, glm::vec3& localPos, glm::vec3& localNormal,
                const std::vector<SceneObject>& parts, int32_t part, const glm::vec3& p, const glm::vec3& n);
void SeatOnPart(VentFeature& vent, const std::vector<SceneObject>& parts, int32_t part, const glm::vec3& p,
                const glm::vec3& n);
void SeatOnPart(GateFeature& gate, const std::vector<SceneObject>& parts, int32_t part, const glm::vec3& p,
                const glm::vec3& n);

/// A vent's default path and mouth from its point: the path to the nearest outline
/// point with the settings' overruns, and the mouth rectangle at its start (width
/// across, length upright). The display mesh is the caller's.
void ApplyVentDefaultPath(VentFeature& vent, const std::vector<glm::vec2>& outline, const VentSettings& settings);

/// A new vent at the picked part point, seated and with its default path and mouth.
VentFeature PlacedVent(const std::vector<SceneObject>& parts, int32_t part, const glm::vec3& p, const glm::vec3& n,
                       const std::vector<glm::vec2>& outline, const VentSettings& settings);

/// Index of the point nearest to the ray strictly below `limit`; the first of equal
/// distances wins; -1 when none is that close.
int32_t NearestPointToRay(const std::vector<glm::vec3>& points, const Ray& ray, float limit);

/// The reference points by which a click finds a feature: a vent's or gate's surface
/// point, a runner's, an ejector pin's or an indexer's point.
std::vector<glm::vec3> AnchorsOf(const std::vector<VentFeature>& vents);
std::vector<glm::vec3> AnchorsOf(const std::vector<GateFeature>& gates);
std::vector<glm::vec3> AnchorsOf(const std::vector<RunnerFeature>& runners);
std::vector<glm::vec3> AnchorsOf(const std::vector<PointFeature>& points);

/// True when the sprue has its point and the ray passes within kSpruePickDistance of it.
bool SprueUnderRay(const SprueFeature& sprue, const Ray& ray);
