#pragma once
// Closing the thin seams a solid's tessellation can leave open: where two faces of
// the solid meet along edges that lie a rounding apart instead of along one edge, the
// sliver face between them may get no triangles, and the mesh has a long, narrow hole.

#include <cstddef>

#include "geometry/Mesh.h"

/// Open edges left after joining the mesh's bit-equal vertices: edges with one face.
size_t CountOpenEdges(const IndexedMesh& mesh);

/// Joins bit-equal vertices and fills every loop of open edges whose filling is on
/// average no wider than `width` (its area over half its perimeter) with the
/// triangulation of least area, wound to close the surface. Loops that are wider, longer
/// than a few hundred edges, or pass a vertex twice stay open. Returns the loops filled;
/// the mesh is changed only when some loop is.
int CloseThinSeams(IndexedMesh& mesh, double width);
