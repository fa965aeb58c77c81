#pragma once
// The record side of editing vent, runner and sub-runner paths by hand: picking nodes,
// handle tips and path points under the mouse, inserting and deleting nodes, turning a
// straight path into nodes, moving handles and nodes within each kind's rules, and
// bringing an edited vent path up to date. World millimetres, Y up, parting plane
// y = 0; window positions are client pixels, y down. Headless.

#include <cstdint>
#include <optional>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/Camera.h"
#include "scene/FeaturePlacement.h"
#include "scene/FeatureRecords.h"
#include "scene/GridSettings.h"
#include "scene/RayPicking.h"
#include "scene/SceneObject.h"

/// Node pick radius around the mouse ray, mm.
inline constexpr float kNodePickDistance = 2.4f;
/// Handle tip pick radius, mm: the float product, one step below the float nearest 1.95.
inline constexpr float kHandlePickDistance = 1.3f * 1.5f;
/// Path point pick radius on screen, pixels.
inline constexpr float kPathPointPickPixels = 12.0f;

// ---- Projection ----

/// World points to window pixels for one client area.
struct ScreenProjection {
    glm::mat4 viewProjection{1.0f};
    float width = 1.0f;
    float height = 1.0f;
    /// False for points at or behind the eye (clip w <= 1e-6).
    bool Project(const glm::vec3& p, glm::vec2& window) const;
};
/// The camera's view for a client area (each side at least 1, aspect at least 0.001).
ScreenProjection MakeScreenProjection(const Camera& camera, int clientWidth, int clientHeight);

// ---- Picks (ties keep the first candidate) ----

/// Node of a complex path nearest to the ray within kNodePickDistance, or -1.
int32_t PickPathNode(const FeedPath& path, const Ray& ray);
/// Node whose handle tip is nearest to the ray within kHandlePickDistance, or -1; only
/// on complex smooth paths. Node 0 offers its out tip, the last node its in tip, every
/// other node the in tip first. `isOut` is set false first.
int32_t PickPathHandle(const FeedPath& path, const Ray& ray, bool& isOut);

/// How a path point pick tests each polyline segment.
enum class PathPointProbe {
    /// The segment point closest to the mouse ray (vents, runners).
    ClosestToRay,
    /// Nine evenly spaced points per segment (sub-runners).
    NinePerSegment,
};
/// The point of any valid path within kPathPointPickPixels of the mouse on screen
/// that projects nearest to it, and the index of its path. Complex paths are sampled
/// at 1.5 mm, straight ones are start -> end. Null entries are skipped.
bool PickPathPoint(const std::vector<const FeedPath*>& paths, PathPointProbe probe, const Ray& ray,
                   const ScreenProjection& view, int mouseX, int mouseY, glm::vec3& hit, int32_t& feature);

std::vector<const FeedPath*> PathsOf(const std::vector<VentFeature>& vents);
std::vector<const FeedPath*> PathsOf(const std::vector<RunnerFeature>& runners);
std::vector<const FeedPath*> PathsOf(const std::vector<GateFeature>& gates);

// ---- Node list edits ----

/// Segment k (node k to k + 1) nearest in plan to p, the query taken at height 0;
/// -1 below two nodes.
int32_t NearestPlanSegment(const FeedPath& path, const glm::vec3& p);
/// Inserts a default node at (p.x, 0, p.z) into the nearest segment of a complex path
/// of two or more nodes; false otherwise.
bool InsertPathNode(FeedPath& path, const glm::vec3& p);
/// Removes interior node i of a complex path; false for the ends or a straight path.
bool DeletePathNode(FeedPath& path, int32_t i);

/// Straight to two nodes. False (nothing changed) when the path is already complex.
/// A vent's invalid path is first rebuilt to the outline, its overruns kept.
bool ConvertVentPathToNodes(VentFeature& vent, const std::vector<glm::vec2>& outline);
/// From the sprue's parting point (the runner's own point without one) to the runner's point.
bool ConvertRunnerPathToNodes(RunnerFeature& runner, const SprueFeature& sprue);
/// From the gate point (height kept) to the path end (the gate point without one).
bool ConvertSubRunnerPathToNodes(GateFeature& gate);

/// Points one handle of node i of a complex smooth path at the ground point: a linked
/// partner is mirrored, breakLink unlinks for good, the node becomes manual and keeps
/// its handleLen. False when nothing may move.
bool MovePathHandle(FeedPath& path, int32_t i, bool isOut, const glm::vec3& ground, bool breakLink);

// ---- Node moves (true when the node moved; the caller rebuilds) ----

/// A part outline point under the mouse (PickPartSurfacePoint's answer).
struct PartOutlinePoint {
    glm::vec3 point{0.0f};
    glm::vec3 normal{0.0f, 0.0f, 1.0f};
    int32_t part = -1;
};

/// Node 0 re-seats the vent on the part point (else the ground point, unattached); the
/// last node slides along the outline; an interior node goes anywhere on y = 0, on the
/// grid with `snap`.
bool MoveVentPathNode(VentFeature& vent, int32_t i, const std::vector<SceneObject>& parts,
                      const std::optional<PartOutlinePoint>& partPoint, const std::optional<glm::vec3>& ground,
                      bool snap, const GridSettings& grid, const std::vector<glm::vec2>& outline);
/// Node i > 0 goes to the ground point (grid with `snap`) when it lies inside the
/// outline; the last node carries the runner's point.
bool MoveRunnerPathNode(RunnerFeature& runner, int32_t i, const std::optional<glm::vec3>& ground, bool snap,
                        const GridSettings& grid, const std::vector<glm::vec2>& outline);
/// Node i > 0 goes to the ground point when that lies inside the outline; the last node
/// is then snapped onto the runner system. No grid.
bool MoveSubRunnerPathNode(GateFeature& gate, int32_t i, const std::optional<glm::vec3>& ground,
                           const std::vector<glm::vec2>& outline, const SprueFeature& sprue,
                           const std::vector<RunnerFeature>& runners);

/// Nearest point of the runner system to plan point (x, z); none without a parting point.
std::optional<glm::vec3> SnapToRunnerSystem(const SprueFeature& sprue, const std::vector<RunnerFeature>& runners,
                                            const glm::vec2& xz);

/// The record part of an edited complex vent path update: valid with two nodes or more,
/// start and end on the end nodes, automatic tangents when smooth, the settings'
/// overruns, and the mouth across the first segment (invalid with zero corners when
/// nodes 0 and 1 are within 1e-6 in plan; unchanged with fewer than two nodes).
/// False for a path that is not complex.
bool UpdateVentPathRecord(VentFeature& vent, const VentSettings& settings);

/// A vent path turned back to straight and rebuilt to the outline, as the shell's
/// toggle does (the old overruns kept).
void ResetVentPathToOutline(VentFeature& vent, const std::vector<glm::vec2>& outline, float width, float length);
