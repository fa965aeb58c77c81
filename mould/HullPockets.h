#pragma once
// The pockets of a part inside its convex hull (hull minus part), found without a
// mesh boolean. The hull shares most of its surface with the part, which makes the
// boolean slow and fragile on finely meshed parts; here the part's triangles off the
// hull surface are grouped by shared edges, and each group is closed by caps over
// the loops where it meets the hull (the pocket's openings).

#include <vector>

#include "geometry/Mesh.h"
#include "mould/RegionMeasures.h"

struct HullPocket {
    /// Closed, outward-wound solid of the pocket.
    IndexedMesh mesh;
    /// Area of its openings above and below y = 0.
    RegionContact contact;
    double volume = 0.0;
};

/// The convex hull of a welded closed surface. Vertices inside the convex hull of
/// their neighbours on one incident plane (inside flat faces, on hole rims, along
/// straight edges) cannot be hull corners and are left out first: the hull algorithm
/// is slow on many coplanar points.
bool SurfaceConvexHull(const IndexedMesh& part, IndexedMesh& hull);

/// `part` must be a welded closed solid and `hull` its convex hull. False when a
/// pocket does not close into a valid solid (an opening that is not a simple loop,
/// or openings nested on one face) or when the pockets' volumes do not add up to
/// the hull's less the part's; the caller then falls back to the mesh difference.
/// A part triangle belongs to the hull surface when its centroid lies within
/// `onHullTolerance` of a hull plane.
bool FindHullPockets(const IndexedMesh& part, const IndexedMesh& hull, std::vector<HullPocket>& out,
                     double onHullTolerance = 0.001);
