/*
 * Runs part, insert and fixture files through the canvas's import calls and checks what lands in
 * the scene and what the user is told. Helpers write small STL, OBJ and STEP files into a
 * temporary directory; a test imports them and then looks at the objects, inserts or fixtures list
 * and at the messages and questions held by the prompt recorder. A part or insert from a mesh file
 * turns on a canvas-wide mesh toolpath flag, which a scene reset clears. Tests that set
 * showProgress work from inside the dialog's update callback, which runs while the import call is
 * still busy.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <sstream>

#include <BRepPrimAPI_MakeBox.hxx>
#include <gp_Pnt.hxx>
#include <glm/vec4.hpp>
#include <gtest/gtest.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>

#include "SceneCanvasSupport.h"
#include "geometry/MeshImportQuality.h"
#include "geometry/ShapeClosure.h"
#include "geometry/tests/BumpSurface.h"
#include "geometry/tests/FlatPlate.h"
#include "geometry/tests/HostileStep.h"
#include "geometry/tests/OcctTestShapes.h"
#include "geometry/tests/OwnChildren.h"
#include "scene/tests/SceneTempDir.h"
#include "scene/MeshExport.h"
#include "scene/StepExport.h"

namespace {

// Binary STL of a closed axis-aligned box (corners shared once the reader welds them).
std::string WriteBoxStl(const SceneTempDir& dir, const std::string& name, glm::vec3 lo, glm::vec3 hi)
{
    TriMesh box = MakeBoxMesh(lo, hi);
    const std::string path = dir.File(name);
    // EXPECT is used because ASSERT needs a function returning void. A failed write is reported
    // here, and the path is returned all the same.
    EXPECT_TRUE(WriteBinaryStl(path, box));
    return path;
}

// OBJ of a unit cube; with `gap`, the faces touching corner 2 use a copy of it moved
// by `gap` along x, so the surface is open until the repair welds the two.
std::string WriteCubeObj(const SceneTempDir& dir, const std::string& name, float gap)
{
    std::ostringstream obj;
    obj << "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n";
    // The stream prints six significant digits, so 1.00005 survives, while a gap of 0.000001 would
    // be written as plain 1.
    obj << "v " << 1.0f + gap << " 1 0\n"; // 9: the moved copy of 3
    // Faces (1-based), wound outward; the z = 0 face keeps corner 3, the others use 9.
    obj << "f 2 1 4\nf 2 4 3\n"    // z = 0
        << "f 5 6 7\nf 5 7 8\n"    // z = 1
        << "f 1 2 6\nf 1 6 5\n"    // y = 0
        << "f 4 8 7\nf 4 7 9\n"    // y = 1
        << "f 1 5 8\nf 1 8 4\n"    // x = 0
        << "f 2 9 7\nf 2 7 6\n";   // x = 1
    // The z = 0 face has the edges 2-3 and 3-4 and its neighbours have 2-9 and 9-4, so a gap
    // leaves four edges without a partner.
    return dir.Write(name, obj.str());
}

std::string WriteStepBox(const SceneTempDir& dir, const std::string& name, double dx, double dy, double dz)
{
    const std::string path = dir.File(name);
    std::string message;
    // The box is centred on the origin: sizes of 10, 20 and 30 span -5 to 5, -10 to 10 and -15 to
    // 15.
    EXPECT_TRUE(WriteStepFile(BRepPrimAPI_MakeBox(gp_Pnt(-dx / 2, -dy / 2, -dz / 2), dx, dy, dz).Shape(), path,
                              message));
    return path;
}

TEST(BodyImport, ClosedStlPartSwitchesToTheMeshToolpathAndSaysSoOnce)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    const std::string stl = WriteBoxStl(dir, "part.stl", {-5, -5, -5}, {5, 5, 5});
    canvas.ImportModel(stl, true);
    ASSERT_EQ(canvas.objects.size(), 1u);
    const SceneObject& part = canvas.objects[0];
    // A part read from a mesh file has kind 1 and no shape; one read from STEP has kind 0 and a
    // shape.
    EXPECT_EQ(part.kind, 1);
    EXPECT_FALSE(part.hasShape);
    EXPECT_EQ(part.name, stl);
    // STL stores three corners for each triangle, 36 for a cube, so 8 shows that equal corners
    // were merged.
    EXPECT_EQ(part.positions.size(), 8u * 3) << "the welded cube";
    EXPECT_EQ(part.indices.size(), 36u);
    EXPECT_GT(part.gpu.indexCount, 0);
    EXPECT_EQ(part.id, 0u);
    EXPECT_TRUE(canvas.meshToolpath);
    EXPECT_TRUE(prompts.questions.empty()) << "a closed mesh is not questioned";
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Information);
    EXPECT_EQ(prompts.messages[0].title, "Mesh Toolpath");

    // The toolpath flag is already on, so the same file adds a second part but no message: the box
    // belongs to the change, not to the part.
    canvas.ImportModel(stl, true);
    EXPECT_EQ(canvas.objects.size(), 2u);
    EXPECT_EQ(prompts.messages.size(), 1u) << "no second box";

    // A project load (announce clear) turns the toolpath on without a word.
    CanvasWindow other;
    PromptRecorder quiet(*other.canvas);
    other.canvas->ImportModel(stl, false);
    EXPECT_TRUE(other.canvas->meshToolpath);
    EXPECT_TRUE(quiet.messages.empty());
}

TEST(BodyImport, StepPartKeepsTheSolidToolpath)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    canvas.ImportModel(WriteStepBox(dir, "part.step", 10, 20, 30), true);
    ASSERT_EQ(canvas.objects.size(), 1u);
    EXPECT_EQ(canvas.objects[0].kind, 0);
    EXPECT_TRUE(canvas.objects[0].hasShape);
    // A solid part carries triangles as well as its shape.
    EXPECT_FALSE(canvas.objects[0].positions.empty());
    EXPECT_FALSE(canvas.meshToolpath);
    EXPECT_TRUE(prompts.questions.empty());
    EXPECT_TRUE(prompts.messages.empty());
}

// Told before anything is cut: the part and the fixture half import, with a warning.
TEST(BodyImport, StepModelWithoutAClosedSolidIsImportedWithAWarning)
{
    SceneTempDir dir;
    const std::string path = dir.File("open-box.step");
    std::string message;
    ASSERT_TRUE(WriteStepFile(OpenBox(gp_Pnt(-5, -5, -5), gp_Pnt(5, 5, 5)), path, message));
    ShapeClosure open;
    open.openEdges = 4;
    // The wording is taken from NoClosedSolidText with four open edges, so rewording the warning
    // there does not break this test.
    const std::string expected = NoClosedSolidText(open) + "\n\n" + path;
    for (const bool asFixture : {false, true}) {
        SCOPED_TRACE(asFixture ? "fixture half" : "part");
        // Each pass has its own window and recorder, so the message count belongs to this import
        // alone.
        CanvasWindow window;
        GLCanvas& canvas = *window.canvas;
        PromptRecorder prompts(canvas);
        if (asFixture)
            canvas.ImportFixture(path, HalfTransform{});
        else
            canvas.ImportModel(path, true);
        EXPECT_EQ((asFixture ? canvas.fixtures : canvas.objects).size(), 1u);
        ASSERT_EQ(prompts.messages.size(), 1u);
        EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Warning);
        EXPECT_EQ(prompts.messages[0].title, "Model not closed");
        EXPECT_EQ(prompts.messages[0].text, expected);
    }
}

TEST(BodyImport, OpenMeshIsQuestionedThenRepairedOrRefused)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);

    // A lone square: open, and no weld can close it.
    const std::string square = dir.Write("square.obj", "v 0 0 0\nv 1 0 0\nv 1 0 1\nv 0 0 1\nf 1 2 3\nf 1 3 4\n");
    // This is the recorder's answer to the repair question: false stands for Cancel, true for
    // going on.
    prompts.continueRepair = false;
    canvas.ImportModel(square, true);
    EXPECT_TRUE(canvas.objects.empty());
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0], "Non-watertight mesh");
    EXPECT_TRUE(prompts.messages.empty()) << "Cancel says nothing more";

    prompts.continueRepair = true;
    // Now the repair is tried and fails, as the outer edges of a single square have no partner to
    // join. The part is dropped and the toolpath flag stays off.
    canvas.ImportModel(square, true);
    EXPECT_TRUE(canvas.objects.empty());
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Error);
    EXPECT_EQ(prompts.messages[0].title, "Repair failed");
    EXPECT_NE(prompts.messages[0].text.find("Import aborted.\n\nDetails: "), std::string::npos);
    EXPECT_FALSE(canvas.meshToolpath);

    // A cube whose corner was split by 0.05 micrometres: questioned, then welded shut.
    prompts.messages.clear();
    // With both records emptied, the counts below belong to the split cube. The answer is still to
    // go on with the repair.
    prompts.questions.clear();
    canvas.ImportModel(WriteCubeObj(dir, "split.obj", 5e-5f), true);
    EXPECT_EQ(prompts.questions.size(), 1u);
    ASSERT_EQ(canvas.objects.size(), 1u);
    // Nine vertices go in, and corner 9 merges with corner 3, which leaves 8 of 3 floats.
    EXPECT_EQ(canvas.objects[0].positions.size(), 8u * 3) << "the repaired mesh replaces the file's";
    EXPECT_EQ(canvas.objects[0].kind, 1);
}

TEST(BodyImport, AnUnreadableFileIsReportedAndAddsNothing)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    // These fail in three ways: a vertex line with two numbers, a file that does not exist, and
    // text that is no STL at all.
    const std::string files[] = {dir.Write("broken.stl", "solid x\n  facet normal 0 0 1\n   vertex 1 2\n"),
                                 dir.File("missing.step"), dir.Write("notes.stl", "just some text\n")};
    for (const std::string& f : files) canvas.ImportModel(f, true);
    EXPECT_TRUE(canvas.objects.empty());
    ASSERT_EQ(prompts.messages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const RecordedMessage& m = prompts.messages[i];
        EXPECT_EQ(m.icon, PromptIcon::Error);
        EXPECT_EQ(m.title, "Import failed");
        // The reader's reason, then the file it was reading.
        EXPECT_NE(m.text.find(files[i]), std::string::npos) << m.text;
        // A position above 0 means that some reason stands before the path. npos would pass here
        // too, so this check leans on the one above it.
        EXPECT_GT(m.text.find(files[i]), 0u) << m.text;
    }
    // The reason quotes the bare file name, and the last line gives the full path.
    EXPECT_EQ(prompts.messages[1].text, "STEP read failed: \"missing.step\" does not exist.\n\n" + files[1]);
    // A placed fixture half names its file too.
    canvas.ImportFixture(files[1], HalfTransform{});
    ASSERT_EQ(prompts.messages.size(), 4u);
    EXPECT_EQ(prompts.messages[3].text, "STEP read failed: \"missing.step\" does not exist.\n\n" + files[1]);
}

// The "Elapsed time:" value of a progress dialog ("0:00:01"), empty when it has none.
std::string ElapsedText(wxWindow& dialog)
{
    // The clock is found among the child windows by its form: at least seven characters, all
    // digits or colons. "0:00:01" passes, "Elapsed time:" does not.
    for (wxWindow* child : dialog.GetChildren()) {
        const auto* text = dynamic_cast<wxStaticText*>(child);
        if (text == nullptr) continue;
        const std::string label = text->GetLabel().utf8_string();
        if (label.size() >= 7 && label.find_first_not_of("0123456789:") == std::string::npos) return label;
    }
    return {};
}

TEST(BodyImport, TheImportDialogsClockRunsWhileTheReaderWorks)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    canvas.prompts.showProgress = true;
    std::vector<std::string> seen;
    // This is called from within ImportModel; the title tells the import dialog from others.
    canvas.prompts.progressUpdated = [&](wxProgressDialog& dialog) {
        if (dialog.GetTitle() == "Importing File") seen.push_back(ElapsedText(dialog));
    };
    // Read by the reader child for over 1.2 s; no shape comes of it. The file grows until the
    // read takes that long, whatever the machine's speed (150,000 points took 1.1 s here).
    double seconds = 0;
    // At most three sizes are tried, 400,000, 1,200,000 and 3,600,000 points, ending at the first
    // that takes over 1.2 s. The limit lies above one second because the clock shows whole
    // seconds.
    for (int count = 400000; count <= 3600000 && seconds <= 1.2; count *= 3) {
        SCOPED_TRACE(count);
        // The checks after the loop judge the last pass, so readings from a shorter one are
        // dropped.
        seen.clear();
        prompts.messages.clear();
        const auto start = std::chrono::steady_clock::now();
        canvas.ImportModel(dir.Write("points.step", ManyPointsStepText(count)), true);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(prompts.messages.size(), 1u);
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(prompts.messages[0].text.rfind("STEP transfer produced null shape.", 0), 0u);
    }
    ASSERT_GT(seconds, 1.2) << "the read was too quick to tell";
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), "0:00:00");
    // Updated all along the read, and the clock moved on.
    EXPECT_GE(seen.size(), size_t(2.0 * seconds)) << seconds << " s";
    EXPECT_NE(std::find_if(seen.begin(), seen.end(), [](const std::string& t) { return t != "0:00:00"; }), seen.end())
        << "the dialog showed 0:00:00 all through " << seconds << " s";
}

TEST(BodyImport, CancelCloseAndEscapeInTheStepDialogEndTheReadWithoutABox)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    canvas.prompts.showProgress = true;
    // Its read takes the reader child minutes.
    const std::string slow = dir.File("slow.step");
    ASSERT_TRUE(WriteKnottedStripApart(100000, slow));
    enum class Way { Cancel, Close, Escape };
    for (const Way way : {Way::Cancel, Way::Close, Way::Escape}) {
        SCOPED_TRACE(int(way));
        int updates = 0;
        long reader = 0;
        canvas.prompts.progressUpdated = [&](wxProgressDialog& dialog) {
            // The title is tested before the increment, so updates counts the import dialog alone.
            // The third update acts, and the others return here.
            if (dialog.GetTitle() != "Importing File" || ++updates != 3) return;
            const std::vector<OwnChild> children = OwnChildren();
            // The pid is taken only when there is exactly one child, so it cannot be mistaken for
            // another. Otherwise reader stays 0 and the check after the import fails.
            if (children.size() == 1) reader = children.front().pid;
            if (way == Way::Cancel) {
                wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
                dialog.GetEventHandler()->ProcessEvent(click);
            } else if (way == Way::Close) {
                dialog.Close();
            } else {
                // Escape goes in as a char hook event, which wxWidgets sends ahead of ordinary key
                // handling.
                wxKeyEvent escape(wxEVT_CHAR_HOOK);
                escape.m_keyCode = WXK_ESCAPE;
                dialog.GetEventHandler()->ProcessEvent(escape);
            }
        };
        const size_t before = canvas.objects.size();
        canvas.ImportModel(slow, true);
        EXPECT_EQ(canvas.objects.size(), before);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(prompts.messages.empty()) << prompts.messages.front().text;
        // Cancelled at the third update, the read may send at most six more.
        EXPECT_LT(updates, 10) << "the read went on after the dialog was cancelled";
        ASSERT_NE(reader, 0) << "no reader child seen";
        // Ended and waited for before the import returned.
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(reader)));
    }
    // The callback holds references to variables of the loop body, which are gone by now.
    canvas.prompts.progressUpdated = {};
}

TEST(BodyImport, InsertsFollowTheirHostButNotItsScale)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    const std::string stl = WriteBoxStl(dir, "pin.stl", {-1, -1, -1}, {1, 1, 1});
    // Host index 0 is out of range while there are no parts, so the call returns false and adds
    // nothing.
    EXPECT_FALSE(canvas.ImportInsert(0, stl)) << "no host yet";
    canvas.ImportModel(WriteStepBox(dir, "host.step", 40, 10, 40), false);
    ASSERT_EQ(canvas.objects.size(), 1u);
    int listenerCalls = 0;
    canvas.sceneChangedListener = [&listenerCalls] { ++listenerCalls; };
    canvas.objects[0].position = {10, 0, 0};
    canvas.objects[0].yawDeg = 90.0f;
    ASSERT_TRUE(canvas.ImportInsert(0, stl));
    EXPECT_EQ(listenerCalls, 1);
    ASSERT_EQ(canvas.inserts.size(), 1u);
    // This refers into the list, so it is used only until LoadInsert adds to that list below.
    SceneInsert& insert = canvas.inserts[0];
    EXPECT_EQ(insert.id, 0);
    EXPECT_EQ(insert.parentIndex, 0);
    EXPECT_TRUE(canvas.meshToolpath) << "an STL insert body counts";
    insert.localOffset = {5, 0, 0};
    canvas.UpdateInsertPose(insert);
    // A yaw of 90 degrees turns +x to -z: the offset (5, 0, 0) becomes (0, 0, -5), and the host's
    // position adds 10 in x.
    EXPECT_VEC3(glm::vec3(insert.worldMatrix * glm::vec4(0, 0, 0, 1)), 10, 0, -5);
    canvas.objects[0].scale = 2.0f;
    canvas.UpdateInsertPose(insert);
    // Local x = 1 lies 5 + 1 = 6 along the turned axis. If the host's scale of 2 were applied, z
    // would be -12.
    EXPECT_VEC3(glm::vec3(insert.worldMatrix * glm::vec4(1, 0, 0, 1)), 10, 0, -6);

    // The last argument is the scale. A value of 0 would shrink the insert to a point, so it is
    // raised to 0.0001.
    canvas.LoadInsert(stl, 0, {0, 0, 0}, {0, 0, 0}, 0.0f);
    ASSERT_EQ(canvas.inserts.size(), 2u);
    EXPECT_FLOAT_EQ(canvas.inserts[1].localScale, 1e-4f);
    EXPECT_EQ(canvas.inserts[1].id, 1);
    EXPECT_EQ(listenerCalls, 1) << "a project load calls no listener";
    canvas.LoadInsert(stl, 3, {0, 0, 0}, {0, 0, 0}, 1.0f);
    EXPECT_EQ(canvas.inserts.size(), 2u) << "out-of-range host";

    canvas.ResetScene();
    EXPECT_TRUE(canvas.objects.empty());
    EXPECT_TRUE(canvas.inserts.empty());
    EXPECT_FALSE(canvas.meshToolpath);
    canvas.ImportModel(WriteStepBox(dir, "host2.step", 4, 4, 4), false);
    canvas.LoadInsert(stl, 0, {0, 0, 0}, {0, 0, 0}, 1.0f);
    ASSERT_EQ(canvas.inserts.size(), 1u);
    // Ids 0 and 1 were given out before the reset, and the load refused for its host took none, so
    // the next is 2.
    EXPECT_EQ(canvas.inserts[0].id, 2) << "numbering continues after a reset";
}

TEST(FixtureImport, HalvesTakeTheirPlacementAndBadPlacementsAreRefused)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    const std::string step = WriteStepBox(dir, "half.step", 100, 40, 60);
    // A scale of 0 and a NaN angle are each refused with an error, and no half is added.
    HalfTransform bad;
    bad.scale = 0.0;
    canvas.ImportFixture(step, bad);
    bad.scale = 1.0;
    bad.rotation_y = std::nan("");
    canvas.ImportFixture(step, bad);
    EXPECT_TRUE(canvas.fixtures.empty());
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(prompts.messages[0].title, "Import failed");
    EXPECT_EQ(prompts.messages[1].title, "Import failed");

    prompts.messages.clear();
    HalfTransform up;
    up.position_y = 20.0; // the box spans y -20..20 locally: 0..40 placed
    up.rotation_y = 90.0;
    canvas.ImportFixture(step, up);
    ASSERT_EQ(canvas.fixtures.size(), 1u);
    EXPECT_TRUE(prompts.messages.empty());
    EXPECT_EQ(canvas.fixtures[0].kind, 0);
    EXPECT_TRUE(canvas.fixtures[0].hasShape);
    // The placement lands in the pose fields, with rotation_y as the yaw. The top and the outline
    // below are those of the placed half, not of the box in the file.
    EXPECT_FLOAT_EQ(canvas.fixtures[0].yawDeg, 90.0f);
    EXPECT_FLOAT_EQ(canvas.fixtures[0].position.y, 20.0f);
    EXPECT_EQ(canvas.fixtureKind, FixtureKind::Files);
    EXPECT_TRUE(canvas.hasFixtureTop);
    EXPECT_NEAR(canvas.fixtureTopY, 40.0f, 1e-3f);
    // Turned 90 degrees: 60 along x, 100 along z.
    ASSERT_EQ(canvas.fixtureOutline.size(), 4u);
    for (const glm::vec2& p : canvas.fixtureOutline) {
        EXPECT_NEAR(std::abs(p.x), 30.0f, 1e-3f);
        EXPECT_NEAR(std::abs(p.y), 50.0f, 1e-3f);
    }
    EXPECT_FALSE(canvas.meshToolpath) << "a fixture half never switches the toolpath";
}

TEST(FixtureImport, AnStlHalfOfTwoSeparatePiecesIsAddedWithAWarning)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    TriMesh a = MakeBoxMesh({0, 0, 0}, {10, 10, 10});
    const TriMesh b = MakeBoxMesh({20, 0, 0}, {30, 10, 10});
    // A vertex takes six floats, so this is the vertex count of the first box. It has to be read
    // before the append, as the second box's indices count from 0 and are shifted by it.
    const uint32_t offset = static_cast<uint32_t>(a.vertexData.size() / 6);
    a.vertexData.insert(a.vertexData.end(), b.vertexData.begin(), b.vertexData.end());
    for (uint32_t i : b.indices) a.indices.push_back(i + offset);
    const std::string path = dir.File("two_pieces.stl");
    ASSERT_TRUE(WriteBinaryStl(path, a));
    canvas.ImportFixture(path, HalfTransform{});
    ASSERT_EQ(canvas.fixtures.size(), 1u);
    // A fixture half has kind 0 even when it comes from an STL, unlike a part.
    EXPECT_EQ(canvas.fixtures[0].kind, 0);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompts.messages[0].title, "Non-manifold mesh");
}

TEST(FixtureImport, AMeshHalfAtFullQualityShowsItsSolidBuildInTheDialog)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    canvas.prompts.showProgress = true;
    std::vector<std::string> texts;
    canvas.prompts.progressUpdated = [&](wxProgressDialog& dialog) {
        if (dialog.GetTitle() == "Importing Fixture") texts.push_back(dialog.GetMessage().utf8_string());
    };
    // 4 * 60^2 + 8 * 60 = 14,880 triangles, closed, kept whole at "Off (no simplification)".
    const PlateMesh plate = MakeFlatPlate(60);
    TriMesh mesh;
    for (size_t v = 0; v < plate.positions.size(); v += 3)  // the writer reads positions only
        mesh.vertexData.insert(mesh.vertexData.end(), {plate.positions[v], plate.positions[v + 1],
                                                       plate.positions[v + 2], 0.0f, 0.0f, 0.0f});
    mesh.indices = plate.indices;
    const std::string path = dir.File("plate.stl");
    ASSERT_TRUE(WriteBinaryStl(path, mesh));
    ASSERT_TRUE(SetMeshImportQuality(0));
    canvas.ImportFixture(path, HalfTransform{});
    // The reset comes before the ASSERT below, which could leave the test early and let the
    // changed quality reach later tests.
    ResetMeshImportQualityCache();
    ASSERT_EQ(canvas.fixtures.size(), 1u);
    EXPECT_TRUE(canvas.fixtures[0].hasShape);
    // 14,880 triangles of 3 indices make 44,640 on both sides, so none was simplified away.
    EXPECT_EQ(canvas.fixtures[0].indices.size(), plate.indices.size());
    EXPECT_TRUE(prompts.messages.empty()) << "a closed mesh becomes a solid";
    const auto built = std::find(texts.begin(), texts.end(), "Building the solid: 100 %");
    ASSERT_NE(built, texts.end());
    // The search starts at the finished build, so built + 1 means that the normals follow with no
    // other text between.
    EXPECT_EQ(std::find(built, texts.end(), "Computing vertex normals..."), built + 1) << "then the next step";
}

TEST(BodyImport, AnnouncedImportRefitsADynamicFixture)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    // The clearance is left at its default, which the bounds below show to be 10.
    FixtureDefinition def;
    def.kind = FixtureKind::Dynamic;
    canvas.BuildProceduralFixture(def);
    // The box spans -20 to 20, -10 to 10 and -20 to 20, and the clearance takes it to (30, 20, 30)
    // and (-30, -20, -30). No refit is called for here, as the announced import does it.
    canvas.ImportModel(WriteStepBox(dir, "part.step", 40, 20, 40), true);
    glm::vec3 lo, hi;
    PositionBounds(canvas.fixtures[0].positions, lo, hi);
    EXPECT_VEC3(hi, 30, 20, 30);
    PositionBounds(canvas.fixtures[1].positions, lo, hi);
    EXPECT_VEC3(lo, -30, -20, -30);
}

} // namespace
