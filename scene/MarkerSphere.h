#pragma once
// The unit marker sphere every canvas draws its point markers with. Headless.

#include "geometry/Mesh.h"

/// UV sphere: 13 rings (polar angle i pi / 12) by 17 vertices (azimuth j 2 pi / 16),
/// position and unit normal per vertex in vertexData, 12 x 16 x 2 triangles facing out.
TriMesh MakeMarkerSphereMesh(float radius);
