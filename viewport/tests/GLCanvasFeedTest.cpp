/*
 * Renders feed-system features (sprue, runners, gates, vents, pins and indexers) off screen and
 * checks the pictures, the GL state and the mesh data behind them. A typical test fills the
 * canvas's public lists, calls the rebuild methods that turn those records into GPU meshes,
 * renders with RenderToImage, then projects a world point to a pixel and counts matching colours
 * around it. InitGLOnce must succeed before anything is built or drawn. Placement previews are
 * evaluated during the render, so their results are read after it. Sizes come from the canvas's
 * defaults or from an attached SizesHost, and a rebuild is needed after a change.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>
#include <wx/image.h>

#include "SceneCanvasSupport.h"
#include "viewport/SceneBodyShared.h"

namespace {

// Works on a copy of the camera, so fitting the aspect to the picture leaves the canvas alone.
// After the divide by w, -1..1 maps to 0..size, with y flipped because image rows run downwards:
// in a 640 x 480 picture, x 0 and y 0.5 land on pixel (320, 120). The point must lie in front of
// the eye.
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
    // wxImage takes ownership of the handler, and the lookup keeps a second save from adding
    // another one.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    image.SaveFile(name, wxBITMAP_TYPE_PNG);
}

// glGetError hands back one stored flag per call, hence the loop. Tests call this before a render
// so that a later check reports that render and not earlier work. A GL context must be current.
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
    // Half of the 60 mm height, so the point sits on the fixture's top face.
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
    // The pins go to x -50, -40 and -30 on one line and the indexers to z -60, -50 and -40 on
    // another, so that no two markers share a place.
    for (int i = 0; i < 3; ++i) {
        PointFeature pin;
        pin.point = {-50.0f + 10.0f * static_cast<float>(i), 0.0f, -40.0f};
        canvas.ejectors.push_back(pin);
        PointFeature ind;
        ind.point = {60.0f, 0.0f, -60.0f + 10.0f * static_cast<float>(i)};
        canvas.indexers.push_back(ind);
    }
    // Pushing a record creates no GPU data; these calls build the meshes and lines from the
    // finished lists.
    canvas.RebuildFeedSystem();
    canvas.RebuildEjectorBuffers();
    canvas.RebuildIndexerBuffers();
}

} // namespace

// Checks that each kind of feature has its mesh, that a frame draws without error, and that
// ClearScene deletes the GL objects behind them.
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
    // Two runners with two line ends each.
    EXPECT_EQ(canvas.runnerLines.count, 4);
    EXPECT_GT(canvas.subRunnerLines.count, 0);

    Drain();
    wxImage image;
    ASSERT_TRUE(canvas.RenderToImage(640, 480, image));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    SavePng(image, "feed_system.png");
    // The indexer marker is drawn opaque in its colour (0.9, 0.25, 0.6).
    const wxPoint m = Project(canvas, canvas.indexers[1].point, 640, 480);
    // The marker's own colour puts red about 166 steps above green on the 0..255 scale; asking for
    // 60 leaves room for shading.
    EXPECT_GT(image.GetRed(m.x, m.y), image.GetGreen(m.x, m.y) + 60) << m.x << "," << m.y;

    // The names are copied out before ClearScene, because afterwards the records can no longer be
    // relied on to hold them.
    std::vector<GLuint> buffers, arrays;
    // Zero handles are left out: glIsBuffer(0) is false anyway, so they would pass the final check
    // and inflate the count without testing anything.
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
    ASSERT_NE(canvas.EjectorBodyMesh(), nullptr);
    ASSERT_NE(canvas.IndexerBodyMesh(), nullptr);
    keep(*canvas.EjectorBodyMesh());
    keep(*canvas.IndexerBodyMesh());
    // Guards against an empty proof. With a vertex and an index buffer per mesh, the sprue gives
    // 6, the runners 8, the gate bodies 6 and the shared pin and indexer meshes 4, which is 24
    // before any sub-runner.
    ASSERT_GT(buffers.size(), 20u);
    // Both the deletion and the glIs queries act on the current context, so it is made current
    // once more after the render.
    ASSERT_TRUE(canvas.MakeContextCurrent());
    canvas.ClearScene();
    // A deleted name is no longer a buffer, so a true answer here means that ClearScene leaked it.
    for (GLuint b : buffers) EXPECT_FALSE(glIsBuffer(b)) << b;
    for (GLuint a : arrays) EXPECT_FALSE(glIsVertexArray(a)) << a;
}

// Moves the sprue to a point on the fixture's side and renders both edit sub-tools. The pictures
// are for viewing; the assertions cover the path's end and the GL state.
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
    // The list of selectable points is separate from the active point, so the same point is given
    // to both.
    canvas.injectionPoints = {side};
    canvas.allowPerimeterInjection = true;
    canvas.SetActiveInjectionPoint(side);
    canvas.UpdateSprue();
    EXPECT_FALSE(canvas.sprue.isDirectInjection);
    // The point lies at x 70, and 20 mm inward from there is 50.
    EXPECT_NEAR(canvas.sprue.pathEnd.x, 50.0f, 1e-3f); // 20 mm inward without a main window
    canvas.toolMode = ToolMode::EditSprue;
    wxImage image;
    ASSERT_TRUE(canvas.RenderToImage(640, 480, image));
    SavePng(image, "feed_sprue_edit.png");
    canvas.sprueEditTool = SprueEditTool::SelectInjectionPoint;
    ASSERT_TRUE(canvas.RenderToImage(640, 480, image));
    SavePng(image, "feed_injection_points.png");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Clearing the sprue and choosing a point differ in what they keep: the endpoint override survives
// the first and is dropped by the second.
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
    // Without the override the path would end at 50, so 30 shows that the override took effect.
    EXPECT_NEAR(canvas.sprue.pathEnd.x, 30.0f, 1e-5f);
    canvas.ClearSprue();
    EXPECT_FALSE(canvas.sprue.hasPoint);
    EXPECT_EQ(canvas.sprue.axisLineCount, 0);
    EXPECT_FALSE(canvas.sprue.bodyMesh.ready);
    EXPECT_TRUE(canvas.sprue.hasEndpointOverride);
    // Even the same point as before counts as a new choice.
    canvas.SetActiveInjectionPoint(side);
    EXPECT_FALSE(canvas.sprue.hasEndpointOverride);
}

namespace {

// Answers the feed getters with chosen values; everything else is inert.
class SizesHost : public CanvasHost {
public:
    // Public so that a test can change a size between rebuilds. The starting values differ from
    // the canvas's own defaults, so a size that still comes from a default shows up in the
    // comparisons.
    float ejectorDiameter = 4.0f, ejectorLength = 10.0f, indexerRadius = 5.0f;
    float runnerDiameter = 8.0f, runnerPlug = 2.0f;
    float sprueDiameter = 6.0f, sprueLength = 30.0f;
    // Returns all four values through its reference parameters, the last two both 0.5.
    void GetVentSettings(float& l, float& w, float& s, float& e) const override { l = 5, w = 2, s = e = 0.5f; }
    float GetSprueDiameter() const override { return sprueDiameter; }
    float GetSprueDraftAngle() const override { return 0; }
    float GetSprueColdSlugDepth() const override { return 7; }
    float GetSprueLength() const override { return sprueLength; }
    float GetSprueOverrun() const override { return 0; }
    float GetRunnerDiameter() const override { return runnerDiameter; }
    float GetRunnerColdPlugDist() const override { return runnerPlug; }
    RunnerProfile GetRunnerProfile() const override { return {}; }
    RunnerProfile GetSubRunnerProfile() const override
    {
        // Half of this diameter becomes the gate's sub-runner half size, 3 mm.
        RunnerProfile p;
        p.diameter = 6.0f;
        return p;
    }
    float GetGateDiameter() const override { return 2; }
    float GetGateDraftAngle() const override { return 2; }
    float GetGateOverrun() const override { return 0.5f; }
    // Read by the canvas as GateShape::Fan.
    int32_t GetGateType() const override { return 2; }
    float GetGateTaperAngle() const override { return 20; }
    // Read by the canvas as FeatureCutSide::SideB.
    int32_t GetGateSide() const override { return 2; }
    float GetGateWidth() const override { return 6; }
    float GetGateHeight() const override { return 1.5f; }
    float GetGateLength() const override { return 4; }
    bool UsesInches() const override { return false; }
    float GetEjectorDiameter() const override { return ejectorDiameter; }
    float GetEjectorLength() const override { return ejectorLength; }
    float GetIndexerRadius() const override { return indexerRadius; }
    void SetSprueDraftForInjectionPoint(const InjectionPoint&) override {}
    void SetActiveTool(ToolMode) override {}
    void PrecisionPlaceSelection() override {}
    void PrecisionPlacePathNode(int32_t) override {}
    void ShowInsertEditor(int32_t) override {}
    void ImportInsert(int32_t) override {}
    bool IsInsertEditorOpen() const override { return false; }
    int32_t InsertEditorInsertId() const override { return -1; }
    void RefreshInsertEditor() override {}
    void CloseInsertEditor() override {}
};

// Positions of an uploaded feature mesh, read back from its vertex buffer.
std::vector<glm::vec3> MeshPositions(GLCanvas& canvas, const GpuMesh& mesh)
{
    // Stays empty when the mesh has no buffer or the context cannot be made current. Callers
    // therefore see no positions rather than a GL error.
    std::vector<glm::vec3> out;
    if (mesh.vbo == 0 || !canvas.MakeContextCurrent()) return out;
    glBindBuffer(GL_ARRAY_BUFFER, mesh.vbo);
    GLint bytes = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    // The vector is sized from the buffer itself, not from a stored count: 72 bytes give 18
    // floats, which is three vertices.
    std::vector<float> v(static_cast<size_t>(bytes) / sizeof(float));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, bytes, v.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Each vertex has six floats and the first three are its position. The i + 5 bound keeps an
    // incomplete vertex at the end from being read.
    for (size_t i = 0; i + 5 < v.size(); i += 6) out.emplace_back(v[i], v[i + 1], v[i + 2]);
    return out;
}

// Positions of a shared pin or indexer mesh as drawn for the feature at `point`.
std::vector<glm::vec3> BodyPositionsAt(GLCanvas& canvas, const GpuMesh* mesh, const glm::vec3& point)
{
    // The shared mesh is built around the origin, so the feature's point is added here just as the
    // drawing places it. A null mesh gives an empty list.
    std::vector<glm::vec3> out;
    if (mesh != nullptr) out = MeshPositions(canvas, *mesh);
    for (glm::vec3& p : out) p += point;
    return out;
}

// Gives the radius of a sphere mesh around its centre, or the distance to a pin's far rim. An
// empty list gives 0, which fails against the positive sizes expected by the callers.
float FarthestFrom(const std::vector<glm::vec3>& points, const glm::vec3& c)
{
    float r = 0.0f;
    for (const glm::vec3& p : points) r = std::max(r, glm::length(p - c));
    return r;
}

// Starts from a huge value, so an empty list returns 1e30 and cannot be taken for a real depth.
float LowestY(const std::vector<glm::vec3>& points)
{
    float y = 1e30f;
    for (const glm::vec3& p : points) y = std::min(y, p.y);
    return y;
}

// A box part with its pick and display meshes.
void AddBoxPart(GLCanvas& canvas, const glm::vec3& lo, const glm::vec3& hi)
{
    const IndexedMesh m = MakeBoxMeshIndexed(lo, hi);
    SceneObject body;
    body.positions = m.vertices;
    body.indices = m.indices;
    // The body is moved into the list first and uploaded second, so that the GPU handles are
    // written to the stored record. The reference taken next is valid until the list grows again.
    canvas.objects.push_back(std::move(body));
    SceneObject& b = canvas.objects.back();
    // ASSERT needs a void function and leaves just this helper; after a failed upload the calling
    // test carries on.
    ASSERT_TRUE(canvas.UploadBodyMesh(DisplayMeshOf(b.positions, b.indices), b));
}

// Needs at least one point, since front() and back() of an empty node list are undefined.
FeedPath ComplexPath(std::initializer_list<glm::vec3> points, bool smooth)
{
    FeedPath path;
    path.kind = FeedPathKind::Complex;
    path.smooth = smooth;
    for (const glm::vec3& p : points) {
        FeedPathNode n;
        n.pos = p;
        path.nodes.push_back(n);
    }
    path.start = path.nodes.front().pos;
    path.end = path.nodes.back().pos;
    path.valid = true;
    // Tangents depend on the neighbouring nodes, so they are computed once the whole list is in
    // place.
    if (smooth) path.UpdateTangents();
    return path;
}

struct Rgb {
    int r, g, b;
};
Rgb PixelAt(const wxImage& image, const wxPoint& p)
{
    return {image.GetRed(p.x, p.y), image.GetGreen(p.x, p.y), image.GetBlue(p.x, p.y)};
}

// Pixels of the (2 half + 1) square around c that pass the test: a sphere's centre
// may carry the white specular highlight, so the probes look at its neighbourhood.
template <class Test>
int CountPixels(const wxImage& image, const wxPoint& c, int half, Test&& test)
{
    // Pixels outside the picture are skipped, so a square that lies wholly outside gives 0. A half
    // of 3 looks at up to 49 pixels and a half of 4 at up to 81.
    int n = 0;
    for (int y = c.y - half; y <= c.y + half; ++y)
        for (int x = c.x - half; x <= c.x + half; ++x)
            if (x >= 0 && y >= 0 && x < image.GetWidth() && y < image.GetHeight() &&
                test(Rgb{image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y)}))
                ++n;
    return n;
}

// The colour tests compare channels with each other instead of with fixed levels, so shading
// matters less and grey fails them all. The node colour (1, 0.55, 0) is about (255, 140, 0): red
// leads blue by 255 and green by 115.
bool Orange(const Rgb& p) { return p.r > p.b + 60 && p.r > p.g + 20; }
// (0.4, 0.55, 0.7) is about (102, 140, 179), so blue leads red by some 77.
bool SteelBlue(const Rgb& p) { return p.b > p.r + 40; }
// (0.1, 0.92, 0.25) is about (26, 235, 64), far past both margins.
bool Green(const Rgb& p) { return p.g > p.r + 60 && p.g > p.b + 60; }
bool Blue(const Rgb& p) { return p.b > p.r + 60 && p.b > p.g + 30; }
// (0.95, 0.35, 0.9) is about (242, 89, 230): red and blue both lead green by more than 140 and lie
// about 12 apart.
bool Pink(const Rgb& p) { return p.r > p.g + 25 && p.b > p.g + 25 && std::abs(p.r - p.b) < 30; }

} // namespace

// Renders one scene three times: with no edit mode, with the runner being edited, and in edit mode
// with no runner chosen. Node colours may appear in the second picture alone.
TEST(FeedDrawing, PathNodesOfTheEditedRunnerShowThroughABody)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    canvas.camera.distance = 80.0f;
    // The box reaches 15 mm each way, so nodes at x -10, 0 and 10 lie wholly inside it.
    AddBoxPart(canvas, {-15, -15, -15}, {15, 15, 15});
    RunnerFeature r;
    r.point = {10, 0, 0};
    r.path = ComplexPath({{-10, 0, 0}, {0, 0, 0}, {10, 0, 0}}, false);
    canvas.runners.push_back(r);
    const wxSize size = canvas.GetClientSize();
    // Projected with the same size the picture is rendered at; another aspect would shift the
    // probes off the nodes.
    const wxPoint last = Project(canvas, {10, 0, 0}, size.x, size.y);
    const wxPoint first = Project(canvas, {-10, 0, 0}, size.x, size.y);

    // Inside the part the nodes and the runner's marker are covered by the grey body.
    wxImage image;
    ASSERT_TRUE(canvas.RenderToImage(size.x, size.y, image));
    EXPECT_EQ(CountPixels(image, last, 4, Orange), 0);
    EXPECT_EQ(CountPixels(image, first, 4, SteelBlue), 0);

    canvas.SetMode(ToolMode::EditRunnerPath);
    // Set after the mode change, so the result does not depend on what SetMode does to the index.
    canvas.editedIndex = 0;
    Drain();
    ASSERT_TRUE(canvas.RenderToImage(size.x, size.y, image));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Last node (1, 0.55, 0) and first node (0.4, 0.55, 0.7), drawn over the body.
    EXPECT_GE(CountPixels(image, last, 4, Orange), 8);
    EXPECT_GE(CountPixels(image, first, 4, SteelBlue), 8);

    // No edited runner: no nodes.
    canvas.editedIndex = -1;
    ASSERT_TRUE(canvas.RenderToImage(size.x, size.y, image));
    EXPECT_EQ(CountPixels(image, last, 4, Orange), 0);
}

TEST(FeedDrawing, VentPlacementOverEmptySpaceShowsNoPreviewButThePlacedMarkers)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    canvas.camera.distance = 100.0f;
    AddBoxPart(canvas, {-10, -5, -10}, {10, 10, 10});
    // The placed vent and the previewed side face lie toward the eye.
    const glm::vec3 eye = canvas.camera.GetPosition();
    // Picks the x face turned towards the eye, so the camera's default angle can change without
    // hiding the probed face behind the box.
    const float sx = eye.x >= 0.0f ? 1.0f : -1.0f;
    VentFeature vent;
    // The eye's direction is flattened onto the parting plane and stretched to 30 mm. That clears
    // the box, whose corners are about 14 mm from the centre, and keeps the marker in front of it.
    vent.point.worldPos = 30.0f * glm::normalize(glm::vec3(eye.x, 0.0f, eye.z));
    canvas.vents.push_back(vent);
    canvas.SetMode(ToolMode::PlaceVent);
    const wxSize size = canvas.GetClientSize();
    const wxPoint placed = Project(canvas, vent.point.worldPos, size.x, size.y);

    // Over empty space (no part outline within reach): no preview, the vent's marker stays.
    canvas.ventPreview.mouseX = 4;
    canvas.ventPreview.mouseY = 4;
    wxImage image;
    Drain();
    ASSERT_TRUE(canvas.RenderToImage(size.x, size.y, image));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // The flag is worked out during the render, so it has to be read afterwards.
    EXPECT_FALSE(canvas.ventPreview.valid);
    EXPECT_GE(CountPixels(image, placed, 3, Green), 8); // (0.1, 0.92, 0.25)
    const glm::vec3 onOutline(10.0f * sx, 0.0f, 0.0f);
    const wxPoint side = Project(canvas, onOutline, size.x, size.y);
    // There only the outline the vents seat on, a thin line: the preview ball adds to it.
    const auto greenish = [](const Rgb& p) { return p.g > p.r + 40; };
    // Kept as a baseline: the outline alone already gives some green pixels here, and the later
    // count must exceed it by at least 8.
    const int outlineOnly = CountPixels(image, side, 3, greenish);
    EXPECT_GE(CountPixels(image, side, 3, Green), 2);

    // Near the part's outline on the parting plane: a translucent green preview there.
    const wxPoint mouse = Project(canvas, {12.0f * sx, 0.0f, 0.0f}, size.x, size.y);
    canvas.ventPreview.mouseX = mouse.x;
    canvas.ventPreview.mouseY = mouse.y;
    ASSERT_TRUE(canvas.RenderToImage(size.x, size.y, image));
    ASSERT_TRUE(canvas.ventPreview.valid);
    EXPECT_NEAR(canvas.ventPreview.point.x, 10.0f * sx, 1e-3f);
    EXPECT_NEAR(canvas.ventPreview.point.y, 0.0f, 1e-3f);
    EXPECT_NEAR(canvas.ventPreview.normal.x, sx, 1e-4f);
    EXPECT_GE(CountPixels(image, Project(canvas, canvas.ventPreview.point, size.x, size.y), 3, greenish),
              outlineOnly + 8);
    EXPECT_GE(CountPixels(image, placed, 3, Green), 8);
}

// Moves the cursor over a square outline with and without snapping, and checks both the preview's
// valid flag and whether blue pixels appear at the expected place.
TEST(FeedDrawing, RunnerPreviewOutsideTheOutlineIsNotDrawnEvenWhenSnapped)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    canvas.camera.distance = 160.0f;
    canvas.fixtureOutline = {{-40, -40}, {40, -40}, {40, 40}, {-40, 40}};
    canvas.SetMode(ToolMode::PlaceRunner);
    bool ctrl = false;
    // Stands in for the real keyboard state. The lambda reads the local by reference, so each case
    // changes it by plain assignment.
    canvas.ctrlKeyStateOverride = [&] { return ctrl; };
    const wxSize size = canvas.GetClientSize();
    wxImage image;

    // ground is where the cursor points, ctrl turns snapping on, and drawn is where the preview
    // should be, or would have been if it were allowed.
    struct Case {
        glm::vec3 ground;
        bool ctrl;
        bool valid;
        glm::vec3 drawn;
    };
    // Off the grid's axis lines (z = 3). 38 snaps to 40 (on the edge counts as inside);
    // 46 snaps to 50, outside; 44 unsnapped is outside.
    for (const Case c : {Case{{20, 0, 3}, false, true, {20, 0, 3}}, Case{{38, 0, 3}, true, true, {40, 0, 0}},
                         Case{{46, 0, 3}, true, false, {50, 0, 0}}, Case{{44, 0, 3}, false, false, {44, 0, 3}},
                         Case{{70, 0, 3}, false, false, {70, 0, 3}}}) {
        ctrl = c.ctrl;
        const wxPoint m = Project(canvas, c.ground, size.x, size.y);
        canvas.runnerPreview.mouseX = m.x;
        canvas.runnerPreview.mouseY = m.y;
        Drain();
        ASSERT_TRUE(canvas.RenderToImage(size.x, size.y, image));
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        EXPECT_EQ(canvas.runnerPreview.valid, c.valid) << c.ground.x;
        // Where the preview is (valid) or would be (snapped or not).
        const int blue = CountPixels(image, Project(canvas, c.drawn, size.x, size.y), 3, Blue);
        if (c.valid) {
            // Project cuts to whole pixels, so the point found back under the cursor can be off by
            // a fraction of a millimetre. Snapping removes that error, which is why the ctrl cases
            // ask for equality below.
            EXPECT_NEAR(canvas.runnerPreview.point.x, c.drawn.x, 1.0f);
            EXPECT_NEAR(canvas.runnerPreview.point.z, c.drawn.z, 1.0f);
            if (c.ctrl) {
                EXPECT_FLOAT_EQ(canvas.runnerPreview.point.x, c.drawn.x);
                EXPECT_FLOAT_EQ(canvas.runnerPreview.point.z, c.drawn.z);
            }
            EXPECT_GE(blue, 8) << c.ground.x;
        } else {
            // For the snapped case at 46 this looks at x 50, the place a preview would take if
            // validity were judged by the cursor alone.
            EXPECT_EQ(blue, 0) << c.ground.x;
        }
    }
}

// Builds a fixture with a sprue, one smooth runner and a gate, then edits the runner with one node
// selected and a handle of another grabbed.
TEST(FeedDrawing, EditedSmoothRunnerPathPicture)
{
    // The window gets the size of the picture, so both share one aspect.
    CanvasWindow window(true, wxSize(640, 480));
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    canvas.camera.distance = 75.0f;
    canvas.camera.target = {20, 0, 10};
    FixtureDefinition def;
    def.kind = FixtureKind::Parametric;
    def.size = {120, 40, 120};
    canvas.BuildProceduralFixture(def);
    InjectionPoint ip;
    ip.label = "Centre";
    ip.y = 20.0f;
    ip.type = 1;
    canvas.SetActiveInjectionPoint(ip);
    canvas.UpdateSprue();
    ASSERT_TRUE(canvas.sprue.hasPartingPoint);
    RunnerFeature r;
    r.point = {40, 0, 30};
    // The path starts at the centre under the sprue and ends at the runner's own point. Its bends
    // give the inner nodes tangent handles to draw.
    r.path = ComplexPath({{0, 0, 0}, {15, 0, -10}, {30, 0, 10}, {40, 0, 30}}, true);
    canvas.runners.push_back(r);
    GateFeature g;
    g.point.worldPos = {-30, 0, 20};
    canvas.gates.push_back(g);
    canvas.RebuildFeedSystem();
    ASSERT_TRUE(canvas.runners[0].bodyMesh.ready);
    canvas.SetMode(ToolMode::EditRunnerPath);
    canvas.editedIndex = 0;
    // Selection and grab are put on different nodes, so the white node and the handles can be
    // probed apart.
    canvas.selectedRunnerNode = 2;
    canvas.grabbedHandleNode = 1;
    canvas.grabbedHandleIsOut = true;
    Drain();
    wxImage image;
    ASSERT_TRUE(canvas.RenderToImage(640, 480, image));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    SavePng(image, "feed_edited_path.png");
    // The selected node is drawn white over the translucent blue channel.
    const FeedPathNode& n2 = canvas.runners[0].path.nodes[2];
    // White means three nearly equal channels with red above 130; the blue channel around the node
    // fails that balance.
    EXPECT_GE(CountPixels(image, Project(canvas, n2.pos, 640, 480), 3,
                          [](const Rgb& p) { return p.r > 130 && std::abs(p.r - p.b) < 25 && std::abs(p.g - p.b) < 25; }),
              8);
    // Handle tips (0.95, 0.35, 0.9) at node 1's handles, the last node orange.
    const FeedPathNode& n1 = canvas.runners[0].path.nodes[1];
    // Handles of 2 mm or less would put their tips on the node itself, and the pink counts would
    // then prove little.
    ASSERT_GT(glm::length(n1.handleOut), 2.0f);
    EXPECT_GE(CountPixels(image, Project(canvas, n1.pos + n1.handleOut, 640, 480), 3, Pink), 6);
    EXPECT_GE(CountPixels(image, Project(canvas, n1.pos + n1.handleIn, 640, 480), 3, Pink), 6);
    EXPECT_GE(CountPixels(image, Project(canvas, canvas.runners[0].path.nodes[3].pos, 640, 480), 3, Orange), 6);
}

// Goes through the tool modes with at least one feature of each kind and a part in the scene,
// looking only for GL errors.
TEST(FeedDrawing, EveryToolModeDrawsWithoutGlErrors)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    BuildFeedScene(canvas);
    AddBoxPart(canvas, {-10, 0, -10}, {10, 10, 10});
    VentFeature vent;
    vent.point.worldPos = {10, 5, 0};
    vent.path = ComplexPath({{10, 5, 0}, {30, 0, 0}, {70, 0, 0}}, true);
    canvas.vents.push_back(vent);
    canvas.topInjection = TopInjectionMode::Anywhere;
    canvas.allowPerimeterInjection = true;
    const wxSize size = canvas.GetClientSize();
    wxImage image;
    // Relies on the modes being numbered without gaps from 0 and on AlignMidplane being the last;
    // a mode added after it is not covered until this bound moves.
    for (int m = 0; m <= static_cast<int>(ToolMode::AlignMidplane); ++m) {
        canvas.SetMode(static_cast<ToolMode>(m));
        // Index 0 exists in each feature list of this scene, so whichever list a mode edits, it
        // has something to highlight.
        canvas.editedIndex = 0;
        // Puts the cursor of all five previews in the middle of the picture, so a placement mode
        // has a position to evaluate.
        for (PlacementPreview* p : {&canvas.ventPreview, &canvas.runnerPreview, &canvas.gatePreview,
                                    &canvas.ejectorPreview, &canvas.indexerPreview}) {
            p->mouseX = size.x / 2;
            p->mouseY = size.y / 2;
        }
        // Both sprue sub-tools run in each mode, so a value left over from sprue editing must not
        // break the other modes either.
        for (const SprueEditTool t : {SprueEditTool::Move, SprueEditTool::SelectInjectionPoint}) {
            canvas.sprueEditTool = t;
            Drain();
            ASSERT_TRUE(canvas.RenderToImage(size.x, size.y, image));
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "mode " << m;
        }
    }
    // The guide loop went through the edit-guide buffer: the outline's four corners.
    EXPECT_EQ(canvas.editGuideLines.count, static_cast<int32_t>(canvas.fixtureOutline.size()));
}

// Measures the same features twice, first with the canvas's defaults and then with a host
// attached. The sizes are taken from the uploaded vertices, so a setting that is read but never
// reaches the mesh is caught.
TEST(FeedDrawing, HostSizesReplaceTheFixedDefaults)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    // No host: the fixed defaults.
    const GateSettings d = canvas.GetGateSettings();
    EXPECT_EQ(d.shape, GateShape::TaperedCylinder);
    EXPECT_FLOAT_EQ(d.radius, 1.5f);
    EXPECT_FLOAT_EQ(d.draftAngleDeg, 1.0f);
    EXPECT_FLOAT_EQ(d.width, 4.0f);
    EXPECT_FLOAT_EQ(d.height, 1.0f);
    EXPECT_FLOAT_EQ(d.length, 3.0f);
    EXPECT_FLOAT_EQ(d.taperAngleDeg, 15.0f);
    EXPECT_EQ(d.side, FeatureCutSide::Both);
    EXPECT_FLOAT_EQ(d.subRunnerHalfSize, 2.5f);
    EXPECT_FLOAT_EQ(d.overrun, 0.0f);

    InjectionPoint side;
    side.x = 60.0f;
    side.type = 0;
    side.perimeter = true;
    canvas.fixtureOutline = {{-60, -60}, {60, -60}, {60, 60}, {-60, 60}};
    canvas.SetActiveInjectionPoint(side);
    canvas.sprue.radius = 2.0f;
    canvas.UpdateSprue();
    RunnerFeature r;
    r.point = {0, 0, 30};
    canvas.runners.push_back(r);
    canvas.ejectors.push_back(PointFeature{glm::vec3(-20, 0, -20)});
    canvas.indexers.push_back(PointFeature{glm::vec3(20, 0, -20)});
    // RebuildFeedSystem is not called here: the plug checks below count on UpdateSprue refreshing
    // the runners as well.
    auto rebuild = [&] {
        canvas.UpdateSprue();
        canvas.RebuildEjectorBuffers();
        canvas.RebuildIndexerBuffers();
    };
    rebuild();
    // Sprue: the record's radius, 20 mm inward from the perimeter; runner d 5 with a 5 mm plug;
    // pins 25 long, r 1.5; indexers r 3.
    EXPECT_NEAR(canvas.sprue.pathEnd.x, 40.0f, 1e-3f);
    EXPECT_FLOAT_EQ(canvas.sprue.radius, 2.0f);
    const glm::vec3 indexerAt = canvas.indexers[0].point;
    EXPECT_NEAR(FarthestFrom(BodyPositionsAt(canvas, canvas.IndexerBodyMesh(), indexerAt), indexerAt), 3.0f, 1e-4f);
    EXPECT_NEAR(LowestY(BodyPositionsAt(canvas, canvas.EjectorBodyMesh(), canvas.ejectors[0].point)), -25.0f, 1e-4f);
    // The farthest vertex is on the bottom rim, 25 down and 1.5 out, about 25.04 from the pin's
    // point. Together with the lowest y this fixes both length and radius.
    EXPECT_NEAR(FarthestFrom(BodyPositionsAt(canvas, canvas.EjectorBodyMesh(), {-20, 0, -20}), {-20, 0, -20}),
                std::sqrt(25.0f * 25.0f + 1.5f * 1.5f), 1e-3f);
    const std::vector<glm::vec3> plug = MeshPositions(canvas, canvas.runners[0].coldPlugMesh);
    ASSERT_FALSE(plug.empty());
    // The plug reaches 5 mm past the runner's end with a radius of 2.5, so its far rim is about
    // 5.59 away.
    EXPECT_NEAR(FarthestFrom(plug, canvas.runners[0].point), std::sqrt(25.0f + 6.25f), 1e-3f);

    SizesHost host;
    // The canvas holds a plain pointer to this local object and does not own it.
    canvas.host = &host;
    const GateSettings h = canvas.GetGateSettings();
    EXPECT_EQ(h.shape, GateShape::Fan);
    // The host gives diameters and the canvas works with radii: 2 becomes 1 here, and the sprue's
    // 6 becomes 3 below.
    EXPECT_FLOAT_EQ(h.radius, 1.0f);
    EXPECT_FLOAT_EQ(h.draftAngleDeg, 2.0f);
    EXPECT_FLOAT_EQ(h.width, 6.0f);
    EXPECT_FLOAT_EQ(h.height, 1.5f);
    EXPECT_FLOAT_EQ(h.length, 4.0f);
    EXPECT_FLOAT_EQ(h.taperAngleDeg, 20.0f);
    EXPECT_EQ(h.side, FeatureCutSide::SideB);
    EXPECT_FLOAT_EQ(h.subRunnerHalfSize, 3.0f);
    EXPECT_FLOAT_EQ(h.overrun, 0.5f);
    rebuild();
    // The host's sprue length of 30 replaces the 20 mm default, and 60 less 30 is 30.
    EXPECT_NEAR(canvas.sprue.pathEnd.x, 30.0f, 1e-3f);
    // The host's value also replaces the radius of 2 written into the record earlier.
    EXPECT_FLOAT_EQ(canvas.sprue.radius, 3.0f);
    EXPECT_NEAR(FarthestFrom(BodyPositionsAt(canvas, canvas.IndexerBodyMesh(), indexerAt), indexerAt), 5.0f, 1e-4f);
    EXPECT_NEAR(LowestY(BodyPositionsAt(canvas, canvas.EjectorBodyMesh(), canvas.ejectors[0].point)), -10.0f, 1e-4f);
    // Length 10 and radius 2 put the far rim about 10.2 away.
    EXPECT_NEAR(FarthestFrom(BodyPositionsAt(canvas, canvas.EjectorBodyMesh(), {-20, 0, -20}), {-20, 0, -20}),
                std::sqrt(100.0f + 4.0f), 1e-3f);
    // The plug distance is now 2 and the radius 4, so the far rim is about 4.47 away.
    EXPECT_NEAR(FarthestFrom(MeshPositions(canvas, canvas.runners[0].coldPlugMesh), canvas.runners[0].point),
                std::sqrt(4.0f + 16.0f), 1e-3f);
    // host is declared after window and so is destroyed first; without this the canvas would hold
    // a dangling pointer while it is torn down.
    canvas.host = nullptr;
}

namespace {

// Heap bytes in use; under Mesa's software renderer buffer data lives there too.
size_t HeapInUse()
{
    // glibc counts blocks taken from its arenas and blocks mapped on their own separately. Large
    // buffers can be of the second sort, so both are added.
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

// Adds up the differences of the three channels. A change of 10 in each gives exactly 30 and does
// not count, so slight noise is ignored.
bool Differs(const wxImage& a, const wxImage& b, const wxPoint& p)
{
    return std::abs(a.GetRed(p.x, p.y) - b.GetRed(p.x, p.y)) + std::abs(a.GetGreen(p.x, p.y) - b.GetGreen(p.x, p.y)) +
               std::abs(a.GetBlue(p.x, p.y) - b.GetBlue(p.x, p.y)) > 30;
}

} // namespace

// Fills the scene with 1000 pins and 1000 indexers and checks memory per feature, the number of
// shared meshes, the picture, picking, removal and undo.
TEST(FeedDrawing, AThousandEqualPinsAndIndexersShareOneMeshEachAndStillDrawPickAndUndo)
{
    constexpr int kW = 640, kH = 480, kCount = 1000;
    CanvasWindow window(true, wxSize(kW, kH));
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    ASSERT_EQ(canvas.GetClientSize(), wxSize(kW, kH));
    // A grid under every pin: with no part, the grid sets the depth range drawn.
    canvas.gridSettings.sizeX = canvas.gridSettings.sizeY = 600.0f;
    canvas.gridSettingsDirty = true;
    canvas.camera.target = {0, 28, 0};
    canvas.camera.distance = 420.0f;
    canvas.camera.yawDeg = 0.0f;
    canvas.camera.pitchDeg = -20.0f;
    wxImage empty, drawn;
    // A picture without pins to compare with, taken before the heap is measured so that one-time
    // drawing costs stay out of the figure.
    ASSERT_TRUE(canvas.RenderToImage(kW, kH, empty));

    // 40 x 25 pins 8 mm apart hanging from 40 mm above the plane, the indexers out of view.
    const size_t before = HeapInUse();
    for (int i = 0; i < kCount; ++i) {
        // The column i % 40 runs x from -156 to 156 and the row i / 40 runs z from -96 to 96,
        // which centres the grid on the origin.
        const glm::vec3 p(8.0f * static_cast<float>(i % 40) - 156.0f, 40.0f, 8.0f * static_cast<float>(i / 40) - 96.0f);
        canvas.ejectors.push_back(PointFeature{p});
        canvas.indexers.push_back(PointFeature{glm::vec3(p.x + 2000.0f, 0.0f, p.z)});
    }
    canvas.RebuildEjectorBuffers();
    canvas.RebuildIndexerBuffers();
    // Waits for outstanding GL work, so its memory is settled when the heap is read.
    glFinish();
    const double perFeature = static_cast<double>(HeapInUse() - before) / (2.0 * kCount);
    // A pin's own mesh took about 9 KB and an indexer's 20 KB; what is left is the record.
    EXPECT_LT(perFeature, 256.0);
    // One mesh for pins and one for indexers, however many records use them.
    EXPECT_EQ(canvas.sharedBodies.Count(), 2u);
    ASSERT_NE(canvas.EjectorBodyMesh(), nullptr);
    EXPECT_TRUE(canvas.EjectorBodyMesh()->ready);
    ASSERT_NE(canvas.IndexerBodyMesh(), nullptr);
    EXPECT_TRUE(canvas.IndexerBodyMesh()->ready);

    // Each pin's shaft is drawn at its own place: halfway down, below its marker.
    ASSERT_TRUE(canvas.RenderToImage(kW, kH, drawn));
    SavePng(drawn, "shared_pins.png");
    // Takes the ends of the first and last rows, plus pin 500 in row 12, column 20, near the
    // middle. A mesh drawn at one place only, or with offsets mixed up, would miss some of these.
    for (const int i : {0, 39, 500, 960, 999}) {
        // 12.5 is half the default pin length of 25.
        const wxPoint m = Project(canvas, canvas.ejectors[static_cast<size_t>(i)].point - glm::vec3(0, 12.5f, 0), kW, kH);
        ASSERT_TRUE(m.x >= 0 && m.x < kW && m.y >= 0 && m.y < kH) << i;
        EXPECT_TRUE(Differs(drawn, empty, m)) << "pin " << i << " at " << m.x << "," << m.y;
        EXPECT_GT(drawn.GetBlue(m.x, m.y), drawn.GetRed(m.x, m.y) + 40) << "pin " << i;
    }

    // Picking a pin for editing finds that pin; removing one and undoing brings it back,
    // all still drawn from the one mesh.
    SceneState full;
    canvas.CaptureSceneState(full);
    // Copied by value, because the removal and the restore below change the list.
    const glm::vec3 target = canvas.ejectors[500].point;
    const wxPoint at = Project(canvas, target, kW, kH);
    canvas.SetMode(ToolMode::EditEjector);
    // The handler is called directly with a made-up event, so no event loop or real pointer is
    // needed.
    wxMouseEvent press(wxEVT_LEFT_DOWN);
    press.m_x = at.x;
    press.m_y = at.y;
    canvas.FeatureEditPress(press);
    EXPECT_EQ(canvas.editedIndex, 500);
    canvas.SetMode(ToolMode::RemoveEjector);
    canvas.RemoveEjectorAt(at.x, at.y);
    ASSERT_EQ(canvas.ejectors.size(), static_cast<size_t>(kCount - 1));
    // Exact comparison works because the stored points are copied, never recomputed.
    EXPECT_TRUE(std::none_of(canvas.ejectors.begin(), canvas.ejectors.end(),
                             [&](const PointFeature& f) { return f.point == target; }));
    EXPECT_EQ(canvas.sharedBodies.Count(), 2u);
    canvas.RestoreSceneState(full);
    ASSERT_EQ(canvas.ejectors.size(), static_cast<size_t>(kCount));
    EXPECT_EQ(canvas.ejectors[500].point, target);
    EXPECT_EQ(canvas.sharedBodies.Count(), 2u);
    ASSERT_TRUE(canvas.RenderToImage(kW, kH, drawn));
    const wxPoint shaft = Project(canvas, target - glm::vec3(0, 12.5f, 0), kW, kH);
    EXPECT_TRUE(Differs(drawn, empty, shaft));

    // Without pins or indexers no shared mesh is left.
    canvas.ejectors.clear();
    canvas.indexers.clear();
    // Emptying the lists releases nothing by itself; the rebuild is what lets go of the shared
    // meshes.
    canvas.RebuildEjectorBuffers();
    canvas.RebuildIndexerBuffers();
    EXPECT_EQ(canvas.sharedBodies.Count(), 0u);
    EXPECT_EQ(canvas.EjectorBodyMesh(), nullptr);
}

// Past the frame's budget of meshed pins the farther ones are drawn as points: each pin
// still shows, the nearest with marker and body.
TEST(FeedDrawing, PinsPastTheMeshedBudgetAreDrawnAsPointsAndStillShow)
{
    constexpr int kW = 640, kH = 480, kColumns = 80;
    // Twice the budget, so exactly half the pins must fall back to points.
    const int count = 2 * static_cast<int>(kMeshedPointFeatures);
    CanvasWindow window(true, wxSize(kW, kH));
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    ASSERT_EQ(canvas.GetClientSize(), wxSize(kW, kH));
    canvas.gridSettings.sizeX = canvas.gridSettings.sizeY = 1200.0f;
    canvas.gridSettingsDirty = true;
    canvas.camera.target = {0, 28, 0};
    canvas.camera.distance = 900.0f;
    canvas.camera.yawDeg = 0.0f;
    canvas.camera.pitchDeg = -20.0f;
    // Primitives a frame sends to the rasteriser: what its time follows in software GL.
    GLuint query = 0;
    glGenQueries(1, &query);
    // Renders one frame inside a query and returns its primitive count. Reading the result waits
    // until the GPU has finished, so no polling is needed.
    auto frame = [&](wxImage& image) {
        glBeginQuery(GL_PRIMITIVES_GENERATED, query);
        EXPECT_TRUE(canvas.RenderToImage(kW, kH, image));
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint primitives = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &primitives);
        return primitives;
    };
    wxImage empty, drawn;
    // The grid and the rest of the scene are counted here and subtracted later, leaving what the
    // pins alone add.
    const GLuint emptyPrimitives = frame(empty);

    // 80 x 50 pins 8 mm apart hanging from 40 mm above the plane.
    for (int i = 0; i < count; ++i)
        canvas.ejectors.push_back(PointFeature{glm::vec3(8.0f * static_cast<float>(i % kColumns) - 316.0f, 40.0f,
                                                         8.0f * static_cast<float>(i / kColumns) - 196.0f)});
    canvas.RebuildEjectorBuffers();
    const GLuint pinPrimitives = frame(drawn) - emptyPrimitives;
    glDeleteQueries(1, &query);
    SavePng(drawn, "pins_as_points.png");
    // A marker and a body for the meshed pins, one point for each of the others: every
    // pin meshed would be twice the triangles.
    ASSERT_NE(canvas.EjectorBodyMesh(), nullptr);
    // Three indices make a triangle, so this is the triangle count of one marker plus one pin
    // body.
    const GLuint perMeshed = GLuint(canvas.markerSphere.indexCount / 3 + canvas.EjectorBodyMesh()->indexCount / 3);
    // With 4000 pins and 2000 meshed, this is 2000 times perMeshed plus 2000 points. Equality also
    // shows that no pin is drawn both ways or left out.
    EXPECT_EQ(pinPrimitives, GLuint(kMeshedPointFeatures) * perMeshed + GLuint(count) - GLuint(kMeshedPointFeatures));
    EXPECT_EQ(canvas.meshedPoints[0].size(), kMeshedPointFeatures);
    EXPECT_EQ(canvas.pointsAsDots[0].size(), static_cast<size_t>(count) - kMeshedPointFeatures);

    // The nearest and the farthest pin from the eye, and the farthest of the meshed ones.
    const glm::vec3 eye = glm::vec3(glm::inverse(canvas.camera.GetViewMatrix())[3]);
    auto distance = [&](const PointFeature& f) { return glm::length(f.point - eye); };
    auto byDistance = [&](const PointFeature& a, const PointFeature& b) { return distance(a) < distance(b); };
    const PointFeature nearest = *std::min_element(canvas.ejectors.begin(), canvas.ejectors.end(), byDistance);
    const PointFeature farthest = *std::max_element(canvas.ejectors.begin(), canvas.ejectors.end(), byDistance);
    const PointFeature lastMeshed =
        *std::max_element(canvas.meshedPoints[0].begin(), canvas.meshedPoints[0].end(), byDistance);
    const PointFeature firstDot =
        *std::min_element(canvas.pointsAsDots[0].begin(), canvas.pointsAsDots[0].end(), byDistance);
    // No pin drawn as a point may be nearer than a meshed one. Equal distances are allowed, since
    // the grid's symmetry can produce them.
    EXPECT_LE(distance(lastMeshed), distance(firstDot));
    EXPECT_TRUE(std::find(canvas.meshedPoints[0].begin(), canvas.meshedPoints[0].end(), nearest) !=
                canvas.meshedPoints[0].end());
    EXPECT_TRUE(std::find(canvas.pointsAsDots[0].begin(), canvas.pointsAsDots[0].end(), farthest) !=
                canvas.pointsAsDots[0].end());
    // The nearest shows its shaft below the marker; the farthest shows where it stands.
    const wxPoint shaft = Project(canvas, nearest.point - glm::vec3(0, 12.5f, 0), kW, kH);
    const wxPoint dot = Project(canvas, farthest.point, kW, kH);
    for (const wxPoint& m : {shaft, dot}) {
        ASSERT_TRUE(m.x >= 0 && m.x < kW && m.y >= 0 && m.y < kH) << m.x << "," << m.y;
        EXPECT_TRUE(Differs(drawn, empty, m)) << m.x << "," << m.y;
        EXPECT_GT(drawn.GetBlue(m.x, m.y), drawn.GetRed(m.x, m.y) + 40) << m.x << "," << m.y;
    }
    canvas.ejectors.clear();
    canvas.RebuildEjectorBuffers();
}

// Walks both sizes across the limit of 0.0001 mm. Pins are judged by radius and length, indexers
// by radius.
TEST(FeedDrawing, PinAndIndexerSizesBelowATenThousandthGiveNoMesh)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    SizesHost host;
    canvas.host = &host;
    canvas.ejectors.push_back(PointFeature{glm::vec3(0, 0, 0)});
    canvas.indexers.push_back(PointFeature{glm::vec3(10, 0, 0)});
    // The sizes to hand out, then whether each feature should end up with a mesh.
    struct Case {
        float diameter, length, indexerRadius;
        bool pin, indexer;
    };
    // A diameter of 2e-4 gives a radius exactly on the limit and still counts, while 1.9e-4 gives
    // 0.95e-4 and does not. The other cases test the length on its own and a zero or negative
    // radius. Cases with and without meshes are mixed, so meshes are also dropped and built again
    // along the way.
    for (const Case c : {Case{2e-4f, 10, 1e-4f, true, true}, Case{1.9e-4f, 10, 0.9e-4f, false, false},
                         Case{3, 0.9e-4f, 0, false, false}, Case{3, 1e-4f, -1, true, false}, Case{0, 10, 3, false, true}}) {
        host.ejectorDiameter = c.diameter;
        host.ejectorLength = c.length;
        host.indexerRadius = c.indexerRadius;
        canvas.RebuildEjectorBuffers();
        canvas.RebuildIndexerBuffers();
        const GpuMesh* pin = canvas.EjectorBodyMesh();
        // A null pointer and a mesh that is not ready both count as having no mesh.
        EXPECT_EQ(pin != nullptr && pin->ready, c.pin) << c.diameter << " x " << c.length;
        EXPECT_EQ(pin != nullptr && pin->vao != 0, c.pin);
        const GpuMesh* indexer = canvas.IndexerBodyMesh();
        EXPECT_EQ(indexer != nullptr && indexer->ready, c.indexer) << c.indexerRadius;
        // A size that draws nothing holds no mesh either.
        EXPECT_EQ(canvas.sharedBodies.Count(), size_t(c.pin) + size_t(c.indexer));
    }
    canvas.host = nullptr;
}

// Injection points are stored relative to the first half, so their markers must move with it. The
// test changes that half's pose and looks for the marker at the new place and at the old one.
TEST(FeedDrawing, InjectionPointMarkersFollowTheFirstHalfsPose)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    ASSERT_TRUE(canvas.InitGLOnce());
    canvas.camera.distance = 160.0f;
    FixtureDefinition def;
    def.kind = FixtureKind::Parametric;
    def.size = {100, 40, 100};
    canvas.BuildProceduralFixture(def);
    ASSERT_FALSE(canvas.fixtures.empty());
    InjectionPoint ip;
    ip.x = 25.0f;
    ip.y = 20.0f;
    ip.type = 1;
    canvas.injectionPoints = {ip};
    canvas.topInjection = TopInjectionMode::Off;
    SceneObject& half = canvas.fixtures[0];
    // Added to the position the build gave it rather than replacing it. With the turn and the
    // mirroring, each part of the pose affects where the marker goes.
    half.position += glm::vec3(0.0f, 0.0f, -15.0f);
    half.yawDeg = 90.0f;
    half.mirrorX = true;
    const glm::vec3 world = glm::vec3(half.GetModelMatrix() * glm::vec4(25.0f, 20.0f, 0.0f, 1.0f));
    // Makes sure that the old and new places are far enough apart for the two probes not to see
    // the same marker.
    ASSERT_GT(glm::length(world - glm::vec3(25.0f, 20.0f, 0.0f)), 10.0f);
    canvas.SetMode(ToolMode::EditSprue);
    canvas.sprueEditTool = SprueEditTool::SelectInjectionPoint;
    const wxSize size = canvas.GetClientSize();
    wxImage image;
    ASSERT_TRUE(canvas.RenderToImage(size.x, size.y, image));
    // The marker colour is about (166, 26, 230), so blue leads green by some 204 and red leads it
    // by 140.
    auto purple = [](const Rgb& p) { return p.b > p.g + 50 && p.r > p.g + 20; }; // (0.65, 0.1, 0.9)
    EXPECT_GE(CountPixels(image, Project(canvas, world, size.x, size.y), 2, purple), 5);
    // The same coordinates without the pose: a marker here would mean that the half's matrix was
    // ignored.
    EXPECT_EQ(CountPixels(image, Project(canvas, {25, 20, 0}, size.x, size.y), 2, purple), 0);
    // The move sub-tool shows no injection points.
    canvas.sprueEditTool = SprueEditTool::Move;
    ASSERT_TRUE(canvas.RenderToImage(size.x, size.y, image));
    EXPECT_EQ(CountPixels(image, Project(canvas, world, size.x, size.y), 2, purple), 0);
}
