// Generate Mould on a shown canvas: the run through the canvas's prompts, the
// settings it reads, a picture of halves and shot moved apart, and the closing box
// with an embed warning as the program shows it.
#include <gtest/gtest.h>

#include <string>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/image.h>

#include "geometry/SolidShapes.h"
#include "mould/tests/PartingTestSupport.h"
#include "scene/BoxFixture.h"
#include "SceneCanvasSupport.h"
#include "DialogCapture.h"  // last: X11 names

namespace {

constexpr double kPi = 3.14159265358979323846;

FixtureDefinition BoxFixture() {
    FixtureDefinition def;
    def.kind = FixtureKind::Parametric;
    def.size = {100, 60, 100};
    return def;
}

// Box fixture 100 x 60 x 100, part box 30 x 10 x 20 centred at (-20, 0, 15), sprue
// (0, 30, 0) -> (0, 0, 0) of radius 2, draft 0, cold slug 3.
void BuildBoxScene(GLCanvas& canvas) {
    canvas.BuildProceduralFixture(BoxFixture());
    SceneObject part;
    part.name = "part";
    part.shape = MakeBoxShape({-35, -5, 5}, {-5, 5, 25});
    part.hasShape = true;
    MakeBoxBodyMesh({-35, -5, 5}, {-5, 5, 25}, part.positions, part.indices);
    canvas.objects.push_back(std::move(part));
    canvas.sprue.hasPoint = true;
    canvas.sprue.pathStart = {0, 30, 0};
    canvas.sprue.pathEnd = {0, 0, 0};
    canvas.sprue.radius = 2.0f;
    canvas.sprue.draftAngleDeg = 0.0f;
    canvas.sprue.coldSlugDepth = 3.0f;
}

double SignedVolume(const TriMesh& m) {
    double sum = 0.0;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        const float* a = &m.vertexData[6 * size_t(m.indices[t])];
        const float* b = &m.vertexData[6 * size_t(m.indices[t + 1])];
        const float* c = &m.vertexData[6 * size_t(m.indices[t + 2])];
        sum += double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) +
               double(a[1]) * (double(b[2]) * c[0] - double(b[0]) * c[2]) +
               double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
    }
    return sum / 6.0;
}

TEST(CanvasGenerateMould, RunsThroughTheCanvasPrompts) {
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    RecordingQuestions questions;
    canvas.checkQuestions = &questions;
    BuildBoxScene(canvas);

    ASSERT_TRUE(canvas.GenerateMould());
    EXPECT_EQ(canvas.lastMouldStatus, MouldStatus::Generated);
    ASSERT_FALSE(prompts.messages.empty());
    EXPECT_EQ(prompts.messages.back().title, "Generate Mould");
    EXPECT_EQ(prompts.messages.back().text, "Mould generated successfully.");
    EXPECT_EQ(prompts.messages.back().icon, PromptIcon::Information);
    EXPECT_TRUE(questions.orphanCounts.empty());

    ASSERT_EQ(canvas.mouldOutputs.halfMeshes.size(), 2u);
    EXPECT_TRUE(canvas.fixtures[0].hasResultShape);
    EXPECT_TRUE(canvas.fixtures[1].hasResultShape);
    // Tessellated halves, outward: within the chord loss of the r = 2 holes.
    const double half = 100.0 * 30.0 * 100.0 - 30.0 * 5.0 * 20.0;
    EXPECT_NEAR(SignedVolume(canvas.mouldOutputs.halfMeshes[0]), half - kPi * 4.0 * 30.0, 13.0);
    EXPECT_NEAR(SignedVolume(canvas.mouldOutputs.halfMeshes[1]), half - kPi * 4.0 * 3.0, 2.0);
    EXPECT_NEAR(canvas.mouldOutputs.shotVolume, 6415.95, 0.05);
    EXPECT_TRUE(canvas.mouldOutputs.shotPresent);
    EXPECT_TRUE(canvas.mouldOutputs.castPresent);
}

TEST(CanvasGenerateMould, RefusalAndSettingsWithoutAHost) {
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    canvas.BuildProceduralFixture(BoxFixture());
    canvas.mouldOutputs.shotVolume = 123.0;  // an earlier run's result stays
    EXPECT_FALSE(canvas.GenerateMould());
    EXPECT_EQ(canvas.lastMouldStatus, MouldStatus::Refused);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text, "No imported objects to subtract.");
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Warning);
    EXPECT_EQ(canvas.mouldOutputs.shotVolume, 123.0);

    const MouldSettings s = canvas.GetMouldSettings();
    EXPECT_FALSE(s.hasMainWindow);
    EXPECT_EQ(s.insertCutScale, 1.0f);
    EXPECT_TRUE(s.autoEmbedGates);
    EXPECT_TRUE(s.autoEmbedVents);
    EXPECT_TRUE(s.nearOrphan.enabled);
    EXPECT_EQ(s.nearOrphan.minVolume, 0.0);
    EXPECT_EQ(s.nearOrphan.significanceRatio, 0.25);
    EXPECT_EQ(s.runnerDiameter, 5.0f);
    EXPECT_EQ(s.gate.radius, GateSettings{}.radius);
}

TEST(CanvasGenerateMould, HalvesAndShotMovedApartPicture) {
    CanvasWindow window(true, wxSize(800, 600));
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    BuildBoxScene(canvas);
    ASSERT_TRUE(canvas.GenerateMould());

    // What a user would see of the results: A lifted, B lowered, the shot between.
    canvas.previewCanvas = true;
    const MouldOutputs& out = canvas.mouldOutputs;
    canvas.AddOverlayMesh(out.halfMeshes[0], "Half A", {0.55f, 0.65f, 0.85f}, 1.0f);
    canvas.overlays.back().body.position = {0, 45, 0};
    canvas.AddOverlayMesh(out.halfMeshes[1], "Half B", {0.85f, 0.6f, 0.45f}, 1.0f);
    canvas.overlays.back().body.position = {0, -45, 0};
    canvas.AddOverlayMesh(out.shotMesh, "Shot", {0.95f, 0.8f, 0.2f}, 1.0f);
    canvas.camera.target = {0, 0, 0};
    canvas.camera.distance = 330.0f;
    canvas.camera.yawDeg = 35.0f;
    canvas.camera.pitchDeg = -28.0f;
    wxImage image;
    ASSERT_TRUE(canvas.RenderToImage(800, 600, image));
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxFileName::Mkdir(PLENVOX_SCREENSHOT_DIR, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    EXPECT_TRUE(image.SaveFile(std::string(PLENVOX_SCREENSHOT_DIR) + "/mould-halves-and-shot.png", wxBITMAP_TYPE_PNG));
    // The shot's yellow shows in the gap between the halves at the centre.
    int yellow = 0;
    for (int y = 250; y < 350; ++y)
        for (int x = 300; x < 500; ++x)
            if (image.GetRed(x, y) > 150 && image.GetGreen(x, y) > 110 && image.GetBlue(x, y) < 90) ++yellow;
    EXPECT_GT(yellow, 50);
}

TEST(CanvasGenerateMould, ClosingBoxWithAnEmbedWarning) {
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    canvas.prompts.showProgress = true;  // the run's own progress dialog, as shown
    RecordingQuestions questions;
    canvas.checkQuestions = &questions;
    BuildBoxScene(canvas);
    // A gate far from the part: auto-embed cannot seat it.
    GateFeature gate;
    gate.point.worldPos = {40, 0, -40};
    gate.subPath.kind = FeedPathKind::Straight;
    gate.subPath.start = {40, 0, -40};
    gate.subPath.end = {44, 0, -40};
    gate.subPath.valid = true;
    canvas.gates.push_back(gate);

    std::string title, text;
    int mappedAt = -1;
    Poller poller([&](int tick) {
        GtkWidget* d = FindGtkMessageDialog();
        if (!d) return false;
        if (mappedAt < 0) mappedAt = tick;
        if (tick - mappedAt < 6) return false;
        const char* t = gtk_window_get_title(GTK_WINDOW(d));
        title = t ? t : "";
        gchar* primary = nullptr;
        g_object_get(G_OBJECT(d), "text", &primary, nullptr);
        text = primary ? primary : "";
        g_free(primary);
        GdkWindow* gw = gtk_widget_get_window(d);
        int x = 0, y = 0;
        gdk_window_get_origin(gw, &x, &y);
        SaveScreenRect(x, y, gdk_window_get_width(gw), gdk_window_get_height(gw), "mould-embed-warning.png");
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
        return true;
    });
    EXPECT_TRUE(canvas.GenerateMould());
    EXPECT_EQ(title, "Generate Mould");
    EXPECT_EQ(text.rfind("Mould generated with warnings.\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("  - Gate 1: its mouth never meets the part"), std::string::npos) << text;
}

// The scene of BuildBoxScene with its part as an STL gives it: the mesh path.
void BuildMeshBoxScene(GLCanvas& canvas) {
    BuildBoxScene(canvas);
    SceneObject& part = canvas.objects.back();
    part.kind = 1;
    part.name = "part.stl";
    part.shape.Nullify();
    part.hasShape = false;
    canvas.meshToolpath = true;
}

// The progress dialog is on the screen for the whole run: it hides itself at its
// maximum, which only "Done." may reach.
TEST(CanvasGenerateMould, TheProgressDialogIsUpAtEveryStepBeforeDone) {
    for (const bool mesh : {false, true}) {
        SCOPED_TRACE(mesh ? "mesh path" : "solid path");
        CanvasWindow window;
        GLCanvas& canvas = *window.canvas;
        PromptRecorder prompts(canvas);
        RecordingQuestions questions;
        canvas.checkQuestions = &questions;
        canvas.prompts.showProgress = true;
        std::vector<std::pair<std::string, bool>> steps;
        canvas.prompts.progressSeen = [&](const wxString& text, bool shown) {
            steps.emplace_back(text.utf8_string(), shown);
        };
        if (mesh)
            BuildMeshBoxScene(canvas);
        else
            BuildBoxScene(canvas);
        ASSERT_TRUE(canvas.GenerateMould());
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back().first, "Done.");
        for (size_t k = 0; k + 1 < steps.size(); ++k) EXPECT_TRUE(steps[k].second) << steps[k].first;
    }
}

// While the run works, the window's thread goes on serving the toolkit's main loop
// (a timer of that loop keeps firing), instead of blocking until the run is over.
gboolean CountTick(gpointer ticks) {
    ++*static_cast<int*>(ticks);
    return G_SOURCE_CONTINUE;
}

TEST(CanvasGenerateMould, TheMainLoopKeepsRunningWhileTheMouldIsCut) {
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    RecordingQuestions questions;
    canvas.checkQuestions = &questions;
    BuildMeshBoxScene(canvas);
    int ticks = 0;
    const guint source = g_timeout_add(1, CountTick, &ticks);
    ASSERT_TRUE(canvas.GenerateMould());
    const int during = ticks;
    g_source_remove(source);
    EXPECT_GT(during, 0);
    EXPECT_EQ(prompts.messages.back().text, "Mould generated successfully.");
}

}  // namespace
