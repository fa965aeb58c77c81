#include "flow3d/FillSolverProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "flow3d/ChildProcess.h"
#include "flow3d/Fill3DSolver.h"
#include "flow3d/FillJobFile.h"
#include "flow3d/FreeResources.h"
#include "flow3d/MeshWorker.h"
#include "flow3d/MesherLoader.h"
#include "flow3d/PrivateFolder.h"
#include "flow3d/StokesSolver.h"

extern char** environ;

namespace Flow3D {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<unsigned> g_runCounter{0};

// s: how long the machine's load is looked at before the rank count is chosen.
constexpr double kBusySampleSeconds = 0.3;

void RemoveQuietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

// A cancel once the fill is whole asks the solver to stop where it is and send back what it has:
// this file beside the result file is the request, the first rank looks for it between packing
// steps.
std::filesystem::path CancelRequestPath(const std::filesystem::path& resultPath) {
    return resultPath.string() + ".cancel";
}

// s: how long a solver asked to stop in packing has to send its fill back before it is killed.
constexpr double kPackingStopSeconds = 60.0;

constexpr PrivateFolderWords kFillFolderWords{"3D solver's job folder", "start the analysis again"};

// Starts `arguments` in a process group of its own, so a cancel reaches mpiexec and every rank
// at once, with `extra` added to the environment.
pid_t StartGroup(const std::vector<std::string>& arguments, const std::vector<std::string>& extra) {
    std::vector<std::string> env = extra;
    // A process that ran PETSc itself is an MPI singleton whose job variables would make
    // mpiexec believe it runs inside that job.
    const char* const kJobPrefixes[] = {"OMPI_", "PMIX_", "OPAL_", "ORTE_", "PMI_"};
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        bool job = false;
        for (const char* prefix : kJobPrefixes) job = job || entry.rfind(prefix, 0) == 0;
        if (!job) env.push_back(entry);
    }
    return StartChildProcess(arguments, &env, true);
}

std::string EndReason(int status) {
    char text[64];
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        std::snprintf(text, sizeof text, "signal %d, exit code 0x%08X", sig, 128u + static_cast<unsigned>(sig));
    } else {
        std::snprintf(text, sizeof text, "exit code 0x%08X", static_cast<unsigned>(WEXITSTATUS(status)));
    }
    return text;
}

}  // namespace

std::filesystem::path FillJobDirectory() {
    // Made as the meshing folder is: each folder once the one holding it passed.
    const std::filesystem::path dir = UserJobFolderPath("fill");
    PrivateFolder folder;
    std::string error;
    folder.Open(dir, true, error, kFillFolderWords);
    return dir;
}

namespace {

// The ranks asked for, or set in $PLENVOX_SOLVER_RANKS; 0 for neither.
int FixedRanks(int requested) {
    if (requested > 0) return requested;
    if (const char* env = std::getenv("PLENVOX_SOLVER_RANKS")) {
        const int n = std::atoi(env);
        if (n > 0) return n;
    }
    return 0;
}

}  // namespace

int FillSolverRanks(int requested, size_t tetCount) {
    if (const int fixed = FixedRanks(requested)) return fixed;
    // A mesh too small for a second rank needs no look at the machine.
    if (tetCount < 2 * kTetsPerRank) return 1;
    return FillSolverRanks(requested, tetCount, SampleCores());
}

double CoreSample::BusyShare() const { return std::clamp(busy / double(std::max(cores, 1)), 0.0, 1.0); }

CoreSample SampleCores() {
    CoreSample s;
    s.cores = std::max(1, static_cast<int>(AllowedCpus().size()));
    s.busy = CoresBusyBesideUs(kBusySampleSeconds);
    return s;
}

int FillSolverRanks(int requested, size_t tetCount, const CoreSample& sample) {
    if (const int fixed = FixedRanks(requested)) return fixed;
    return RanksForCores(sample.cores, sample.busy, tetCount);
}

int RanksForCores(int cores, double busyCores, size_t tetCount) {
    // Every free core up to 8: on a quiet 8-core machine the 193k-tet plate fills, packs and
    // cools in 62 s on 8 ranks, 81 s on 4 and 145 s on 2. A core another program keeps busy
    // would hold every exchange up to its share of that core.
    const double free = double(std::max(cores, 1)) - std::max(0.0, busyCores);
    const size_t byCores = static_cast<size_t>(std::clamp(std::lround(free), 1L, 8L));
    // Below a few ten thousand tets per rank the exchanges cost more than the shared work.
    return static_cast<int>(std::clamp<size_t>(tetCount / kTetsPerRank, 1, byCores));
}

std::filesystem::path FindMpiexec(const FillSolverLaunch& launch) {
    if (!launch.mpiexec.empty()) return ::access(launch.mpiexec.c_str(), X_OK) == 0 ? launch.mpiexec : std::filesystem::path();
    const char* path = std::getenv("PATH");
    const std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size()) {
        const size_t end = all.find(':', start);
        const std::filesystem::path candidate = std::filesystem::path(all.substr(start, end - start)) / "mpiexec";
        if (!candidate.parent_path().empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

Fill3DResult& SolveFill3DOnRanks(Fill3DResult& result, const VolumeMesh& mesh, const std::vector<int32_t>& neighbours,
                                 const VolumeBoundaryTags& tags, const FillSetup& setup,
                                 const FillSolverLaunch& launch, FillSolverRun* run) {
    FillSolverRun local;
    FillSolverRun& info = run ? *run : local;
    info = FillSolverRun{};
    auto inProcess = [&](const std::string& why) -> Fill3DResult& {
        info.note = why;
        if (setup.ranksChosen) setup.ranksChosen(1);
        return SolveFill3D(result, mesh, neighbours, tags, setup);
    };
    const std::filesystem::path mpiexec = FindMpiexec(launch);
    if (mpiexec.empty()) return inProcess("mpiexec was not found");
    std::filesystem::path program = launch.program;
    std::string error;
    if (program.empty()) {
        const std::filesystem::path self = ExecutablePath(error);
        if (!self.empty()) program = self.parent_path() / kFillSolverProgram;
    }
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) return inProcess("the solver program was not found");
    if (!(setup.viscosityLawTemperature > 0.0)) return inProcess("the melt has no viscosity law to hand over");

    const int ranks = setup.startCores > 0 ? FillSolverRanks(launch.ranks, mesh.TetCount(),
                                                             CoreSample{setup.startCores, setup.startBusyCores})
                                           : FillSolverRanks(launch.ranks, mesh.TetCount());
    if (ranks == 1 && launch.ranks != 1) return inProcess("one rank is enough for this mesh");

    const Clock::time_point start = Clock::now();
    // Another user's folder, or a link to one, would take the mesh and could hand back forged
    // results: the folder is opened once, checked from "/" down, and reached through that alone.
    PrivateFolder folder;
    const bool userFolder = launch.jobDirectory.empty();
    if (!folder.Open(userFolder ? UserJobFolderPath("fill") : launch.jobDirectory, userFolder, error, kFillFolderWords)) {
        info.folderRefused = true;
        return inProcess(error);
    }
    char name[64];
    std::snprintf(name, sizeof name, "fill-%lu-%u", static_cast<unsigned long>(::getpid()), ++g_runCounter);
    const std::filesystem::path job = folder.Path(std::string(name) + ".in");
    const std::filesystem::path out = folder.Path(std::string(name) + ".out");
    const std::filesystem::path progress = folder.Path(std::string(name) + ".progress");
    const std::filesystem::path shownJob = folder.Shown(std::string(name) + ".in");
    RemoveQuietly(out);
    RemoveQuietly(progress);
    result = Fill3DResult{};
    const RunToken token = RunToken::Fresh();
    if (!WriteFillJobFile(job, mesh, neighbours, tags, setup, error, token)) {
        RemoveQuietly(job);
        return inProcess(error);
    }

    // Root may run it (CI, containers); more ranks than cores are allowed; no ptrace between
    // processes in containers. Ranks are not pinned: on a desktop shared with other programs a
    // rank pinned to a busy core holds every other rank up at each exchange.
    const std::vector<std::string> arguments = {mpiexec.string(), "-n", std::to_string(ranks), "--oversubscribe",
                                                "--bind-to", "none",
                                                "--mca", "btl_vader_single_copy_mechanism", "none",
                                                "--mca", "mpi_yield_when_idle", "1", program.string(), job.string(), out.string(),
                                                progress.string()};
    const pid_t child = StartGroup(arguments, {"OMPI_ALLOW_RUN_AS_ROOT=1", "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1",
                                               "OMP_WAIT_POLICY=passive", "OMP_NUM_THREADS=1",
                                               "OPENBLAS_NUM_THREADS=1"});
    if (child <= 0) {
        RemoveQuietly(job);
        return inProcess("mpiexec could not be started");
    }
    info.inProcess = false;
    info.ranks = ranks;
    if (setup.ranksChosen) setup.ranksChosen(ranks);

    bool cancelled = false, stopping = false;
    Clock::time_point stopAsked{};
    const std::filesystem::path cancelRequest = CancelRequestPath(out);
    RemoveQuietly(cancelRequest);
    double lastFraction = -1.0, lastTime = -1.0;
    const int status = WaitForChild(child, [&] {
        if (cancelled) return;
        if (stopping) {
            if (std::chrono::duration<double>(Clock::now() - stopAsked).count() < kPackingStopSeconds) return;
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            cancelled = true;
            return;
        }
        double fraction = 0.0, time = 0.0, work = 0.0;
        int64_t solves = 0;
        bool keepGoing = true;
        if (ReadFillProgressFile(progress, fraction, time, work, solves) &&
            (fraction != lastFraction || time != lastTime)) {
            lastFraction = fraction;
            lastTime = time;
            if (setup.solverWork) setup.solverWork(work, solves);
            if (setup.progress) keepGoing = setup.progress(fraction, time);
        }
        if (!keepGoing || (setup.cancelRequested && setup.cancelRequested())) {
            // Past half the progress the fill is whole and packing runs: it is worth keeping.
            if (setup.pack.enabled && lastFraction > 0.5) {
                std::FILE* f = std::fopen(cancelRequest.c_str(), "w");
                if (f != nullptr) {
                    std::fclose(f);
                    stopping = true;
                    stopAsked = Clock::now();
                    return;
                }
            }
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            cancelled = true;
        }
    });
    // Ranks that outlived mpiexec go with their group.
    ::kill(-child, SIGKILL);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    RemoveQuietly(progress);
    RemoveQuietly(cancelRequest);
    if (stopping && !cancelled) {
        // The solver stopped at a packing step and sent back its whole fill, marked as cancelled
        // (or it had just finished).
        RunToken back;
        if (ReadFillResultFile(out, result, error, &back) && back == token) {
            RemoveQuietly(job);
            RemoveQuietly(out);
            result.totalSeconds = seconds;
            return result;
        }
        cancelled = true;
    }
    if (cancelled) {
        RemoveQuietly(job);
        RemoveQuietly(out);
        result = Fill3DResult{};
        result.cancelled = true;
        result.message = "Cancelled.";
        result.totalSeconds = seconds;
        return result;
    }
    // Only a solver that ended well hands back this run's result: a result file left from another
    // run (or planted under this run's name) carries another token.
    RunToken back;
    const bool ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool read = ReadFillResultFile(out, result, error, &back);
    const bool ours = read && back == token;
    if (!ended || !ours) {
        // What went wrong, when the solver's own result says it.
        const std::string why =
            ours && !result.completed && !result.message.empty() ? "\n\n" + result.message : std::string();
        result = Fill3DResult{};
        result.message = std::string(ended && read ? "The solver process left a result that is not this run's ("
                                                   : "The solver process stopped unexpectedly (") +
                         EndReason(status) + ")." + why + "\n\nIts input was kept for diagnosis:\n" + shownJob.string();
        info.note = result.message;
        RemoveQuietly(out);
        return result;
    }
    // A kept job can be run again by hand, or on a cluster.
    const char* keep = std::getenv("PLENVOX_KEEP_FILL_JOBS");
    if (!(keep && keep[0] == '1')) RemoveQuietly(job);
    RemoveQuietly(out);
    result.totalSeconds = seconds;
    return result;
}

int RunFillSolverMain(const std::filesystem::path& jobPath, const std::filesystem::path& resultPath,
                      const std::filesystem::path& progressPath) {
    // A rank dies with the mpiexec that started it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string error;
    if (!StartStokesSolver(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 12;
    }
    const bool lead = StokesSolverRank() == 0;
    FillJob job;
    Fill3DResult result;
    int code = 0;
    RunToken token;
    // Outlives the solve that calls the progress report below.
    Clock::time_point last{};
    double solved = 0.0;
    int64_t solves = 0;
    if (!ReadFillJobFile(jobPath, job, error, &token)) {
        result.message = error;
        code = 11;
    } else {
        if (lead && !progressPath.empty()) {
            job.setup.solverWork = [&](double work, int64_t count) {
                solved = work;
                solves = count;
            };
            const std::filesystem::path cancelRequest = CancelRequestPath(resultPath);
            job.setup.progress = [&, cancelRequest](double fraction, double time) {
                // A few reports a second are enough for the caller's dialog.
                const Clock::time_point now = Clock::now();
                if (now - last > std::chrono::milliseconds(100) || fraction >= 1.0) {
                    WriteFillProgressFile(progressPath, fraction, time, solved, solves);
                    last = now;
                }
                // Heard in packing only, where every rank leaves at the same step (during the fill
                // the caller kills the run instead).
                struct stat st;
                return !(fraction > 0.5 && ::stat(cancelRequest.c_str(), &st) == 0);
            };
        }
        SolveFill3D(result, job.mesh, job.mesh.neighbours, job.tags, job.setup);
    }
    if (lead && !WriteFillResultFile(resultPath, result, error, token)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        code = 11;
    }
    StopStokesSolver();
    return code;
}

}  // namespace Flow3D
