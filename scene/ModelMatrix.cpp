#include "scene/ModelMatrix.h"

#include <cmath>

#include <glm/ext/matrix_transform.hpp>

namespace {
constexpr float kDegToRad = 0.017453292f;

// A quarter turn in float leaves cos at -4.4e-8, not 0: a face turned onto the parting plane
// then lies a hair off it, tilted, and the cut of the half along that plane comes out
// non-manifold. Whole quarter turns are made exact.
glm::mat4 Rotated(const glm::mat4& m, float angleDeg, const glm::vec3& axis)
{
    glm::mat4 r = glm::rotate(glm::mat4(1.0f), angleDeg * kDegToRad, axis);
    if (std::isfinite(angleDeg) && std::fmod(angleDeg, 90.0f) == 0.0f)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) r[c][k] = std::round(r[c][k]);
    return m * r;
}
}  // namespace

glm::mat4 ComposeModelMatrix(const glm::vec3& position, float yawDeg, float pitchDeg, float rollDeg,
                             float scale, bool mirrorX, bool mirrorZ)
{
    glm::mat4 m = glm::translate(glm::mat4(1.0f), position);
    m = Rotated(m, yawDeg, glm::vec3(0.0f, 1.0f, 0.0f));
    m = Rotated(m, pitchDeg, glm::vec3(1.0f, 0.0f, 0.0f));
    m = Rotated(m, rollDeg, glm::vec3(0.0f, 0.0f, 1.0f));
    const float sx = mirrorX ? -scale : scale;
    const float sz = mirrorZ ? -scale : scale;
    return glm::scale(m, glm::vec3(sx, scale, sz));
}
