#pragma once
// A running maximum of quotients that divides only where the maximum may grow.

#include <limits>

/// Whether a / b (b > 0) rounds to at most `largest`, told without dividing: the margin covers the
/// product's rounding, and a bound near the subnormal range always answers false (divide). So
/// std::max(largest, a / b) is `largest` whenever this holds, to the bit.
inline bool QuotientAtMost(double a, double b, double largest)
{
    const double bound = largest * b * (1.0 - 1e-12);
    return bound >= std::numeric_limits<double>::min() && a <= bound;
}
