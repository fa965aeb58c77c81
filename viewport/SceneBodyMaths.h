#pragma once
// Headless helpers of scene body import: file kind, world copies of body meshes,
// insert poses and the check of a fixture half's placement.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "documents/FixtureDefinition.h"
#include "geometry/Mesh.h"

/// True when the text after the last '.' of the path, lower-cased, is "stl" or "obj".
bool IsMeshFileExtension(const std::string& path);

/// The mesh mapped by the first three rows of the column-major matrix (no division by w).
/// A mirroring matrix (negative 3 x 3 determinant) swaps the second and third index of
/// every whole triangle so the copy stays wound outward.
IndexedMesh TransformMeshVertices(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                                  const glm::mat4& modelMatrix);

/// World matrix of an insert: T(hostPosition) Ry(hostYaw) Rx(hostPitch) Rz(hostRoll)
/// T(localOffset) Ry(rot.y) Rx(rot.x) Rz(rot.z) S(localScale). The host's scale and
/// mirrors are left out on purpose: an insert keeps its own size and handedness.
/// Angles in degrees.
glm::mat4 ComposeInsertMatrix(const glm::vec3& hostPosition, float hostYawDeg, float hostPitchDeg,
                              float hostRollDeg, const glm::vec3& localOffset, const glm::vec3& localRotDeg,
                              float localScale);

/// Pose of a fixture half in the scene's single-precision fields.
struct HalfPose {
    glm::vec3 position{0.0f};
    float pitchDeg = 0.0f;
    float yawDeg = 0.0f;
    float rollDeg = 0.0f;
    float scale = 1.0f;
};

/// Converts a half's placement to its pose (rotation_x is pitch, rotation_y yaw,
/// rotation_z roll). False with `message` set when a value is not finite (also after
/// the narrowing to float) or the scale is not above 0: such a pose would make the
/// solid transform of the export raise inside Open CASCADE.
bool HalfTransformToPose(const HalfTransform& placement, HalfPose& pose, std::string& message);
