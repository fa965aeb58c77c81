/*
 * Turns the sprue's parting point and the feature records into anchored feed paths, plan-distance
 * queries, line lists and meshes. AnchorRunnerPath comes first, because the courses are sampled
 * from the anchored runner paths. CollectRunnerCourses then takes a snapshot that has to be
 * collected again after the sprue or a runner changes. UpdateGateAnchor queries that snapshot for
 * the gate's end point, and SnapGateToRunner builds the sub-runner from it. The geometry functions
 * only read the finished paths and write into the caller's meshes.
 */
#include "scene/RunnerSystem.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

#include "scene/FeedPathSampling.h"

namespace {

// Squared distance in the xz plane; y is ignored. The limits it is compared with are squares too:
// 1e-12 stands for a distance of 1e-6.
float PlanDist2(const glm::vec3& a, const glm::vec3& b)
{
    const float dx = a.x - b.x, dz = a.z - b.z;
    return dx * dx + dz * dz;
}

// Consecutive points become separate line pairs, so an inner point is written twice: 3 points give
// 2 segments and 12 floats.
void AppendSegments(const std::vector<glm::vec3>& points, std::vector<float>& out)
{
    // Needed before the resize: size() is unsigned, so size() - 1 on an empty list would wrap to a
    // huge count.
    if (points.size() < 2) return;
    size_t k = out.size();
    out.resize(k + (points.size() - 1) * 6);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        for (const glm::vec3* p : {&points[i], &points[i + 1]}) {
            out[k++] = p->x;
            out[k++] = p->y;
            out[k++] = p->z;
        }
    }
}

void PushSegment(const glm::vec3& a, const glm::vec3& b, std::vector<float>& out)
{
    out.insert(out.end(), {a.x, a.y, a.z, b.x, b.y, b.z});
}

} // namespace

// A complex path with at least two nodes keeps its nodes and shape. Any other path is rebuilt from
// scratch as a straight one, which discards its nodes and smoothing.
void AnchorRunnerPath(RunnerFeature& runner, const SprueFeature& sprue)
{
    FeedPath& path = runner.path;
    const bool h = sprue.hasPartingPoint;
    const glm::vec3 root(sprue.partingPos.x, 0.0f, sprue.partingPos.z);
    // The point is the path's end on the parting plane: a cold plug built there must
    // share the channel's axis, not run 1e-5 mm beside it.
    runner.point.y = 0.0f;
    if (path.kind == FeedPathKind::Complex && path.nodes.size() >= 2) {
        if (h) {
            const glm::vec3 offset = root - path.nodes[0].pos;
            // A shift of 1e-6 or less leaves the other nodes untouched, so anchoring an already
            // anchored path again does not drift it. The first node is still set to the root
            // exactly.
            if (glm::dot(offset, offset) > 1e-12f)
                for (FeedPathNode& n : path.nodes) n.pos += offset;
            path.nodes[0].pos = root;
            runner.point = path.nodes.back().pos;
        }
        // Start, end and valid mirror the nodes and are refreshed even without a parting point,
        // when the nodes stay where they are.
        path.start = path.nodes.front().pos;
        path.end = path.nodes.back().pos;
        path.valid = true;
        if (path.smooth) path.UpdateTangents();
        return;
    }
    path.kind = FeedPathKind::Straight;
    path.smooth = false;
    path.nodes.clear();
    // Without a parting point both ends are the runner's point, and the path is marked invalid
    // below.
    path.start = h ? sprue.partingPos : runner.point;
    path.end = runner.point;
    if (h && glm::length(path.end - path.start) > 1e-6f)
        MakeTwoNodePath(path, glm::vec3(path.start.x, 0.0f, path.start.z), glm::vec3(path.end.x, 0.0f, path.end.z));
    else
        path.valid = false;
}

// Courses keep the order of the runners, one per runner. Without a parting point the result has no
// root and no courses, which queries answer with nullopt.
RunnerSystemCourses CollectRunnerCourses(const SprueFeature& sprue, const std::vector<RunnerFeature>& runners)
{
    RunnerSystemCourses system;
    if (!sprue.hasPartingPoint) return system;
    system.hasRoot = true;
    system.root = sprue.partingPos;
    system.courses.reserve(runners.size());
    for (const RunnerFeature& r : runners) system.courses.push_back(SampleFeedPathPoints(r.path, sprue.partingPos, r.point));
    constexpr int32_t kRunLength = 16;
    for (size_t c = 0; c < system.courses.size(); ++c) {
        const std::vector<glm::vec3>& pts = system.courses[c];
        // Signed on purpose of the loop below: an empty course gives -1 and a single point gives
        // 0, and neither produces a run.
        const int32_t segments = static_cast<int32_t>(pts.size()) - 1;
        for (int32_t first = 0; first < segments; first += kRunLength) {
            RunnerSystemCourses::SegmentRun run;
            run.course = static_cast<int32_t>(c);
            run.first = first;
            // The last run may be shorter: 40 points make 39 segments, split into 0 to 16, 16 to
            // 32 and 32 to 39.
            run.last = std::min(first + kRunLength, segments);
            run.minX = run.maxX = pts[static_cast<size_t>(first)].x;
            run.minZ = run.maxZ = pts[static_cast<size_t>(first)].z;
            // Goes up to and including run.last, because segment last - 1 ends at that point.
            // Stopping earlier would make the bounds too small and let a query skip a run that
            // holds the nearest point.
            for (int32_t i = first + 1; i <= run.last; ++i) {
                const glm::vec3& q = pts[static_cast<size_t>(i)];
                run.minX = std::min(run.minX, q.x);
                run.maxX = std::max(run.maxX, q.x);
                run.minZ = std::min(run.minZ, q.z);
                run.maxZ = std::max(run.maxZ, q.z);
            }
            system.runs.push_back(run);
        }
    }
    return system;
}

// Starts with the root as the best candidate and replaces it only on a strictly smaller distance,
// which is what settles ties in favour of the earlier candidate.
std::optional<glm::vec3> NearestRunnerSystemPoint(const RunnerSystemCourses& system, const glm::vec2& xz)
{
    if (!system.hasRoot) return std::nullopt;
    const glm::vec3 q(xz.x, 0.0f, xz.y);
    glm::vec3 best = system.root;
    float bestD = PlanDist2(best, q);
    auto segments = [&](const std::vector<glm::vec3>& pts, size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            const glm::vec3 a(pts[i].x, 0.0f, pts[i].z);
            const glm::vec3 b(pts[i + 1].x, 0.0f, pts[i + 1].z);
            const glm::vec3 ab = b - a;
            const float len2 = ab.x * ab.x + ab.z * ab.z;
            float t = 0.0f;
            // Projects q onto the segment and clamps to its ends. With a = (0, 0), b = (10, 0) and
            // q = (4, 3) in plan, t = 40 / 100 = 0.4, the point is (4, 0) and d is 9. A segment
            // shorter than 1e-5 keeps t = 0, which avoids dividing by a length near zero.
            if (len2 >= 1e-10f) t = std::clamp(((q.x - a.x) * ab.x + (q.z - a.z) * ab.z) / len2, 0.0f, 1.0f);
            const glm::vec3 c = a + t * ab;
            const float d = PlanDist2(c, q);
            if (d < bestD) {
                bestD = d;
                best = c;
            }
        }
    };
    if (system.runs.empty()) {
        for (const std::vector<glm::vec3>& pts : system.courses)
            if (pts.size() > 1) segments(pts, 0, pts.size() - 1);
        return best;
    }
    // Same order as measuring every segment, so ties resolve alike; a run is skipped only
    // when its bounds lie clearly farther than the best (a margin covers rounding).
    for (const RunnerSystemCourses::SegmentRun& run : system.runs) {
        // Gap between q and the run's bounds along each axis, zero when q lies within them. For
        // bounds 10 to 20 and q.x = 7 it is max(3, -13, 0) = 3. If dz is 0 and bestD is 4, then 9
        // exceeds 4.0004 and the run is skipped.
        const float dx = std::max({run.minX - q.x, q.x - run.maxX, 0.0f});
        const float dz = std::max({run.minZ - q.z, q.z - run.maxZ, 0.0f});
        if (dx * dx + dz * dz > bestD * 1.0001f + 1e-9f) continue;
        segments(system.courses[static_cast<size_t>(run.course)], static_cast<size_t>(run.first),
                 static_cast<size_t>(run.last));
    }
    return best;
}

// Samples every runner again on each call; for many queries collect the courses once and use the
// other overload.
std::optional<glm::vec3> NearestRunnerSystemPoint(const SprueFeature& sprue, const std::vector<RunnerFeature>& runners,
                                                  const glm::vec2& xz)
{
    return NearestRunnerSystemPoint(CollectRunnerCourses(sprue, runners), xz);
}

// A complex sub-runner decides its own end, so its last node is copied and the runner system is
// not searched. Any other gate gets the nearest point to its position in plan.
void UpdateGateAnchor(GateFeature& gate, const RunnerSystemCourses& system)
{
    const FeedPath& sub = gate.subPath;
    if (sub.kind == FeedPathKind::Complex && sub.nodes.size() > 1) {
        gate.pathEnd = sub.nodes.back().pos;
        gate.hasPath = sub.valid;
        return;
    }
    // Cleared before the search. If nothing is found, pathEnd keeps its old value, so hasPath has
    // to be checked before pathEnd is read.
    gate.hasPath = false;
    const glm::vec3& w = gate.point.worldPos;
    if (const auto p = NearestRunnerSystemPoint(system, glm::vec2(w.x, w.z))) {
        gate.pathEnd = *p;
        gate.hasPath = true;
    }
}

void UpdateGateAnchor(GateFeature& gate, const SprueFeature& sprue, const std::vector<RunnerFeature>& runners)
{
    UpdateGateAnchor(gate, CollectRunnerCourses(sprue, runners));
}

// The straight branch reads gate.pathEnd and gate.hasPath, so UpdateGateAnchor has to run before
// it. The complex branch ignores both and leaves them as they were; calling UpdateGateAnchor
// afterwards copies the new end into pathEnd.
void SnapGateToRunner(GateFeature& gate, const RunnerSystemCourses& system)
{
    FeedPath& sub = gate.subPath;
    const glm::vec3 g = gate.point.worldPos;
    if (sub.kind == FeedPathKind::Complex && sub.nodes.size() >= 2) {
        const bool moved = PlanDist2(sub.nodes[0].pos, g) > 1e-12f;
        if (moved) {
            // Moves the nodes in plan only, so they keep their heights; the first node then takes
            // the gate's full position, y included.
            const glm::vec3 offset(g.x - sub.nodes[0].pos.x, 0.0f, g.z - sub.nodes[0].pos.z);
            for (FeedPathNode& n : sub.nodes) n.pos += offset;
        }
        sub.nodes[0].pos = g;
        glm::vec3& last = sub.nodes.back().pos;
        // Searches from the end node after the shift, so the end lands near where the moved shape
        // puts it. Without a root the node stays there.
        if (const auto p = NearestRunnerSystemPoint(system, glm::vec2(last.x, last.z))) {
            // Also when the gate stayed: the runner system may have moved away from the end.
            if (moved || PlanDist2(*p, last) > 1e-8f) last = glm::vec3(p->x, 0.0f, p->z);
        }
        sub.start = sub.nodes.front().pos;
        sub.end = sub.nodes.back().pos;
        sub.valid = true;
        if (sub.smooth) sub.UpdateTangents();
        return;
    }
    sub.kind = FeedPathKind::Straight;
    sub.nodes.clear();
    sub.smooth = false;
    sub.start = g;
    // Without an anchor the end collapses onto the gate, and the sub-runner is marked invalid
    // below.
    sub.end = gate.hasPath ? gate.pathEnd : g;
    if (gate.hasPath && glm::length(sub.end - sub.start) > 1e-6f)
        MakeTwoNodePath(sub, g, glm::vec3(gate.pathEnd.x, 0.0f, gate.pathEnd.z));
    else
        sub.valid = false;
}

void SnapGateToRunner(GateFeature& gate, const SprueFeature& sprue, const std::vector<RunnerFeature>& runners)
{
    SnapGateToRunner(gate, CollectRunnerCourses(sprue, runners));
}

// Samples with the same arguments as CollectRunnerCourses, so the drawn lines are the ones gates
// are measured against.
std::vector<float> RunnerLineVertices(const SprueFeature& sprue, const std::vector<RunnerFeature>& runners)
{
    std::vector<float> out;
    if (!sprue.hasPartingPoint) return out;
    for (const RunnerFeature& r : runners) AppendSegments(SampleFeedPathPoints(r.path, sprue.partingPos, r.point), out);
    return out;
}

std::vector<float> GateLineVertices(const std::vector<GateFeature>& gates)
{
    std::vector<float> out;
    for (const GateFeature& gate : gates) {
        const FeedPath& sub = gate.subPath;
        if (!sub.valid) continue;
        // A straight sub-runner is drawn from its start and end fields as one segment of 6 floats;
        // a complex one with several nodes is sampled along its course.
        if (sub.kind == FeedPathKind::Straight || sub.nodes.size() <= 1)
            PushSegment(sub.start, sub.end, out);
        else
            AppendSegments(SampleFeedPathPoints(sub, gate.point.worldPos, gate.pathEnd), out);
    }
    return out;
}

// The round profile is a tube sized by s.diameter; the other profiles take their section from
// s.profile and ignore the diameter.
void RunnerBodyGeometry(FeatureMeshData& out, const RunnerFeature& runner, const RunnerSettings& s)
{
    if (s.profile.type != RunnerProfileType::Round)
        BuildRunnerGeometry(out, runner.path, s.profile, false, false);
    else
        BuildPathTubeGeometry(out, runner.path, s.diameter / 2.0f, 0.0f, 0.0f, false, false);
}

void RunnerColdPlugGeometry(FeatureMeshData& out, const RunnerFeature& runner, const SprueFeature& sprue,
                            const RunnerSettings& s)
{
    // Cleared before the length check, so a reused mesh ends up empty rather than keeping an
    // earlier plug.
    out.vertices.clear();
    out.indices.clear();
    // Written as a negation so that a NaN length is rejected as well as zero and negative ones.
    if (!(s.coldPlugLength > 1e-6f)) return;
    const glm::vec3 dir = FeedPathEndDirection(runner.path, runner.point, sprue.partingPos);
    // Continues past the runner's point along the path's end direction: from (40, 0, 0) with
    // direction (1, 0, 0) and length 5 the plug ends at (45, 0, 0).
    const glm::vec3 plugEnd = runner.point + dir * s.coldPlugLength;
    if (s.profile.type == RunnerProfileType::Round) {
        BuildTubeGeometry(out, runner.point, plugEnd, s.diameter / 2.0f, 0.0f);
        return;
    }
    FeedPath plug;
    plug.start = runner.point;
    plug.end = plugEnd;
    plug.valid = true;
    BuildRunnerGeometry(out, plug, s.profile, false, false);
}

// Both meshes are emptied first, so each early return leaves a consistent result: no body, or a
// body without a sub-runner.
void BuildGateGeometry(GateGeometry& out, const GateFeature& gate, const GateSettings& s)
{
    out.body.vertices.clear();
    out.body.indices.clear();
    out.subRunner.vertices.clear();
    out.subRunner.indices.clear();
    const size_t nodeCount = gate.subPath.nodes.size();
    if (s.shape == GateShape::Tab || s.shape == GateShape::Fan) {
        const GateOrientation o = ComputeGateOrientation(gate, s.length);
        if (!o.valid) return;
        const GateSolid solid = BuildGateSolid(gate.point.worldPos, o.dir, s.width, s.height, GateFanFactor(s),
                                               s.overrun, o.length, GateSideOffset(s));
        BuildBoxGeometry(out.body, solid);
        // When the body already reaches the end of the path there is nothing left to bridge;
        // otherwise the sub-runner starts at the body's tip.
        if (!o.reachesEnd) {
            const FeedPath path = GateFeature::BuildPathRecord(gate.subPath, o.tip);
            BuildRunnerGeometry(out.subRunner, path, s.subRunnerProfile, true, nodeCount > 2);
        }
        return;
    }
    // Shapes other than tab and fan are built as a tapered tube from plan.base to plan.coneEnd,
    // and the sub-runner continues from the cone's end.
    const TaperedGatePlan plan = PlanTaperedGate(gate, s);
    if (!plan.valid) return;
    BuildTubeGeometry(out.body, plan.base, plan.coneEnd, plan.baseRadius, s.draftAngleDeg);
    if (plan.hasSubRunner) {
        const FeedPath path = GateFeature::BuildPathRecord(gate.subPath, plan.coneEnd);
        // True when the path has at least one node between its two ends.
        const bool j = nodeCount > 2;
        BuildRunnerGeometry(out.subRunner, path, s.subRunnerProfile, j, j);
    }
}

// Only y changes: a top at (3, 10, 4) with length 8 puts the bottom at (3, 2, 4).
void EjectorGeometry(FeatureMeshData& out, const glm::vec3& top, float radius, float length)
{
    BuildTubeGeometry(out, top, top - glm::vec3(0.0f, length, 0.0f), radius, 0.0f);
}

// Builds at the origin because the key holds no position. Shapes other than the pin become a
// sphere, for which length is not read.
void SharedBodyGeometry(FeatureMeshData& out, const SharedBodyKey& key)
{
    if (key.shape == SharedBodyShape::EjectorPin)
        EjectorGeometry(out, glm::vec3(0.0f), key.radius, key.length);
    else
        BuildSphereGeometry(out, glm::vec3(0.0f), key.radius);
}

// The overloads returning by value build a new mesh on each call; the ones taking out let a caller
// reuse its buffers.
FeatureMeshData RunnerBodyGeometry(const RunnerFeature& runner, const RunnerSettings& s)
{
    FeatureMeshData m;
    RunnerBodyGeometry(m, runner, s);
    return m;
}

FeatureMeshData RunnerColdPlugGeometry(const RunnerFeature& runner, const SprueFeature& sprue, const RunnerSettings& s)
{
    FeatureMeshData m;
    RunnerColdPlugGeometry(m, runner, sprue, s);
    return m;
}

GateGeometry BuildGateGeometry(const GateFeature& gate, const GateSettings& s)
{
    GateGeometry g;
    BuildGateGeometry(g, gate, s);
    return g;
}

FeatureMeshData EjectorGeometry(const glm::vec3& top, float radius, float length)
{
    FeatureMeshData m;
    EjectorGeometry(m, top, radius, length);
    return m;
}
