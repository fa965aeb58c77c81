// Where two tessellations of nearly the same surface cross almost everywhere, nearly
// every crossing of an edge with a face is far from degenerate: its sign is sure in
// doubles with a static error bound (else it is asked exactly), and the face's cut is
// a few chains of segments from edge to edge. Such faces are cut here without exact
// constructions, and so are edges crossing edges in a common plane (tessellations
// sharing rings); any other touching or any doubt (two points on an edge too close to
// order, a chain that closes inside a face, a polygon with no sure ear) leaves the
// face to the exact corefinement.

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

enum Crossing { kApart, kCrosses, kOnEdge, kAtVertex, kUnsure };

// A crossing's place along an edge may be off by this much (of the edge) before it
// counts as not sure: an edge nearly in the face's plane.
constexpr double kMostDt = 1e-9;

struct EdgeCross {
    Crossing state = kApart;
    int edge = -1;  // kOnEdge: the triangle's edge it passes through (from corner `edge`);
                    // kAtVertex: the triangle's corner its end `end` lies on
    int end = 0;
    double t = 0, dt = 0;  // place along the edge from its lower vertex, and its error bound
    std::array<double, 3> at{};
};

// Signs sure in doubles, and the exact ones where they are not; kNotSure without.
constexpr int kNotSure = 2;
struct Signs {
    ExactOrient exact = nullptr;
    int Of(const Orient& o, const double* a, const double* b, const double* c, const double* d) const {
        return o.sign != 0 ? o.sign : exact != nullptr ? exact(a, b, c, d) : kNotSure;
    }
    int Of(const double* a, const double* b, const double* c, const double* d) const {
        return Of(Orient3(a, b, c, d), a, b, c, d);
    }
};

// Edge p-q (p its lower vertex number, so that every face around it gets the same
// bits) against triangle a, b, c: through its inside, through one of its edges, an end
// on one of its corners (two tessellations sharing a pole), or kUnsure for any other
// touching (another point in the plane, a line through a corner).
EdgeCross CrossEdge(const Signs& sg, const double* p, const double* q, const double* a, const double* b,
                    const double* c) {
    EdgeCross x;
    const Orient op = Orient3(a, b, c, p), oq = Orient3(a, b, c, q);
    const int sp = sg.Of(op, a, b, c, p), sq = sg.Of(oq, a, b, c, q);
    if (sp == kNotSure || sq == kNotSure || (sp == 0 && sq == 0)) {
        x.state = kUnsure;
        return x;
    }
    if (sp == 0 || sq == 0) {
        const double* on = sp == 0 ? p : q;
        const double* corner[3] = {a, b, c};
        x.state = kUnsure;
        for (int k = 0; k < 3; ++k)
            if (on[0] == corner[k][0] && on[1] == corner[k][1] && on[2] == corner[k][2]) {
                x.state = kAtVertex;
                x.edge = k;
                x.end = sp == 0 ? 0 : 1;
            }
        return x;
    }
    if (sp == sq) return x;
    const int s[3] = {sg.Of(p, q, a, b), sg.Of(p, q, b, c), sg.Of(p, q, c, a)};
    const bool pos = s[0] == 1 || s[1] == 1 || s[2] == 1, neg = s[0] < 0 || s[1] < 0 || s[2] < 0;
    if (pos && neg) return x;  // the line passes beside the triangle
    if (s[0] == kNotSure || s[1] == kNotSure || s[2] == kNotSure) {
        x.state = kUnsure;
        return x;
    }
    const int zeros = (s[0] == 0) + (s[1] == 0) + (s[2] == 0);
    if (zeros == 1) {
        x.state = kOnEdge;
        x.edge = s[0] == 0 ? 0 : s[1] == 0 ? 1 : 2;
        return x;
    }
    if (zeros > 1) {
        x.state = kUnsure;
        return x;
    }
    const double span = op.det - oq.det;
    x.t = op.det / span;
    x.dt = 2.0 * (op.err + oq.err) / std::fabs(span) + 8.0 * kEps;
    // Signs only the exact test told apart: the doubles do not place the point.
    if (op.sign != sp || oq.sign != sq || !(x.dt < kMostDt)) {
        x.state = kUnsure;
        return x;
    }
    x.state = kCrosses;
    for (int k = 0; k < 3; ++k) x.at[k] = p[k] + x.t * (q[k] - p[k]);
    return x;
}

// Where edge p-q of A crosses edge a-b of B in their common plane (each from its lower
// vertex number): the places along both, and the point.
bool CrossEdges(const double* p, const double* q, const double* a, const double* b, double t[2],
                std::array<double, 3>& at) {
    const double d1[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, d2[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double r[3] = {a[0] - p[0], a[1] - p[1], a[2] - p[2]};
    auto cross = [](const double* u, const double* v, double* w) {
        w[0] = u[1] * v[2] - u[2] * v[1];
        w[1] = u[2] * v[0] - u[0] * v[2];
        w[2] = u[0] * v[1] - u[1] * v[0];
    };
    double n[3], r2[3], r1[3];
    cross(d1, d2, n);
    cross(r, d2, r2);
    cross(r, d1, r1);
    const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    t[0] = (r2[0] * n[0] + r2[1] * n[1] + r2[2] * n[2]) / nn;
    t[1] = (r1[0] * n[0] + r1[1] * n[1] + r1[2] * n[2]) / nn;
    for (int k = 0; k < 3; ++k) at[k] = p[k] + t[0] * d1[k];
    // Edges nearly parallel, or a place off its edge: not sure.
    const double d1d1 = d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2],
                 d2d2 = d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2];
    return nn > 1e-12 * d1d1 * d2d2 && t[0] > kMostDt && t[0] < 1 - kMostDt && t[1] > kMostDt && t[1] < 1 - kMostDt;
}

struct Mesh {
    const double* v;
    const uint32_t* idx;
    const double* At(uint32_t vertex) const { return v + 3 * size_t(vertex); }
};

// One end of a pair's segment: where it lies, and its places along the edges it is on.
struct End {
    NodeKey key;
    std::array<double, 3> at{};
    double t[2] = {0, 0}, dt = 0;  // along A's edge and B's, when on them
    int found = 0;
};

struct PairCut {
    bool sure = true;
    int count = 0;
    End end[2];
};

// The segment where face fa of A crosses face fb of B: its two ends, each an edge of
// one crossing the other face or the two faces' edges crossing in a common plane; or
// only such a point, where the faces touch.
PairCut CutPair(const Signs& sg, const Mesh& A, uint32_t fa, const Mesh& B, uint32_t fb) {
    PairCut pc;
    const Mesh* m[2] = {&A, &B};
    const uint32_t f[2] = {fa, fb};
    for (int s = 0; s < 2; ++s) {
        const uint32_t* ie = m[s]->idx + 3 * size_t(f[s]);
        const uint32_t* it = m[1 - s]->idx + 3 * size_t(f[1 - s]);
        for (int k = 0; k < 3; ++k) {
            const uint32_t lo = std::min(ie[k], ie[(k + 1) % 3]), hi = std::max(ie[k], ie[(k + 1) % 3]);
            const EdgeCross x = CrossEdge(sg, m[s]->At(lo), m[s]->At(hi), m[1 - s]->At(it[0]), m[1 - s]->At(it[1]),
                                          m[1 - s]->At(it[2]));
            if (x.state == kApart) continue;
            if (x.state == kUnsure) {
                pc.sure = false;
                return pc;
            }
            End e;
            e.key.v[3 * s] = 1;
            e.key.v[3 * s + 1] = lo;
            e.key.v[3 * s + 2] = hi;
            if (x.state == kAtVertex) {
                e.key.v[3 * s] = 0;
                e.key.v[3 * s + 1] = x.end == 0 ? lo : hi;
                e.key.v[3 * s + 2] = 0;
                e.key.v[3 * (1 - s) + 1] = it[x.edge];
                const double* at = m[s]->At(e.key.v[3 * s + 1]);
                e.at = {at[0], at[1], at[2]};
            } else if (x.state == kCrosses) {
                e.key.v[3 * (1 - s)] = 2;
                e.key.v[3 * (1 - s) + 1] = f[1 - s];
                e.at = x.at;
                e.t[s] = x.t;
                e.dt = x.dt;
            } else {
                const uint32_t a = it[x.edge], b = it[(x.edge + 1) % 3];
                const uint32_t lo2 = std::min(a, b), hi2 = std::max(a, b);
                e.key.v[3 * (1 - s)] = 1;
                e.key.v[3 * (1 - s) + 1] = lo2;
                e.key.v[3 * (1 - s) + 2] = hi2;
                // The same bits from both faces of either edge: A's edge first.
                const uint32_t edge[2][2] = {{s == 0 ? lo : lo2, s == 0 ? hi : hi2},
                                             {s == 0 ? lo2 : lo, s == 0 ? hi2 : hi}};
                if (!CrossEdges(A.At(edge[0][0]), A.At(edge[0][1]), B.At(edge[1][0]), B.At(edge[1][1]), e.t, e.at)) {
                    pc.sure = false;
                    return pc;
                }
                e.dt = kMostDt;
            }
            int at = -1;
            for (int j = 0; j < pc.count && at < 0; ++j)
                if (pc.end[j].key == e.key) at = j;
            if (at < 0) {
                if (pc.count == 2) {
                    pc.sure = false;
                    return pc;
                }
                at = pc.count++;
                pc.end[at] = e;
            }
            ++pc.end[at].found;
        }
    }
    // Edges crossing edges are found from both sides, an edge crossing a face once,
    // a shared corner from each edge at it; one end alone is only where the faces
    // touch at such a point.
    auto kind = [](const NodeKey& k) { return k.v[0] == 0 && k.v[3] == 0 ? 0 : k.v[0] == 1 && k.v[3] == 1 ? 2 : 1; };
    for (int j = 0; j < pc.count; ++j)
        if (kind(pc.end[j].key) != 0 && pc.end[j].found != kind(pc.end[j].key)) pc.sure = false;
    if (pc.count == 0 || (pc.count == 1 && kind(pc.end[0].key) == 1)) pc.sure = false;
    return pc;
}

struct Node {
    NodeKey key;
    std::array<double, 3> at;
    double t, dt;  // along the face's edge it lies on, from the edge's lower vertex
    int edge;      // edge of the face it lies on, -1 inside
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
// A side shorter than this (squared, against the longest) is two points a few units
// in the last place apart.
constexpr double kTinySide = 1e-20;

// Flips the longest side of each sliver among `tris` (from `first` on, one polygon's)
// while that makes both triangles sure and rounder; false when a sliver stays.
bool FlipSlivers(std::vector<int>& tris, size_t first, const std::vector<P2>& flat) {
    auto q = [&](size_t t) {
        return Quality(flat[size_t(tris[t])], flat[size_t(tris[t + 1])], flat[size_t(tris[t + 2])]);
    };
    const size_t count = (tris.size() - first) / 3;
    std::vector<size_t> kept;
    for (size_t round = 0; round < 4 * count + 4; ++round) {
        size_t t = tris.size();
        for (size_t i = first; i < tris.size(); i += 3)
            if (q(i) < kSliver && std::find(kept.begin(), kept.end(), i) == kept.end()) t = i;
        if (t == tris.size()) return true;
        // Its shortest side the polygon's: two ends a unit in the last place apart, which
        // make every triangulation's triangle on that side a sliver (the exact one's,
        // rounded, too).
        {
            int k = 0;
            double shortest = HUGE_VAL, longest = 0;
            for (int j = 0; j < 3; ++j) {
                const P2 &a = flat[size_t(tris[t + size_t(j)])], &b = flat[size_t(tris[t + size_t(j + 1) % 3])];
                const double d = (b.u - a.u) * (b.u - a.u) + (b.v - a.v) * (b.v - a.v);
                longest = std::max(longest, d);
                if (d < shortest) {
                    shortest = d;
                    k = j;
                }
            }
            const int a = tris[t + size_t(k)], b = tris[t + size_t(k + 1) % 3];
            bool inner = false;
            for (size_t i = first; i < tris.size() && !inner; i += 3)
                for (int j = 0; j < 3; ++j)
                    inner = inner || (tris[i + size_t(j)] == b && tris[i + size_t(j + 1) % 3] == a);
            if (!inner && shortest < kTinySide * longest) {
                kept.push_back(t);
                continue;
            }
        }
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
bool CutFace(const Signs& sg, const Mesh m[2], const Meetings& meet, int s, uint32_t f, Scratch& w, Piece& piece) {
    const uint32_t* corner = m[s].idx + 3 * size_t(f);
    if (meet.start[f] == meet.start[f + 1]) {
        piece.tris.insert(piece.tris.end(), corner, corner + 3);
        return true;
    }
    w.nodes.clear();
    w.segments.clear();
    for (uint32_t e = meet.start[f]; e < meet.start[f + 1]; ++e) {
        const uint32_t g = meet.faces[e];
        const PairCut pc = s == 0 ? CutPair(sg, m[0], f, m[1], g) : CutPair(sg, m[0], g, m[1], f);
        if (!pc.sure) return false;
        std::array<int, 2> ends{};
        for (int j = 0; j < pc.count; ++j) {
            const End& end = pc.end[j];
            const NodeKey& key = end.key;
            if (key.v[3 * s] == 0) {  // on a corner of this face
                int k = 0;
                while (k < 3 && corner[k] != key.v[3 * s + 1]) ++k;
                if (k == 3) return false;
                ends[size_t(j)] = k;
                continue;
            }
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
                w.nodes.push_back({key, end.at, end.t[s], end.dt, edge});
            }
            ends[size_t(j)] = at + 3;
        }
        if (pc.count == 2) w.segments.push_back(ends);
    }
    // Local numbers: the corners 0-2, then the nodes. Each end inside has two segments,
    // each on an edge or a corner at most one.
    const size_t count = 3 + w.nodes.size();
    w.adj.assign(count, {-1, -1});
    for (const auto& seg : w.segments)
        for (int j = 0; j < 2; ++j) {
            auto& a = w.adj[size_t(seg[size_t(j)])];
            const int other = seg[size_t(1 - j)];
            if (a[0] < 0)
                a[0] = other;
            else if (a[1] < 0)
                a[1] = other;
            else
                return false;
        }
    for (size_t n = 0; n < count; ++n) {
        const bool inside = n >= 3 && w.nodes[n - 3].edge < 0;
        if (inside ? w.adj[n][1] < 0 : w.adj[n][1] >= 0) return false;
    }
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
        if (w.used[size_t(u)] || w.adj[size_t(u)][0] < 0) continue;  // used, or touched only
        w.chain.assign(1, u);
        int prev = -1, cur = u;
        while (true) {
            const auto& a = w.adj[size_t(cur)];
            const int next = a[0] != prev ? a[0] : a[1];
            if (next < 0 || w.chain.size() > count) return false;
            w.chain.push_back(next);
            prev = cur;
            cur = next;
            if (cur < 3 || w.nodes[size_t(cur - 3)].edge >= 0) break;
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
        if (!w.used[n] && w.nodes[n - 3].edge < 0) return false;  // a chain closed inside the face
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
        if (poly.size() < 3 || poly.size() > kMostPolygon || !ClipEars(poly, w.flat, w.tris) ||
            !FlipSlivers(w.tris, first, w.flat))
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

void CutFaces(const Operand ops[2], const std::vector<uint32_t>* const faces[2], size_t chunks, ExactOrient exact,
              std::vector<Piece> pieces[2], std::vector<uint8_t> left[2]) {
    const Signs sg{exact};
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
                    if (!CutFace(sg, m, *ops[s].meet, s, list[i], w, piece)) left[s][list[i]] = 1;
            }
        },
        tbb::simple_partitioner());
}

}  // namespace MeshFaceCuts
