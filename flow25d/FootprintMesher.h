#pragma once
// Working stages of the midplane builder on a part's cleaned footprint: the footprint mesh at an edge
// length, the wall thickness and mid-surface height at every node, and per-triangle measures.

#include <cstdint>
#include <vector>

#include "flow25d/MidplaneGeometry.h"

/// Bits of a midplane node's flags byte.
namespace MidplaneNodeFlags {
enum : uint8_t {
    /// End of an outline edge.
    OnOutline = 1,
    /// Values filled from neighbours (or set to 0), not measured.
    Interpolated = 2,
    /// The probe saw more than one wall or an odd number of crossings.
    Layered = 4,
    /// Corner of a step triangle.
    OnStep = 8,
};
} // namespace MidplaneNodeFlags

/// The builder's working set; lives for one build only.
struct MidplaneBuildState {
    std::vector<Point2D> points;
    /// Outline edges, kept as constraints.
    std::vector<Edge2D> edges;
    /// Counter-clockwise in (x, z).
    std::vector<Triangle2D> triangles;
    /// Cleaned outlines: outer outlines and holes.
    std::vector<Ring2D> loops;
    /// Diagonal of the part's 3D bounding box (mm).
    double diagonal = 0.0;
    std::vector<ProjectedFacet> facets;
    /// Signed y of each facet's unit normal.
    std::vector<double> facetNormalY;
    BinGrid2D facetGrid;
    /// Height tolerance for merging probe crossings.
    double probeTolerance = 1e-9;
    /// Per point: distance between the bracketing surfaces along y; below 0 while unknown.
    std::vector<double> pullThickness;
    /// Per point: the wall across itself, pullThickness times the probe's wallCos.
    std::vector<double> thickness;
    /// Per point: summed gaps of every wall the pull line crosses; above pullThickness where walls
    /// are stacked and the sheet follows one of them.
    std::vector<double> materialThickness;
    /// Per point: mid-surface height.
    std::vector<double> midY;
    std::vector<uint8_t> flags;
    std::vector<ProbeCrossing> crossings;
};

struct MidplaneTriangleMeasure {
    /// Area on the mid-surface (mm²).
    double midArea = 0.0;
    /// Area seen along y (mm²).
    double projectedArea = 0.0;
    /// Bridges a jump of the mid-surface rather than following a wall.
    bool step = false;
};

/// Rebuilds points, edges and triangles from loops at edge length h; true when the mesh stands.
bool MeshFootprint(MidplaneBuildState& state, double h, int smoothingPasses);
/// Rebuilds pullThickness, thickness, materialThickness, midY and flags for the current points
/// and triangles.
void ProjectMidplaneThickness(MidplaneBuildState& state, double h);
MidplaneTriangleMeasure MidplaneTriangleMetrics(const MidplaneBuildState& state, const Triangle2D& triangle,
                                                double cosSteep);
