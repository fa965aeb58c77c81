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
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

} // namespace

struct FillPressureSolver::Impl {
    FillSolveMode mode = FillSolveMode::Incremental;
    SparseMatrix matrix;
    /// Value slots: 4 per segment (aa, ab, ba, bb), 9 per element (row by row); diagonal per node.
    std::vector<int32_t> segmentSlots;
    std::vector<int32_t> elementSlots;
    std::vector<int32_t> diagonalSlots;
    std::unique_ptr<Ldlt> kept;
    bool haveFactor = false;
    bool refactorNext = true;
    /// Filled flags when the kept factor was made.
    std::vector<uint8_t> filledAtFactor;
    Eigen::VectorXd last;  ///< last solution
    Eigen::VectorXd diagonal;
    double tolerance = 1e-11;
    int32_t refactorIterations = 12;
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

    bool Factorise(bool fresh)
    {
        const auto start = Clock::now();
        if (fresh || !kept) {
            kept = std::make_unique<Ldlt>();
            kept->analyzePattern(matrix);
            ++stats.analyses;
            stats.analysisSeconds += Seconds(start);
        }
        const auto numeric = Clock::now();
        kept->factorize(matrix);
        stats.factorSeconds += Seconds(numeric);
        ++stats.factorisations;
        return kept->info() == Eigen::Success;
    }
};

FillPressureSolver::FillPressureSolver() : impl_(std::make_unique<Impl>()) {}
FillPressureSolver::~FillPressureSolver() = default;

const FillSolveStats& FillPressureSolver::Stats() const { return impl_->stats; }
void FillPressureSolver::SetTolerance(double relativeResidual) { impl_->tolerance = relativeResidual; }
void FillPressureSolver::SetRefactorIterations(int32_t iterations) { impl_->refactorIterations = iterations; }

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
    m.last = Eigen::VectorXd::Zero(n);
    m.diagonal = Eigen::VectorXd::Zero(n);
}

FillSolveStatus FillPressureSolver::Solve(const FlowModel& model, const std::vector<uint8_t>& filled, int32_t inlet,
                                          double inflow, std::vector<double>& pressure)
{
    Impl& m = *impl_;
    const auto start = Clock::now();
    const int32_t n = model.nodeCount;
    double* values = m.matrix.valuePtr();
    std::fill(values, values + m.matrix.nonZeros(), 0.0);

    for (size_t k = 0; k < model.segments.size(); ++k) {
        const FeedSegment& s = model.segments[k];
        const bool fa = filled[static_cast<size_t>(s.a)] != 0, fb = filled[static_cast<size_t>(s.b)] != 0;
        if (!fa && !fb)
            continue;
        const double c = s.conductance;
        if (fa)
            values[m.segmentSlots[k * 4 + 0]] += c;
        if (fb)
            values[m.segmentSlots[k * 4 + 3]] += c;
        if (fa && fb) {
            values[m.segmentSlots[k * 4 + 1]] -= c;
            values[m.segmentSlots[k * 4 + 2]] -= c;
        }
    }
    for (size_t k = 0; k < model.elements.size(); ++k) {
        const MidplaneElement& e = model.elements[k];
        const bool f[3] = {filled[static_cast<size_t>(e.nodes[0])] != 0, filled[static_cast<size_t>(e.nodes[1])] != 0,
                           filled[static_cast<size_t>(e.nodes[2])] != 0};
        if (!f[0] && !f[1] && !f[2])
            continue;
        const double c = e.conductance;
        for (int i = 0; i < 3; ++i) {
            if (!f[i])
                continue;
            for (int j = 0; j < 3; ++j)
                if (f[j])
                    values[m.elementSlots[k * 9 + static_cast<size_t>(i * 3 + j)]] += c * e.stiffness[i * 3 + j];
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        double& d = values[m.diagonalSlots[static_cast<size_t>(i)]];
        if (!filled[static_cast<size_t>(i)])
            d = 1.0;
        m.diagonal[i] = d;
    }

    Eigen::VectorXd b = Eigen::VectorXd::Zero(n);
    b[inlet] = inflow;
    ++m.stats.solves;

    auto finish = [&](const Eigen::VectorXd& x) {
        for (int32_t i = 0; i < n; ++i)
            if (!std::isfinite(x[i])) {
                m.stats.solveSeconds += Seconds(start);
                return FillSolveStatus::Failed;
            }
        pressure.assign(static_cast<size_t>(n), 0.0);
        for (int32_t i = 0; i < n; ++i)
            if (filled[static_cast<size_t>(i)])
                pressure[static_cast<size_t>(i)] = x[i];
        m.last = x;
        m.stats.solveSeconds += Seconds(start);
        return FillSolveStatus::Ok;
    };
    auto direct = [&](bool fresh) {
        if (!m.Factorise(fresh)) {
            m.haveFactor = false;
            m.stats.solveSeconds += Seconds(start);
            return FillSolveStatus::NotFactorable;
        }
        m.haveFactor = true;
        m.refactorNext = false;
        m.filledAtFactor = filled;
        Eigen::VectorXd x = m.kept->solve(b);
        if (m.kept->info() != Eigen::Success) {
            m.stats.solveSeconds += Seconds(start);
            return FillSolveStatus::Failed;
        }
        return finish(x);
    };

    if (m.mode == FillSolveMode::Fresh)
        return direct(true);
    if (m.mode == FillSolveMode::Refactor || !m.haveFactor || m.refactorNext)
        return direct(false);

    // Conjugate gradients from the last solution, preconditioned by the kept factor; nodes filled
    // since then are scaled by their diagonal.
    auto precondition = [&](const Eigen::VectorXd& r, Eigen::VectorXd& z) {
        z = m.kept->solve(r);
        for (int32_t i = 0; i < n; ++i)
            if (!m.filledAtFactor[static_cast<size_t>(i)] && filled[static_cast<size_t>(i)])
                z[i] = r[i] / m.diagonal[i];
    };
    Eigen::VectorXd x = m.last;
    for (int32_t i = 0; i < n; ++i)
        if (!filled[static_cast<size_t>(i)])
            x[i] = 0.0;
    Eigen::VectorXd r = b - m.matrix * x;
    const double bnorm = b.norm();
    const double goal = m.tolerance * bnorm;
    Eigen::VectorXd z, p, q;
    precondition(r, z);
    p = z;
    double rz = r.dot(z);
    int32_t it = 0;
    bool converged = r.norm() <= goal;
    while (!converged && it < m.maxIterations) {
        q = m.matrix * p;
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
        precondition(r, z);
        const double rzNew = r.dot(z);
        p = z + (rzNew / rz) * p;
        rz = rzNew;
    }
    m.stats.iterations += it;
    if (!converged)
        return direct(false);
    if (it > m.refactorIterations)
        m.refactorNext = true;
    return finish(x);
}
