/*
 * Classifies model paths by extension, bakes a matrix into a copy of a mesh, and composes the pose
 * of an insert from its host's pose and its own local one. The functions share no state and leave
 * their inputs unchanged.
 */
#include "scene/SceneBodyMaths.h"

#include <cmath>

#include <glm/ext/matrix_transform.hpp>
#include <glm/matrix.hpp>

namespace {
constexpr float kDegToRad = 0.017453292f;
}

namespace {
// Takes the text after the last dot anywhere in the path, so "a.b/part" gives "b/part", which
// matches no known kind. Only A to Z are lowered, independent of the locale.
std::string LowerTextAfterDot(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}
}  // namespace

bool IsMeshFileExtension(const std::string& path)
{
    const std::string ext = LowerTextAfterDot(path);
    return ext == "stl" || ext == "obj";
}

bool IsModelFileExtension(const std::string& path)
{
    const std::string ext = LowerTextAfterDot(path);
    return ext == "stl" || ext == "obj" || ext == "step" || ext == "stp";
}

IndexedMesh TransformMeshVertices(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                                  const glm::mat4& m)
{
    IndexedMesh out;
    // Floats left over after the last whole triple are dropped: 10 floats give 3 vertices.
    const size_t count = positions.size() / 3;
    out.vertices.resize(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const float x = positions[3 * i], y = positions[3 * i + 1], z = positions[3 * i + 2];
        // glm indexes column first, so m[3] holds the translation.
        for (int r = 0; r < 3; ++r) out.vertices[3 * i + r] = m[0][r] * x + m[1][r] * y + m[2][r] * z + m[3][r];
    }
    out.indices = indices;
    if (glm::determinant(glm::mat3(m)) < 0.0f) {
        for (size_t t = 0; t + 2 < out.indices.size(); t += 3) std::swap(out.indices[t + 1], out.indices[t + 2]);
    }
    return out;
}

glm::mat4 ComposeInsertMatrix(const glm::vec3& hostPosition, float hostYawDeg, float hostPitchDeg,
                              float hostRollDeg, const glm::vec3& localOffset, const glm::vec3& localRotDeg,
                              float localScale)
{
    const glm::vec3 X(1.0f, 0.0f, 0.0f), Y(0.0f, 1.0f, 0.0f), Z(0.0f, 0.0f, 1.0f);
    // Each call multiplies on the right, so the last one acts on a vertex first. With the host at
    // the origin, yaw 90 and offset (1, 0, 0), the insert's origin lands at (0, 0, -1).
    glm::mat4 m = glm::translate(glm::mat4(1.0f), hostPosition);
    m = glm::rotate(m, hostYawDeg * kDegToRad, Y);
    m = glm::rotate(m, hostPitchDeg * kDegToRad, X);
    m = glm::rotate(m, hostRollDeg * kDegToRad, Z);
    m = glm::translate(m, localOffset);
    m = glm::rotate(m, localRotDeg.y * kDegToRad, Y);
    m = glm::rotate(m, localRotDeg.x * kDegToRad, X);
    m = glm::rotate(m, localRotDeg.z * kDegToRad, Z);
    return glm::scale(m, glm::vec3(localScale));
}
