#pragma once
// Conversions between the render mesh and the plain indexed mesh of the mesh
// booleans. No Open CASCADE here, so mesh-boolean code can include it.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "geometry/Mesh.h"

/// Box over all vertices; an empty mesh leaves min at +FLT_MAX and max at -FLT_MAX.
void IndexedMeshBounds(const IndexedMesh& mesh, glm::vec3& minCorner, glm::vec3& maxCorner);

/// Takes the arrays as positions and indices (zero bounds); when both are
/// non-empty the render array and indices come from the 35-degree crease split.
TriMesh MakeDisplayMesh(std::vector<float> vertices, std::vector<uint32_t> indices);

/// x, y, z of every whole six-float render vertex, and a copy of the indices.
/// A mesh without a render array gives no vertices; positions are not read.
IndexedMesh TriMeshToIndexedMesh(const TriMesh& mesh);
