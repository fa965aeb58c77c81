#pragma once
// The runner system hung on the sprue, headless: runner paths anchored at the sprue's
// parting point, the nearest point of the runner system to a gate, gate anchors and
// sub-runners snapped onto it, the line lists of the runner and sub-runner courses,
// and the display geometry of runners, gates, ejector pins and indexers.

#include <optional>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/FeatureMeshes.h"
#include "scene/FeatureRecords.h"
#include "scene/GateGeometry.h"

/// Runner card values; the initialisers are the values without a main window.
struct RunnerSettings {
    float diameter = 5.0f;
    /// Length of the cold plug beyond the runner's far end.
    float coldPlugLength = 5.0f;
    RunnerProfile profile;
};

/// Starts the runner's path at the sprue's parting point (a complex path moves
/// rigidly and carries the runner's point along; a straight one becomes two nodes).
void AnchorRunnerPath(RunnerFeature& runner, const SprueFeature& sprue);

/// Nearest point of the runner system to plan point xz: the parting point (own y) or
/// a point of a runner course (y = 0). None without a parting point. Ties keep the
/// parting point and then the first segment.
std::optional<glm::vec3> NearestRunnerSystemPoint(const SprueFeature& sprue, const std::vector<RunnerFeature>& runners,
                                                  const glm::vec2& xz);

/// The runner system sampled once for many gate queries: the parting point and every
/// runner's course (SampleFeedPathPoints from the parting point to the runner's point).
struct RunnerSystemCourses {
    bool hasRoot = false;
    glm::vec3 root{0.0f};
    std::vector<std::vector<glm::vec3>> courses;
    /// Plan bounds of runs of consecutive course segments, in course and segment order:
    /// a query skips the runs that cannot hold a nearer point. Filled by
    /// CollectRunnerCourses; without them every segment is measured.
    struct SegmentRun {
        int32_t course = 0;
        /// Segments first .. last - 1 (segment i joins points i and i + 1).
        int32_t first = 0, last = 0;
        float minX = 0, minZ = 0, maxX = 0, maxZ = 0;
    };
    std::vector<SegmentRun> runs;
};
RunnerSystemCourses CollectRunnerCourses(const SprueFeature& sprue, const std::vector<RunnerFeature>& runners);
std::optional<glm::vec3> NearestRunnerSystemPoint(const RunnerSystemCourses& system, const glm::vec2& xz);
void UpdateGateAnchor(GateFeature& gate, const RunnerSystemCourses& system);
void SnapGateToRunner(GateFeature& gate, const RunnerSystemCourses& system);

/// Recomputes the gate's pathEnd and hasPath.
void UpdateGateAnchor(GateFeature& gate, const SprueFeature& sprue, const std::vector<RunnerFeature>& runners);

/// Starts the sub-runner at the gate point and ends it on the runner system. A complex
/// sub-runner's last node is pulled onto the runner system whenever it lies more than
/// 1e-4 mm off it in plan, so moving the sprue or a runner never leaves it hanging.
void SnapGateToRunner(GateFeature& gate, const SprueFeature& sprue, const std::vector<RunnerFeature>& runners);

/// Line-list vertices of the runner courses; empty without a parting point.
std::vector<float> RunnerLineVertices(const SprueFeature& sprue, const std::vector<RunnerFeature>& runners);
/// Line-list vertices of the valid sub-runner courses.
std::vector<float> GateLineVertices(const std::vector<GateFeature>& gates);

/// A runner's channel and cold plug.
FeatureMeshData RunnerBodyGeometry(const RunnerFeature& runner, const RunnerSettings& settings);
FeatureMeshData RunnerColdPlugGeometry(const RunnerFeature& runner, const SprueFeature& sprue,
                                       const RunnerSettings& settings);

/// A gate's body and the sub-runner continuing from it.
struct GateGeometry {
    FeatureMeshData body;
    FeatureMeshData subRunner;
};
GateGeometry BuildGateGeometry(const GateFeature& gate, const GateSettings& settings);

/// An ejector pin hanging straight down from its point.
FeatureMeshData EjectorGeometry(const glm::vec3& top, float radius, float length);

/// Feature bodies that differ only in where they stand.
enum class SharedBodyShape : int32_t {
    /// Ejector pin: radius and length.
    EjectorPin = 0,
    /// Indexer sphere: radius.
    IndexerSphere = 1,
};

/// Shape and size of a body many features draw alike: every feature of one key is
/// drawn from one mesh moved to its point, so the mesh costs once, not per feature.
struct SharedBodyKey {
    SharedBodyShape shape = SharedBodyShape::EjectorPin;
    float radius = 0.0f;
    /// Pin length; 0 for a sphere.
    float length = 0.0f;

    bool operator==(const SharedBodyKey&) const = default;
};

/// The body of `key` at the origin: a pin hangs down from it, a sphere is centred on
/// it. A feature at p draws it moved by p.
void SharedBodyGeometry(FeatureMeshData& out, const SharedBodyKey& key);

// The same into a caller's reused lists (cleared first).
void RunnerBodyGeometry(FeatureMeshData& out, const RunnerFeature& runner, const RunnerSettings& settings);
void RunnerColdPlugGeometry(FeatureMeshData& out, const RunnerFeature& runner, const SprueFeature& sprue,
                            const RunnerSettings& settings);
void BuildGateGeometry(GateGeometry& out, const GateFeature& gate, const GateSettings& settings);
void EjectorGeometry(FeatureMeshData& out, const glm::vec3& top, float radius, float length);
