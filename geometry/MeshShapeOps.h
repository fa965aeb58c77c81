#pragma once
// Mesh counterparts of the solid-shape operations, for the casting page when no
// solid model is at hand: sphere meshes, trimming to a footprint, box cuts and
// unions, and cast walls from boxes. Nothing here reports an error: each operation
// returns the unchanged input or a fallback mesh, and the caller decides.

#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>
#include <glm/vec3.hpp>

#include "geometry/Mesh.h"

/// Axis-aligned box as the casting page lists it (millimetres).
struct AxisBox {
    float minX = 0.0f, minY = 0.0f, minZ = 0.0f;
    float maxX = 0.0f, maxY = 0.0f, maxZ = 0.0f;

    glm::vec3 Min() const { return {minX, minY, minZ}; }
    glm::vec3 Max() const { return {maxX, maxY, maxZ}; }
};

/// Tessellated sphere (positions of the crease-split render array and its indices);
/// empty for a radius below 1e-6 mm.
IndexedMesh MakeSphereMesh(const glm::vec3& centre, float radius);

/// The part of the mesh with x in [xMin, xMax] and z in [zMin, zMax], over its whole
/// height. Sides the footprint already covers cost no boolean; a cut that fails leaves
/// that side as it was.
IndexedMesh ClipMeshToFootprint(const IndexedMesh& mesh, float xMin, float xMax, float zMin, float zMax);

/// Subtracts the box from the mesh when the difference gives a non-empty solid;
/// otherwise the mesh stays and `message` keeps the difference's text.
void SubtractBoxFromMesh(IndexedMesh& mesh, std::string& message, const glm::vec3& minCorner,
                         const glm::vec3& maxCorner);

/// Replaces the mesh by its union with the boxes (flat normals, bounds of the union)
/// when that succeeds; otherwise leaves it unchanged.
void UnionBoxesIntoMesh(TriMesh& mesh, const std::vector<AxisBox>& boxes);

/// One cast wall: the union of `adds` minus each of `subs`. With allowSolid it first
/// tries Open CASCADE solids and returns true with the solid in outShape and its
/// tessellation in outMesh; otherwise (or when that yields nothing) it builds the wall
/// with mesh booleans, returns false and leaves outShape null. With at least one add
/// box, outMesh is never empty.
bool BuildCastWall(bool allowSolid, const std::vector<AxisBox>& adds, const std::vector<AxisBox>& subs,
                   TriMesh& outMesh, TopoDS_Shape& outShape);
