#pragma once
// Orbit camera shared by every OpenGL canvas: circles `target` at `distance`
// along a yaw/pitch direction. World is Y up, millimetres. Headless (GLM only).

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

struct Camera {
    /// Point looked at and orbited (world, mm).
    glm::vec3 target{0.0f, 0.0f, 0.0f};
    /// Eye-to-target distance, mm.
    float distance = 350.0f;
    /// Viewing direction in the x-z plane, degrees; not wrapped.
    float yawDeg = 45.0f;
    /// Elevation of the viewing direction, degrees; negative looks down. Kept in [-89, 89].
    float pitchDeg = -35.0f;
    glm::vec3 worldUp{0.0f, 1.0f, 0.0f};
    /// Vertical field of view, degrees.
    float fovDeg = 45.0f;
    /// Viewport width / height, never below 0.001.
    float aspect = 16.0f / 9.0f;
    float nearPlane = 0.1f;
    float farPlane = 1000.0f;
    /// Degrees of yaw or pitch per pixel of mouse motion.
    float orbitSpeed = 0.15f;
    /// Pan per pixel, as a fraction of distance.
    float panSpeed = 0.0025f;
    /// Exponent per wheel notch.
    float zoomSpeed = 0.08f;
    float minDistance = 0.02f;
    float maxDistance = 5000.0f;

    static constexpr float kMinAspect = 0.001f;
    static constexpr float kPitchLimit = 89.0f;

    void SetAspect(float value);

    /// Unit viewing direction (target - eye).
    glm::vec3 GetForward() const;
    /// Eye point.
    glm::vec3 GetPosition() const;
    /// Screen-right direction.
    glm::vec3 GetRight() const;
    /// Screen-up direction.
    glm::vec3 GetUp() const;

    /// Right-handed look-at matrix from the eye to the target.
    glm::mat4 GetViewMatrix() const;
    /// Right-handed perspective, clip depth -1..1.
    glm::mat4 GetProjectionMatrix() const;

    /// Mouse motion in pixels (x right, y down): yaw and pitch change; pitch clamped.
    void Orbit(float dx, float dy);
    /// Positive amount (wheel away from the user) moves the eye closer; distance clamped.
    void Zoom(float amount);
    /// Mouse motion in pixels: the target (and with it the eye) slides in the screen plane.
    void Pan(float dx, float dy);

    /// Sets the near and far planes so the whole world box lo..hi lies between them from
    /// the present eye, with a small margin; the near plane stays at least far / 10^4
    /// (depth precision) and above 0. An empty box (any lo above hi) keeps the planes.
    void FitClipPlanes(const glm::vec3& lo, const glm::vec3& hi);

    static constexpr float kMaxDepthRatio = 1.0e4f;
};
