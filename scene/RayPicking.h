#pragma once
// CPU ray picks of the viewport: mouse position to world ray, ray against triangles,
// parts, the parting plane and inserts. World millimetres, Y up, parting plane y = 0;
// mouse positions are window pixels with y growing downwards. Parts are tested through
// their pick mesh (SceneObject positions and indices, body frame); a triangle naming a
// vertex past the position list is skipped.
//
// The part searches walk a per-body hierarchy (BodyBvh); the *BruteForce variants test
// every triangle and are the reference both must agree with, ties included.

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "scene/BodyBvh.h"
#include "scene/Camera.h"
#include "scene/FixtureOutline.h" // PlacedMesh
#include "scene/SceneObject.h"

/// A world ray; `dir` is unit length unless a function says otherwise.
struct Ray {
    glm::vec3 origin{0.0f};
    glm::vec3 dir{0.0f, 0.0f, -1.0f};
};

/// The ray under window pixel (mouseX, mouseY) of a client area; sizes below 2 count as 1.
/// Sets the camera's aspect to the client's, as every pick does.
Ray ScreenToRay(Camera& camera, int clientWidth, int clientHeight, int mouseX, int mouseY);

/// Distance from p to the ray; behind the origin, the distance to the origin.
float RayPointDistance(const glm::vec3& p, const glm::vec3& origin, const glm::vec3& dir);

/// Moller-Trumbore. Writes t on a hit (hits need t > 1e-7). With cullBackFaces a
/// triangle seen from its back (wound clockwise from the origin) is a miss.
bool RayTriangleIntersect(const glm::vec3& origin, const glm::vec3& dir, const glm::vec3& a, const glm::vec3& b,
                          const glm::vec3& c, float& t, bool cullBackFaces = false);

/// The world ray in a body's frame (inverse of the model matrix), direction normalised.
Ray RayIntoBody(const glm::mat4& modelMatrix, const Ray& worldRay);

/// Point of y = 0 on the ray; false when the ray runs along the plane (|d.y| < 1e-6)
/// or points away from it.
bool GroundPoint(const Ray& ray, glm::vec3& point);

/// The nearest part triangle hit.
struct PartHit {
    int32_t part = -1;
    int32_t triangle = -1;
    /// World point and its distance from the ray origin.
    glm::vec3 point{0.0f};
    float distance = 0.0f;
};

/// Nearest hit closer than maxDistance (world); the first part, then the first
/// triangle, wins among equal distances.
bool FindNearestPartHit(const std::vector<SceneObject>& parts, const Ray& ray, float maxDistance, PartHit& hit);
/// The same over a list of bodies, where a null entry is skipped but keeps its index;
/// with cullBackFaces triangles seen from their back never hit.
bool FindNearestBodyHit(const std::vector<const SceneObject*>& bodies, const Ray& ray, float maxDistance,
                        PartHit& hit, bool cullBackFaces = false);
bool FindNearestPartHitBruteForce(const std::vector<SceneObject>& parts, const Ray& ray, float maxDistance,
                                  PartHit& hit);

/// Part and triangle under the ray; both -1 without a hit.
bool PickObjectFace(const std::vector<SceneObject>& parts, const Ray& ray, int32_t& part, int32_t& triangle);
/// World point and world normal (facing the ray's origin) of the nearest hit.
bool PickNearestPartHit(const std::vector<SceneObject>& parts, const Ray& ray, glm::vec3& point, glm::vec3& normal);
/// Nearest hit closer than maxDistance along a caller's ray.
bool RayCastParts(const std::vector<SceneObject>& parts, const glm::vec3& origin, const glm::vec3& dir,
                  float maxDistance, glm::vec3& point);

/// World normal of a part triangle: the body-frame face normal under the inverse
/// transpose of the model matrix, normalised (not flipped).
glm::vec3 PartTriangleWorldNormal(const SceneObject& part, int32_t triangle);

/// The point of a part's outline on the parting plane nearest (in x and z, within 8 mm)
/// to where the ray meets y = 0, with the outline's horizontal normal. `part` gets the
/// part index, -1 without a point. The outline of each part is cached per model matrix.
bool PickPartSurfacePoint(const std::vector<SceneObject>& parts, const Ray& ray, glm::vec3& point, glm::vec3& normal,
                          int32_t* part = nullptr);
bool PickPartSurfacePointBruteForce(const std::vector<SceneObject>& parts, const Ray& ray, glm::vec3& point,
                                    glm::vec3& normal, int32_t* part = nullptr);

/// The parts' outlines on the parting plane as line pieces, two world points each, from the
/// same cache as PickPartSurfacePoint: where vents and gates can be seated.
std::vector<glm::vec3> PartingOutlinePoints(const std::vector<SceneObject>& parts);

/// The outline of one part on the parting plane: one segment per triangle that crosses
/// or touches the band |y| <= 0.1, in triangle order.
std::vector<SectionSegment> PartingSection(const SceneObject& part);

/// Insert whose body the ray meets first (ray parameter, world), or -1.
int32_t PickInsert(const std::vector<SceneInsert>& inserts, const Ray& ray);

/// Point of the segment a-b nearest to the ray (origin o, direction d).
glm::vec3 NearestSegmentPointToRay(const glm::vec3& a, const glm::vec3& b, const glm::vec3& o, const glm::vec3& d);

/// Nearest hit of a world ray over placed meshes: each tested in its own frame, ranked
/// by world distance; a hit counts only when nearer than maxDist. The first of equal
/// hits wins.
bool RayCastMeshes(const std::vector<PlacedMesh>& meshes, const glm::vec3& origin, const glm::vec3& dir,
                   float maxDist, glm::vec3& hit);

/// Where the ray meets the plane y = height: needs |dir.y| >= 1e-6 and a parameter >= 0.
bool RayHitsHorizontalPlane(const glm::vec3& origin, const glm::vec3& dir, float height, glm::vec3& point);
