/*
 * Drives a canvas through its mould-half and shot-body exports and judges the outcome from
 * outside, by the prompts raised and the files left on disk. The tests write fixtures, mould
 * outputs and the meshToolpath flag straight into the canvas, with a PromptRecorder attached
 * before the first export so that messages are kept in the order raised. STEP files are read back
 * and measured by volume or bounds, STL files by their byte size. With meshToolpath off the
 * exports deal in solids, with it on in triangle meshes.
 */
#include <filesystem>

#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <gp_Pnt.hxx>
#include <gtest/gtest.h>

#include "SceneCanvasSupport.h"
#include "scene/tests/SceneTempDir.h"
#include "scene/StepExport.h"

namespace {

// Reads the file back and integrates its volume; Mass() is the volume because no density is given.
// An unreadable file yields -1, which no real solid has, so a comparison with an expected volume
// fails instead of passing by accident.
double VolumeOf(const std::string& stepPath)
{
    TopoDS_Shape shape;
    std::string message;
    if (!ReadStepShape(stepPath, shape, message)) return -1.0;
    GProp_GProps props;
    BRepGProp::VolumeProperties(shape, props);
    return props.Mass();
}

// Six floats per vertex, position then normal. One triangle makes the size of a binary STL easy to
// predict: 80 header bytes, 4 for the count and 50 for the facet give the 134 checked below.
TriMesh OneTriangle()
{
    TriMesh mesh;
    mesh.vertexData = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1};
    mesh.indices = {0, 1, 2};
    return mesh;
}

// The size covers both halves together, so one half measures 100 x 30 x 100 and holds 300000 cubic
// mm.
FixtureDefinition Parametric()
{
    FixtureDefinition def;
    def.kind = FixtureKind::Parametric;
    def.size = {100, 60, 100};
    return def;
}

// Each export on an empty canvas must raise exactly one warning. The count is asserted before the
// messages are indexed, since reading past the end of the vector would crash the run.
TEST(MouldExport, NothingToExportIsSaidSo)
{
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    canvas.ExportMouldHalves("a.step", "b.step");
    canvas.ExportShotBody("shot.step");
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Warning);
    EXPECT_EQ(prompts.messages[0].title, "Export Failed");
    EXPECT_EQ(prompts.messages[0].text, "No fixtures loaded to export.");
    EXPECT_EQ(prompts.messages[1].text, "No shot body loaded to export.");
}

TEST(MouldExport, StepHalvesAreTheCutResultOrTheSourceSolidAtItsPose)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    canvas.BuildProceduralFixture(Parametric());
    // Half A never generated, placed 100 mm up at twice its size: 200 x 60 x 200.
    canvas.fixtures[0].position = {0, 100, 0};
    canvas.fixtures[0].scale = 2.0f;
    // Half B carries a cut result: a 10 x 10 x 10 block.
    canvas.fixtures[1].resultShape = BRepPrimAPI_MakeBox(gp_Pnt(0, -10, 0), 10, 10, 10).Shape();
    canvas.fixtures[1].hasResultShape = true;
    const std::string a = dir.File("mould_a.step"), b = dir.File("mould_b.step");
    canvas.ExportMouldHalves(a, b);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Information);
    EXPECT_EQ(prompts.messages[0].title, "Export Complete");
    EXPECT_EQ(prompts.messages[0].text, "Fixtures exported successfully.");
    // Doubling a 100 x 30 x 100 half gives eight times its volume, 2400000. Volume says nothing
    // about position, which is why the bounds are checked as well.
    EXPECT_NEAR(VolumeOf(a), 200.0 * 60.0 * 200.0, 1.0);
    EXPECT_NEAR(VolumeOf(b), 1000.0, 1e-3);

    TopoDS_Shape placed;
    std::string message;
    ASSERT_TRUE(ReadStepShape(a, placed, message));
    Bnd_Box box;
    // The two false arguments leave triangulation and shape tolerance out of the box; a box
    // widened by tolerance could miss the 1e-4 limits below.
    BRepBndLib::AddOptimal(placed, box, Standard_False, Standard_False);
    double x0, y0, z0, x1, y1, z1;
    box.Get(x0, y0, z0, x1, y1, z1);
    // The half spans y 0 to 30 before its pose. Scaling by 2 gives 0 to 60 and the shift of 100
    // then gives 100 to 160; shifting before scaling would put the bottom at 200.
    EXPECT_NEAR(y0, 100.0, 1e-4);
    EXPECT_NEAR(y1, 160.0, 1e-4);
}

TEST(MouldExport, AHalfThatCannotBeReReadIsReportedAndTheOtherStillWritten)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    canvas.BuildProceduralFixture(Parametric());
    const std::string missing = dir.File("gone.step");
    // With no solid in memory, the export falls back to reading the file that name points to. Here
    // that file does not exist, so the re-read must fail.
    canvas.fixtures[0].hasShape = false;
    canvas.fixtures[0].shape.Nullify();
    canvas.fixtures[0].name = missing;
    canvas.ExportMouldHalves(dir.File("a.step"), dir.File("b.step"));
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Error);
    EXPECT_EQ(prompts.messages[0].text, "Failed to re-read: " + missing);
    EXPECT_EQ(prompts.messages[1].title, "Export Complete");
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.step")));
    EXPECT_NEAR(VolumeOf(dir.File("b.step")), 100.0 * 30.0 * 100.0, 1.0);

    // A pose with no size is refused before Open CASCADE sees it; half B is still written.
    prompts.messages.clear();
    // The solid is put back so that the zero scale is the one thing left to make half A fail.
    canvas.fixtures[0].hasShape = true;
    canvas.fixtures[0].shape = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 1, 1, 1).Shape();
    canvas.fixtures[0].scale = 0.0f;
    canvas.ExportMouldHalves(dir.File("a.step"), dir.File("b.step"));
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Error);
    // rfind with start 0 returns 0 just when the text begins with this prefix, so the reason that
    // follows is left open.
    EXPECT_EQ(prompts.messages[0].text.rfind("Failed to write: " + dir.File("a.step"), 0), 0u);
    EXPECT_EQ(prompts.messages[1].title, "Export Complete");
    EXPECT_FALSE(std::filesystem::exists(dir.File("a.step")));

    // An empty path skips its half without a word.
    prompts.messages.clear();
    canvas.ExportMouldHalves("", "");
    EXPECT_TRUE(prompts.messages.empty());
}

TEST(MouldExport, MeshToolpathWritesResultMeshesAndWarnsForHalvesWithout)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    canvas.BuildProceduralFixture(Parametric());
    // The halves still have their solids, yet on this path a half without a result mesh is skipped
    // with a warning.
    canvas.meshToolpath = true;
    canvas.ExportMouldHalves(dir.File("a.stl"), dir.File("b.stl"));
    ASSERT_EQ(prompts.messages.size(), 2u) << "two warnings and no completion box";
    for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(prompts.messages[j].icon, PromptIcon::Warning);
        EXPECT_EQ(prompts.messages[j].title, "Export");
        EXPECT_EQ(prompts.messages[j].text,
                  "Fixture " + std::to_string(j + 1) +
                      " has no mesh half to export (it may have been fully carved away, or the mesh cut failed). "
                      "Skipping it.");
    }

    // Half A's target cannot be written, half B's can: the failure, then the completion.
    prompts.messages.clear();
    for (SceneObject& half : canvas.fixtures) {
        half.resultMesh = OneTriangle();
        half.hasResultMesh = true;
    }
    // The parent folders are never created, and the export must report that rather than create
    // them.
    const std::string badA = dir.File("no/such/folder/a.stl");
    canvas.ExportMouldHalves(badA, dir.File("b.stl"));
    ASSERT_EQ(prompts.messages.size(), 2u);
    EXPECT_EQ(prompts.messages[0].icon, PromptIcon::Error);
    EXPECT_EQ(prompts.messages[0].title, "Export Failed");
    EXPECT_EQ(prompts.messages[0].text, "Failed to write: " + badA + " (the folder does not exist)");
    EXPECT_EQ(prompts.messages[1].text, "Mould halves exported successfully (STL).");
    EXPECT_EQ(std::filesystem::file_size(dir.File("b.stl")), 134u);
}

TEST(MouldExport, ShotBodyFollowsTheToolpath)
{
    SceneTempDir dir;
    CanvasWindow window;
    GLCanvas& canvas = *window.canvas;
    PromptRecorder prompts(canvas);
    // A shot body is present but has only a mesh at first, so the STL export works while the STEP
    // export warns until shotShape is filled.
    canvas.mouldOutputs.shotPresent = true;
    canvas.mouldOutputs.shotMesh = OneTriangle();
    canvas.meshToolpath = true;
    canvas.ExportShotBody(dir.File("part_shot.stl"));
    EXPECT_EQ(std::filesystem::file_size(dir.File("part_shot.stl")), 134u);
    canvas.meshToolpath = false;
    canvas.ExportShotBody(dir.File("part_shot.step")); // no solid on this path
    canvas.mouldOutputs.shotShape = BRepPrimAPI_MakeBox(gp_Pnt(0, 0, 0), 2, 3, 4).Shape();
    canvas.ExportShotBody(dir.File("part_shot.step"));
    ASSERT_EQ(prompts.messages.size(), 3u);
    EXPECT_EQ(prompts.messages[0].text, "Shot body exported successfully (STL).");
    EXPECT_EQ(prompts.messages[1].icon, PromptIcon::Warning);
    EXPECT_EQ(prompts.messages[1].text, "No shot body loaded to export.");
    EXPECT_EQ(prompts.messages[2].text, "Shot body exported successfully.");
    EXPECT_NEAR(VolumeOf(dir.File("part_shot.step")), 24.0, 1e-6);

    // A target that cannot be written names the reason on either path.
    prompts.messages.clear();
    const std::string stl = dir.File("gone/part_shot.stl"), step = dir.File("gone/part_shot.step");
    // The solid path runs first and the mesh path second, so messages 0 and 1 belong to step and
    // stl in that order.
    canvas.ExportShotBody(step);
    canvas.meshToolpath = true;
    canvas.ExportShotBody(stl);
    ASSERT_EQ(prompts.messages.size(), 2u);
    for (const auto& m : prompts.messages) {
        EXPECT_EQ(m.icon, PromptIcon::Error);
        EXPECT_EQ(m.title, "Export Failed");
    }
    EXPECT_EQ(prompts.messages[0].text, "Failed to write: " + step + " (the folder does not exist)");
    EXPECT_EQ(prompts.messages[1].text, "Failed to write: " + stl + " (the folder does not exist)");
}

} // namespace
