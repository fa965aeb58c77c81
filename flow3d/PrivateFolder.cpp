#include "flow3d/PrivateFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes a descriptor when it goes.
struct Handle {
    int fd = -1;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Reset(-1); }
    void Reset(int to) {
        if (fd >= 0) ::close(fd);
        fd = to;
    }
    int Release() {
        const int out = fd;
        fd = -1;
        return out;
    }
};

std::string Folder(const PrivateFolderWords& words) { return std::string("The ") + words.folder; }

// Links walked on the way to one folder before it is given up, as the kernel's own bound.
constexpr int kLinkLimit = 40;

int OpenFolderAt(int at, const std::string& name) {
    return ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The user's own group of one (a folder made under umask 002 is writable by it, and by no one else).
bool OwnPrivateGroup(gid_t gid) {
    if (gid != ::getegid()) return false;
    const group* g = ::getgrgid(gid);
    const passwd* pw = ::getpwuid(::geteuid());
    if (g == nullptr || pw == nullptr || g->gr_name == nullptr || std::string(g->gr_name) != pw->pw_name) return false;
    for (char** member = g->gr_mem; member != nullptr && *member != nullptr; ++member)
        if (std::string(*member) != pw->pw_name) return false;
    return true;
}

// The user's or the system's, and no one else may change its entries (a sticky folder lets each
// keep only their own): what a folder must be to hold the next one of the chain.
enum class Holding { Fine, NotAFolder, OtherUser, OpenToOthers };
Holding HolderState(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return Holding::NotAFolder;
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return Holding::OtherUser;
    const bool others = (st.st_mode & 002) != 0 || ((st.st_mode & 020) != 0 && !OwnPrivateGroup(st.st_gid));
    if (others && (st.st_mode & S_ISVTX) == 0) return Holding::OpenToOthers;
    return Holding::Fine;
}

}  // namespace

std::filesystem::path UserJobFolderPath(const char* leaf) {
    std::filesystem::path base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw != nullptr ? pw->pw_dir : "/tmp";
        }
        base = std::filesystem::path(home) / ".local" / "share";
    }
    return base / "Plenvox" / leaf;
}

PrivateFolder::~PrivateFolder() {
    if (fd_ >= 0) ::close(fd_);
}

bool PrivateFolder::Open(const std::filesystem::path& dir, bool make, std::string& error,
                         const PrivateFolderWords& words) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    via_.clear();
    dir_ = dir;
    std::error_code ec;
    const std::filesystem::path whole = dir.is_absolute() ? dir : std::filesystem::absolute(dir, ec);
    std::deque<std::string> parts;
    for (const auto& part : whole.relative_path()) {
        if (!part.empty() && part != ".") parts.push_back(part.string());
    }
    const std::string name = dir.filename().string();
    if (name.empty() || name == "." || name == ".." || parts.empty() || parts.back() != name) {
        error = Folder(words) + " is not a folder: " + dir.string();
        return false;
    }
    const std::string above = "A folder above the " + std::string(words.folder);
    const std::string holding = "The folder holding the " + std::string(words.folder);
    const std::filesystem::path holderPath = dir.parent_path().empty() ? std::filesystem::path(".") : dir.parent_path();

    // The last two (the holder and the folder) are walked by name only; links above them are
    // followed by hand, from the folder that holds them.
    std::deque<std::string> upper(parts.begin(), parts.end() - 1);
    const bool hasHolder = !upper.empty();
    std::string holderName;
    if (hasHolder) {
        holderName = upper.back();
        upper.pop_back();
    }
    Handle at;
    at.Reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::filesystem::path shown = "/";
    int links = 0;
    // Opens `part` inside `at` and checks it as a holder (a link in its place is queued instead);
    // false with `error` set when refused, true with `missing` set when it is not there and
    // nothing may be made.
    auto step = [&](const std::string& part, bool linksAllowed, const std::string& who, const std::string& as,
                    bool& missing) -> bool {
        missing = false;
        if (part == "..") {
            shown = shown.parent_path();
        } else {
            shown /= part;
        }
        int fd = OpenFolderAt(at.fd, part);
        if (fd < 0 && errno == ENOENT) {
            if (!make) {
                missing = true;
                return true;
            }
            // Made private, inside a folder that passed: no one else can have put it there.
            if (::mkdirat(at.fd, part.c_str(), 0700) != 0 && errno != EEXIST) {
                error = who + " could not be made (" + std::strerror(errno) + "): " + shown.string();
                return false;
            }
            fd = OpenFolderAt(at.fd, part);
        }
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR) && linksAllowed) {
            struct stat st {};
            char target[4096];
            ssize_t n = -1;
            if (::fstatat(at.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) &&
                (st.st_uid == ::geteuid() || st.st_uid == 0) && ++links <= kLinkLimit &&
                (n = ::readlinkat(at.fd, part.c_str(), target, sizeof target)) > 0 && n < ssize_t(sizeof target)) {
                const std::filesystem::path to(std::string(target, size_t(n)));
                std::deque<std::string> more;
                for (const auto& p : to.relative_path()) {
                    if (!p.empty() && p != ".") more.push_back(p.string());
                }
                upper.insert(upper.begin(), more.begin(), more.end());
                if (to.is_absolute()) {
                    at.Reset(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                    shown = "/";
                } else {
                    shown = shown.parent_path();
                }
                return true;
            }
        }
        Handle next;
        next.Reset(fd);
        const std::string where = as.empty() ? shown.string() : as;
        switch (HolderState(next.fd)) {
            case Holding::Fine: break;
            case Holding::NotAFolder: error = who + " is not a folder: " + where; return false;
            case Holding::OtherUser: error = who + " belongs to another user: " + where; return false;
            case Holding::OpenToOthers: error = who + " can be written by other users: " + where; return false;
        }
        at.Reset(next.Release());
        return true;
    };

    if (HolderState(at.fd) != Holding::Fine) {
        error = above + " can be written by other users: /";
        return false;
    }
    bool missing = false;
    while (!upper.empty()) {
        const std::string part = upper.front();
        upper.pop_front();
        if (!step(part, true, above, {}, missing)) return false;
        if (missing) return true;
    }
    if (hasHolder) {
        if (!step(holderName, false, holding, holderPath.string(), missing)) return false;
        if (missing) return true;
    }

    Handle folder;
    folder.Reset(OpenFolderAt(at.fd, name));
    if (folder.fd < 0 && errno == ENOENT) {
        // Missing: the job's write says so (no one else can make it in the holder).
        if (!make) return true;
        if (::mkdirat(at.fd, name.c_str(), 0700) != 0 && errno != EEXIST) {
            error = Folder(words) + " could not be made (" + std::strerror(errno) + "): " + dir.string();
            return false;
        }
        folder.Reset(OpenFolderAt(at.fd, name));
    }
    struct stat st {};
    if (folder.fd < 0 || ::fstat(folder.fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = Folder(words) + " is not a folder: " + dir.string();
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        error = Folder(words) + " belongs to another user: " + dir.string() + "\nRemove it (or have its owner remove it) and " +
                words.retry + ".";
        return false;
    }
    // Ours but open to others: closed through its own handle, so never a folder a link points at.
    if ((st.st_mode & 077) != 0 &&
        (::fchmod(folder.fd, 0700) != 0 || ::fstat(folder.fd, &st) != 0 || (st.st_mode & 077) != 0)) {
        error = Folder(words) + " can be written by other users: " + dir.string();
        return false;
    }
    fd_ = folder.Release();
    // The children reach the folder through this process's handle as well; without /proc the
    // plain path stays (the chain passed, so no one else can change it).
    const std::string via = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
    struct stat seen {};
    if (::stat(via.c_str(), &seen) == 0 && seen.st_dev == st.st_dev && seen.st_ino == st.st_ino) via_ = via;
    return true;
}

std::filesystem::path PrivateFolder::Path(const std::string& name) const {
    if (fd_ < 0 || via_.empty()) return dir_ / name;
    return std::filesystem::path(via_) / name;
}

bool CheckPrivateFolder(const std::filesystem::path& dir, std::string& error, const PrivateFolderWords& words) {
    PrivateFolder folder;
    return folder.Open(dir, false, error, words);
}
