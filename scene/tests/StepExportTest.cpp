/*
 * Tests writing a solid to a STEP file, reading it back, and placing a solid by a model matrix.
 * Success is judged by measured volume and bounds, not by comparing file text. Failures must
 * return false with a message, leave an existing file's bytes alone and hand back a null shape.
 * The file tests work in a temporary directory, whose entry count shows whether a write left
 * something extra behind.
 */
#include "scene/StepExport.h"

#include <cmath>
#include <filesystem>
#include <limits>

#include <BRepBndLib.hxx>
#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <Bnd_Box.hxx>
#include <GProp_GProps.hxx>
#include <gp_Pnt.hxx>
#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "geometry/tests/HostileStep.h"
#include "scene/tests/FailingWrite.h"
#include "scene/tests/SceneTempDir.h"

namespace {

TopoDS_Shape Box(double x, double y, double z, double dx, double dy, double dz)
{
    return BRepPrimAPI_MakeBox(gp_Pnt(x, y, z), dx, dy, dz).Shape();
}

// For volume properties the mass is the volume at unit density. It carries a sign that depends on
// the solid's orientation.
double Volume(const TopoDS_Shape& shape)
{
    GProp_GProps props;
    BRepGProp::VolumeProperties(shape, props);
    return props.Mass();
}

TEST(StepExport, AWrittenSolidReadsBackWithTheSameVolume)
{
    SceneTempDir dir;
    const std::string path = dir.File("half_a.step");
    std::string message;
    ASSERT_TRUE(WriteStepFile(Box(-5, 0, -5, 10, 20, 30), path, message)) << message;
    // A single entry means the export itself is there and nothing else from the writing remains.
    EXPECT_EQ(dir.EntryCount(), 1u) << "no temporary file left";
    TopoDS_Shape back;
    ASSERT_TRUE(ReadStepShape(path, back, message)) << message;
    // The tolerance is relative, a millionth of the volume 6000, since coordinates pass through
    // text on the way.
    EXPECT_NEAR(Volume(back), 10.0 * 20.0 * 30.0, 1e-6 * 6000.0);
}

TEST(StepExport, FailuresKeepTheOldFileAndNameThePath)
{
    SceneTempDir dir;
    const std::string old = dir.Write("shot.step", "older export");
    std::string message;
    // A null shape is refused without touching the file already at that path, which the byte
    // comparison below confirms.
    EXPECT_FALSE(WriteStepFile(TopoDS_Shape(), old, message));
    EXPECT_EQ(message, "Failed to write: " + old);
    EXPECT_EQ(ReadFileBytes(old), "older export");
    const std::string missing = dir.File("no/such/folder.step");
    EXPECT_FALSE(WriteStepFile(Box(0, 0, 0, 1, 1, 1), missing, message));
    EXPECT_EQ(message, "Failed to write: " + missing + " (the folder does not exist)");
    // Still the old export alone: the failed write neither created the missing folders nor left a
    // partial file.
    EXPECT_EQ(dir.EntryCount(), 1u);

    const std::string garbage = dir.Write("garbage.step", "this is not a STEP file\n");
    TopoDS_Shape shape;
    EXPECT_FALSE(ReadStepShape(garbage, shape, message));
    EXPECT_EQ(message, "Failed to re-read: " + garbage);
    // A failed read leaves the shape null, so a caller cannot go on with half-read geometry.
    EXPECT_TRUE(shape.IsNull());
    EXPECT_FALSE(ReadStepShape(dir.File("absent.step"), shape, message));
}

TEST(StepExport, AWriteThatRunsOutOfRoomNamesTheReasonAndKeepsTheOldFile)
{
    SceneTempDir dir;
    const std::string old = dir.Write("half_a.step", "older export");
    // A box's STEP text is well over 4 KiB.
    EXPECT_EQ(FailingWrite(dir, [&](std::string& m) { return WriteStepFile(Box(0, 0, 0, 1, 2, 3), old, m); }),
              "Failed to write: " + old + " (the file is larger than the system allows)");
    EXPECT_EQ(ReadFileBytes(old), "older export");
    EXPECT_EQ(dir.EntryCount(), 2u) << "no temporary file left";
}

TEST(StepExport, AReReadThatCrashesTheReaderFailsWithItsText)
{
    SceneTempDir dir;
    const std::string loop = dir.Write("loop.step", SelfReferencingStepText(SelfReferencingStep::OrientedEdge));
    TopoDS_Shape shape;
    std::string message;
    EXPECT_FALSE(ReadStepShape(loop, shape, message));
    // The text matches the one for plain garbage, so callers see one kind of failure however the
    // reader fails.
    EXPECT_EQ(message, "Failed to re-read: " + loop);
    EXPECT_TRUE(shape.IsNull());
}

TEST(StepExport, ModelMatrixPlacesTheSolidWithItsScale)
{
    // Unit box at the origin, scaled 2, turned 90 degrees about y, moved to (10, 0, 0):
    // x in [10, 12] (from z in [-2, 0] turned), y in [0, 2], z in [-2, 0].
    glm::mat4 m = glm::translate(glm::mat4(1.0f), {10, 0, 0});
    m = glm::rotate(m, glm::radians(90.0f), glm::vec3(0, 1, 0));
    m = glm::scale(m, glm::vec3(2.0f));
    TopoDS_Shape placed;
    std::string message;
    ASSERT_TRUE(TransformShapeByMatrix(Box(0, 0, 0, 1, 1, 1), m, placed, message)) << message;
    EXPECT_NEAR(Volume(placed), 8.0, 1e-5);
    Bnd_Box bounds;
    // The two false flags leave out triangulation and shape tolerance, so the box fits the exact
    // geometry closely enough for the 1e-4 checks.
    BRepBndLib::AddOptimal(placed, bounds, Standard_False, Standard_False);
    double x0, y0, z0, x1, y1, z1;
    bounds.Get(x0, y0, z0, x1, y1, z1);
    EXPECT_NEAR(x0, 10, 1e-4);
    EXPECT_NEAR(x1, 12, 1e-4);
    EXPECT_NEAR(y0, 0, 1e-4);
    EXPECT_NEAR(y1, 2, 1e-4);
    EXPECT_NEAR(z0, -2, 1e-4);
    EXPECT_NEAR(z1, 0, 1e-4);

    const glm::mat4 mirror = glm::scale(glm::mat4(1.0f), {-1, 1, 1});
    ASSERT_TRUE(TransformShapeByMatrix(Box(0, 0, 0, 1, 2, 3), mirror, placed, message)) << message;
    // Mirroring can reverse the orientation and with it the sign of the volume, so the size alone
    // is compared.
    EXPECT_NEAR(std::abs(Volume(placed)), 6.0, 1e-5);
}

TEST(StepExport, UnusableMatricesAreRefusedBeforeOpenCascadeSeesThem)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    glm::mat4 withNan(1.0f);
    // glm indexes by column first, so this is the y part of the translation.
    withNan[3][1] = nan;
    struct Case { const char* name; glm::mat4 m; };
    const Case cases[] = {
        {"zero scale", glm::scale(glm::mat4(1.0f), glm::vec3(0.0f))},
        {"non-finite translation", withNan},
        {"non-uniform scale", glm::scale(glm::mat4(1.0f), {1, 2, 1})},
    };
    for (const Case& c : cases) {
        // The output starts as a real box, so finding it null afterwards proves that the refusal
        // cleared it.
        TopoDS_Shape out = Box(0, 0, 0, 1, 1, 1);
        std::string message;
        EXPECT_FALSE(TransformShapeByMatrix(Box(0, 0, 0, 1, 1, 1), c.m, out, message)) << c.name;
        EXPECT_TRUE(out.IsNull()) << c.name;
        EXPECT_FALSE(message.empty()) << c.name;
    }
    TopoDS_Shape out;
    std::string message;
    // A null solid is refused even with a usable matrix.
    EXPECT_FALSE(TransformShapeByMatrix(TopoDS_Shape(), glm::mat4(1.0f), out, message));
}

} // namespace
