#pragma once
// The program's second role: when started as "plenvox --mesh-worker JOB RESULT" it
// runs one meshing job and exits, before any GUI toolkit starts (no display needed).

/// True when the command line asks for the meshing worker: at least four entries
/// (the program name and three arguments) with the first argument exactly
/// "--mesh-worker" (case-sensitive).
bool IsMeshWorkerCommandLine(int argc, const char* const* argv);

/// Runs the job of argv[2] into the result file argv[3] (later arguments are
/// ignored) and returns the process exit code. Only for a worker command line.
int RunMeshWorkerFromCommandLine(int argc, const char* const* argv);
