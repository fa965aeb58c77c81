#pragma once
// Geometry toolkit of the midplane builder, which looks at a part along the pull axis y:
// bins over the x-z plane, the vertical wall probe, outline clean-up and resampling, the union of
// projected triangles into outlines, the constrained triangulation of a footprint and 2D welding.
// A 2D point is (x, z) in mm; a ring is closed implicitly (the last point joins the first).

#include <array>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

struct Point2D {
    double x = 0.0;
    double z = 0.0;
};
using Ring2D = std::vector<Point2D>;
using Edge2D = std::array<uint32_t, 2>;
using Triangle2D = std::array<uint32_t, 3>;

/// Uniform grid of square cells over an x-z box; values outside fall into the border cells.
struct BinGrid2D {
    double originX = 0.0;
    double originZ = 0.0;
    double cellSize = 1.0;
    int32_t columns = 1;
    int32_t rows = 1;
    /// columns × rows index lists, cell (row, column) at row * columns + column.
    std::vector<std::vector<int32_t>> cells;

    /// Cells of at least minCell and at least 1/1024 of the larger extent.
    static void Init(BinGrid2D& grid, double minX, double minZ, double maxX, double maxZ, double minCell);
    /// Adds index to every cell the box overlaps (corners in any order).
    static void Insert(BinGrid2D& grid, int32_t index, double x0, double z0, double x1, double z1);

    int32_t Column(double x) const;
    int32_t Row(double z) const;
    const std::vector<int32_t>& CellAt(double x, double z) const { return cells[size_t(Row(z)) * columns + Column(x)]; }
};

/// A part surface triangle kept for probing.
struct ProjectedFacet {
    /// Corners in world coordinates.
    glm::dvec3 p0{0.0}, p1{0.0}, p2{0.0};
    /// Twice the signed x-z area; never below 1e-10 in magnitude.
    double det = 0.0;
    /// |n.y| / |n|: 1 square to the pull axis, 0 for a wall along it.
    double cosTilt = 1.0;
};

struct ProbeCrossing {
    double y = 0.0;
    int32_t facet = -1;
    /// Signed y of the facet's unit normal.
    double normalY = 0.0;
};

/// The two part surfaces above and below one (x, z).
struct WallProbe {
    /// A bracketing pair was found and topY − bottomY > 0.
    bool valid = false;
    /// The line crossed more than one wall.
    bool layered = false;
    bool oddCrossings = false;
    double bottomY = 0.0;
    double topY = 0.0;
    double bottomCos = 1.0;
    double topCos = 1.0;
    /// |y| of the unit bisector of the two bracketing faces' normals (each turned to face away
    /// from the other): the cosine of the wall's own tilt, so that topY − bottomY times it is the
    /// wall across itself; equal to the faces' cosTilt where they are parallel.
    double wallCos = 1.0;
    /// Summed gaps of every wall the line crosses (mm): topY − bottomY unless walls are stacked,
    /// the whole span for an odd count of crossings.
    double materialThickness = 0.0;
};

WallProbe ProbeWallAlongPull(const std::vector<ProjectedFacet>& facets, const std::vector<double>& facetNormalY,
                             const BinGrid2D& grid, double x, double z, double tolerance,
                             std::vector<ProbeCrossing>& scratch);

/// Drops near-duplicate and straight-through points; may return fewer than 3 points.
Ring2D CleanupOutline(const Ring2D& ring, double tolerance);
/// Resamples at about length h, keeping corners (turn sharper than cornerAngleDeg) in place.
void ResampleOutline(const Ring2D& ring, double h, double cornerAngleDeg, Ring2D& out);
/// Appends the span of pointCount edges from start (cyclic), without its end point.
void ResampleSegment(const Ring2D& ring, size_t start, size_t pointCount, double h, Ring2D& out);

/// Union of counter-clockwise triangles (three points each) into outer outlines and holes.
std::vector<Ring2D> UnionFootprints(const std::vector<std::array<Point2D, 3>>& paths, const glm::dvec3& boxMin,
                                    const glm::dvec3& boxMax);

/// Constrained Delaunay triangulation of points and edges, outside and holes removed (even nesting
/// depth). Points keep their numbers; points made where constraints cross are appended; exactly
/// repeated points are merged into the first (the repeat stays in the list, unused). Edges become the
/// constrained edges (in no particular order). True when at least one triangle was made; on a failure
/// of the triangulation the points and edges stay as given.
bool TriangulateFootprint(std::vector<Point2D>& points, std::vector<Edge2D>& edges,
                          std::vector<Triangle2D>& triangles);

/// Merges points that fall to the same nearest multiples of eps (the first keeps its coordinates),
/// remaps edges, drops collapsed and repeated edges.
void WeldPoints2D(std::vector<Point2D>& points, std::vector<Edge2D>& edges, double eps);

/// Counter-clockwise positive in (x, z); 0 for fewer than 3 points.
double PolygonSignedArea(const Ring2D& ring);
/// Degrees in [0, 180]; 0 when a vector has no length.
double AngleBetweenDeg(const glm::dvec3& a, const glm::dvec3& b);
/// Incident triangle indices per node.
std::vector<std::vector<int32_t>> BuildNodeTriangleLists(size_t nodeCount, const std::vector<Triangle2D>& triangles);
glm::dvec3 Vec3Min(const glm::dvec3& a, const glm::dvec3& b);
glm::dvec3 Vec3Max(const glm::dvec3& a, const glm::dvec3& b);
