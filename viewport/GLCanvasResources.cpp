// Canvas-wide GL objects, their teardown and the picking framebuffer.
#include "viewport/GLCanvas.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/type_ptr.hpp>
#include <wx/log.h>

#include "viewport/CanvasShaders.h"
#include "viewport/GLHelpers.h"
#include "scene/MarkerSphere.h"

namespace {

// Creates, fills and tears down the OpenGL objects that the whole canvas shares, and renders
// object ids off screen so that a pixel can be traced back to a scene object. InitGLOnce does the
// one-time setup, then uploads whatever meshes and feature buffers were queued while no context
// could be bound. Picking goes from PickObjectAt through EnsurePickFBO, which keeps the target at
// drawable size, to IdPass, which draws the ids. ClearScene releases these objects and resets
// glReady, so a later InitGLOnce runs the setup again.
GLCanvas::LineBuffer MakeLineBuffer()
{
    GLCanvas::LineBuffer b;
    glGenVertexArrays(1, &b.vao);
    glGenBuffers(1, &b.vbo);
    glBindVertexArray(b.vao);
    glBindBuffer(GL_ARRAY_BUFFER, b.vbo);
    glEnableVertexAttribArray(0);
    // The attribute layout records the buffer bound at this moment into the vertex array, so the
    // vbo must be bound before this call. Each vertex is three packed floats, a stride of 12
    // bytes.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 3 * sizeof(float), nullptr);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return b;
}

void ReleaseLineBuffer(GLCanvas::LineBuffer& b)
{
    DeleteBuffer(b.vbo);
    DeleteVertexArray(b.vao);
    b.count = 0;
}

} // namespace

wxSize GLCanvas::DrawableSize() const
{
    const wxSize client = GetClientSize();
    const double scale = GetContentScaleFactor();
    return {std::max(static_cast<int>(std::lround(client.x * scale)), 1),
            std::max(static_cast<int>(std::lround(client.y * scale)), 1)};
}

bool GLCanvas::MakeContextCurrent()
{
    // The context can be bound only once the window has its X drawable.
    if (!glContext || GetXWindow() == 0)
        return false;
    return SetCurrent(*glContext);
}

// Returns true only with the context bound and the shared objects in place. The context is bound
// before glReady is tested, so callers may issue GL calls after any successful return, not just
// the first.
bool GLCanvas::InitGLOnce()
{
    if (!MakeContextCurrent())
        return false;
    if (glReady)
        return true;
    // Failing here leaves glReady false, so the next call tries the whole setup again.
    if (!GLFunctionsAvailable()) {
        wxLogError("Failed to load OpenGL functions");
        return false;
    }
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_MULTISAMPLE);

    using namespace CanvasShaders;
    phongProgram = Link(Compile(GL_VERTEX_SHADER, kPhongVertex), Compile(GL_FRAGMENT_SHADER, kPhongFragment));
    pickProgram = Link(Compile(GL_VERTEX_SHADER, kPickVertex), Compile(GL_FRAGMENT_SHADER, kPickFragment));
    pickMVPLoc = glGetUniformLocation(pickProgram, "uMVP");
    pickObjectIdLoc = glGetUniformLocation(pickProgram, "uObjectId");
    outlineProgram =
        Link(Compile(GL_VERTEX_SHADER, kOutlineVertex), Compile(GL_FRAGMENT_SHADER, kOutlineFragment));
    outlineIdTexLoc = glGetUniformLocation(outlineProgram, "uIdTex");
    outlineTargetIdLoc = glGetUniformLocation(outlineProgram, "uTargetId");
    outlineTexSizeLoc = glGetUniformLocation(outlineProgram, "uTexSize");
    outlineAlphaLoc = glGetUniformLocation(outlineProgram, "uAlpha");
    outlineThicknessLoc = glGetUniformLocation(outlineProgram, "uThickness");

    glGenVertexArrays(1, &fullscreenVao);
    UploadMeshToGpu(MakeMarkerSphereMesh(1.0f), markerSphere);
    glGenBuffers(1, &featurePointVbo);

    lineProgram = Link(Compile(GL_VERTEX_SHADER, kLineVertex), Compile(GL_FRAGMENT_SHADER, kLineFragment));
    lineVPLoc = glGetUniformLocation(lineProgram, "uVP");
    lineColorLoc = glGetUniformLocation(lineProgram, "uColor");

    ventLines = MakeLineBuffer();
    featureDots = MakeLineBuffer();
    handleLineBuffer = MakeLineBuffer();
    ventOutlineLines = MakeLineBuffer();
    // The sprue keeps plain handles and its own vertex counts, so only the two ids are taken from
    // the temporary.
    const LineBuffer axis = MakeLineBuffer();
    sprue.axisLineVao = axis.vao;
    sprue.axisLineVbo = axis.vbo;
    const LineBuffer ring = MakeLineBuffer();
    sprue.ringLineVao = ring.vao;
    sprue.ringLineVbo = ring.vbo;
    editGuideLines = MakeLineBuffer();
    runnerLines = MakeLineBuffer();
    subRunnerLines = MakeLineBuffer();

    // Must be set before the flush: FlushPendingUploads can reach RebuildAllFeatureBuffers, which
    // calls InitGLOnce again. With the flag still false, that nested call would repeat the setup
    // and create every object a second time.
    glReady = true;
    FlushPendingUploads();
    return true;
}

// Moves data that was queued on the CPU side into GL buffers. Each source is reset or its flag
// tested, so a mesh is uploaded once and its pending copy is dropped afterwards.
void GLCanvas::FlushPendingUploads()
{
    auto flush = [](SceneObject& body) {
        if (body.pendingMesh) {
            UploadMeshToGpu(*body.pendingMesh, body.gpu);
            body.pendingMesh.reset();
        }
    };
    for (SceneObject& b : fixtures)
        flush(b);
    for (SceneObject& b : objects)
        flush(b);
    for (SceneInsert& ins : inserts)
        flush(ins.body);
    for (OverlayMesh& o : overlays)
        flush(o.body);
    if (resultUploadPending)
        UploadResultMesh();
    if (polylinesUploadPending)
        UploadPolylineSets();
    if (pendingInterference) {
        UploadMeshToGpu(*pendingInterference, interferenceGpu);
        pendingInterference.reset();
    }
    // Feature records restored or added before the window had a drawable.
    if (featureRebuildPending) {
        // Cleared before the rebuild, because RebuildVentMesh and RebuildAllFeatureBuffers set it
        // again if the context cannot be bound. Clearing it afterwards would lose that request.
        featureRebuildPending = false;
        const VentSettings sizes = GetVentSettings();
        for (VentFeature& vent : vents)
            if (vent.path.valid)
                RebuildVentMesh(vent, sizes.width, sizes.length);
        RebuildAllFeatureBuffers();
    }
}

// Binds no context itself, so the canvas context must be current when this is called. GPU handles
// are released before each list is cleared, since the list elements hold the only handles this
// loop can reach.
void GLCanvas::ClearScene()
{
    ::ClearBodyStore(bodyStore, [](SceneObject& body) { ReleaseGpu(body.gpu); });
    for (std::vector<SceneObject>* list : {&fixtures, &objects}) {
        for (SceneObject& body : *list)
            ReleaseGpu(body.gpu);
        list->clear();
    }
    for (SceneInsert& ins : inserts)
        ReleaseGpu(ins.body.gpu);
    inserts.clear();
    for (VentFeature& v : vents)
        ReleaseGpu(v);
    vents.clear();
    for (RunnerFeature& r : runners)
        ReleaseGpu(r);
    runners.clear();
    for (GateFeature& g : gates)
        ReleaseGpu(g);
    gates.clear();
    ReleaseGpu(sprue);

    DeleteProgram(outlineProgram);
    DeleteProgram(lineProgram);
    DeleteVertexArray(fullscreenVao);
    for (LineBuffer* b : {&ventLines, &featureDots, &handleLineBuffer, &ventOutlineLines, &editGuideLines, &runnerLines,
                          &subRunnerLines, &alignHoverHighlight, &midplaneFirstHighlight})
        ReleaseLineBuffer(*b);
    ReleaseGpu(markerSphere);
    DeleteBuffer(featurePointVbo);
    for (ResultColourGroup& g : resultGroups)
        DeleteBuffer(g.indexBuffer);
    resultGroups.clear();
    DeleteVertexArray(resultVao);
    DeleteBuffer(resultVbo);
    ClearPolylineSets();
    polylinesVisible = false;
    DeleteProgram(phongProgram);
    DeleteProgram(pickProgram);

    // These would also end with the context; releasing them here keeps the
    // teardown explicit.
    for (OverlayMesh& o : overlays)
        ReleaseGpu(o.body.gpu);
    overlays.clear();
    ReleaseGpu(interferenceGpu);
    ReleaseSharedBodies();
    ReleasePickFBO();
    gridRenderer.Release();
    glReady = false;
}

// Makes the picking target match the given size, reusing it when nothing changed. On failure it
// leaves pickFbo at 0, which is what callers test, and the next call tries again.
void GLCanvas::EnsurePickFBO(int width, int height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (pickFbo != 0 && pickWidth == width && pickHeight == height)
        return;
    ReleasePickFBO();
    pickWidth = width;
    pickHeight = height;

    glGenFramebuffers(1, &pickFbo);
    glBindFramebuffer(GL_FRAMEBUFFER, pickFbo);
    glGenTextures(1, &pickTexture);
    glBindTexture(GL_TEXTURE_2D, pickTexture);
    // Integer textures cannot be filtered linearly, and the default minifying filter expects
    // mipmaps. Without nearest filtering the texture would be incomplete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // One unsigned 32-bit channel holds the id exactly, with no conversion to or from colour
    // values.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32UI, width, height, 0, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, pickTexture, 0);

    glGenRenderbuffers(1, &pickDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, pickDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, pickDepth);

    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    glDrawBuffers(1, &drawBuffer);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        wxLogError("Picking FBO incomplete (status=0x%X).", static_cast<unsigned>(status));
        ReleasePickFBO();
    }
}

// Zeroing the handles and the size makes repeated calls harmless and stops EnsurePickFBO from
// taking its early return with deleted objects.
void GLCanvas::ReleasePickFBO()
{
    if (pickDepth != 0)
        glDeleteRenderbuffers(1, &pickDepth);
    if (pickTexture != 0)
        glDeleteTextures(1, &pickTexture);
    if (pickFbo != 0)
        glDeleteFramebuffers(1, &pickFbo);
    pickDepth = pickTexture = pickFbo = 0;
    pickWidth = pickHeight = 0;
}

// Draws each object in a flat id into the framebuffer the caller has bound; the caller also sets
// the viewport and restores both. The program, depth and blend state are changed here and not put
// back.
void GLCanvas::IdPass(int width, int height)
{
    const GLuint zero[4] = {0, 0, 0, 0};
    // An integer colour attachment needs this typed clear, as glClear has undefined results on it.
    // Zero is the background id.
    glClearBufferuiv(GL_COLOR, 0, zero);
    // Depth clears obey the depth mask, so a mask left off by earlier drawing would keep stale
    // depths.
    glDepthMask(GL_TRUE);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glUseProgram(pickProgram);
    camera.SetAspect(static_cast<float>(width) / static_cast<float>(std::max(height, 1)));
    const glm::mat4 viewProj = camera.GetProjectionMatrix() * camera.GetViewMatrix();
    // Only objects can be picked: fixture halves and inserts are not drawn here.
    for (size_t i = 0; i < objects.size(); ++i) {
        const SceneObject& body = objects[i];
        if (body.gpu.vao == 0 || body.gpu.indexCount == 0)
            continue;
        const glm::mat4 mvp = viewProj * body.GetModelMatrix();
        glUniformMatrix4fv(pickMVPLoc, 1, GL_FALSE, glm::value_ptr(mvp));
        // Ids are the list index plus one, which keeps 0 free for the background: objects[0]
        // writes 1 and objects[4] writes 5.
        glUniform1ui(pickObjectIdLoc, static_cast<GLuint>(i + 1));
        glBindVertexArray(body.gpu.vao);
        glDrawElements(GL_TRIANGLES, body.gpu.indexCount, GL_UNSIGNED_INT, nullptr);
    }
    glBindVertexArray(0);
}

// Returns the index into objects under a window position, or -1 for background, a position outside
// the drawable, or GL that is not ready. Each call renders a fresh id pass, so the answer reflects
// the current camera and poses.
int32_t GLCanvas::PickObjectAt(int x, int y)
{
    if (!InitGLOnce())
        return -1;
    // Window pixels to drawable pixels (they differ on scaled displays).
    const double scale = GetContentScaleFactor();
    x = static_cast<int>(std::floor(x * scale));
    y = static_cast<int>(std::floor(y * scale));
    const wxSize drawable = DrawableSize();
    const int w = drawable.x, h = drawable.y;
    EnsurePickFBO(w, h);
    if (pickFbo == 0 || pickProgram == 0 || objects.empty() || x < 0)
        return -1;
    // With h = 600, y = 0 maps to row 599 and y = 599 to row 0, while y = 600 gives -1 and is
    // rejected below.
    const int row = h - y - 1; // GL rows count from the bottom
    if (row < 0 || x >= pickWidth || row >= pickHeight)
        return -1;

    glBindFramebuffer(GL_FRAMEBUFFER, pickFbo);
    glViewport(0, 0, pickWidth, pickHeight);
    IdPass(pickWidth, pickHeight);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    GLuint texel = 0;
    glReadPixels(x, row, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_INT, &texel);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, w, h);
    glUseProgram(0);
    // Undoes the offset from IdPass: texel 5 becomes index 4.
    return texel != 0 ? static_cast<int32_t>(texel - 1) : -1;
}

// Leaves the ids in pickTexture for later use in the frame, then rebinds frameTarget, which need
// not be framebuffer 0. With no objects it returns before binding or clearing anything.
void GLCanvas::RenderIdBuffer(int width, int height)
{
    EnsurePickFBO(width, height);
    if (pickFbo == 0 || pickProgram == 0 || objects.empty())
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, pickFbo);
    glViewport(0, 0, pickWidth, pickHeight);
    IdPass(pickWidth, pickHeight);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, frameTarget);
    glViewport(0, 0, width, height);
}
