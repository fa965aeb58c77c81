#pragma once
// Runs a write in a child whose files may not grow past 4 KiB, standing in for a
// full disk.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "scene/tests/SceneTempDir.h"

/// The message `write` left in the child ("" when it claimed success).
inline std::string FailingWrite(const SceneTempDir& dir, const std::function<bool(std::string&)>& write)
{
    const std::string report = dir.File("report.txt");
    const pid_t child = ::fork();
    if (child == 0) {
        std::string message;
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const bool ok = write(message);
        std::ofstream(report) << (ok ? std::string() : message);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return ReadFileBytes(report);
}
