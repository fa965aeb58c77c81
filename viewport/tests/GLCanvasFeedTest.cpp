#include <gtest/gtest.h>

#include <glm/vec4.hpp>
#include <wx/image.h>

#include "SceneCanvasSupport.h"

namespace {

wxPoint Project(GLCanvas& canvas, const glm::vec3& p, int w, int h)
{
    Camera cam = canvas.camera;
    cam.SetAspect(static_cast<float>(w) / static_cast<float>(h));
    const glm::vec4 clip = cam.GetProjectionMatrix() * cam.GetViewMatrix() * glm::vec4(p, 1.0f);
    return {static_cast<int>((clip.x / clip.w * 0.5f + 0.5f) * w),
            static_cast<int>((1.0f - (clip.y / clip.w * 0.5f + 0.5f)) * h)};
}

// Pictures for a look at what a user sees, in the build folder.
void SavePng(const wxImage& image, const char* name)
{
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    image.SaveFile(name, wxBITMAP_TYPE_PNG);
}

void Drain()
{
    while (glGetError() != GL_NO_ERROR) {
    }
}

// A 140 x 140 mm parametric box fixture with an axial point over empty space, two
// runners, a gate of each shape, pins and indexers.
void BuildFeedScene(GLCanvas& canvas)
{
    FixtureDefinition def;
    def.kind = FixtureKind::Parametric;
    def.size = {140, 60, 140};
    canvas.BuildProceduralFixture(def);
    InjectionPoint ip;
    ip.label = "Centre";
    ip.y = 30.0f;
    ip.type = 1;
    canvas.SetActiveInjectionPoint(ip);
    canvas.UpdateSprue();
    for (const glm::vec3 p : {glm::vec3(50, 0, 0), glm::vec3(-40, 0, 30)}) {
        RunnerFeature r;
        r.point = p;
        canvas.runners.push_back(r);
    }
    for (const glm::vec3 p : {glm::vec3(30, 0, 20), glm::vec3(-20, 0, 40), glm::vec3(40, 0, -20)}) {
        GateFeature g;
        g.point.worldPos = p;
        canvas.gates.push_back(g);
    }
    for (int i = 0; i < 3; ++i) {
        PointFeature pin;
        pin.point = {-50.0f + 10.0f * static_cast<float>(i), 0.0f, -40.0f};
        canvas.ejectors.push_back(pin);
        PointFeature ind;
        ind.point = {60.0f, 0.0f, -60.0f + 10.0f * static_cast<float>(i)};
        canvas.indexers.push_back(ind);
    }
    canvas.RebuildFeedSystem();
    canvas.RebuildEjectorBuffers();
    canvas.RebuildIndexerBuffers();
}

} // namespace

TEST(FeedDrawing, EveryFeatureKindDrawsAndClearSceneFreesEveryName)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    BuildFeedScene(canvas);
    ASSERT_TRUE(canvas.sprue.hasPoint);
    ASSERT_TRUE(canvas.sprue.hasPartingPoint);
    EXPECT_TRUE(canvas.sprue.bodyMesh.ready);
    EXPECT_TRUE(canvas.sprue.coldSlugMesh.ready);
    EXPECT_EQ(canvas.sprue.axisLineCount, 2);
    EXPECT_EQ(canvas.sprue.ringLineCount, 64);
    for (const RunnerFeature& r : canvas.runners) {
        EXPECT_TRUE(r.bodyMesh.ready);
        EXPECT_TRUE(r.coldPlugMesh.ready);
    }
    for (const GateFeature& g : canvas.gates) EXPECT_TRUE(g.bodyMesh.ready);
    EXPECT_EQ(canvas.runnerLines.count, 4);
    EXPECT_GT(canvas.subRunnerLines.count, 0);

    Drain();
    wxImage image;
    ASSERT_TRUE(canvas.RenderToImage(640, 480, image));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    SavePng(image, "feed_system.png");
    // The indexer marker is drawn opaque in its colour (0.9, 0.25, 0.6).
    const wxPoint m = Project(canvas, canvas.indexers[1].point, 640, 480);
    EXPECT_GT(image.GetRed(m.x, m.y), image.GetGreen(m.x, m.y) + 60) << m.x << "," << m.y;

    std::vector<GLuint> buffers, arrays;
    auto keep = [&](const GpuMesh& g) {
        if (g.vbo) buffers.push_back(g.vbo);
        if (g.ebo) buffers.push_back(g.ebo);
        if (g.vao) arrays.push_back(g.vao);
    };
    keep(canvas.sprue.bodyMesh);
    keep(canvas.sprue.coldSlugMesh);
    buffers.push_back(canvas.sprue.axisLineVbo);
    buffers.push_back(canvas.sprue.ringLineVbo);
    arrays.push_back(canvas.sprue.axisLineVao);
    arrays.push_back(canvas.sprue.ringLineVao);
    for (const RunnerFeature& r : canvas.runners) {
        keep(r.bodyMesh);
        keep(r.coldPlugMesh);
    }
    for (const GateFeature& g : canvas.gates) {
        keep(g.bodyMesh);
        keep(g.subRunnerMesh);
    }
    for (const PointFeature& p : canvas.ejectors) keep(p.mesh);
    for (const PointFeature& p : canvas.indexers) keep(p.mesh);
    ASSERT_GT(buffers.size(), 20u);
    ASSERT_TRUE(canvas.MakeContextCurrent());
    canvas.ClearScene();
    for (GLuint b : buffers) EXPECT_FALSE(glIsBuffer(b)) << b;
    for (GLuint a : arrays) EXPECT_FALSE(glIsVertexArray(a)) << a;
}

TEST(FeedDrawing, SprueEditModeShowsHandlesAndInjectionPoints)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    BuildFeedScene(canvas);
    InjectionPoint side;
    side.label = "Side";
    side.x = 70.0f;
    side.type = 0;
    side.perimeter = true;
    canvas.injectionPoints = {side};
    canvas.allowPerimeterInjection = true;
    canvas.SetActiveInjectionPoint(side);
    canvas.UpdateSprue();
    EXPECT_FALSE(canvas.sprue.isDirectInjection);
    EXPECT_NEAR(canvas.sprue.pathEnd.x, 50.0f, 1e-3f); // 20 mm inward without a main window
    canvas.toolMode = 24;
    wxImage image;
    ASSERT_TRUE(canvas.RenderToImage(640, 480, image));
    SavePng(image, "feed_sprue_edit.png");
    canvas.sprueEditTool = 1;
    ASSERT_TRUE(canvas.RenderToImage(640, 480, image));
    SavePng(image, "feed_injection_points.png");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(FeedDrawing, ClearSprueKeepsTheOverrideAndANewPointDropsIt)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    InjectionPoint side;
    side.x = 70.0f;
    side.type = 0;
    side.perimeter = true;
    canvas.SetActiveInjectionPoint(side);
    canvas.sprue.hasEndpointOverride = true;
    canvas.sprue.endpointOverride = {30, 0, 0};
    canvas.UpdateSprue();
    EXPECT_NEAR(canvas.sprue.pathEnd.x, 30.0f, 1e-5f);
    canvas.ClearSprue();
    EXPECT_FALSE(canvas.sprue.hasPoint);
    EXPECT_EQ(canvas.sprue.axisLineCount, 0);
    EXPECT_FALSE(canvas.sprue.bodyMesh.ready);
    EXPECT_TRUE(canvas.sprue.hasEndpointOverride);
    canvas.SetActiveInjectionPoint(side);
    EXPECT_FALSE(canvas.sprue.hasEndpointOverride);
}
