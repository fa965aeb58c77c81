#pragma once
// Structured tet meshes of boxes for the tagging and fill tests and benchmarks: every cell split
// into six tets around its diagonal from the low corner to the high one, so each square boundary
// face is two triangles split along the diagonal from its low corner to its high corner.

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "flow3d/TetMesh.h"

/// n + 1 evenly spaced values from a to b.
inline std::vector<double> GridLine(double a, double b, int n) {
    std::vector<double> v(static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) v[static_cast<size_t>(i)] = a + (b - a) * i / n;
    return v;
}

/// The cells of the grid xs x ys x zs whose centre passes `keep`, positively oriented tets,
/// neighbours filled. Nodes are numbered x fastest, then y, then z, skipping unused ones.
inline VolumeMesh GridTetMesh(const std::vector<double>& xs, const std::vector<double>& ys, const std::vector<double>& zs,
                              const std::function<bool(double, double, double)>& keep) {
    const int nx = static_cast<int>(xs.size()) - 1, ny = static_cast<int>(ys.size()) - 1, nz = static_cast<int>(zs.size()) - 1;
    auto grid = [&](int i, int j, int k) { return (static_cast<size_t>(k) * (ny + 1) + j) * (nx + 1) + i; };
    std::vector<uint8_t> kept(static_cast<size_t>(nx) * ny * nz, 0);
    std::vector<int32_t> id(static_cast<size_t>(nx + 1) * (ny + 1) * (nz + 1), -1);
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                if (!keep(0.5 * (xs[i] + xs[i + 1]), 0.5 * (ys[j] + ys[j + 1]), 0.5 * (zs[k] + zs[k + 1]))) continue;
                kept[(static_cast<size_t>(k) * ny + j) * nx + i] = 1;
                for (int b = 0; b < 8; ++b) id[grid(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1))] = 0;
            }
    VolumeMesh m;
    int32_t next = 0;
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i) {
                if (id[grid(i, j, k)] < 0) continue;
                id[grid(i, j, k)] = next++;
                m.nodes.insert(m.nodes.end(), {xs[i], ys[j], zs[k]});
            }
    // Corner b = x + 2y + 4z of the cell; each tet walks 0 -> 7 along one axis order.
    const int split[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
    m.tets.reserve(24 * static_cast<size_t>(next));
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                if (!kept[(static_cast<size_t>(k) * ny + j) * nx + i]) continue;
                int32_t c[8];
                for (int b = 0; b < 8; ++b) c[b] = id[grid(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1))];
                for (const auto& s : split) {
                    int32_t t[4] = {c[s[0]], c[s[1]], c[s[2]], c[s[3]]};
                    auto P = [&](int v) { return &m.nodes[3 * size_t(t[v])]; };
                    double e[3][3];
                    for (int v = 0; v < 3; ++v)
                        for (int a = 0; a < 3; ++a) e[v][a] = P(v + 1)[a] - P(0)[a];
                    const double det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                                       e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                                       e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
                    if (det < 0) std::swap(t[1], t[2]);
                    m.tets.insert(m.tets.end(), {t[0], t[1], t[2], t[3]});
                }
            }
    m.neighbours = TetNeighbours(m);
    return m;
}

/// nx x ny x nz cells over [lo, hi], positively oriented tets, neighbours filled.
inline VolumeMesh BoxTetMesh(int nx, int ny, int nz, std::array<double, 3> lo, std::array<double, 3> hi) {
    return GridTetMesh(GridLine(lo[0], hi[0], nx), GridLine(lo[1], hi[1], ny), GridLine(lo[2], hi[2], nz),
                       [](double, double, double) { return true; });
}
