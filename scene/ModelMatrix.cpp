#include "scene/ModelMatrix.h"

#include <glm/ext/matrix_transform.hpp>

namespace {
constexpr float kDegToRad = 0.017453292f;
}

glm::mat4 ComposeModelMatrix(const glm::vec3& position, float yawDeg, float pitchDeg, float rollDeg,
                             float scale, bool mirrorX, bool mirrorZ)
{
    glm::mat4 m = glm::translate(glm::mat4(1.0f), position);
    m = glm::rotate(m, yawDeg * kDegToRad, glm::vec3(0.0f, 1.0f, 0.0f));
    m = glm::rotate(m, pitchDeg * kDegToRad, glm::vec3(1.0f, 0.0f, 0.0f));
    m = glm::rotate(m, rollDeg * kDegToRad, glm::vec3(0.0f, 0.0f, 1.0f));
    const float sx = mirrorX ? -scale : scale;
    const float sz = mirrorZ ? -scale : scale;
    return glm::scale(m, glm::vec3(sx, scale, sz));
}
