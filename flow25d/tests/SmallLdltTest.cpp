// The small LDLᵀ against closed forms and its own residuals.
#include "flow25d/SmallLdlt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Compressed columns: the entries of column j lie at outer[j] up to but not including outer[j + 1]
// in `inner` (their rows) and `values`, so `outer` holds n + 1 offsets. The 2 × 2 matrix {1, 2, 2,
// 1} gives outer 0, 1, 3, inner 0, 0, 1 and values 1, 2, 1.
struct Upper {
    std::vector<int32_t> outer, inner;
    std::vector<double> values;
};

/// The upper triangle of a dense symmetric matrix, row by row in n × n.
Upper FromDense(int n, const std::vector<double>& a)
{
    Upper u;
    u.outer.push_back(0);
    for (int j = 0; j < n; ++j) {
        // Rows ascend and stop at j, so a nonzero diagonal is the last entry of its column. Exact
        // zeros are left out of the pattern, so any fill is left for the factorisation to find.
        for (int i = 0; i <= j; ++i)
            if (a[static_cast<size_t>(i * n + j)] != 0.0) {
                u.inner.push_back(i);
                u.values.push_back(a[static_cast<size_t>(i * n + j)]);
            }
        u.outer.push_back(static_cast<int32_t>(u.inner.size()));
    }
    return u;
}

/// Five-point Laplacian on a w × h grid of unknowns, Dirichlet all round, numbered row by row or
/// (`alternate`) odd and even rows apart, which fills more.
std::vector<double> Grid(int w, int h, bool alternate)
{
    const int n = w * h;
    std::vector<int> place(static_cast<size_t>(n));
    int next = 0;
    // With w = 5 and h = 6 the first pass gives rows 0, 2, 4 the numbers 0 to 14 and the second
    // gives rows 1, 3, 5 the numbers 15 to 29, so vertical neighbours end up 10 or 15 or more
    // apart instead of 5.
    for (int pass = 0; pass < (alternate ? 2 : 1); ++pass)
        for (int y = 0; y < h; ++y)
            if (!alternate || y % 2 == pass)
                for (int x = 0; x < w; ++x)
                    place[static_cast<size_t>(y * w + x)] = next++;
    std::vector<double> a(static_cast<size_t>(n * n), 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = place[static_cast<size_t>(y * w + x)];
            a[static_cast<size_t>(i * n + i)] = 4.0;
            const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
            for (int d = 0; d < 4; ++d) {
                const int xx = x + dx[d], yy = y + dy[d];
                // A neighbour beyond the edge is a known zero: its coupling drops out while the
                // diagonal stays 4, which keeps the matrix positive definite.
                if (xx >= 0 && xx < w && yy >= 0 && yy < h)
                    a[static_cast<size_t>(i * n + place[static_cast<size_t>(yy * w + xx)])] = -1.0;
            }
        }
    return a;
}

} // namespace

TEST(SmallLdlt, TridiagonalSolveIsTheClosedFormInverse)
{
    // A = tridiag(-1, 2, -1) of order n: (A⁻¹)ᵢⱼ = min(i, j) (n + 1 − max(i, j)) / (n + 1), 1-based.
    const int n = 7;
    std::vector<double> a(static_cast<size_t>(n * n), 0.0);
    for (int i = 0; i < n; ++i) {
        a[static_cast<size_t>(i * n + i)] = 2.0;
        if (i + 1 < n)
            a[static_cast<size_t>(i * n + i + 1)] = a[static_cast<size_t>((i + 1) * n + i)] = -1.0;
    }
    const Upper u = FromDense(n, a);
    SmallLdlt f;
    ASSERT_TRUE(f.Factorise(n, u.outer, u.inner, u.values));
    // Solving for each unit vector yields one column of the inverse; `Solve` works in place, so x
    // goes in as the right-hand side. For i = 2, j = 5 the closed form is 2 · (8 − 5) / 8 = 0.75.
    for (int j = 1; j <= n; ++j) {
        std::vector<double> x(static_cast<size_t>(n), 0.0);
        x[static_cast<size_t>(j - 1)] = 1.0;
        f.Solve(x.data());
        for (int i = 1; i <= n; ++i)
            EXPECT_NEAR(x[static_cast<size_t>(i - 1)], std::min(i, j) * (n + 1 - std::max(i, j)) / double(n + 1), 1e-14)
                << i << ", " << j;
    }
}

TEST(SmallLdlt, GridsWithFillSolveToRounding)
{
    struct Case {
        std::string name;
        int w, h;
        bool alternate;
    };
    for (const Case& c : {Case{"strip", 12, 2, false}, Case{"square", 6, 6, false}, Case{"alternate rows", 5, 6, true}}) {
        const int n = c.w * c.h;
        const std::vector<double> a = Grid(c.w, c.h, c.alternate);
        const Upper u = FromDense(n, a);
        SmallLdlt f;
        ASSERT_TRUE(f.Factorise(n, u.outer, u.inner, u.values)) << c.name;
        // b keeps the right-hand side, which `Solve` overwrites in x, for the residual.
        std::vector<double> b(static_cast<size_t>(n)), x(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            b[static_cast<size_t>(i)] = x[static_cast<size_t>(i)] = 1.0 + 0.37 * ((i * 7) % 11);
        f.Solve(x.data());
        double worst = 0.0;
        for (int i = 0; i < n; ++i) {
            // The product takes both triangles of the dense matrix, so it also checks what
            // `FromDense` passed on.
            double ax = 0.0;
            for (int j = 0; j < n; ++j)
                ax += a[static_cast<size_t>(i * n + j)] * x[static_cast<size_t>(j)];
            worst = std::max(worst, std::fabs(ax - b[static_cast<size_t>(i)]));
        }
        EXPECT_LT(worst, 1e-12) << c.name;
    }
}

TEST(SmallLdlt, IndefiniteMatrixIsRefused)
{
    // Eigenvalues 3 and −1.
    const Upper u = FromDense(2, {1.0, 2.0, 2.0, 1.0});
    // The first pivot is 1 and passes; the second is 1 − 2 · 2 / 1 = −3, so the refusal depends on
    // the updated diagonal, not the given one.
    SmallLdlt f;
    EXPECT_FALSE(f.Factorise(2, u.outer, u.inner, u.values));
}
