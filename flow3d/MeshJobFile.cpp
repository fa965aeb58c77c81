#include "flow3d/MeshJobFile.h"

#include "geometry/AtomicFile.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little, "the mesh files are written in native little-endian order");

namespace {

constexpr char kJobMagic[4] = {'3', 'K', 'X', 'I'};
constexpr char kResultMagic[4] = {'3', 'K', 'X', 'O'};
constexpr uint32_t kVersion = 1;

// On the shared atomic writer: a temporary name of its own per writer (two writers
// of one result must not share one) and one rename at the end.
class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : file_(path.string()) {}
    bool IsOpen() const { return file_.IsOpen(); }
    void Bytes(const void* data, size_t size) { file_.Write(data, size); }
    template <typename T>
    void Value(const T& v) {
        Bytes(&v, sizeof(T));
    }
    template <typename T>
    void Array(const std::vector<T>& v) {
        Value(static_cast<uint64_t>(v.size()));
        Bytes(v.data(), v.size() * sizeof(T));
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
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0 ||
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
    // The four-byte magic and the version.
    bool Header(const char* magic) {
        char found[4];
        uint32_t version = 0;
        return file_ != nullptr && Bytes(found, 4) && std::memcmp(found, magic, 4) == 0 && Value(version) &&
               version == kVersion;
    }
    template <typename T>
    bool Array(std::vector<T>& v) {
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
bool ExistsAsNonRegular(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace

bool WriteMeshJobFile(const std::filesystem::path& path, const MeshSurface& surface, const MeshJobParams& params,
                      std::string& error) {
    // Written beside the target and renamed, so a reader never meets half a job.
    if (ExistsAsNonRegular(path)) {
        error = "The mesh job path exists and is not a regular file.";
        return false;
    }
    Writer w(path);
    if (!w.IsOpen()) {
        error = "Could not create the mesh job file (" + w.Reason() + ").";
        return false;
    }
    w.Bytes(kJobMagic, 4);
    w.Value(kVersion);
    w.Value(params.targetEdgeLength);
    w.Value(params.envelope);
    w.Value(params.stopEnergy);
    w.Value(params.maxPasses);
    w.Value(params.threads);
    w.Value(params.coarsen);
    w.Array(surface.xyz);
    w.Array(surface.triangles);
    if (!w.Commit()) {
        error = "Could not write the mesh job file (" + w.Reason() + ").";
        return false;
    }
    return true;
}

bool ReadMeshJobFile(const std::filesystem::path& path, MeshSurface& surface, MeshJobParams& params,
                     std::string& error) {
    Reader r(path);
    if (!r.Header(kJobMagic)) {
        error = "Not a Plenvox mesh job file (or a different version).";
        return false;
    }
    const bool ok = r.Value(params.targetEdgeLength) && r.Value(params.envelope) && r.Value(params.stopEnergy) &&
                    r.Value(params.maxPasses) && r.Value(params.threads) && r.Value(params.coarsen) &&
                    r.Array(surface.xyz) && r.Array(surface.triangles) && surface.xyz.size() % 3 == 0 &&
                    surface.triangles.size() % 3 == 0;
    if (!ok) {
        error = "The mesh job file is truncated or corrupt.";
        return false;
    }
    return true;
}

bool WriteMeshResultFile(const std::filesystem::path& path, const MeshJobResult& result, std::string& error) {
    if (ExistsAsNonRegular(path)) {
        error = "The mesh result path exists and is not a regular file.";
        return false;
    }
    Writer w(path);
    if (!w.IsOpen()) {
        error = "Could not create the mesh result file (" + w.Reason() + ").";
        return false;
    }
    const uint32_t length =
        static_cast<uint32_t>(std::min<size_t>(result.message.size(), kMeshResultMessageLimit));
    w.Bytes(kResultMagic, 4);
    w.Value(kVersion);
    w.Value(result.code);
    w.Value(result.seconds);
    w.Value(length);
    w.Bytes(result.message.data(), length);
    w.Array(result.xyz);
    w.Array(result.tets);
    if (!w.Commit()) {
        error = "Could not write the mesh result file (" + w.Reason() + ").";
        return false;
    }
    return true;
}

bool ReadMeshResultFile(const std::filesystem::path& path, MeshJobResult& result, std::string& error) {
    result = MeshJobResult{};
    Reader r(path);
    if (!r.Header(kResultMagic)) {
        error = "The mesh result file is missing or from a different version.";
        return false;
    }
    uint32_t length = 0;
    bool ok = r.Value(result.code) && r.Value(result.seconds) && r.Value(length) && length <= kMeshResultMessageLimit;
    if (ok) {
        result.message.resize(length);
        ok = r.Bytes(result.message.data(), length);
    }
    ok = ok && r.Array(result.xyz) && r.Array(result.tets) && result.xyz.size() % 3 == 0 &&
         result.tets.size() % 4 == 0;
    if (!ok) {
        error = "The mesh result file is truncated or corrupt.";
        return false;
    }
    const int64_t nodeCount = static_cast<int64_t>(result.xyz.size() / 3);
    for (int32_t index : result.tets) {
        if (index < 0 || index >= nodeCount) {
            error = "The mesh result references a vertex out of range.";
            return false;
        }
    }
    return true;
}
