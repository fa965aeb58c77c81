/*
 * Checks two linear solvers on small systems whose answers are known by another route: saddle
 * systems are compared with a direct UMFPACK solution, and an upwinded one-dimensional bar with
 * its closed form. The vector handed to Solve is both the starting guess and the result, so what
 * it holds beforehand decides which comparisons are fair. Solver objects keep their set-up between
 * calls, which is why some tests solve twice with one object and compare with a fresh one. The
 * rest pins down the status contract: what ran, residual, iterations and message say after a cap,
 * a cancel, a zero right side or refused input.
 */
#include "flow3d/StokesSolver.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "flow3d/tests/SaddleSystems.h"

namespace {

// Euclidean norm of a - b over [from, to), divided by the norm of b there, so b must be the
// reference. Where b is zero throughout the range the absolute norm is returned instead of
// dividing by zero: a = {3, 4} against b = {0, 0} gives 5, while {1.1} against {1} gives 0.1. Both
// vectors must reach `to`; nothing here checks it.
double RelativeDifference(const std::vector<double>& a, const std::vector<double>& b, size_t from, size_t to) {
    double d = 0, n = 0;
    for (size_t i = from; i < to; ++i) {
        d += (a[i] - b[i]) * (a[i] - b[i]);
        n += b[i] * b[i];
    }
    return n > 0 ? std::sqrt(d / n) : std::sqrt(d);
}

// Adds nothing to the gtest base; it exists so that the test below can be run once per SaddleCase.
class StokesSolverAgainstUmfpack : public testing::TestWithParam<SaddleCase> {};

// The two blocks are measured separately, because in one common norm the block with the larger
// values could hide an error in the other.
TEST_P(StokesSolverAgainstUmfpack, AgreesToSixDigitsInBothBlocks) {
    const SaddleSystem s = MakeSaddleSystem(GetParam());
    const std::vector<double> reference = UmfpackSolve(s.matrix, s.rhs);
    ASSERT_EQ(reference.size(), s.rhs.size());

    Flow3D::StokesSolver solver;
    std::vector<double> x;
    const Flow3D::StokesSolveStatus status = solver.Solve(s.matrix, s.rhs, s.firstPressure, 1e-10, 400, x);
    ASSERT_TRUE(status.ran) << status.message;
    // Ten times the requested 1e-10, which leaves room for rounding in how the residual is
    // measured.
    EXPECT_LT(status.residual, 1e-9);
    EXPECT_GT(status.iterations, 0);
    EXPECT_LT(status.iterations, 400);
    // Unknowns [0, p) are the first block and [p, size) the pressures. A system with only one of
    // them leaves the other range empty, and that comparison is skipped.
    const size_t p = static_cast<size_t>(s.firstPressure);
    if (p > 0) EXPECT_LT(RelativeDifference(x, reference, 0, p), 1e-6);
    if (p < x.size()) EXPECT_LT(RelativeDifference(x, reference, p, x.size()), 1e-6);
}

// Other tests pick kCases[0] and kCases[1] by position, so new cases belong at the end; reordering
// would silently change the systems those tests solve.
const SaddleCase kCases[] = {
    {"FreeFront", 6, 1.0, 0.0, true, true, 1.3},
    {"WallLayer100xViscous", 6, 100.0, 0.0, true, true, 1.3},
    {"CompressibleClosed", 5, 1.0, 1e-3, true, true, 2.0},
    {"PressuresOnly", 6, 1.0, 1e-3, false, true, 2.0},
    {"VelocitiesOnly", 6, 1.0, 0.0, true, false, 2.0},
};
// The case name becomes the suffix of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Systems, StokesSolverAgainstUmfpack, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SaddleCase>& info) { return std::string(info.param.name); });

TEST(StokesSolver, StopsAtToleranceRelativeToRightSide) {
    const SaddleSystem s = MakeSaddleSystem(kCases[0]);
    Flow3D::StokesSolver solver;
    // Two separate empty vectors: with a shared one the tight solve would start from the loose
    // answer, and the iteration counts could not be compared.
    std::vector<double> loose, tight;
    const auto a = solver.Solve(s.matrix, s.rhs, s.firstPressure, 1e-3, 400, loose);
    const auto b = solver.Solve(s.matrix, s.rhs, s.firstPressure, 1e-8, 400, tight);
    ASSERT_TRUE(a.ran && b.ran);
    EXPECT_LT(a.residual, 1e-3);
    EXPECT_LT(b.residual, 1e-8);
    EXPECT_LT(a.iterations, b.iterations);
}

// Two iterations cannot reach 1e-14, yet `ran` stays true: hitting the cap is no failure, and a
// caller learns how far the solve got only from the residual.
TEST(StokesSolver, IterationCapIsAcceptedWithItsResidual) {
    const SaddleSystem s = MakeSaddleSystem(kCases[1]);
    Flow3D::StokesSolver solver;
    std::vector<double> x;
    const auto status = solver.Solve(s.matrix, s.rhs, s.firstPressure, 1e-14, 2, x);
    ASSERT_TRUE(status.ran) << status.message;
    EXPECT_EQ(status.iterations, 2);
    EXPECT_TRUE(std::isfinite(status.residual));
    EXPECT_GT(status.residual, 1e-14);
}

// The target is relative to ||b||: an exact guess stays exact and ends at once.
TEST(StokesSolver, ExactInitialGuessStaysExact) {
    const SaddleSystem s = MakeSaddleSystem(kCases[0]);
    const std::vector<double> reference = UmfpackSolve(s.matrix, s.rhs);
    std::vector<double> x = reference;
    Flow3D::StokesSolver solver;
    const auto status = solver.Solve(s.matrix, s.rhs, s.firstPressure, 1e-6, 400, x);
    ASSERT_TRUE(status.ran);
    EXPECT_LT(status.iterations, 100);
    // Six orders below the 1e-6 asked for. A solve that dropped the guess and stopped at its
    // target would not be expected to get this low.
    EXPECT_LT(status.residual, 1e-12);
    EXPECT_LT(RelativeDifference(x, reference, 0, x.size()), 1e-10);
}

// A warm start a millionth off needs only the rest of the way to the target: far fewer
// iterations than from zero (a target against the initial residual would need as many).
TEST(StokesSolver, WarmStartStopsAtTheTargetAgainstTheRightSide) {
    const SaddleSystem s = MakeSaddleSystem(kCases[1]);
    const std::vector<double> reference = UmfpackSolve(s.matrix, s.rhs);
    Flow3D::StokesSolver solver;
    std::vector<double> cold;
    const auto first = solver.Solve(s.matrix, s.rhs, s.firstPressure, 1e-8, 400, cold);
    std::vector<double> warm = reference;
    // Each entry moves by at most one part in a million, by a different amount: entry 0 stays,
    // entry 2 grows by about 0.985e-6. The error is therefore not just a multiple of the solution.
    for (size_t i = 0; i < warm.size(); ++i) warm[i] *= 1.0 + 1e-6 * std::sin(0.7 * double(i));
    const auto second = solver.Solve(s.matrix, s.rhs, s.firstPressure, 1e-8, 400, warm);
    ASSERT_TRUE(first.ran && second.ran);
    EXPECT_LT(second.residual, 1e-8);
    // If the cold solve took 40 iterations, the warm one must take fewer than 30.
    EXPECT_LT(second.iterations, 0.75 * first.iterations) << first.iterations;
}

// A second system with the same pattern keeps the set-up and still solves to the target; the
// answer equals a fresh solver's within the tolerance.
TEST(StokesSolver, SamePatternReusesTheSetUp) {
    const SaddleSystem s = MakeSaddleSystem(kCases[0]);
    SaddleSystem t = s;
    // Triples only entries whose row and column both lie before firstPressure. Row starts and
    // columns stay untouched, so the pattern is that of s.
    for (int64_t row = 0; row < t.firstPressure; ++row)
        for (int64_t e = t.matrix.rowStart[size_t(row)]; e < t.matrix.rowStart[size_t(row) + 1]; ++e)
            if (t.matrix.columns[size_t(e)] < t.firstPressure) t.matrix.values[size_t(e)] *= 3.0;
    Flow3D::StokesSolver kept, fresh;
    std::vector<double> a, b;
    const auto first = kept.Solve(s.matrix, s.rhs, s.firstPressure, 1e-10, 400, a);
    // `a` still holds the first answer and is the starting guess here, while `b` starts empty.
    // That is why this test compares answers and not iteration counts.
    const auto second = kept.Solve(t.matrix, t.rhs, t.firstPressure, 1e-10, 400, a);
    const auto alone = fresh.Solve(t.matrix, t.rhs, t.firstPressure, 1e-10, 400, b);
    ASSERT_TRUE(first.ran && second.ran && alone.ran);
    EXPECT_FALSE(first.reusedSetup);
    EXPECT_TRUE(second.reusedSetup);
    EXPECT_FALSE(alone.reusedSetup);
    EXPECT_LT(second.residual, 1e-10);
    // Looser than the 1e-10 target, since a small residual bounds the error only up to the
    // conditioning of the matrix.
    EXPECT_LT(RelativeDifference(a, b, 0, a.size()), 1e-7);
    EXPECT_LT(RelativeDifference(a, UmfpackSolve(t.matrix, t.rhs), 0, a.size()), 1e-7);
}

// The pressure preconditioner kept with the pattern takes the new values of every block: from
// the same start, a kept solver takes the iterations of a fresh one and lands on its answer.
TEST(StokesSolver, KeptPressurePreconditionerFollowsNewValues) {
    const SaddleSystem s = MakeSaddleSystem(kCases[1]);
    SaddleSystem t = s;
    const int64_t p = t.firstPressure;
    // Changes the values of both diagonal blocks but not the coupling between them. With p = 10,
    // rows 0 to 4 of the velocity block are scaled and rows 5 to 9 are not, so the change is no
    // uniform factor.
    for (int64_t row = 0; row < t.matrix.size; ++row)
        for (int64_t e = t.matrix.rowStart[size_t(row)]; e < t.matrix.rowStart[size_t(row) + 1]; ++e) {
            const bool pressureColumn = t.matrix.columns[size_t(e)] >= p;
            // The velocity block 4x stiffer in its first half, C twice as strong.
            if (row < p && !pressureColumn && row < p / 2) t.matrix.values[size_t(e)] *= 4.0;
            if (row >= p && pressureColumn) t.matrix.values[size_t(e)] *= 2.0;
        }
    Flow3D::StokesSolver kept, fresh;
    std::vector<double> a, b, c;
    const auto first = kept.Solve(s.matrix, s.rhs, s.firstPressure, 1e-10, 400, a);
    // `b` is empty, just as `c` is for the fresh solver; equal starts are what make the exact
    // iteration comparison below meaningful.
    const auto second = kept.Solve(t.matrix, t.rhs, t.firstPressure, 1e-10, 400, b);
    const auto alone = fresh.Solve(t.matrix, t.rhs, t.firstPressure, 1e-10, 400, c);
    ASSERT_TRUE(first.ran && second.ran && alone.ran);
    EXPECT_TRUE(second.reusedSetup);
    EXPECT_EQ(second.iterations, alone.iterations);
    EXPECT_LT(RelativeDifference(b, c, 0, b.size()), 1e-9);
    EXPECT_LT(RelativeDifference(b, UmfpackSolve(t.matrix, t.rhs), 0, b.size()), 1e-7);
}

// The cancel check is polled at every iteration: the solve stops at the one that asked.
TEST(StokesSolver, CancelCheckStopsTheIterations) {
    const SaddleSystem s = MakeSaddleSystem(kCases[1]);
    Flow3D::StokesSolver solver;
    int polls = 0;
    // The fourth poll is the first to answer true. The callback holds `polls` by reference, so it
    // must not be called after that variable is gone.
    solver.SetCancelCheck([&] { return ++polls >= 4; });
    std::vector<double> x;
    const auto status = solver.Solve(s.matrix, s.rhs, s.firstPressure, 1e-12, 400, x);
    EXPECT_TRUE(status.cancelled);
    EXPECT_FALSE(status.ran);
    EXPECT_EQ(status.message, "Cancelled.");
    // Exactly four: once the check has said yes it is not asked again.
    EXPECT_EQ(polls, 4);
    // Four polls against at most two counted iterations, so the number of polls must not be read
    // as the iteration count.
    EXPECT_LE(status.iterations, 2);
    // Without a request the same solver goes on normally.
    solver.SetCancelCheck({});
    const auto again = solver.Solve(s.matrix, s.rhs, s.firstPressure, 1e-10, 400, x);
    EXPECT_TRUE(again.ran);
    EXPECT_FALSE(again.cancelled);
    EXPECT_LT(again.residual, 1e-10);
}

// A residual relative to a zero right side would divide by zero, so this input needs an answer of
// its own: exactly zero, with residual 0.
TEST(StokesSolver, ZeroRightSideGivesZeroWithoutSolving) {
    SaddleSystem s = MakeSaddleSystem(kCases[0]);
    std::fill(s.rhs.begin(), s.rhs.end(), 0.0);
    // Filled with 5 so that zeros afterwards prove the solver overwrote the guess.
    std::vector<double> x(s.rhs.size(), 5.0);
    Flow3D::StokesSolver solver;
    const auto status = solver.Solve(s.matrix, s.rhs, s.firstPressure, 1e-6, 400, x);
    ASSERT_TRUE(status.ran);
    EXPECT_EQ(status.residual, 0.0);
    for (double v : x) EXPECT_EQ(v, 0.0);
}

TEST(StokesSolver, RefusesMoreNonZerosThanItsIndexType) {
    Flow3D::CsrMatrix m;
    m.size = 1;
    // Only the row starts claim the excessive count; columns and values stay empty. The refusal
    // must therefore come before any entry is read, and the test needs no huge allocation.
    m.rowStart = {0, Flow3D::StokesSolverMaxNonZeros() + 1};
    std::vector<double> x;
    Flow3D::StokesSolver solver;
    const auto status = solver.Solve(m, {1.0}, 0, 1e-6, 10, x);
    EXPECT_FALSE(status.ran);
    EXPECT_NE(status.message.find("non-zero entries"), std::string::npos);
    // A refused solve has no residual. NaN makes every "residual < tolerance" test false, so it
    // cannot pass for convergence.
    EXPECT_TRUE(std::isnan(status.residual));
}

// In turn: a right side one entry short, a block boundary one row off, and an empty system.
TEST(StokesSolver, MalformedSystemsAreRefused) {
    const SaddleSystem s = MakeSaddleSystem(kCases[0]);
    Flow3D::StokesSolver solver;
    std::vector<double> x;
    std::vector<double> shortRhs(s.rhs.begin(), s.rhs.end() - 1);
    EXPECT_FALSE(solver.Solve(s.matrix, shortRhs, s.firstPressure, 1e-6, 10, x).ran);
    EXPECT_FALSE(solver.Solve(s.matrix, s.rhs, s.firstPressure + 1, 1e-6, 10, x).ran);
    EXPECT_FALSE(solver.Solve(Flow3D::CsrMatrix{}, {}, 0, 1e-6, 10, x).ran);
}

TEST(StokesSolver, NonFiniteMatrixEndsWithNonFiniteResidual) {
    SaddleSystem s = MakeSaddleSystem(kCases[0]);
    // One bad entry is enough, since NaN spreads through every sum it enters. Only the residual is
    // checked, so callers should test it for finiteness.
    s.matrix.values[3] = std::numeric_limits<double>::quiet_NaN();
    Flow3D::StokesSolver solver;
    std::vector<double> x;
    const auto status = solver.Solve(s.matrix, s.rhs, s.firstPressure, 1e-6, 50, x);
    EXPECT_FALSE(std::isfinite(status.residual));
}

}  // namespace

namespace {

// Upwinded steady advection-diffusion on a bar, c(0) = 0 and c(1) = 1 held, at cell Peclet
// number P: P (c[i] - c[i-1]) = c[i+1] - 2 c[i] + c[i-1], whose exact discrete solution is
// c[i] = (r^i - 1) / (r^N - 1) with r = 1 + P.
struct UpwindBar {
    // Starts with the leading 0 of compressed rows; each row then appends its end, giving one
    // entry more than there are rows.
    std::vector<int> rowStart{0}, columns;
    std::vector<double> values, rhs, exact;
};

// Row i - 1 holds node i: -(1 + P) c[i-1] + (2 + P) c[i] - c[i+1] = 0, with columns ascending.
// Three cells at P = 1 give rows (3, -1) and (-2, 3), right side (0, 1) and exact values 1/7 and
// 3/7. Needs at least two cells and a non-zero P, as r = 1 would make the closed form 0/0.
UpwindBar MakeUpwindBar(int cells, double peclet) {
    UpwindBar bar;
    const int unknowns = cells - 1;
    const double r = 1.0 + peclet;
    for (int i = 1; i <= unknowns; ++i) {
        const int row = i - 1;
        if (row > 0) {
            bar.columns.push_back(row - 1);
            bar.values.push_back(-(1.0 + peclet));
        }
        bar.columns.push_back(row);
        bar.values.push_back(2.0 + peclet);
        if (row + 1 < unknowns) {
            bar.columns.push_back(row + 1);
            bar.values.push_back(-1.0);
        }
        bar.rowStart.push_back(static_cast<int>(bar.columns.size()));
        // The held end c = 1 has no column; its -1 coefficient moves to the right side of the last
        // row. The end at 0 contributes nothing.
        bar.rhs.push_back(i == unknowns ? 1.0 : 0.0);
        bar.exact.push_back((std::pow(r, i) - 1.0) / (std::pow(r, cells) - 1.0));
    }
    return bar;
}

}  // namespace

TEST(SharedRows, UpwindedBarSolvesToItsClosedForm) {
    struct Case {
        int cells;
        double peclet;
    };
    for (const Case c : {Case{10, 0.1}, Case{40, 0.5}, Case{60, 2.0}}) {
        const UpwindBar bar = MakeUpwindBar(c.cells, c.peclet);
        std::vector<double> x(bar.exact.size(), 0.0);
        const Flow3D::RowShareSolveStatus status = Flow3D::RowShareSolver().Solve(
            static_cast<int64_t>(x.size()), 0, bar.rowStart, bar.columns, bar.values, bar.rhs, 1e-13, 2000, x);
        ASSERT_TRUE(status.ran) << status.message;
        EXPECT_LT(status.residual, 1e-13) << c.cells;
        EXPECT_GT(status.iterations, 0);
        // An absolute bound, because values near the left end are tiny: with 60 cells at P = 2 the
        // first is about 5e-29.
        for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], bar.exact[i], 1e-9) << c.cells << " cells, node " << i + 1;
    }
}

TEST(SharedRows, ExactGuessAndZeroRightSideNeedNoIterations) {
    const UpwindBar bar = MakeUpwindBar(20, 0.5);
    std::vector<double> x = bar.exact;
    Flow3D::RowShareSolveStatus status =
        Flow3D::RowShareSolver().Solve(static_cast<int64_t>(x.size()), 0, bar.rowStart, bar.columns, bar.values, bar.rhs, 1e-10, 500, x);
    ASSERT_TRUE(status.ran) << status.message;
    // The closed form already meets the 1e-10 target up to rounding, so the solver must test the
    // guess before its first iteration.
    EXPECT_EQ(status.iterations, 0);
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], bar.exact[i], 1e-12);

    std::vector<double> zero(bar.rhs.size(), 0.0);
    std::fill(x.begin(), x.end(), 3.0);
    status = Flow3D::RowShareSolver().Solve(static_cast<int64_t>(x.size()), 0, bar.rowStart, bar.columns, bar.values, zero, 1e-10, 500, x);
    ASSERT_TRUE(status.ran) << status.message;
    for (double v : x) EXPECT_EQ(v, 0.0);
}

// Three guesses for nine unknowns: the refusal must explain itself and leave the caller's vector
// as it was.
TEST(SharedRows, MalformedSystemsAreRefused) {
    const UpwindBar bar = MakeUpwindBar(10, 0.5);
    std::vector<double> shortGuess(3, 0.0);
    const Flow3D::RowShareSolveStatus status = Flow3D::RowShareSolver().Solve(
        static_cast<int64_t>(bar.exact.size()), 0, bar.rowStart, bar.columns, bar.values, bar.rhs, 1e-10, 500, shortGuess);
    EXPECT_FALSE(status.ran);
    EXPECT_FALSE(status.message.empty());
    EXPECT_EQ(shortGuess, std::vector<double>(3, 0.0));
}

// The second bar has the pattern of the first and other values: the kept matrix takes them in.
TEST(SharedRows, SamePatternKeepsTheMatrixAndTakesTheNewValues) {
    // The pattern depends only on the cell count. The Peclet number changes the values, from
    // (-1.5, 2.5, -1) to (-3, 4, -1).
    const UpwindBar first = MakeUpwindBar(40, 0.5), second = MakeUpwindBar(40, 2.0);
    Flow3D::RowShareSolver solver;
    std::vector<double> x(first.exact.size(), 0.0);
    Flow3D::RowShareSolveStatus status = solver.Solve(static_cast<int64_t>(x.size()), 0, first.rowStart, first.columns,
                                                      first.values, first.rhs, 1e-13, 2000, x);
    ASSERT_TRUE(status.ran) << status.message;
    EXPECT_FALSE(status.reusedSetup);
    status = solver.Solve(static_cast<int64_t>(x.size()), 0, second.rowStart, second.columns, second.values, second.rhs,
                          1e-13, 2000, x);
    ASSERT_TRUE(status.ran) << status.message;
    EXPECT_TRUE(status.reusedSetup);
    // Stale values would show clearly: the last node is about 0.67 in the first bar and 0.33 in
    // the second.
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], second.exact[i], 1e-9) << "node " << i + 1;
}
