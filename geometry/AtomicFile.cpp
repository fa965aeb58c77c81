#include "geometry/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

AtomicWriteResult WriteFileAtomically(const std::string& path, const std::string& content) {
    if (path.empty()) return AtomicWriteResult::CreateFailed;

    std::random_device rd;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), ".tmp%08x", static_cast<unsigned>(rd()));
        temp = path + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return AtomicWriteResult::CreateFailed;

    // Replacing a file keeps its permissions, as rewriting it in place would.
    struct stat old {};
    bool ok = true;
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0)
        ok = false;
    size_t done = 0;
    while (ok && done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return AtomicWriteResult::WriteFailed;
    }
    return AtomicWriteResult::Written;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error) {
    if (WriteFileAtomically(path, content) == AtomicWriteResult::Written) return true;
    error = "Could not write file: " + path;
    return false;
}
