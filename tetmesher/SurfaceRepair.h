#pragma once
// Internal to the mesher: the surface repair and remeshing that need CGAL, behind
// plain arrays so that one translation unit compiles it.

#include <string>
#include <vector>

namespace tetmesh {

/// A closed, repaired surface ready for the volume mesher.
struct RepairedSurface {
    std::vector<double> xyz;   ///< x, y, z per vertex
    std::vector<int> tris;     ///< three per triangle
    std::vector<double> holes; ///< one point (x, y, z) inside each void
    int voids = 0;             ///< closed shells found nested in the solid
    int united = 0;            ///< pieces merged by the union of touching or overlapping pieces
    int remeshRetries = 0;     ///< remeshings dropped because they folded the surface
    bool beyondEnvelope = false;  ///< remeshed as a whole, straying from the input past the envelope
};

/// Graded sizing of the remeshing: the edge grows with the local wall thickness.
struct Grading {
    double coarseEdge = 0.0;  ///< largest edge; not above the target edge: uniform
    int across = 3;           ///< elements across a wall
    bool Active(double edge) const { return coarseEdge > edge && across > 0; }
};

/// Repairs the soup within `envelope` (welds points, drops degenerate and duplicate
/// triangles, closes cracks and T-junctions, unites touching or overlapping closed
/// pieces, turns nested shells into voids) and remeshes it to `edge` when `edge` > 0.
/// Returns an empty string on success, else one sentence saying what is wrong.
std::string RepairSurface(const double* xyz, int vertexCount, const int* triangles, int triangleCount,
                          double envelope, double edge, const Grading& grading, RepairedSurface& out);

}  // namespace tetmesh
