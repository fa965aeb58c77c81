#pragma once
// Model files into welded triangle meshes: STEP, STL (binary or ASCII) and OBJ,
// chosen by extension. Every failure comes back as ImportResult::error.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <unordered_map>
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

struct WeldKeyHash {
    size_t operator()(const WeldKey& key) const;
};

/// Weld key to the number of the vertex stored for it; local to one read.
using VertexWeldMap = std::unordered_map<WeldKey, uint32_t, WeldKeyHash>;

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
