/*
 * Checks what a preview canvas draws on top of its scene, namely coloured overlay boxes, a result
 * mesh that stands in for one of them, polyline sets and an interference mesh. Tests feed the
 * canvas through its setters or set its fields directly, then render off to an image and judge the
 * colour at or near the centre, where the shapes are placed. Pure red and green tell which layer
 * won. State fields, buffer names and the GL error flag are checked beside the pixels, so a test
 * can fail on leaked buffers even when the picture is right.
 */
#include "viewport/GLCanvas.h"

#include <glm/vec4.hpp>
#include <gtest/gtest.h>

#include "GuiTestSupport.h"

namespace {

// A new fixture object is built for each test, so every test begins with its own window and canvas
// and no overlays left from another.
class PreviewCanvas : public ::testing::Test {
protected:
    void SetUp() override
    {
        canvas = window.canvas;
        canvas->previewCanvas = true;
        // The grid is drawn last and inverts what lies behind its lines, which cross the
        // centre pixel; shrink it to a speck so the pixel shows the overlays alone.
        canvas->gridSettings.shape = 1;
        canvas->gridSettings.radius = 0.001f;
        canvas->gridSettingsDirty = true;
        ASSERT_TRUE(canvas->InitGLOnce());
        // glGetError hands back one recorded flag per call, so the loop empties them all. Without
        // it, an error raised during setup would be blamed on the drawing that a test checks
        // later.
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    // Renders a whole new frame on each call, so changes to canvas fields made just before it are
    // seen. Some tests drop the returned colour and call it only to run a drawing path ahead of a
    // glGetError check. It uses EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    wxColour CentrePixel()
    {
        wxImage image;
        EXPECT_TRUE(canvas->RenderToImage(320, 240, image));
        return wxColour(image.GetRed(160, 120), image.GetGreen(160, 120), image.GetBlue(160, 120));
    }
    CanvasWindow window{true, wxSize(320, 240)};
    // Points at the canvas held by the window member and is set in SetUp.
    GLCanvas* canvas = nullptr;
};

// A box around the origin (the camera looks at it) in a pure colour.
TriMesh CentreBox()
{
    return MakeBoxMesh({-30, -30, -30}, {30, 30, 30});
}

// Six floats per vertex: one triangle facing up at y = 30, covering the centre.
std::vector<float> TopTriangle()
{
    // Each vertex is a position followed by its normal, giving 18 floats. The triangle lies at y =
    // 31, one unit above the box's top face.
    return {-200, 31, -200, 0, 1, 0, 200, 31, -200, 0, 1, 0, 0, 31, 200, 0, 1, 0};
}

// The limits leave room for shading while rejecting mixed colours: (200, 40, 40) passes, and the
// clear colour (31, 36, 46) fails because its red is too low.
bool Reddish(const wxColour& c)
{
    return c.Red() > 120 && c.Green() < 80 && c.Blue() < 80;
}

bool Greenish(const wxColour& c)
{
    return c.Green() > 120 && c.Red() < 80 && c.Blue() < 80;
}

TEST_F(PreviewCanvas, OverlaysAreAddedShownHiddenAndRemoved)
{
    canvas->AddOverlayMesh(CentreBox(), "half A", {1, 0, 0}, 1.0f);
    canvas->AddOverlayMesh(CentreBox(), "clamped high", {1, 0, 0}, 1.5f);
    canvas->AddOverlayMesh(CentreBox(), "clamped low", {1, 0, 0}, -0.2f);
    // An empty mesh still takes a place in the list, so overlay indices keep matching the order of
    // the calls.
    canvas->AddOverlayMesh(TriMesh{}, "empty", {1, 1, 1}, 1.0f);
    ASSERT_EQ(canvas->overlays.size(), 4u);
    EXPECT_EQ(canvas->overlays[0].name, "half A");
    EXPECT_FLOAT_EQ(canvas->overlays[1].opacity, 1.0f);
    EXPECT_FLOAT_EQ(canvas->overlays[2].opacity, 0.0f);
    EXPECT_EQ(canvas->overlays[3].body.gpu.vao, 0u); // nothing to draw

    EXPECT_TRUE(Reddish(CentrePixel()));
    for (OverlayMesh& o : canvas->overlays)
        o.visible = false;
    const wxColour hidden = CentrePixel();
    EXPECT_EQ(hidden, wxColour(31, 36, 46)); // the clear colour
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The argument is the index of the first overlay to go: 2 keeps overlays 0 and 1, and a
    // negative value such as -3 removes all of them.
    canvas->RemoveOverlayMeshesFrom(4); // first == count: nothing
    EXPECT_EQ(canvas->overlays.size(), 4u);
    canvas->RemoveOverlayMeshesFrom(2);
    EXPECT_EQ(canvas->overlays.size(), 2u);
    // The buffer name is copied first because the overlay holding it is gone after the removal;
    // glIsBuffer then shows whether the GL buffer went too.
    const GLuint vbo = canvas->overlays[0].body.gpu.vbo;
    canvas->RemoveOverlayMeshesFrom(-3);
    EXPECT_TRUE(canvas->overlays.empty());
    EXPECT_FALSE(glIsBuffer(vbo));

    canvas->AddOverlayMesh(CentreBox(), "again", {1, 0, 0}, 1.0f);
    canvas->ClearOverlayMeshes();
    EXPECT_TRUE(canvas->overlays.empty());
}

TEST_F(PreviewCanvas, ResultViewReplacesOnlyAnOpaqueOverlay)
{
    canvas->AddOverlayMesh(CentreBox(), "part", {1, 0, 0}, 1.0f);

    std::vector<ResultGroup> groups(1);
    groups[0].colour = {0, 1, 0};
    groups[0].indices = {0, 1, 2};
    groups[0].flat = true;
    // Dropping one float leaves 17, which is not a multiple of six, so the mesh is refused and the
    // view stays off.
    std::vector<float> tooShort = TopTriangle();
    tooShort.pop_back(); // 17 floats
    canvas->SetResultMesh(0, tooShort, groups);
    EXPECT_FALSE(canvas->resultViewActive);
    canvas->SetResultMesh(1, TopTriangle(), groups); // no overlay 1
    EXPECT_FALSE(canvas->resultViewActive);

    // Switched on beforehand so that the check below proves that setting a new result mesh resets
    // it.
    canvas->resultEdges = true;
    canvas->SetResultMesh(0, TopTriangle(), groups);
    EXPECT_TRUE(canvas->resultViewActive);
    EXPECT_FALSE(canvas->resultEdges);
    EXPECT_EQ(canvas->resultOverlayIndex, 0);
    ASSERT_EQ(canvas->resultGroups.size(), 1u);
    EXPECT_EQ(canvas->resultGroups[0].count, 3);
    // Flat green triangle drawn in place of the red box.
    const wxColour result = CentrePixel();
    EXPECT_TRUE(Greenish(result)) << result.GetAsString(wxC2S_CSS_SYNTAX);

    canvas->resultWireframe = true;
    CentrePixel();
    canvas->resultWireframe = false;
    canvas->resultEdges = true;
    CentrePixel();
    canvas->resultEdges = false;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // A translucent overlay never shows the result view.
    canvas->overlays[0].opacity = 0.999f;
    // 0.999 is just under full opacity, which is enough to bring back the overlay's own red mesh.
    // The check compares channels instead of using fixed limits, as the colour may be mixed with
    // what lies behind.
    const wxColour translucent = CentrePixel();
    EXPECT_FALSE(Greenish(translucent));
    EXPECT_GT(translucent.Red(), translucent.Green());
    canvas->overlays[0].opacity = 1.0f;
    canvas->resultViewActive = false;
    EXPECT_TRUE(Reddish(CentrePixel()));
}

TEST_F(PreviewCanvas, ResultGroupsIndexingPastTheVerticesAreDropped)
{
    canvas->AddOverlayMesh(CentreBox(), "part", {1, 0, 0}, 1.0f);
    std::vector<ResultGroup> groups(2);
    groups[0].indices = {0, 1, 2};
    // Three vertices allow indices 0 to 2, so 50 drops this whole group while the valid one is
    // kept.
    groups[1].indices = {0, 1, 50};
    canvas->SetResultMesh(0, TopTriangle(), groups);
    EXPECT_EQ(canvas->resultGroups.size(), 1u);
}

TEST_F(PreviewCanvas, PolylineSetsAreStoredShownAndCleared)
{
    PolylineSet lines;
    lines.colour = {0, 1, 0};
    lines.size = 3.0f;
    // Two separate segments, along x and along z, that cross at the origin: 12 floats make 4
    // vertices.
    lines.vertices = {-100, 0, 0, 100, 0, 0, 0, 0, -100, 0, 0, 100};
    PolylineSet points;
    points.points = true;
    points.size = 6.0f;
    points.vertices = {0, 0, 0};
    PolylineSet empty;
    // The empty set is skipped rather than stored, so the points end up at index 1.
    canvas->SetPolylineSets({lines, empty, points});
    ASSERT_EQ(canvas->polylineSets.size(), 2u);
    EXPECT_EQ(canvas->polylineSets[0].vertexCount, 4);
    EXPECT_TRUE(canvas->polylineSets[1].points);
    EXPECT_TRUE(canvas->polylinesVisible);
    EXPECT_TRUE(canvas->polylinesOnTop);
    // The lines cross the centre and are drawn over everything.
    canvas->AddOverlayMesh(CentreBox(), "part", {1, 0, 0}, 1.0f);
    wxImage image;
    ASSERT_TRUE(canvas->RenderToImage(320, 240, image));
    int green = 0;
    // Lines cover few pixels, so green is counted over a 20 by 20 square around the centre instead
    // of being read from one pixel.
    for (int y = 110; y < 130; ++y)
        for (int x = 150; x < 170; ++x)
            if (Greenish(wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y))))
                ++green;
    EXPECT_GT(green, 10);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    const GLuint vbo = canvas->polylineSets[0].vbo;
    // Passing no sets is the way to clear: it deletes the old buffers and also turns visibility
    // off.
    canvas->SetPolylineSets({});
    EXPECT_TRUE(canvas->polylineSets.empty());
    EXPECT_FALSE(canvas->polylinesVisible);
    EXPECT_FALSE(glIsBuffer(vbo));
}

TEST_F(PreviewCanvas, ResultViewSwitchesAndHiddenPolylines)
{
    canvas->AddOverlayMesh(CentreBox(), "part", {1, 0, 0}, 1.0f);
    std::vector<ResultGroup> groups(1);
    groups[0].colour = {0, 1, 0};
    groups[0].indices = {0, 1, 2};
    groups[0].flat = true;
    canvas->SetResultMesh(0, TopTriangle(), groups);
    canvas->SetResultWireframe(true);
    EXPECT_TRUE(canvas->resultWireframe);
    canvas->SetResultWireframe(false);
    canvas->SetResultEdges(true, {0, 0, 1});
    EXPECT_TRUE(canvas->resultEdges);
    EXPECT_FLOAT_EQ(canvas->resultEdgeColour.b, 1.0f);
    // Draws once with the edges on, so the GL error check at the end covers that path too.
    CentrePixel();
    canvas->SetResultEdges(false, {0, 0, 1});
    EXPECT_TRUE(Greenish(CentrePixel()));
    canvas->ClearResultView();
    EXPECT_FALSE(canvas->resultViewActive);
    EXPECT_EQ(canvas->resultOverlayIndex, -1);
    EXPECT_TRUE(Reddish(CentrePixel())); // its own mesh again

    PolylineSet lines;
    lines.vertices = {-100, 0, 0, 100, 0, 0};
    canvas->SetPolylineSets({lines});
    canvas->HidePolylineSets();
    EXPECT_FALSE(canvas->polylinesVisible);
    EXPECT_EQ(canvas->polylineSets.size(), 1u); // buffers stay until the next set
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(PreviewCanvas, InterferenceHighlightDrawsOverTheOpaqueOverlays)
{
    canvas->AddOverlayMesh(CentreBox(), "half", {0, 1, 0}, 1.0f);
    // A slightly larger box: in front of the half wherever the half is seen.
    canvas->SetInterferenceMesh(MakeBoxMesh({-32, -32, -32}, {32, 32, 32}));
    ASSERT_NE(canvas->interferenceGpu.vao, 0u);
    EXPECT_TRUE(Greenish(CentrePixel())); // hidden until its flag is set
    canvas->interferenceColour = {1, 0, 0};
    canvas->interferenceVisible = true;
    EXPECT_TRUE(Reddish(CentrePixel()));
    // The test leaves the visible flag alone here, so the release by itself has to bring the green
    // box back.
    canvas->ReleaseInterferenceMesh();
    EXPECT_EQ(canvas->interferenceGpu.vao, 0u);
    EXPECT_TRUE(Greenish(CentrePixel()));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
