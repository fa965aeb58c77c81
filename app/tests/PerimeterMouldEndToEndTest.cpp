// The perimeter scene as a user builds it in the main window: a parametric box, a box
// part imported from STL (mesh path) or STEP (solid path), the sprue at the fixture
// perimeter, a runner placed by a click and a tapered gate on the part's -x face.
// Generate Mould tells the truth, and the exported halves read back as closed solids
// that leave exactly the shot's room in the box.
#include "viewport/GLCanvas.h"  // epoxy first

#include "app/MainFrame.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <BRepAlgoAPI_Common.hxx>
#include <gtest/gtest.h>
#include <wx/uiaction.h>

#include "app/MouldExports.h"
#include "app/tests/CanvasPoint.h"
#include "app/tests/ShellTestSupport.h"
#include "ui/OwnerDrawnButtons.h"
#include "geometry/MeshBooleans.h"
#include "geometry/ModelImport.h"
#include "geometry/SolidShapes.h"
#include "mould/CheckedBooleans.h"
#include "scene/BoxFixture.h"
#include "scene/FeaturePlacement.h"
#include "scene/StepExport.h"

using namespace shelltest;
namespace fs = std::filesystem;

namespace {

constexpr double kBoxVolume = 100.0 * 60.0 * 100.0;

FixtureDefinition BoxFixture() {
    FixtureDefinition box;
    box.kind = FixtureKind::Parametric;
    box.size = {100.0f, 60.0f, 100.0f};
    return box;
}

IndexedMesh ReadStl(const fs::path& path) {
    IndexedMesh m;
    std::ifstream in(path, std::ios::binary);
    glm::vec3 lo, hi;
    std::string error;
    EXPECT_TRUE(ReadBinaryStl(in, m.vertices, m.indices, lo, hi, error)) << error;
    return m;
}

TEST(PerimeterMouldEndToEnd, HalvesExportedAfterAClickedRunnerCloseAroundTheShot) {
    for (const bool stl : {true, false}) {
        SCOPED_TRACE(stl ? "STL part, mesh path" : "STEP part, solid path");
        TempFolder folder;
        PromptScript script;
        FramePtr frame = MakeFrame(BoxFixture(), script.Make());
        frame->SetSize(1280, 820);
        frame->Show();
        Settle(400);
        GLCanvas* canvas = frame->GetCanvas();
        canvas->prompts.showProgress = false;
        std::vector<std::string> boxes;
        canvas->prompts.message = [&](PromptIcon, const wxString& title, const wxString& text) {
            boxes.push_back((title + ": " + text).utf8_string());
        };

        const fs::path part = folder.path / (stl ? "part.stl" : "part.step");
        const glm::vec3 lo(-20, -5, -15), hi(20, 5, 15);
        if (stl) {
            WriteBoxStl(part, lo, hi);
        } else {
            std::string message;
            ASSERT_TRUE(WriteStepFile(MakeBoxShape(lo, hi), part.string(), message)) << message;
        }
        canvas->ImportModel(part.string(), false);
        ASSERT_EQ(canvas->objects.size(), 1u);
        ASSERT_EQ(canvas->meshToolpath, stl);

        // The sprue enters at the perimeter point (0, 0, 50) and runs into the part.
        canvas->allowPerimeterInjection = true;
        InjectionPoint perimeter;
        perimeter.label = "Fixture Perimeter";
        perimeter.z = 50.0f;
        perimeter.type = 0;
        perimeter.perimeter = true;
        canvas->SetActiveInjectionPoint(perimeter);
        canvas->UpdateSprue();
        ASSERT_TRUE(canvas->sprue.hasPartingPoint);
        ASSERT_TRUE(canvas->sprue.isDirectInjection);

        // One runner whose end is placed by a click beside the part.
        canvas->SetMode(ToolMode::PlaceRunner);
        Settle(50);
        // The view turned a little, as users do, until the ground pick under the end
        // comes out off the parting plane by a float step (as the program's users saw).
        const glm::vec3 end(-41.84386f, 0.0f, -0.319f);
        const Camera start = canvas->camera;
        wxPoint click;
        glm::vec3 pick(0.0f);
        for (int turn = 0; turn < 100 && pick.y == 0.0f; ++turn) {
            canvas->camera = start;
            canvas->camera.Orbit(float(turn % 10) * 5.0f - 25.0f, float(turn / 10) * 2.0f - 10.0f);
            // Painted first: the frame fits the view's depth range, which the pick uses.
            canvas->Refresh();
            canvas->Update();
            Settle(20);
            click = ClientPoint(*canvas, end);
            ASSERT_TRUE(canvas->ScreenToGroundPoint(click.x, click.y, pick));
        }
        ASSERT_NE(pick.y, 0.0f) << "no view left the pick off the plane";
        wxUIActionSimulator hand;
        hand.MouseMove(canvas->ClientToScreen(click));
        Settle(50);
        hand.MouseClick();
        Settle(150);
        ASSERT_EQ(canvas->runners.size(), 1u);
        const RunnerFeature& runner = canvas->runners[0];
        EXPECT_NEAR(runner.point.x, -41.84, 1.0);
        EXPECT_NEAR(runner.point.z, -0.32, 1.0);
        EXPECT_EQ(runner.point.y, 0.0f);
        ASSERT_TRUE(runner.path.valid);
        EXPECT_EQ(runner.point, runner.path.end);
        canvas->SetMode(ToolMode::Select);

        // A tapered gate on the part's -x face, joined to the runner.
        GateFeature gate;
        SeatOnPart(gate, canvas->objects, 0, glm::vec3(-20, 0, 0), glm::vec3(-1, 0, 0));
        canvas->gates.push_back(gate);
        canvas->RebuildFeedSystem();
        ASSERT_TRUE(canvas->gates[0].subPath.valid);

        SendButtonClickEvent(frame->GetGenerateMouldButton());
        Settle(300);
        ASSERT_EQ(canvas->lastMouldStatus, MouldStatus::Generated);
        EXPECT_EQ(boxes, std::vector<std::string>{"Generate Mould: Mould generated successfully."});
        EXPECT_TRUE(canvas->mouldOutputs.missingCuts.empty());
        ASSERT_TRUE(canvas->mouldOutputs.shotPresent);
        EXPECT_EQ(frame->GetMouldGenerationState(), UpToDate);

        // Export Mould writes both halves without a question.
        script.seen.clear();
        script.files = {(folder.path / "mould").string()};
        SendButtonClickEvent(frame->GetExportMouldButton());
        Settle(100);
        ASSERT_EQ(script.seen.size(), 1u);
        EXPECT_EQ(script.seen[0].kind, "file");
        const std::string ext = stl ? ".stl" : ".step";
        double halves = 0.0;
        for (const char* side : {"_a", "_b"}) {
            const fs::path file = folder.path / ("mould" + std::string(side) + ext);
            ASSERT_TRUE(fs::exists(file)) << file;
            if (stl) {
                const IndexedMesh half = ReadStl(file);
                // The exporter writes each corner once per triangle: weld exactly, no wider.
                bool merged = false;
                const MeshSolid solid = MakeManifold(half, merged, 0.0f);
                EXPECT_EQ(solid.status, 0) << file;
                std::vector<IndexedMesh> pieces;
                std::string message;
                EXPECT_TRUE(SplitMeshComponents(solid.mesh, pieces, message)) << message;
                EXPECT_EQ(pieces.size(), 1u) << file;
                halves += MeshVolume(half);
            } else {
                TopoDS_Shape shape;
                std::string message;
                ASSERT_TRUE(ReadStepShape(file.string(), shape, message)) << message;
                const SolidSoundness s = InspectSolids(shape);
                EXPECT_TRUE(s.Sound()) << file;
                EXPECT_EQ(s.solids, 1) << file;
                halves += s.volume;
            }
        }
        // The room the halves leave in the box is the shot inside the box (the sprue's
        // and runner's 0.1 mm lead-ins stick out of the perimeter).
        double shotInside = 0.0;
        if (stl) {
            const TriMesh& shot = canvas->mouldOutputs.shotMesh;
            IndexedMesh shotMesh;
            for (size_t v = 0; v + 5 < shot.vertexData.size(); v += 6)
                shotMesh.vertices.insert(shotMesh.vertices.end(),
                                         {shot.vertexData[v], shot.vertexData[v + 1], shot.vertexData[v + 2]});
            shotMesh.indices = shot.indices;
            IndexedMesh box, inside;
            MakeBoxBodyMesh({-50, -30, -50}, {50, 30, 50}, box.vertices, box.indices);
            std::string message;
            ASSERT_TRUE(MeshIntersection(shotMesh, box, inside, message)) << message;
            shotInside = MeshVolume(inside);
        } else {
            BRepAlgoAPI_Common inside(canvas->mouldOutputs.shotShape, MakeBoxShape({-50, -30, -50}, {50, 30, 50}));
            ASSERT_TRUE(inside.IsDone());
            shotInside = SolidVolume(inside.Shape());
        }
        EXPECT_GT(shotInside, 13000.0);  // the part is 12000 mm3
        EXPECT_NEAR(kBoxVolume - halves, shotInside, stl ? 20.0 : 0.5);

        // Halves that a cut did not reach are exported only when the user agrees.
        canvas->mouldOutputs.missingCuts = {"Fixture 1: Runner cut failed for runner 1"};
        const fs::path again = folder.path / ("again_a" + ext);
        for (ShellAnswer answer : {ShellAnswer::No, ShellAnswer::Yes}) {
            script.seen.clear();
            script.answers = {answer};
            script.files = {(folder.path / "again").string()};
            SendButtonClickEvent(frame->GetExportMouldButton());
            Settle(50);
            ASSERT_GE(script.seen.size(), 1u);
            EXPECT_EQ(script.seen[0].kind, "ask");
            EXPECT_EQ(script.seen[0].title, "Export");
            EXPECT_EQ(script.seen[0].text, MissingCutsQuestion(canvas->mouldOutputs.missingCuts));
            EXPECT_EQ(script.seen.size(), answer == ShellAnswer::Yes ? 2u : 1u);
            EXPECT_EQ(fs::exists(again), answer == ShellAnswer::Yes);
        }
    }
}

}  // namespace
