// Sparse Cholesky factors over CHOLMOD: a supernodal one, and the kept simplicial one that rows are added to.
#include "flow25d/SparseCholesky.h"
#include "flow25d/FourSumDot.h"
#include "flow25d/PassBlocks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

#include <dlfcn.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <tbb/parallel_for.h>

#include <cholmod.h>

namespace {

/// OpenBLAS and OpenMP threads spin between calls: on a shared machine one thread is faster, and the
/// systems here (2D meshes) gain little from more. Only supernodal factors run BLAS and OpenMP, and
/// the first BLAS thread setting starts the BLAS thread pool: simplicial paths leave it alone.
void HoldToOneThread()
{
    using SetThreads = void (*)(int);
    static const SetThreads blas = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    // CHOLMOD asks for a fixed thread count in its parallel regions, which the thread count setting
    // does not override; with no active levels allowed every region runs on the calling thread.
    static const SetThreads levels = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    // Once per process: after a fork OpenBLAS has stopped its pool, and setting the count starts a
    // whole new pool of idle threads each time; one call leaves BLAS on the calling thread for good.
    static const bool blasHeld = blas ? (blas(1), true) : false;
    (void)blasHeld;
    if (levels)
        levels(0);
}

void Quiet(int, const char*, int, const char*) {}

/// Scratch of the factorisation by runs (see FactoriseByRuns).
struct RunWork {
    std::vector<int32_t> colStart, rowStart, colRows, rowCols, fill, rowFill, parent, mark, ancestor;
    std::vector<int32_t> runOf, runFirst, head, link, next, position, waiting, relative;
    std::vector<double> colValues, column;
};

/// Scratch of the runs of chained columns: values on their common rows, and per column its sum.
struct RunBuffers {
    std::vector<double> rows, sums;
};

void DescribePattern(cholmod_sparse& A, int32_t n, const int32_t* outer, const int32_t* inner, bool upper)
{
    A.nrow = A.ncol = static_cast<size_t>(n);
    A.nzmax = static_cast<size_t>(outer[n]);
    A.p = const_cast<int32_t*>(outer);
    A.i = const_cast<int32_t*>(inner);
    A.nz = nullptr;
    A.x = nullptr;
    A.z = nullptr;
    A.stype = upper ? 1 : -1;
    A.itype = CHOLMOD_INT;
    A.xtype = CHOLMOD_PATTERN;
    A.dtype = CHOLMOD_DOUBLE;
    A.sorted = 1;
    A.packed = 1;
}

/// Unsymmetric sorted real columns over the given arrays (rows and changes handed to the factor).
cholmod_sparse RealColumns(size_t rows, size_t columns, int32_t* outer, int32_t* inner, double* values)
{
    cholmod_sparse C;
    std::memset(&C, 0, sizeof C);
    C.nrow = rows;
    C.ncol = columns;
    C.nzmax = static_cast<size_t>(outer[columns]);
    C.p = outer;
    C.i = inner;
    C.x = values;
    C.stype = 0;
    C.itype = CHOLMOD_INT;
    C.xtype = CHOLMOD_REAL;
    C.dtype = CHOLMOD_DOUBLE;
    C.sorted = 1;
    C.packed = 1;
    return C;
}

/// Each position's parent in the elimination tree (-1 at a root), from the earlier positions each
/// one is coupled to (`earlier[start[k] .. start[k + 1])`): Liu's algorithm with path compression
/// through `ancestor`.
void TreeOfEarlier(size_t count, const int32_t* start, const int32_t* earlier, std::vector<int32_t>& parent,
                   std::vector<int32_t>& ancestor)
{
    parent.assign(count, -1);
    ancestor.assign(count, -1);
    for (size_t k = 0; k < count; ++k)
        for (int32_t e = start[k]; e < start[k + 1]; ++e) {
            int32_t r = earlier[static_cast<size_t>(e)];
            while (ancestor[static_cast<size_t>(r)] != -1 && ancestor[static_cast<size_t>(r)] != static_cast<int32_t>(k)) {
                const int32_t next = ancestor[static_cast<size_t>(r)];
                ancestor[static_cast<size_t>(r)] = static_cast<int32_t>(k);
                r = next;
            }
            if (ancestor[static_cast<size_t>(r)] == -1) {
                ancestor[static_cast<size_t>(r)] = static_cast<int32_t>(k);
                parent[static_cast<size_t>(r)] = static_cast<int32_t>(k);
            }
        }
}

/// Elimination tree of a symmetric pattern (one triangle, by columns) in the order `place`
/// (`place[i]` is index i's position): each position's parent, -1 at a root.
std::vector<int32_t> EliminationTree(int32_t n, const int32_t* outer, const int32_t* inner,
                                     const std::vector<int32_t>& place)
{
    const size_t count = static_cast<size_t>(n);
    // Per position, the earlier positions it is coupled to.
    std::vector<int32_t> start(count + 1, 0), earlier;
    for (int32_t c = 0; c < n; ++c)
        for (int32_t k = outer[c]; k < outer[c + 1]; ++k)
            if (inner[k] != c)
                ++start[static_cast<size_t>(std::max(place[static_cast<size_t>(c)], place[static_cast<size_t>(inner[k])])) + 1];
    std::partial_sum(start.begin(), start.end(), start.begin());
    earlier.resize(static_cast<size_t>(start[count]));
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (int32_t c = 0; c < n; ++c)
        for (int32_t k = outer[c]; k < outer[c + 1]; ++k)
            if (inner[k] != c) {
                const int32_t a = place[static_cast<size_t>(c)], b = place[static_cast<size_t>(inner[k])];
                earlier[static_cast<size_t>(fill[static_cast<size_t>(std::max(a, b))]++)] = std::min(a, b);
            }
    std::vector<int32_t> parent, ancestor;
    TreeOfEarlier(count, start.data(), earlier.data(), parent, ancestor);
    return parent;
}

/// Entries 1 .. count - 1 of a column downdated by `used` vectors in turn (see DowndateColumn):
/// per vector its values on the column's rows from `row[a]` on and its pivot value and factor in
/// `coefficient[2a]`, `coefficient[2a + 1]`. Eight rows at a time, the column's values held while
/// every vector passes over them.
void DowndateEntriesPlain(double* column, int count, double* const* row, const double* coefficient, size_t used)
{
    constexpr int block = 8;
    int e = 1;
    for (; e + block <= count; e += block) {
        double v[block];
        for (int q = 0; q < block; ++q)
            v[q] = column[e + q];
        for (size_t a = 0; a < used; ++a) {
            double* w = row[a] + e;
            const double p = coefficient[2 * a], gamma = coefficient[2 * a + 1];
            for (int q = 0; q < block; ++q) {
                const double h = w[q] - p * v[q];
                w[q] = h;
                v[q] += gamma * h;
            }
        }
        for (int q = 0; q < block; ++q)
            column[e + q] = v[q];
    }
    for (; e < count; ++e) {
        double v = column[e];
        for (size_t a = 0; a < used; ++a) {
            const double h = row[a][e] - coefficient[2 * a] * v;
            row[a][e] = h;
            v += coefficient[2 * a + 1] * h;
        }
        column[e] = v;
    }
}

/// Rows from .. to - 1 of a chain of `block` columns (row r of column q is columns[q][r], of
/// vector a rows[a][r]) downdated by `used` vectors, each through the block's columns in turn
/// with its value and factor per column at coefficient[(a·block + q)·2], [.. + 1].
void DowndateChainRowsPlain(double* const* columns, double* const* rows, const double* coefficient, size_t used,
                            int block, int from, int to)
{
    for (int r = from; r < to; ++r)
        for (size_t a = 0; a < used; ++a) {
            double h = rows[a][r];
            const double* k = coefficient + a * 2 * static_cast<size_t>(block);
            for (int q = 0; q < block; ++q) {
                h = h - k[2 * q] * columns[q][r];
                columns[q][r] += k[2 * q + 1] * h;
            }
            rows[a][r] = h;
        }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
/// DowndateEntriesPlain with fused multiply-adds, 32 rows at a time: each vector's update of a
/// row waits on the one before, so eight chains of four rows keep both multiply-add units busy.
__attribute__((target("avx2,fma"))) void DowndateEntriesWide(double* column, int count, double* const* row,
                                                             const double* coefficient, size_t used)
{
    int e = 1;
    for (; e + 32 <= count; e += 32) {
        double* c = column + e;
        __m256d v[8];
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q)
            v[q] = _mm256_loadu_pd(c + 4 * q);
        for (size_t a = 0; a < used; ++a) {
            double* w = row[a] + e;
            const __m256d p = _mm256_set1_pd(coefficient[2 * a]), g = _mm256_set1_pd(coefficient[2 * a + 1]);
#pragma GCC unroll 8
            for (int q = 0; q < 8; ++q) {
                const __m256d h = _mm256_fnmadd_pd(p, v[q], _mm256_loadu_pd(w + 4 * q));
                _mm256_storeu_pd(w + 4 * q, h);
                v[q] = _mm256_fmadd_pd(g, h, v[q]);
            }
        }
#pragma GCC unroll 8
        for (int q = 0; q < 8; ++q)
            _mm256_storeu_pd(c + 4 * q, v[q]);
    }
    for (; e + 4 <= count; e += 4) {
        __m256d v = _mm256_loadu_pd(column + e);
        for (size_t a = 0; a < used; ++a) {
            double* w = row[a] + e;
            const __m256d h = _mm256_fnmadd_pd(_mm256_set1_pd(coefficient[2 * a]), v, _mm256_loadu_pd(w));
            _mm256_storeu_pd(w, h);
            v = _mm256_fmadd_pd(_mm256_set1_pd(coefficient[2 * a + 1]), h, v);
        }
        _mm256_storeu_pd(column + e, v);
    }
    for (; e < count; ++e) {
        double v = column[e];
        for (size_t a = 0; a < used; ++a) {
            const double h = std::fma(-coefficient[2 * a], v, row[a][e]);
            row[a][e] = h;
            v = std::fma(coefficient[2 * a + 1], h, v);
        }
        column[e] = v;
    }
}

/// DowndateChainRowsPlain with the vectors' values passing the block's columns (two to four)
/// in registers, eight rows at a time.
template <int block>
__attribute__((target("avx2,fma"))) void DowndateChainRowsWide(double* const* columns, double* const* rows,
                                                               const double* coefficient, size_t used, int from, int to)
{
    int r = from;
    for (; r + 8 <= to; r += 8) {
        __m256d l[block], m[block];
#pragma GCC unroll 4
        for (int q = 0; q < block; ++q) {
            l[q] = _mm256_loadu_pd(columns[q] + r);
            m[q] = _mm256_loadu_pd(columns[q] + r + 4);
        }
        for (size_t a = 0; a < used; ++a) {
            double* w = rows[a] + r;
            const double* k = coefficient + a * 2 * block;
            __m256d h = _mm256_loadu_pd(w), i = _mm256_loadu_pd(w + 4);
#pragma GCC unroll 4
            for (int q = 0; q < block; ++q) {
                const __m256d p = _mm256_set1_pd(k[2 * q]), g = _mm256_set1_pd(k[2 * q + 1]);
                h = _mm256_fnmadd_pd(p, l[q], h);
                i = _mm256_fnmadd_pd(p, m[q], i);
                l[q] = _mm256_fmadd_pd(g, h, l[q]);
                m[q] = _mm256_fmadd_pd(g, i, m[q]);
            }
            _mm256_storeu_pd(w, h);
            _mm256_storeu_pd(w + 4, i);
        }
#pragma GCC unroll 4
        for (int q = 0; q < block; ++q) {
            _mm256_storeu_pd(columns[q] + r, l[q]);
            _mm256_storeu_pd(columns[q] + r + 4, m[q]);
        }
    }
    for (; r < to; ++r)
        for (size_t a = 0; a < used; ++a) {
            double h = rows[a][r];
            const double* k = coefficient + a * 2 * block;
            for (int q = 0; q < block; ++q) {
                h = std::fma(-k[2 * q], columns[q][r], h);
                columns[q][r] = std::fma(k[2 * q + 1], h, columns[q][r]);
            }
            rows[a][r] = h;
        }
}

bool WideDowndates()
{
    static const bool wide = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return wide;
}

void DowndateChainRows(double* const* columns, double* const* rows, const double* coefficient, size_t used, int block,
                       int from, int to)
{
    if (!WideDowndates())
        DowndateChainRowsPlain(columns, rows, coefficient, used, block, from, to);
    else if (block == 4)
        DowndateChainRowsWide<4>(columns, rows, coefficient, used, from, to);
    else if (block == 3)
        DowndateChainRowsWide<3>(columns, rows, coefficient, used, from, to);
    else
        DowndateChainRowsWide<2>(columns, rows, coefficient, used, from, to);
}

void DowndateEntries(double* column, int count, double* const* row, const double* coefficient, size_t used)
{
    if (WideDowndates())
        DowndateEntriesWide(column, count, row, coefficient, used);
    else
        DowndateEntriesPlain(column, count, row, coefficient, used);
}
#else
void DowndateChainRows(double* const* columns, double* const* rows, const double* coefficient, size_t used, int block,
                       int from, int to)
{
    DowndateChainRowsPlain(columns, rows, coefficient, used, block, from, to);
}

void DowndateEntries(double* column, int count, double* const* row, const double* coefficient, size_t used)
{
    DowndateEntriesPlain(column, count, row, coefficient, used);
}
#endif

/// A sparse forward substitution of row k meets position i: the first time (per `mark`), i joins
/// the columns still to visit (a heap, least first) when it lies before k, else the rows below k.
inline void Follow(int32_t i, int32_t k, uint32_t mark, std::vector<uint32_t>& queued, std::vector<int32_t>& reach,
                   std::vector<int32_t>& below)
{
    if (queued[static_cast<size_t>(i)] == mark)
        return;
    queued[static_cast<size_t>(i)] = mark;
    if (i < k) {
        reach.push_back(i);
        std::push_heap(reach.begin(), reach.end(), std::greater<>());
    } else {
        below.push_back(i);
    }
}

} // namespace

struct SparseCholesky::Impl {
    cholmod_common common;
    cholmod_sparse matrix;
    cholmod_factor* factor = nullptr;
    /// Modifiable factors: the order, and each index's place in it.
    bool modifiable = false;
    std::vector<int32_t> order, place;
    /// Modifiable factors: the index every order eliminates last (-1: none).
    int32_t last = -1;
    /// Modifiable factors: per column (in the order) its entries once every row is in, from the
    /// analysis of the whole pattern. Each column gets that room from the start, so added rows
    /// never move a column and the factor stays in order in memory, which the solves read fastest.
    std::vector<int32_t> finalCount;
    /// Modifiable factors: the whole pattern's elimination tree in the order. Its subtrees are
    /// contiguous (the order is a postorder), and every row of a column is one of the column's
    /// ancestors in it, in any part factor too: disjoint subtrees back-substitute independently.
    /// Per column its first descendant, its children (compressed) and its subtree's final entries.
    std::vector<int32_t> firstDescendant, childStart, children;
    std::vector<double> subtreeEntries;
    std::vector<std::pair<int32_t, double>> column;
    std::vector<int32_t> rowIndex{0, 0};
    std::vector<int32_t> rowInner;
    std::vector<double> rowValues;
    std::vector<double> work;
    /// The serial solves' scratch for runs of chained columns.
    RunBuffers runBuffers;
    /// Batches of added rows: per position its value while a row is worked out, its place in the
    /// batch (-1 outside it), the reach and rows below of the row at hand, and the downdates.
    std::vector<double> rowWork;
    std::vector<int32_t> batchPlace, below, batchOrder;
    std::vector<int32_t> downdateStart, downdateRows;
    std::vector<double> downdateValues;
    /// A large batch's forward substitutions side by side (see AddRows): per row of the batch its
    /// pivot, the columns before it that it reaches (in order, with their sums and its entries),
    /// its values at the rows after it already in, and its couplings to the batch's rows after it.
    struct RowForward {
        double pivot = 0.0;
        std::vector<int32_t> reach;
        std::vector<double> reachSum, reachEntry;
        std::vector<std::pair<int32_t, double>> below, couplings;
    };
    struct ForwardScratch {
        std::vector<double> w;
        std::vector<uint32_t> queued;
        uint32_t stamp = 0;
        std::vector<int32_t> heap, below;
    };
    /// Rows of a batch from which their forward substitutions run side by side: the 12k plate's
    /// batches (22 rows on average) ran 10-15 % slower with 32, and the 200k plate's (85) gain.
    static constexpr int32_t kForwardRows = 64;
    std::vector<RowForward> rowForward;
    std::vector<ForwardScratch> forwardScratch;
    /// Per position, the slot of the entries the batch's rows put in its column (-1: none yet),
    /// and per slot its column and those entries (row, value), in the batch's order.
    std::vector<int32_t> columnSlot, slotColumn;
    std::vector<std::vector<std::pair<int32_t, double>>> slotEntries;
    std::vector<std::pair<int32_t, double>> columnEntries;
    /// Our own downdates of a batch (see Downdate) rather than CHOLMOD's, eight vectors a pass.
    bool ownUpdates = true;
    /// The most columns of a chain downdated as one block (see DowndateChain).
    static constexpr int chainBlock = 4;
    /// Vectors that have met on their way up the tree: their columns, their values on the rows
    /// still ahead (vector-major, `stride` apart, from `offset` on), and where those rows are.
    struct Group {
        int32_t column = -1;   ///< last column passed; -1 before the first (rows in downdateRows)
        int32_t rowsAt = 0;    ///< before the first column: where the rows start in downdateRows
        int32_t rowCount = 0;  ///< rows still ahead
        int32_t stride = 0;
        int32_t offset = 0;
        bool changed = false;  ///< the last column's pattern grew (or none passed yet)
        std::vector<int32_t> vectors;
        /// The vectors a slice downdates with (see DowndateSlice): vectors[ownBegin ..) of them;
        /// sigma and buffer hold theirs only.
        int32_t ownBegin = 0, ownCount = 0;
        std::vector<double> sigma;  ///< per vector, the scale of its update still to apply
        std::vector<double> buffer;
        void Release()
        {
            std::vector<double>().swap(buffer);
            vectors.clear();
        }
    };
    std::vector<int32_t> updateExtra;
    std::vector<uint32_t> updateMark;
    uint32_t updateStamp = 0;
    /// The solves' scan for a right-hand side of a few entries, per block of the entries.
    std::vector<int32_t> scanFound;
    /// Sparse forward substitutions: the columns to visit, and per column the solve that queued it.
    std::vector<int32_t> reach;
    std::vector<uint32_t> queued;
    uint32_t stamp = 0;
    double flops = 0.0, entries = 0.0;
    bool analysed = false;
    bool factorised = false;
    RunWork runWork;

    /// The analysis of the whole pattern in the given order (postordered), or null.
    cholmod_factor* AnalyseGiven(const int32_t* given)
    {
        const int ordering = common.method[0].ordering;
        common.method[0].ordering = CHOLMOD_GIVEN;
        cholmod_factor* analysed = cholmod_analyze_p(&matrix, const_cast<int32_t*>(given), nullptr, 0, &common);
        common.method[0].ordering = ordering;
        return analysed;
    }

    /// The tree of the order (see firstDescendant); left empty when its subtrees are not
    /// contiguous, and the back substitution runs serially.
    void BuildTree(int32_t n, const int32_t* outer, const int32_t* inner)
    {
        firstDescendant.clear();
        childStart.clear();
        children.clear();
        subtreeEntries.clear();
        const size_t count = static_cast<size_t>(n);
        const std::vector<int32_t> parent = EliminationTree(n, outer, inner, place);
        std::vector<int32_t> first(count);
        std::vector<double> entries(count);
        std::iota(first.begin(), first.end(), 0);
        for (size_t k = 0; k < count; ++k)
            entries[k] = finalCount.size() == count ? finalCount[k] : 1.0;
        std::vector<int32_t> start(count + 2, 0);
        for (size_t k = 0; k < count; ++k) {
            const int32_t p = parent[k];
            // Children come before their parents, so each subtree is complete when its root is reached.
            if (p >= 0) {
                first[static_cast<size_t>(p)] = std::min(first[static_cast<size_t>(p)], first[k]);
                entries[static_cast<size_t>(p)] += entries[k];
            }
            ++start[static_cast<size_t>(p >= 0 ? p : n) + 1];
        }
        // Contiguous subtrees: each spans [first, k], as many positions as it has nodes.
        std::vector<int32_t> size(count, 1);
        for (size_t k = 0; k < count; ++k)
            if (parent[k] >= 0)
                size[static_cast<size_t>(parent[k])] += size[k];
        for (size_t k = 0; k < count; ++k)
            if (first[k] != static_cast<int32_t>(k) + 1 - size[k])
                return;
        std::partial_sum(start.begin(), start.end(), start.begin());
        std::vector<int32_t> list(count), fill(start.begin(), start.end() - 1);
        for (size_t k = 0; k < count; ++k)
            list[static_cast<size_t>(fill[static_cast<size_t>(parent[k] >= 0 ? parent[k] : n)]++)] = static_cast<int32_t>(k);
        firstDescendant = std::move(first);
        childStart = std::move(start);
        children = std::move(list);
        subtreeEntries = std::move(entries);
    }

    /// Makes the last factor the identity again when it can take the next one as it is: in the
    /// same order, its columns in order, each with its final room. Saves allocating and clearing
    /// the whole factor's room, which costs as much as the rows of a small factorisation.
    bool ResetToIdentity()
    {
        if (!factor || factor->is_super || factor->is_ll || !factor->is_monotonic || factor->xtype != CHOLMOD_REAL)
            return false;
        const size_t n = factor->n;
        const auto* perm = static_cast<const int*>(factor->Perm);
        const auto* lp = static_cast<const int*>(factor->p);
        if (!std::equal(order.begin(), order.end(), perm) || finalCount.size() != n)
            return false;
        for (size_t j = 0; j < n; ++j)
            if (lp[j + 1] - lp[j] < finalCount[j])
                return false;
        auto* li = static_cast<int*>(factor->i);
        auto* lx = static_cast<double*>(factor->x);
        auto* lnz = static_cast<int*>(factor->nz);
        for (size_t j = 0; j < n; ++j) {
            li[lp[j]] = static_cast<int>(j);
            lx[lp[j]] = 1.0;
            lnz[j] = 1;
        }
        factor->minor = n;
        return true;
    }

    /// Factorises A (a part of the analysed pattern, values given) into the factor's columns as
    /// they stand (the identity, each column with its final room), left-looking over runs of
    /// columns that share their rows below them: a run takes the updates of each earlier run
    /// that reaches it column by column from that run's contiguous values, and scatters them
    /// once per column, where a row at a time reads and scatters every entry through its index.
    /// The result is the row-by-row factor's pattern (that of the part) in the same layout, so
    /// the rows added later and the solves see no difference. False when A is not positive
    /// definite or a column lacks the room.
    enum class RunResult { Done, NotPositiveDefinite, NoRoom };
    RunResult FactoriseByRuns(const cholmod_sparse& A)
    {
        const size_t n = A.nrow;
        auto* lp = static_cast<int*>(factor->p);
        auto* li = static_cast<int*>(factor->i);
        auto* lnz = static_cast<int*>(factor->nz);
        auto* lx = static_cast<double*>(factor->x);
        const auto* ap = static_cast<const int32_t*>(A.p);
        const auto* ai = static_cast<const int32_t*>(A.i);
        const auto* ax = static_cast<const double*>(A.x);
        // The lower triangle in the order, by columns (values) and by rows (pattern).
        std::vector<int32_t>& colStart = runWork.colStart;
        std::vector<int32_t>& rowStart = runWork.rowStart;
        colStart.assign(n + 1, 0);
        rowStart.assign(n + 1, 0);
        for (size_t c = 0; c < n; ++c)
            for (int32_t e = ap[c]; e < ap[c + 1]; ++e) {
                const int32_t i = place[c], j = place[static_cast<size_t>(ai[e])];
                ++colStart[static_cast<size_t>(std::min(i, j)) + 1];
                if (i != j)
                    ++rowStart[static_cast<size_t>(std::max(i, j)) + 1];
            }
        std::partial_sum(colStart.begin(), colStart.end(), colStart.begin());
        std::partial_sum(rowStart.begin(), rowStart.end(), rowStart.begin());
        std::vector<int32_t>& colRows = runWork.colRows;
        std::vector<double>& colValues = runWork.colValues;
        std::vector<int32_t>& rowCols = runWork.rowCols;
        colRows.resize(static_cast<size_t>(colStart[n]));
        colValues.resize(static_cast<size_t>(colStart[n]));
        rowCols.resize(static_cast<size_t>(rowStart[n]));
        std::vector<int32_t>& fill = runWork.fill;
        std::vector<int32_t>& rowFill = runWork.rowFill;
        fill.assign(colStart.begin(), colStart.end() - 1);
        rowFill.assign(rowStart.begin(), rowStart.end() - 1);
        for (size_t c = 0; c < n; ++c)
            for (int32_t e = ap[c]; e < ap[c + 1]; ++e) {
                const int32_t i = place[c], j = place[static_cast<size_t>(ai[e])];
                const int32_t lo = std::min(i, j), hi = std::max(i, j);
                colRows[static_cast<size_t>(fill[static_cast<size_t>(lo)])] = hi;
                colValues[static_cast<size_t>(fill[static_cast<size_t>(lo)]++)] = ax[e];
                if (i != j)
                    rowCols[static_cast<size_t>(rowFill[static_cast<size_t>(hi)]++)] = lo;
            }
        // The elimination tree and the factor's pattern, row by row: row k reaches up the tree
        // from each of its entries; its columns get k in increasing k, so rows come sorted.
        std::vector<int32_t>& parent = runWork.parent;
        std::vector<int32_t>& mark = runWork.mark;
        TreeOfEarlier(n, rowStart.data(), rowCols.data(), parent, runWork.ancestor);
        mark.assign(n, -1);
        for (size_t j = 0; j < n; ++j) {
            li[lp[j]] = static_cast<int>(j);
            lnz[j] = 1;
        }
        for (size_t k = 0; k < n; ++k) {
            mark[k] = static_cast<int32_t>(k);
            for (int32_t e = rowStart[k]; e < rowStart[k + 1]; ++e)
                for (int32_t j = rowCols[static_cast<size_t>(e)]; mark[static_cast<size_t>(j)] != static_cast<int32_t>(k);
                     j = parent[static_cast<size_t>(j)]) {
                    mark[static_cast<size_t>(j)] = static_cast<int32_t>(k);
                    const size_t jj = static_cast<size_t>(j);
                    if (lnz[jj] >= lp[jj + 1] - lp[jj])
                        return RunResult::NoRoom;
                    li[lp[jj] + lnz[jj]++] = static_cast<int>(k);
                }
        }
        // Runs: a column whose parent is the next column, with the parent's rows below it.
        std::vector<int32_t>& runOf = runWork.runOf;
        std::vector<int32_t>& runFirst = runWork.runFirst;
        runOf.resize(n);
        runFirst.clear();
        for (size_t j = 0; j < n; ++j) {
            const bool chained = j > 0 && parent[j - 1] == static_cast<int32_t>(j) && lnz[j - 1] == lnz[j] + 1;
            if (!chained)
                runFirst.push_back(static_cast<int32_t>(j));
            runOf[j] = static_cast<int32_t>(runFirst.size()) - 1;
        }
        const size_t runs = runFirst.size();
        runFirst.push_back(static_cast<int32_t>(n));
        // Per run, its rows (those of its first column, the diagonal included) are li[lp[first] ..);
        // earlier runs wait in a list on the run of their next row, `next` their place in their rows.
        std::vector<int32_t>& head = runWork.head;
        std::vector<int32_t>& link = runWork.link;
        std::vector<int32_t>& next = runWork.next;
        std::vector<int32_t>& position = runWork.position;
        std::vector<double>& column = runWork.column;
        std::vector<int32_t>& relative = runWork.relative;
        head.assign(runs, -1);
        link.assign(runs, -1);
        next.assign(runs, 0);
        position.resize(n);
        std::vector<int32_t>& waiting = runWork.waiting;
        for (size_t s = 0; s < runs; ++s) {
            const size_t f = static_cast<size_t>(runFirst[s]), l = static_cast<size_t>(runFirst[s + 1]) - 1;
            const int* rows = li + lp[f];
            const int count = lnz[f];
            for (int q = 0; q < count; ++q)
                position[static_cast<size_t>(rows[q])] = q;
            // Column j of the run holds the run's rows from position j - f on.
            for (size_t j = f; j <= l; ++j) {
                double* v = lx + lp[j];
                std::fill(v, v + lnz[j], 0.0);
                for (int32_t e = colStart[j]; e < colStart[j + 1]; ++e)
                    v[position[static_cast<size_t>(colRows[static_cast<size_t>(e)])] - static_cast<int>(j - f)] +=
                        colValues[static_cast<size_t>(e)];
            }
            waiting.clear();
            for (int32_t d = head[s]; d != -1; d = link[static_cast<size_t>(d)])
                waiting.push_back(d);
            for (const int32_t d : waiting) {
                const size_t df = static_cast<size_t>(runFirst[static_cast<size_t>(d)]);
                const size_t dl = static_cast<size_t>(runFirst[static_cast<size_t>(d) + 1]) - 1;
                const int* drows = li + lp[df];
                const int dcount = lnz[df];
                const int q = next[static_cast<size_t>(d)];
                // The rows of d from q on: the first `inside` of them are columns of this run.
                int inside = 0;
                while (q + inside < dcount && static_cast<size_t>(drows[q + inside]) <= l)
                    ++inside;
                const int length = dcount - q;
                column.resize(static_cast<size_t>(length));
                // Where each of those rows sits among this run's rows.
                relative.resize(static_cast<size_t>(length));
                for (int t = 0; t < length; ++t)
                    relative[static_cast<size_t>(t)] = position[static_cast<size_t>(drows[q + t])];
                for (int c = 0; c < inside; ++c) {
                    // Column drows[q + c] of this run loses Σ_d L(·, d) D_d L(c, d) over rows from c on.
                    std::fill(column.begin() + c, column.end(), 0.0);
                    double* w = column.data();
                    for (size_t dj = df; dj <= dl; ++dj) {
                        const double* src = lx + lp[dj] + (q - static_cast<int>(dj - df));
                        const double scale = src[c] * lx[lp[dj]];
                        if (scale == 0.0)
                            continue;
                        for (int t = c; t < length; ++t)
                            w[t] -= src[t] * scale;
                    }
                    const size_t target = static_cast<size_t>(drows[q + c]);
                    double* tv = lx + lp[target] - static_cast<int>(target - f);
                    const int32_t* at = relative.data();
                    for (int t = c; t < length; ++t)
                        tv[at[t]] += w[t];
                }
                next[static_cast<size_t>(d)] = q + inside;
                if (q + inside < dcount) {
                    const size_t to = static_cast<size_t>(runOf[static_cast<size_t>(drows[q + inside])]);
                    link[static_cast<size_t>(d)] = head[to];
                    head[to] = d;
                }
            }
            // The run itself, column by column: pivot, the later columns' updates, the scaling.
            for (size_t j = f; j <= l; ++j) {
                double* v = lx + lp[j];
                const double d = v[0];
                if (!(d > 0.0) || !std::isfinite(d)) {
                    factor->minor = j;
                    return RunResult::NotPositiveDefinite;
                }
                const int below = lnz[j];
                for (size_t c = j + 1; c <= l; ++c) {
                    const int at = static_cast<int>(c - j);
                    const double scale = v[at] / d;
                    double* cv = lx + lp[c] - at;
                    for (int t = at; t < below; ++t)
                        cv[t] -= v[t] * scale;
                }
                for (int t = 1; t < below; ++t)
                    v[t] /= d;
            }
            // The run's updates go next to the run of its first row below it.
            next[s] = static_cast<int32_t>(l - f + 1);
            if (next[s] < count) {
                const size_t to = static_cast<size_t>(runOf[static_cast<size_t>(rows[next[s]])]);
                link[s] = head[to];
                head[to] = static_cast<int32_t>(s);
            }
        }
        factor->minor = n;
        return RunResult::Done;
    }

    /// Factorises A (a part of the analysed pattern, values given) in the kept order with each
    /// column's final room and no analysis of its own: the columns' room is the whole pattern's.
    /// By runs (FactoriseByRuns); row by row through CHOLMOD, each row finding its pattern from
    /// the columns before it, should a column lack the room. On one thread: the rows above the
    /// order's largest subtrees hold most of the work, and threads that wait on them spin,
    /// which costs more CPU on a loaded machine than the subtrees save.
    bool FactoriseByRows(cholmod_sparse& A)
    {
        const size_t n = A.nrow;
        if (!ResetToIdentity()) {
            if (factor)
                cholmod_free_factor(&factor, &common);
            factor = cholmod_allocate_factor(n, &common);
            if (!factor)
                return false;
            std::copy(order.begin(), order.end(), static_cast<int*>(factor->Perm));
            std::copy(finalCount.begin(), finalCount.end(), static_cast<int*>(factor->ColCount));
            factor->ordering = CHOLMOD_GIVEN;
            if (!cholmod_change_factor(CHOLMOD_REAL, 0, 0, 0, 1, factor, &common))
                return false;
        }
        const RunResult byRuns = FactoriseByRuns(A);
        if (byRuns == RunResult::NoRoom && !ResetToIdentity())
            return false;
        bool ok = byRuns == RunResult::Done;
        if (byRuns == RunResult::NoRoom) {
            // Upper triangle of the matrix in the order: column k holds the row k works from.
            cholmod_sparse* upper = cholmod_ptranspose(&A, 2, static_cast<int*>(factor->Perm), nullptr, 0, &common);
            if (!upper)
                return false;
            double beta[2] = {0.0, 0.0};
            ok = cholmod_rowfac(upper, nullptr, beta, 0, n, factor, &common) && common.status == CHOLMOD_OK &&
                 factor->minor == n;
            cholmod_free_sparse(&upper, &common);
        }
        // The counts an analysis gives: multiply-adds Σ c² / 2 and entries Σ c over the columns.
        const auto* nz = static_cast<const int*>(factor->nz);
        double squares = 0.0, entries = 0.0;
        for (size_t j = 0; j < n; ++j) {
            squares += static_cast<double>(nz[j]) * nz[j];
            entries += nz[j];
        }
        flops = squares / 2.0;
        this->entries = entries;
        return ok;
    }

    /// Column k of a row just added: its pivot d, then its `count` entries below (row i, value v,
    /// from `entry(q)`, rows ascending) as v / d. The downdate of the columns after k by √d times
    /// them waits for the end of the batch (see Downdate). The column must have room.
    template <class Entry>
    void PutColumn(size_t k, double d, size_t count, Entry entry)
    {
        auto* li = static_cast<int*>(factor->i);
        auto* lnz = static_cast<int*>(factor->nz);
        auto* lx = static_cast<double*>(factor->x);
        const auto* lp = static_cast<const int*>(factor->p);
        lx[lp[k]] = d;
        const double root = std::sqrt(d);
        int p = lp[k] + 1;
        for (size_t q = 0; q < count; ++q) {
            const auto [i, value] = entry(q);
            const double l = value / d;
            li[p] = i;
            lx[p] = l;
            ++p;
            downdateRows.push_back(i);
            downdateValues.push_back(root * l);
        }
        lnz[k] = 1 + static_cast<int>(count);
        downdateStart.push_back(static_cast<int32_t>(downdateRows.size()));
    }

    /// The batch's rows into the factor, each with its column, as AddRows's loop over them does,
    /// with the same bits, but their forward substitutions side by side. A row's substitution
    /// reads only columns before it, and those hold no row of the batch before the end but the
    /// rows placed before it, which all lie after it: so each row runs over the factor as it stood
    /// before the batch, on a thread of its own. The entries the rows placed before it put in the
    /// columns it reaches go to its entries at those rows, in the batch's order, on one thread
    /// (they are few); then each reached column takes its new entries in one pass.
    bool ForwardSideBySide(int32_t count, const int32_t* index, const int32_t* start, const int32_t* rows,
                           const double* values, const std::function<bool(size_t, size_t)>& grow)
    {
        const size_t n = factor->n;
        rowForward.resize(static_cast<size_t>(count));
        {
            const auto* lp = static_cast<const int*>(factor->p);
            const auto* li = static_cast<const int*>(factor->i);
            const auto* lnz = static_cast<const int*>(factor->nz);
            const auto* lx = static_cast<const double*>(factor->x);
            // At most `sliceThreads` workers, each with scratch of the factor's size, take the rows
            // one after another.
            const int32_t workers = std::clamp(count / 16, 1, sliceThreads);
            if (forwardScratch.size() < static_cast<size_t>(workers))
                forwardScratch.resize(static_cast<size_t>(workers));
            std::atomic<int32_t> next{0};
            tbb::parallel_for(tbb::blocked_range<int32_t>(0, workers, 1), [&](const tbb::blocked_range<int32_t>& range) {
                ForwardScratch& x = forwardScratch[static_cast<size_t>(range.begin())];
                if (x.w.size() != n) {
                    x.w.assign(n, 0.0);
                    x.queued.assign(n, 0);
                    x.stamp = 0;
                }
                for (int32_t r = next++; r < count; r = next++) {
                    RowForward& f = rowForward[static_cast<size_t>(r)];
                    const int32_t k = place[static_cast<size_t>(index[r])];
                    if (++x.stamp == 0) {
                        std::fill(x.queued.begin(), x.queued.end(), 0u);
                        x.stamp = 1;
                    }
                    const uint32_t mark = x.stamp;
                    f.reach.clear();
                    f.reachSum.clear();
                    f.reachEntry.clear();
                    f.below.clear();
                    f.couplings.clear();
                    x.heap.clear();
                    x.below.clear();
                    double diagonal = 0.0;
                    for (int32_t e = start[r]; e < start[r + 1]; ++e) {
                        const int32_t pos = place[static_cast<size_t>(rows[e])];
                        if (pos == k) {
                            diagonal += values[e];
                            continue;
                        }
                        if (batchPlace[static_cast<size_t>(pos)] >= 0) {
                            if (pos > k)
                                f.couplings.emplace_back(pos, values[e]);
                            continue;
                        }
                        x.w[static_cast<size_t>(pos)] += values[e];
                        if (x.queued[static_cast<size_t>(pos)] != mark) {
                            x.queued[static_cast<size_t>(pos)] = mark;
                            (pos < k ? x.heap : x.below).push_back(pos);
                        }
                    }
                    double d = diagonal;
                    std::make_heap(x.heap.begin(), x.heap.end(), std::greater<>());
                    while (!x.heap.empty()) {
                        std::pop_heap(x.heap.begin(), x.heap.end(), std::greater<>());
                        const size_t j = static_cast<size_t>(x.heap.back());
                        x.heap.pop_back();
                        const double zj = x.w[j];
                        x.w[j] = 0.0;
                        const double pivot = lx[lp[j]], entry = zj / pivot;
                        d -= entry * entry * pivot;
                        f.reach.push_back(static_cast<int32_t>(j));
                        f.reachSum.push_back(zj);
                        f.reachEntry.push_back(entry);
                        for (int p = lp[j] + lnz[j] - 1; p > lp[j]; --p) {
                            const int32_t i = li[p];
                            x.w[static_cast<size_t>(i)] -= lx[p] * zj;
                            Follow(i, k, mark, x.queued, x.heap, x.below);
                        }
                    }
                    for (int32_t i : x.below) {
                        f.below.emplace_back(i, x.w[static_cast<size_t>(i)]);
                        x.w[static_cast<size_t>(i)] = 0.0;
                    }
                    f.pivot = d;
                }
            }, tbb::simple_partitioner());
        }
        // In the batch's order: the entries at the batch's rows placed before, then the column.
        columnSlot.resize(n, -1);
        slotColumn.clear();
        std::vector<double>& w = rowWork;
        bool ok = true;
        for (int32_t r : batchOrder) {
            const RowForward& f = rowForward[static_cast<size_t>(r)];
            const int32_t k = place[static_cast<size_t>(index[r])];
            const double d = f.pivot;
            if (!(d > 0.0) || !std::isfinite(d)) {
                ok = false;
                break;
            }
            if (++stamp == 0) {
                std::fill(queued.begin(), queued.end(), 0u);
                stamp = 1;
            }
            const uint32_t mark = stamp;
            below.clear();
            for (const auto& [pos, v] : f.couplings) {
                w[static_cast<size_t>(pos)] += v;
                if (queued[static_cast<size_t>(pos)] != mark) {
                    queued[static_cast<size_t>(pos)] = mark;
                    below.push_back(pos);
                }
            }
            for (size_t q = 0; q < f.reach.size(); ++q) {
                const int32_t slot = columnSlot[static_cast<size_t>(f.reach[q])];
                if (slot < 0)
                    continue;
                const double zj = f.reachSum[q];
                for (const auto& [pos, entry] : slotEntries[static_cast<size_t>(slot)]) {
                    w[static_cast<size_t>(pos)] -= entry * zj;
                    if (queued[static_cast<size_t>(pos)] != mark) {
                        queued[static_cast<size_t>(pos)] = mark;
                        below.push_back(pos);
                    }
                }
            }
            columnEntries.assign(f.below.begin(), f.below.end());
            for (int32_t pos : below) {
                columnEntries.emplace_back(pos, w[static_cast<size_t>(pos)]);
                w[static_cast<size_t>(pos)] = 0.0;
            }
            std::sort(columnEntries.begin(), columnEntries.end(),
                      [](const auto& a, const auto& b) { return a.first < b.first; });
            const size_t kk = static_cast<size_t>(k);
            if (!grow(kk, columnEntries.size() + 1)) {
                ok = false;
                break;
            }
            PutColumn(kk, d, columnEntries.size(), [&](size_t q) { return columnEntries[q]; });
            // Its entries in the columns it reached, for the rows after it in the batch.
            for (size_t q = 0; q < f.reach.size(); ++q) {
                const size_t j = static_cast<size_t>(f.reach[q]);
                if (columnSlot[j] < 0) {
                    columnSlot[j] = static_cast<int32_t>(slotColumn.size());
                    slotColumn.push_back(static_cast<int32_t>(j));
                    if (slotEntries.size() < slotColumn.size())
                        slotEntries.emplace_back();
                    slotEntries[static_cast<size_t>(columnSlot[j])].clear();
                }
                slotEntries[static_cast<size_t>(columnSlot[j])].emplace_back(k, f.reachEntry[q]);
            }
        }
        // Room for the new entries first (it may move columns), then each column merges its own.
        for (size_t slot = 0; ok && slot < slotColumn.size(); ++slot) {
            const size_t j = static_cast<size_t>(slotColumn[slot]);
            ok = grow(j, static_cast<size_t>(static_cast<const int*>(factor->nz)[j]) + slotEntries[slot].size());
        }
        if (ok) {
            auto* li = static_cast<int*>(factor->i);
            auto* lnz = static_cast<int*>(factor->nz);
            auto* lx = static_cast<double*>(factor->x);
            const auto* lp = static_cast<const int*>(factor->p);
            tbb::parallel_for(tbb::blocked_range<size_t>(0, slotColumn.size(), 16), [&](const tbb::blocked_range<size_t>& range) {
                for (size_t slot = range.begin(); slot != range.end(); ++slot) {
                    const size_t j = static_cast<size_t>(slotColumn[slot]);
                    // The entries came in the batch's order, the last position first: from the back,
                    // each takes its sorted place among the column's rows.
                    const std::vector<std::pair<int32_t, double>>& added = slotEntries[slot];
                    int p = lp[j] + lnz[j] - 1;
                    int out = p + static_cast<int>(added.size());
                    for (size_t q = 0; q < added.size(); --out) {
                        if (p > lp[j] && li[p] > added[q].first) {
                            li[out] = li[p];
                            lx[out] = lx[p];
                            --p;
                        } else {
                            li[out] = added[q].first;
                            lx[out] = added[q].second;
                            ++q;
                        }
                    }
                    lnz[j] += static_cast<int>(added.size());
                }
            });
        }
        for (int32_t j : slotColumn)
            columnSlot[static_cast<size_t>(j)] = -1;
        slotColumn.clear();
        return ok;
    }

    /// The waiting downdates of a batch of added rows (downdateStart/Rows/Values: each vector's
    /// rows in the order, sorted), all in one pass up the elimination tree: the vectors that reach
    /// a column are applied to it together (see DowndateColumn), so a column on the common path
    /// of many rows is read once for all of them. Each column goes as one rank-one update after
    /// another (Gill, Golub, Murray and Saunders' method C1, the one CHOLMOD uses), in the order of
    /// the vectors: the result does not depend on how the paths meet. A column that a vector
    /// reaches gains that vector's rows below it in its pattern, as it would in a factorisation.
    /// A large batch's vectors go in slices side by side (see DowndateSlice), with the same bits.
    /// False when a pivot would not stay positive or a column cannot grow.
    bool Downdate(const std::function<bool(size_t, size_t)>& grow)
    {
        const size_t vectors = downdateStart.size() - 1;
        const size_t n = factor->n;
        SliceShare share;
        share.slices = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(sliceThreads), vectors / kSliceVectors));
        if (share.slices <= 1) {
            share.slices = 1;
            return DowndateSlice(0, share, sliceScratch0, grow);
        }
        sliceChanged.resize(n);
        sliceLength.resize(n);
        share.done = std::vector<SliceShare::Done>(static_cast<size_t>(share.slices));
        if (sliceScratch.size() < static_cast<size_t>(share.slices))
            sliceScratch.resize(static_cast<size_t>(share.slices));
        // Only the first slice sets the patterns; it must not move a column while the others
        // read theirs. Every column has its final room, so none needs to move.
        const auto* lp = static_cast<const int*>(factor->p);
        const auto* next = static_cast<const int*>(factor->next);
        const std::function<bool(size_t, size_t)> inPlace = [&](size_t j, size_t need) {
            return static_cast<size_t>(lp[next[j]] - lp[j]) >= need;
        };
        // A slice that fails sets share.failed, which stops the others.
        std::vector<std::thread> helpers;
        try {
            for (int32_t t = 1; t < share.slices; ++t)
                helpers.emplace_back([&, t] { DowndateSlice(t, share, sliceScratch[static_cast<size_t>(t)], inPlace); });
        } catch (const std::system_error&) {
            // No thread to be had: the slices started stop at once, and the factor is made afresh.
            share.failed = true;
        }
        DowndateSlice(0, share, sliceScratch0, inPlace);
        for (std::thread& helper : helpers)
            helper.join();
        return !share.failed.load();
    }

    /// Shared by the slices of one batch's downdate.
    struct SliceShare {
        int32_t slices = 1;
        struct alignas(64) Done {
            /// Every column up to this one is done by this slice and those before it.
            std::atomic<int64_t> through{-1};
        };
        std::vector<Done> done;
        std::atomic<bool> failed{false};
    };
    /// Per slice: its groups and the scratch of its pass.
    struct SliceScratch {
        std::vector<Group> groups;
        std::vector<std::pair<int32_t, int32_t>> heap;
        std::vector<int32_t> incoming, position;
        std::vector<double> coefficient;
        std::vector<double*> rows;
    };
    SliceScratch sliceScratch0;
    std::vector<SliceScratch> sliceScratch;
    /// Per column, from the first slice to the others: its pattern grew, its chained block.
    std::vector<uint8_t> sliceChanged;
    std::vector<int32_t> sliceLength;
    /// A batch of at least 2 × kSliceVectors vectors goes in slices of at least kSliceVectors, at
    /// most `sliceThreads` (1: every downdate on the calling thread). Fewer vectors downdate too
    /// little to pay for starting the threads. Measured: the 12k plate's fill is unchanged, the
    /// 50k plate's takes 5 % less, the 200k plate's rows 28 % less; six slices gained nothing.
    static constexpr size_t kSliceVectors = 24;
    int sliceThreads = 4;

    /// Slice t of `share.slices` of a batch's downdates (see Downdate): every slice takes the
    /// whole pass, the same columns in the same order with the same groups, but downdates with
    /// its own vectors only (those numbered from vectors·t / slices on). A column goes to a slice
    /// once the slice before it has passed it, so each value sees the vectors in the order one
    /// pass of all of them gives, and the first slice alone sets the columns' patterns and
    /// blocks, which the others read from it.
    bool DowndateSlice(int32_t t, SliceShare& share, SliceScratch& x, const std::function<bool(size_t, size_t)>& grow)
    {
        cholmod_factor* L = factor;
        const size_t n = L->n;
        const size_t vectors = downdateStart.size() - 1;
        const int32_t slices = share.slices;
        const int32_t v0 = static_cast<int32_t>(vectors * static_cast<size_t>(t) / static_cast<size_t>(slices));
        const int32_t v1 = static_cast<int32_t>(vectors * static_cast<size_t>(t + 1) / static_cast<size_t>(slices));
        const bool first = t == 0;
        std::vector<Group>& groups = x.groups;
        groups.clear();
        std::vector<std::pair<int32_t, int32_t>>& heap = x.heap;
        heap.clear();
        if (first && updateMark.size() != n) {
            updateMark.assign(n, 0);
            updateStamp = 0;
        }
        x.position.resize(n);
        auto publish = [&](int64_t through) {
            if (slices > 1)
                share.done[static_cast<size_t>(t)].through.store(through, std::memory_order_release);
        };
        auto finish = [&](bool ok) {
            if (!ok)
                share.failed = true;
            publish(std::numeric_limits<int64_t>::max());
            return ok;
        };
        // Until the slices before have passed column c; meanwhile this one has done all below c.
        auto waitFor = [&](int64_t c) {
            for (int spin = 0;; ++spin) {
                const int64_t before = share.done[static_cast<size_t>(t) - 1].through.load(std::memory_order_acquire);
                if (before >= c || share.failed.load(std::memory_order_relaxed))
                    return;
                publish(std::min(before, c - 1));
                if (spin < 4096)
                    _mm_pause();
                else
                    std::this_thread::yield();
            }
        };
        for (size_t v = 0; v < vectors; ++v) {
            const int32_t begin = downdateStart[v], end = downdateStart[v + 1];
            if (begin == end)
                continue;
            Group g;
            g.rowsAt = begin;
            g.rowCount = end - begin;
            g.changed = true;
            g.stride = g.rowCount;
            g.vectors.assign(1, static_cast<int32_t>(v));
            if (static_cast<int32_t>(v) >= v0 && static_cast<int32_t>(v) < v1) {
                g.ownCount = 1;
                g.buffer.assign(downdateValues.begin() + begin, downdateValues.begin() + end);
                g.sigma.assign(1, -1.0);
            }
            groups.push_back(std::move(g));
            heap.emplace_back(downdateRows[static_cast<size_t>(begin)], static_cast<int32_t>(groups.size() - 1));
        }
        std::make_heap(heap.begin(), heap.end(), std::greater<>());
        std::vector<int32_t>& incoming = x.incoming;
        std::vector<int32_t>& extra = updateExtra;
        while (!heap.empty()) {
            const int32_t j = heap.front().first;
            incoming.clear();
            while (!heap.empty() && heap.front().first == j) {
                std::pop_heap(heap.begin(), heap.end(), std::greater<>());
                incoming.push_back(heap.back().second);
                heap.pop_back();
            }
            if (!first)
                waitFor(j);
            if (share.failed.load(std::memory_order_relaxed))
                return finish(false);
            const size_t jj = static_cast<size_t>(j);
            auto* lp = static_cast<int*>(L->p);
            auto* li = static_cast<int*>(L->i);
            auto* lnz = static_cast<int*>(L->nz);
            auto* lx = static_cast<double*>(L->x);
            auto rowsOf = [&](const Group& g) {
                return g.column < 0 ? downdateRows.data() + g.rowsAt : li + lp[g.column] + 1;
            };
            // The column's pattern takes in the rows of the vectors reaching it. A group whose
            // last column kept its pattern brings none: a column's rows below its parent are
            // among the parent's rows.
            bool changed = false;
            if (!first) {
                changed = sliceChanged[jj] != 0;
            } else if (std::any_of(incoming.begin(), incoming.end(),
                                   [&](int32_t g) { return groups[static_cast<size_t>(g)].changed; })) {
                if (++updateStamp == 0) {
                    std::fill(updateMark.begin(), updateMark.end(), 0);
                    updateStamp = 1;
                }
                const uint32_t mark = updateStamp;
                for (int p = lp[jj]; p < lp[jj] + lnz[jj]; ++p)
                    updateMark[static_cast<size_t>(li[p])] = mark;
                extra.clear();
                for (const int32_t gi : incoming) {
                    const Group& g = groups[static_cast<size_t>(gi)];
                    if (!g.changed)
                        continue;
                    const int32_t* rows = rowsOf(g);
                    for (int32_t q = 0; q < g.rowCount; ++q)
                        if (updateMark[static_cast<size_t>(rows[q])] != mark) {
                            updateMark[static_cast<size_t>(rows[q])] = mark;
                            extra.push_back(rows[q]);
                        }
                }
                if (!extra.empty()) {
                    changed = true;
                    std::sort(extra.begin(), extra.end());
                    if (!grow(jj, static_cast<size_t>(lnz[jj]) + extra.size()))
                        return finish(false);
                    lp = static_cast<int*>(L->p);
                    li = static_cast<int*>(L->i);
                    lx = static_cast<double*>(L->x);
                    // Merge from the back; the new rows hold zeros until the update fills them.
                    int from = lp[jj] + lnz[jj] - 1, to = from + static_cast<int>(extra.size());
                    for (size_t e = extra.size(); e-- > 0;) {
                        while (li[from] > extra[e]) {
                            li[to] = li[from];
                            lx[to--] = lx[from--];
                        }
                        li[to] = extra[e];
                        lx[to--] = 0.0;
                    }
                    lnz[jj] += static_cast<int>(extra.size());
                }
            }
            if (first && slices > 1)
                sliceChanged[jj] = changed ? 1 : 0;
            const int count = lnz[jj];
            int32_t into;
            if (incoming.size() == 1 && groups[static_cast<size_t>(incoming[0])].rowCount == count) {
                // The vectors' rows are the column's: their values carry on where they are.
                into = incoming[0];
            } else {
                Group merged;
                merged.column = j;
                merged.rowCount = count;
                merged.stride = count;
                for (const int32_t gi : incoming) {
                    const Group& g = groups[static_cast<size_t>(gi)];
                    merged.vectors.insert(merged.vectors.end(), g.vectors.begin(), g.vectors.end());
                }
                std::sort(merged.vectors.begin(), merged.vectors.end());
                const auto lo = std::lower_bound(merged.vectors.begin(), merged.vectors.end(), v0);
                merged.ownBegin = static_cast<int32_t>(lo - merged.vectors.begin());
                merged.ownCount = static_cast<int32_t>(std::lower_bound(lo, merged.vectors.end(), v1) - lo);
                if (merged.ownCount > 0) {
                    merged.sigma.resize(static_cast<size_t>(merged.ownCount));
                    merged.buffer.assign(static_cast<size_t>(merged.ownCount) * static_cast<size_t>(count), 0.0);
                    for (int q = 0; q < count; ++q)
                        x.position[static_cast<size_t>(li[lp[jj] + q])] = q;
                    const int32_t* own = merged.vectors.data() + merged.ownBegin;
                    for (const int32_t gi : incoming) {
                        const Group& g = groups[static_cast<size_t>(gi)];
                        const int32_t* rows = rowsOf(g);
                        for (int32_t a = 0; a < g.ownCount; ++a) {
                            const int32_t id = g.vectors[static_cast<size_t>(g.ownBegin + a)];
                            const size_t to = static_cast<size_t>(std::lower_bound(own, own + merged.ownCount, id) - own);
                            merged.sigma[to] = g.sigma[static_cast<size_t>(a)];
                            double* dst = merged.buffer.data() + to * static_cast<size_t>(count);
                            const double* src = g.buffer.data() + static_cast<size_t>(a) * static_cast<size_t>(g.stride) + g.offset;
                            for (int32_t q = 0; q < g.rowCount; ++q)
                                dst[x.position[static_cast<size_t>(rows[q])]] = src[q];
                        }
                    }
                }
                for (const int32_t gi : incoming)
                    groups[static_cast<size_t>(gi)].Release();
                groups.push_back(std::move(merged));
                into = static_cast<int32_t>(groups.size() - 1);
            }
            Group& g = groups[static_cast<size_t>(into)];
            g.changed = changed;
            // A chain of columns, each its parent's only child on the way with the parent's rows
            // below it and no other vectors joining, goes as one block.
            int length = 1;
            if (!first) {
                length = sliceLength[jj];
                if (length > 1)
                    waitFor(static_cast<int64_t>(jj) + length - 1);
            } else {
                if (!changed)
                    while (length < chainBlock && length < count) {
                        const size_t c = jj + static_cast<size_t>(length) - 1;
                        if (static_cast<size_t>(li[lp[c] + 1]) != c + 1 || lnz[c] != lnz[c + 1] + 1 ||
                            (!heap.empty() && static_cast<size_t>(heap.front().first) <= c + 1))
                            break;
                        ++length;
                    }
                if (slices > 1)
                    sliceLength[jj] = length;
            }
            if (g.ownCount > 0) {
                const VectorSlice v{g.buffer.data(), g.stride, g.offset, g.sigma.data(), static_cast<size_t>(g.ownCount),
                                    &x.coefficient, &x.rows};
                const bool ok = length > 1 ? DowndateChain(v, jj, count, length) : DowndateColumn(v, lx + lp[jj], count);
                if (!ok)
                    return finish(false);
            }
            // On to the last column's parent, the first row below it.
            const size_t last = jj + static_cast<size_t>(length) - 1;
            publish(static_cast<int64_t>(last));
            g.column = static_cast<int32_t>(last);
            g.offset += length;
            g.rowCount = count - length;
            if (g.rowCount > 0) {
                heap.emplace_back(li[lp[last] + 1], into);
                std::push_heap(heap.begin(), heap.end(), std::greater<>());
            } else {
                g.Release();
            }
        }
        return finish(true);
    }

    /// One vector's step at a pivot d where it has the value p: d becomes the downdated pivot,
    /// gamma the factor its rows below take, sigma (its scale, -1 at the start) the next
    /// column's. False when the pivot would not stay positive.
    static bool PivotStep(double p, double& sigma, double& d, double& gamma)
    {
        const double next = d + sigma * p * p;
        if (!(next > 0.0) || !std::isfinite(next))
            return false;
        gamma = sigma * p / next;
        sigma *= d / next;
        d = next;
        return true;
    }

    /// Vectors of a group to downdate with, or a slice of them: vector a's values on the rows
    /// ahead start at buffer + a·stride + offset, its scale is sigma[a]; the scratch is the
    /// caller's (each thread of a sliced downdate has its own).
    struct VectorSlice {
        double* buffer;
        int32_t stride;
        int32_t offset;
        double* sigma;
        size_t count;
        std::vector<double>* coefficient;
        std::vector<double*>* rows;
    };

    /// Columns j .. j + length - 1 (two to chainBlock) of a chain (each with the next one's rows
    /// below it, column j with `count` entries) downdated by the vectors: their pivots and factors
    /// column by column over the block's own rows, then the rows below the block, where each
    /// vector's values pass through all of the block's columns once read.
    bool DowndateChain(const VectorSlice& g, size_t j, int count, int length) const
    {
        auto* lp = static_cast<const int*>(factor->p);
        auto* lx = static_cast<double*>(factor->x);
        const size_t vectors = g.count;
        // Column j + q's entry at row j + r is columns[q][r]; vector a's is rows[a][r].
        std::array<double*, chainBlock> columns;
        for (int q = 0; q < length; ++q)
            columns[static_cast<size_t>(q)] = lx + lp[j + static_cast<size_t>(q)] - q;
        std::vector<double*>& rows = *g.rows;
        rows.resize(vectors);
        for (size_t a = 0; a < vectors; ++a)
            rows[a] = g.buffer + a * static_cast<size_t>(g.stride) + g.offset;
        // Per vector and column, its value at the column's pivot and its factor (0 and 0 when
        // it has nothing there, which leaves every value as it is).
        std::vector<double>& coefficient = *g.coefficient;
        coefficient.assign(vectors * 2 * static_cast<size_t>(length), 0.0);
        for (int q = 0; q < length; ++q) {
            double* column = columns[static_cast<size_t>(q)];
            double d = column[q];
            for (size_t a = 0; a < vectors; ++a) {
                double* w = rows[a];
                const double p = w[q];
                if (p == 0.0)
                    continue;
                double gamma;
                if (!PivotStep(p, g.sigma[a], d, gamma))
                    return false;
                coefficient[(a * static_cast<size_t>(length) + static_cast<size_t>(q)) * 2] = p;
                coefficient[(a * static_cast<size_t>(length) + static_cast<size_t>(q)) * 2 + 1] = gamma;
                for (int r = q + 1; r < length; ++r) {
                    const double h = w[r] - p * column[r];
                    w[r] = h;
                    column[r] += gamma * h;
                }
            }
            column[q] = d;
        }
        DowndateChainRows(columns.data(), rows.data(), coefficient.data(), vectors, length, length, count);
        return true;
    }

    /// One column (its pivot, then `count - 1` entries below) downdated by the vectors, whose
    /// values on the column's rows start at the slice's offset. The vectors' pivots and factors
    /// come first, as each depends only on the pivot before it; then the entries, eight rows at a
    /// time with the column's values held while every vector passes over them.
    static bool DowndateColumn(const VectorSlice& g, double* column, int count)
    {
        std::vector<double>& coefficient = *g.coefficient;
        std::vector<double*>& row = *g.rows;
        coefficient.clear();
        row.clear();
        double d = column[0];
        for (size_t a = 0; a < g.count; ++a) {
            double* w = g.buffer + a * static_cast<size_t>(g.stride) + g.offset;
            const double p = w[0];
            if (p == 0.0)
                continue;
            double gamma;
            if (!PivotStep(p, g.sigma[a], d, gamma))
                return false;
            coefficient.push_back(p);
            coefficient.push_back(gamma);
            row.push_back(w);
        }
        column[0] = d;
        const size_t used = row.size();
        if (used == 0)
            return true;
        DowndateEntries(column, count, row.data(), coefficient.data(), used);
        return true;
    }

    Impl()
    {
        cholmod_start(&common);
        common.print = 0;
        common.error_handler = Quiet;
        common.supernodal = CHOLMOD_SUPERNODAL;
        common.nmethods = 1;
        common.method[0].ordering = CHOLMOD_AMD;
        common.postorder = 1;
        std::memset(&matrix, 0, sizeof matrix);
    }
    ~Impl()
    {
        if (factor)
            cholmod_free_factor(&factor, &common);
        cholmod_finish(&common);
    }
};

namespace {

/// A simplicial factor's columns in the back substitution: y in the factor's order, and x, the
/// solution in the matrix's order, which each entry of y goes to as soon as it is final.
struct BackColumns {
    const int* lp;
    const int* li;
    const int* lnz;
    const double* lx;
    const int* perm;
    double* y;
    double* x;
};

/// y_j = y_j / d_j - Σ L_ij y_i over column j's rows below the pivot.
inline void BackSubstituteColumn(const BackColumns& c, size_t j)
{
    // A column with only its pivot and nothing to divide (the rows not yet in, in a fill) gives
    // +0 without reading the pivot, which sits a cache line of its own away.
    if (c.lnz[j] == 1 && c.y[j] == 0.0) {
        c.y[j] = 0.0;
        c.x[c.perm[j]] = 0.0;
        return;
    }
    const int* li = c.li;
    const double* lx = c.lx;
    const double* y = c.y;
    const int begin = c.lp[j] + 1, end = c.lp[j] + c.lnz[j];
    // Four partial sums: one running sum waits on each subtraction in turn. The division by
    // the pivot joins at the end, off the sums' chain.
    double v0 = 0.0, v1 = 0.0, v2 = 0.0, v3 = 0.0;
    int p = begin;
    for (; p + 4 <= end; p += 4) {
        v0 -= lx[p] * y[static_cast<size_t>(li[p])];
        v1 -= lx[p + 1] * y[static_cast<size_t>(li[p + 1])];
        v2 -= lx[p + 2] * y[static_cast<size_t>(li[p + 2])];
        v3 -= lx[p + 3] * y[static_cast<size_t>(li[p + 3])];
    }
    for (; p < end; ++p)
        v0 -= lx[p] * y[static_cast<size_t>(li[p])];
    c.y[j] = c.y[j] / lx[c.lp[j]] + ((v0 + v1) + (v2 + v3));
    c.x[c.perm[j]] = c.y[j];
}

/// Whether column c shares column p's rows below p, p being c's parent: the factor's pattern is
/// the symbolic one, so c's rows other than p lie among p's, and equal counts make them the same.
inline bool Chained(const BackColumns& f, size_t c, size_t p)
{
    // The counts first: they are read in order, the first row of each column is a cache line apart.
    return f.lnz[c] >= 2 && f.lnz[c] == f.lnz[p] + 1 && static_cast<size_t>(f.li[f.lp[c] + 1]) == p;
}

/// Column j's entries below row k (j <= k, both of one run of chained columns): the run's rows
/// k + 1 .. hi, then the rows common to the run, in the order of the run's buffer from k + 1 on.
inline const double* Below(const BackColumns& c, size_t j, size_t k) { return c.lx + c.lp[j] + 1 + (k - j); }

/// Σ a_m · z over `count` entries for four columns at once, each z read once: two partial sums
/// a column, over neighbouring entries, so each pair goes as one vector operation.
inline void Dot4(const double* a0, const double* a1, const double* a2, const double* a3, const double* z, int count,
                 double* sums)
{
    double s0 = 0.0, t0 = 0.0, s1 = 0.0, t1 = 0.0, s2 = 0.0, t2 = 0.0, s3 = 0.0, t3 = 0.0;
    int r = 0;
    for (; r + 2 <= count; r += 2) {
        s0 += a0[r] * z[r];
        t0 += a0[r + 1] * z[r + 1];
        s1 += a1[r] * z[r];
        t1 += a1[r + 1] * z[r + 1];
        s2 += a2[r] * z[r];
        t2 += a2[r + 1] * z[r + 1];
        s3 += a3[r] * z[r];
        t3 += a3[r + 1] * z[r + 1];
    }
    if (r < count) {
        s0 += a0[r] * z[r];
        s1 += a1[r] * z[r];
        s2 += a2[r] * z[r];
        s3 += a3[r] * z[r];
    }
    sums[0] = s0 + t0;
    sums[1] = s1 + t1;
    sums[2] = s2 + t2;
    sums[3] = s3 + t3;
}

/// Back-substitutes the chained columns lo..hi (each the parent's child with the parent's rows
/// below it, see Chained), hi first, four columns a block: the values of y on the run's rows and
/// its common rows sit side by side in one buffer, so each block reads its rows below it in one
/// contiguous pass without row indices, and only the block's own triangle waits on its columns.
inline void BackSubstituteRun(const BackColumns& c, size_t lo, size_t hi, RunBuffers& buffers)
{
    if (lo == hi) {
        BackSubstituteColumn(c, hi);
        return;
    }
    const size_t length = hi - lo + 1;
    const int common = c.lnz[hi] - 1;
    std::vector<double>& z = buffers.rows;
    z.resize(length + static_cast<size_t>(common));
    const int* rows = c.li + c.lp[hi] + 1;
    for (int r = 0; r < common; ++r)
        z[length + static_cast<size_t>(r)] = c.y[static_cast<size_t>(rows[r])];
    for (size_t done = hi + 1; done > lo;) {
        const size_t top = done - 1, count = std::min<size_t>(4, done - lo);
        const double* zb = z.data() + (done - lo);
        const int len = static_cast<int>(hi - top) + common;
        double sums[4];
        if (count == 4)
            Dot4(Below(c, top, top), Below(c, top - 1, top), Below(c, top - 2, top), Below(c, top - 3, top), zb, len, sums);
        else
            for (size_t m = 0; m < count; ++m)
                sums[m] = FourSumDot(Below(c, top - m, top), zb, len);
        // The block's own triangle: column top - m has rows top - m + 1 .. top first.
        for (size_t m = 0; m < count; ++m) {
            const size_t j = top - m;
            const double* v = c.lx + c.lp[j] + 1;
            double sum = sums[m];
            for (size_t q = 0; q < m; ++q)
                sum += v[q] * c.y[j + 1 + q];
            c.y[j] = c.y[j] / c.lx[c.lp[j]] - sum;
            c.x[c.perm[j]] = c.y[j];
            z[j - lo] = c.y[j];
        }
        done -= count;
    }
}

/// Forward-substitutes the chained columns lo..hi, four columns a block: the block's triangle,
/// then the rows below it, which the buffer holds side by side (the run's rows, then sums for its
/// common rows), in one contiguous pass without row indices; the common rows get their sums last.
inline void ForwardRun(const BackColumns& c, size_t lo, size_t hi, RunBuffers& buffers)
{
    double* y = c.y;
    if (std::all_of(y + lo, y + hi + 1, [](double v) { return v == 0.0; }))
        return;
    const size_t length = hi - lo + 1;
    const int common = c.lnz[hi] - 1;
    std::vector<double>& z = buffers.rows;
    z.assign(length + static_cast<size_t>(common), 0.0);
    std::copy(y + lo, y + hi + 1, z.begin());
    for (size_t k = lo; k <= hi;) {
        const size_t count = std::min<size_t>(4, hi + 1 - k), last = k + count - 1;
        for (size_t m = 0; m < count; ++m) {
            const size_t j = k + m;
            const double yj = z[j - lo];
            const double* v = c.lx + c.lp[j] + 1;
            for (size_t q = 0; j + 1 + q <= last; ++q)
                z[j + 1 + q - lo] -= v[q] * yj;
        }
        double* zb = z.data() + (last + 1 - lo);
        const int len = static_cast<int>(hi - last) + common;
        if (count == 4) {
            const double *a0 = Below(c, k, last), *a1 = Below(c, k + 1, last), *a2 = Below(c, k + 2, last),
                         *a3 = Below(c, k + 3, last);
            const double y0 = z[k - lo], y1 = z[k + 1 - lo], y2 = z[k + 2 - lo], y3 = z[k + 3 - lo];
            if (y0 != 0.0 || y1 != 0.0 || y2 != 0.0 || y3 != 0.0)
                for (int r = 0; r < len; ++r)
                    zb[r] -= (a0[r] * y0 + a1[r] * y1) + (a2[r] * y2 + a3[r] * y3);
        } else {
            for (size_t m = 0; m < count; ++m) {
                const double* a = Below(c, k + m, last);
                const double yj = z[k + m - lo];
                for (int r = 0; r < len; ++r)
                    zb[r] -= a[r] * yj;
            }
        }
        k += count;
    }
    std::copy(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(length), y + lo);
    const int* rows = c.li + c.lp[hi] + 1;
    for (int r = 0; r < common; ++r)
        y[static_cast<size_t>(rows[r])] += z[length + static_cast<size_t>(r)];
}

/// Back-substitutes columns hi down to lo, chained columns as runs.
inline void BackSubstituteRange(const BackColumns& c, size_t lo, size_t hi, RunBuffers& gathered)
{
    for (size_t k = hi + 1; k-- > lo;) {
        size_t bottom = k;
        while (bottom > lo && Chained(c, bottom - 1, bottom))
            --bottom;
        if (bottom == k)
            BackSubstituteColumn(c, k);
        else
            BackSubstituteRun(c, bottom, k, gathered);
        k = bottom;
    }
}

/// The back substitution down the elimination tree: a column once its ancestors are done, subtrees
/// of enough work side by side. Which columns go as runs depends on the pattern alone, so the
/// result does not depend on the threads.
template <class Impl>
void BackSubstituteTree(const Impl& m, const BackColumns& c)
{
    const size_t n = m.factor->n;
    // Below this many entries a subtree goes on one thread: a task costs about as much as a few
    // thousand entries.
    constexpr double grain = 32768.0;
    // Column `n` stands for the root above the whole forest.
    auto subtree = [&](auto&& self, size_t j) -> void {
        thread_local RunBuffers gathered;
        while (true) {
            if (j < n && m.subtreeEntries[j] <= grain) {
                BackSubstituteRange(c, static_cast<size_t>(m.firstDescendant[j]), j, gathered);
                return;
            }
            if (j < n) {
                // Down a chain of only children as one run.
                size_t bottom = j;
                while (bottom > 0 && m.childStart[bottom + 1] - m.childStart[bottom] == 1 &&
                       static_cast<size_t>(m.children[static_cast<size_t>(m.childStart[bottom])]) == bottom - 1 &&
                       m.subtreeEntries[bottom - 1] > grain && Chained(c, bottom - 1, bottom))
                    --bottom;
                BackSubstituteRun(c, bottom, j, gathered);
                j = bottom;
            }
            const int32_t first = m.childStart[j], last = m.childStart[j + 1];
            if (last - first == 1) {
                j = static_cast<size_t>(m.children[static_cast<size_t>(first)]);
                continue;
            }
            tbb::parallel_for(first, last, [&](int32_t k) { self(self, static_cast<size_t>(m.children[static_cast<size_t>(k)])); });
            return;
        }
    };
    subtree(subtree, n);
}

/// x = A⁻¹ b with a simplicial LDLᵀ factor (the pivot leads each column), written out: iterative
/// callers run one per iteration, and the general solve copies and checks more than it needs to.
template <class Impl>
void SolveSimplicialImpl(Impl& m, const double* b, double* x)
{
    const cholmod_factor* L = m.factor;
    const size_t n = L->n;
    const auto* perm = static_cast<const int*>(L->Perm);
    const auto* lp = static_cast<const int*>(L->p);
    const auto* li = static_cast<const int*>(L->i);
    const auto* lnz = static_cast<const int*>(L->nz);
    const auto* lx = static_cast<const double*>(L->x);
    std::vector<double>& y = m.work;
    y.resize(n);
    // A right-hand side of a few entries (a fill's inlet) reaches only their columns' ancestors
    // in the forward substitution: those are visited in order, and the rest of y stays 0.
    constexpr size_t few = 8;
    std::array<int32_t, few> nonzero{};
    size_t count = 0;
    const size_t blocks = (n + kPassBlock - 1) / kPassBlock;
    if (blocks <= 1) {
        for (size_t i = 0; i < n && count <= few; ++i)
            if (b[i] != 0.0) {
                if (count < few)
                    nonzero[count] = static_cast<int32_t>(i);
                ++count;
            }
    } else {
        // Per block its first few nonzeros and their count (up to one past few), then in order.
        std::vector<int32_t>& found = m.scanFound;
        found.assign(blocks * (few + 1), 0);
        tbb::parallel_for(size_t(0), blocks, [&](size_t k) {
            int32_t* slot = found.data() + k * (few + 1);
            size_t c = 0;
            for (size_t i = k * kPassBlock, end = std::min(n, (k + 1) * kPassBlock); i < end && c <= few; ++i)
                if (b[i] != 0.0) {
                    if (c < few)
                        slot[1 + c] = static_cast<int32_t>(i);
                    ++c;
                }
            slot[0] = static_cast<int32_t>(c);
        });
        for (size_t k = 0; k < blocks && count <= few; ++k) {
            const int32_t* slot = found.data() + k * (few + 1);
            for (int32_t c = 0; c < slot[0] && count <= few; ++c, ++count)
                if (count < few)
                    nonzero[count] = slot[1 + c];  // stored: c <= count < few
        }
    }
    if (count <= few && m.place.size() == n) {
        ForBlocks(n, [&](size_t lo, size_t hi) { std::fill(y.data() + lo, y.data() + hi, 0.0); });
        // A min-heap of the columns still to visit; a column goes in when an earlier one first
        // reaches its entry of y (an entry that cancels to 0 is visited all the same).
        std::vector<int32_t>& next = m.reach;
        next.clear();
        if (m.queued.size() != n || ++m.stamp == 0) {
            m.queued.assign(n, 0);
            m.stamp = 1;
        }
        for (size_t e = 0; e < count; ++e) {
            const int32_t k = m.place[static_cast<size_t>(nonzero[e])];
            y[static_cast<size_t>(k)] = b[nonzero[e]];
            m.queued[static_cast<size_t>(k)] = m.stamp;
            next.push_back(k);
        }
        std::make_heap(next.begin(), next.end(), std::greater<>());
        while (!next.empty()) {
            std::pop_heap(next.begin(), next.end(), std::greater<>());
            const size_t j = static_cast<size_t>(next.back());
            next.pop_back();
            const double yj = y[j];
            for (int p = lp[j] + 1, end = lp[j] + lnz[j]; p < end; ++p) {
                const size_t r = static_cast<size_t>(li[p]);
                y[r] -= lx[p] * yj;
                if (m.queued[r] != m.stamp) {
                    m.queued[r] = m.stamp;
                    next.push_back(static_cast<int32_t>(r));
                    std::push_heap(next.begin(), next.end(), std::greater<>());
                }
            }
        }
    } else {
        ForBlocks(n, [&](size_t lo, size_t hi) {
            for (size_t k = lo; k < hi; ++k)
                y[k] = b[perm[k]];
        });
        const BackColumns forward{lp, li, lnz, lx, perm, y.data(), x};
        for (size_t j = 0; j < n;) {
            size_t hi = j;
            while (hi + 1 < n && Chained(forward, hi, hi + 1))
                ++hi;
            if (hi == j) {
                const double yj = y[j];
                const int begin = lp[j] + 1, end = lp[j] + lnz[j];
                if (yj != 0.0)
                    for (int p = begin; p < end; ++p)
                        y[static_cast<size_t>(li[p])] -= lx[p] * yj;
            } else {
                ForwardRun(forward, j, hi, m.runBuffers);
            }
            j = hi + 1;
        }
    }
    // b has been read into y, so x may be b.
    const BackColumns columns{lp, li, lnz, lx, perm, y.data(), x};
    if (m.childStart.size() == n + 2)
        BackSubstituteTree(m, columns);
    else
        BackSubstituteRange(columns, 0, n - 1, m.runBuffers);
}

} // namespace

void SparseCholesky::SolveSimplicial(Impl& m, const double* b, double* x) { SolveSimplicialImpl(m, b, x); }

SparseCholesky::SparseCholesky() : impl_(std::make_unique<Impl>()) {}
SparseCholesky::~SparseCholesky() = default;

bool SparseCholesky::Analysed() const { return impl_->analysed; }
double SparseCholesky::FactorWork() const { return impl_->flops; }
double SparseCholesky::SolveWork() const { return 2.0 * impl_->entries; }
int32_t SparseCholesky::Size() const { return static_cast<int32_t>(impl_->matrix.nrow); }

double SparseCholesky::FactorEntries() const
{
    const cholmod_factor* L = impl_->factor;
    if (!L || !impl_->factorised)
        return 0.0;
    if (L->is_super) {
        // Each supernode stores its columns as a dense block over its rows.
        const auto* super = static_cast<const int*>(L->super);
        const auto* pi = static_cast<const int*>(L->pi);
        double entries = 0.0;
        for (size_t s = 0; s < L->nsuper; ++s)
            entries += static_cast<double>(super[s + 1] - super[s]) * static_cast<double>(pi[s + 1] - pi[s]);
        return entries;
    }
    const auto* nz = static_cast<const int*>(L->nz);
    double entries = 0.0;
    for (size_t j = 0; j < L->n; ++j)
        entries += nz[j];
    return entries;
}

bool SparseCholesky::Analyse(int32_t n, const int32_t* outer, const int32_t* inner, bool upper, const int32_t* order)
{
    Impl& m = *impl_;
    if (m.common.supernodal != CHOLMOD_SIMPLICIAL)
        HoldToOneThread();
    if (m.factor)
        cholmod_free_factor(&m.factor, &m.common);
    m.analysed = m.factorised = false;
    cholmod_sparse& A = m.matrix;
    DescribePattern(A, n, outer, inner, upper);
    if (n == 0) {
        // Nothing to solve for: every unknown is pinned.
        m.analysed = true;
        return true;
    }
    if (m.modifiable && order) {
        m.finalCount.clear();
        m.order.assign(order, order + n);
        m.place.assign(static_cast<size_t>(n), 0);
        for (int32_t k = 0; k < n; ++k)
            m.place[static_cast<size_t>(order[k])] = k;
        m.BuildTree(n, outer, inner);
        m.analysed = true;
        return true;
    }
    m.factor = cholmod_analyze(&A, &m.common);
    if (!m.factor && m.common.method[0].ordering != CHOLMOD_AMD) {
        m.common.method[0].ordering = CHOLMOD_AMD;
        m.factor = cholmod_analyze(&A, &m.common);
    }
    m.analysed = m.factor != nullptr && m.common.status == CHOLMOD_OK;
    m.flops = m.common.fl / 2.0;
    m.entries = m.common.lnz;
    if (m.analysed && m.modifiable && m.last >= 0 && m.last < n) {
        // The fill-reducing order with the last index moved to the end: its row gains an entry
        // per column on its neighbours' paths to the root, a few thousand on the 200k plate.
        const auto* perm = static_cast<const int*>(m.factor->Perm);
        std::vector<int32_t> order;
        order.reserve(static_cast<size_t>(n));
        for (int32_t k = 0; k < n; ++k)
            if (perm[k] != m.last)
                order.push_back(perm[k]);
        order.push_back(m.last);
        cholmod_factor* moved = m.AnalyseGiven(order.data());
        if (moved) {
            cholmod_free_factor(&m.factor, &m.common);
            m.factor = moved;
            m.flops = m.common.fl / 2.0;
            m.entries = m.common.lnz;
        }
    }
    if (m.analysed && m.modifiable) {
        // Only the order is kept: each factorisation analyses its own part of the pattern in it,
        // so that unfilled couplings leave no structural zeros in the factor.
        const auto* perm = static_cast<const int*>(m.factor->Perm);
        const auto* count = static_cast<const int*>(m.factor->ColCount);
        m.finalCount.assign(count, count + n);
        m.order.assign(perm, perm + n);
        m.place.assign(static_cast<size_t>(n), 0);
        for (int32_t k = 0; k < n; ++k)
            m.place[static_cast<size_t>(perm[k])] = k;
        cholmod_free_factor(&m.factor, &m.common);
        m.BuildTree(n, outer, inner);
    }
    return m.analysed;
}

bool SparseCholesky::Factorise(const double* values)
{
    Impl& m = *impl_;
    if (!m.analysed)
        return false;
    // A non-finite entry can pass the pivot checks on small systems.
    const size_t entries = static_cast<size_t>(static_cast<const int32_t*>(m.matrix.p)[m.matrix.ncol]);
    for (size_t k = 0; k < entries; ++k)
        if (!std::isfinite(values[k])) {
            m.factorised = false;
            return false;
        }
    if (m.matrix.nrow == 0) {
        m.factorised = true;
        return true;
    }
    if (m.factor->is_super)
        HoldToOneThread();
    m.matrix.x = const_cast<double*>(values);
    m.matrix.xtype = CHOLMOD_REAL;
    const int ok = cholmod_factorize(&m.matrix, m.factor, &m.common);
    m.matrix.xtype = CHOLMOD_PATTERN;
    m.matrix.x = nullptr;
    m.factorised = ok && m.common.status == CHOLMOD_OK && m.factor->minor == m.factor->n;
    return m.factorised;
}

bool SparseCholesky::Solve(const double* b, double* x) const
{
    Impl& m = *impl_;
    if (!m.factorised)
        return false;
    const size_t n = m.matrix.nrow;
    if (n == 0)
        return true;
    if (!m.factor->is_super && !m.factor->is_ll) {
        SolveSimplicial(m, b, x);
        for (size_t k = 0; k < n; ++k)
            if (!std::isfinite(x[k]))
                return false;
        return true;
    }
    HoldToOneThread();
    cholmod_dense B;
    std::memset(&B, 0, sizeof B);
    B.nrow = n;
    B.ncol = 1;
    B.nzmax = n;
    B.d = n;
    B.x = const_cast<double*>(b);
    B.xtype = CHOLMOD_REAL;
    B.dtype = CHOLMOD_DOUBLE;
    cholmod_dense* X = cholmod_solve(CHOLMOD_A, m.factor, &B, &m.common);
    if (!X)
        return false;
    const auto* xs = static_cast<const double*>(X->x);
    bool finite = true;
    for (size_t k = 0; k < n; ++k)
        finite = finite && std::isfinite(xs[k]);
    std::memmove(x, xs, n * sizeof(double));
    cholmod_free_dense(&X, &m.common);
    return finite;
}

void SparseCholesky::SetModifiable(bool modifiable)
{
    Impl& m = *impl_;
    m.modifiable = modifiable;
    m.common.supernodal = modifiable ? CHOLMOD_SIMPLICIAL : CHOLMOD_SUPERNODAL;
    // Nested dissection fills a little less than minimum degree on the fill's meshes.
    m.common.method[0].ordering = modifiable ? CHOLMOD_METIS : CHOLMOD_AMD;
    // Rows are added in place: columns keep room to grow and may move.
    m.common.final_ll = 0;
    m.common.final_pack = modifiable ? 0 : 1;
    m.common.final_monotonic = modifiable ? 0 : 1;
    // Each column is given its final room (see finalCount): no slack is needed on top of it.
    m.common.grow0 = modifiable ? 1.0 : 1.2;
    m.common.grow1 = modifiable ? 1.0 : 1.2;
    m.common.grow2 = modifiable ? 1 : 5;
}

void SparseCholesky::SetOwnRowUpdates(bool own) { impl_->ownUpdates = own; }

void SparseCholesky::SetLast(int32_t index) { impl_->last = index; }

void SparseCholesky::SetSliceThreads(int threads) { impl_->sliceThreads = std::max(1, threads); }

bool SparseCholesky::FactoriseSubset(const int32_t* outer, const int32_t* inner, const double* values)
{
    Impl& m = *impl_;
    if (!m.analysed || !m.modifiable)
        return false;
    const size_t n = m.matrix.nrow;
    for (size_t k = 0, end = static_cast<size_t>(outer[n]); k < end; ++k)
        if (!std::isfinite(values[k])) {
            m.factorised = false;
            return false;
        }
    if (n == 0) {
        m.factorised = true;
        return true;
    }
    cholmod_sparse A = m.matrix;
    A.nzmax = static_cast<size_t>(outer[n]);
    A.p = const_cast<int32_t*>(outer);
    A.i = const_cast<int32_t*>(inner);
    if (m.finalCount.size() == n) {
        A.x = const_cast<double*>(values);
        A.xtype = CHOLMOD_REAL;
        m.factorised = m.FactoriseByRows(A);
        return m.factorised;
    }
    if (m.factor)
        cholmod_free_factor(&m.factor, &m.common);
    A.x = nullptr;
    A.xtype = CHOLMOD_PATTERN;
    const int ordering = m.common.method[0].ordering;
    const int postorder = m.common.postorder;
    m.common.method[0].ordering = CHOLMOD_GIVEN;
    m.common.postorder = 0;
    m.factor = cholmod_analyze_p(&A, m.order.data(), nullptr, 0, &m.common);
    m.common.method[0].ordering = ordering;
    m.common.postorder = postorder;
    m.flops = m.common.fl / 2.0;
    m.entries = m.common.lnz;
    if (!m.factor) {
        m.factorised = false;
        return false;
    }
    if (m.finalCount.size() == n) {
        // The columns' room for the rows still to come; a subset's column never outgrows the whole's.
        auto* count = static_cast<int*>(m.factor->ColCount);
        for (size_t k = 0; k < n; ++k)
            count[k] = std::max(count[k], m.finalCount[k]);
    }
    A.x = const_cast<double*>(values);
    A.xtype = CHOLMOD_REAL;
    const int ok = cholmod_factorize(&A, m.factor, &m.common);
    m.factorised = ok && m.common.status == CHOLMOD_OK && m.factor->minor == m.factor->n;
    return m.factorised;
}

bool SparseCholesky::AddRow(int32_t index, int32_t count, const int32_t* rows, const double* values)
{
    Impl& m = *impl_;
    if (!m.factorised || !m.modifiable)
        return false;
    if (m.ownUpdates) {
        // A batch of one; a value that is not finite leaves the factor as it was.
        if (!std::all_of(values, values + count, [](double v) { return std::isfinite(v); }))
            return false;
        const int32_t start[2] = {0, count};
        return AddRows(1, &index, start, rows, values);
    }
    const int32_t k = m.place[static_cast<size_t>(index)];
    // The modification works in the factor's order.
    m.column.clear();
    for (int32_t e = 0; e < count; ++e) {
        if (!std::isfinite(values[e]))
            return false;
        m.column.emplace_back(m.place[static_cast<size_t>(rows[e])], values[e]);
    }
    std::sort(m.column.begin(), m.column.end());
    m.rowInner.resize(m.column.size());
    m.rowValues.resize(m.column.size());
    for (size_t e = 0; e < m.column.size(); ++e) {
        m.rowInner[e] = m.column[e].first;
        m.rowValues[e] = m.column[e].second;
    }
    m.rowIndex[1] = static_cast<int32_t>(m.column.size());
    cholmod_sparse R = RealColumns(m.matrix.nrow, 1, m.rowIndex.data(), m.rowInner.data(), m.rowValues.data());
    if (!cholmod_rowadd(static_cast<size_t>(k), &R, m.factor, &m.common) || m.common.status != CHOLMOD_OK) {
        m.factorised = false;
        return false;
    }
    // The pivot leads its column in a simplicial LDLᵀ factor.
    const double pivot = static_cast<const double*>(m.factor->x)[static_cast<const int*>(m.factor->p)[k]];
    if (!(pivot > 0.0) || !std::isfinite(pivot)) {
        m.factorised = false;
        return false;
    }
    return true;
}

bool SparseCholesky::AddRows(int32_t count, const int32_t* index, const int32_t* start, const int32_t* rows,
                             const double* values)
{
    Impl& m = *impl_;
    if (!m.factorised || !m.modifiable)
        return false;
    cholmod_factor* L = m.factor;
    const size_t n = L->n;
    if (count <= 0)
        return true;
    for (int32_t e = 0; e < start[count]; ++e)
        if (!std::isfinite(values[e])) {
            m.factorised = false;
            return false;
        }
    // Rows go in from the last position down. A row's own entries come from the columns before
    // it, which the rows placed so far (all later) leave alone but for their new row entries;
    // each row's downdate of the columns after it can therefore wait, and all of them run
    // together at the end, several at a time, reading the columns they share once.
    m.rowWork.resize(n, 0.0);
    m.batchPlace.resize(n, -1);
    if (m.queued.size() != n || ++m.stamp == 0) {
        m.queued.assign(n, 0);
        m.stamp = 1;
    }
    m.batchOrder.resize(static_cast<size_t>(count));
    for (int32_t r = 0; r < count; ++r) {
        m.batchOrder[static_cast<size_t>(r)] = r;
        m.batchPlace[static_cast<size_t>(m.place[static_cast<size_t>(index[r])])] = r;
    }
    std::sort(m.batchOrder.begin(), m.batchOrder.end(), [&](int32_t a, int32_t b) {
        return m.place[static_cast<size_t>(index[a])] > m.place[static_cast<size_t>(index[b])];
    });
    auto* lp = static_cast<int*>(L->p);
    auto* li = static_cast<int*>(L->i);
    auto* lnz = static_cast<int*>(L->nz);
    auto* lx = static_cast<double*>(L->x);
    const auto* next = static_cast<const int*>(L->next);
    auto room = [&](size_t j) { return static_cast<size_t>(lp[next[j]] - lp[j]); };
    auto grow = [&](size_t j, size_t need) {
        if (room(j) >= need)
            return true;
        if (!cholmod_reallocate_column(j, need, L, &m.common))
            return false;
        lp = static_cast<int*>(L->p);
        li = static_cast<int*>(L->i);
        lx = static_cast<double*>(L->x);
        return true;
    };
    m.downdateStart.assign(1, 0);
    m.downdateRows.clear();
    m.downdateValues.clear();
    std::vector<double>& w = m.rowWork;
    bool ok = true;
    const bool sideBySide = m.sliceThreads > 1 && count >= Impl::kForwardRows;
    if (sideBySide)
        ok = m.ForwardSideBySide(count, index, start, rows, values, grow);
    // Else one row after another, on this thread.
    for (size_t b = 0; !sideBySide && b < m.batchOrder.size(); ++b) {
        const int32_t r = m.batchOrder[b];
        const int32_t k = m.place[static_cast<size_t>(index[r])];
        const uint32_t mark = m.stamp;
        m.reach.clear();
        m.below.clear();
        double diagonal = 0.0;
        for (int32_t e = start[r]; e < start[r + 1]; ++e) {
            const int32_t pos = m.place[static_cast<size_t>(rows[e])];
            if (pos == k) {
                diagonal += values[e];
                continue;
            }
            // A coupling to a row of the batch still to come goes in with that row.
            if (pos < k && m.batchPlace[static_cast<size_t>(pos)] >= 0)
                continue;
            w[static_cast<size_t>(pos)] += values[e];
            if (m.queued[static_cast<size_t>(pos)] != mark) {
                m.queued[static_cast<size_t>(pos)] = mark;
                (pos < k ? m.reach : m.below).push_back(pos);
            }
        }
        // Forward substitution over the columns before k that the row reaches, in order; the rows
        // after k they hold collect the new column's entries on the way. Each reached column
        // takes row k, in its sorted place, in the same pass over its entries (from the back,
        // moving those after k up by one): should the row be refused, the factor is made afresh.
        // d_k = a_kk - Σ z_j² / d_j; the row's entries are z_j / d_j.
        double d = diagonal;
        bool fits = true;
        std::make_heap(m.reach.begin(), m.reach.end(), std::greater<>());
        auto follow = [&](int32_t i) { Follow(i, k, mark, m.queued, m.reach, m.below); };
        while (!m.reach.empty()) {
            std::pop_heap(m.reach.begin(), m.reach.end(), std::greater<>());
            const size_t j = static_cast<size_t>(m.reach.back());
            m.reach.pop_back();
            const double zj = w[j];
            w[j] = 0.0;
            fits = fits && grow(j, static_cast<size_t>(lnz[j]) + 1);
            const double pivot = lx[lp[j]], entry = zj / pivot;
            d -= entry * entry * pivot;
            // A zero is followed all the same: the pattern stays the symbolic one updates rely on.
            int p = lp[j] + lnz[j] - 1;
            if (fits) {
                for (; p > lp[j] && li[p] > k; --p) {
                    const int32_t i = li[p];
                    const double v = lx[p];
                    w[static_cast<size_t>(i)] -= v * zj;
                    follow(i);
                    li[p + 1] = i;
                    lx[p + 1] = v;
                }
                li[p + 1] = k;
                lx[p + 1] = entry;
                ++lnz[j];
            }
            for (; p > lp[j]; --p) {
                const int32_t i = li[p];
                w[static_cast<size_t>(i)] -= lx[p] * zj;
                follow(i);
            }
        }
        if (!fits || !(d > 0.0) || !std::isfinite(d)) {
            ok = false;
            for (int32_t i : m.below)
                w[static_cast<size_t>(i)] = 0.0;
            break;
        }
        // Column k: its pivot and the entries below it; the downdate of the columns after k by
        // √d_k times them waits for the end.
        std::sort(m.below.begin(), m.below.end());
        const size_t kk = static_cast<size_t>(k);
        if (ok && !grow(kk, m.below.size() + 1))
            ok = false;
        if (!ok) {
            for (int32_t i : m.below)
                w[static_cast<size_t>(i)] = 0.0;
            break;
        }
        m.PutColumn(kk, d, m.below.size(), [&](size_t q) {
            const int32_t i = m.below[q];
            const double value = w[static_cast<size_t>(i)];
            w[static_cast<size_t>(i)] = 0.0;
            return std::pair{i, value};
        });
        if (++m.stamp == 0) {
            m.queued.assign(n, 0);
            m.stamp = 1;
        }
    }
    const size_t columns = m.downdateStart.size() - 1;
    if (ok && m.ownUpdates) {
        ok = m.Downdate([&](size_t j, size_t need) { return grow(j, need); });
        if (ok) {
            lp = static_cast<int*>(L->p);
            li = static_cast<int*>(L->i);
            lx = static_cast<double*>(L->x);
        }
    }
    // Else the waiting downdates through CHOLMOD, eight at a time (the most one pass takes).
    for (size_t first = 0; ok && !m.ownUpdates && first < columns; first += 8) {
        const size_t last = std::min(columns, first + 8);
        std::vector<int32_t> cp(last - first + 1);
        for (size_t c = first; c <= last; ++c)
            cp[c - first] = m.downdateStart[c] - m.downdateStart[first];
        if (cp.back() == 0)
            continue;
        cholmod_sparse C = RealColumns(n, last - first, cp.data(), m.downdateRows.data() + m.downdateStart[first],
                                       m.downdateValues.data() + m.downdateStart[first]);
        ok = cholmod_updown(0, &C, L, &m.common) && m.common.status == CHOLMOD_OK;
    }
    for (int32_t r = 0; r < count; ++r)
        m.batchPlace[static_cast<size_t>(m.place[static_cast<size_t>(index[r])])] = -1;
    if (ok) {
        const auto* lpc = static_cast<const int*>(L->p);
        const auto* lxc = static_cast<const double*>(L->x);
        for (int32_t r = 0; r < count && ok; ++r) {
            const double pivot = lxc[lpc[m.place[static_cast<size_t>(index[r])]]];
            ok = pivot > 0.0 && std::isfinite(pivot);
        }
    }
    m.factorised = ok;
    return ok;
}

bool SparseCholesky::ReorderFirst(const uint8_t* first)
{
    Impl& m = *impl_;
    if (!m.analysed || !m.modifiable || m.matrix.nrow == 0)
        return false;
    const size_t n = m.matrix.nrow;
    const auto* outer = static_cast<const int32_t*>(m.matrix.p);
    const auto* inner = static_cast<const int32_t*>(m.matrix.i);
    // Each side is ordered on its own. The first keeps the present order: the whole pattern's
    // nested dissection restricted to it is one of its own, for a few percent more fill than an
    // ordering afresh, which would cost as much as the whole pattern's (0.8 s on the 200k plate).
    // Eliminating the first side makes the second side's nodes next to it one clique, so the
    // second side is ordered with that clique in its graph: without it the order spreads the
    // clique's fill over the whole side.
    std::vector<int32_t> order, local(n), nodes, count, rows, fill, boundary, sidePerm;
    std::vector<uint8_t> onBoundary;
    order.reserve(n);
    for (const int32_t i : m.order)
        if (first[static_cast<size_t>(i)])
            order.push_back(i);
    // The second side.
    for (size_t i = 0; i < n; ++i) {
        local[i] = first[i] == 0 ? static_cast<int32_t>(nodes.size()) : -1;
        if (local[i] >= 0)
            nodes.push_back(static_cast<int32_t>(i));
    }
    const int32_t size = static_cast<int32_t>(nodes.size());
    // Lower triangle of the second side's graph by columns: its own couplings, then the clique.
    count.assign(static_cast<size_t>(size) + 1, 0);
    onBoundary.assign(static_cast<size_t>(size), 0);
    boundary.clear();
    for (size_t c = 0; c < n; ++c)
        for (int32_t k = outer[c]; k < outer[c + 1]; ++k) {
            const size_t r = static_cast<size_t>(inner[k]);
            if (r == c || (local[c] < 0 && local[r] < 0))
                continue;
            if (local[c] >= 0 && local[r] >= 0)
                ++count[static_cast<size_t>(std::min(local[c], local[r])) + 1];
            else
                onBoundary[static_cast<size_t>(local[c] >= 0 ? local[c] : local[r])] = 1;
        }
    for (int32_t a = 0; a < size; ++a)
        if (onBoundary[static_cast<size_t>(a)])
            boundary.push_back(a);
    // A clique that long would outgrow the rest of the graph it is ordered with.
    if (boundary.size() > 4096)
        return false;
    for (size_t e = 0; e < boundary.size(); ++e)
        count[static_cast<size_t>(boundary[e]) + 1] += static_cast<int32_t>(boundary.size() - 1 - e);
    for (int32_t a = 0; a < size; ++a)
        ++count[static_cast<size_t>(a) + 1];  // the diagonal
    std::partial_sum(count.begin(), count.end(), count.begin());
    rows.resize(static_cast<size_t>(count.back()));
    fill.assign(count.begin(), count.end() - 1);
    for (int32_t a = 0; a < size; ++a)
        rows[static_cast<size_t>(fill[static_cast<size_t>(a)]++)] = a;
    for (size_t c = 0; c < n; ++c)
        for (int32_t k = outer[c]; k < outer[c + 1]; ++k) {
            const size_t r = static_cast<size_t>(inner[k]);
            if (r != c && local[c] >= 0 && local[r] >= 0) {
                const int32_t lo = std::min(local[c], local[r]), hi = std::max(local[c], local[r]);
                rows[static_cast<size_t>(fill[static_cast<size_t>(lo)]++)] = hi;
            }
        }
    for (size_t e = 0; e < boundary.size(); ++e)
        for (size_t f = e + 1; f < boundary.size(); ++f)
            rows[static_cast<size_t>(fill[static_cast<size_t>(boundary[e])]++)] = boundary[f];
    for (int32_t a = 0; a < size; ++a)
        std::sort(rows.begin() + count[static_cast<size_t>(a)], rows.begin() + count[static_cast<size_t>(a) + 1]);
    cholmod_sparse S;
    DescribePattern(S, size, count.data(), rows.data(), false);
    sidePerm.resize(static_cast<size_t>(size));
    if (size > 0 && !cholmod_metis(&S, nullptr, 0, 0, sidePerm.data(), &m.common))
        return false;
    for (int32_t q : sidePerm)
        order.push_back(nodes[static_cast<size_t>(q)]);
    // The last index goes to the end, out of the first side: as the root it is every column's
    // ancestor, but its column holds only its pivot, so the second side's rows downdate no more
    // than that of the first side.
    if (m.last >= 0 && static_cast<size_t>(m.last) < n) {
        const auto at = std::find(order.begin(), order.end(), m.last);
        if (at != order.end()) {
            order.erase(at);
            order.push_back(m.last);
        }
    }
    // The analysis postorders the tree, which keeps every ancestor: no index of the first side is
    // an ancestor of one on the second, so the second side's rows never downdate the first's columns.
    cholmod_factor* analysed = m.AnalyseGiven(order.data());
    if (!analysed)
        return false;
    const auto* perm = static_cast<const int*>(analysed->Perm);
    const auto* counts = static_cast<const int*>(analysed->ColCount);
    m.finalCount.assign(counts, counts + n);
    m.order.assign(perm, perm + n);
    for (size_t k = 0; k < n; ++k)
        m.place[static_cast<size_t>(perm[k])] = static_cast<int32_t>(k);
    cholmod_free_factor(&analysed, &m.common);
    if (m.factor)
        cholmod_free_factor(&m.factor, &m.common);
    m.factorised = false;
    m.BuildTree(static_cast<int32_t>(n), outer, inner);
    return true;
}

bool SparseCholesky::Order(std::vector<int32_t>& order) const
{
    const Impl& m = *impl_;
    if (!m.analysed || !m.factor)
        return false;
    const auto* perm = static_cast<const int*>(m.factor->Perm);
    order.assign(perm, perm + m.factor->n);
    return true;
}
