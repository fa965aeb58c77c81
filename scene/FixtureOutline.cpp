/*
 * Reduces the fixture halves to a plan outline on the parting plane and answers geometric queries
 * against it. ComputeFixtureBounds gathers section points and the top height from the placed
 * meshes, then hulls the points. PolygonContains depends on the positive winding that ConvexHullXZ
 * produces, and ClampToOutline combines that test with the nearest-point search. The nearest point
 * also ends the default vent path, while the mouth and line builders turn vent records into
 * corners and vertex lists. No state is kept between calls; results travel through return values
 * and reference parameters.
 */
#include "scene/FixtureOutline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene/FeedPathSampling.h"

namespace {

// Twice the signed area of triangle a, b, p, so the sign tells the side of a -> b and zero means
// collinear. With a (0, 0), b (1, 0), p (0, 1) it gives 1.
float Cross(const glm::vec2& a, const glm::vec2& b, const glm::vec2& p)
{
    return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// Indexes as m[column][row] with the translation in column 3. The bottom row is ignored, so the
// matrix must be affine.
glm::vec3 Apply(const glm::mat4& m, float x, float y, float z)
{
    glm::vec3 v;
    for (int r = 0; r < 3; ++r) v[r] = m[0][r] * x + m[1][r] * y + m[2][r] * z + m[3][r];
    return v;
}

void PushPoint(std::vector<float>& out, const glm::vec3& p)
{
    out.push_back(p.x);
    out.push_back(p.y);
    out.push_back(p.z);
}

} // namespace

std::vector<glm::vec2> ConvexHullXZ(std::vector<glm::vec2> points)
{
    // Must run before the sort: a NaN coordinate would break the strict ordering std::sort
    // requires.
    points.erase(std::remove_if(points.begin(), points.end(),
                                [](const glm::vec2& p) { return !std::isfinite(p.x) || !std::isfinite(p.y); }),
                 points.end());
    if (points.size() <= 2) return points;
    std::sort(points.begin(), points.end(),
              [](const glm::vec2& a, const glm::vec2& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    std::vector<glm::vec2> hull;
    hull.reserve(points.size() + 1);
    // Lower chain, left to right. A point is popped unless the turn through it is strictly
    // positive; the <= is what removes collinear and duplicate points.
    for (const glm::vec2& p : points) {
        while (hull.size() >= 2 && Cross(hull[hull.size() - 2], hull.back(), p) <= 0.0f) hull.pop_back();
        hull.push_back(p);
    }
    // The rightmost point ends the lower chain and starts the upper one. Requiring this size
    // before popping keeps the upper pass from eating into the lower chain.
    const size_t lowerSize = hull.size() + 1;
    // Starts at the second-last point, because the last is already on the hull.
    for (size_t i = points.size() - 1; i-- > 0;) {
        const glm::vec2& p = points[i];
        while (hull.size() >= lowerSize && Cross(hull[hull.size() - 2], hull.back(), p) <= 0.0f) hull.pop_back();
        hull.push_back(p);
    }
    // The upper chain closes on the first point again, so that copy goes. Collinear input is left
    // with just its two extremes.
    hull.pop_back();
    return hull;
}

void AppendPartingSectionPoints(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                                const glm::mat4& m, std::vector<glm::vec2>& out)
{
    // Integer division leaves out a trailing incomplete vertex.
    const size_t vertexCount = positions.size() / 3;
    if (vertexCount == 0) return;
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        glm::vec3 v[3];
        int cls[3]; // -1 below, 0 band, 1 above
        bool usable = true;
        for (int k = 0; k < 3; ++k) {
            const uint32_t i = indices[t + k];
            if (i >= vertexCount) {
                usable = false;
                break;
            }
            v[k] = Apply(m, positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
            cls[k] = v[k].y < -0.1f ? -1 : (v[k].y > 0.1f ? 1 : 0);
        }
        if (!usable) continue;
        if ((cls[0] == -1 && cls[1] == -1 && cls[2] == -1) || (cls[0] == 1 && cls[1] == 1 && cls[2] == 1)) continue;
        // Band vertices keep their own x and z without projection. Vertices shared by triangles
        // are added repeatedly, which the hull later absorbs.
        for (int k = 0; k < 3; ++k)
            if (cls[k] == 0) out.emplace_back(v[k].x, v[k].z);
        for (int k = 0; k < 3; ++k) {
            const int n = (k + 1) % 3;
            // The product is -1 only when the ends lie on opposite sides of the band. The divisor
            // below is then larger than 0.2 in size, so it cannot be zero.
            if (cls[k] * cls[n] != -1) continue;
            // Fraction of the edge at which y is 0: from y = -1 to y = 3 it is 1 / 4 = 0.25.
            const float s = -v[k].y / (v[n].y - v[k].y);
            out.emplace_back(v[k].x + s * (v[n].x - v[k].x), v[k].z + s * (v[n].z - v[k].z));
        }
    }
}

void GrowTopY(const std::vector<float>& positions, const glm::mat4& m, float& topY, bool& found)
{
    const size_t count = positions.size() / 3;
    for (size_t i = 0; i < count; ++i) {
        const float y = Apply(m, positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]).y;
        if (!std::isfinite(y)) continue;
        // The first finite vertex replaces whatever topY held, so a body wholly below zero still
        // reports its real, negative top.
        if (!found || y > topY) {
            topY = y;
            found = true;
        }
    }
}

FixtureBounds ComputeFixtureBounds(const std::vector<PlacedMesh>& halves)
{
    FixtureBounds bounds;
    bool found = false;
    float top = 0.0f;
    std::vector<glm::vec2> section;
    for (const PlacedMesh& half : halves) {
        if (!half.positions) continue;
        // Runs before the index check, so a half without triangles still counts toward the top.
        GrowTopY(*half.positions, half.matrix, top, found);
        if (half.indices && !half.positions->empty() && !half.indices->empty())
            AppendPartingSectionPoints(*half.positions, *half.indices, half.matrix, section);
    }
    if (found) {
        bounds.topY = top;
        bounds.hasTop = top > 1e-4f;
    }
    // Counts raw points, so three or more collinear ones pass here yet leave an outline of two.
    // Users of the outline must check its size themselves.
    if (section.size() >= 3) bounds.outline = ConvexHullXZ(std::move(section));
    return bounds;
}

glm::vec3 ClosestOutlinePoint(const std::vector<glm::vec2>& outline, const glm::vec3& q3)
{
    if (outline.size() < 2) return glm::vec3(q3.x, 0.0f, q3.z);
    // In double: a point on an edge must come back as itself, or callers comparing
    // against 1e-6 see a short segment where there is none.
    const glm::dvec2 q(q3.x, q3.z);
    double bestDist = std::numeric_limits<double>::max();
    glm::dvec2 best = outline[0];
    const size_t n = outline.size();
    for (size_t i = 0; i < n; ++i) {
        const glm::dvec2 a = outline[i];
        const glm::dvec2 ab = glm::dvec2(outline[(i + 1) % n]) - a;
        const double len2 = ab.x * ab.x + ab.y * ab.y;
        double t = 0.0;
        // Projects q on the edge and clamps to its ends; a near-zero edge keeps t = 0 to avoid the
        // division. For an edge (0, 0) to (10, 0) and q (3, 4), t = 30 / 100 = 0.3 and the point
        // is (3, 0).
        if (len2 > 1e-10) t = std::clamp(((q.x - a.x) * ab.x + (q.y - a.y) * ab.y) / len2, 0.0, 1.0);
        const glm::dvec2 c = a + t * ab;
        const glm::dvec2 d = c - q;
        const double dist = d.x * d.x + d.y * d.y;
        if (dist < bestDist) {
            bestDist = dist;
            best = c;
        }
    }
    return glm::vec3(float(best.x), 0.0f, float(best.y));
}

bool PolygonContains(const std::vector<glm::vec2>& polygon, const glm::vec2& p)
{
    if (polygon.size() < 3) return false;
    const size_t n = polygon.size();
    // A point on an edge gives zero and passes. The negated comparison also makes a NaN coordinate
    // count as outside.
    for (size_t i = 0; i < n; ++i)
        if (!(Cross(polygon[i], polygon[(i + 1) % n], p) >= 0.0f)) return false;
    return true;
}

glm::vec2 ClampToOutline(const std::vector<glm::vec2>& outline, const glm::vec2& p)
{
    if (outline.size() < 3 || PolygonContains(outline, p)) return p;
    // The plan y travels as world z and is read back from c.z.
    const glm::vec3 c = ClosestOutlinePoint(outline, glm::vec3(p.x, 0.0f, p.y));
    return glm::vec2(c.x, c.z);
}

FeedPath NearestOutlinePath(const std::vector<glm::vec2>& outline, const glm::vec3& w)
{
    FeedPath path;
    path.start = w;
    if (outline.size() < 2) return path;
    const glm::vec3 e = ClosestOutlinePoint(outline, w);
    path.end = e;
    path.valid = true;
    // Drops the height so that d is a pure plan distance. A point right above the outline
    // therefore keeps the straight path from w, which is vertical.
    const glm::vec3 plan(w.x, 0.0f, w.z);
    const glm::vec3 d = plan - e;
    if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) > 1e-6f) MakeTwoNodePath(path, plan, e);
    return path;
}

VentCrossSection BuildFeatureMouthQuad(const FeedPath& path, float width, float height)
{
    VentCrossSection q;
    if (!path.valid) return q;
    const glm::vec3 s = path.start;
    const float dx = path.end.x - s.x, dz = path.end.z - s.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    // Written as a negation so that a NaN length is rejected too.
    if (!(d >= 1e-6f)) return q;
    // Plan direction turned a quarter in the horizontal plane: a path along +x gives n = (0, 0,
    // 1).
    const glm::vec3 n(-dz / d, 0.0f, dx / d);
    const glm::vec3 up(0.0f, 1.0f, 0.0f);
    const glm::vec3 across = n * (width / 2.0f), upright = up * (height / 2.0f);
    // The corners run round the rectangle, which lets VentMouthLineVertices join each to the next.
    // For width 4, height 2 and a path along +x, this one is s + (0, -1, -2).
    q.corners[0] = s - across - upright;
    q.corners[1] = s + across - upright;
    q.corners[2] = s + across + upright;
    q.corners[3] = s - across + upright;
    q.valid = true;
    return q;
}

std::vector<float> VentPathLineVertices(const std::vector<VentFeature>& vents)
{
    std::vector<float> out;
    for (const VentFeature& vent : vents) {
        const FeedPath& path = vent.path;
        if (!path.valid) continue;
        if (path.kind == FeedPathKind::Straight) {
            PushPoint(out, path.start);
            PushPoint(out, path.end);
            continue;
        }
        const std::vector<PathSample> samples = SampleFeedPath(path, kDefaultPathSampleStep);
        // Inner samples are written twice because a line list shares no vertices: three samples
        // give two segments, or 12 floats. Fewer than two samples add nothing.
        for (size_t i = 1; i < samples.size(); ++i) {
            PushPoint(out, samples[i - 1].pos);
            PushPoint(out, samples[i].pos);
        }
    }
    return out;
}

std::vector<float> VentMouthLineVertices(const std::vector<VentFeature>& vents)
{
    std::vector<float> out;
    for (const VentFeature& vent : vents) {
        if (!vent.crossSection.valid) continue;
        for (int k = 0; k < 4; ++k) {
            PushPoint(out, vent.crossSection.corners[k]);
            PushPoint(out, vent.crossSection.corners[(k + 1) % 4]);
        }
    }
    return out;
}

bool PathNodesNearFixture(const std::vector<FeedPathNode>& nodes, bool smooth, const std::vector<glm::vec2>& outline,
                          float topY)
{
    // Starts inverted, so the first outline point sets both limits.
    glm::vec2 lo(std::numeric_limits<float>::infinity()), hi(-std::numeric_limits<float>::infinity());
    for (const glm::vec2& p : outline) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    const bool bounded = outline.size() >= 3 && std::isfinite(lo.x) && std::isfinite(hi.x) && std::isfinite(lo.y) &&
                         std::isfinite(hi.y);
    const float top = std::isfinite(topY) ? std::fabs(topY) : 0.0f;
    // For a 100 by 60 outline with top 40, reach is 100: nodes may lie 100 beyond each side in
    // plan and up to 140 above or below the parting plane.
    const float reach = bounded ? std::max({hi.x - lo.x, hi.y - lo.y, top}) : 0.0f;
    auto near = [&](const glm::vec3& p) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
        if (!bounded) return true;
        return p.x >= lo.x - reach && p.x <= hi.x + reach && p.z >= lo.y - reach && p.z <= hi.y + reach &&
               std::fabs(p.y) <= top + reach;
    };
    for (const FeedPathNode& n : nodes) {
        if (!near(n.pos)) return false;
        // Handles are offsets from their node, so the tips are tested as sums.
        if (smooth && n.handlesManual && (!near(n.pos + n.handleIn) || !near(n.pos + n.handleOut))) return false;
    }
    return true;
}
