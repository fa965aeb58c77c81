#pragma once
// Starting a worker program as a child process: an argument vector (no shell), the child killed
// when the starting thread ends, only the standard descriptors inherited, exec failures reported.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

/// Starts arguments[0] with `arguments`. `environment`, when given, replaces the environment;
/// `ownGroup` puts the child in a process group of its own (a signal to -pid reaches everything
/// it starts). `dataLimit` bytes, when not 0, bound the child's data (its heap and private
/// mappings), so that it fails to allocate instead of swapping the machine. Returns the child's
/// pid, or -1 when it could not be started.
pid_t StartChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>* environment,
                        bool ownGroup, double dataLimit = 0.0);

/// Waits for `child` to end, calling `poll` about every 50 ms meanwhile, and returns its wait
/// status. A child reaped by someone else (SIGCHLD ignored) gives 0: its result file decides.
int WaitForChild(pid_t child, const std::function<void()>& poll);
