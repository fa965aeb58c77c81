// One frame of a canvas: bodies, fixture halves, grid, selection outline, fixture
// outline; preview canvases draw overlays and results instead.
#include "viewport/GLCanvas.h"

#include <algorithm>
#include <vector>

#include <glm/common.hpp>
#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>
#include <wx/dcclient.h>

#include "viewport/GLHelpers.h"

namespace {

// glUniform calls write to the program in use, so program must already be bound with glUseProgram;
// this holds for the other setters too. A name the program lacks gives location -1, which GL
// ignores.
void SetVec3(GLuint program, const char* name, const glm::vec3& v)
{
    glUniform3f(glGetUniformLocation(program, name), v.x, v.y, v.z);
}

void SetFloat(GLuint program, const char* name, float v)
{
    glUniform1f(glGetUniformLocation(program, name), v);
}

// GL_FALSE means no transpose: glm stores matrices by column, as GL expects.
void SetMat4(GLuint program, const char* name, const glm::mat4& m)
{
    glUniformMatrix4fv(glGetUniformLocation(program, name), 1, GL_FALSE, glm::value_ptr(m));
}

/// uAmbient, uDiffuse, uSpecular, uShininess, uAlpha.
void SetMaterial(GLuint program, float ambient, float diffuse, float specular, float shininess, float alpha)
{
    SetFloat(program, "uAmbient", ambient);
    SetFloat(program, "uDiffuse", diffuse);
    SetFloat(program, "uSpecular", specular);
    SetFloat(program, "uShininess", shininess);
    SetFloat(program, "uAlpha", alpha);
}

// The finish shared by objects and inserts; alpha 1 makes them opaque.
void SetBodyMaterial(GLuint program)
{
    SetMaterial(program, 0.25f, 0.85f, 0.2f, 64.0f, 1.0f);
}

const glm::vec3 kBodyColour{0.8f, 0.8f, 0.85f};
const glm::vec3 kInsertColour{0.82f, 0.62f, 0.28f};

// False for a body without a vertex array or with no indices, so the draw loops can skip it.
bool Drawable(const GpuLines& gpu)
{
    return gpu.vao != 0 && gpu.indexCount > 0;
}

// Draws filled triangles, whatever the name says. The indices come from the element buffer
// recorded in the vertex array, and nullptr is offset zero into it. The vertex array stays bound,
// so callers unbind it after their last draw.
void DrawLines(const GpuLines& gpu)
{
    glBindVertexArray(gpu.vao);
    glDrawElements(GL_TRIANGLES, gpu.indexCount, GL_UNSIGNED_INT, nullptr);
}

} // namespace

void GLCanvas::SetLightingUniforms(const glm::mat4& view, const glm::vec3& eye)
{
    SetPhongLighting(phongProgram, view, eye, kBodySurface);
}

// Brings GPU data up to date, renders into framebuffer 0, the window's own, and swaps.
void GLCanvas::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this); // the toolkit needs one while a paint event is handled
    // Without GL 3.3 there is nothing to draw with (InitGLOnce retries next time), but a
    // context that can be made current still clears and swaps, so the window never shows
    // whatever was on the screen before.
    if (!InitGLOnce()) {
        if (MakeContextCurrent()) {
            const wxSize drawable = DrawableSize();
            glViewport(0, 0, drawable.x, drawable.y);
            glClearColor(0.12f, 0.14f, 0.18f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            SwapBuffers();
        }
        return;
    }
    // Before the frame is drawn, so that meshes waiting for a context are already in it.
    FlushPendingUploads();
    // The dirty flag is cleared only after the grid renderer has initialised, so settings changed
    // before that are not lost.
    if (gridRenderer.Init() && gridSettingsDirty) {
        gridRenderer.SetSettings(gridSettings);
        gridSettingsDirty = false;
    }
    const wxSize drawable = DrawableSize();
    RenderFrame(drawable.x, drawable.y, 0);
    SwapBuffers();
}

void GLCanvas::OnSize(wxSizeEvent& event)
{
    // Viewport, camera aspect and pick framebuffer follow at the next paint.
    PositionSideToolbars();
    PositionBottomToolbar();
    Refresh();
    event.Skip();
}

// Gives the world-space box that RenderFrame fits the clip planes to. It starts as the grid's box
// and only grows, so it is never empty, even in a scene without bodies.
void GLCanvas::SceneExtent(glm::vec3& lo, glm::vec3& hi) const
{
    // The grid always shows, centred on the origin.
    const GridDrawParameters grid = ClampGridSettings(gridSettings);
    // Half extents: shape 1 uses the radius both ways, other shapes half of each side, so a sizeX
    // of 300 gives gx = 150. The grid's sizeY runs along world z.
    const float gx = grid.shape == 1 ? grid.radius : grid.sizeX / 2.0f;
    const float gz = grid.shape == 1 ? grid.radius : grid.sizeY / 2.0f;
    lo = glm::vec3(-gx, -1.0f, -gz);
    // At least 1 above the plane, as lo is 1 below it, so the box has some height even without a
    // fixture.
    hi = glm::vec3(gx, std::max(1.0f, fixtureTopY), gz);
    const auto grow = [&lo, &hi](const glm::vec3& boxLo, const glm::vec3& boxHi, const glm::mat4& model) {
        // Skips a box whose low corner exceeds its high one on some axis. Written as a negated
        // test so that NaN bounds, which fail every comparison, are skipped too.
        if (!(boxLo.x <= boxHi.x && boxLo.y <= boxHi.y && boxLo.z <= boxHi.z)) return;
        // The three bits of c choose low or high per axis: c = 5 (binary 101) takes high x, low y,
        // high z. All eight corners are needed because under a rotation any of them may end up
        // outermost.
        for (int c = 0; c < 8; ++c) {
            const glm::vec3 p((c & 1) ? boxHi.x : boxLo.x, (c & 2) ? boxHi.y : boxLo.y, (c & 4) ? boxHi.z : boxLo.z);
            const glm::vec3 w(model * glm::vec4(p, 1.0f));
            lo = glm::min(lo, w);
            hi = glm::max(hi, w);
        }
    };
    const auto growBody = [&grow](const SceneObject& body, const glm::mat4& model) {
        const std::vector<float>& xyz = body.positions;
        // A body that holds no vertex positions falls back on its stored mesh bounds.
        if (xyz.size() < 3) {
            grow(body.meshBoundsLo, body.meshBoundsHi, model);
            return;
        }
        glm::vec3 boxLo(xyz[0], xyz[1], xyz[2]), boxHi = boxLo;
        // The first vertex has already seeded the box. The i + 2 bound leaves out an incomplete
        // triple at the end.
        for (size_t i = 3; i + 2 < xyz.size(); i += 3) {
            const glm::vec3 p(xyz[i], xyz[i + 1], xyz[i + 2]);
            boxLo = glm::min(boxLo, p);
            boxHi = glm::max(boxHi, p);
        }
        grow(boxLo, boxHi, model);
    };
    for (const SceneObject& body : objects) growBody(body, body.GetModelMatrix());
    for (const SceneObject& half : fixtures) growBody(half, half.GetModelMatrix());
    // An insert is placed by its worldMatrix, the same matrix DrawBodies uses, and not by the
    // body's own model matrix.
    for (const SceneInsert& insert : inserts) growBody(insert.body, insert.worldMatrix);
    for (const OverlayMesh& o : overlays)
        if (o.visible) growBody(o.body, o.body.GetModelMatrix());
    // Feed system, markers and handles sit close to the bodies; a tenth of the size
    // around the box keeps them in.
    const glm::vec3 pad = 0.1f * (hi - lo) + glm::vec3(5.0f);
    // With a span of 300 along an axis the pad is 0.1 * 300 + 5 = 35 on each side, 370 in all; the
    // fixed 5 still leaves room around a very small scene.
    lo -= pad;
    hi += pad;
}

// Draws one frame into target, where 0 is the window. OnPaint and RenderToImage share it, so a
// picture shows the same scene as the window. width and height must be at least 1, since the
// aspect ratio divides by height. frameTarget holds the target while the frame is being drawn.
void GLCanvas::RenderFrame(int width, int height, GLuint target)
{
    frameTarget = target;
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, width, height);
    EnsurePickFBO(width, height);
    // Bound again because setting up the pick framebuffer can change the binding.
    glBindFramebuffer(GL_FRAMEBUFFER, target);

    glEnable(GL_DEPTH_TEST);
    // glClear leaves the depth buffer alone while depth writes are masked, so the mask is opened
    // first.
    glDepthMask(GL_TRUE);
    glClearColor(0.12f, 0.14f, 0.18f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // Aspect and clip planes are set before the matrices are read, or the projection would be that
    // of the previous frame.
    camera.SetAspect(static_cast<float>(width) / static_cast<float>(height));
    glm::vec3 sceneLo, sceneHi;
    SceneExtent(sceneLo, sceneHi);
    camera.FitClipPlanes(sceneLo, sceneHi);
    const glm::mat4 view = camera.GetViewMatrix();
    const glm::mat4 projection = camera.GetProjectionMatrix();
    const glm::vec3 eye = camera.GetPosition();

    // Without the shader program the frame is only the cleared background.
    if (phongProgram != 0) {
        if (previewCanvas) {
            DrawPreviewScene(view, projection, eye);
        } else {
            DrawBodies(view, projection, eye);
            DrawAlignHighlights(view, projection);
            // DrawFixtureHalves sets neither the view, the projection nor the lighting: it relies
            // on the uniforms DrawBodies left in this program. So DrawBodies has to run first, and
            // the program is bound again after the highlights.
            glUseProgram(phongProgram);
            DrawFixtureHalves(eye);
            glUseProgram(0);
            gridRenderer.Draw(view, projection);
            if (!selection.empty())
                DrawSelectionOutline(width, height, target);
            // One drag step per frame, however many motion events arrived; it runs before
            // the features are drawn so this frame shows them at their new place.
            if (pendingDrag) {
                // Cleared before the step, so a request raised while it runs is kept for the next
                // frame.
                pendingDrag = false;
                ApplyPendingDrag();
            }
            DrawFeatures(view, projection, eye);
            // The feature pass may have changed framebuffer or viewport; the outline must land in
            // this frame's target at full size.
            glBindFramebuffer(GL_FRAMEBUFFER, target);
            glViewport(0, 0, width, height);
            DrawFixtureOutline(view, projection);
        }
    }
    glBindVertexArray(0);
    glUseProgram(0);
    frameTarget = 0;
}

// Draws objects and then inserts with the Phong program. It returns with the program bound and the
// body colour, view and projection set, which the fixture halves build on.
void GLCanvas::DrawBodies(const glm::mat4& view, const glm::mat4& projection, const glm::vec3& eye)
{
    const GLuint p = phongProgram;
    glUseProgram(p);
    SetLightingUniforms(view, eye);
    SetVec3(p, "uBaseColor", kBodyColour);
    SetBodyMaterial(p);
    SetMat4(p, "uView", view);
    SetMat4(p, "uProj", projection);
    // Meshes uploaded without normals read this constant normal.
    glVertexAttrib3f(1, 0.0f, 1.0f, 0.0f);
    for (const SceneObject& body : objects) {
        if (!Drawable(body.gpu))
            continue;
        SetMat4(p, "uModel", body.GetModelMatrix());
        DrawLines(body.gpu);
    }
    if (!inserts.empty()) {
        SetVec3(p, "uBaseColor", kInsertColour);
        for (const SceneInsert& ins : inserts) {
            if (!Drawable(ins.body.gpu))
                continue;
            // Already in world space, so the host's matrix is not applied again.
            SetMat4(p, "uModel", ins.worldMatrix);
            DrawLines(ins.body.gpu);
        }
        // The fixture halves set no colour of their own, so without this they would take the
        // insert colour whenever the scene has inserts.
        SetVec3(p, "uBaseColor", kBodyColour);
    }
    glBindVertexArray(0);
}

void GLCanvas::DrawFixtureHalves(const glm::vec3& eye)
{
    // The half beyond the parting plane is opaque; the one between eye and plane see-through.
    const GLuint p = phongProgram;
    // With the eye above the plane, at y = 120 say, fixtures[1] is drawn solid and fixtures[0]
    // see-through; at y = 0 or below they change places.
    const size_t opaque = eye.y > 0.0f ? 1 : 0;
    const size_t clear = 1 - opaque;
    auto draw = [&](size_t index) {
        // Lets the pass run with no fixture or only one half.
        if (index >= fixtures.size() || !Drawable(fixtures[index].gpu))
            return;
        SetMat4(p, "uModel", fixtures[index].GetModelMatrix());
        DrawLines(fixtures[index].gpu);
    };
    SetFloat(p, "uAlpha", 1.0f);
    // The solid half goes first, because blending needs the colours behind the clear half to be in
    // the buffer already.
    draw(opaque);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The clear half is tested against depth but writes none, so it does not hide the grid and
    // features drawn later. The polygon offset pushes it slightly back, so that faces lying in the
    // same plane win without flicker.
    glDepthMask(GL_FALSE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.0f, 1.0f);
    // One tenth of the half's colour over nine tenths of what is behind it.
    SetFloat(p, "uAlpha", 0.1f);
    draw(clear);
    glPolygonOffset(0.0f, 0.0f);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
    SetFloat(p, "uAlpha", 1.0f);
    glBindVertexArray(0);
}

// Renders object ids into the pick texture, then runs a full-screen pass for each selected object
// that looks for its id there. Outlines therefore follow the object's pixels and need no extra
// geometry.
void GLCanvas::DrawSelectionOutline(int width, int height, GLuint target)
{
    RenderIdBuffer(width, height);
    if (outlineProgram == 0 || pickTexture == 0)
        return;
    // The id pass draws into another framebuffer, so target and viewport are set again before
    // blending on top of the scene.
    glBindFramebuffer(GL_FRAMEBUFFER, target);
    glViewport(0, 0, width, height);
    glDisable(GL_DEPTH_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUseProgram(outlineProgram);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, pickTexture);
    // Texture unit 0, the one made active above.
    glUniform1i(outlineIdTexLoc, 0);
    glUniform2i(outlineTexSizeLoc, pickWidth, pickHeight);
    glUniform1f(outlineAlphaLoc, 0.9f);
    glUniform1i(outlineThicknessLoc, 2);
    glBindVertexArray(fullscreenVao);
    for (int32_t index : selection) {
        // An index that no longer fits the object list is passed over.
        if (index < 0 || static_cast<size_t>(index) >= objects.size())
            continue;
        // Ids are the index plus one: object 0 is looked up as 1, and 0 is never asked for.
        glUniform1ui(outlineTargetIdLoc, static_cast<GLuint>(index + 1));
        // Three vertices make one triangle that covers the whole view.
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(0);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
}

// Draws the outline as a closed orange line on the parting plane, from a buffer made and deleted
// within the call, so a changed outline needs no separate upload.
void GLCanvas::DrawFixtureOutline(const glm::mat4& view, const glm::mat4& projection)
{
    if (lineProgram == 0 || fixtureOutline.empty())
        return;
    std::vector<float> points;
    points.reserve(fixtureOutline.size() * 3);
    // The outline's second coordinate is world z: (40, 25) becomes (40, 0, 25).
    for (const glm::vec2& p : fixtureOutline) {
        points.push_back(p.x);
        points.push_back(0.0f);
        points.push_back(p.y);
    }
    GLuint vao = 0, vbo = 0;
    glGenVertexArrays(1, &vao);
    glGenBuffers(1, &vbo);
    glBindVertexArray(vao);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(points.size() * sizeof(float)), points.data(),
                 GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    // Without the depth test the line stays visible through bodies and fixture halves.
    glDisable(GL_DEPTH_TEST);
    glLineWidth(2.0f);
    glUseProgram(lineProgram);
    // The points are already in world space, so no model matrix is involved.
    const glm::mat4 vp = projection * view;
    glUniformMatrix4fv(lineVPLoc, 1, GL_FALSE, glm::value_ptr(vp));
    glUniform4f(lineColorLoc, 1.0f, 0.4f, 0.0f, 1.0f);
    // The loop joins the last point to the first, so the outline need not repeat its start.
    glDrawArrays(GL_LINE_LOOP, 0, static_cast<GLsizei>(fixtureOutline.size()));
    glLineWidth(1.0f);
    glEnable(GL_DEPTH_TEST);
    glUseProgram(0);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    DeleteBuffer(vbo);
    DeleteVertexArray(vao);
}

// Renders a frame off screen at any size and copies it into image. Returns false, with image
// untouched, for a size below 1, when GL cannot be initialised or when the framebuffer is
// incomplete.
bool GLCanvas::RenderToImage(int width, int height, wxImage& image)
{
    if (width < 1 || height < 1 || !InitGLOnce())
        return false;
    // The same preparation as in OnPaint, since a picture may be asked for before the window has
    // painted its latest changes.
    FlushPendingUploads();
    if (gridRenderer.Init() && gridSettingsDirty) {
        gridRenderer.SetSettings(gridSettings);
        gridSettingsDirty = false;
    }
    GLuint fbo = 0, colour = 0, depth = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    // Renderbuffers suffice because the pixels are only read back and never sampled as a texture.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete) {
        RenderFrame(width, height, fbo);
        // RenderFrame can end with another framebuffer bound, and glReadPixels reads from the one
        // that is.
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        // The vector has no padding between rows. At the default alignment of 4 a picture 5 pixels
        // wide would get 16 bytes per row instead of 15, skewing the image and writing past the
        // end.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        // No clearing is asked for, since the copy below fills every row.
        image.Create(width, height, false);
        unsigned char* out = image.GetData();
        const size_t rowBytes = static_cast<size_t>(width) * 3;
        // With a height of 4, image row 0 is taken from GL row 3 and row 3 from GL row 0.
        for (int y = 0; y < height; ++y) // GL rows run bottom-up
            std::copy_n(&pixels[static_cast<size_t>(height - 1 - y) * rowBytes], rowBytes, out + y * rowBytes);
    }
    // Runs for an incomplete framebuffer as well, so a failed attempt leaves no GL objects behind.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &depth);
    glDeleteRenderbuffers(1, &colour);
    glDeleteFramebuffers(1, &fbo);
    const wxSize drawable = DrawableSize();
    // RenderFrame set the viewport to the picture's size; this returns it to the window's.
    glViewport(0, 0, drawable.x, drawable.y);
    return complete;
}
