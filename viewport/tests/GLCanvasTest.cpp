/*
 * Drives a real canvas window and judges it by what comes out: rendered pixels, picked indices, GL
 * object names and the error flag. Most tests open a window, let the canvas set up GL, fill its
 * public scene vectors through the upload helper, then render or pick. Points to sample are found
 * by projecting world positions with the canvas's own camera, so the checks follow the view. Tests
 * that build the window hidden cover the state before a drawable exists, where uploads wait. GL
 * queries need the canvas context to be current, which the set-up calls take care of.
 */
#include "viewport/GLCanvas.h"

#include <glm/vec4.hpp>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "viewport/GLHelpers.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// The upload result is expected to be true even on a canvas that is not realised yet; there the
// mesh is only kept as pending on the body and travels with it into the scene vector.
SceneObject Body(const TriMesh& mesh, GLCanvas& canvas, glm::vec3 position = glm::vec3(0.0f))
{
    SceneObject body;
    // Plain positions are kept only for a mesh without interleaved vertex data; otherwise the
    // body's position list stays empty.
    body.positions = mesh.vertexData.empty() ? mesh.positions : std::vector<float>{};
    body.position = position;
    EXPECT_TRUE(canvas.UploadBodyMesh(mesh, body));
    return body;
}

// Two fixture halves (top above y = 0, bottom below) and two parts inside them.
void BuildScene(GLCanvas& canvas)
{
    canvas.fixtures.push_back(Body(MakeBoxMesh({-70, 0, -70}, {70, 30, 70}), canvas));
    canvas.fixtures.push_back(Body(MakeBoxMesh({-70, -30, -70}, {70, 0, 70}), canvas));
    // The parts reach from y = -10 to 10, so they cross the parting plane and stay inside both
    // halves. They sit on opposite sides, part 0 over x -47..-23 and part 1 over x 23..47, which
    // leaves the corners of the fixture free for background checks.
    canvas.objects.push_back(Body(MakeBoxMesh({-12, -10, -12}, {12, 10, 12}), canvas, {-35, 0, 25}));
    canvas.objects.push_back(Body(MakeBoxMesh({-12, -10, -12}, {12, 10, 12}), canvas, {35, 0, -25}));
}

// Window pixel (x right, y down) where a world point appears.
wxPoint ProjectToWindow(GLCanvas& canvas, const glm::vec3& p)
{
    const wxSize size = canvas.GetClientSize();
    // Works on a copy, so setting the aspect here leaves the canvas camera alone.
    Camera cam = canvas.camera;
    cam.SetAspect(static_cast<float>(size.x) / static_cast<float>(size.y));
    const glm::vec4 clip = cam.GetProjectionMatrix() * cam.GetViewMatrix() * glm::vec4(p, 1.0f);
    // The perspective divide needs a point in front of the eye, where w is positive.
    const float nx = clip.x / clip.w, ny = clip.y / clip.w;
    // Normalised y points up and window y points down, hence the 1 - term. On a 480 x 360 client
    // area, (0, 0) gives pixel (240, 180) and (-1, 1) gives (0, 0). The result also fits a
    // rendered image only if that image has the client size.
    return {static_cast<int>((nx * 0.5f + 0.5f) * size.x), static_cast<int>((1.0f - (ny * 0.5f + 0.5f)) * size.y)};
}

// Each glGetError call hands back one recorded flag, so the loop runs until nothing is left.
// Errors from set-up then cannot be mistaken for errors of the step under test.
void Drain()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

// Counts strongly orange pixels. For example (255, 150, 30) counts, while (255, 200, 30) is too
// yellow and the background (31, 36, 46) is far too dark.
int CountOutlinePixels(const wxImage& image)
{
    int count = 0;
    const unsigned char* d = image.GetData();
    for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i) {
        // wxImage stores packed RGB, three bytes per pixel with no row padding, so one running
        // index covers the whole picture.
        const int r = d[i * 3], g = d[i * 3 + 1], b = d[i * 3 + 2];
        if (r > 200 && g > 110 && g < 180 && b < 70)
            ++count;
    }
    return count;
}

TEST(GLCanvasScene, DrawsTwoFixtureHalvesAndPartsWithoutGLErrors)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    BuildScene(canvas);
    canvas.selection = {0, 7, -1}; // out-of-range entries are skipped
    // Corners in x and z, matching the 140 x 140 footprint of the two halves.
    canvas.fixtureOutline = {{-70, -70}, {70, -70}, {70, 70}, {-70, 70}};
    Drain();
    wxImage image;
    ASSERT_TRUE(canvas.RenderToImage(480, 360, image));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    ASSERT_EQ(image.GetWidth(), 480);

    // Corner: the clear colour (0.12, 0.14, 0.18).
    EXPECT_NEAR(image.GetRed(1, 1), 31, 2);
    // 0.14 * 255 = 35.7, which rounds to 36; likewise 0.12 gives 30.6 and 0.18 gives 45.9. The
    // tolerance of 2 leaves room for rounding.
    EXPECT_NEAR(image.GetGreen(1, 1), 36, 2);
    EXPECT_NEAR(image.GetBlue(1, 1), 46, 2);
    // A part seen through the see-through top half is lit, far from the background.
    const wxPoint p = ProjectToWindow(canvas, {-35, 10, 25});
    // The sampled point is the centre of part 0's top face. Background red plus green is only 31 +
    // 36 = 67, so 150 tells the two apart clearly.
    EXPECT_GT(image.GetRed(p.x, p.y) + image.GetGreen(p.x, p.y), 150) << p.x << "," << p.y;

    // The painted frame goes through the same pass.
    canvas.Refresh();
    // Refresh only marks the window dirty; Update makes the paint happen now, before the error
    // flag is read.
    canvas.Update();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLCanvasScene, AFrameWithoutGL33StillClearsAndSwaps)
{
    // Mesa reads the override when the first context is made, so this holds only for a
    // test run in a process of its own (as CTest runs each).
    setenv("MESA_GL_VERSION_OVERRIDE", "3.2FC", 1);
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    // A current context is enough to clear and swap. It is the later InitGLOnce that must fail
    // when the GL 3.3 functions are not there.
    ASSERT_TRUE(canvas.MakeContextCurrent());
    // The override has no effect on a driver other than Mesa or once a context exists, and then
    // there is nothing to test.
    if (GLFunctionsAvailable())
        GTEST_SKIP() << "the context has GL 3.3";
    EXPECT_FALSE(canvas.InitGLOnce());
    canvas.Refresh();
    canvas.Update();
    // Gives the event loop about 100 ms (20 rounds of 5 ms) so that the paint and the buffer swap
    // reach the X server before the pixel is read.
    for (int i = 0; i < 20; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    // What the window shows, read back from the X server.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // Reads a single pixel, a few pixels in from the window's corner, over a separate display
    // connection. This shows what was really presented, not what is in the back buffer.
    XImage* image = XGetImage(display, static_cast<Window>(canvas.GetXWindow()), 5, 5, 1, 1, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    XCloseDisplay(display);
    // The masks assume red in bits 16-23, green in 8-15 and blue in 0-7, so the expected clear
    // colour is about 0x1F242E.
    EXPECT_NEAR(int((pixel >> 16) & 0xFF), 31, 2);
    EXPECT_NEAR(int((pixel >> 8) & 0xFF), 36, 2);
    EXPECT_NEAR(int(pixel & 0xFF), 46, 2);
}

TEST(GLCanvasScene, SelectionOutlineAppearsOnlyWhileSelected)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    BuildScene(canvas);
    wxImage plain, selected;
    ASSERT_TRUE(canvas.RenderToImage(480, 360, plain));
    canvas.selection = {1};
    ASSERT_TRUE(canvas.RenderToImage(480, 360, selected));
    // The count must be exactly zero here, which proves that nothing else in the scene has the
    // outline colour and makes the second count meaningful.
    EXPECT_EQ(CountOutlinePixels(plain), 0);
    EXPECT_GT(CountOutlinePixels(selected), 100);
}

TEST(GLCanvasPick, ReturnsTheBodyUnderThePixelOrNone)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    BuildScene(canvas);
    const wxSize size = canvas.GetClientSize();
    for (int i = 0; i < 2; ++i) {
        const wxPoint p = ProjectToWindow(canvas, canvas.objects[i].position);
        EXPECT_EQ(canvas.PickObjectAt(p.x, p.y), i) << "body " << i;
    }
    // The fixture halves are not pickable: over a half but off the parts is background.
    const wxPoint halfOnly = ProjectToWindow(canvas, {60, 30, 60});
    // This point lies on the top face of the upper half, beyond the parts, which end at x = 47.
    EXPECT_EQ(canvas.PickObjectAt(halfOnly.x, halfOnly.y), -1);
    EXPECT_EQ(canvas.PickObjectAt(1, 1), -1);
    EXPECT_EQ(canvas.PickObjectAt(-1, 10), -1);
    // Valid rows run from 0 to size.y - 1, so size.y is the first one outside. The next check does
    // the same for columns.
    EXPECT_EQ(canvas.PickObjectAt(10, size.y), -1);
    EXPECT_EQ(canvas.PickObjectAt(size.x, 10), -1);
    EXPECT_EQ(canvas.PickObjectAt(1, size.y - 1), -1); // bottom row reads texel row 0
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLCanvasPick, IdsAreWideEnoughForHundredsOfBodies)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    // Puts the only drawable body at index 299, which does not fit in one byte, so an id written
    // to a single 8-bit channel would come back wrong.
    canvas.objects.resize(299); // without GPU data: skipped by the id pass
    canvas.objects.push_back(Body(MakeBoxMesh({-20, -20, -20}, {20, 20, 20}), canvas));
    const wxPoint p = ProjectToWindow(canvas, {0, 0, 0});
    EXPECT_EQ(canvas.PickObjectAt(p.x, p.y), 299);
}

TEST(GLCanvasPick, ZeroSizeGivesAOnePixelFramebuffer)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    // Zero is raised to one in both directions, because a framebuffer attachment needs a non-zero
    // size.
    canvas.EnsurePickFBO(0, 0);
    EXPECT_NE(canvas.pickFbo, 0u);
    EXPECT_EQ(canvas.pickWidth, 1);
    EXPECT_EQ(canvas.pickHeight, 1);
    const GLuint fbo = canvas.pickFbo;
    // The comparison is against the stored, already raised size, so asking for 1 x 1 after 0 x 0
    // must not make a new framebuffer.
    canvas.EnsurePickFBO(1, 1); // same size: kept
    EXPECT_EQ(canvas.pickFbo, fbo);
    canvas.ReleasePickFBO();
    EXPECT_EQ(canvas.pickFbo, 0u);
    EXPECT_EQ(canvas.pickWidth, 0);
}

TEST(GLCanvasLifecycle, UploadsWaitUntilTheCanvasHasADrawable)
{
    CanvasWindow window(false);
    GLCanvas& canvas = *window.canvas;
    EXPECT_FALSE(canvas.InitGLOnce()); // not realised yet: nothing made, nothing logged
    canvas.objects.push_back(Body(MakeBoxMesh({-20, -20, -20}, {20, 20, 20}), canvas));
    canvas.AddOverlayMesh(MakeBoxMesh({0, 0, 0}, {1, 1, 1}), "half", {1, 0, 0}, 1.0f);
    EXPECT_EQ(canvas.objects[0].gpu.vao, 0u);
    EXPECT_TRUE(canvas.objects[0].pendingMesh);
    EXPECT_TRUE(canvas.overlays[0].body.pendingMesh);

    // Showing the window gives the canvas its drawable; the InitGLOnce that follows then uploads
    // the waiting bodies and overlays without another upload call.
    window.Show();
    ASSERT_TRUE(canvas.InitGLOnce());
    EXPECT_NE(canvas.objects[0].gpu.vao, 0u);
    // Six faces of two triangles with three indices each make 36.
    EXPECT_EQ(canvas.objects[0].gpu.indexCount, 36);
    EXPECT_FALSE(canvas.objects[0].pendingMesh);
    EXPECT_NE(canvas.overlays[0].body.gpu.vao, 0u);
    const wxPoint p = ProjectToWindow(canvas, {0, 0, 0});
    EXPECT_EQ(canvas.PickObjectAt(p.x, p.y), 0);
}

TEST(GLCanvasLifecycle, CanvasThatNeverPaintedIsDestroyedCleanly)
{
    // Declared before both windows so that it also catches messages logged while they are being
    // destroyed.
    CapturingLog log;
    {
        CanvasWindow window(false);
        EXPECT_FALSE(window.canvas->glReady);
    }
    {
        CanvasWindow window(true); // shown, painted, destroyed
    }
    EXPECT_TRUE(log.entries.empty());
}

TEST(GLCanvasScene, NotificationsCallOnlyInstalledListeners)
{
    CanvasWindow window(false);
    GLCanvas& canvas = *window.canvas;
    // An empty std::function throws when called, so the canvas has to test for a listener first.
    canvas.NotifySceneEdited(); // nothing installed: no call
    canvas.NotifyToolStateChanged();
    int edits = 0, tools = 0;
    canvas.sceneChangedListener = [&] { ++edits; };
    canvas.toolStateCallback = [&] { ++tools; };
    canvas.NotifySceneEdited();
    canvas.NotifyToolStateChanged();
    canvas.NotifyToolStateChanged();
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(tools, 2);
}

TEST(GLCanvasScene, DefaultsOfANewCanvas)
{
    CanvasWindow window(false);
    const GLCanvas& c = *window.canvas;
    EXPECT_FALSE(c.previewCanvas);
    EXPECT_EQ(c.gridSettings.shape, 0);
    EXPECT_FLOAT_EQ(c.gridSettings.sizeX, 200.0f);
    EXPECT_EQ(c.gridSettings.spokes, 12);
    EXPECT_TRUE(c.gridSettingsDirty);
    EXPECT_FLOAT_EQ(c.dynamicClearance.y, 10.0f);
    EXPECT_EQ(c.resultOverlayIndex, -1);
    EXPECT_TRUE(c.polylinesOnTop);
    EXPECT_FALSE(c.polylinesVisible);
    EXPECT_EQ(c.editedIndex, -1);
    EXPECT_FLOAT_EQ(c.camera.distance, 350.0f);
    EXPECT_EQ(c.GetName(), "GLCanvas");
    // The canvas snaps with its own grid settings.
    const glm::vec2 s = c.SnapToPlacementGrid(104.0f, -3.0f);
    // 104 goes down to 100 while -3 goes up to 0, so the snap is not a plain floor.
    EXPECT_FLOAT_EQ(s.x, 100.0f);
    EXPECT_FLOAT_EQ(s.y, 0.0f);
    EXPECT_EQ(c.host, nullptr);
}

TEST(GLCanvasScene, CtrlStateComesFromTheKeyboardUnlessATestSetsIt)
{
    CanvasWindow window(false);
    GLCanvas& c = *window.canvas;
    // Nobody holds Ctrl on the test display.
    EXPECT_FALSE(c.IsCtrlKeyDown());
    c.ctrlKeyStateOverride = [] { return true; };
    EXPECT_TRUE(c.IsCtrlKeyDown());
    // Clearing the override brings back the real keyboard state.
    c.ctrlKeyStateOverride = nullptr;
    EXPECT_FALSE(c.IsCtrlKeyDown());
}

} // namespace

namespace {

TEST(GLCanvasScene, InjectionPredicatesFollowTheActivePoint)
{
    CanvasWindow window(false);
    GLCanvas& c = *window.canvas;
    // The first six fields are the state to set, the last four the expected answers in the order
    // they are checked below.
    struct Case {
        bool hasPoint, sprue;
        int32_t type;
        bool perimeter, topPlane;
        TopInjectionMode mode;
        bool radial, perim, topAnywhere, movable;
    };
    using M = TopInjectionMode;
    // Type 0 is radial, and the perimeter and top-plane flags count only for type 1. Row 0 sets
    // every flag but has no active point, so all answers are false. A movable end needs the sprue
    // and either radial injection or a top plane in Anywhere mode: row 1 is radial without a sprue
    // and is not movable, row 2 adds the sprue and is.
    const Case cases[] = {
        {false, true, 0, true, true, M::Anywhere, false, false, false, false}, // no active point
        {true, false, 0, false, false, M::Off, true, false, false, false},     // no sprue: nothing movable
        {true, true, 0, false, false, M::Off, true, false, false, true},       // radial
        {true, true, 1, true, false, M::Off, false, true, false, false},       // axial on the perimeter flag
        {true, true, 1, false, true, M::Centre, false, false, false, false},   // top plane, centre only
        {true, true, 1, false, true, M::Anywhere, false, false, true, true},   // top plane anywhere
    };
    for (const Case& k : cases) {
        c.hasActiveInjectionPoint = k.hasPoint;
        c.sprue.hasPoint = k.sprue;
        c.activeInjectionPoint.type = k.type;
        c.activeInjectionPoint.perimeter = k.perimeter;
        c.activeInjectionPoint.topPlane = k.topPlane;
        c.topInjection = k.mode;
        // Works because k refers to the array element itself; with a copy the pointer difference
        // would have no meaning.
        const int row = static_cast<int>(&k - cases);
        EXPECT_EQ(c.IsRadialInjection(), k.radial) << row;
        EXPECT_EQ(c.IsPerimeterInjection(), k.perim) << row;
        EXPECT_EQ(c.IsTopPlaneAnywhereInjection(), k.topAnywhere) << row;
        EXPECT_EQ(c.HasMovableSprueEnd(), k.movable) << row;
    }
}

// Makes a real uploaded mesh for a feature by handing the names in a GpuLines over to a GpuMesh.
// Only the names are copied, so the returned mesh is what keeps track of the GPU objects once the
// local lines are gone. The context must be current.
GpuMesh FeatureMesh()
{
    GpuLines lines;
    EXPECT_TRUE(UploadMeshToGpu(MakeBoxMesh({0, 0, 0}, {1, 1, 1}), lines));
    GpuMesh mesh;
    mesh.vao = lines.vao;
    mesh.vbo = lines.vbo;
    mesh.ebo = lines.ebo;
    mesh.indexCount = lines.indexCount;
    mesh.ready = true;
    return mesh;
}

TEST(GLCanvasLifecycle, ClearSceneReleasesBodiesFeaturesAndPrograms)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    BuildScene(canvas);
    canvas.vents.emplace_back();
    canvas.vents[0].mesh = FeatureMesh();
    canvas.runners.emplace_back();
    canvas.runners[0].bodyMesh = FeatureMesh();
    canvas.gates.emplace_back();
    canvas.gates[0].subRunnerMesh = FeatureMesh();
    canvas.sprue.bodyMesh = FeatureMesh();
    canvas.AddOverlayMesh(MakeBoxMesh({0, 0, 0}, {1, 1, 1}), "o", {1, 1, 1}, 1.0f);
    // The names are copied out first because ClearScene empties the containers that hold them. The
    // sprue's axis buffer is not made by this test, so it must already exist after set-up.
    const std::vector<GLuint> buffers = {canvas.objects[0].gpu.vbo, canvas.fixtures[1].gpu.ebo,
                                         canvas.vents[0].mesh.vbo, canvas.runners[0].bodyMesh.vbo,
                                         canvas.gates[0].subRunnerMesh.ebo, canvas.sprue.bodyMesh.vbo,
                                         canvas.sprue.axisLineVbo, canvas.overlays[0].body.gpu.vbo};
    const GLuint phong = canvas.phongProgram;
    // Proves that these are live buffers beforehand; otherwise the check after clearing would pass
    // for names that never existed.
    for (GLuint b : buffers)
        ASSERT_TRUE(glIsBuffer(b));

    canvas.ClearScene();
    for (GLuint b : buffers)
        EXPECT_FALSE(glIsBuffer(b));
    EXPECT_FALSE(glIsProgram(phong));
    EXPECT_TRUE(canvas.objects.empty());
    EXPECT_TRUE(canvas.fixtures.empty());
    EXPECT_TRUE(canvas.vents.empty());
    EXPECT_TRUE(canvas.runners.empty());
    EXPECT_TRUE(canvas.gates.empty());
    EXPECT_EQ(canvas.sprue.bodyMesh, GpuMesh{});
    EXPECT_EQ(canvas.sprue.axisLineVao, 0u);
    EXPECT_EQ(canvas.phongProgram, 0u);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace

namespace {

bool Orange(const wxImage& image, const wxPoint& p)
{
    // The margin of 60 rejects greys, where red and blue are close, and the background, where blue
    // (46) is above red (31).
    return image.GetRed(p.x, p.y) > image.GetBlue(p.x, p.y) + 60;
}

// An insert (drawn orange) inside each half shows only through the see-through half.
TEST(GLCanvasScene, TheHalfBetweenEyeAndPartingPlaneIsSeeThrough)
{
    struct Case {
        const char* name;
        float pitchDeg;
        size_t halves;
        bool topInsertVisible, bottomInsertVisible;
    };
    // With two halves, the one on the eye's side is see-through and the other opaque; an eye
    // exactly on the plane counts as below. In the last row no lower half exists to hide the
    // bottom insert, and it shows through the see-through top half, so both are visible.
    const Case cases[] = {
        {"eye on the plane: top opaque", 0.0f, 2, false, true},
        {"eye above: bottom opaque", -20.0f, 2, true, false},
        {"eye below: top opaque", 20.0f, 2, false, true},
        {"only half A, eye above: it is see-through", -20.0f, 1, true, true},
    };
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    canvas.gridSettings.shape = 1;
    canvas.gridSettings.radius = 0.001f; // keep the grid out of the sampled pixels
    canvas.gridSettingsDirty = true;
    // Cubes of half size 8 span y 12..28 and -28..-12, so they lie wholly inside their halves and
    // cannot be seen past them.
    for (const glm::vec3 centre : {glm::vec3(0, 20, 0), glm::vec3(0, -20, 0)}) {
        SceneInsert ins;
        EXPECT_TRUE(canvas.UploadBodyMesh(MakeBoxMesh(centre - 8.0f, centre + 8.0f), ins.body));
        canvas.inserts.push_back(ins);
    }
    for (const Case& c : cases) {
        // The GPU names are released by hand before the vector is cleared, since the next case
        // uploads new halves.
        for (SceneObject& f : canvas.fixtures)
            ReleaseGpu(f.gpu);
        canvas.fixtures.clear();
        // Order matters: the top half is always first and the lower one, if used, second.
        canvas.fixtures.push_back(Body(MakeBoxMesh({-40, 0, -40}, {40, 40, 40}), canvas));
        if (c.halves == 2)
            canvas.fixtures.push_back(Body(MakeBoxMesh({-40, -40, -40}, {40, 0, 40}), canvas));
        canvas.camera.pitchDeg = c.pitchDeg;
        wxImage image;
        ASSERT_TRUE(canvas.RenderToImage(480, 360, image));
        // Projection reads the same canvas camera as the render, so the sampled pixel follows the
        // pitch set for this case.
        EXPECT_EQ(Orange(image, ProjectToWindow(canvas, {0, 20, 0})), c.topInsertVisible) << c.name;
        EXPECT_EQ(Orange(image, ProjectToWindow(canvas, {0, -20, 0})), c.bottomInsertVisible) << c.name;
    }
}

} // namespace
