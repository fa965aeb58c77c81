#pragma once
// Small bodies for the pick and align tests, built in code.

#include <cmath>
#include <vector>

#include <glm/vec3.hpp>

#include "geometry/Mesh.h"
#include "scene/SceneObject.h"

/// A part whose pick mesh is the box lo..hi (8 shared corners, wound outward).
inline SceneObject BoxPart(const glm::vec3& lo, const glm::vec3& hi)
{
    const IndexedMesh m = MakeBoxMeshIndexed(lo, hi);
    SceneObject body;
    body.positions = m.vertices;
    body.indices = m.indices;
    return body;
}

/// World corners of a part (model matrix applied).
inline std::vector<glm::vec3> WorldVertices(const SceneObject& body)
{
    std::vector<glm::vec3> out;
    const glm::mat4 m = body.GetModelMatrix();
    for (size_t i = 0; i + 2 < body.positions.size(); i += 3)
        out.push_back(glm::vec3(m * glm::vec4(body.positions[i], body.positions[i + 1], body.positions[i + 2], 1.0f)));
    return out;
}

#define EXPECT_VEC3_NEAR(v, X, Y, Z, tol)   \
    do {                                    \
        const glm::vec3 v_ = (v);           \
        EXPECT_NEAR(v_.x, (X), tol) << #v;  \
        EXPECT_NEAR(v_.y, (Y), tol) << #v;  \
        EXPECT_NEAR(v_.z, (Z), tol) << #v;  \
    } while (0)
