#include "geometry/MeshSimplify.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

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

size_t ClusterVertices(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                       const MeshBounds& bounds, uint32_t resolution, std::vector<float>& outPositions,
                       std::vector<uint32_t>& outIndices) {
    outPositions.clear();
    outIndices.clear();
    if (resolution == 0) return 0;
    const size_t vertexCount = positions.size() / 3;

    float cell[3];
    for (int a = 0; a < 3; ++a) cell[a] = std::max(bounds.max[a] - bounds.min[a], 1e-8f) / float(resolution);

    CellTable table(vertexCount);
    std::vector<Cluster> clusters;
    clusters.reserve(vertexCount / 4 + 16);
    std::vector<uint32_t> clusterOf(vertexCount);
    outPositions.reserve(vertexCount * 3);
    for (size_t v = 0; v < vertexCount; ++v) {
        const float x = positions[v * 3], y = positions[v * 3 + 1], z = positions[v * 3 + 2];
        const uint64_t ix = CellIndex((x - bounds.min.x) / cell[0], resolution);
        const uint64_t iy = CellIndex((y - bounds.min.y) / cell[1], resolution);
        const uint64_t iz = CellIndex((z - bounds.min.z) / cell[2], resolution);
        const uint64_t key = ((ix & 0x1FFFFF) << 42) | ((iy & 0x1FFFFF) << 21) | (iz & 0x1FFFFF);
        bool inserted = false;
        uint32_t& slot = table.Find(key, inserted);
        if (inserted) {
            slot = uint32_t(clusters.size());
            clusters.push_back({uint32_t(outPositions.size() / 3), 1, x, y, z});
            outPositions.insert(outPositions.end(), {x, y, z});
        } else {
            Cluster& c = clusters[slot];
            c.count += 1;
            c.sx += x;
            c.sy += y;
            c.sz += z;
        }
        clusterOf[v] = clusters[slot].outVertex;
    }
    for (const Cluster& c : clusters) {
        const float inv = 1.0f / float(c.count);
        outPositions[size_t(c.outVertex) * 3] = c.sx * inv;
        outPositions[size_t(c.outVertex) * 3 + 1] = c.sy * inv;
        outPositions[size_t(c.outVertex) * 3 + 2] = c.sz * inv;
    }

    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
        const uint32_t A = clusterOf[a], B = clusterOf[b], C = clusterOf[c];
        if (A == B || B == C || A == C) continue;  // collapsed
        outIndices.insert(outIndices.end(), {A, B, C});
    }
    return outIndices.size() / 3;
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
    // At most 10 rounds covers the whole range up to 1024.
    for (int round = 0; round < 10 && lo <= hi; ++round) {
        const uint32_t mid = lo + (hi - lo) / 2;
        const size_t n = ClusterVertices(positions, indices, bounds, mid, scratchP, scratchI);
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
