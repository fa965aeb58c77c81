// The kept fill factor's solve with the whole of a square grid in it (the 5-point operator,
// 4 on the diagonal), the right-hand side at one corner as a fill's inlet gives it: 110, 223 and
// 447 cells a side are the fill plates' node counts. Second argument: threads (0 for all).
#include "flow25d/SparseCholesky.h"
#include "flow25d/bench/ThreadLimit.h"
#include "flow25d/tests/GridSystem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

/// A kept factor of `part` in the analysis of the whole pattern; false, the benchmark skipped, when
/// it cannot be made.
bool KeepFactor(benchmark::State& state, SparseCholesky& chol, int32_t n, const std::vector<int32_t>& outer,
                const std::vector<int32_t>& inner, const GridColumns& part)
{
    chol.SetModifiable(true);
    if (chol.Analyse(n, outer.data(), inner.data(), false) &&
        chol.FactoriseSubset(part.outer.data(), part.inner.data(), part.values.data()))
        return true;
    state.SkipWithError("factorisation failed");
    return false;
}

/// The kept factor of `part`, then one solve per iteration for a right side at node 0 alone.
void SolveAtTheCorner(benchmark::State& state, int32_t n, const std::vector<int32_t>& outer,
                      const std::vector<int32_t>& inner, const GridColumns& part)
{
    SparseCholesky chol;
    if (!KeepFactor(state, chol, n, outer, inner, part))
        return;
    std::vector<double> b(static_cast<size_t>(n), 0.0), x(static_cast<size_t>(n));
    b[0] = 1.0;
    for (auto _ : state) {
        chol.Solve(b.data(), x.data());
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["factorEntries"] = chol.FactorEntries();
}

void BM_KeptFactorSolve(benchmark::State& state)
{
    const int32_t w = static_cast<int32_t>(state.range(0)), n = w * w;
    const auto threads = LimitThreads(state.range(1));
    std::vector<int32_t> outer{0}, inner;
    std::vector<double> values;
    for (int32_t r = 0; r < w; ++r)
        for (int32_t c = 0; c < w; ++c) {
            inner.push_back(r * w + c);
            values.push_back(4.0);
            if (c + 1 < w) {
                inner.push_back(r * w + c + 1);
                values.push_back(-1.0);
            }
            if (r + 1 < w) {
                inner.push_back((r + 1) * w + c);
                values.push_back(-1.0);
            }
            outer.push_back(static_cast<int32_t>(inner.size()));
        }
    SolveAtTheCorner(state, n, outer, inner, {outer, inner, values});
}

/// Grows the kept factor over the grid from one corner, one diagonal of nodes after the other
/// (each node with its couplings to the nodes in), row by row (0), a diagonal per batch (1), or
/// a diagonal per batch with a new order, the nodes in first, and a new factorisation once three
/// quarters of the nodes are in (2), as the fill's solver does. Then the time of one solve.
void BM_KeptFactorRows(benchmark::State& state)
{
    const int32_t w = static_cast<int32_t>(state.range(0)), n = w * w;
    const bool batched = state.range(1) != 0;
    const bool reordered = state.range(1) == 2;
    const GridColumns pattern = GridPattern(w);
    const std::vector<int32_t>& outer = pattern.outer;
    const std::vector<int32_t>& inner = pattern.inner;
    std::vector<int32_t> identityOuter(static_cast<size_t>(n) + 1), identityInner(static_cast<size_t>(n));
    std::vector<double> ones(static_cast<size_t>(n), 1.0);
    for (int32_t i = 0; i <= n; ++i)
        identityOuter[static_cast<size_t>(i)] = i;
    for (int32_t i = 0; i < n; ++i)
        identityInner[static_cast<size_t>(i)] = i;
    SparseCholesky chol;
    chol.SetModifiable(true);
    chol.Analyse(n, outer.data(), inner.data(), false);
    std::vector<int32_t> index, start, rows;
    std::vector<double> values;
    std::vector<uint8_t> in(static_cast<size_t>(n));
    GridColumns part;
    auto factoriseIn = [&]() {
        part = GridPart(outer, inner, in);
        chol.FactoriseSubset(part.outer.data(), part.inner.data(), part.values.data());
    };
    for (auto _ : state) {
        if (reordered)
            chol.Analyse(n, outer.data(), inner.data(), false);
        std::fill(in.begin(), in.end(), 0);
        chol.FactoriseSubset(identityOuter.data(), identityInner.data(), ones.data());
        int32_t count = 0, reorders = 0;
        for (int32_t d = 0; d < 2 * w - 1; ++d) {
            if (reordered && reorders == 0 && 4 * count >= 3 * n) {
                ++reorders;
                chol.ReorderFirst(in.data());
                factoriseIn();
            }
            index.clear();
            start.assign(1, 0);
            rows.clear();
            values.clear();
            for (int32_t r = std::max(0, d - w + 1); r <= std::min(d, w - 1); ++r) {
                const int32_t c = d - r;
                index.push_back(r * w + c);
                rows.push_back(r * w + c);
                values.push_back(4.0);
                if (r > 0) {
                    rows.push_back((r - 1) * w + c);
                    values.push_back(-1.0);
                }
                if (c > 0) {
                    rows.push_back(r * w + c - 1);
                    values.push_back(-1.0);
                }
                start.push_back(static_cast<int32_t>(rows.size()));
                in[static_cast<size_t>(r * w + c)] = 1;
                ++count;
                if (!batched)
                    chol.AddRow(index.back(), start.back() - start[start.size() - 2], rows.data() + start[start.size() - 2],
                                values.data() + start[start.size() - 2]);
            }
            if (batched)
                chol.AddRows(static_cast<int32_t>(index.size()), index.data(), start.data(), rows.data(), values.data());
        }
    }
    state.counters["factorEntries"] = chol.FactorEntries();
    {
        // The grown factor's solve, the right-hand side at the first corner.
        std::vector<double> b(static_cast<size_t>(n), 0.0), x(static_cast<size_t>(n));
        b[0] = 1.0;
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 20; ++k)
            chol.Solve(b.data(), x.data());
        state.counters["solveMs"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e3 / 20.0;
    }
}

/// The fill's kept factor in the middle of a fill: the grid's nodes within 0.6 of the diagonal
/// from one corner in, identity elsewhere. Second argument 0: one refactorisation of it; 1: one
/// solve with a right-hand side on every node in, as the conjugate gradients precondition with.
/// Third argument: threads (0 for all).
void BM_KeptFactorPart(benchmark::State& state)
{
    const int32_t w = static_cast<int32_t>(state.range(0)), n = w * w;
    const auto threads = LimitThreads(state.range(2));
    const GridColumns pattern = GridPattern(w);
    const std::vector<int32_t>& outer = pattern.outer;
    const std::vector<int32_t>& inner = pattern.inner;
    const std::vector<uint8_t> in = CornerPart(w);
    const GridColumns part = GridPart(outer, inner, in);
    SparseCholesky chol;
    if (!KeepFactor(state, chol, n, outer, inner, part))
        return;
    std::vector<double> b(static_cast<size_t>(n)), x(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        b[static_cast<size_t>(i)] = in[static_cast<size_t>(i)] ? 1.0 + 1e-3 * (i % 7) : 0.0;
    for (auto _ : state) {
        if (state.range(1) == 0)
            chol.FactoriseSubset(part.outer.data(), part.inner.data(), part.values.data());
        else
            chol.Solve(b.data(), x.data());
        benchmark::DoNotOptimize(x.data());
    }
    state.counters["factorEntries"] = chol.FactorEntries();
}

/// One solve of a kept factor with a fraction of the grid in (range(1) tenths, from a corner),
/// the other nodes only their diagonal, for a right side at the corner alone (a fill's inlet),
/// single-threaded: most columns of an early fill are such nodes.
void BM_KeptFactorSolveEarly(benchmark::State& state)
{
    const int32_t w = static_cast<int32_t>(state.range(0)), n = w * w;
    const auto threads = LimitThreads(1);
    const GridColumns pattern = GridPattern(w);
    std::vector<uint8_t> in(static_cast<size_t>(n));
    const double reach = std::sqrt(2.0 * static_cast<double>(state.range(1)) / 10.0) * w;
    for (int32_t r = 0; r < w; ++r)
        for (int32_t c = 0; c < w; ++c)
            in[static_cast<size_t>(r * w + c)] = r + c < reach ? 1 : 0;
    SolveAtTheCorner(state, n, pattern.outer, pattern.inner, GridPart(pattern.outer, pattern.inner, in));
}

} // namespace

BENCHMARK(BM_KeptFactorSolveEarly)->Args({447, 2})->Args({447, 5})->Unit(benchmark::kMillisecond);

BENCHMARK(BM_KeptFactorPart)
    ->Args({223, 0, 0})
    ->Args({223, 1, 1})
    ->Args({223, 1, 0})
    ->Args({447, 0, 0})
    ->Args({447, 1, 1})
    ->Args({447, 1, 0})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_KeptFactorRows)
    ->Args({223, 0})
    ->Args({223, 1})
    ->Args({223, 2})
    ->Args({447, 0})
    ->Args({447, 1})
    ->Args({447, 2})
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_KeptFactorSolve)
    ->Args({223, 1})
    ->Args({223, 0})
    ->Args({447, 1})
    ->Args({447, 0})
    ->Unit(benchmark::kMillisecond);
