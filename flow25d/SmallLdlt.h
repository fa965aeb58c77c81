#pragma once
// A sparse LDLᵀ factorisation for small systems made anew often (the fill preconditioner's band).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

/// LDLᵀ of a symmetric matrix given by its upper triangle in compressed columns, in the given order: row by row up the elimination tree, with no ordering or
/// copying of its own. The preconditioner's band is made anew every solve, where a general
/// factorisation's set-up costs more than the factorisation itself.
class SmallLdlt {
public:
    /// False when a pivot is not positive (the matrix is not positive definite).
    bool Factorise(int32_t n, const std::vector<int32_t>& outer, const std::vector<int32_t>& inner,
                   const std::vector<double>& values)
    {
        const size_t size = static_cast<size_t>(n);
        parent_.assign(size, -1);
        count_.assign(size, 0);
        flag_.assign(size, -1);
        // Each row's entries reach the columns along the tree from each of them.
        for (int32_t k = 0; k < n; ++k) {
            flag_[static_cast<size_t>(k)] = k;
            for (int32_t p = outer[static_cast<size_t>(k)]; p < outer[static_cast<size_t>(k) + 1]; ++p)
                for (int32_t i = inner[static_cast<size_t>(p)]; i < k && flag_[static_cast<size_t>(i)] != k;
                     i = parent_[static_cast<size_t>(i)]) {
                    if (parent_[static_cast<size_t>(i)] == -1)
                        parent_[static_cast<size_t>(i)] = k;
                    ++count_[static_cast<size_t>(i)];
                    flag_[static_cast<size_t>(i)] = k;
                }
        }
        start_.resize(size + 1);
        start_[0] = 0;
        for (size_t k = 0; k < size; ++k)
            start_[k + 1] = start_[k] + count_[k];
        rows_.resize(static_cast<size_t>(start_[size]));
        factor_.resize(static_cast<size_t>(start_[size]));
        pivot_.resize(size);
        work_.assign(size, 0.0);
        pattern_.resize(size);
        std::fill(count_.begin(), count_.end(), 0);
        std::fill(flag_.begin(), flag_.end(), -1);
        for (int32_t k = 0; k < n; ++k) {
            // Row k of L: the pattern in topological order, then a sparse triangular solve.
            int32_t top = n;
            flag_[static_cast<size_t>(k)] = k;
            for (int32_t p = outer[static_cast<size_t>(k)]; p < outer[static_cast<size_t>(k) + 1]; ++p) {
                int32_t i = inner[static_cast<size_t>(p)];
                work_[static_cast<size_t>(i)] += values[static_cast<size_t>(p)];
                int32_t length = 0;
                for (; flag_[static_cast<size_t>(i)] != k; i = parent_[static_cast<size_t>(i)]) {
                    pattern_[static_cast<size_t>(length++)] = i;
                    flag_[static_cast<size_t>(i)] = k;
                }
                while (length > 0)
                    pattern_[static_cast<size_t>(--top)] = pattern_[static_cast<size_t>(--length)];
            }
            double d = work_[static_cast<size_t>(k)];
            work_[static_cast<size_t>(k)] = 0.0;
            for (; top < n; ++top) {
                const size_t i = static_cast<size_t>(pattern_[static_cast<size_t>(top)]);
                const double yi = work_[i];
                work_[i] = 0.0;
                const int32_t end = start_[i] + count_[i];
                for (int32_t p = start_[i]; p < end; ++p)
                    work_[static_cast<size_t>(rows_[static_cast<size_t>(p)])] -= factor_[static_cast<size_t>(p)] * yi;
                const double lki = yi / pivot_[i];
                d -= lki * yi;
                rows_[static_cast<size_t>(end)] = k;
                factor_[static_cast<size_t>(end)] = lki;
                ++count_[i];
            }
            if (!(d > 0.0) || !std::isfinite(d))
                return false;
            pivot_[static_cast<size_t>(k)] = d;
        }
        return true;
    }

    /// x = A⁻¹ x in place.
    void Solve(double* x) const
    {
        const size_t n = pivot_.size();
        for (size_t j = 0; j < n; ++j) {
            const double xj = x[j];
            for (int32_t p = start_[j]; p < start_[j + 1]; ++p)
                x[rows_[static_cast<size_t>(p)]] -= factor_[static_cast<size_t>(p)] * xj;
        }
        for (size_t j = 0; j < n; ++j)
            x[j] /= pivot_[j];
        for (size_t j = n; j-- > 0;) {
            double sum = x[j];
            for (int32_t p = start_[j]; p < start_[j + 1]; ++p)
                sum -= factor_[static_cast<size_t>(p)] * x[rows_[static_cast<size_t>(p)]];
            x[j] = sum;
        }
    }

private:
    std::vector<int32_t> parent_, count_, flag_, start_, rows_, pattern_;
    std::vector<double> factor_, pivot_, work_;
};

