#pragma once
// A vec3 comparison that takes a streamed message like the other expectations.

#include <cmath>

#include <glm/vec3.hpp>
#include <gtest/gtest.h>

inline testing::AssertionResult Vec3Near(const glm::vec3& v, float x, float y, float z, float tol)
{
    if (std::fabs(v.x - x) <= tol && std::fabs(v.y - y) <= tol && std::fabs(v.z - z) <= tol)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << v.x << ", " << v.y << ", " << v.z << ") is not (" << x << ", " << y
                                       << ", " << z << ") within " << tol;
}

#define EXPECT_V3(v, X, Y, Z, tol) EXPECT_TRUE(Vec3Near((v), (X), (Y), (Z), (tol)))
