// The supernodal factorisation of a fill's part of a square grid (the 5-point operator, the nodes
// within 0.6 of the diagonal from one corner, as BM_KeptFactorPart), eliminated in the order the
// kept factor works out for the whole grid (AMD) or the whole grid's nested dissection. Arguments:
// cells a side; 0 factorise, 1 solve with a right-hand side on every node, 2 analyse, 3 factorise
// with the forward elimination and solve; threads (0 for all); order (0 kept, 1 nested dissection).
#include "flow25d/SparseCholesky.h"
#include "flow25d/SupernodalCholesky.h"
#include "flow25d/bench/ThreadLimit.h"
#include "flow25d/tests/GridSystem.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

void BM_SupernodalPart(benchmark::State& state)
{
    const int32_t w = static_cast<int32_t>(state.range(0)), n = w * w;
    const auto threads = LimitThreads(state.range(2));
    const GridColumns pattern = GridPattern(w);
    const std::vector<uint8_t> in = CornerPart(w);
    const GridColumns part = GridPart(pattern.outer, pattern.inner, in);
    SparseCholesky kept;
    kept.SetModifiable(true);
    std::vector<int32_t> whole;
    if (!kept.Analyse(n, pattern.outer.data(), pattern.inner.data(), false) ||
        !kept.FactoriseSubset(part.outer.data(), part.inner.data(), part.values.data()) || !kept.Order(whole)) {
        state.SkipWithError("kept factorisation failed");
        return;
    }
    // The part's nodes numbered in node order, its lower triangle, and the whole order restricted to it.
    std::vector<int32_t> index(static_cast<size_t>(n), -1), outer{0}, inner, order;
    std::vector<double> values;
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i)
        if (in[static_cast<size_t>(i)])
            index[static_cast<size_t>(i)] = count++;
    for (int32_t j = 0; j < n; ++j) {
        if (!in[static_cast<size_t>(j)])
            continue;
        for (int32_t k = part.outer[static_cast<size_t>(j)]; k < part.outer[static_cast<size_t>(j) + 1]; ++k) {
            inner.push_back(index[static_cast<size_t>(part.inner[static_cast<size_t>(k)])]);
            values.push_back(part.values[static_cast<size_t>(k)]);
        }
        outer.push_back(static_cast<int32_t>(inner.size()));
    }
    if (state.range(3) == 1) {
        // The whole grid's nested dissection instead.
        SupernodalCholesky dissected;
        dissected.Analyse(n, pattern.outer.data(), pattern.inner.data());
        whole = dissected.Order();
    }
    for (int32_t v : whole)
        if (in[static_cast<size_t>(v)])
            order.push_back(index[static_cast<size_t>(v)]);
    SupernodalCholesky chol;
    if (chol.Analyse(count, outer.data(), inner.data(), order.data()) != SupernodalStatus::Ok ||
        chol.Factorise(values.data()) != SupernodalStatus::Ok) {
        state.SkipWithError("supernodal factorisation failed");
        return;
    }
    std::vector<double> b(static_cast<size_t>(count)), x(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        b[static_cast<size_t>(i)] = 1.0 + 1e-3 * (i % 7);
    for (auto _ : state) {
        if (state.range(1) == 0)
            chol.Factorise(values.data());
        else if (state.range(1) == 1)
            chol.Solve(b.data(), x.data());
        else if (state.range(1) == 3) {
            chol.Factorise(values.data(), b.data());
            chol.SolveFactorised(x.data());
        }
        else
            chol.Analyse(count, outer.data(), inner.data(), order.data());
        benchmark::DoNotOptimize(x.data());
    }
    const double work = state.range(1) == 1 ? chol.SolveWork() : chol.FactorWork();
    state.counters["factorEntries"] = chol.FactorEntries();
    state.counters["supernodes"] = chol.Supernodes();
    state.counters["keptEntries"] = kept.FactorEntries();
    state.counters["work"] = chol.FactorWork();
    state.counters["keptWork"] = kept.FactorWork();
    state.counters["GFlops"] = benchmark::Counter(2.0 * work * 1e-9 * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_SupernodalPart)
    ->ArgsProduct({{223}, {0, 3}, {1, 0}, {0, 1}})
    ->Args({223, 1, 1, 0})
    ->Args({223, 2, 1, 0})
    ->ArgsProduct({{447}, {0, 3}, {1, 0}, {0, 1}})
    ->Args({447, 1, 1, 0})
    ->Args({447, 2, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
