#pragma once
// Flat faces of a part and turning the part so that a face, or the midplane between two
// faces, lies in the parting plane y = 0. Regions, normals and centroids are in the
// part's own frame (its pick mesh); only the new pose uses the part's model matrix.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

#include "scene/SceneObject.h"

/// Fills triangleNeighbours once: per triangle and edge j (vertex j to j + 1) the
/// triangle sharing those two vertex indices, or -1. A third triangle on an edge gets
/// no neighbour there; repeated (unshared) vertices give no adjacency.
void BuildObjectAdjacency(SceneObject& body);

/// Unit normal of a pick-mesh triangle; (0, 1, 0) when degenerate or out of range.
glm::vec3 FaceNormal(const SceneObject& body, int32_t triangle);

/// The connected triangles whose normals lie within about one degree of the seed's
/// (each compared with the seed, so curved surfaces stop early), the seed first.
/// Empty, with normal (0, 0, 0), when the seed is out of range or adjacency unbuilt.
void GetFaceRegion(const SceneObject& body, int32_t seed, std::vector<int32_t>& region, glm::vec3& normal);

/// Mean of the region's triangle centroids (body frame); (0, 0, 0) for an empty region.
glm::vec3 RegionCentroid(const SceneObject& body, const std::vector<int32_t>& region);

/// The plane halfway between face A (normal, centroid) and face B: its unit normal and
/// the pivot (the centroids' midpoint projected onto it). Opposite faces (a plate's two
/// sides) use nA - nB; faces with equal normals nA + nB.
void MidplaneBetween(const glm::vec3& normalA, const glm::vec3& centroidA, const glm::vec3& normalB,
                     const glm::vec3& centroidB, glm::vec3& planeNormal, glm::vec3& pivot);

/// A part's pose fields.
struct BodyPose {
    glm::vec3 position{0.0f};
    float yawDeg = 0.0f;
    float pitchDeg = 0.0f;
    float rollDeg = 0.0f;
};

/// The pose that turns the part so the plane through `pivot` with `normal` (both body
/// frame) faces straight up or down, whichever is the smaller turn, with the pivot in
/// y = 0 at its old x and z. Mirror flags and scale stay; a mirrored part's rotation is
/// the rotation part of Q * R * D (D the diagonal of mirror signs), which is exact.
BodyPose AlignedPose(const SceneObject& part, const glm::vec3& normal, const glm::vec3& pivot);
