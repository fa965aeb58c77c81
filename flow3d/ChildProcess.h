#pragma once
// Starting a worker program as a child process: an argument vector (no shell), the child killed
// when the starting thread ends, only the standard descriptors inherited, exec failures reported.

#include <sys/types.h>

#include <string>
#include <vector>

/// Starts arguments[0] with `arguments`. `environment`, when given, replaces the environment;
/// `ownGroup` puts the child in a process group of its own (a signal to -pid reaches everything
/// it starts). Returns the child's pid, or -1 when it could not be started.
pid_t StartChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>* environment,
                        bool ownGroup);
