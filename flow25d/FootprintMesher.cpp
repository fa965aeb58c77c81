/*
 * Turns a part's cleaned outlines into a triangle mesh in (x, z) and gives each mesh node a wall
 * thickness and a mid-surface height. The stages share one MidplaneBuildState and run in order:
 * MeshFootprint needs the loops and the diagonal and fills points, edges and triangles;
 * ProjectMidplaneThickness probes the part's facets at those points; MidplaneTriangleMetrics then
 * reads points, midY and pullThickness per triangle. Each stage replaces its own earlier output,
 * so a new mesh needs a new projection before its triangles are measured.
 */
#include "flow25d/FootprintMesher.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>

namespace {

// Projects p onto the segment and clamps the parameter to 0..1, so beyond an end the distance is
// to that end. A zero-length segment keeps t = 0 and gives the distance to a.
double SegmentDistance(const Point2D& p, const Point2D& a, const Point2D& b)
{
    const double dx = b.x - a.x, dz = b.z - a.z;
    const double len2 = dx * dx + dz * dz;
    double t = 0.0;
    if (len2 > 0.0)
        t = std::clamp(((p.x - a.x) * dx + (p.z - a.z) * dz) / len2, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.z - (a.z + t * dz));
}

// Positive for a counter-clockwise triangle in (x, z), zero on a line, negative when flipped; the
// smoothing uses the sign to detect folds.
double DoubledArea(const Point2D& a, const Point2D& b, const Point2D& c)
{
    return (b.x - a.x) * (c.z - a.z) - (c.x - a.x) * (b.z - a.z);
}

} // namespace

// Resamples the loops, seeds the interior with lattice points, triangulates, then smooths. h must
// be above 0: the row and column loops below end only because each step advances by a share of h.
// On false the state may hold a partly built mesh.
bool MeshFootprint(MidplaneBuildState& s, double h, int smoothingPasses)
{
    s.points.clear();
    s.edges.clear();
    s.triangles.clear();

    double minX = 1e300, minZ = 1e300, maxX = -1e300, maxZ = -1e300;
    Ring2D resampled;
    for (const Ring2D& loop : s.loops) {
        ResampleOutline(loop, h, 30.0, resampled);
        // A ring of fewer than three points encloses no area, so such a loop is dropped and the
        // others still mesh.
        if (resampled.size() < 3)
            continue;
        const uint32_t first = static_cast<uint32_t>(s.points.size());
        const uint32_t n = static_cast<uint32_t>(resampled.size());
        for (uint32_t k = 0; k < n; ++k) {
            const Point2D& p = resampled[k];
            s.points.push_back(p);
            // The modulo closes the ring: with first = 10 and n = 4 the last edge is {13, 10}.
            s.edges.push_back({first + k, first + (k + 1) % n});
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minZ = std::min(minZ, p.z);
            maxZ = std::max(maxZ, p.z);
        }
    }
    if (s.points.size() < 3)
        return false;

    // Every edge within h of a point is listed in that point's cell.
    BinGrid2D outline;
    BinGrid2D::Init(outline, minX - h, minZ - h, maxX + h, maxZ + h, h);
    for (size_t e = 0; e < s.edges.size(); ++e) {
        const Point2D& a = s.points[s.edges[e][0]];
        const Point2D& b = s.points[s.edges[e][1]];
        BinGrid2D::Insert(outline, static_cast<int32_t>(e), std::min(a.x, b.x) - h, std::min(a.z, b.z) - h,
                          std::max(a.x, b.x) + h, std::max(a.z, b.z) + h);
    }

    // Interior: a triangular lattice of spacing h, kept 0.55 h clear of the outline.
    const size_t outlineCount = s.points.size();
    const double J = std::sqrt(3.0) / 2.0 * h;
    std::vector<double> crossings;
    for (long row = 0;; ++row) {
        const double z = minZ + J / 2.0 + static_cast<double>(row) * J;
        if (!(z < maxZ))
            break;
        crossings.clear();
        for (const Edge2D& e : s.edges) {
            const Point2D& a = s.points[e[0]];
            const Point2D& b = s.points[e[1]];
            // The half-open test counts a vertex lying on the row once where the outline passes
            // through it, and zero or two times where it only touches. Horizontal edges never
            // match, which also keeps the division by b.z - a.z off zero.
            if ((z >= a.z && z < b.z) || (z >= b.z && z < a.z))
                crossings.push_back(a.x + (b.x - a.x) * (z - a.z) / (b.z - a.z));
        }
        if (crossings.size() < 2)
            continue;
        std::sort(crossings.begin(), crossings.end());
        size_t below = 0;
        // Odd rows shift by half a spacing, which with the row height J makes the lattice
        // triangles equilateral.
        const double x0 = minX + (row % 2 == 1 ? h / 2.0 : 0.0);
        for (long k = 0;; ++k) {
            const double x = x0 + static_cast<double>(k) * h;
            if (!(x <= maxX))
                break;
            // below counts the crossings left of x and only grows along the row. An odd count is
            // inside: with crossings 0, 4, 6, 10, x = 5 has two behind it and lies in a hole, x =
            // 7 has three and lies in the part.
            while (below < crossings.size() && crossings[below] < x)
                ++below;
            if (below % 2 == 0)
                continue;
            const Point2D p{x, z};
            bool clear = true;
            for (int32_t e : outline.CellAt(x, z)) {
                const Edge2D& edge = s.edges[static_cast<size_t>(e)];
                if (SegmentDistance(p, s.points[edge[0]], s.points[edge[1]]) < 0.55 * h) {
                    clear = false;
                    break;
                }
            }
            if (clear)
                s.points.push_back(p);
        }
    }
    (void)outlineCount;

    // The weld distance scales with the part but never drops below 1e-7 mm. It runs before the
    // triangulation, which itself merges only exact repeats.
    WeldPoints2D(s.points, s.edges, std::max(s.diagonal, 1.0) * 1e-7);
    if (!TriangulateFootprint(s.points, s.edges, s.triangles))
        return false;

    for (int pass = 0; pass < smoothingPasses; ++pass) {
        // Rebuilt each pass, because the triangulation at the end of a pass may change the
        // triangles and renumber the edges' ends.
        const auto incident = BuildNodeTriangleLists(s.points.size(), s.triangles);
        std::vector<char> fixed(s.points.size(), 0);
        for (const Edge2D& e : s.edges) {
            // Constraint ends stay put, so smoothing never alters the outline.
            fixed[e[0]] = 1;
            fixed[e[1]] = 1;
        }
        const double minDoubled = 0.001 * h * h;
        // Points move in place, so later nodes of the pass already see their neighbours' new
        // positions. Around an interior node each neighbour is met in two triangles, which leaves
        // the average unweighted.
        for (size_t v = 0; v < s.points.size(); ++v) {
            if (fixed[v] || incident[v].empty())
                continue;
            double sx = 0.0, sz = 0.0;
            size_t count = 0;
            for (int32_t t : incident[v])
                for (uint32_t c : s.triangles[static_cast<size_t>(t)])
                    if (c != v) {
                        sx += s.points[c].x;
                        sz += s.points[c].z;
                        ++count;
                    }
            if (count == 0)
                continue;
            const Point2D candidate{sx / static_cast<double>(count), sz / static_cast<double>(count)};
            bool folds = false;
            for (int32_t t : incident[v]) {
                Triangle2D tri = s.triangles[static_cast<size_t>(t)];
                Point2D q[3];
                for (int k = 0; k < 3; ++k)
                    q[k] = tri[k] == v ? candidate : s.points[tri[k]];
                // The move is refused if any triangle around the node would flip or shrink to a
                // sliver. For h = 2 the limit is 0.004, against about 3.46 for an equilateral
                // triangle of that edge.
                if (DoubledArea(q[0], q[1], q[2]) <= minDoubled) {
                    folds = true;
                    break;
                }
            }
            if (!folds)
                s.points[v] = candidate;
        }
        // Moved points can break the Delaunay property, so the connections are rebuilt from the
        // same points and constraints.
        if (!TriangulateFootprint(s.points, s.edges, s.triangles))
            return false;
    }
    return true;
}

void ProjectMidplaneThickness(MidplaneBuildState& s, double h)
{
    const size_t n = s.points.size();
    const auto incident = BuildNodeTriangleLists(n, s.triangles);
    std::vector<char> outline(n, 0);
    for (const Edge2D& e : s.edges) {
        if (e[0] < n)
            outline[e[0]] = 1;
        if (e[1] < n)
            outline[e[1]] = 1;
    }
    // A negative pullThickness means not measured yet. The neighbour fill below relies on it, and
    // the last loop clears what remains.
    s.pullThickness.assign(n, -1.0);
    s.thickness.assign(n, -1.0);
    s.materialThickness.assign(n, -1.0);
    s.midY.assign(n, 0.0);
    s.flags.assign(n, 0);

    for (size_t v = 0; v < n; ++v) {
        Point2D p = s.points[v];
        if (outline[v]) {
            s.flags[v] |= MidplaneNodeFlags::OnOutline;
            if (!incident[v].empty()) {
                // Outline probes step just inside the part, off its side walls.
                double cx = 0.0, cz = 0.0;
                for (int32_t t : incident[v]) {
                    const Triangle2D& tri = s.triangles[static_cast<size_t>(t)];
                    for (uint32_t c : tri) {
                        cx += s.points[c].x / 3.0;
                        cz += s.points[c].z / 3.0;
                    }
                }
                cx /= static_cast<double>(incident[v].size());
                cz /= static_cast<double>(incident[v].size());
                const double dist = std::hypot(cx - p.x, cz - p.z);
                if (dist > 0.0) {
                    // The probe moves toward the mean centroid of the node's triangles, at most
                    // 0.05 h and never past halfway. With h = 2 and dist = 0.6 it moves min(0.3,
                    // 0.1) = 0.1. Only the copy p moves; the mesh node stays on the outline.
                    const double move = std::min(0.5 * dist, 0.05 * h);
                    p.x += (cx - p.x) / dist * move;
                    p.z += (cz - p.z) / dist * move;
                }
            }
        }
        if (incident[v].empty())
            continue;
        const WallProbe probe =
            ProbeWallAlongPull(s.facets, s.facetNormalY, s.facetGrid, p.x, p.z, s.probeTolerance, s.crossings);
        if (!probe.valid)
            continue;
        s.pullThickness[v] = probe.topY - probe.bottomY;
        // Across the wall's own tilt, the bisector of its two faces: the faces' mean tilt thins a
        // round bar's sides and a wedge, whose mid-surface tilts less than its faces.
        s.thickness[v] = s.pullThickness[v] * probe.wallCos;
        // The maximum keeps materialThickness from falling below pullThickness.
        s.materialThickness[v] = std::max(probe.materialThickness, s.pullThickness[v]);
        s.midY[v] = 0.5 * (probe.bottomY + probe.topY);
        if (probe.layered || probe.oddCrossings)
            s.flags[v] |= MidplaneNodeFlags::Layered;
    }

    // Openings in the part: nodes without a wall take the mean of their measured neighbours.
    bool missing = true;
    bool assigned = true;
    // Values spread inward from measured nodes. Nodes filled in this pass serve as sources at
    // once, so the result depends on node order. The loop ends when nothing is missing, when a
    // pass assigns nothing, or after 256 passes.
    for (int pass = 0; pass < 256 && missing && assigned; ++pass) {
        missing = false;
        assigned = false;
        for (size_t v = 0; v < n; ++v) {
            if (s.pullThickness[v] >= 0.0 || incident[v].empty())
                continue;
            double sp = 0.0, st = 0.0, sm = 0.0, sy = 0.0;
            int count = 0;
            for (int32_t t : incident[v])
                for (uint32_t c : s.triangles[static_cast<size_t>(t)])
                    if (c != v && s.pullThickness[c] >= 0.0) {
                        sp += s.pullThickness[c];
                        st += s.thickness[c];
                        sm += s.materialThickness[c];
                        sy += s.midY[c];
                        ++count;
                    }
            if (count == 0) {
                missing = true;
                continue;
            }
            s.pullThickness[v] = sp / count;
            s.thickness[v] = st / count;
            s.materialThickness[v] = sm / count;
            s.midY[v] = sy / count;
            s.flags[v] |= MidplaneNodeFlags::Interpolated;
            assigned = true;
        }
    }
    for (size_t v = 0; v < n; ++v) {
        // Nodes in no triangle, or with no route to a measured one, end at 0, so no negative
        // marker leaves this function.
        if (s.pullThickness[v] < 0.0) {
            s.pullThickness[v] = 0.0;
            s.thickness[v] = 0.0;
            s.materialThickness[v] = 0.0;
            s.midY[v] = 0.0;
            s.flags[v] |= MidplaneNodeFlags::Interpolated;
        }
    }
}

// Requires midY and pullThickness for the current points. cosSteep is the cosine of the tilt from
// the x-z plane at which a triangle becomes steep enough to be a step.
MidplaneTriangleMeasure MidplaneTriangleMetrics(const MidplaneBuildState& s, const Triangle2D& tri, double cosSteep)
{
    MidplaneTriangleMeasure m;
    glm::dvec3 q[3];
    for (int k = 0; k < 3; ++k)
        q[k] = {s.points[tri[k]].x, s.midY[tri[k]], s.points[tri[k]].z};
    const glm::dvec3 n = glm::cross(q[1] - q[0], q[2] - q[0]);
    const double len = glm::length(n);
    m.midArea = 0.5 * len;
    m.projectedArea = 0.5 * std::fabs((q[1].x - q[0].x) * (q[2].z - q[0].z) - (q[2].x - q[0].x) * (q[1].z - q[0].z));
    // Flatter triangles return with step still false. The area test comes first, so a degenerate
    // triangle never divides by a zero length.
    if (!(m.midArea > 0.0) || std::fabs(n.y) / len >= cosSteep)
        return m;
    double lo = q[0].y, hi = q[0].y, largest = 0.0, smallest = 1e300;
    for (int k = 0; k < 3; ++k) {
        lo = std::min(lo, q[k].y);
        hi = std::max(hi, q[k].y);
        largest = std::max(largest, s.pullThickness[tri[k]]);
        smallest = std::min(smallest, s.pullThickness[tri[k]]);
    }
    // A steep triangle is a step when its height range exceeds half the larger of half the
    // thickest and the thinnest corner. Corners of 4, 1 and 1 mm give 0.5 × max(2, 1) = 1 mm, so a
    // 1.5 mm rise is a step and a 0.8 mm rise is not.
    m.step = hi - lo > 0.5 * std::max(0.5 * largest, smallest);
    return m;
}
