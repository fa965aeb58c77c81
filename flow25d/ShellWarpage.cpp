#include "flow25d/ShellWarpage.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <Eigen/Dense>
#include <glm/geometric.hpp>
#include <Eigen/Sparse>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cholmod.h>

#include "flow25d/SupernodalCholesky.h"

namespace {

using V3 = Eigen::Vector3d;
size_t Index(int32_t i) { return static_cast<size_t>(i); }
V3 ToV(const std::array<double, 3>& a) { return {a[0], a[1], a[2]}; }
std::array<double, 3> ToA(const V3& v) { return {v.x(), v.y(), v.z()}; }
V3 Node(const Midplane& m, int32_t i)
{
    const auto& p = m.nodes[Index(i)];
    return {p.x, p.y, p.z};
}

std::array<float, 3> Extents(const std::vector<V3>& points)
{
    if (points.empty())
        return {0, 0, 0};
    V3 lo = points[0], hi = points[0];
    for (const V3& p : points) {
        lo = lo.cwiseMin(p);
        hi = hi.cwiseMax(p);
    }
    const V3 e = hi - lo;
    return {static_cast<float>(e.x()), static_cast<float>(e.y()), static_cast<float>(e.z())};
}

} // namespace

double DihedralAngle(const std::array<double, 3>& p0, const std::array<double, 3>& p1,
                     const std::array<double, 3>& q, const std::array<double, 3>& r)
{
    const V3 a = ToV(p0), e = ToV(p1) - a;
    const double len = e.norm();
    if (!(len > 0.0))
        return 0.0;
    const V3 nA = e.cross(ToV(q) - a), nB = (ToV(r) - a).cross(e);
    return std::atan2((e / len).dot(nA.cross(nB)), nA.dot(nB));
}

SimilarityTransform FitSimilarityTransform(const std::vector<std::array<double, 3>>& source,
                                           const std::vector<std::array<double, 3>>& target,
                                           const std::vector<double>& weights, bool allowScale)
{
    double W = 0.0;
    V3 a = V3::Zero(), b = V3::Zero();
    for (size_t i = 0; i < source.size(); ++i) {
        W += weights[i];
        a += weights[i] * ToV(source[i]);
        b += weights[i] * ToV(target[i]);
    }
    SimilarityTransform out;
    if (!(W > 0.0)) {
        out.rotation = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
        return out;
    }
    a /= W;
    b /= W;
    Eigen::Matrix3d H = Eigen::Matrix3d::Zero();
    double sigma = 0.0;
    for (size_t i = 0; i < source.size(); ++i) {
        const V3 e = ToV(source[i]) - a, f = ToV(target[i]) - b;
        H += weights[i] * f * e.transpose();
        sigma += weights[i] * e.squaredNorm();
    }
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(H, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d D = Eigen::Matrix3d::Identity();
    if ((svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0)
        D(2, 2) = -1.0;
    const Eigen::Matrix3d R = svd.matrixU() * D * svd.matrixV().transpose();
    const double s = allowScale && sigma > 0.0 ? (svd.singularValues().asDiagonal() * D).trace() / sigma : 1.0;
    const V3 t = b - s * R * a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.rotation[Index(r)][Index(c)] = R(r, c);
    out.scale = s;
    out.translation = ToA(t);
    return out;
}

namespace {

/// Symmetric node-block pattern: 3 × 3 blocks for every pair of nodes that share a triangle or a hinge.
struct BlockPattern {
    std::vector<int32_t> start, nodes;
    std::vector<double> values;  ///< 9 per block, row-major

    double* Block(int32_t a, int32_t b)
    {
        const auto first = nodes.begin() + start[Index(a)], last = nodes.begin() + start[Index(a) + 1];
        const auto it = std::lower_bound(first, last, b);
        return values.data() + 9 * static_cast<size_t>(it - nodes.begin());
    }
};

/// The model's stiffness with `diagonal` added on the diagonal.
Eigen::SparseMatrix<double> Stiffness(const ShellModel& model, double diagonal)
{
    const Eigen::Index dofs = 3 * static_cast<Eigen::Index>(model.nodeCount);
    Eigen::SparseMatrix<double> K(dofs, dofs);
    K.resizeNonZeros(static_cast<Eigen::Index>(model.values.size()));
    std::copy(model.outer.begin(), model.outer.end(), K.outerIndexPtr());
    std::copy(model.inner.begin(), model.inner.end(), K.innerIndexPtr());
    std::copy(model.values.begin(), model.values.end(), K.valuePtr());
    for (Eigen::Index d = 0; d < dofs; ++d)
        K.valuePtr()[K.outerIndexPtr()[d]] += diagonal;
    return K;
}

/// The lower triangle `K` without its entries of rounding size against their diagonals, in `P`.
/// A flat shell whose heights carry rounding (1e-16 mm from the midplane's averages) couples its
/// membrane and bending unknowns by entries 1e-13 of the diagonals and less: on the card's meshed
/// plate they were half the matrix, and made the factor twice as large and its work fivefold.
/// False, with P left empty, when there is none to drop.
bool WithoutRoundingCouplings(const Eigen::SparseMatrix<double>& K, Eigen::SparseMatrix<double>& P)
{
    constexpr double kRounding = 1e-12;
    const int n = static_cast<int>(K.cols());
    const int* outer = K.outerIndexPtr();
    const int* inner = K.innerIndexPtr();
    const double* values = K.valuePtr();
    // The diagonal leads each column of the lower triangle.
    std::vector<double> scale(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j)
        scale[static_cast<size_t>(j)] = outer[j] < outer[j + 1] && inner[outer[j]] == j ? std::sqrt(std::fabs(values[outer[j]])) : 0.0;
    // A non-finite entry stays: the factorisation refuses it.
    auto kept = [&](int i, int j, double v) {
        return i == j || !(std::fabs(v) <= kRounding * scale[static_cast<size_t>(i)] * scale[static_cast<size_t>(j)]);
    };
    Eigen::Index drop = 0;
    for (int j = 0; j < n; ++j)
        for (int k = outer[j]; k < outer[j + 1]; ++k)
            drop += kept(inner[k], j, values[k]) ? 0 : 1;
    if (drop == 0)
        return false;
    P.resize(n, n);
    P.resizeNonZeros(K.nonZeros() - drop);
    int* po = P.outerIndexPtr();
    int* pi = P.innerIndexPtr();
    double* pv = P.valuePtr();
    int at = 0;
    po[0] = 0;
    for (int j = 0; j < n; ++j) {
        for (int k = outer[j]; k < outer[j + 1]; ++k)
            if (kept(inner[k], j, values[k])) {
                pi[at] = inner[k];
                pv[at++] = values[k];
            }
        po[j + 1] = at;
    }
    return true;
}

/// Elimination order of the unknowns of a lower triangle over 3 unknowns per node: nested
/// dissection of the node graph, each node's unknowns kept together. Where membrane and bending
/// couple, it fills the factor less than minimum degree on the unknowns and takes half its work;
/// where they do not, as on a flat shell, the two systems stay apart in the factor all the same.
/// Nested dissection of the unknowns themselves takes several times as long to find. Empty when
/// no order was found.
std::vector<int32_t> NodeBlockOrder(const Eigen::SparseMatrix<double>& K)
{
    const int32_t dofs = static_cast<int32_t>(K.cols()), nodes = dofs / 3;
    const int* outer = K.outerIndexPtr();
    const int* inner = K.innerIndexPtr();
    std::vector<int32_t> start(Index(nodes) + 1, 0), rows;
    rows.reserve(static_cast<size_t>(K.nonZeros()) / 3 + Index(nodes));
    std::vector<int32_t> column;
    for (int32_t b = 0; b < nodes; ++b) {
        column.clear();
        for (int c = 3 * b; c < 3 * b + 3; ++c)
            for (int k = outer[c]; k < outer[c + 1]; ++k)
                column.push_back(inner[k] / 3);
        column.push_back(b);
        std::sort(column.begin(), column.end());
        column.erase(std::unique(column.begin(), column.end()), column.end());
        rows.insert(rows.end(), column.begin(), column.end());
        start[Index(b) + 1] = static_cast<int32_t>(rows.size());
    }
    cholmod_common common;
    cholmod_start(&common);
    common.print = 0;
    common.error_handler = nullptr;
    cholmod_sparse graph{.nrow = Index(nodes),
                         .ncol = Index(nodes),
                         .nzmax = rows.size(),
                         .p = start.data(),
                         .i = rows.data(),
                         .nz = nullptr,
                         .x = nullptr,
                         .z = nullptr,
                         .stype = -1,
                         .itype = CHOLMOD_INT,
                         .xtype = CHOLMOD_PATTERN,
                         .dtype = CHOLMOD_DOUBLE,
                         .sorted = 1,
                         .packed = 1};
    std::vector<int32_t> nodeOrder(Index(nodes));
    const bool ordered = cholmod_metis(&graph, nullptr, 0, 0, nodeOrder.data(), &common) && common.status == CHOLMOD_OK;
    cholmod_finish(&common);
    std::vector<int32_t> order;
    if (!ordered)
        return order;
    order.resize(Index(dofs));
    for (size_t k = 0; k < nodeOrder.size(); ++k)
        for (int32_t a = 0; a < 3; ++a)
            order[3 * k + Index(a)] = 3 * nodeOrder[k] + a;
    return order;
}

/// Orthonormal columns spanning the small rigid motions of the nodes: three translations and three
/// rotations about the centroid, 3 unknowns per node.
Eigen::MatrixXd RigidMotions(const Midplane& m)
{
    const size_t N = m.nodes.size();
    V3 centre = V3::Zero();
    for (size_t n = 0; n < N; ++n)
        centre += Node(m, static_cast<int32_t>(n));
    centre /= static_cast<double>(std::max<size_t>(N, 1));
    Eigen::MatrixXd Q = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(3 * N), 6);
    for (size_t n = 0; n < N; ++n) {
        const V3 p = Node(m, static_cast<int32_t>(n)) - centre;
        const auto row = static_cast<Eigen::Index>(3 * n);
        for (int a = 0; a < 3; ++a) {
            Q(row + a, a) = 1.0;
            const V3 axis = V3::Unit(a), motion = axis.cross(p);
            for (int l = 0; l < 3; ++l)
                Q(row + l, 3 + a) = motion(l);
        }
    }
    // Twice: one pass leaves the rotations of a long thin part far from orthogonal.
    for (int sweep = 0; sweep < 2; ++sweep)
        for (Eigen::Index c = 0; c < Q.cols(); ++c) {
            for (Eigen::Index k = 0; k < c; ++k)
                Q.col(c) -= Q.col(k).dot(Q.col(c)) * Q.col(k);
            const double norm = Q.col(c).norm();
            // A collinear part has only two rotations: the third column is dropped.
            if (norm > 1e-9 * std::sqrt(static_cast<double>(N)))
                Q.col(c) /= norm;
            else
                Q.col(c).setZero();
        }
    return Q;
}

} // namespace

ShellModel BuildShellModel(const Midplane& m, const std::vector<double>& shrinkage,
                           const std::vector<std::array<double, 3>>& orientations, const WarpageOptions& o)
{
    ShellModel s;
    const size_t N = m.nodes.size();
    s.nodeCount = static_cast<int32_t>(N);
    s.loads.assign(3 * N, 0.0);
    const double nu = o.poissonRatio;
    const double Ep = o.elasticModulus / (1.0 - nu * nu);
    Eigen::Matrix3d D;
    D << Ep, Ep * nu, 0, Ep * nu, Ep, 0, 0, 0, Ep * (1.0 - nu) / 2.0;
    const bool aniso = std::fabs(o.shrinkRatio - 1.0) > 1e-9 && orientations.size() == m.triangles.size();
    const size_t T = m.triangles.size();
    std::vector<double> area(T, 0.0), thick(T, 0.0);

    // Edges with their first and last other triangle, in first-use order.
    struct Pair {
        int32_t first = -1, second = -1;
    };
    std::unordered_map<uint64_t, Pair> edges;
    edges.reserve(T * 2);
    std::vector<uint64_t> order;
    for (size_t k = 0; k < T; ++k)
        for (int c = 0; c < 3; ++c) {
            const int32_t a = m.triangles[k][Index(c)], b = m.triangles[k][Index((c + 1) % 3)];
            const uint64_t key = (static_cast<uint64_t>(std::min(a, b)) << 32) | static_cast<uint32_t>(std::max(a, b));
            auto [it, fresh] = edges.try_emplace(key, Pair{static_cast<int32_t>(k), -1});
            if (fresh)
                order.push_back(key);
            else
                it->second.second = static_cast<int32_t>(k);
        }
    auto third = [&](int32_t k, int32_t i0, int32_t i1) {
        for (int32_t v : m.triangles[Index(k)])
            if (v != i0 && v != i1)
                return v;
        return i0;
    };
    struct Hinge {
        std::array<int32_t, 4> ids{};
        int32_t first = -1, second = -1;
    };
    std::vector<Hinge> hinges;
    hinges.reserve(order.size());
    for (uint64_t key : order) {
        const Pair& p = edges[key];
        if (p.second < 0)
            continue;
        const int32_t i0 = static_cast<int32_t>(key >> 32), i1 = static_cast<int32_t>(key & 0xffffffffu);
        hinges.push_back({{i0, i1, third(p.first, i0, i1), third(p.second, i0, i1)}, p.first, p.second});
    }

    // Pattern: every triangle's corners and every hinge's four points couple.
    BlockPattern pattern;
    {
        std::vector<std::vector<int32_t>> lists(N);
        for (const auto& tri : m.triangles)
            for (int32_t a : tri)
                for (int32_t b : tri)
                    lists[Index(a)].push_back(b);
        for (const Hinge& h : hinges) {
            lists[Index(h.ids[2])].push_back(h.ids[3]);
            lists[Index(h.ids[3])].push_back(h.ids[2]);
        }
        pattern.start.assign(N + 1, 0);
        for (size_t n = 0; n < N; ++n) {
            std::vector<int32_t>& l = lists[n];
            l.push_back(static_cast<int32_t>(n));
            std::sort(l.begin(), l.end());
            l.erase(std::unique(l.begin(), l.end()), l.end());
            pattern.start[n + 1] = pattern.start[n] + static_cast<int32_t>(l.size());
        }
        pattern.nodes.reserve(Index(pattern.start[N]));
        for (const auto& l : lists)
            pattern.nodes.insert(pattern.nodes.end(), l.begin(), l.end());
        pattern.values.assign(9 * pattern.nodes.size(), 0.0);
    }

    for (size_t k = 0; k < T; ++k) {
        const auto& tri = m.triangles[k];
        const V3 p0 = Node(m, tri[0]), p1 = Node(m, tri[1]), p2 = Node(m, tri[2]);
        const V3 n = (p1 - p0).cross(p2 - p0);
        const double twoA = n.norm();
        if (!(twoA > 1e-12))
            continue;
        const double A = twoA / 2.0;
        area[k] = A;
        const double t = (static_cast<double>(m.thickness[Index(tri[0])]) + m.thickness[Index(tri[1])] +
                          m.thickness[Index(tri[2])]) / 3.0;
        thick[k] = t;
        const V3 ex = (p1 - p0).normalized(), ez = n / twoA, ey = ez.cross(ex);
        const double x1 = (p1 - p0).dot(ex), y1 = (p1 - p0).dot(ey), x2 = (p2 - p0).dot(ex), y2 = (p2 - p0).dot(ey);
        const double x0 = 0.0, y0 = 0.0;
        Eigen::Matrix<double, 3, 6> B;
        B << y1 - y2, 0, y2 - y0, 0, y0 - y1, 0, 0, x2 - x1, 0, x0 - x2, 0, x1 - x0, x2 - x1, y1 - y2, x0 - x2,
            y2 - y0, x1 - x0, y0 - y1;
        B /= twoA;
        const Eigen::Matrix<double, 6, 6> Ke = t * A * B.transpose() * D * B;
        const double O = (shrinkage[Index(tri[0])] + shrinkage[Index(tri[1])] + shrinkage[Index(tri[2])]) / 3.0;
        Eigen::Vector3d eps(-O, -O, 0.0);
        if (aniso) {
            const V3 v = ToV(orientations[k]);
            if (v.norm() > 0.5) {
                double W = v.dot(ex), Vv = v.dot(ey);
                const double l = std::sqrt(Vv * Vv + W * W);
                if (l > 1e-9) {
                    W /= l;
                    Vv /= l;
                }
                const double Op = 2.0 * O / (o.shrinkRatio + 1.0), U = Op * (o.shrinkRatio - 1.0);
                eps = {-(U * W * W + Op), -(U * Vv * Vv + Op), -2.0 * U * W * Vv};
            }
        }
        const Eigen::Matrix<double, 6, 1> fe = t * A * B.transpose() * D * eps;
        Eigen::Matrix<double, 2, 3> Tm;
        Tm.row(0) = ex.transpose();
        Tm.row(1) = ey.transpose();
        for (int a = 0; a < 3; ++a)
            for (int l = 0; l < 3; ++l)
                s.loads[3 * Index(tri[a]) + Index(l)] += Tm(0, l) * fe(2 * a) + Tm(1, l) * fe(2 * a + 1);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) {
                const Eigen::Matrix3d G = Tm.transpose() * Ke.block<2, 2>(2 * a, 2 * b) * Tm;
                double* block = pattern.Block(tri[Index(a)], tri[Index(b)]);
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        block[3 * r + c] += G(r, c);
            }
    }

    // Hinge springs on edges shared by two triangles; the gradients are independent per hinge.
    const double nu2 = 1.0 - nu * nu;
    std::vector<double> gradients(hinges.size() * 12, 0.0), stiffness(hinges.size(), 0.0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, hinges.size(), 512), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t e = range.begin(); e != range.end(); ++e) {
            const Hinge& hinge = hinges[e];
            if (!(area[Index(hinge.first)] > 0.0) || !(area[Index(hinge.second)] > 0.0))
                continue;
            std::array<std::array<double, 3>, 4> pts;
            for (int a = 0; a < 4; ++a)
                pts[Index(a)] = ToA(Node(m, hinge.ids[Index(a)]));
            const double tbar = (thick[Index(hinge.first)] + thick[Index(hinge.second)]) / 2.0;
            const double e2 = (ToV(pts[1]) - ToV(pts[0])).squaredNorm();
            stiffness[e] = o.elasticModulus * tbar * tbar * tbar / (12.0 * nu2) * o.bendingScale * e2 /
                           (area[Index(hinge.first)] + area[Index(hinge.second)]);
            const double h = std::sqrt(e2) * 1e-5;
            double* g = gradients.data() + 12 * e;
            for (int a = 0; a < 4; ++a)
                for (int l = 0; l < 3; ++l) {
                    auto plus = pts, minus = pts;
                    plus[Index(a)][Index(l)] += h;
                    minus[Index(a)][Index(l)] -= h;
                    g[3 * a + l] = (DihedralAngle(plus[0], plus[1], plus[2], plus[3]) -
                                    DihedralAngle(minus[0], minus[1], minus[2], minus[3])) / (2.0 * h);
                }
        }
    });
    for (size_t e = 0; e < hinges.size(); ++e) {
        const double k = stiffness[e];
        if (k == 0.0)
            continue;
        const double* g = gradients.data() + 12 * e;
        for (int a = 0; a < 4; ++a)
            for (int b = 0; b < 4; ++b) {
                double* block = pattern.Block(hinges[e].ids[Index(a)], hinges[e].ids[Index(b)]);
                for (int r = 0; r < 3; ++r)
                    for (int c = 0; c < 3; ++c)
                        block[3 * r + c] += k * g[3 * a + r] * g[3 * b + c];
            }
    }

    // The lower triangle by columns: column 3a + r takes row r of node a's blocks with nodes b >= a
    // (of its own block, from the diagonal on), the matrix being symmetric. The diagonal always,
    // the others when not zero; `below` calls f(row, value) for those under the diagonal.
    auto below = [&](size_t a, int r, auto&& f) {
        for (int32_t j = pattern.start[a]; j < pattern.start[a + 1]; ++j) {
            const size_t b = Index(pattern.nodes[Index(j)]);
            if (b < a)
                continue;
            const double* block = pattern.values.data() + 9 * Index(j);
            for (int c = b == a ? r + 1 : 0; c < 3; ++c)
                if (block[3 * r + c] != 0.0)
                    f(static_cast<int32_t>(3 * b) + c, block[3 * r + c]);
        }
    };
    const size_t dofs = 3 * N;
    s.outer.assign(dofs + 1, 0);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, N, 1024), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t a = range.begin(); a != range.end(); ++a)
            for (int r = 0; r < 3; ++r) {
                int32_t entries = 1;
                below(a, r, [&](int32_t, double) { ++entries; });
                s.outer[3 * a + Index(r) + 1] = entries;
            }
    });
    for (size_t d = 0; d < dofs; ++d)
        s.outer[d + 1] += s.outer[d];
    s.inner.resize(Index(s.outer[dofs]));
    s.values.resize(Index(s.outer[dofs]));
    tbb::parallel_for(tbb::blocked_range<size_t>(0, N, 1024), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t a = range.begin(); a != range.end(); ++a)
            for (int r = 0; r < 3; ++r) {
                const size_t column = 3 * a + Index(r);
                size_t at = Index(s.outer[column]);
                s.inner[at] = static_cast<int32_t>(column);
                s.values[at++] = pattern.Block(static_cast<int32_t>(a), static_cast<int32_t>(a))[4 * r];
                below(a, r, [&](int32_t row, double value) {
                    s.inner[at] = row;
                    s.values[at++] = value;
                });
            }
    });
    return s;
}

WarpageResult RunWarpage(const std::vector<Midplane>& midplanes, const FlowResult& flow, const WarpageOptions& o)
{
    WarpageResult result;
    result.parts.resize(midplanes.size());
    if (!flow.packed) {
        result.message = "Warpage needs a packed fill (shrinkage).";
        return result;
    }
    const size_t count = std::min(midplanes.size(), flow.parts.size());
    for (size_t i = 0; i < count; ++i) {
        WarpagePart& part = result.parts[i];
        part.partIndex = static_cast<int32_t>(i);
        const Midplane& m = midplanes[i];
        const FlowPartResult& pr = flow.parts[i];
        const size_t N = m.nodes.size();
        if (m.triangles.empty() || !pr.fed || pr.shrinkagePercents.size() != N || m.thickness.size() != N) {
            part.message = "No shrinkage for this part.";
            continue;
        }
        std::vector<double> shrink(N);
        for (size_t n = 0; n < N; ++n)
            shrink[n] = pr.shrinkagePercents[n] / 300.0;
        std::vector<std::array<double, 3>> orient;
        if (std::fabs(o.shrinkRatio - 1.0) > 1e-9 && pr.fillTimes.size() == N) {
            orient.assign(m.triangles.size(), {0, 0, 0});
            for (size_t k = 0; k < m.triangles.size(); ++k) {
                const auto& tri = m.triangles[k];
                const double f0 = pr.fillTimes[Index(tri[0])], f1 = pr.fillTimes[Index(tri[1])],
                             f2 = pr.fillTimes[Index(tri[2])];
                if (f0 < 0 || f1 < 0 || f2 < 0)
                    continue;
                const V3 p0 = Node(m, tri[0]), p1 = Node(m, tri[1]), p2 = Node(m, tri[2]);
                const V3 n = (p1 - p0).cross(p2 - p0);
                if (!(n.norm() > 1e-12))
                    continue;
                const V3 u = n / n.norm();
                const V3 g = (f0 * u.cross(p2 - p1) + f1 * u.cross(p0 - p2) + f2 * u.cross(p1 - p0)) / n.norm();
                if (g.norm() > 1e-12)
                    orient[k] = ToA(g / g.norm());
            }
        }
        ShellModel model = BuildShellModel(m, shrink, orient, o);
        // The mean of the diagonal entries that are not zero.
        double diag = 0.0;
        size_t diagCount = 0;
        for (size_t d = 0; d + 1 < model.outer.size(); ++d) {
            const double v = model.values[Index(model.outer[d])];
            if (v != 0.0) {
                diag += v;
                ++diagCount;
            }
        }
        const double mean = diagCount > 0 ? diag / static_cast<double>(diagCount) : 1.0;
        const int dofs = static_cast<int>(3 * N);
        const Eigen::SparseMatrix<double> K = Stiffness(model, mean * 1e-9);
        // The factor is the peak: the entries it was made from are not needed beside it.
        std::vector<int32_t>().swap(model.outer);
        std::vector<int32_t>().swap(model.inner);
        std::vector<double>().swap(model.values);
        // The factor is made without the couplings of rounding size; the conjugate gradients
        // below run on the whole matrix and take out the difference.
        SupernodalCholesky chol;
        {
            Eigen::SparseMatrix<double> pruned;
            const Eigen::SparseMatrix<double>& F = WithoutRoundingCouplings(K, pruned) ? pruned : K;
            const std::vector<int32_t> order = NodeBlockOrder(F);
            // Our own supernodal factor: CHOLMOD's, through a BLAS library, took six times as long on
            // the many small fronts of a shell mesh, on one thread.
            // A zero, negative or non-finite pivot (from a non-finite modulus or thickness) fails it.
            if (chol.Analyse(dofs, F.outerIndexPtr(), F.innerIndexPtr(), order.empty() ? nullptr : order.data()) !=
                    SupernodalStatus::Ok ||
                chol.Factorise(F.valuePtr()) != SupernodalStatus::Ok) {
                part.message = "Shell solve failed (matrix not factorable).";
                continue;
            }
        }
        const Eigen::VectorXd f = Eigen::Map<const Eigen::VectorXd>(model.loads.data(), dofs);
        Eigen::VectorXd u(dofs);
        bool solved = chol.Solve(f.data(), u.data());
        // The diagonal term that makes the free shell factorable also holds back its softest bending
        // modes, whose stiffness falls with the fourth power of the mesh size: on fine or thin shells
        // it visibly stiffens the part. Conjugate gradients on the stiffness without it, with the
        // factor as preconditioner, recover them: the shift keeps the stiffness's eigenvectors, so
        // only the few modes near it converge slowly, where repeated correction with the factor
        // stalls on fine or thin shells. Rigid motions, which the stiffness does not see, are kept
        // out of the search directions (rounding there would grow without bound); the rigid motion
        // of the first solve stays, and the fits remove it.
        const double regularisation = mean * 1e-9;
        auto stiffness = [&](const Eigen::VectorXd& x) -> Eigen::VectorXd {
            return K.selfadjointView<Eigen::Lower>() * x - regularisation * x;
        };
        const Eigen::MatrixXd motions = RigidMotions(m);
        auto withoutRigid = [&](Eigen::VectorXd& x) { x -= motions * (motions.transpose() * x); };
        Eigen::VectorXd residual = f - stiffness(u), z = Eigen::VectorXd::Zero(dofs);
        solved = solved && u.allFinite() && chol.Solve(residual.data(), z.data());
        withoutRigid(z);
        Eigen::VectorXd direction = z;
        double rz = residual.dot(z);
        for (int pass = 0; pass < 16 && solved; ++pass) {
            const Eigen::VectorXd q = stiffness(direction);
            const double curvature = direction.dot(q);
            if (!(curvature > 0.0) || !(rz > 0.0))
                break;
            const double alpha = rz / curvature;
            u += alpha * direction;
            if (!(std::fabs(alpha) * direction.lpNorm<Eigen::Infinity>() > 1e-7 * u.lpNorm<Eigen::Infinity>()))
                break;
            residual -= alpha * q;
            solved = chol.Solve(residual.data(), z.data());
            withoutRigid(z);
            const double next = residual.dot(z);
            direction = z + (next / rz) * direction;
            rz = next;
        }
        // A non-finite displacement would be reported as warp.
        if (!solved || !u.allFinite()) {
            part.message = "Shell solve failed.";
            continue;
        }
        // Each node weighs the material it stands for, area × gap, as the packing's mean shrinkage
        // does: a stretch of the sheet with no gap has no stiffness, stays put, and by area alone
        // would pull the best uniform shrink towards zero.
        std::vector<double> weights(N, 0.0);
        for (const auto& tri : m.triangles) {
            const glm::vec3 c = glm::cross(m.nodes[Index(tri[1])] - m.nodes[Index(tri[0])],
                                           m.nodes[Index(tri[2])] - m.nodes[Index(tri[0])]);
            const double a = std::sqrt(static_cast<double>(c.x * c.x + c.y * c.y + c.z * c.z)) / 2.0;
            const double t = (static_cast<double>(m.thickness[Index(tri[0])]) + m.thickness[Index(tri[1])] +
                              m.thickness[Index(tri[2])]) / 3.0;
            for (int32_t v : tri)
                weights[Index(v)] += a * std::max(t, 0.0) / 3.0;
        }
        // Nodes without material move with nothing: their warp is no figure of the part.
        std::vector<char> material(N, 1);
        if (std::any_of(weights.begin(), weights.end(), [](double w) { return w > 0.0; }))
            for (size_t n = 0; n < N; ++n)
                material[n] = weights[n] > 0.0;
        std::vector<std::array<double, 3>> E(N), F(N);
        for (size_t n = 0; n < N; ++n) {
            weights[n] = std::max(weights[n], 1e-12);
            E[n] = ToA(Node(m, static_cast<int32_t>(n)));
            F[n] = {E[n][0] + u(3 * n), E[n][1] + u(3 * n + 1), E[n][2] + u(3 * n + 2)};
        }
        const SimilarityTransform rigid = FitSimilarityTransform(E, F, weights, false);
        const SimilarityTransform similar = FitSimilarityTransform(E, F, weights, true);
        part.linearShrinkPercent = static_cast<float>((1.0 - similar.scale) * 100.0);
        auto matrix = [](const SimilarityTransform& t) {
            Eigen::Matrix3d R;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    R(r, c) = t.rotation[Index(r)][Index(c)];
            return R;
        };
        const Eigen::Matrix3d R0 = matrix(rigid), R1 = matrix(similar);
        const V3 t0 = ToV(rigid.translation), t1 = ToV(similar.translation);
        part.deflection.resize(3 * N);
        part.deflectionMagnitude.resize(N);
        part.warp.resize(3 * N);
        part.warpMagnitude.resize(N);
        part.warpOutOfPlane.resize(N);
        std::vector<V3> before(N), after(N);
        float lowY = 0.0f, highY = 0.0f;
        bool anyCounted = false;
        for (size_t n = 0; n < N; ++n) {
            const V3 e = ToV(E[n]), fp = ToV(F[n]);
            const V3 d = R0.transpose() * (fp - t0) - e;
            const V3 w = R1.transpose() * (fp - t1) / similar.scale - e;
            for (int a = 0; a < 3; ++a) {
                part.deflection[3 * n + Index(a)] = static_cast<float>(d(a));
                part.warp[3 * n + Index(a)] = static_cast<float>(w(a));
            }
            part.deflectionMagnitude[n] = static_cast<float>(d.norm());
            part.warpMagnitude[n] = static_cast<float>(w.norm());
            part.warpOutOfPlane[n] = static_cast<float>(w.y());
            before[n] = e;
            after[n] = e + d;
            if (!material[n])
                continue;
            part.maxDeflection = std::max(part.maxDeflection, part.deflectionMagnitude[n]);
            if (part.warpMagnitude[n] > part.maxWarp) {
                part.maxWarp = part.warpMagnitude[n];
                part.maxWarpPoint = {m.nodes[n].x, m.nodes[n].y, m.nodes[n].z};
            }
            lowY = !anyCounted ? part.warpOutOfPlane[n] : std::min(lowY, part.warpOutOfPlane[n]);
            highY = !anyCounted ? part.warpOutOfPlane[n] : std::max(highY, part.warpOutOfPlane[n]);
            anyCounted = true;
        }
        part.outOfPlaneRange = highY - lowY;
        part.sizeBefore = Extents(before);
        part.sizeAfter = Extents(after);
        part.ok = true;
    }
    result.status = 1;
    return result;
}
