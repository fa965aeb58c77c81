#pragma once
// One order for a mesh's vertices and triangles that depends only on its geometry,
// so that results computed side by side come out the same in every run.

#include "geometry/Mesh.h"

/// Renumbers the vertices by position (x, then y, then z) and sorts the triangles
/// by their new corner numbers, each triangle rotated to start at its least corner
/// (its winding kept). Vertices at one position keep their present order.
void SortMeshCanonically(IndexedMesh& mesh);
