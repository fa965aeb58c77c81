#pragma once
// Model files into welded triangle meshes: STEP, STL (binary or ASCII) and OBJ,
// chosen by extension. Every failure comes back as ImportResult::error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glm/vec3.hpp>

#include "geometry/ImportResult.h"
#include "geometry/MeshToSolid.h"

/// Quantised coordinates of a vertex on the 1e-5 mm weld grid: each coordinate
/// divided by the step in single precision and rounded half away from zero.
/// Held as the bit patterns of those integral floats (-0 folded into 0), which
/// are exact for every finite quotient, so no coordinate can overflow the key.
struct WeldKey {
    uint32_t kx = 0;
    uint32_t ky = 0;
    uint32_t kz = 0;
    /// False when a quotient overflowed a float (|coordinate| above ~3.4e33 mm).
    bool finite = true;
    bool operator==(const WeldKey& other) const {
        return kx == other.kx && ky == other.ky && kz == other.kz;
    }
};

/// Weld key of a point (finite coordinates, mm).
WeldKey MakeWeldKey(float x, float y, float z);

/// Hash of a key: the three quantised values as 32-bit integers times
/// 73856093, 19349663 and 83492791 in 64-bit arithmetic, XORed.
uint64_t WeldKeyHash(const WeldKey& key);

/// Weld key to the number of the vertex stored for it; local to one read.
/// Open addressing with eight bytes a slot: the vertex number and 32 bits of the
/// key's hash, which place the slot and rule out nearly every other key without
/// going back to the positions. A matching hash is confirmed against the key of
/// the stored vertex, so the table costs about as much as the positions it numbers.
class VertexWeldMap {
public:
    VertexWeldMap();
    ~VertexWeldMap();
    VertexWeldMap(const VertexWeldMap&) = delete;
    VertexWeldMap& operator=(const VertexWeldMap&) = delete;

    /// Room for `keys` entries without regrowth.
    void Reserve(size_t keys);
    size_t Size() const { return count_; }
    /// Hints the cache that the key's slot is about to be probed.
    void Prefetch(uint64_t hash) const {
        if (slots_) __builtin_prefetch(slots_ + SlotOf(TagOf(hash)), 1);
    }
    /// The number of the vertex stored for the key of `point`, or else the next
    /// number (one past `positions`, the vertices numbered so far, x, y, z each)
    /// stored for it; `inserted` tells which. The caller appends the new vertex.
    uint32_t FindOrInsert(const WeldKey& key, uint64_t hash, const float* point, const std::vector<float>& positions,
                          bool& inserted);

private:
    struct Slot {
        uint32_t numberPlusOne;  // 0: empty
        uint32_t tag;
    };
    static uint32_t TagOf(uint64_t hash) { return uint32_t((hash * 0x9E3779B97F4A7C15ull) >> 32); }
    // The tag scaled onto the table: any size, and a rehash needs only the tags.
    size_t SlotOf(uint32_t tag) const { return size_t((uint64_t(tag) * capacity_) >> 32); }
    void Rehash(size_t capacity);
    Slot* slots_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
    // Keys whose quotient overflowed, by their raw coordinates: rare enough
    // for a plain table.
    struct Far;
    std::unique_ptr<Far> far_;
};

/// Number of the vertex welded to (x, y, z): the stored one when the key is
/// known, else a new vertex appended as read, growing the two corners.
uint32_t WeldVertex(std::vector<float>& positions, VertexWeldMap& map, glm::vec3& minCorner,
                    glm::vec3& maxCorner, float x, float y, float z);

/// What a mesh reader left out of a file, counted for the import's one warning.
struct MeshReadDrops {
    /// OBJ "v" lines and STL "vertex" records outside facets without three finite numbers.
    uint64_t malformedVertices = 0;
    /// OBJ faces naming a malformed vertex, one not in the file or an unreadable
    /// index, or with fewer than three corners.
    uint64_t malformedFaces = 0;
    /// STL facets without exactly three readable vertex records, or holding words of
    /// no record.
    uint64_t brokenFacets = 0;
    /// STL corners outside any facet left over from a whole triangle.
    uint64_t strayCorners = 0;
    /// Binary STL triangles with a corner that is not a finite number.
    uint64_t nonFiniteTriangles = 0;
    /// Triangles with two corners at one vertex (after welding).
    uint64_t collapsedTriangles = 0;
    /// OBJ lines longer than kMaxObjLineLength.
    uint64_t overlongLines = 0;

    bool Any() const;
};

/// "OBJ: 1 malformed vertex line and 2 faces naming a missing or malformed vertex
/// were left out; the model may have holes there." Empty when nothing was dropped.
std::string MeshReadDropsWarning(const char* format, const MeshReadDrops& drops);

/// Longest OBJ line read; a longer one is skipped and counted.
inline constexpr size_t kMaxObjLineLength = size_t(1) << 20;

/// Reads a binary STL (count at offset 80, 50 bytes per triangle) from the
/// stream, welding corners and dropping collapsed triangles. False with
/// `error` set when the count or a triangle cannot be read. Dropped triangles are
/// counted in `drops` when given.
bool ReadBinaryStl(std::istream& in, std::vector<float>& positions, std::vector<uint32_t>& indices,
                   glm::vec3& minCorner, glm::vec3& maxCorner, std::string& error, MeshReadDrops* drops = nullptr);
/// Reads an ASCII STL from the start of the stream, following its structure: the
/// three "vertex" records between "facet" and "endfacet" make a triangle; a facet
/// with another number of readable records is dropped, so no later triangle shifts.
/// Records outside any facet make triangles three at a time, as in a file written
/// without facets. Everything dropped is counted in `drops` when given. False with
/// "STL (ascii): malformed vertex." only when nothing was kept and a record was malformed.
bool ReadAsciiStl(std::istream& in, std::vector<float>& positions, std::vector<uint32_t>& indices,
                  glm::vec3& minCorner, glm::vec3& maxCorner, std::string& error, MeshReadDrops* drops = nullptr);

/// True when the size exceeds 83 bytes and equals 84 + 50 * count.
bool IsBinaryStlSize(uint64_t fileSize, uint32_t triangleCount);

/// How many of a file's first bytes tell a binary STL from an ASCII one.
inline constexpr size_t kStlSniffBytes = 512;
/// Whether the first bytes of an STL file are text (no control bytes but blanks):
/// a binary file has zero bytes in its count and in its first floats.
bool LooksLikeAsciiStl(std::string_view firstBytes);

/// STL file (binary or ASCII) into one welded, budgeted mesh; with buildShape
/// the mesh is also made a shape (MeshToSolid, reporting to `progress`; a build past
/// its limits leaves no shape and says why in `solidRefusal`). Files of at least 84 bytes whose first
/// bytes are not text are binary, all others ASCII (read as a stream). A binary file
/// claiming no triangles, or more than its size holds, fails before anything is read.
/// A path that names no regular file (a pipe, a device, a folder) is never opened.
ImportResult LoadStl(const std::filesystem::path& path, bool buildShape, const SolidBuildProgress& progress = {});
/// OBJ file ("v" and "f" records; polygons fanned) into one budgeted mesh. A
/// malformed "v" line keeps its number, so later faces still name their own
/// vertices; a face naming it, or a vertex not in the file, is left out whole.
ImportResult LoadObj(const std::filesystem::path& path, bool buildShape, const SolidBuildProgress& progress = {});

/// Picks the reader by the text after the last '.' of the path, lower-cased.
/// Deflections (mm, radians) and `pulse` reach STEP only; buildShape and `solidProgress`
/// reach STL and OBJ only. `pulse`, when given, runs about every 100 ms while a STEP file
/// is read and meshed; returning false cancels the import (`cancelled` in the result).
ImportResult LoadModel(const std::filesystem::path& path, double linearDeflection, double angularDeflection,
                       bool buildShape, const std::function<bool()>& pulse = {},
                       const SolidBuildProgress& solidProgress = {});
