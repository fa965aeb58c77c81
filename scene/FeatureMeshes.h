#pragma once
// Display geometry of the mould features as plain lists: six floats a vertex
// (x, y, z, nx, ny, nz) and 32-bit triangle indices, world frame. The canvas uploads
// them; an empty result means "no mesh". Headless.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "scene/FeatureRecords.h"
#include "scene/GateGeometry.h"

/// One feature mesh before upload.
struct FeatureMeshData {
    /// x, y, z, nx, ny, nz per vertex.
    std::vector<float> vertices;
    std::vector<uint32_t> indices;

    bool Empty() const { return vertices.empty() || indices.empty(); }
    size_t VertexCount() const { return vertices.size() / 6; }
};

/// Segments around tubes and path tubes.
inline constexpr int kTubeSegments = 32;

/// Capped tube from p0 (radius r) to p1, widening by tan(draft) per mm (draft held to
/// [0, 45] degrees). Empty when |p1 - p0| or r is below 1e-6.
FeatureMeshData BuildTubeGeometry(const glm::vec3& p0, const glm::vec3& p1, float radius, float draftDeg);

/// UV sphere of 16 bands by 24 segments; empty when r < 1e-6.
FeatureMeshData BuildSphereGeometry(const glm::vec3& centre, float radius);

/// Round tube along a sampled feed path, flat ends per piece and joint spheres.
FeatureMeshData BuildPathTubeGeometry(const FeedPath& path, float radius, float overrunStart, float overrunEnd,
                                      bool sphereAtStart, bool sphereAtEnd);

/// Runner channel: the path tube of half the diameter for Round, else the profiled sweep.
FeatureMeshData BuildRunnerGeometry(const FeedPath& path, const RunnerProfile& profile, bool jointAtStart,
                                    bool jointAtEnd);

/// Appends the sweep of a parabolic or trapezoidal section along the path.
void BuildProfiledSweep(const FeedPath& path, const RunnerProfile& profile, bool jointAtStart, bool jointAtEnd,
                        std::vector<float>& vertices, std::vector<uint32_t>& indices);

/// Rectangular vent channel with upright corner cylinders at inner piece ends.
FeatureMeshData BuildFeedPathGeometry(const FeedPath& path, float width, float height, float overrunStart,
                                      float overrunEnd);

/// The six faces of a gate solid with outward normals; empty for an invalid solid.
FeatureMeshData BuildBoxGeometry(const GateSolid& solid);

// The same builders into a caller's lists (cleared first): a canvas that rebuilds many
// meshes per frame reuses one scratch and so does not fault in fresh pages each time.
void BuildTubeGeometry(FeatureMeshData& out, const glm::vec3& p0, const glm::vec3& p1, float radius, float draftDeg);
void BuildSphereGeometry(FeatureMeshData& out, const glm::vec3& centre, float radius);
void BuildPathTubeGeometry(FeatureMeshData& out, const FeedPath& path, float radius, float overrunStart,
                           float overrunEnd, bool sphereAtStart, bool sphereAtEnd);
void BuildRunnerGeometry(FeatureMeshData& out, const FeedPath& path, const RunnerProfile& profile, bool jointAtStart,
                         bool jointAtEnd);
void BuildFeedPathGeometry(FeatureMeshData& out, const FeedPath& path, float width, float height, float overrunStart,
                           float overrunEnd);
void BuildBoxGeometry(FeatureMeshData& out, const GateSolid& solid);
