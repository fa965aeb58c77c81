/*
 * Finds the holes of a triangle mesh and fills the narrow ones. Both entry points first join equal
 * positions, so that neighbouring triangles share vertex numbers, then count directed edges; an
 * edge whose reverse is absent is open. CloseThinSeams chains open edges into loops through one
 * successor per vertex, and FillLoop triangulates a loop or rejects it by its mean width. New
 * triangles collect in a separate list and join the mesh after the last loop, so the edges being
 * walked stay those of the unfilled mesh.
 */
#include "geometry/TessellationSeams.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
// A loop of more edges is no sliver between two face edges; its fill would cost n^3.
constexpr size_t kMaxLoop = 400;

// Bit patterns rather than floats, so that equality agrees with the hash and even a NaN coordinate
// equals itself.
struct BitKey {
    uint32_t x, y, z;
    bool operator==(const BitKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct BitKeyHash {
    size_t operator()(const BitKey& k) const {
        return size_t(k.x) * 73856093u ^ size_t(k.y) * 19349663u ^ size_t(k.z) * 83492791u;
    }
};

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return f == 0.0f ? 0u : u;  // -0 and +0 are one point
}

// One vertex per position, triangles naming a vertex twice dropped.
IndexedMesh JoinEqualVertices(const IndexedMesh& m) {
    IndexedMesh out;
    std::unordered_map<BitKey, uint32_t, BitKeyHash> number;
    const size_t nv = m.vertices.size() / 3;
    number.reserve(nv);
    std::vector<uint32_t> map(nv);
    for (size_t i = 0; i < nv; ++i) {
        const float* p = &m.vertices[3 * i];
        // The number offered is the one a new vertex will get; for a known position emplace keeps
        // the first number.
        const auto [it, added] = number.emplace(BitKey{Bits(p[0]), Bits(p[1]), Bits(p[2])}, uint32_t(out.vertices.size() / 3));
        if (added) out.vertices.insert(out.vertices.end(), {p[0], p[1], p[2]});
        map[i] = it->second;
    }
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        // Checked before `map` is read, which has nv entries; a triangle with a bad index is
        // dropped whole.
        if (m.indices[t] >= nv || m.indices[t + 1] >= nv || m.indices[t + 2] >= nv) continue;
        const uint32_t a = map[m.indices[t]], b = map[m.indices[t + 1]], c = map[m.indices[t + 2]];
        if (a == b || b == c || a == c) continue;
        out.indices.insert(out.indices.end(), {a, b, c});
    }
    return out;
}

// The start sits in the high half, so swapping the halves gives the reverse edge.
uint64_t EdgeKey(uint32_t a, uint32_t b) { return (uint64_t(a) << 32) | b; }

// A count above 1 means that several triangles run along the edge in the same direction.
std::unordered_map<uint64_t, int> DirectedEdges(const IndexedMesh& m) {
    std::unordered_map<uint64_t, int> edges;
    edges.reserve(m.indices.size());
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3)
        for (int k = 0; k < 3; ++k) ++edges[EdgeKey(m.indices[t + k], m.indices[t + (k + 1) % 3])];
    return edges;
}

double TriangleArea(const IndexedMesh& m, uint32_t a, uint32_t b, uint32_t c) {
    const float* p = &m.vertices[3 * size_t(a)];
    const float* q = &m.vertices[3 * size_t(b)];
    const float* r = &m.vertices[3 * size_t(c)];
    const double u[3] = {double(q[0]) - p[0], double(q[1]) - p[1], double(q[2]) - p[2]};
    const double v[3] = {double(r[0]) - p[0], double(r[1]) - p[1], double(r[2]) - p[2]};
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

double Distance(const IndexedMesh& m, uint32_t a, uint32_t b) {
    double s = 0;
    for (int k = 0; k < 3; ++k) {
        const double d = double(m.vertices[3 * size_t(a) + k]) - m.vertices[3 * size_t(b) + k];
        s += d * d;
    }
    return std::sqrt(s);
}

// Least-area triangulation of the loop (vertices in the order of its open edges),
// each triangle wound against them so that it closes the surface; false when its area
// is more than `width` times half the loop's length.
bool FillLoop(const IndexedMesh& m, const std::vector<uint32_t>& loop, double width, std::vector<uint32_t>& out) {
    const size_t n = loop.size();
    double perimeter = 0;
    for (size_t i = 0; i < n; ++i) perimeter += Distance(m, loop[i], loop[(i + 1) % n]);
    // cost[i * n + j] is the least area that fills loop[i..j] up to the chord from i to j, and
    // split holds the third vertex of the triangle on that chord. Neighbours enclose nothing and
    // stay at 0; shorter spans come first because longer ones add up their costs.
    std::vector<double> cost(n * n, 0.0);
    std::vector<uint32_t> split(n * n, 0);
    for (size_t span = 2; span < n; ++span)
        for (size_t i = 0; i + span < n; ++i) {
            const size_t j = i + span;
            double best = std::numeric_limits<double>::infinity();
            for (size_t k = i + 1; k < j; ++k) {
                const double c = cost[i * n + k] + cost[k * n + j] + TriangleArea(m, loop[i], loop[k], loop[j]);
                if (c < best) {
                    best = c;
                    split[i * n + j] = uint32_t(k);
                }
            }
            cost[i * n + j] = best;
        }
    // Entry n - 1 is row 0, column n - 1: the whole loop. A slit of 10 by 0.01 has area 0.1 and
    // half perimeter 10.01, so it passes at width 0.01. The negated test also refuses a NaN.
    if (!(cost[n - 1] <= width * 0.5 * perimeter)) return false;
    std::vector<std::pair<size_t, size_t>> stack{{0, n - 1}};
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        if (j < i + 2) continue;
        const size_t k = split[i * n + j];
        // Open edges run i to k to j, so the triangle i, j, k runs along them backwards, as a
        // neighbour must.
        out.insert(out.end(), {loop[i], loop[j], loop[k]});
        stack.push_back({i, k});
        stack.push_back({k, j});
    }
    return true;
}

}  // namespace

size_t CountOpenEdges(const IndexedMesh& mesh) {
    const IndexedMesh joined = JoinEqualVertices(mesh);
    const auto edges = DirectedEdges(joined);
    size_t open = 0;
    // An open edge counts once for each triangle that uses it.
    for (const auto& [key, count] : edges)
        if (edges.find((key << 32) | (key >> 32)) == edges.end()) open += size_t(count);
    return open;
}

int CloseThinSeams(IndexedMesh& mesh, double width) {
    IndexedMesh joined = JoinEqualVertices(mesh);
    const auto edges = DirectedEdges(joined);
    const size_t nv = joined.vertices.size() / 3;
    // Each open edge a -> b, by a; a vertex that starts two is where loops touch.
    std::vector<uint32_t> next(nv, kNone);
    std::vector<uint8_t> pinched(nv, 0);
    bool anyOpen = false;
    for (const auto& [key, count] : edges) {
        if (edges.find((key << 32) | (key >> 32)) != edges.end()) continue;
        const uint32_t a = uint32_t(key >> 32), b = uint32_t(key);
        anyOpen = true;
        // The overwritten successor does no harm, since the walk below stops at a pinched vertex.
        if (count != 1 || next[a] != kNone) pinched[a] = 1;
        next[a] = b;
    }
    if (!anyOpen) return 0;
    std::vector<uint8_t> seen(nv, 0);
    std::vector<uint32_t> fill;
    int filled = 0;
    for (uint32_t start = 0; start < nv; ++start) {
        if (next[start] == kNone || seen[start]) continue;
        std::vector<uint32_t> loop;
        bool usable = true;
        uint32_t v = start;
        do {
            if (seen[v] || pinched[v] || next[v] == kNone) {
                usable = false;
                break;
            }
            seen[v] = 1;
            loop.push_back(v);
            v = next[v];
        } while (v != start && loop.size() <= kMaxLoop);
        if (!usable || v != start || loop.size() < 3) continue;
        // A rejected loop leaves `fill` as it was, because FillLoop tests the area before it
        // appends.
        if (FillLoop(joined, loop, width, fill)) ++filled;
    }
    if (filled == 0) return 0;
    joined.indices.insert(joined.indices.end(), fill.begin(), fill.end());
    mesh = std::move(joined);
    return filled;
}
