/*
 * Decides which spheres the path editors show, with their colour and size, and divides point
 * features into near and far ones for a frame. The marker functions append to the caller's list
 * without clearing it, so several can fill one list in turn, whereas SplitNearestPoints empties
 * both of its outputs first. HasEditableNodes is the shared test for whether a path's own nodes
 * count or just its two ends.
 */
#include "scene/FeatureMarkers.h"

#include <algorithm>
#include <limits>

#include <glm/geometric.hpp>

namespace {

const glm::vec3 kFirstNode(0.2f, 0.85f, 0.95f);
const glm::vec3 kLastNode(1.0f, 0.55f, 0.0f);
const glm::vec3 kInnerNode(0.95f, 0.95f, 0.95f);
const glm::vec3 kOtherVentNode(0.45f, 0.5f, 0.58f);
const glm::vec3 kFirstRunnerNode(0.4f, 0.55f, 0.7f);
const glm::vec3 kHandleTip(0.95f, 0.35f, 0.9f);
constexpr float kNodeRadius = 1.05f;
constexpr float kSelectedNodeRadius = 1.4175f;

} // namespace

std::vector<glm::vec3> ShownPathNodes(const FeedPath& path)
{
    std::vector<glm::vec3> nodes;
    if (!path.valid) return nodes;
    if (HasEditableNodes(path)) {
        nodes.reserve(path.nodes.size());
        for (const FeedPathNode& n : path.nodes) nodes.push_back(n.pos);
    } else {
        // Simple paths and complex ones with fewer than two nodes end up here, so a valid path
        // shows at least two markers.
        nodes = {path.start, path.end};
    }
    return nodes;
}

bool HasEditableNodes(const FeedPath& path)
{
    return path.kind == FeedPathKind::Complex && path.nodes.size() > 1;
}

void AppendVentNodeMarkers(const std::vector<VentFeature>& vents, int32_t editedIndex, int32_t selectedNode,
                           std::vector<MarkerDraw>& out)
{
    for (size_t v = 0; v < vents.size(); ++v) {
        const std::vector<glm::vec3> nodes = ShownPathNodes(vents[v].path);
        // The comparison is signed, so an editedIndex of -1 matches no vent and they are all drawn
        // in the muted style.
        const bool edited = static_cast<int64_t>(v) == editedIndex;
        for (size_t i = 0; i < nodes.size(); ++i) {
            if (!edited) {
                out.push_back({nodes[i], kOtherVentNode, 0.84f});
                continue;
            }
            const glm::vec3 colour = i == 0 ? kFirstNode : (i + 1 == nodes.size() ? kLastNode : kInnerNode);
            const float r = static_cast<int64_t>(i) == selectedNode ? kSelectedNodeRadius : kNodeRadius;
            out.push_back({nodes[i], colour, r});
        }
    }
}

void AppendEditedPathNodeMarkers(const FeedPath& path, int32_t selectedNode, std::vector<MarkerDraw>& out)
{
    if (!HasEditableNodes(path)) return;
    const size_t n = path.nodes.size();
    for (size_t i = 0; i < n; ++i) {
        MarkerDraw m{path.nodes[i].pos, kInnerNode, kNodeRadius};
        if (i == 0) {
            m.colour = kFirstRunnerNode;
            m.radius = 0.945f;
        } else if (i + 1 == n) {
            m.colour = kLastNode;
        }
        // This comes after the first node's smaller radius is set, so that selection wins there
        // too. The colour still tells the node's place in the path.
        if (static_cast<int64_t>(i) == selectedNode) m.radius = kSelectedNodeRadius;
        out.push_back(m);
    }
}

void AppendHandleTipMarkers(const FeedPath& path, int32_t grabbedNode, bool grabbedIsOut,
                            std::vector<MarkerDraw>& out)
{
    const size_t n = path.nodes.size();
    for (size_t i = 0; i < n; ++i) {
        const FeedPathNode& node = path.nodes[i];
        const bool grabbed = static_cast<int64_t>(i) == grabbedNode;
        // Handles are offsets from their node, hence the sum. Three nodes give four tips: one out,
        // one in and one out, one in.
        if (i > 0) out.push_back({node.pos + node.handleIn, kHandleTip, grabbed && !grabbedIsOut ? 0.75f * 1.4f : 0.75f});
        if (i + 1 < n) out.push_back({node.pos + node.handleOut, kHandleTip, grabbed && grabbedIsOut ? 0.75f * 1.4f : 0.75f});
    }
}

std::vector<float> OutlineLoopVertices(const std::vector<glm::vec2>& outline, float y)
{
    std::vector<float> v;
    v.reserve(outline.size() * 3);
    for (const glm::vec2& p : outline) {
        v.push_back(p.x);
        v.push_back(y);
        v.push_back(p.y);
    }
    return v;
}

// Neither output may be the same vector as points, because both are emptied before points is read.
void SplitNearestPoints(const std::vector<PointFeature>& points, const glm::vec3& eye, size_t meshed,
                        std::vector<PointFeature>& nearest, std::vector<PointFeature>& rest)
{
    nearest.clear();
    rest.clear();
    // Past this test meshed is below the point count, which keeps the nth_element position in
    // range.
    if (points.size() <= meshed) {
        nearest = points;
        return;
    }
    std::vector<float> distance(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const glm::vec3 d = points[i].point - eye;
        const float squared = glm::dot(d, d);
        // Not finite: the farthest, so that the order below stays a strict one.
        distance[i] = squared <= std::numeric_limits<float>::max() ? squared : std::numeric_limits<float>::infinity();
    }
    // The meshed-th smallest distance; of those equal to it, only as many as are left.
    float bound = -1.0f;
    size_t equalLeft = 0;
    // With meshed at 0 the bound stays at -1, under any squared distance, and all points go to
    // rest.
    if (meshed > 0) {
        // nth_element reorders its input, so it works on a copy and distance keeps matching points
        // by index.
        std::vector<float> sorted = distance;
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(meshed - 1), sorted.end());
        bound = sorted[meshed - 1];
        // For squared distances 4, 1, 4, 9, 4 and meshed = 3 the bound is 4, one value lies below
        // it and equalLeft is 2. The first three points then become nearest, and the 9 and the
        // last 4 go to rest.
        const size_t below = size_t(std::count_if(distance.begin(), distance.end(), [&](float d) { return d < bound; }));
        equalLeft = meshed - below;
    }
    nearest.reserve(meshed);
    rest.reserve(points.size() - meshed);
    for (size_t i = 0; i < points.size(); ++i) {
        const bool near = distance[i] < bound || (distance[i] == bound && equalLeft > 0);
        if (near && distance[i] == bound) --equalLeft;
        (near ? nearest : rest).push_back(points[i]);
    }
}
