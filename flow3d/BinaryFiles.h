#pragma once
// Binary job and result files shared by the worker processes: a writer on the atomic file writer
// (the file is either absent or complete), a reader that checks every count against the bytes
// left and never follows a link. Native little-endian, unpadded.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flow3d/MeshJobFile.h"
#include "geometry/AtomicFile.h"

namespace Flow3D::BinaryFiles {

// On the shared atomic writer: a temporary name of its own per writer (two writers
// of one result must not share one) and one rename at the end.
// Written for the user alone (0600): they hold the user's designs and results.
class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : file_(path.string(), AtomicFileAccess::Private) {}
    bool IsOpen() const { return file_.IsOpen(); }
    void Bytes(const void* data, size_t size) { file_.Write(data, size); }
    template <typename T>
    void Value(const T& v) {
        Bytes(&v, sizeof(T));
    }
    template <typename T>
    void Array(const std::vector<T>& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        Value(static_cast<uint64_t>(v.size()));
        Bytes(v.data(), v.size() * sizeof(T));
    }
    void String(const std::string& text) {
        Value(static_cast<uint64_t>(text.size()));
        Bytes(text.data(), text.size());
    }
    // True when every write, the flush and the rename succeeded.
    bool Commit() { return file_.Commit(); }
    std::string Reason() const { return WriteFailureReason(file_.Error()); }

private:
    AtomicFileWriter file_;
};

// Reads with the bytes left in the file in view, so a count is checked against
// what the file can hold before anything is allocated.
class Reader {
public:
    // Regular files only: opening a FIFO would block until a writer came, and a
    // device would never end. O_NONBLOCK keeps the open itself from blocking.
    explicit Reader(const std::filesystem::path& path) {
        // Nor through a link: a job file swapped for one would hand over another file.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return;
        // Only the user's own: a file someone else put there is no result of ours.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || ::fcntl(fd, F_SETFL, 0) != 0 ||
            (file_ = ::fdopen(fd, "rb")) == nullptr) {
            ::close(fd);
            return;
        }
        if (std::fseek(file_, 0, SEEK_END) == 0) {
            const long size = std::ftell(file_);
            if (size >= 0) remaining_ = static_cast<uint64_t>(size);
        }
        std::rewind(file_);
    }
    ~Reader() {
        if (file_ != nullptr) std::fclose(file_);
    }
    bool Bytes(void* data, size_t size) {
        if (size > remaining_) return false;
        if (size > 0 && std::fread(data, 1, size, file_) != size) return false;
        remaining_ -= size;
        return true;
    }
    template <typename T>
    bool Value(T& v) {
        return Bytes(&v, sizeof(T));
    }
    /// Bytes not read yet.
    uint64_t Remaining() const { return remaining_; }
    // The four-byte magic and the version.
    bool Header(const char* magic, uint32_t expected) {
        char found[4];
        uint32_t version = 0;
        return file_ != nullptr && Bytes(found, 4) && std::memcmp(found, magic, 4) == 0 && Value(version) &&
               version == expected;
    }
    bool String(std::string& text) {
        uint64_t length = 0;
        if (!Value(length) || length > remaining_) return false;
        text.resize(static_cast<size_t>(length));
        return Bytes(text.data(), text.size());
    }
    template <typename T>
    bool Array(std::vector<T>& v) {
        static_assert(std::is_trivially_copyable_v<T>);
        uint64_t count = 0;
        if (!Value(count)) return false;
        if (count > kMeshFileCountLimit || count > remaining_ / sizeof(T)) return false;
        v.resize(static_cast<size_t>(count));
        return Bytes(v.data(), v.size() * sizeof(T));
    }

private:
    std::FILE* file_ = nullptr;
    uint64_t remaining_ = 0;
};

// Renaming over a device, FIFO, socket, folder or link would replace that entry.
inline bool ExistsAsNonRegular(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}


}  // namespace Flow3D::BinaryFiles
