/*
 * Turns a part seen along y into plane geometry: facets are binned over x-z, a vertical line
 * through one cell's facets gives the wall at a point, and rough outlines become evenly spaced
 * rings. The grid must be set up by Init and filled by Insert, with indices into the same facet
 * list the probe is given, before anything is probed. Outline cleaning and corner detection both
 * judge a point by the steps into and out of it, and resampling places points by arc length. The
 * functions keep no state of their own; results go to the return value or the caller's containers.
 */
#include "flow25d/MidplaneGeometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>
#include <unordered_set>

#include <glm/geometric.hpp>

namespace {

// The negated test sends NaN to cell 0 along with values left of the origin, and the upper bound
// is checked before the cast so that a huge double never reaches int32_t. With origin 0, size 2
// and 5 cells, 7 falls in cell 3 and 40 in cell 4.
int32_t ClampedCell(double v, double origin, double size, int32_t count)
{
    const double c = std::floor((v - origin) / size);
    if (!(c > 0.0))
        return 0;
    if (c >= static_cast<double>(count - 1))
        return count - 1;
    return static_cast<int32_t>(c);
}

double Distance(const Point2D& a, const Point2D& b) { return std::hypot(b.x - a.x, b.z - a.z); }

// The steps into and out of point i of a ring (neighbours taken cyclically).
struct Turn {
    double inX, inZ, outX, outZ;
    double inLength, outLength;
    double Dot() const { return inX * outX + inZ * outZ; }
};

// False when either step has no length.
bool TurnAt(const Ring2D& ring, size_t i, Turn& t)
{
    const size_t n = ring.size();
    // Adding n first keeps the unsigned index from wrapping at i = 0: in a ring of 4, point 0 has
    // neighbours 3 and 1. The ring must not be empty, or the modulo divides by zero.
    const Point2D& a = ring[(i + n - 1) % n];
    const Point2D& b = ring[i];
    const Point2D& c = ring[(i + 1) % n];
    t = {b.x - a.x, b.z - a.z, c.x - b.x, c.z - b.z, Distance(a, b), Distance(b, c)};
    // Callers divide by the product of both lengths, so a turn with a zero step has to be refused
    // here.
    return t.inLength > 0.0 && t.outLength > 0.0;
}

// Point at arc length s along a polyline with cumulative lengths cum (cum[0] = 0).
Point2D PointAtArc(const std::vector<Point2D>& pts, const std::vector<double>& cum, double s)
{
    if (pts.empty())
        return {};
    if (s <= 0.0)
        return pts.front();
    if (pts.size() < 2)
        return pts.back();
    for (size_t i = 1; i < pts.size(); ++i) {
        // The first vertex at or past s ends the segment that holds it. With cum {0, 3, 7} and s =
        // 5, the second segment is taken at f = (5 - 3) / 4 = 0.5.
        if (cum[i] >= s) {
            const double len = cum[i] - cum[i - 1];
            const double f = len > 0.0 ? (s - cum[i - 1]) / len : 0.0;
            return {pts[i - 1].x + (pts[i].x - pts[i - 1].x) * f, pts[i - 1].z + (pts[i].z - pts[i - 1].z) * f};
        }
    }
    // Reached when rounding puts s just past the total length.
    return pts.back();
}

// The result has one entry per point, so an empty polyline gives an empty list and callers that
// read back() must pass at least one point.
std::vector<double> CumulativeLengths(const std::vector<Point2D>& pts)
{
    std::vector<double> cum(pts.size(), 0.0);
    for (size_t i = 1; i < pts.size(); ++i)
        cum[i] = cum[i - 1] + Distance(pts[i - 1], pts[i]);
    return cum;
}

// Number of pieces for a length L at target h; a bad h gives the fewest pieces.
long Pieces(double L, double h, long minimum)
{
    if (!(h > 0.0) || !(L > 0.0))
        return minimum;
    // Rounding up keeps the pieces no longer than h, and the small allowance stops rounding noise
    // from adding one: a ratio of 10.2 gives 11 pieces, 10.0000000001 gives 10.
    const double n = std::ceil(L / h - 1e-9);
    if (!(n < 1e9))
        return 1000000000L;
    return std::max(minimum, static_cast<long>(n));
}

} // namespace

void BinGrid2D::Init(BinGrid2D& grid, double minX, double minZ, double maxX, double maxZ, double minCell)
{
    // Extents of 2048 by 512 with minCell 0.5 give cells of 2, hence 1025 columns and 257 rows.
    double cell = std::max(std::max(maxX - minX, maxZ - minZ) / 1024.0, minCell);
    // Catches a box without extent when minCell is 0 as well as NaN or infinite bounds, since
    // later lookups divide by the cell size.
    if (!(cell > 0.0) || !std::isfinite(cell))
        cell = 1.0;
    grid.cellSize = cell;
    grid.originX = minX;
    grid.originZ = minZ;
    auto count = [cell](double extent) {
        // The extra cell takes points lying exactly on the far edge when the extent is a whole
        // multiple of the cell.
        const double n = std::floor(extent / cell) + 1.0;
        return n >= 1.0 && n < 1e6 ? static_cast<int32_t>(n) : 1;
    };
    grid.columns = std::max(1, count(maxX - minX));
    grid.rows = std::max(1, count(maxZ - minZ));
    // Empties the bins as well as sizing them, so Init has to come before the first Insert.
    grid.cells.assign(static_cast<size_t>(grid.columns) * grid.rows, {});
}

int32_t BinGrid2D::Column(double x) const { return ClampedCell(x, originX, cellSize, columns); }
int32_t BinGrid2D::Row(double z) const { return ClampedCell(z, originZ, cellSize, rows); }

// Corners go through the same clamping as CellAt, so a box outside the grid lands in the border
// cells where a lookup from outside will find it. Inserting the same index twice would list it
// twice.
void BinGrid2D::Insert(BinGrid2D& grid, int32_t index, double x0, double z0, double x1, double z1)
{
    const int32_t c0 = grid.Column(std::min(x0, x1)), c1 = grid.Column(std::max(x0, x1));
    const int32_t r0 = grid.Row(std::min(z0, z1)), r1 = grid.Row(std::max(z0, z1));
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c)
            grid.cells[static_cast<size_t>(r) * grid.columns + c].push_back(index);
}

// Finds the heights at which the vertical line meets its cell's facets, sorts them, merges repeats
// and pairs them from the bottom up as entry and exit; the thickest pair becomes the wall.
// facetNormalY runs parallel to facets. An empty grid or fewer than two crossings gives a probe
// with valid false.
WallProbe ProbeWallAlongPull(const std::vector<ProjectedFacet>& facets, const std::vector<double>& facetNormalY,
                             const BinGrid2D& grid, double x, double z, double tolerance,
                             std::vector<ProbeCrossing>& scratch)
{
    scratch.clear();
    const WallProbe empty;
    if (grid.cells.empty())
        return empty;
    for (int32_t fi : grid.CellAt(x, z)) {
        const ProjectedFacet& f = facets[static_cast<size_t>(fi)];
        // u, v and w are the weights of p1, p2 and p0 from x-z cross products. The winding's sign
        // is in both numerator and det, so it cancels and both windings give positive weights
        // inside.
        const double u = ((f.p2.z - f.p0.z) * (x - f.p0.x) - (f.p2.x - f.p0.x) * (z - f.p0.z)) / f.det;
        const double v = ((f.p1.x - f.p0.x) * (z - f.p0.z) - (f.p1.z - f.p0.z) * (x - f.p0.x)) / f.det;
        const double w = 1.0 - u - v;
        // The slack lets a line through a shared edge count for both neighbours instead of
        // slipping between them; the double hit is merged after sorting.
        if (w < -1e-9 || u < -1e-9 || v < -1e-9)
            continue;
        scratch.push_back({w * f.p0.y + u * f.p1.y + v * f.p2.y, fi, facetNormalY[static_cast<size_t>(fi)]});
    }
    if (scratch.size() < 2)
        return empty;
    std::sort(scratch.begin(), scratch.end(),
              [](const ProbeCrossing& a, const ProbeCrossing& b) { return a.y < b.y; });
    // Compacts in place against the last kept crossing, which needs the sorted order. Facing must
    // match too: with tolerance 0.01, two upward crossings 0.001 apart become one, while a
    // downward and an upward one stay as a very thin wall.
    size_t kept = 1;
    for (size_t i = 1; i < scratch.size(); ++i) {
        const ProbeCrossing& last = scratch[kept - 1];
        const bool sameFacing = (last.normalY >= 0.0) == (scratch[i].normalY >= 0.0);
        if (sameFacing && std::fabs(scratch[i].y - last.y) <= tolerance)
            continue; // the same surface seen through two neighbouring facets
        scratch[kept++] = scratch[i];
    }
    scratch.resize(kept);
    const size_t n = scratch.size();
    if (n < 2)
        return empty;
    WallProbe probe;
    size_t lo = 0, hi = n - 1;
    if (n % 2 == 1) {
        // An odd count cannot be paired into entries and exits, so the outermost crossings stand
        // for the wall.
        probe.oddCrossings = true;
        probe.materialThickness = scratch[n - 1].y - scratch[0].y;
    } else {
        double bestGap = -1.0;
        // Heights 0, 2, 5, 9 give gaps 2 and 4: materialThickness is 6, the bracket is 5 to 9 and
        // the probe is layered. On equal gaps the lower wall stays.
        for (size_t i = 0; i + 1 < n; i += 2) {
            const double gap = scratch[i + 1].y - scratch[i].y;
            probe.materialThickness += gap;
            if (gap > bestGap) {
                bestGap = gap;
                lo = i;
                hi = i + 1;
            }
        }
        probe.layered = n > 2;
    }
    probe.bottomY = scratch[lo].y;
    probe.topY = scratch[hi].y;
    probe.bottomCos = facets[static_cast<size_t>(scratch[lo].facet)].cosTilt;
    probe.topCos = facets[static_cast<size_t>(scratch[hi].facet)].cosTilt;
    {
        // Each normal turned by its y so that the bottom face looks down and the top face up,
        // whatever the winding.
        auto unitNormal = [&](int32_t fi, double sign) {
            const ProjectedFacet& f = facets[static_cast<size_t>(fi)];
            glm::dvec3 n = glm::cross(f.p1 - f.p0, f.p2 - f.p0);
            const double len = glm::length(n);
            n = len > 0.0 ? n / len : glm::dvec3(0.0, sign, 0.0);
            return n.y * sign < 0.0 ? -n : n;
        };
        // Subtracting the downward normal adds up the two directions: parallel faces give twice
        // the upper normal, so faces tilted by 60 degrees yield a wallCos of 0.5.
        const glm::dvec3 bisector = unitNormal(scratch[hi].facet, 1.0) - unitNormal(scratch[lo].facet, -1.0);
        const double len = glm::length(bisector);
        probe.wallCos = len > 0.0 ? std::fabs(bisector.y) / len : 1.0;
    }
    probe.valid = probe.topY - probe.bottomY > 0.0;
    return probe;
}

Ring2D CleanupOutline(const Ring2D& ring, double tolerance)
{
    Ring2D out;
    // Distance is measured from the last kept point, not the last seen, so a run of tiny steps
    // still leaves a point once it has moved beyond the tolerance.
    for (const Point2D& p : ring)
        if (out.empty() || Distance(out.back(), p) > tolerance)
            out.push_back(p);
    while (out.size() >= 2 && Distance(out.back(), out.front()) <= tolerance)
        out.pop_back();

    // Dropping a point changes its neighbours' turns, so passes repeat until one drops nothing.
    bool removed = true;
    while (removed && out.size() >= 4) {
        removed = false;
        const size_t n = out.size();
        std::vector<char> drop(n, 0);
        size_t dropCount = 0;
        for (size_t i = 0; i < n; ++i) {
            Turn t;
            if (!TurnAt(out, i, t))
                continue;
            // This is the sine of the turn; 1e-4 is about 0.006 degrees. A spike that doubles back
            // has a small sine as well, and the positive dot product keeps it from being taken for
            // a straight run.
            const double cross = std::fabs(t.inX * t.outZ - t.inZ * t.outX) / (t.inLength * t.outLength);
            if (cross < 1e-4 && t.Dot() > 0.0) {
                drop[i] = 1;
                ++dropCount;
            }
        }
        // A pass that would leave fewer than three points is abandoned whole, and the ring stays
        // as it was before it.
        if (dropCount == 0 || n - dropCount < 3)
            break;
        Ring2D next;
        next.reserve(n - dropCount);
        for (size_t i = 0; i < n; ++i)
            if (!drop[i])
                next.push_back(out[i]);
        out.swap(next);
        removed = true;
    }
    return out;
}

void ResampleSegment(const Ring2D& ring, size_t start, size_t pointCount, double h, Ring2D& out)
{
    if (ring.empty())
        return;
    std::vector<Point2D> pts;
    pts.reserve(pointCount + 1);
    for (size_t k = 0; k <= pointCount; ++k)
        pts.push_back(ring[(start + k) % ring.size()]);
    const std::vector<double> cum = CumulativeLengths(pts);
    const double L = cum.back();
    // A length of 10 at h = 3 gives 4 pieces of 2.5: the start and three inner points are
    // appended. The end is left to the segment that starts there.
    const long n = Pieces(L, h, 1);
    out.push_back(pts.front());
    for (long i = 1; i < n; ++i)
        out.push_back(PointAtArc(pts, cum, L * static_cast<double>(i) / static_cast<double>(n)));
}

void ResampleOutline(const Ring2D& ring, double h, double cornerAngleDeg, Ring2D& out)
{
    out.clear();
    const size_t n = ring.size();
    if (n < 3)
        return;
    const double cosCorner = std::cos(cornerAngleDeg * std::numbers::pi / 180.0);
    std::vector<size_t> corners;
    for (size_t i = 0; i < n; ++i) {
        Turn t;
        // The cosine falls as the turn sharpens: for a limit of 30 degrees it is 0.866, so a 90
        // degree turn (0) is a corner and a 10 degree one (0.985) is not.
        if (TurnAt(ring, i, t) && t.Dot() / (t.inLength * t.outLength) < cosCorner)
            corners.push_back(i);
    }
    // A smooth ring is cut as one closed loop from point 0, into at least three pieces so that the
    // result still encloses an area.
    if (corners.empty()) {
        std::vector<Point2D> pts(ring.begin(), ring.end());
        pts.push_back(ring.front());
        const std::vector<double> cum = CumulativeLengths(pts);
        const double L = cum.back();
        const long pieces = Pieces(L, h, 3);
        for (long k = 0; k < pieces; ++k)
            out.push_back(PointAtArc(pts, cum, L * static_cast<double>(k) / static_cast<double>(pieces)));
        return;
    }
    for (size_t c = 0; c < corners.size(); ++c) {
        const size_t from = corners[c];
        const size_t to = corners[(c + 1) % corners.size()];
        // A lone corner is its own successor, which would count 0 edges, so it gets the full
        // round. Otherwise the span may wrap: from 8 to 2 in a ring of 10 is 4 edges.
        const size_t count = corners.size() == 1 ? n : (to + n - from) % n;
        ResampleSegment(ring, from, count, h, out);
    }
}

void WeldPoints2D(std::vector<Point2D>& points, std::vector<Edge2D>& edges, double eps)
{
    auto keyOf = [eps](const Point2D& p) {
        // Merging goes by rounded multiple: with eps 0.01, 0.996 and 1.004 both round to 100 and
        // share a key.
        const uint64_t kx = static_cast<uint32_t>(static_cast<int64_t>(std::llround(p.x / eps)));
        const uint64_t kz = static_cast<uint32_t>(static_cast<int64_t>(std::llround(p.z / eps)));
        return (kx << 32) | kz;
    };
    std::unordered_map<uint64_t, uint32_t> seen;
    seen.reserve(points.size());
    std::vector<uint32_t> remap(points.size());
    std::vector<Point2D> welded;
    welded.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
        // The number offered is the index the point gets if it is pushed next, so map and list
        // must grow together.
        auto [it, fresh] = seen.try_emplace(keyOf(points[i]), static_cast<uint32_t>(welded.size()));
        if (fresh)
            welded.push_back(points[i]);
        remap[i] = it->second;
    }
    std::unordered_set<uint64_t> pairs;
    std::vector<Edge2D> kept;
    kept.reserve(edges.size());
    for (const Edge2D& e : edges) {
        if (e[0] >= remap.size() || e[1] >= remap.size())
            continue;
        const uint32_t a = remap[e[0]], b = remap[e[1]];
        if (a == b)
            continue;
        // Smaller index first, so that a-b and b-a count as one edge; the kept edge retains the
        // direction of the first.
        const uint64_t key = (static_cast<uint64_t>(std::min(a, b)) << 32) | std::max(a, b);
        if (!pairs.insert(key).second)
            continue;
        kept.push_back({a, b});
    }
    points.swap(welded);
    edges.swap(kept);
}

double PolygonSignedArea(const Ring2D& ring)
{
    const size_t n = ring.size();
    if (n < 3)
        return 0.0;
    // Trapezoids under each edge: the ring (0,0), (1,0), (1,1) sums to 1 and gives +0.5.
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const Point2D& prev = ring[(i + n - 1) % n];
        const Point2D& cur = ring[i];
        sum += (prev.x - cur.x) * (cur.z + prev.z);
    }
    return 0.5 * sum;
}

double AngleBetweenDeg(const glm::dvec3& a, const glm::dvec3& b)
{
    const double la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    const double lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
    if (!(la > 0.0) || !(lb > 0.0))
        return 0.0;
    // Rounding can push the cosine of parallel vectors just past 1, where acos would return NaN.
    const double c = std::clamp((a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb), -1.0, 1.0);
    return std::acos(c) * 180.0 / std::numbers::pi;
}

std::vector<std::vector<int32_t>> BuildNodeTriangleLists(size_t nodeCount, const std::vector<Triangle2D>& triangles)
{
    // Filled in triangle order, so the lists are ascending; corners outside nodeCount are skipped.
    std::vector<std::vector<int32_t>> lists(nodeCount);
    for (size_t t = 0; t < triangles.size(); ++t)
        for (uint32_t v : triangles[t])
            if (v < nodeCount)
                lists[v].push_back(static_cast<int32_t>(t));
    return lists;
}

glm::dvec3 Vec3Min(const glm::dvec3& a, const glm::dvec3& b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}

glm::dvec3 Vec3Max(const glm::dvec3& a, const glm::dvec3& b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}
