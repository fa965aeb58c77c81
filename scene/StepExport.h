#pragma once
// STEP output of mould halves and the shot body, the re-read of a half's source
// STEP file and the placement of a shape by a body's model matrix. All Open CASCADE
// failures are caught here and come back as false with a message.

#include <string>

#include <TopoDS_Shape.hxx>
#include <glm/mat4x4.hpp>

/// Writes the shape as STEP (transferred as is) to a temporary file beside `path`,
/// then renames it over `path`; on failure the old file stays and the temporary one
/// is removed. False with `message` = "Failed to write: " + path, also for a null shape.
bool WriteStepFile(const TopoDS_Shape& shape, const std::string& path, std::string& message);

/// Reads a STEP file into one shape (all roots transferred). False with `message` =
/// "Failed to re-read: " + path when the file cannot be read or yields nothing.
bool ReadStepShape(const std::string& path, TopoDS_Shape& shape, std::string& message);

/// The shape moved by the first three rows of the column-major matrix (the fourth
/// column the translation), as a copy. The matrix must be finite and its 3 x 3 part a
/// similarity (rotation, uniform non-zero scale, optional mirror); otherwise, or when
/// Open CASCADE refuses it, false with `message` set and `out` null.
bool TransformShapeByMatrix(const TopoDS_Shape& shape, const glm::mat4& matrix, TopoDS_Shape& out,
                            std::string& message);
