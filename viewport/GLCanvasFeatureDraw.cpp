// The feature half of the editing canvas's frame: point markers, sprue handles and
// injection points, path lines and the translucent feature bodies.
#include "viewport/GLCanvas.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

namespace {

void Vec3(GLuint p, const char* name, const glm::vec3& v) { glUniform3f(glGetUniformLocation(p, name), v.x, v.y, v.z); }
void Float(GLuint p, const char* name, float v) { glUniform1f(glGetUniformLocation(p, name), v); }
void Mat4(GLuint p, const char* name, const glm::mat4& m)
{
    glUniformMatrix4fv(glGetUniformLocation(p, name), 1, GL_FALSE, glm::value_ptr(m));
}
void Material(GLuint p, float a, float d, float s, float sh, float alpha)
{
    Float(p, "uAmbient", a);
    Float(p, "uDiffuse", d);
    Float(p, "uSpecular", s);
    Float(p, "uShininess", sh);
    Float(p, "uAlpha", alpha);
}

const glm::vec3 kSprueColour(0.65f, 0.1f, 0.9f);
const glm::vec3 kRunnerColour(0.1f, 0.4f, 0.95f);
const glm::vec3 kGateColour(1.0f, 0.85f, 0.1f);
const glm::vec3 kEjectorColour(0.2f, 0.85f, 0.95f);
const glm::vec3 kIndexerColour(0.9f, 0.25f, 0.6f);
const glm::vec3 kVentMarker(0.1f, 0.92f, 0.25f);

bool Ready(const GpuMesh& m) { return m.ready && m.vao != 0 && m.indexCount > 0; }

} // namespace

void GLCanvas::DrawFeatures(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& eye)
{
    const GLuint p = phongProgram;
    if (p == 0) return;

    auto markerBlock = [&]() -> bool {
        if (markerSphere.vao == 0) return false;
        glEnable(GL_DEPTH_TEST);
        glUseProgram(p);
        SetLightingUniforms(view, eye);
        Material(p, 0.35f, 0.75f, 0.6f, 48.0f, 1.0f);
        Mat4(p, "uView", view);
        Mat4(p, "uProj", projection);
        glBindVertexArray(markerSphere.vao);
        return true;
    };
    auto marker = [&](const glm::vec3& at, float radius, const glm::vec3& colour, float opacity) {
        const bool translucent = opacity < 1.0f;
        if (translucent) {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glDepthMask(GL_FALSE);
        }
        Float(p, "uAlpha", opacity);
        Vec3(p, "uBaseColor", colour);
        Mat4(p, "uModel", glm::scale(glm::translate(glm::mat4(1.0f), at), glm::vec3(radius)));
        glDrawElements(GL_TRIANGLES, markerSphere.indexCount, GL_UNSIGNED_INT, nullptr);
        if (translucent) {
            glDepthMask(GL_TRUE);
            glDisable(GL_BLEND);
        }
    };
    auto endBlock = []() {
        glBindVertexArray(0);
        glUseProgram(0);
    };

    // Point markers of the placed features (previews and hovers belong to the tools).
    auto placed = [&](const glm::vec3& colour, auto&& each) {
        if (!markerBlock()) return;
        each([&](const glm::vec3& at) { marker(at, 1.5f, colour, 1.0f); });
        endBlock();
    };
    if (!vents.empty()) placed(kVentMarker, [&](auto m) { for (const VentFeature& v : vents) m(v.point.worldPos); });
    if (!runners.empty()) placed(kRunnerColour, [&](auto m) { for (const RunnerFeature& r : runners) m(r.point); });
    if (!gates.empty()) placed(kGateColour, [&](auto m) { for (const GateFeature& g : gates) m(g.point.worldPos); });
    if (!ejectors.empty()) placed(kEjectorColour, [&](auto m) { for (const PointFeature& e : ejectors) m(e.point); });
    if (!indexers.empty()) placed(kIndexerColour, [&](auto m) { for (const PointFeature& i : indexers) m(i.point); });

    // Sprue point and parting point, in every mode.
    if ((sprue.hasPoint || sprue.hasPartingPoint) && markerBlock()) {
        if (sprue.hasPoint) marker(sprue.worldPos, 2.25f, kSprueColour, 1.0f);
        if (sprue.hasPartingPoint) marker(sprue.partingPos, 2.25f, kRunnerColour, 1.0f);
        endBlock();
    }
    // Sprue handles: mode 24, move sub-tool.
    if (toolMode == 24 && sprueEditTool == 0 && HasMovableSprueEnd() && markerBlock()) {
        Material(p, 0.4f, 0.8f, 0.6f, 48.0f, 1.0f);
        if (IsRadialInjection())
            marker(sprue.pathEnd, 2.7f, dragSprueEnd ? glm::vec3(1, 0.75f, 0.2f) : glm::vec3(1, 0.55f, 0.05f), 1.0f);
        if (IsPerimeterInjection() || IsTopPlaneAnywhereInjection())
            marker(sprue.pathStart, 2.7f, dragSprueStart ? glm::vec3(0.3f, 1, 1) : glm::vec3(0.1f, 0.8f, 0.8f), 1.0f);
        endBlock();
    }
    // Injection points: mode 24, select sub-tool.
    const bool topCentre = topInjection == TopInjectionMode::Centre && hasFixtureTop;
    if (toolMode == 24 && sprueEditTool == 1 && (!injectionPoints.empty() || topCentre) && markerBlock()) {
        const glm::mat4 f = FixtureMatrix();
        for (const InjectionPoint& ip : injectionPoints)
            marker(glm::vec3(f * glm::vec4(ip.x, ip.y, ip.z, 1.0f)), 1.35f, kSprueColour, 1.0f);
        if (topCentre) marker(glm::vec3(0.0f, fixtureTopY, 0.0f), 1.35f, kSprueColour, 1.0f);
        endBlock();
    }

    // Path lines.
    if (lineProgram != 0) {
        glUseProgram(lineProgram);
        glUniformMatrix4fv(lineVPLoc, 1, GL_FALSE, glm::value_ptr(projection * view));
        glEnable(GL_DEPTH_TEST);
        auto lines = [&](GLuint vao, int32_t count, float width, const glm::vec3& c) {
            if (vao == 0 || count <= 0) return;
            glLineWidth(width);
            glUniform4f(lineColorLoc, c.x, c.y, c.z, 1.0f);
            glBindVertexArray(vao);
            glDrawArrays(GL_LINES, 0, count);
            glLineWidth(1.0f);
        };
        lines(sprue.axisLineVao, sprue.axisLineCount, 2.5f, kSprueColour);
        lines(sprue.ringLineVao, sprue.ringLineCount, 2.0f, kSprueColour);
        lines(runnerLines.vao, runnerLines.count, 2.5f, kRunnerColour);
        lines(subRunnerLines.vao, subRunnerLines.count, 2.5f, kGateColour);
        lines(ventLines.vao, ventLines.count, 2.0f, kVentMarker);
        lines(ventOutlineLines.vao, ventOutlineLines.count, 2.0f, glm::vec3(0.6f, 1.0f, 0.2f));
        glBindVertexArray(0);
        glUseProgram(0);
    }

    // Translucent feature bodies, world coordinates.
    auto bodyBlock = [&](const glm::vec3& colour, float opacity, auto&& each) {
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
        glUseProgram(p);
        SetLightingUniforms(view, eye);
        Material(p, 0.3f, 0.8f, 0.4f, 32.0f, opacity);
        Vec3(p, "uBaseColor", colour);
        Mat4(p, "uView", view);
        Mat4(p, "uProj", projection);
        Mat4(p, "uModel", glm::mat4(1.0f));
        each([&](const GpuMesh& m) {
            if (!Ready(m)) return;
            glBindVertexArray(m.vao);
            glDrawElements(GL_TRIANGLES, m.indexCount, GL_UNSIGNED_INT, nullptr);
        });
        glBindVertexArray(0);
        glUseProgram(0);
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    };
    if (!vents.empty()) bodyBlock(glm::vec3(0.2f, 0.85f, 0.35f), 0.55f, [&](auto d) { for (auto& v : vents) d(v.mesh); });
    if (!runners.empty()) {
        bodyBlock(kRunnerColour, 0.55f, [&](auto d) { for (auto& r : runners) d(r.bodyMesh); });
        bodyBlock(glm::vec3(0.08f, 0.28f, 0.7f), 0.45f, [&](auto d) { for (auto& r : runners) d(r.coldPlugMesh); });
    }
    if (!gates.empty()) {
        bodyBlock(kGateColour, 0.55f, [&](auto d) { for (auto& g : gates) d(g.bodyMesh); });
        bodyBlock(glm::vec3(0.8f, 0.65f, 0.05f), 0.45f, [&](auto d) { for (auto& g : gates) d(g.subRunnerMesh); });
    }
    if (!ejectors.empty()) bodyBlock(kEjectorColour, 0.55f, [&](auto d) { for (auto& e : ejectors) d(e.mesh); });
    if (!indexers.empty()) bodyBlock(kIndexerColour, 0.55f, [&](auto d) { for (auto& i : indexers) d(i.mesh); });
    bodyBlock(kSprueColour, 0.55f, [&](auto d) {
        d(sprue.bodyMesh);
        d(sprue.coldSlugMesh);
    });
}
