/*
 * Lets the shell drive any canvas type through templates that test at compile time which
 * operations that type offers. Where an operation exists the call is forwarded; otherwise the add
 * functions build a feature record and append it to the canvas's own list, while restore and prune
 * do nothing. The choice is made per instantiation, so a canvas needs only the members used by the
 * branch it takes.
 */
#pragma once
// The shell's calls into the canvas's scene capture, restore and project adders.
// Each wrapper calls the canvas operation when the canvas has it and otherwise does
// the least that keeps the shell correct (no undo step, a plain feature record),
// so the shell builds before and after the canvas gains them.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "scene/FeatureRecords.h"
#include "scene/SceneState.h"

namespace canvas_bridge {

// All three calls must compile, so a canvas that has only some of them counts as having none.
// Capture, restore and prune therefore switch on together, and no state is captured that could not
// be restored.
template <class Canvas>
constexpr bool kCanCapture = requires(Canvas& c, SceneState& s, const std::unordered_set<uint64_t>& keep) {
    c.CaptureSceneState(s);
    c.RestoreSceneState(s);
    c.PruneBodyStore(keep);
};

template <class Canvas>
SceneState Capture(Canvas& canvas) {
    // Without canvas support this stays a default-constructed SceneState, and nothing in the
    // return value tells the caller so.
    SceneState state;
    if constexpr (kCanCapture<Canvas>) canvas.CaptureSceneState(state);
    return state;
}

template <class Canvas>
void Restore(Canvas& canvas, const SceneState& state) {
    if constexpr (kCanCapture<Canvas>) canvas.RestoreSceneState(state);
}

template <class Canvas>
void Prune(Canvas& canvas, const std::unordered_set<uint64_t>& keep) {
    if constexpr (kCanCapture<Canvas>) canvas.PruneBodyStore(keep);
}

/// A click the canvas resolves at its next paint is waiting.
template <class Canvas>
bool PickPending(const Canvas& canvas) {
    if constexpr (requires { canvas.HasPendingPick(); })
        return canvas.HasPendingPick();
    else
        return canvas.pendingDrag;
}

// Builds a path record from a node list, copying the end points from the first and last node. Two
// nodes are the least that make it valid: a single node gives start equal to end with valid false,
// and an empty list leaves start and end at their defaults.
inline FeedPath ComplexPath(const std::vector<FeedPathNode>& nodes, bool smooth) {
    FeedPath path;
    path.kind = FeedPathKind::Complex;
    path.nodes = nodes;
    path.smooth = smooth;
    if (!nodes.empty()) {
        path.start = nodes.front().pos;
        path.end = nodes.back().pos;
    }
    path.valid = nodes.size() > 1;
    return path;
}

template <class Canvas>
void AddRunner(Canvas& canvas, const glm::vec3& point, const std::vector<FeedPathNode>& nodes, bool smooth) {
    if constexpr (requires { canvas.AddRunnerFromProject(point, nodes, smooth); }) {
        canvas.AddRunnerFromProject(point, nodes, smooth);
    } else {
        // Only the point and the path are filled in; the other fields keep the defaults of
        // RunnerFeature. No buffer is rebuilt on this route.
        RunnerFeature r;
        r.point = point;
        r.path = ComplexPath(nodes, smooth);
        canvas.runners.push_back(r);
    }
}

template <class Canvas>
void AddGate(Canvas& canvas, const glm::vec3& pos, const glm::vec3& normal, const std::vector<FeedPathNode>& nodes,
             bool smooth, int32_t parentIndex, const glm::vec3& localPos, const glm::vec3& localNormal) {
    if constexpr (requires { canvas.AddGateFromProject(pos, normal, nodes, smooth, parentIndex, localPos, localNormal); }) {
        canvas.AddGateFromProject(pos, normal, nodes, smooth, parentIndex, localPos, localNormal);
    } else {
        GateFeature g;
        g.point.worldPos = pos;
        g.point.worldNormal = normal;
        // World and local placement are stored side by side and neither is derived from the other
        // here, so the caller must pass values that agree for this parent.
        g.parentIndex = parentIndex;
        g.localPos = localPos;
        g.localNormal = localNormal;
        g.subPath = ComplexPath(nodes, smooth);
        canvas.gates.push_back(g);
    }
}

template <class Canvas>
void AddVentToPerimeter(Canvas& canvas, const glm::vec3& pos, const glm::vec3& normal, float width, float length,
                        float overrunStart, float overrunEnd, int32_t parentIndex, const glm::vec3& localPos,
                        const glm::vec3& localNormal) {
    if constexpr (requires {
                      canvas.AddVentToPerimeter(pos, normal, width, length, overrunStart, overrunEnd, parentIndex,
                                                localPos, localNormal);
                  }) {
        canvas.AddVentToPerimeter(pos, normal, width, length, overrunStart, overrunEnd, parentIndex, localPos,
                                  localNormal);
    } else {
        VentFeature v;
        v.point.worldPos = pos;
        v.point.worldNormal = normal;
        v.parentIndex = parentIndex;
        v.localPos = localPos;
        v.localNormal = localNormal;
        // The lookup receives the partly built vent, so its position, parent and local fields are
        // set first. The overruns follow because this assignment replaces the whole path and would
        // wipe values written earlier.
        v.path = canvas.NearestFixtureOutlinePoint(v);
        v.path.overrunStart = overrunStart;
        v.path.overrunEnd = overrunEnd;
        canvas.vents.push_back(v);
    }
}

template <class Canvas>
void AddVentAlongPath(Canvas& canvas, const glm::vec3& pos, const glm::vec3& normal,
                      const std::vector<FeedPathNode>& nodes, bool smooth, float width, float length,
                      float overrunStart, float overrunEnd, int32_t parentIndex, const glm::vec3& localPos,
                      const glm::vec3& localNormal) {
    if constexpr (requires {
                      canvas.AddVentAlongPath(pos, normal, nodes, smooth, width, length, overrunStart, overrunEnd,
                                              parentIndex, localPos, localNormal);
                  }) {
        canvas.AddVentAlongPath(pos, normal, nodes, smooth, width, length, overrunStart, overrunEnd, parentIndex,
                                localPos, localNormal);
    } else {
        VentFeature v;
        v.point.worldPos = pos;
        v.point.worldNormal = normal;
        v.parentIndex = parentIndex;
        v.localPos = localPos;
        v.localNormal = localNormal;
        // Replaces the whole path, so the overruns have to be written after it.
        v.path = ComplexPath(nodes, smooth);
        v.path.overrunStart = overrunStart;
        v.path.overrunEnd = overrunEnd;
        canvas.vents.push_back(v);
    }
}

template <class Canvas>
void RebuildAllFeatureBuffers(Canvas& canvas) {
    if constexpr (requires { canvas.RebuildAllFeatureBuffers(); }) {
        canvas.RebuildAllFeatureBuffers();
    } else {
        // The fallback runs the separate rebuild steps one by one, then updates the pose of each
        // insert, and asks for the repaint last so that it follows all of them.
        canvas.UpdateSprueLineBuffer();
        canvas.RebuildSprueMesh();
        canvas.RebuildVentLineBuffers();
        canvas.RebuildVentOutlineBuffers();
        canvas.RebuildFeedSystem();
        canvas.RebuildEjectorBuffers();
        canvas.RebuildIndexerBuffers();
        for (auto& insert : canvas.inserts) canvas.UpdateInsertPose(insert);
        canvas.Refresh(false);
    }
}

}  // namespace canvas_bridge
