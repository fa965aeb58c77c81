// The improvement of TetGen's tets: orientation, and the slivers that TetGen's own
// optimisation leaves, mended by moving corners or by taking out flat caps.
#include "tetmesher/TetImprovement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace tetmesh {

namespace {

// Boundary faces whose normals agree this closely are one plane.
constexpr double kPlanarCosine = 1.0 - 1e-10;
// Corners of tets still below this after the plain moves search further, in this many
// steps.
constexpr double kSearchBoundDeg = 12.0;
// Of the envelope: how far a boundary corner's faces may move when it slides along the
// boundary where it bends.
constexpr double kSlideFraction = 0.1;
constexpr int kSearchSteps = 16;

// Tets around each node, as offsets into one list.
struct NodeTets {
    std::vector<size_t> start, tets;
    NodeTets(size_t nodes, const std::vector<int32_t>& tetNodes) : start(nodes + 1, 0), tets(tetNodes.size()) {
        for (int32_t v : tetNodes) ++start[static_cast<size_t>(v) + 1];
        for (size_t v = 0; v < nodes; ++v) start[v + 1] += start[v];
        std::vector<size_t> fill(start.begin(), start.end() - 1);
        for (size_t i = 0; i < tetNodes.size(); ++i) tets[fill[static_cast<size_t>(tetNodes[i])]++] = i / 4;
    }
};

bool HasCorner(const std::vector<int32_t>& tets, size_t t, int32_t v) {
    const int32_t* q = tets.data() + 4 * t;
    return q[0] == v || q[1] == v || q[2] == v || q[3] == v;
}

// How many of the tets round a for which `counts` holds have the face (a, b, c): one on the boundary.
template <class Counts>
int FaceCount(const NodeTets& around, const std::vector<int32_t>& tets, int32_t a, int32_t b, int32_t c,
              const Counts& counts) {
    int n = 0;
    for (size_t k = around.start[static_cast<size_t>(a)]; k < around.start[static_cast<size_t>(a) + 1]; ++k) {
        const size_t t = around.tets[k];
        if (counts(t) && HasCorner(tets, t, b) && HasCorner(tets, t, c)) ++n;
    }
    return n;
}

// Distance from p to the triangle (a, b, c), by the Voronoi regions of its corners and edges.
double PointTriangleDistance(const double* p, const double* a, const double* b, const double* c) {
    auto sub = [](const double* x, const double* y) {
        return std::array<double, 3>{x[0] - y[0], x[1] - y[1], x[2] - y[2]};
    };
    auto dot = [](const std::array<double, 3>& x, const std::array<double, 3>& y) {
        return x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
    };
    const auto ab = sub(b, a), ac = sub(c, a), ap = sub(p, a), bp = sub(p, b), cp = sub(p, c);
    const double d1 = dot(ab, ap), d2 = dot(ac, ap), d3 = dot(ab, bp), d4 = dot(ac, bp), d5 = dot(ab, cp),
                 d6 = dot(ac, cp);
    const double va = d3 * d6 - d5 * d4, vb = d5 * d2 - d1 * d6, vc = d1 * d4 - d3 * d2;
    // The closest point as a + v ab + w ac.
    double v = 0.0, w = 0.0;
    if (d1 <= 0 && d2 <= 0) {
    } else if (d3 >= 0 && d4 <= d3) {
        v = 1.0;
    } else if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        v = d1 / (d1 - d3);
    } else if (d6 >= 0 && d5 <= d6) {
        w = 1.0;
    } else if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        w = d2 / (d2 - d6);
    } else if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        w = (d4 - d3) / ((d4 - d3) + (d5 - d6));
        v = 1.0 - w;
    } else {
        const double denom = 1.0 / (va + vb + vc);
        v = vb * denom;
        w = vc * denom;
    }
    double squared = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double d = p[k] - (a[k] + v * ab[static_cast<size_t>(k)] + w * ac[static_cast<size_t>(k)]);
        squared += d * d;
    }
    return std::sqrt(squared);
}

}  // namespace

// Swap the last two corners of every negatively oriented tet; flat tets keep their order.
void OrientTets(TetMeshResult* result) {
    for (int t = 0; t < result->tetCount; ++t) {
        int32_t* tet = result->tets + 4 * static_cast<size_t>(t);
        const double* a = result->vertices + 3 * static_cast<size_t>(tet[0]);
        const double* b = result->vertices + 3 * static_cast<size_t>(tet[1]);
        const double* c = result->vertices + 3 * static_cast<size_t>(tet[2]);
        const double* d = result->vertices + 3 * static_cast<size_t>(tet[3]);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        const double det = u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                           u[2] * (v[0] * w[1] - v[1] * w[0]);
        if (det < 0.0) std::swap(tet[2], tet[3]);
    }
}

// Smallest dihedral angle of the tet (a, b, c, d), degrees; 0 when it is flat or inverted.
double MinDihedralDeg(const double* a, const double* b, const double* c, const double* d) {
    const double* p[4] = {a, b, c, d};
    static const int kFace[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
    double n[4][3];
    for (int f = 0; f < 4; ++f) {
        const double* x = p[kFace[f][0]];
        const double* y = p[kFace[f][1]];
        const double* z = p[kFace[f][2]];
        const double u[3] = {y[0] - x[0], y[1] - x[1], y[2] - x[2]};
        const double v[3] = {z[0] - x[0], z[1] - x[1], z[2] - x[2]};
        n[f][0] = u[1] * v[2] - u[2] * v[1];
        n[f][1] = u[2] * v[0] - u[0] * v[2];
        n[f][2] = u[0] * v[1] - u[1] * v[0];
        const double len = std::sqrt(n[f][0] * n[f][0] + n[f][1] * n[f][1] + n[f][2] * n[f][2]);
        if (!(len > 0.0)) return 0.0;
        for (double& x2 : n[f]) x2 /= len;
    }
    // Inverted: the face opposite a lies on a's side.
    const double w[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    if (w[0] * n[0][0] + w[1] * n[0][1] + w[2] * n[0][2] >= 0.0) return 0.0;
    // The angle at an edge is 180 degrees less the one between the outward normals, so the
    // smallest is at the pair whose normals' cosine is lowest: one arc cosine, not six.
    double lowest = 1.0;
    for (int f = 0; f < 4; ++f) {
        for (int g = f + 1; g < 4; ++g) {
            lowest = std::min(lowest, std::clamp(n[f][0] * n[g][0] + n[f][1] * n[g][1] + n[f][2] * n[g][2], -1.0, 1.0));
        }
    }
    return std::min(180.0, 180.0 - std::acos(lowest) * (180.0 / M_PI));
}

// TetGen's optimisation leaves the odd sliver beside a crease. Moving its inner corners,
// and its boundary corners within their flat face (towards their neighbours' centre, or
// off the plane of the other three), removes most;
// a move is kept only if no tet around the corner gets worse than the worst before.
void SmoothSliverCorners(TetMeshResult* r, double bound, double envelope) {
    const size_t nv = static_cast<size_t>(r->vertexCount);
    const size_t nt = static_cast<size_t>(r->tetCount);
    double* xyz = r->vertices;
    const int32_t* tets = r->tets;
    auto quality = [&](size_t t) {
        const int32_t* q = tets + 4 * t;
        return MinDihedralDeg(xyz + 3 * q[0], xyz + 3 * q[1], xyz + 3 * q[2], xyz + 3 * q[3]);
    };
    std::vector<size_t> bad;
    for (size_t t = 0; t < nt; ++t) {
        if (quality(t) < bound) bad.push_back(t);
    }
    if (bad.empty()) return;

    // Corners on the boundary stay: they carry the surface.
    std::vector<std::array<int32_t, 3>> faces;
    faces.reserve(4 * nt);
    static const int kFace[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
    for (size_t t = 0; t < nt; ++t) {
        for (const auto& f : kFace) {
            std::array<int32_t, 3> key = {tets[4 * t + f[0]], tets[4 * t + f[1]], tets[4 * t + f[2]]};
            std::sort(key.begin(), key.end());
            faces.push_back(key);
        }
    }
    std::sort(faces.begin(), faces.end());
    std::vector<char> onBoundary(nv, 0);
    // A boundary corner inside a flat face may slide in that face's plane: the boundary
    // keeps its shape exactly. Its plane's unit normal, or zero where the faces bend.
    std::vector<std::array<double, 3>> plane(nv, {0.0, 0.0, 0.0});
    std::vector<char> bent(nv, 0);
    std::vector<std::array<int32_t, 3>> boundaryFaces;
    for (size_t i = 0; i < faces.size();) {
        size_t j = i + 1;
        while (j < faces.size() && faces[j] == faces[i]) ++j;
        if (j - i == 1) {
            boundaryFaces.push_back(faces[i]);
            const double* a = xyz + 3 * faces[i][0];
            const double* b = xyz + 3 * faces[i][1];
            const double* c = xyz + 3 * faces[i][2];
            const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
            const double w[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
            std::array<double, 3> n = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (double& x : n) x = len > 0.0 ? x / len : 0.0;
            for (int32_t v : faces[i]) {
                const size_t k = static_cast<size_t>(v);
                if (!onBoundary[k]) {
                    plane[k] = n;
                } else {
                    const auto& m = plane[k];
                    const double cosine = std::abs(m[0] * n[0] + m[1] * n[1] + m[2] * n[2]);
                    if (!(cosine > kPlanarCosine)) bent[k] = 1;
                }
                onBoundary[k] = 1;
            }
        }
        i = j;
    }
    std::vector<size_t> start(nv + 1, 0);
    for (size_t i = 0; i < 4 * nt; ++i) ++start[static_cast<size_t>(tets[i]) + 1];
    for (size_t v = 0; v < nv; ++v) start[v + 1] += start[v];
    std::vector<size_t> around(4 * nt);
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < 4 * nt; ++i) around[fill[static_cast<size_t>(tets[i])]++] = i / 4;

    // Boundary faces around each node.
    std::vector<size_t> faceStart(nv + 1, 0);
    for (const auto& f : boundaryFaces) {
        for (int32_t v : f) ++faceStart[static_cast<size_t>(v) + 1];
    }
    for (size_t v = 0; v < nv; ++v) faceStart[v + 1] += faceStart[v];
    std::vector<size_t> faceAround(3 * boundaryFaces.size());
    {
        std::vector<size_t> next(faceStart.begin(), faceStart.end() - 1);
        for (size_t f = 0; f < boundaryFaces.size(); ++f) {
            for (int32_t v : boundaryFaces[f]) faceAround[next[static_cast<size_t>(v)]++] = f;
        }
    }
    auto worstAround = [&](size_t v) {
        double worst = 180.0;
        for (size_t k = start[v]; k < start[v + 1]; ++k) worst = std::min(worst, quality(around[k]));
        return worst;
    };
    // A trial position is kept only if the worst tet round the corner beats `floor`, so the scan
    // stops at the first tet that does not (the one that stopped the last scan first): the same
    // answer to "better than floor?", and the exact worst when it is.
    std::vector<size_t> blocker(nv, 0);
    auto worstAbove = [&](size_t v, double floor) {
        const size_t first = start[v], count = start[v + 1] - start[v];
        double worst = 180.0;
        for (size_t i = 0; i < count; ++i) {
            const size_t k = first + (blocker[v] + i) % count;
            const double q = quality(around[k]);
            if (q <= floor) {
                blocker[v] = k - first;
                return q;
            }
            worst = std::min(worst, q);
        }
        return worst;
    };
    // A corner where the boundary bends may slide along its boundary edges, by as little as
    // keeps its boundary faces within a tenth of the envelope of where they were.
    const double slideTolerance = kSlideFraction * envelope;
    // The neighbours of a corner are listed once each, in the order its faces give them: a
    // node is listed in the call its stamp names.
    std::vector<size_t> listedIn(nv, 0);
    size_t calls = 0;
    std::vector<std::array<double, 9>> fan;
    std::vector<size_t> neighbours;
    auto slideOnBoundary = [&](size_t v) {
        double* p = xyz + 3 * v;
        const std::array<double, 3> original = {p[0], p[1], p[2]};
        fan.clear();
        neighbours.clear();
        ++calls;
        for (size_t k = faceStart[v]; k < faceStart[v + 1]; ++k) {
            std::array<double, 9> tri;
            for (int m = 0; m < 3; ++m) {
                const size_t u = static_cast<size_t>(boundaryFaces[faceAround[k]][static_cast<size_t>(m)]);
                for (int d = 0; d < 3; ++d) tri[static_cast<size_t>(3 * m + d)] = xyz[3 * u + d];
                if (u != v && listedIn[u] != calls) {
                    listedIn[u] = calls;
                    neighbours.push_back(u);
                }
            }
            fan.push_back(tri);
        }
        // Whether q lies within the tolerance of the fan, trying first the face it came from:
        // on a fan of hundreds of faces the answer is then mostly the first one.
        auto nearFan = [&](const double* q, size_t own) {
            for (size_t i = 0; i < fan.size(); ++i) {
                const auto& tri = fan[(own + i) % fan.size()];
                if (PointTriangleDistance(q, &tri[0], &tri[3], &tri[6]) <= slideTolerance) return true;
            }
            return false;
        };
        // The new boundary faces around v, probed at their centres and their edges' midpoints.
        auto staysOnFan = [&]() {
            for (size_t k = faceStart[v]; k < faceStart[v + 1]; ++k) {
                const size_t own = k - faceStart[v];
                const auto& f = boundaryFaces[faceAround[k]];
                double centre[3] = {0, 0, 0};
                for (int32_t u : f) {
                    const double* q = xyz + 3 * static_cast<size_t>(u);
                    for (int d = 0; d < 3; ++d) centre[d] += q[d] / 3.0;
                    if (static_cast<size_t>(u) == v) continue;
                    const double mid[3] = {0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2])};
                    if (!nearFan(mid, own)) return false;
                }
                if (!nearFan(centre, own)) return false;
            }
            return true;
        };
        double best = worstAround(v);
        std::array<double, 3> bestPoint = original;
        for (size_t u : neighbours) {
            for (double w : {0.02, 0.05, 0.1, 0.2, 0.3}) {
                for (size_t d = 0; d < 3; ++d) p[d] = original[d] + w * (xyz[3 * u + d] - original[d]);
                const double worst = worstAbove(v, best);
                if (worst > best && staysOnFan()) {
                    best = worst;
                    bestPoint = {p[0], p[1], p[2]};
                }
            }
        }
        p[0] = bestPoint[0];
        p[1] = bestPoint[1];
        p[2] = bestPoint[2];
        return bestPoint != original;
    };
    // A move that mends one tet may leave a neighbour under the bound: it is listed too.
    std::vector<char> listed(nt, 0);
    for (size_t t : bad) listed[t] = 1;
    auto listAround = [&](size_t v) {
        for (size_t k = start[v]; k < start[v + 1]; ++k) {
            const size_t t = around[k];
            if (!listed[t] && quality(t) < bound) {
                listed[t] = 1;
                bad.push_back(t);
            }
        }
    };
    for (int round = 0; round < 4; ++round) {
        bool moved = false;
        for (size_t b = 0; b < bad.size(); ++b) {
            const size_t t = bad[b];
            if (quality(t) >= bound) continue;
            for (int c = 0; c < 4; ++c) {
                const size_t v = static_cast<size_t>(tets[4 * t + c]);
                if (bent[v]) {
                    if (quality(t) < kSearchBoundDeg && slideOnBoundary(v)) {
                        moved = true;
                        listAround(v);
                    }
                    continue;
                }
                double* p = xyz + 3 * v;
                const std::array<double, 3> original = {p[0], p[1], p[2]};
                double centre[3] = {0, 0, 0};
                double count = 0;
                for (size_t k = start[v]; k < start[v + 1]; ++k) {
                    for (int m = 0; m < 4; ++m) {
                        const size_t u = static_cast<size_t>(tets[4 * around[k] + m]);
                        if (u == v) continue;
                        for (int d = 0; d < 3; ++d) centre[d] += xyz[3 * u + d];
                        count += 1;
                    }
                }
                for (double& x : centre) x /= count;
                // Away from the plane of the opposite face, scaled by that face's size.
                const int32_t* q = tets + 4 * t;
                const double* a = xyz + 3 * q[kFace[c][0]];
                const double* b = xyz + 3 * q[kFace[c][1]];
                const double* e = xyz + 3 * q[kFace[c][2]];
                const double u1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
                const double u2[3] = {e[0] - a[0], e[1] - a[1], e[2] - a[2]};
                double n[3] = {u1[1] * u2[2] - u1[2] * u2[1], u1[2] * u2[0] - u1[0] * u2[2],
                               u1[0] * u2[1] - u1[1] * u2[0]};
                const double twiceArea = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
                if (!(twiceArea > 0.0)) continue;
                for (double& x : n) x /= twiceArea;
                const double size = std::sqrt(twiceArea);
                std::vector<std::array<double, 3>> candidates;
                for (double w : {0.5, 1.0}) {
                    candidates.push_back({original[0] + w * (centre[0] - original[0]),
                                          original[1] + w * (centre[1] - original[1]),
                                          original[2] + w * (centre[2] - original[2])});
                }
                // The face normal points away from the corner it faces.
                for (double step : {0.05, 0.1, 0.2, 0.4}) {
                    candidates.push_back({original[0] - step * size * n[0], original[1] - step * size * n[1],
                                          original[2] - step * size * n[2]});
                }
                if (onBoundary[v]) {
                    const auto& m = plane[v];
                    for (auto& candidate : candidates) {
                        const double off = (candidate[0] - original[0]) * m[0] + (candidate[1] - original[1]) * m[1] +
                                           (candidate[2] - original[2]) * m[2];
                        for (int d = 0; d < 3; ++d) candidate[static_cast<size_t>(d)] -= off * m[static_cast<size_t>(d)];
                    }
                }
                double best = worstAround(v);
                std::array<double, 3> bestPoint = original;
                for (const auto& candidate : candidates) {
                    p[0] = candidate[0];
                    p[1] = candidate[1];
                    p[2] = candidate[2];
                    const double worst = worstAbove(v, best);
                    if (worst > best) {
                        best = worst;
                        bestPoint = candidate;
                    }
                }
                // Still a sliver: a pattern search along the axes (within the plane for
                // a boundary corner), halving the step when no move helps.
                if (best < kSearchBoundDeg) {
                    double reach = 0.1 * size;
                    for (int step = 0; step < kSearchSteps; ++step) {
                        bool better = false;
                        for (int axis = 0; axis < 6; ++axis) {
                            std::array<double, 3> d = {0.0, 0.0, 0.0};
                            d[static_cast<size_t>(axis / 2)] = axis % 2 == 0 ? reach : -reach;
                            if (onBoundary[v]) {
                                const auto& m = plane[v];
                                const double off = d[0] * m[0] + d[1] * m[1] + d[2] * m[2];
                                for (int k = 0; k < 3; ++k) d[static_cast<size_t>(k)] -= off * m[static_cast<size_t>(k)];
                            }
                            p[0] = bestPoint[0] + d[0];
                            p[1] = bestPoint[1] + d[1];
                            p[2] = bestPoint[2] + d[2];
                            const double worst = worstAbove(v, best);
                            if (worst > best) {
                                best = worst;
                                bestPoint = {p[0], p[1], p[2]};
                                better = true;
                            }
                        }
                        if (!better) reach *= 0.5;
                    }
                }
                p[0] = bestPoint[0];
                p[1] = bestPoint[1];
                p[2] = bestPoint[2];
                if (bestPoint != original) {
                    moved = true;
                    listAround(v);
                }
            }
        }
        if (!moved) break;
    }
}

// A flat tet on the boundary that smoothing cannot mend: a cap over a nearly flat
// convex edge (two boundary faces) or over a nearly flat corner (three), or a boundary
// face over a node just inside it (one). Taking it out
// turns the boundary over to its other faces, which lie within the tet's thickness of
// the old ones; it is taken out only when that thickness is within `budget` and the
// boundary stays manifold. Nodes left without a tet go.
void PeelBoundaryCaps(std::vector<double>& nodes, std::vector<int32_t>& tets, double bound, double budget) {
    const size_t nt = tets.size() / 4;
    const NodeTets around(nodes.size() / 3, tets);
    std::vector<char> removed(nt, 0);
    auto has = [&](size_t t, int32_t v) { return HasCorner(tets, t, v); };
    auto faceCount = [&](int32_t a, int32_t b, int32_t c) {
        return FaceCount(around, tets, a, b, c, [&](size_t t) { return !removed[t]; });
    };
    auto boundaryEdge = [&](int32_t a, int32_t b) {
        for (size_t k = around.start[static_cast<size_t>(a)]; k < around.start[static_cast<size_t>(a) + 1]; ++k) {
            const size_t t = around.tets[k];
            if (removed[t] || !has(t, b)) continue;
            for (int m = 0; m < 4; ++m) {
                const int32_t c = tets[4 * t + m];
                if (c != a && c != b && faceCount(a, b, c) == 1) return true;
            }
        }
        return false;
    };
    auto boundaryNode = [&](int32_t v) {
        for (size_t k = around.start[static_cast<size_t>(v)]; k < around.start[static_cast<size_t>(v) + 1]; ++k) {
            const size_t t = around.tets[k];
            if (removed[t]) continue;
            int others[3], n = 0;
            for (int m = 0; m < 4; ++m) {
                if (tets[4 * t + m] != v) others[n++] = tets[4 * t + m];
            }
            if (faceCount(v, others[0], others[1]) == 1 || faceCount(v, others[1], others[2]) == 1 ||
                faceCount(v, others[0], others[2]) == 1) {
                return true;
            }
        }
        return false;
    };
    auto liveTets = [&](int32_t v) {
        int n = 0;
        for (size_t k = around.start[static_cast<size_t>(v)]; k < around.start[static_cast<size_t>(v) + 1]; ++k) {
            n += removed[around.tets[k]] ? 0 : 1;
        }
        return n;
    };
    auto point = [&](int32_t v) { return nodes.data() + 3 * static_cast<size_t>(v); };
    // Twice the area of the parallelogram of two directions.
    auto crossLength = [](const double* a, const double* b, const double* c, const double* d) {
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double w[3] = {d[0] - c[0], d[1] - c[1], d[2] - c[2]};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        return std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    };
    bool any = false;
    for (int pass = 0; pass < 4; ++pass) {
        bool changed = false;
        for (size_t t = 0; t < nt; ++t) {
            if (removed[t]) continue;
            const int32_t* q = tets.data() + 4 * t;
            const double* p[4] = {point(q[0]), point(q[1]), point(q[2]), point(q[3])};
            if (MinDihedralDeg(p[0], p[1], p[2], p[3]) >= bound) continue;
            // Boundary faces, each named by the corner it faces.
            int opposite[4], count = 0;
            for (int c = 0; c < 4; ++c) {
                if (faceCount(q[(c + 1) % 4], q[(c + 2) % 4], q[(c + 3) % 4]) == 1) opposite[count++] = c;
            }
            const double u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
            const double v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
            const double w[3] = {p[3][0] - p[0][0], p[3][1] - p[0][1], p[3][2] - p[0][2]};
            const double sixVolume = std::abs(u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) +
                                              u[2] * (v[0] * w[1] - v[1] * w[0]));
            bool peel = false;
            if (count == 2) {
                // The boundary faces share edge kl; the faces coming out share edge ij.
                const int i = opposite[0], j = opposite[1];
                int k = -1, l = -1;
                for (int c = 0; c < 4; ++c) {
                    if (c == i || c == j) continue;
                    (k < 0 ? k : l) = c;
                }
                const double across = crossLength(p[k], p[l], p[i], p[j]);
                peel = across > 0.0 && sixVolume / across <= budget && !boundaryEdge(q[i], q[j]);
            } else if (count == 1) {
                // A node just inside a boundary face: the face dents in to it.
                const int apex = opposite[0];
                const int a = (apex + 1) % 4, b = (apex + 2) % 4, c = (apex + 3) % 4;
                const double base = crossLength(p[a], p[b], p[a], p[c]);
                peel = base > 0.0 && sixVolume / base <= budget && !boundaryNode(q[apex]);
            } else if (count == 3) {
                // The corner all three boundary faces share.
                int corner = 0 + 1 + 2 + 3;
                for (int c = 0; c < 3; ++c) corner -= opposite[c];
                const int a = (corner + 1) % 4, b = (corner + 2) % 4, c = (corner + 3) % 4;
                const double base = crossLength(p[a], p[b], p[a], p[c]);
                peel = base > 0.0 && sixVolume / base <= budget && liveTets(q[corner]) == 1;
            }
            if (peel) {
                removed[t] = 1;
                changed = any = true;
            }
        }
        if (!changed) break;
    }
    if (!any) return;
    std::vector<int32_t> id(nodes.size() / 3, -1);
    std::vector<double> keptNodes;
    std::vector<int32_t> keptTets;
    for (size_t t = 0; t < nt; ++t) {
        if (removed[t]) continue;
        for (int c = 0; c < 4; ++c) {
            int32_t& slot = id[static_cast<size_t>(tets[4 * t + c])];
            if (slot < 0) slot = static_cast<int32_t>(id.size());  // marked, numbered below
        }
    }
    int32_t next = 0;
    for (size_t v = 0; v < id.size(); ++v) {
        if (id[v] < 0) continue;
        id[v] = next++;
        keptNodes.insert(keptNodes.end(), nodes.begin() + static_cast<long>(3 * v), nodes.begin() + static_cast<long>(3 * v + 3));
    }
    for (size_t t = 0; t < nt; ++t) {
        if (removed[t]) continue;
        for (int c = 0; c < 4; ++c) keptTets.push_back(id[static_cast<size_t>(tets[4 * t + c])]);
    }
    nodes.swap(keptNodes);
    tets.swap(keptTets);
}

// A cap over a boundary edge (two boundary faces) that TetGen left: its centre would cut the
// boundary, which stays as remeshed, and all four of its corners carry the surface. A point
// on its inner edge splits every tet round that edge in two; it is moved to where the worst
// of its tets is best, and kept only if that beats the worst before and is no sliver: a flat
// cap split so stays flat, and its new corner only holds up the corner moves after it (a
// 0.4 degree cap on cornetta left a 4.9 degree tet where the moves alone reached 6.8).
int SplitBoundaryCaps(std::vector<double>& nodes, std::vector<int32_t>& tets, double bound) {
    const size_t nt = tets.size() / 4;
    const NodeTets around(nodes.size() / 3, tets);
    // Nodes whose tets changed: the lists above no longer hold for them.
    std::vector<char> changed(nodes.size() / 3, 0);
    auto has = [&](size_t t, int32_t v) { return HasCorner(tets, t, v); };
    auto faceCount = [&](int32_t a, int32_t b, int32_t c) {
        return FaceCount(around, tets, a, b, c, [](size_t) { return true; });
    };
    auto quality = [&](size_t t) {
        const int32_t* q = tets.data() + 4 * t;
        return MinDihedralDeg(&nodes[3 * static_cast<size_t>(q[0])], &nodes[3 * static_cast<size_t>(q[1])],
                              &nodes[3 * static_cast<size_t>(q[2])], &nodes[3 * static_cast<size_t>(q[3])]);
    };
    int split = 0;
    for (size_t t = 0; t < nt; ++t) {
        if (quality(t) >= bound) continue;
        const int32_t q[4] = {tets[4 * t], tets[4 * t + 1], tets[4 * t + 2], tets[4 * t + 3]};
        bool stale = false;
        for (int32_t v : q) stale = stale || changed[static_cast<size_t>(v)];
        if (stale) continue;
        int opposite[4], count = 0;
        for (int c = 0; c < 4; ++c) {
            if (faceCount(q[(c + 1) % 4], q[(c + 2) % 4], q[(c + 3) % 4]) == 1) opposite[count++] = c;
        }
        if (count != 2) continue;
        const int32_t i = q[opposite[0]], j = q[opposite[1]];
        std::vector<size_t> ring;
        bool inner = true;
        for (size_t k = around.start[static_cast<size_t>(i)]; k < around.start[static_cast<size_t>(i) + 1] && inner; ++k) {
            const size_t s = around.tets[k];
            if (!has(s, j)) continue;
            ring.push_back(s);
            for (int c = 0; c < 4; ++c) {
                const int32_t x = tets[4 * s + c];
                if (changed[static_cast<size_t>(x)]) inner = false;
                if (x != i && x != j && faceCount(i, j, x) == 1) inner = false;
            }
        }
        if (!inner || ring.size() < 3) continue;
        double before = 180.0;
        for (size_t s : ring) before = std::min(before, quality(s));
        const size_t m = nodes.size() / 3;
        const double* pi = &nodes[3 * static_cast<size_t>(i)];
        const double* pj = &nodes[3 * static_cast<size_t>(j)];
        const std::array<double, 3> a = {pi[0], pi[1], pi[2]}, b = {pj[0], pj[1], pj[2]};
        nodes.insert(nodes.end(), {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])});
        std::vector<std::array<int32_t, 4>> kept;
        for (size_t s : ring) kept.push_back({tets[4 * s], tets[4 * s + 1], tets[4 * s + 2], tets[4 * s + 3]});
        const size_t tetsBefore = tets.size();
        std::vector<size_t> mine = ring;
        for (size_t s : ring) {
            const size_t added = tets.size() / 4;
            for (int c = 0; c < 4; ++c) tets.push_back(tets[4 * s + c] == i ? static_cast<int32_t>(m) : tets[4 * s + c]);
            for (int c = 0; c < 4; ++c) {
                if (tets[4 * s + c] == j) tets[4 * s + c] = static_cast<int32_t>(m);
            }
            mine.push_back(added);
        }
        double* p = &nodes[3 * m];
        auto worst = [&]() {
            double w = 180.0;
            for (size_t s : mine) w = std::min(w, quality(s));
            return w;
        };
        std::vector<std::array<double, 3>> candidates;
        for (double f : {0.3, 0.4, 0.5, 0.6, 0.7}) {
            candidates.push_back({a[0] + f * (b[0] - a[0]), a[1] + f * (b[1] - a[1]), a[2] + f * (b[2] - a[2])});
        }
        {
            std::array<double, 3> centre = {0.0, 0.0, 0.0};
            double n = 0.0;
            for (size_t s : mine) {
                for (int c = 0; c < 4; ++c) {
                    const size_t u = static_cast<size_t>(tets[4 * s + c]);
                    if (u == m) continue;
                    for (int d = 0; d < 3; ++d) centre[static_cast<size_t>(d)] += nodes[3 * u + d];
                    n += 1.0;
                }
            }
            for (double& x : centre) x /= n;
            candidates.push_back(centre);
        }
        double best = -1.0;
        std::array<double, 3> bestPoint = candidates[0];
        for (const auto& c : candidates) {
            p[0] = c[0], p[1] = c[1], p[2] = c[2];
            const double w = worst();
            if (w > best) best = w, bestPoint = c;
        }
        const double length = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
        double reach = 0.1 * length;
        for (int step = 0; step < kSearchSteps; ++step) {
            bool better = false;
            for (int axis = 0; axis < 6; ++axis) {
                std::array<double, 3> c = bestPoint;
                c[static_cast<size_t>(axis / 2)] += axis % 2 == 0 ? reach : -reach;
                p[0] = c[0], p[1] = c[1], p[2] = c[2];
                const double w = worst();
                if (w > best) best = w, bestPoint = c, better = true;
            }
            if (!better) reach *= 0.5;
        }
        if (!(best > before && best >= kSearchBoundDeg)) {
            for (size_t k = 0; k < ring.size(); ++k) std::copy(kept[k].begin(), kept[k].end(), tets.begin() + 4 * ring[k]);
            tets.resize(tetsBefore);
            nodes.resize(3 * m);
            continue;
        }
        p[0] = bestPoint[0], p[1] = bestPoint[1], p[2] = bestPoint[2];
        for (size_t s : ring) {
            for (int c = 0; c < 4; ++c) {
                const size_t v = static_cast<size_t>(tets[4 * s + c]);
                if (v < changed.size()) changed[v] = 1;
            }
        }
        changed[static_cast<size_t>(i)] = changed[static_cast<size_t>(j)] = 1;
        ++split;
    }
    return split;
}

}  // namespace tetmesh
