#pragma once
// Open CASCADE measures of the nearly-orphaned region check: the part's hull as a
// solid, and the area of a region's faces that lie on the hull, above and below y = 0.

#include <TopoDS_Shape.hxx>
#include <glm/vec3.hpp>

#include "geometry/Mesh.h"
#include "mould/RegionMeasures.h"

/// The closed hull mesh sewn (1e-6) into a solid with coplanar faces merged. False
/// with fewer than 4 triangles, no vertices, or when sewing gives no shell or solid.
bool RegionHullToSolid(const IndexedMesh& hull, TopoDS_Shape& solid);

/// T and B of a solid region: the region is split by two large boxes at y = 0 and
/// every face whose parametric mid-point lies on the hull surface adds its area.
/// False when the region's box is void or a split fails.
bool MeasureSharedSurface(const TopoDS_Shape& region, const IndexedMesh& hull, const glm::dvec3& hullCentroid,
                          RegionContact& contact);
/// As above on planes built once for many regions.
bool MeasureSharedSurface(const TopoDS_Shape& region, const HullPlanes& planes, RegionContact& contact);
