// The running maximum's shortcut: where it skips the division, the division would not have raised it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "flow25d/QuotientBound.h"

namespace {

bool SameBits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

/// The shortcut's promise: when it skips, the maximum with the quotient is the maximum itself.
void ExpectSkipKeepsTheMaximum(double a, double b, double largest)
{
    if (QuotientAtMost(a, b, largest))
        EXPECT_TRUE(SameBits(std::max(largest, a / b), largest)) << a << " / " << b << " against " << largest;
}

} // namespace

TEST(QuotientBound, EdgeCases)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    constexpr double least = std::numeric_limits<double>::min();
    struct Case {
        double a, b, largest;
        bool skips;
    };
    const Case cases[] = {
        {1.0, 2.0, 1.0, true},            // well below
        {2.0, 2.0, 1.0, false},           // equal: divides (the margin is one-sided)
        {3.0, 2.0, 1.0, false},           // above
        {0.0, 1.0, 0.0, false},           // no maximum yet: divides
        {1.0, 3.0, 1.0 / 3.0, false},     // the quotient rounds to the maximum itself
        {1.0, inf, 1.0, true},            // a / inf = 0
        {inf, 1.0, 1.0, false},
        {nan, 1.0, 1.0, false},           // divides; std::max keeps the maximum
        {1.0, nan, 1.0, false},
        {3 * tiny, 1.0, 4 * tiny, false}, // subnormal bound: divides
        {least, 1.0, 2 * least, true},    // the least normal bound still skips
        {1e300, 1e-10, 1e300, false},     // quotient overflows
        {1e-310, 1e-10, 1e-300, false},   // bound underflows: divides
        {1e-300, 1e300, 1e-300, true},    // the quotient underflows to 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QuotientAtMost(c.a, c.b, c.largest), c.skips) << c.a << " / " << c.b << " against " << c.largest;
        ExpectSkipKeepsTheMaximum(c.a, c.b, c.largest);
    }
}

TEST(QuotientBound, QuotientsNearTheMaximumNeverSkipOneThatRaisesIt)
{
    // Quotients within a few units in the last place of the maximum, above and below, over a wide
    // range of magnitudes: the skipped ones never raise it, and those clearly below are skipped.
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-250.0, 250.0), mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> ulps(-8, 8);
    int skipped = 0, clearlyBelow = 0;
    for (int i = 0; i < 200000; ++i) {
        const double b = mantissa(random) * std::pow(2.0, exponent(random));
        const double largest = mantissa(random) * std::pow(2.0, exponent(random) / 2.0);
        double a = largest * b;
        for (int k = ulps(random); k != 0; k += k > 0 ? -1 : 1)
            a = std::nextafter(a, k > 0 ? HUGE_VAL : 0.0);
        ExpectSkipKeepsTheMaximum(a, b, largest);
        skipped += QuotientAtMost(a, b, largest) ? 1 : 0;
        const double below = a * (1.0 - 1e-9);
        clearlyBelow += QuotientAtMost(below, b, largest) ? 1 : 0;
        ExpectSkipKeepsTheMaximum(below, b, largest);
    }
    EXPECT_EQ(skipped, 0);  // within a few ulps the margin always divides
    EXPECT_EQ(clearlyBelow, 200000);
}
