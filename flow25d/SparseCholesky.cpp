// The only file of the 2.5D run that sees CHOLMOD.
#include "flow25d/SparseCholesky.h"

#include <cmath>
#include <cstring>

#include <dlfcn.h>

#include <cholmod.h>

namespace {

/// OpenBLAS and OpenMP threads spin between calls: on a shared machine one thread is faster, and the
/// systems here (2D meshes) gain little from more.
void HoldToOneThread()
{
    using SetThreads = void (*)(int);
    static const SetThreads blas = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    // CHOLMOD asks for a fixed thread count in its parallel regions, which the thread count setting
    // does not override; with no active levels allowed every region runs on the calling thread.
    static const SetThreads levels = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"));
    if (blas)
        blas(1);
    if (levels)
        levels(0);
}

void Quiet(int, const char*, int, const char*) {}

} // namespace

struct SparseCholesky::Impl {
    cholmod_common common;
    cholmod_sparse matrix;
    cholmod_factor* factor = nullptr;
    bool analysed = false;
    bool factorised = false;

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

SparseCholesky::SparseCholesky() : impl_(std::make_unique<Impl>()) {}
SparseCholesky::~SparseCholesky() = default;

bool SparseCholesky::Analysed() const { return impl_->analysed; }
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
    return static_cast<double>(L->nzmax);
}

bool SparseCholesky::Analyse(int32_t n, const int32_t* outer, const int32_t* inner, bool upper)
{
    Impl& m = *impl_;
    HoldToOneThread();
    if (m.factor)
        cholmod_free_factor(&m.factor, &m.common);
    m.analysed = m.factorised = false;
    cholmod_sparse& A = m.matrix;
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
    if (n == 0) {
        // Nothing to solve for: every unknown is pinned.
        m.analysed = true;
        return true;
    }
    m.factor = cholmod_analyze(&A, &m.common);
    m.analysed = m.factor != nullptr && m.common.status == CHOLMOD_OK;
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
