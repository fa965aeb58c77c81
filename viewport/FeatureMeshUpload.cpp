/*
 * Turns feature geometry built in main memory into GL buffers ready for indexed drawing. Each
 * builder passes its parameters to the matching geometry function and hands the result to
 * UploadFeatureMesh, the one place that makes GL calls. Nothing here frees the objects it creates.
 */
#include "viewport/FeatureMeshUpload.h"

#include <epoxy/gl.h>

GpuMesh UploadFeatureMesh(const FeatureMeshData& data)
{
    GpuMesh mesh;
    if (data.Empty()) return mesh;
    glGenVertexArrays(1, &mesh.vao);
    glGenBuffers(1, &mesh.vbo);
    glGenBuffers(1, &mesh.ebo);
    glBindVertexArray(mesh.vao);
    glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
    // glBufferData copies the floats, so the builders may pass temporary geometry that is gone
    // once they return.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.vertices.size() * sizeof(float)), data.vertices.data(),
                 GL_STATIC_DRAW);
    // The vertex array records this binding, so it has to be made while mesh.vao is bound.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.indices.size() * sizeof(uint32_t)),
                 data.indices.data(), GL_STATIC_DRAW);
    // Each vertex is six floats, position then normal: the normal of vertex 2 starts at byte 2 *
    // 24 + 12 = 60. The call also ties the attribute to the buffer now bound to GL_ARRAY_BUFFER.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<void*>(3 * sizeof(float)));
    glEnableVertexAttribArray(1);
    // The vertex array is unbound first, so later element buffer bindings cannot alter it.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    mesh.indexCount = static_cast<int32_t>(data.indices.size());
    mesh.ready = true;
    return mesh;
}

GpuMesh BuildTubeMesh(const glm::vec3& p0, const glm::vec3& p1, float radius, float draftDeg)
{
    return UploadFeatureMesh(BuildTubeGeometry(p0, p1, radius, draftDeg));
}

GpuMesh BuildSphereRenderMesh(const glm::vec3& centre, float radius)
{
    return UploadFeatureMesh(BuildSphereGeometry(centre, radius));
}

GpuMesh BuildPathTubeRenderMesh(const FeedPath& path, float radius, float overrunStart, float overrunEnd,
                                bool sphereAtStart, bool sphereAtEnd)
{
    return UploadFeatureMesh(BuildPathTubeGeometry(path, radius, overrunStart, overrunEnd, sphereAtStart, sphereAtEnd));
}

GpuMesh BuildRunnerRenderMesh(const FeedPath& path, const RunnerProfile& profile, bool jointAtStart, bool jointAtEnd)
{
    return UploadFeatureMesh(BuildRunnerGeometry(path, profile, jointAtStart, jointAtEnd));
}

GpuMesh BuildFeedPathMesh(const FeedPath& path, float width, float height, float overrunStart, float overrunEnd)
{
    return UploadFeatureMesh(BuildFeedPathGeometry(path, width, height, overrunStart, overrunEnd));
}

GpuMesh BuildBoxRenderMesh(const GateSolid& solid) { return UploadFeatureMesh(BuildBoxGeometry(solid)); }
