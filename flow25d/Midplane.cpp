/*
 * Turns the surface of a moulded part into a triangulated sheet halfway through its walls, and
 * measures that sheet. The builder flattens the facets along y, merges them into footprint loops,
 * meshes those in x-z, projects height and thickness onto the points, then shortens edges and
 * splits large triangles until the target area or the pass cap is reached. One build state carries
 * points, triangles and per-point rows from stage to stage, so each new mesh must be projected
 * again before it is measured. The finished mesh is then renumbered into the output, and the
 * volume functions below, which read only that output, supply its model volume.
 */
#include "flow25d/Midplane.h"

#include "flow25d/FootprintMesher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

#include <glm/geometric.hpp>

namespace {

std::string TooSmallMessage(double estimate, int32_t limit)
{
    // 9.2e18 lies just under the largest long long, beyond which the cast would be undefined. A
    // NaN estimate fails the comparison too and takes the maximum.
    const long long n = estimate < 9.2e18 ? static_cast<long long>(estimate) : std::numeric_limits<long long>::max();
    return "Target triangle area is too small for this part (about " + std::to_string(n) + " triangles; limit " +
           std::to_string(limit) + ").";
}

} // namespace

// Linear scan over the nodes by distance in x-z. Where two nodes are level within 1e-9, the full
// 3D distance decides: with nodes at the same x-z and heights 0 and 5, a point at height 4 has
// squared distances 16 and 1, so the second wins. The first node is taken unconditionally, so -1
// comes back only for an empty node list.
int32_t Midplane::NearestNode(const glm::vec3& p) const
{
    int32_t best = -1;
    float bestD2 = std::numeric_limits<float>::infinity();
    float bestD3 = std::numeric_limits<float>::infinity();
    for (size_t i = 0; i < nodes.size(); ++i) {
        const float dx = nodes[i].x - p.x, dz = nodes[i].z - p.z, dy = nodes[i].y - p.y;
        const float d2 = dx * dx + dz * dz;
        const float d3 = d2 + dy * dy;
        if (best < 0 || bestD2 - 1e-9f > d2 || (std::fabs(d2 - bestD2) <= 1e-9f && bestD3 > d3)) {
            best = static_cast<int32_t>(i);
            bestD2 = d2;
            bestD3 = d3;
        }
    }
    return best;
}

namespace {

// A missing or short row reads as 0, so a midplane without thickness values gets no volume instead
// of an out-of-range read.
double CornerValue(const std::vector<float>& values, int32_t v)
{
    return v >= 0 && static_cast<size_t>(v) < values.size() ? values[static_cast<size_t>(v)] : 0.0;
}

} // namespace

double MidplaneProjectedArea(const Midplane& m, size_t k)
{
    if (k >= m.triangles.size())
        return 0.0;
    glm::dvec3 p[3];
    for (int c = 0; c < 3; ++c) {
        const int32_t v = m.triangles[k][c];
        if (v < 0 || static_cast<size_t>(v) >= m.nodes.size())
            return 0.0;
        p[c] = glm::dvec3(m.nodes[static_cast<size_t>(v)]);
    }
    // Half the 2D cross product of two edges in x-z; the absolute value makes the winding
    // irrelevant. Corners (0,0), (4,0), (0,3) give |3 × 4 − 0| / 2 = 6.
    return std::fabs((p[2].z - p[0].z) * (p[1].x - p[0].x) - (p[1].z - p[0].z) * (p[2].x - p[0].x)) / 2.0;
}

double MidplaneTriangleVolume(const Midplane& m, size_t k)
{
    if (k >= m.triangles.size())
        return 0.0;
    const std::array<int32_t, 3>& tri = m.triangles[k];
    glm::dvec3 p[3];
    for (int c = 0; c < 3; ++c) {
        if (tri[c] < 0 || static_cast<size_t>(tri[c]) >= m.nodes.size())
            return 0.0;
        p[c] = glm::dvec3(m.nodes[static_cast<size_t>(tri[c])]);
    }
    // The cross product is twice the triangle area long, and its y part against that length is the
    // cosine of the tilt away from square to the pull axis.
    const glm::dvec3 c = glm::cross(p[1] - p[0], p[2] - p[0]);
    const double cn = glm::length(c);
    const double t =
        (CornerValue(m.thickness, tri[0]) + CornerValue(m.thickness, tri[1]) + CornerValue(m.thickness, tri[2])) / 3.0;
    // Written as negated comparisons so that NaN is rejected along with zero. The thickness test
    // comes first, so a step triangle without wall thickness also has no volume, whatever its
    // pullThickness.
    if (!(cn > 1e-12) || !(t > 0.0))
        return 0.0;
    // A larger tilt has a smaller cosine: with a steep angle of 60° the limit is 0.5, and a
    // triangle tilted 70° gives about 0.34 and counts as steep.
    const bool steep = std::fabs(c.y) / cn < m.steepCosine;
    const bool step = k < m.stepTriangles.size() && m.stepTriangles[k] != 0;
    // Without one pullThickness per node the footprint rule cannot be applied, so even a steep
    // triangle falls back to sheet area times thickness.
    if ((!steep && !step) || m.pullThickness.size() != m.nodes.size())
        return cn / 2.0 * t;
    // A step or a ramp joins two levels of the mid-surface: its slanted area times a wall would
    // be a wall the part does not have. It holds the material over its footprint.
    const double pull = (CornerValue(m.pullThickness, tri[0]) + CornerValue(m.pullThickness, tri[1]) +
                         CornerValue(m.pullThickness, tri[2])) /
                        3.0;
    return MidplaneProjectedArea(m, k) * pull;
}

double MidplaneStackedThickness(const Midplane& m, size_t v)
{
    if (v >= m.materialThickness.size() || v >= m.pullThickness.size())
        return 0.0;
    return std::max(static_cast<double>(m.materialThickness[v]) - m.pullThickness[v], 0.0);
}

namespace {

// Runs the numbered stages in order, each relying on the state left by those before. A refusal
// sets status and returns false; the mesh arrays are filled only from stage 12, so an earlier exit
// leaves no mesh, though figures such as partVolume may already be set.
bool BuildMidplaneStages(const MouldedPart& part, const MidplaneOptions& options, Midplane& out)
{
    out = Midplane{};
    out.partIndex = part.index;
    out.name = part.name;
    // Kept with the result so that MidplaneTriangleVolume can judge steepness later without the
    // options.
    out.steepCosine = static_cast<float>(std::cos(static_cast<double>(options.steepAngleDeg) * std::numbers::pi / 180.0));

    // 1. Input.
    const size_t vertexCount = part.vertices.size() / 3;
    if (vertexCount < 3 || part.triangles.size() < 3) {
        out.status = "Part has no surface triangles.";
        return false;
    }
    // A single NaN corner would otherwise come out as a built midplane of NaN volume.
    if (!std::all_of(part.vertices.begin(), part.vertices.end(), [](float v) { return std::isfinite(v); })) {
        out.status = "Part has a vertex that is not a finite number.";
        return false;
    }

    // 2. Facets seen along y; walls parallel to y add nothing.
    MidplaneBuildState s;
    std::vector<std::array<Point2D, 3>> paths;
    glm::dvec3 lo(std::numeric_limits<double>::max()), hi(-std::numeric_limits<double>::max());
    double volume = 0.0;
    auto vertex = [&](uint32_t i) {
        return glm::dvec3(part.vertices[3 * size_t(i)], part.vertices[3 * size_t(i) + 1], part.vertices[3 * size_t(i) + 2]);
    };
    s.facets.reserve(part.triangles.size() / 3);
    s.facetNormalY.reserve(part.triangles.size() / 3);
    paths.reserve(part.triangles.size() / 3);
    for (size_t t = 0; t + 2 < part.triangles.size(); t += 3) {
        const uint32_t i0 = part.triangles[t], i1 = part.triangles[t + 1], i2 = part.triangles[t + 2];
        // Facets with a corner outside the vertex array are passed over before they can touch the
        // volume or the bounds.
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue;
        const glm::dvec3 p0 = vertex(i0), p1 = vertex(i1), p2 = vertex(i2);
        // Six times the signed volume of the tetrahedron from the origin to this facet; over a
        // closed surface the parts outside the body cancel. It has to come before the skip below,
        // because walls parallel to y still count towards volume and bounds.
        volume += glm::dot(p0, glm::cross(p1, p2));
        lo = Vec3Min(lo, Vec3Min(p0, Vec3Min(p1, p2)));
        hi = Vec3Max(hi, Vec3Max(p0, Vec3Max(p1, p2)));
        const glm::dvec3 n = glm::cross(p1 - p0, p2 - p0);
        const double len = glm::length(n);
        // Twice the signed area in x-z, equal to −n.y, so a facet facing up along y has a negative
        // value.
        const double det = (p1.x - p0.x) * (p2.z - p0.z) - (p2.x - p0.x) * (p1.z - p0.z);
        if (!(len > 0.0) || !(std::fabs(det) >= 1e-10))
            continue;
        // The facet and its normal share one index in the two lists, so both must be pushed
        // together.
        s.facets.push_back({p0, p1, p2, det, std::fabs(n.y) / len});
        s.facetNormalY.push_back(n.y / len);
        // Swapping two corners of the upward-facing facets gives every path a positive signed area
        // in (x, z), so top and bottom faces enter the union with the same winding.
        if (det > 0.0)
            paths.push_back({Point2D{p0.x, p0.z}, Point2D{p1.x, p1.z}, Point2D{p2.x, p2.z}});
        else
            paths.push_back({Point2D{p0.x, p0.z}, Point2D{p2.x, p2.z}, Point2D{p1.x, p1.z}});
    }
    out.partVolume = std::fabs(volume) / 6.0;

    // 3.
    if (s.facets.empty()) {
        out.status = "Part has no faces visible along the pull axis.";
        return false;
    }

    // 4. Footprint outlines; fragments and holes below a quarter triangle are dropped.
    const double A = std::max(static_cast<double>(options.targetArea), 1e-6);
    double signedSum = 0.0;
    for (Ring2D& ring : UnionFootprints(paths, lo, hi)) {
        const double area = PolygonSignedArea(ring);
        // With a target of 10 mm², loops under 2.5 mm² are dropped, whichever way they are wound.
        if (std::fabs(area) < 0.25 * A)
            continue;
        // Areas are added with their sign, so a loop wound the opposite way subtracts: 100 and −20
        // leave a footprint of 80.
        signedSum += area;
        s.loops.push_back(std::move(ring));
    }
    // The projected copies are no longer needed, so their memory is released before meshing
    // starts.
    paths.clear();
    paths.shrink_to_fit();
    out.footprintArea = std::fabs(signedSum);
    if (s.loops.empty() || !(out.footprintArea > 0.0)) {
        out.status = "Empty footprint.";
        return false;
    }

    // 5. Refuse before meshing at a size that would explode.
    const double estimate = out.footprintArea / (0.9 * A);
    // The estimate takes an average triangle as 0.9 of the target: a footprint of 9000 mm² at a
    // target of 10 mm² gives 1000 triangles.
    if (estimate > options.triangleLimit) {
        out.status = TooSmallMessage(estimate, options.triangleLimit);
        return false;
    }

    // 6.
    s.diagonal = glm::length(hi - lo);
    s.probeTolerance = std::max(s.diagonal * 1e-7, 1e-9);
    // Edge of an equilateral triangle of area 0.9 A, in line with the estimate above. For A = 10,
    // h = √(36/√3) ≈ 4.56, whose triangle area √3/4 · h² is 9.
    double h = std::sqrt(3.6 * A / std::sqrt(3.0));

    // 7.
    BinGrid2D::Init(s.facetGrid, lo.x, lo.z, hi.x, hi.z,
                    std::max(2.0 * std::sqrt(out.footprintArea / static_cast<double>(s.facets.size())), h));
    // Each facet is filed by its x-z bounding box under its index in s.facets, so that list must
    // not be reordered from here on.
    for (size_t f = 0; f < s.facets.size(); ++f) {
        const ProjectedFacet& pf = s.facets[f];
        BinGrid2D::Insert(s.facetGrid, static_cast<int32_t>(f), std::min({pf.p0.x, pf.p1.x, pf.p2.x}),
                          std::min({pf.p0.z, pf.p1.z, pf.p2.z}), std::max({pf.p0.x, pf.p1.x, pf.p2.x}),
                          std::max({pf.p0.z, pf.p1.z, pf.p2.z}));
    }

    // 8.
    const double cleanTolerance = std::max(s.diagonal, 1.0) * 1e-6;
    std::vector<Ring2D> cleaned;
    for (const Ring2D& loop : s.loops) {
        Ring2D c = CleanupOutline(loop, cleanTolerance);
        if (c.size() >= 3)
            cleaned.push_back(std::move(c));
    }
    // Only the loops are replaced; footprintArea keeps the value measured before cleanup.
    s.loops.swap(cleaned);
    if (s.loops.empty()) {
        out.status = "Footprint outline degenerated after cleanup.";
        return false;
    }

    // 9.
    const double cosSteep = std::cos(static_cast<double>(options.steepAngleDeg) * std::numbers::pi / 180.0);
    if (!MeshFootprint(s, h, options.smoothingPasses)) {
        out.status = "Triangulation failed.";
        return false;
    }
    // Height and thickness belong to the points of one mesh. The triangle measures below depend on
    // them, so this projection has to follow every meshing.
    ProjectMidplaneThickness(s, h);

    // 10. A sloping or curved part has more mid-surface than footprint: shorten the edges.
    {
        std::vector<double> ratios;
        for (const Triangle2D& tri : s.triangles) {
            const MidplaneTriangleMeasure m = MidplaneTriangleMetrics(s, tri, cosSteep);
            // Step triangles are left out, since their height joins two levels and would pass for
            // a slope of the part.
            if (!m.step && m.projectedArea > 0.0)
                ratios.push_back(m.midArea / m.projectedArea);
        }
        if (!ratios.empty()) {
            std::sort(ratios.begin(), ratios.end());
            // The 90th percentile, so a few extreme triangles do not set the edge for the whole
            // part. With 11 ratios the index is floor(10 × 0.9) = 9, the tenth smallest. The check
            // for an empty list also keeps size() − 1 from wrapping around.
            const double r90 = ratios[static_cast<size_t>(std::floor((ratios.size() - 1) * 0.9))];
            if (r90 > 1.02) {
                const double stretched = r90 * out.footprintArea / (0.9 * A);
                if (stretched > options.triangleLimit) {
                    out.status = TooSmallMessage(stretched, options.triangleLimit);
                    return false;
                }
                // Area goes with the square of the edge: at r90 = 1.44 the edge is divided by 1.2,
                // the projected triangles shrink by 1.44, and their mid-surface area returns to
                // about 0.9 A.
                const double d = h / std::sqrt(r90);
                if (!MeshFootprint(s, d, options.smoothingPasses)) {
                    out.edgeScale = static_cast<float>(d / h);
                    out.status = "Triangulation failed.";
                    return false;
                }
                ProjectMidplaneThickness(s, d);
                out.edgeScale = static_cast<float>(d / h);
                // Later projections must use the edge length of the mesh now in place.
                h = d;
            }
        }
    }

    // 11. Split what is still above the target at its centroid.
    for (int pass = 0; pass < options.refinementPasses; ++pass) {
        size_t added = 0;
        // The count is fixed before the loop; splitting adds points only, and the triangle list
        // stays untouched until the pass ends.
        const size_t triCount = s.triangles.size();
        for (size_t t = 0; t < triCount; ++t) {
            const Triangle2D& tri = s.triangles[t];
            const MidplaneTriangleMeasure m = MidplaneTriangleMetrics(s, tri, cosSteep);
            // A step is judged by its footprint, so a tall join is not split for its height: 2 mm²
            // projected and 30 mm² on the slant stays whole at a target of 10.
            const double area = m.step ? m.projectedArea : m.midArea;
            if (area > A) {
                const Point2D& a = s.points[tri[0]];
                const Point2D& b = s.points[tri[1]];
                const Point2D& c = s.points[tri[2]];
                // a, b and c refer into s.points, which this push may reallocate. The centroid is
                // computed before the push, and the references must not be used after it.
                s.points.push_back({(a.x + b.x + c.x) / 3.0, (a.z + b.z + c.z) / 3.0});
                ++added;
            }
        }
        if (added == 0)
            break;
        if (!TriangulateFootprint(s.points, s.edges, s.triangles)) {
            out.status = "Triangulation failed during refinement.";
            return false;
        }
        // The new centroids need their own height and thickness before the next pass, or the
        // output, can read them.
        ProjectMidplaneThickness(s, h);
        ++out.refinementPasses;
    }

    // 12. Output: only points some triangle uses, in index order.
    std::vector<int32_t> renumber(s.points.size(), -1);
    // First mark the used points with 0, then replace the marks by running indices. If point 1 of
    // four is unused, the points become 0, -1, 1, 2.
    for (const Triangle2D& tri : s.triangles)
        for (uint32_t v : tri)
            renumber[v] = 0;
    int32_t next = 0;
    for (size_t v = 0; v < s.points.size(); ++v) {
        if (renumber[v] < 0)
            continue;
        renumber[v] = next++;
        out.nodes.push_back(glm::vec3(static_cast<float>(s.points[v].x), static_cast<float>(s.midY[v]),
                                      static_cast<float>(s.points[v].z)));
        out.thickness.push_back(static_cast<float>(s.thickness[v]));
        out.pullThickness.push_back(static_cast<float>(s.pullThickness[v]));
        out.materialThickness.push_back(static_cast<float>(s.materialThickness[v]));
        out.nodeFlags.push_back(s.flags[v]);
    }

    double stepArea = 0.0, areaSum = 0.0, qualitySum = 0.0;
    // Starting values for the running minima and maxima; they reach the output only if a non-step
    // triangle was seen, otherwise those fields keep their zero defaults.
    double minArea = 1e300, maxArea = 0.0, minAngle = 180.0, minQuality = 1.0;
    size_t regular = 0;
    for (const Triangle2D& tri : s.triangles) {
        const MidplaneTriangleMeasure m = MidplaneTriangleMetrics(s, tri, cosSteep);
        out.triangles.push_back({renumber[tri[0]], renumber[tri[1]], renumber[tri[2]]});
        out.stepTriangles.push_back(m.step ? 1 : 0);
        double pullSum = 0.0;
        for (uint32_t v : tri)
            pullSum += s.pullThickness[v];
        out.surfaceArea += m.midArea;
        out.midplaneVolume += m.projectedArea * pullSum / 3.0;
        // Steps count towards surface area, midplane volume and step area, but stay out of the
        // size, angle and quality figures.
        if (m.step) {
            ++out.stepTriangleCount;
            stepArea += m.projectedArea;
            // The triangle just pushed already holds output indices, which nodeFlags needs; the
            // numbers in tri still refer to s.points.
            for (int32_t v : out.triangles.back())
                out.nodeFlags[static_cast<size_t>(v)] |= MidplaneNodeFlags::OnStep;
            continue;
        }
        glm::dvec3 q[3];
        for (int k = 0; k < 3; ++k)
            q[k] = {s.points[tri[k]].x, s.midY[tri[k]], s.points[tri[k]].z};
        double smallest = 180.0, edges2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            // The angle at corner k lies between the edges to the other two corners, measured on
            // the lifted sheet, not in the footprint.
            smallest = std::min(smallest, AngleBetweenDeg(q[(k + 1) % 3] - q[k], q[(k + 2) % 3] - q[k]));
            const glm::dvec3 e = q[(k + 1) % 3] - q[k];
            edges2 += glm::dot(e, e);
        }
        // A 3-4-5 triangle has area 6 and squared edges summing to 50, giving 6.93 × 6 / 50 ≈
        // 0.83. Coinciding corners give 0 instead of a division by zero.
        const double quality = edges2 > 0.0 ? 4.0 * std::sqrt(3.0) * m.midArea / edges2 : 0.0;
        minArea = std::min(minArea, m.midArea);
        maxArea = std::max(maxArea, m.midArea);
        areaSum += m.midArea;
        minAngle = std::min(minAngle, smallest);
        qualitySum += quality;
        minQuality = std::min(minQuality, quality);
        ++regular;
    }
    if (regular > 0) {
        out.minTriangleArea = static_cast<float>(minArea);
        out.maxTriangleArea = static_cast<float>(maxArea);
        out.meanTriangleArea = static_cast<float>(areaSum / static_cast<double>(regular));
        out.minAngleDeg = static_cast<float>(minAngle);
        out.meanQuality = static_cast<float>(qualitySum / static_cast<double>(regular));
        out.minQuality = static_cast<float>(minQuality);
    }
    // The same sums as the flow model's set-up, which makes an element of every triangle with a volume.
    for (size_t k = 0; k < out.triangles.size(); ++k) {
        // Reads the output's thickness rows and step marks, so it can run only once those are
        // complete.
        const double sheet = MidplaneTriangleVolume(out, k);
        if (!(sheet > 0.0))
            continue;
        out.modelVolume += sheet;
        double stacked = 0.0;
        for (int32_t v : out.triangles[k])
            stacked += MidplaneStackedThickness(out, static_cast<size_t>(v));
        // Each corner carries a third of the projected area: 6 mm² with stacked walls of 0, 0 and
        // 2 mm adds 4 mm³.
        out.modelVolume += MidplaneProjectedArea(out, k) * stacked / 3.0;
    }
    out.nodeCount = static_cast<uint32_t>(out.nodes.size());
    out.triangleCount = static_cast<uint32_t>(out.triangles.size());
    out.stepAreaPercent = out.footprintArea > 0.0 ? static_cast<float>(stepArea * 100.0 / out.footprintArea) : 0.0f;

    double tMin = 1e300, tMax = 0.0, tSum = 0.0;
    size_t measured = 0;
    for (size_t v = 0; v < out.nodes.size(); ++v) {
        const uint8_t f = out.nodeFlags[v];
        // Interpolated nodes carry no measurement of their own, so they are counted but kept out
        // of the thickness range and mean.
        if (f & MidplaneNodeFlags::Interpolated) {
            ++out.interpolatedNodes;
        } else {
            tMin = std::min(tMin, static_cast<double>(out.thickness[v]));
            tMax = std::max(tMax, static_cast<double>(out.thickness[v]));
            tSum += out.thickness[v];
            ++measured;
        }
        if (f & MidplaneNodeFlags::Layered)
            ++out.layeredNodes;
    }
    if (measured > 0) {
        out.minThickness = static_cast<float>(tMin);
        out.maxThickness = static_cast<float>(tMax);
        out.meanThickness = static_cast<float>(tSum / static_cast<double>(measured));
    }
    out.ok = !out.triangles.empty();

    // 13.
    if (!out.ok) {
        out.nodes.clear();
        out.thickness.clear();
        out.pullThickness.clear();
        out.materialThickness.clear();
        out.nodeFlags.clear();
        out.status = "Midplane mesh is empty.";
    } else if (out.maxTriangleArea > static_cast<float>(A) * 1.0001f) {
        // Still a success. The 0.01% margin absorbs float rounding, and maxTriangleArea covers
        // non-step triangles only, so a large step does not lead here.
        out.status = "Midplane built (refinement cap reached; a few facets exceed the target).";
    } else {
        out.status = "Midplane built.";
    }
    return out.ok;
}

} // namespace

bool BuildMidplane(const MouldedPart& part, const MidplaneOptions& options, Midplane& out)
{
    // Only a failed allocation becomes a status; any other exception passes on to the caller.
    try {
        return BuildMidplaneStages(part, options, out);
    } catch (const std::bad_alloc&) {
        // The build state is already gone through unwinding, and this reset drops whatever had
        // been written to the output, so no partial mesh remains.
        out = Midplane{};
        out.partIndex = part.index;
        out.name = part.name;
        out.status = "Not enough memory to build the midplane.";
        return false;
    }
}
