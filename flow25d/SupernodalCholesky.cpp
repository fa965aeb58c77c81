// Multifrontal supernodal Cholesky: CHOLMOD's supernodal analysis, our own dense fronts.
#include "flow25d/SupernodalCholesky.h"
#include "flow25d/FourSumDot.h"
#include "flow25d/PassBlocks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <numeric>
#include <queue>
#include <vector>

#include <Eigen/Core>
#include <immintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cholmod.h>

namespace {

using Block = Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

/// Columns of a front factorised as one panel, and the width of the tiles its updates are cut
/// into: fixed by the sizes alone, so the sums come out the same on any thread count.
constexpr int32_t kPanel = 64;
constexpr int32_t kTile = 64;
/// Below this many multiply-adds a block product runs as plain loops: Eigen's blocked products
/// cost more than they save on the small fronts that make up most of a 2D mesh's supernodes.
constexpr double kLoopWork = 8192.0;
/// Products at least this deep go through packed copies of their operands (SubtractProductWide).
constexpr int32_t kPackDepth = 48;
/// A front whose update costs more multiply-adds than this runs its tiles side by side.
constexpr double kParallelFront = 262144.0;
/// The tree is cut into at most this many subtrees to run side by side, none heavier than this
/// share of the whole (unless it is one supernode), from the structure alone.
constexpr size_t kMaxSubtrees = 256;
constexpr double kSubtreeShare = 1.0 / 48.0;
/// Below this many multiply-adds in all, the factorisation runs on the calling thread.
constexpr double kParallelWork = 2.0e6;

/// The lanes below `count` of four (none for count <= 0): masked loads and stores touch only those.
__attribute__((target("avx2,fma"))) inline __m256i LaneMask(int32_t count)
{
    return _mm256_cmpgt_epi64(_mm256_set1_epi64x(count), _mm256_setr_epi64x(0, 1, 2, 3));
}

/// Four lanes from and to memory; masked, only those in `mask`.
template <bool Masked>
__attribute__((target("avx2,fma"), always_inline)) inline __m256d LoadLanes(const double* p, __m256i mask)
{
    if constexpr (Masked)
        return _mm256_maskload_pd(p, mask);
    else
        return _mm256_loadu_pd(p);
}

template <bool Masked>
__attribute__((target("avx2,fma"), always_inline)) inline void StoreLanes(double* p, __m256i mask, __m256d v)
{
    if constexpr (Masked)
        _mm256_maskstore_pd(p, mask, v);
    else
        _mm256_storeu_pd(p, v);
}

/// C -= A Bᵀ over one block of 8 rows × 4 columns, held in registers over the whole depth; with
/// `Masked`, only the rows of the lanes in m0 (first four) and m1 (last four) are read and written.
template <bool Masked>
__attribute__((target("avx2,fma"), always_inline)) inline void SubtractBlock8x4(double* c, int32_t ldc, const double* a,
                                                                                int32_t lda, const double* b, int32_t ldb,
                                                                                int32_t depth, __m256i m0, __m256i m1)
{
    __m256d sums[8];
    for (__m256d& sum : sums)
        sum = _mm256_setzero_pd();
    const double* at = a;
    const double* bt = b;
    for (int32_t t = 0; t < depth; ++t, at += lda, bt += ldb) {
        const __m256d a0 = LoadLanes<Masked>(at, m0), a1 = LoadLanes<Masked>(at + 4, m1);
        for (int k = 0; k < 4; ++k) {
            const __m256d bj = _mm256_broadcast_sd(bt + k);
            sums[2 * k] = _mm256_fmadd_pd(a0, bj, sums[2 * k]);
            sums[2 * k + 1] = _mm256_fmadd_pd(a1, bj, sums[2 * k + 1]);
        }
    }
    double* cj = c;
    for (int k = 0; k < 4; ++k, cj += ldc) {
        StoreLanes<Masked>(cj, m0, _mm256_sub_pd(LoadLanes<Masked>(cj, m0), sums[2 * k]));
        StoreLanes<Masked>(cj + 4, m1, _mm256_sub_pd(LoadLanes<Masked>(cj + 4, m1), sums[2 * k + 1]));
    }
}

/// Eight rows of a column-major block over `depth` columns into `to`, eight values a column; the
/// rows outside the lanes of l0 (first four) and l1 (last four) become zeros.
__attribute__((target("avx2,fma"))) inline void PackRows8(double* to, const double* from, int32_t ld, int32_t depth,
                                                         __m256i l0, __m256i l1)
{
    for (int32_t t = 0; t < depth; ++t, to += 8, from += ld) {
        _mm256_storeu_pd(to, _mm256_maskload_pd(from, l0));
        _mm256_storeu_pd(to + 4, _mm256_maskload_pd(from + 4, l1));
    }
}

/// The same over one column of 8 rows.
template <bool Masked>
__attribute__((target("avx2,fma"), always_inline)) inline void SubtractBlock8x1(double* c, const double* a, int32_t lda,
                                                                                const double* b, int32_t ldb,
                                                                                int32_t depth, __m256i m0, __m256i m1)
{
    __m256d c0 = _mm256_setzero_pd(), c1 = _mm256_setzero_pd();
    for (int32_t t = 0; t < depth; ++t) {
        const double* at = a + static_cast<ptrdiff_t>(t) * lda;
        const __m256d bj = _mm256_broadcast_sd(b + static_cast<ptrdiff_t>(t) * ldb);
        c0 = _mm256_fmadd_pd(LoadLanes<Masked>(at, m0), bj, c0);
        c1 = _mm256_fmadd_pd(LoadLanes<Masked>(at + 4, m1), bj, c1);
    }
    StoreLanes<Masked>(c, m0, _mm256_sub_pd(LoadLanes<Masked>(c, m0), c0));
    StoreLanes<Masked>(c + 4, m1, _mm256_sub_pd(LoadLanes<Masked>(c + 4, m1), c1));
}

/// The product's inner kernel with fused multiply-adds on processors that have them (the build
/// targets plain x86-64, whose two-wide vectors leave three quarters of such a core idle): blocks
/// of 8 rows × 4 columns, the rows past the last eight as one masked block (the small fronts of a
/// shell mesh have many such rows, which one multiply-add chain each left latency-bound). Same
/// arithmetic whatever the threads; other processors take Eigen's product.
__attribute__((target("avx2,fma"))) void SubtractProductWide(double* c, int32_t ldc, const double* a, int32_t lda,
                                                              const double* b, int32_t ldb, int32_t rows, int32_t cols,
                                                              int32_t depth)
{
    const int32_t rows8 = rows - rows % 8, cols4 = cols - cols % 4;
    const __m256i all = LaneMask(4), m0 = LaneMask(rows - rows8), m1 = LaneMask(rows - rows8 - 4);
    if (depth >= kPackDepth && rows >= 16 && cols4 >= 8) {
        // A large front's update: a block's eight rows of A and every column block of B packed
        // contiguous over the depth, B once and each block of A once, so that A stays in the
        // first-level cache while B streams from the second. Unpacked, each step of the depth is
        // a cache line of its own in both, and either order of the blocks rereads one of them
        // from farther out: a 1000 × 64 × 500 update ran at a third of the small ones' speed.
        // The sums are the same, in the same order, as unpacked.
        thread_local std::vector<double> packA, packB;
        packB.resize(static_cast<size_t>(cols4) * static_cast<size_t>(depth));
        for (int32_t j0 = 0; j0 < cols4; j0 += 4) {
            double* to = packB.data() + static_cast<size_t>(j0) * static_cast<size_t>(depth);
            const double* from = b + j0;
            for (int32_t t = 0; t < depth; ++t, to += 4, from += ldb)
                _mm256_storeu_pd(to, _mm256_loadu_pd(from));
        }
        packA.resize(8 * static_cast<size_t>(depth));
        for (int32_t i0 = 0; i0 < rows8; i0 += 8) {
            PackRows8(packA.data(), a + i0, lda, depth, all, all);
            for (int32_t j0 = 0; j0 < cols4; j0 += 4) {
                // The next block's rows of C, one line per column, while this block multiplies:
                // C is read once per front and mostly comes from the last-level cache.
                const int32_t nj = j0 + 4 < cols4 ? j0 + 4 : 0, ni = j0 + 4 < cols4 ? i0 : i0 + 8;
                if (ni + 8 <= rows)
                    for (int32_t q = 0; q < 4; ++q) {
                        const double* next = c + static_cast<ptrdiff_t>(nj + q) * ldc + ni;
                        _mm_prefetch(reinterpret_cast<const char*>(next), _MM_HINT_T0);
                        _mm_prefetch(reinterpret_cast<const char*>(next + 7), _MM_HINT_T0);
                    }
                SubtractBlock8x4<false>(c + static_cast<ptrdiff_t>(j0) * ldc + i0, ldc, packA.data(), 8,
                                        packB.data() + static_cast<size_t>(j0) * static_cast<size_t>(depth), 4, depth,
                                        all, all);
            }
        }
        if (rows8 < rows) {
            PackRows8(packA.data(), a + rows8, lda, depth, m0, m1);
            for (int32_t j0 = 0; j0 < cols4; j0 += 4)
                SubtractBlock8x4<true>(c + static_cast<ptrdiff_t>(j0) * ldc + rows8, ldc, packA.data(), 8,
                                       packB.data() + static_cast<size_t>(j0) * static_cast<size_t>(depth), 4, depth,
                                       m0, m1);
        }
    } else {
        for (int32_t j0 = 0; j0 < cols4; j0 += 4) {
            double* cj = c + static_cast<ptrdiff_t>(j0) * ldc;
            for (int32_t i0 = 0; i0 < rows8; i0 += 8)
                SubtractBlock8x4<false>(cj + i0, ldc, a + i0, lda, b + j0, ldb, depth, all, all);
            if (rows8 < rows)
                SubtractBlock8x4<true>(cj + rows8, ldc, a + rows8, lda, b + j0, ldb, depth, m0, m1);
        }
    }
    // The columns beyond the last full block of four.
    for (int32_t j = cols4; j < cols; ++j) {
        double* cj = c + static_cast<ptrdiff_t>(j) * ldc;
        for (int32_t i0 = 0; i0 < rows8; i0 += 8)
            SubtractBlock8x1<false>(cj + i0, a + i0, lda, b + j, ldb, depth, all, all);
        if (rows8 < rows)
            SubtractBlock8x1<true>(cj + rows8, a + rows8, lda, b + j, ldb, depth, m0, m1);
    }
}

// Set before main: the processor model has to be read first there.
const bool kWide = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));

/// C -= A Bᵀ (C rows × cols, A rows × depth, B cols × depth, all column-major with leading dims).
void SubtractProduct(double* c, int32_t ldc, const double* a, int32_t lda, const double* b, int32_t ldb, int32_t rows,
                     int32_t cols, int32_t depth)
{
    if (rows <= 0 || cols <= 0 || depth <= 0)
        return;
    if (kWide && rows >= 8) {
        SubtractProductWide(c, ldc, a, lda, b, ldb, rows, cols, depth);
        return;
    }
    if (static_cast<double>(rows) * cols * depth < kLoopWork) {
        for (int32_t j = 0; j < cols; ++j) {
            double* cj = c + static_cast<ptrdiff_t>(j) * ldc;
            for (int32_t t = 0; t < depth; ++t) {
                const double bjt = b[j + static_cast<ptrdiff_t>(t) * ldb];
                const double* at = a + static_cast<ptrdiff_t>(t) * lda;
                for (int32_t i = 0; i < rows; ++i)
                    cj[i] -= at[i] * bjt;
            }
        }
        return;
    }
    Block C(c, rows, cols, Eigen::OuterStride<>(ldc));
    const Block A(const_cast<double*>(a), rows, depth, Eigen::OuterStride<>(lda));
    const Block B(const_cast<double*>(b), cols, depth, Eigen::OuterStride<>(ldb));
    C.noalias() -= A * B.transpose();
}

/// Cholesky of the w × w block at `a` (leading dim ld) in place, lower triangle; false on a pivot
/// that is not positive. Built twice, for plain x86-64 and for processors with fused multiply-adds.
__attribute__((always_inline)) inline bool FactorDiagonalLoops(double* a, int32_t ld, int32_t w)
{
    for (int32_t j = 0; j < w; ++j) {
        double* aj = a + static_cast<ptrdiff_t>(j) * ld;
        for (int32_t t = 0; t < j; ++t) {
            const double* at = a + static_cast<ptrdiff_t>(t) * ld;
            const double l = at[j];
            for (int32_t i = j; i < w; ++i)
                aj[i] -= at[i] * l;
        }
        const double d = aj[j];
        if (!(d > 0.0) || !std::isfinite(d))
            return false;
        const double root = std::sqrt(d);
        aj[j] = root;
        const double inverse = 1.0 / root;
        for (int32_t i = j + 1; i < w; ++i)
            aj[i] *= inverse;
    }
    return true;
}

/// B = B L⁻ᵀ for the rows × w block B and the factorised w × w diagonal block L, column by column.
__attribute__((always_inline)) inline void SolveBelowLoops(double* b, int32_t ldb, const double* l, int32_t ldl,
                                                           int32_t rows, int32_t w)
{
    for (int32_t j = 0; j < w; ++j) {
        double* bj = b + static_cast<ptrdiff_t>(j) * ldb;
        const double* lj = l + static_cast<ptrdiff_t>(j) * ldl;
        for (int32_t t = 0; t < j; ++t) {
            const double ljt = l[j + static_cast<ptrdiff_t>(t) * ldl];
            const double* bt = b + static_cast<ptrdiff_t>(t) * ldb;
            for (int32_t i = 0; i < rows; ++i)
                bj[i] -= bt[i] * ljt;
        }
        const double inverse = 1.0 / lj[j];
        for (int32_t i = 0; i < rows; ++i)
            bj[i] *= inverse;
    }
}

__attribute__((target("avx2,fma"))) bool FactorDiagonalWide(double* a, int32_t ld, int32_t w)
{
    return FactorDiagonalLoops(a, ld, w);
}

bool FactorDiagonal(double* a, int32_t ld, int32_t w)
{
    return kWide ? FactorDiagonalWide(a, ld, w) : FactorDiagonalLoops(a, ld, w);
}

/// With fused multiply-adds: eight columns at a time, the columns before them taken out by the
/// product kernel, then the eight among themselves.
__attribute__((target("avx2,fma"))) void SolveBelowWide(double* b, int32_t ldb, const double* l, int32_t ldl,
                                                         int32_t rows, int32_t w)
{
    for (int32_t j0 = 0; j0 < w; j0 += 8) {
        const int32_t width = std::min(8, w - j0);
        double* bj = b + static_cast<ptrdiff_t>(j0) * ldb;
        if (j0 > 0)
            SubtractProductWide(bj, ldb, b, ldb, l + j0, ldl, rows, width, j0);
        SolveBelowLoops(bj, ldb, l + j0 + static_cast<ptrdiff_t>(j0) * ldl, ldl, rows, width);
    }
}

void SolveBelow(double* b, int32_t ldb, const double* l, int32_t ldl, int32_t rows, int32_t w)
{
    if (rows <= 0)
        return;
    if (kWide) {
        SolveBelowWide(b, ldb, l, ldl, rows, w);
        return;
    }
    if (static_cast<double>(rows) * w * w < 2.0 * kLoopWork) {
        SolveBelowLoops(b, ldb, l, ldl, rows, w);
        return;
    }
    Block B(b, rows, w, Eigen::OuterStride<>(ldb));
    const Block L(const_cast<double*>(l), w, w, Eigen::OuterStride<>(ldl));
    L.triangularView<Eigen::Lower>().transpose().solveInPlace<Eigen::OnTheRight>(B);
}

/// Back substitution through one supernode's m × k block `l`: ys (its k columns' values) from
/// the values at its rows below.
__attribute__((always_inline)) inline void BackBlockLoops(const double* l, int32_t m, int32_t k, double* ys,
                                                          const double* below)
{
    const int32_t rest = m - k;
    for (int32_t j = k - 1; j >= 0; --j) {
        const double* lj = l + static_cast<ptrdiff_t>(j) * m;
        const double sum = ys[j] - FourSumDot(lj + j + 1, ys + j + 1, k - j - 1) - FourSumDot(lj + k, below, rest);
        ys[j] = sum / lj[j];
    }
}

__attribute__((target("avx2,fma"))) void BackBlockWide(const double* l, int32_t m, int32_t k, double* ys,
                                                        const double* below)
{
    BackBlockLoops(l, m, k, ys, below);
}

void BackBlock(const double* l, int32_t m, int32_t k, double* ys, const double* below)
{
    if (kWide)
        BackBlockWide(l, m, k, ys, below);
    else
        BackBlockLoops(l, m, k, ys, below);
}

/// Forward substitution through one supernode's m × k block `l`: ys (its k columns' values) in
/// place, and each column's share taken out of `below` (its rows below).
void ForwardBlock(const double* l, int32_t m, int32_t k, double* ys, double* below)
{
    const int32_t rest = m - k;
    for (int32_t j = 0; j < k; ++j) {
        const double* lj = l + static_cast<ptrdiff_t>(j) * m;
        const double v = ys[j] / lj[j];
        ys[j] = v;
        for (int32_t i = j + 1; i < k; ++i)
            ys[i] -= lj[i] * v;
        for (int32_t i = 0; i < rest; ++i)
            below[i] -= lj[k + i] * v;
    }
}

template <class Body>
void ForTiles(int32_t tiles, bool parallel, const Body& body)
{
    if (parallel && tiles > 1)
        tbb::parallel_for(tbb::blocked_range<int32_t>(0, tiles, 1),
                          [&](const tbb::blocked_range<int32_t>& r) {
                              for (int32_t t = r.begin(); t != r.end(); ++t)
                                  body(t);
                          },
                          tbb::simple_partitioner());
    else
        for (int32_t t = 0; t < tiles; ++t)
            body(t);
}

/// An update block of `rest` rows keeps its lower triangle only, by tiles of kTile columns: tile t
/// holds its columns from its first column's diagonal down (rows c0 .. rest, leading dim
/// rest − c0), which halves the memory of the large blocks. The entries it holds.
int64_t PackedSize(int32_t rest)
{
    int64_t size = 0;
    for (int32_t c0 = 0; c0 < rest; c0 += kTile)
        size += static_cast<int64_t>(rest - c0) * std::min(kTile, rest - c0);
    return size;
}

/// Where tile t of a packed block begins.
int64_t TileStart(int32_t rest, int32_t t)
{
    // The tiles before t: each kTile wide, from rest − c0 rows down by kTile.
    const int64_t c = static_cast<int64_t>(t) * kTile;
    return c * rest - kTile * (static_cast<int64_t>(t) * (t - 1) / 2) * kTile;
}

/// Column j of a packed block, indexed by row: element (i, j) for i >= j is at [i].
inline double* PackedColumn(double* u, int32_t rest, int32_t j)
{
    const int32_t t = j / kTile, c0 = t * kTile;
    return u + TileStart(rest, t) + static_cast<ptrdiff_t>(j - c0) * (rest - c0) - c0;
}

inline const double* PackedColumn(const double* u, int32_t rest, int32_t j)
{
    return PackedColumn(const_cast<double*>(u), rest, j);
}

/// Factorises the first k columns of an m-row front (`l`, leading dim m) and takes their share
/// out of the packed update block `u` of its u = m − k rows below.
bool FactorFront(double* l, int32_t m, int32_t k, double* u)
{
    const int32_t rest = m - k;
    const double work = 0.5 * static_cast<double>(m) * m * k;
    const bool parallel = work > kParallelFront;
    for (int32_t p0 = 0; p0 < k; p0 += kPanel) {
        const int32_t w = std::min(kPanel, k - p0);
        double* diag = l + p0 + static_cast<ptrdiff_t>(p0) * m;
        if (!FactorDiagonal(diag, m, w))
            return false;
        const int32_t below = m - p0 - w;
        double* panel = diag + w;
        // The rows below, in fixed blocks.
        const int32_t rowTiles = (below + 4 * kTile - 1) / (4 * kTile);
        ForTiles(rowTiles, parallel, [&](int32_t t) {
            const int32_t r0 = t * 4 * kTile, r1 = std::min(below, r0 + 4 * kTile);
            SolveBelow(panel + r0, m, diag, m, r1 - r0, w);
        });
        // The supernode's later columns, a tile of columns at a time from its diagonal down.
        const int32_t later = k - p0 - w;
        const int32_t colTiles = (later + kTile - 1) / kTile;
        ForTiles(colTiles, parallel, [&](int32_t t) {
            const int32_t c0 = t * kTile, c1 = std::min(later, c0 + kTile);
            double* target = l + (p0 + w + c0) + static_cast<ptrdiff_t>(p0 + w + c0) * m;
            SubtractProduct(target, m, panel + c0, m, panel + c0, m, below - c0, c1 - c0, w);
        });
    }
    if (rest > 0) {
        const double* lower = l + k;  // rows k.. of every column
        const int32_t tiles = (rest + kTile - 1) / kTile;
        ForTiles(tiles, parallel, [&](int32_t t) {
            const int32_t c0 = t * kTile, c1 = std::min(rest, c0 + kTile);
            SubtractProduct(u + TileStart(rest, t), rest - c0, lower + c0, m, lower + c0, m, rest - c0,
                            c1 - c0, k);
        });
    }
    return true;
}

} // namespace

struct SupernodalCholesky::Impl {
    int32_t n = 0;
    bool analysed = false, factorised = false;
    /// Elimination order (k-th eliminated index) and each index's place in it.
    std::vector<int32_t> perm, place;
    /// Supernode s: columns super[s] .. super[s + 1] (in the order), rows rows[rowStart[s] ..
    /// rowStart[s + 1]) (its own columns first), values at valueStart[s] (rows × columns, by columns).
    std::vector<int32_t> super, rowStart, rows;
    std::vector<int64_t> valueStart;
    std::vector<int32_t> parent, childStart, children;
    /// Matrix entries per supernode: index into the given values and into the factor's values.
    std::vector<int32_t> entryStart;
    std::vector<int32_t> entrySource;
    std::vector<int64_t> entryTarget;
    /// Per supernode, the place in its parent's rows of each of its rows below its columns.
    std::vector<int64_t> mapStart;
    std::vector<int32_t> map;
    /// Subtrees run side by side (their roots), each on one thread; the supernodes above them each
    /// once its children are done, independent ones side by side.
    std::vector<int32_t> subtreeRoots, firstDescendant, above, treeRoots;
    std::vector<uint8_t> isAbove;
    std::unique_ptr<double[]> values;
    std::vector<std::unique_ptr<double[]>> updates;
    /// The right-hand side given to the factorisation, eliminated forward (in the order).
    std::vector<double> y;
    bool eliminated = false;
    double work = 0.0, entries = 0.0;
    int32_t maxBelow = 0;

    int32_t Columns(int32_t s) const { return super[static_cast<size_t>(s) + 1] - super[static_cast<size_t>(s)]; }
    int32_t Rows(int32_t s) const { return rowStart[static_cast<size_t>(s) + 1] - rowStart[static_cast<size_t>(s)]; }

    /// Assembles and factorises supernode s's front. With `y` (the permuted right-hand side), also
    /// eliminates it forward: y at the supernode's columns, the rest passed to the parent with the
    /// update block.
    bool FactorSupernode(int32_t s, const double* given, double* y)
    {
        const size_t ss = static_cast<size_t>(s);
        const int32_t k = Columns(s), m = Rows(s), rest = m - k;
        double* l = values.get() + valueStart[ss];
        std::fill(l, l + static_cast<ptrdiff_t>(m) * k, 0.0);
        std::unique_ptr<double[]> u;
        const ptrdiff_t block = rest > 0 ? PackedSize(rest) : 0;
        if (rest > 0) {
            const ptrdiff_t size = block + (y ? rest : 0);
            u.reset(new double[static_cast<size_t>(size)]);
            std::fill(u.get(), u.get() + size, 0.0);
        }
        double* ys = y ? y + super[ss] : nullptr;
        double* passed = u.get() + block;  // the right-hand side's rows below, for the parent
        for (int32_t e = entryStart[ss]; e < entryStart[ss + 1]; ++e)
            values[static_cast<size_t>(entryTarget[static_cast<size_t>(e)])] += given[entrySource[static_cast<size_t>(e)]];
        bool ok = true;
        for (int32_t a = childStart[ss]; a < childStart[ss + 1]; ++a) {
            const int32_t c = children[static_cast<size_t>(a)];
            std::unique_ptr<double[]> cu = std::move(updates[static_cast<size_t>(c)]);
            if (!cu) {
                ok = false;  // a child failed
                continue;
            }
            const int32_t cr = Rows(c) - Columns(c);
            const int32_t* place = map.data() + mapStart[static_cast<size_t>(c)];
            for (int32_t j = 0; j < cr; ++j) {
                const int32_t pj = place[j];
                const double* from = PackedColumn(cu.get(), cr, j);
                if (pj < k) {
                    double* to = l + static_cast<ptrdiff_t>(pj) * m;
                    for (int32_t i = j; i < cr; ++i)
                        to[place[i]] += from[i];
                } else {
                    double* to = PackedColumn(u.get(), rest, pj - k) - k;
                    for (int32_t i = j; i < cr; ++i)
                        to[place[i]] += from[i];
                }
            }
            if (ys) {
                const double* from = cu.get() + PackedSize(cr);
                for (int32_t i = 0; i < cr; ++i) {
                    if (place[i] < k)
                        ys[place[i]] += from[i];
                    else
                        passed[place[i] - k] += from[i];
                }
            }
        }
        if (!ok || !FactorFront(l, m, k, u.get()))
            return false;
        if (ys)
            ForwardBlock(l, m, k, ys, passed);
        if (rest > 0)
            updates[ss] = std::move(u);
        return true;
    }

    /// Back substitution of supernode s: its rows below are final (ancestors come first).
    void BackSupernode(int32_t s, double* y, double* below) const
    {
        const size_t ss = static_cast<size_t>(s);
        const int32_t k = Columns(s), rowsOf = Rows(s);
        const int32_t* r = rows.data() + rowStart[ss] + k;
        for (int32_t i = 0; i < rowsOf - k; ++i)
            below[i] = y[r[i]];
        BackBlock(values.get() + valueStart[ss], rowsOf, k, y + super[ss], below);
    }

    /// The back substitution over the whole tree: the supernodes above the subtrees in turn, then
    /// the subtrees side by side (each writes its own columns and reads its ancestors').
    void BackSubstitute(double* y) const
    {
        const int32_t ns = static_cast<int32_t>(super.size()) - 1;
        if (subtreeRoots.empty()) {
            std::vector<double> below(static_cast<size_t>(maxBelow));
            for (int32_t s = ns - 1; s >= 0; --s)
                BackSupernode(s, y, below.data());
            return;
        }
        std::vector<double> below(static_cast<size_t>(maxBelow));
        for (size_t a = above.size(); a-- > 0;)
            BackSupernode(above[a], y, below.data());
        tbb::parallel_for(tbb::blocked_range<size_t>(0, subtreeRoots.size(), 1),
                          [&](const tbb::blocked_range<size_t>& range) {
                              std::vector<double> scratch(static_cast<size_t>(maxBelow));
                              for (size_t t = range.begin(); t != range.end(); ++t) {
                                  const int32_t root = subtreeRoots[t];
                                  for (int32_t s = root; s >= firstDescendant[static_cast<size_t>(root)]; --s)
                                      BackSupernode(s, y, scratch.data());
                              }
                          },
                          tbb::simple_partitioner());
    }

    /// Factorises the subtree under s: a cut subtree on this thread, or above the cut, the
    /// children's subtrees side by side and then s.
    void FactorSubtree(int32_t s, const double* given, double* y, std::atomic<bool>& failed)
    {
        const size_t ss = static_cast<size_t>(s);
        if (!isAbove[ss]) {
            for (int32_t d = firstDescendant[ss]; d <= s && !failed.load(std::memory_order_relaxed); ++d)
                if (!FactorSupernode(d, given, y))
                    failed = true;
            return;
        }
        const int32_t first = childStart[ss], last = childStart[ss + 1];
        tbb::parallel_for(tbb::blocked_range<int32_t>(first, last, 1),
                          [&](const tbb::blocked_range<int32_t>& r) {
                              for (int32_t a = r.begin(); a != r.end(); ++a)
                                  FactorSubtree(children[static_cast<size_t>(a)], given, y, failed);
                          },
                          tbb::simple_partitioner());
        if (!failed.load() && !FactorSupernode(s, given, y))
            failed = true;
    }

    /// Cuts the tree into subtrees to run side by side, by their counted work.
    void Partition(const std::vector<double>& own)
    {
        const size_t count = own.size();
        std::vector<double> subtree(own);
        firstDescendant.resize(count);
        std::iota(firstDescendant.begin(), firstDescendant.end(), 0);
        for (size_t s = 0; s < count; ++s) {
            const int32_t p = parent[s];
            if (p >= 0) {
                subtree[static_cast<size_t>(p)] += subtree[s];
                firstDescendant[static_cast<size_t>(p)] =
                    std::min(firstDescendant[static_cast<size_t>(p)], firstDescendant[s]);
            }
        }
        subtreeRoots.clear();
        above.clear();
        if (work < kParallelWork)
            return;
        auto lighter = [&](int32_t a, int32_t b) {
            const double wa = subtree[static_cast<size_t>(a)], wb = subtree[static_cast<size_t>(b)];
            return wa < wb || (wa == wb && a > b);
        };
        std::priority_queue<int32_t, std::vector<int32_t>, decltype(lighter)> heap(lighter);
        for (size_t s = 0; s < count; ++s)
            if (parent[s] < 0)
                heap.push(static_cast<int32_t>(s));
        std::vector<int32_t> leaves;
        while (!heap.empty() && heap.size() + leaves.size() < kMaxSubtrees) {
            const int32_t s = heap.top();
            if (subtree[static_cast<size_t>(s)] <= kSubtreeShare * work)
                break;
            heap.pop();
            const size_t ss = static_cast<size_t>(s);
            if (childStart[ss] == childStart[ss + 1]) {
                leaves.push_back(s);
                continue;
            }
            above.push_back(s);
            for (int32_t a = childStart[ss]; a < childStart[ss + 1]; ++a)
                heap.push(children[static_cast<size_t>(a)]);
        }
        while (!heap.empty()) {
            subtreeRoots.push_back(heap.top());
            heap.pop();
        }
        subtreeRoots.insert(subtreeRoots.end(), leaves.begin(), leaves.end());
        std::sort(subtreeRoots.begin(), subtreeRoots.end());
        std::sort(above.begin(), above.end());
        isAbove.assign(count, 0);
        for (int32_t a : above)
            isAbove[static_cast<size_t>(a)] = 1;
        treeRoots.clear();
        for (size_t s = 0; s < count; ++s)
            if (parent[s] < 0)
                treeRoots.push_back(static_cast<int32_t>(s));
    }
};

SupernodalCholesky::SupernodalCholesky() : impl_(std::make_unique<Impl>()) {}
SupernodalCholesky::~SupernodalCholesky() = default;

const std::vector<int32_t>& SupernodalCholesky::Order() const { return impl_->perm; }
bool SupernodalCholesky::Factorised() const { return impl_->factorised; }
int32_t SupernodalCholesky::Size() const { return impl_->n; }
int32_t SupernodalCholesky::Supernodes() const { return impl_->super.empty() ? 0 : static_cast<int32_t>(impl_->super.size()) - 1; }
double SupernodalCholesky::FactorEntries() const { return impl_->entries; }
double SupernodalCholesky::FactorWork() const { return impl_->work; }
double SupernodalCholesky::SolveWork() const { return 2.0 * impl_->entries; }

SupernodalStatus SupernodalCholesky::Analyse(int32_t n, const int32_t* outer, const int32_t* inner, const int32_t* order)
{
    impl_ = std::make_unique<Impl>();
    Impl& m = *impl_;
    if (n < 0 || !outer || outer[0] != 0)
        return SupernodalStatus::BadPattern;
    for (int32_t j = 0; j < n; ++j) {
        if (outer[j + 1] < outer[j])
            return SupernodalStatus::BadPattern;
        for (int32_t k = outer[j]; k < outer[j + 1]; ++k)
            if (inner[k] < j || inner[k] >= n)
                return SupernodalStatus::BadPattern;
    }
    m.n = n;
    if (order) {
        std::vector<uint8_t> seen(static_cast<size_t>(n), 0);
        for (int32_t k = 0; k < n; ++k) {
            if (order[k] < 0 || order[k] >= n || seen[static_cast<size_t>(order[k])])
                return SupernodalStatus::BadPattern;
            seen[static_cast<size_t>(order[k])] = 1;
        }
    }
    if (n == 0) {
        m.super.assign(1, 0);
        m.rowStart.assign(1, 0);
        m.analysed = true;
        return SupernodalStatus::Ok;
    }

    cholmod_common common;
    cholmod_start(&common);
    common.print = 0;
    common.error_handler = nullptr;
    common.supernodal = CHOLMOD_SUPERNODAL;
    common.final_asis = 1;
    // A quarter of CHOLMOD's padding: a fifth fewer entries on the 50k plate's part, whose solves
    // read them all, and less work, for a few more supernodes.
    for (double& z : common.zrelax)
        z *= 0.25;
    common.postorder = 1;
    common.nmethods = 1;
    common.method[0].ordering = order ? CHOLMOD_GIVEN : CHOLMOD_NESDIS;
    cholmod_sparse A{};
    A.nrow = A.ncol = static_cast<size_t>(n);
    A.nzmax = static_cast<size_t>(outer[n]);
    A.p = const_cast<int32_t*>(outer);
    A.i = const_cast<int32_t*>(inner);
    A.stype = -1;
    A.itype = CHOLMOD_INT;
    A.xtype = CHOLMOD_PATTERN;
    A.dtype = CHOLMOD_DOUBLE;
    A.sorted = 0;
    A.packed = 1;
    cholmod_factor* L = cholmod_analyze_p(&A, const_cast<int32_t*>(order), nullptr, 0, &common);
    if (!order && (!L || common.status != CHOLMOD_OK)) {
        if (L)
            cholmod_free_factor(&L, &common);
        common.status = CHOLMOD_OK;
        common.method[0].ordering = CHOLMOD_AMD;
        L = cholmod_analyze_p(&A, nullptr, nullptr, 0, &common);
    }
    if (!L || common.status != CHOLMOD_OK || !L->is_super) {
        if (L)
            cholmod_free_factor(&L, &common);
        cholmod_finish(&common);
        return SupernodalStatus::NotAnalysed;
    }
    const size_t ns = L->nsuper;
    const auto* perm = static_cast<const int32_t*>(L->Perm);
    const auto* super = static_cast<const int32_t*>(L->super);
    const auto* pi = static_cast<const int32_t*>(L->pi);
    const auto* ls = static_cast<const int32_t*>(L->s);
    m.perm.assign(perm, perm + n);
    m.super.assign(super, super + ns + 1);
    m.rowStart.assign(pi, pi + ns + 1);
    m.rows.assign(ls, ls + pi[ns]);
    cholmod_free_factor(&L, &common);
    cholmod_finish(&common);

    m.place.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k)
        m.place[static_cast<size_t>(m.perm[static_cast<size_t>(k)])] = k;
    std::vector<int32_t> columnSuper(static_cast<size_t>(n));
    m.valueStart.assign(ns + 1, 0);
    std::vector<double> own(ns, 0.0);
    for (size_t s = 0; s < ns; ++s) {
        const int32_t k = m.Columns(static_cast<int32_t>(s)), rowsOf = m.Rows(static_cast<int32_t>(s));
        for (int32_t j = m.super[s]; j < m.super[s + 1]; ++j)
            columnSuper[static_cast<size_t>(j)] = static_cast<int32_t>(s);
        m.valueStart[s + 1] = m.valueStart[s] + static_cast<int64_t>(rowsOf) * k;
        for (int32_t t = 0; t < k; ++t) {
            const double c = rowsOf - t;
            own[s] += 0.5 * c * c;
            m.entries += c;
        }
        m.maxBelow = std::max(m.maxBelow, rowsOf - k);
    }
    m.work = std::accumulate(own.begin(), own.end(), 0.0);
    m.parent.assign(ns, -1);
    m.childStart.assign(ns + 2, 0);
    for (size_t s = 0; s < ns; ++s) {
        const int32_t k = m.Columns(static_cast<int32_t>(s));
        if (m.Rows(static_cast<int32_t>(s)) > k) {
            m.parent[s] = columnSuper[static_cast<size_t>(m.rows[static_cast<size_t>(m.rowStart[s] + k)])];
            ++m.childStart[static_cast<size_t>(m.parent[s]) + 2];
        }
    }
    for (size_t s = 0; s < ns; ++s)
        m.childStart[s + 2] += m.childStart[s + 1];
    m.children.resize(static_cast<size_t>(m.childStart[ns + 1]));
    for (size_t s = 0; s < ns; ++s)
        if (m.parent[s] >= 0)
            m.children[static_cast<size_t>(m.childStart[static_cast<size_t>(m.parent[s]) + 1]++)] = static_cast<int32_t>(s);
    m.childStart.pop_back();

    // Entries by supernode, in the permuted lower triangle.
    m.entryStart.assign(ns + 1, 0);
    const int32_t nnz = outer[n];
    std::vector<int32_t> entryColumn(static_cast<size_t>(nnz)), entryRow(static_cast<size_t>(nnz));
    for (int32_t j = 0; j < n; ++j)
        for (int32_t k = outer[j]; k < outer[j + 1]; ++k) {
            const int32_t a = m.place[static_cast<size_t>(inner[k])], b = m.place[static_cast<size_t>(j)];
            entryColumn[static_cast<size_t>(k)] = std::min(a, b);
            entryRow[static_cast<size_t>(k)] = std::max(a, b);
            ++m.entryStart[static_cast<size_t>(columnSuper[static_cast<size_t>(std::min(a, b))]) + 1];
        }
    for (size_t s = 0; s < ns; ++s)
        m.entryStart[s + 1] += m.entryStart[s];
    m.entrySource.resize(static_cast<size_t>(nnz));
    m.entryTarget.resize(static_cast<size_t>(nnz));
    {
        std::vector<int32_t> next(m.entryStart.begin(), m.entryStart.end() - 1);
        for (int32_t k = 0; k < nnz; ++k)
            m.entrySource[static_cast<size_t>(next[static_cast<size_t>(columnSuper[static_cast<size_t>(entryColumn[static_cast<size_t>(k)])])]++)] = k;
    }
    // Places of rows within each supernode, for its entries and its children's updates.
    std::vector<int32_t> local(static_cast<size_t>(n), -1), owner(static_cast<size_t>(n), -1);
    m.mapStart.assign(ns + 1, 0);
    for (size_t s = 0; s < ns; ++s)
        m.mapStart[s + 1] = m.mapStart[s] + (m.Rows(static_cast<int32_t>(s)) - m.Columns(static_cast<int32_t>(s)));
    m.map.resize(static_cast<size_t>(m.mapStart[ns]));
    for (size_t s = 0; s < ns; ++s) {
        const int32_t rowsOf = m.Rows(static_cast<int32_t>(s));
        for (int32_t p = 0; p < rowsOf; ++p) {
            const size_t r = static_cast<size_t>(m.rows[static_cast<size_t>(m.rowStart[s] + p)]);
            local[r] = p;
            owner[r] = static_cast<int32_t>(s);
        }
        for (int32_t e = m.entryStart[s]; e < m.entryStart[s + 1]; ++e) {
            const size_t k = static_cast<size_t>(m.entrySource[static_cast<size_t>(e)]);
            const size_t r = static_cast<size_t>(entryRow[k]);
            if (owner[r] != static_cast<int32_t>(s))
                return impl_ = std::make_unique<Impl>(), SupernodalStatus::NotAnalysed;
            m.entryTarget[static_cast<size_t>(e)] =
                m.valueStart[s] + local[r] + static_cast<int64_t>(entryColumn[k] - m.super[s]) * rowsOf;
        }
        for (int32_t a = m.childStart[s]; a < m.childStart[s + 1]; ++a) {
            const int32_t c = m.children[static_cast<size_t>(a)];
            const int32_t kc = m.Columns(c), rc = m.Rows(c);
            int32_t* to = m.map.data() + m.mapStart[static_cast<size_t>(c)];
            for (int32_t p = kc; p < rc; ++p) {
                const size_t r = static_cast<size_t>(m.rows[static_cast<size_t>(m.rowStart[static_cast<size_t>(c)] + p)]);
                if (owner[r] != static_cast<int32_t>(s))
                    return impl_ = std::make_unique<Impl>(), SupernodalStatus::NotAnalysed;
                to[p - kc] = local[r];
            }
        }
    }
    m.Partition(own);
    m.values.reset(new double[static_cast<size_t>(m.valueStart[ns])]);
    m.updates.resize(ns);
    m.analysed = true;
    return SupernodalStatus::Ok;
}

SupernodalStatus SupernodalCholesky::Factorise(const double* given) { return Factorise(given, nullptr); }

SupernodalStatus SupernodalCholesky::Factorise(const double* given, const double* rhs)
{
    Impl& m = *impl_;
    m.factorised = m.eliminated = false;
    if (!m.analysed)
        return SupernodalStatus::NotAnalysed;
    const int32_t ns = Supernodes();
    double* y = nullptr;
    if (rhs) {
        m.y.resize(static_cast<size_t>(m.n));
        ForBlocks(m.y.size(), [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k)
                m.y[k] = rhs[m.perm[k]];
        });
        y = m.y.data();
    }
    bool ok = true;
    if (m.subtreeRoots.empty()) {
        for (int32_t s = 0; s < ns && ok; ++s)
            ok = m.FactorSupernode(s, given, y);
    } else {
        std::atomic<bool> failed{false};
        tbb::parallel_for(tbb::blocked_range<size_t>(0, m.treeRoots.size(), 1),
                          [&](const tbb::blocked_range<size_t>& r) {
                              for (size_t t = r.begin(); t != r.end(); ++t)
                                  m.FactorSubtree(m.treeRoots[t], given, y, failed);
                          },
                          tbb::simple_partitioner());
        ok = !failed.load();
    }
    for (auto& u : m.updates)
        u.reset();
    if (!ok)
        return SupernodalStatus::NotPositiveDefinite;
    m.factorised = true;
    m.eliminated = rhs != nullptr;
    return SupernodalStatus::Ok;
}

bool SupernodalCholesky::SolveFactorised(double* x)
{
    Impl& m = *impl_;
    if (!m.factorised || !m.eliminated)
        return false;
    m.eliminated = false;
    m.BackSubstitute(m.y.data());
    ForBlocks(m.y.size(), [&](size_t begin, size_t end) {
        for (size_t k = begin; k < end; ++k)
            x[m.perm[k]] = m.y[k];
    });
    return true;
}

bool SupernodalCholesky::Solve(const double* b, double* x) const
{
    const Impl& m = *impl_;
    if (!m.factorised)
        return false;
    const size_t n = static_cast<size_t>(m.n);
    std::vector<double> y(n), below(static_cast<size_t>(m.maxBelow));
    for (size_t k = 0; k < n; ++k)
        y[k] = b[m.perm[k]];
    const int32_t ns = Supernodes();
    const double* lx = m.values.get();
    for (int32_t s = 0; s < ns; ++s) {
        const size_t ss = static_cast<size_t>(s);
        const int32_t k = m.Columns(s), rowsOf = m.Rows(s), rest = rowsOf - k;
        const double* l = lx + m.valueStart[ss];
        double* ys = y.data() + m.super[ss];
        std::fill(below.begin(), below.begin() + rest, 0.0);
        ForwardBlock(l, rowsOf, k, ys, below.data());
        const int32_t* r = m.rows.data() + m.rowStart[ss] + k;
        for (int32_t i = 0; i < rest; ++i)
            y[static_cast<size_t>(r[i])] += below[static_cast<size_t>(i)];
    }
    m.BackSubstitute(y.data());
    for (size_t k = 0; k < n; ++k)
        x[m.perm[k]] = y[k];
    return true;
}
