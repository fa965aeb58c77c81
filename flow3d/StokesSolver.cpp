#include "flow3d/StokesSolver.h"

#include <petscksp.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <limits>
#include <mutex>
#include <stdexcept>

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
    ~Owned() {
        if (object) Destroy(&object);
    }
};
using OwnedMat = Owned<Mat, MatDestroy>;
using OwnedVec = Owned<Vec, VecDestroy>;
using OwnedIS = Owned<IS, ISDestroy>;
using OwnedKSP = Owned<KSP, KSPDestroy>;
using OwnedOptions = Owned<PetscOptions, PetscOptionsDestroy>;

std::mutex startMutex;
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
    return true;
}

}  // namespace

struct StokesSolver::Impl {
    // Sequential now; a node-wise partition over several processes starts here.
    MPI_Comm comm = PETSC_COMM_SELF;
};

StokesSolver::StokesSolver() : impl_(std::make_unique<Impl>()) {}
StokesSolver::~StokesSolver() = default;

bool StokesSolverStarted() {
    std::lock_guard<std::mutex> lock(startMutex);
    return started;
}

int64_t StokesSolverMaxNonZeros() { return static_cast<int64_t>(std::numeric_limits<PetscInt>::max()); }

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

    double rhsNorm = 0.0;
    for (double v : rhs) rhsNorm += v * v;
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

    try {
        const MPI_Comm comm = impl_->comm;
        const PetscInt rows = static_cast<PetscInt>(n);

        std::vector<PetscInt> rowStart(matrix.rowStart.begin(), matrix.rowStart.end());
        std::vector<PetscInt> columns(matrix.columns.begin(), matrix.columns.end());
        OwnedMat a;
        Check(MatCreate(comm, &a.object), "MatCreate");
        Check(MatSetSizes(a.object, rows, rows, rows, rows), "MatSetSizes");
        Check(MatSetType(a.object, MATSEQAIJ), "MatSetType");
        Check(MatSeqAIJSetPreallocationCSR(a.object, rowStart.data(), columns.data(), matrix.values.data()),
              "MatSeqAIJSetPreallocationCSR");
        std::vector<PetscInt>().swap(rowStart);
        std::vector<PetscInt>().swap(columns);

        OwnedVec b, u, r;
        Check(VecCreateSeq(comm, rows, &b.object), "VecCreateSeq");
        Check(VecDuplicate(b.object, &u.object), "VecDuplicate");
        Check(VecDuplicate(b.object, &r.object), "VecDuplicate");
        {
            PetscScalar* p = nullptr;
            Check(VecGetArray(b.object, &p), "VecGetArray");
            for (int64_t i = 0; i < n; ++i) p[i] = rhs[static_cast<size_t>(i)];
            Check(VecRestoreArray(b.object, &p), "VecRestoreArray");
            Check(VecGetArray(u.object, &p), "VecGetArray");
            for (int64_t i = 0; i < n; ++i) p[i] = std::isfinite(x[static_cast<size_t>(i)]) ? x[static_cast<size_t>(i)] : 0.0;
            Check(VecRestoreArray(u.object, &p), "VecRestoreArray");
        }

        OwnedOptions amgOptions;  // outlives the preconditioner that points at it
        OwnedKSP ksp;
        Check(KSPCreate(comm, &ksp.object), "KSPCreate");
        // A private prefix keeps stray options of other PETSc users away from ours.
        Check(KSPSetOptionsPrefix(ksp.object, "plenvox_stokes_"), "KSPSetOptionsPrefix");
        Check(KSPSetOperators(ksp.object, a.object, a.object), "KSPSetOperators");
        Check(KSPSetType(ksp.object, KSPFGMRES), "KSPSetType");
        Check(KSPGMRESSetRestart(ksp.object, 60), "KSPGMRESSetRestart");
        Check(KSPSetTolerances(ksp.object, tolerance > 0 ? tolerance : 1e-6, 0.0, PETSC_DEFAULT,
                               static_cast<PetscInt>(maxIterations > 0 ? maxIterations : 1)),
              "KSPSetTolerances");
        Check(KSPConvergedDefaultSetUMIRNorm(ksp.object), "KSPConvergedDefaultSetUMIRNorm");
        Check(KSPSetInitialGuessNonzero(ksp.object, PETSC_TRUE), "KSPSetInitialGuessNonzero");

        PC pc = nullptr;
        Check(KSPGetPC(ksp.object, &pc), "KSPGetPC");
        OwnedIS velocityIs, pressureIs;
        PC schurPc = nullptr;
        const bool split = firstPressure > 0 && firstPressure < n;
        if (split) {
            Check(ISCreateStride(comm, static_cast<PetscInt>(firstPressure), 0, 1, &velocityIs.object), "ISCreateStride");
            Check(ISSetBlockSize(velocityIs.object, 3), "ISSetBlockSize");
            Check(ISCreateStride(comm, static_cast<PetscInt>(n - firstPressure), static_cast<PetscInt>(firstPressure), 1,
                                 &pressureIs.object),
                  "ISCreateStride");
            Check(PCSetType(pc, PCFIELDSPLIT), "PCSetType");
            Check(PCFieldSplitSetIS(pc, "0", velocityIs.object), "PCFieldSplitSetIS");
            Check(PCFieldSplitSetIS(pc, "1", pressureIs.object), "PCFieldSplitSetIS");
            Check(PCFieldSplitSetType(pc, PC_COMPOSITE_SCHUR), "PCFieldSplitSetType");
            Check(PCFieldSplitSetSchurFactType(pc, PC_FIELDSPLIT_SCHUR_FACT_FULL), "PCFieldSplitSetSchurFactType");
            Check(PCFieldSplitSetSchurPre(pc, PC_FIELDSPLIT_SCHUR_PRE_SELFP, nullptr), "PCFieldSplitSetSchurPre");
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
            Check(PCSetType(velocityPc, PCGAMG), "PCSetType");
            Check(KSPSetType(schurKsp, KSPPREONLY), "KSPSetType");
            Check(KSPGetPC(schurKsp, &schurPc), "KSPGetPC");
        } else {
            // Only pressures (the last wall nodes of a fill) or only velocities: one block.
            if (firstPressure == 0) {
                schurPc = pc;
            } else {
                Check(PCSetType(pc, PCGAMG), "PCSetType");
            }
        }
        if (schurPc) {
            // BoomerAMG's coarsening settings exist only as options: a private
            // options set applied to this preconditioner alone.
            Check(PCSetType(schurPc, PCHYPRE), "PCSetType");
            Check(PCHYPRESetType(schurPc, "boomeramg"), "PCHYPRESetType");
            const char* prefix = nullptr;
            Check(PCGetOptionsPrefix(schurPc, &prefix), "PCGetOptionsPrefix");
            const std::string lead = std::string("-") + (prefix ? prefix : "") + "pc_hypre_boomeramg_";
            Check(PetscOptionsCreate(&amgOptions.object), "PetscOptionsCreate");
            const char* settings[][2] = {
                {"coarsen_type", "HMIS"}, {"interp_type", "ext+i"}, {"strong_threshold", "0.5"}, {"agg_nl", "1"}};
            for (const auto& s : settings)
                Check(PetscOptionsSetValue(amgOptions.object, (lead + s[0]).c_str(), s[1]), "PetscOptionsSetValue");
            Check(PetscObjectSetOptions(reinterpret_cast<PetscObject>(schurPc), amgOptions.object),
                  "PetscObjectSetOptions");
            Check(PCSetFromOptions(schurPc), "PCSetFromOptions");
        }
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
        status.setupSeconds = SecondsSince(setupStart);

        const Clock::time_point solveStart = Clock::now();
        Check(KSPSolve(ksp.object, b.object, u.object), "KSPSolve");
        PetscInt iterations = 0;
        Check(KSPGetIterationNumber(ksp.object, &iterations), "KSPGetIterationNumber");
        status.iterations = static_cast<int32_t>(iterations);

        Check(MatMult(a.object, u.object, r.object), "MatMult");
        Check(VecAYPX(r.object, -1.0, b.object), "VecAYPX");
        PetscReal residualNorm = 0;
        Check(VecNorm(r.object, NORM_2, &residualNorm), "VecNorm");
        status.residual = static_cast<double>(residualNorm) / rhsNorm;

        const PetscScalar* p = nullptr;
        Check(VecGetArrayRead(u.object, &p), "VecGetArrayRead");
        for (int64_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = p[i];
        Check(VecRestoreArrayRead(u.object, &p), "VecRestoreArrayRead");
        status.solveSeconds = SecondsSince(solveStart);
        status.ran = true;
    } catch (const PetscFailure& failure) {
        status.message = failure.what();
        status.residual = std::numeric_limits<double>::quiet_NaN();
        status.ran = false;
    }
    return status;
}

}  // namespace Flow3D
