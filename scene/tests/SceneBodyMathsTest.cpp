/*
 * Checks the maths that places meshes in the scene: the file extension test, the baking of a
 * matrix into vertex data, and the matrix that hangs an insert on its host. Expected points are
 * worked out by hand from quarter turns and simple offsets, so a changed order of rotation, scale
 * and offset shows up as a wrong coordinate.
 */
#include "scene/SceneBodyMaths.h"

#include <cmath>
#include <limits>

#include <glm/ext/matrix_transform.hpp>
#include <glm/vec4.hpp>
#include <gtest/gtest.h>

namespace {

// The w of 1 makes the matrix's translation count; with 0 the point would only be turned and
// scaled.
glm::vec3 Apply(const glm::mat4& m, const glm::vec3& p) { return glm::vec3(m * glm::vec4(p, 1.0f)); }

void ExpectVec(const glm::vec3& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-4f) << what;
    EXPECT_NEAR(v.y, y, 1e-4f) << what;
    EXPECT_NEAR(v.z, z, 1e-4f) << what;
}

TEST(IsMeshFileExtension, LooksOnlyAtTheTextAfterTheLastDot)
{
    struct Case { const char* path; bool mesh; };
    // Case is ignored. For "folder.stl/part" the text after the last dot is "stl/part", which
    // matches no mesh type.
    const Case cases[] = {{"part.stl", true},       {"PART.STL", true},      {"a.b/part.Obj", true},
                          {"part.step", false},     {"part.stp", false},     {"noextension", false},
                          {"folder.stl/part", false}, {"part.stl.bak", false}, {"", false}};
    for (const Case& c : cases) EXPECT_EQ(IsMeshFileExtension(c.path), c.mesh) << c.path;
}

TEST(TransformMeshVertices, MapsPointsAndKeepsOutwardWindingUnderAMirror)
{
    // Ten floats make three whole vertices and one stray value, so nine floats must come out.
    const std::vector<float> positions = {1, 0, 0, 0, 1, 0, 0, 0, 1, 7};
    const std::vector<uint32_t> indices = {0, 1, 2};
    // glm multiplies on the right, so the turn acts first and the move second: (1, 0, 0) becomes
    // (0, 0, -1), then (10, 0, -1).
    const glm::mat4 turn = glm::rotate(glm::translate(glm::mat4(1.0f), {10, 0, 0}), glm::radians(90.0f),
                                       glm::vec3(0, 1, 0));
    IndexedMesh out = TransformMeshVertices(positions, indices, turn);
    ASSERT_EQ(out.vertices.size(), 9u) << "the partial vertex is dropped";
    EXPECT_EQ(out.indices, indices);
    ExpectVec({out.vertices[0], out.vertices[1], out.vertices[2]}, 10, 0, -1, "+x turns to -z");

    const glm::mat4 mirrorX = glm::scale(glm::mat4(1.0f), {-1, 1, 1});
    out = TransformMeshVertices(positions, indices, mirrorX);
    // A single mirror reverses the triangle's winding, so its last two indices are swapped to keep
    // the face pointing outward.
    EXPECT_EQ(out.indices, (std::vector<uint32_t>{0, 2, 1}));
    ExpectVec({out.vertices[0], out.vertices[1], out.vertices[2]}, -1, 0, 0, "mirrored vertex");
    // Mirroring x and z together equals a half turn about y; the winding is already right and must
    // not be swapped.
    const glm::mat4 mirrorXZ = glm::scale(glm::mat4(1.0f), {-1, 1, -1});
    EXPECT_EQ(TransformMeshVertices(positions, indices, mirrorXZ).indices, indices) << "two mirrors turn";
}

TEST(InsertPose, FollowsTheHostsPlacementButNotItsScale)
{
    // Host at (10, 0, 0) turned 90 degrees about y; insert offset (5, 0, 0) -> (10, 0, -5).
    const glm::mat4 m = ComposeInsertMatrix({10, 0, 0}, 90, 0, 0, {5, 0, 0}, {0, 0, 0}, 1);
    ExpectVec(Apply(m, {0, 0, 0}), 10, 0, -5, "insert origin");
    // The insert's own rotation (x then about y) and scale apply after the offset.
    const glm::mat4 own = ComposeInsertMatrix({0, 0, 0}, 0, 0, 0, {1, 2, 3}, {90, 0, 0}, 2);
    // Scale 2: (0, 1, 0) -> (0, 2, 0); Rx 90: (0, 0, 2); offset: (1, 2, 5).
    ExpectVec(Apply(own, {0, 1, 0}), 1, 2, 5, "own pose");
}

} // namespace
