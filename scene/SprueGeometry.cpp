/*
 * Turns a chosen injection point into a sprue and builds its tubes and line buffers.
 * PickSprueTarget yields a point in the fixture half's frame; ComputeSprue takes it back to world
 * space and stores start, end and parting point in the SprueFeature. The mesh and line functions
 * read that record, so ComputeSprue has to run first, and they return empty buffers while hasPoint
 * is false. The point's type selects the course: zero runs in the parting plane y = 0, other
 * values drop straight down. The outline helpers serve both the picking and the radial run.
 */
#include "scene/SprueGeometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>

#include "scene/RayPicking.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDegToRad = 0.017453292f;

// Index of the outline edge nearest to p (edge i runs from vertex i to i + 1) and the
// nearest point on it; the first of equal distances is kept.
size_t NearestEdge(const std::vector<glm::vec2>& outline, const glm::vec2& p, glm::vec2& nearest)
{
    float best = std::numeric_limits<float>::max();
    size_t bestEdge = 0;
    // An empty outline gives the origin and index 0, so a caller that goes on to index the outline
    // must check its size first.
    nearest = outline.empty() ? glm::vec2(0.0f) : outline[0];
    const size_t n = outline.size();
    for (size_t i = 0; i < n; ++i) {
        const glm::vec2 a = outline[i];
        const glm::vec2 ab = outline[(i + 1) % n] - a;
        const float len2 = glm::dot(ab, ab);
        float t = 0.0f;
        // Clamping t keeps the foot point on the edge instead of its extension. An edge of almost
        // no length keeps t = 0, its start vertex, which avoids dividing by zero.
        if (len2 > 1e-10f) t = std::clamp(glm::dot(p - a, ab) / len2, 0.0f, 1.0f);
        const glm::vec2 c = a + t * ab;
        const float d = glm::dot(c - p, c - p);
        if (d < best) {
            best = d;
            bestEdge = i;
            nearest = c;
        }
    }
    return bestEdge;
}

glm::vec3 Horizontal(const glm::vec2& d) { return glm::vec3(d.x, 0.0f, d.y); }

} // namespace

glm::vec3 FixtureToLocal(const glm::mat4& fixtureMatrix, const glm::vec3& world)
{
    // The matrix must be invertible. ComputeSprue multiplies by the same matrix, so a point stored
    // through here returns to its world position.
    return glm::vec3(glm::inverse(fixtureMatrix) * glm::vec4(world, 1.0f));
}

glm::vec2 OutlineInwardNormal(const std::vector<glm::vec2>& outline, const glm::vec2& p)
{
    if (outline.size() < 2) return {0.0f, -1.0f};
    glm::vec2 nearest;
    const size_t i = NearestEdge(outline, p, nearest);
    const glm::vec2 ab = outline[(i + 1) % outline.size()] - outline[i];
    const float len2 = glm::dot(ab, ab);
    const glm::vec2 e = len2 > 1e-10f ? ab / std::sqrt(len2) : glm::vec2(1.0f, 0.0f);
    // Of the two perpendiculars this takes the one whose dot product with p is not positive, so it
    // faces the origin whichever way the outline winds. For the edge (-300, -300) to (300, -300)
    // and p = (0, -300), e is (1, 0), the test value is 300 and the result is (0, 1). This relies
    // on the outline enclosing the origin.
    const glm::vec2 n = e.y * p.x - e.x * p.y < 0.0f ? glm::vec2(e.y, -e.x) : glm::vec2(-e.y, e.x);
    const float len = glm::length(n);
    if (len <= 1e-6f) return {0.0f, -1.0f};
    return n / len;
}

bool IsInsideFixtureOutline(const std::vector<glm::vec2>& outline, const glm::vec2& p)
{
    if (outline.size() < 3) return false;
    bool positive = false, negative = false;
    const size_t n = outline.size();
    for (size_t i = 0; i < n; ++i) {
        const glm::vec2 a = outline[i];
        const glm::vec2 b = outline[(i + 1) % n];
        // Cross product telling the side of edge ab that p lies on. For a = (0, 0), b = (10, 0),
        // the point (5, 2) gives 20 and (5, -2) gives -20. Signs that differ between edges mean
        // outside; the 1e-6 tolerance applies to this product, not to a distance.
        const float c = (p.y - a.y) * (b.x - a.x) - (b.y - a.y) * (p.x - a.x);
        if (c > 1e-6f) positive = true;
        if (c < -1e-6f) negative = true;
        if (positive && negative) return false;
    }
    return true;
}

glm::vec2 ClampToFixtureOutline(const std::vector<glm::vec2>& outline, const glm::vec2& p)
{
    if (outline.size() < 3 || IsInsideFixtureOutline(outline, p)) return p;
    glm::vec2 nearest;
    NearestEdge(outline, p, nearest);
    return nearest;
}

InjectionPoint MakeTopInjectionPoint(const glm::mat4& fixtureMatrix, float topY, const glm::vec2& xz,
                                     const std::string& label)
{
    InjectionPoint ip;
    ip.label = label;
    const glm::vec3 local = FixtureToLocal(fixtureMatrix, glm::vec3(xz.x, topY, xz.y));
    ip.x = local.x;
    ip.y = local.y;
    ip.z = local.z;
    // A non-zero type sends ComputeSprue down its vertical branch; the perimeter flag is read only
    // for type 0.
    ip.type = 1;
    ip.perimeter = false;
    ip.topPlane = true;
    return ip;
}

void ComputeSprue(SprueFeature& sprue, const InjectionPoint& active, const glm::mat4& fixtureMatrix,
                  const std::vector<glm::vec2>& outline, const std::vector<PlacedMesh>& parts,
                  const SprueSettings& settings)
{
    sprue.worldPos = glm::vec3(fixtureMatrix * glm::vec4(active.x, active.y, active.z, 1.0f));
    sprue.hasPoint = true;
    if (settings.fromHost) {
        sprue.radius = settings.radius;
        sprue.draftAngleDeg = settings.draftAngleDeg;
        sprue.coldSlugDepth = settings.coldSlugDepth;
    }
    // Overrun and length are not kept in the record, so without a host they fall back to 0 and 20
    // mm, while radius, draft and cold slug keep what the record holds.
    const float overrun = settings.fromHost ? settings.overrun : 0.0f;
    const float length = settings.fromHost ? settings.length : 20.0f;
    const glm::vec3 w = sprue.worldPos;

    if (active.type != 0) {
        sprue.pathStart = w;
        glm::vec3 hit(0.0f);
        if (RayCastMeshes(parts, w, glm::vec3(0.0f, -1.0f, 0.0f), kSprueRayRange, hit)) {
            sprue.pathEnd = hit;
            sprue.isDirectInjection = true;
        } else {
            // With no part below, the drop ends on the parting plane directly under the point.
            sprue.pathEnd = glm::vec3(w.x, 0.0f, w.z);
            sprue.isDirectInjection = false;
        }
        const float dy = sprue.pathEnd.y - sprue.pathStart.y;
        if (std::fabs(dy) > 1e-6f) {
            // Solves y = 0 along the path. From y = 40 to y = -10, dy is -50 and t is 0.8, so the
            // sprue crosses the plane; a part hit at y = 15 gives dy = -25 and t = 1.6, beyond the
            // end, so there is no parting point. The overrun is added later and does not count
            // here.
            const float t = -sprue.pathStart.y / dy;
            if (t >= 0.0f && t <= 1.0f) {
                sprue.partingPos = sprue.pathStart + t * (sprue.pathEnd - sprue.pathStart);
                sprue.hasPartingPoint = true;
            } else {
                sprue.hasPartingPoint = false;
            }
        } else {
            // A path without height has a parting point only if it already lies in the plane.
            sprue.hasPartingPoint = std::fabs(sprue.pathStart.y) < 1e-6f;
            if (sprue.hasPartingPoint) sprue.partingPos = sprue.pathEnd;
        }
    } else {
        // The radial run is flattened to y = 0, so its start is always in the parting plane and a
        // parting point always exists.
        sprue.pathStart = glm::vec3(w.x, 0.0f, w.z);
        const glm::vec2 p(w.x, w.z);
        sprue.hasPartingPoint = true;
        glm::vec3 hit(0.0f);
        // A hand-placed end takes precedence over the ray casts, and the record's own flag says
        // whether it feeds a part. Its height is dropped to stay in the plane.
        if (sprue.hasEndpointOverride) {
            sprue.pathEnd = glm::vec3(sprue.endpointOverride.x, 0.0f, sprue.endpointOverride.z);
            sprue.isDirectInjection = sprue.overrideDirectInjection;
        } else if (active.perimeter) {
            const glm::vec3 dir = Horizontal(OutlineInwardNormal(outline, p));
            if (RayCastMeshes(parts, sprue.pathStart, dir, kSprueRayRange, hit)) {
                sprue.pathEnd = hit;
                sprue.isDirectInjection = true;
            } else {
                sprue.pathEnd = sprue.pathStart + dir * length;
                sprue.isDirectInjection = false;
            }
        } else {
            // Without an outline the run heads for the fixture's centre, the origin.
            glm::vec2 n(0.0f);
            if (outline.size() == 1)
                n = outline[0];
            else if (outline.size() >= 2)
                NearestEdge(outline, p, n);
            const float len = glm::length(n - p);
            // A point already on its target has no direction to normalise, so +z is used.
            const glm::vec2 d2 = len > 1e-6f ? (n - p) / len : glm::vec2(0.0f, 1.0f);
            const glm::vec3 dir = Horizontal(d2);
            if (RayCastMeshes(parts, sprue.pathStart, dir, kSprueRayRange, hit)) {
                sprue.pathEnd = hit;
                sprue.isDirectInjection = true;
            } else {
                // The free length counts from the outline point, not from the start. With the
                // start at z = -340, the nearest outline point at z = -300 and length 20, the run
                // ends at z = -280.
                sprue.pathEnd = glm::vec3(n.x, 0.0f, n.y) + dir * length;
                sprue.isDirectInjection = false;
            }
        }
        // A direct sprue meets the plane's channels at its entry, an indirect one at its far end.
        // This is set before the overrun moves pathEnd.
        sprue.partingPos = sprue.isDirectInjection ? sprue.pathStart : sprue.pathEnd;
    }

    const glm::vec3 axis = sprue.pathEnd - sprue.pathStart;
    const float axisLen = glm::length(axis);
    // pathEnd is rebuilt on every call, so the overrun does not add up over repeated calls.
    if (sprue.isDirectInjection && overrun > 1e-6f && axisLen > 1e-6f) sprue.pathEnd += axis / axisLen * overrun;
    if (sprue.isDirectInjection) sprue.coldSlugDepth = 0.0f;
}

void DropSprue(SprueFeature& sprue)
{
    // Only flags are cleared. The old positions stay in the record, so readers must test hasPoint
    // and hasPartingPoint before using them.
    sprue.hasPoint = false;
    sprue.hasPartingPoint = false;
    sprue.isDirectInjection = false;
}

void DropSprueForNewPoint(SprueFeature& sprue)
{
    DropSprue(sprue);
    // A kept override would win over the ray cast in ComputeSprue and pull the new point's sprue
    // to the old end.
    sprue.hasEndpointOverride = false;
}

FeatureMeshData SprueBodyGeometry(const SprueFeature& sprue)
{
    if (!sprue.hasPoint) return {};
    return BuildTubeGeometry(sprue.pathStart, sprue.pathEnd, sprue.radius, sprue.draftAngleDeg);
}

FeatureMeshData SprueColdSlugGeometry(const SprueFeature& sprue)
{
    // Written as a negated comparison so that a NaN depth is rejected too.
    if (!sprue.hasPoint || sprue.isDirectInjection || !(sprue.coldSlugDepth > 1e-6f)) return {};
    const glm::vec3 axis = sprue.pathEnd - sprue.pathStart;
    const float len = glm::length(axis);
    if (!(len > 1e-6f)) return {};
    const glm::vec3 u = axis / len;
    // Continues the taper to the sprue's end so the slug joins without a step: radius 2.5, draft 1
    // degree and length 20 give about 2.5 + 0.35 = 2.85.
    const float endRadius = sprue.radius + std::tan(std::clamp(sprue.draftAngleDeg, 0.0f, 45.0f) * kDegToRad) * len;
    return BuildTubeGeometry(sprue.pathEnd, sprue.pathEnd + u * sprue.coldSlugDepth, endRadius, 0.0f);
}

std::vector<float> SprueAxisLineVertices(const SprueFeature& sprue)
{
    if (!sprue.hasPoint) return {};
    const glm::vec3& a = sprue.pathStart;
    const glm::vec3& b = sprue.pathEnd;
    return {a.x, a.y, a.z, b.x, b.y, b.z};
}

std::vector<float> SprueRingLineVertices(const SprueFeature& sprue)
{
    std::vector<float> out;
    if (!sprue.hasPoint) return out;
    const glm::vec3 d = sprue.pathEnd - sprue.pathStart;
    const float len = glm::length(d);
    const glm::vec3 a = len > 1e-6f ? d / len : glm::vec3(0.0f, -1.0f, 0.0f);
    // The helper axis must not be parallel to a, or the projection below would leave a zero vector
    // to normalise. Y takes over once a leans mostly along x.
    const glm::vec3 e = std::fabs(a.x) < 0.9f ? glm::vec3(1, 0, 0) : glm::vec3(0, 1, 0);
    const glm::vec3 u = glm::normalize(e - a * glm::dot(a, e));
    const glm::vec3 v = glm::cross(a, u);
    out.reserve(64 * 3);
    for (int i = 0; i < 32; ++i) {
        for (int k = 0; k < 2; ++k) {
            // Each segment writes both of its ends, so inner points appear twice. The last one has
            // i + k = 32, a full turn, which closes the ring.
            const float phi = static_cast<float>(i + k) / 32.0f * 2.0f * kPi;
            const glm::vec3 p = sprue.pathStart + (v * std::sin(phi) + u * std::cos(phi)) * sprue.radius;
            out.insert(out.end(), {p.x, p.y, p.z});
        }
    }
    return out;
}

std::optional<InjectionPoint> PickSprueTarget(const SprueTargetChoice& c, const glm::vec3& o, const glm::vec3& d)
{
    static const std::vector<InjectionPoint> kNone;
    static const std::vector<glm::vec2> kNoOutline;
    const std::vector<InjectionPoint>& points = c.injectionPoints ? *c.injectionPoints : kNone;
    const std::vector<glm::vec2>& outline = c.outline ? *c.outline : kNoOutline;
    if (points.empty() && !c.allowPerimeterInjection && c.topInjection == 0) return std::nullopt;

    // Starting at the pick limit makes one comparison serve as both the range check and the search
    // for the nearest point.
    float best = kInjectionPickDistance;
    int bestIndex = -1;
    for (size_t i = 0; i < points.size(); ++i) {
        const InjectionPoint& ip = points[i];
        const glm::vec3 w = glm::vec3(c.fixtureMatrix * glm::vec4(ip.x, ip.y, ip.z, 1.0f));
        const float dist = RayPointDistance(w, o, d);
        if (dist < best) {
            best = dist;
            bestIndex = static_cast<int>(i);
        }
    }
    // The top centre wins only when strictly nearer than the best listed point; on a tie the
    // listed point is taken.
    if (c.topInjection == 1 && c.hasFixtureTop &&
        RayPointDistance(glm::vec3(0.0f, c.fixtureTopY, 0.0f), o, d) < best)
        return MakeTopInjectionPoint(c.fixtureMatrix, c.fixtureTopY, glm::vec2(0.0f), "Top Centre");
    if (bestIndex >= 0) return points[static_cast<size_t>(bestIndex)];

    // The ray must start above the top and point down, which also keeps d.y away from zero in the
    // division. From y = 100 to a top at 40 with d.y = -0.5, t is 120.
    if (c.topInjection == 2 && c.hasFixtureTop && o.y > c.fixtureTopY && d.y <= -1e-6f) {
        const float t = (c.fixtureTopY - o.y) / d.y;
        if (t > 0.0f) {
            const glm::vec3 hit = o + t * d;
            glm::vec2 xz(hit.x, hit.z);
            if (IsInsideFixtureOutline(outline, xz)) {
                // The unsnapped hit decides whether the top was picked. Snapping may then move the
                // point past the outline, so the result is clamped back.
                if (c.snapToGrid && c.snap) xz = ClampToFixtureOutline(outline, c.snap(xz.x, xz.y));
                return MakeTopInjectionPoint(c.fixtureMatrix, c.fixtureTopY, xz, "Top Plane");
            }
        }
    }

    glm::vec3 g(0.0f);
    if (c.allowPerimeterInjection && outline.size() >= 2 && RayHitsHorizontalPlane(o, d, 0.0f, g)) {
        const glm::vec3 n = ClosestOutlinePoint(outline, g);
        if (std::hypot(g.x - n.x, g.z - n.z) <= kPerimeterPickDistance) {
            InjectionPoint ip;
            ip.label = "Fixture Perimeter";
            const glm::vec3 local = FixtureToLocal(c.fixtureMatrix, n);
            ip.x = local.x;
            ip.y = local.y;
            ip.z = local.z;
            // Type 0 with the perimeter flag makes ComputeSprue cast along the outline's inward
            // normal.
            ip.type = 0;
            ip.perimeter = true;
            ip.topPlane = false;
            return ip;
        }
    }
    return std::nullopt;
}
