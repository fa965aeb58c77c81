#pragma once
// A dot product with four sums side by side: one chain of additions leaves the processor waiting,
// and the split is fixed, so the result does not depend on where the arrays start.

#include <cstdint>

__attribute__((always_inline)) inline double FourSumDot(const double* a, const double* b, int32_t count)
{
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < count; ++i)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}
