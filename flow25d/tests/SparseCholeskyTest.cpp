// The supernodal factorisation against hand-solved systems.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <tbb/global_control.h>

#include "flow25d/SparseCholesky.h"
#include "flow25d/tests/GridSystem.h"

namespace {

/// Lower triangle, by columns, of the n × n tridiagonal matrix with `d` on the diagonal and -1 beside it.
struct Tridiagonal {
    std::vector<int32_t> outer, inner;
    std::vector<double> values;
    Tridiagonal(int32_t n, double d)
    {
        outer.push_back(0);
        for (int32_t c = 0; c < n; ++c) {
            inner.push_back(c);
            values.push_back(d);
            if (c + 1 < n) {
                inner.push_back(c + 1);
                values.push_back(-1.0);
            }
            outer.push_back(static_cast<int32_t>(inner.size()));
        }
    }
};

} // namespace

TEST(SparseCholesky, SolvesTheDiscreteLaplacian)
{
    // -u'' = 0 with u = 0 on the left and 1 beyond the right end: u_i = (i + 1) / (n + 1).
    const int32_t n = 2000;
    const Tridiagonal a(n, 2.0);
    SparseCholesky chol;
    ASSERT_TRUE(chol.Analyse(n, a.outer.data(), a.inner.data(), false));
    ASSERT_TRUE(chol.Factorise(a.values.data()));
    std::vector<double> x(n, 0.0);
    x[n - 1] = 1.0;
    ASSERT_TRUE(chol.Solve(x.data(), x.data()));
    for (int32_t i = 0; i < n; ++i)
        ASSERT_NEAR(x[i], (i + 1.0) / (n + 1.0), 1e-10) << i;
    EXPECT_GE(chol.FactorEntries(), 2.0 * n - 1.0);

    // The same pattern with new values refactorises on the kept analysis: 3 on the diagonal and
    // b = A·1 gives x = 1.
    const Tridiagonal b(n, 3.0);
    ASSERT_TRUE(chol.Factorise(b.values.data()));
    std::vector<double> rhs(n, 1.0);
    rhs.front() = rhs.back() = 2.0;
    ASSERT_TRUE(chol.Solve(rhs.data(), x.data()));
    for (int32_t i = 0; i < n; ++i)
        ASSERT_NEAR(x[i], 1.0, 1e-12) << i;
}

TEST(SparseCholesky, RefusesWhatIsNotPositiveDefinite)
{
    struct Case {
        const char* name;
        double diagonal;
    };
    // 1.5 on the diagonal: the eigenvalues 1.5 - 2cos(kπ/(n+1)) go negative; NaN stays NaN.
    for (const Case& c : {Case{"indefinite", 1.5}, Case{"zero", 0.0}, Case{"not a number", std::nan("")}}) {
        const Tridiagonal a(50, c.diagonal);
        SparseCholesky chol;
        ASSERT_TRUE(chol.Analyse(50, a.outer.data(), a.inner.data(), false)) << c.name;
        EXPECT_FALSE(chol.Factorise(a.values.data())) << c.name;
        std::vector<double> x(50, 1.0);
        EXPECT_FALSE(chol.Solve(x.data(), x.data())) << c.name;
    }
    // Nothing to solve for is no failure.
    SparseCholesky empty;
    const int32_t outer = 0;
    EXPECT_TRUE(empty.Analyse(0, &outer, nullptr, true));
    EXPECT_TRUE(empty.Factorise(nullptr));
    EXPECT_TRUE(empty.Solve(nullptr, nullptr));
}

TEST(SparseCholesky, AddsRowsToAPartFactorisation)
{
    // The tridiagonal system -u'' = 0 grows from its first half to its whole length row by row:
    // each stage solves like the leading block of that size factorised afresh, and with all rows
    // in, u_i = (i + 1) / (n + 1) for u = 0 left and 1 beyond the right end.
    const int32_t n = 400, half = n / 2;
    const Tridiagonal a(n, 2.0);
    SparseCholesky chol;
    chol.SetModifiable(true);
    ASSERT_TRUE(chol.Analyse(n, a.outer.data(), a.inner.data(), false));
    // The leading half, identity beyond it.
    std::vector<int32_t> outer{0}, inner;
    std::vector<double> values;
    for (int32_t c = 0; c < n; ++c) {
        inner.push_back(c);
        values.push_back(c < half ? 2.0 : 1.0);
        if (c + 1 < half) {
            inner.push_back(c + 1);
            values.push_back(-1.0);
        }
        outer.push_back(static_cast<int32_t>(inner.size()));
    }
    ASSERT_TRUE(chol.FactoriseSubset(outer.data(), inner.data(), values.data()));
    for (int32_t k = half; k <= n; ++k) {
        // With rows 0 .. k-1 in: u = 0 left, 1 beyond row k-1, i.e. u_i = (i + 1) / (k + 1).
        std::vector<double> x(n, 0.0);
        x[k - 1] = 1.0;
        ASSERT_TRUE(chol.Solve(x.data(), x.data())) << k;
        for (int32_t i = 0; i < k; ++i)
            ASSERT_NEAR(x[i], (i + 1.0) / (k + 1.0), 1e-10) << k << " " << i;
        for (int32_t i = k; i < n; ++i)
            ASSERT_EQ(x[i], 0.0) << k << " " << i;
        if (k == n)
            break;
        const int32_t rows[2] = {k - 1, k};
        const double entries[2] = {-1.0, 2.0};
        ASSERT_TRUE(chol.AddRow(k, 2, rows, entries)) << k;
    }
    // A row that would make the matrix indefinite is refused, alone or in a batch.
    for (const bool batch : {false, true}) {
        SparseCholesky bad;
        bad.SetModifiable(true);
        ASSERT_TRUE(bad.Analyse(n, a.outer.data(), a.inner.data(), false));
        ASSERT_TRUE(bad.FactoriseSubset(outer.data(), inner.data(), values.data()));
        const int32_t rows[2] = {half - 1, half};
        const double entries[2] = {-1.0, 0.5};
        const int32_t index[1] = {half}, start[2] = {0, 2};
        EXPECT_FALSE(batch ? bad.AddRows(1, index, start, rows, entries) : bad.AddRow(half, 2, rows, entries)) << batch;
    }
}

namespace {

/// How GrowGrid takes the diagonals in: row by row, in batches, or in batches with a new order
/// (the nodes in first) and a new factorisation at some stages.
enum class Growth { Rows, Batches, Reordered };

/// `last`: the index every order eliminates last (-1: none).
void GrowGrid(Growth growth, int32_t last = -1)
{
    const bool batch = growth != Growth::Rows;
    const int32_t w = 120, n = w * w;
    auto id = [&](int32_t r, int32_t c) { return r * w + c; };
    const GridColumns pattern = GridPattern(w);
    const std::vector<int32_t>& outer = pattern.outer;
    const std::vector<int32_t>& inner = pattern.inner;
    std::vector<uint8_t> in(n, 0);
    auto reached = [&](int32_t stage) {
        for (int32_t r = 0; r < w; ++r)
            for (int32_t c = 0; c < w; ++c)
                in[static_cast<size_t>(id(r, c))] = r + c < stage ? 1 : 0;
    };
    auto exact = [&](int32_t i) { return in[static_cast<size_t>(i)] ? 1.0 + 0.5 * std::sin(0.37 * i) : 0.0; };
    // b = A x* over the nodes in, with each grid neighbour that is in.
    auto rhs = [&]() {
        std::vector<double> b(n, 0.0);
        for (int32_t r = 0; r < w; ++r)
            for (int32_t c = 0; c < w; ++c) {
                const int32_t i = id(r, c);
                if (!in[static_cast<size_t>(i)])
                    continue;
                double v = 4.0 * exact(i);
                for (const auto& [dr, dc] : {std::pair{0, 1}, {0, -1}, {1, 0}, {-1, 0}})
                    if (r + dr >= 0 && r + dr < w && c + dc >= 0 && c + dc < w)
                        v -= exact(id(r + dr, c + dc));
                b[static_cast<size_t>(i)] = v;
            }
        return b;
    };
    // `chol` runs each batch's forward substitutions and downdates side by side, `one` on one
    // thread: every solve of the two must agree to the bit.
    SparseCholesky chol, one;
    chol.SetSliceThreads(4);
    one.SetSliceThreads(1);
    for (SparseCholesky* c : {&chol, &one}) {
        c->SetModifiable(true);
        c->SetLast(last);
        ASSERT_TRUE(c->Analyse(n, outer.data(), inner.data(), false));
    }
    int32_t stage = 30;
    reached(stage);
    GridColumns part;
    auto factoriseIn = [&]() {
        part = GridPart(outer, inner, in);
        return chol.FactoriseSubset(part.outer.data(), part.inner.data(), part.values.data()) &&
               one.FactoriseSubset(part.outer.data(), part.inner.data(), part.values.data());
    };
    ASSERT_TRUE(factoriseIn());
    for (;; stage += 30) {
        reached(stage);
        const std::vector<double> b = rhs();
        std::vector<double> x(n, -1.0), again(n, -2.0);
        ASSERT_TRUE(chol.Solve(b.data(), x.data())) << stage;
        ASSERT_TRUE(one.Solve(b.data(), again.data())) << stage;
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_NEAR(x[i], exact(i), 1e-10) << stage << " " << i;
            ASSERT_EQ(x[i], again[i]) << "the same bits in slices as on one thread, " << stage << " " << i;
        }
        // A right-hand side of one entry, the corner's (a fill's inlet), takes the sparse forward
        // substitution: A x = e_0 over the nodes in, and 0 outside.
        std::vector<double> unit(n, 0.0), y(n, -1.0);
        unit[0] = 1.0;
        ASSERT_TRUE(chol.Solve(unit.data(), y.data())) << stage;
        if (last >= 0) {
            std::vector<int32_t> order;
            ASSERT_TRUE(chol.Order(order));
            ASSERT_EQ(order.back(), last) << stage;
        }
        for (int32_t r = 0; r < w; ++r)
            for (int32_t c = 0; c < w; ++c) {
                const int32_t i = id(r, c);
                if (!in[static_cast<size_t>(i)]) {
                    ASSERT_EQ(y[static_cast<size_t>(i)], 0.0) << stage << " " << i;
                    continue;
                }
                double v = 4.0 * y[static_cast<size_t>(i)];
                for (const auto& [dr, dc] : {std::pair{0, 1}, {0, -1}, {1, 0}, {-1, 0}})
                    if (r + dr >= 0 && r + dr < w && c + dc >= 0 && c + dc < w && in[static_cast<size_t>(id(r + dr, c + dc))])
                        v -= y[static_cast<size_t>(id(r + dr, c + dc))];
                ASSERT_NEAR(v, i == 0 ? 1.0 : 0.0, 1e-12) << stage << " " << i;
            }
        if (stage >= 2 * w)
            break;
        if (growth == Growth::Reordered && (stage == 90 || stage == 150)) {
            ASSERT_TRUE(chol.ReorderFirst(in.data())) << stage;
            ASSERT_TRUE(one.ReorderFirst(in.data())) << stage;
            ASSERT_TRUE(factoriseIn()) << stage;
        }
        // The next diagonals, each node with its couplings to the nodes already in; a batch lists
        // those to the rest of the batch too.
        std::vector<int32_t> index, start{0}, rows;
        std::vector<double> values;
        for (int32_t d = stage; d < stage + 30; ++d)
            for (int32_t r = std::max(0, d - w + 1); r <= std::min(d, w - 1); ++r) {
                const int32_t c = d - r, i = id(r, c);
                index.push_back(i);
                rows.push_back(i);
                values.push_back(4.0);
                const int32_t reach = batch ? stage + 30 : d;
                for (const auto& [dr, dc] : {std::pair{0, 1}, {0, -1}, {1, 0}, {-1, 0}})
                    if (r + dr >= 0 && r + dr < w && c + dc >= 0 && c + dc < w && r + dr + c + dc < reach) {
                        rows.push_back(id(r + dr, c + dc));
                        values.push_back(-1.0);
                    }
                start.push_back(static_cast<int32_t>(rows.size()));
                if (!batch)
                    for (SparseCholesky* c : {&chol, &one})
                        ASSERT_TRUE(c->AddRow(i, start.back() - start[start.size() - 2], rows.data() + start[start.size() - 2],
                                              values.data() + start[start.size() - 2]))
                            << i;
            }
        if (batch)
            for (SparseCholesky* c : {&chol, &one})
                ASSERT_TRUE(c->AddRows(static_cast<int32_t>(index.size()), index.data(), start.data(), rows.data(),
                                       values.data()))
                    << stage;
    }
}

} // namespace

TEST(SparseCholesky, GrowsOverAGridLikeAFillFront)
{
    // The 5-point operator (4 on the diagonal, -1 to each grid neighbour) on a 120 × 120 grid,
    // taken in from one corner diagonal by diagonal the way a melt front spreads, row by row or
    // 30 diagonals per batch (twice with a new order that puts the nodes in first): at each
    // stage the solve returns the made-up field x* it was given b = A x* of, and 0 outside, with
    // the same bits whether the batches' substitutions and downdates ran side by side or on one thread,
    // and solves A x = e_0 with the sparse forward substitution. The grid is large enough that the
    // back substitution splits its tree into subtrees.
    for (const auto& [growth, name] : {std::pair{Growth::Rows, "row by row"}, {Growth::Batches, "in batches"},
                                       {Growth::Reordered, "in batches, reordered twice"}}) {
        SCOPED_TRACE(name);
        GrowGrid(growth);
    }
    // The corner, in from the start, eliminated last in every order, as a fill's inlet is.
    SCOPED_TRACE("corner last, in batches, reordered twice");
    GrowGrid(Growth::Reordered, 0);
}

TEST(SparseCholesky, PartFactorsAndSolvesGiveTheSameBitsOnAnyThreadCount)
{
    // The 5-point operator on a 160 × 160 grid with the nodes within 1.2 widths of one corner in
    // (the identity elsewhere), then the next 20 diagonals added as rows, then the grown part
    // factorised afresh in the same factor's room: the back substitution splits the tree into
    // subtrees, which must not change a bit with the threads. Each solve returns the made-up
    // field x* it was given b = A x* of.
    const int32_t w = 160, n = w * w;
    auto id = [&](int32_t r, int32_t c) { return r * w + c; };
    const GridColumns pattern = GridPattern(w);
    const std::vector<int32_t>& outer = pattern.outer;
    const std::vector<int32_t>& inner = pattern.inner;
    const int32_t first = 192, second = 212;
    std::vector<uint8_t> in(n), later(n);
    for (int32_t r = 0; r < w; ++r)
        for (int32_t c = 0; c < w; ++c) {
            in[static_cast<size_t>(id(r, c))] = r + c < first ? 1 : 0;
            later[static_cast<size_t>(id(r, c))] = r + c < second ? 1 : 0;
        }
    auto exact = [](int32_t i) { return 1.0 + 0.5 * std::sin(0.37 * i); };
    auto rhs = [&](const std::vector<uint8_t>& on) {
        std::vector<double> b(n, 0.0);
        for (int32_t r = 0; r < w; ++r)
            for (int32_t c = 0; c < w; ++c) {
                const int32_t i = id(r, c);
                if (!on[static_cast<size_t>(i)])
                    continue;
                double v = 4.0 * exact(i);
                for (const auto& [dr, dc] : {std::pair{0, 1}, {0, -1}, {1, 0}, {-1, 0}})
                    if (r + dr >= 0 && r + dr < w && c + dc >= 0 && c + dc < w && on[static_cast<size_t>(id(r + dr, c + dc))])
                        v -= exact(id(r + dr, c + dc));
                b[static_cast<size_t>(i)] = v;
            }
        return b;
    };
    // The rows of the nodes between the two stages, each with its couplings to the nodes in and
    // to the rest of the batch.
    std::vector<int32_t> index, start{0}, rows;
    std::vector<double> values;
    for (int32_t i = 0; i < n; ++i) {
        if (in[static_cast<size_t>(i)] || !later[static_cast<size_t>(i)])
            continue;
        index.push_back(i);
        rows.push_back(i);
        values.push_back(4.0);
        const int32_t r = i / w, c = i % w;
        for (const auto& [dr, dc] : {std::pair{0, 1}, {0, -1}, {1, 0}, {-1, 0}})
            if (r + dr >= 0 && r + dr < w && c + dc >= 0 && c + dc < w && later[static_cast<size_t>(id(r + dr, c + dc))]) {
                rows.push_back(id(r + dr, c + dc));
                values.push_back(-1.0);
            }
        start.push_back(static_cast<int32_t>(rows.size()));
    }
    const GridColumns part = GridPart(outer, inner, in), grown = GridPart(outer, inner, later);
    const std::vector<double> b = rhs(in), bLater = rhs(later);
    // Per thread count: the solve of the part, after the rows, and after a refactorisation of the
    // grown part on the same factor's room.
    std::vector<std::vector<double>> results;
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
        SparseCholesky chol;
        chol.SetModifiable(true);
        ASSERT_TRUE(chol.Analyse(n, outer.data(), inner.data(), false));
        ASSERT_TRUE(chol.FactoriseSubset(part.outer.data(), part.inner.data(), part.values.data()));
        std::vector<double> x(3 * static_cast<size_t>(n));
        ASSERT_TRUE(chol.Solve(b.data(), x.data()));
        ASSERT_TRUE(chol.AddRows(static_cast<int32_t>(index.size()), index.data(), start.data(), rows.data(), values.data()));
        ASSERT_TRUE(chol.Solve(bLater.data(), x.data() + n));
        ASSERT_TRUE(chol.FactoriseSubset(grown.outer.data(), grown.inner.data(), grown.values.data()));
        ASSERT_TRUE(chol.Solve(bLater.data(), x.data() + 2 * n));
        for (int32_t stage = 0; stage < 3; ++stage)
            for (int32_t i = 0; i < n; ++i) {
                const bool on = (stage == 0 ? in : later)[static_cast<size_t>(i)] != 0;
                ASSERT_NEAR(x[static_cast<size_t>(stage * n + i)], on ? exact(i) : 0.0, 1e-10) << stage << " " << i;
            }
        results.push_back(std::move(x));
    }
    for (size_t k = 1; k < results.size(); ++k)
        for (size_t i = 0; i < results[0].size(); ++i)
            ASSERT_EQ(results[k][i], results[0][i]) << k << " " << i;
}

TEST(SparseCholesky, SolvesThroughDenseBlocksOfAnyWidth)
{
    // Two dense blocks of s unknowns, not coupled to each other, each coupled to every unknown of
    // a 3-unknown separator, which is dense too: each block's columns share all their rows below
    // the block, so the solves take them as one run, four columns at a time and the rest after.
    // Off the diagonal -0.1, on it 1 + 0.1 per coupling (diagonally dominant); b = A x* for a
    // made-up x*, in the order the factor finds and with the blocks first, the separator last,
    // from the lower triangle and from the upper one.
    for (const int32_t s : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 17}) {
        for (const auto& [given, upper] : {std::pair{false, false}, {true, false}, {false, true}}) {
            SCOPED_TRACE(::testing::Message() << s << (given ? " in the given order" : " in its own order")
                                              << (upper ? ", upper" : ", lower"));
            const int32_t n = 2 * s + 3;
            auto block = [&](int32_t i) { return i < s ? 0 : i < 2 * s ? 1 : 2; };
            auto coupled = [&](int32_t i, int32_t j) { return i != j && (block(i) == block(j) || block(i) == 2 || block(j) == 2); };
            std::vector<int32_t> outer{0}, inner;
            std::vector<double> values;
            std::vector<double> exact(n), b(n, 0.0);
            for (int32_t i = 0; i < n; ++i)
                exact[static_cast<size_t>(i)] = 1.0 + 0.5 * std::sin(0.37 * i);
            for (int32_t c = 0; c < n; ++c) {
                int32_t couplings = 0;
                for (int32_t r = 0; r < n; ++r)
                    couplings += coupled(r, c) ? 1 : 0;
                for (int32_t r = upper ? 0 : c; r < (upper ? c + 1 : n); ++r)
                    if (r == c || coupled(r, c)) {
                        inner.push_back(r);
                        values.push_back(r == c ? 1.0 + 0.1 * couplings : -0.1);
                    }
                outer.push_back(static_cast<int32_t>(inner.size()));
                for (int32_t r = 0; r < n; ++r)
                    if (r == c || coupled(r, c))
                        b[static_cast<size_t>(r)] += (r == c ? 1.0 + 0.1 * couplings : -0.1) * exact[static_cast<size_t>(c)];
            }
            std::vector<int32_t> order(n);
            for (int32_t k = 0; k < n; ++k)
                order[static_cast<size_t>(k)] = k;
            SparseCholesky chol;
            chol.SetModifiable(true);
            ASSERT_TRUE(chol.Analyse(n, outer.data(), inner.data(), upper, given ? order.data() : nullptr));
            ASSERT_TRUE(chol.FactoriseSubset(outer.data(), inner.data(), values.data()));
            std::vector<double> x(n);
            ASSERT_TRUE(chol.Solve(b.data(), x.data()));
            for (int32_t i = 0; i < n; ++i)
                ASSERT_NEAR(x[static_cast<size_t>(i)], exact[static_cast<size_t>(i)], 1e-12) << i;
        }
    }
}

TEST(SparseCholesky, RefusesAPartThatIsNotPositiveDefiniteAndFactorisesTheNextInItsRoom)
{
    // The 5-point operator on the nodes of a 40 × 40 grid within 50 diagonals of one corner, with
    // d on its diagonal: the nodes hold a 25 × 25 square, whose smallest eigenvalue with the
    // others held at 0 is d - 4 cos(π / 26) ≈ d - 3.97, so d = 3, 2 and 0.5 are all indefinite.
    // Each refusal leaves the factor's room fit for the next factorisation, which returns the
    // made-up x* of b = A x*.
    const int32_t w = 40, n = w * w;
    const GridColumns pattern = GridPattern(w);
    std::vector<uint8_t> in(n);
    for (int32_t i = 0; i < n; ++i)
        in[static_cast<size_t>(i)] = i / w + i % w < 50 ? 1 : 0;
    const GridColumns good = GridPart(pattern.outer, pattern.inner, in);
    auto exact = [&](int32_t i) { return in[static_cast<size_t>(i)] ? 1.0 + 0.5 * std::sin(0.37 * i) : 0.0; };
    std::vector<double> b(n, 0.0);
    for (int32_t c = 0; c < n; ++c)
        for (int32_t k = good.outer[static_cast<size_t>(c)]; k < good.outer[static_cast<size_t>(c) + 1]; ++k) {
            const int32_t r = good.inner[static_cast<size_t>(k)];
            const double v = good.values[static_cast<size_t>(k)];
            b[static_cast<size_t>(r)] += v * exact(c);
            if (r != c)
                b[static_cast<size_t>(c)] += v * exact(r);
        }
    SparseCholesky chol;
    chol.SetModifiable(true);
    ASSERT_TRUE(chol.Analyse(n, pattern.outer.data(), pattern.inner.data(), false));
    for (const double d : {3.0, 2.0, 0.5}) {
        SCOPED_TRACE(d);
        GridColumns bad = good;
        for (int32_t c = 0; c < n; ++c)
            if (in[static_cast<size_t>(c)])
                bad.values[static_cast<size_t>(bad.outer[static_cast<size_t>(c)])] = d;
        EXPECT_FALSE(chol.FactoriseSubset(bad.outer.data(), bad.inner.data(), bad.values.data()));
        std::vector<double> x(n, 1.0);
        EXPECT_FALSE(chol.Solve(b.data(), x.data()));
        ASSERT_TRUE(chol.FactoriseSubset(good.outer.data(), good.inner.data(), good.values.data()));
        ASSERT_TRUE(chol.Solve(b.data(), x.data()));
        for (int32_t i = 0; i < n; ++i)
            ASSERT_NEAR(x[static_cast<size_t>(i)], exact(i), 1e-12) << i;
    }
}

namespace {

/// A symmetric positive definite matrix on a graph: per node its edges' weights summed, plus a
/// small shift, on the diagonal, and minus each edge's weight off it.
struct WeightedGraph {
    int32_t n = 0;
    std::vector<std::vector<std::pair<int32_t, double>>> edges;  ///< per node, its neighbours
    std::vector<double> shift;
    /// Lower pattern by columns, the diagonal first, rows sorted.
    GridColumns Pattern() const
    {
        GridColumns p;
        p.outer.push_back(0);
        for (int32_t j = 0; j < n; ++j) {
            p.inner.push_back(j);
            std::vector<int32_t> below;
            for (const auto& [i, weight] : edges[static_cast<size_t>(j)])
                if (i > j)
                    below.push_back(i);
            std::sort(below.begin(), below.end());
            p.inner.insert(p.inner.end(), below.begin(), below.end());
            p.outer.push_back(static_cast<int32_t>(p.inner.size()));
        }
        return p;
    }
    double Diagonal(int32_t i) const
    {
        double d = shift[static_cast<size_t>(i)];
        for (const auto& edge : edges[static_cast<size_t>(i)])
            d += edge.second;
        return d;
    }
    double Weight(int32_t i, int32_t j) const
    {
        for (const auto& [k, weight] : edges[static_cast<size_t>(i)])
            if (k == j)
                return weight;
        return 0.0;
    }
    /// The matrix over the nodes in (their couplings among themselves), the identity elsewhere,
    /// on the whole pattern's columns.
    GridColumns Part(const GridColumns& pattern, const std::vector<uint8_t>& in) const
    {
        GridColumns part;
        part.outer.push_back(0);
        for (int32_t j = 0; j < n; ++j) {
            part.inner.push_back(j);
            part.values.push_back(in[static_cast<size_t>(j)] ? Diagonal(j) : 1.0);
            for (int32_t k = pattern.outer[static_cast<size_t>(j)] + 1; k < pattern.outer[static_cast<size_t>(j) + 1]; ++k) {
                const int32_t i = pattern.inner[static_cast<size_t>(k)];
                if (in[static_cast<size_t>(j)] && in[static_cast<size_t>(i)]) {
                    part.inner.push_back(i);
                    part.values.push_back(-Weight(j, i));
                }
            }
            part.outer.push_back(static_cast<int32_t>(part.inner.size()));
        }
        return part;
    }
    void Connect(int32_t a, int32_t b, double weight)
    {
        edges[static_cast<size_t>(a)].emplace_back(b, weight);
        edges[static_cast<size_t>(b)].emplace_back(a, weight);
    }
};

/// Made-up conductances in [0.2, 1.8], different on every edge.
double Conductance(int32_t a, int32_t b) { return 1.0 + 0.8 * std::sin(0.71 * a + 1.37 * b); }

/// The 5-point operator on a w × w grid with a conductance per edge; node r·w + c at (c, r).
WeightedGraph WeightedGrid(int32_t w, std::vector<std::array<double, 2>>& at)
{
    WeightedGraph g;
    g.n = w * w;
    g.edges.resize(static_cast<size_t>(g.n));
    g.shift.assign(static_cast<size_t>(g.n), 1e-3);
    at.clear();
    for (int32_t r = 0; r < w; ++r)
        for (int32_t c = 0; c < w; ++c) {
            const int32_t i = r * w + c;
            at.push_back({static_cast<double>(c), static_cast<double>(r)});
            if (c + 1 < w)
                g.Connect(i, i + 1, Conductance(i, i + 1));
            if (r + 1 < w)
                g.Connect(i, i + w, Conductance(i, i + w));
        }
    return g;
}

/// A triangle mesh of a w × w square, each cell cut by a diagonal leaning alternately, its nodes
/// shifted off the grid, with a conductance per edge: a 7-point stencil with more fill.
WeightedGraph TriangleMesh(int32_t w, std::vector<std::array<double, 2>>& at)
{
    WeightedGraph g = WeightedGrid(w, at);
    for (int32_t r = 0; r + 1 < w; ++r)
        for (int32_t c = 0; c + 1 < w; ++c) {
            const int32_t i = r * w + c;
            if ((r + c) % 2 == 0)
                g.Connect(i, i + w + 1, Conductance(i, i + w + 1));
            else
                g.Connect(i + 1, i + w, Conductance(i + 1, i + w));
        }
    for (size_t i = 0; i < at.size(); ++i) {
        at[i][0] += 0.3 * std::sin(1.3 * static_cast<double>(i));
        at[i][1] += 0.3 * std::cos(0.9 * static_cast<double>(i));
    }
    return g;
}

/// The rows of the nodes in `later` but not in `in`, each with its couplings to the nodes in and
/// to the rest of the batch.
struct Batch {
    std::vector<int32_t> index, start{0}, rows;
    std::vector<double> values;
    Batch(const WeightedGraph& g, const std::vector<uint8_t>& in, const std::vector<uint8_t>& later)
    {
        for (int32_t i = 0; i < g.n; ++i) {
            if (in[static_cast<size_t>(i)] || !later[static_cast<size_t>(i)])
                continue;
            index.push_back(i);
            rows.push_back(i);
            values.push_back(g.Diagonal(i));
            for (const auto& [k, weight] : g.edges[static_cast<size_t>(i)])
                if (later[static_cast<size_t>(k)]) {
                    rows.push_back(k);
                    values.push_back(-weight);
                }
            start.push_back(static_cast<int32_t>(rows.size()));
        }
    }
    bool AddTo(SparseCholesky& chol) const
    {
        return chol.AddRows(static_cast<int32_t>(index.size()), index.data(), start.data(), rows.data(), values.data());
    }
    /// The same rows one at a time, each with its couplings to the rows before it only.
    bool AddOneByOne(SparseCholesky& chol) const
    {
        for (size_t r = 0; r < index.size(); ++r) {
            std::vector<int32_t> own;
            std::vector<double> entries;
            for (int32_t e = start[r]; e < start[r + 1]; ++e) {
                const auto later = std::find(index.begin() + static_cast<std::ptrdiff_t>(r) + 1, index.end(),
                                             rows[static_cast<size_t>(e)]);
                if (later != index.end())
                    continue;
                own.push_back(rows[static_cast<size_t>(e)]);
                entries.push_back(values[static_cast<size_t>(e)]);
            }
            if (!chol.AddRow(index[r], static_cast<int32_t>(own.size()), own.data(), entries.data()))
                return false;
        }
        return true;
    }
};

/// max |a - b| / max |b|.
double RelativeDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double difference = 0.0, size = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        difference = std::max(difference, std::abs(a[i] - b[i]));
        size = std::max(size, std::abs(b[i]));
    }
    return difference / size;
}

} // namespace

TEST(SparseCholesky, OwnRowUpdatesMatchCholmodsOnGridsAndMeshes)
{
    // A front spreading from a point over a weighted grid and over a triangle mesh, taken in by
    // batches of very different sizes (each row coupled to the rest of its batch) or row by row:
    // after every stage our own updates of the factor solve like CHOLMOD's to 1e-12 and like a
    // factorisation of the grown part afresh to 1e-9, for right-hand sides over all the nodes in
    // and at one node.
    struct Case {
        const char* name;
        WeightedGraph (*make)(int32_t, std::vector<std::array<double, 2>>&);
        int32_t w;
        std::array<double, 2> source;
        std::vector<double> radii;  ///< the front's radius at each stage
        bool oneByOne;              ///< each stage's rows added one at a time
    };
    const Case cases[] = {
        {"grid from its corner", WeightedGrid, 90, {0.0, 0.0}, {20.0, 21.0, 23.0, 30.0, 31.0, 60.0, 61.5, 90.0, 130.0}, false},
        {"mesh from inside", TriangleMesh, 70, {25.3, 31.7}, {8.0, 9.0, 15.0, 15.5, 30.0, 45.0, 46.0, 80.0}, false},
        {"mesh row by row", TriangleMesh, 40, {11.2, 17.9}, {6.0, 7.0, 9.5, 14.0, 30.0}, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<std::array<double, 2>> at;
        const WeightedGraph g = test.make(test.w, at);
        const GridColumns pattern = g.Pattern();
        auto within = [&](double radius) {
            std::vector<uint8_t> in(static_cast<size_t>(g.n));
            for (int32_t i = 0; i < g.n; ++i)
                in[static_cast<size_t>(i)] =
                    std::hypot(at[static_cast<size_t>(i)][0] - test.source[0], at[static_cast<size_t>(i)][1] - test.source[1]) < radius;
            return in;
        };
        SparseCholesky own, cholmods;
        cholmods.SetOwnRowUpdates(false);
        std::vector<uint8_t> in = within(test.radii[0]);
        for (SparseCholesky* chol : {&own, &cholmods}) {
            chol->SetModifiable(true);
            ASSERT_TRUE(chol->Analyse(g.n, pattern.outer.data(), pattern.inner.data(), false));
            const GridColumns part = g.Part(pattern, in);
            ASSERT_TRUE(chol->FactoriseSubset(part.outer.data(), part.inner.data(), part.values.data()));
        }
        for (size_t stage = 1; stage < test.radii.size(); ++stage) {
            SCOPED_TRACE(test.radii[stage]);
            const std::vector<uint8_t> later = within(test.radii[stage]);
            const Batch batch(g, in, later);
            ASSERT_TRUE(test.oneByOne ? batch.AddOneByOne(own) : batch.AddTo(own));
            ASSERT_TRUE(test.oneByOne ? batch.AddOneByOne(cholmods) : batch.AddTo(cholmods));
            in = later;
            SparseCholesky fresh;
            fresh.SetModifiable(true);
            ASSERT_TRUE(fresh.Analyse(g.n, pattern.outer.data(), pattern.inner.data(), false));
            const GridColumns part = g.Part(pattern, in);
            ASSERT_TRUE(fresh.FactoriseSubset(part.outer.data(), part.inner.data(), part.values.data()));
            EXPECT_EQ(own.FactorEntries(), fresh.FactorEntries());
            std::vector<double> spread(static_cast<size_t>(g.n), 0.0), point(static_cast<size_t>(g.n), 0.0);
            for (int32_t i = 0; i < g.n; ++i)
                if (in[static_cast<size_t>(i)])
                    spread[static_cast<size_t>(i)] = std::cos(0.05 * i);
            point[static_cast<size_t>(batch.index.front())] = 1.0;
            for (const std::vector<double>* b : {&spread, &point}) {
                std::vector<double> x(static_cast<size_t>(g.n)), y(x), z(x);
                ASSERT_TRUE(own.Solve(b->data(), x.data()));
                ASSERT_TRUE(cholmods.Solve(b->data(), y.data()));
                ASSERT_TRUE(fresh.Solve(b->data(), z.data()));
                EXPECT_LT(RelativeDifference(x, y), 1e-12);
                EXPECT_LT(RelativeDifference(x, z), 1e-9);
            }
        }
    }
}

TEST(SparseCholesky, RefusesABatchWhoseCouplingsMakeItIndefiniteAndFactorisesAfresh)
{
    // Two neighbours of one batch coupled more strongly than their diagonals allow (1 each, -3
    // between them): each row alone is fine, so the forward substitutions pass it, and the
    // downdate of the other's column by the first finds the pivot 1 - 9 < 0. Both update paths
    // refuse it; the factor is then made afresh for the part with the batch left out, and solves.
    std::vector<std::array<double, 2>> at;
    const WeightedGraph g = WeightedGrid(40, at);
    const GridColumns pattern = g.Pattern();
    std::vector<uint8_t> in(static_cast<size_t>(g.n)), later(static_cast<size_t>(g.n));
    for (int32_t i = 0; i < g.n; ++i) {
        in[static_cast<size_t>(i)] = at[static_cast<size_t>(i)][0] + at[static_cast<size_t>(i)][1] < 30.0;
        later[static_cast<size_t>(i)] = at[static_cast<size_t>(i)][0] + at[static_cast<size_t>(i)][1] < 32.0;
    }
    const int32_t a = 20 * 40 + 11, b = a - 1;  // (11, 20) and (10, 20), both in the batch
    ASSERT_TRUE(!in[static_cast<size_t>(a)] && later[static_cast<size_t>(a)] && !in[static_cast<size_t>(b)] &&
                later[static_cast<size_t>(b)]);
    Batch batch(g, in, later);
    for (size_t r = 0; r < batch.index.size(); ++r) {
        const int32_t i = batch.index[r];
        if (i != a && i != b)
            continue;
        for (int32_t e = batch.start[r]; e < batch.start[r + 1]; ++e) {
            const int32_t k = batch.rows[static_cast<size_t>(e)];
            // Only the couplings to each other: the rows stay definite on their own.
            batch.values[static_cast<size_t>(e)] = k == i ? 1.0 : (k == a || k == b) ? -3.0 : 0.0;
        }
    }
    for (const bool own : {true, false}) {
        SCOPED_TRACE(own ? "own updates" : "CHOLMOD's");
        SparseCholesky chol;
        chol.SetModifiable(true);
        chol.SetOwnRowUpdates(own);
        ASSERT_TRUE(chol.Analyse(g.n, pattern.outer.data(), pattern.inner.data(), false));
        const GridColumns part = g.Part(pattern, in);
        ASSERT_TRUE(chol.FactoriseSubset(part.outer.data(), part.inner.data(), part.values.data()));
        EXPECT_FALSE(batch.AddTo(chol));
        std::vector<double> x(static_cast<size_t>(g.n), 0.0);
        EXPECT_FALSE(chol.Solve(x.data(), x.data())) << "a refused factor does not solve";
        ASSERT_TRUE(chol.FactoriseSubset(part.outer.data(), part.inner.data(), part.values.data()));
        // A x = b with x = 1 over the nodes in: b is the shift plus the couplings to nodes out.
        std::vector<double> rhs(static_cast<size_t>(g.n), 0.0);
        for (int32_t i = 0; i < g.n; ++i)
            if (in[static_cast<size_t>(i)]) {
                rhs[static_cast<size_t>(i)] = g.Diagonal(i);
                for (const auto& [k, weight] : g.edges[static_cast<size_t>(i)])
                    if (in[static_cast<size_t>(k)])
                        rhs[static_cast<size_t>(i)] -= weight;
            }
        ASSERT_TRUE(chol.Solve(rhs.data(), x.data()));
        for (int32_t i = 0; i < g.n; ++i)
            ASSERT_NEAR(x[static_cast<size_t>(i)], in[static_cast<size_t>(i)] ? 1.0 : 0.0, 1e-9) << i;
    }
}

TEST(SparseCholesky, SolvesTheNodesNotYetInAsTheirRightSideOverTheirDiagonal)
{
    // The nodes outside the factorised part keep only their own diagonal (4 here): the solve gives
    // b_i / 4 there, an exact +0 where b_i is +0 or -0, and solves the part's own system (checked
    // by its residual), for a right side of a few entries (an inlet) and for one over every node.
    std::vector<std::array<double, 2>> at;
    const WeightedGraph g = WeightedGrid(40, at);
    const GridColumns pattern = g.Pattern();
    std::vector<uint8_t> in(static_cast<size_t>(g.n));
    for (int32_t i = 0; i < g.n; ++i)
        in[static_cast<size_t>(i)] = at[static_cast<size_t>(i)][0] + at[static_cast<size_t>(i)][1] < 37.0;
    GridColumns part = g.Part(pattern, in);
    for (int32_t j = 0; j < g.n; ++j)
        if (!in[static_cast<size_t>(j)])
            part.values[static_cast<size_t>(part.outer[static_cast<size_t>(j)])] = 4.0;
    SparseCholesky chol;
    chol.SetModifiable(true);
    ASSERT_TRUE(chol.Analyse(g.n, pattern.outer.data(), pattern.inner.data(), false));
    ASSERT_TRUE(chol.FactoriseSubset(part.outer.data(), part.inner.data(), part.values.data()));
    const int32_t inside = 3 * 40 + 5, outside = 39 * 40 + 38, zeroOutside = 38 * 40 + 39;
    ASSERT_TRUE(in[static_cast<size_t>(inside)] && !in[static_cast<size_t>(outside)] && !in[static_cast<size_t>(zeroOutside)]);
    for (const bool few : {true, false}) {
        SCOPED_TRACE(few ? "a few entries" : "every node");
        std::vector<double> b(static_cast<size_t>(g.n), 0.0);
        if (few) {
            b[static_cast<size_t>(inside)] = 1.0;
            b[static_cast<size_t>(outside)] = 3.0;
            b[static_cast<size_t>(zeroOutside)] = -0.0;
        } else {
            for (int32_t i = 0; i < g.n; ++i)
                b[static_cast<size_t>(i)] = in[static_cast<size_t>(i)] ? std::cos(0.1 * i) : (i % 3 == 0 ? 0.5 * i : (i % 3 == 1 ? -0.0 : 0.0));
        }
        std::vector<double> x(static_cast<size_t>(g.n), 7.0);
        ASSERT_TRUE(chol.Solve(b.data(), x.data()));
        // The residual of the part's rows, from its lower triangle.
        std::vector<double> r(static_cast<size_t>(g.n), 0.0);
        for (int32_t j = 0; j < g.n; ++j)
            for (int32_t k = part.outer[static_cast<size_t>(j)]; k < part.outer[static_cast<size_t>(j) + 1]; ++k) {
                const int32_t i = part.inner[static_cast<size_t>(k)];
                const double a = part.values[static_cast<size_t>(k)];
                r[static_cast<size_t>(i)] += a * x[static_cast<size_t>(j)];
                if (i != j)
                    r[static_cast<size_t>(j)] += a * x[static_cast<size_t>(i)];
            }
        double residual = 0.0, size = 0.0;
        for (int32_t i = 0; i < g.n; ++i) {
            const double bi = b[static_cast<size_t>(i)], xi = x[static_cast<size_t>(i)];
            if (in[static_cast<size_t>(i)]) {
                residual = std::max(residual, std::abs(r[static_cast<size_t>(i)] - bi));
                size = std::max(size, std::abs(bi));
            } else if (bi == 0.0) {
                EXPECT_EQ(xi, 0.0) << i;
                EXPECT_FALSE(std::signbit(xi)) << i;
            } else {
                EXPECT_EQ(xi, bi / 4.0) << i;
            }
        }
        EXPECT_LT(residual, 1e-10 * size);
    }
}
