#pragma once
// The linear solver of the 3D fill's saddle-point (Stokes) systems: FGMRES with a
// Schur-complement field split, multigrid on both blocks. The only file of the
// program that sees PETSc; everything here is plain records.
//
// Not thread-safe: one thread at a time (the solver thread of a fill) may call it.
// PETSc starts lazily on the first solve, on the calling thread, and stays up
// until the process ends. Never used in the mesh worker. Under mpiexec every rank
// runs the same calls on the same system; each solving rank assembles and keeps only its own
// share of the rows (StokesOwnRows) and every rank gets the whole solution back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Flow3D {

/// A square sparse matrix in compressed rows with 64-bit indices.
struct CsrMatrix {
    /// Number of rows (and columns).
    int64_t size = 0;
    /// size + 1 offsets into `columns` and `values`; rowStart[0] = 0.
    std::vector<int64_t> rowStart;
    /// Column of every stored entry, ascending within a row, no duplicates.
    std::vector<int64_t> columns;
    /// Value of every stored entry.
    std::vector<double> values;

    int64_t NonZeroCount() const { return rowStart.empty() ? 0 : rowStart.back(); }
};

/// What one solve did.
struct StokesSolveStatus {
    /// False when the system was refused or PETSc failed; `message` says why.
    bool ran = false;
    /// Outer FGMRES iterations.
    int32_t iterations = 0;
    /// Final true residual ||b - A x|| / ||b|| (0 for b = 0); NaN when it broke down.
    double residual = 0.0;
    /// Wall-clock seconds spent building the matrix and preconditioner, and iterating.
    double setupSeconds = 0.0;
    double solveSeconds = 0.0;
    /// The system had the pattern of the last solve: matrix and field split were kept and only
    /// refreshed with the new values.
    bool reusedSetup = false;
    /// The cancel check asked to stop (before or during the iterations); `ran` is false.
    bool cancelled = false;
    std::string message;
};

/// Solves A x = b for a velocity-pressure system whose unknowns are ordered
/// velocities first (three per node, x y z together), then every pressure.
class StokesSolver {
public:
    StokesSolver();
    ~StokesSolver();
    StokesSolver(const StokesSolver&) = delete;
    StokesSolver& operator=(const StokesSolver&) = delete;

    /// `firstPressure` is the first pressure unknown (a multiple of three); every
    /// unknown from it to the end belongs to the pressure block. `x` holds the
    /// initial guess on entry (resized with zeros when its size differs) and the
    /// solution on return. The relative tolerance is against ||b||; at most
    /// `maxIterations` iterations; a solve stopped by the cap still returns `ran`.
    /// A system with the pattern of the last one reuses its set-up. Only this rank's rows
    /// (StokesOwnRows) of `matrix` and `rhs` are read; the others may be left empty.
    StokesSolveStatus Solve(const CsrMatrix& matrix, const std::vector<double>& rhs, int64_t firstPressure,
                            double tolerance, int32_t maxIterations, std::vector<double>& x);

    /// Polled before the set-up and at every Krylov iteration; true stops the solve as
    /// cancelled. Runs on the solving thread.
    void SetCancelCheck(std::function<bool()> check);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// What one solve of a scalar system shared out by rows did.
struct RowShareSolveStatus {
    /// False when PETSc failed; `message` says why and `x` is left as it was.
    bool ran = false;
    int32_t iterations = 0;
    /// Final ||b - A x|| / ||b|| (0 for b = 0).
    double residual = 0.0;
    /// The matrix and vectors of the last solve were kept.
    bool reusedSetup = false;
    std::string message;
};

/// Solves square systems A x = b of `size` unknowns whose rows the ranks hold in runs, in rank
/// order: this rank holds rows [firstRow, firstRow + rowStart.size() - 1), compressed (`rowStart`
/// from 0, `columns` ascending in the whole system's numbering), and their right side.
/// BiCGSTAB with a diagonal preconditioner, from the whole guess in `x`, until ||b - A x|| <=
/// tolerance ||b|| or `maxIterations`; every rank gets the whole solution back in `x`. Collective:
/// every rank calls it with its own rows; the first StokesSolvingRanks(size) ranks solve and the
/// others hold no rows (SolvingRankShares). A system with the rows and pattern of the last one
/// keeps its matrix and vectors and only takes in the new values. Not thread-safe, like
/// StokesSolver.
class RowShareSolver {
public:
    RowShareSolver();
    ~RowShareSolver();
    RowShareSolver(const RowShareSolver&) = delete;
    RowShareSolver& operator=(const RowShareSolver&) = delete;

    RowShareSolveStatus Solve(int64_t size, int64_t firstRow, const std::vector<int>& rowStart,
                              const std::vector<int>& columns, const std::vector<double>& values,
                              const std::vector<double>& rhs, double tolerance, int32_t maxIterations,
                              std::vector<double>& x);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Starts PETSc now rather than at the first solve (a solver process started under mpiexec
/// needs its rank first). False with the reason when it cannot start.
bool StartStokesSolver(std::string& message);

/// This process's rank and the number of ranks solving together (0 and 1 without mpiexec, or
/// before PETSc started).
int StokesSolverRank();
int StokesSolverRanks();

/// The rows one rank holds: a run of the velocity block and a run of the pressure block, so that
/// every rank works on both blocks of the field split (a rank holding one block only sits idle
/// while the other block is solved).
struct StokesRows {
    int64_t velocityBegin = 0, velocityEnd = 0, pressureBegin = 0, pressureEnd = 0;
    bool Owns(int64_t row) const {
        return (row >= velocityBegin && row < velocityEnd) || (row >= pressureBegin && row < pressureEnd);
    }
    int64_t Count() const { return velocityEnd - velocityBegin + pressureEnd - pressureBegin; }
};

/// Unknowns per rank below which a system is solved by fewer ranks: each rank's exchanges in the
/// multigrid cycles then cost more than its share of the work saves, and far more on a machine
/// whose cores other programs keep busy (a waiting rank waits for the last one to get a core).
inline constexpr int64_t kUnknownsPerSolvingRank = 10000;

/// How many of the ranks, the first ones, solve a system of `size` unknowns: one per
/// kUnknownsPerSolvingRank (PLENVOX_SOLVER_UNKNOWNS_PER_RANK sets another count), at least one,
/// at most every rank and no more than the cores left free allowed at the last FollowFreeCores.
int StokesSolvingRanks(int64_t size);
/// The same rule for a system of `size` unknowns among `ranks` ranks, without a look at the run.
int SolvingRanksForUnknowns(double size, int ranks);

/// Collective, at the start of every time step on every rank: looks at the machine since the
/// last call (at least half a second ago) and lets only as many ranks solve as cores are left
/// free by other programs (the run's own use taken out). A rank waiting on a busy core holds
/// every exchange up, and every rank holds the whole problem, so the run shrinks to the ranks
/// that keep up. PLENVOX_SOLVER_FOLLOW_LOAD=0 keeps every rank solving.
void FollowFreeCores();

/// The rule: `cores` this run may use, `busyCores` busy among them, `runCores` of those the
/// run's own; at least one rank, at most `ranks`.
int SolvingRanksForFreeCores(int cores, double busyCores, double runCores, int ranks);

/// Whether the run's waiting ranks should nap, by the same figures: only while other programs
/// keep more than one of the cores the ranks would need busy. On a quiet machine a napping rank
/// wakes late to every exchange (the coarse plate on 8 ranks: 13.6 s yielding, 35-180 s napping).
bool RanksShouldNap(int cores, double busyCores, double runCores, int ranks);
/// Whether rank `rank` naps by those figures: only past the ranks the free cores hold. The first
/// ones solve on cores of their own, and naps in their exchanges only delay each other (the
/// coarse plate on 8 ranks beside 4 busy loops: 172 s with every rank napping, 37 s on one rank).
bool RankNaps(int rank, int cores, double busyCores, double runCores, int ranks);
/// The ranks, the first ones, that share a system of `size` unknowns among `ranks` ranks on
/// `cores` cores of which other programs keep `otherBusyCores` busy: every rank the free cores
/// allow when the ranks have the cores they need (RanksShouldNap says no), else one per
/// kUnknownsPerSolvingRank among those; a count set by hand always holds. StokesSolvingRanks
/// applies it to the last look at the machine, the run estimate to the look before the run.
int SolvingRanksBeside(double size, int ranks, int cores, double otherBusyCores);
/// Called by FollowFreeCores with RankNaps's answer for this rank; the solver program
/// switches its naps with it. Null (the default) for runs inside Plenvox.
void SetNapSwitch(void (*napSwitch)(bool nap));

/// The rows this rank holds of a system of `size` unknowns whose pressures start at
/// `firstPressure`: near-equal shares of either block among the solving ranks in rank order, the
/// velocity block cut at whole nodes; none on a rank past them. The whole system on one rank.
StokesRows StokesOwnRows(int64_t size, int64_t firstPressure);

/// The ranks, the first ones, that take shares of the per-step work at the last look at the
/// machine (every rank before it): WorkingRanksBeside.
int WorkingRanks();
/// Of `ranks` ranks on `cores` cores of which other programs keep `otherBusyCores` busy, those
/// that take shares of the per-step work: every rank while none naps (RanksShouldNap), else only
/// those the free cores hold, so that no rank waits for one that naps.
int WorkingRanksBeside(int ranks, int cores, double otherBusyCores);
/// Near-equal shares of `count` items among the working ranks in rank order: ranks + 1 offsets,
/// 0 first and `count` last; the ranks past them get none.
std::vector<int64_t> RankShares(int64_t count);
/// The same among the ranks that solve a system of `unknowns` unknowns (StokesSolvingRanks);
/// the ranks past them get none.
std::vector<int64_t> SolvingRankShares(int64_t count, int64_t unknowns);

/// Every rank's slice [offsets[r], offsets[r + 1]) of `values`, filled by rank r, copied to every
/// rank (offsets has ranks + 1 entries). Nothing to do on one rank.
void ShareSlicesAcrossRanks(std::vector<double>& values, const std::vector<int64_t>& offsets);

/// The largest `value` of the ranks with a share in `shares` (ranks + 1 offsets, as RankShares);
/// the value itself on one rank or when none has a share.
double MaxAcrossRanks(double value, const std::vector<int64_t>& shares);

/// Ends PETSc, and MPI with it, in a process about to exit: every rank of a solver process
/// calls it last. No solver may live or solve after it.
void StopStokesSolver();

/// True once PETSc has been started in this process.
bool StokesSolverStarted();

/// The largest stored-entry count a system may have (PETSc's index type).
int64_t StokesSolverMaxNonZeros();

}  // namespace Flow3D
