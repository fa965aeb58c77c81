#include "geometry/MeshEdgeContacts.h"

#include <algorithm>
#include <cmath>

#include "geometry/MeshHalfEdges.h"

namespace MeshEdgeContacts {

namespace {

using MeshHalfEdges::HalfEdges;
using MeshHalfEdges::NextCorner;
constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Vec {
    double x, y, z;
};
Vec Sub(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec Cross(const Vec& a, const Vec& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(const Vec& a, const Vec& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Pairs the faces around the edge a - b: `forward` leave from a towards b, `backward`
// the other way. Seen along b - a, each face's normal points to larger angles about
// the edge for a forward face and to smaller ones for a backward face, so the solid
// of a forward face lies between it and the face before it in angle.
bool PairAround(const std::vector<double>& v, const std::vector<uint32_t>& idx, uint32_t a, uint32_t b,
                const std::vector<uint32_t>& forward, const std::vector<uint32_t>& backward,
                std::vector<uint32_t>& twin) {
    auto at = [&](uint32_t i) { return Vec{v[3 * size_t(i)], v[3 * size_t(i) + 1], v[3 * size_t(i) + 2]}; };
    const Vec pa = at(a), d = Sub(at(b), pa);
    // A direction across the edge, from the axis the edge is least along.
    const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    const Vec axis = ax <= ay && ax <= az ? Vec{1, 0, 0} : ay <= az ? Vec{0, 1, 0} : Vec{0, 0, 1};
    const Vec u = Cross(d, axis), w = Cross(d, u);
    struct Around {
        double angle;
        uint32_t corner;
        bool forward;
    };
    std::vector<Around> faces;
    for (const auto* list : {&forward, &backward})
        for (uint32_t c : *list) {
            const Vec r = Sub(at(idx[NextCorner(NextCorner(c))]), pa);
            faces.push_back({std::atan2(Dot(r, w), Dot(r, u)), c, list == &forward});
        }
    std::sort(faces.begin(), faces.end(), [](const Around& x, const Around& y) { return x.angle < y.angle; });
    const size_t n = faces.size();
    for (size_t i = 0; i < n; ++i) {
        const double gap = i + 1 < n ? faces[i + 1].angle - faces[i].angle : faces[0].angle + 2 * M_PI - faces[i].angle;
        if (!(gap > 1e-9)) return false;  // two faces in one half-plane: no way to tell the solids
    }
    for (size_t i = 0; i < n; ++i) {
        if (!faces[i].forward) continue;
        const Around& before = faces[(i + n - 1) % n];
        if (before.forward) return false;
        twin[faces[i].corner] = before.corner;
        twin[before.corner] = faces[i].corner;
    }
    return true;
}

enum class Split { kDone, kFailed, kJoined };

// One pass of SplitEdgeContacts; kJoined (mesh unchanged) when a contact edge whose
// ends are shared by all its faces still carries two pairs, its edges in `contacts`.
Split SplitOnce(std::vector<double>& vertices, std::vector<uint32_t>& indices,
                std::vector<std::pair<uint32_t, uint32_t>>& contacts) {
    const size_t nv = vertices.size() / 3;
    const size_t nc = indices.size() / 3 * 3;
    if (nc == 0) return Split::kDone;
    const HalfEdges he(nv, std::vector<uint32_t>(indices.begin(), indices.begin() + nc));
    std::vector<uint32_t> twin(nc, kNone);
    std::vector<uint32_t> forward, backward;
    bool contact = false;
    for (size_t c = 0; c < nc; ++c) {
        if (twin[c] != kNone) continue;
        const uint32_t a = indices[c], b = indices[NextCorner(c)];
        forward.clear();
        backward.clear();
        for (uint32_t e = he.start[a]; e < he.start[a + 1]; ++e)
            if (he.dest[e] == b) forward.push_back(he.corner[e]);
        for (uint32_t e = he.start[b]; e < he.start[b + 1]; ++e)
            if (he.dest[e] == a) backward.push_back(he.corner[e]);
        if (forward.size() != backward.size() || forward.empty()) return Split::kFailed;
        if (forward.size() == 1) {
            twin[forward[0]] = backward[0];
            twin[backward[0]] = forward[0];
            continue;
        }
        contact = true;
        contacts.push_back({a, b});
        if (!PairAround(vertices, indices, a, b, forward, backward, twin)) return Split::kFailed;
    }
    // Fans around each vertex, joined across paired edges: the corner at a of the face
    // across a -> b follows the corner that leaves b on the paired half-edge.
    const std::vector<double> keptVertices = contact ? vertices : std::vector<double>{};
    const std::vector<uint32_t> keptIndices = contact ? indices : std::vector<uint32_t>{};
    MeshHalfEdges::UnionFind fans(nc);
    for (size_t c = 0; c < nc; ++c) fans.Unite(uint32_t(c), NextCorner(twin[c]));
    std::vector<uint32_t> fanOfVertex(nv, kNone), copyOfFan(nc, kNone);
    for (size_t c = 0; c < nc; ++c) {
        const uint32_t vert = indices[c], root = fans.Find(uint32_t(c));
        if (fanOfVertex[vert] == kNone) fanOfVertex[vert] = root;
        if (fanOfVertex[vert] == root) continue;
        if (copyOfFan[root] == kNone) {
            copyOfFan[root] = uint32_t(vertices.size() / 3);
            vertices.insert(vertices.end(), {vertices[3 * vert], vertices[3 * vert + 1], vertices[3 * vert + 2]});
        }
        indices[c] = copyOfFan[root];
    }
    if (!contact) return Split::kDone;
    // A solid touching itself along an edge could still join two pairs into one edge.
    const HalfEdges after(vertices.size() / 3, std::vector<uint32_t>(indices.begin(), indices.begin() + nc));
    for (size_t c = 0; c < nc; ++c)
        if (after.Count(indices[c], indices[NextCorner(c)]) != 1 || after.Count(indices[NextCorner(c)], indices[c]) != 1) {
            vertices = keptVertices;
            indices = keptIndices;
            return Split::kJoined;
        }
    return Split::kDone;
}

// Splits each edge a - b at its midpoint in every face that has it.
void SplitAtMidpoints(std::vector<double>& vertices, std::vector<uint32_t>& indices,
                      const std::vector<std::pair<uint32_t, uint32_t>>& edges) {
    for (const auto& [a, b] : edges) {
        const uint32_t m = uint32_t(vertices.size() / 3);
        for (int e = 0; e < 3; ++e) vertices.push_back(0.5 * (vertices[3 * size_t(a) + e] + vertices[3 * size_t(b) + e]));
        const size_t nt = indices.size() / 3;
        for (size_t t = 0; t < nt; ++t)
            for (int j = 0; j < 3; ++j) {
                const uint32_t u = indices[3 * t + j], v = indices[3 * t + (j + 1) % 3];
                if (!((u == a && v == b) || (u == b && v == a))) continue;
                const uint32_t w = indices[3 * t + (j + 2) % 3];
                indices[3 * t + (j + 1) % 3] = m;  // u, m, w
                indices.insert(indices.end(), {m, v, w});
                break;
            }
    }
}

}  // namespace

bool SplitEdgeContacts(std::vector<double>& vertices, std::vector<uint32_t>& indices) {
    std::vector<std::pair<uint32_t, uint32_t>> contacts;
    const Split first = SplitOnce(vertices, indices, contacts);
    if (first != Split::kJoined) return first == Split::kDone;
    // A solid touching itself along an edge whose ends it holds all round (two wedges of
    // one half meeting at a ridge along the edge's whole length): a midpoint on the edge
    // gives each pair of faces its own copy of it, and the edge its own two edges.
    std::vector<double> v = vertices;
    std::vector<uint32_t> idx = indices;
    SplitAtMidpoints(v, idx, contacts);
    contacts.clear();
    if (SplitOnce(v, idx, contacts) != Split::kDone) return false;
    vertices = std::move(v);
    indices = std::move(idx);
    return true;
}

}  // namespace MeshEdgeContacts
