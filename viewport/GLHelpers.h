#pragma once
// The small OpenGL layer every canvas, feature mesh builder and the grid share:
// GL 3.3 availability, shader compile/link with logged failures, mesh upload and
// the release of mesh handles. Free functions; the caller makes its own canvas's
// context current first, and handles never cross canvases.

#include <epoxy/gl.h>

#include "geometry/Mesh.h"
#include "scene/FeatureRecords.h"
#include "scene/GpuHandles.h"

/// True when a context is current and offers OpenGL 3.3 or newer (the loader check).
bool GLFunctionsAvailable();

/// Compiles one shader; a failure is logged with the driver's log ("Shader compile
/// error:") and the handle is still returned.
GLuint Compile(GLenum type, const char* source);
/// Links a program from two shaders and deletes both; a failure is logged ("Program
/// link error:") and the handle is still returned.
GLuint Link(GLuint vertexShader, GLuint fragmentShader);
/// As Compile, but a failed shader is deleted silently and 0 returned.
GLuint CompileShader(GLenum type, const char* source);

/// True when UploadMeshToGpu would take the mesh (checks only, no GL call).
bool MeshIsUploadable(const TriMesh& mesh);

/// Uploads a mesh (vertexData when present, else positions) into target. Meshes without
/// triangles, with a ragged vertex array or with an index past the last vertex leave
/// target untouched; otherwise the old buffers are released only after the new exist.
/// Returns true when target now holds the mesh.
bool UploadMeshToGpu(const TriMesh& mesh, GpuLines& target);

/// Deletes the index buffer, vertex buffer and vertex array (non-zero ones), zeroes all.
void ReleaseGpu(GpuLines& lines);
/// The same for a feature mesh; also clears ready.
void ReleaseGpu(GpuMesh& mesh);

/// Feature records: every GpuMesh (and the sprue's two line buffers, counts 0).
void ReleaseGpu(VentFeature& vent);
void ReleaseGpu(RunnerFeature& runner);
void ReleaseGpu(GateFeature& gate);
void ReleaseGpu(PointFeature& feature);
void ReleaseGpu(SprueFeature& sprue);

/// Deletes a program / vertex array / buffer when non-zero and zeroes the handle.
void DeleteProgram(GLuint& program);
void DeleteVertexArray(GLuint& vao);
void DeleteBuffer(GLuint& buffer);
