#pragma once
// Feature records from what a project stores: the placed point and normal, the host
// and, for complex paths, the nodes. The derived parts (path ends, validity, node
// tangents, a vent's path to the fixture outline and its mouth) are filled here;
// display meshes are the canvas's. Headless.

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/FeatureRecords.h"

/// A complex path through copies of `nodes`: start and end at the first and last node
/// (zero without nodes), valid with more than one node, the given overruns; smooth
/// paths get automatic tangents, others keep the stored directions.
FeedPath ComplexPathFromNodes(const std::vector<FeedPathNode>& nodes, bool smooth, float overrunStart = 0.0f,
                              float overrunEnd = 0.0f);

/// A runner ending at `point` along the node path; no meshes.
RunnerFeature RunnerFromProject(const glm::vec3& point, const std::vector<FeedPathNode>& nodes, bool smooth);

/// A gate at the world point with the node sub-runner; no anchor (hasPath false) and no
/// meshes until the feed system is rebuilt.
GateFeature GateFromProject(const glm::vec3& worldPos, const glm::vec3& worldNormal,
                            const std::vector<FeedPathNode>& nodes, bool smooth, int32_t parentIndex,
                            const glm::vec3& localPos, const glm::vec3& localNormal);

/// The mouth rectangle of the straight segment a -> b (invalid when the segment has
/// no plan length).
VentCrossSection SegmentMouthQuad(const glm::vec3& a, const glm::vec3& b, float width, float height);

/// A vent whose path runs from its point to the nearest point of the fixture outline,
/// with its mouth there; no mesh.
VentFeature VentToPerimeterRecord(const std::vector<glm::vec2>& outline, const glm::vec3& worldPos,
                                  const glm::vec3& worldNormal, const VentSettings& sizes, int32_t parentIndex,
                                  const glm::vec3& localPos, const glm::vec3& localNormal);

/// A vent along the node path; the mouth follows the first segment only (none with
/// fewer than two nodes); no mesh.
VentFeature VentAlongPathRecord(const glm::vec3& worldPos, const glm::vec3& worldNormal,
                                const std::vector<FeedPathNode>& nodes, bool smooth, const VentSettings& sizes,
                                int32_t parentIndex, const glm::vec3& localPos, const glm::vec3& localNormal);
