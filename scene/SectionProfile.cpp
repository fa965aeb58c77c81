/*
 * Computes the cross-section of a runner channel in 2D, with x across the channel and y as depth
 * below the parting plane. One path builds a closed outline of lines and arcs and then splits it
 * into short edges with outward normals; the other gives the same walls as a compact record of
 * depths and half widths. Area and perimeter are worked out in closed form, without the outline.
 * All of them take the draft angle through one clamp, so they agree on the wall slope. Types other
 * than parabolic and trapezoidal get an empty outline and a default record.
 */
#include "scene/SectionProfile.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kDegToRad = 0.017453292f;
// Walls of a steep trapezoid never meet: the floor keeps this half width.
constexpr float kMinFloorHalfWidth = 0.05f;

// The 60 degree limit keeps the cosine at about 0.5 or more, so callers can divide by it and take
// the tangent.
float DraftRadians(const RunnerProfile& p) {
    // std::clamp keeps NaN; treat it as no draft.
    const float deg = std::isnan(p.draftAngleDeg) ? 0.0f : std::clamp(p.draftAngleDeg, 0.0f, 60.0f);
    return deg * kDegToRad;
}

// std::fmod keeps the sign of its input, hence the added turn: -90 degrees becomes 270.
float WrapPositive(float a) {
    const float twoPi = static_cast<float>(2.0 * kPi);
    a = std::fmod(a, twoPi);
    if (a < 0.0f) a += twoPi;
    return a;
}

ProfileSegment Line(glm::vec2 a, glm::vec2 b) {
    ProfileSegment s;
    s.kind = 0;
    s.start = a;
    s.end = b;
    return s;
}

}  // namespace

float ProfileHalfWidth(const RunnerProfile& p) {
    const float a = DraftRadians(p);
    switch (p.type) {
    case RunnerProfileType::Parabolic:
        // The wall is tangent to a circle of radius r centred at depth r, and this is where it
        // crosses depth 0. Diameter 6 with 10 degrees of draft gives 1.174 * 3 / 0.985, about
        // 3.57.
        return (1.0f + std::sin(a)) * (p.diameter / 2.0f) / std::cos(a);
    case RunnerProfileType::Trapezoidal:
        return p.width / 2.0f;
    default:
        return p.diameter / 2.0f;
    }
}

// Measures the section at the parting plane, without any extension; the perimeter includes the
// open top. Negative sizes count as 0.
void ProfileExtents(const RunnerProfile& p, double& area, double& perimeter) {
    const double a = DraftRadians(p);
    switch (p.type) {
    case RunnerProfileType::Parabolic: {
        const double r = std::max(static_cast<double>(p.diameter), 0.0) / 2.0;
        const double f = (1.0 + std::sin(a)) * r;
        const double g = f / std::cos(a);
        // The circle segment below the tangent points plus the trapezoid above them. With no draft
        // and diameter 6 this is a half disc and a 6 by 3 rectangle: 14.14 + 18 = 32.14.
        area = (kPi / 2.0 - a - std::cos(a) * std::sin(a)) * r * r + (std::cos(a) * r + g) * f;
        const double dx = g - std::cos(a) * r;
        perimeter = 2.0 * std::sqrt(dx * dx + f * f) + 2.0 * g + (kPi - 2.0 * a) * r;
        break;
    }
    case RunnerProfileType::Trapezoidal: {
        const double h = std::max(static_cast<double>(p.height), 0.0);
        const double w = std::max(static_cast<double>(p.width), 0.0) / 2.0;
        // Half width 1, height 4 and 30 degrees of draft would give 1 - 2.31, below zero, so the
        // floor stays at 0.05.
        const double b = std::max(w - std::tan(a) * h, static_cast<double>(kMinFloorHalfWidth));
        area = (b + w) * h;
        perimeter = 2.0 * b + 2.0 * w + 2.0 * std::sqrt(h * h + (w - b) * (w - b));
        break;
    }
    default: {
        const double r = std::max(static_cast<double>(p.diameter), 0.0) / 2.0;
        area = kPi * r * r;
        perimeter = 2.0 * kPi * r;
        break;
    }
    }
}

std::vector<ProfileSegment> BuildProfileOutline(const RunnerProfile& p, float extension) {
    const float a = DraftRadians(p);
    const float e = std::max(extension, 0.0f);
    std::vector<ProfileSegment> out;
    if (p.type == RunnerProfileType::Parabolic) {
        const float r = p.diameter / 2.0f;
        // The negated test also turns away a NaN size, which yields an empty outline.
        if (!(r > 1e-6f)) return out;
        const float c = std::cos(a);
        const float s = std::sin(a);
        // The walls continue at the same slope up to the raised top edge, so the extension widens
        // the opening without changing the section below depth 0.
        const float f = (1.0f + s) * r / c + std::tan(a) * e;
        const glm::vec2 tr(r * c, (1.0f + s) * r);
        const glm::vec2 tl(-r * c, (1.0f + s) * r);
        // The order is top edge, right wall, bottom, left wall, each starting where the last
        // ended. TessellateProfileOutline relies on this direction for outward line normals.
        out.push_back(Line({-f, -e}, {f, -e}));
        out.push_back(Line({f, -e}, tr));
        ProfileSegment arc;
        arc.kind = 1;
        arc.start = tr;
        arc.mid = glm::vec2(0.0f, 2.0f * r);
        arc.end = tl;
        out.push_back(arc);
        out.push_back(Line(tl, {-f, -e}));
    } else if (p.type == RunnerProfileType::Trapezoidal) {
        const float w = p.width / 2.0f;
        const float h = p.height;
        if (!(w > 1e-6f) || !(h > 1e-6f)) return out;
        const float f = w + std::tan(a) * e;
        const float b = std::max(w - h * std::tan(a), kMinFloorHalfWidth);
        out.push_back(Line({-f, -e}, {f, -e}));
        out.push_back(Line({f, -e}, {b, h}));
        out.push_back(Line({b, h}, {-b, h}));
        out.push_back(Line({-b, h}, {-f, -e}));
    }
    return out;
}

std::vector<ProfileEdge> TessellateProfileOutline(const std::vector<ProfileSegment>& segments) {
    constexpr int kArcEdges = 24;
    std::vector<ProfileEdge> out;
    for (const ProfileSegment& seg : segments) {
        if (seg.kind != 1) {
            const glm::vec2 d = seg.end - seg.start;
            const float len = glm::length(d);
            // Drops lines too short to give a direction and avoids dividing by zero.
            if (!(len >= 1e-7f)) continue;
            // Points outward for the winding above: the top edge runs along +x and gets (0, -1),
            // away from the channel.
            const glm::vec2 n(d.y / len, -d.x / len);
            out.push_back({seg.start, seg.end, n, n});
            continue;
        }
        const glm::vec2 s = seg.start, m = seg.mid, e = seg.end;
        const float det = 2.0f * (m.x * (e.y - s.y) + s.x * (m.y - e.y) + e.x * (s.y - m.y));
        glm::vec2 centre;
        // Points on one line have no circle through them, so the middle of the chord serves as
        // centre.
        if (std::fabs(det) < 1e-12f) {
            centre = 0.5f * (s + e);
        } else {
            const float s2 = glm::dot(s, s), m2 = glm::dot(m, m), e2 = glm::dot(e, e);
            centre.x = (s2 * (m.y - e.y) + m2 * (e.y - s.y) + e2 * (s.y - m.y)) / det;
            centre.y = (s2 * (e.x - m.x) + m2 * (s.x - e.x) + e2 * (m.x - s.x)) / det;
        }
        const float radius = glm::length(s - centre);
        const float a0 = std::atan2(s.y - centre.y, s.x - centre.x);
        const float am = std::atan2(m.y - centre.y, m.x - centre.x);
        const float a1 = std::atan2(e.y - centre.y, e.x - centre.x);
        float sweep = WrapPositive(a1 - a0);
        const float midOffset = WrapPositive(am - a0);
        // The sweep must pass through the mid point. Angles 0, 90, 180 keep +180; for 180, 90, 0
        // the mid offset is 270, above the sweep of 180, so it becomes -180.
        if (midOffset > sweep) sweep -= static_cast<float>(2.0 * kPi);
        for (int i = 0; i < kArcEdges; ++i) {
            const float t0 = a0 + sweep * static_cast<float>(i) / kArcEdges;
            const float t1 = a0 + sweep * static_cast<float>(i + 1) / kArcEdges;
            const glm::vec2 n0(std::cos(t0), std::sin(t0));
            const glm::vec2 n1(std::cos(t1), std::sin(t1));
            ProfileEdge edge;
            // The first and last edges take the segment's own end points, so rounding cannot open
            // a gap to the neighbouring walls.
            edge.start = i == 0 ? s : centre + radius * n0;
            edge.end = i == kArcEdges - 1 ? e : centre + radius * n1;
            edge.startNormal = n0;
            edge.endNormal = n1;
            out.push_back(edge);
        }
    }
    return out;
}

// Unlike the outline, this does not turn away tiny sizes. Diameter 6, no draft and extension 1
// give walls from depth -1 to 3 at half width 3, with the sphere centred at depth 3 and reaching
// depth 6.
ProfileRecord BuildProfileRecord(const RunnerProfile& p, float extension) {
    const float a = DraftRadians(p);
    const float e = std::max(extension, 0.0f);
    ProfileRecord rec;
    if (p.type == RunnerProfileType::Parabolic) {
        const float r = p.diameter / 2.0f;
        rec.topDepth = -e;
        rec.topHalfWidth = e * std::tan(a) + (1.0f + std::sin(a)) * r / std::cos(a);
        rec.bottomDepth = (1.0f + std::sin(a)) * r;
        rec.bottomHalfWidth = r * std::cos(a);
        rec.hasSphere = true;
        rec.sphereCenterDepth = r;
        rec.sphereRadius = r;
    } else if (p.type == RunnerProfileType::Trapezoidal) {
        rec.topDepth = -e;
        rec.topHalfWidth = e * std::tan(a) + p.width / 2.0f;
        rec.bottomDepth = p.height;
        rec.bottomHalfWidth = std::max(p.width / 2.0f - p.height * std::tan(a), kMinFloorHalfWidth);
    }
    return rec;
}
