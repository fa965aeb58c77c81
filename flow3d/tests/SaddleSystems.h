#pragma once
// Small saddle-point systems for the linear-solver tests, assembled independently
// of the fill code, and a direct reference solve by UMFPACK.

#include <umfpack.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "flow3d/StokesSolver.h"
#include "flow3d/tests/BoxMesh.h"

struct Triplet {
    int64_t row, column;
    double value;
};

/// Sums duplicates and sorts columns within rows.
inline Flow3D::CsrMatrix CsrFromTriplets(int64_t size, std::vector<Triplet> t) {
    std::sort(t.begin(), t.end(), [](const Triplet& a, const Triplet& b) {
        return std::tie(a.row, a.column) < std::tie(b.row, b.column);
    });
    Flow3D::CsrMatrix m;
    m.size = size;
    m.rowStart.assign(static_cast<size_t>(size) + 1, 0);
    for (size_t i = 0; i < t.size(); ++i) {
        if (i > 0 && t[i].row == t[i - 1].row && t[i].column == t[i - 1].column) {
            m.values.back() += t[i].value;
            continue;
        }
        m.columns.push_back(t[i].column);
        m.values.push_back(t[i].value);
        ++m.rowStart[static_cast<size_t>(t[i].row) + 1];
    }
    for (int64_t r = 0; r < size; ++r) m.rowStart[static_cast<size_t>(r) + 1] += m.rowStart[static_cast<size_t>(r)];
    return m;
}

/// x = A^-1 b by UMFPACK; empty on failure.
inline std::vector<double> UmfpackSolve(const Flow3D::CsrMatrix& a, const std::vector<double>& b) {
    // The compressed rows of A are the compressed columns of A^T: solve with A^T's transpose.
    std::vector<SuiteSparse_long> p(a.rowStart.begin(), a.rowStart.end());
    std::vector<SuiteSparse_long> i(a.columns.begin(), a.columns.end());
    const SuiteSparse_long n = a.size;
    void* symbolic = nullptr;
    void* numeric = nullptr;
    std::vector<double> x(b.size(), 0.0);
    if (umfpack_dl_symbolic(n, n, p.data(), i.data(), a.values.data(), &symbolic, nullptr, nullptr) != UMFPACK_OK)
        return {};
    const int status = umfpack_dl_numeric(p.data(), i.data(), a.values.data(), symbolic, &numeric, nullptr, nullptr);
    umfpack_dl_free_symbolic(&symbolic);
    if (status != UMFPACK_OK) return {};
    const int solved =
        umfpack_dl_solve(UMFPACK_At, p.data(), i.data(), a.values.data(), x.data(), b.data(), numeric, nullptr, nullptr);
    umfpack_dl_free_numeric(&numeric);
    if (solved != UMFPACK_OK) return {};
    return x;
}

struct SaddleSystem {
    Flow3D::CsrMatrix matrix;
    std::vector<double> rhs;
    int64_t firstPressure = 0;
};

struct SaddleCase {
    const char* name;
    int cells;             // per side of the unit-scaled cube
    double contrast;       // viscosity of the bottom layer over the rest
    double compressible;   // diagonal mass term of the pressure rows (0: none)
    bool velocities;       // false: the pressure block alone
    bool pressures;        // false: the velocity block alone
    double frontX;         // pressure unknowns only at x <= frontX (beyond: a free front, p = 0)
};

/// Stabilised P1-P1 Stokes on a cube of side 2 mm, no-slip walls, a body force and
/// a pressure source; viscosity 100 Pa s, pressures scaled by mu / h.
inline SaddleSystem MakeSaddleSystem(const SaddleCase& c) {
    const VolumeMesh m = BoxTetMesh(c.cells, c.cells, c.cells, {0, 0, 0}, {2, 2, 2});
    const int64_t nodes = static_cast<int64_t>(m.nodes.size() / 3);
    std::vector<int64_t> vel(static_cast<size_t>(nodes), -1), pre(static_cast<size_t>(nodes), -1);
    int64_t velCount = 0;
    auto onWall = [&](int64_t v) {
        for (int k = 0; k < 3; ++k) {
            const double x = m.nodes[3 * static_cast<size_t>(v) + k];
            if (x < 1e-9 || x > 2.0 - 1e-9) return true;
        }
        return false;
    };
    if (c.velocities)
        for (int64_t v = 0; v < nodes; ++v)
            if (!onWall(v)) vel[static_cast<size_t>(v)] = velCount++;
    int64_t preCount = 0;
    if (c.pressures)
        for (int64_t v = 0; v < nodes; ++v)
            if (m.nodes[3 * static_cast<size_t>(v)] <= c.frontX + 1e-9) pre[static_cast<size_t>(v)] = 3 * velCount + preCount++;
    const int64_t size = 3 * velCount + preCount;
    const double h = 2.0 / c.cells;
    const double scale = 100.0 / h;
    std::vector<Triplet> t;
    std::vector<double> rhs(static_cast<size_t>(size), 0.0);
    for (size_t e = 0; e < m.tets.size() / 4; ++e) {
        const int32_t* q = &m.tets[4 * e];
        double x[4][3];
        for (int a = 0; a < 4; ++a)
            for (int k = 0; k < 3; ++k) x[a][k] = m.nodes[3 * static_cast<size_t>(q[a]) + k];
        double e1[3], e2[3], e3[3];
        for (int k = 0; k < 3; ++k) {
            e1[k] = x[1][k] - x[0][k];
            e2[k] = x[2][k] - x[0][k];
            e3[k] = x[3][k] - x[0][k];
        }
        auto cross = [](const double* a, const double* b, double* r) {
            r[0] = a[1] * b[2] - a[2] * b[1];
            r[1] = a[2] * b[0] - a[0] * b[2];
            r[2] = a[0] * b[1] - a[1] * b[0];
        };
        double g[4][3];
        cross(e2, e3, g[1]);
        cross(e3, e1, g[2]);
        cross(e1, e2, g[3]);
        const double det = e1[0] * g[1][0] + e1[1] * g[1][1] + e1[2] * g[1][2];
        for (int a = 1; a < 4; ++a)
            for (int k = 0; k < 3; ++k) g[a][k] /= det;
        for (int k = 0; k < 3; ++k) g[0][k] = -(g[1][k] + g[2][k] + g[3][k]);
        const double volume = det / 6.0;
        const double zc = (x[0][2] + x[1][2] + x[2][2] + x[3][2]) / 4;
        const double mu = 100.0 * (zc < h ? c.contrast : 1.0);
        const double tau = h * h / (12.0 * mu);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                const double s = g[i][0] * g[j][0] + g[i][1] * g[j][1] + g[i][2] * g[j][2];
                const int64_t vi = vel[static_cast<size_t>(q[i])], vj = vel[static_cast<size_t>(q[j])];
                const int64_t pi = pre[static_cast<size_t>(q[i])], pj = pre[static_cast<size_t>(q[j])];
                if (vi >= 0 && vj >= 0)
                    for (int k = 0; k < 3; ++k) t.push_back({3 * vj + k, 3 * vi + k, mu * volume * s});
                if (pi >= 0 && pj >= 0) t.push_back({pj, pi, -tau * scale * scale * volume * s});
                if (pi >= 0 && vj >= 0)
                    for (int k = 0; k < 3; ++k) {
                        const double b = -(volume / 4) * g[j][k] * scale;
                        t.push_back({pi, 3 * vj + k, b});
                        t.push_back({3 * vj + k, pi, b});
                    }
            }
        // Body force along x and a pressure source, so both blocks have a right side.
        for (int i = 0; i < 4; ++i) {
            const int64_t vi = vel[static_cast<size_t>(q[i])];
            if (vi >= 0) {
                rhs[static_cast<size_t>(3 * vi)] += 1e3 * volume / 4;
                rhs[static_cast<size_t>(3 * vi + 2)] += 3e2 * volume / 4 * x[i][0];
            }
            const int64_t pi = pre[static_cast<size_t>(q[i])];
            if (pi >= 0) rhs[static_cast<size_t>(pi)] += 10.0 * volume / 4 * (x[i][1] - 1.0) * scale;
        }
    }
    for (int64_t v = 0; v < nodes; ++v) {
        const int64_t pi = pre[static_cast<size_t>(v)];
        if (pi >= 0) t.push_back({pi, pi, -c.compressible * scale * scale * h * h * h});
    }
    SaddleSystem s;
    s.matrix = CsrFromTriplets(size, std::move(t));
    s.rhs = std::move(rhs);
    s.firstPressure = 3 * velCount;
    return s;
}
