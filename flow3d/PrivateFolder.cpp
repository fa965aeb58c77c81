#include "flow3d/PrivateFolder.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Closes a descriptor when it goes.
struct Handle {
    int fd = -1;
    ~Handle() {
        if (fd >= 0) ::close(fd);
    }
};

std::string Folder(const PrivateFolderWords& words) { return std::string("The ") + words.folder; }

}  // namespace

bool CheckPrivateFolder(const std::filesystem::path& dir, std::string& error, const PrivateFolderWords& words) {
    const std::filesystem::path holderPath = dir.parent_path().empty() ? std::filesystem::path(".") : dir.parent_path();
    const std::string name = dir.filename().string();
    if (name.empty() || name == "." || name == "..") {
        error = Folder(words) + " is not a folder: " + dir.string();
        return false;
    }
    // The holder first: whoever may write it could put another folder in place of `dir`.
    Handle holder;
    holder.fd = ::open(holderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (holder.fd < 0 || ::fstat(holder.fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "The folder holding the " + std::string(words.folder) + " is not a folder: " + holderPath.string();
        return false;
    }
    if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        error = "The folder holding the " + std::string(words.folder) + " belongs to another user: " +
                holderPath.string();
        return false;
    }
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
        error = "The folder holding the " + std::string(words.folder) + " can be written by other users: " +
                holderPath.string();
        return false;
    }

    Handle folder;
    folder.fd = ::openat(holder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Missing: the job's write says so (no one else can make it in the holder).
    if (folder.fd < 0 && errno == ENOENT) return true;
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
    return true;
}
