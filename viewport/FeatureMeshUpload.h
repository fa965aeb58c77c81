#pragma once
// Uploading the feature display geometry of the scene as GpuMeshes. Every function
// needs the owning canvas's context current; an empty geometry makes no GL object
// and returns a GpuMesh of zeros.

#include "scene/FeatureMeshes.h"
#include "scene/GpuHandles.h"

/// Vertex array, vertex and element buffers (static draw), attribute 0 = position and
/// 1 = normal (stride 24 bytes), ready flag set.
GpuMesh UploadFeatureMesh(const FeatureMeshData& data);

GpuMesh BuildTubeMesh(const glm::vec3& p0, const glm::vec3& p1, float radius, float draftDeg);
GpuMesh BuildSphereRenderMesh(const glm::vec3& centre, float radius);
GpuMesh BuildPathTubeRenderMesh(const FeedPath& path, float radius, float overrunStart, float overrunEnd,
                                bool sphereAtStart, bool sphereAtEnd);
GpuMesh BuildRunnerRenderMesh(const FeedPath& path, const RunnerProfile& profile, bool jointAtStart, bool jointAtEnd);
GpuMesh BuildFeedPathMesh(const FeedPath& path, float width, float height, float overrunStart, float overrunEnd);
GpuMesh BuildBoxRenderMesh(const GateSolid& solid);
