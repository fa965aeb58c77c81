// The only file of the 2.5D run that sees Eigen's sparse solvers.
#include "flow25d/FillPressureSolver.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include "flow25d/FlowModel.h"

namespace {

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int32_t>;
using Ldlt = Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int32_t>>;
using NaturalLdlt = Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::NaturalOrdering<int32_t>>;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

} // namespace

struct FillPressureSolver::Impl {
    FillSolveMode mode = FillSolveMode::Incremental;
    /// Whole model, symmetric, both triangles; unfilled rows hold 1 on the diagonal.
    SparseMatrix matrix;
    /// Value slots: 4 per segment (aa, ab, ba, bb), 9 per element (row by row); diagonal per node.
    std::vector<int32_t> segmentSlots;
    std::vector<int32_t> elementSlots;
    std::vector<int32_t> diagonalSlots;
    /// Whole-model fill-reducing order: rank of each node.
    std::vector<int32_t> rank;
    /// Nodes of the factorised submatrix in factor order, and each node's place there (-1 outside).
    std::vector<int32_t> factorNodes;
    std::vector<int32_t> factorPlace;
    std::vector<uint8_t> factorFilled;
    SparseMatrix sub;
    /// Where each entry of `sub` comes from in `matrix`.
    std::vector<int32_t> subSource;
    std::unique_ptr<NaturalLdlt> kept;
    std::unique_ptr<Ldlt> fresh;
    bool haveFactor = false;
    bool refactorNext = true;
    bool patternCurrent = false;
    /// Work counts (multiply-adds) of the last factorisation and of what the kept factor has done
    /// since; counted, not timed, so a run gives the same results on any machine.
    double factorWork = 0.0;
    double workSinceFactor = 0.0;
    double ExtendedSolveWork() const
    {
        double w = 2.0 * static_cast<double>(kept ? FactorL().nonZeros() : 0) + static_cast<double>(matrix.nonZeros());
        for (const auto& c : columnsX)
            w += 2.0 * static_cast<double>(c.size());
        const double k = static_cast<double>(appended.size());
        return w + k * k;
    }
    Eigen::VectorXd last;  ///< last solution
    /// Per node, the diagonal the kept factor (or its appended row) was made with.
    Eigen::VectorXd referenceDiagonal;
    /// Per node, sqrt(reference / current diagonal) for this solve, and the scaled residual.
    Eigen::VectorXd unscale, scaledResidual;
    /// Filled nodes of the current solve in node order; the iterations run over these only, and
    /// the solve vectors hold 0 at every other node.
    std::vector<int32_t> filledNodes;
    Eigen::VectorXd subRhs, subX;
    // Solve buffers, kept across solves.
    Eigen::VectorXd bVec, xVec, rVec, zVec, pVec, qVec;
    /// Relative residual of the CG solve; well inside a millionth of the pressures.
    double tolerance = 1e-9;
    /// CG iterations after which the next solve refactorises whatever the work count says.
    int32_t refactorIterations = 60;
    int32_t maxIterations = 300;
    FillSolveStats stats;

    int32_t Slot(int32_t row, int32_t col) const
    {
        const int32_t* outer = matrix.outerIndexPtr();
        const int32_t* inner = matrix.innerIndexPtr();
        const int32_t* first = inner + outer[col];
        const int32_t* lastp = inner + outer[col + 1];
        const int32_t* it = std::lower_bound(first, lastp, row);
        return static_cast<int32_t>(it - inner);
    }

    /// Lays out the filled submatrix in the whole-model order (lower triangle).
    void BuildPattern(const std::vector<uint8_t>& filled)
    {
        const auto start = Clock::now();
        const int32_t n = static_cast<int32_t>(filled.size());
        factorNodes.clear();
        for (int32_t i = 0; i < n; ++i)
            if (filled[static_cast<size_t>(i)])
                factorNodes.push_back(i);
        std::sort(factorNodes.begin(), factorNodes.end(),
                  [&](int32_t a, int32_t b) { return rank[static_cast<size_t>(a)] < rank[static_cast<size_t>(b)]; });
        factorPlace.assign(static_cast<size_t>(n), -1);
        for (size_t k = 0; k < factorNodes.size(); ++k)
            factorPlace[static_cast<size_t>(factorNodes[k])] = static_cast<int32_t>(k);
        factorFilled = filled;
        const int32_t m = static_cast<int32_t>(factorNodes.size());
        std::vector<int32_t> outer(static_cast<size_t>(m) + 1, 0);
        std::vector<std::pair<int32_t, int32_t>> column;
        std::vector<int32_t> inner;
        subSource.clear();
        const int32_t* mo = matrix.outerIndexPtr();
        const int32_t* mi = matrix.innerIndexPtr();
        for (int32_t c = 0; c < m; ++c) {
            const int32_t node = factorNodes[static_cast<size_t>(c)];
            column.clear();
            for (int32_t k = mo[node]; k < mo[node + 1]; ++k) {
                const int32_t place = factorPlace[static_cast<size_t>(mi[k])];
                if (place >= c)
                    column.emplace_back(place, k);
            }
            std::sort(column.begin(), column.end());
            for (const auto& [row, source] : column) {
                inner.push_back(row);
                subSource.push_back(source);
            }
            outer[static_cast<size_t>(c) + 1] = static_cast<int32_t>(inner.size());
        }
        sub.resize(m, m);
        sub.resizeNonZeros(static_cast<Eigen::Index>(inner.size()));
        std::copy(outer.begin(), outer.end(), sub.outerIndexPtr());
        std::copy(inner.begin(), inner.end(), sub.innerIndexPtr());
        patternCurrent = true;
        stats.analysisSeconds += Seconds(start);
    }

    bool Factorise(bool freshOrder)
    {
        double* v = sub.valuePtr();
        const double* mv = matrix.valuePtr();
        for (size_t k = 0; k < subSource.size(); ++k)
            v[k] = mv[subSource[k]];
        const auto start = Clock::now();
        bool ok = false;
        if (freshOrder) {
            fresh = std::make_unique<Ldlt>();
            fresh->compute(sub);
            ++stats.analyses;
            ok = fresh->info() == Eigen::Success;
        } else {
            if (!kept || refactorPattern) {
                kept = std::make_unique<NaturalLdlt>();
                kept->analyzePattern(sub);
                ++stats.analyses;
                refactorPattern = false;
            }
            kept->factorize(sub);
            ok = kept->info() == Eigen::Success;
        }
        stats.factorSeconds += Seconds(start);
        factorWork = 0.0;
        if (ok)
            stats.factorEntries += static_cast<double>(
                freshOrder ? fresh->matrixL().nestedExpression().nonZeros() : kept->matrixL().nestedExpression().nonZeros());
        if (ok && !freshOrder) {
            const int32_t* outer = kept->matrixL().nestedExpression().outerIndexPtr();
            for (Eigen::Index j = 0; j < sub.cols(); ++j) {
                const double c = outer[j + 1] - outer[j];
                factorWork += c * c;
            }
        }
        ++stats.factorisations;
        workSinceFactor = 0.0;
        return ok;
    }
    bool refactorPattern = true;

    /// x = factor⁻¹ b over the factor's nodes; other entries of x untouched.
    void FactorSolve(const Eigen::VectorXd& b, Eigen::VectorXd& x, bool freshOrder)
    {
        const Eigen::Index m = static_cast<Eigen::Index>(factorNodes.size());
        subRhs.resize(m);
        for (Eigen::Index k = 0; k < m; ++k)
            subRhs[k] = b[factorNodes[static_cast<size_t>(k)]];
        if (freshOrder)
            subX = fresh->solve(subRhs);
        else
            subX = kept->solve(subRhs);
        for (Eigen::Index k = 0; k < m; ++k)
            x[factorNodes[static_cast<size_t>(k)]] = subX[k];
    }

    // Nodes filled since the kept factorisation are appended to it exactly: with X = L⁻¹ B (B their
    // coupling to the factorised nodes) only a small dense Schur complement S = C − Xᵀ D⁻¹ X is new.
    Eigen::VectorXd factorD;
    std::vector<int32_t> parent;
    std::vector<int32_t> appended;
    std::vector<int32_t> appendPlace;
    /// Column entries of X with their value over the pivot, D⁻¹X.
    struct XEntry {
        int32_t row;
        double value;
        double scaled;
    };
    std::vector<std::vector<XEntry>> columnsX;
    /// The same entries listed by factor row: per row the latest, each linking to the one before.
    struct RowEntry {
        int32_t column;
        int32_t next;
        double value;
    };
    std::vector<RowEntry> rowEntries;
    std::vector<int32_t> rowHead;
    std::vector<std::vector<double>> schurL;  ///< row k holds k entries
    std::vector<double> schurD;
    std::vector<double> work;
    std::vector<uint8_t> mark;
    std::vector<int32_t> reach;
    Eigen::VectorXd oldPart;
    std::vector<double> schurRhs;

    const SparseMatrix& FactorL() const { return kept->matrixL().nestedExpression(); }

    void ResetAppended(int32_t n)
    {
        appended.clear();
        appendPlace.assign(static_cast<size_t>(n), -1);
        columnsX.clear();
        schurL.clear();
        schurD.clear();
        const SparseMatrix& L = FactorL();
        const int32_t m = static_cast<int32_t>(L.cols());
        factorD = kept->vectorD();
        parent.assign(static_cast<size_t>(m), -1);
        for (int32_t j = 0; j < m; ++j) {
            const int32_t begin = L.outerIndexPtr()[j], end = L.outerIndexPtr()[j + 1];
            if (end > begin)
                parent[static_cast<size_t>(j)] = L.innerIndexPtr()[begin];
        }
        work.assign(static_cast<size_t>(m), 0.0);
        rowEntries.clear();
        rowHead.assign(static_cast<size_t>(m), -1);
        const double* values = matrix.valuePtr();
        for (int32_t node : factorNodes)
            referenceDiagonal[node] = values[diagonalSlots[static_cast<size_t>(node)]];
        mark.assign(static_cast<size_t>(m), 0);
    }

    /// False when the extended factor would lose definiteness.
    bool Append(int32_t node)
    {
        const SparseMatrix& L = FactorL();
        const int32_t* mo = matrix.outerIndexPtr();
        const int32_t* mi = matrix.innerIndexPtr();
        const double* mv = matrix.valuePtr();
        const size_t k = appended.size();
        std::vector<double> coupling(k, 0.0);
        double diagonalValue = 0.0;
        reach.clear();
        for (int32_t p = mo[node]; p < mo[node + 1]; ++p) {
            const int32_t r = mi[p];
            if (r == node) {
                diagonalValue = mv[p];
                continue;
            }
            if (mv[p] == 0.0)
                continue;
            const int32_t place = factorPlace[static_cast<size_t>(r)];
            if (place >= 0) {
                work[static_cast<size_t>(place)] += mv[p];
                for (int32_t j = place; j >= 0 && !mark[static_cast<size_t>(j)]; j = parent[static_cast<size_t>(j)]) {
                    mark[static_cast<size_t>(j)] = 1;
                    reach.push_back(j);
                }
            } else if (appendPlace[static_cast<size_t>(r)] >= 0) {
                coupling[static_cast<size_t>(appendPlace[static_cast<size_t>(r)])] += mv[p];
            }
        }
        // Sparse forward solve over the reach, children before parents.
        std::sort(reach.begin(), reach.end());
        std::vector<XEntry> column;
        column.reserve(reach.size());
        const int32_t* lo = L.outerIndexPtr();
        const int32_t* li = L.innerIndexPtr();
        const double* lv = L.valuePtr();
        double appendWork = static_cast<double>(k) * static_cast<double>(k);
        for (int32_t j : reach) {
            const double xj = work[static_cast<size_t>(j)];
            appendWork += lo[j + 1] - lo[j];
            for (int32_t p = lo[j]; p < lo[j + 1]; ++p)
                work[static_cast<size_t>(li[p])] -= lv[p] * xj;
        }
        double self = 0.0;
        for (int32_t j : reach) {
            const double xj = work[static_cast<size_t>(j)];
            work[static_cast<size_t>(j)] = 0.0;
            mark[static_cast<size_t>(j)] = 0;
            if (xj != 0.0) {
                column.push_back({j, xj, xj / factorD[j]});
                self += xj * xj / factorD[j];
            }
        }
        // Schur row against the earlier appended nodes, then one more row of its dense LDLᵀ.
        // Only the rows the new column shares with an earlier one contribute: walk the earlier
        // columns' entries by row instead of every earlier column in full.
        std::vector<double> row(std::move(coupling));
        for (const XEntry& e : column)
            for (int32_t at = rowHead[static_cast<size_t>(e.row)]; at >= 0; at = rowEntries[static_cast<size_t>(at)].next) {
                const RowEntry& earlier = rowEntries[static_cast<size_t>(at)];
                row[static_cast<size_t>(earlier.column)] -= earlier.value * e.scaled;
                appendWork += 1.0;
            }
        workSinceFactor += appendWork;
        // row becomes y = Ls⁻¹ row; the new factor row is y / Ds and the new pivot α − Σ y² / Ds.
        const double alpha = diagonalValue - self;
        double d = alpha;
        for (size_t i = 0; i < k; ++i) {
            double y = row[i];
            const std::vector<double>& li2 = schurL[i];
            for (size_t m2 = 0; m2 < i; ++m2)
                y -= li2[m2] * row[m2];
            row[i] = y;
        }
        for (size_t i = 0; i < k; ++i) {
            const double l = row[i] / schurD[i];
            d -= l * row[i];
            row[i] = l;
        }
        if (!(d > 1e-12 * std::fabs(diagonalValue)) || !std::isfinite(d))
            return false;
        appendPlace[static_cast<size_t>(node)] = static_cast<int32_t>(k);
        for (const XEntry& e : column) {
            rowEntries.push_back({static_cast<int32_t>(k), rowHead[static_cast<size_t>(e.row)], e.value});
            rowHead[static_cast<size_t>(e.row)] = static_cast<int32_t>(rowEntries.size() - 1);
        }
        appended.push_back(node);
        referenceDiagonal[node] = diagonalValue;
        columnsX.push_back(std::move(column));
        schurL.push_back(std::move(row));
        schurD.push_back(d);
        return true;
    }

    /// z = (extended factor)⁻¹ r over the factorised and appended nodes.
    void ExtendedSolve(const Eigen::VectorXd& r, Eigen::VectorXd& z)
    {
        const int32_t m = static_cast<int32_t>(factorNodes.size());
        oldPart.resize(m);
        for (int32_t j = 0; j < m; ++j)
            oldPart[j] = r[factorNodes[static_cast<size_t>(j)]];
        const SparseMatrix& L = FactorL();
        const int32_t* lo = L.outerIndexPtr();
        const int32_t* li = L.innerIndexPtr();
        const double* lv = L.valuePtr();
        double* y = oldPart.data();
        for (int32_t j = 0; j < m; ++j) {
            const double yj = y[j];
            if (yj != 0.0)
                for (int32_t p = lo[j]; p < lo[j + 1]; ++p)
                    y[li[p]] -= lv[p] * yj;
        }
        const size_t k = appended.size();
        schurRhs.assign(k, 0.0);
        for (size_t t = 0; t < k; ++t) {
            double dot = 0.0;
            for (const XEntry& e : columnsX[t])
                dot += e.scaled * y[e.row];
            schurRhs[t] = r[appended[t]] - dot;
        }
        for (size_t i = 0; i < k; ++i) {
            const std::vector<double>& li2 = schurL[i];
            double v = schurRhs[i];
            for (size_t m2 = 0; m2 < i; ++m2)
                v -= li2[m2] * schurRhs[m2];
            schurRhs[i] = v;
        }
        for (size_t i = 0; i < k; ++i)
            schurRhs[i] /= schurD[i];
        for (size_t i = k; i-- > 0;) {
            const double xi = schurRhs[i];
            const std::vector<double>& li2 = schurL[i];
            for (size_t m2 = 0; m2 < i; ++m2)
                schurRhs[m2] -= li2[m2] * xi;
        }
        for (size_t t = 0; t < k; ++t) {
            const double xt = schurRhs[t];
            for (const XEntry& e : columnsX[t])
                y[e.row] -= e.value * xt;
        }
        // Four partial sums: one running sum waits on each subtraction in turn.
        for (int32_t j = m; j-- > 0;) {
            double v0 = y[j] / factorD[j], v1 = 0.0, v2 = 0.0, v3 = 0.0;
            int32_t p = lo[j];
            const int32_t end = lo[j + 1];
            for (; p + 4 <= end; p += 4) {
                v0 -= lv[p] * y[li[p]];
                v1 -= lv[p + 1] * y[li[p + 1]];
                v2 -= lv[p + 2] * y[li[p + 2]];
                v3 -= lv[p + 3] * y[li[p + 3]];
            }
            for (; p < end; ++p)
                v0 -= lv[p] * y[li[p]];
            y[j] = (v0 + v1) + (v2 + v3);
        }
        for (int32_t j = 0; j < m; ++j)
            z[factorNodes[static_cast<size_t>(j)]] = oldPart[j];
        for (size_t t = 0; t < k; ++t)
            z[appended[t]] = schurRhs[t];
    }
};

FillPressureSolver::FillPressureSolver() : impl_(std::make_unique<Impl>()) {}
FillPressureSolver::~FillPressureSolver() = default;

const FillSolveStats& FillPressureSolver::Stats() const { return impl_->stats; }

void FillPressureSolver::Init(const FlowModel& model, FillSolveMode mode)
{
    impl_ = std::make_unique<Impl>();
    Impl& m = *impl_;
    m.mode = mode;
    const int32_t n = model.nodeCount;
    // Every coupling the run can assemble is between model neighbours, so the pattern is the adjacency.
    std::vector<int32_t> outer(static_cast<size_t>(n) + 1, 0);
    for (int32_t i = 0; i < n; ++i)
        outer[static_cast<size_t>(i) + 1] =
            outer[static_cast<size_t>(i)] + 1 + (model.adjacencyStart[static_cast<size_t>(i) + 1] -
                                                  model.adjacencyStart[static_cast<size_t>(i)]);
    m.matrix.resize(n, n);
    m.matrix.resizeNonZeros(outer.back());
    std::copy(outer.begin(), outer.end(), m.matrix.outerIndexPtr());
    int32_t* inner = m.matrix.innerIndexPtr();
    for (int32_t i = 0; i < n; ++i) {
        int32_t* dst = inner + outer[static_cast<size_t>(i)];
        const int32_t* a0 = model.adjacency.data() + model.adjacencyStart[static_cast<size_t>(i)];
        const int32_t* a1 = model.adjacency.data() + model.adjacencyStart[static_cast<size_t>(i) + 1];
        bool placed = false;
        for (const int32_t* a = a0; a != a1; ++a) {
            if (!placed && *a > i) {
                *dst++ = i;
                placed = true;
            }
            *dst++ = *a;
        }
        if (!placed)
            *dst++ = i;
    }
    std::fill(m.matrix.valuePtr(), m.matrix.valuePtr() + outer.back(), 0.0);

    m.diagonalSlots.resize(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        m.diagonalSlots[static_cast<size_t>(i)] = m.Slot(i, i);
    m.segmentSlots.resize(model.segments.size() * 4);
    for (size_t k = 0; k < model.segments.size(); ++k) {
        const FeedSegment& s = model.segments[k];
        m.segmentSlots[k * 4 + 0] = m.Slot(s.a, s.a);
        m.segmentSlots[k * 4 + 1] = m.Slot(s.a, s.b);
        m.segmentSlots[k * 4 + 2] = m.Slot(s.b, s.a);
        m.segmentSlots[k * 4 + 3] = m.Slot(s.b, s.b);
    }
    m.elementSlots.resize(model.elements.size() * 9);
    for (size_t k = 0; k < model.elements.size(); ++k) {
        const auto& v = model.elements[k].nodes;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m.elementSlots[k * 9 + static_cast<size_t>(i * 3 + j)] = m.Slot(v[i], v[j]);
    }
    for (int32_t i = 0; i < n; ++i)
        m.matrix.valuePtr()[m.diagonalSlots[static_cast<size_t>(i)]] = 1.0;
    m.last = Eigen::VectorXd::Zero(n);
    for (Eigen::VectorXd* v : {&m.xVec, &m.rVec, &m.zVec, &m.pVec, &m.qVec, &m.referenceDiagonal, &m.unscale,
                               &m.scaledResidual})
        v->setZero(n);

    // One fill-reducing order of the whole model; each step's filled nodes keep their relative order.
    const auto start = Clock::now();
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int32_t> perm;
    Eigen::AMDOrdering<int32_t> amd;
    amd(m.matrix.selfadjointView<Eigen::Lower>(), perm);
    m.rank.assign(static_cast<size_t>(n), 0);
    // The ordering lists nodes by elimination position.
    for (int32_t k = 0; k < n; ++k)
        m.rank[static_cast<size_t>(perm.indices()[k])] = k;
    m.stats.analysisSeconds += Seconds(start);
}

FillSolveStatus FillPressureSolver::Solve(const FlowModel& model, const std::vector<uint8_t>& filled, int32_t inlet,
                                          double inflow, std::vector<double>& pressure,
                                          const std::vector<int32_t>* elements)
{
    Impl& m = *impl_;
    const auto start = Clock::now();
    const int32_t n = model.nodeCount;
    double* values = m.matrix.valuePtr();
    // Only pairs of filled nodes ever hold values, and the filled set only grows: clearing the
    // columns of the filled nodes clears everything; unfilled diagonals keep their 1 from Init.
    m.filledNodes.clear();
    for (int32_t i = 0; i < n; ++i)
        if (filled[static_cast<size_t>(i)]) {
            m.filledNodes.push_back(i);
            std::fill(values + m.matrix.outerIndexPtr()[i], values + m.matrix.outerIndexPtr()[i + 1], 0.0);
        }
    const size_t elementCount = elements ? elements->size() : model.elements.size();
    for (size_t k = 0; k < model.segments.size(); ++k) {
        const FeedSegment& s = model.segments[k];
        const bool fa = filled[static_cast<size_t>(s.a)] != 0, fb = filled[static_cast<size_t>(s.b)] != 0;
        if (!fa && !fb)
            continue;
        const double c = s.conductance;
        const int32_t* slot = m.segmentSlots.data() + k * 4;
        if (fa)
            values[slot[0]] += c;
        if (fb)
            values[slot[3]] += c;
        if (fa && fb) {
            values[slot[1]] -= c;
            values[slot[2]] -= c;
        }
    }
    for (size_t listed = 0; listed < elementCount; ++listed) {
        const size_t k = elements ? static_cast<size_t>((*elements)[listed]) : listed;
        const MidplaneElement& e = model.elements[k];
        const bool f[3] = {filled[static_cast<size_t>(e.nodes[0])] != 0,
                           filled[static_cast<size_t>(e.nodes[1])] != 0,
                           filled[static_cast<size_t>(e.nodes[2])] != 0};
        if (!f[0] && !f[1] && !f[2])
            continue;
        const double c = e.conductance;
        const int32_t* slot = m.elementSlots.data() + k * 9;
        for (int i = 0; i < 3; ++i) {
            if (!f[i])
                continue;
            for (int j = 0; j < 3; ++j)
                if (f[j])
                    values[slot[i * 3 + j]] += c * e.stiffness[i * 3 + j];
        }
    }
    const std::vector<int32_t>& live = m.filledNodes;
    Eigen::VectorXd& b = m.bVec;
    b.setZero(n);
    b[inlet] = inflow;
    ++m.stats.solves;

    auto finish = [&](const Eigen::VectorXd& x) {
        for (int32_t i : live)
            if (!std::isfinite(x[i])) {
                m.stats.solveSeconds += Seconds(start);
                return FillSolveStatus::Failed;
            }
        pressure.assign(static_cast<size_t>(n), 0.0);
        for (int32_t i : live) {
            pressure[static_cast<size_t>(i)] = x[i];
            m.last[i] = x[i];
        }
        m.stats.solveSeconds += Seconds(start);
        return FillSolveStatus::Ok;
    };
    const bool sameFilled = m.patternCurrent && m.factorFilled == filled;
    auto direct = [&](bool freshOrder) {
        if (!sameFilled) {
            m.BuildPattern(filled);
            m.refactorPattern = true;
        }
        if (!m.Factorise(freshOrder)) {
            m.haveFactor = false;
            m.stats.solveSeconds += Seconds(start);
            return FillSolveStatus::NotFactorable;
        }
        m.haveFactor = !freshOrder;
        m.refactorNext = false;
        if (m.haveFactor)
            m.ResetAppended(n);
        Eigen::VectorXd& x = m.xVec;
        m.FactorSolve(b, x, freshOrder);
        return finish(x);
    };

    if (m.mode == FillSolveMode::Fresh)
        return direct(true);
    if (m.mode == FillSolveMode::Refactor || !m.haveFactor || m.refactorNext)
        return direct(false);

    // Conjugate gradients from the last solution, preconditioned by the kept factor extended by the
    // nodes filled since; exact while the conductances stand still.
    for (int32_t i : live)
        if (m.factorPlace[static_cast<size_t>(i)] < 0 && m.appendPlace[static_cast<size_t>(i)] < 0 && !m.Append(i))
            return direct(false);
    const int32_t* mo = m.matrix.outerIndexPtr();
    const int32_t* mi = m.matrix.innerIndexPtr();
    const double* mv = m.matrix.valuePtr();
    // y = A v over the filled rows; v is 0 at unfilled nodes, whose columns hold no values anyway.
    auto multiply = [&](const Eigen::VectorXd& v, Eigen::VectorXd& y) {
        for (int32_t i : live) {
            double sum = 0.0;
            for (int32_t k = mo[i]; k < mo[i + 1]; ++k)
                sum += mv[k] * v[mi[k]];
            y[i] = sum;
        }
    };
    Eigen::VectorXd& x = m.xVec;
    Eigen::VectorXd& r = m.rVec;
    Eigen::VectorXd& z = m.zVec;
    Eigen::VectorXd& p = m.pVec;
    Eigen::VectorXd& q = m.qVec;
    // Every solve vector holds 0 at the unfilled nodes, so the vector operations run over the whole
    // model, contiguous; only the product visits the filled rows alone.
    x = m.last;
    multiply(x, q);
    // The field mostly rises or falls as a whole between solves: start from the best multiple of
    // the last solution (least error in the energy norm along it).
    const double xq = x.dot(q);
    const double scale = xq > 0.0 && std::isfinite(xq) ? x[inlet] * inflow / xq : 1.0;
    x *= scale;
    r = b - scale * q;
    const double goal = m.tolerance * std::fabs(inflow);
    // Conductances drift smoothly between factorisations, so most of the drift is a diagonal
    // scaling of the kept matrix: S A S with S² = current / kept diagonal. Preconditioning with
    // S⁻¹ M⁻¹ S⁻¹ takes it out and keeps the preconditioner symmetric and fixed within the solve.
    for (int32_t i : live) {
        const double now = mv[m.diagonalSlots[static_cast<size_t>(i)]];
        const double ratio = m.referenceDiagonal[i] / now;
        m.unscale[i] = ratio > 0.0 && std::isfinite(ratio) ? std::sqrt(ratio) : 1.0;
    }
    auto precondition = [&]() {
        m.scaledResidual = r.cwiseProduct(m.unscale);
        m.ExtendedSolve(m.scaledResidual, z);
        z = z.cwiseProduct(m.unscale);
    };
    precondition();
    p = z;
    double rz = r.dot(z);
    int32_t it = 0;
    bool converged = r.norm() <= goal;
    while (!converged && it < m.maxIterations) {
        multiply(p, q);
        const double pq = p.dot(q);
        if (!(pq > 0.0) || !std::isfinite(pq))
            break;
        const double alpha = rz / pq;
        x += alpha * p;
        r -= alpha * q;
        ++it;
        if (r.norm() <= goal) {
            converged = true;
            break;
        }
        precondition();
        const double rzNew = r.dot(z);
        p = z + (rzNew / rz) * p;
        rz = rzNew;
    }
    m.stats.iterations += it;
    m.workSinceFactor += (it + 1) * m.ExtendedSolveWork();
    if (!converged)
        return direct(false);
    // Counted solve work runs slower per unit than factorisation work (it is memory-bound); twice the
    // factorisation's count measured best on the plate benchmarks.
    if (m.workSinceFactor > 2.0 * m.factorWork || it > m.refactorIterations)
        m.refactorNext = true;
    return finish(x);
}
