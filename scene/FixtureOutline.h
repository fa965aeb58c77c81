#pragma once
// The fixture's footprint on the parting plane y = 0 and the queries on it: the plan
// section of the halves, its convex hull, the nearest outline point, containment,
// the default vent path to the outline and a vent's mouth rectangle. Headless.
// Plan points are glm::vec2 with .x = world x and .y = world z.

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/FeatureRecords.h"

/// Convex hull (monotone chain) in positive orientation: for consecutive a, b and any
/// inside p, (b.x - a.x)(p.y - a.y) - (b.y - a.y)(p.x - a.x) >= 0. The first point is
/// not repeated; collinear and duplicate points are dropped. Two points or fewer come
/// back unchanged. Non-finite points are dropped first.
std::vector<glm::vec2> ConvexHullXZ(std::vector<glm::vec2> points);

/// Appends the plan points where one body's triangles (positions mapped by the
/// column-major matrix) meet the parting plane: per triangle that is neither wholly
/// below y = -0.1 nor wholly above y = 0.1, first its vertices within the band
/// |y| <= 0.1 in corner order, then the crossings of edges 0-1, 1-2, 2-0 that run from
/// below the band to above it. Triangles naming a missing vertex are skipped.
void AppendPartingSectionPoints(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                                const glm::mat4& matrix, std::vector<glm::vec2>& out);

/// Raises `topY` to the highest world y of the body's vertices; `found` tells whether
/// any vertex was seen (across several calls).
void GrowTopY(const std::vector<float>& positions, const glm::mat4& matrix, float& topY, bool& found);

/// One fixture half's body-local mesh and its model matrix (borrowed, not owned).
struct PlacedMesh {
    const std::vector<float>* positions = nullptr;
    const std::vector<uint32_t>* indices = nullptr;
    glm::mat4 matrix{1.0f};
};

/// Footprint and top of the fixture halves.
struct FixtureBounds {
    /// Convex hull of the parting-plane section; empty below three section points.
    std::vector<glm::vec2> outline;
    /// Highest world y of any half's vertex (0 when unknown).
    float topY = 0.0f;
    /// topY is known and above 1e-4 mm.
    bool hasTop = false;
};

/// Outline and top height of the halves (halves without vertices or triangles add no
/// section points).
FixtureBounds ComputeFixtureBounds(const std::vector<PlacedMesh>& halves);

/// Nearest point (x, 0, z) of the closed outline to the plan position of q (its x and z).
/// An outline of fewer than two points gives (q.x, 0, q.z). Ties keep the first edge.
glm::vec3 ClosestOutlinePoint(const std::vector<glm::vec2>& outline, const glm::vec3& q);

/// True when p lies inside or on a convex polygon of positive orientation; false for
/// fewer than three vertices.
bool PolygonContains(const std::vector<glm::vec2>& polygon, const glm::vec2& p);

/// p itself when the outline has fewer than three points or p is inside; otherwise the
/// nearest outline point.
glm::vec2 ClampToOutline(const std::vector<glm::vec2>& outline, const glm::vec2& p);

/// Whether every node of a path (its position, and on a smooth path the tips of handles
/// set by hand; automatic ones follow the nodes) lies near the
/// fixture: in plan within the outline's bounding rectangle grown on every side by the
/// fixture's largest size (its width, depth or top height), and as high or low as that
/// size plus the top. A path may leave the block (overruns, vent outlets), never by far.
/// Non-finite points are never near; without an outline (fewer than three points)
/// every finite path is.
bool PathNodesNearFixture(const std::vector<FeedPathNode>& nodes, bool smooth, const std::vector<glm::vec2>& outline,
                          float topY);

/// A vent's default path from its world point w to the nearest outline point: invalid
/// straight path from w with fewer than two outline points; a two-node complex path
/// from (w.x, 0, w.z) to the outline point when they are more than 1e-6 apart; else a
/// valid straight path from w (at its own height) to the outline point. Overruns 0.
FeedPath NearestOutlinePath(const std::vector<glm::vec2>& outline, const glm::vec3& w);

/// Mouth rectangle at the path's start, across the plan direction start -> end: width
/// across the path, height upright. Invalid with zero corners when the path is invalid
/// or its plan direction shorter than 1e-6.
VentCrossSection BuildFeatureMouthQuad(const FeedPath& path, float width, float height);

/// Line-list vertices (x, y, z each, two vertices per segment) along every valid vent
/// path: straight start -> end, complex sampled at 1.5 mm.
std::vector<float> VentPathLineVertices(const std::vector<VentFeature>& vents);
/// Line-list vertices of the four edges of every valid vent mouth (0-1, 1-2, 2-3, 3-0).
std::vector<float> VentMouthLineVertices(const std::vector<VentFeature>& vents);
