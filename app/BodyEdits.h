#pragma once
// What the model tools do to the selected bodies' poses once their dialogs closed with
// OK: add an offset or angles, multiply the scale, centre the selection on the origin,
// move it to a plan position. Plain functions over the body list; the main window's
// handlers call them and then run the usual follow-up (attached features, refit,
// repaint, listeners).

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/SceneObject.h"

/// Smallest scale a body gets from the Scale tool.
inline constexpr float kMinimumBodyScale = 0.001f;

/// The selected indices that name a body, each once, in selection order.
std::vector<int32_t> ValidSelection(const std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection);

/// Adds the offset (mm) to each selected body's position.
void TranslateBodies(std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection, const glm::vec3& offset);
/// Adds x to pitchDeg, y to yawDeg and z to rollDeg of each selected body.
void RotateBodies(std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection, const glm::vec3& anglesDeg);
/// Each selected body's scale becomes max(scale * factor, 0.001) in single precision.
void ScaleBodies(std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection, double factor);
/// Moves the selection so the mean of its positions (height included) is the origin;
/// false (nothing moved) without a valid selected body.
bool CenterBodies(std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection);
/// Mean x and z of the selected positions; (0, 0) without a valid selected body.
glm::vec2 SelectionPlanMean(const std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection);
/// Shifts the selection in x and z so its plan mean lands on `target`; heights stay.
/// False without a valid selected body.
bool PlaceBodies(std::vector<SceneObject>& bodies, const std::vector<int32_t>& selection, const glm::vec2& target);
