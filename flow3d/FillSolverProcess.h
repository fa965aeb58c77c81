#pragma once
// The 3D fill, packing and cooling in a solver process started under mpiexec with N ranks: every
// rank reads the same job and runs the same driver on the whole mesh; each assembles and solves
// its own rows, updates its share of the nodes and tets and gets the others' shares back, and
// rank 0 reports progress and writes the result. The caller's side writes the
// job, starts mpiexec, relays progress and cancel, and reads the result back; without mpiexec (or
// without a viscosity law to hand over) the fill runs in this process on one rank.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "flow3d/Fill3DRecords.h"
#include "flow3d/TetMesh.h"

namespace Flow3D {

/// Name of the solver program, installed beside the main program.
inline constexpr const char* kFillSolverProgram = "plenvox-fill-solver";

/// How a run is handed to the solver process.
struct FillSolverLaunch {
    /// The solver program; empty for kFillSolverProgram beside this executable.
    std::filesystem::path program;
    /// mpiexec to start it with; empty to look for "mpiexec" on PATH.
    std::filesystem::path mpiexec;
    /// Folder of the job, result and progress files; empty for FillJobDirectory(). A folder
    /// that fails CheckPrivateFolder is not used: the fill then runs in this process.
    std::filesystem::path jobDirectory;
    /// Ranks; 0 for the default (see FillSolverRanks).
    int ranks = 0;
};

/// Tets per rank below which another rank does not pay.
inline constexpr size_t kTetsPerRank = 20000;

/// The rank count a run uses: `requested` when > 0, else $PLENVOX_SOLVER_RANKS when set to a
/// positive number, else RanksForCores of this process's cores and the cores other programs keep
/// busy as it starts (CoresBusyBesideUs). A run of one rank stays in this process unless one rank
/// was asked for.
int FillSolverRanks(int requested, size_t tetCount);
/// The cores a run may use, and how many of them other programs kept busy over a short look.
struct CoreSample {
    int cores = 1;
    double busy = 0.0;
    /// busy / cores, 0 to 1.
    double BusyShare() const;
};
CoreSample SampleCores();
/// FillSolverRanks on cores sampled before (a question and the run it asks about alike).
int FillSolverRanks(int requested, size_t tetCount, const CoreSample& sample);
/// Every free core (`cores` less `busyCores`, rounded), at least 1 and at most 8, and no more than
/// one per kTetsPerRank tets.
int RanksForCores(int cores, double busyCores, size_t tetCount);

/// "Plenvox/fill" beside the mesh jobs, made with mode 0700 when missing (as PrivateFolder::Open).
std::filesystem::path FillJobDirectory();

/// The mpiexec a launch would use, empty when none is found.
std::filesystem::path FindMpiexec(const FillSolverLaunch& launch);

/// How the last run went, for reports and tests.
struct FillSolverRun {
    /// Ranks that solved; 1 for an in-process run.
    int ranks = 1;
    bool inProcess = true;
    /// Why an in-process run was chosen, or what went wrong with the process (empty when fine).
    std::string note;
    /// The job folder was refused (`note` names it and why): the user must hear of it.
    bool folderRefused = false;
};

/// Runs the fill like SolveFill3D, in the solver process when it can. setup.progress and
/// setup.cancelRequested are honoured on the calling thread (polled every 50 ms while the
/// process runs; a cancel kills it at once). A crashed process says so in the result's message,
/// and its job file is kept for diagnosis.
Fill3DResult& SolveFill3DOnRanks(Fill3DResult& result, const VolumeMesh& mesh, const std::vector<int32_t>& neighbours,
                                 const VolumeBoundaryTags& tags, const FillSetup& setup,
                                 const FillSolverLaunch& launch = {}, FillSolverRun* run = nullptr);

/// The solver program's main on every rank: reads the job, runs the fill, rank 0 rewrites the
/// progress file as it goes and writes the result. Exit codes: 0 result written, 11 job or result
/// file failed, 12 the linear solver could not start.
int RunFillSolverMain(const std::filesystem::path& jobPath, const std::filesystem::path& resultPath,
                      const std::filesystem::path& progressPath);

}  // namespace Flow3D
