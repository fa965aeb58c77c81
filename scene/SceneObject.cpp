/*
 * Derives the model matrix from the pose fields on every call, caching nothing.
 */
#include "scene/SceneObject.h"

#include "scene/ModelMatrix.h"

glm::mat4 SceneObject::GetModelMatrix() const
{
    return ComposeModelMatrix(position, yawDeg, pitchDeg, rollDeg, scale, mirrorX, mirrorZ);
}
