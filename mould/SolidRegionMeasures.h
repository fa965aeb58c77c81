#pragma once
// The Open CASCADE side of the nearly-orphaned region check: the part's hull as a solid.

#include <TopoDS_Shape.hxx>
#include <glm/vec3.hpp>

#include "geometry/Mesh.h"
#include "mould/RegionMeasures.h"

/// The closed hull mesh sewn (1e-6) into a solid with coplanar faces merged. False
/// with fewer than 4 triangles, no vertices, or when sewing gives no shell or solid.
bool RegionHullToSolid(const IndexedMesh& hull, TopoDS_Shape& solid);
