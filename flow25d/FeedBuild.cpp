/*
 * Turns the placed features of a scene into a flow graph whose edges carry a length and a channel
 * section. BuildFeedNetwork depends on its order: part nodes come first so that gates and vents
 * can look them up, the sprue supplies the parting node, and gates are projected onto the runner
 * polylines before the runners are cut at those places. The feedNode array then tells each gate
 * which node supplies it. Problems are recorded as warnings and the build carries on.
 * CollectMouldedParts applies the same filter and numbering, so its part names match those in the
 * network.
 */
#include "flow25d/FeedBuild.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

#include "scene/FeedPathSampling.h"
#include "scene/SectionProfile.h"

namespace {

// The size check guarantees one full vertex, which BuildFeedNetwork needs because it reads
// positions[0] to positions[2] before its loop.
bool IsMouldedPart(const FeedSceneBody& body)
{
    return body.role == 1 && (!body.sourcePath.empty() || body.hasShape) && body.positions.size() >= 3;
}

// Accepts both slash styles. A path without a separator is returned whole, and one that ends in a
// separator gives an empty name, which PartName then leaves out.
std::string FileName(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The number counts moulded parts from 1 and is not the object index: with a fixture half at index
// 0 and a part at index 1, that part is "Part 1".
std::string PartName(int number, const FeedSceneBody& body)
{
    std::string name = "Part " + std::to_string(number);
    const std::string file = FileName(body.sourcePath);
    if (!file.empty())
        name += " (" + file + ")";
    return name;
}

glm::vec3 Transform(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

glm::vec3 NodePosition(const FeedNetwork& n, int i)
{
    const FeedNode& node = n.Node(i);
    return {node.x, node.y, node.z};
}

// A bent route gives its first segment, since the line from start to end would ignore the bends.
// The result is not normalised: the gate step also uses its length as the limit for the gate body.
glm::vec3 RouteDirection(const FeedPath& path)
{
    if (path.kind == FeedPathKind::Complex && path.nodes.size() >= 2)
        return path.nodes[1].pos - path.nodes[0].pos;
    return path.end - path.start;
}

// The two vectors run in parallel: arc[k] is the distance along the polyline from points[0] to
// points[k]. A runner that is not usable takes no gates and gets no edges.
struct RunnerSamples {
    std::vector<glm::vec3> points;
    std::vector<float> arc;
    bool usable = false;
};

// Where a gate's route meets the feed system. The runner and arc values count only when attached
// is true and onSprue is false.
struct AttachPoint {
    bool attached = false;
    bool onSprue = false;
    int runner = -1;
    float arc = 0.0f;
    glm::vec3 position{0.0f};
};

} // namespace

int FeedPartLookup::FindPartNode(const glm::vec3& p, int objectIndex) const
{
    // Two steps of indirection: object index to position in parts, then to the network node. An
    // index out of range or a body that is not a part falls through to the distance search.
    if (objectIndex >= 0 && static_cast<size_t>(objectIndex) < table.size() &&
        table[static_cast<size_t>(objectIndex)] >= 0)
        return parts[static_cast<size_t>(table[static_cast<size_t>(objectIndex)])].node;
    if (parts.empty())
        return -1;
    float bestBox = 1e30f, bestCentre = 1e30f;
    int best = -1;
    for (const FeedPartBox& box : parts) {
        // Clamping gives the closest point of the box, so the distance is 0 for a point inside it.
        const glm::vec3 clamped = glm::clamp(p, box.min, box.max);
        const float boxDistance = glm::length(p - clamped);
        const float centreDistance = glm::length(p - box.centre);
        // Distances within 1e-4 count as equal. A point inside two overlapping boxes is at
        // distance 0 from both, so the one with the nearer centre wins.
        if (boxDistance < bestBox - 1e-4f || (std::fabs(boxDistance - bestBox) <= 1e-4f && centreDistance < bestCentre)) {
            bestBox = boxDistance;
            bestCentre = centreDistance;
            best = box.node;
        }
    }
    return best;
}

// Reduces a profile to a rectangle or a circle. A trapezoid becomes a rectangle of the same height
// and area: area 24 at height 4 gives width 6. A parabolic profile becomes a circle with the
// hydraulic diameter 4 * area / perimeter: 12 and 16 give 3. Other types use their diameter
// directly, with negative values raised to 0.
ChannelSection ComputeProfileFlowSection(const RunnerProfile& profile)
{
    double area = 0.0, perimeter = 0.0;
    switch (profile.type) {
    case RunnerProfileType::Trapezoidal:
        // Guards the division by height; a flat trapezoid falls back to a circle of its diameter.
        if (profile.height > 1e-6f) {
            ProfileExtents(profile, area, perimeter);
            return ChannelSection::Rect(static_cast<float>(area / profile.height), profile.height);
        }
        return ChannelSection::Circle(std::max(profile.diameter, 0.0f));
    case RunnerProfileType::Parabolic:
        ProfileExtents(profile, area, perimeter);
        return ChannelSection::Circle(perimeter > 0.0 ? static_cast<float>(std::max(4.0 * area / perimeter, 0.0)) : 0.0f);
    default:
        return ChannelSection::Circle(std::max(profile.diameter, 0.0f));
    }
}

FeedNetwork BuildFeedNetwork(const FeedScene& scene)
{
    FeedNetwork net;
    auto warn = [&](std::string text) { net.warnings.push_back(std::move(text)); };

    // 1. Settings.
    const RunnerProfile& subProfile = scene.subRunnerProfile;
    // A trapezoid is sized by its height, other profiles by their diameter. Half of this is the
    // radius at which a drafted round gate meets the sub-runner.
    const float subSize = subProfile.type == RunnerProfileType::Trapezoidal ? subProfile.height : subProfile.diameter;
    const float subHalf = subSize / 2.0f;

    // 2. Parts.
    FeedPartLookup lookup;
    lookup.table.assign(scene.objects.size(), -1);
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const FeedSceneBody& body = scene.objects[i];
        if (!IsMouldedPart(body))
            continue;
        glm::vec3 lo(body.positions[0], body.positions[1], body.positions[2]), hi = lo;
        // The bound skips an incomplete last vertex: with 7 floats the loop reads the vertices at
        // 0 and 3 and stops.
        for (size_t v = 0; v + 2 < body.positions.size(); v += 3) {
            const glm::vec3 p(body.positions[v], body.positions[v + 1], body.positions[v + 2]);
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        FeedPartBox box;
        // All eight corners are transformed because a rotation can make any of them the extreme
        // one. The bits of c choose the side per axis: c = 5 takes hi.x, lo.y and hi.z.
        for (int c = 0; c < 8; ++c) {
            const glm::vec3 corner((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z);
            const glm::vec3 w = Transform(body.modelMatrix, corner);
            box.min = c == 0 ? w : glm::min(box.min, w);
            box.max = c == 0 ? w : glm::max(box.max, w);
        }
        box.centre = Transform(body.modelMatrix, (lo + hi) * 0.5f);
        const std::string name = PartName(static_cast<int>(lookup.parts.size()) + 1, body);
        box.node = net.AddNode(box.centre, FeedNodeKind::Part, static_cast<int>(i), 0.0f, name);
        // The size before push_back is the index this box is about to get, so the two lines must
        // stay in this order.
        lookup.table[i] = static_cast<int32_t>(lookup.parts.size());
        lookup.parts.push_back(box);
    }
    if (lookup.parts.empty())
        warn("No moulded objects - nothing for the feed system to fill.");

    // 3. Sprue.
    const SprueFeature& sprue = scene.sprue;
    // Stays -1 when the sprue has no parting point.
    int partingNode = -1;
    if (sprue.hasPoint) {
        const ChannelSection section = ChannelSection::Circle(2.0f * sprue.radius);
        const int inlet = net.AddNode(sprue.pathStart, FeedNodeKind::SprueInlet, -1, 0.0f, "Sprue inlet");
        net.sprueInlet = inlet;
        int current = inlet;
        glm::vec3 currentPos = sprue.pathStart;
        if (sprue.hasPartingPoint) {
            partingNode = net.AddNode(sprue.partingPos, FeedNodeKind::SprueParting, -1, 0.05f, "Sprue @ parting");
            // If AddNode hands back the node the sprue has already reached, no edge is added,
            // which avoids a loop from a node to itself. The same check guards the sprue end and
            // the runner nodes below.
            if (partingNode != current) {
                net.AddEdge(current, partingNode, FeedEdgeType::Sprue, glm::length(sprue.partingPos - currentPos),
                            section, 0, "Sprue");
                current = partingNode;
                currentPos = sprue.partingPos;
            }
        }
        const int end = net.AddNode(sprue.pathEnd, FeedNodeKind::SprueEnd, -1, 0.05f, "Sprue end");
        if (end != current)
            net.AddEdge(current, end, FeedEdgeType::Sprue, glm::length(sprue.pathEnd - currentPos), section, 0,
                        "Sprue");
        if (sprue.isDirectInjection) {
            // No object is known here, so -1 forces the search by distance from the sprue's end.
            const int part = lookup.FindPartNode(sprue.pathEnd, -1);
            if (part < 0)
                warn("Direct-injection sprue does not reach a moulded object.");
            else
                net.AddEdge(end, part, FeedEdgeType::PartFeed, 0.0f, ChannelSection{}, 0, "Direct injection -> part");
        }
    } else {
        warn("No sprue placed - the network has no injection inlet.");
    }

    // 4. Runner samples.
    std::vector<RunnerSamples> samples(scene.runners.size());
    if (sprue.hasPartingPoint) {
        for (size_t i = 0; i < scene.runners.size(); ++i) {
            RunnerSamples& s = samples[i];
            s.points = SampleFeedPathPoints(scene.runners[i].path, sprue.partingPos, scene.runners[i].point);
            s.arc.assign(s.points.size(), 0.0f);
            // Running sum of segment lengths: points at x = 0, 3 and 7 give arcs 0, 3 and 7.
            for (size_t k = 1; k < s.points.size(); ++k)
                s.arc[k] = s.arc[k - 1] + glm::length(s.points[k] - s.points[k - 1]);
            s.usable = !s.arc.empty() && s.arc.back() > 1e-6f;
        }
    } else if (!scene.runners.empty()) {
        warn("Runners are placed but the sprue has no parting-plane feed point.");
    }

    // 5. Gate attachment.
    const size_t gateCount = scene.gates.size();
    std::vector<AttachPoint> attach(gateCount);
    std::vector<int> feedNode(gateCount, -1);
    for (size_t g = 0; g < gateCount; ++g) {
        const GateFeature& gate = scene.gates[g];
        if (!gate.subPath.valid)
            continue;
        const glm::vec3 E = gate.subPath.end;
        // Reach of the attachment, in millimetres. The sprue accepts a distance of exactly 1,
        // while a runner must be strictly closer than the best so far. A gate 0.4 from both
        // therefore stays on the sprue.
        float best = 1.0f;
        AttachPoint& a = attach[g];
        if (sprue.hasPartingPoint) {
            const float d = glm::length(E - sprue.partingPos);
            if (d <= 1.0f) {
                a.attached = true;
                a.onSprue = true;
                a.position = sprue.partingPos;
                best = d;
            }
        }
        for (size_t r = 0; r < samples.size(); ++r) {
            const RunnerSamples& s = samples[r];
            if (!s.usable)
                continue;
            for (size_t k = 0; k + 1 < s.points.size(); ++k) {
                const glm::vec3 A = s.points[k], B = s.points[k + 1];
                const glm::vec3 AB = B - A;
                const float len2 = glm::dot(AB, AB);
                // Position of the closest point along the segment, from 0 at A to 1 at B. A
                // segment of almost no length uses A and so avoids dividing by zero.
                const float t = len2 <= 1e-12f ? 0.0f : std::clamp(glm::dot(E - A, AB) / len2, 0.0f, 1.0f);
                const glm::vec3 closest = A + t * AB;
                const float d = glm::length(E - closest);
                if (d < best) {
                    best = d;
                    a.attached = true;
                    a.onSprue = false;
                    a.runner = static_cast<int>(r);
                    // Turns the hit into a distance along the whole runner: a segment that starts
                    // at arc 3 and is 4 long, hit at t = 0.5, gives 5.
                    a.arc = s.arc[k] + t * std::sqrt(len2);
                    a.position = closest;
                }
            }
        }
        // Gates on a runner get their node in the next step, once the junctions exist.
        if (a.attached && a.onSprue)
            feedNode[g] = partingNode;
    }

    // 6. Runners.
    const ChannelSection runnerSection = ComputeProfileFlowSection(scene.runnerProfile);
    for (size_t i = 0; i < scene.runners.size(); ++i) {
        const RunnerSamples& s = samples[i];
        if (!s.usable)
            continue;
        const std::string name = "Runner " + std::to_string(i + 1);
        const float L = s.arc.back();
        const int source = static_cast<int>(i);
        int start = partingNode;
        if (start < 0)
            start = net.AddNode(s.points.front(), FeedNodeKind::SprueParting, -1, 0.05f, "");
        std::vector<std::pair<float, size_t>> onRunner;
        for (size_t g = 0; g < gateCount; ++g)
            if (attach[g].attached && !attach[g].onSprue && attach[g].runner == static_cast<int>(i))
                onRunner.emplace_back(attach[g].arc, g);
        // The walk below needs rising arcs, since each edge length is the difference from the
        // previous cut. Gates at equal arcs keep their scene order.
        std::stable_sort(onRunner.begin(), onRunner.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        float prev = 0.0f;
        int cur = start;
        std::vector<size_t> waiting;
        // Gates within 0.05 of the last cut share its node, and those within 0.05 of the end wait
        // for the end node. On a runner of length 100 with gates at 0.03, 40, 40.02 and 99.97, the
        // first uses the start node, the next two share one junction, and the last uses the end.
        // The edges are then 40 and 60 long.
        for (const auto& [a, g] : onRunner) {
            if (a - prev <= 0.05f) {
                feedNode[g] = cur;
            } else if (L - a <= 0.05f) {
                waiting.push_back(g);
            } else {
                const int junction =
                    net.AddNode(attach[g].position, FeedNodeKind::Junction, -1, 0.05f, name + " junction");
                if (junction != cur)
                    net.AddEdge(cur, junction, FeedEdgeType::Runner, a - prev, runnerSection, source, name);
                feedNode[g] = junction;
                cur = junction;
                prev = a;
            }
        }
        const int end = net.AddNode(s.points.back(), FeedNodeKind::RunnerEnd, -1, 0.05f, name + " end");
        if (end != cur && end >= 0 && cur >= 0)
            net.AddEdge(cur, end, FeedEdgeType::Runner, std::max(L - prev, 0.0f), runnerSection, source, name);
        for (size_t g : waiting)
            feedNode[g] = end;
    }

    // 7. Gates.
    const GateSettings& gs = scene.gateSettings;
    const ChannelSection roundGate = ChannelSection::Circle(std::max(scene.gateDiameter, 0.0f));
    const double deg = std::numbers::pi / 180.0;
    // The draft angle is held between 0 and 45 degrees, which keeps the tangent finite and not
    // negative.
    const float tanDraft =
        static_cast<float>(std::tan(std::min(std::max<double>(scene.gateDraftAngleDeg, 0.0), 45.0) * deg));
    float slope = 0.0f;
    if (gs.shape == GateShape::Fan && gs.taperAngleDeg > 0.0f && gs.length > 1e-6f) {
        // Upper bound for the slope, so that a fan's averaged width never reflects tapering below
        // 0.1. A gate 4.1 wide and 2 long gets 4 / 4 = 1; over its full length the width falls by
        // 2 to 2.1, midway between 4.1 and 0.1.
        const float first = (gs.width - 0.1f) / (2.0f * gs.length);
        if (first > 0.0f)
            slope = std::min(first, static_cast<float>(std::tan(std::min<double>(gs.taperAngleDeg, 80.0) * deg)));
    }
    const ChannelSection subSection = ComputeProfileFlowSection(subProfile);
    for (size_t g = 0; g < gateCount; ++g) {
        const GateFeature& gate = scene.gates[g];
        const std::string name = "Gate " + std::to_string(g + 1);
        const int source = static_cast<int>(g);
        if (!gate.subPath.valid) {
            warn(name + " has no route to the feed system (skipped).");
            continue;
        }
        const glm::vec3 D = RouteDirection(gate.subPath);
        const float dl = glm::length(D);
        // dl is a divisor further down, so a route without length has to stop here.
        if (dl < 1e-6f) {
            warn(name + " has a zero-length route (skipped).");
            continue;
        }
        const glm::vec3 P = gate.point.worldPos;
        const glm::vec3 E = gate.subPath.end;
        const float R = glm::length(P - E);
        // G is the longest the gate body may be. FLT_MAX means no limit, as for a round gate
        // without draft.
        float G = FLT_MAX;
        ChannelSection section = roundGate;
        if (gs.shape == GateShape::Tab || gs.shape == GateShape::Fan) {
            G = std::max(gs.length, 0.0f);
            const GateOrientation o = ComputeGateOrientation(gate, gs.length);
            // Without a valid orientation the fan is not narrowed and keeps its full width.
            const float u = o.valid ? o.length : 0.0f;
            section = ChannelSection::Rect(std::max(0.1f, gs.width - u * slope), gs.height);
        } else if (tanDraft > 1e-6f && scene.gateDiameter / 2.0f < subHalf) {
            // Distance over which the draft widens the gate radius to the sub-runner's half size.
            // A diameter of 3, a half size of 2.5 and 1 degree give 1 / 0.01746, about 57.3.
            G = (subHalf - scene.gateDiameter / 2.0f) / tanDraft;
        }
        // With no bend in the route and a body that can cover the whole distance R, one gate edge
        // is enough and no sub-runner is needed.
        const bool direct = gate.subPath.nodes.size() <= 2 && G >= R;
        const int mouth = net.AddNode(P, FeedNodeKind::GateMouth, gate.parentIndex, 0.0f, name + " mouth");
        const int part = lookup.FindPartNode(P, gate.parentIndex);
        if (part < 0) {
            warn(name + " is not on a moulded object.");
        } else {
            net.AddEdge(mouth, part, FeedEdgeType::PartFeed, 0.0f, ChannelSection{}, source, name + " -> part");
            // The lookup may have settled on a different object than parentIndex, so the mouth
            // takes over the index of the part it feeds.
            net.Node(mouth).objectIndex = net.Node(part).objectIndex;
        }
        int F = feedNode[g];
        // An unattached gate still gets a node at the end of its route, so its own edges are built
        // even though nothing supplies them.
        if (F < 0) {
            F = net.AddNode(E, FeedNodeKind::Junction, -1, 0.05f, name + " feed end (unattached)");
            warn(name + " is not attached to the sprue or a runner.");
        }
        if (direct) {
            net.AddEdge(F, mouth, FeedEdgeType::Gate, R, section, source, name);
            continue;
        }
        // Limiting the body to dl keeps the transition point on the first segment of the route. A
        // body of 2 on a segment of 10 ends 2 away from P, and the sub-runner covers the rest.
        const float bodyLength = std::min(dl, G);
        const glm::vec3 T = P + (D / dl) * bodyLength;
        const int transition = net.AddNode(T, FeedNodeKind::GateTransition, -1, 0.0f, name + " transition");
        net.AddEdge(transition, mouth, FeedEdgeType::Gate, std::max(bodyLength, 0.0f), section, source, name);
        const FeedPath rest = GateFeature::BuildPathRecord(gate.subPath, T);
        const std::vector<PathSample> restSamples = SampleFeedPath(rest, 1.5f);
        // The straight distance is the fallback when the remaining route yields fewer than two
        // samples; otherwise the polyline length is used so that bends count.
        float subLength = glm::length(T - E);
        if (restSamples.size() >= 2) {
            std::vector<glm::vec3> pts;
            pts.reserve(restSamples.size());
            for (const PathSample& ps : restSamples)
                pts.push_back(ps.pos);
            subLength = PolylineLength(pts);
        }
        net.AddEdge(F, transition, FeedEdgeType::SubRunner, subLength, subSection, source, name + " sub-runner");
    }

    // 8. Vents.
    const ChannelSection ventSection = ChannelSection::Rect(scene.ventWidth, scene.ventLength);
    for (size_t v = 0; v < scene.vents.size(); ++v) {
        const VentFeature& vent = scene.vents[v];
        const std::string name = "Vent " + std::to_string(v + 1);
        const int source = static_cast<int>(v);
        if (!vent.path.valid) {
            warn(name + " has no path to the perimeter (skipped).");
            continue;
        }
        std::vector<glm::vec3> pts;
        for (const PathSample& ps : SampleFeedPath(vent.path, 1.5f))
            pts.push_back(ps.pos);
        // Two points are the minimum for the mouth, the outlet and a length, so a path with too
        // few samples becomes a straight line.
        if (pts.size() < 2)
            pts = {vent.path.start, vent.path.end};
        const int mouth = net.AddNode(pts.front(), FeedNodeKind::VentMouth, vent.parentIndex, 0.0f, name + " mouth");
        const int outlet = net.AddNode(pts.back(), FeedNodeKind::VentOutlet, -1, 0.0f, name + " outlet");
        net.AddEdge(mouth, outlet, FeedEdgeType::Vent, PolylineLength(pts), ventSection, source, name);
        const int part = lookup.FindPartNode(vent.point.worldPos, vent.parentIndex);
        // Without a part the vent's own edge remains in the network, just not linked to anything
        // that it vents.
        if (part >= 0) {
            net.AddEdge(part, mouth, FeedEdgeType::PartVent, 0.0f, ChannelSection{}, source, "part -> " + name);
            net.Node(mouth).objectIndex = net.Node(part).objectIndex;
        }
    }

    // 9. Checks per part.
    for (const FeedPartBox& box : lookup.parts) {
        bool fed = false, vented = false;
        for (const FeedEdge& e : net.edges) {
            if (e.a != box.node && e.b != box.node)
                continue;
            fed = fed || e.type == FeedEdgeType::PartFeed;
            vented = vented || e.type == FeedEdgeType::PartVent;
        }
        const std::string& partName = net.Node(box.node).name;
        if (!fed)
            warn(partName + " has no gate or direct-injection feed.");
        if (!vented)
            warn(partName + " has no vents.");
    }
    return net;
}

// Copies each moulded body out in world coordinates. The index refers back to scene.objects, while
// the number in the name counts parts only. A scene without moulded bodies gives an empty list.
std::vector<MouldedPart> CollectMouldedParts(const FeedScene& scene)
{
    std::vector<MouldedPart> parts;
    for (size_t i = 0; i < scene.objects.size(); ++i) {
        const FeedSceneBody& body = scene.objects[i];
        if (!IsMouldedPart(body))
            continue;
        MouldedPart part;
        part.index = static_cast<int32_t>(i);
        part.name = PartName(static_cast<int>(parts.size()) + 1, body);
        // Rounds down to whole vertices: 8 floats give 6, so the loop never reads past the end.
        const size_t count = body.positions.size() / 3 * 3;
        part.vertices.reserve(count);
        for (size_t v = 0; v < count; v += 3) {
            const glm::vec3 w =
                Transform(body.modelMatrix, {body.positions[v], body.positions[v + 1], body.positions[v + 2]});
            part.vertices.insert(part.vertices.end(), {w.x, w.y, w.z});
        }
        // The indices can be copied unchanged because the vertices keep their order and none in
        // between is dropped.
        part.triangles = body.indices;
        parts.push_back(std::move(part));
    }
    return parts;
}
