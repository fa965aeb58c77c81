// The supernodal factorisation against made-up solutions on meshes built in code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <tbb/global_control.h>

#include "flow25d/SupernodalCholesky.h"

namespace {

/// A symmetric positive definite matrix on a w × w grid of nodes with the nodes of a square hole
/// left out: each grid edge a conductance between 0.5 and 1.5, each node 1e-3 of leak to ground
/// (and the first node a strong one), so every node has its own diagonal. Lower triangle by columns.
struct Mesh {
    // Nodes outside the hole, counted up as the constructor numbers them.
    int32_t n = 0;
    // Column j occupies inner[outer[j]] up to inner[outer[j + 1]], so outer starts with a 0 and
    // gains one end per column.
    std::vector<int32_t> outer{0}, inner;
    std::vector<double> values;

    // Nodes are numbered row by row and hole nodes keep index -1. With w = 60 and hole = 20 the
    // hole spans rows and columns 20 to 39, leaving n = 3600 - 400 = 3200.
    Mesh(int32_t w, int32_t hole)
    {
        std::vector<int32_t> index(static_cast<size_t>(w * w), -1);
        const int32_t lo = (w - hole) / 2, hi = lo + hole;
        auto inHole = [&](int32_t r, int32_t c) { return hole > 0 && r >= lo && r < hi && c >= lo && c < hi; };
        for (int32_t r = 0; r < w; ++r)
            for (int32_t c = 0; c < w; ++c)
                if (!inHole(r, c))
                    index[static_cast<size_t>(r * w + c)] = n++;
        std::vector<std::vector<std::pair<int32_t, double>>> columns(static_cast<size_t>(n));
        std::vector<double> diagonal(static_cast<size_t>(n), 1e-3);
        diagonal[0] = 10.0;
        // An edge with an end in the hole is dropped. Otherwise g goes onto both diagonals and -g
        // is stored once, in the column of the smaller index, which keeps the pattern a lower
        // triangle.
        auto couple = [&](int32_t a, int32_t b, double g) {
            if (a < 0 || b < 0)
                return;
            diagonal[static_cast<size_t>(a)] += g;
            diagonal[static_cast<size_t>(b)] += g;
            columns[static_cast<size_t>(std::min(a, b))].emplace_back(std::max(a, b), -g);
        };
        for (int32_t r = 0; r < w; ++r)
            for (int32_t c = 0; c < w; ++c) {
                const int32_t a = index[static_cast<size_t>(r * w + c)];
                // The remainder runs from 0 to 10, so g stays within 0.5 and 1.5, and so does 2.0
                // - g. At r = 1, c = 1 it is 20 % 11 = 9, giving 1.4 to the right and 0.6 to the
                // next row.
                const double g = 0.5 + ((r * 7 + c * 13) % 11) / 10.0;
                if (c + 1 < w)
                    couple(a, index[static_cast<size_t>(r * w + c + 1)], g);
                if (r + 1 < w)
                    couple(a, index[static_cast<size_t>((r + 1) * w + c)], 2.0 - g);
            }
        for (int32_t j = 0; j < n; ++j) {
            // The diagonal comes first in its column; the negative-pivot test below finds it at
            // outer[j]. The right neighbour was coupled before the one in the next row, so the
            // rows rise without sorting.
            inner.push_back(j);
            values.push_back(diagonal[static_cast<size_t>(j)]);
            for (const auto& [row, value] : columns[static_cast<size_t>(j)]) {
                inner.push_back(row);
                values.push_back(value);
            }
            outer.push_back(static_cast<int32_t>(inner.size()));
        }
    }

    /// y = A x from the lower triangle.
    std::vector<double> Multiply(const std::vector<double>& x) const
    {
        std::vector<double> y(static_cast<size_t>(n), 0.0);
        for (int32_t j = 0; j < n; ++j)
            for (int32_t k = outer[static_cast<size_t>(j)]; k < outer[static_cast<size_t>(j) + 1]; ++k) {
                const int32_t i = inner[static_cast<size_t>(k)];
                const double v = values[static_cast<size_t>(k)];
                y[static_cast<size_t>(i)] += v * x[static_cast<size_t>(j)];
                // An off-diagonal entry stands for its mirror image too, while the diagonal must
                // count once.
                if (i != j)
                    y[static_cast<size_t>(j)] += v * x[static_cast<size_t>(i)];
            }
        return y;
    }
};

/// A made-up solution with both smooth and rough parts.
std::vector<double> MadeUp(int32_t n)
{
    std::vector<double> x(static_cast<size_t>(n));
    // The sine lies within ±1 and the rough part within 0 and 0.25, so the values stay between -3
    // and -0.75 and none is zero.
    for (int32_t i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = std::sin(0.01 * i) + 0.25 * ((i * 37) % 17) / 17.0 - 2.0;
    return x;
}

/// The nodes backwards: a poor but valid elimination order.
std::vector<int32_t> Backwards(int32_t n)
{
    // Reversal is its own inverse, so the order means the same whether it is read as old to new or
    // new to old.
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        order[static_cast<size_t>(k)] = n - 1 - k;
    return order;
}

struct MeshCase {
    // Becomes the suffix of the test's name, so it must be unique and made of characters
    // GoogleTest accepts there.
    const char* name;
    int32_t width, hole;
    // When false, Analyse gets a null order instead of the backwards one.
    bool givenOrder;
};

class SupernodalMeshes : public testing::TestWithParam<MeshCase> {};

} // namespace

TEST_P(SupernodalMeshes, SolvesMadeUpSolutions)
{
    // One analysis serves three factorisations here: a plain one, one that carries the right-hand
    // side along, and one with doubled values.
    const MeshCase& c = GetParam();
    const Mesh mesh(c.width, c.hole);
    const std::vector<int32_t> order = Backwards(mesh.n);
    SupernodalCholesky chol;
    ASSERT_EQ(chol.Analyse(mesh.n, mesh.outer.data(), mesh.inner.data(), c.givenOrder ? order.data() : nullptr),
              SupernodalStatus::Ok);
    ASSERT_EQ(chol.Factorise(mesh.values.data()), SupernodalStatus::Ok);
    EXPECT_GT(chol.Supernodes(), 0);
    // Elimination can add entries to the matrix's lower triangle but not remove them, so the
    // stored entry count is a floor.
    EXPECT_GE(chol.FactorEntries(), static_cast<double>(mesh.outer.back()));
    const std::vector<double> expected = MadeUp(mesh.n);
    // Holds the right-hand side first and the solution afterwards, which also checks solving in
    // place.
    std::vector<double> x = mesh.Multiply(expected);
    ASSERT_TRUE(chol.Solve(x.data(), x.data()));
    // The leak makes the smallest eigenvalue ~1e-3, the largest ~8: condition ~1e4.
    double worst = 0.0;
    for (int32_t i = 0; i < mesh.n; ++i)
        worst = std::max(worst, std::fabs(x[static_cast<size_t>(i)] - expected[static_cast<size_t>(i)]));
    // Round-off near 1e-16 times a condition of 1e4 is about 1e-12, so this bound leaves room for
    // error to build up over the elimination.
    EXPECT_LT(worst, 1e-9);
    // The right-hand side is computed again because the solve in place overwrote it.
    const std::vector<double> ax = mesh.Multiply(x), b = mesh.Multiply(expected);
    double residual = 0.0, scale = 0.0;
    for (int32_t i = 0; i < mesh.n; ++i) {
        residual = std::max(residual, std::fabs(ax[static_cast<size_t>(i)] - b[static_cast<size_t>(i)]));
        scale = std::max(scale, std::fabs(b[static_cast<size_t>(i)]));
    }
    // A residual does not grow with the condition number as the error does, so its bound, relative
    // to the largest entry of b, can be much tighter.
    EXPECT_LT(residual, 1e-12 * scale);

    // The forward elimination done with the factorisation gives the same solution.
    std::vector<double> fused(static_cast<size_t>(mesh.n));
    const std::vector<double> rhs = mesh.Multiply(expected);
    ASSERT_EQ(chol.Factorise(mesh.values.data(), rhs.data()), SupernodalStatus::Ok);
    ASSERT_TRUE(chol.SolveFactorised(fused.data()));
    EXPECT_FALSE(chol.SolveFactorised(fused.data()));  // once per factorisation
    for (int32_t i = 0; i < mesh.n; ++i)
        ASSERT_NEAR(fused[static_cast<size_t>(i)], expected[static_cast<size_t>(i)], 1e-9) << i;

    // New values on the same analysis: twice the matrix halves the solution.
    std::vector<double> doubled(mesh.values);
    for (double& v : doubled)
        v *= 2.0;
    // Analyse is not called again: the pattern is unchanged and only the values differ.
    ASSERT_EQ(chol.Factorise(doubled.data()), SupernodalStatus::Ok);
    std::vector<double> half(static_cast<size_t>(mesh.n));
    // Input and output are separate arrays this time, unlike the first solve.
    ASSERT_TRUE(chol.Solve(b.data(), half.data()));
    for (int32_t i = 0; i < mesh.n; ++i)
        ASSERT_NEAR(half[static_cast<size_t>(i)], 0.5 * expected[static_cast<size_t>(i)], 1e-9) << i;
}

// The cases cover a full grid and one with a hole, each with and without a given order. The
// largest has 160 × 160 = 25600 unknowns.
INSTANTIATE_TEST_SUITE_P(Cases, SupernodalMeshes,
                         testing::Values(MeshCase{"Grid", 40, 0, false}, MeshCase{"GridInGivenOrder", 40, 0, true},
                                         MeshCase{"MeshWithHole", 60, 20, false},
                                         MeshCase{"MeshWithHoleInGivenOrder", 45, 15, true},
                                         MeshCase{"LargeGrid", 160, 0, false}),
                         [](const testing::TestParamInfo<MeshCase>& info) { return std::string(info.param.name); });

TEST(SupernodalCholesky, RefusesWhatItCannotFactorise)
{
    // [[1, 2], [2, 1]] has eigenvalues 3 and -1; a grid with one diagonal made negative; a zero pivot.
    const std::vector<int32_t> outer2{0, 2, 3}, inner2{0, 1, 1};
    // Eliminating the first column leaves a second pivot of 1 - 2 · 2 = -3 for the first matrix
    // and 1 - 1 · 1 = 0 for the second.
    const std::vector<double> indefinite{1.0, 2.0, 1.0}, singular{1.0, 1.0, 1.0};
    SupernodalCholesky chol;
    ASSERT_EQ(chol.Analyse(2, outer2.data(), inner2.data()), SupernodalStatus::Ok);
    EXPECT_EQ(chol.Factorise(indefinite.data()), SupernodalStatus::NotPositiveDefinite);
    EXPECT_FALSE(chol.Factorised());
    std::vector<double> x{1.0, 1.0};
    EXPECT_FALSE(chol.Solve(x.data(), x.data()));
    // The failed attempt must leave the analysis usable, or this would report NotAnalysed instead.
    EXPECT_EQ(chol.Factorise(singular.data()), SupernodalStatus::NotPositiveDefinite);

    Mesh mesh(120, 0);
    // Entry outer[7000] is the diagonal of node 7000, at row 58 and column 40, well inside the
    // grid. One negative diagonal is enough to rule out positive definiteness.
    mesh.values[static_cast<size_t>(mesh.outer[7000])] = -1.0;
    ASSERT_EQ(chol.Analyse(mesh.n, mesh.outer.data(), mesh.inner.data()), SupernodalStatus::Ok);
    EXPECT_EQ(chol.Factorise(mesh.values.data()), SupernodalStatus::NotPositiveDefinite);
    // The output has room for two numbers against 14400 unknowns, so the refusal must come before
    // anything is written.
    EXPECT_FALSE(chol.Solve(mesh.values.data(), x.data()));

    // Patterns that are not a lower triangle, and orders that are not permutations.
    const std::vector<int32_t> upperInner{0, 1, 0}, outOfRange{0, 2, 1};
    // Column 1 names row 0, which lies above the diagonal.
    EXPECT_EQ(chol.Analyse(2, outer2.data(), upperInner.data()), SupernodalStatus::BadPattern);
    // Column 0 names row 2, but a matrix of size 2 ends at row 1.
    EXPECT_EQ(chol.Analyse(2, outer2.data(), outOfRange.data()), SupernodalStatus::BadPattern);
    const std::vector<int32_t> twice{1, 1};
    // Node 1 appears twice and node 0 is missing.
    EXPECT_EQ(chol.Analyse(2, outer2.data(), inner2.data(), twice.data()), SupernodalStatus::BadPattern);
    // A refused Analyse also drops the earlier analysis, so there is nothing left to factorise on.
    EXPECT_EQ(chol.Factorise(indefinite.data()), SupernodalStatus::NotAnalysed);
}

TEST(SupernodalCholesky, GivesTheSameBitsOnAnyThreadCount)
{
    // Large enough that the subtrees and the top fronts' tiles run side by side.
    const Mesh mesh(200, 30);
    const std::vector<double> b = mesh.Multiply(MadeUp(mesh.n));
    std::vector<std::vector<double>> solutions, fused;
    for (int threads : {1, 3, 8}) {
        // The limit holds while this object lives, so it covers the analysis, factorisations and
        // solves of one pass and ends with it.
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(threads));
        SupernodalCholesky chol;
        ASSERT_EQ(chol.Analyse(mesh.n, mesh.outer.data(), mesh.inner.data()), SupernodalStatus::Ok);
        ASSERT_EQ(chol.Factorise(mesh.values.data()), SupernodalStatus::Ok);
        std::vector<double> x(static_cast<size_t>(mesh.n));
        ASSERT_TRUE(chol.Solve(b.data(), x.data()));
        solutions.push_back(x);
        ASSERT_EQ(chol.Factorise(mesh.values.data(), b.data()), SupernodalStatus::Ok);
        ASSERT_TRUE(chol.SolveFactorised(x.data()));
        fused.push_back(x);
    }
    // Bytes are compared instead of values, so even a last-bit difference or a changed sign of
    // zero fails. Plain and fused solutions are each compared among themselves, not with each
    // other.
    for (size_t t = 1; t < solutions.size(); ++t)
        EXPECT_EQ(std::memcmp(solutions[0].data(), solutions[t].data(), solutions[0].size() * sizeof(double)), 0)
            << "thread count " << t;
    for (size_t t = 1; t < fused.size(); ++t)
        EXPECT_EQ(std::memcmp(fused[0].data(), fused[t].data(), fused[0].size() * sizeof(double)), 0)
            << "thread count " << t;
}

TEST(SupernodalCholesky, FactorisesAnEmptyAndAOneNodePart)
{
    SupernodalCholesky chol;
    const std::vector<int32_t> none{0};
    // Without columns, the pattern still needs its single leading 0, but there are no rows, values
    // or vectors to point to.
    ASSERT_EQ(chol.Analyse(0, none.data(), nullptr), SupernodalStatus::Ok);
    ASSERT_EQ(chol.Factorise(nullptr), SupernodalStatus::Ok);
    EXPECT_TRUE(chol.Solve(nullptr, nullptr));
    EXPECT_EQ(chol.Size(), 0);
    EXPECT_EQ(chol.FactorWork(), 0.0);

    const std::vector<int32_t> outer{0, 1}, inner{0}, order{0};
    const double value = 4.0;
    ASSERT_EQ(chol.Analyse(1, outer.data(), inner.data(), order.data()), SupernodalStatus::Ok);
    ASSERT_EQ(chol.Factorise(&value), SupernodalStatus::Ok);
    // The system is 4x = 2, so the solve in place leaves 0.5.
    double x = 2.0;
    ASSERT_TRUE(chol.Solve(&x, &x));
    EXPECT_DOUBLE_EQ(x, 0.5);
    EXPECT_EQ(chol.Supernodes(), 1);
}
