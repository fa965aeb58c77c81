#pragma once
// Display meshes shared by features of one shape and size (ejector pins, indexers):
// one upload per key, drawn at each feature's point. Acquire and the releases need
// the owning canvas's context current.

#include <utility>
#include <vector>

#include "scene/RunnerSystem.h"

class SharedBodyMeshes {
public:
    /// The mesh of `key`, uploaded on first use; a mesh of zeros when the key's
    /// geometry is empty.
    const GpuMesh& Acquire(const SharedBodyKey& key);
    /// The uploaded mesh of `key`, else null.
    const GpuMesh* Find(const SharedBodyKey& key) const;
    /// Frees every mesh of `shape` but the one of `keep` (all of them when null).
    void ReleaseShape(SharedBodyShape shape, const SharedBodyKey* keep = nullptr);
    void ReleaseAll();
    /// Meshes held, over every key.
    size_t Count() const { return meshes.size(); }

private:
    std::vector<std::pair<SharedBodyKey, GpuMesh>> meshes;
    FeatureMeshData scratch;
};
