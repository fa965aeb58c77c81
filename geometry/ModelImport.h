#pragma once
// Model files into welded triangle meshes: STEP, STL (binary or ASCII) and OBJ,
// chosen by extension. Every failure comes back as ImportResult::error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "geometry/ImportResult.h"

/// Quantised coordinates of a vertex on the 1e-5 mm weld grid, rounded half
/// away from zero. Held as 64-bit values, so no coordinate can overflow the key.
struct WeldKey {
    double kx = 0.0;
    double ky = 0.0;
    double kz = 0.0;
    bool operator==(const WeldKey& other) const {
        return kx == other.kx && ky == other.ky && kz == other.kz;
    }
};

/// Hash of a key: the three quantised values as 32-bit patterns times
/// 73856093, 19349663 and 83492791 in 64-bit arithmetic, XORed.
uint64_t WeldKeyHash(const WeldKey& key);

/// Weld key to the number of the vertex stored for it; local to one read.
/// An open-addressing table of vertex numbers: a stored vertex's key is that of
/// its own coordinates (the first read for the key), so only numbers are kept.
class VertexWeldMap {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    /// Room for `keys` entries without regrowth.
    void Reserve(size_t keys);
    size_t Size() const { return count_; }
    /// Number stored for the key, or kNone; `positions` holds the stored vertices.
    uint32_t Find(const WeldKey& key, uint64_t hash, const std::vector<float>& positions) const;
    /// Stores a number for a key not yet present.
    void Insert(uint64_t hash, uint32_t number);

private:
    static uint64_t Mix(uint64_t hash);
    void Rehash(size_t capacity);
    // Upper half: the mixed hash's top bits; lower half: number + 1 (0 = empty).
    std::vector<uint64_t> slots_;
    size_t count_ = 0;
};

/// Weld key of a point (finite coordinates, mm).
WeldKey MakeWeldKey(float x, float y, float z);

/// Number of the vertex welded to (x, y, z): the stored one when the key is
/// known, else a new vertex appended as read, growing the two corners.
uint32_t WeldVertex(std::vector<float>& positions, VertexWeldMap& map, glm::vec3& minCorner,
                    glm::vec3& maxCorner, float x, float y, float z);

/// Reads a binary STL (count at offset 80, 50 bytes per triangle) from the
/// stream, welding corners and dropping collapsed triangles. False with
/// `error` set when the count or a triangle cannot be read.
bool ReadBinaryStl(std::istream& in, std::vector<float>& positions, std::vector<uint32_t>& indices,
                   glm::vec3& minCorner, glm::vec3& maxCorner, std::string& error);
/// Reads an ASCII STL from the start of the stream: triangles from each three
/// consecutive "vertex" records. False when a "vertex" lacks three numbers.
bool ReadAsciiStl(std::istream& in, std::vector<float>& positions, std::vector<uint32_t>& indices,
                  glm::vec3& minCorner, glm::vec3& maxCorner, std::string& error);

/// Binary exactly when the size exceeds 83 bytes and equals 84 + 50 * count.
bool IsBinaryStlSize(uint64_t fileSize, uint32_t triangleCount);

/// STL file (binary or ASCII) into one welded, budgeted mesh; with buildShape
/// the mesh is also sewn into a shape.
ImportResult LoadStl(const std::filesystem::path& path, bool buildShape);
/// OBJ file ("v" and "f" records; polygons fanned) into one budgeted mesh.
ImportResult LoadObj(const std::filesystem::path& path, bool buildShape);

/// Picks the reader by the text after the last '.' of the path, lower-cased.
/// Deflections (mm, radians) reach STEP only; buildShape reaches STL and OBJ only.
ImportResult LoadModel(const std::filesystem::path& path, double linearDeflection,
                       double angularDeflection, bool buildShape);
