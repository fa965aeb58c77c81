/*
 * Lays out a regular grid of nodes over a box and cuts each cell into six tets that share the
 * cell's diagonal from corner 0 to corner 7. MakeTetBox stores the cell counts before it calls
 * Node, because the numbering depends on nx and ny. It fills the mesh's nodes and tets and
 * computes no neighbours or angles.
 */
#pragma once
// Structured tet meshes of boxes for the 3D fill tests: every cell is split into
// six positively oriented tets around its main diagonal.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "flow3d/TetMesh.h"

struct TetBox {
    VolumeMesh mesh;
    int nx = 0, ny = 0, nz = 0;
    // x runs fastest, then y, then z, and MakeTetBox must append nodes in that same order. With nx
    // = 2 and ny = 1, Node(1, 1, 1) is (1 * 2 + 1) * 3 + 1 = 10.
    int32_t Node(int i, int j, int k) const { return static_cast<int32_t>((k * (ny + 1) + j) * (nx + 1) + i); }
};

/// Box [x0, x0 + lx] x [0, ly] x [0, lz] with nx x ny x nz cells.
inline TetBox MakeTetBox(double lx, double ly, double lz, int nx, int ny, int nz, double x0 = 0.0) {
    TetBox box;
    box.nx = nx;
    box.ny = ny;
    box.nz = nz;
    VolumeMesh& m = box.mesh;
    for (int k = 0; k <= nz; ++k)
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
                m.nodes.insert(m.nodes.end(), {x0 + lx * i / nx, ly * j / ny, lz * k / nz});
    // Opposite sides of a cell are cut along parallel diagonals, so the triangles of adjacent
    // cells match on their shared side.
    const int split[6][4] = {{0, 1, 3, 7}, {0, 3, 2, 7}, {0, 2, 6, 7}, {0, 6, 4, 7}, {0, 4, 5, 7}, {0, 5, 1, 7}};
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                int32_t c[8];
                // Bit 0 of b steps in x, bit 1 in y and bit 2 in z: corner 5 is (i + 1, j, k + 1).
                for (int b = 0; b < 8; ++b) c[b] = box.Node(i + (b & 1), j + ((b >> 1) & 1), k + ((b >> 2) & 1));
                for (const auto& t : split) {
                    std::array<int32_t, 4> tet = {c[t[0]], c[t[1]], c[t[2]], c[t[3]]};
                    auto p = [&](int v) { return &m.nodes[3 * static_cast<size_t>(tet[v])]; };
                    const double* a = p(0);
                    const double e1[3] = {p(1)[0] - a[0], p(1)[1] - a[1], p(1)[2] - a[2]};
                    const double e2[3] = {p(2)[0] - a[0], p(2)[1] - a[1], p(2)[2] - a[2]};
                    const double e3[3] = {p(3)[0] - a[0], p(3)[1] - a[1], p(3)[2] - a[2]};
                    const double det = e1[0] * (e2[1] * e3[2] - e2[2] * e3[1]) - e1[1] * (e2[0] * e3[2] - e2[2] * e3[0]) +
                                       e1[2] * (e2[0] * e3[1] - e2[1] * e3[0]);
                    // det is six times the signed volume, and swapping two vertices flips its
                    // sign.
                    if (det < 0) std::swap(tet[2], tet[3]);
                    m.tets.insert(m.tets.end(), tet.begin(), tet.end());
                }
            }
    return box;
}
