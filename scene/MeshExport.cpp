/*
 * Builds a whole binary STL file in memory and hands it to WriteFileAtomically in one piece. The
 * mesh is checked before the buffer is allocated, so a damaged one is refused early. The message
 * starts as the failure text, gains its reason on a refusal and is cleared only once the write has
 * succeeded.
 */
#include "scene/MeshExport.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "geometry/AtomicFile.h"

namespace {

constexpr char kHeaderText[] = "Plenvox mesh export";
constexpr size_t kHeaderSize = 80;
constexpr size_t kTriangleRecordSize = 50;

// Shifting puts the low byte first whatever the byte order of the machine: 300 is stored as 2C 01
// 00 00.
void PutU32(char* out, uint32_t v)
{
    out[0] = static_cast<char>(v & 0xFFu);
    out[1] = static_cast<char>((v >> 8) & 0xFFu);
    out[2] = static_cast<char>((v >> 16) & 0xFFu);
    out[3] = static_cast<char>((v >> 24) & 0xFFu);
}

void PutFloat(char* out, float f)
{
    uint32_t bits = 0;
    // Copies the bit pattern; a plain cast to uint32_t would convert the value instead.
    std::memcpy(&bits, &f, sizeof(bits));
    PutU32(out, bits);
}

} // namespace

bool WriteBinaryStl(const std::string& path, const TriMesh& mesh, std::string& message)
{
    message = "Failed to write: " + path;
    const auto refuse = [&message](const std::string& reason) {
        message += " (" + reason + ")";
        return false;
    };
    if (mesh.vertexData.empty() || mesh.indices.empty()) return refuse("the mesh has no triangles to write");
    if (mesh.indices.size() % 3 != 0) return refuse("the mesh is damaged");
    // The division rounds down, so an index that points at an incomplete last vertex is refused
    // below.
    const size_t vertexCount = mesh.vertexData.size() / 6;
    const size_t triangleCount = mesh.indices.size() / 3;
    if (triangleCount > std::numeric_limits<uint32_t>::max()) return refuse("more triangles than STL can count");
    // Every index is checked before anything is written: a bad one refuses the whole mesh.
    for (uint32_t index : mesh.indices)
        if (index >= vertexCount) return refuse("the mesh is damaged");

    std::string bytes;
    try {
        // Twelve triangles take 80 + 4 + 12 x 50 = 684 bytes. The zero fill also pads the header.
        bytes.assign(kHeaderSize + 4 + triangleCount * kTriangleRecordSize, '\0');
    } catch (const std::bad_alloc&) {
        return refuse("not enough memory");
    } catch (const std::length_error&) {
        return refuse("not enough memory");
    }
    std::memcpy(bytes.data(), kHeaderText, sizeof(kHeaderText) - 1);
    PutU32(bytes.data() + kHeaderSize, static_cast<uint32_t>(triangleCount));

    const float* v = mesh.vertexData.data();
    char* record = bytes.data() + kHeaderSize + 4;
    for (size_t t = 0; t < triangleCount; ++t, record += kTriangleRecordSize) {
        const float* p = v + 6 * static_cast<size_t>(mesh.indices[3 * t]);
        const float* q = v + 6 * static_cast<size_t>(mesh.indices[3 * t + 1]);
        const float* r = v + 6 * static_cast<size_t>(mesh.indices[3 * t + 2]);
        const float ux = q[0] - p[0], uy = q[1] - p[1], uz = q[2] - p[2];
        const float wx = r[0] - p[0], wy = r[1] - p[1], wz = r[2] - p[2];
        // The facing comes from the corner order, not from the normals in vertexData: (0, 0, 0),
        // (1, 0, 0), (0, 1, 0) gives (0, 0, 1).
        float nx = uy * wz - uz * wy;
        float ny = uz * wx - ux * wz;
        float nz = ux * wy - uy * wx;
        const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
        // Avoids dividing by a zero length; a NaN length fails the test as well and writes a zero
        // normal.
        if (length > 1e-20f) {
            nx /= length;
            ny /= length;
            nz /= length;
        } else {
            nx = ny = nz = 0.0f;
        }
        const float values[12] = {nx, ny, nz, p[0], p[1], p[2], q[0], q[1], q[2], r[0], r[1], r[2]};
        for (int i = 0; i < 12; ++i) PutFloat(record + 4 * i, values[i]);
        // Attribute word stays zero from the fill.
    }

    int error = 0;
    if (WriteFileAtomically(path, bytes, &error) != AtomicWriteResult::Written) return refuse(WriteFailureReason(error));
    message.clear();
    return true;
}

bool WriteBinaryStl(const std::string& path, const TriMesh& mesh)
{
    std::string message;
    return WriteBinaryStl(path, mesh, message);
}
