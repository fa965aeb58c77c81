#include "geometry/MeshSimplify.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

constexpr uint32_t kEmptyCluster = 0xFFFFFFFFu;

struct Cluster {
    uint32_t outVertex;
    uint32_t count;
    float sx, sy, sz;
};

// Open-addressing map from cell key to cluster slot, sized once per pass.
// Keys use 63 bits, so all ones marks an empty slot.
class CellTable {
public:
    explicit CellTable(size_t expected) {
        size_t cap = 16;
        while (cap < expected * 2) cap <<= 1;
        keys_.assign(cap, kEmpty);
        values_.resize(cap);
        mask_ = cap - 1;
    }

    // Slot value for the key; `inserted` tells whether it was new (value then unset).
    uint32_t& Find(uint64_t key, bool& inserted) {
        size_t i = size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
        while (true) {
            if (keys_[i] == key) {
                inserted = false;
                return values_[i];
            }
            if (keys_[i] == kEmpty) {
                keys_[i] = key;
                inserted = true;
                return values_[i];
            }
            i = (i + 1) & mask_;
        }
    }

private:
    static constexpr uint64_t kEmpty = ~0ull;
    std::vector<uint64_t> keys_;
    std::vector<uint32_t> values_;
    size_t mask_ = 0;
};

// floor(q) clamped to [0, cells - 1]; clamping before the conversion keeps
// huge or non-finite coordinates defined.
uint32_t CellIndex(float q, uint32_t cells) {
    const float f = std::floor(q);
    if (!(f >= 0.0f)) return 0;
    if (f >= float(cells - 1)) return cells - 1;
    return std::min(uint32_t(int32_t(f)), cells - 1);
}

// One distinct corner set of the clustered triangles, by its sorted clusters.
struct TriangleEntry {
    uint32_t lo, mid, hi;
    int32_t net;          // windings one way minus the other
    uint32_t firstEven;   // first candidate wound as lo, mid, hi (or a rotation)
    uint32_t firstOdd;    // first candidate wound the other way
};

// Triangles that land on the same three clusters are copies or, wound the other
// way, the two sides of a fin; a closed input would leave the output with edges
// of four or more faces. Each corner set keeps one triangle, wound as most of
// its copies are, where the first of those stood; a set whose windings cancel
// is dropped.
void KeepNetTriangles(const std::vector<uint32_t>& candidates, std::vector<TriangleEntry>& table,
                      std::vector<uint32_t>& out) {
    const size_t count = candidates.size() / 3;
    size_t capacity = 16;
    while (capacity < count * 2) capacity <<= 1;
    const TriangleEntry empty{kEmptyCluster, 0, 0, 0, 0, 0};
    table.assign(capacity, empty);
    const size_t mask = capacity - 1;
    std::vector<uint32_t> entryOf(count);
    for (size_t t = 0; t < count; ++t) {
        const uint32_t a = candidates[3 * t], b = candidates[3 * t + 1], c = candidates[3 * t + 2];
        // Sorting three values: the winding is even when it is a rotation of the sorted order.
        uint32_t lo = a, mid = b, hi = c;
        bool odd = false;
        if (lo > mid) std::swap(lo, mid), odd = !odd;
        if (mid > hi) std::swap(mid, hi), odd = !odd;
        if (lo > mid) std::swap(lo, mid), odd = !odd;
        uint64_t h = (uint64_t(lo) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(mid) * 0xC2B2AE3D27D4EB4Full) ^
                     (uint64_t(hi) * 0x165667B19E3779F9ull);
        h ^= h >> 29;
        size_t i = size_t(h) & mask;
        while (table[i].lo != kEmptyCluster && !(table[i].lo == lo && table[i].mid == mid && table[i].hi == hi))
            i = (i + 1) & mask;
        TriangleEntry& e = table[i];
        if (e.lo == kEmptyCluster) e = TriangleEntry{lo, mid, hi, 0, kEmptyCluster, kEmptyCluster};
        e.net += odd ? -1 : 1;
        uint32_t& first = odd ? e.firstOdd : e.firstEven;
        if (first == kEmptyCluster) first = uint32_t(t);
        entryOf[t] = uint32_t(i);
    }
    out.clear();
    for (size_t t = 0; t < count; ++t) {
        const TriangleEntry& e = table[entryOf[t]];
        const uint32_t keep = e.net > 0 ? e.firstEven : e.net < 0 ? e.firstOdd : kEmptyCluster;
        if (keep == uint32_t(t)) out.insert(out.end(), {candidates[3 * t], candidates[3 * t + 1], candidates[3 * t + 2]});
    }
}

}  // namespace

uint32_t MeshImportBudget(int level) {
    switch (level) {
        case 0: return 0;
        case 1: return 2000;
        case 3: return 50000;
        default: return 10000;
    }
}

MeshBounds ComputeMeshBounds(const std::vector<float>& positions) {
    const float inf = std::numeric_limits<float>::infinity();
    MeshBounds b{glm::vec3(inf), glm::vec3(-inf)};
    const size_t count = positions.size() / 3;
    for (size_t i = 0; i < count; ++i) {
        for (int a = 0; a < 3; ++a) {
            const float c = positions[i * 3 + a];
            if (c < b.min[a]) b.min[a] = c;
            if (c > b.max[a]) b.max[a] = c;
        }
    }
    return b;
}

namespace {

// Working arrays of one clustering pass, kept across the passes of a search.
struct ClusterScratch {
    std::vector<uint32_t> cellCluster;  // dense grid: cluster per cell, or kNoCluster
    std::vector<Cluster> clusters;
    std::vector<uint32_t> clusterOf;
    std::vector<uint32_t> candidates;  // corner clusters of triangles that did not collapse
    std::vector<TriangleEntry> triangles;
};

constexpr uint32_t kNoCluster = 0xFFFFFFFFu;

// Grids up to this many cells per vertex get a plain array instead of a hash.
constexpr uint64_t kDenseCellsPerVertex = 4;

size_t ClusterPass(const std::vector<float>& positions, const std::vector<uint32_t>& indices, const MeshBounds& bounds,
               uint32_t resolution, std::vector<float>& outPositions, std::vector<uint32_t>& outIndices,
               ClusterScratch& scratch) {
    outPositions.clear();
    outIndices.clear();
    if (resolution == 0) return 0;
    const size_t vertexCount = positions.size() / 3;

    float cell[3];
    for (int a = 0; a < 3; ++a) cell[a] = std::max(bounds.max[a] - bounds.min[a], 1e-8f) / float(resolution);

    std::vector<Cluster>& clusters = scratch.clusters;
    std::vector<uint32_t>& clusterOf = scratch.clusterOf;
    clusters.clear();
    clusterOf.resize(vertexCount);
    outPositions.reserve(std::min<size_t>(vertexCount, size_t(resolution) * resolution * resolution) * 3);
    // Clusters are numbered as their output vertices, in order of creation.
    auto join = [&](uint32_t& slot, bool fresh, float x, float y, float z) {
        if (fresh) {
            slot = uint32_t(clusters.size());
            clusters.push_back({slot, 1, x, y, z});
            outPositions.insert(outPositions.end(), {x, y, z});
        } else {
            Cluster& c = clusters[slot];
            c.count += 1;
            c.sx += x;
            c.sy += y;
            c.sz += z;
        }
        return slot;
    };
    const uint64_t r = resolution;
    if (r * r * r <= std::max<uint64_t>(kDenseCellsPerVertex * vertexCount, 1u << 16)) {
        std::vector<uint32_t>& grid = scratch.cellCluster;
        grid.assign(size_t(r * r * r), kNoCluster);
        for (size_t v = 0; v < vertexCount; ++v) {
            const float x = positions[v * 3], y = positions[v * 3 + 1], z = positions[v * 3 + 2];
            const uint64_t ix = CellIndex((x - bounds.min.x) / cell[0], resolution);
            const uint64_t iy = CellIndex((y - bounds.min.y) / cell[1], resolution);
            const uint64_t iz = CellIndex((z - bounds.min.z) / cell[2], resolution);
            uint32_t& slot = grid[size_t((ix * r + iy) * r + iz)];
            clusterOf[v] = join(slot, slot == kNoCluster, x, y, z);
        }
    } else {
        CellTable table(vertexCount);
        for (size_t v = 0; v < vertexCount; ++v) {
            const float x = positions[v * 3], y = positions[v * 3 + 1], z = positions[v * 3 + 2];
            const uint64_t ix = CellIndex((x - bounds.min.x) / cell[0], resolution);
            const uint64_t iy = CellIndex((y - bounds.min.y) / cell[1], resolution);
            const uint64_t iz = CellIndex((z - bounds.min.z) / cell[2], resolution);
            const uint64_t key = ((ix & 0x1FFFFF) << 42) | ((iy & 0x1FFFFF) << 21) | (iz & 0x1FFFFF);
            bool inserted = false;
            uint32_t& slot = table.Find(key, inserted);
            clusterOf[v] = join(slot, inserted, x, y, z);
        }
    }
    for (const Cluster& c : clusters) {
        const float inv = 1.0f / float(c.count);
        outPositions[size_t(c.outVertex) * 3] = c.sx * inv;
        outPositions[size_t(c.outVertex) * 3 + 1] = c.sy * inv;
        outPositions[size_t(c.outVertex) * 3 + 2] = c.sz * inv;
    }

    std::vector<uint32_t>& candidates = scratch.candidates;
    candidates.clear();
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
        const uint32_t A = clusterOf[a], B = clusterOf[b], C = clusterOf[c];
        if (A == B || B == C || A == C) continue;  // collapsed
        candidates.insert(candidates.end(), {A, B, C});
    }
    KeepNetTriangles(candidates, scratch.triangles, outIndices);
    return outIndices.size() / 3;
}

}  // namespace

size_t ClusterVertices(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                       const MeshBounds& bounds, uint32_t resolution, std::vector<float>& outPositions,
                       std::vector<uint32_t>& outIndices) {
    ClusterScratch scratch;
    return ClusterPass(positions, indices, bounds, resolution, outPositions, outIndices, scratch);
}

uint32_t MaxClusterResolution(size_t vertexCount) {
    const double r = std::max(std::cbrt(double(vertexCount)), 2.0);
    return r >= 1024.0 ? 1024u : uint32_t(r);
}

bool SimplifyMeshToTarget(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                          uint32_t target, std::vector<float>& outPositions, std::vector<uint32_t>& outIndices) try {
    if (target == 0 || indices.size() / 3 <= target) {
        outPositions = positions;
        outIndices = indices;
        return true;
    }
    if (positions.empty() || indices.empty()) {
        outPositions.clear();
        outIndices.clear();
        return true;
    }
    const MeshBounds bounds = ComputeMeshBounds(positions);

    uint32_t lo = 2;
    uint32_t hi = MaxClusterResolution(positions.size() / 3);
    int64_t bestDiff = std::numeric_limits<int64_t>::max();
    std::vector<float> bestP, scratchP;
    std::vector<uint32_t> bestI, scratchI;
    ClusterScratch scratch;
    // At most 10 rounds covers the whole range up to 1024.
    for (int round = 0; round < 10 && lo <= hi; ++round) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const size_t n = ClusterPass(positions, indices, bounds, mid, scratchP, scratchI, scratch);
        const int64_t d = int64_t(n) - int64_t(target);
        if ((d < 0 ? -d : d) < bestDiff) {  // a tie keeps the earlier result
            bestDiff = d < 0 ? -d : d;
            bestP.swap(scratchP);
            bestI.swap(scratchI);
        }
        if (d == 0) break;
        if (d < 0)
            lo = mid + 1;  // a finer grid keeps more triangles
        else
            hi = mid - 1;
    }
    if (!bestP.empty()) {
        outPositions = std::move(bestP);
        outIndices = std::move(bestI);
    } else {
        outPositions = positions;
        outIndices = indices;
    }
    return true;
} catch (const std::bad_alloc&) {
    outPositions.clear();
    outIndices.clear();
    return false;
}
