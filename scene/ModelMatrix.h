#pragma once
// Pose of a scene body as a 4 x 4 matrix. Headless.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

/// M = T(position) x Ry(yaw) x Rx(pitch) x Rz(roll) x S(sx, s, sz): right-handed rotations
/// about the world axes, angles in degrees, s the uniform scale, sx = -s with mirrorX,
/// sz = -s with mirrorZ.
glm::mat4 ComposeModelMatrix(const glm::vec3& position, float yawDeg, float pitchDeg, float rollDeg,
                             float scale, bool mirrorX, bool mirrorZ);
