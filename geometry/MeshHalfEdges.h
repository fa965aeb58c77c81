#pragma once
// Internal to the geometry library: half-edge lookups on shared-index triangle
// lists, used by the welding checks and by the kernel's chained booleans.

#include <atomic>
#include <cstdint>
#include <numeric>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace MeshHalfEdges {

struct UnionFind {
    std::vector<uint32_t> parent;
    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
    uint32_t Find(uint32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    // The smaller number becomes the root, so a weld keeps the first vertex.
    void Unite(uint32_t a, uint32_t b) {
        a = Find(a);
        b = Find(b);
        if (a == b) return;
        if (a < b)
            parent[b] = a;
        else
            parent[a] = b;
    }
};

inline uint32_t NextCorner(size_t c) { return uint32_t(c - c % 3 + (c % 3 + 1) % 3); }

// Outgoing half-edges of each vertex in compressed rows, so an edge and its twin are
// found by scanning one vertex's few neighbours instead of searching all edges.
struct HalfEdges {
    std::vector<uint32_t> start;   // nv + 1 row starts
    std::vector<uint32_t> dest;    // end vertex of each half-edge
    std::vector<uint32_t> corner;  // corner (3 t + k) the half-edge leaves from

    HalfEdges(size_t nv, const std::vector<uint32_t>& idx) : start(nv + 1, 0), dest(idx.size()), corner(idx.size()) {
        for (uint32_t v : idx) ++start[size_t(v) + 1];
        for (size_t i = 0; i < nv; ++i) start[i + 1] += start[i];
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t c = 0; c < idx.size(); ++c) {
            const uint32_t e = fill[idx[c]]++;
            dest[e] = idx[NextCorner(c)];
            corner[e] = uint32_t(c);
        }
    }
    // Number of half-edges a -> b; `found` gets the corner of one of them.
    int Count(uint32_t a, uint32_t b, uint32_t* found = nullptr) const {
        int n = 0;
        for (uint32_t e = start[a]; e < start[a + 1]; ++e)
            if (dest[e] == b) {
                ++n;
                if (found) *found = corner[e];
            }
        return n;
    }
};

// Whether some vertex (of those flagged in `only`, if given) has faces that one fan
// does not reach, walking from face to face across its edges; also true where an
// edge around it lacks its twin. Side by side: most meshes have no such vertex.
inline bool AnyPinchedVertex(const std::vector<uint32_t>& idx, const HalfEdges& he,
                             const std::vector<uint8_t>* only = nullptr) {
    const size_t nv = he.start.size() - 1;
    std::atomic<bool> pinched{false};
    tbb::parallel_for(tbb::blocked_range<size_t>(0, nv), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t a = r.begin(); a != r.end() && !pinched.load(std::memory_order_relaxed); ++a) {
            const uint32_t degree = he.start[a + 1] - he.start[a];
            if (degree == 0 || (only && !(*only)[a])) continue;
            // From a corner at `a`, the next face around is the one holding a -> w, where
            // w -> a is the edge before the corner.
            const uint32_t first = he.corner[he.start[a]];
            uint32_t c = first, steps = 0;
            do {
                const uint32_t w = idx[NextCorner(NextCorner(c))];
                uint32_t twin = 0;
                if (he.Count(uint32_t(a), w, &twin) != 1) {
                    steps = 0;
                    break;
                }
                c = twin;
                ++steps;
            } while (c != first && steps <= degree);
            if (steps != degree || c != first) pinched.store(true, std::memory_order_relaxed);
        }
    });
    return pinched;
}

// A vertex where several fans of triangles meet only at the point (two solids touching
// at a corner) gets one copy per fan, so the kernel sees a manifold surface.
// The mesh must be closed and oriented, or, with `only` (a flag per vertex), hold every
// face around the flagged vertices, which are then the only ones split.
template <class Real>
void SplitPinchedVertices(std::vector<Real>& v, std::vector<uint32_t>& idx, const HalfEdges& he,
                          const std::vector<uint8_t>* only = nullptr) {
    if (!AnyPinchedVertex(idx, he, only)) return;
    const size_t nv = v.size() / 3;
    UnionFind fans(idx.size());
    {
        for (size_t c = 0; c < idx.size(); ++c) {
            if (only && !(*only)[idx[c]]) continue;
            uint32_t twin = 0;  // corner of the half-edge b -> a, leaving b
            he.Count(idx[NextCorner(c)], idx[c], &twin);
            fans.Unite(uint32_t(c), NextCorner(twin));  // the corner at a of the neighbour
        }
    }
    std::vector<uint32_t> fanOfVertex(nv, UINT32_MAX);
    std::vector<uint32_t> copyOfFan(idx.size(), UINT32_MAX);  // by fan root: its new vertex
    for (size_t c = 0; c < idx.size(); ++c) {
        const uint32_t vert = idx[c], root = fans.Find(uint32_t(c));
        if (only && !(*only)[vert]) continue;
        if (fanOfVertex[vert] == UINT32_MAX) fanOfVertex[vert] = root;
        if (fanOfVertex[vert] == root) continue;
        if (copyOfFan[root] == UINT32_MAX) {
            copyOfFan[root] = uint32_t(v.size() / 3);
            v.insert(v.end(), {v[3 * vert], v[3 * vert + 1], v[3 * vert + 2]});
        }
        idx[c] = copyOfFan[root];
    }
}

}  // namespace MeshHalfEdges
