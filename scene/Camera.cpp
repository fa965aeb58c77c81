/*
 * Derives the eye, axes and matrices afresh on each call from target, distance, yaw and pitch,
 * which Orbit, Zoom and Pan change. The clip planes are stored instead, so FitClipPlanes has to
 * run again after the camera or the scene moves.
 */
#include "scene/Camera.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>

namespace {
constexpr float kDegToRad = 0.017453292f;
}

void Camera::SetAspect(float value)
{
    // A NaN fails the comparison and so also ends up at the minimum.
    aspect = value > kMinAspect ? value : kMinAspect;
}

glm::vec3 Camera::GetForward() const
{
    const float yaw = yawDeg * kDegToRad;
    const float pitch = pitchDeg * kDegToRad;
    return glm::normalize(glm::vec3(std::cos(pitch) * std::cos(yaw), std::sin(pitch),
                                    std::cos(pitch) * std::sin(yaw)));
}

glm::vec3 Camera::GetPosition() const
{
    return target - GetForward() * distance;
}

glm::vec3 Camera::GetRight() const
{
    const glm::vec3 f = glm::normalize(target - GetPosition());
    // The cross product vanishes when looking straight along worldUp. Orbit's pitch limit prevents
    // that; code setting pitchDeg directly must keep to it too.
    return glm::normalize(glm::cross(f, worldUp));
}

glm::vec3 Camera::GetUp() const
{
    const glm::vec3 f = glm::normalize(target - GetPosition());
    return glm::normalize(glm::cross(GetRight(), f));
}

glm::mat4 Camera::GetViewMatrix() const
{
    return glm::lookAtRH(GetPosition(), target, GetUp());
}

glm::mat4 Camera::GetProjectionMatrix() const
{
    return glm::perspectiveRH_NO(fovDeg * kDegToRad, aspect, nearPlane, farPlane);
}

void Camera::Orbit(float dx, float dy)
{
    yawDeg += orbitSpeed * dx;
    pitchDeg = std::clamp(pitchDeg + orbitSpeed * dy, -kPitchLimit, kPitchLimit);
}

void Camera::Zoom(float amount)
{
    // Scaling by an exponential makes opposite notches cancel out unless a limit is hit: one notch
    // takes 350 to about 323.
    distance = distance * std::exp(-amount * zoomSpeed);
    if (distance > maxDistance)
        distance = maxDistance;
    else if (distance < minDistance)
        distance = minDistance;
}

void Camera::Pan(float dx, float dy)
{
    const glm::vec3 right = GetRight();
    const glm::vec3 up = GetUp();
    target += (panSpeed * distance) * (-dx * right - dy * up);
}

void Camera::FitClipPlanes(const glm::vec3& lo, const glm::vec3& hi)
{
    if (!(lo.x <= hi.x && lo.y <= hi.y && lo.z <= hi.z)) return;
    const glm::mat4 view = GetViewMatrix();
    float nearest = std::numeric_limits<float>::max(), farthest = -nearest;
    for (int corner = 0; corner < 8; ++corner) {
        const glm::vec3 p((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
        // The camera looks along -z in view space, so negating gives a depth that is positive
        // ahead of the eye.
        const float depth = -(view * glm::vec4(p, 1.0f)).z;
        nearest = std::min(nearest, depth);
        farthest = std::max(farthest, depth);
    }
    // The box's corners bound every depth inside it; the margin keeps faces lying on
    // the box from flickering at the planes.
    const float margin = 0.01f * glm::length(hi - lo) + 0.5f;
    farPlane = std::max(farthest + margin, 1.0f);
    // Needs the new farPlane. With the eye inside the box `nearest` is negative, and the ratio
    // takes over: a far plane of 400 gives 0.04.
    nearPlane = std::max(nearest - margin, farPlane / kMaxDepthRatio);
}
