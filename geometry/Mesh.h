#pragma once
// The two triangle-mesh records every part of the program passes around.
// Coordinates are millimetres in the holder's frame (world, Y up, for scene bodies).

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

struct IndexedMesh;

/// Mesh of an imported part, a scene body, a mould half, the shot or a cast.
/// The vertex array in force is vertexData (stride 6) when not empty, else positions (stride 3).
struct TriMesh {
    /// x, y, z per vertex (stride 3). May be empty or stale once vertexData is filled.
    std::vector<float> positions;
    /// Three per triangle, numbering vertices of the array in force.
    std::vector<uint32_t> indices;
    /// Bounding box; not maintained by the record, set by whoever fills the mesh.
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
    /// Render array: x, y, z, nx, ny, nz per vertex (stride 6).
    std::vector<float> vertexData;

    TriMesh() = default;
    TriMesh(const TriMesh&) = default;
    TriMesh& operator=(const TriMesh&) = default;
    // Moves take the arrays and copy the bounds (the source keeps its bounds).
    TriMesh(TriMesh&& other) noexcept;
    TriMesh& operator=(TriMesh&& other) noexcept;
    ~TriMesh() = default;

    /// Grows min/max over the vertices of the array in force; `initialised`
    /// lets one box accumulate over several meshes.
    void ExpandBounds(glm::vec3& minOut, glm::vec3& maxOut, bool& initialised) const;

    /// One vertex per triangle corner, flat face normals ((0,1,0) for degenerate faces).
    static TriMesh FromIndexedWithFaceNormals(const IndexedMesh& mesh);

    /// Number of vertices in the array in force whose x, y, z are present (a
    /// trailing render vertex cut short after its position still counts, so
    /// check the array's size before reading its normal).
    size_t VertexCount() const;
    /// Pointer to the array in force and its stride in floats.
    const float* VertexArray(size_t& stride) const;
};

/// Bare indexed mesh: operand and result of the mesh booleans and the watertight check.
struct IndexedMesh {
    /// x, y, z per vertex (stride 3; stride 6 only in SplitNormalsByCreaseAngle's result).
    std::vector<float> vertices;
    /// Three per triangle.
    std::vector<uint32_t> indices;

    IndexedMesh() = default;
    IndexedMesh(const IndexedMesh&) = default;
    IndexedMesh& operator=(const IndexedMesh&) = default;
    IndexedMesh(IndexedMesh&& other) noexcept;
    IndexedMesh& operator=(IndexedMesh&& other) noexcept;
    ~IndexedMesh() = default;

    bool IsEmpty() const { return vertices.empty() || indices.empty(); }
    /// True with both points set when there is at least one vertex; else false, untouched.
    bool ComputeBounds(glm::vec3& minOut, glm::vec3& maxOut) const;

    /// Stride-3 copy of the array in force of a TriMesh.
    static IndexedMesh FromTriMesh(const TriMesh& mesh);
};

/// Axis-aligned box, 24 vertices with flat normals, 36 indices, outward winding.
TriMesh MakeBoxMesh(const glm::vec3& minCorner, const glm::vec3& maxCorner);
/// Axis-aligned box with eight shared corners, closed and outward-oriented.
IndexedMesh MakeBoxMeshIndexed(const glm::vec3& minCorner, const glm::vec3& maxCorner);
