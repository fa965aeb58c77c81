/*
 * Turns plain position and index arrays into a render mesh split at creases, and strips a render
 * mesh back to bare coordinates without welding the corners that were split.
 */
#include "mould/MeshConversion.h"

#include <limits>
#include <utility>

#include "geometry/Normals.h"

void IndexedMeshBounds(const IndexedMesh& mesh, glm::vec3& minCorner, glm::vec3& maxCorner) {
    constexpr float big = std::numeric_limits<float>::max();
    minCorner = glm::vec3(big);
    maxCorner = glm::vec3(-big);
    // A trailing partial vertex is skipped: with 7 floats, i takes only 0 and 3.
    for (size_t i = 0; i + 2 < mesh.vertices.size(); i += 3) {
        for (int a = 0; a < 3; ++a) {
            const float v = mesh.vertices[i + size_t(a)];
            // NaN fails both comparisons, so it never widens the box.
            if (v < minCorner[a]) minCorner[a] = v;
            if (v > maxCorner[a]) maxCorner[a] = v;
        }
    }
}

TriMesh MakeDisplayMesh(std::vector<float> vertices, std::vector<uint32_t> indices) {
    TriMesh mesh;
    mesh.positions = std::move(vertices);
    mesh.indices = std::move(indices);
    if (!mesh.positions.empty() && !mesh.indices.empty()) {
        IndexedMesh split = SplitNormalsByCreaseAngle(mesh.positions, mesh.indices, kDisplayCreaseAngleDeg);
        mesh.vertexData = std::move(split.vertices);
        // These indices number the split vertices in vertexData, so they need not match positions
        // any more.
        mesh.indices = std::move(split.indices);
    }
    return mesh;
}

IndexedMesh TriMeshToIndexedMesh(const TriMesh& mesh) {
    IndexedMesh out;
    // Integer division drops an incomplete last vertex: 13 floats give 2.
    const size_t count = mesh.vertexData.size() / 6;
    out.vertices.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        out.vertices.push_back(mesh.vertexData[6 * i]);
        out.vertices.push_back(mesh.vertexData[6 * i + 1]);
        out.vertices.push_back(mesh.vertexData[6 * i + 2]);
    }
    out.indices = mesh.indices;
    return out;
}
