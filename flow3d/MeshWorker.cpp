/*
 * Runs a tet meshing job in a child process, so a crash of the mesher ends the child and leaves
 * the caller running. RunMeshWorker writes the surface and parameters to a job file, starts the
 * program again in worker mode and waits, while RunMeshWorkerMain, in that child, reads the job,
 * meshes it and writes a result file. The two sides share only those files, the exit status and a
 * token that travels out with the job and must come back with the result. The order matters:
 * cancellation is judged before a missing result, and a result's token and exit status before its
 * mesh is accepted.
 */
#include "flow3d/MeshWorker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "flow3d/ChildProcess.h"
#include "flow3d/FreeResources.h"
#include "flow3d/MesherLoader.h"
#include "geometry/AtomicFile.h"


namespace {

// Atomic, so concurrent callers in one process still draw different numbers; the process id in the
// name separates processes.
std::atomic<unsigned> g_jobCounter{0};

// The error_code overload does not throw, so a file that is already gone or cannot be removed
// never disturbs the outcome being reported.
void RemoveQuietly(const std::filesystem::path& p) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
}

// Returns null for a signal without a text here; CrashMessage then prints its number instead.
const char* SignalReason(int sig) {
    switch (sig) {
        case SIGSEGV: return "segmentation fault";
        case SIGABRT: return "abort";
        case SIGKILL: return "killed - possibly out of memory";
        case SIGBUS: return "bus error";
        case SIGFPE: return "floating-point exception";
        case SIGILL: return "illegal instruction";
        case SIGTERM: return "terminated";
        default: return nullptr;
    }
}

// A signal takes the place of the exit code in the user's text: the reason names it and
// the code is the shell's 128 + signal number.
std::string CrashMessage(int status, const std::filesystem::path& jobPath, bool foreignResult = false) {
    char reason[48];
    unsigned code = 0;
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        const char* name = SignalReason(sig);
        if (name != nullptr) {
            std::snprintf(reason, sizeof(reason), "%s", name);
        } else {
            std::snprintf(reason, sizeof(reason), "signal %d", sig);
        }
        // SIGSEGV, signal 11 on Linux, gives 139, shown as 0x0000008B.
        code = 128u + static_cast<unsigned>(sig);
    } else {
        std::snprintf(reason, sizeof(reason), "%s",
                      foreignResult ? "left a result that is not this job's" : "exited without writing a result");
        code = static_cast<unsigned>(WEXITSTATUS(status));
    }
    char text[160];
    std::snprintf(text, sizeof(text), "The meshing worker stopped unexpectedly (%s, exit code 0x%08X).", reason, code);
    return std::string(text) + "\n\nIts input was kept for diagnosis:\n" + jobPath.string();
}

// Starts `exe --mesh-worker job result` without a shell. Returns the child's pid,
// or -1 when it could not be started (exec failures are reported back through a pipe).
pid_t StartWorker(const std::filesystem::path& exe, const std::filesystem::path& job,
                  const std::filesystem::path& result, double memoryLimit) {
    return StartChildProcess({exe.string(), "--mesh-worker", job.string(), result.string()}, nullptr, false,
                             memoryLimit);
}

}  // namespace

int RunMeshWorkerMain(const std::filesystem::path& jobPath, const std::filesystem::path& resultPath) {
    // The result would replace the job it came from.
    std::error_code ec;
    // Comparing the normalized absolute paths works even when the result does not exist yet;
    // equivalent() also catches two different names for one existing file, such as a link.
    if (std::filesystem::absolute(jobPath, ec).lexically_normal() ==
            std::filesystem::absolute(resultPath, ec).lexically_normal() ||
        std::filesystem::equivalent(jobPath, resultPath, ec)) {
        std::fprintf(stderr, "%s\n", "The mesh result path is the job file itself.");
        return 11;
    }
    MeshJobResult result;
    MeshSurface surface;
    MeshJobParams params;
    std::string error;
    RunToken token;
    // A job that cannot be read still produces a result file, with code 11 and the reason, so the
    // caller can show that text instead of reporting a crash. The token read here goes back
    // unchanged in the result.
    if (ReadMeshJobFile(jobPath, surface, params, error, &token)) {
        RunTetMesherInProcess(surface, params, result);
    } else {
        result.code = 11;
        result.message = error;
    }
    if (!WriteMeshResultFile(resultPath, result, error, token)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 11;
    }
    // The exit code repeats the code in the result file; the caller accepts a mesh only when both
    // are 0.
    return result.code;
}

std::filesystem::path GetMeshJobDirectory() {
    // Surfaces of the user's designs: made private to the user, each folder only once the one
    // holding it passed (never through a link left there).
    const std::filesystem::path dir = UserJobFolderPath("mesh");
    PrivateFolder folder;
    std::string error;
    // The outcome is dropped on purpose: the path is returned either way, and RunMeshWorker opens
    // the folder again and reports a refusal.
    folder.Open(dir, true, error);
    return dir;
}

std::string NextMeshJobName() {
    const unsigned n = ++g_jobCounter;
    char name[64];
    std::snprintf(name, sizeof(name), "job-%lu-%u", static_cast<unsigned long>(::getpid()), n);
    return name;
}

MeshWorkerResult RunMeshWorker(const MeshSurface& surface, const MeshJobParams& params,
                               const MeshWorkerLaunch& launch) {
    MeshWorkerResult out;
    const auto start = std::chrono::steady_clock::now();
    // Opened once, checked from "/" down; the job and its result are reached through it alone.
    PrivateFolder folder;
    std::string unsafe;
    const bool ours = launch.jobDirectory.empty();
    // A refused folder ends the run before any file is written or process started, with the
    // folder's own explanation as the message.
    if (!folder.Open(ours ? UserJobFolderPath("mesh") : launch.jobDirectory, ours, unsafe)) {
        out.status = MeshWorkerStatus::LaunchFailed;
        out.message = unsafe;
        return out;
    }
    const std::string name = NextMeshJobName();
    const std::filesystem::path jobPath = folder.Path(name + ".in");
    const std::filesystem::path resultPath = folder.Path(name + ".out");
    // Path() names are for reading and writing, Shown() names are for the texts the user sees.
    const std::filesystem::path shownJob = folder.Shown(name + ".in");
    // Process ids are reused, so an earlier run may have left a result under this name. It must
    // go, because the mere presence of the file later counts as the worker having written one.
    RemoveQuietly(resultPath);

    std::string error;
    const RunToken token = RunToken::Fresh();
    if (!WriteMeshJobFile(jobPath, surface, params, error, token)) {
        out.status = MeshWorkerStatus::LaunchFailed;
        out.message = error + "\n\n" + shownJob.string();
        return out;
    }

    std::filesystem::path exe = launch.executable;
    if (exe.empty()) exe = ExecutablePath(error);
    double memoryLimit = launch.memoryLimit;
    // The negated test also sends NaN to the automatic limit. With 200 MB free the floor applies,
    // giving 512 + 2048 = 2560 MB; with 8 GB free the limit is 10 GB. A negative amount of free
    // memory yields 0.
    if (!(memoryLimit > 0.0)) {
        const double free = Flow3D::AvailableMemoryBytes();
        memoryLimit = free < 0.0 ? 0.0 : std::max(free, kLeastMeshMemory) + kWorkerStartData;
    }
    // An executable that could not be located becomes -1 here and shares the failure path of a
    // failed start.
    const pid_t child = exe.empty() ? -1 : StartWorker(exe, jobPath, resultPath, memoryLimit);
    if (child <= 0) {
        RemoveQuietly(jobPath);
        out.status = MeshWorkerStatus::LaunchFailed;
        out.message = "Couldn't start the meshing worker (" + exe.string() + ").";
        return out;
    }

    bool cancelled = false;
    const int status = WaitForChild(child, [&] {
        // Once cancelled, the flag stops further calls of pulse and a second kill. The wait still
        // goes on until the child has ended, so its status is collected.
        if (!cancelled && launch.pulse && !launch.pulse(std::string())) {
            // Only our child: the mesher's own helper follows it through its death signal.
            ::kill(child, SIGKILL);
            launch.pulse("Stopping...");
            cancelled = true;
        }
    });
    out.totalSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (WIFSIGNALED(status)) {
        out.signal = WTERMSIG(status);
        out.exitCode = 128u + static_cast<uint32_t>(out.signal);
    } else if (WIFEXITED(status)) {
        out.exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
    }

    // Tested before anything else about the outcome: the SIGKILL sent above would otherwise read
    // as a crash. A result finished just before the kill is discarded too.
    if (cancelled) {
        out.status = MeshWorkerStatus::Cancelled;
        RemoveQuietly(jobPath);
        RemoveQuietly(resultPath);
        RemoveStaleTemporaries(resultPath.string());
        return out;
    }
    std::error_code ec;
    // No result means the worker ended before writing one. The job file stays on disk, since the
    // message points the user to it.
    if (!std::filesystem::is_regular_file(resultPath, ec)) {
        out.status = MeshWorkerStatus::WorkerCrashed;
        out.message = CrashMessage(status, shownJob);
        return out;
    }
    RunToken back;
    if (!ReadMeshResultFile(resultPath, out.job, error, &back)) {
        out.status = MeshWorkerStatus::MesherFailed;
        out.message = error;
    } else if (!(back == token) || (out.job.code == 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))) {
        // Another run's result, or a mesh from a worker that did not end well: not this job's.
        out.job = MeshJobResult{};
        // Reached for a foreign token, or for code 0 without a clean exit 0. The job data was just
        // reset so no mesh from it reaches the caller, and returning here skips the removals
        // below, which keeps the job file.
        out.status = MeshWorkerStatus::WorkerCrashed;
        out.message = CrashMessage(status, shownJob, true);
        return out;
    } else if (out.job.code != 0) {
        out.status = MeshWorkerStatus::MesherFailed;
        out.message = out.job.message;
    } else {
        out.status = MeshWorkerStatus::Ok;
    }
    // Reached after success and after a failure the mesher or the result reader explained; both
    // crash outcomes have returned above with their job kept.
    RemoveQuietly(jobPath);
    RemoveQuietly(resultPath);
    return out;
}
