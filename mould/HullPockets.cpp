#include "mould/HullPockets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <map>
#include <string>
#include <unordered_map>

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <tbb/parallel_for.h>

#include "geometry/MeshBooleans.h"

namespace {

glm::dvec3 Point(const IndexedMesh& m, uint32_t i) {
    return {m.vertices[3 * size_t(i)], m.vertices[3 * size_t(i) + 1], m.vertices[3 * size_t(i) + 2]};
}

uint64_t EdgeKey(uint32_t a, uint32_t b) { return (uint64_t(a) << 32) | b; }

struct Roots {
    std::vector<uint32_t> parent;
    explicit Roots(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    uint32_t Find(uint32_t x) {
        while (parent[x] != x) x = parent[x] = parent[parent[x]];
        return x;
    }
    void Unite(uint32_t a, uint32_t b) {
        a = Find(a);
        b = Find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
};

// Directed edges of a closed mesh, sorted, so each edge's twin is found by search.
struct EdgeTable {
    std::vector<std::pair<uint64_t, uint32_t>> edges;  // key, triangle

    explicit EdgeTable(const std::vector<uint32_t>& idx) {
        edges.reserve(idx.size());
        for (size_t t = 0; t < idx.size() / 3; ++t)
            for (int k = 0; k < 3; ++k)
                edges.push_back({EdgeKey(idx[3 * t + size_t(k)], idx[3 * t + size_t(k + 1) % 3]), uint32_t(t)});
        std::sort(edges.begin(), edges.end());
    }
    // Every directed edge once and its reverse present: a closed, oriented surface.
    bool Closed() const {
        for (size_t i = 0; i < edges.size(); ++i) {
            if (i + 1 < edges.size() && edges[i].first == edges[i + 1].first) return false;
            const uint64_t k = edges[i].first;
            if (Triangle(EdgeKey(uint32_t(k & 0xffffffffu), uint32_t(k >> 32))) < 0) return false;
        }
        return true;
    }
    int64_t Triangle(uint64_t key) const {
        auto it = std::lower_bound(edges.begin(), edges.end(), std::make_pair(key, 0u));
        return it != edges.end() && it->first == key ? int64_t(it->second) : -1;
    }
};

// Ear clipping of one loop in the plane of its Newell normal. The triangles keep
// the loop's turning sense. False when the loop is degenerate or no ear is found.
bool CapLoop(const IndexedMesh& m, const std::vector<uint32_t>& loop, std::vector<uint32_t>& tris) {
    const size_t n = loop.size();
    if (n < 3) return false;
    std::vector<glm::dvec3> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = Point(m, loop[i]);
    glm::dvec3 normal(0.0);
    for (size_t i = 0; i < n; ++i) normal += glm::cross(p[i], p[(i + 1) % n]);
    const double len = glm::length(normal);
    if (!(len > 1e-20)) return false;
    normal /= len;
    const glm::dvec3 axis = std::abs(normal.x) < 0.9 ? glm::dvec3(1, 0, 0) : glm::dvec3(0, 1, 0);
    const glm::dvec3 u = glm::normalize(glm::cross(axis, normal)), v = glm::cross(normal, u);
    std::vector<glm::dvec2> q(n);
    for (size_t i = 0; i < n; ++i) q[i] = {glm::dot(p[i], u), glm::dot(p[i], v)};

    std::vector<size_t> next(n), prev(n);
    for (size_t i = 0; i < n; ++i) {
        next[i] = (i + 1) % n;
        prev[i] = (i + n - 1) % n;
    }
    auto cross = [&](size_t a, size_t b, size_t c) {
        return (q[b].x - q[a].x) * (q[c].y - q[a].y) - (q[b].y - q[a].y) * (q[c].x - q[a].x);
    };
    auto isEar = [&](size_t i, bool allowFlat) {
        const size_t a = prev[i], c = next[i];
        const double turn = cross(a, i, c);
        const double scale = glm::length(q[i] - q[a]) * glm::length(q[c] - q[i]);
        if (allowFlat ? turn < -1e-12 * scale : turn <= 1e-12 * scale) return false;
        for (size_t j = next[c]; j != a; j = next[j]) {
            if (q[j] == q[a] || q[j] == q[i] || q[j] == q[c]) continue;
            // Inside or on the rim of the ear: clipping it would overlap the rest.
            if (cross(a, i, j) >= 0.0 && cross(i, c, j) >= 0.0 && cross(c, a, j) >= 0.0) return false;
        }
        return true;
    };
    size_t left = n, i = 0, misses = 0;
    bool allowFlat = false;
    while (left > 3) {
        if (isEar(i, allowFlat)) {
            tris.insert(tris.end(), {loop[prev[i]], loop[i], loop[next[i]]});
            next[prev[i]] = next[i];
            prev[next[i]] = prev[i];
            i = next[i];
            --left;
            misses = 0;
            allowFlat = false;
            continue;
        }
        i = next[i];
        if (++misses > left) {
            // Only straight runs remain (points along the rim's edges): take a flat ear.
            if (allowFlat) return false;
            allowFlat = true;
            misses = 0;
        }
    }
    tris.insert(tris.end(), {loop[prev[i]], loop[i], loop[next[i]]});
    return true;
}

struct LoopPlane {
    glm::dvec3 normal;
    double offset = 0.0;
    glm::dvec3 lo, hi;
};

LoopPlane PlaneOf(const IndexedMesh& m, const std::vector<uint32_t>& loop) {
    LoopPlane pl;
    glm::dvec3 sum(0.0), centre(0.0);
    pl.lo = glm::dvec3(1e300);
    pl.hi = glm::dvec3(-1e300);
    for (size_t i = 0; i < loop.size(); ++i) {
        const glm::dvec3 a = Point(m, loop[i]);
        sum += glm::cross(a, Point(m, loop[(i + 1) % loop.size()]));
        centre += a;
        pl.lo = glm::min(pl.lo, a);
        pl.hi = glm::max(pl.hi, a);
    }
    const double len = glm::length(sum);
    pl.normal = len > 0.0 ? sum / len : glm::dvec3(0.0);
    pl.offset = glm::dot(pl.normal, centre / double(loop.size()));
    return pl;
}

// Two openings of one pocket on the same plane with overlapping boxes: one may lie
// inside the other (a ring-shaped opening), which separate caps cannot close.
bool NestedOnOnePlane(const LoopPlane& a, const LoopPlane& b, double tol) {
    if (std::abs(std::abs(glm::dot(a.normal, b.normal)) - 1.0) > 1e-6) return false;
    if (std::abs(a.offset - glm::dot(a.normal, b.normal) * b.offset) > tol) return false;
    for (int k = 0; k < 3; ++k)
        if (a.hi[k] < b.lo[k] - tol || b.hi[k] < a.lo[k] - tol) return false;
    return true;
}

// True when v lies in the convex hull of its neighbours that share the plane of
// one incident triangle: then it is no corner of the surface's convex hull.
bool InsideNeighbourFan(const IndexedMesh& m, uint32_t v, const std::vector<uint32_t>& tris,
                        const std::vector<uint32_t>& ring) {
    const glm::dvec3 o = Point(m, v);
    std::vector<glm::dvec3> tried;
    std::vector<double> angles;
    for (uint32_t t : tris) {
        const glm::dvec3 a = Point(m, m.indices[3 * t]), b = Point(m, m.indices[3 * t + 1]),
                         c = Point(m, m.indices[3 * t + 2]);
        glm::dvec3 n = glm::cross(b - a, c - a);
        const double len = glm::length(n);
        if (!(len > 1e-30)) continue;
        n /= len;
        bool seen = false;
        for (const glm::dvec3& k : tried) seen = seen || std::abs(glm::dot(k, n)) > 1.0 - 1e-12;
        if (seen) continue;
        tried.push_back(n);
        const glm::dvec3 axis = std::abs(n.x) < 0.9 ? glm::dvec3(1, 0, 0) : glm::dvec3(0, 1, 0);
        const glm::dvec3 u = glm::normalize(glm::cross(axis, n)), w = glm::cross(n, u);
        angles.clear();
        for (uint32_t r : ring) {
            const glm::dvec3 d = Point(m, r) - o;
            const double dl = glm::length(d);
            if (!(dl > 0.0) || std::abs(glm::dot(d, n)) > 1e-6 * dl) continue;
            angles.push_back(std::atan2(glm::dot(d, w), glm::dot(d, u)));
        }
        if (angles.size() < 2) continue;
        std::sort(angles.begin(), angles.end());
        double gap = angles.front() + 2.0 * 3.14159265358979323846 - angles.back();
        for (size_t i = 1; i < angles.size(); ++i) gap = std::max(gap, angles[i] - angles[i - 1]);
        // No half-plane holds all of them (a straight run counts too): v is their mix.
        if (gap <= 3.14159265358979323846 + 1e-9) return true;
    }
    return false;
}

}  // namespace

bool SurfaceConvexHull(const IndexedMesh& part, IndexedMesh& hull) {
    const size_t nv = part.vertices.size() / 3, nt = part.indices.size() / 3;
    std::vector<uint32_t> start(nv + 1, 0);
    for (size_t c = 0; c < 3 * nt; ++c) ++start[part.indices[c] + 1];
    for (size_t i = 0; i < nv; ++i) start[i + 1] += start[i];
    std::vector<uint32_t> incident(3 * nt), fill(start.begin(), start.end() - 1);
    for (size_t c = 0; c < 3 * nt; ++c) incident[fill[part.indices[c]]++] = uint32_t(c / 3);
    std::vector<char> keep(nv, 1);
    tbb::parallel_for(size_t(0), nv, [&](size_t v) {
        std::vector<uint32_t> tris(incident.begin() + start[v], incident.begin() + start[v + 1]), ring;
        if (tris.empty()) {
            keep[v] = 0;
            return;
        }
        for (uint32_t t : tris)
            for (int k = 0; k < 3; ++k)
                if (part.indices[3 * t + size_t(k)] != v) ring.push_back(part.indices[3 * t + size_t(k)]);
        std::sort(ring.begin(), ring.end());
        ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
        if (InsideNeighbourFan(part, uint32_t(v), tris, ring)) keep[v] = 0;
    });
    // The hull algorithm is slow on exactly coplanar points (a flat face's outline,
    // a fillet's rulings). Each corner is nudged by a few float steps, and the hull's
    // corners are put back where they were.
    float largest = 1.0f;
    for (float x : part.vertices) largest = std::max(largest, std::abs(x));
    const float nudge = 5e-7f * largest;
    IndexedMesh corners;
    uint64_t seed = 0x9e3779b97f4a7c15ull;
    auto jitter = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return nudge * (float(seed >> 40) / float(1 << 24) * 2.0f - 1.0f);
    };
    std::map<std::array<float, 3>, std::array<float, 3>> original;
    for (size_t v = 0; v < nv; ++v) {
        if (!keep[v]) continue;
        const float* p = &part.vertices[3 * v];
        const std::array<float, 3> q{p[0] + jitter(), p[1] + jitter(), p[2] + jitter()};
        corners.vertices.insert(corners.vertices.end(), q.begin(), q.end());
        original[q] = {p[0], p[1], p[2]};
    }
    std::string message;
    if (!MeshConvexHull(corners, hull, message)) return false;
    for (size_t i = 0; i + 2 < hull.vertices.size(); i += 3) {
        auto it = original.find({hull.vertices[i], hull.vertices[i + 1], hull.vertices[i + 2]});
        if (it == original.end()) return MeshConvexHull(part, hull, message);
        std::copy(it->second.begin(), it->second.end(), hull.vertices.begin() + long(i));
    }
    return true;
}

bool FindHullPockets(const IndexedMesh& part, const IndexedMesh& hull, std::vector<HullPocket>& out,
                     double onHullTolerance) {
    out.clear();
    const size_t nv = part.vertices.size() / 3, nt = part.indices.size() / 3;
    if (nv == 0 || nt == 0 || hull.IsEmpty()) return false;
    for (uint32_t c : part.indices)
        if (c >= nv) return false;
    const EdgeTable table(part.indices);
    if (!table.Closed()) return false;

    // Triangles on the hull surface: by convexity, exactly those whose centroid is.
    const HullPlanes planes(hull, IndexedMeshCentroid(hull));
    std::vector<char> onHull(nt, 0);
    tbb::parallel_for(size_t(0), nt, [&](size_t t) {
        const glm::dvec3 c = (Point(part, part.indices[3 * t]) + Point(part, part.indices[3 * t + 1]) +
                              Point(part, part.indices[3 * t + 2])) /
                             3.0;
        onHull[t] = planes.Distance(c) > -onHullTolerance ? 1 : 0;
    });

    // Off-hull triangles joined across their shared edges: one group per pocket.
    Roots roots(nt);
    for (const auto& [key, t] : table.edges) {
        if (onHull[t]) continue;
        const int64_t twin = table.Triangle(EdgeKey(uint32_t(key & 0xffffffffu), uint32_t(key >> 32)));
        if (!onHull[size_t(twin)]) roots.Unite(t, uint32_t(twin));
    }
    std::vector<int> group(nt, -1);
    std::vector<std::vector<uint32_t>> members;
    for (uint32_t t = 0; t < nt; ++t) {
        if (onHull[t]) continue;
        const uint32_t r = roots.Find(t);
        if (group[r] < 0) {
            group[r] = int(members.size());
            members.emplace_back();
        }
        group[t] = group[r];
        members[size_t(group[t])].push_back(t);
    }

    // Rim half-edges a -> b of each group: their twins lie on the hull.
    std::vector<std::vector<std::pair<uint32_t, uint32_t>>> rims(members.size());
    for (const auto& [key, t] : table.edges) {
        if (onHull[t]) continue;
        const uint32_t a = uint32_t(key >> 32), b = uint32_t(key & 0xffffffffu);
        if (onHull[size_t(table.Triangle(EdgeKey(b, a)))]) rims[size_t(group[t])].push_back({a, b});
    }

    double pocketSum = 0.0;
    for (size_t g = 0; g < members.size(); ++g) {
        // Loops of the rim; a vertex where two openings touch is left to the boolean.
        std::vector<std::pair<uint32_t, uint32_t>>& rim = rims[g];
        std::sort(rim.begin(), rim.end());
        for (size_t i = 1; i < rim.size(); ++i)
            if (rim[i].first == rim[i - 1].first) return false;
        std::vector<char> used(rim.size(), 0);
        std::vector<std::vector<uint32_t>> loops;
        for (size_t s = 0; s < rim.size(); ++s) {
            if (used[s]) continue;
            std::vector<uint32_t> loop;
            size_t e = s;
            while (!used[e]) {
                used[e] = 1;
                loop.push_back(rim[e].first);
                auto it = std::lower_bound(rim.begin(), rim.end(), std::make_pair(rim[e].second, 0u));
                if (it == rim.end() || it->first != rim[e].second) return false;
                e = size_t(it - rim.begin());
            }
            if (e != s) return false;
            // The cap stands in for the hull triangles: it runs the rim the other way.
            std::reverse(loop.begin(), loop.end());
            loops.push_back(std::move(loop));
        }
        std::vector<LoopPlane> loopPlanes;
        for (const auto& loop : loops) loopPlanes.push_back(PlaneOf(part, loop));
        for (size_t a = 0; a < loops.size(); ++a)
            for (size_t b = a + 1; b < loops.size(); ++b)
                if (NestedOnOnePlane(loopPlanes[a], loopPlanes[b], onHullTolerance)) return false;

        std::vector<uint32_t> caps;
        for (const auto& loop : loops)
            if (!CapLoop(part, loop, caps)) return false;

        HullPocket pocket;
        for (size_t k = 0; k + 2 < caps.size(); k += 3) {
            const std::array<glm::dvec3, 3> t{Point(part, caps[k]), Point(part, caps[k + 1]), Point(part, caps[k + 2])};
            pocket.contact.top += PolygonArea(ClipTriangleAtPartingPlane(t, true));
            pocket.contact.bottom += PolygonArea(ClipTriangleAtPartingPlane(t, false));
        }
        // Walls and caps, turned so the pocket's normals point out of it.
        // Only the pocket's own vertices: copying the whole part per pocket cost more than the pocket.
        IndexedMesh raw;
        std::unordered_map<uint32_t, uint32_t> local;
        auto add = [&](uint32_t v) {
            auto [it, fresh] = local.try_emplace(v, uint32_t(local.size()));
            if (fresh) raw.vertices.insert(raw.vertices.end(), part.vertices.begin() + 3 * size_t(v),
                                           part.vertices.begin() + 3 * size_t(v) + 3);
            raw.indices.push_back(it->second);
        };
        for (uint32_t t : members[g]) {
            add(part.indices[3 * t]);
            add(part.indices[3 * t + 2]);
            add(part.indices[3 * t + 1]);
        }
        for (size_t k = 0; k + 2 < caps.size(); k += 3) {
            add(caps[k]);
            add(caps[k + 2]);
            add(caps[k + 1]);
        }
        bool merged = false;
        MeshSolid solid = MakeManifold(raw, merged, 0.0f);
        if (solid.status != 0 || solid.IsEmpty()) return false;
        pocket.mesh = std::move(solid.mesh);
        pocket.volume = MeshVolume(pocket.mesh);
        pocketSum += pocket.volume;
        out.push_back(std::move(pocket));
    }

    // The pockets fill exactly what the hull holds beyond the part.
    const double hullVolume = MeshVolume(hull), partVolume = MeshVolume(part);
    if (std::abs(hullVolume - partVolume - pocketSum) > 1e-4 * hullVolume + 1e-3) {
        out.clear();
        return false;
    }
    return true;
}
