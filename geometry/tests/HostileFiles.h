#pragma once
// Paths a hostile user may hand a reader (a named pipe, a link to /dev/zero, a
// folder, a sparse giant), and a way to learn whether a read ends at all.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

struct NotRegularPath {
    /// The words a refusal names it by.
    const char* kind;
    std::filesystem::path path;
};

/// A named pipe, a link to /dev/zero and a folder in `folder`, each named with `extension`
/// (".stl"...).
inline std::vector<NotRegularPath> MakeNotRegularPaths(const std::filesystem::path& folder,
                                                      const std::string& extension) {
    std::vector<NotRegularPath> out;
    const std::filesystem::path pipe = folder / ("pipe" + extension);
    if (::mkfifo(pipe.c_str(), 0600) == 0) out.push_back({"named pipe", pipe});
    const std::filesystem::path zero = folder / ("zero" + extension);
    std::error_code ec;
    std::filesystem::create_symlink("/dev/zero", zero, ec);
    if (!ec) out.push_back({"device", zero});
    const std::filesystem::path dir = folder / ("folder" + extension);
    std::filesystem::create_directory(dir, ec);
    if (!ec) out.push_back({"folder", dir});
    return out;
}

/// A file of `bytes` zero bytes that takes no disk space (and holds no line feed).
inline bool MakeSparseFile(const std::filesystem::path& path, uint64_t bytes) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::ftruncate(fd, off_t(bytes)) == 0;
    ::close(fd);
    return ok;
}

/// Whether `call` returns within `limit` when run in a child process (which is killed
/// otherwise): a reader that waits on a pipe or reads a device for good cannot hang the test.
inline bool EndsWithin(std::chrono::milliseconds limit, const std::function<void()>& call) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        call();
        ::_exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
