/*
 * Assembles runner, gate and vent records from stored points, normals and node lists. Node-based
 * records go through ComplexPathFromNodes, while a perimeter vent gets its path from the fixture
 * outline instead. Vents are then given a mouth rectangle built from that path or from its first
 * segment. World and local positions are copied as given and not checked against each other, so
 * the caller must pass a matching pair.
 */
#include "scene/ProjectFeatures.h"

#include "scene/FixtureOutline.h"

FeedPath ComplexPathFromNodes(const std::vector<FeedPathNode>& nodes, bool smooth, float overrunStart,
                              float overrunEnd)
{
    FeedPath path;
    path.kind = FeedPathKind::Complex;
    path.nodes = nodes;
    // front() and back() are undefined on an empty vector, so start and end keep their defaults
    // then.
    if (!nodes.empty()) {
        path.start = nodes.front().pos;
        path.end = nodes.back().pos;
    }
    path.smooth = smooth;
    // A single node sets start and end to the same point but leaves the path invalid.
    path.valid = nodes.size() > 1;
    path.overrunStart = overrunStart;
    path.overrunEnd = overrunEnd;
    // Needs path.nodes filled first; the caller's own nodes stay as they were.
    if (smooth) path.UpdateTangents();
    return path;
}

RunnerFeature RunnerFromProject(const glm::vec3& point, const std::vector<FeedPathNode>& nodes, bool smooth)
{
    RunnerFeature runner;
    runner.path = ComplexPathFromNodes(nodes, smooth);
    // On the parting plane like the nodes, whatever rounding the file kept.
    runner.point = {point.x, 0.0f, point.z};
    return runner;
}

GateFeature GateFromProject(const glm::vec3& worldPos, const glm::vec3& worldNormal,
                            const std::vector<FeedPathNode>& nodes, bool smooth, int32_t parentIndex,
                            const glm::vec3& localPos, const glm::vec3& localNormal)
{
    GateFeature gate;
    gate.point.worldPos = worldPos;
    gate.point.worldNormal = worldNormal;
    // With hasPath false this zero is not an end point: ForEachFeedSegment emits the straight
    // segment only when hasPath is set, and otherwise relies on a sub-path of two or more nodes.
    gate.pathEnd = glm::vec3(0.0f);
    gate.hasPath = false;
    gate.parentIndex = parentIndex;
    gate.localPos = localPos;
    gate.localNormal = localNormal;
    gate.subPath = ComplexPathFromNodes(nodes, smooth);
    return gate;
}

VentCrossSection SegmentMouthQuad(const glm::vec3& a, const glm::vec3& b, float width, float height)
{
    FeedPath segment;
    segment.start = a;
    segment.end = b;
    segment.valid = true;
    return BuildFeatureMouthQuad(segment, width, height);
}

VentFeature VentToPerimeterRecord(const std::vector<glm::vec2>& outline, const glm::vec3& worldPos,
                                  const glm::vec3& worldNormal, const VentSettings& sizes, int32_t parentIndex,
                                  const glm::vec3& localPos, const glm::vec3& localNormal)
{
    VentFeature vent;
    vent.point.worldPos = worldPos;
    vent.point.worldNormal = worldNormal;
    vent.path = NearestOutlinePath(outline, worldPos);
    // The overruns follow the path assignment, which would overwrite them, and precede the mouth,
    // which is built from this same path.
    vent.path.overrunStart = sizes.overrunStart;
    vent.path.overrunEnd = sizes.overrunEnd;
    vent.crossSection = BuildFeatureMouthQuad(vent.path, sizes.width, sizes.length);
    vent.parentIndex = parentIndex;
    vent.localPos = localPos;
    vent.localNormal = localNormal;
    return vent;
}

VentFeature VentAlongPathRecord(const glm::vec3& worldPos, const glm::vec3& worldNormal,
                                const std::vector<FeedPathNode>& nodes, bool smooth, const VentSettings& sizes,
                                int32_t parentIndex, const glm::vec3& localPos, const glm::vec3& localNormal)
{
    VentFeature vent;
    vent.point.worldPos = worldPos;
    vent.point.worldNormal = worldNormal;
    vent.path = ComplexPathFromNodes(nodes, smooth, sizes.overrunStart, sizes.overrunEnd);
    // Guards nodes[1]; with fewer nodes the cross-section keeps its default. Unlike the perimeter
    // vent, the mouth comes from a bare segment that is not given the overruns.
    if (nodes.size() > 1) vent.crossSection = SegmentMouthQuad(nodes[0].pos, nodes[1].pos, sizes.width, sizes.length);
    vent.parentIndex = parentIndex;
    vent.localPos = localPos;
    vent.localNormal = localNormal;
    return vent;
}
