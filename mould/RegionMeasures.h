#pragma once
// Measures of the nearly-orphaned region check on plain meshes: how much of a
// pocket region's surface lies on the part's convex hull (its opening), split
// above and below the parting plane y = 0, and the rule that flags a lopsided
// region. No Open CASCADE here.

#include <array>
#include <vector>

#include <glm/vec3.hpp>

#include "geometry/Mesh.h"

/// Contact areas of a region with the hull boundary, mm²: T above y = 0, B below.
struct RegionContact {
    double top = 0.0;
    double bottom = 0.0;
};

/// Mean of the mesh's vertices summed in double precision; (0, 0, 0) without vertices.
glm::dvec3 IndexedMeshCentroid(const IndexedMesh& mesh);

/// The part of the triangle with y >= 0 (keepAbove) or y <= 0, as a polygon.
std::vector<glm::dvec3> ClipTriangleAtPartingPlane(const std::array<glm::dvec3, 3>& triangle, bool keepAbove);

/// Area of a planar polygon by the fan from its first vertex; 0 below three points.
double PolygonArea(const std::vector<glm::dvec3>& polygon);

/// The hull's face planes, outward, each plane once: a finely meshed hull has many
/// triangles on one plane, and the largest distance only needs each plane once.
struct HullPlanes {
    std::vector<glm::dvec3> normals;
    std::vector<double> offsets;  // n . x of the plane's points

    HullPlanes(const IndexedMesh& hull, const glm::dvec3& hullCentroid);
    /// Largest signed distance of p from the hull's planes, normals turned away from
    /// the centroid (triangles with a cross product below 1e-20 are skipped); -1e30 for a
    /// hull without triangles. Above -0.001 means on or outside.
    double Distance(const glm::dvec3& p) const;
};

/// Sums, over the region's triangles whose centroid lies on the hull surface, the
/// area above and below y = 0. Triangles naming a missing vertex are skipped.
RegionContact MeasureRegionContact(const IndexedMesh& region, const IndexedMesh& hull,
                                   const glm::dvec3& hullCentroid);
/// As above on planes built once for many regions.
RegionContact MeasureRegionContact(const IndexedMesh& region, const HullPlanes& planes);

/// Flag rule with m = min(T, B), M = max(T, B): (areaThreshold > 0 and m < areaThreshold)
/// or (M > 0 and m < M x significanceRatio).
bool IsNearlyOrphaned(const RegionContact& contact, double areaThreshold, double significanceRatio);

/// A copy of the mesh scaled by `factor` about its vertex centroid.
IndexedMesh ScaleAboutCentroid(const IndexedMesh& mesh, double factor);

/// The part of a closed convex mesh inside the box from lo to hi, as its convex hull.
/// False when less than a solid remains.
bool ClipConvexMesh(const IndexedMesh& convex, const glm::dvec3& lo, const glm::dvec3& hi, IndexedMesh& out);

/// How many times the closed mesh winds around p (1 inside an outward mesh, 0
/// outside, about 0.5 on its surface), from the solid angles of its triangles.
double WindingNumber(const IndexedMesh& closed, const glm::dvec3& p);

/// Points inside the closed mesh's section by the plane y = level, at most `most` of
/// them spread over it: the centres of a grid over the section that lie inside it
/// (even-odd rule), or, for a section too thin for the grid, points just inside its
/// edges. Empty when the plane misses the mesh.
std::vector<glm::dvec3> SectionSamples(const IndexedMesh& closed, double level, size_t most);

/// Distance from p to the nearest triangle of the mesh, mm; 1e300 without triangles.
double MeshDistance(const IndexedMesh& mesh, const glm::dvec3& p);
