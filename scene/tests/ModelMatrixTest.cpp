/*
 * Checks the matrix that ComposeModelMatrix builds from position, yaw, pitch, roll, uniform scale
 * and two mirror flags. Apply sends sample points through it, and the tests compare these with
 * points worked out by hand. Single turns fix the sign of each angle, a combined case fixes the
 * order of the steps, and determinants show what the mirrors do to handedness.
 */
#include "scene/ModelMatrix.h"

#include <cmath>

#include <glm/matrix.hpp>
#include <glm/vec4.hpp>
#include <gtest/gtest.h>

namespace {

glm::vec3 Apply(const glm::mat4& m, const glm::vec3& p)
{
    // The w of 1 lets the translation take part; with 0 the point would be turned and scaled but
    // not moved.
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

void ExpectVec(const glm::vec3& v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-4f);
    EXPECT_NEAR(v.y, y, 1e-4f);
    EXPECT_NEAR(v.z, z, 1e-4f);
}

TEST(ModelMatrix, SingleRotationsAreRightHandedAboutWorldAxes)
{
    const glm::vec3 o(0.0f);
    ExpectVec(Apply(ComposeModelMatrix(o, 90, 0, 0, 1, false, false), {1, 0, 0}), 0, 0, -1);
    ExpectVec(Apply(ComposeModelMatrix(o, 0, 90, 0, 1, false, false), {0, 1, 0}), 0, 0, 1);
    ExpectVec(Apply(ComposeModelMatrix(o, 0, 0, 90, 1, false, false), {1, 0, 0}), 0, 1, 0);
}

// Whole quarter turns are exact: every rotation entry is 0 or +-1, so a face turned onto an axis
// plane lies in it (float cos 90 is -4.4e-8 and tilts it a hair).
TEST(ModelMatrix, QuarterTurnsAreExact)
{
    const glm::vec3 o(0.0f);
    struct Case {
        float yaw, pitch, roll;
        glm::vec3 p, expected;
    };
    // Angles beyond one half turn count too: 450 must match 90, and a roll of 270 maps (x, y) to
    // (y, -x), so (3, 5, 7) becomes (5, -3, 7).
    const Case cases[] = {
        {0, 90, 0, {3, 5, 7}, {3, -7, 5}},    {0, -90, 0, {3, 5, 7}, {3, 7, -5}},
        {90, 0, 0, {3, 5, 7}, {7, 5, -3}},    {0, 0, 270, {3, 5, 7}, {5, -3, 7}},
        {180, 0, 0, {3, 5, 7}, {-3, 5, -7}},  {0, 450, 0, {3, 5, 7}, {3, -7, 5}},
        {90, 90, 90, {1, 2, 3}, {1, -3, 2}},
    };
    for (const Case& c : cases) {
        const glm::mat4 m = ComposeModelMatrix(o, c.yaw, c.pitch, c.roll, 1, false, false);
        for (int col = 0; col < 3; ++col)
            for (int row = 0; row < 3; ++row) {
                // glm stores matrices by column, so the column index comes first.
                const float e = m[col][row];
                EXPECT_TRUE(e == 0.0f || e == 1.0f || e == -1.0f) << c.yaw << " " << c.pitch << " " << c.roll << ": " << e;
            }
        const glm::vec3 q = Apply(m, c.p);
        // Compared without a tolerance, since an almost exact matrix is what this test must
        // reject.
        EXPECT_EQ(q, c.expected) << c.yaw << " " << c.pitch << " " << c.roll;
    }
    // Other angles are left as they come.
    const glm::mat4 m = ComposeModelMatrix(o, 0, 30, 0, 1, false, false);
    EXPECT_FLOAT_EQ(m[1][1], std::cos(30.0f * 0.017453292f));
}

TEST(ModelMatrix, ComposesTranslateYawPitchRollScaleInThatOrder)
{
    // (1,2,3) scaled by 2 -> (2,4,6); Rz90 (x,y)->(-y,x): (-4,2,6); Rx90 (y,z)->(-z,y): (-4,-6,2);
    // Ry90 (x,z)->(z,-x): (2,-6,4); translated by (10,20,30): (12,14,34).
    const glm::mat4 m = ComposeModelMatrix({10, 20, 30}, 90, 90, 90, 2, false, false);
    ExpectVec(Apply(m, {1, 2, 3}), 12, 14, 34);
}

TEST(ModelMatrix, MirrorsFlipTheDeterminantSign)
{
    const glm::vec3 p(5, 6, 7);
    struct Case { bool mx, mz; float det; };
    for (Case c : {Case{false, false, 8.0f}, Case{true, false, -8.0f}, Case{false, true, -8.0f},
                   Case{true, true, 8.0f}}) {
        // Rotation and translation leave the determinant alone. Scale 2 gives 2 * 2 * 2 = 8 and
        // each mirror flips the sign, so two mirrors give +8 again.
        const glm::mat4 m = ComposeModelMatrix(p, 30, -20, 10, 2, c.mx, c.mz);
        EXPECT_NEAR(glm::determinant(m), c.det, 1e-3f) << c.mx << c.mz;
    }
    // Mirror X negates local x before the rotation.
    ExpectVec(Apply(ComposeModelMatrix({0, 0, 0}, 0, 0, 0, 3, true, false), {1, 1, 1}), -3, 3, 3);
    ExpectVec(Apply(ComposeModelMatrix({0, 0, 0}, 0, 0, 0, 3, false, true), {1, 1, 1}), 3, 3, -3);
}

} // namespace
