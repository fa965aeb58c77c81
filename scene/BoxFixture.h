#pragma once
// Headless maths of the procedural box fixture: the box body mesh, the two halves
// of a parametric or dynamic box, the scene box and the extent of the outline's
// bounding rectangle along a plan direction. Millimetres, world frame, Y up,
// parting plane y = 0; half A above it, half B below.

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

/// Eight corners (x, y, z order: 0 (x,y,z) 1 (X,y,z) 2 (X,Y,z) 3 (x,Y,z) 4 (x,y,Z)
/// 5 (X,y,Z) 6 (X,Y,Z) 7 (x,Y,Z)) and the 36 indices of the box body, wound
/// counter-clockwise seen from outside.
void MakeBoxBodyMesh(const glm::vec3& minCorner, const glm::vec3& maxCorner, std::vector<float>& positions,
                     std::vector<uint32_t>& indices);

/// Corners of the two halves of a box fixture.
struct BoxHalves {
    /// Half A (top): from y = 0 up.
    glm::vec3 topMin{0.0f}, topMax{0.0f};
    /// Half B (bottom): up to y = 0.
    glm::vec3 bottomMin{0.0f}, bottomMax{0.0f};
};

/// Box of the given size (X, Y, Z) centred on the origin, cut at y = 0.
BoxHalves ParametricBoxHalves(const glm::vec3& size);

/// Box from (lo - clearance) to (hi + clearance) cut at y = 0; lo and hi are the scene box.
BoxHalves DynamicBoxHalves(const glm::vec3& lo, const glm::vec3& hi, const glm::vec3& clearance);

/// Grows lo/hi over every whole vertex of `positions` mapped by the first three rows of
/// the column-major matrix. Non-finite results leave the corners as they were.
void GrowBoundsTransformed(glm::vec3& lo, glm::vec3& hi, const std::vector<float>& positions,
                           const glm::mat4& matrix);

/// Point (x, 0, z) where the ray from the origin along (dx, dz) leaves the bounding
/// rectangle of the outline (plan points, .x = x, .y = z). (0, 0, 0) for an outline of
/// fewer than three points or when the origin is not inside the rectangle along that
/// direction; a zero direction is taken as +z.
glm::vec3 ProjectExtentAlong(const std::vector<glm::vec2>& outline, float dx, float dz);
