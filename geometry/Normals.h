#pragma once
// Per-vertex normals for display meshes.

#include <cstdint>
#include <vector>

#include "geometry/Mesh.h"

/// Crease angle every display mesh is prepared with, in degrees.
inline constexpr float kDisplayCreaseAngleDeg = 35.0f;

/// One output vertex per smooth fan of faces around each input vertex: faces
/// chained through normals within `creaseAngleDeg` share an area-weighted
/// normal, faces across a sharper edge get their own copy of the vertex.
/// The result's `vertices` hold x, y, z, nx, ny, nz (stride 6); its `indices`
/// keep the input's triangle and corner order. Empty when either input is
/// empty or not a whole number of vertices / triangles. Corners naming a
/// vertex out of range get index 0.
IndexedMesh SplitNormalsByCreaseAngle(const std::vector<float>& positions,
                                      const std::vector<uint32_t>& indices,
                                      float creaseAngleDeg);

/// Interleaved x, y, z, nx, ny, nz for every input vertex in input order, with
/// one area-weighted smooth normal each ((0, 1, 0) where no face contributes),
/// so the input indices stay valid. Triangles naming a vertex out of range
/// are skipped.
void BuildSmoothVertexBuffer(const std::vector<float>& positions,
                             const std::vector<uint32_t>& indices,
                             std::vector<float>& out);
