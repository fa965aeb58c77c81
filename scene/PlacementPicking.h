#pragma once
// Where an ejector pin goes under the mouse: onto the feed system (sprue parting point,
// runner and sub-runner centrelines) or a part's surface, with or without the placement
// grid. World millimetres, Y up, parting plane y = 0.

#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "scene/FeatureRecords.h"
#include "scene/GridSettings.h"
#include "scene/RayPicking.h"

/// The feed system the placement picks look at.
struct FeedSystemView {
    const SprueFeature& sprue;
    const std::vector<RunnerFeature>& runners;
    const std::vector<GateFeature>& gates;
};

/// Calls segment(a, b, isRunner) for every centreline piece: runner paths (only when the
/// sprue has its parting point), then per gate its sampled sub-runner path or its straight
/// segment to the path end.
template <class Segment>
void ForEachFeedSegment(const FeedSystemView& feed, Segment&& segment);

/// Without snapping: the feed point within 12 pixels of the mouse that projects nearest
/// to it, else the nearest part hit. clientWidth, clientHeight as ScreenToRay takes them.
bool PickPartSurface(const std::vector<SceneObject>& parts, const FeedSystemView& feed, const Ray& ray,
                     const glm::mat4& viewProjection, int clientWidth, int clientHeight, int mouseX, int mouseY,
                     glm::vec3& point);

/// With the grid: the snapped ground point at the height of the runner (within
/// runnerRadius in plan) or sub-runner (within subRunnerRadius) there, else at the lowest
/// part surface above or below it (a ray cast upwards from y = -10000).
bool PickSnappedPlacement(const std::vector<SceneObject>& parts, const FeedSystemView& feed,
                          const GridSettings& grid, const Ray& ray, float runnerRadius, float subRunnerRadius,
                          glm::vec3& point);

#include "scene/FeedPathSampling.h"

template <class Segment>
void ForEachFeedSegment(const FeedSystemView& feed, Segment&& segment)
{
    auto polyline = [&](const std::vector<glm::vec3>& pts, bool runner) {
        for (size_t i = 1; i < pts.size(); ++i)
            segment(pts[i - 1], pts[i], runner);
    };
    if (feed.sprue.hasPartingPoint)
        for (const RunnerFeature& r : feed.runners)
            polyline(SampleFeedPathPoints(r.path, feed.sprue.partingPos, r.point), true);
    for (const GateFeature& g : feed.gates) {
        if (g.subPath.valid && g.subPath.kind == FeedPathKind::Complex && g.subPath.nodes.size() >= 2)
            polyline(SampleFeedPathPoints(g.subPath, g.point.worldPos, g.pathEnd), false);
        else if (g.hasPath)
            segment(g.point.worldPos, g.pathEnd, false);
    }
}
