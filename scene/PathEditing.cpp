/*
 * Edits feed paths by hand: finds the node, handle tip or path point under the mouse, then changes
 * the path records to suit. Picks measure either in millimetres from the mouse ray or in pixels
 * through a ScreenProjection, and return indices that the move, insert and delete functions take.
 * Node edits need a complex path, which the convert functions make from a straight one. They work
 * on the node list, so after editing a vent, UpdateVentPathRecord must run to bring start, end,
 * tangents, overruns and mouth into line with it.
 */
#include "scene/PathEditing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

#include "scene/FeedPathSampling.h"
#include "scene/FixtureOutline.h"
#include "scene/RunnerSystem.h"

bool ScreenProjection::Project(const glm::vec3& p, glm::vec2& window) const
{
    const glm::vec4 clip = viewProjection * glm::vec4(p, 1.0f);
    // Tested before the divide: a tiny w would blow the result up and a negative one would mirror
    // a point behind the eye into the window. On failure window keeps its old value.
    if (clip.w <= 1e-6f) return false;
    window.x = (clip.x / clip.w * 0.5f + 0.5f) * width;
    // Clip space has y up and the window y down, hence the flip. In a window 600 high, a y of 0.5
    // after the divide gives (1 - 0.75) * 600 = 150, in the upper half.
    window.y = (1.0f - (clip.y / clip.w * 0.5f + 0.5f)) * height;
    return true;
}

ScreenProjection MakeScreenProjection(const Camera& camera, int clientWidth, int clientHeight)
{
    ScreenProjection out;
    // A client area can have a zero side; one pixel keeps the aspect division finite.
    out.width = static_cast<float>(std::max(1, clientWidth));
    out.height = static_cast<float>(std::max(1, clientHeight));
    // The aspect is set on a copy, so the caller's camera is left alone.
    Camera cam = camera;
    cam.SetAspect(std::max(Camera::kMinAspect, out.width / out.height));
    out.viewProjection = cam.GetProjectionMatrix() * cam.GetViewMatrix();
    return out;
}

int32_t PickPathNode(const FeedPath& path, const Ray& ray)
{
    if (path.kind != FeedPathKind::Complex) return -1;
    int32_t best = -1;
    // Starting from the radius makes it the limit as well: a node exactly 2.4 mm from the ray is
    // not picked.
    float bestD = kNodePickDistance;
    for (size_t i = 0; i < path.nodes.size(); ++i) {
        const float d = RayPointDistance(path.nodes[i].pos, ray.origin, ray.dir);
        if (d < bestD) {
            bestD = d;
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}

int32_t PickPathHandle(const FeedPath& path, const Ray& ray, bool& isOut)
{
    isOut = false;
    if (path.kind != FeedPathKind::Complex || !path.smooth) return -1;
    int32_t best = -1;
    float bestD = kHandlePickDistance;
    const size_t n = path.nodes.size();
    // isOut is written only together with a new best, so it belongs to the returned node and stays
    // false when nothing is hit.
    auto test = [&](const glm::vec3& tip, size_t i, bool out) {
        const float d = RayPointDistance(tip, ray.origin, ray.dir);
        if (d < bestD) {
            bestD = d;
            best = static_cast<int32_t>(i);
            isOut = out;
        }
    };
    for (size_t i = 0; i < n; ++i) {
        const FeedPathNode& node = path.nodes[i];
        // The end nodes have no segment on their outer side, so the handle pointing there is not
        // offered. With three nodes the tests run 0 out, 1 in, 1 out, 2 in.
        if (i > 0) test(node.pos + node.handleIn, i, false);
        if (i + 1 < n) test(node.pos + node.handleOut, i, true);
    }
    return best;
}

namespace {

// Pixel distance from the mouse to the screen box of the path's control hull; 0 when
// some corner lies behind the eye (no bound then).
float ScreenDistanceToHull(const FeedPath& path, const ScreenProjection& view, const glm::vec2& mouse)
{
    // The box must enclose everything PickPathPoint can offer for this path, or its early skip
    // would drop a valid hit. A new kind of candidate point has to be added here too.
    glm::vec3 lo = glm::min(path.start, path.end), hi = glm::max(path.start, path.end);
    if (path.kind == FeedPathKind::Complex) {
        for (const FeedPathNode& n : path.nodes) {
            lo = glm::min(lo, n.pos);
            hi = glm::max(hi, n.pos);
            // Handles are offsets from their node, so the tips are summed before they widen the
            // box.
            if (path.smooth) {
                lo = glm::min(lo, glm::min(n.pos + n.handleIn, n.pos + n.handleOut));
                hi = glm::max(hi, glm::max(n.pos + n.handleIn, n.pos + n.handleOut));
            }
        }
    }
    // Starts inside out, so the first projected corner sets both limits.
    glm::vec2 sLo(std::numeric_limits<float>::max()), sHi(-std::numeric_limits<float>::max());
    for (int c = 0; c < 8; ++c) {
        // Each bit of c chooses low or high on one axis: c = 5 gives hi.x, lo.y, hi.z.
        const glm::vec3 corner(c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z);
        glm::vec2 w;
        if (!view.Project(corner, w)) return 0.0f;
        sLo = glm::min(sLo, w);
        sHi = glm::max(sHi, w);
    }
    // Gap outside the box on each axis, zero between its sides. With a box from 100 to 200 and the
    // mouse at x = 90, the terms are 10, 0 and -110, so dx is 10.
    const float dx = std::max({sLo.x - mouse.x, 0.0f, mouse.x - sHi.x});
    const float dy = std::max({sLo.y - mouse.y, 0.0f, mouse.y - sHi.y});
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

bool PickPathPoint(const std::vector<const FeedPath*>& paths, PathPointProbe probe, const Ray& ray,
                   const ScreenProjection& view, int mouseX, int mouseY, glm::vec3& hit, int32_t& feature)
{
    feature = -1;
    // Shared by all the paths, so a later path must come strictly nearer on screen than the best
    // so far. If nothing does, hit is left untouched.
    float best = kPathPointPickPixels;
    const glm::vec2 mouse(static_cast<float>(mouseX), static_cast<float>(mouseY));
    std::vector<glm::vec3> polyline;
    auto consider = [&](const glm::vec3& c, size_t index) {
        glm::vec2 w;
        if (!view.Project(c, w)) return;
        const float d = glm::length(w - mouse);
        if (d < best) {
            best = d;
            hit = c;
            feature = static_cast<int32_t>(index);
        }
    };
    for (size_t f = 0; f < paths.size(); ++f) {
        const FeedPath* path = paths[f];
        if (path == nullptr || !path->valid) continue;
        // Every candidate lies in the hull of the path's control points: a path whose
        // screen box is no nearer than the best so far cannot win (this runs every repaint).
        if (ScreenDistanceToHull(*path, view, mouse) >= best) continue;
        polyline.clear();
        if (path->kind == FeedPathKind::Complex) {
            for (const PathSample& s : SampleFeedPath(*path, kDefaultPathSampleStep)) polyline.push_back(s.pos);
        } else {
            polyline.push_back(path->start);
            polyline.push_back(path->end);
        }
        for (size_t i = 0; i + 1 < polyline.size(); ++i) {
            const glm::vec3& p0 = polyline[i];
            const glm::vec3 d = polyline[i + 1] - p0;
            if (probe == PathPointProbe::NinePerSegment) {
                // k / 8 runs from 0 to 1, so both segment ends are included. A joint between two
                // segments is tested twice, which the strict comparison makes harmless.
                for (int k = 0; k <= 8; ++k) consider(p0 + (static_cast<float>(k) / 8.0f) * d, f);
            } else {
                // The nearest point is found against the ray in space, but consider still ranks it
                // by its pixel distance.
                consider(NearestSegmentPointToRay(p0, polyline[i + 1], ray.origin, ray.dir), f);
            }
        }
    }
    return feature >= 0;
}

// The pointers refer into the given vector, so they last only until it is resized or destroyed.
// Order is kept, so the feature index from PickPathPoint is also the index into that vector.
std::vector<const FeedPath*> PathsOf(const std::vector<VentFeature>& vents)
{
    std::vector<const FeedPath*> out;
    out.reserve(vents.size());
    for (const VentFeature& v : vents) out.push_back(&v.path);
    return out;
}

std::vector<const FeedPath*> PathsOf(const std::vector<RunnerFeature>& runners)
{
    std::vector<const FeedPath*> out;
    out.reserve(runners.size());
    for (const RunnerFeature& r : runners) out.push_back(&r.path);
    return out;
}

std::vector<const FeedPath*> PathsOf(const std::vector<GateFeature>& gates)
{
    std::vector<const FeedPath*> out;
    out.reserve(gates.size());
    for (const GateFeature& g : gates) out.push_back(&g.subPath);
    return out;
}

int32_t NearestPlanSegment(const FeedPath& path, const glm::vec3& p)
{
    int32_t best = -1;
    float bestD = std::numeric_limits<float>::max();
    for (size_t k = 0; k + 1 < path.nodes.size(); ++k) {
        const glm::vec3 a = path.nodes[k].pos, b = path.nodes[k + 1].pos;
        const glm::vec3 ab = b - a;
        const float len2 = glm::dot(ab, ab);
        glm::vec3 c = a;
        // A segment shorter than about 0.00001 mm counts as its first node, which avoids dividing
        // by a zero length.
        if (len2 >= 1e-10f) {
            // The foot of p on the segment uses all three axes, while the distance below ignores
            // height. For a = (0, 0, 0), b = (10, 0, 0) and p = (4, 7, 3), t is 0.4, c is (4, 0,
            // 0) and d is 9, a squared distance.
            const float t = ((0.0f - a.y) * ab.y + (p.x - a.x) * ab.x + (p.z - a.z) * ab.z) / len2;
            c = a + std::clamp(t, 0.0f, 1.0f) * ab;
        }
        const float d = (c.x - p.x) * (c.x - p.x) + (c.z - p.z) * (c.z - p.z);
        if (d < bestD) {
            bestD = d;
            best = static_cast<int32_t>(k);
        }
    }
    return best;
}

bool InsertPathNode(FeedPath& path, const glm::vec3& p)
{
    if (path.kind != FeedPathKind::Complex || path.nodes.size() < 2) return false;
    const int32_t k = NearestPlanSegment(path, p);
    if (k < 0) return false;
    FeedPathNode node;
    node.pos = glm::vec3(p.x, 0.0f, p.z);
    // Position k + 1 puts the node between the ends of segment k. Nodes after it move up by one,
    // so an index held from an earlier pick may be stale.
    path.nodes.insert(path.nodes.begin() + k + 1, node);
    return true;
}

bool DeletePathNode(FeedPath& path, int32_t i)
{
    if (path.kind != FeedPathKind::Complex) return false;
    const int32_t count = static_cast<int32_t>(path.nodes.size());
    // Both ends are kept, so a path never drops below two nodes here: with three nodes only i = 1
    // passes.
    if (i <= 0 || i >= count - 1) return false;
    path.nodes.erase(path.nodes.begin() + i);
    return true;
}

namespace {

FeedPathNode NodeAt(const glm::vec3& pos)
{
    FeedPathNode n;
    n.pos = pos;
    return n;
}

} // namespace

bool ConvertVentPathToNodes(VentFeature& vent, const std::vector<glm::vec2>& outline)
{
    FeedPath& path = vent.path;
    if (path.kind == FeedPathKind::Complex) return false;
    if (!path.valid) {
        // The next assignment replaces the whole path, so the overruns are saved first and put
        // back afterwards.
        const float s = path.overrunStart, e = path.overrunEnd;
        path = NearestOutlinePath(outline, vent.point.worldPos);
        path.overrunStart = s;
        path.overrunEnd = e;
        if (path.kind == FeedPathKind::Complex) return true; // the rebuild already gave nodes
    }
    path.kind = FeedPathKind::Complex;
    // The nodes are laid on the parting plane, though start and end keep whatever height they had.
    path.nodes = {NodeAt({path.start.x, 0.0f, path.start.z}), NodeAt({path.end.x, 0.0f, path.end.z})};
    return true;
}

bool ConvertRunnerPathToNodes(RunnerFeature& runner, const SprueFeature& sprue)
{
    FeedPath& path = runner.path;
    if (path.kind == FeedPathKind::Complex) return false;
    // Without a parting point both ends are the runner's own point, which gives two nodes in the
    // same place.
    const glm::vec3 s = sprue.hasPartingPoint ? sprue.partingPos : runner.point;
    const glm::vec3 r = runner.point;
    path.kind = FeedPathKind::Complex;
    path.smooth = false;
    path.start = {s.x, 0.0f, s.z};
    path.end = {r.x, 0.0f, r.z};
    path.nodes = {NodeAt(path.start), NodeAt(path.end)};
    path.valid = true;
    return true;
}

bool ConvertSubRunnerPathToNodes(GateFeature& gate)
{
    FeedPath& path = gate.subPath;
    if (path.kind == FeedPathKind::Complex) return false;
    const glm::vec3 g = gate.point.worldPos;
    const glm::vec3 e = gate.hasPath ? gate.pathEnd : g;
    path.kind = FeedPathKind::Complex;
    path.smooth = false;
    // Only the gate end keeps its height; the other end is flattened to y = 0.
    path.start = g;
    path.end = {e.x, 0.0f, e.z};
    path.nodes = {NodeAt(path.start), NodeAt(path.end)};
    path.valid = true;
    return true;
}

bool MovePathHandle(FeedPath& path, int32_t i, bool isOut, const glm::vec3& ground, bool breakLink)
{
    if (path.kind != FeedPathKind::Complex || !path.smooth) return false;
    if (i < 0 || static_cast<size_t>(i) >= path.nodes.size()) return false;
    FeedPathNode& node = path.nodes[static_cast<size_t>(i)];
    // Handles are stored relative to their node, so the target becomes an offset, kept level.
    const glm::vec3 v(ground.x - node.pos.x, 0.0f, ground.z - node.pos.z);
    // Must come before the link test below, otherwise the partner would still be mirrored on the
    // move that breaks the link.
    if (breakLink) node.handlesLinked = false;
    (isOut ? node.handleOut : node.handleIn) = v;
    // The partner takes the opposite offset at equal length: (3, 0, 1) on one side gives (-3, 0,
    // -1) on the other.
    if (node.handlesLinked) (isOut ? node.handleIn : node.handleOut) = glm::vec3(-v.x, 0.0f, -v.z);
    node.handlesManual = true;
    return true;
}

bool MoveVentPathNode(VentFeature& vent, int32_t i, const std::vector<SceneObject>& parts,
                      const std::optional<PartOutlinePoint>& partPoint, const std::optional<glm::vec3>& ground,
                      bool snap, const GridSettings& grid, const std::vector<glm::vec2>& outline)
{
    FeedPath& path = vent.path;
    const int32_t count = static_cast<int32_t>(path.nodes.size());
    if (path.kind != FeedPathKind::Complex || i < 0 || i >= count) return false;
    FeedPathNode& node = path.nodes[static_cast<size_t>(i)];
    // The first node belongs to the vent's own point, so that point is moved first and the node is
    // then copied from it, flattened to y = 0.
    if (i == 0) {
        if (partPoint) {
            SeatOnPart(vent, parts, partPoint->part, partPoint->point, partPoint->normal);
        } else if (ground) {
            vent.point.worldPos = {ground->x, 0.0f, ground->z};
            vent.point.worldNormal = {0.0f, 0.0f, 1.0f};
            vent.parentIndex = -1;
        } else {
            return false;
        }
        node.pos = {vent.point.worldPos.x, 0.0f, vent.point.worldPos.z};
        return true;
    }
    if (!ground) return false;
    if (i == count - 1) {
        // The last node stays on the outline, so snap is ignored for it.
        node.pos = ClosestOutlinePoint(outline, *ground);
        return true;
    }
    glm::vec2 g(ground->x, ground->z);
    if (snap) g = SnapToGrid(grid, g.x, g.y);
    node.pos = {g.x, 0.0f, g.y};
    return true;
}

bool MoveRunnerPathNode(RunnerFeature& runner, int32_t i, const std::optional<glm::vec3>& ground, bool snap,
                        const GridSettings& grid, const std::vector<glm::vec2>& outline)
{
    FeedPath& path = runner.path;
    const int32_t count = static_cast<int32_t>(path.nodes.size());
    if (path.kind != FeedPathKind::Complex || i <= 0 || i >= count || !ground) return false;
    glm::vec2 g(ground->x, ground->z);
    if (snap) g = SnapToGrid(grid, g.x, g.y);
    // The snapped point is the one tested, so a mouse position inside the outline is still refused
    // when its grid point falls outside.
    if (!PolygonContains(outline, g)) return false;
    path.nodes[static_cast<size_t>(i)].pos = {g.x, 0.0f, g.y};
    // The runner's point is a second record of its last node, so both must move together.
    if (i == count - 1) runner.point = path.nodes[static_cast<size_t>(i)].pos;
    return true;
}

bool MoveSubRunnerPathNode(GateFeature& gate, int32_t i, const std::optional<glm::vec3>& ground,
                           const std::vector<glm::vec2>& outline, const SprueFeature& sprue,
                           const std::vector<RunnerFeature>& runners)
{
    FeedPath& path = gate.subPath;
    const int32_t count = static_cast<int32_t>(path.nodes.size());
    if (path.kind != FeedPathKind::Complex || i <= 0 || i >= count || !ground) return false;
    glm::vec2 g(ground->x, ground->z);
    // The hand's point decides, not the snapped one: a feed end outside the fixture stays put.
    if (!PolygonContains(outline, g)) return false;
    if (i == count - 1)
        if (const auto s = SnapToRunnerSystem(sprue, runners, g)) g = {s->x, s->z};
    path.nodes[static_cast<size_t>(i)].pos = {g.x, 0.0f, g.y};
    return true;
}

std::optional<glm::vec3> SnapToRunnerSystem(const SprueFeature& sprue, const std::vector<RunnerFeature>& runners,
                                            const glm::vec2& xz)
{
    return NearestRunnerSystemPoint(sprue, runners, xz);
}

bool UpdateVentPathRecord(VentFeature& vent, const VentSettings& settings)
{
    FeedPath& path = vent.path;
    if (path.kind != FeedPathKind::Complex) return false;
    // An empty node list leaves start and end at their former values, but the path is already
    // marked invalid.
    path.valid = path.nodes.size() > 1;
    if (!path.nodes.empty()) {
        path.start = path.nodes.front().pos;
        path.end = path.nodes.back().pos;
    }
    if (path.smooth) path.UpdateTangents();
    path.overrunStart = settings.overrunStart;
    path.overrunEnd = settings.overrunEnd;
    if (path.nodes.size() > 1) {
        // A temporary straight path over nodes 0 and 1 sets the mouth across the first segment;
        // the real path's start and end would give the direction of the whole span.
        FeedPath first;
        first.start = path.nodes[0].pos;
        first.end = path.nodes[1].pos;
        first.valid = true;
        vent.crossSection = BuildFeatureMouthQuad(first, settings.width, settings.length);
    }
    return true;
}

void ResetVentPathToOutline(VentFeature& vent, const std::vector<glm::vec2>& outline, float width, float length)
{
    const float s = vent.path.overrunStart, e = vent.path.overrunEnd;
    vent.path = NearestOutlinePath(outline, vent.point.worldPos);
    vent.path.overrunStart = s;
    vent.path.overrunEnd = e;
    // Built after the path is replaced, so the mouth matches the new route rather than the edited
    // one.
    vent.crossSection = BuildFeatureMouthQuad(vent.path, width, length);
}
