/*
 * Checks an orbit camera whose eye is derived from a target, a distance, a yaw and a pitch instead
 * of being stored. Orbit, Zoom and Pan change those values within limits, and the position, axes
 * and matrices are computed from them on request. The clip planes do not follow by themselves:
 * FitClipPlanes has to be called again after the camera moves, and it sets the near and far planes
 * from the depths of a scene box. Expected values are worked out by hand, apart from a sweep that
 * projects the box corners through both matrices.
 */
#include "scene/Camera.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <glm/vec4.hpp>
#include <glm/vector_relational.hpp>

namespace {

void ExpectVec(const glm::vec3& v, float x, float y, float z, float tol = 1e-3f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

// cos/sin of 35 and 45 degrees, written out for the hand values below.
constexpr float kCos35 = 0.8191520f;
constexpr float kSin35 = 0.5735764f;
constexpr float kCos45 = 0.7071068f;

// The view direction is (cos pitch cos yaw, sin pitch, cos pitch sin yaw) and the eye sits 350
// back along it. A negative pitch looks down and so raises the eye: 350 x 0.57358 = 200.752.
TEST(Camera, DefaultsPutTheEyeAboveThePartingPlane)
{
    Camera cam;
    EXPECT_FLOAT_EQ(cam.distance, 350.0f);
    EXPECT_FLOAT_EQ(cam.yawDeg, 45.0f);
    EXPECT_FLOAT_EQ(cam.pitchDeg, -35.0f);
    EXPECT_FLOAT_EQ(cam.fovDeg, 45.0f);
    EXPECT_NEAR(cam.aspect, 1.7777778f, 1e-6f);
    EXPECT_FLOAT_EQ(cam.nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(cam.farPlane, 1000.0f);
    ExpectVec(cam.target, 0, 0, 0);

    // eye = -350 * (cos35 cos45, -sin35, cos35 cos45)
    ExpectVec(cam.GetPosition(), -202.730f, 200.752f, -202.730f, 2e-3f);
    ExpectVec(cam.GetRight(), -kCos45, 0.0f, kCos45, 1e-5f);
    ExpectVec(cam.GetUp(), kSin35 * kCos45, kCos35, kSin35 * kCos45, 1e-5f);
}

TEST(Camera, ViewMatrixPutsTargetStraightAheadAtDistance)
{
    Camera cam;
    cam.target = {10.0f, -5.0f, 3.0f};
    cam.distance = 120.0f;
    cam.yawDeg = -70.0f;
    cam.pitchDeg = 20.0f;
    const glm::mat4 v = cam.GetViewMatrix();
    const glm::vec4 t = v * glm::vec4(cam.target, 1.0f);
    EXPECT_NEAR(t.x, 0.0f, 1e-3f);
    EXPECT_NEAR(t.y, 0.0f, 1e-3f);
    // View space looks along -z, so a point straight ahead has a negative z equal to the distance.
    EXPECT_NEAR(t.z, -120.0f, 1e-3f);
    const glm::vec4 e = v * glm::vec4(cam.GetPosition(), 1.0f);
    EXPECT_NEAR(glm::length(glm::vec3(e)), 0.0f, 1e-3f);
    // A point one unit along screen-right lands on +x in view space.
    const glm::vec4 r = v * glm::vec4(cam.target + cam.GetRight(), 1.0f);
    EXPECT_NEAR(r.x, 1.0f, 1e-4f);
    EXPECT_NEAR(r.y, 0.0f, 1e-4f);
}

// Indices are column, then row. With near 0.1 and far 1000 the depth terms are -(far + near) /
// (far - near) and -2 far near / (far - near), which map depth to the range -1 to 1.
TEST(Camera, ProjectionMatchesClosedForm)
{
    Camera cam;
    const glm::mat4 p = cam.GetProjectionMatrix();
    const float t = 0.41421356f; // tan(22.5 deg)
    EXPECT_NEAR(p[0][0], 1.0f / (1.7777778f * t), 1e-5f);
    EXPECT_NEAR(p[1][1], 1.0f / t, 1e-5f);
    EXPECT_NEAR(p[2][2], -1000.1f / 999.9f, 1e-6f);
    EXPECT_NEAR(p[2][3], -1.0f, 0.0f);
    EXPECT_NEAR(p[3][2], -200.0f / 999.9f, 1e-6f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // Five entries of a symmetric perspective matrix are nonzero: three on the diagonal,
            // the -1 that copies depth into w, and the depth offset.
            const bool used = (c == r && c < 3) || (c == 2 && r == 3) || (c == 3 && r == 2);
            if (!used)
                EXPECT_EQ(p[c][r], 0.0f) << c << "," << r;
        }
}

TEST(Camera, OrbitClampsPitchButNeverWrapsYaw)
{
    Camera cam;
    cam.Orbit(10.0f, 20.0f);
    // One pixel turns 0.15 degrees: 10 pixels add 1.5 to the yaw, and 20 add 3 to the pitch.
    EXPECT_NEAR(cam.yawDeg, 46.5f, 1e-5f);
    EXPECT_NEAR(cam.pitchDeg, -32.0f, 1e-5f);

    cam.Orbit(0.0f, 100000.0f);
    EXPECT_EQ(cam.pitchDeg, 89.0f);
    cam.Orbit(0.0f, -100000.0f);
    EXPECT_EQ(cam.pitchDeg, -89.0f);

    cam.Orbit(10000.0f, 0.0f);
    EXPECT_NEAR(cam.yawDeg, 1546.5f, 1e-2f);

    // At the pitch limit the basis is still orthonormal.
    const glm::vec3 r = cam.GetRight(), u = cam.GetUp();
    EXPECT_NEAR(glm::dot(r, u), 0.0f, 1e-4f);
    EXPECT_NEAR(glm::length(u), 1.0f, 1e-5f);
}

TEST(Camera, ZoomIsExponentialAndClamped)
{
    Camera cam;
    cam.Zoom(0.0f);
    EXPECT_FLOAT_EQ(cam.distance, 350.0f);
    cam.Zoom(1.0f);
    // One notch multiplies the distance by e^-0.08, so a notch the other way undoes it exactly,
    // apart from rounding.
    EXPECT_NEAR(cam.distance, 350.0f * 0.923116346f, 1e-3f);
    cam.Zoom(-1.0f);
    EXPECT_NEAR(cam.distance, 350.0f, 1e-3f);

    for (int i = 0; i < 2000; ++i)
        cam.Zoom(3.0f);
    EXPECT_EQ(cam.distance, 0.02f);
    // The factor here, e^8000, is far beyond the range of a float, and the distance must still
    // land on its upper limit.
    cam.Zoom(-100000.0f);
    EXPECT_EQ(cam.distance, 5000.0f);
}

TEST(Camera, PanSlidesTargetAndEyeTogether)
{
    Camera cam;
    // The offset from target to eye depends on yaw, pitch and distance, none of which Pan may
    // change, so both points slide together.
    const glm::vec3 offset = cam.GetPosition() - cam.target;
    cam.Pan(100.0f, 0.0f); // 0.0025 * 350 * 100 = 87.5 mm to the left
    ExpectVec(cam.target, 87.5f * kCos45, 0.0f, -87.5f * kCos45);
    ExpectVec(cam.GetPosition() - cam.target, offset.x, offset.y, offset.z);

    Camera cam2;
    cam2.Pan(0.0f, 100.0f); // mouse down: the scene follows, target moves down the screen-up
    ExpectVec(cam2.target, -87.5f * kSin35 * kCos45, -87.5f * kCos35, -87.5f * kSin35 * kCos45);
}

// The aspect ratio is a divisor in p[0][0], so zero would make the matrix infinite. Values below
// 0.001 are raised to it, and 2 passes unchanged.
TEST(Camera, SetAspectFloorsZeroAndNegative)
{
    struct Case { float in, out; };
    for (Case c : {Case{0.0f, 0.001f}, Case{-4.0f, 0.001f}, Case{0.0005f, 0.001f}, Case{2.0f, 2.0f}}) {
        Camera cam;
        cam.SetAspect(c.in);
        EXPECT_FLOAT_EQ(cam.aspect, c.out) << c.in;
        const glm::mat4 p = cam.GetProjectionMatrix();
        EXPECT_TRUE(std::isfinite(p[0][0])) << c.in;
    }
}

// A 200 x 80 x 200 box about the origin, as a parametric fixture.
constexpr glm::vec3 kBoxLo{-100.0f, -40.0f, -100.0f}, kBoxHi{100.0f, 40.0f, 100.0f};

TEST(CameraClipPlanes, HoldTheSceneBoxWholeAtEveryZoom)
{
    for (float yaw : {0.0f, 45.0f, 200.0f})
        for (float pitch : {-89.0f, -35.0f, 0.0f, 60.0f}) {
            Camera cam;
            cam.yawDeg = yaw;
            cam.pitchDeg = pitch;
            cam.target = {10.0f, 0.0f, -20.0f};
            // Wheel out to the farthest distance, then in to the nearest.
            for (int notch = 0; notch < 500; ++notch) {
                // 250 notches are enough to hit either limit: from 350 out to 5000 takes about 34,
                // and from there in to 0.02 about 156.
                cam.Zoom(notch < 250 ? -1.0f : 1.0f);
                cam.FitClipPlanes(kBoxLo, kBoxHi);
                ASSERT_GT(cam.nearPlane, 0.0f);
                ASSERT_LE(cam.farPlane / cam.nearPlane, Camera::kMaxDepthRatio * 1.0001f);
                const glm::mat4 vp = cam.GetProjectionMatrix() * cam.GetViewMatrix();
                bool allInFront = true;
                std::vector<float> depths;
                for (int c = 0; c < 8; ++c) {
                    // The three bits of c choose low or high per axis: c = 5 is high x, low y,
                    // high z.
                    const glm::vec4 p((c & 1) ? kBoxHi.x : kBoxLo.x, (c & 2) ? kBoxHi.y : kBoxLo.y,
                                      (c & 4) ? kBoxHi.z : kBoxLo.z, 1.0f);
                    const glm::vec4 clip = vp * p;
                    // For this projection clip.w is the depth ahead of the eye. Dividing by a
                    // negative w would mirror a point behind the eye into a plausible but wrong
                    // depth.
                    allInFront = allInFront && clip.w > 0.0f;
                    // Corners behind the eye are out of view anyway; none ahead lies past the far plane.
                    if (clip.w > 0.0f) depths.push_back(clip.z / clip.w);
                }
                for (float z : depths) {
                    ASSERT_LE(z, 1.0f) << "distance " << cam.distance << " yaw " << yaw << " pitch " << pitch;
                    // The near side is tested just while the whole box is ahead. Once the eye is
                    // in or beside the box, the near plane is held by the depth ratio and may pass
                    // corners.
                    if (allInFront)
                        ASSERT_GE(z, -1.0f) << "distance " << cam.distance << " yaw " << yaw << " pitch " << pitch;
                }
            }
            EXPECT_FLOAT_EQ(cam.distance, cam.minDistance);
        }
}

TEST(CameraClipPlanes, FollowTheBoxDepthsFromTheEye)
{
    // Looking along +x from (-d, 0, 0): the box spans depths d - 100 .. d + 100; the
    // margin is 1 % of the box diagonal (293.94 mm) plus 0.5 mm.
    const float margin = 0.01f * std::sqrt(200.0f * 200.0f + 80.0f * 80.0f + 200.0f * 200.0f) + 0.5f;
    // The margin comes to 3.439, so at d = 350 the planes are 246.561 and 453.439.
    for (float d : {350.0f, 1000.0f, 5000.0f}) {
        Camera cam;
        cam.yawDeg = 0.0f;
        cam.pitchDeg = 0.0f;
        cam.distance = d;
        cam.FitClipPlanes(kBoxLo, kBoxHi);
        EXPECT_NEAR(cam.nearPlane, d - 100.0f - margin, 1e-2f) << d;
        EXPECT_NEAR(cam.farPlane, d + 100.0f + margin, 1e-2f) << d;
    }
    // From inside the box the near plane is held at far / 10^4.
    Camera inside;
    inside.yawDeg = 0.0f;
    inside.pitchDeg = 0.0f;
    inside.distance = 50.0f;
    inside.FitClipPlanes(kBoxLo, kBoxHi);
    EXPECT_NEAR(inside.farPlane, 150.0f + margin, 1e-2f);
    // The box now starts behind the eye, so the near plane cannot follow it: 153.439 / 10^4 is
    // about 0.0153.
    EXPECT_NEAR(inside.nearPlane, inside.farPlane / Camera::kMaxDepthRatio, 1e-6f);
    // An empty box keeps the planes.
    Camera untouched;
    // Low corners above the high ones mark a box that holds nothing.
    untouched.FitClipPlanes({1, 1, 1}, {0, 0, 0});
    EXPECT_FLOAT_EQ(untouched.nearPlane, 0.1f);
    EXPECT_FLOAT_EQ(untouched.farPlane, 1000.0f);
}

}  // namespace
