#pragma once
// Triangles of an Open CASCADE shape, wound out of the solid.

#include <cstdint>
#include <vector>

#include <TopoDS_Shape.hxx>

#include "geometry/Mesh.h"

/// Meshes the shape (0.05 mm absolute, 0.5 rad, in parallel) into `mesh`:
/// positions hold the unsplit nodes, vertexData/indices the crease-split render
/// array (35 degrees), bounds stay zero. With `faceIds`, one number per triangle:
/// the face's index in the shape's face map (from 1), 0 when not found.
/// A null shape or one without triangulated faces leaves the arrays empty.
void TessellateShapeToMesh(const TopoDS_Shape& shape, TriMesh& mesh,
                           std::vector<int>* faceIds = nullptr);

/// Runs the incremental mesher on the shape (absolute deflection, in parallel), which
/// keeps a triangulation on every face it meshes. False when Open CASCADE raised;
/// `outOfMemory` tells whether running out of memory was the reason.
bool MeshShape(const TopoDS_Shape& shape, double linearDeflection, double angularDeflection,
               bool* outOfMemory = nullptr);

/// Appends the triangulations the faces of the shape already hold, as AppendShapeTriangles
/// does, without meshing; faces without one are skipped.
bool AppendTriangulation(const TopoDS_Shape& shape, std::vector<float>& positions, std::vector<uint32_t>& indices,
                         std::vector<int>* faceIds = nullptr, glm::vec3* minCorner = nullptr,
                         glm::vec3* maxCorner = nullptr, bool* outOfMemory = nullptr);

/// Runs the incremental mesher on the shape (absolute deflection) and appends
/// every triangulated face: nodes moved by the face location, node numbers made
/// 0-based and offset by the vertices already present, second and third corner
/// swapped on reversed faces, and swapped (again) under a mirroring location. Grows minCorner/maxCorner when given. False when
/// Open CASCADE raised; what was appended so far stays. `outOfMemory` tells whether
/// running out of memory was the reason.
bool AppendShapeTriangles(const TopoDS_Shape& shape, double linearDeflection,
                          double angularDeflection, std::vector<float>& positions,
                          std::vector<uint32_t>& indices, std::vector<int>* faceIds = nullptr,
                          glm::vec3* minCorner = nullptr, glm::vec3* maxCorner = nullptr,
                          bool* outOfMemory = nullptr);
