#pragma once
// Triangle meshes sewn into Open CASCADE solids, so that mesh fixture halves can be
// cut like STEP ones.

#include <cstdint>
#include <vector>

#include <TopoDS_Shape.hxx>
#include <glm/vec3.hpp>

/// Sews one planar face per usable triangle. Returns a solid when the sewing
/// yields one closed shell, the open shell itself, another sewn shape (e.g. a
/// compound of pieces), or a null shape when nothing could be sewn.
/// The corners give the sewing tolerance (1e-5 of the largest extent, within [1e-6, 0.1]).
TopoDS_Shape MeshToSolid(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                         const glm::vec3& minCorner, const glm::vec3& maxCorner);

/// Sewing tolerance MeshToSolid uses for a mesh with these corners.
double MeshSewingTolerance(const glm::vec3& minCorner, const glm::vec3& maxCorner);
