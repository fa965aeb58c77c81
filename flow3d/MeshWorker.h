#pragma once
// Tet meshing in a child process of the program: the worker side that runs one
// job, and the caller side that writes the job, starts the worker, waits for it
// (cancellable) and classifies the outcome.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "flow3d/MeshJobFile.h"
#include "flow3d/PrivateFolder.h"
#include "flow3d/TetMesh.h"

enum class MeshWorkerStatus : int {
    Ok = 0,
    MesherFailed = 1,
    Cancelled = 2,
    WorkerCrashed = 3,
    LaunchFailed = 4,
};

/// What RunMeshWorker returns.
struct MeshWorkerResult {
    MeshWorkerStatus status = MeshWorkerStatus::LaunchFailed;
    /// The result file as read back.
    MeshJobResult job;
    /// Text for the user (UTF-8); empty for Ok and Cancelled.
    std::string message;
    /// The worker's exit code; 128 + the signal number when a signal ended it; 0 when it never ran.
    uint32_t exitCode = 0;
    /// The signal that ended the worker, 0 when it exited.
    int signal = 0;
    /// Wall-clock seconds from the start of RunMeshWorker to the end of the child (0 when it never ran).
    double totalSeconds = 0.0;
};

/// How RunMeshWorker starts and watches the worker.
struct MeshWorkerLaunch {
    /// Program to start with "--mesh-worker JOB RESULT"; empty for this executable.
    std::filesystem::path executable;
    /// Folder of the job and result files; empty for GetMeshJobDirectory().
    std::filesystem::path jobDirectory;
    /// Called about every 50 ms while the worker runs: with "" while it meshes, once with
    /// "Stopping..." after a cancel. Return false to cancel. A GUI passes its progress
    /// dialog's Pulse here (an empty text keeps the dialog's text) and keeps painting.
    std::function<bool(const std::string& message)> pulse;
    /// Bytes of data the worker may hold; 0 for the memory free when it starts (at least
    /// kLeastMeshMemory) and kWorkerStartData, so that a mesh past it fails with a message
    /// instead of swapping.
    double memoryLimit = 0.0;
};

inline constexpr double kLeastMeshMemory = 512.0 * 1024 * 1024;
/// The program's own data reservations at start, mostly never touched: its BLAS threads alone
/// fail to start under 700 MB on 8 cores (and the program then hangs).
inline constexpr double kWorkerStartData = 2048.0 * 1024 * 1024;

/// Worker mode: reads the job, makes one mesher call, writes the result; returns the
/// exit code (the mesher's code 0..4, 10 mesher library unusable, 11 job or result file failed).
int RunMeshWorkerMain(const std::filesystem::path& jobPath, const std::filesystem::path& resultPath);

/// "Plenvox/mesh" under $XDG_DATA_HOME (or ~/.local/share), created private to the user
/// (mode 0700) when missing, each folder only once the one holding it passed (PrivateFolder);
/// failures are ignored (they surface when a job is started).
std::filesystem::path GetMeshJobDirectory();

/// "job-<pid>-<n>" for the n-th job of this process (n counts from 1).
std::string NextMeshJobName();

/// Runs one job in a worker process and returns when the worker has ended.
/// The child gets an argument vector (no shell) and is killed when the calling thread ends
/// (call it from the GUI thread, which lives as long as the program).
MeshWorkerResult RunMeshWorker(const MeshSurface& surface, const MeshJobParams& params,
                               const MeshWorkerLaunch& launch = {});
