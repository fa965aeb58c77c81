#pragma once
// Bounded undo/redo history of the scene. The shell captures a snapshot when the
// user is idle and commits it; a capture that differs from the last committed
// scene becomes one labelled undo step.

#include "documents/FixtureDefinition.h"
#include "scene/SceneState.h"

#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

/// What the undo history stores: a state with the fixture definition in force.
struct SceneSnapshot {
    SceneState state;
    FixtureDefinition fixture;
};

/// One undo or redo step.
struct HistoryEntry {
    /// The scene to return to.
    SceneSnapshot snapshot;
    /// Name of the change this step undoes (or redoes).
    std::string label;
};

struct SceneHistory {
    /// Most undo entries kept.
    uint64_t maxDepth = 100;
    /// `current` holds a committed scene.
    bool hasCurrent = false;
    /// The scene as last committed, undone to or redone to.
    SceneSnapshot current;
    /// Oldest first; the back is the next step to undo.
    std::deque<HistoryEntry> undo;
    /// The back is the next step to redo.
    std::deque<HistoryEntry> redo;

    /// Records a step when the capture differs from `current` (tolerance 1e-6, the
    /// fixture definitions not compared); the first capture is only the baseline.
    bool Commit(SceneSnapshot snapshot);
    /// `snapshot` is the scene after the shell restored the newest undo entry.
    void Undo(SceneSnapshot snapshot);
    /// `snapshot` is the scene after the shell restored the newest redo entry.
    void Redo(SceneSnapshot snapshot);
    void Clear();
    /// Adds every non-zero body id that current, undo or redo still names.
    void CollectReferencedBodyIds(std::unordered_set<uint64_t>& ids) const;

    bool CanUndo() const { return hasCurrent && !undo.empty(); }
    bool CanRedo() const { return hasCurrent && !redo.empty(); }
    /// "Undo <label>\tCtrl+Z", or "Undo\tCtrl+Z" when nothing can be undone.
    std::string UndoMenuLabel() const;
    /// "Redo <label>\tCtrl+Y", or "Redo\tCtrl+Y".
    std::string RedoMenuLabel() const;

private:
    void TrimUndo();
};

/// Short name of the change from `before` to `after` ("Move", "Place Sprue", ...).
std::string DescribeSceneChange(const SceneState& before, const SceneState& after);

// Label of a change of one feature list, or empty when the list did not change.
std::string DescribeRunnerChange(const std::vector<RunnerFeature>& before, const std::vector<RunnerFeature>& after);
std::string DescribeGateChange(const std::vector<GateFeature>& before, const std::vector<GateFeature>& after);
std::string DescribeVentChange(const std::vector<VentFeature>& before, const std::vector<VentFeature>& after);
std::string DescribeEjectorChange(const std::vector<PointFeature>& before, const std::vector<PointFeature>& after);
std::string DescribeIndexerChange(const std::vector<PointFeature>& before, const std::vector<PointFeature>& after);
