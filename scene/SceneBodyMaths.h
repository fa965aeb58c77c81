#pragma once
// Headless helpers of scene body import: file kind, world copies of body meshes,
// insert poses.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "geometry/Mesh.h"

/// True when the text after the last '.' of the path, lower-cased, is "stl" or "obj".
bool IsMeshFileExtension(const std::string& path);
/// The same for every model file the program reads: "step", "stp", "stl" or "obj".
bool IsModelFileExtension(const std::string& path);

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
