#pragma once
// What the editing canvas draws as spheres for the path editors: the nodes of vent,
// runner and sub-runner paths and the tips of their tangent handles, with the colour
// and radius each gets. Kept apart from GL so the rules are tested without a display.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/FeatureRecords.h"

/// One sphere: centre, colour (RGB) and radius, mm.
struct MarkerDraw {
    glm::vec3 at{0.0f};
    glm::vec3 colour{0.0f};
    float radius = 0.0f;
};

/// The positions a path shows as nodes: a complex path's nodes when it has more than
/// one, else its start and end. Empty when the path is not valid.
std::vector<glm::vec3> ShownPathNodes(const FeedPath& path);

/// A complex path with more than one node: the ones whose nodes are edited one by one.
bool HasEditableNodes(const FeedPath& path);

/// Vent nodes in the vent-path editor: the vent at `editedIndex` in the edit colours
/// (`selectedNode` enlarged), every other vent's nodes small and grey.
void AppendVentNodeMarkers(const std::vector<VentFeature>& vents, int32_t editedIndex, int32_t selectedNode,
                           std::vector<MarkerDraw>& out);

/// Nodes of the edited runner or sub-runner path (nothing unless HasEditableNodes).
void AppendEditedPathNodeMarkers(const FeedPath& path, int32_t selectedNode, std::vector<MarkerDraw>& out);

/// Tangent handle tips of a path: in-handle for every node but the first, out-handle
/// for every node but the last; the grabbed tip is drawn larger.
void AppendHandleTipMarkers(const FeedPath& path, int32_t grabbedNode, bool grabbedIsOut,
                            std::vector<MarkerDraw>& out);

/// A plan outline (x, z) as line-loop vertices at height y (three floats each).
std::vector<float> OutlineLoopVertices(const std::vector<glm::vec2>& outline, float y);

/// Most ejector pins (and, apart, most indexers) a frame draws as a marker and a body
/// each: a marker and a pin take some 500 triangles, so 2 000 of them a frame stay
/// within a million. Past it the nearest this many are drawn so and the others as points.
inline constexpr size_t kMeshedPointFeatures = 2000;

/// Splits `points` for a frame: the `meshed` nearest `eye` (all of them when there are
/// no more) into `nearest`, the others into `rest`, each in the points' own order; of
/// points at one distance the earlier ones are the nearer.
void SplitNearestPoints(const std::vector<PointFeature>& points, const glm::vec3& eye, size_t meshed,
                        std::vector<PointFeature>& nearest, std::vector<PointFeature>& rest);
