#pragma once
// Ray tests of the viewport's picking, headless: Moller-Trumbore against one
// triangle, a point's distance from a ray, and the nearest hit over placed meshes.

#include <vector>

#include <glm/vec3.hpp>

#include "scene/FixtureOutline.h" // PlacedMesh

/// Moller-Trumbore; t is written once the hit lies inside the triangle. True when t > 1e-7.
bool RayTriangleIntersect(const glm::vec3& origin, const glm::vec3& dir, const glm::vec3& a, const glm::vec3& b,
                          const glm::vec3& c, float& t);

/// Distance of p from the ray (from its origin when p lies behind it).
float RayPointDistance(const glm::vec3& p, const glm::vec3& origin, const glm::vec3& dir);

/// Nearest hit of a world ray over the meshes: each is tested in its own frame and
/// ranked by world distance; a hit counts only when nearer than maxDist. The first of
/// equal hits wins.
bool RayCastMeshes(const std::vector<PlacedMesh>& meshes, const glm::vec3& origin, const glm::vec3& dir,
                   float maxDist, glm::vec3& hit);

/// Where the ray meets the plane y = height: needs |dir.y| >= 1e-6 and a parameter >= 0.
bool RayHitsHorizontalPlane(const glm::vec3& origin, const glm::vec3& dir, float height, glm::vec3& point);
