/*
 * Sets up the canvas window and its GL context, routes its events and answers small questions
 * about the scene. The context is created with the window, but GL objects wait until there is a
 * drawable, so code that uploads must cope with InitGLOnce failing. Edits are reported through
 * optional callbacks.
 */
#include "viewport/GLCanvas.h"

#include "viewport/GLCanvasSetup.h"
#include "viewport/GLHelpers.h"

#include <wx/utils.h>

// Asks for four samples per pixel and drops only the multisampling when the display refuses; depth
// and stencil sizes stay the same.
wxGLAttributes ChooseCanvasAttributes()
{
    wxGLAttributes multisample;
    multisample.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).Stencil(8).SampleBuffers(1).Samplers(4).EndList();
    if (wxGLCanvas::IsDisplaySupported(multisample))
        return multisample;
    wxGLAttributes plain;
    plain.PlatformDefaults().RGBA().DoubleBuffer().Depth(24).Stencil(8).EndList();
    return plain;
}

// The caller owns the returned context and must delete it.
wxGLContext* CreateCanvasContext(wxGLCanvas* canvas)
{
    // Our shaders are "#version 330 core": ask for a 3.3 core context, and fall back to
    // the driver's default context where that cannot be had.
    wxGLContextAttrs core;
    core.PlatformDefaults().CoreProfile().OGLVersion(3, 3).EndList();
    auto* context = new wxGLContext(canvas, nullptr, &core);
    if (!context->IsOK()) {
        delete context;
        context = new wxGLContext(canvas);
    }
    return context;
}

GLCanvas::GLCanvas(wxWindow* parent)
    : wxGLCanvas(parent, ChooseCanvasAttributes(), wxID_ANY, wxDefaultPosition, wxDefaultSize,
                 wxFULL_REPAINT_ON_RESIZE, "GLCanvas")
{
    glContext = CreateCanvasContext(this);

    Bind(wxEVT_PAINT, &GLCanvas::OnPaint, this);
    Bind(wxEVT_SIZE, &GLCanvas::OnSize, this);
    Bind(wxEVT_LEFT_DOWN, &GLCanvas::OnMouse, this);
    Bind(wxEVT_LEFT_UP, &GLCanvas::OnMouse, this);
    Bind(wxEVT_MIDDLE_DOWN, &GLCanvas::OnMouse, this);
    Bind(wxEVT_MIDDLE_UP, &GLCanvas::OnMouse, this);
    Bind(wxEVT_RIGHT_DOWN, &GLCanvas::OnMouse, this);
    Bind(wxEVT_RIGHT_UP, &GLCanvas::OnMouse, this);
    Bind(wxEVT_MOTION, &GLCanvas::OnMouse, this);
    // The toolkit sends a double click in place of the second left press, so OnMouse does not get
    // that press as wxEVT_LEFT_DOWN.
    Bind(wxEVT_LEFT_DCLICK, &GLCanvas::OnLeftDClick, this);
    Bind(wxEVT_MOUSEWHEEL, &GLCanvas::OnMouseWheel, this);
    Bind(wxEVT_KEY_DOWN, &GLCanvas::OnKeyDown, this);
    Bind(wxEVT_KEY_UP, &GLCanvas::OnKeyUp, this);
    // GTK requires a handler once the mouse can be captured.
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &GLCanvas::OnMouseCaptureLost, this);
    // Key events go to the focused window, so the key handlers need this.
    SetFocus();
}

GLCanvas::~GLCanvas()
{
    // Without a drawable no GL object was ever made: nothing to release.
    if (glContext && MakeContextCurrent())
        ClearScene();
    // The context goes last, since ClearScene needs it current to free the GL objects.
    delete glContext;
    glContext = nullptr;
}

void GLCanvas::NotifySceneEdited()
{
    // The box is refitted first, so the listener sees the fixture at its new size.
    UpdateDynamicFixture();
    if (sceneChangedListener)
        sceneChangedListener();
}

void GLCanvas::NotifyToolStateChanged()
{
    if (toolStateCallback)
        toolStateCallback();
}

bool GLCanvas::IsRadialInjection() const
{
    return hasActiveInjectionPoint && activeInjectionPoint.type == 0;
}

bool GLCanvas::IsPerimeterInjection() const
{
    return hasActiveInjectionPoint && activeInjectionPoint.perimeter;
}

bool GLCanvas::IsTopPlaneAnywhereInjection() const
{
    return hasActiveInjectionPoint && activeInjectionPoint.topPlane && topInjection == TopInjectionMode::Anywhere;
}

// Repeats the tests of IsRadialInjection and IsTopPlaneAnywhereInjection, so a change to either
// belongs here too.
bool GLCanvas::HasMovableSprueEnd() const
{
    return sprue.hasPoint && hasActiveInjectionPoint &&
           (activeInjectionPoint.type == 0 ||
            (activeInjectionPoint.topPlane && topInjection == TopInjectionMode::Anywhere));
}

glm::vec2 GLCanvas::SnapToPlacementGrid(float x, float z) const
{
    return SnapToGrid(gridSettings, x, z);
}

// True means uploaded or queued, so it does not prove that body.gpu can be drawn yet. A mesh that
// fails the check leaves the body untouched; otherwise the bounds are set even while the upload
// waits.
bool GLCanvas::UploadBodyMesh(const TriMesh& mesh, SceneObject& body)
{
    if (!MeshIsUploadable(mesh))
        return false;
    MeshBounds(mesh, body.meshBoundsLo, body.meshBoundsHi);
    if (InitGLOnce()) {
        // A mesh queued earlier is dropped, or it could later replace this newer one.
        body.pendingMesh.reset();
        return UploadMeshToGpu(mesh, body.gpu);
    }
    // No drawable yet (window not realised): keep the mesh until the context exists.
    body.pendingMesh = std::make_shared<const TriMesh>(mesh);
    return true;
}

bool GLCanvas::IsCtrlKeyDown() const
{
    if (ctrlKeyStateOverride) return ctrlKeyStateOverride();
    return wxGetKeyState(WXK_CONTROL);
}
