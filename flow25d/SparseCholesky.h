#pragma once
// Sparse Cholesky factorisation of symmetric positive definite systems, supernodal, with its
// threads held to one so that it neither oversubscribes nor spins on a loaded machine.

#include <cstdint>
#include <memory>

class SparseCholesky {
public:
    SparseCholesky();
    ~SparseCholesky();
    SparseCholesky(const SparseCholesky&) = delete;
    SparseCholesky& operator=(const SparseCholesky&) = delete;

    /// Orders and analyses the pattern of one triangle (lower or upper) in compressed columns, rows
    /// sorted within a column; the arrays must outlive the following factorisations.
    bool Analyse(int32_t n, const int32_t* outer, const int32_t* inner, bool upper);
    /// Factorises the values in the analysed layout; false when the matrix is not positive definite.
    bool Factorise(const double* values);
    /// x = A⁻¹ b; b and x may be the same array.
    bool Solve(const double* b, double* x) const;

    bool Analysed() const;
    int32_t Size() const;
    /// Entries of the factor (a measure of its fill).
    double FactorEntries() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
