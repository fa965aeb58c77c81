/*
 * Measures how far each vent and gate must be pushed back along its own axis for its whole mouth
 * to lie in the part. AutoEmbedFeatures clears the old results, turns the bodies into SeatPart
 * records once, then runs a vent pass and a gate pass over them. Both passes reduce a feature to
 * an origin, an axis and a ring or grid of mouth offsets, and SeatFeatureOnParts turns these into
 * a depth or into a warning with a marker. BuildEmbedWarnings later words those warnings. The
 * SeatPart records point into the scene objects' vertex and index arrays, so the objects must stay
 * alive and unchanged during the measurement.
 */
#include "mould/AutoEmbed.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "mould/MeshConversion.h"
#include "scene/FeedPathSampling.h"

namespace {

constexpr float kDegToRad = 0.017453292519943295f;

// A column's length is how far the matrix stretches one local axis, so a rotation with scales 1, 2
// and 3 gives 3. Taking the largest keeps a bounding sphere big enough under uneven scaling.
float LargestColumn(const glm::mat3& m) {
    return std::max({glm::length(m[0]), glm::length(m[1]), glm::length(m[2])});
}

bool Finite(const glm::vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A vent skipped by one of the checks keeps the depth 0 set by AutoEmbedFeatures and gets no
// warning, since warnings come from SeatFeatureOnParts alone.
void MeasureVents(const std::vector<SeatPart>& parts, std::vector<VentFeature>& vents, MouldOutputs& outputs) {
    SeatParams params;
    params.searchDistance = 10.0f;
    params.exitClearance = 0.1f;
    params.mergeTolerance = 1e-4f;
    for (size_t i = 0; i < vents.size(); ++i) {
        VentFeature& vent = vents[i];
        if (!vent.crossSection.valid || !vent.path.valid) continue;
        const glm::vec3* c = vent.crossSection.corners;
        // Corner 0 is shared by both edges: corners 0, 1 and 3 at (0,0), (4,0) and (0,2) give hw =
        // 2 and hh = 1.
        const float hw = glm::length(c[1] - c[0]) / 2.0f, hh = glm::length(c[3] - c[0]) / 2.0f;
        // Written as a negated comparison so that NaN, which compares false, is skipped too.
        if (!(hw >= 1e-6f) || !(hh >= 1e-6f)) continue;
        glm::vec3 origin, tangent, lateral;
        if (vent.path.kind == FeedPathKind::Straight) {
            const glm::vec3 d = vent.path.end - vent.path.start;
            const float dl = glm::length(d);
            if (!(dl >= 1e-6f)) continue;
            origin = vent.path.start;
            tangent = d / dl;
            // A straight path has no samples to supply a side vector, so the cross-section's own
            // width edge is used.
            lateral = glm::normalize(c[1] - c[0]);
        } else {
            const std::vector<PathSample> samples = SampleFeedPath(vent.path, 1.5f);
            if (samples.size() < 2) continue;
            origin = samples.front().pos;
            tangent = samples.front().tangent;
            lateral = samples.front().side;
        }
        if (!Finite(origin) || !Finite(tangent) || !Finite(lateral)) continue;
        const std::vector<glm::vec3> samples = SampleFeatureFootprint(lateral, glm::vec3(0.0f, 1.0f, 0.0f), hw, hh);
        // The tangent points along the path away from its start, so its negative is the way back
        // into the part. The marker radius is 1.6 times the half diagonal plus 1: hw = 3 and hh =
        // 4 give 9.
        vent.embedDepth = SeatFeatureOnParts(parts, outputs, false, int(i), origin, -tangent, samples, {}, params,
                                             1.6f * std::sqrt(hw * hw + hh * hh) + 1.0f);
    }
}

void MeasureGates(const std::vector<SeatPart>& parts, std::vector<GateFeature>& gates, const GateSettings& settings,
                  MouldOutputs& outputs) {
    SeatParams params;
    params.exitClearance = 0.0f;
    params.mergeTolerance = 1e-4f;
    if (settings.shape == GateShape::Tab || settings.shape == GateShape::Fan) {
        const float w = settings.width, h = settings.height;
        // The size is shared by all gates, so a bad one ends the pass here and leaves their depths
        // at 0.
        if (!(w > 1e-6f) || !(h > 1e-6f) || !std::isfinite(w) || !std::isfinite(h)) return;
        params.searchDistance = 10.0f;
        const float slope = GateFanFactor(settings);
        for (size_t i = 0; i < gates.size(); ++i) {
            GateFeature& gate = gates[i];
            const GateOrientation o = ComputeGateOrientation(gate, settings.length);
            if (!o.valid || !Finite(gate.point.worldPos)) continue;
            glm::vec3 s, u;
            MakeOrthonormalBasis(o.dir, s, u);
            // Shifts the mouth by half its height when it is cut in one side only. With h = 4,
            // SideA gives c = 2, so offsets that ran from -2 to 2 along u run from 0 to 4.
            const float c = settings.side == FeatureCutSide::SideA   ? h / 2.0f
                            : settings.side == FeatureCutSide::SideB ? -h / 2.0f
                                                                     : 0.0f;
            std::vector<glm::vec3> samples = SampleFeatureFootprint(s, u, w / 2.0f, h / 2.0f);
            for (glm::vec3& p : samples) p += c * u;
            const std::vector<glm::vec3> spreads = ComputeFanSpread(samples, s, w / 2.0f, slope);
            // The farthest corner is |c| + h/2 along u and w/2 along s. For w = 6, h = 4 and a
            // one-sided cut that is 4 and 3, so 5 from the origin and a marker radius of 9.
            const float marker = 1.6f * std::sqrt((std::fabs(c) + h / 2.0f) * (std::fabs(c) + h / 2.0f) +
                                                  (w / 2.0f) * (w / 2.0f)) + 1.0f;
            gate.embedDepth = SeatFeatureOnParts(parts, outputs, true, int(i), gate.point.worldPos, -o.dir, samples,
                                                 spreads, params, marker);
        }
        // Tab and Fan gates end here; what follows measures gates with a round mouth.
        return;
    }
    const float r = settings.radius;
    if (!(r > 1e-6f) || !std::isfinite(r)) return;
    const float t = std::tan(std::min(std::max(settings.draftAngleDeg, 0.0f), 45.0f) * kDegToRad);
    // The draft takes t off the radius per unit of depth, so the search stops 0.1 short of where
    // the radius would be down to 0.01. With r = 1 at 45 degrees that is 0.99 - 0.1 = 0.89.
    // Without draft the division is avoided and the limit is 10.
    float search = t > 1e-6f ? std::min((r - 0.01f) / t - 0.1f, 10.0f) : 10.0f;
    // A small, steeply drafted gate gives a negative distance: r = 0.05 at 45 degrees gives -0.06,
    // which becomes 0.
    params.searchDistance = std::max(search, 0.0f);
    for (size_t i = 0; i < gates.size(); ++i) {
        GateFeature& gate = gates[i];
        const FeedPath& sub = gate.subPath;
        if (!sub.valid || !Finite(gate.point.worldPos)) continue;
        // A bent path needs the direction of its first leg, because the line from start to end may
        // point elsewhere at the mouth.
        glm::vec3 dir = (sub.kind == FeedPathKind::Complex && sub.nodes.size() >= 2) ? sub.nodes[1].pos - sub.nodes[0].pos
                                                                                     : sub.end - sub.start;
        const float dl = glm::length(dir);
        if (!(dl >= 1e-6f) || !std::isfinite(dl)) continue;
        dir /= dl;
        gate.embedDepth = SeatFeatureOnParts(parts, outputs, true, int(i), gate.point.worldPos, -dir,
                                             SampleDiscRings(dir, r), {}, params, 1.6f * r + 1.0f);
    }
}

}  // namespace

// Left-out bodies shift the later ones, so a position in the result is not a position in
// `objects`.
std::vector<SeatPart> BuildSeatParts(const std::vector<SceneObject>& objects) {
    std::vector<SeatPart> parts;
    for (const SceneObject& body : objects) {
        // positions hold x, y, z per vertex: at least 3 vertices and 3 indices.
        if (body.positions.size() < 9 || body.indices.size() < 3) continue;
        const glm::mat4 model = body.GetModelMatrix();
        const float det = glm::determinant(glm::mat3(model));
        // A body scaled to nothing cannot be measured: its inverse would make every depth NaN.
        if (!std::isfinite(det) || std::fabs(det) < 1e-12f) continue;
        glm::vec3 lo(body.positions[0], body.positions[1], body.positions[2]), hi = lo;
        for (size_t i = 0; i + 2 < body.positions.size(); i += 3) {
            const glm::vec3 p(body.positions[i], body.positions[i + 1], body.positions[i + 2]);
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        SeatPart part;
        part.positions = &body.positions;
        part.indices = &body.indices;
        part.modelMatrix = model;
        part.worldCentre = glm::vec3(model * glm::vec4((lo + hi) * 0.5f, 1.0f));
        // Half the local box diagonal, scaled to world size: a 2 x 2 x 1 box has 1.5, and a scale
        // of 2 makes it 3. SeatFeatureOnParts uses this sphere to rule out distant parts cheaply.
        part.radius = glm::length(hi - lo) * 0.5f * LargestColumn(glm::mat3(model));
        parts.push_back(part);
    }
    return parts;
}

float SeatFeatureOnParts(const std::vector<SeatPart>& parts, MouldOutputs& outputs, bool isGate, int index,
                         const glm::vec3& origin, const glm::vec3& axis, const std::vector<glm::vec3>& samples,
                         const std::vector<glm::vec3>& spreads, const SeatParams& params, float markerRadius) {
    float r0 = 0.0f, r1 = 0.0f;
    for (const glm::vec3& p : samples) r0 = std::max(r0, glm::length(p));
    for (const glm::vec3& g : spreads) r1 = std::max(r1, glm::length(g));
    // The mouth's largest radius once it has widened over the full search: r0 = 3 and r1 = 0.5
    // over a distance of 10 give 8.
    const float reach = r0 + r1 * params.searchDistance;
    std::vector<SeatPart> candidates;
    const float al = glm::length(axis);
    // A zero axis has no direction to test against, so the candidate list stays empty and the
    // outcome is left to SeatFeature.
    if (al > 0.0f) {
        const glm::vec3 n = axis / al;
        for (const SeatPart& part : parts) {
            // With n of unit length, the cross product's length is the distance from the part's
            // centre to the endless line through the origin. Position along that line is not
            // tested, so parts behind the mouth stay candidates.
            const float d = glm::length(glm::cross(part.worldCentre - origin, n));
            if (d <= reach + part.radius + 0.01f) candidates.push_back(part);
        }
    }
    const SeatResult result = SeatFeature(origin, axis, samples, spreads, candidates, params);
    // One missed sample is enough to refuse the depth, as that bit of the mouth would stay
    // outside.
    if (result.ok && result.insideSamples + result.aheadSamples > 0 && result.missedSamples == 0) return result.depth;
    EmbedWarning w;
    w.isGate = isGate;
    w.index = index;
    w.totalSamples = result.totalSamples;
    w.missedSamples = result.missedSamples;
    w.neverMeets = result.insideSamples + result.aheadSamples == 0;
    w.searchDistance = params.searchDistance;
    outputs.embedWarnings.push_back(w);
    outputs.embedMarkers.push_back(BuildMarkerSphereMesh(origin, markerRadius));
    return 0.0f;
}

void AutoEmbedFeatures(const std::vector<SceneObject>& objects, std::vector<VentFeature>& vents,
                       std::vector<GateFeature>& gates, bool embedVents, bool embedGates, const GateSettings& settings,
                       MouldOutputs& outputs) {
    // Clearing comes before the early return, so switching auto-embed off also removes depths,
    // warnings and markers from an earlier run.
    outputs.embedWarnings.clear();
    outputs.embedMarkers.clear();
    for (VentFeature& v : vents) v.embedDepth = 0.0f;
    for (GateFeature& g : gates) g.embedDepth = 0.0f;
    if (!(embedVents && !vents.empty()) && !(embedGates && !gates.empty())) return;
    const std::vector<SeatPart> parts = BuildSeatParts(objects);
    if (embedVents) MeasureVents(parts, vents, outputs);
    if (embedGates) MeasureGates(parts, gates, settings, outputs);
}

std::string BuildEmbedWarnings(const std::vector<EmbedWarning>& warnings, GateShape gateType) {
    if (warnings.empty()) return {};
    char buf[512];
    std::snprintf(buf, sizeof(buf), "Auto-embed couldn't fully seat %d feature%s in the part:\n\n", int(warnings.size()),
                  warnings.size() == 1 ? "" : "s");
    std::string text = buf;
    bool anyGate = false;
    for (const EmbedWarning& w : warnings) {
        anyGate = anyGate || w.isGate;
        char label[64];
        std::snprintf(label, sizeof(label), "%s %d", w.isGate ? "Gate" : "Vent", w.index + 1);
        if (w.neverMeets)
            std::snprintf(buf, sizeof(buf), "  - %s: its mouth never meets the part within %.1f mm.\n", label,
                          double(w.searchDistance));
        else
            std::snprintf(buf, sizeof(buf), "  - %s: %.0f%% of its mouth can't reach the part within %.1f mm.\n", label,
                          double(w.missedSamples) * 100.0 / double(std::max(w.totalSamples, 1)),
                          double(w.searchDistance));
        text += buf;
    }
    text += "\nThese were cut with their normal overrun and are marked with a red sphere in Preview. Try reducing the "
            "gate / vent size or moving it.";
    // The taper hint needs both a Fan gate type and at least one gate among the warnings; vents
    // alone do not bring it up.
    if (anyGate && gateType == GateShape::Fan)
        text += " A Fan gate keeps widening as it is extended into the part, so a smaller Taper angle or Width can also "
                "let it seat.";
    return text;
}

TriMesh BuildMarkerSphereMesh(const glm::vec3& centre, float radius) {
    std::vector<float> vertices;
    vertices.reserve(17 * 24 * 3);
    // Rings run from the pole at centre.y + radius to the one at centre.y - radius, ring 8 being
    // the equator. Each pole is 24 coincident points, which keeps the index arithmetic the same
    // for all rings.
    for (int a = 0; a <= 16; ++a) {
        const double theta = double(a) * M_PI / 16.0;
        for (int j = 0; j < 24; ++j) {
            const double phi = double(j) * 2.0 * M_PI / 24.0;
            vertices.push_back(centre.x + radius * float(std::sin(theta) * std::cos(phi)));
            vertices.push_back(centre.y + radius * float(std::cos(theta)));
            vertices.push_back(centre.z + radius * float(std::sin(theta) * std::sin(phi)));
        }
    }
    std::vector<uint32_t> indices;
    for (uint32_t a = 0; a < 16; ++a)
        for (uint32_t j = 0; j < 24; ++j) {
            // Point 23 joins back to point 0, so the seam shares vertices and leaves no gap.
            const uint32_t jn = (j + 1) % 24;
            // Each band cell is two triangles, but at a pole one of them would have two corners on
            // the same spot. Dropping it there leaves 2 x 15 x 24 = 720 triangles.
            if (a > 0) indices.insert(indices.end(), {a * 24 + j, a * 24 + jn, (a + 1) * 24 + j});
            if (a < 15) indices.insert(indices.end(), {a * 24 + jn, (a + 1) * 24 + jn, (a + 1) * 24 + j});
        }
    return MakeDisplayMesh(std::move(vertices), std::move(indices));
}
