#include "mould/RegionMeasures.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "geometry/MeshBooleans.h"

#include <glm/geometric.hpp>

namespace {

glm::dvec3 Vertex(const IndexedMesh& mesh, uint32_t i) {
    return {mesh.vertices[3 * size_t(i)], mesh.vertices[3 * size_t(i) + 1], mesh.vertices[3 * size_t(i) + 2]};
}

}  // namespace

glm::dvec3 IndexedMeshCentroid(const IndexedMesh& mesh) {
    const size_t n = mesh.vertices.size() / 3;
    if (n == 0) return glm::dvec3(0.0);
    glm::dvec3 sum(0.0);
    for (size_t i = 0; i < n; ++i) sum += Vertex(mesh, uint32_t(i));
    return sum / double(n);
}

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
            const double s = std::abs(d) <= 1e-20 ? 0.0 : a.y / d;
            out.push_back(a + (b - a) * s);
        }
    }
    return out;
}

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
        if (glm::dot(n, hullCentroid - (a + b + c) / 3.0) > 0.0) n = -n;
        const double d = glm::dot(n, a);
        bool known = false;
        for (size_t k = normals.size(); k-- > 0 && !known;)
            known = glm::dot(normals[k], n) > 1.0 - 1e-12 && std::abs(offsets[k] - d) < 1e-9;
        if (!known) {
            normals.push_back(n);
            offsets.push_back(d);
        }
    }
}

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
    if (!cut) {
        out = convex;
        return true;
    }
    // Where the edges cross the plane; each edge is met from both its triangles.
    for (size_t t = 0; t + 2 < convex.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) {
            const uint32_t ia = convex.indices[t + size_t(k)], ib = convex.indices[t + size_t(k + 1) % 3];
            if (ia >= nv || ib >= nv || ia > ib) continue;
            const glm::dvec3 a = Vertex(convex, ia), b = Vertex(convex, ib);
            if (kept(a[axis]) == kept(b[axis])) continue;
            glm::dvec3 q = a + (b - a) * ((bound - a[axis]) / (b[axis] - a[axis]));
            q[axis] = bound;
            points.vertices.insert(points.vertices.end(), {float(q.x), float(q.y), float(q.z)});
        }
    if (points.vertices.size() < 12) return false;
    std::string message;
    return MeshConvexHull(points, out, message) && out.indices.size() >= 12;
}

}  // namespace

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
    const size_t nv = closed.vertices.size() / 3;
    double sum = 0.0;
    for (size_t t = 0; t + 2 < closed.indices.size(); t += 3) {
        const uint32_t i0 = closed.indices[t], i1 = closed.indices[t + 1], i2 = closed.indices[t + 2];
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        const glm::dvec3 a = Vertex(closed, i0) - p, b = Vertex(closed, i1) - p, c = Vertex(closed, i2) - p;
        const double la = glm::length(a), lb = glm::length(b), lc = glm::length(c);
        // Van Oosterom and Strackee: the solid angle of the triangle seen from p.
        const double det = glm::dot(a, glm::cross(b, c));
        const double div = la * lb * lc + glm::dot(a, b) * lc + glm::dot(a, c) * lb + glm::dot(b, c) * la;
        sum += 2.0 * std::atan2(det, div);
    }
    return sum / (4.0 * 3.14159265358979323846);
}
