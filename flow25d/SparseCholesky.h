#pragma once
// Sparse Cholesky factorisation of symmetric positive definite systems, supernodal, with its
// threads held to one so that it neither oversubscribes nor spins on a loaded machine.

#include <cstdint>
#include <memory>
#include <vector>

class SparseCholesky {
public:
    SparseCholesky();
    ~SparseCholesky();
    SparseCholesky(const SparseCholesky&) = delete;
    SparseCholesky& operator=(const SparseCholesky&) = delete;

    /// Orders and analyses the pattern of one triangle (lower or upper) in compressed columns, rows
    /// sorted within a column; the arrays must outlive the following factorisations.
    /// A modifiable factor may be given its elimination order (`order[k]` is the k-th index).
    bool Analyse(int32_t n, const int32_t* outer, const int32_t* inner, bool upper, const int32_t* order = nullptr);
    /// The elimination order of the analysed factor (supernodal or simplicial, not modifiable).
    bool Order(std::vector<int32_t>& order) const;
    /// Factorises the values in the analysed layout; false when the matrix is not positive definite.
    bool Factorise(const double* values);

    /// Before Analyse: keep a simplicial LDLᵀ factor that rows can be added to (see AddRow).
    void SetModifiable(bool modifiable);
    /// Before Analyse of a modifiable factor: eliminate this index last (-1: no such index) in the
    /// order Analyse makes and in every new order (ReorderFirst); an order given to Analyse is
    /// taken as it stands. A right-hand side at it alone, a fill's inflow at the
    /// inlet, then needs no forward substitution: otherwise every solve runs it up the whole path
    /// from the index to the root, one column after the other.
    void SetLast(int32_t index);
    /// Factorises a matrix whose pattern is part of the analysed one (same triangle, columns sorted).
    /// Only for a modifiable factor; a column with only its diagonal stays an identity column.
    bool FactoriseSubset(const int32_t* outer, const int32_t* inner, const double* values);
    /// Replaces the identity row and column `index` of the factorised matrix by the given entries
    /// (row indices and values of that column of the new matrix, the diagonal included; entries to
    /// other identity columns must be left out). False when the result is not positive definite.
    bool AddRow(int32_t index, int32_t count, const int32_t* rows, const double* values);
    /// Adds several identity rows at once, as AddRow each (`index[r]`; its entries are
    /// rows[start[r] .. start[r + 1]) and the same of values, the diagonal included). A row lists its
    /// couplings to the rows already in and to the other rows of the batch (both ways round).
    /// False when the result is not positive definite; the factor must then be made afresh.
    bool AddRows(int32_t count, const int32_t* index, const int32_t* start, const int32_t* rows, const double* values);
    /// Added rows update the factor by our own downdate, a batch's rows in one pass up the tree
    /// (the default), or by CHOLMOD's row addition and its downdates eight rows a pass: a
    /// reference to check ours against.
    void SetOwnRowUpdates(bool own);
    /// At most this many threads take a large batch's downdates side by side, each with a slice
    /// of its rows, and its rows' forward substitutions (default 4; 1 keeps them on the calling
    /// thread). The result has the same bits.
    void SetSliceThreads(int threads);
    /// Gives a modifiable factor a new elimination order with the marked indices (`first[i]`
    /// nonzero) before the others, each side ordered on its own: rows added later for the others
    /// then never downdate the marked ones' columns. The factor must then be made afresh
    /// (FactoriseSubset). False, with the order and the factor unchanged, when no order could be made.
    bool ReorderFirst(const uint8_t* first);
    /// x = A⁻¹ b; b and x may be the same array.
    bool Solve(const double* b, double* x) const;

    bool Analysed() const;
    int32_t Size() const;
    /// Entries of the factor (a measure of its fill).
    double FactorEntries() const;
    /// Multiply-adds of the last analysed factorisation and of one solve with it, from the
    /// analysis: counted, not timed, so decisions taken on them repeat on any machine.
    double FactorWork() const;
    double SolveWork() const;

private:
    struct Impl;
    static void SolveSimplicial(Impl& m, const double* b, double* x);
    std::unique_ptr<Impl> impl_;
};
