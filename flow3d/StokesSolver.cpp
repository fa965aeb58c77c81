#include "flow3d/StokesSolver.h"

#include <petscksp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>

#include "flow3d/RankExchange.h"
#include "flow3d/SolverRanks.h"

namespace Flow3D {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct PetscFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Check(PetscErrorCode code, const char* what) {
    if (code == 0) return;
    const char* text = nullptr;
    PetscErrorMessage(code, &text, nullptr);
    throw PetscFailure(std::string("The linear solver failed in ") + what + " (" + (text ? text : "unknown error") +
                       ").");
}

// PETSc objects destroyed on every exit path.
template <typename T, PetscErrorCode (*Destroy)(T*)>
struct Owned {
    T object = nullptr;
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { Reset(); }
    void Reset() {
        if (object) Destroy(&object);
        object = nullptr;
    }
};
using OwnedMat = Owned<Mat, MatDestroy>;
using OwnedVec = Owned<Vec, VecDestroy>;
using OwnedIS = Owned<IS, ISDestroy>;
using OwnedKSP = Owned<KSP, KSPDestroy>;
using OwnedOptions = Owned<PetscOptions, PetscOptionsDestroy>;
using OwnedScatter = Owned<VecScatter, VecScatterDestroy>;
using OwnedPC = Owned<PC, PCDestroy>;

// OpenMPI's hardware discovery looks for graphics cards by opening the X displays :0 to :9 one
// after another, here and in the daemon it starts. A display that closes while it is open (another
// program's server going away) ends the whole program through the toolkit's X I/O error handler,
// without a word. The solver needs neither GL nor OpenCL devices. Set before main, while the
// program has one thread: setenv beside the GUI thread's getenv calls would race. mpiexec and its
// ranks inherit it with the rest of the environment. A setting of the user's own is kept.
const bool kNoDisplayProbes = ::setenv("HWLOC_COMPONENTS", "-gl,-opencl", 0) == 0;

std::mutex startMutex;
// Per count of solving ranks below the whole run: the communicator of the first that many ranks
// (MPI_COMM_NULL on the others), made when first needed.
std::vector<MPI_Comm> solvingComms;
std::vector<char> solvingCommMade;
// MPI_THREAD_SERIALIZED lets any thread call, one at a time: solves never overlap.
std::mutex solveMutex;
bool started = false;
std::string startFailure;

// Starts PETSc once, on the calling thread. The arguments are fixed so that the
// program's command line and any .petscrc cannot change the solver or start a
// debugger; MPI runs as a singleton (no mpirun). OpenMPI installs its own fault
// handlers: the program's are put back so crashes are still reported our way.
bool EnsureStarted(std::string& message) {
    std::lock_guard<std::mutex> lock(startMutex);
    if (started) return true;
    if (!startFailure.empty()) {
        message = startFailure;
        return false;
    }
    const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
    struct sigaction saved[4];
    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], nullptr, &saved[i]);

    // Every fill runs on a new thread, which MPI_THREAD_FUNNELED would forbid.
    PETSC_MPI_THREAD_REQUIRED = MPI_THREAD_SERIALIZED;
    static char name[] = "plenvox";
    static char skipRc[] = "-skip_petscrc";
    static char noSignals[] = "-no_signal_handler";
    static char* arguments[] = {name, skipRc, noSignals, nullptr};
    int argc = 3;
    char** argv = arguments;
    const PetscErrorCode code = PetscInitialize(&argc, &argv, nullptr, nullptr);

    for (int i = 0; i < 4; ++i) sigaction(kSignals[i], &saved[i], nullptr);

    if (code != 0) {
        startFailure = "The linear solver (PETSc) could not start (error " + std::to_string(code) + ").";
        message = startFailure;
        return false;
    }
    // Errors come back as codes turned into our messages, not as printed tracebacks.
    PetscPushErrorHandler(PetscReturnErrorHandler, nullptr);
    started = true;
    int size = 1;
    MPI_Comm_size(PETSC_COMM_WORLD, &size);
    if (size > 1) OpenRankExchange(PETSC_COMM_WORLD);
    return true;
}

}  // namespace

namespace {

// Near-equal shares of either block: the velocity block cut at whole nodes (multiples of three)
// so that no node's components are split between ranks.
StokesRows RowsOfRank(int64_t n, int64_t firstPressure, int ranks, int rank) {
    const int64_t nodes = firstPressure / 3, pressures = n - firstPressure;
    StokesRows rows;
    rows.velocityBegin = 3 * (nodes * rank / ranks);
    rows.velocityEnd = 3 * (nodes * (rank + 1) / ranks);
    rows.pressureBegin = firstPressure + pressures * rank / ranks;
    rows.pressureEnd = firstPressure + pressures * (rank + 1) / ranks;
    return rows;
}

// The stopping rule of every solve: the (unpreconditioned, FGMRES being right-preconditioned)
// residual against ||b||, so a warm start needs only what is left to reach the target, and a
// cancel request polled at every iteration.
struct SolveControl {
    double tolerance = 1e-6;
    double rhsNorm = 1.0;
    PetscInt maxIterations = 1;
    std::function<bool()> cancelCheck;
    MPI_Comm comm = PETSC_COMM_SELF;
    bool cancelled = false;

    bool CancelRequested() {
        // Every rank runs the same driver, so either all ranks have a check or none has: without
        // one there is nothing to agree on, and no exchange at every iteration.
        if (!cancelCheck) return false;
        int flag = cancelCheck() ? 1 : 0;
        int size = 1;
        MPI_Comm_size(comm, &size);
        // Every rank stops at the same iteration.
        if (size > 1) MPI_Allreduce(MPI_IN_PLACE, &flag, 1, MPI_INT, MPI_MAX, comm);
        return flag != 0;
    }
};

PetscErrorCode ConvergedAgainstRhs(KSP, PetscInt iteration, PetscReal norm, KSPConvergedReason* reason, void* context) {
    SolveControl& control = *static_cast<SolveControl*>(context);
    *reason = KSP_CONVERGED_ITERATING;
    if (!std::isfinite(static_cast<double>(norm))) {
        *reason = KSP_DIVERGED_NANORINF;
    } else if (norm <= control.tolerance * control.rhsNorm) {
        *reason = KSP_CONVERGED_RTOL;
    } else if (iteration >= control.maxIterations) {
        *reason = KSP_DIVERGED_ITS;
    } else if (control.CancelRequested()) {
        control.cancelled = true;
        *reason = KSP_DIVERGED_BREAKDOWN;
    }
    return 0;
}

// The whole of a vector whose rows the ranks share: `all`, filled through `toAll`, on many ranks;
// the vector itself on one (no scatter).
Vec GatheredToAll(VecScatter toAll, Vec own, Vec all) {
    if (!toAll) return own;
    Check(VecScatterBegin(toAll, own, all, INSERT_VALUES, SCATTER_FORWARD), "VecScatterBegin");
    Check(VecScatterEnd(toAll, own, all, INSERT_VALUES, SCATTER_FORWARD), "VecScatterEnd");
    return all;
}

}  // namespace

namespace {

// The first `count` ranks of the run; MPI_COMM_NULL on a rank past them. Collective over the
// whole run the first time a count is asked for: every rank solves the same systems.
MPI_Comm SolvingComm(int count) {
    int ranks = 1, rank = 0;
    MPI_Comm_size(PETSC_COMM_WORLD, &ranks);
    if (count >= ranks) return PETSC_COMM_WORLD;
    MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
    if (solvingComms.size() < static_cast<size_t>(ranks)) {
        solvingComms.resize(static_cast<size_t>(ranks), MPI_COMM_NULL);
        solvingCommMade.resize(static_cast<size_t>(ranks), 0);
    }
    const size_t at = static_cast<size_t>(std::max(count, 1));
    // A rank past them gets MPI_COMM_NULL back, so the flag, not the handle, says it was made.
    if (!solvingCommMade[at])
        MPI_Comm_split(PETSC_COMM_WORLD, rank < count ? 0 : MPI_UNDEFINED, rank, &solvingComms[at]);
    solvingCommMade[at] = 1;
    return solvingComms[at];
}

}  // namespace

// The matrix, vectors, field split and preconditioners of the last solve. They are kept while
// the next system has the same pattern (the Picard passes of a fill step, the packing steps):
// only the values are copied in and the preconditioners are set up again from them.
struct StokesSolver::Impl {
    // The ranks that solve the system: every process of the run (one in the program, N under
    // mpiexec) or the first few of them for a small system.
    MPI_Comm comm = PETSC_COMM_SELF;
    int rank = 0, ranks = 1;
    // The ranks the kept objects were built among.
    MPI_Comm builtOn = MPI_COMM_NULL;
    // The rows of every rank. PETSc numbers each rank's rows as one run, its velocity rows
    // then its pressure rows: `petscOf` maps a row of the system to PETSc's number.
    std::vector<StokesRows> layout;
    StokesRows own;
    std::vector<PetscInt> petscOf;
    // This rank's rows in PETSc's numbering and order: offsets, columns ascending, and for every
    // entry the position of its value in the system handed over.
    std::vector<PetscInt> localStarts, localColumns;
    std::vector<int64_t> entryOf;
    std::vector<PetscScalar> localValues;
    OwnedOptions amgOptions, velocityOptions;  // outlive the preconditioners that point at them
    OwnedKSP ksp;
    OwnedIS velocityIs, pressureIs;
    OwnedMat a;
    OwnedVec b, u, r, gathered;
    OwnedScatter toAll;
    std::vector<int64_t> rowStart, columns;
    int64_t firstPressure = -1;
    SolveControl control;
    // The pressure block's multigrid works on C - B diag(A)^-1 B^T. Its pieces are kept with the
    // pattern, so a system of the same pattern computes the product's values only: PETSc's own
    // SELFP works the product's pattern out afresh at every set-up.
    OwnedVec inverseDiagonal;
    OwnedMat scaledCoupling, couplingProduct, schurMatrix;
    OwnedPC schurMultigrid;

    void Reset() {
        ksp.Reset();
        schurMultigrid.Reset();
        schurMatrix.Reset();
        couplingProduct.Reset();
        scaledCoupling.Reset();
        inverseDiagonal.Reset();
        velocityIs.Reset();
        pressureIs.Reset();
        a.Reset();
        b.Reset();
        u.Reset();
        r.Reset();
        gathered.Reset();
        toAll.Reset();
        amgOptions.Reset();
        velocityOptions.Reset();
        rowStart.clear();
        columns.clear();
        layout.clear();
        petscOf.clear();
        localStarts.clear();
        localColumns.clear();
        entryOf.clear();
        localValues.clear();
        firstPressure = -1;
        builtOn = MPI_COMM_NULL;
    }

    // The system's row behind local PETSc row `i`.
    int64_t RowOfLocal(int64_t i) const {
        const int64_t velocities = own.velocityEnd - own.velocityBegin;
        return i < velocities ? own.velocityBegin + i : own.pressureBegin + (i - velocities);
    }

    // The values of this rank's rows, in PETSc's order.
    void GatherValues(const CsrMatrix& m) {
        localValues.resize(entryOf.size());
        for (size_t e = 0; e < entryOf.size(); ++e) localValues[e] = m.values[static_cast<size_t>(entryOf[e])];
    }

    void Layout(int64_t n, int64_t first);

    // Every rank must take the same branch: the set-up is collective.
    bool Fits(const CsrMatrix& m, int64_t first) const {
        int fits = ksp.object && first == firstPressure && m.rowStart == rowStart && m.columns == columns ? 1 : 0;
        if (ranks > 1) MPI_Allreduce(MPI_IN_PLACE, &fits, 1, MPI_INT, MPI_MIN, comm);
        return fits != 0;
    }

    void Build(const CsrMatrix& m, int64_t first, double tolerance, PetscInt maxIterations);

    // The pressure block's preconditioner, a shell around the multigrid on the matrix above.
    static PetscErrorCode SetUpSchur(PC pc);
    static PetscErrorCode ApplySchur(PC pc, Vec x, Vec y);
};

namespace {

// BoomerAMG's coarsening settings exist only as options: a private options set, which must
// outlive the preconditioner, applied to `pc` alone.
void UseBoomerAmg(PC pc, OwnedOptions& options) {
    Check(PCSetType(pc, PCHYPRE), "PCSetType");
    Check(PCHYPRESetType(pc, "boomeramg"), "PCHYPRESetType");
    const char* prefix = nullptr;
    Check(PCGetOptionsPrefix(pc, &prefix), "PCGetOptionsPrefix");
    const std::string lead = std::string("-") + (prefix ? prefix : "") + "pc_hypre_boomeramg_";
    Check(PetscOptionsCreate(&options.object), "PetscOptionsCreate");
    const char* settings[][2] = {
        {"coarsen_type", "HMIS"}, {"interp_type", "ext+i"}, {"strong_threshold", "0.5"}, {"agg_nl", "1"}};
    for (const auto& s : settings) Check(PetscOptionsSetValue(options.object, (lead + s[0]).c_str(), s[1]), "PetscOptionsSetValue");
    Check(PetscObjectSetOptions(reinterpret_cast<PetscObject>(pc), options.object), "PetscObjectSetOptions");
    Check(PCSetFromOptions(pc), "PCSetFromOptions");
}

}  // namespace

void StokesSolver::Impl::Layout(int64_t n, int64_t first) {
    layout.resize(static_cast<size_t>(ranks));
    std::vector<PetscInt> start(static_cast<size_t>(ranks) + 1, 0);
    for (int r = 0; r < ranks; ++r) {
        layout[static_cast<size_t>(r)] = RowsOfRank(n, first, ranks, r);
        start[static_cast<size_t>(r) + 1] = start[static_cast<size_t>(r)] + static_cast<PetscInt>(layout[static_cast<size_t>(r)].Count());
    }
    own = layout[static_cast<size_t>(rank)];
    petscOf.resize(static_cast<size_t>(n));
    for (int r = 0; r < ranks; ++r) {
        const StokesRows& l = layout[static_cast<size_t>(r)];
        PetscInt at = start[static_cast<size_t>(r)];
        for (int64_t row = l.velocityBegin; row < l.velocityEnd; ++row) petscOf[static_cast<size_t>(row)] = at++;
        for (int64_t row = l.pressureBegin; row < l.pressureEnd; ++row) petscOf[static_cast<size_t>(row)] = at++;
    }
}

PetscErrorCode StokesSolver::Impl::SetUpSchur(PC pc) {
    void* context = nullptr;
    PetscCall(PCShellGetContext(pc, &context));
    Impl& impl = *static_cast<Impl*>(context);
    // The field split has just refreshed its blocks; they keep their pattern with the system's.
    Mat s = nullptr, a00 = nullptr, p00 = nullptr, a01 = nullptr, a10 = nullptr, a11 = nullptr;
    PetscCall(PCGetOperators(pc, &s, nullptr));
    PetscCall(MatSchurComplementGetSubMatrices(s, &a00, &p00, &a01, &a10, &a11));
    if (!impl.inverseDiagonal.object) PetscCall(MatCreateVecs(a00, &impl.inverseDiagonal.object, nullptr));
    PetscCall(MatGetDiagonal(a00, impl.inverseDiagonal.object));
    PetscCall(VecReciprocal(impl.inverseDiagonal.object));
    const bool first = !impl.scaledCoupling.object;
    if (first)
        PetscCall(MatDuplicate(a01, MAT_COPY_VALUES, &impl.scaledCoupling.object));
    else
        PetscCall(MatCopy(a01, impl.scaledCoupling.object, SAME_NONZERO_PATTERN));
    PetscCall(MatDiagonalScale(impl.scaledCoupling.object, impl.inverseDiagonal.object, nullptr));
    PetscCall(MatMatMult(a10, impl.scaledCoupling.object, first ? MAT_INITIAL_MATRIX : MAT_REUSE_MATRIX, PETSC_DEFAULT,
                         &impl.couplingProduct.object));
    if (first) {
        // The pattern of the product and C together, found once per pattern.
        PetscCall(MatDuplicate(impl.couplingProduct.object, MAT_COPY_VALUES, &impl.schurMatrix.object));
        PetscCall(MatScale(impl.schurMatrix.object, -1.0));
        if (a11) PetscCall(MatAXPY(impl.schurMatrix.object, 1.0, a11, DIFFERENT_NONZERO_PATTERN));
        PetscCall(PCSetOperators(impl.schurMultigrid.object, impl.schurMatrix.object, impl.schurMatrix.object));
    } else {
        PetscCall(MatCopy(impl.couplingProduct.object, impl.schurMatrix.object, SUBSET_NONZERO_PATTERN));
        PetscCall(MatScale(impl.schurMatrix.object, -1.0));
        if (a11) PetscCall(MatAXPY(impl.schurMatrix.object, 1.0, a11, SUBSET_NONZERO_PATTERN));
    }
    PetscCall(PCSetUp(impl.schurMultigrid.object));
    return 0;
}

PetscErrorCode StokesSolver::Impl::ApplySchur(PC pc, Vec x, Vec y) {
    void* context = nullptr;
    PetscCall(PCShellGetContext(pc, &context));
    PetscCall(PCApply(static_cast<Impl*>(context)->schurMultigrid.object, x, y));
    return 0;
}

void StokesSolver::Impl::Build(const CsrMatrix& matrix, int64_t first, double tolerance, PetscInt maxIterations) {
    Reset();
    const int64_t n = matrix.size;
    const PetscInt rows = static_cast<PetscInt>(n);
    Layout(n, first);
    const PetscInt ownCount = static_cast<PetscInt>(own.Count());
    const PetscInt ownVelocities = static_cast<PetscInt>(own.velocityEnd - own.velocityBegin);
    {
        // This rank's rows renumbered, each row's columns sorted again.
        localStarts.assign(static_cast<size_t>(ownCount) + 1, 0);
        std::vector<std::pair<PetscInt, int64_t>> row;
        if (ranks == 1) {
            // One rank keeps the system's numbering and order.
            std::copy(matrix.rowStart.begin(), matrix.rowStart.end(), localStarts.begin());
            localColumns.assign(matrix.columns.begin(), matrix.columns.end());
        }
        for (PetscInt i = 0; ranks > 1 && i < ownCount; ++i) {
            const int64_t r = RowOfLocal(i);
            row.clear();
            for (int64_t e = matrix.rowStart[static_cast<size_t>(r)]; e < matrix.rowStart[static_cast<size_t>(r) + 1]; ++e)
                row.emplace_back(petscOf[static_cast<size_t>(matrix.columns[static_cast<size_t>(e)])], e);
            // On one rank, and inside most rows on many, the order is already PETSc's.
            if (!std::is_sorted(row.begin(), row.end())) std::sort(row.begin(), row.end());
            for (const auto& [column, e] : row) {
                localColumns.push_back(column);
                entryOf.push_back(e);
            }
            localStarts[static_cast<size_t>(i) + 1] = static_cast<PetscInt>(localColumns.size());
        }
        if (ranks > 1) GatherValues(matrix);
        Check(MatCreate(comm, &a.object), "MatCreate");
        Check(MatSetSizes(a.object, ownCount, ownCount, rows, rows), "MatSetSizes");
        if (ranks == 1) {
            Check(MatSetType(a.object, MATSEQAIJ), "MatSetType");
            Check(MatSeqAIJSetPreallocationCSR(a.object, localStarts.data(), localColumns.data(), matrix.values.data()),
                  "MatSeqAIJSetPreallocationCSR");
        } else {
            Check(MatSetType(a.object, MATMPIAIJ), "MatSetType");
            Check(MatMPIAIJSetPreallocationCSR(a.object, localStarts.data(), localColumns.data(), localValues.data()),
                  "MatMPIAIJSetPreallocationCSR");
        }
    }
    Check(VecCreateMPI(comm, ownCount, rows, &b.object), "VecCreateMPI");
    Check(VecDuplicate(b.object, &u.object), "VecDuplicate");
    Check(VecDuplicate(b.object, &r.object), "VecDuplicate");
    if (ranks > 1) Check(VecScatterCreateToAll(u.object, &toAll.object, &gathered.object), "VecScatterCreateToAll");

    Check(KSPCreate(comm, &ksp.object), "KSPCreate");
    // A private prefix keeps stray options of other PETSc users away from ours.
    Check(KSPSetOptionsPrefix(ksp.object, "plenvox_stokes_"), "KSPSetOptionsPrefix");
    Check(KSPSetOperators(ksp.object, a.object, a.object), "KSPSetOperators");
    Check(KSPSetType(ksp.object, KSPFGMRES), "KSPSetType");
    Check(KSPGMRESSetRestart(ksp.object, 60), "KSPGMRESSetRestart");
    Check(KSPSetTolerances(ksp.object, tolerance, 0.0, PETSC_DEFAULT, maxIterations), "KSPSetTolerances");
    Check(KSPSetConvergenceTest(ksp.object, ConvergedAgainstRhs, &control, nullptr), "KSPSetConvergenceTest");
    Check(KSPSetInitialGuessNonzero(ksp.object, PETSC_TRUE), "KSPSetInitialGuessNonzero");

    PC pc = nullptr;
    Check(KSPGetPC(ksp.object, &pc), "KSPGetPC");
    PC schurPc = nullptr;
    const bool split = first > 0 && first < n;
    if (split) {
        // Each rank names its own rows of either block.
        PetscInt firstLocal = 0, endLocal = 0;
        Check(MatGetOwnershipRange(a.object, &firstLocal, &endLocal), "MatGetOwnershipRange");
        Check(ISCreateStride(comm, ownVelocities, firstLocal, 1, &velocityIs.object), "ISCreateStride");
        Check(ISSetBlockSize(velocityIs.object, 3), "ISSetBlockSize");
        Check(ISCreateStride(comm, endLocal - firstLocal - ownVelocities, firstLocal + ownVelocities, 1,
                             &pressureIs.object),
              "ISCreateStride");
        Check(PCSetType(pc, PCFIELDSPLIT), "PCSetType");
        Check(PCFieldSplitSetIS(pc, "0", velocityIs.object), "PCFieldSplitSetIS");
        Check(PCFieldSplitSetIS(pc, "1", pressureIs.object), "PCFieldSplitSetIS");
        Check(PCFieldSplitSetType(pc, PC_COMPOSITE_SCHUR), "PCFieldSplitSetType");
        // The upper factor applies the velocity multigrid once per iteration where the full
        // factorisation applies it twice: the plate's fills took as many iterations, and 9 % less work.
        Check(PCFieldSplitSetSchurFactType(pc, PC_FIELDSPLIT_SCHUR_FACT_UPPER), "PCFieldSplitSetSchurFactType");
        // The field split hands C over; the shell below builds the product itself.
        Check(PCFieldSplitSetSchurPre(pc, PC_FIELDSPLIT_SCHUR_PRE_A11, nullptr), "PCFieldSplitSetSchurPre");
        Check(KSPSetUp(ksp.object), "KSPSetUp");

        PetscInt count = 0;
        KSP* sub = nullptr;
        Check(PCFieldSplitGetSubKSP(pc, &count, &sub), "PCFieldSplitGetSubKSP");
        KSP velocityKsp = count > 0 ? sub[0] : nullptr;
        KSP schurKsp = count > 1 ? sub[1] : nullptr;
        PetscFree(sub);
        if (!velocityKsp || !schurKsp) throw PetscFailure("The linear solver's field split has no sub-solvers.");
        PC velocityPc = nullptr;
        Check(KSPSetType(velocityKsp, KSPPREONLY), "KSPSetType");
        Check(KSPGetPC(velocityKsp, &velocityPc), "KSPGetPC");
        // BoomerAMG on the velocities too: its set-up on the three uncoupled component Laplacians
        // cost a quarter less than smoothed aggregation's, whose interpolation could seldom be
        // reused as the filled region grows, and the plate's fills took fewer iterations.
        UseBoomerAmg(velocityPc, velocityOptions);
        Check(KSPSetType(schurKsp, KSPPREONLY), "KSPSetType");
        PC shell = nullptr;
        Check(KSPGetPC(schurKsp, &shell), "KSPGetPC");
        Check(PCCreate(comm, &schurMultigrid.object), "PCCreate");
        UseBoomerAmg(schurMultigrid.object, amgOptions);
        Check(PCSetType(shell, PCSHELL), "PCSetType");
        Check(PCShellSetContext(shell, this), "PCShellSetContext");
        Check(PCShellSetSetUp(shell, SetUpSchur), "PCShellSetSetUp");
        Check(PCShellSetApply(shell, ApplySchur), "PCShellSetApply");
    } else if (first == 0) {
        // Only pressures (the last wall nodes of a fill): one block.
        schurPc = pc;
    } else {
        // Only velocities.
        UseBoomerAmg(pc, velocityOptions);
    }
    if (schurPc) UseBoomerAmg(schurPc, amgOptions);
    Check(KSPSetUp(ksp.object), "KSPSetUp");
    if (split) {
        PetscInt count = 0;
        KSP* sub = nullptr;
        Check(PCFieldSplitGetSubKSP(pc, &count, &sub), "PCFieldSplitGetSubKSP");
        for (PetscInt i = 0; i < count; ++i) Check(KSPSetUp(sub[i]), "KSPSetUp");
        PetscFree(sub);
    } else {
        Check(PCSetUp(pc), "PCSetUp");
    }
    rowStart = matrix.rowStart;
    columns = matrix.columns;
    firstPressure = first;
    builtOn = comm;
}

StokesSolver::StokesSolver() : impl_(std::make_unique<Impl>()) {}

StokesSolver::~StokesSolver() {
    // PETSc objects go while PETSc is up; a solver that never solved holds none.
    std::lock_guard<std::mutex> serial(solveMutex);
    impl_->Reset();
}

void StokesSolver::SetCancelCheck(std::function<bool()> check) { impl_->control.cancelCheck = std::move(check); }

bool StartStokesSolver(std::string& message) { return EnsureStarted(message); }

MPI_Comm SolverRanksWorld() { return PETSC_COMM_WORLD; }

int StokesSolverRank() {
    if (!StokesSolverStarted()) return 0;
    int rank = 0;
    MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
    return rank;
}

int StokesSolverRanks() {
    if (!StokesSolverStarted()) return 1;
    int ranks = 1;
    MPI_Comm_size(PETSC_COMM_WORLD, &ranks);
    return ranks;
}

void StopStokesSolver() {
    std::lock_guard<std::mutex> serial(solveMutex);
    std::lock_guard<std::mutex> lock(startMutex);
    if (!started) return;
    for (MPI_Comm& c : solvingComms)
        if (c != MPI_COMM_NULL) MPI_Comm_free(&c);
    solvingComms.clear();
    solvingCommMade.clear();
    CloseRankExchange();
    PetscFinalize();
    started = false;
    startFailure = "The linear solver has been stopped.";
}

StokesRows StokesOwnRows(int64_t size, int64_t firstPressure) {
    const int solving = StokesSolvingRanks(size), rank = StokesSolverRank();
    return rank < solving ? RowsOfRank(size, firstPressure, solving, rank) : StokesRows{};
}

bool StokesSolverStarted() {
    std::lock_guard<std::mutex> lock(startMutex);
    return started;
}

int64_t StokesSolverMaxNonZeros() { return static_cast<int64_t>(std::numeric_limits<PetscInt>::max()); }

// The matrix, vectors and Krylov solver of the last row-shared system, kept while the next has
// the same rows and pattern.
struct RowShareSolver::Impl {
    OwnedMat a;
    OwnedVec b, u, r, whole;
    OwnedScatter toAll;
    OwnedKSP ksp;
    SolveControl control;
    int64_t size = -1, firstRow = -1;
    std::vector<PetscInt> starts, columns;
    std::vector<PetscScalar> values;
    // The ranks that solve, and those the kept objects were built among.
    MPI_Comm comm = PETSC_COMM_WORLD, builtOn = MPI_COMM_NULL;

    void Reset() {
        ksp.Reset();
        toAll.Reset();
        whole.Reset();
        b.Reset();
        u.Reset();
        r.Reset();
        a.Reset();
        size = firstRow = -1;
        starts.clear();
        columns.clear();
        values.clear();
        builtOn = MPI_COMM_NULL;
    }

    bool Fits(int64_t n, int64_t first, const std::vector<int>& rowStart, const std::vector<int>& cols, int ranks) const {
        int fits = a.object && n == size && first == firstRow && rowStart.size() == starts.size() &&
                           std::equal(rowStart.begin(), rowStart.end(), starts.begin()) && cols.size() >= columns.size() &&
                           std::equal(columns.begin(), columns.end(), cols.begin())
                       ? 1
                       : 0;
        if (ranks > 1) MPI_Allreduce(MPI_IN_PLACE, &fits, 1, MPI_INT, MPI_MIN, comm);
        return fits != 0;
    }

    void Build(int64_t n, int64_t first, const std::vector<int>& rowStart, const std::vector<int>& cols, int ranks) {
        Reset();
        builtOn = comm;
        size = n;
        firstRow = first;
        starts.assign(rowStart.begin(), rowStart.end());
        columns.assign(cols.begin(), cols.begin() + rowStart.back());
        values.assign(columns.size(), 0.0);
        const PetscInt m = static_cast<PetscInt>(starts.size() - 1), all = static_cast<PetscInt>(n);
        // The sequential matrix uses these arrays in place: they live as long as it does.
        if (ranks == 1)
            Check(MatCreateSeqAIJWithArrays(comm, all, all, starts.data(), columns.data(), values.data(), &a.object),
                  "MatCreateSeqAIJWithArrays");
        else
            Check(MatCreateMPIAIJWithArrays(comm, m, m, all, all, starts.data(), columns.data(), values.data(), &a.object),
                  "MatCreateMPIAIJWithArrays");
        Check(MatCreateVecs(a.object, &u.object, &b.object), "MatCreateVecs");
        Check(VecDuplicate(b.object, &r.object), "VecDuplicate");
        if (ranks > 1) Check(VecScatterCreateToAll(u.object, &toAll.object, &whole.object), "VecScatterCreateToAll");
        Check(KSPCreate(comm, &ksp.object), "KSPCreate");
        Check(KSPSetOptionsPrefix(ksp.object, "plenvox_rows_"), "KSPSetOptionsPrefix");
        Check(KSPSetType(ksp.object, KSPBCGS), "KSPSetType");
        PC pc = nullptr;
        Check(KSPGetPC(ksp.object, &pc), "KSPGetPC");
        Check(PCSetType(pc, PCJACOBI), "PCSetType");
        // Right-preconditioned, so the norm the test sees is that of b - A x.
        Check(KSPSetPCSide(ksp.object, PC_RIGHT), "KSPSetPCSide");
        Check(KSPSetNormType(ksp.object, KSP_NORM_UNPRECONDITIONED), "KSPSetNormType");
        Check(KSPSetConvergenceTest(ksp.object, ConvergedAgainstRhs, &control, nullptr), "KSPSetConvergenceTest");
        Check(KSPSetInitialGuessNonzero(ksp.object, PETSC_TRUE), "KSPSetInitialGuessNonzero");
    }
};

RowShareSolver::RowShareSolver() : impl_(std::make_unique<Impl>()) {}

RowShareSolver::~RowShareSolver() {
    std::lock_guard<std::mutex> serial(solveMutex);
    impl_->Reset();
}

RowShareSolveStatus RowShareSolver::Solve(int64_t size, int64_t firstRow, const std::vector<int>& rowStart,
                                          const std::vector<int>& columns, const std::vector<double>& values,
                                          const std::vector<double>& rhs, double tolerance, int32_t maxIterations,
                                          std::vector<double>& x) {
    RowShareSolveStatus status;
    const int64_t own = static_cast<int64_t>(rowStart.size()) - 1;
    if (own < 0 || rowStart.front() != 0 || static_cast<int64_t>(rhs.size()) < own ||
        static_cast<int64_t>(x.size()) != size || firstRow < 0 || firstRow + own > size ||
        values.size() < static_cast<size_t>(rowStart.back()) || columns.size() < static_cast<size_t>(rowStart.back())) {
        status.message = "The system handed to the linear solver is malformed.";
        return status;
    }
    std::lock_guard<std::mutex> serial(solveMutex);
    if (!EnsureStarted(status.message)) return status;
    Impl& impl = *impl_;
    const int solving = StokesSolvingRanks(size);
    impl.comm = SolvingComm(solving);
    // As in StokesSolver::Solve: objects built among other ranks go on all of them at once.
    if (impl.builtOn != MPI_COMM_NULL && impl.builtOn != impl.comm) impl.Reset();
    if (impl.comm != MPI_COMM_NULL) {
        int ranks = 1;
        MPI_Comm_size(impl.comm, &ranks);
        try {
            if (impl.Fits(size, firstRow, rowStart, columns, ranks)) {
                status.reusedSetup = true;
            } else {
                impl.Build(size, firstRow, rowStart, columns, ranks);
            }
            if (ranks == 1) {
                // Restoring the array tells the preconditioner that the values changed.
                PetscScalar* entries = nullptr;
                Check(MatSeqAIJGetArray(impl.a.object, &entries), "MatSeqAIJGetArray");
                std::copy(values.begin(), values.begin() + rowStart.back(), entries);
                Check(MatSeqAIJRestoreArray(impl.a.object, &entries), "MatSeqAIJRestoreArray");
            } else {
                std::copy(values.begin(), values.begin() + rowStart.back(), impl.values.begin());
                Check(MatUpdateMPIAIJWithArray(impl.a.object, impl.values.data()), "MatUpdateMPIAIJWithArray");
            }
            PetscScalar* p = nullptr;
            Check(VecGetArray(impl.b.object, &p), "VecGetArray");
            std::copy(rhs.begin(), rhs.begin() + own, p);
            Check(VecRestoreArray(impl.b.object, &p), "VecRestoreArray");
            Check(VecGetArray(impl.u.object, &p), "VecGetArray");
            for (int64_t i = 0; i < own; ++i) {
                const double v = x[static_cast<size_t>(firstRow + i)];
                p[i] = std::isfinite(v) ? v : 0.0;
            }
            Check(VecRestoreArray(impl.u.object, &p), "VecRestoreArray");
            PetscReal norm = 0;
            Check(VecNorm(impl.b.object, NORM_2, &norm), "VecNorm");
            const double bNorm = static_cast<double>(norm);
            if (!std::isfinite(bNorm)) {
                status.message = "The system has a non-finite right side.";
                return status;
            }
            if (bNorm > 0.0) {
                SolveControl& control = impl.control;
                control.comm = impl.comm;
                control.tolerance = tolerance > 0 ? tolerance : 1e-10;
                control.rhsNorm = bNorm;
                control.maxIterations = static_cast<PetscInt>(maxIterations > 0 ? maxIterations : 1);
                Check(KSPSetOperators(impl.ksp.object, impl.a.object, impl.a.object), "KSPSetOperators");
                Check(KSPSetTolerances(impl.ksp.object, control.tolerance, 0.0, PETSC_DEFAULT, control.maxIterations),
                      "KSPSetTolerances");
                Check(KSPSolve(impl.ksp.object, impl.b.object, impl.u.object), "KSPSolve");
                PetscInt iterations = 0;
                Check(KSPGetIterationNumber(impl.ksp.object, &iterations), "KSPGetIterationNumber");
                status.iterations = static_cast<int32_t>(iterations);
                Check(MatMult(impl.a.object, impl.u.object, impl.r.object), "MatMult");
                Check(VecAYPX(impl.r.object, -1.0, impl.b.object), "VecAYPX");
                Check(VecNorm(impl.r.object, NORM_2, &norm), "VecNorm");
                status.residual = static_cast<double>(norm) / bNorm;
            } else {
                Check(VecSet(impl.u.object, 0.0), "VecSet");
            }
            // Every rank goes on with the whole solution, rows in rank order.
            const Vec whole = GatheredToAll(impl.toAll.object, impl.u.object, impl.whole.object);
            const PetscScalar* q = nullptr;
            Check(VecGetArrayRead(whole, &q), "VecGetArrayRead");
            std::copy(q, q + size, x.begin());
            Check(VecRestoreArrayRead(whole, &q), "VecRestoreArrayRead");
            status.ran = true;
        } catch (const PetscFailure& failure) {
            status.message = failure.what();
            status.ran = false;
            impl.Reset();
        }
    }
    if (solving < StokesSolverRanks()) {
        double figures[] = {status.ran ? 1.0 : 0.0, status.reusedSetup ? 1.0 : 0.0, double(status.iterations),
                            status.residual};
        ShareFromFirstRank(figures, std::size(figures), x);
        if (impl.comm == MPI_COMM_NULL) {
            status.ran = figures[0] != 0.0;
            status.reusedSetup = figures[1] != 0.0;
            status.iterations = static_cast<int32_t>(figures[2]);
            status.residual = figures[3];
            if (!status.ran) status.message = "The linear solver failed on the first rank.";
        }
    }
    return status;
}

StokesSolveStatus StokesSolver::Solve(const CsrMatrix& matrix, const std::vector<double>& rhs, int64_t firstPressure,
                                      double tolerance, int32_t maxIterations, std::vector<double>& x) {
    StokesSolveStatus status;
    status.residual = std::numeric_limits<double>::quiet_NaN();
    const Clock::time_point setupStart = Clock::now();

    const int64_t n = matrix.size;
    if (n <= 0 || static_cast<int64_t>(matrix.rowStart.size()) != n + 1 || matrix.rowStart.front() != 0) {
        status.message = "The flow system handed to the linear solver is malformed.";
        return status;
    }
    // PETSc's index type is 32-bit here.
    const int64_t nonZeros = matrix.NonZeroCount();
    if (nonZeros > StokesSolverMaxNonZeros() || n > StokesSolverMaxNonZeros()) {
        status.message = "The flow system has " + std::to_string(nonZeros) +
                         " non-zero entries, more than the linear solver's limit of " +
                         std::to_string(StokesSolverMaxNonZeros()) + ". Use a coarser mesh.";
        return status;
    }
    if (static_cast<int64_t>(rhs.size()) != n || static_cast<int64_t>(matrix.columns.size()) != nonZeros ||
        matrix.values.size() != matrix.columns.size() || firstPressure < 0 || firstPressure > n ||
        firstPressure % 3 != 0) {
        status.message = "The flow system handed to the linear solver is malformed.";
        return status;
    }
    if (static_cast<int64_t>(x.size()) != n) x.assign(static_cast<size_t>(n), 0.0);

    // Each rank sees only its own rows of the right side: the shares are summed in rank order,
    // so every rank gets the same norm.
    const StokesRows ownRows = StokesOwnRows(n, firstPressure);
    double rhsNorm = 0.0;
    for (int64_t i = ownRows.velocityBegin; i < ownRows.velocityEnd; ++i) rhsNorm += rhs[static_cast<size_t>(i)] * rhs[static_cast<size_t>(i)];
    for (int64_t i = ownRows.pressureBegin; i < ownRows.pressureEnd; ++i) rhsNorm += rhs[static_cast<size_t>(i)] * rhs[static_cast<size_t>(i)];
    if (StokesSolverRanks() > 1) {
        // Only the ranks that solve hold rows.
        const int holders = StokesSolvingRanks(n);
        std::vector<double> shares(static_cast<size_t>(StokesSolverRanks()), 0.0);
        GatherFigures(&rhsNorm, 1, shares.data(), holders, StokesSolverRank() < holders);
        rhsNorm = 0.0;
        for (int r = 0; r < holders; ++r) rhsNorm += shares[static_cast<size_t>(r)];
    }
    rhsNorm = std::sqrt(rhsNorm);
    if (!std::isfinite(rhsNorm)) {
        status.message = "The flow system has a non-finite right side.";
        return status;
    }
    if (rhsNorm == 0.0) {
        x.assign(static_cast<size_t>(n), 0.0);
        status.ran = true;
        status.residual = 0.0;
        return status;
    }
    std::lock_guard<std::mutex> serial(solveMutex);
    if (!EnsureStarted(status.message)) return status;

    Impl& impl = *impl_;
    const int solving = StokesSolvingRanks(n);
    const MPI_Comm comm = SolvingComm(solving);
    // Objects built among other ranks go on every rank that held them at once: their destruction
    // is collective.
    if (impl.builtOn != MPI_COMM_NULL && impl.builtOn != comm) impl.Reset();
    if (comm != MPI_COMM_NULL) [&] {
        impl.comm = comm;
        MPI_Comm_rank(impl.comm, &impl.rank);
        MPI_Comm_size(impl.comm, &impl.ranks);
        SolveControl& control = impl.control;
        control.comm = impl.comm;
        control.cancelled = false;
        control.tolerance = tolerance > 0 ? tolerance : 1e-6;
        control.rhsNorm = rhsNorm;
        control.maxIterations = static_cast<PetscInt>(maxIterations > 0 ? maxIterations : 1);
        auto cancelledNow = [&] {
            status.cancelled = true;
            status.message = "Cancelled.";
        };
        try {
            if (control.CancelRequested()) { cancelledNow(); return; }
            const PetscInt rows = static_cast<PetscInt>(n);
            if (impl.Fits(matrix, firstPressure)) {
                // Same pattern: new values in place; the preconditioner set-up reuses what it can.
                if (impl.ranks == 1) {
                    // One rank numbers and orders the rows as the system does: its values go in as they are.
                    PetscScalar* values = nullptr;
                    Check(MatSeqAIJGetArray(impl.a.object, &values), "MatSeqAIJGetArray");
                    std::copy(matrix.values.begin(), matrix.values.end(), values);
                    Check(MatSeqAIJRestoreArray(impl.a.object, &values), "MatSeqAIJRestoreArray");
                } else {
                    impl.GatherValues(matrix);
                    PetscInt firstLocal = 0, endLocal = 0;
                    Check(MatGetOwnershipRange(impl.a.object, &firstLocal, &endLocal), "MatGetOwnershipRange");
                    for (PetscInt i = 0; i + firstLocal < endLocal; ++i) {
                        const PetscInt at = firstLocal + i;
                        const PetscInt from = impl.localStarts[static_cast<size_t>(i)];
                        Check(MatSetValues(impl.a.object, 1, &at, impl.localStarts[static_cast<size_t>(i) + 1] - from,
                                           impl.localColumns.data() + from, impl.localValues.data() + from, INSERT_VALUES),
                              "MatSetValues");
                    }
                    Check(MatAssemblyBegin(impl.a.object, MAT_FINAL_ASSEMBLY), "MatAssemblyBegin");
                    Check(MatAssemblyEnd(impl.a.object, MAT_FINAL_ASSEMBLY), "MatAssemblyEnd");
                }
                Check(KSPSetOperators(impl.ksp.object, impl.a.object, impl.a.object), "KSPSetOperators");
                Check(KSPSetTolerances(impl.ksp.object, control.tolerance, 0.0, PETSC_DEFAULT, control.maxIterations),
                      "KSPSetTolerances");
                Check(KSPSetUp(impl.ksp.object), "KSPSetUp");
                status.reusedSetup = true;
            } else {
                impl.Build(matrix, firstPressure, control.tolerance, control.maxIterations);
            }
            {
                // Each rank fills its own rows.
                const PetscInt own = static_cast<PetscInt>(impl.own.Count());
                PetscScalar* p = nullptr;
                Check(VecGetArray(impl.b.object, &p), "VecGetArray");
                if (impl.ranks == 1)
                    std::copy(rhs.begin(), rhs.end(), p);
                else
                    for (PetscInt i = 0; i < own; ++i) p[i] = rhs[static_cast<size_t>(impl.RowOfLocal(i))];
                Check(VecRestoreArray(impl.b.object, &p), "VecRestoreArray");
                Check(VecGetArray(impl.u.object, &p), "VecGetArray");
                for (PetscInt i = 0; i < own; ++i) {
                    const double v = x[static_cast<size_t>(impl.ranks == 1 ? i : impl.RowOfLocal(i))];
                    p[i] = std::isfinite(v) ? v : 0.0;
                }
                Check(VecRestoreArray(impl.u.object, &p), "VecRestoreArray");
            }
            status.setupSeconds = SecondsSince(setupStart);
            if (control.CancelRequested()) { cancelledNow(); return; }

            const Clock::time_point solveStart = Clock::now();
            Check(KSPSolve(impl.ksp.object, impl.b.object, impl.u.object), "KSPSolve");
            PetscInt iterations = 0;
            Check(KSPGetIterationNumber(impl.ksp.object, &iterations), "KSPGetIterationNumber");
            status.iterations = static_cast<int32_t>(iterations);
            if (control.cancelled) { cancelledNow(); return; }
            Check(MatMult(impl.a.object, impl.u.object, impl.r.object), "MatMult");
            Check(VecAYPX(impl.r.object, -1.0, impl.b.object), "VecAYPX");
            PetscReal residualNorm = 0;
            Check(VecNorm(impl.r.object, NORM_2, &residualNorm), "VecNorm");
            status.residual = static_cast<double>(residualNorm) / rhsNorm;

            // Every rank goes on with the whole solution.
            const Vec whole = GatheredToAll(impl.toAll.object, impl.u.object, impl.gathered.object);
            const PetscScalar* p = nullptr;
            Check(VecGetArrayRead(whole, &p), "VecGetArrayRead");
            if (impl.ranks == 1)
                std::copy(p, p + rows, x.begin());
            else
                for (PetscInt i = 0; i < rows; ++i) x[static_cast<size_t>(i)] = p[impl.petscOf[static_cast<size_t>(i)]];
            Check(VecRestoreArrayRead(whole, &p), "VecRestoreArrayRead");
            status.solveSeconds = SecondsSince(solveStart);
            status.ran = true;
            // A broken-down solve starts afresh next time.
            if (!std::isfinite(status.residual)) impl.Reset();
        } catch (const PetscFailure& failure) {
            status.message = failure.what();
            status.residual = std::numeric_limits<double>::quiet_NaN();
            status.ran = false;
            impl.Reset();
        }
    }();
    if (solving < StokesSolverRanks()) {
        double figures[] = {status.ran ? 1.0 : 0.0,  status.cancelled ? 1.0 : 0.0,  status.reusedSetup ? 1.0 : 0.0,
                            double(status.iterations), status.residual, status.setupSeconds, status.solveSeconds};
        ShareFromFirstRank(figures, std::size(figures), x);
        if (comm == MPI_COMM_NULL) {
            status.ran = figures[0] != 0.0;
            status.cancelled = figures[1] != 0.0;
            status.reusedSetup = figures[2] != 0.0;
            status.iterations = static_cast<int32_t>(figures[3]);
            status.residual = figures[4];
            status.setupSeconds = figures[5];
            status.solveSeconds = figures[6];
            if (status.cancelled) status.message = "Cancelled.";
            else if (!status.ran) status.message = "The linear solver failed on the first rank.";
        }
    }
    return status;
}

}  // namespace Flow3D
