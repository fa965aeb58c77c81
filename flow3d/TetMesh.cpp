/*
 * Turns triangle surfaces and tetrahedral meshes into the measures and tables that other code
 * works with: welded surfaces, volumes, quality figures, neighbour tables, tagged faces and a
 * cache-friendly numbering. Nodes are flat x y z triples and tets flat quadruples of node indices;
 * a face is numbered 4 * tet + face, and that number ties the neighbour table, the face tags and
 * the grouping of shared faces together. The functions keep no state between calls. The reordering
 * step rewrites nodes and tets in place, so per-tet or per-face results computed before it no
 * longer match the mesh.
 */
#include "flow3d/TetMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include <sys/mman.h>
#include <unordered_map>

namespace {

constexpr double kPi = 3.141592653589793;

struct Vec3 {
    double x, y, z;
};
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(const Vec3& a, const Vec3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(const Vec3& a) { return std::sqrt(Dot(a, a)); }

// The index is widened before the multiplication, so 3 * i cannot overflow 32 bits. It is not
// range-checked: callers must pass a node that exists.
Vec3 Node(const std::vector<double>& nodes, int32_t i) {
    const size_t k = 3 * static_cast<size_t>(i);
    return {nodes[k], nodes[k + 1], nodes[k + 2]};
}

// Unit outward normals of the four faces; false when a face has zero area (its normal is then zero).
bool FaceNormals(const std::array<Vec3, 4>& p, std::array<Vec3, 4>& n) {
    bool allFinite = true;
    for (int f = 0; f < 4; ++f) {
        const Vec3& a = p[kTetFaces[f][0]];
        // The cross product's direction follows the order of the nodes in kTetFaces, so the
        // normals point outward only for a tet of positive volume.
        const Vec3 c = Cross(Sub(p[kTetFaces[f][1]], a), Sub(p[kTetFaces[f][2]], a));
        const double len = Length(c);
        if (len > 0.0) {
            n[f] = {c.x / len, c.y / len, c.z / len};
        } else {
            n[f] = {0.0, 0.0, 0.0};
            allFinite = false;
        }
    }
    return allFinite;
}

// Smallest and largest of the six dihedral angles, degrees. The angle falls as
// its clamped cosine rises, so only the two extreme cosines need an arccos.
void DihedralRange(const std::array<Vec3, 4>& n, double& smallest, double& largest) {
    double highest = -1.0, lowest = 1.0;
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            // The negated dot product of two outward normals is the cosine of the angle inside the
            // tet: for a regular tet the normals give -1/3, hence 1/3 and about 70.5 degrees.
            // Rounding can push the product just past 1, where acos would return NaN, hence the
            // clamp.
            const double c = std::clamp(-Dot(n[i], n[j]), -1.0, 1.0);
            highest = std::max(highest, c);
            lowest = std::min(lowest, c);
        }
    }
    smallest = std::min(180.0, std::acos(highest) * 180.0 / kPi);
    largest = std::max(0.0, std::acos(lowest) * 180.0 / kPi);
}

std::array<Vec3, 4> TetPoints(const std::vector<double>& nodes, const int32_t* t) {
    return {Node(nodes, t[0]), Node(nodes, t[1]), Node(nodes, t[2]), Node(nodes, t[3])};
}

// Sorting drops the winding, so two tets that share a face get the same key even though they list
// its nodes in opposite orders.
std::array<int32_t, 3> SortedFace(const int32_t* t, int f) {
    std::array<int32_t, 3> key = {t[kTetFaces[f][0]], t[kTetFaces[f][1]], t[kTetFaces[f][2]]};
    std::sort(key.begin(), key.end());
    return key;
}

// Asks for huge pages under a large scratch array not touched yet: on virtual
// machines first touches of small pages cost more than the work done in them.
void AdviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    // The start is rounded up and the end down to 2 MiB boundaries, so the advice covers only
    // whole huge pages inside the array. For 4 MiB starting at address 3 MiB that is the range
    // from 4 to 6 MiB; an array holding no whole huge page is left alone. The call is a hint, so
    // its result is not needed.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// A tet face by its sorted node triple a < b < c (a kept apart) and its id 4 * tet + face.
struct FaceRest {
    int32_t b, c;
    // 32 bits hold the ids of up to 2^30 tets.
    uint32_t face;
};

// Face ids take no part in the comparison, so the order of the records within one group is
// unspecified.
bool RestLess(const FaceRest& x, const FaceRest& y) { return x.b != y.b ? x.b < y.b : x.c < y.c; }
bool RestSame(const FaceRest& x, const FaceRest& y) { return x.b == y.b && x.c == y.c; }

// Calls group(first, count) once per distinct face (unordered node triple) of
// the tets, with the records of the faces that share it. Faces are bucketed by
// their smallest node (a counting sort) and each small bucket is sorted by the
// other two nodes, which stays in cache where one sort of all faces or a hash
// map of them does not.
template <class Group>
void ForEachDistinctFace(const std::vector<int32_t>& tets, Group&& group) {
    // A tet has as many faces as nodes, so one counter k below serves both as a position in `tets`
    // and as a face id. Trailing indices that do not fill a tet are ignored.
    const size_t faceCount = (tets.size() / 4) * 4;
    if (faceCount == 0) return;
    int32_t bottom = tets[0], top = tets[0];
    for (size_t k = 0; k < faceCount; ++k) {
        bottom = std::min(bottom, tets[k]);
        top = std::max(top, tets[k]);
    }
    // Needs records that share their smallest node and are sorted by RestLess; equal faces are
    // then adjacent and one pass finds each run.
    auto emitRuns = [&](const FaceRest* first, const FaceRest* last) {
        for (const FaceRest* r = first; r < last;) {
            const FaceRest* e = r + 1;
            while (e < last && RestSame(*r, *e)) ++e;
            group(r, size_t(e - r));
            r = e;
        }
    };
    // Left uninitialised: every entry is written before it is read.
    std::unique_ptr<FaceRest[]> faces(new FaceRest[faceCount]);
    AdviseHugePages(faces.get(), faceCount * sizeof(FaceRest));
    // The counting table below has one entry per node number up to `top`, so a negative number
    // cannot index it and a very large one would make it far bigger than the mesh. One tet
    // (faceCount 4) may use numbers up to 1032 before this branch takes over.
    if (bottom < 0 || size_t(top) > 2 * faceCount + 1024) {
        // Not plain node numbers: one sort of all faces groups them as well.
        std::vector<std::pair<int32_t, FaceRest>> all(faceCount);
        for (size_t k = 0; k < faceCount; ++k) {
            const std::array<int32_t, 3> key = SortedFace(&tets[k - k % 4], int(k % 4));
            all[k] = {key[0], FaceRest{key[1], key[2], uint32_t(k)}};
        }
        std::sort(all.begin(), all.end(), [](const auto& x, const auto& y) {
            return x.first != y.first ? x.first < y.first : RestLess(x.second, y.second);
        });
        for (size_t k = 0; k < faceCount; ++k) faces[k] = all[k].second;
        // Cuts the sorted list into stretches with the same smallest node, because FaceRest does
        // not hold that node and emitRuns cannot tell such stretches apart.
        for (size_t i = 0; i < faceCount;) {
            size_t j = i + 1;
            while (j < faceCount && all[j].first == all[i].first) ++j;
            emitRuns(&faces[i], &faces[j]);
            i = j;
        }
        return;
    }
    const size_t buckets = size_t(top) + 1;
    std::vector<uint32_t> start(buckets + 1, 0);
    // Counts go one place up, so that after the running sum start[n] is the first slot of bucket n
    // and start[n + 1] its end. Smallest nodes 0, 0, 2 count to {0, 2, 0, 1} and sum to {0, 2, 2,
    // 3}: bucket 1 is empty.
    for (size_t k = 0; k < faceCount; ++k) ++start[size_t(SortedFace(&tets[k - k % 4], int(k % 4))[0]) + 1];
    for (size_t n = 0; n < buckets; ++n) start[n + 1] += start[n];
    {
        // A separate copy advances as the buckets fill, since `start` must still give their bounds
        // in the last loop.
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (size_t k = 0; k < faceCount; ++k) {
            const std::array<int32_t, 3> key = SortedFace(&tets[k - k % 4], int(k % 4));
            faces[fill[size_t(key[0])]++] = FaceRest{key[1], key[2], uint32_t(k)};
        }
    }
    for (size_t n = 0; n < buckets; ++n) {
        FaceRest* first = &faces[start[n]];
        FaceRest* last = first + (start[n + 1] - start[n]);
        if (last - first > 1) std::sort(first, last, RestLess);
        emitRuns(first, last);
    }
}

struct FloatKeyHash {
    size_t operator()(const std::array<uint32_t, 3>& k) const {
        uint64_t h = 14695981039346656037ull;
        for (uint32_t v : k) {
            h ^= v;
            h *= 1099511628211ull;
        }
        // Multiplication carries differences only towards higher bits, so the high half is folded
        // back into the low bits, which would otherwise vary little for coordinates with few
        // significant bits.
        return static_cast<size_t>(h ^ (h >> 31));
    }
};

}  // namespace

// Merges vertices whose coordinates are bit for bit equal, with no tolerance, and numbers them in
// order of first appearance. `stride` counts floats, not bytes. Vertices that no triangle uses are
// kept, but triangles can be dropped, so triangle numbers need not match the input's.
MeshSurface WeldSurfaceMesh(const float* positions, size_t vertexCount, size_t stride, const uint32_t* indices,
                            size_t indexCount) {
    MeshSurface out;
    if (positions == nullptr || indices == nullptr) return out;
    std::vector<int32_t> remap(vertexCount, -1);
    std::unordered_map<std::array<uint32_t, 3>, int32_t, FloatKeyHash> index;
    index.reserve(vertexCount);
    for (size_t i = 0; i < vertexCount; ++i) {
        float p[3];
        std::array<uint32_t, 3> key;
        for (int k = 0; k < 3; ++k) {
            p[k] = positions[i * stride + k];
            if (p[k] == 0.0f) p[k] = 0.0f;  // -0 welds with +0
            std::memcpy(&key[k], &p[k], sizeof(float));
        }
        // The candidate number is the next free vertex; emplace ignores it when the key is already
        // there, and `it` then points to the earlier vertex.
        auto [it, added] = index.emplace(key, static_cast<int32_t>(out.xyz.size() / 3));
        if (added) {
            for (int k = 0; k < 3; ++k) out.xyz.push_back(static_cast<double>(p[k]));
        }
        remap[i] = it->second;
    }
    out.triangles.reserve(indexCount);
    for (size_t t = 0; t + 3 <= indexCount; t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
        const int32_t ra = remap[a], rb = remap[b], rc = remap[c];
        // Welding can collapse a triangle: if vertices 0 and 3 coincide, triangle 0, 3, 5 has two
        // equal corners and no area.
        if (ra == rb || rb == rc || ra == rc) continue;
        out.triangles.insert(out.triangles.end(),
                             {static_cast<uint32_t>(ra), static_cast<uint32_t>(rb), static_cast<uint32_t>(rc)});
    }
    return out;
}

// Adds the signed volumes of the tets spanned by the origin and each triangle; the parts outside a
// closed surface cancel. Outward winding gives a positive result. The triangle (1,0,0), (0,1,0),
// (0,0,1) contributes 1/6. For an open surface the sum depends on where the origin lies.
double ClosedSurfaceVolume(const MeshSurface& surface) {
    if (surface.triangles.size() < 3) return 0.0;
    double sum = 0.0;
    for (size_t t = 0; t + 3 <= surface.triangles.size(); t += 3) {
        const Vec3 p = Node(surface.xyz, static_cast<int32_t>(surface.triangles[t]));
        const Vec3 q = Node(surface.xyz, static_cast<int32_t>(surface.triangles[t + 1]));
        const Vec3 r = Node(surface.xyz, static_cast<int32_t>(surface.triangles[t + 2]));
        sum += Dot(p, Cross(q, r));
    }
    return sum / 6.0;
}

TetMeshQuality TetMeshQualityReport(const std::vector<double>& nodes, const std::vector<int32_t>& tets) {
    TetMeshQuality q;
    q.tetCount = tets.size() / 4;
    q.nodeCount = nodes.size() / 3;
    // Returning here keeps the defaults for an empty mesh and avoids dividing by zero in the mean
    // edge length.
    if (q.tetCount == 0) return q;
    q.minDihedralDeg = 180.0;
    q.maxDihedralDeg = 0.0;
    double edgeSum = 0.0;
    for (size_t t = 0; t < q.tetCount; ++t) {
        const int32_t* tet = &tets[4 * t];
        const std::array<Vec3, 4> p = TetPoints(nodes, tet);
        const double v = Dot(Sub(p[1], p[0]), Cross(Sub(p[2], p[0]), Sub(p[3], p[0]))) / 6.0;
        q.volume += v;
        // The volume is signed, so inverted tets reduce the total; flat ones count as inverted
        // too.
        if (v <= 0.0) ++q.invertedCount;
        // An edge is added once for each tet that has it, so the mean below divides by six per tet
        // and weighs edges shared by many tets more.
        for (const auto& e : kTetEdges) edgeSum += Length(Sub(p[e[1]], p[e[0]]));
        std::array<Vec3, 4> n;
        FaceNormals(p, n);
        double smallest, largest;
        DihedralRange(n, smallest, largest);
        q.minDihedralDeg = std::min(q.minDihedralDeg, smallest);
        q.maxDihedralDeg = std::max(q.maxDihedralDeg, largest);
        if (smallest < 5.0) ++q.sliverCount;
    }
    ForEachDistinctFace(tets, [&](const FaceRest*, size_t count) {
        // A face that belongs to a single tet has nothing on its other side, so it lies on the
        // boundary.
        if (count == 1) ++q.boundaryFaceCount;
    });
    q.meanEdgeLength = edgeSum / (6.0 * static_cast<double>(q.tetCount));
    return q;
}

std::vector<float> TetMinDihedralAngles(const VolumeMesh& mesh) {
    const size_t count = mesh.TetCount();
    std::vector<float> out(count, 0.0f);
    for (size_t t = 0; t < count; ++t) {
        const std::array<Vec3, 4> p = TetPoints(mesh.nodes, &mesh.tets[4 * t]);
        std::array<Vec3, 4> n;
        // DihedralRange would read a zero normal as 90 degrees, so a tet with a zero-area face is
        // skipped and keeps its 0, the worst value.
        if (!FaceNormals(p, n)) continue;
        double smallest, largest;
        DihedralRange(n, smallest, largest);
        out[t] = static_cast<float>(smallest);
    }
    return out;
}

// Entry 4 * tet + face holds the tet across that face, or -1 where there is none. Faces 5 and 10
// with the same nodes give out[5] = 2 and out[10] = 1. With an odd number of sharers one face
// stays at -1.
std::vector<int32_t> TetNeighbours(const VolumeMesh& mesh) {
    std::vector<int32_t> out(4 * mesh.TetCount(), -1);
    // A triple shared by more than two faces (not manifold) pairs two by two.
    ForEachDistinctFace(mesh.tets, [&](const FaceRest* faces, size_t count) {
        for (size_t i = 0; i + 1 < count; i += 2) {
            const uint32_t a = faces[i].face, b = faces[i + 1].face;
            out[a] = int32_t(b / 4);
            out[b] = int32_t(a / 4);
        }
    });
    return out;
}

// Expects one tag per face, at 4 * tet + face; a missing or wrongly sized list gives an empty
// result. The nodes keep the winding of kTetFaces, and the faces come out in ascending face
// number.
std::vector<TaggedFace> TaggedBoundaryFaces(const VolumeMesh& mesh, const std::vector<uint8_t>* faceTags) {
    std::vector<TaggedFace> out;
    if (faceTags == nullptr || faceTags->empty() || faceTags->size() != 4 * mesh.TetCount()) return out;
    for (size_t k = 0; k < faceTags->size(); ++k) {
        const uint8_t tag = (*faceTags)[k];
        if (tag == kUntaggedFace) continue;
        const int32_t* tet = &mesh.tets[4 * (k / 4)];
        const int f = static_cast<int>(k % 4);
        out.push_back({{tet[kTetFaces[f][0]], tet[kTetFaces[f][1]], tet[kTetFaces[f][2]]}, tag});
    }
    return out;
}

namespace {

// The bits of a 21-bit integer spread to every third bit.
uint64_t SpreadBits(uint64_t v) {
    // Three coordinates of 21 bits interleave into 63, which fits the 64-bit code. Each step below
    // splits the groups of bits further apart: 5 (binary 101) becomes 65, with bits 0 and 2 moved
    // to 0 and 6.
    v &= 0x1fffff;
    v = (v | v << 32) & 0x1f00000000ffffULL;
    v = (v | v << 16) & 0x1f0000ff0000ffULL;
    v = (v | v << 8) & 0x100f00f00f00f00fULL;
    v = (v | v << 4) & 0x10c30c30c30c30c3ULL;
    v = (v | v << 2) & 0x1249249249249249ULL;
    return v;
}

}  // namespace

// Sorts nodes by the interleaved bits of their coordinates, then tets by those of their centres,
// so that neighbours in space tend to sit close in memory. The order of the nodes within a tet is
// kept, and with it the tet's orientation and face numbers.
void OrderMeshAlongSpaceCurve(std::vector<double>& nodes, std::vector<int32_t>& tets) {
    const size_t count = nodes.size() / 3;
    if (count == 0 || tets.size() % 4 != 0) return;
    double lo[3], span[3];
    for (int k = 0; k < 3; ++k) {
        double a = nodes[static_cast<size_t>(k)], b = a;
        for (size_t i = 0; i < count; ++i) {
            a = std::min(a, nodes[3 * i + static_cast<size_t>(k)]);
            b = std::max(b, nodes[3 * i + static_cast<size_t>(k)]);
        }
        lo[k] = a;
        // A flat axis gets a span of 1, so the scale stays finite even when all nodes coincide.
        span[k] = b > a ? b - a : 1.0;
    }
    // One scale for all axes, so that the curve's cells are cubes.
    const double scale = 2097151.0 / std::max({span[0], span[1], span[2]});
    auto key = [&](const double* p) {
        uint64_t code = 0;
        for (int k = 0; k < 3; ++k) {
            const double c = (p[k] - lo[k]) * scale;
            // A coordinate that is not a number sorts first.
            code |= SpreadBits(c >= 0.0 ? static_cast<uint64_t>(std::min(c, 2097151.0)) : 0) << k;
        }
        return code;
    };
    std::vector<std::pair<uint64_t, int32_t>> order(count);
    for (size_t i = 0; i < count; ++i) order[i] = {key(&nodes[3 * i]), static_cast<int32_t>(i)};
    // Pairs with equal codes fall back to the old index, which makes the result repeatable.
    std::sort(order.begin(), order.end());
    std::vector<int32_t> renumber(count);
    std::vector<double> sorted(nodes.size());
    for (size_t i = 0; i < count; ++i) {
        const size_t from = static_cast<size_t>(order[i].second);
        renumber[from] = static_cast<int32_t>(i);
        for (int k = 0; k < 3; ++k) sorted[3 * i + static_cast<size_t>(k)] = nodes[3 * from + static_cast<size_t>(k)];
    }
    // Must come before the tet loop, which looks up node positions by their new numbers.
    nodes.swap(sorted);

    const size_t tetCount = tets.size() / 4;
    std::vector<std::pair<uint64_t, int32_t>> tetOrder(tetCount);
    for (size_t t = 0; t < tetCount; ++t) {
        double centre[3] = {0, 0, 0};
        for (int v = 0; v < 4; ++v) {
            int32_t& n = tets[4 * t + static_cast<size_t>(v)];
            // An index outside the nodes is left for the checks downstream to refuse.
            if (n < 0 || static_cast<size_t>(n) >= count) continue;
            // `n` is a reference, so this renumbers the tet in place before its position is read.
            n = renumber[static_cast<size_t>(n)];
            for (int k = 0; k < 3; ++k) centre[k] += 0.25 * nodes[3 * static_cast<size_t>(n) + static_cast<size_t>(k)];
        }
        tetOrder[t] = {key(centre), static_cast<int32_t>(t)};
    }
    std::sort(tetOrder.begin(), tetOrder.end());
    std::vector<int32_t> sortedTets(tets.size());
    for (size_t t = 0; t < tetCount; ++t)
        std::copy_n(tets.begin() + 4 * static_cast<ptrdiff_t>(tetOrder[t].second), 4, sortedTets.begin() + 4 * static_cast<ptrdiff_t>(t));
    tets.swap(sortedTets);
}
