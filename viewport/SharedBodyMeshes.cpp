/*
 * Keeps one GPU mesh per key in a list searched from the front, and calls ReleaseGpu on an entry
 * before it leaves the list.
 */
#include "viewport/SharedBodyMeshes.h"

#include <algorithm>

#include "viewport/FeatureMeshUpload.h"
#include "viewport/GLHelpers.h"

const GpuMesh& SharedBodyMeshes::Acquire(const SharedBodyKey& key)
{
    for (const auto& [k, mesh] : meshes)
        if (k == key) return mesh;
    SharedBodyGeometry(scratch, key);
    meshes.emplace_back(key, UploadFeatureMesh(scratch));
    // The reference points into the vector, so a later Acquire that adds a mesh, or a release, can
    // invalidate it.
    return meshes.back().second;
}

const GpuMesh* SharedBodyMeshes::Find(const SharedBodyKey& key) const
{
    for (const auto& [k, mesh] : meshes)
        if (k == key) return &mesh;
    return nullptr;
}

void SharedBodyMeshes::ReleaseShape(SharedBodyShape shape, const SharedBodyKey* keep)
{
    // remove_if calls the predicate once per entry, so a dropped mesh is freed exactly once.
    const auto dropped = std::remove_if(meshes.begin(), meshes.end(), [&](auto& entry) {
        if (entry.first.shape != shape || (keep != nullptr && entry.first == *keep)) return false;
        ReleaseGpu(entry.second);
        return true;
    });
    meshes.erase(dropped, meshes.end());
}

void SharedBodyMeshes::ReleaseAll()
{
    for (auto& entry : meshes) ReleaseGpu(entry.second);
    meshes.clear();
}
