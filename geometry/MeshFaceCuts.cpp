// Where two tessellations of nearly the same surface cross almost everywhere, nearly
// every crossing of an edge with a face is far from degenerate: its sign is sure in
// doubles with a static error bound, and the face's cut is a few chains of segments
// from edge to edge. Such faces are cut here without exact arithmetic; any doubt
// (a sign within its bound, two points on an edge too close to order, a chain that
// closes inside a face, a polygon with no sure ear) leaves the face to the exact
// corefinement.

#include "geometry/MeshFaceCuts.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace MeshFaceCuts {

namespace {

// Error bounds of the determinants in doubles (Shewchuk's, for inputs that are doubles).
constexpr double kEps = 1.1102230246251565e-16;
constexpr double kOrient3Bound = (7.0 + 56.0 * kEps) * kEps;
constexpr double kOrient2Bound = (3.0 + 16.0 * kEps) * kEps;
// A polygon of a face's cut larger than this is left to the exact corefinement.
constexpr size_t kMostPolygon = 64;

struct Orient {
    double det, err;
    int sign;  // 0: not sure
};

Orient Orient3(const double* a, const double* b, const double* c, const double* d) {
    const double adx = a[0] - d[0], ady = a[1] - d[1], adz = a[2] - d[2];
    const double bdx = b[0] - d[0], bdy = b[1] - d[1], bdz = b[2] - d[2];
    const double cdx = c[0] - d[0], cdy = c[1] - d[1], cdz = c[2] - d[2];
    const double bdxcdy = bdx * cdy, cdxbdy = cdx * bdy;
    const double cdxady = cdx * ady, adxcdy = adx * cdy;
    const double adxbdy = adx * bdy, bdxady = bdx * ady;
    const double det = adz * (bdxcdy - cdxbdy) + bdz * (cdxady - adxcdy) + cdz * (adxbdy - bdxady);
    const double permanent = (std::fabs(bdxcdy) + std::fabs(cdxbdy)) * std::fabs(adz) +
                             (std::fabs(cdxady) + std::fabs(adxcdy)) * std::fabs(bdz) +
                             (std::fabs(adxbdy) + std::fabs(bdxady)) * std::fabs(cdz);
    const double err = kOrient3Bound * permanent;
    return {det, err, det > err ? 1 : det < -err ? -1 : 0};
}

struct P2 {
    double u, v;
};

// 1 counter-clockwise, -1 clockwise, 0 not sure.
int Orient2(const P2& a, const P2& b, const P2& c) {
    const double left = (a.u - c.u) * (b.v - c.v), right = (a.v - c.v) * (b.u - c.u);
    const double det = left - right, err = kOrient2Bound * (std::fabs(left) + std::fabs(right));
    return det > err ? 1 : det < -err ? -1 : 0;
}

enum Crossing { kApart, kCrosses, kUnsure };

struct EdgeCross {
    Crossing state = kApart;
    double t = 0, dt = 0;  // place along the edge from its lower vertex, and its error bound
    std::array<double, 3> at{};
};

// Edge p-q (p its lower vertex number, so that every face around it gets the same
// bits) against triangle a, b, c.
EdgeCross CrossEdge(const double* p, const double* q, const double* a, const double* b, const double* c) {
    EdgeCross x;
    const Orient op = Orient3(a, b, c, p), oq = Orient3(a, b, c, q);
    if (op.sign == 0 || oq.sign == 0) {
        x.state = kUnsure;
        return x;
    }
    if (op.sign == oq.sign) return x;
    const int s[3] = {Orient3(p, q, a, b).sign, Orient3(p, q, b, c).sign, Orient3(p, q, c, a).sign};
    const bool pos = s[0] > 0 || s[1] > 0 || s[2] > 0, neg = s[0] < 0 || s[1] < 0 || s[2] < 0;
    if (pos && neg) return x;  // the line passes beside the triangle
    if (s[0] == 0 || s[1] == 0 || s[2] == 0) {
        x.state = kUnsure;
        return x;
    }
    x.state = kCrosses;
    const double span = op.det - oq.det;  // the signs differ: no cancellation
    x.t = op.det / span;
    x.dt = 2.0 * (op.err + oq.err) / std::fabs(span) + 8.0 * kEps;
    for (int k = 0; k < 3; ++k) x.at[k] = p[k] + x.t * (q[k] - p[k]);
    return x;
}

struct Mesh {
    const double* v;
    const uint32_t* idx;
    const double* At(uint32_t vertex) const { return v + 3 * size_t(vertex); }
};

struct PairCut {
    bool sure = true;
    int count = 0;
    NodeKey key[2];
    EdgeCross cross[2];
};

// The segment where face fa of A crosses face fb of B: its two ends, each an edge of
// one crossing the other face.
PairCut CutPair(const Mesh& A, uint32_t fa, const Mesh& B, uint32_t fb) {
    PairCut pc;
    const Mesh* m[2] = {&A, &B};
    const uint32_t f[2] = {fa, fb};
    for (int s = 0; s < 2; ++s) {
        const uint32_t* ie = m[s]->idx + 3 * size_t(f[s]);
        const uint32_t* it = m[1 - s]->idx + 3 * size_t(f[1 - s]);
        for (int k = 0; k < 3; ++k) {
            const uint32_t lo = std::min(ie[k], ie[(k + 1) % 3]), hi = std::max(ie[k], ie[(k + 1) % 3]);
            const EdgeCross x =
                CrossEdge(m[s]->At(lo), m[s]->At(hi), m[1 - s]->At(it[0]), m[1 - s]->At(it[1]), m[1 - s]->At(it[2]));
            if (x.state == kApart) continue;
            if (x.state == kUnsure || pc.count == 2) {
                pc.sure = false;
                return pc;
            }
            NodeKey& key = pc.key[pc.count];
            key.v[3 * s] = 1;
            key.v[3 * s + 1] = lo;
            key.v[3 * s + 2] = hi;
            key.v[3 * (1 - s)] = 2;
            key.v[3 * (1 - s) + 1] = f[1 - s];
            pc.cross[pc.count++] = x;
        }
    }
    // Faces that meet in general position cross along a segment with two ends.
    if (pc.count != 2) pc.sure = false;
    return pc;
}

struct Node {
    NodeKey key;
    std::array<double, 3> at;
    double t, dt;
    int edge;  // edge of the face it lies on, -1 inside
};

// Scratch of one task, reused face after face.
struct Scratch {
    std::vector<Node> nodes;
    std::vector<std::array<int, 2>> segments;
    std::vector<std::array<int, 2>> adj;
    std::vector<int> cycle, onEdge, chain;
    std::vector<std::vector<int>> polys;
    std::vector<P2> flat;
    std::vector<int> tris;
    std::vector<uint8_t> used;
};

// Twice the area over the sum of the squared sides: 0.58 for an equilateral triangle.
double Quality(const P2& a, const P2& b, const P2& c) {
    const double area = (b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u);
    const double sq = (b.u - a.u) * (b.u - a.u) + (b.v - a.v) * (b.v - a.v) + (c.u - b.u) * (c.u - b.u) +
                      (c.v - b.v) * (c.v - b.v) + (a.u - c.u) * (a.u - c.u) + (a.v - c.v) * (a.v - c.v);
    return 2.0 * area / sq;
}

// A triangle thinner than this is flipped away: its three points lie on one line but
// for rounding (a chain across coplanar faces of the other operand), and it may face
// either way in space.
constexpr double kSliver = 1e-9;

// Flips the longest side of each sliver among `tris` (from `first` on, one polygon's)
// while that makes both triangles sure and rounder; false when a sliver stays.
bool FlipSlivers(std::vector<int>& tris, size_t first, const std::vector<P2>& flat) {
    auto q = [&](size_t t) {
        return Quality(flat[size_t(tris[t])], flat[size_t(tris[t + 1])], flat[size_t(tris[t + 2])]);
    };
    const size_t count = (tris.size() - first) / 3;
    for (size_t round = 0; round < 4 * count + 4; ++round) {
        size_t t = tris.size();
        for (size_t i = first; i < tris.size(); i += 3)
            if (q(i) < kSliver) t = i;
        if (t == tris.size()) return true;
        // Its longest side a-b, opposite c.
        int k = 0;
        double longest = -1;
        for (int j = 0; j < 3; ++j) {
            const P2 &a = flat[size_t(tris[t + size_t(j)])], &b = flat[size_t(tris[t + size_t(j + 1) % 3])];
            const double d = (b.u - a.u) * (b.u - a.u) + (b.v - a.v) * (b.v - a.v);
            if (d > longest) {
                longest = d;
                k = j;
            }
        }
        const int a = tris[t + size_t(k)], b = tris[t + size_t(k + 1) % 3], c = tris[t + size_t(k + 2) % 3];
        size_t u = tris.size();
        int d = -1;
        for (size_t i = first; i < tris.size() && u == tris.size(); i += 3)
            for (int j = 0; j < 3; ++j)
                if (tris[i + size_t(j)] == b && tris[i + size_t(j + 1) % 3] == a) {
                    u = i;
                    d = tris[i + size_t(j + 2) % 3];
                }
        if (u == tris.size()) return false;  // on the polygon's side
        const P2 &pa = flat[size_t(a)], &pb = flat[size_t(b)], &pc = flat[size_t(c)], &pd = flat[size_t(d)];
        if (Orient2(pa, pd, pc) != 1 || Orient2(pd, pb, pc) != 1) return false;
        if (std::min(Quality(pa, pd, pc), Quality(pd, pb, pc)) <= std::min(q(t), q(u))) return false;
        tris[t] = a;
        tris[t + 1] = d;
        tris[t + 2] = c;
        tris[u] = d;
        tris[u + 1] = b;
        tris[u + 2] = c;
    }
    return false;
}

// Triangulates a simple polygon (local numbers, counter-clockwise in `flat`) by
// clipping the roundest sure ear each time; false when none is sure.
bool ClipEars(std::vector<int> poly, const std::vector<P2>& flat, std::vector<int>& tris) {
    while (poly.size() > 3) {
        const size_t n = poly.size();
        size_t best = n;
        double bestQuality = -1;
        for (size_t i = 0; i < n; ++i) {
            const P2 &a = flat[size_t(poly[(i + n - 1) % n])], &b = flat[size_t(poly[i])],
                     &c = flat[size_t(poly[(i + 1) % n])];
            if (Orient2(a, b, c) != 1) continue;
            bool empty = true;
            for (size_t j = 0; j < n && empty; ++j) {
                if (j == i || j == (i + 1) % n || j == (i + n - 1) % n) continue;
                const P2& p = flat[size_t(poly[j])];
                // Inside or not sure to be outside: not an ear.
                empty = Orient2(a, b, p) < 0 || Orient2(b, c, p) < 0 || Orient2(c, a, p) < 0;
            }
            if (!empty) continue;
            const double quality = Quality(a, b, c);
            if (quality > bestQuality) {
                bestQuality = quality;
                best = i;
            }
        }
        if (best == n) return false;
        tris.insert(tris.end(), {poly[(best + n - 1) % n], poly[best], poly[(best + 1) % n]});
        poly.erase(poly.begin() + long(best));
    }
    if (Orient2(flat[size_t(poly[0])], flat[size_t(poly[1])], flat[size_t(poly[2])]) != 1) return false;
    tris.insert(tris.end(), poly.begin(), poly.end());
    return true;
}

// Cuts face f of operand s into `piece`; false (the piece untouched) when not sure.
bool CutFace(const Mesh m[2], const Meetings& meet, int s, uint32_t f, Scratch& w, Piece& piece) {
    const uint32_t* corner = m[s].idx + 3 * size_t(f);
    if (meet.start[f] == meet.start[f + 1]) {
        piece.tris.insert(piece.tris.end(), corner, corner + 3);
        return true;
    }
    w.nodes.clear();
    w.segments.clear();
    for (uint32_t e = meet.start[f]; e < meet.start[f + 1]; ++e) {
        const uint32_t g = meet.faces[e];
        const PairCut pc = s == 0 ? CutPair(m[0], f, m[1], g) : CutPair(m[0], g, m[1], f);
        if (!pc.sure) return false;
        std::array<int, 2> ends{};
        for (int j = 0; j < 2; ++j) {
            const NodeKey& key = pc.key[j];
            int at = -1;
            for (size_t n = 0; n < w.nodes.size() && at < 0; ++n)
                if (w.nodes[n].key == key) at = int(n);
            if (at < 0) {
                int edge = -1;
                if (key.v[3 * s] == 1)
                    for (int k = 0; k < 3; ++k) {
                        const uint32_t a = corner[k], b = corner[(k + 1) % 3];
                        if (std::min(a, b) == key.v[3 * s + 1] && std::max(a, b) == key.v[3 * s + 2]) edge = k;
                    }
                if (key.v[3 * s] == 1 && edge < 0) return false;
                at = int(w.nodes.size());
                w.nodes.push_back({key, pc.cross[j].at, pc.cross[j].t, pc.cross[j].dt, edge});
            }
            ends[size_t(j)] = at + 3;
        }
        w.segments.push_back(ends);
    }
    // Local numbers: the corners 0-2, then the nodes. Each end on an edge has one
    // segment, each inside two.
    const size_t count = 3 + w.nodes.size();
    w.adj.assign(count, {-1, -1});
    for (const auto& sg : w.segments)
        for (int j = 0; j < 2; ++j) {
            auto& a = w.adj[size_t(sg[size_t(j)])];
            const int other = sg[size_t(1 - j)];
            if (a[0] < 0)
                a[0] = other;
            else if (a[1] < 0)
                a[1] = other;
            else
                return false;
        }
    for (size_t n = 3; n < count; ++n)
        if ((w.adj[n][1] >= 0) != (w.nodes[n - 3].edge < 0)) return false;
    // The boundary: corners and the nodes on each edge in order along the face.
    w.cycle.clear();
    for (int k = 0; k < 3; ++k) {
        w.cycle.push_back(k);
        w.onEdge.clear();
        for (size_t n = 0; n < w.nodes.size(); ++n)
            if (w.nodes[n].edge == k) w.onEdge.push_back(int(n));
        std::sort(w.onEdge.begin(), w.onEdge.end(),
                  [&](int x, int y) { return w.nodes[size_t(x)].t < w.nodes[size_t(y)].t; });
        // Two nodes too close to order for sure: both faces of the edge see the same.
        for (size_t i = 1; i < w.onEdge.size(); ++i) {
            const Node &x = w.nodes[size_t(w.onEdge[i - 1])], &y = w.nodes[size_t(w.onEdge[i])];
            if (y.t - x.t <= x.dt + y.dt) return false;
        }
        if (corner[k] > corner[(k + 1) % 3]) std::reverse(w.onEdge.begin(), w.onEdge.end());
        for (int n : w.onEdge) w.cycle.push_back(n + 3);
    }
    // Each chain from edge to edge splits the polygon holding its ends in two.
    w.polys.clear();
    w.polys.push_back(w.cycle);
    w.used.assign(count, 0);
    for (size_t i = 0; i < w.cycle.size(); ++i) {
        const int u = w.cycle[i];
        if (u < 3 || w.used[size_t(u)]) continue;
        w.chain.assign(1, u);
        int prev = -1, cur = u;
        while (true) {
            const auto& a = w.adj[size_t(cur)];
            const int next = a[0] != prev ? a[0] : a[1];
            if (next < 0 || w.chain.size() > count) return false;
            w.chain.push_back(next);
            prev = cur;
            cur = next;
            if (w.nodes[size_t(cur - 3)].edge >= 0) break;
        }
        for (int n : w.chain) w.used[size_t(n)] = 1;
        const int end = w.chain.back();
        size_t p = 0, iu = 0, iw = 0;
        bool found = false;
        for (; p < w.polys.size() && !found; ++p) {
            const auto& poly = w.polys[p];
            const auto fu = std::find(poly.begin(), poly.end(), u);
            if (fu == poly.end()) continue;
            const auto fw = std::find(poly.begin(), poly.end(), end);
            if (fw == poly.end()) return false;
            iu = size_t(fu - poly.begin());
            iw = size_t(fw - poly.begin());
            found = true;
        }
        if (!found) return false;
        --p;
        const std::vector<int> poly = std::move(w.polys[p]);
        const size_t n = poly.size();
        std::vector<int> one, two;
        for (size_t j = iu;; j = (j + 1) % n) {  // u along the boundary to the end, back along the chain
            one.push_back(poly[j]);
            if (j == iw) break;
        }
        for (size_t j = w.chain.size() - 2; j >= 1; --j) one.push_back(w.chain[j]);
        for (size_t j = iw;; j = (j + 1) % n) {  // the end along the boundary to u, along the chain
            two.push_back(poly[j]);
            if (j == iu) break;
        }
        for (size_t j = 1; j + 1 < w.chain.size(); ++j) two.push_back(w.chain[j]);
        w.polys[p] = std::move(one);
        w.polys.push_back(std::move(two));
    }
    for (size_t n = 3; n < count; ++n)
        if (!w.used[n]) return false;  // a chain closed inside the face
    // Flat in the plane across the normal's largest axis, counter-clockwise.
    const double* c0 = m[s].At(corner[0]);
    const double* c1 = m[s].At(corner[1]);
    const double* c2 = m[s].At(corner[2]);
    const double e1[3] = {c1[0] - c0[0], c1[1] - c0[1], c1[2] - c0[2]},
                 e2[3] = {c2[0] - c0[0], c2[1] - c0[1], c2[2] - c0[2]};
    const double normal[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                              e1[0] * e2[1] - e1[1] * e2[0]};
    int axis = 0;
    for (int k = 1; k < 3; ++k)
        if (std::fabs(normal[k]) > std::fabs(normal[axis])) axis = k;
    const int iu = (axis + 1) % 3, iv = (axis + 2) % 3;
    const bool flip = normal[axis] < 0;
    w.flat.resize(count);
    auto place = [&](size_t n, const double* p) { w.flat[n] = flip ? P2{p[iv], p[iu]} : P2{p[iu], p[iv]}; };
    place(0, c0);
    place(1, c1);
    place(2, c2);
    for (size_t n = 3; n < count; ++n) place(n, w.nodes[n - 3].at.data());
    w.tris.clear();
    for (const auto& poly : w.polys) {
        const size_t first = w.tris.size();
        if (poly.size() > kMostPolygon || !ClipEars(poly, w.flat, w.tris) || !FlipSlivers(w.tris, first, w.flat))
            return false;
    }
    // Into the piece: the nodes this face uses, its triangles and its curve edges.
    const uint32_t first = kNew + uint32_t(piece.points.size());
    for (const Node& n : w.nodes) {
        piece.points.push_back(n.at);
        piece.keys.push_back(n.key);
    }
    auto code = [&](int local) { return local < 3 ? corner[local] : first + uint32_t(local - 3); };
    for (int local : w.tris) piece.tris.push_back(code(local));
    for (const auto& sg : w.segments) {
        piece.curve.push_back(code(sg[0]));
        piece.curve.push_back(code(sg[1]));
    }
    return true;
}

}  // namespace

void CutFaces(const Operand ops[2], const std::vector<uint32_t>* const faces[2], size_t chunks,
              std::vector<Piece> pieces[2], std::vector<uint8_t> left[2]) {
    const Mesh m[2] = {{ops[0].vertices->data(), ops[0].indices->data()},
                       {ops[1].vertices->data(), ops[1].indices->data()}};
    chunks = std::max<size_t>(chunks, 1);
    for (int s = 0; s < 2; ++s) {
        pieces[s].assign(chunks, Piece{});
        left[s].assign(ops[s].indices->size() / 3, 0);
    }
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, 2 * chunks, 1),
        [&](const tbb::blocked_range<size_t>& r) {
            Scratch w;
            for (size_t task = r.begin(); task != r.end(); ++task) {
                const int s = int(task / chunks);
                const size_t k = task % chunks;
                const std::vector<uint32_t>& list = *faces[s];
                const size_t begin = list.size() * k / chunks, end = list.size() * (k + 1) / chunks;
                Piece& piece = pieces[s][k];
                for (size_t i = begin; i < end; ++i)
                    if (!CutFace(m, *ops[s].meet, s, list[i], w, piece)) left[s][list[i]] = 1;
            }
        },
        tbb::simple_partitioner());
}

}  // namespace MeshFaceCuts
