#pragma once
// Cholesky factorisation LLᵀ of a sparse symmetric positive definite matrix by supernodes: CHOLMOD
// works out the structure, our own code factorises the fronts with dense blocks (no BLAS library,
// whose per-call cost swamps the thousands of small supernodes of a 2D mesh). Independent subtrees
// and the tiles of the large fronts run side by side, split by the pattern alone, so a
// factorisation gives the same bits on any thread count (processors with fused multiply-adds take
// a kernel of their own, which rounds the products differently from the others).

#include <cstdint>
#include <memory>
#include <vector>

enum class SupernodalStatus : int32_t {
    Ok = 0,
    /// No analysis yet, or the last one failed.
    NotAnalysed = 1,
    /// A pivot came out zero, negative or not finite.
    NotPositiveDefinite = 2,
    /// The pattern is not a square lower triangle with rows in range.
    BadPattern = 3,
};

class SupernodalCholesky {
public:
    SupernodalCholesky();
    ~SupernodalCholesky();
    SupernodalCholesky(const SupernodalCholesky&) = delete;
    SupernodalCholesky& operator=(const SupernodalCholesky&) = delete;

    /// Analyses the lower triangle (row >= column) of an n × n pattern in compressed columns.
    /// `order[k]` is the k-th index to eliminate; without it CHOLMOD's nested dissection orders it
    /// (AMD when that fails), an order whose restriction to a part of the pattern serves the part.
    /// The pattern is copied: the arrays need not outlive the call.
    SupernodalStatus Analyse(int32_t n, const int32_t* outer, const int32_t* inner, const int32_t* order = nullptr);
    /// Factorises values laid out as the analysed pattern's entries.
    SupernodalStatus Factorise(const double* values);
    /// Factorises and eliminates `rhs` forward in the same pass over the fronts, while they are in
    /// cache; SolveFactorised then finishes x = A⁻¹ rhs.
    SupernodalStatus Factorise(const double* values, const double* rhs);
    /// x = A⁻¹ rhs for the right-hand side given to the last factorisation; once per factorisation.
    bool SolveFactorised(double* x);
    /// x = A⁻¹ b after a successful factorisation; b and x may be the same array.
    bool Solve(const double* b, double* x) const;

    /// The elimination order of the analysis (`order[k]` is the k-th index).
    const std::vector<int32_t>& Order() const;

    bool Factorised() const;
    int32_t Size() const;
    int32_t Supernodes() const;
    /// Entries of the factor, explicit zeros of merged supernodes included.
    double FactorEntries() const;
    /// Multiply-adds of one factorisation and of one solve, from the structure: counted, not
    /// timed, so choices taken on them repeat on any machine.
    double FactorWork() const;
    double SolveWork() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
