/*
 * Saves and loads the two binary files exchanged with the meshing worker: the job with its surface
 * and settings, and the result with its message, nodes and tets. Each write function puts out
 * magic, version, run token and then the fields in a fixed order, and its read function takes them
 * back in that same order, so both must change together. Errors come back as false with a text in
 * `error`. The token is only carried here; comparing it with the expected one is left to the
 * caller.
 */
#include "flow3d/MeshJobFile.h"

#include "flow3d/BinaryFiles.h"

#include <atomic>
#include <bit>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(std::endian::native == std::endian::little, "the mesh files are written in native little-endian order");

namespace {

using Flow3D::BinaryFiles::ExistsAsNonRegular;
using Flow3D::BinaryFiles::Reader;
using Flow3D::BinaryFiles::Writer;

// The two magics differ in their last byte, so a job handed in as a result, or the reverse, is
// turned away at the header.
constexpr char kJobMagic[4] = {'3', 'K', 'X', 'I'};
constexpr char kResultMagic[4] = {'3', 'K', 'X', 'O'};
// Raise the number whenever the fields of that file change in order, type or count, since the
// layout carries no field names and an old file would be read into the wrong values.
constexpr uint32_t kJobVersion = 3;
constexpr uint32_t kResultVersion = 2;

// Counts the fallback tokens of this process, and is atomic so that threads can draw them at once.
std::atomic<uint64_t> g_tokenCounter{0};

}  // namespace

// Fills the words from the kernel, and mixes in clocks, process id and a counter only when that
// falls short.
RunToken RunToken::Fresh() {
    RunToken t;
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked, so the loop continues behind those already
    // received.
    while (got < sizeof t.words) {
        const ssize_t n = ::getrandom(reinterpret_cast<char*>(t.words) + got, sizeof t.words - got, 0);
        if (n <= 0) break;
        got += size_t(n);
    }
    if (got < sizeof t.words) {
        // No kernel randomness: still never the mark of an earlier run of this machine.
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        // XOR rather than assignment, so random bytes that did arrive before the failure still
        // count.
        t.words[0] ^= static_cast<uint64_t>(now) * 0x9E3779B97F4A7C15ull;
        t.words[1] ^= (static_cast<uint64_t>(::getpid()) << 32) ^ ++g_tokenCounter ^
                      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    }
    return t;
}

bool WriteMeshJobFile(const std::filesystem::path& path, const MeshSurface& surface, const MeshJobParams& params,
                      std::string& error, const RunToken& token) {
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
    // The write calls are not checked one by one: success is judged from Commit alone.
    w.Bytes(kJobMagic, 4);
    w.Value(kJobVersion);
    w.Value(token.words);
    w.Value(params.targetEdgeLength);
    w.Value(params.envelope);
    w.Value(params.stopEnergy);
    w.Value(params.maxPasses);
    w.Value(params.threads);
    w.Value(params.coarsen);
    w.Value(params.elementsAcross);
    w.Value(params.coarseEdgeLength);
    w.Array(surface.xyz);
    w.Array(surface.triangles);
    if (!w.Commit()) {
        error = "Could not write the mesh job file (" + w.Reason() + ").";
        return false;
    }
    return true;
}

bool ReadMeshJobFile(const std::filesystem::path& path, MeshSurface& surface, MeshJobParams& params,
                     std::string& error, RunToken* token) {
    Reader r(path);
    RunToken mark;
    if (!r.Header(kJobMagic, kJobVersion)) {
        error = "Not a Plenvox mesh job file (or a different version).";
        return false;
    }
    if (!r.Value(mark.words)) {
        error = "The mesh job file is truncated or corrupt.";
        return false;
    }
    if (token != nullptr) *token = mark;
    // The chain stops at the first field that fails, so after a false return `params` and
    // `surface` may be partly overwritten and must not be used. The sizes must be multiples of 3,
    // for three coordinates per node and three corners per triangle.
    const bool ok = r.Value(params.targetEdgeLength) && r.Value(params.envelope) && r.Value(params.stopEnergy) &&
                    r.Value(params.maxPasses) && r.Value(params.threads) && r.Value(params.coarsen) &&
                    r.Value(params.elementsAcross) && r.Value(params.coarseEdgeLength) &&
                    r.Array(surface.xyz) && r.Array(surface.triangles) && surface.xyz.size() % 3 == 0 &&
                    surface.triangles.size() % 3 == 0;
    if (!ok) {
        error = "The mesh job file is truncated or corrupt.";
        return false;
    }
    return true;
}

bool WriteMeshResultFile(const std::filesystem::path& path, const MeshJobResult& result, std::string& error,
                         const RunToken& token) {
    if (ExistsAsNonRegular(path)) {
        error = "The mesh result path exists and is not a regular file.";
        return false;
    }
    Writer w(path);
    if (!w.IsOpen()) {
        error = "Could not create the mesh result file (" + w.Reason() + ").";
        return false;
    }
    // The minimum is taken in size_t before narrowing, so a message of 70000 bytes is stored as
    // its first 65536. The reader refuses a longer length, so without the cut a long message would
    // make the whole result unreadable.
    const uint32_t length =
        static_cast<uint32_t>(std::min<size_t>(result.message.size(), kMeshResultMessageLimit));
    w.Bytes(kResultMagic, 4);
    w.Value(kResultVersion);
    w.Value(token.words);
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

bool ReadMeshResultFile(const std::filesystem::path& path, MeshJobResult& result, std::string& error,
                        RunToken* token) {
    // Clears what an earlier read left behind; the default code 11 then stands if the file fails
    // before its own code is read.
    result = MeshJobResult{};
    Reader r(path);
    RunToken mark;
    if (!r.Header(kResultMagic, kResultVersion)) {
        error = "The mesh result file is missing or from a different version.";
        return false;
    }
    uint32_t length = 0;
    // The length is checked before the resize below, so a corrupt value cannot ask for gigabytes
    // of memory.
    bool ok = r.Value(mark.words) && r.Value(result.code) && r.Value(result.seconds) && r.Value(length) && length <= kMeshResultMessageLimit;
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
    // Set only once all fields have been read, but before the index check, so a result refused for
    // a bad index still tells which run it came from.
    if (token != nullptr) *token = mark;
    // With 12 coordinates there are 4 nodes, and indices 0 to 3 pass while 4 or -1 is refused. A
    // result without tets passes, as a failed run has none.
    const int64_t nodeCount = static_cast<int64_t>(result.xyz.size() / 3);
    for (int32_t index : result.tets) {
        if (index < 0 || index >= nodeCount) {
            error = "The mesh result references a vertex out of range.";
            return false;
        }
    }
    return true;
}
