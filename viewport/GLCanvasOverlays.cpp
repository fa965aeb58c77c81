// Overlay meshes, the result view and polyline sets of the preview canvases.
#include "viewport/GLCanvas.h"

#include <glm/gtc/type_ptr.hpp>

#include "viewport/GLHelpers.h"

namespace {

// glUniform calls write to the program in use, so the given program must already be current.
// Passing it here serves only the name lookup.
void SetFloat(GLuint program, const char* name, float v)
{
    glUniform1f(glGetUniformLocation(program, name), v);
}

void SetVec3(GLuint program, const char* name, const glm::vec3& v)
{
    glUniform3f(glGetUniformLocation(program, name), v.x, v.y, v.z);
}

void SetMat4(GLuint program, const char* name, const glm::mat4& m)
{
    glUniformMatrix4fv(glGetUniformLocation(program, name), 1, GL_FALSE, glm::value_ptr(m));
}

// The values stay in the program until SetUnlit replaces them, so code that switches to unlit has
// to switch back before the next shaded mesh.
void SetLit(GLuint p)
{
    SetFloat(p, "uAmbient", 0.25f);
    SetFloat(p, "uDiffuse", 0.85f);
    SetFloat(p, "uSpecular", 0.2f);
    SetFloat(p, "uEmissive", 0.0f);
}

// With diffuse and specular at 0 the light direction no longer matters, which suits flat result
// groups and the edge lines.
void SetUnlit(GLuint p)
{
    SetFloat(p, "uAmbient", 1.0f);
    SetFloat(p, "uDiffuse", 0.0f);
    SetFloat(p, "uSpecular", 0.0f);
    SetFloat(p, "uEmissive", 1.0f);
}

// Both passes of DrawPreviewScene ask this. An overlay whose mesh has not reached the GPU fails
// the test and is skipped, not drawn from an empty vertex array.
bool OverlayDrawable(const OverlayMesh& o)
{
    return o.visible && o.body.gpu.vao != 0 && o.body.gpu.indexCount > 0;
}

} // namespace

void GLCanvas::AddOverlayMesh(const TriMesh& mesh, const std::string& name, const glm::vec3& colour,
                              float opacity)
{
    OverlayMesh overlay;
    overlay.name = name;
    overlay.visible = true;
    overlay.colour = colour;
    overlay.opacity = ClampOpacity(opacity);
    // Kept for the clip planes: the vertices go to the GPU only.
    MeshBounds(mesh, overlay.body.meshBoundsLo, overlay.body.meshBoundsHi);
    // A mesh without triangles leaves the overlay without GPU data: it is never drawn.
    if (MeshIsUploadable(mesh)) {
        // Without a GL context nothing can be uploaded yet. The overlay then keeps its own copy of
        // the mesh, so the caller may free the one it passed.
        if (InitGLOnce())
            UploadMeshToGpu(mesh, overlay.body.gpu);
        else
            overlay.body.pendingMesh = std::make_shared<const TriMesh>(mesh);
    }
    overlays.push_back(std::move(overlay));
    Refresh();
}

void GLCanvas::ClearOverlayMeshes()
{
    // GL names can only be deleted with the context current, and the records that hold them vanish
    // with clear(), so the release comes first.
    if (!overlays.empty() && MakeContextCurrent())
        for (OverlayMesh& o : overlays)
            ReleaseGpu(o.body.gpu);
    overlays.clear();
    Refresh();
}

// Drops the tail of the list and leaves lower indices as they were. With five overlays and first =
// 3, overlays 3 and 4 go and 0 to 2 stay; first = 5 changes nothing, and a negative value removes
// them all.
void GLCanvas::RemoveOverlayMeshesFrom(int first)
{
    if (first < 0)
        first = 0;
    if (static_cast<size_t>(first) >= overlays.size())
        return;
    if (MakeContextCurrent())
        for (size_t i = static_cast<size_t>(first); i < overlays.size(); ++i)
            ReleaseGpu(overlays[i].body.gpu);
    overlays.erase(overlays.begin() + first, overlays.end());
    Refresh();
}

void GLCanvas::SetResultMesh(int overlayIndex, const std::vector<float>& vertices,
                             const std::vector<ResultGroup>& groups)
{
    // Vertices are six floats each, so 18 floats are one triangle's worth of corners. Anything
    // smaller leaves the current result as it is.
    if (overlayIndex < 0 || static_cast<size_t>(overlayIndex) >= overlays.size() || vertices.size() < 18)
        return;
    // Whole vertices only, and no group may index past them (the driver would read
    // outside the buffer).
    pendingResultVertices.assign(vertices.begin(), vertices.begin() + (vertices.size() / 6) * 6);
    // The groups are checked against the trimmed count: 20 floats are cut to 18, which leaves 3
    // vertices and a highest usable index of 2.
    pendingResultGroups = DrawableResultGroups(groups, pendingResultVertices.size() / 6);
    resultUploadPending = true;
    resultOverlayIndex = overlayIndex;
    resultViewActive = true;
    // A new result starts without edges, so SetResultEdges has to be called after this method, not
    // before it.
    resultEdges = false;
    if (InitGLOnce())
        UploadResultMesh();
    Refresh();
}

// Needs a current context. It replaces the previous result's buffers with the pending data and
// then empties that data, so SetResultMesh must fill it again before another upload.
void GLCanvas::UploadResultMesh()
{
    for (ResultColourGroup& g : resultGroups)
        DeleteBuffer(g.indexBuffer);
    resultGroups.clear();
    DeleteVertexArray(resultVao);
    DeleteBuffer(resultVbo);

    glGenBuffers(1, &resultVbo);
    // The buffer has to be bound before the attribute pointers are set, because
    // glVertexAttribPointer records whichever array buffer is bound at that moment.
    glBindBuffer(GL_ARRAY_BUFFER, resultVbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(pendingResultVertices.size() * sizeof(float)),
                 pendingResultVertices.data(), GL_STATIC_DRAW);
    glGenVertexArrays(1, &resultVao);
    glBindVertexArray(resultVao);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), nullptr);
    glEnableVertexAttribArray(1);
    // The second attribute starts after three floats, 12 bytes into each 24-byte vertex.
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 6 * sizeof(float), reinterpret_cast<const void*>(3 * sizeof(float)));
    // The groups share one vertex buffer and differ in their index buffer, colour and flat flag,
    // so DrawResultView can draw them from a single vertex array.
    for (const ResultGroup& g : pendingResultGroups) {
        ResultColourGroup stored;
        glGenBuffers(1, &stored.indexBuffer);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, stored.indexBuffer);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(g.indices.size() * sizeof(uint32_t)),
                     g.indices.data(), GL_STATIC_DRAW);
        stored.count = static_cast<int32_t>(g.indices.size());
        stored.colour = g.colour;
        stored.flat = g.flat;
        resultGroups.push_back(stored);
    }
    // The vertex array is unbound first. Unbinding the index buffer while it was still bound would
    // change the binding stored in it.
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    pendingResultVertices.clear();
    pendingResultGroups.clear();
    resultUploadPending = false;
}

void GLCanvas::ClearPolylineSets()
{
    if (!polylineSets.empty() && MakeContextCurrent())
        for (GpuPolylineSet& s : polylineSets) {
            DeleteBuffer(s.vbo);
            DeleteVertexArray(s.vao);
        }
    polylineSets.clear();
    pendingPolylines.clear();
    polylinesUploadPending = false;
}

// Replaces the earlier sets. Sets with fewer than three floats hold no whole vertex and are
// dropped, and if none remain the polylines are switched off.
void GLCanvas::SetPolylineSets(const std::vector<PolylineSet>& sets)
{
    // UploadPolylineSets appends to the list, so the old sets must be gone before the new ones are
    // uploaded.
    ClearPolylineSets();
    for (const PolylineSet& s : sets)
        if (s.vertices.size() >= 3)
            pendingPolylines.push_back(s);
    polylinesUploadPending = true;
    polylinesOnTop = true;
    polylinesVisible = !pendingPolylines.empty();
    if (InitGLOnce())
        UploadPolylineSets();
    Refresh();
}

// Switches back to the overlay's own mesh. The result buffers are kept and are freed by the next
// UploadResultMesh.
void GLCanvas::ClearResultView()
{
    resultViewActive = false;
    resultOverlayIndex = -1;
    Refresh();
}

void GLCanvas::SetResultWireframe(bool on)
{
    if (resultWireframe == on)
        return;
    resultWireframe = on;
    Refresh();
}

// Asks for no repaint, so the change shows with the next paint. Wireframe mode takes precedence:
// DrawResultView draws no edge pass while it is on.
void GLCanvas::SetResultEdges(bool on, const glm::vec3& colour)
{
    resultEdges = on;
    resultEdgeColour = colour;
}

// The buffers stay on the GPU; SetPolylineSets makes polylines visible again when it is given
// drawable sets.
void GLCanvas::HidePolylineSets()
{
    if (!polylinesVisible)
        return;
    polylinesVisible = false;
    Refresh();
}

// The old region is released before the new mesh is checked, so passing a mesh that cannot be
// uploaded simply removes the region.
void GLCanvas::SetInterferenceMesh(const TriMesh& mesh)
{
    ReleaseInterferenceMesh();
    if (!MeshIsUploadable(mesh))
        return;
    if (InitGLOnce())
        UploadMeshToGpu(mesh, interferenceGpu);
    else
        pendingInterference = std::make_shared<const TriMesh>(mesh);
}

void GLCanvas::ReleaseInterferenceMesh()
{
    // A mesh still waiting for the context is dropped too, or it could turn up after the region
    // was released.
    pendingInterference.reset();
    if (interferenceGpu.vao != 0 && MakeContextCurrent())
        ReleaseGpu(interferenceGpu);
}

void GLCanvas::UploadPolylineSets()
{
    for (const PolylineSet& s : pendingPolylines) {
        GpuPolylineSet stored;
        // Cuts off an incomplete last vertex: 8 floats become 6, which gives a vertex count of 2.
        const size_t floats = (s.vertices.size() / 3) * 3;
        glGenVertexArrays(1, &stored.vao);
        glGenBuffers(1, &stored.vbo);
        glBindVertexArray(stored.vao);
        glBindBuffer(GL_ARRAY_BUFFER, stored.vbo);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(floats * sizeof(float)), s.vertices.data(),
                     GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
        stored.vertexCount = static_cast<int32_t>(floats / 3);
        stored.points = s.points;
        stored.colour = s.colour;
        stored.size = s.size;
        polylineSets.push_back(stored);
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    pendingPolylines.clear();
    polylinesUploadPending = false;
}

// Expects the program in use, uModel set and the lit values in place. It leaves the lit values,
// fill mode and culling as it found them, because the caller goes on drawing other overlays with
// the same state.
void GLCanvas::DrawResultView()
{
    const GLuint p = phongProgram;
    glBindVertexArray(resultVao);
    GLboolean cullWasOn = GL_FALSE;
    if (resultWireframe) {
        // Culling is switched off so that the lines of triangles facing away show as well; its
        // earlier state is remembered for the end.
        cullWasOn = glIsEnabled(GL_CULL_FACE);
        glDisable(GL_CULL_FACE);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
    } else if (resultEdges) {
        // Push the fill back so the edge pass wins the depth test.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 1.0f);
    }
    // Tracks whether the last drawn group was unlit, so the lit values are restored only after a
    // flat one. For groups lit, flat, flat, lit, SetLit runs once, before the fourth.
    bool lastFlat = false;
    for (const ResultColourGroup& g : resultGroups) {
        if (g.count <= 0)
            continue;
        if (g.flat)
            SetUnlit(p);
        else if (lastFlat)
            SetLit(p);
        lastFlat = g.flat;
        SetVec3(p, "uBaseColor", g.colour);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.indexBuffer);
        glDrawElements(GL_TRIANGLES, g.count, GL_UNSIGNED_INT, nullptr);
    }
    const bool edgePass = resultEdges && !resultWireframe;
    if (resultWireframe) {
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        if (cullWasOn)
            glEnable(GL_CULL_FACE);
    } else if (edgePass) {
        glPolygonOffset(0.0f, 0.0f);
        glDisable(GL_POLYGON_OFFSET_FILL);
        // The edges are the same triangles drawn again as lines in one colour, unlit so that
        // shading does not change it.
        SetUnlit(p);
        SetVec3(p, "uBaseColor", resultEdgeColour);
        glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        for (const ResultColourGroup& g : resultGroups) {
            if (g.count <= 0)
                continue;
            glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.indexBuffer);
            glDrawElements(GL_TRIANGLES, g.count, GL_UNSIGNED_INT, nullptr);
        }
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        SetLit(p);
    }
    glBindVertexArray(0);
    // After an edge pass the lit values are already back, so this covers the case where the last
    // group was flat and no edges were drawn.
    if (lastFlat && !edgePass)
        SetLit(p);
}

void GLCanvas::DrawPreviewScene(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& eye)
{
    const GLuint p = phongProgram;
    glUseProgram(p);
    SetLightingUniforms(view, eye);
    SetFloat(p, "uAlpha", 1.0f);
    SetMat4(p, "uView", view);
    SetMat4(p, "uProj", projection);
    // Sets the constant value of attribute 1, which GL uses for any vertex array that does not
    // supply that attribute.
    glVertexAttrib3f(1, 0.0f, 1.0f, 0.0f);

    bool anyTranslucent = false;
    for (size_t i = 0; i < overlays.size(); ++i) {
        const OverlayMesh& o = overlays[i];
        if (!OverlayDrawable(o))
            continue;
        // Translucent overlays wait for a second pass, since blending needs the opaque surfaces
        // behind them to be in the frame already.
        if (o.opacity < 1.0f) {
            anyTranslucent = true;
            continue;
        }
        SetMat4(p, "uModel", o.body.GetModelMatrix());
        if (resultViewActive && static_cast<int>(i) == resultOverlayIndex && resultVao != 0) {
            DrawResultView();
        } else {
            SetVec3(p, "uBaseColor", o.colour);
            glBindVertexArray(o.body.gpu.vao);
            glDrawElements(GL_TRIANGLES, o.body.gpu.indexCount, GL_UNSIGNED_INT, nullptr);
        }
    }
    // The interference region sits inside the halves: drawn after them, before glass.
    if (interferenceVisible && interferenceGpu.vao != 0 && interferenceGpu.indexCount > 0) {
        // The interference mesh has no transform of its own, so the model matrix left by the last
        // overlay is reset to identity.
        SetMat4(p, "uModel", glm::mat4(1.0f));
        SetVec3(p, "uBaseColor", interferenceColour);
        glBindVertexArray(interferenceGpu.vao);
        glDrawElements(GL_TRIANGLES, interferenceGpu.indexCount, GL_UNSIGNED_INT, nullptr);
    }
    if (anyTranslucent) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        // Depth is still tested but no longer written: opaque surfaces in front hide the glass,
        // while one translucent overlay does not block another drawn later.
        glDepthMask(GL_FALSE);
        for (const OverlayMesh& o : overlays) {
            if (!OverlayDrawable(o) || o.opacity >= 1.0f)
                continue;
            SetMat4(p, "uModel", o.body.GetModelMatrix());
            SetVec3(p, "uBaseColor", o.colour);
            SetFloat(p, "uAlpha", o.opacity);
            glBindVertexArray(o.body.gpu.vao);
            glDrawElements(GL_TRIANGLES, o.body.gpu.indexCount, GL_UNSIGNED_INT, nullptr);
        }
        // Alpha, depth writes and blending are put back, because they would otherwise leak into
        // the lines, the grid and the next frame.
        SetFloat(p, "uAlpha", 1.0f);
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    }
    glBindVertexArray(0);
    glUseProgram(0);

    if (lineProgram != 0 && polylinesVisible && !polylineSets.empty()) {
        glUseProgram(lineProgram);
        const glm::mat4 vp = projection * view;
        glUniformMatrix4fv(lineVPLoc, 1, GL_FALSE, glm::value_ptr(vp));
        const GLboolean depthWasOn = glIsEnabled(GL_DEPTH_TEST);
        // Without the depth test the lines show through the meshes. The test is turned on again
        // below only if it was on before.
        if (polylinesOnTop)
            glDisable(GL_DEPTH_TEST);
        for (const GpuPolylineSet& s : polylineSets) {
            if (s.vao == 0 || s.vertexCount <= 0)
                continue;
            glUniform4f(lineColorLoc, s.colour.r, s.colour.g, s.colour.b, 1.0f);
            glBindVertexArray(s.vao);
            if (s.points) {
                glPointSize(s.size);
                glDrawArrays(GL_POINTS, 0, s.vertexCount);
                glPointSize(1.0f);
            } else {
                glLineWidth(s.size);
                // GL_LINES takes vertices in pairs, so a set of 6 vertices gives three separate
                // segments, not a connected strip.
                glDrawArrays(GL_LINES, 0, s.vertexCount);
                glLineWidth(1.0f);
            }
        }
        glBindVertexArray(0);
        if (polylinesOnTop && depthWasOn)
            glEnable(GL_DEPTH_TEST);
        glUseProgram(0);
    }
    gridRenderer.Draw(view, projection);
}
