/*
 * Replaces a file so that readers see either the old contents or the complete new ones.
 * AtomicFileWriter opens a temporary next to the target, gathers writes in a buffer, and on Commit
 * flushes, syncs and renames it over the target. The first error is kept and makes later writes
 * and the commit fail, and the destructor removes a temporary that was not committed. HandOver
 * lets a library write the temporary by path instead, between construction and Commit. The
 * WriteFileAtomically functions run the whole sequence for content already in memory.
 */
#include "geometry/AtomicFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "a.txt" gives ".", "/a.txt" gives "/" and "/x/a.txt" gives "/x". The root case needs its own
// branch, as cutting at slash 0 would leave an empty string.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary names are "<name>.tmp<pid>-<random>": the process that made one is
// known, so another writer can tell a live one from one a killed save left.
constexpr const char* kTempMark = ".tmp";

}  // namespace

// Looks only at names made for this same target, and does nothing when the folder cannot be
// opened.
void RemoveStaleTemporaries(const std::string& target) {
    const std::string folder = FolderOf(target);
    const std::string prefix = NameOf(target) + kTempMark;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    while (const dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) continue;
        char* end = nullptr;
        const long pid = std::strtol(name + prefix.size(), &end, 10);
        // Skips names that do not continue with a positive number and a dash, since they are not
        // in the form the writer makes.
        if (end == name + prefix.size() || *end != '-' || pid <= 0) continue;
        // Signal 0 only probes. ESRCH alone proves the process is gone; EPERM means it exists
        // under another user. Our own temporaries are kept because another writer in this process
        // may be using them.
        if (pid != long(::getpid()) && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            ::unlinkat(::dirfd(dir), name, 0);  // unlink never follows a link
    }
    ::closedir(dir);
}

// Follows links by hand so that the rename replaces the file at the end of the chain and leaves
// the links in place. A target that does not exist yet is returned as it stands.
std::string ResolveWriteTarget(const std::string& path) {
    std::string target = path;
    // As many links as the system itself follows.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return target;
        // The spare byte reveals truncation: if readlink fills the whole buffer, the link may be
        // longer than lstat said and the text cannot be relied on. Some file systems report size
        // 0, hence the fallback.
        std::string link(size_t(st.st_size > 0 ? st.st_size : 4095) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n <= 0 || size_t(n) >= link.size()) return target;
        link.resize(size_t(n));
        // A relative link counts from the folder that holds it: /a/cur pointing to data/x becomes
        // /a/data/x.
        target = link[0] == '/' ? link : FolderOf(target) + "/" + link;
    }
    return target;
}

std::string WriteFailureReason(int error) {
    switch (error) {
    case ENOSPC: return "the disk is full";
    case EDQUOT: return "the disk quota is used up";
    case EACCES:
    case EPERM: return "permission denied";
    case EROFS: return "the disk is read-only";
    case ENOENT: return "the folder does not exist";
    case ENOTDIR: return "part of the path is not a folder";
    case EISDIR: return "a folder has that name";
    case ENAMETOOLONG: return "the name is too long";
    case ELOOP: return "too many symbolic links";
    case EIO: return "input/output error";
    case EFBIG: return "the file is larger than the system allows";
    default: return error != 0 ? std::strerror(error) : "unknown error";
    }
}

AtomicFileWriter::AtomicFileWriter(const std::string& path, AtomicFileAccess access) {
    if (path.empty()) {
        error_ = ENOENT;
        return;
    }
    const bool shared = access == AtomicFileAccess::Shared;
    // A path that is not shared stays unresolved, so a link at that name is itself replaced by the
    // rename.
    target_ = shared ? ResolveWriteTarget(path) : path;
    RemoveStaleTemporaries(target_);
    std::random_device rd;
    for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof(suffix), "%s%ld-%08x", kTempMark, long(::getpid()), unsigned(rd()));
        temp_ = target_ + suffix;
        // Never through a link planted at the temporary name.
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, shared ? 0666 : 0600);
        // Only a name already taken is worth another random suffix; other errors would come back
        // each time.
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        error_ = errno;
        // With no name left, the destructor has nothing to unlink and Commit refuses.
        temp_.clear();
        return;
    }
    // Replacing a file keeps its permissions, as rewriting it in place would.
    struct stat old {};
    // fchmod is not subject to the umask, so the old mode is carried over exactly, including the
    // set-id and sticky bits.
    if (shared && ::stat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd_, old.st_mode & 07777) != 0)
        Fail();
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFileWriter::Fail() {
    // Reads errno, so it must be called right after the failing call. Later errors do not replace
    // the first, and an errno of 0 becomes EIO so that a failure is never recorded as success.
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

namespace {

constexpr size_t kBufferBytes = size_t(1) << 16;

bool WriteAll(int fd, const char* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool AtomicFileWriter::Flush() {
    if (buffer_.empty()) return error_ == 0;
    if (fd_ < 0 || error_ != 0) return false;
    const bool ok = WriteAll(fd_, buffer_.data(), buffer_.size());
    // Emptied even after a failure: the recorded error blocks further writes, so the bytes would
    // not be sent again.
    buffer_.clear();
    if (!ok) Fail();
    return ok;
}

// True may mean no more than that the bytes are buffered; a disk error can surface at a later call
// or at Commit. With 60000 bytes waiting, 10000 more exceed 65536, so the old ones are flushed and
// the new ones buffered. A block of 70000 goes straight to the file after the flush.
bool AtomicFileWriter::Write(const void* data, std::size_t size) {
    if (fd_ < 0 || error_ != 0) return false;
    const char* bytes = static_cast<const char*>(data);
    if (buffer_.size() + size <= kBufferBytes) {
        buffer_.append(bytes, size);
        return true;
    }
    if (!Flush()) return false;
    if (size < kBufferBytes) {
        buffer_.append(bytes, size);
        return true;
    }
    if (!WriteAll(fd_, bytes, size)) {
        Fail();
        return false;
    }
    return true;
}

// Closes our descriptor so that a library can open the path itself. Write fails from then on, and
// Commit still has to be called to put the file in place.
const std::string& AtomicFileWriter::HandOver() {
    if (fd_ >= 0) {
        Flush();
        if (::close(fd_) != 0) Fail();
        fd_ = -1;
        handedOver_ = true;
    }
    return temp_;
}

bool AtomicFileWriter::Commit() {
    if (temp_.empty() || committed_) return false;
    if (handedOver_) {
        // The library closed its own handle: flush what it wrote.
        const int fd = ::open(temp_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) Fail();
        if (fd >= 0) ::close(fd);
    } else if (fd_ >= 0) {
        Flush();
        // The data must reach the disk before the rename, or a power cut could leave the target's
        // name on an incomplete file.
        if (error_ == 0 && ::fsync(fd_) != 0) Fail();
        if (::close(fd_) != 0) Fail();
        fd_ = -1;
    }
    // Both names are in the same folder, so the rename is a single step within one file system. If
    // it fails, the destructor still removes the temporary.
    if (error_ == 0 && std::rename(temp_.c_str(), target_.c_str()) != 0) Fail();
    if (error_ != 0) return false;
    committed_ = true;
    return true;
}

// Tells a temporary that could not be created from a later failure in writing, syncing or
// renaming. On either the writer's destructor cleans up.
AtomicWriteResult WriteFileAtomically(const std::string& path, const std::string& content, int* error) {
    AtomicFileWriter writer(path);
    AtomicWriteResult result = AtomicWriteResult::Written;
    if (!writer.IsOpen())
        result = AtomicWriteResult::CreateFailed;
    else if (!writer.Write(content) || !writer.Commit())
        result = AtomicWriteResult::WriteFailed;
    if (error) *error = writer.Error();
    return result;
}

bool WriteFileAtomically(const std::string& path, const std::string& content, std::string& error) {
    int reason = 0;
    // The caller's error text is left alone on success.
    if (WriteFileAtomically(path, content, &reason) == AtomicWriteResult::Written) return true;
    error = "Could not write file: " + path + " (" + WriteFailureReason(reason) + ")";
    return false;
}
