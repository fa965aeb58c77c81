#pragma once
// Vertex-clustering reduction of imported meshes to a triangle budget.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

/// Axis-aligned bounds of a position array.
struct MeshBounds {
    glm::vec3 min{0.0f};
    glm::vec3 max{0.0f};
};

/// Triangle budget of an import quality level: 0 none (do not simplify), 1 2000,
/// 3 50000, any other level 10000.
uint32_t MeshImportBudget(int level);

/// Bounds over every whole vertex (stride 3); empty input gives min +inf, max -inf.
MeshBounds ComputeMeshBounds(const std::vector<float>& positions);

/// Merges the vertices of each cell of an r x r x r grid over `bounds` into one at
/// their mean and keeps the triangles whose three corners land in three different
/// cells, in input order and winding. Every vertex makes or joins a cluster, so
/// the output may hold unused vertices. Resolution 0 clears the outputs.
/// Triangles naming a vertex out of range are dropped. Returns the triangle count.
size_t ClusterVertices(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                       const MeshBounds& bounds, uint32_t resolution, std::vector<float>& outPositions,
                       std::vector<uint32_t>& outIndices);

/// Largest grid resolution the budget search tries for a mesh of that many vertices.
uint32_t MaxClusterResolution(size_t vertexCount);

/// Clusters at the resolution (found by a bounded binary search) whose triangle
/// count comes closest to `target`; it may be above the target. Copies the
/// inputs when the target is 0 or the mesh is already within it. False, with both
/// outputs empty, when memory runs out.
bool SimplifyMeshToTarget(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                          uint32_t target, std::vector<float>& outPositions, std::vector<uint32_t>& outIndices);
