/*
 * Plain calculations on paths, vertex arrays and placements, with no state kept between calls.
 * TransformMeshVertices applies a matrix such as the one ComposeInsertMatrix builds, and both rely
 * on glm's column-major layout. HalfTransformToPose reports failure by its return value and a
 * message, so a caller has to test the result before it uses the pose.
 */
#include "viewport/SceneBodyMaths.h"

#include <cmath>

#include <glm/ext/matrix_transform.hpp>
#include <glm/matrix.hpp>

namespace {
constexpr float kDegToRad = 0.017453292f;
}

bool IsMeshFileExtension(const std::string& path)
{
    // The last dot of the whole path counts, so "a.b/part" yields "b/part" and is refused, while
    // "part.STL" yields "STL" and passes after the lower-casing.
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    // Folds A to Z by hand, so the result does not depend on the locale.
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == "stl" || ext == "obj";
}

IndexedMesh TransformMeshVertices(const std::vector<float>& positions, const std::vector<uint32_t>& indices,
                                  const glm::mat4& m)
{
    IndexedMesh out;
    // The division drops an incomplete last vertex: 8 floats give 2 vertices.
    const size_t count = positions.size() / 3;
    out.vertices.resize(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const float x = positions[3 * i], y = positions[3 * i + 1], z = positions[3 * i + 2];
        for (int r = 0; r < 3; ++r) out.vertices[3 * i + r] = m[0][r] * x + m[1][r] * y + m[2][r] * z + m[3][r];
    }
    out.indices = indices;
    // A scale of (-1, 1, 1) has determinant -1, so triangle 0, 1, 2 becomes 0, 2, 1.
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
    // Each call multiplies on the right, so a vertex meets the steps from the last to the first:
    // scale, own rotation, offset, host rotation, host position. The offset therefore turns with
    // the host: (0, 14, 0) under a host roll of 90 degrees ends at (-14, 0, 0) from the host.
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

bool HalfTransformToPose(const HalfTransform& t, HalfPose& pose, std::string& message)
{
    const double values[7] = {t.position_x, t.position_y, t.position_z, t.rotation_x,
                              t.rotation_y, t.rotation_z, t.scale};
    // Filled apart from the output, so a refused placement leaves the caller's pose as it was.
    HalfPose p;
    p.position = glm::vec3(static_cast<float>(t.position_x), static_cast<float>(t.position_y),
                           static_cast<float>(t.position_z));
    p.pitchDeg = static_cast<float>(t.rotation_x);
    p.yawDeg = static_cast<float>(t.rotation_y);
    p.rollDeg = static_cast<float>(t.rotation_z);
    p.scale = static_cast<float>(t.scale);
    const float narrowed[7] = {p.position.x, p.position.y, p.position.z, p.pitchDeg, p.yawDeg, p.rollDeg, p.scale};
    for (int i = 0; i < 7; ++i) {
        // Both forms are tested because 1e39 is finite as a double but beyond the range of float.
        if (!std::isfinite(values[i]) || !std::isfinite(narrowed[i])) {
            message = "The fixture half's placement holds a value that is not a finite number.";
            return false;
        }
    }
    // Tested after the narrowing, so a tiny double such as 1e-60, which becomes 0 as a float, is
    // refused too.
    if (!(p.scale > 0.0f)) {
        message = "The fixture half's scale must be greater than 0.";
        return false;
    }
    pose = p;
    return true;
}
