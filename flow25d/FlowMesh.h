#pragma once
// Local wall thickness of a closed surface: from each triangle's centroid a ray runs into the material
// and stops at the first triangle of the opposite wall (normal facing back). Millimetres.

#include <cstdint>
#include <string>
#include <vector>

namespace Flow {

struct FlowMeshParams {
    /// The ray starts this far behind the centroid, inwards; negative counts as 0.
    float rayOffset = 0.001f;
    /// A hit is the opposite wall only when the two unit normals' dot product is at most −oppositeCosine.
    float oppositeCosine = 0.35f;
    /// Longest accepted thickness; ≤ 0 means half the grid box diagonal plus 0.001.
    float maxThickness = 0.0f;
    /// Shortest accepted thickness; negative counts as 0.
    float minThickness = 1e-4f;
    /// Keep a pair only where the material is about as wide along the wall as across it: chords
    /// along the wall from the middle of the pair, in four directions, must not be shorter than
    /// the pair's distance / kSideFaceSlack. A plate's side faces, paired across its width, are the
    /// edge of a thinner wall and stay unpaired.
    bool sideFacesUnpaired = false;
};

/// How much shorter than the distance across a chord along the wall may be (a cube's faces,
/// equal both ways, stay paired).
inline constexpr float kSideFaceSlack = 1.25f;

struct FlowMesh {
    /// Copy of the input: x, y, z, nx, ny, nz per vertex.
    std::vector<float> vertices;
    /// Copy of the input triangle indices.
    std::vector<uint32_t> triangles;
    /// Per triangle; 0 where none was measured.
    std::vector<float> thickness;
    std::vector<float> halfThickness;
    /// 1 where a thickness was measured.
    std::vector<uint8_t> valid;
    /// Opposite-wall triangle hit, -1 where none.
    std::vector<int32_t> opposite;
};

struct FlowMeshStats {
    int32_t triangleCount = 0;
    int32_t matchedCount = 0;
    int32_t unmatchedCount = 0;
    /// Over the measured triangles; 0 when none.
    float minThickness = 0.0f;
    float maxThickness = 0.0f;
    float meanThickness = 0.0f;
    /// matched / triangles; 0 without triangles.
    float matchedFraction = 0.0f;
};

/// vertices: six floats per vertex (position, normal); false (mesh emptied, stats zeroed) without one
/// full vertex or one full triangle, or when the ray grid would exceed its memory bound (`message`
/// then says so). stats and message may be null.
bool BuildFlowMesh(const std::vector<float>& vertices, const std::vector<uint32_t>& triangles,
                   const FlowMeshParams& params, FlowMesh& mesh, FlowMeshStats* stats,
                   std::string* message = nullptr);

} // namespace Flow
