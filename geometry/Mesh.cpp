/*
 * Implements moves, bounds, conversions and box builders for the two mesh records. Readers of a
 * TriMesh go through VertexArray and VertexCount, which together decide whether the render array
 * or the plain positions are in force and how far apart vertices lie. Converting to an IndexedMesh
 * strips normals and keeps the vertex numbering; converting back gives each triangle corner its
 * own vertex with a flat normal and computes the bounds on the way.
 */
#include "geometry/Mesh.h"

#include <cmath>
#include <utility>

// A moved-from vector is only guaranteed to be valid, not empty, so the arrays of the source are
// cleared explicitly.
TriMesh::TriMesh(TriMesh&& other) noexcept
    : positions(std::move(other.positions)),
      indices(std::move(other.indices)),
      boundsMin(other.boundsMin),
      boundsMax(other.boundsMax),
      vertexData(std::move(other.vertexData)) {
    other.positions.clear();
    other.indices.clear();
    other.vertexData.clear();
}

TriMesh& TriMesh::operator=(TriMesh&& other) noexcept {
    // Without this test a self-move would end in the clears below and lose the mesh.
    if (this != &other) {
        positions = std::move(other.positions);
        indices = std::move(other.indices);
        vertexData = std::move(other.vertexData);
        boundsMin = other.boundsMin;
        boundsMax = other.boundsMax;
        other.positions.clear();
        other.indices.clear();
        other.vertexData.clear();
    }
    return *this;
}

IndexedMesh::IndexedMesh(IndexedMesh&& other) noexcept
    : vertices(std::move(other.vertices)), indices(std::move(other.indices)) {
    other.vertices.clear();
    other.indices.clear();
}

IndexedMesh& IndexedMesh::operator=(IndexedMesh&& other) noexcept {
    if (this != &other) {
        vertices = std::move(other.vertices);
        indices = std::move(other.indices);
        other.vertices.clear();
        other.indices.clear();
    }
    return *this;
}

// The pointer holds until the array changes; use it only for the vertices VertexCount reports.
const float* TriMesh::VertexArray(size_t& stride) const {
    if (!vertexData.empty()) {
        stride = 6;
        return vertexData.data();
    }
    stride = 3;
    return positions.data();
}

size_t TriMesh::VertexCount() const {
    const size_t stride = vertexData.empty() ? 3 : 6;
    const size_t floats = vertexData.empty() ? positions.size() : vertexData.size();
    // A trailing group still counts when it holds x, y and z.
    return floats < 3 ? 0 : (floats - 3) / stride + 1;
}

// While `initialised` is false the incoming min and max are ignored and the first vertex replaces
// them, so a caller starts with false and passes the same flag for each further mesh.
void TriMesh::ExpandBounds(glm::vec3& minOut, glm::vec3& maxOut, bool& initialised) const {
    size_t stride = 3;
    const float* data = VertexArray(stride);
    const size_t count = VertexCount();
    for (size_t i = 0; i < count; ++i) {
        const glm::vec3 v(data[i * stride], data[i * stride + 1], data[i * stride + 2]);
        if (!initialised) {
            minOut = v;
            maxOut = v;
            initialised = true;
            continue;
        }
        for (int a = 0; a < 3; ++a) {
            if (v[a] < minOut[a]) minOut[a] = v[a];
            if (v[a] > maxOut[a]) maxOut[a] = v[a];
        }
    }
}

bool IndexedMesh::ComputeBounds(glm::vec3& minOut, glm::vec3& maxOut) const {
    const size_t count = vertices.size() / 3;
    if (count == 0) return false;
    glm::vec3 lo(vertices[0], vertices[1], vertices[2]);
    glm::vec3 hi = lo;
    for (size_t i = 1; i < count; ++i) {
        for (int a = 0; a < 3; ++a) {
            const float c = vertices[i * 3 + a];
            if (c < lo[a]) lo[a] = c;
            if (c > hi[a]) hi[a] = c;
        }
    }
    // Written only here, so the early return leaves the caller's values alone.
    minOut = lo;
    maxOut = hi;
    return true;
}

IndexedMesh IndexedMesh::FromTriMesh(const TriMesh& mesh) {
    IndexedMesh out;
    size_t stride = 3;
    const float* data = mesh.VertexArray(stride);
    const size_t count = mesh.VertexCount();
    if (mesh.vertexData.empty() && mesh.positions.empty()) return out;
    out.vertices.resize(count * 3);
    for (size_t i = 0; i < count; ++i) {
        out.vertices[i * 3] = data[i * stride];
        out.vertices[i * 3 + 1] = data[i * stride + 1];
        out.vertices[i * 3 + 2] = data[i * stride + 2];
    }
    // Vertices keep their order above, so the triangle indices are valid unchanged.
    out.indices = mesh.indices;
    return out;
}

// Corners are duplicated because a shared vertex could hold only one normal: a box of 8 vertices
// and 12 triangles becomes 36 vertices, 216 floats. Indices are used unchecked, so each must name
// a whole vertex.
TriMesh TriMesh::FromIndexedWithFaceNormals(const IndexedMesh& mesh) {
    TriMesh out;
    if (mesh.vertices.empty() || mesh.indices.empty()) return out;
    const size_t triCount = mesh.indices.size() / 3;
    out.vertexData.reserve(triCount * 18);
    out.indices.reserve(triCount * 3);
    bool initialised = false;
    uint32_t next = 0;
    for (size_t t = 0; t < triCount; ++t) {
        glm::vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t vi = mesh.indices[t * 3 + k];
            p[k] = glm::vec3(mesh.vertices[vi * 3], mesh.vertices[vi * 3 + 1], mesh.vertices[vi * 3 + 2]);
        }
        const glm::vec3 e1 = p[1] - p[0];
        const glm::vec3 e2 = p[2] - p[0];
        const glm::vec3 n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x);
        const float len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        // The cross product's length is twice the triangle's area; at or below the threshold, or
        // when it is NaN, dividing would give no usable direction.
        const glm::vec3 normal = len > 1e-12f ? n / len : glm::vec3(0.0f, 1.0f, 0.0f);
        for (int k = 0; k < 3; ++k) {
            out.vertexData.insert(out.vertexData.end(), {p[k].x, p[k].y, p[k].z, normal.x, normal.y, normal.z});
            out.indices.push_back(next++);
            if (!initialised) {
                out.boundsMin = p[k];
                out.boundsMax = p[k];
                initialised = true;
            } else {
                for (int a = 0; a < 3; ++a) {
                    if (p[k][a] < out.boundsMin[a]) out.boundsMin[a] = p[k][a];
                    if (p[k][a] > out.boundsMax[a]) out.boundsMax[a] = p[k][a];
                }
            }
        }
    }
    return out;
}

// Expects lo below hi on each axis; swapping one axis would turn the winding inward. Each side
// needs four corners of its own for its flat normal, hence 6 * 4 * 6 = 144 floats.
TriMesh MakeBoxMesh(const glm::vec3& lo, const glm::vec3& hi) {
    const float x = lo.x, y = lo.y, z = lo.z, X = hi.x, Y = hi.y, Z = hi.z;
    struct Face {
        glm::vec3 n;
        glm::vec3 c[4];
    };
    const Face faces[6] = {
        {{1, 0, 0}, {{X, y, z}, {X, Y, z}, {X, Y, Z}, {X, y, Z}}},
        {{-1, 0, 0}, {{x, y, Z}, {x, Y, Z}, {x, Y, z}, {x, y, z}}},
        {{0, 1, 0}, {{x, Y, z}, {x, Y, Z}, {X, Y, Z}, {X, Y, z}}},
        {{0, -1, 0}, {{x, y, Z}, {x, y, z}, {X, y, z}, {X, y, Z}}},
        {{0, 0, 1}, {{x, y, Z}, {X, y, Z}, {X, Y, Z}, {x, Y, Z}}},
        {{0, 0, -1}, {{X, y, z}, {x, y, z}, {x, Y, z}, {X, Y, z}}},
    };
    TriMesh m;
    m.boundsMin = lo;
    m.boundsMax = hi;
    m.vertexData.reserve(144);
    m.indices.reserve(36);
    for (uint32_t f = 0; f < 6; ++f) {
        for (const glm::vec3& c : faces[f].c)
            m.vertexData.insert(m.vertexData.end(), {c.x, c.y, c.z, faces[f].n.x, faces[f].n.y, faces[f].n.z});
        // Each side is split along its first diagonal: side 2 starts at vertex 8 and gives 8, 9,
        // 10 and 8, 10, 11.
        const uint32_t b = 4 * f;
        m.indices.insert(m.indices.end(), {b, b + 1, b + 2, b, b + 2, b + 3});
    }
    return m;
}

IndexedMesh MakeBoxMeshIndexed(const glm::vec3& lo, const glm::vec3& hi) {
    const float x = lo.x, y = lo.y, z = lo.z, X = hi.x, Y = hi.y, Z = hi.z;
    IndexedMesh m;
    // Corners 0 to 3 go round the low z side and 4 to 7 repeat that order at high z. The index
    // list relies on this numbering to run each edge once in each direction.
    m.vertices = {x, y, z, X, y, z, X, Y, z, x, Y, z, x, y, Z, X, y, Z, X, Y, Z, x, Y, Z};
    m.indices = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                 3, 7, 6, 3, 6, 2, 0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    return m;
}
