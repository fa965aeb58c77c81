/*
 * Draws a ruled rectangle or disc by filling one flat quad and computing the lines per pixel in
 * the fragment shader. Init builds the program and buffers, SetSettings changes the clamped
 * parameters, and Draw sends those parameters as uniforms each time. Only the quad's size is
 * stored on the GPU, so RebuildQuad is needed when the extents change. Settings may arrive before
 * Init, because Init builds the quad from whatever params then holds. Init, Draw and Release need
 * the same context current.
 */
#include "viewport/GridRenderer.h"

#include <algorithm>
#include <string>

#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include "viewport/GLHelpers.h"

namespace {

// The lift moves only the drawn position. vWorld keeps the unlifted point, from which the fragment
// shader computes the pattern.
const char* kGridVertex = R"(#version 330 core
layout(location = 0) in vec3 aPos;
uniform mat4 uView;
uniform mat4 uProj;
uniform float uYLift;
out vec3 vWorld;
void main()
{
    vWorld = aPos;
    gl_Position = uProj * uView * vec4(aPos + vec3(0.0, uYLift, 0.0), 1.0);
}
)";

const char* kGridFragment = R"(#version 330 core
in vec3 vWorld;
uniform float uMinorStep;
uniform float uMajorStep;
uniform vec2 uHalfExtents;
uniform int uShape;
uniform float uRadius;
uniform float uAngularStep;
uniform float uMajorAngularStep;
out vec4 FragColor;
const float MINOR_PX = 2.0;
const float MAJOR_PX = 3.0;
float lineAA(float c, float stepSize, float px)
{
    float x = c / stepSize;
    float d = abs(fract(x - 0.5) - 0.5);
    float f = fwidth(x);
    return 1.0 - smoothstep(px * 0.5 - 0.5, px * 0.5 + 0.5, d / f);
}
float spokeAA(float a, float stepSize, float px)
{
    float x = a / stepSize;
    float d = abs(fract(x - 0.5) - 0.5);
    float f = min(fwidth(x), 2.0);
    return 1.0 - smoothstep(px * 0.5 - 0.5, px * 0.5 + 0.5, d / f);
}
void main()
{
    vec2 w = vWorld.xz;
    float minor;
    float major;
    if (uShape == 1) {
        float r = length(w);
        if (r > uRadius)
            discard;
        float a = atan(w.y, w.x);
        minor = max(lineAA(r, uMinorStep, MINOR_PX), spokeAA(a, uAngularStep, MINOR_PX));
        major = max(lineAA(r, uMajorStep, MAJOR_PX), spokeAA(a, uMajorAngularStep, MAJOR_PX));
        major = max(major, 1.0 - smoothstep(1.5 - 0.5, 1.5 + 0.5, abs(r - uRadius) / fwidth(r)));
    } else {
        if (abs(w.x) > uHalfExtents.x || abs(w.y) > uHalfExtents.y)
            discard;
        minor = max(lineAA(w.x, uMinorStep, MINOR_PX), lineAA(w.y, uMinorStep, MINOR_PX));
        major = max(lineAA(w.x, uMajorStep, MAJOR_PX), lineAA(w.y, uMajorStep, MAJOR_PX));
    }
    float intensity = minor * 0.25 + major * 0.75;
    FragColor = vec4(intensity, intensity, intensity, intensity);
}
)";

constexpr float kPi = 3.14159265358979f;

} // namespace

bool GridRenderer::Init()
{
    if (ready)
        return true;
    const GLuint vs = CompileShader(GL_VERTEX_SHADER, kGridVertex);
    const GLuint fs = CompileShader(GL_FRAGMENT_SHADER, kGridFragment);
    // One shader may have compiled although the other failed, so the survivor is deleted. Since
    // ready stays false, the next call starts from the beginning.
    if (vs == 0 || fs == 0) {
        if (vs != 0)
            glDeleteShader(vs);
        if (fs != 0)
            glDeleteShader(fs);
        return false;
    }
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint status = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status != GL_TRUE) {
        DeleteProgram(program);
        return false;
    }
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glGenBuffers(1, &ebo);
    // Has to follow the buffer creation, because RebuildQuad returns at once while a handle is
    // zero.
    RebuildQuad();
    // Locations belong to this linked program, so they are looked up again whenever Init builds a
    // new one.
    locView = glGetUniformLocation(program, "uView");
    locProj = glGetUniformLocation(program, "uProj");
    locYLift = glGetUniformLocation(program, "uYLift");
    locMinorStep = glGetUniformLocation(program, "uMinorStep");
    locMajorStep = glGetUniformLocation(program, "uMajorStep");
    locHalfExtents = glGetUniformLocation(program, "uHalfExtents");
    locShape = glGetUniformLocation(program, "uShape");
    locRadius = glGetUniformLocation(program, "uRadius");
    locAngularStep = glGetUniformLocation(program, "uAngularStep");
    locMajorAngularStep = glGetUniformLocation(program, "uMajorAngularStep");
    ready = true;
    return true;
}

void GridRenderer::SetSettings(const GridSettings& settings)
{
    params = ClampGridSettings(settings);
    RebuildQuad();
}

void GridRenderer::RebuildQuad()
{
    if (vao == 0 || vbo == 0 || ebo == 0)
        return;
    // A disc gets a square of side twice the radius, and the shader discards the corners outside
    // the circle. Otherwise sizeX spans x and sizeY spans z: 200 by 100 gives corners at ±100 and
    // ±50.
    const float hx = params.shape == 1 ? params.radius : params.sizeX * 0.5f;
    const float hz = params.shape == 1 ? params.radius : params.sizeY * 0.5f;
    const float corners[12] = {-hx, 0, -hz, hx, 0, -hz, hx, 0, hz, -hx, 0, hz};
    const uint32_t indices[6] = {0, 1, 2, 2, 3, 0};
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof(corners), corners, GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof(indices), indices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void GridRenderer::Draw(const glm::mat4& view, const glm::mat4& projection) const
{
    if (!ready)
        return;
    glUseProgram(program);
    glUniformMatrix4fv(locView, 1, GL_FALSE, glm::value_ptr(view));
    glUniformMatrix4fv(locProj, 1, GL_FALSE, glm::value_ptr(projection));
    // The last column of the inverse view matrix is the eye position, and its second entry is the
    // height. An eye exactly at height zero counts as above.
    const float eyeY = glm::inverse(view)[3][1];
    glUniform1f(locYLift, eyeY >= 0.0f ? 0.1f : -0.1f);
    glUniform1i(locShape, params.shape == 1 ? 1 : 0);
    glUniform1f(locMinorStep, params.minorStep);
    glUniform1f(locMajorStep, params.majorStep);
    glUniform2f(locHalfExtents, params.sizeX * 0.5f, params.sizeY * 0.5f);
    glUniform1f(locRadius, params.radius);
    // The lower limit of 1 prevents a division by zero. With 24 spokes the step is about 0.262
    // radians, or 15 degrees.
    glUniform1f(locAngularStep, 2.0f * kPi / static_cast<float>(std::max(params.spokes, 1)));
    // Major spokes fall every quarter turn, which puts them on the x and z axes.
    glUniform1f(locMajorAngularStep, kPi * 0.5f);

    // Each line pixel becomes the inverse of what lies behind it.
    glEnable(GL_BLEND);
    // The result is s(1 - d) + d(1 - s) for line intensity s and background d. Full intensity
    // turns 0.2 into 0.8, a lone minor line at 0.25 gives 0.35, and zero leaves the background
    // alone. This relies on the shader writing the intensity to alpha as well as to the colour.
    glBlendFunc(GL_ONE_MINUS_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Negative values pull the depth towards the eye, which helps the grid win over surfaces in
    // the same plane.
    glPolygonOffset(-1.0f, -1.0f);
    glBindVertexArray(vao);
    glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, nullptr);
    glBindVertexArray(0);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_BLEND);
    // These are fixed values, not the caller's earlier state: blending ends up off, the blend
    // function is ordinary alpha, and no program is bound.
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(0);
}

void GridRenderer::Release()
{
    // params is left alone, so a later Init brings back the same grid.
    DeleteProgram(program);
    DeleteVertexArray(vao);
    DeleteBuffer(vbo);
    DeleteBuffer(ebo);
    ready = false;
}
