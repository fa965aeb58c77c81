/*
 * Starts a worker with fork and exec, then waits for it by polling. A failed exec sends its errno
 * through a close-on-exec pipe, on which the starter blocks; it then reaps the child and returns
 * -1. Otherwise the caller gets a pid to hand to WaitForChild, which reaps the child when it ends.
 */
#include "flow3d/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

pid_t StartChildProcess(const std::vector<std::string>& arguments, const std::vector<std::string>* environment,
                        bool ownGroup, double dataLimit) {
    if (arguments.empty()) return -1;
    rlimit data{};
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's shadow is terabytes of data mappings: under any limit the child cannot start.
    dataLimit = 0.0;
#endif
    const bool limitData = dataLimit > 0.0 && ::getrlimit(RLIMIT_DATA, &data) == 0;
    // Only the soft limit changes, and it is capped at the hard one because setrlimit refuses a
    // soft limit above it.
    if (limitData) data.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(dataLimit), data.rlim_max);
    // Everything the child needs is prepared before fork: after it only system calls run.
    std::vector<std::string> args = arguments;
    // These pointers lead into the strings of args, which must stay unchanged until exec.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment ? *environment : std::vector<std::string>();
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int errorPipe[2];
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) return -1;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(errorPipe[0]);
        ::close(errorPipe[1]);
        return -1;
    }
    if (child == 0) {
        if (ownGroup) ::setpgid(0, 0);
        // The worker dies with us, whatever way we end.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl took effect, no death signal would come; a different
        // parent pid reveals that.
        if (::getppid() != parent) ::_exit(127);
        if (limitData) ::setrlimit(RLIMIT_DATA, &data);
        // Descriptors the GUI opened are not the worker's business.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        if (environment)
            ::execve(argv[0], argv.data(), envp.data());
        else
            ::execv(argv[0], argv.data());
        const int err = errno;
        ssize_t ignored = ::write(errorPipe[1], &err, sizeof(err));
        (void)ignored;
        ::_exit(127);
    }
    if (ownGroup) ::setpgid(child, child);  // either side may get there first
    ::close(errorPipe[1]);
    int err = 0;
    ssize_t n;
    // A successful exec closes the last write end and the read returns 0; a failed one delivers an
    // errno. The parent's own write end must be closed first, or the read would never finish.
    do {
        n = ::read(errorPipe[0], &err, sizeof(err));
    } while (n < 0 && errno == EINTR);
    ::close(errorPipe[0]);
    if (n > 0) {
        int status;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return child;
}

int WaitForChild(pid_t child, const std::function<void()>& poll) {
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return status;
        // Being interrupted is no result, so the loop goes on.
        if (done < 0 && errno != EINTR) return 0;
        if (poll) poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
