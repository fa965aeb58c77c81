/*
 * Works on indexed triangle meshes in double precision, reading each vertex straight from the flat
 * coordinate array. The contact measure turns a hull into distinct outward planes, keeps the
 * region triangles whose centre lies near or beyond them, and splits their area at y = 0 for the
 * orphan rule. Box clipping cuts a convex mesh by one plane at a time and rebuilds a hull after
 * each real cut. The point queries use solid angles, a planar slice with an even-odd test, and
 * nearest points on triangles. No state is shared between calls; triangles with an out-of-range
 * index are passed over.
 */
#include "mould/RegionMeasures.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "geometry/MeshBooleans.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/vec2.hpp>

namespace {

// The index is widened to size_t before the multiplication, since 3 * i in 32 bits would wrap on a
// very large mesh. There is no range check here, so callers test i against the vertex count first.
glm::dvec3 Vertex(const IndexedMesh& mesh, uint32_t i) {
    return {mesh.vertices[3 * size_t(i)], mesh.vertices[3 * size_t(i) + 1], mesh.vertices[3 * size_t(i) + 2]};
}

// Calls f(a, b, c) with the corners of every triangle whose indices are in range.
template <class F>
void ForEachTriangle(const IndexedMesh& mesh, F f) {
    const size_t nv = mesh.vertices.size() / 3;
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t i0 = mesh.indices[t], i1 = mesh.indices[t + 1], i2 = mesh.indices[t + 2];
        if (i0 < nv && i1 < nv && i2 < nv) f(Vertex(mesh, i0), Vertex(mesh, i1), Vertex(mesh, i2));
    }
}

}  // namespace

// Each stored vertex weighs the same, whether or not a triangle uses it, so a densely meshed area
// pulls the result towards itself. This is not the centroid of the volume.
glm::dvec3 IndexedMeshCentroid(const IndexedMesh& mesh) {
    const size_t n = mesh.vertices.size() / 3;
    if (n == 0) return glm::dvec3(0.0);
    glm::dvec3 sum(0.0);
    for (size_t i = 0; i < n; ++i) sum += Vertex(mesh, uint32_t(i));
    return sum / double(n);
}

// Walks the three edges, emitting each kept corner and then the crossing point where an edge
// changes side, so the polygon keeps the triangle's winding. A corner exactly on y = 0 is inside
// for both sides and can appear twice in a row, which adds no area in PolygonArea.
std::vector<glm::dvec3> ClipTriangleAtPartingPlane(const std::array<glm::dvec3, 3>& triangle, bool keepAbove) {
    std::vector<glm::dvec3> out;
    auto inside = [&](const glm::dvec3& v) { return keepAbove ? v.y >= 0.0 : v.y <= 0.0; };
    for (int i = 0; i < 3; ++i) {
        const glm::dvec3& a = triangle[size_t(i)];
        const glm::dvec3& b = triangle[size_t((i + 1) % 3)];
        const bool ina = inside(a), inb = inside(b);
        if (ina) out.push_back(a);
        if (ina != inb) {
            const double d = a.y - b.y;
            // Fraction of the way from a to b at which y reaches 0: with a.y = 3 and b.y = -1, d =
            // 4 and s = 0.75, giving y = 3 - 4 * 0.75 = 0. The guard avoids dividing by a
            // vanishing height difference.
            const double s = std::abs(d) <= 1e-20 ? 0.0 : a.y / d;
            out.push_back(a + (b - a) * s);
        }
    }
    return out;
}

// The cross products are summed as vectors and measured once, so the points must be in order
// around one plane. A unit square gives two parallel vectors of length 1, hence 0.5 * 2 = 1.
double PolygonArea(const std::vector<glm::dvec3>& polygon) {
    if (polygon.size() < 3) return 0.0;
    glm::dvec3 sum(0.0);
    for (size_t i = 1; i + 1 < polygon.size(); ++i)
        sum += glm::cross(polygon[i] - polygon[0], polygon[i + 1] - polygon[0]);
    return 0.5 * glm::length(sum);
}

HullPlanes::HullPlanes(const IndexedMesh& hull, const glm::dvec3& hullCentroid) {
    const size_t nv = hull.vertices.size() / 3;
    for (size_t t = 0; t + 2 < hull.indices.size(); t += 3) {
        const uint32_t i0 = hull.indices[t], i1 = hull.indices[t + 1], i2 = hull.indices[t + 2];
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        const glm::dvec3 a = Vertex(hull, i0), b = Vertex(hull, i1), c = Vertex(hull, i2);
        glm::dvec3 n = glm::cross(b - a, c - a);
        const double len = glm::length(n);
        if (len < 1e-20) continue;
        n /= len;
        // The triangle winding is not relied on: the normal is flipped whenever it points towards
        // the centroid. The centroid must therefore lie strictly inside the hull for the signs in
        // Distance to hold.
        if (glm::dot(n, hullCentroid - (a + b + c) / 3.0) > 0.0) n = -n;
        const double d = glm::dot(n, a);
        bool known = false;
        // Looks from the newest plane back, which ends early when triangles of one face follow
        // each other. Both normal and offset must agree, so parallel faces at different offsets
        // stay separate.
        for (size_t k = normals.size(); k-- > 0 && !known;)
            known = glm::dot(normals[k], n) > 1.0 - 1e-12 && std::abs(offsets[k] - d) < 1e-9;
        if (!known) {
            normals.push_back(n);
            offsets.push_back(d);
        }
    }
}

// Inside the hull every term is negative and the largest belongs to the nearest plane: in a cube
// of side 2 about the origin, (0.5, 0, 0) gives -0.5. Outside, past an edge or corner, the value
// can be less than the true distance: (2, 2, 0) gives 1, not 1.41.
double HullPlanes::Distance(const glm::dvec3& p) const {
    double best = -1e30;
    for (size_t k = 0; k < normals.size(); ++k) best = std::max(best, glm::dot(normals[k], p) - offsets[k]);
    return best;
}

RegionContact MeasureRegionContact(const IndexedMesh& region, const IndexedMesh& hull,
                                   const glm::dvec3& hullCentroid) {
    return MeasureRegionContact(region, HullPlanes(hull, hullCentroid));
}

RegionContact MeasureRegionContact(const IndexedMesh& region, const HullPlanes& planes) {
    RegionContact contact;
    const size_t nv = region.vertices.size() / 3;
    for (size_t t = 0; t + 2 < region.indices.size(); t += 3) {
        const uint32_t i0 = region.indices[t], i1 = region.indices[t + 1], i2 = region.indices[t + 2];
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        const std::array<glm::dvec3, 3> tri{Vertex(region, i0), Vertex(region, i1), Vertex(region, i2)};
        const glm::dvec3 centre = (tri[0] + tri[1] + tri[2]) / 3.0;
        // The centre decides for the whole triangle, so it counts with its full area or not at
        // all. The tolerance lets a centre up to 0.001 below the surface still count as contact.
        if (planes.Distance(centre) <= -0.001) continue;
        contact.top += PolygonArea(ClipTriangleAtPartingPlane(tri, true));
        contact.bottom += PolygonArea(ClipTriangleAtPartingPlane(tri, false));
    }
    return contact;
}

bool IsNearlyOrphaned(const RegionContact& contact, double areaThreshold, double significanceRatio) {
    const double m = std::min(contact.top, contact.bottom);
    const double M = std::max(contact.top, contact.bottom);
    return (areaThreshold > 0.0 && m < areaThreshold) || (M > 0.0 && m < M * significanceRatio);
}

IndexedMesh ScaleAboutCentroid(const IndexedMesh& mesh, double factor) {
    const glm::dvec3 c = IndexedMeshCentroid(mesh);
    IndexedMesh out = mesh;
    for (size_t i = 0; i + 2 < out.vertices.size(); i += 3)
        for (int k = 0; k < 3; ++k)
            out.vertices[i + size_t(k)] = float(c[k] + (double(mesh.vertices[i + size_t(k)]) - c[k]) * factor);
    return out;
}

namespace {

// The part with x[axis] >= bound (keepAbove) or <= bound.
bool ClipAt(const IndexedMesh& convex, int axis, double bound, bool keepAbove, IndexedMesh& out) {
    auto kept = [&](double v) { return keepAbove ? v >= bound : v <= bound; };
    IndexedMesh points;
    const size_t nv = convex.vertices.size() / 3;
    bool cut = false;
    for (size_t i = 0; i < nv; ++i) {
        if (kept(convex.vertices[3 * i + size_t(axis)]))
            points.vertices.insert(points.vertices.end(), convex.vertices.begin() + long(3 * i),
                                   convex.vertices.begin() + long(3 * i + 3));
        else
            cut = true;
    }
    // Nothing lies beyond the bound, so the mesh is passed on as it is and no hull is built.
    if (!cut) {
        out = convex;
        return true;
    }
    // Where the edges cross the plane; each edge is met from both its triangles.
    for (size_t t = 0; t + 2 < convex.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const uint32_t ia = convex.indices[t + size_t(k)], ib = convex.indices[t + size_t(k + 1) % 3];
            // In a closed, consistently wound mesh the two triangles of an edge run along it in
            // opposite directions, so taking only ia < ib yields each crossing once.
            if (ia >= nv || ib >= nv || ia > ib) continue;
            const glm::dvec3 a = Vertex(convex, ia), b = Vertex(convex, ib);
            if (kept(a[axis]) == kept(b[axis])) continue;
            // The ends lie on different sides of the bound, so their coordinates on this axis
            // differ and the divisor is not zero. The next line then removes the rounding error on
            // that axis.
            glm::dvec3 q = a + (b - a) * ((bound - a[axis]) / (b[axis] - a[axis]));
            q[axis] = bound;
            points.vertices.insert(points.vertices.end(), {float(q.x), float(q.y), float(q.z)});
        }
    // Twelve floats are four points, the fewest that can span a solid; likewise twelve indices
    // below are the four triangles of a tetrahedron. The indices are read only after the hull call
    // has succeeded.
    if (points.vertices.size() < 12) return false;
    std::string message;
    return MeshConvexHull(points, out, message) && out.indices.size() >= 12;
}

}  // namespace

// The result passes from out to next for the lower bound and back to out for the upper one, so
// each ClipAt reads one mesh and writes another. Convexity is required, because rebuilding a hull
// from the remaining points would fill any hollow. On failure out is emptied, so no half-clipped
// mesh is left behind.
bool ClipConvexMesh(const IndexedMesh& convex, const glm::dvec3& lo, const glm::dvec3& hi, IndexedMesh& out) {
    out = convex;
    for (int axis = 0; axis < 3; ++axis) {
        IndexedMesh next;
        if (!ClipAt(out, axis, lo[axis], true, next) || !ClipAt(next, axis, hi[axis], false, out)) {
            out = IndexedMesh{};
            return false;
        }
    }
    return true;
}

double WindingNumber(const IndexedMesh& closed, const glm::dvec3& p) {
    double sum = 0.0;
    ForEachTriangle(closed, [&](const glm::dvec3& va, const glm::dvec3& vb, const glm::dvec3& vc) {
        const glm::dvec3 a = va - p, b = vb - p, c = vc - p;
        const double la = glm::length(a), lb = glm::length(b), lc = glm::length(c);
        // Van Oosterom and Strackee: the solid angle of the triangle seen from p.
        const double det = glm::dot(a, glm::cross(b, c));
        const double div = la * lb * lc + glm::dot(a, b) * lc + glm::dot(a, c) * lb + glm::dot(b, c) * la;
        // det / div is the tangent of half the solid angle, hence the factor 2; atan2 keeps the
        // right quadrant when div is negative. From the centre of a cube the faces add up to 4 pi,
        // which the final division turns into 1. An inward-wound mesh gives -1.
        sum += 2.0 * std::atan2(det, div);
    });
    return sum / (4.0 * 3.14159265358979323846);
}

namespace {

// A closed mesh cut by a plane y = level: its edges in (x, z), each with the
// direction, in that plane, away from the mesh's inside.
struct Section {
    std::vector<glm::dvec2> from, to, outward;
    // Starts inverted so that the first point added sets both corners of the bounding box.
    glm::dvec2 lo{1e300}, hi{-1e300};

    // Counts the edges crossed by a ray from p towards +x, so the segments need neither order nor
    // direction. The y of these 2D points is the mesh's z. The half-open comparison counts a
    // corner at the ray's height once and skips edges parallel to the ray, which would otherwise
    // divide by zero.
    bool Inside(const glm::dvec2& p) const {
        bool in = false;
        for (size_t s = 0; s < from.size(); ++s) {
            const glm::dvec2 a = from[s], b = to[s];
            if ((a.y > p.y) == (b.y > p.y)) continue;
            if (a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y) > p.x) in = !in;
        }
        return in;
    }
};

// A triangle crossing the plane gives one segment. Faces lying in the plane give none, so a level
// at the mesh's lowest y yields an empty section, while one at its highest y still finds the
// outline of a flat top.
Section Slice(const IndexedMesh& mesh, double level) {
    Section s;
    ForEachTriangle(mesh, [&](const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c) {
        const glm::dvec3 v[3] = {a, b, c};
        glm::dvec2 ends[2];
        int found = 0;
        for (int k = 0; k < 3; ++k) {
            const glm::dvec3 p = v[k], q = v[(k + 1) % 3];
            // A vertex on the plane counts as above it, so each crossing is met once.
            if ((p.y >= level) == (q.y >= level) || found == 2) continue;
            const glm::dvec3 x = p + (q - p) * ((level - p.y) / (q.y - p.y));
            ends[found++] = {x.x, x.z};
        }
        if (found != 2) return;
        // The winding must be outward, since this normal without its y part becomes the outward
        // direction. A triangle reaching both sides of the plane cannot be horizontal, so a zero
        // length here means it has no area.
        const glm::dvec3 n = glm::cross(v[1] - v[0], v[2] - v[0]);
        const glm::dvec2 out(n.x, n.z);
        const double len = glm::length(out);
        if (len <= 0.0) return;
        s.from.push_back(ends[0]);
        s.to.push_back(ends[1]);
        s.outward.push_back(out / len);
        for (const glm::dvec2& e : ends) {
            s.lo = glm::min(s.lo, e);
            s.hi = glm::max(s.hi, e);
        }
    });
    return s;
}

}  // namespace

std::vector<glm::dvec3> SectionSamples(const IndexedMesh& closed, double level, size_t most) {
    const Section s = Slice(closed, level);
    std::vector<glm::dvec2> inside;
    if (s.from.empty() || most == 0) return {};
    const glm::dvec2 size = s.hi - s.lo;
    // Tries a coarse grid of 64 cell centres, then a finer one of 1024. A pass with fewer than
    // min(most, 4) hits is thrown away, the second one included, which leads to the edge points
    // below.
    for (int n : {8, 32}) {
        for (int i = 0; i < n; ++i)
            for (int k = 0; k < n; ++k) {
                const glm::dvec2 p = s.lo + size * glm::dvec2((i + 0.5) / n, (k + 0.5) / n);
                if (s.Inside(p)) inside.push_back(p);
            }
        if (inside.size() >= std::min<size_t>(most, 4)) break;
        inside.clear();
    }
    if (inside.empty()) {
        // Thinner than a grid cell: just inside the edges' midpoints.
        for (size_t e = 0; e < s.from.size(); ++e)
            for (double step : {0.05, 0.01, 0.002}) {
                const glm::dvec2 p = 0.5 * (s.from[e] + s.to[e]) - step * s.outward[e];
                if (!s.Inside(p)) continue;
                inside.push_back(p);
                break;
            }
    }
    std::vector<glm::dvec3> out;
    // Rounded up so the picks spread over the whole list: 64 points with most = 10 give a stride
    // of 7 and indices 0, 7, ... 63, ten in all. The early return for most == 0 protects this
    // division.
    const size_t stride = std::max<size_t>(1, (inside.size() + most - 1) / most);
    for (size_t i = 0; i < inside.size() && out.size() < most; i += stride)
        out.push_back({inside[i].x, level, inside[i].y});
    return out;
}

namespace {

// The point of triangle abc nearest p, by the Voronoi regions of its corners and edges.
glm::dvec3 ClosestOnTriangle(const glm::dvec3& p, const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c) {
    const glm::dvec3 ab = b - a, ac = c - a, ap = p - a;
    const double d1 = glm::dot(ab, ap), d2 = glm::dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0) return a;
    const glm::dvec3 bp = p - b;
    const double d3 = glm::dot(ab, bp), d4 = glm::dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3) return b;
    const double vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0) return a + ab * (d1 / (d1 - d3));
    const glm::dvec3 cp = p - c;
    const double d5 = glm::dot(ab, cp), d6 = glm::dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6) return c;
    const double vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0) return a + ac * (d2 / (d2 - d6));
    const double va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const double sum = va + vb + vc;
    if (sum <= 0.0) return a;  // a degenerate triangle: its corner serves
    return a + ab * (vb / sum) + ac * (vc / sum);
}

}  // namespace

// Visits every triangle, so the cost grows with the mesh size. The distance has no sign;
// WindingNumber tells inside from outside.
double MeshDistance(const IndexedMesh& mesh, const glm::dvec3& p) {
    double best = 1e300;
    ForEachTriangle(mesh, [&](const glm::dvec3& a, const glm::dvec3& b, const glm::dvec3& c) {
        best = std::min(best, glm::length(p - ClosestOnTriangle(p, a, b, c)));
    });
    return best;
}
