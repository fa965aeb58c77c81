/*
 * Compiles GLSL text, links programs, moves triangle meshes into GL buffers, draws them instanced
 * and frees the handles. The compile functions all go through CompileRaw and differ in what a
 * failure leaves behind: a live handle and a log line, or zero. MeshBounds, MeshIsUploadable and
 * UploadMeshToGpu choose their source array and stride by the same rule, so a change to the vertex
 * layout has to reach all three. Release functions zero the handles they delete, which makes a
 * repeated release harmless. Every call that touches GL acts on the context current at that
 * moment.
 */
#include "viewport/GLHelpers.h"

#include <cstddef>
#include <vector>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>

#include <wx/log.h>

namespace {

// The length GL reports includes the terminating NUL, so the buffer is sized for it and the
// closing loop strips it again. A length of zero means there is no log, and the result is an empty
// string.
std::string ShaderLog(GLuint shader)
{
    GLint length = 0;
    glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0u, '\0');
    if (length > 0)
        glGetShaderInfoLog(shader, length, nullptr, text.data());
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

std::string ProgramLog(GLuint program)
{
    GLint length = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0u, '\0');
    if (length > 0)
        glGetProgramInfoLog(program, length, nullptr, text.data());
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// Returns the handle whatever the outcome and reports success through ok, because the log can only
// be read while the shader still exists. The caller then owns the shader. The null length array
// passed to glShaderSource means source must end in a NUL.
GLuint CompileRaw(GLenum type, const char* source, bool& ok)
{
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    ok = status == GL_TRUE;
    return shader;
}

} // namespace

bool GLFunctionsAvailable()
{
    // epoxy_gl_version() reads GL_VERSION of the current context; 0 without one.
    return epoxy_gl_version() >= 33;
}

GLuint Compile(GLenum type, const char* source)
{
    bool ok = false;
    const GLuint shader = CompileRaw(type, source, ok);
    // The returned handle does not reveal a failure, since a shader that failed to compile still
    // has a non-zero name. A caller that must branch on failure needs CompileShader or
    // CompileNamed.
    if (!ok)
        wxLogError("Shader compile error:\n%s", wxString::FromUTF8(ShaderLog(shader)));
    return shader;
}

GLuint Link(GLuint vertexShader, GLuint fragmentShader)
{
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != GL_TRUE)
        wxLogError("Program link error:\n%s", wxString::FromUTF8(ProgramLog(program)));
    // Deleting an attached shader only marks it; GL frees it once the program that holds it is
    // deleted. The caller must not use either shader handle after this call.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    return program;
}

GLuint CompileShader(GLenum type, const char* source)
{
    bool ok = false;
    GLuint shader = CompileRaw(type, source, ok);
    if (!ok) {
        (void)ShaderLog(shader);
        glDeleteShader(shader);
        shader = 0;
    }
    return shader;
}

GLuint CompileNamed(GLenum type, const char* source, const char* label)
{
    bool ok = false;
    GLuint shader = CompileRaw(type, source, ok);
    if (!ok) {
        wxLogError("%s shader compile failed: %s", label, wxString::FromUTF8(ShaderLog(shader)));
        glDeleteShader(shader);
        shader = 0;
    }
    return shader;
}

GLuint LinkNamed(GLuint vertexShader, GLuint fragmentShader, const char* label)
{
    // A zero here comes from a failed CompileNamed, which has already logged its own message, so
    // nothing more is logged. The surviving shader is deleted because the caller hands over both
    // handles in every case.
    if (vertexShader == 0 || fragmentShader == 0) {
        if (vertexShader != 0) glDeleteShader(vertexShader);
        if (fragmentShader != 0) glDeleteShader(fragmentShader);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    if (status != GL_TRUE) {
        // The log must be read before the program is deleted, as the name is invalid afterwards.
        wxLogError("%s program link failed: %s", label, wxString::FromUTF8(ProgramLog(program)));
        glDeleteProgram(program);
        program = 0;
    }
    return program;
}

void SetPhongLighting(GLuint program, const glm::mat4& view, const glm::vec3& eye, const PhongSurface& surface)
{
    // glUniform calls write to the program in use, while the location is looked up in the one
    // passed in, so the two must be the same. A uniform the program lacks gives location -1, which
    // GL ignores.
    auto vec3 = [&](const char* name, const glm::vec3& v) {
        glUniform3f(glGetUniformLocation(program, name), v.x, v.y, v.z);
    };
    auto real = [&](const char* name, float v) { glUniform1f(glGetUniformLocation(program, name), v); };
    vec3("uCameraPos", eye);
    vec3("uLightDir", glm::normalize(glm::vec3(0.4f, 0.8f, 0.2f)));
    vec3("uLightColor", glm::vec3(1.0f));
    // The fill light sits at the viewer, a little right and up: the view's rows are the
    // camera's right, up and back vectors.
    const glm::mat3 r(view);
    // For a pure rotation the transpose is the inverse, so this turns a view-space direction into
    // world space: 0.25 right, 0.35 up and 1 back. With an identity view the result is about
    // (0.23, 0.32, 0.92).
    vec3("uFillDir", glm::normalize(glm::transpose(r) * glm::vec3(0.25f, 0.35f, 1.0f)));
    vec3("uFillColor", glm::vec3(0.35f, 0.38f, 0.45f));
    vec3("uSkyColor", glm::vec3(0.9f, 0.95f, 1.0f));
    vec3("uGroundColor", glm::vec3(0.34f, 0.30f, 0.26f));
    vec3("uRimColor", glm::vec3(0.55f, 0.62f, 0.72f));
    real("uRimStrength", 0.22f);
    real("uRimPower", 3.5f);
    real("uEmissive", 0.0f);
    real("uAmbient", surface.ambient);
    real("uDiffuse", surface.diffuse);
    real("uSpecular", surface.specular);
    real("uShininess", surface.shininess);
}

void MeshBounds(const TriMesh& mesh, glm::vec3& lo, glm::vec3& hi)
{
    const bool interleaved = !mesh.vertexData.empty();
    const std::vector<float>& source = interleaved ? mesh.vertexData : mesh.positions;
    const size_t stride = interleaved ? 6 : 3;
    // This inverted box is what an empty mesh returns. The first vertex replaces it outright, so
    // the values 1 and -1 never widen a real box.
    lo = glm::vec3(1.0f);
    hi = glm::vec3(-1.0f);
    // Only the first three floats of each stride are positions. With 12 interleaved floats the
    // loop reads 0 to 2 and 6 to 8 and skips the normals. Indices are not consulted, so vertices
    // no triangle uses still count.
    for (size_t i = 0; i + 2 < source.size(); i += stride) {
        const glm::vec3 p(source[i], source[i + 1], source[i + 2]);
        lo = i == 0 ? p : glm::min(lo, p);
        hi = i == 0 ? p : glm::max(hi, p);
    }
}

bool MeshIsUploadable(const TriMesh& mesh)
{
    const bool interleaved = !mesh.vertexData.empty();
    const std::vector<float>& source = interleaved ? mesh.vertexData : mesh.positions;
    const size_t stride = interleaved ? 6 : 3;
    // The remainder test catches an incomplete last vertex: 10 floats at stride 3 leave 1 over and
    // are refused.
    if (source.empty() || mesh.indices.empty() || source.size() % stride != 0)
        return false;
    // An index past the last vertex would make the driver read outside the buffer.
    const size_t vertexCount = source.size() / stride;
    // Valid indices run from 0 to vertexCount - 1. With 24 interleaved floats there are 4
    // vertices, so index 3 passes and 4 is refused.
    for (uint32_t index : mesh.indices)
        if (index >= vertexCount)
            return false;
    return true;
}

bool UploadMeshToGpu(const TriMesh& mesh, GpuLines& target)
{
    if (!MeshIsUploadable(mesh))
        return false;
    const bool interleaved = !mesh.vertexData.empty();
    const std::vector<float>& source = interleaved ? mesh.vertexData : mesh.positions;
    const size_t stride = interleaved ? 6 : 3;

    GLuint vao = 0, vbo = 0, ebo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glGenBuffers(1, &ebo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(source.size() * sizeof(float)), source.data(),
                 GL_STATIC_DRAW);
    // The element buffer binding is stored in the vertex array, so this must happen while vao is
    // bound. Draws can then find the indices by binding vao alone.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.indices.size() * sizeof(uint32_t)),
                 mesh.indices.data(), GL_STATIC_DRAW);
    const GLsizei strideBytes = static_cast<GLsizei>(stride * sizeof(float));
    glEnableVertexAttribArray(0);
    // The pointer call records the buffer bound to GL_ARRAY_BUFFER at this moment, which is why
    // vbo has to be bound first.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, strideBytes, nullptr);
    if (interleaved) {
        // The normal follows the position in each vertex: it starts at byte 12 of a 24-byte
        // stride.
        glEnableVertexAttribArray(1);
        glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, strideBytes,
                              reinterpret_cast<const void*>(3 * sizeof(float)));
    } else {
        // Positions only: lit as if every normal pointed up.
        glDisableVertexAttribArray(1);
        // This constant is context state and not part of the vertex array, unlike the disabled
        // flag set above.
        glVertexAttrib3f(1, 0.0f, 1.0f, 0.0f);
    }
    // The vertex array is unbound first so that later element buffer bindings cannot alter it.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // The old buffers go only now, so a refused upload above keeps them.
    ReleaseGpu(target);
    target.vao = vao;
    target.vbo = vbo;
    target.ebo = ebo;
    target.indexCount = static_cast<int32_t>(mesh.indices.size());
    return true;
}

namespace {
// Works on any record with ebo, vbo, vao and indexCount, which lets GpuLines and GpuMesh share it.
// Zeroing the fields makes a second call skip every delete and leaves a count that DrawAtPoints
// refuses to draw.
template <typename Handles>
void ReleaseHandles(Handles& h)
{
    if (h.ebo != 0) {
        GLuint name = h.ebo;
        glDeleteBuffers(1, &name);
    }
    if (h.vbo != 0) {
        GLuint name = h.vbo;
        glDeleteBuffers(1, &name);
    }
    if (h.vao != 0) {
        GLuint name = h.vao;
        glDeleteVertexArrays(1, &name);
    }
    h.ebo = 0;
    h.vbo = 0;
    h.vao = 0;
    h.indexCount = 0;
}
} // namespace

void ReleaseGpu(GpuLines& lines)
{
    ReleaseHandles(lines);
}

void ReleaseGpu(GpuMesh& mesh)
{
    ReleaseHandles(mesh);
    mesh.ready = false;
}

void ReleaseGpu(VentFeature& vent)
{
    ReleaseGpu(vent.mesh);
}

void ReleaseGpu(RunnerFeature& runner)
{
    ReleaseGpu(runner.bodyMesh);
    ReleaseGpu(runner.coldPlugMesh);
}

void ReleaseGpu(GateFeature& gate)
{
    ReleaseGpu(gate.bodyMesh);
    ReleaseGpu(gate.subRunnerMesh);
}

void ReleaseGpu(SprueFeature& sprue)
{
    ReleaseGpu(sprue.bodyMesh);
    ReleaseGpu(sprue.coldSlugMesh);
    // The delete helpers zero only these copies, so the record's own fields are cleared separately
    // below.
    GLuint names[4] = {sprue.axisLineVbo, sprue.axisLineVao, sprue.ringLineVbo, sprue.ringLineVao};
    DeleteBuffer(names[0]);
    DeleteVertexArray(names[1]);
    DeleteBuffer(names[2]);
    DeleteVertexArray(names[3]);
    sprue.axisLineVbo = sprue.axisLineVao = sprue.ringLineVbo = sprue.ringLineVao = 0;
    sprue.axisLineCount = sprue.ringLineCount = 0;
}

void DrawAtPoints(GLuint vao, int32_t indexCount, GLuint pointBuffer, const std::vector<PointFeature>& points)
{
    // The vector's memory goes to GL unchanged, so a field added to PointFeature would alter the
    // stride and stops the build here.
    static_assert(sizeof(PointFeature) == sizeof(glm::vec3), "a point list uploads as it is");
    if (vao == 0 || pointBuffer == 0 || indexCount <= 0 || points.empty()) return;
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, pointBuffer);
    // Replaces the buffer's whole storage on each call, so the number of points may change freely
    // between draws.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points.size() * sizeof(PointFeature)), points.data(),
                 GL_STREAM_DRAW);
    glVertexAttribPointer(2, 3, GL_FLOAT, GL_FALSE, sizeof(PointFeature),
                          reinterpret_cast<void*>(offsetof(PointFeature, point)));
    // A divisor of 1 advances the attribute once per instance instead of once per vertex. With
    // three points, every vertex of the second copy reads the second point.
    glVertexAttribDivisor(2, 1);
    glEnableVertexAttribArray(2);
    // The null pointer is an offset into the element buffer held by vao, so indexing starts at the
    // first index.
    glDrawElementsInstanced(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, nullptr, static_cast<GLsizei>(points.size()));
    // Other draws of this array read the attribute's default offset of zero.
    glDisableVertexAttribArray(2);
    glVertexAttribDivisor(2, 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindVertexArray(0);
}

// Taking the handle by reference lets the helper zero the caller's variable. No GL call is made
// for a handle that is already zero.
void DeleteProgram(GLuint& program)
{
    if (program != 0)
        glDeleteProgram(program);
    program = 0;
}

void DeleteVertexArray(GLuint& vao)
{
    if (vao != 0)
        glDeleteVertexArrays(1, &vao);
    vao = 0;
}

void DeleteBuffer(GLuint& buffer)
{
    if (buffer != 0)
        glDeleteBuffers(1, &buffer);
    buffer = 0;
}
