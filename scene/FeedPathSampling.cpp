/*
 * Turns a feed path into positions with horizontal tangents and side vectors, and computes the
 * automatic handles that shape smooth paths. Straight paths give two samples, polylines two for
 * each piece with horizontal length, and smooth paths are sampled along their Bezier curves at
 * even arc length. The sampler only reads the stored handles, so UpdateTangents must have run, or
 * the handles been set by hand, before a smooth path is sampled. The point list and the end
 * direction come from the same samples and fall back on two given points when the path yields too
 * few.
 */
#include "scene/FeedPathSampling.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <glm/geometric.hpp>

namespace {

// World up crossed with the tangent, so the side is horizontal even on a sloping tangent: +Z gives
// +X, and +X gives -Z. A vertical tangent has no such side and gets +X.
glm::vec3 SideOf(const glm::vec3& tangent) {
    glm::vec3 s(tangent.z, 0.0f, -tangent.x);
    const float len = glm::length(s);
    if (len <= 1e-6f) return {1.0f, 0.0f, 0.0f};
    return s / len;
}

// Horizontal unit direction of v, or `fallback` when v is (nearly) vertical or zero.
glm::vec3 Horizontal(const glm::vec3& v, const glm::vec3& fallback) {
    glm::vec3 h(v.x, 0.0f, v.z);
    const float len = std::sqrt(h.x * h.x + h.z * h.z);
    if (len <= 1e-6f) return fallback;
    return h / len;
}

PathSample MakeSample(const glm::vec3& pos, const glm::vec3& tangent, bool segmentStart) {
    PathSample s;
    s.pos = pos;
    s.tangent = tangent;
    s.side = SideOf(tangent);
    s.segmentStart = segmentStart;
    return s;
}

glm::vec3 Bezier(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2,
                 const glm::vec3& p3, float t) {
    const float u = 1.0f - t;
    return u * u * u * p0 + 3.0f * u * u * t * p1 + 3.0f * u * t * t * p2 + t * t * t * p3;
}

// At t = 0 this is 3 (p1 - p0), so a zero leaving handle gives a zero vector there, which
// Horizontal replaces by its fallback.
glm::vec3 BezierDerivative(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2,
                           const glm::vec3& p3, float t) {
    const float u = 1.0f - t;
    return 3.0f * u * u * (p1 - p0) + 6.0f * u * t * (p2 - p1) + 3.0f * t * t * (p3 - p2);
}

void SampleSmooth(const FeedPath& path, float step, std::vector<PathSample>& out) {
    constexpr int kTable = 32;
    const size_t curves = path.nodes.size() - 1;
    // Every curve's length table first: the step follows the whole path's length, so
    // that no path (nodes far apart, or a great many) takes more than its share of samples.
    std::vector<std::array<float, kTable + 1>> lengths(curves);
    double whole = 0.0;
    for (size_t i = 0; i < curves; ++i) {
        const FeedPathNode& a = path.nodes[i];
        const FeedPathNode& b = path.nodes[i + 1];
        const glm::vec3 p0 = a.pos, p1 = a.pos + a.handleOut, p2 = b.pos + b.handleIn, p3 = b.pos;
        lengths[i][0] = 0.0f;
        glm::vec3 prev = p0;
        for (int k = 1; k <= kTable; ++k) {
            const glm::vec3 p = Bezier(p0, p1, p2, p3, static_cast<float>(k) / kTable);
            // Sums chords between 33 points per curve, so entry k approximates the arc length from
            // the curve's start to t = k / 32.
            lengths[i][k] = lengths[i][k - 1] + glm::length(p - prev);
            prev = p;
        }
        // One curve with a non-finite length is left out, so that it cannot spoil the step for the
        // others.
        if (std::isfinite(lengths[i][kTable])) whole += lengths[i][kTable];
    }
    // A hair over the even share, so that rounding each curve's count up stays within the budget.
    if (whole / step > double(kMaxPathSamples)) step = static_cast<float>(whole / double(kMaxPathSamples) * (1.0 + 1e-5));
    // Each curve rounds its count up by at most one, and the first adds its start point. Curves of
    // 12 and 13 mm at step 10 reserve 2 + 2 + 1 = 5, and 3 + 2 samples are written.
    out.reserve(out.size() + std::min<size_t>(kMaxPathSamples, size_t(whole / step)) + curves + 1);

    for (size_t i = 0; i < curves; ++i) {
        const FeedPathNode& a = path.nodes[i];
        const FeedPathNode& b = path.nodes[i + 1];
        const glm::vec3 p0 = a.pos, p1 = a.pos + a.handleOut, p2 = b.pos + b.handleIn, p3 = b.pos;
        const float* table = lengths[i].data();
        const float total = table[kTable];
        // Rounding up keeps the spacing at or below the step: 12 mm at step 5 gives 3 intervals of
        // 4 mm. A curve of zero length still gets one interval.
        const float ratio = std::ceil(total / step);
        // A non-finite length (NaN in a node) would make the count meaningless.
        const int n = std::isfinite(ratio) ? std::max(1, static_cast<int>(std::min(ratio, float(kMaxPathSamples))))
                                           : 1;

        // Later curves skip j = 0, because the previous curve's last sample already stands on the
        // shared node.
        for (int j = (i == 0 ? 0 : 1); j <= n; ++j) {
            const float s = static_cast<float>(j) / n * total;
            // The last interval is the default for when rounding puts s just above the total, or
            // when NaN makes every comparison false.
            int k = kTable;
            for (int m = 1; m <= kTable; ++m) {
                if (table[m] >= s) {
                    k = m;
                    break;
                }
            }
            const float span = table[k] - table[k - 1];
            // Inverts the length table linearly. With table[4] = 2, table[5] = 3 and s = 2.5, k is
            // 5, u is 0.5 and t is 4.5 / 32. The span test avoids dividing by zero where table
            // points coincide.
            const float u = span > 0.0f ? (s - table[k - 1]) / span : 0.0f;
            const float t = (static_cast<float>(k - 1) + u) / kTable;
            const glm::vec3 d = BezierDerivative(p0, p1, p2, p3, t);
            out.push_back(MakeSample(Bezier(p0, p1, p2, p3, t),
                                     Horizontal(d, glm::vec3(0.0f, 0.0f, 1.0f)), false));
        }
    }
}

}  // namespace

std::vector<PathSample> SampleFeedPath(const FeedPath& path, float step) {
    // Written as a negated comparison so that NaN also selects the default step.
    if (!(step >= 0.001f)) step = kDefaultPathSampleStep;
    std::vector<PathSample> out;

    if (path.kind != FeedPathKind::Complex) {
        const float dx = path.end.x - path.start.x;
        const float dz = path.end.z - path.start.z;
        const float len = std::sqrt(dx * dx + dz * dz);
        // Only the horizontal distance counts: ends that differ in height alone give no samples.
        // The negation rejects NaN too.
        if (!(len >= 1e-6f)) return out;
        const glm::vec3 tangent(dx / len, 0.0f, dz / len);
        out.push_back(MakeSample(path.start, tangent, false));
        out.push_back(MakeSample(path.end, tangent, false));
        return out;
    }

    if (path.nodes.size() < 2) return out;

    if (!path.smooth) {
        for (size_t i = 0; i + 1 < path.nodes.size(); ++i) {
            const glm::vec3& a = path.nodes[i].pos;
            const glm::vec3& b = path.nodes[i + 1].pos;
            const float dx = b.x - a.x;
            const float dz = b.z - a.z;
            const float len = std::sqrt(dx * dx + dz * dz);
            if (!(len >= 1e-6f)) continue;
            const glm::vec3 tangent(dx / len, 0.0f, dz / len);
            // Inner nodes appear twice, once with the tangent of each adjoining piece, and
            // segmentStart marks where a new piece begins. Three nodes with two usable pieces give
            // four samples.
            out.push_back(MakeSample(a, tangent, true));
            out.push_back(MakeSample(b, tangent, false));
        }
        return out;
    }

    SampleSmooth(path, step, out);
    return out;
}

std::vector<glm::vec3> SampleFeedPathPoints(const FeedPath& path, const glm::vec3& a,
                                            const glm::vec3& b) {
    if (path.valid) {
        const std::vector<PathSample> samples = SampleFeedPath(path, kDefaultPathSampleStep);
        if (samples.size() > 1) {
            std::vector<glm::vec3> points;
            points.reserve(samples.size());
            for (const PathSample& s : samples) points.push_back(s.pos);
            return points;
        }
    }
    return {a, b};
}

glm::vec3 FeedPathEndDirection(const FeedPath& path, const glm::vec3& a, const glm::vec3& b) {
    if (path.valid) {
        const std::vector<PathSample> samples = SampleFeedPath(path, kDefaultPathSampleStep);
        if (!samples.empty()) {
            const glm::vec3 t = samples.back().tangent;
            const float len2 = glm::dot(t, t);
            if (len2 > 1e-12f) return t / std::sqrt(len2);
        }
    }
    // The fallback points from b towards a and, unlike the sampled tangents, keeps any height
    // difference.
    const glm::vec3 d = a - b;
    const float len = glm::length(d);
    if (len > 1e-6f) return d / len;
    return {1.0f, 0.0f, 0.0f};
}

void FeedPath::UpdateTangents() {
    if (kind != FeedPathKind::Complex || nodes.size() < 2) return;
    const size_t n = nodes.size();
    const size_t last = n - 1;
    // Directions use the node positions only, so the order of updates does not matter.
    for (size_t i = 0; i < n; ++i) {
        FeedPathNode& node = nodes[i];
        if (node.handlesManual) continue;
        glm::vec3 chord;
        float handleLen;
        if (i == 0) {
            chord = nodes[1].pos - nodes[0].pos;
            handleLen = glm::length(chord);
        } else if (i == last) {
            chord = nodes[last].pos - nodes[last - 1].pos;
            handleLen = glm::length(chord);
        } else {
            // An inner node takes the direction between its neighbours. The shorter adjoining
            // distance limits its handles: neighbours 30 and 6 mm away give handles of 2 mm.
            chord = nodes[i + 1].pos - nodes[i - 1].pos;
            handleLen = std::min(glm::length(nodes[i].pos - nodes[i - 1].pos),
                                 glm::length(nodes[i + 1].pos - nodes[i].pos));
        }
        node.dir = Horizontal(chord, glm::vec3(0.0f, 0.0f, 1.0f));
        // With a third of the distance, two nodes 9 mm apart on a level line get control points at
        // 0, 3, 6 and 9 mm, which the curve crosses at constant speed.
        node.handleLen = handleLen / 3.0f;
        node.handleOut = node.dir * node.handleLen;
        node.handleIn = -node.handleOut;
        node.handlesLinked = true;
    }
}

// Expects a unit dir; only then does the subtraction leave a vector perpendicular to it. For dir =
// +Z, up is +Y and side is -X, the opposite sign to SideOf.
float MakeOrthonormalBasis(const glm::vec3& dir, glm::vec3& side, glm::vec3& up) {
    const glm::vec3 worldUp(0.0f, 1.0f, 0.0f);
    glm::vec3 up0 = worldUp - dir * glm::dot(dir, worldUp);
    // For a unit dir this length is the sine of its angle to the vertical. Close to zero,
    // normalising would be unstable, so world X takes over as the reference.
    if (glm::length(up0) < 1e-4f) {
        const glm::vec3 worldX(1.0f, 0.0f, 0.0f);
        up0 = worldX - dir * glm::dot(dir, worldX);
    }
    up = up0 / glm::length(up0);
    const glm::vec3 c = glm::cross(dir, up);
    const float len = glm::length(c);
    side = c / len;
    // The length before normalising, which is 1 up to rounding for a unit dir.
    return len;
}
