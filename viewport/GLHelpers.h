#pragma once
// The small OpenGL layer every canvas, feature mesh builder and the grid share:
// GL 3.3 availability, shader compile/link with logged failures, mesh upload and
// the release of mesh handles. Free functions; the caller makes its own canvas's
// context current first, and handles never cross canvases.

#include <epoxy/gl.h>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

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

/// As Compile and Link, for a canvas that names itself in the log: "<label> shader
/// compile failed: <log>" and "<label> program link failed: <log>". A failed shader or
/// program is deleted and 0 returned; LinkNamed deletes both shaders and returns 0
/// at once when either is 0.
GLuint CompileNamed(GLenum type, const char* source, const char* label);
GLuint LinkNamed(GLuint vertexShader, GLuint fragmentShader, const char* label);

/// How a lit surface takes the light: the uAmbient, uDiffuse, uSpecular and
/// uShininess of the lit-mesh program.
struct PhongSurface {
    float ambient = 0.25f;
    float diffuse = 0.85f;
    float specular = 0.2f;
    float shininess = 64.0f;
};
/// Bodies and mould halves.
constexpr PhongSurface kBodySurface{0.25f, 0.85f, 0.2f, 64.0f};
/// Injection-point markers of the fixture editor.
constexpr PhongSurface kMarkerSurface{0.35f, 0.75f, 0.6f, 48.0f};

/// The lights of every lit pass (key light fixed in the world, fill light from the
/// viewer's side, hemisphere ambient, rim) and the surface, into the program in use;
/// uEmissive 0. Leaves uAlpha, uBaseColor and the matrices to the caller.
void SetPhongLighting(GLuint program, const glm::mat4& view, const glm::vec3& eye, const PhongSurface& surface);

/// True when UploadMeshToGpu would take the mesh (checks only, no GL call).
bool MeshIsUploadable(const TriMesh& mesh);

/// Box of the vertices UploadMeshToGpu would send (vertexData when present, else
/// positions); lo above hi when there are none.
void MeshBounds(const TriMesh& mesh, glm::vec3& lo, glm::vec3& hi);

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
void ReleaseGpu(SprueFeature& sprue);

/// Draws the indexed triangles of `vao` once per point in one instanced call, each
/// copy moved by its point (attribute 2 of the phong program, one value per instance);
/// `pointBuffer` is refilled with the points. The vertex array is left as it was.
void DrawAtPoints(GLuint vao, int32_t indexCount, GLuint pointBuffer, const std::vector<PointFeature>& points);

/// Deletes a program / vertex array / buffer when non-zero and zeroes the handle.
void DeleteProgram(GLuint& program);
void DeleteVertexArray(GLuint& vao);
void DeleteBuffer(GLuint& buffer);
