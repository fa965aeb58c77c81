// The fill's pressure solves: the kept factor through SparseCholesky, the reference through Eigen.
#include "flow25d/FillPressureSolver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <numeric>

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <tbb/parallel_for.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "flow25d/FlowModel.h"
#include "flow25d/PassBlocks.h"
#include "flow25d/SmallLdlt.h"
#include "flow25d/SparseCholesky.h"
#include "flow25d/SupernodalCholesky.h"

namespace {

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int32_t>;
using Ldlt = Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int32_t>>;
using Clock = std::chrono::steady_clock;

/// Conductances that differ by rounding only (a melt of constant viscosity recomputes them every
/// iteration) are the same conductance: the matrix keeps them within a 1e-12 share.
bool Same(double now, double assembled) { return std::fabs(now - assembled) <= 1e-12 * std::fabs(assembled); }

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

/// Rows of a product per task: fixed, so that sums over the tasks add up in the same order
/// whatever the thread count.
constexpr size_t kRowBlock = 4096;

/// value(i) for each i < count with keep(i), in order of i: counted per block side by side, then
/// written where each block's count puts it.
template <class Keep, class Value>
void Compact(size_t count, const Keep& keep, const Value& value, std::vector<int32_t>& out, std::vector<size_t>& counts)
{
    out.clear();
    const size_t blocks = (count + kPassBlock - 1) / kPassBlock;
    if (blocks <= 1) {
        for (size_t i = 0; i < count; ++i)
            if (keep(i))
                out.push_back(value(i));
        return;
    }
    counts.assign(blocks + 1, 0);
    tbb::parallel_for(size_t(0), blocks, [&](size_t block) {
        size_t kept = 0;
        for (size_t i = block * kPassBlock, end = std::min(count, i + kPassBlock); i < end; ++i)
            kept += keep(i) ? 1 : 0;
        counts[block + 1] = kept;
    });
    std::partial_sum(counts.begin(), counts.end(), counts.begin());
    out.resize(counts[blocks]);
    tbb::parallel_for(size_t(0), blocks, [&](size_t block) {
        size_t at = counts[block];
        for (size_t i = block * kPassBlock, end = std::min(count, i + kPassBlock); i < end; ++i)
            if (keep(i))
                out[at++] = value(i);
    });
}

} // namespace

struct FillPressureSolver::Impl {
    FillSolveMode mode = FillSolveMode::Incremental;
    /// Whole model, symmetric, both triangles; unfilled rows hold 1 on the diagonal.
    SparseMatrix matrix;
    /// Value slots: 4 per segment (aa, ab, ba, bb), 9 per element (row by row); diagonal per node.
    std::vector<int32_t> segmentSlots;
    std::vector<int32_t> elementSlots;
    std::vector<int32_t> diagonalSlots;
    /// Per entry of the model's node-element lists, the node's corner in that element.
    std::vector<uint8_t> nodeElementCorner;
    /// The kept factor covers the whole model, analysed once; unfilled nodes are identity rows in
    /// it, and nodes filled since its factorisation are added to it row by row.
    SparseCholesky kept;
    /// Lower triangle of the whole model's pattern, and each entry's slot in `matrix`.
    std::vector<int32_t> lowerOuter, lowerInner, lowerSource;
    /// Lower triangle over the filled nodes (identity elsewhere), as factorised.
    std::vector<int32_t> subsetOuter, subsetInner;
    std::vector<double> subsetValues;
    std::vector<uint8_t> inFactor;
    /// What the matrix holds: per element and segment the conductance and the filled corners (bits)
    /// it was assembled with, and the filled nodes.
    std::vector<double> elementConductance, segmentConductance;
    std::vector<uint8_t> elementMask, segmentMask, assembledFilled;
    std::vector<int32_t> changed;
    /// Per element, the solve count when it was last listed as changed (lists each once).
    std::vector<int32_t> elementSeen;
    /// Whether a conductance the kept factor was made with changed since: until then the factor
    /// with its added rows is the matrix itself.
    bool drifted = true;
    std::vector<int32_t> addNodes, addStart, addRows;
    std::vector<double> addValues;
    /// Reference: the filled submatrix, its nodes, and a fresh factorisation.
    std::vector<int32_t> freshNodes, freshPlace;
    SparseMatrix freshSub;
    std::unique_ptr<Ldlt> fresh;
    bool haveFactor = false;
    bool refactorNext = true;
    Eigen::VectorXd last;  ///< last solution
    /// Per node, the diagonal the kept factor's row was made with.
    Eigen::VectorXd referenceDiagonal;
    /// Per node, sqrt(reference / current diagonal) for this solve, and the scaled residual.
    Eigen::VectorXd unscale, scaledResidual;
    /// Filled nodes of the current solve in node order; the iterations run over these only, and
    /// the solve vectors hold 0 at every other node.
    std::vector<int32_t> filledNodes;
    // Solve buffers, kept across solves.
    Eigen::VectorXd bVec, xVec, rVec, zVec, pVec, qVec;
    std::vector<double> blockSums;
    std::vector<size_t> passCounts;
    /// Residual of the CG solve as a share of the inflow. The fill step takes front nodes whose
    /// times to fill tie within a 1e-5 share together, so the mirror-image nodes of a symmetric
    /// model stay paired at this tolerance, and the pressures stay within 1e-6 of exact solves.
    double tolerance = 1e-8;
    /// Residual up to which a solve with a factor that is the matrix itself is taken (the looser of
    /// this and the tolerance): it is as exact as a fresh factorisation, whose rounding on a large
    /// model can exceed a tight tolerance.
    double factorCheck = 1e-9;
    /// Whether the last solve assembled the matrix afresh: with conductances that move, the next
    /// one will too, and then one pass over the elements both finds the drift and assembles.
    bool lastAfresh = false;
    /// The next solve refactorises once the iterations since the factorisation have done more
    /// than `refactorShare` times its work (multiply-adds, counted, not timed, so a run gives the
    /// same results on any machine), or one solve took more than `refactorIterations`. Solve work
    /// runs slower per unit than factorisation work (it is memory-bound). With solves run to the
    /// tolerance above, shares from 0.5 to 2 cost the same on the 50k plate; the larger one saves
    /// factorisations, which take most of the time on larger models.
    int32_t refactorIterations = 60;
    double refactorShare = 2.0;
    double workSinceFactor = 0.0;
    int32_t maxIterations = 300;
    /// Filled share of the model at which the kept factor takes a new order with the filled nodes
    /// first (see ReorderFirst), once. It costs an ordering and a factorisation and grows the factor
    /// (the front becomes a dense block of it), which slows the solves after it; on the 200k plate
    /// one at three quarters saved most (a third of the row work for a tenth more solve time),
    /// more of them or earlier ones less.
    double reorderShare = 0.75;
    bool reordered = false;
    /// Smaller models keep their first order: there the solves' share of the work is larger than
    /// the rows', and the larger factor of a new order costs more than it saves (12k plate).
    int32_t reorderFrom = 16384;
    /// Per element, the conductance the kept factor was made with (0 until first seen since).
    std::vector<double> factorConductance;
    /// The elements that joined last relax fastest: those whose conductance moved by more than
    /// this share (in the logarithm) since the factorisation make up a band near the front, which
    /// the preconditioner solves exactly around the kept factor's solve. With solves stopped at the
    /// tolerance above, a narrower band pays: it costs a factorisation of its own every solve, and
    /// under a thermal fill, where every conductance moves, 0.01 took a band of an eighth of the
    /// 50k plate for a few iterations fewer (0.03 saved 15 % of the solve time there, and lost
    /// nothing on the Cross law).
    double bandDrift = 0.03;
    std::vector<int32_t> bandNodes, bandPlace;
    /// Per node, its place in the kept factor's elimination order: the band is factorised in that
    /// order, which keeps its fill low without an ordering of its own each solve.
    std::vector<int32_t> eliminationRank;
    std::vector<std::pair<int32_t, double>> bandColumn;
    std::vector<int32_t> bandOuter, bandInner;
    std::vector<double> bandEntries;
    SmallLdlt band;
    Eigen::VectorXd bandRhs, bandValues;
    /// Conductances that drift (Cross law, thermal) factorise the filled part afresh every solve,
    /// by supernodes, over an analysed set of nodes: the filled ones and those up to
    /// `exactMargin` couplings ahead of them, so that one analysis serves the steps until the
    /// front leaves it (unfilled nodes are identity rows of the matrix).
    SupernodalCholesky exact;
    bool exactMode = false;
    /// At least 1: the residual check reads the solution at the filled nodes' neighbours.
    /// Fourteen: 24 analyses instead of six's 57 on the 50k plate for 4 % more entries, a few
    /// percent faster there and 10-15 MB less at the peak (measured); on the 12k plate ~2 % slower.
    int32_t exactMargin = 14;
    /// The choice between the two, at the end of each of the kept factor's cycles under drift, by
    /// counted work in units of the supernodal factorisation's multiply-adds. On one thread on the
    /// 50k plate's part those run at ~0.25 ns (36 M in ~9 ms), the kept factorisation's at ~0.9 ns
    /// (39 M in 31-43 ms) and a sparse solve's at ~1.2 ns (memory-bound); an analysis costs ~36
    /// units per entry, shared by the twenty or so solves it serves.
    double simplicialWeight = 3.5, solveWeight = 5.0, analysisWeight = 36.0, solvesPerAnalysis = 16.0;
    int32_t solvesSinceFactor = 0;
    /// The whole model's nested dissection, worked out once: its restriction to a filled part
    /// costs an eighth less work than the kept order's (36 against 41 M on the 50k plate's part),
    /// and its balanced tree gives subtrees to run side by side.
    std::vector<int32_t> exactOrderWhole;
    /// Per node its index in the analysed set (-1 outside), and per index its node.
    std::vector<int32_t> exactIndex, exactNodes;
    std::vector<int32_t> exactOuter, exactInner, exactSource, exactOrder;
    std::vector<double> exactValues, exactRhs;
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

    /// Factorises the kept factor over the filled nodes, identity elsewhere.
    bool FactoriseKept(const std::vector<uint8_t>& filled)
    {
        const auto start = Clock::now();
        const size_t n = filled.size();
        const double* mv = matrix.valuePtr();
        subsetOuter.assign(n + 1, 0);
        subsetInner.clear();
        subsetValues.clear();
        for (size_t j = 0; j < n; ++j) {
            if (!filled[j]) {
                subsetInner.push_back(static_cast<int32_t>(j));
                subsetValues.push_back(1.0);
            } else {
                for (int32_t k = lowerOuter[j]; k < lowerOuter[j + 1]; ++k)
                    if (filled[static_cast<size_t>(lowerInner[static_cast<size_t>(k)])]) {
                        subsetInner.push_back(lowerInner[static_cast<size_t>(k)]);
                        subsetValues.push_back(mv[lowerSource[static_cast<size_t>(k)]]);
                    }
            }
            subsetOuter[j + 1] = static_cast<int32_t>(subsetInner.size());
        }
        const bool ok = kept.FactoriseSubset(subsetOuter.data(), subsetInner.data(), subsetValues.data());
        stats.factorSeconds += Seconds(start);
        ++stats.factorisations;
        workSinceFactor = 0.0;
        solvesSinceFactor = 0;
        drifted = false;
        if (!ok)
            return false;
        stats.factorEntries += kept.FactorEntries();
        inFactor = filled;
        factorConductance = elementConductance;
        for (size_t j = 0; j < n; ++j)
            if (filled[j])
                referenceDiagonal[static_cast<Eigen::Index>(j)] = mv[diagonalSlots[j]];
        return true;
    }

    /// Adds the filled nodes not yet in the kept factor, each with its couplings to those already
    /// in and to each other, in one batch.
    bool AddFilled(const std::vector<int32_t>& live)
    {
        const int32_t* mo = matrix.outerIndexPtr();
        const int32_t* mi = matrix.innerIndexPtr();
        const double* mv = matrix.valuePtr();
        Compact(
            live.size(), [&](size_t at) { return !inFactor[static_cast<size_t>(live[at])]; },
            [&](size_t at) { return live[at]; }, addNodes, passCounts);
        for (int32_t node : addNodes)
            inFactor[static_cast<size_t>(node)] = 2;  // joining in this batch
        if (addNodes.empty())
            return true;
        addStart.assign(1, 0);
        addRows.clear();
        addValues.clear();
        for (int32_t node : addNodes) {
            for (int32_t k = mo[node]; k < mo[node + 1]; ++k) {
                const int32_t r = mi[k];
                if (r == node || (inFactor[static_cast<size_t>(r)] && mv[k] != 0.0)) {
                    addRows.push_back(r);
                    addValues.push_back(mv[k]);
                }
            }
            addStart.push_back(static_cast<int32_t>(addRows.size()));
        }
        const bool ok = kept.AddRows(static_cast<int32_t>(addNodes.size()), addNodes.data(), addStart.data(),
                                     addRows.data(), addValues.data());
        for (int32_t node : addNodes) {
            inFactor[static_cast<size_t>(node)] = ok ? 1 : 0;
            referenceDiagonal[node] = mv[diagonalSlots[static_cast<size_t>(node)]];
        }
        if (ok)
            stats.rowsAdded += static_cast<int64_t>(addNodes.size());
        return ok;
    }

    /// Chooses the band among the listed elements and factorises the matrix over its nodes, the
    /// nodes around it held. False when there is none (or it cannot be factorised).
    template <class ElementAt>
    bool BuildBand(const FlowModel& model, size_t elementCount, ElementAt elementAt)
    {
        for (int32_t v : bandNodes)
            bandPlace[static_cast<size_t>(v)] = -1;
        bandNodes.clear();
        if (bandDrift <= 0.0)
            return false;
        const auto start = Clock::now();
        struct Timed {
            FillSolveStats& stats;
            Clock::time_point start;
            std::vector<int32_t>& nodes;
            ~Timed() { stats.bandSeconds += Seconds(start); stats.bandNodes += static_cast<int64_t>(nodes.size()); }
        } timed{stats, start, bandNodes};
        // Compared as a ratio: a logarithm per element and solve costs more than the band saves.
        const double above = std::exp(bandDrift), below = std::exp(-bandDrift);
        bandPlace.resize(static_cast<size_t>(model.nodeCount), -1);
        for (size_t listed = 0; listed < elementCount; ++listed) {
            const size_t k = elementAt(listed);
            const uint8_t bits = elementMask[k];
            if (bits == 0)
                continue;
            double& reference = factorConductance[k];
            if (!(reference > 0.0)) {
                reference = elementConductance[k];
                continue;
            }
            const double ratio = elementConductance[k] / reference;
            if (ratio <= above && ratio >= below)
                continue;
            for (int c = 0; c < 3; ++c) {
                const int32_t v = model.elements[k].nodes[static_cast<size_t>(c)];
                if ((bits & (1 << c)) && bandPlace[static_cast<size_t>(v)] < 0) {
                    bandPlace[static_cast<size_t>(v)] = static_cast<int32_t>(bandNodes.size());
                    bandNodes.push_back(v);
                }
            }
        }
        if (bandNodes.empty())
            return false;
        if (!EnsureRank()) {
            bandDrift = 0.0;  // no order to factorise the band in: go without
            return false;
        }
        std::sort(bandNodes.begin(), bandNodes.end(), [&](int32_t a, int32_t b) {
            return eliminationRank[static_cast<size_t>(a)] < eliminationRank[static_cast<size_t>(b)];
        });
        for (size_t c = 0; c < bandNodes.size(); ++c)
            bandPlace[static_cast<size_t>(bandNodes[c])] = static_cast<int32_t>(c);
        const int32_t* mo = matrix.outerIndexPtr();
        const int32_t* mi = matrix.innerIndexPtr();
        const double* mv = matrix.valuePtr();
        const int32_t count = static_cast<int32_t>(bandNodes.size());
        // Upper triangle in compressed columns, straight from the matrix's columns.
        bandOuter.assign(static_cast<size_t>(count) + 1, 0);
        bandInner.clear();
        bandEntries.clear();
        for (int32_t c = 0; c < count; ++c) {
            const int32_t node = bandNodes[static_cast<size_t>(c)];
            bandColumn.clear();
            for (int32_t k = mo[node]; k < mo[node + 1]; ++k) {
                const int32_t place = bandPlace[static_cast<size_t>(mi[k])];
                if (place >= 0 && place <= c)
                    bandColumn.emplace_back(place, mv[k]);
            }
            std::sort(bandColumn.begin(), bandColumn.end());
            for (const auto& [row, value] : bandColumn) {
                bandInner.push_back(row);
                bandEntries.push_back(value);
            }
            bandOuter[static_cast<size_t>(c) + 1] = static_cast<int32_t>(bandInner.size());
        }
        if (!band.Factorise(count, bandOuter, bandInner, bandEntries))
            return false;
        bandRhs.resize(count);
        bandValues.resize(count);
        return true;
    }

    /// y += R (A_BB)⁻¹ Rᵀ (r − A y) over the band B; returns the change of r·y.
    double BandCorrect(const double* r, double* y)
    {
        const int32_t* mo = matrix.outerIndexPtr();
        const int32_t* mi = matrix.innerIndexPtr();
        const double* mv = matrix.valuePtr();
        const Eigen::Index count = static_cast<Eigen::Index>(bandNodes.size());
        for (Eigen::Index c = 0; c < count; ++c) {
            const int32_t i = bandNodes[static_cast<size_t>(c)];
            double sum = 0.0;
            for (int32_t k = mo[i]; k < mo[i + 1]; ++k)
                sum += mv[k] * y[mi[k]];
            bandRhs[c] = r[i] - sum;
        }
        band.Solve(bandRhs.data());
        double ry = 0.0;
        for (Eigen::Index c = 0; c < count; ++c) {
            const int32_t i = bandNodes[static_cast<size_t>(c)];
            y[i] += bandRhs[c];
            ry += r[i] * bandRhs[c];
        }
        return ry;
    }

    /// |b − A x| over the filled rows, in fixed blocks side by side: the same sum whatever the threads.
    double Residual(const std::vector<int32_t>& live, const Eigen::VectorXd& b, const Eigen::VectorXd& x) const
    {
        const int32_t* mo = matrix.outerIndexPtr();
        const int32_t* mi = matrix.innerIndexPtr();
        const double* mv = matrix.valuePtr();
        return std::sqrt(tbb::parallel_deterministic_reduce(
            tbb::blocked_range<size_t>(0, live.size(), kRowBlock), 0.0,
            [&](const tbb::blocked_range<size_t>& rows, double sum) {
                for (size_t listed = rows.begin(); listed != rows.end(); ++listed) {
                    const int32_t i = live[listed];
                    double ax = 0.0;
                    for (int32_t k = mo[i]; k < mo[i + 1]; ++k)
                        ax += mv[k] * x[mi[k]];
                    sum += (b[i] - ax) * (b[i] - ax);
                }
                return sum;
            },
            std::plus<>()));
    }

    /// Whether factorising afresh every solve costs less than the kept factor's last cycle did
    /// per solve (its iterations and its factorisation), by counted work.
    bool ExactCheaper(const std::vector<int32_t>& live)
    {
        if (solvesSinceFactor == 0 || !AnalyseExact(live))
            return false;
        const double keptCost = (solveWeight * workSinceFactor + simplicialWeight * kept.FactorWork()) / solvesSinceFactor;
        const double fresh = exact.FactorWork() + solveWeight * exact.SolveWork() +
                             analysisWeight * static_cast<double>(exactSource.size()) / solvesPerAnalysis;
        return fresh < keptCost;
    }

    /// Per node its place in the kept factor's order (for the band).
    bool EnsureRank()
    {
        if (eliminationRank.size() == static_cast<size_t>(matrix.rows()))
            return true;
        std::vector<int32_t> order;
        if (!kept.Order(order) || order.size() != static_cast<size_t>(matrix.rows()))
            return false;
        eliminationRank.resize(order.size());
        for (size_t k = 0; k < order.size(); ++k)
            eliminationRank[static_cast<size_t>(order[k])] = static_cast<int32_t>(k);
        return true;
    }

    /// Analyses the filled nodes and those up to the margin ahead of them, in the whole model's
    /// nested dissection.
    bool AnalyseExact(const std::vector<int32_t>& live)
    {
        const auto start = Clock::now();
        if (exactOrderWhole.size() != static_cast<size_t>(matrix.rows())) {
            SupernodalCholesky whole;
            if (whole.Analyse(static_cast<int32_t>(matrix.rows()), lowerOuter.data(), lowerInner.data()) !=
                SupernodalStatus::Ok)
                return false;
            exactOrderWhole = whole.Order();
        }
        const int32_t* mo = matrix.outerIndexPtr();
        const int32_t* mi = matrix.innerIndexPtr();
        const size_t n = static_cast<size_t>(matrix.rows());
        exactIndex.assign(n, -1);
        exactNodes.assign(live.begin(), live.end());
        for (int32_t v : live)
            exactIndex[static_cast<size_t>(v)] = 0;
        for (int32_t ring = 0, from = 0; ring < exactMargin; ++ring) {
            const int32_t to = static_cast<int32_t>(exactNodes.size());
            for (int32_t at = from; at < to; ++at)
                for (int32_t k = mo[exactNodes[static_cast<size_t>(at)]]; k < mo[exactNodes[static_cast<size_t>(at)] + 1]; ++k)
                    if (exactIndex[static_cast<size_t>(mi[k])] < 0) {
                        exactIndex[static_cast<size_t>(mi[k])] = 0;
                        exactNodes.push_back(mi[k]);
                    }
            from = to;
        }
        // In the order: one pass over it picks the set's nodes.
        exactNodes.clear();
        for (int32_t v : exactOrderWhole)
            if (exactIndex[static_cast<size_t>(v)] >= 0)
                exactNodes.push_back(v);
        const int32_t count = static_cast<int32_t>(exactNodes.size());
        for (int32_t c = 0; c < count; ++c)
            exactIndex[static_cast<size_t>(exactNodes[static_cast<size_t>(c)])] = c;
        exactOuter.assign(1, 0);
        exactInner.clear();
        exactSource.clear();
        for (int32_t c = 0; c < count; ++c) {
            const int32_t v = exactNodes[static_cast<size_t>(c)];
            for (int32_t k = mo[v]; k < mo[v + 1]; ++k) {
                const int32_t r = exactIndex[static_cast<size_t>(mi[k])];
                if (r >= c) {
                    exactInner.push_back(r);
                    exactSource.push_back(k);
                }
            }
            exactOuter.push_back(static_cast<int32_t>(exactInner.size()));
        }
        exactOrder.resize(static_cast<size_t>(count));
        std::iota(exactOrder.begin(), exactOrder.end(), 0);
        const bool ok = exact.Analyse(count, exactOuter.data(), exactInner.data(), exactOrder.data()) == SupernodalStatus::Ok;
        ++stats.analyses;
        stats.analysisSeconds += Seconds(start);
        return ok;
    }

    /// x = A⁻¹ b by a factorisation of the filled part afresh; false when it cannot be made.
    bool SolveExact(const std::vector<int32_t>& live, const Eigen::VectorXd& b, Eigen::VectorXd& x)
    {
        std::atomic<bool> covered{exactIndex.size() == static_cast<size_t>(matrix.rows())};
        if (covered)
            ForBlocks(live.size(), [&](size_t begin, size_t end) {
                for (size_t at = begin; at < end; ++at)
                    if (exactIndex[static_cast<size_t>(live[at])] < 0) {
                        covered = false;
                        return;
                    }
            });
        if (!covered && !AnalyseExact(live))
            return false;
        const auto start = Clock::now();
        const double* mv = matrix.valuePtr();
        exactValues.resize(exactSource.size());
        ForBlocks(exactSource.size(), [&](size_t begin, size_t end) {
            for (size_t e = begin; e < end; ++e)
                exactValues[e] = mv[exactSource[e]];
        });
        const size_t count = exactNodes.size();
        exactRhs.resize(count);
        ForBlocks(count, [&](size_t begin, size_t end) {
            for (size_t c = begin; c < end; ++c)
                exactRhs[c] = b[exactNodes[c]];
        });
        // The forward elimination goes with the factorisation, over each front while it is in cache.
        const bool ok = exact.Factorise(exactValues.data(), exactRhs.data()) == SupernodalStatus::Ok;
        ++stats.factorisations;
        ++stats.exactSolves;
        stats.factorSeconds += Seconds(start);
        if (!ok)
            return false;
        stats.factorEntries += exact.FactorEntries();
        const auto t0 = Clock::now();
        exact.SolveFactorised(exactRhs.data());
        ForBlocks(count, [&](size_t begin, size_t end) {
            for (size_t c = begin; c < end; ++c)
                x[exactNodes[c]] = exactRhs[c];
        });
        stats.keptSolveSeconds += Seconds(t0);
        return true;
    }

    /// The reference: a new analysis and factorisation of the filled submatrix, by another library.
    bool SolveFresh(const std::vector<uint8_t>& filled, const Eigen::VectorXd& b, Eigen::VectorXd& x)
    {
        const auto start = Clock::now();
        const int32_t n = static_cast<int32_t>(filled.size());
        freshNodes.clear();
        freshPlace.assign(static_cast<size_t>(n), -1);
        for (int32_t i = 0; i < n; ++i)
            if (filled[static_cast<size_t>(i)]) {
                freshPlace[static_cast<size_t>(i)] = static_cast<int32_t>(freshNodes.size());
                freshNodes.push_back(i);
            }
        const int32_t m = static_cast<int32_t>(freshNodes.size());
        std::vector<Eigen::Triplet<double, int32_t>> entries;
        const int32_t* mo = matrix.outerIndexPtr();
        const int32_t* mi = matrix.innerIndexPtr();
        const double* mv = matrix.valuePtr();
        for (int32_t c = 0; c < m; ++c) {
            const int32_t node = freshNodes[static_cast<size_t>(c)];
            for (int32_t k = mo[node]; k < mo[node + 1]; ++k) {
                const int32_t place = freshPlace[static_cast<size_t>(mi[k])];
                if (place >= c)
                    entries.emplace_back(place, c, mv[k]);
            }
        }
        freshSub.resize(m, m);
        freshSub.setFromTriplets(entries.begin(), entries.end());
        fresh = std::make_unique<Ldlt>();
        fresh->compute(freshSub);
        ++stats.analyses;
        ++stats.factorisations;
        stats.factorSeconds += Seconds(start);
        if (fresh->info() != Eigen::Success)
            return false;
        stats.factorEntries += static_cast<double>(fresh->matrixL().nestedExpression().nonZeros());
        Eigen::VectorXd sub(m);
        for (int32_t c = 0; c < m; ++c)
            sub[c] = b[freshNodes[static_cast<size_t>(c)]];
        const Eigen::VectorXd y = fresh->solve(sub);
        for (int32_t c = 0; c < m; ++c)
            x[freshNodes[static_cast<size_t>(c)]] = y[c];
        return true;
    }
};

FillPressureSolver::FillPressureSolver() : impl_(std::make_unique<Impl>()) {}
FillPressureSolver::~FillPressureSolver() = default;

const FillSolveStats& FillPressureSolver::Stats() const { return impl_->stats; }

void FillPressureSolver::SetTolerance(double share) { impl_->tolerance = share; }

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
    m.nodeElementCorner.resize(model.nodeElements.size());
    for (int32_t i = 0; i < n; ++i)
        for (int32_t a = model.nodeElementStart[static_cast<size_t>(i)]; a < model.nodeElementStart[static_cast<size_t>(i) + 1];
             ++a) {
            const auto& v = model.elements[static_cast<size_t>(model.nodeElements[static_cast<size_t>(a)])].nodes;
            m.nodeElementCorner[static_cast<size_t>(a)] = static_cast<uint8_t>(v[0] == i ? 0 : (v[1] == i ? 1 : 2));
        }
    for (int32_t i = 0; i < n; ++i)
        m.matrix.valuePtr()[m.diagonalSlots[static_cast<size_t>(i)]] = 1.0;
    m.last = Eigen::VectorXd::Zero(n);
    for (Eigen::VectorXd* v : {&m.xVec, &m.rVec, &m.zVec, &m.pVec, &m.qVec, &m.referenceDiagonal, &m.unscale,
                               &m.scaledResidual})
        v->setZero(n);

    // The whole model's lower triangle, analysed once: every filled set is part of its pattern.
    const auto start = Clock::now();
    m.lowerOuter.assign(static_cast<size_t>(n) + 1, 0);
    for (int32_t j = 0; j < n; ++j) {
        for (int32_t k = outer[static_cast<size_t>(j)]; k < outer[static_cast<size_t>(j) + 1]; ++k)
            if (inner[k] >= j) {
                m.lowerInner.push_back(inner[k]);
                m.lowerSource.push_back(k);
            }
        m.lowerOuter[static_cast<size_t>(j) + 1] = static_cast<int32_t>(m.lowerInner.size());
    }
    m.inFactor.assign(static_cast<size_t>(n), 0);
    m.assembledFilled.assign(static_cast<size_t>(n), 0);
    m.elementConductance.assign(model.elements.size(), 0.0);
    m.factorConductance.assign(model.elements.size(), 0.0);
    m.elementMask.assign(model.elements.size(), 0);
    m.elementSeen.assign(model.elements.size(), -1);
    m.segmentConductance.assign(model.segments.size(), 0.0);
    m.segmentMask.assign(model.segments.size(), 0);
    if (mode != FillSolveMode::Fresh) {
        m.kept.SetModifiable(true);
        m.kept.SetLast(model.inlet >= 0 && model.inlet < n ? model.inlet : -1);
        m.kept.Analyse(n, m.lowerOuter.data(), m.lowerInner.data(), false);
        ++m.stats.analyses;
    }
    m.stats.analysisSeconds += Seconds(start);
}

FillSolveStatus FillPressureSolver::Solve(const FlowModel& model, const std::vector<uint8_t>& filled, int32_t inlet,
                                          double inflow, std::vector<double>& pressure,
                                          const std::vector<int32_t>* elements, bool elementsStill)
{
    Impl& m = *impl_;
    const auto start = Clock::now();
    const int32_t n = model.nodeCount;
    double* values = m.matrix.valuePtr();
    // Only pairs of filled nodes ever hold values, and the filled set only grows. Between solves
    // most conductances often stand still (always for a Newtonian melt): then only the elements
    // whose conductance or filled corners changed are taken out and put back in. When most of them
    // changed, clearing the filled columns and assembling afresh is cheaper.
    const size_t elementCount = elements ? elements->size() : model.elements.size();
    auto elementAt = [&](size_t listed) { return elements ? static_cast<size_t>((*elements)[listed]) : listed; };
    auto mask = [&](const std::array<int32_t, 3>& v) {
        return static_cast<uint8_t>((filled[static_cast<size_t>(v[0])] ? 1 : 0) | (filled[static_cast<size_t>(v[1])] ? 2 : 0) |
                                    (filled[static_cast<size_t>(v[2])] ? 4 : 0));
    };
    m.changed.clear();
    const bool guessAfresh = m.lastAfresh && !elementsStill;
    if (guessAfresh) {
        // Assembled below, in the same pass that finds the drift.
    } else if (elementsStill && m.stats.solves > 0) {
        // Only the corners filled since change the matrix: the elements around them.
        for (int32_t i = 0; i < n; ++i) {
            if (!filled[static_cast<size_t>(i)] || m.assembledFilled[static_cast<size_t>(i)])
                continue;
            for (int32_t a = model.nodeElementStart[static_cast<size_t>(i)];
                 a < model.nodeElementStart[static_cast<size_t>(i) + 1]; ++a) {
                const int32_t k = model.nodeElements[static_cast<size_t>(a)];
                const MidplaneElement& e = model.elements[static_cast<size_t>(k)];
                if (m.elementSeen[static_cast<size_t>(k)] != m.stats.solves && mask(e.nodes) != m.elementMask[static_cast<size_t>(k)]) {
                    m.elementSeen[static_cast<size_t>(k)] = m.stats.solves;
                    m.changed.push_back(k);
                }
            }
        }
    } else {
        for (size_t listed = 0; listed < elementCount; ++listed) {
            const size_t k = elementAt(listed);
            const MidplaneElement& e = model.elements[k];
            const bool drifted = !Same(e.conductance, m.elementConductance[k]) && m.elementMask[k] != 0;
            if (drifted || mask(e.nodes) != m.elementMask[k])
                m.changed.push_back(static_cast<int32_t>(k));
            m.drifted = m.drifted || drifted;
        }
    }
    const bool afresh = guessAfresh || m.changed.size() * 4 > elementCount;
    m.lastAfresh = afresh;
    auto addElement = [&](size_t k, double c, uint8_t bits) {
        const MidplaneElement& e = model.elements[k];
        const int32_t* slot = m.elementSlots.data() + k * 9;
        for (int i = 0; i < 3; ++i) {
            if (!(bits & (1 << i)))
                continue;
            for (int j = 0; j < 3; ++j)
                if (bits & (1 << j))
                    values[slot[i * 3 + j]] += c * e.stiffness[i * 3 + j];
        }
    };
    auto addSegment = [&](size_t k, double c, uint8_t bits) {
        const int32_t* slot = m.segmentSlots.data() + k * 4;
        if (bits & 1)
            values[slot[0]] += c;
        if (bits & 2)
            values[slot[3]] += c;
        if (bits == 3) {
            values[slot[1]] -= c;
            values[slot[2]] -= c;
        }
    };
    Compact(
        static_cast<size_t>(n), [&](size_t i) { return filled[i] != 0; }, [](size_t i) { return static_cast<int32_t>(i); },
        m.filledNodes, m.passCounts);
    if (!afresh)
        ForBlocks(m.filledNodes.size(), [&](size_t begin, size_t end) {
            for (size_t at = begin; at < end; ++at) {
                const size_t i = static_cast<size_t>(m.filledNodes[at]);
                if (!m.assembledFilled[i])
                    values[m.diagonalSlots[i]] = 0.0;  // its column held the 1 alone
            }
        });
    if (afresh) {
        const int32_t* outerOf = m.matrix.outerIndexPtr();
        tbb::parallel_for(tbb::blocked_range<size_t>(0, m.filledNodes.size(), 4096), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t at = range.begin(); at != range.end(); ++at) {
                const int32_t i = m.filledNodes[at];
                std::fill(values + outerOf[i], values + outerOf[i + 1], 0.0);
            }
        });
    }
    m.assembledFilled = filled;
    for (size_t k = 0; k < model.segments.size(); ++k) {
        const FeedSegment& s = model.segments[k];
        const uint8_t bits = static_cast<uint8_t>((filled[static_cast<size_t>(s.a)] ? 1 : 0) | (filled[static_cast<size_t>(s.b)] ? 2 : 0));
        if (!afresh) {
            if (bits == m.segmentMask[k] && Same(s.conductance, m.segmentConductance[k]))
                continue;
            m.drifted = m.drifted || (!Same(s.conductance, m.segmentConductance[k]) && m.segmentMask[k] != 0);
            addSegment(k, -m.segmentConductance[k], m.segmentMask[k]);
        }
        if (afresh)
            m.drifted = m.drifted || (!Same(s.conductance, m.segmentConductance[k]) && m.segmentMask[k] != 0);
        addSegment(k, s.conductance, bits);
        m.segmentMask[k] = bits;
        m.segmentConductance[k] = s.conductance;
    }
    if (afresh) {
        // Each element's record first; then each filled node's column gathers its elements' shares
        // in element order (its list's order), as one pass over the elements in order would add
        // them, so the sums come out the same whatever the threads.
        const bool anyDrift = tbb::parallel_deterministic_reduce(
            tbb::blocked_range<size_t>(0, elementCount, kRowBlock), false,
            [&](const tbb::blocked_range<size_t>& range, bool drift) {
                for (size_t listed = range.begin(); listed != range.end(); ++listed) {
                    const size_t k = elementAt(listed);
                    const MidplaneElement& e = model.elements[k];
                    if (guessAfresh)
                        drift = drift || (!Same(e.conductance, m.elementConductance[k]) && m.elementMask[k] != 0);
                    m.elementMask[k] = mask(e.nodes);
                    m.elementConductance[k] = e.conductance;
                }
                return drift;
            },
            [](bool a, bool b) { return a || b; });
        m.drifted = m.drifted || anyDrift;
        tbb::parallel_for(tbb::blocked_range<size_t>(0, m.filledNodes.size(), 1024), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t at = range.begin(); at != range.end(); ++at) {
                const int32_t j = m.filledNodes[at];
                // Every element with a filled corner is listed, so its record holds its corners.
                for (int32_t a = model.nodeElementStart[static_cast<size_t>(j)];
                     a < model.nodeElementStart[static_cast<size_t>(j) + 1]; ++a) {
                    const size_t k = static_cast<size_t>(model.nodeElements[static_cast<size_t>(a)]);
                    const MidplaneElement& e = model.elements[k];
                    const int cj = m.nodeElementCorner[static_cast<size_t>(a)];
                    const uint8_t bits = m.elementMask[k];
                    const int32_t* slot = m.elementSlots.data() + k * 9;
                    for (int i = 0; i < 3; ++i)
                        if (bits & (1 << i))
                            values[slot[i * 3 + cj]] += e.conductance * e.stiffness[i * 3 + cj];
                }
            }
        });
    } else {
        for (int32_t changed : m.changed) {
            const size_t k = static_cast<size_t>(changed);
            const MidplaneElement& e = model.elements[k];
            const uint8_t bits = mask(e.nodes);
            addElement(k, -m.elementConductance[k], m.elementMask[k]);
            addElement(k, e.conductance, bits);
            m.elementMask[k] = bits;
            m.elementConductance[k] = e.conductance;
        }
    }
    const std::vector<int32_t>& live = m.filledNodes;
    Eigen::VectorXd& b = m.bVec;
    b.resize(n);
    ForBlocks(static_cast<size_t>(n), [&](size_t begin, size_t end) { std::fill(b.data() + begin, b.data() + end, 0.0); });
    b[inlet] = inflow;
    ++m.stats.solves;

    auto finish = [&](const Eigen::VectorXd& x) {
        std::atomic<bool> finite{true};
        ForBlocks(live.size(), [&](size_t begin, size_t end) {
            for (size_t at = begin; at < end; ++at)
                if (!std::isfinite(x[live[at]])) {
                    finite = false;
                    return;
                }
        });
        if (!finite) {
            m.stats.solveSeconds += Seconds(start);
            return FillSolveStatus::Failed;
        }
        pressure.resize(static_cast<size_t>(n));
        ForBlocks(static_cast<size_t>(n),
                  [&](size_t begin, size_t end) { std::fill(pressure.begin() + static_cast<std::ptrdiff_t>(begin),
                                                            pressure.begin() + static_cast<std::ptrdiff_t>(end), 0.0); });
        ForBlocks(live.size(), [&](size_t begin, size_t end) {
            for (size_t at = begin; at < end; ++at) {
                const int32_t i = live[at];
                pressure[static_cast<size_t>(i)] = x[i];
                m.last[i] = x[i];
            }
        });
        m.stats.solveSeconds += Seconds(start);
        return FillSolveStatus::Ok;
    };
    auto finishFailed = [&](FillSolveStatus status) {
        m.haveFactor = false;
        m.stats.solveSeconds += Seconds(start);
        return status;
    };
    auto direct = [&]() {
        Eigen::VectorXd& x = m.xVec;
        if (m.mode == FillSolveMode::Fresh) {
            if (!m.SolveFresh(filled, b, x))
                return finishFailed(FillSolveStatus::NotFactorable);
            return finish(x);
        }
        // A non-finite conductance is a failed solve, not a matrix that cannot be factorised.
        for (int32_t i : live)
            if (!std::isfinite(values[m.diagonalSlots[static_cast<size_t>(i)]]))
                return finishFailed(FillSolveStatus::Failed);
        if (!m.kept.Analysed() || !m.FactoriseKept(filled))
            return finishFailed(FillSolveStatus::NotFactorable);
        m.haveFactor = true;
        m.refactorNext = false;
        x.setZero(n);
        if (!m.kept.Solve(b.data(), x.data()))
            return finishFailed(FillSolveStatus::Failed);
        return finish(x);
    };

    if (m.mode == FillSolveMode::Incremental && m.haveFactor && m.refactorNext && m.drifted && !m.exactMode)
        m.exactMode = m.ExactCheaper(live);
    if (m.exactMode) {
        Eigen::VectorXd& x = m.xVec;
        if (m.SolveExact(live, b, x) && m.Residual(live, b, x) <= std::max(m.factorCheck, m.tolerance) * std::fabs(inflow))
            return finish(x);
        m.exactMode = false;
        return direct();
    }
    if ((m.mode != FillSolveMode::Incremental && m.mode != FillSolveMode::KeptFactor) || !m.haveFactor || m.refactorNext)
        return direct();
    // Only a factor that has grown by rows alone: one that conductances that move refactorise
    // often pays for its larger factorisations and solves many times over (Cross law, thermal).
    if (n >= m.reorderFrom && !m.reordered && m.stats.factorisations == 1 &&
        static_cast<double>(live.size()) >= m.reorderShare * static_cast<double>(n)) {
        // A new order with the filled nodes first: the rows still to come then never downdate the
        // filled nodes' columns, the top of whose tree the late rows otherwise all run through.
        m.reordered = true;
        const auto t0 = Clock::now();
        // Without the new order the factorisation below keeps the present one.
        m.kept.ReorderFirst(filled.data());
        m.eliminationRank.clear();  // the band follows the new order
        ++m.stats.analyses;
        m.stats.analysisSeconds += Seconds(t0);
        return direct();
    }

    const int32_t* mo = m.matrix.outerIndexPtr();
    const int32_t* mi = m.matrix.innerIndexPtr();
    const double* mv = m.matrix.valuePtr();
    Eigen::VectorXd& x = m.xVec;

    // Conjugate gradients from the last solution, preconditioned by the kept factor with the nodes
    // filled since added to it; exact while the conductances stand still.
    const auto addStart = Clock::now();
    const bool added = m.AddFilled(live);
    m.stats.rowSeconds += Seconds(addStart);
    if (!added)
        return direct();
    // y = A v over the filled rows, in blocks side by side; returns v·y. v is 0 at unfilled nodes,
    // whose columns hold no values anyway.
    const size_t blocks = (live.size() + kRowBlock - 1) / kRowBlock;
    m.blockSums.resize(blocks);
    auto multiplyInto = [&](const double* v, double* y) {
        tbb::parallel_for(size_t(0), blocks, [&](size_t block) {
            const size_t end = std::min(live.size(), (block + 1) * kRowBlock);
            double vy = 0.0;
            for (size_t at = block * kRowBlock; at < end; ++at) {
                const int32_t i = live[at];
                double sum = 0.0;
                for (int32_t k = mo[i]; k < mo[i + 1]; ++k)
                    sum += mv[k] * v[mi[k]];
                y[i] = sum;
                vy += v[i] * sum;
            }
            m.blockSums[block] = vy;
        });
        double vy = 0.0;
        for (double part : m.blockSums)
            vy += part;
        return vy;
    };
    auto multiply = [&](const Eigen::VectorXd& v, Eigen::VectorXd& y) { return multiplyInto(v.data(), y.data()); };
    Eigen::VectorXd& r = m.rVec;
    Eigen::VectorXd& z = m.zVec;
    Eigen::VectorXd& p = m.pVec;
    Eigen::VectorXd& q = m.qVec;
    const double goal = m.tolerance * std::fabs(inflow);
    if (!m.drifted) {
        // The factor is the matrix: one solve, its residual checked.
        const auto t0 = Clock::now();
        const bool ok = m.kept.Solve(b.data(), x.data());
        m.stats.keptSolveSeconds += Seconds(t0);
        if (ok && m.Residual(live, b, x) <= std::max(m.factorCheck, m.tolerance) * std::fabs(inflow))
            return finish(x);
    }
    // Every solve vector holds 0 at the unfilled nodes, so the vector operations run contiguous over
    // the filled nodes' span; only the product visits the filled rows alone.
    x = m.last;
    // The field mostly rises or falls as a whole between solves: start from the best multiple of
    // the last solution (least error in the energy norm along it).
    const double xq = multiply(x, q);
    const double scale = xq > 0.0 && std::isfinite(xq) ? x[inlet] * inflow / xq : 1.0;
    x *= scale;
    r = b - scale * q;
    // Conductances drift smoothly between factorisations, so most of the drift is a diagonal
    // scaling of the kept matrix: S A S with S² = current / kept diagonal. Preconditioning with
    // S⁻¹ M⁻¹ S⁻¹ takes it out and keeps the preconditioner symmetric and fixed within the solve.
    for (int32_t i : live) {
        const double now = mv[m.diagonalSlots[static_cast<size_t>(i)]];
        const double ratio = m.referenceDiagonal[i] / now;
        m.unscale[i] = ratio > 0.0 && std::isfinite(ratio) ? std::sqrt(ratio) : 1.0;
    }
    // The iterations are memory-bound: each pass over the vectors does all it can at once, over
    // the span of the filled nodes only (every vector holds 0 outside it, so the sums are the same).
    const Eigen::Index lo = live.empty() ? 0 : live.front();
    const Eigen::Index size = live.empty() ? 0 : live.back() + 1;
    double* xs = x.data();
    double* rs = r.data();
    double* zs = z.data();
    double* ps = p.data();
    double* qs = q.data();
    const double* us = m.unscale.data();
    double* ss = m.scaledResidual.data();
    bool solved = true;
    const bool banded = m.BuildBand(model, elementCount, elementAt);
    const Eigen::Index bandCount = static_cast<Eigen::Index>(m.bandNodes.size());
    double* bv = m.bandValues.data();
    // z = S⁻¹ M⁻¹ S⁻¹ r; returns r·z. With a band B, a symmetric multiplicative correction around
    // it: y = B r, z = y + S⁻¹ M⁻¹ S⁻¹ (r − A y), z += B (r − A z), with B the exact solve on the
    // band. It stays symmetric and positive definite, and the kept factor need not match the band.
    auto precondition = [&]() {
        if (banded) {
            for (Eigen::Index c = 0; c < bandCount; ++c)
                bv[c] = rs[m.bandNodes[static_cast<size_t>(c)]];
            m.band.Solve(bv);
        }
        for (Eigen::Index i = lo; i < size; ++i)
            ss[i] = rs[i] * us[i];
        if (banded)
            for (Eigen::Index c = 0; c < bandCount; ++c) {
                const int32_t j = m.bandNodes[static_cast<size_t>(c)];
                for (int32_t k = mo[j]; k < mo[j + 1]; ++k)
                    ss[mi[k]] -= us[mi[k]] * mv[k] * bv[c];
            }
        const auto t0 = Clock::now();
        solved = m.kept.Solve(ss, zs) && solved;
        m.stats.keptSolveSeconds += Seconds(t0);
        double rz = 0.0;
        for (Eigen::Index i = lo; i < size; ++i) {
            zs[i] *= us[i];
            rz += rs[i] * zs[i];
        }
        if (banded) {
            for (Eigen::Index c = 0; c < bandCount; ++c) {
                const int32_t i = m.bandNodes[static_cast<size_t>(c)];
                zs[i] += bv[c];
                rz += rs[i] * bv[c];
            }
            rz += m.BandCorrect(rs, zs);
        }
        return rz;
    };
    double rz = precondition();
    p = z;
    int32_t it = 0;
    bool converged = r.norm() <= goal;
    while (!converged && solved && it < m.maxIterations) {
        // q = A p over the filled rows, and p·q (p is 0 at every other node).
        const double pq = multiplyInto(ps, qs);
        if (!(pq > 0.0) || !std::isfinite(pq))
            break;
        const double alpha = rz / pq;
        double rr = 0.0;
        for (Eigen::Index i = lo; i < size; ++i) {
            xs[i] += alpha * ps[i];
            rs[i] -= alpha * qs[i];
            rr += rs[i] * rs[i];
        }
        ++it;
        if (std::sqrt(rr) <= goal) {
            converged = true;
            break;
        }
        const double rzNew = precondition();
        const double beta = rzNew / rz;
        for (Eigen::Index i = lo; i < size; ++i)
            ps[i] = zs[i] + beta * ps[i];
        rz = rzNew;
    }
    m.stats.iterations += it;
    ++m.solvesSinceFactor;
    m.workSinceFactor += (it + 1) * (m.kept.SolveWork() + static_cast<double>(m.matrix.nonZeros()));
    if (!converged || !solved)
        return direct();
    if (it > m.refactorIterations || m.workSinceFactor > m.refactorShare * m.kept.FactorWork())
        m.refactorNext = true;
    return finish(x);
}
