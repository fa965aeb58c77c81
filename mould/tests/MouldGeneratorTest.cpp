#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <filesystem>
#include <tuple>

#include <BRepGProp.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeCylinder.hxx>
#include <BRep_Builder.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Shell.hxx>
#include <GProp_GProps.hxx>
#include <glm/geometric.hpp>

#include "geometry/SolidShapes.h"
#include "geometry/MeshBooleans.h"
#include "geometry/StepImport.h"
#include "geometry/tests/OcctTestShapes.h"
#include "geometry/tests/SharedTestData.h"
#include "mould/CheckedBooleans.h"
#include "mould/FeedContacts.h"
#include "mould/SolidBooleans.h"
#include "mould/MouldGenerator.h"
#include "mould/SolidBooleans.h"
#include "MouldTestScenes.h"
#include "scene/BoxFixture.h"
#include "MeshPartScenes.h"
#include "geometry/ShapeTessellation.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

using mouldtest::BoxBody;
using mouldtest::BoxScene;
using mouldtest::MeshBox;
using mouldtest::NoEmbed;
using mouldtest::Volume;

TEST(GenerateMould, BoxFixtureHalvesAndShotMatchClosedForms) {
    BoxScene box;
    MouldScene scene = box.Scene();
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, NoEmbed(), prompts, out), MouldStatus::Generated);

    // Each half 100 x 30 x 100 loses half the part (30 x 5 x 20); the sprue cylinder
    // (r 2, 30 mm inside the top half) goes into A, the cold slug (r 2, 3 mm) into B.
    const double half = 100.0 * 30.0 * 100.0 - 30.0 * 5.0 * 20.0;
    const double a = half - kPi * 4.0 * 30.0;
    const double b = half - kPi * 4.0 * 3.0;
    EXPECT_NEAR(a, 296623.01, 0.01);
    EXPECT_NEAR(b, 296962.30, 0.01);
    ASSERT_TRUE(box.fixtures[0].hasResultShape);
    ASSERT_TRUE(box.fixtures[1].hasResultShape);
    EXPECT_NEAR(Volume(box.fixtures[0].resultShape), a, 0.05);
    EXPECT_NEAR(Volume(box.fixtures[1].resultShape), b, 0.05);
    EXPECT_FALSE(box.fixtures[0].hasResultMesh);
    EXPECT_EQ(out.halfMeshes.size(), 2u);

    // Shot: the part, the sprue with its 0.1 mm overshoot (30.1 mm) and the slug.
    const double shot = 30.0 * 10.0 * 20.0 + kPi * 4.0 * (30.1 + 3.0);
    EXPECT_NEAR(shot, 6415.95, 0.01);
    EXPECT_NEAR(out.shotVolume, shot, 0.05);
    ASSERT_TRUE(out.shotPresent);
    EXPECT_EQ(out.shotFaceIds.size(), out.shotMesh.indices.size() / 3);
    for (int id : out.shotFaceIds) EXPECT_GE(id, 1);
    // No vents, inserts or pins: the cast is the shot.
    ASSERT_TRUE(out.castPresent);
    EXPECT_NEAR(Volume(out.castShape), shot, 0.05);

    ASSERT_FALSE(prompts.boxes.empty());
    EXPECT_EQ(prompts.boxes.back().text, "Mould generated successfully.");
    EXPECT_EQ(prompts.boxes.back().icon, MessageIcon::Information);
    for (const auto& step : prompts.steps) EXPECT_LE(step.first, prompts.maximum);
    EXPECT_EQ(prompts.maximum, (1 + 4) * 2);
    EXPECT_EQ(prompts.steps.back(), std::make_pair(prompts.maximum, std::string("Done.")));
    // The halves are cut side by side; the progress still reads one half after the other.
    const std::vector<std::pair<int, std::string>> expected{
        {0, "Initialising..."},
        {0, "Checking gate / vent embedding..."},
        {0, "Fixture 1: loading source geometry..."},
        {1, "Fixture 1: applying transform..."},
        {2, "Fixture 1: subtracting object 1 of 1..."},
        {3, "Fixture 1: cutting sprue..."},
        {4, "Fixture 2: loading source geometry..."},
        {5, "Fixture 2: applying transform..."},
        {6, "Fixture 2: subtracting object 1 of 1..."},
        {7, "Fixture 2: cutting sprue..."},
        {8, "Checking parting behavior..."},
        {8, "Checking for orphaned mould volumes..."},
        {8, "Fixture 1: tessellating result..."},
        {9, "Fixture 2: tessellating result..."},
        {10, "Done."},
    };
    EXPECT_EQ(prompts.steps, expected);
}

TEST(GenerateMould, DraftedSprueIsAConeAndSlugTakesTheFarRadius) {
    BoxScene box;
    box.sprue.draftAngleDeg = 2.0f;
    MouldScene scene = box.Scene();
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, NoEmbed(), prompts, out), MouldStatus::Generated);
    const double t = std::tan(2.0 * kPi / 180.0);
    const double h = 30.1, r = 2.0, farR = r + t * h;
    // Frustum volume of the part above y = 0, from radius at y = 30 (0.1 in) to farR.
    const double rTop = r + t * 0.1;
    const double cone = kPi * 30.0 / 3.0 * (rTop * rTop + rTop * farR + farR * farR);
    const double slug = kPi * farR * farR * 3.0;
    const double half = 100.0 * 30.0 * 100.0 - 3000.0;
    EXPECT_NEAR(Volume(box.fixtures[0].resultShape), half - cone, 0.05);
    EXPECT_NEAR(Volume(box.fixtures[1].resultShape), half - slug, 0.05);
    const double fullCone = kPi * h / 3.0 * (r * r + r * farR + farR * farR);
    EXPECT_NEAR(out.shotVolume, 6000.0 + fullCone + slug, 0.05);
}

TEST(GenerateMould, SprueVariants) {
    struct Case {
        const char* name;
        bool direct;
        glm::vec3 end;
        double holeA, holeB;
    };
    const double cyl = kPi * 4.0;
    const Case cases[] = {
        // The direct sprue runs on 0.1 mm past its end, as into a part.
        {"direct injection: no slug", true, glm::vec3(0, 0, 0), cyl * 30.0, cyl * 0.1},
        {"zero-length sprue: nothing", false, glm::vec3(0, 30, 0), 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxScene box;
        box.sprue.isDirectInjection = c.direct;
        box.sprue.pathEnd = c.end;
        MouldScene scene = box.Scene();
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        ASSERT_EQ(GenerateMould(scene, NoEmbed(), prompts, out), MouldStatus::Generated);
        EXPECT_NEAR(Volume(box.fixtures[0].resultShape), 297000.0 - c.holeA, 0.05);
        EXPECT_NEAR(Volume(box.fixtures[1].resultShape), 297000.0 - c.holeB, 0.05);
    }
}

TEST(GenerateMould, EjectorPinsCutBothHalvesAndEnterTheCast) {
    BoxScene box;
    PointFeature pin;
    pin.point = glm::vec3(30, 20, -30);
    box.ejectors.push_back(pin);
    MouldScene scene = box.Scene();
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, NoEmbed(), prompts, out), MouldStatus::Generated);
    // Pin r 1.5 from y = 20.1 down 25.2 mm: 20.1 mm in A, 5.1 mm in B.
    const double area = kPi * 1.5 * 1.5;
    const double half = 297000.0;
    EXPECT_NEAR(Volume(box.fixtures[0].resultShape), half - kPi * 4.0 * 30.0 - area * 20.1, 0.05);
    EXPECT_NEAR(Volume(box.fixtures[1].resultShape), half - kPi * 4.0 * 3.0 - area * 5.1, 0.05);
    // The cast pin is 25 mm from the pin point, disjoint from the shot.
    EXPECT_NEAR(Volume(out.castShape), out.shotVolume + area * 25.0, 0.05);
}

TEST(GenerateMould, InsertsAtCutScaleInHalvesFullSizeInShot) {
    BoxScene box;
    SceneInsert insert;
    insert.body = BoxBody(glm::vec3(-2, -2, -2), glm::vec3(2, 2, 2), "insert");
    insert.worldMatrix = glm::mat4(1.0f);
    insert.worldMatrix[3] = glm::vec4(-20, 0, 15, 1);  // inside the part, across y = 0
    box.inserts.push_back(insert);
    MouldScene scene = box.Scene();
    MouldSettings settings = NoEmbed();
    settings.insertCutScale = 0.5f;
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
    // The insert lies inside the part, so the halves do not change; the shot loses the
    // full 4 mm cube and the cast holds the 2 mm cube inside the shot's hole.
    EXPECT_NEAR(out.shotVolume, 6415.95 - 64.0, 0.05);
    EXPECT_NEAR(Volume(out.castShape), 6415.95 - 64.0 + 8.0, 0.05);
    EXPECT_EQ(out.insertMeshes.size(), 1u);
}

TEST(GenerateMould, PreconditionsRefuseAndLeaveOutputs) {
    struct Case {
        bool noFixtures;
        const char* text;
    };
    for (const Case& c : {Case{true, "No fixtures loaded.\n\nChoose one with Fixture > Change Fixture... before generating the mould."}, Case{false, "No imported objects to subtract."}}) {
        BoxScene box;
        if (c.noFixtures)
            box.fixtures.clear();
        else
            box.objects.clear();
        MouldScene scene = box.Scene();
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        out.shotVolume = 42.0;
        out.halfMeshes.resize(1);
        EXPECT_EQ(GenerateMould(scene, NoEmbed(), prompts, out), MouldStatus::Refused);
        ASSERT_EQ(prompts.boxes.size(), 1u);
        EXPECT_EQ(prompts.boxes[0].text, c.text);
        EXPECT_EQ(out.shotVolume, 42.0);
        EXPECT_EQ(out.halfMeshes.size(), 1u);
    }
}

TEST(GenerateMould, UnreadableFixtureLeavesTheOtherHalfComplete) {
    BoxScene box;
    box.fixtures[0].hasShape = false;
    box.fixtures[0].shape.Nullify();
    box.fixtures[0].name = "/nonexistent/top.step";
    box.fixtures[1].resultShape = MakeBoxShape(glm::vec3(0), glm::vec3(1));  // from an earlier run
    box.fixtures[1].hasResultShape = true;
    box.fixtures[0].hasResultShape = true;
    MouldScene scene = box.Scene();
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, NoEmbed(), prompts, out), MouldStatus::Generated);
    EXPECT_FALSE(box.fixtures[0].hasResultShape);
    EXPECT_TRUE(box.fixtures[0].resultShape.IsNull());
    ASSERT_TRUE(box.fixtures[1].hasResultShape);
    EXPECT_NEAR(Volume(box.fixtures[1].resultShape), 297000.0 - kPi * 4.0 * 3.0, 0.05);
    EXPECT_EQ(out.halfMeshes.size(), 1u);
    ASSERT_GE(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(prompts.boxes[0].text, "Failed to re-read fixture: /nonexistent/top.step");
    for (const auto& step : prompts.steps) EXPECT_LE(step.first, prompts.maximum);
}

TEST(GenerateMould, UnreadablePartIsReportedInTheClosingBox) {
    BoxScene box;
    SceneObject lost;
    lost.name = "/nonexistent/part.step";
    box.objects.push_back(lost);
    MouldScene scene = box.Scene();
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, NoEmbed(), prompts, out), MouldStatus::Generated);
    ASSERT_FALSE(prompts.boxes.empty());
    EXPECT_EQ(prompts.boxes.back().icon, MessageIcon::Warning);
    EXPECT_EQ(prompts.boxes.back().text,
              "Mould generated with warnings.\n\nObject 2 could not be re-read: /nonexistent/part.step\n");
}

// A cut that fails never ends in "Mould generated successfully.": the closing box
// lists it per half, and the outputs keep the list for the exports. A half that lacks
// the cavity of a mesh body is a failed mould.
TEST(GenerateMould, FailedCutsAreListedInTheClosingBox) {
    struct Case {
        const char* name;
        bool mesh;
        const char* line;
        MessageIcon icon;
        const char* opening;
    };
    for (const Case& c : {Case{"solid path, inside-out solid", false, "Boolean subtract failed for object 2",
                               MessageIcon::Warning, "Mould generated with warnings.\n\n"},
                          Case{"mesh path, open mesh", true, "Mesh cut failed for object 2: ", MessageIcon::Error,
                               "Mould generation failed: a mould half lacks the cavity of a mesh body.\n\n"}}) {
        SCOPED_TRACE(c.name);
        BoxScene box;
        SceneObject open;
        if (c.mesh) {
            open.kind = 1;
            open.name = "open.stl";
            MakeBoxBodyMesh(glm::vec3(10, -5, -30), glm::vec3(20, 5, -20), open.positions, open.indices);
            open.indices.resize(open.indices.size() - 3);
        } else {
            open.name = "inside-out.step";
            open.shape = BRepPrimAPI_MakeBox(gp_Pnt(10, -5, -30), 10, 10, 10).Solid().Reversed();
            open.hasShape = true;
        }
        box.objects.push_back(open);
        MouldScene scene = box.Scene();
        scene.meshToolpath = c.mesh;
        MouldSettings settings = NoEmbed();
        settings.nearOrphan.enabled = false;
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
        ASSERT_FALSE(prompts.boxes.empty());
        const std::string& closing = prompts.boxes.back().text;
        EXPECT_EQ(prompts.boxes.back().icon, c.icon);
        EXPECT_EQ(closing.rfind(c.opening, 0), 0u) << closing;
        for (const char* half : {"Fixture 1: ", "Fixture 2: "})
            EXPECT_NE(closing.find(std::string(half) + c.line), std::string::npos) << closing;
        ASSERT_EQ(out.missingCuts.size(), 2u);
        EXPECT_EQ(out.missingCuts[0].rfind(std::string("Fixture 1: ") + c.line, 0), 0u) << out.missingCuts[0];
        // The halves are still there, with the part cut.
        EXPECT_EQ(out.halfMeshes.size(), 2u);
    }
}

// The closing box of a run, checked to be a warning (never "successfully").
std::string WarningsOf(const RecordingMouldPrompts& prompts) {
    if (prompts.boxes.empty()) return "";
    const std::string& closing = prompts.boxes.back().text;
    EXPECT_EQ(prompts.boxes.back().icon, MessageIcon::Warning);
    EXPECT_EQ(closing.rfind("Mould generated with warnings.\n\n", 0), 0u) << closing;
    return closing;
}

// The closing box of a run of the box scene, checked to be a warning.
std::string WarningsOfRun(BoxScene& box, const MouldSettings& settings, MouldOutputs& out) {
    MouldScene scene = box.Scene();
    RecordingMouldPrompts prompts;
    EXPECT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
    return WarningsOf(prompts);
}

// A half whose file is gone, whose placement fails or for which the fixture has no
// body is left out by name: one half of two is no finished mould.
TEST(GenerateMould, AHalfLeftOutIsNamedAndTheRunIsNotASuccess) {
    struct Case {
        const char* name;
        const char* line;
    };
    const Case cases[] = {
        {"file gone", "Fixture 1 was left out: it could not be re-read: /nonexistent/top.step."},
        {"placement fails",
         "Fixture 1 was left out: the body's placement is not a rotation with a uniform, non-zero scale."},
        {"no solid", "Fixture 1 was left out: it has no solid to cut."},
        {"no bottom body", "Half B was left out: the fixture has no body for it."},
        {"no top body", "Half A was left out: the fixture has no body for it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxScene box;
        SceneObject& top = box.fixtures[0];
        if (c.name == cases[0].name) {
            top.hasShape = false;
            top.shape.Nullify();
            top.name = "/nonexistent/top.step";
        } else if (c.name == cases[1].name) {
            top.scale = 0.0f;
        } else if (c.name == cases[2].name) {
            top.hasShape = false;
            top.shape.Nullify();
            top.name.clear();
        } else {
            box.fixtures.erase(box.fixtures.begin() + (c.name == cases[3].name ? 1 : 0));
        }
        MouldOutputs out;
        const std::string closing = WarningsOfRun(box, NoEmbed(), out);
        EXPECT_EQ(out.halfMeshes.size(), 1u);
        EXPECT_NE(closing.find(std::string(c.line) + "\n"), std::string::npos) << closing;
        EXPECT_EQ(closing.find("Fixture 2 was left out"), std::string::npos) << closing;
    }
}

// A fixture half whose blank is an open shell (its top face missing) is no closed solid
// after the cuts either: the run names the half and its open edges.
TEST(GenerateMould, AHalfThatIsNoClosedSolidIsNamed) {
    BoxScene box;
    SceneObject& top = box.fixtures[0];
    BRep_Builder builder;
    TopoDS_Shell shell;
    builder.MakeShell(shell);
    int faces = 0;
    for (TopExp_Explorer f(top.shape, TopAbs_FACE); f.More(); f.Next())
        if (++faces != 4) builder.Add(shell, f.Current());  // BRepPrimAPI's box: face 4 is y max
    top.shape = shell;
    MouldOutputs out;
    const std::string closing = WarningsOfRun(box, NoEmbed(), out);
    EXPECT_NE(closing.find("Fixture 1 (half A): the half has 4 open edges: it is no closed solid.\n"),
              std::string::npos)
        << closing;
    EXPECT_EQ(closing.find("Fixture 2 (half B)"), std::string::npos) << closing;
}

// A solid part whose placement fails cuts no cavity: it is named for the halves and
// for the shot.
TEST(GenerateMould, APartThatCannotBePlacedIsNamed) {
    BoxScene box;
    box.objects[0].scale = 0.0f;
    MouldOutputs out;
    const std::string closing = WarningsOfRun(box, NoEmbed(), out);
    EXPECT_EQ(out.halfMeshes.size(), 2u);
    const std::string reason = "the body's placement is not a rotation with a uniform, non-zero scale.";
    EXPECT_NE(closing.find("Object 1 was left out of the halves: " + reason + "\n"), std::string::npos) << closing;
    EXPECT_NE(closing.find("The shot lacks object 1: " + reason), std::string::npos) << closing;
    ASSERT_FALSE(out.missingCuts.empty());
    EXPECT_EQ(out.missingCuts[0], "Object 1 was left out of the halves: " + reason);
}

// A mesh part on the solid path is cut by no one: it is named.
TEST(GenerateMould, AMeshPartOnTheSolidPathIsNamed) {
    BoxScene box;
    box.objects.push_back(MeshBox(glm::vec3(10, -5, -30), glm::vec3(20, 5, -20), "part.stl"));
    MouldSettings settings = NoEmbed();
    settings.nearOrphan.enabled = false;
    MouldOutputs out;
    const std::string closing = WarningsOfRun(box, settings, out);
    EXPECT_NE(closing.find("Object 2 was left out of the halves: it is a mesh, and the halves are cut as solids.\n"),
              std::string::npos)
        << closing;
}

// A pin wider than the block shears half B across; one off the centre bites a corner
// off it, and a thin one at the edge opens its side wall (the same, by the pin's
// overshoot, on the face of half A): the pin is named for both halves.
TEST(GenerateMould, AnEjectorThroughTheSideOfTheBlockIsNamed) {
    struct Case {
        const char* name;
        glm::vec3 point;
        float diameter;
    };
    for (const Case& c : {Case{"wider than the block", glm::vec3(0, 0, 0), 150.0f},
                          Case{"a corner bitten off", glm::vec3(30, 0, -30), 150.0f},
                          Case{"a hole in the side wall", glm::vec3(49, 0, -30), 4.0f}}) {
        SCOPED_TRACE(c.name);
        BoxScene box;
        PointFeature pin;
        pin.point = c.point;
        box.ejectors.push_back(pin);
        MouldSettings settings = NoEmbed();
        settings.ejectorDiameter = c.diameter;
        settings.ejectorLength = 20.0f;
        MouldOutputs out;
        const std::string closing = WarningsOfRun(box, settings, out);
        for (const char* half : {"Fixture 1", "Fixture 2"})
            EXPECT_NE(closing.find(std::string(half) + ": ejector 1 cuts through the block.\n"), std::string::npos)
                << closing;
    }
}

// Pins of the usual size pass through half B's height, one 2 mm clear of two side
// faces: nothing to name.
TEST(GenerateMould, PinsThroughTheHeightOfHalfBAreNotNamed) {
    BoxScene box;
    for (const glm::vec3& point : {glm::vec3(20, 0, -20), glm::vec3(46, 0, -46)}) {
        PointFeature pin;
        pin.point = point;
        box.ejectors.push_back(pin);
    }
    MouldScene scene = box.Scene();
    MouldSettings settings = NoEmbed();
    settings.ejectorDiameter = 4.0f;
    settings.ejectorLength = 40.0f;
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
    EXPECT_EQ(prompts.boxes.back().text, "Mould generated successfully.");
}


// A part that encloses no volume is named before anything is cut and left out; the
// halves and the shot are those of the closed part alone. With the parting check on
// (as the main window starts) the run ends as well.
TEST(GenerateMould, PartWithoutAClosedSolidIsNamedAndLeftOut) {
    BRep_Builder builder;
    TopoDS_Compound shells;
    builder.MakeCompound(shells);
    for (int i = 0; i < 12; ++i) {
        const double x = 10.0 + 6.0 * (i % 6), z = -30.0 + 6.0 * (i / 6);
        builder.Add(shells, OpenBox(gp_Pnt(x, -2, z), gp_Pnt(x + 4, 2, z + 4)));
    }
    struct Case {
        const char* name;
        TopoDS_Shape shape;
        const char* edges;
    };
    for (const Case& c : {Case{"open shell", OpenBox(gp_Pnt(10, -5, -30), gp_Pnt(20, 5, -20)), "4 open edges"},
                          Case{"open shell as a solid", OpenBox(gp_Pnt(10, -5, -30), gp_Pnt(20, 5, -20), true),
                               "4 open edges"},
                          Case{"twelve open shells", shells, "48 open edges"}}) {
        for (const bool check : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (check ? ", parting check on" : ", parting check off"));
            BoxScene box;
            SceneObject open = BoxBody(glm::vec3(10, -5, -30), glm::vec3(20, 5, -20), "open.step");
            open.shape = c.shape;
            box.objects.push_back(open);
            MouldScene scene = box.Scene();
            MouldSettings settings = NoEmbed();
            settings.nearOrphan.enabled = check;
            settings.nearOrphan.minVolume = 0.01;
            RecordingMouldPrompts prompts;
            MouldOutputs out;
            ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
            const std::string line = std::string("Object 2 holds no closed solid (") + c.edges +
                                     "): it is cut from neither half and left out of the shot.";
            ASSERT_GE(prompts.boxes.size(), 2u);
            EXPECT_EQ(prompts.boxes.front().icon, MessageIcon::Warning);
            EXPECT_EQ(prompts.boxes.front().text, line);
            EXPECT_EQ(prompts.boxes.back().text, "Mould generated with warnings.\n\n" + line + "\n");
            EXPECT_EQ(out.missingCuts, std::vector<std::string>{line});
            // As the box scene without the open part: each half less half the part and
            // its share of the sprue, the shot the part, sprue and slug.
            const double half = 100.0 * 30.0 * 100.0 - 30.0 * 5.0 * 20.0;
            ASSERT_TRUE(box.fixtures[0].hasResultShape && box.fixtures[1].hasResultShape);
            EXPECT_NEAR(Volume(box.fixtures[0].resultShape), half - kPi * 4.0 * 30.0, 0.05);
            EXPECT_NEAR(Volume(box.fixtures[1].resultShape), half - kPi * 4.0 * 3.0, 0.05);
            EXPECT_NEAR(out.shotVolume, 6415.95, 0.05);
        }
    }
}

TEST(GenerateMould, NoHalfProducedStops) {
    BoxScene box;
    for (SceneObject& f : box.fixtures) {
        f.hasShape = false;
        f.shape.Nullify();
        f.name = "/nonexistent/half.step";
    }
    MouldScene scene = box.Scene();
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    EXPECT_EQ(GenerateMould(scene, NoEmbed(), prompts, out), MouldStatus::Stopped);
    EXPECT_EQ(prompts.boxes.back().text, "No mould half was produced.");
    EXPECT_FALSE(out.shotPresent);
}

TEST(GenerateMould, TaperedGateSingleSolidAndFrustumBranches) {
    GateFeature gate;
    gate.point.worldPos = glm::vec3(0, 0, 0);
    MakeTwoNodePath(gate.subPath, glm::vec3(0, 0, 0), glm::vec3(10, 0, 0));
    GateSettings g;
    g.radius = 1.5f;
    g.draftAngleDeg = 0.0f;
    g.subRunnerHalfSize = 2.5f;
    // Draft 0: unlimited reach, one cylinder of r 1.5 over 0.1 + 10.
    TaperedGateSolid gs = BuildTaperedGateSolid(gate, g);
    ASSERT_TRUE(gs.plan.valid);
    EXPECT_FALSE(gs.plan.hasSubRunner);
    EXPECT_NEAR(Volume(gs.solid), kPi * 1.5 * 1.5 * 10.1, 1e-3);
    // Draft 5 degrees, sub-runner 1.6: reach W = 0.1 / tan 5 = 1.143 < 10, a frustum.
    g.draftAngleDeg = 5.0f;
    g.subRunnerHalfSize = 1.6f;
    gs = BuildTaperedGateSolid(gate, g);
    ASSERT_TRUE(gs.plan.valid);
    ASSERT_TRUE(gs.plan.hasSubRunner);
    const double t = std::tan(5.0 * kPi / 180.0);
    const double w = 0.1 / t, hgt = w + 0.1, r0 = 1.5 - 0.1 * t;
    EXPECT_NEAR(gs.plan.coneEnd.x, -0.1 + hgt, 1e-4);
    // The frustum stops short of the sub-runner's radius by 0.05 mm (here a quarter of
    // its length comes first), and the sub-runner starts that far again further back.
    const double back = std::min(0.05 / t, 0.25 * hgt), r1 = 1.6 - back * t, h1 = hgt - back;
    EXPECT_NEAR(Volume(gs.solid), kPi * h1 / 3.0 * (r0 * r0 + r0 * r1 + r1 * r1), 1e-3);
    EXPECT_NEAR(gs.subStart.x, -0.1 + hgt - 2 * back, 1e-4);
    // Draft 1 degree with the card's sizes: the cone grows from 1.5 to 2.5 over 57.3 mm.
    MakeTwoNodePath(gate.subPath, glm::vec3(0, 0, 0), glm::vec3(70, 0, 0));
    g.draftAngleDeg = 1.0f;
    g.subRunnerHalfSize = 2.5f;
    gs = BuildTaperedGateSolid(gate, g);
    ASSERT_TRUE(gs.plan.hasSubRunner);
    const double t1 = std::tan(kPi / 180.0), len1 = 1.0 / t1 + 0.1, base1 = 1.5 - 0.1 * t1;
    EXPECT_NEAR(gs.plan.coneEnd.x, 1.0 / t1, 1e-3);
    EXPECT_NEAR(gs.subStart.x, -0.1 + len1 - 2 * 0.05 / t1, 1e-3);
    const double h2 = len1 - 0.05 / t1;
    EXPECT_NEAR(Volume(gs.solid), kPi * h2 / 3.0 * (base1 * base1 + base1 * 2.45 + 2.45 * 2.45), 1e-2);
}

// Which half each feed feature enters: volume removed from A and B beyond the bare run.
TEST(GenerateMould, FeaturesEnterTheirHalves) {
    struct Case {
        const char* name;
        RunnerProfileType profile;
        FeatureCutSide side;
        bool partingPoint;
        bool ejector;
        bool intoA, intoB;
    };
    const Case cases[] = {
        {"round runner: both halves", RunnerProfileType::Round, FeatureCutSide::SideB, true, false, true, true},
        {"trapezoidal side A: A only", RunnerProfileType::Trapezoidal, FeatureCutSide::SideA, true, false, true,
         false},
        {"trapezoidal side B: B only", RunnerProfileType::Trapezoidal, FeatureCutSide::SideB, true, false, false,
         true},
        {"no parting point: no runner", RunnerProfileType::Round, FeatureCutSide::SideB, false, false, false, false},
        {"ejector pin: both halves", RunnerProfileType::Round, FeatureCutSide::SideB, false, true, true, true},
    };
    auto run = [](BoxScene& box, const MouldSettings& settings, double& a, double& b) {
        MouldScene scene = box.Scene();
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
        a = Volume(box.fixtures[0].resultShape);
        b = Volume(box.fixtures[1].resultShape);
        for (const auto& step : prompts.steps) EXPECT_LE(step.first, prompts.maximum);
    };
    BoxScene bare;
    double a0 = 0, b0 = 0;
    run(bare, NoEmbed(), a0, b0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxScene box;
        box.sprue.hasPartingPoint = c.partingPoint;
        box.sprue.partingPos = glm::vec3(0, 0, 0);
        if (c.ejector) {
            PointFeature pin;
            pin.point = glm::vec3(30, 10, -30);
            box.ejectors.push_back(pin);
        } else {
            RunnerFeature runner;
            runner.point = glm::vec3(30, 0, -30);
            MakeTwoNodePath(runner.path, glm::vec3(0, 0, 0), runner.point);
            box.runners.push_back(runner);
        }
        MouldSettings settings = NoEmbed();
        settings.runnerProfile.type = c.profile;
        settings.runnerProfile.side = c.side;
        double a = 0, b = 0;
        run(box, settings, a, b);
        EXPECT_EQ(a0 - a > 1.0, c.intoA) << a0 - a;
        EXPECT_EQ(b0 - b > 1.0, c.intoB) << b0 - b;
        EXPECT_GT(a0 - a, -1e-3);
        EXPECT_GT(b0 - b, -1e-3);
    }
}

double MeshHalfVolume(const SceneObject& fixture) {
    IndexedMesh m;
    m.vertices = fixture.resultMesh.positions;
    m.indices.clear();
    // The result mesh's positions are the unsplit vertices; rebuild triangles from the render array.
    const std::vector<float>& v = fixture.resultMesh.vertexData;
    for (size_t k = 0; k < fixture.resultMesh.indices.size(); ++k) m.indices.push_back(uint32_t(k));
    m.vertices.clear();
    for (uint32_t idx : fixture.resultMesh.indices) {
        m.vertices.push_back(v[idx * 6 + 0]);
        m.vertices.push_back(v[idx * 6 + 1]);
        m.vertices.push_back(v[idx * 6 + 2]);
    }
    return MeshVolume(m);
}

MouldSettings MeshSettings() {
    MouldSettings s = NoEmbed();
    s.nearOrphan.enabled = false;
    return s;
}

// An inscribed polygon whose sagitta is at most d loses at most 2/3 d of area per unit
// of perimeter: the most a tessellated cylinder of radius r and length h lacks.
double CylinderChordLoss(double r, double h, double d) { return 2.0 / 3.0 * d * 2.0 * kPi * r * h; }

TEST(GenerateMouldMeshPath, MeshPartAgreesWithTheSolidPath) {
    BoxScene box;
    box.objects[0] = MeshBox(glm::vec3(-35, -5, 5), glm::vec3(-5, 5, 25), "part.stl");
    MouldScene scene = box.Scene();
    scene.meshToolpath = true;
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, MeshSettings(), prompts, out), MouldStatus::Generated);
    for (const auto& b : prompts.boxes) EXPECT_EQ(b.text.find("Mesh cut failed"), std::string::npos) << b.text;
    ASSERT_EQ(out.halfMeshes.size(), 2u);
    ASSERT_TRUE(box.fixtures[0].hasResultMesh);
    ASSERT_TRUE(box.fixtures[1].hasResultMesh);
    // The cylinders are tessellated at 0.05 mm: holes come out smaller, never larger.
    const double lossA = CylinderChordLoss(2.0, 30.0, 0.05), lossB = CylinderChordLoss(2.0, 3.0, 0.05);
    const double a = MeshHalfVolume(box.fixtures[0]), b = MeshHalfVolume(box.fixtures[1]);
    EXPECT_GT(a, 296623.01 - 0.01);
    EXPECT_LT(a, 296623.01 + lossA);
    EXPECT_GT(b, 296962.30 - 0.01);
    EXPECT_LT(b, 296962.30 + lossB);
    EXPECT_TRUE(out.shotShape.IsNull());
    EXPECT_TRUE(out.castShape.IsNull());
    EXPECT_TRUE(out.shotFaceIds.empty());
    ASSERT_TRUE(out.shotPresent);
    EXPECT_LT(out.shotVolume, 6415.95 + 0.01);
    EXPECT_GT(out.shotVolume, 6415.95 - CylinderChordLoss(2.0, 33.1, 0.05));
    EXPECT_TRUE(out.castPresent);
    EXPECT_EQ(prompts.boxes.back().text, "Mould generated successfully.");
}

// The progress dialog hides itself at its maximum: until "Done." every step stays
// below it, on both paths, with the parting check, and when a half fails to load.
TEST(GenerateMould, ProgressStaysBelowItsMaximumUntilDone) {
    struct Case {
        const char* name;
        bool mesh;
        bool partingCheck;
        bool unreadableHalf;
    };
    for (const Case& c : {Case{"solid path", false, true, false}, Case{"mesh path", true, false, false},
                          Case{"mesh path with the parting check", true, true, false},
                          Case{"a half that cannot be read", false, true, true}}) {
        SCOPED_TRACE(c.name);
        BoxScene box;
        if (c.mesh) box.objects[0] = MeshBox(glm::vec3(-35, -5, 5), glm::vec3(-5, 5, 25), "part.stl");
        if (c.unreadableHalf) {
            box.fixtures[0].hasShape = false;
            box.fixtures[0].shape.Nullify();
            box.fixtures[0].name = "/nonexistent/top.step";
        }
        MouldScene scene = box.Scene();
        scene.meshToolpath = c.mesh;
        MouldSettings settings = NoEmbed();
        settings.nearOrphan.enabled = c.partingCheck;
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
        ASSERT_FALSE(prompts.steps.empty());
        EXPECT_EQ(prompts.steps.back(), std::make_pair(prompts.maximum, std::string("Done.")));
        for (size_t k = 0; k + 1 < prompts.steps.size(); ++k)
            EXPECT_LT(prompts.steps[k].first, prompts.maximum) << prompts.steps[k].second;
    }
}

TEST(GenerateMouldMeshPath, OpenMeshBodyFailsItsCut) {
    BoxScene box;
    SceneObject open = MeshBox(glm::vec3(10, -5, -30), glm::vec3(20, 5, -20), "open.stl");
    open.indices.resize(open.indices.size() - 3);
    box.objects.push_back(open);
    MouldScene scene = box.Scene();
    scene.meshToolpath = true;
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, MeshSettings(), prompts, out), MouldStatus::Generated);
    int failures = 0;
    for (const auto& b : prompts.boxes)
        if (b.text.rfind("Mesh cut failed for object 2:\n", 0) == 0) {
            ++failures;
            EXPECT_GT(b.text.size(), std::string("Mesh cut failed for object 2:\n").size());
        }
    EXPECT_EQ(failures, 2);  // once per half
    EXPECT_EQ(out.halfMeshes.size(), 2u);
}

TEST(GenerateMouldMeshPath, BodyEnclosingAHalfDropsIt) {
    BoxScene box;
    box.objects.push_back(MeshBox(glm::vec3(-60, -1, -60), glm::vec3(60, 40, 60), "cover.stl"));
    MouldScene scene = box.Scene();
    scene.meshToolpath = true;
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, MeshSettings(), prompts, out), MouldStatus::Generated);
    EXPECT_EQ(out.halfMeshes.size(), 1u);
    EXPECT_FALSE(box.fixtures[0].hasResultMesh);
    EXPECT_TRUE(box.fixtures[1].hasResultMesh);
    for (const auto& b : prompts.boxes) EXPECT_EQ(b.text.find("Mesh cut failed"), std::string::npos) << b.text;
    // The half is named, and one half of two is no success.
    const std::string closing = WarningsOf(prompts);
    EXPECT_NE(closing.find("Fixture 1 was left out: the bodies took up the whole half.\n"), std::string::npos)
        << closing;
}


// A part wholly inside half A leaves a closed cavity: its wall is neither an orphan
// to delete (the cavity would go without a word) nor a separate solid.
TEST(GenerateMouldMeshPath, AnEnclosedCavityIsNoSeparatePiece) {
    BoxScene box;
    box.objects[0] = MeshBox(glm::vec3(-35, 5, 5), glm::vec3(-5, 15, 25), "part.stl");
    MouldScene scene = box.Scene();
    scene.meshToolpath = true;
    struct Counting : RecordingMouldPrompts {
        int asked = 0;
        OrphanAnswer AskOrphans(int n, CheckVariant v) override {
            ++asked;
            return RecordingMouldPrompts::AskOrphans(n, v);
        }
    } prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, MeshSettings(), prompts, out), MouldStatus::Generated);
    for (const auto& b : prompts.boxes) EXPECT_EQ(b.text.find("separate solids"), std::string::npos) << b.text;
    ASSERT_TRUE(box.fixtures[0].hasResultMesh);
    EXPECT_EQ(prompts.asked, 0);
    // The half 100 x 30 x 100 less the part 30 x 10 x 20 and the sprue (r 2, 30 mm).
    const double a = MeshHalfVolume(box.fixtures[0]);
    EXPECT_LT(a, 300000.0 - 6000.0);
    EXPECT_GT(a, 300000.0 - 6000.0 - kPi * 4.0 * 30.0 - 1.0);
}

// A part with a sealed void leaves a core of mould material inside it, an orphan in each
// half. Deleted on the user's word, it is no material lost in silence: the volumes
// still add up, and the run ends successfully on both paths.
TEST(GenerateMould, DeletedOrphansKeepTheBalance) {
    for (bool mesh : {false, true}) {
        SCOPED_TRACE(mesh ? "mesh path" : "solid path");
        BoxScene box;
        const glm::vec3 lo(-35, -5, 5), hi(-5, 5, 25), vlo(-30, -3, 10), vhi(-10, 3, 20);
        SceneObject& part = box.objects[0];
        IndexedMesh outer = MakeBoxMeshIndexed(lo, hi), inner = MakeBoxMeshIndexed(vlo, vhi);
        const uint32_t base = uint32_t(outer.vertices.size() / 3);
        outer.vertices.insert(outer.vertices.end(), inner.vertices.begin(), inner.vertices.end());
        for (size_t t = 0; t < inner.indices.size(); t += 3)  // the void's walls face inwards
            outer.indices.insert(outer.indices.end(),
                                 {base + inner.indices[t], base + inner.indices[t + 2], base + inner.indices[t + 1]});
        part.positions = outer.vertices;
        part.indices = outer.indices;
        if (mesh) {
            part.kind = 1;
            part.hasShape = false;
            part.shape.Nullify();
        } else {
            TopoDS_Shape hollow;
            ASSERT_TRUE(BooleanCut(MakeBoxShape(lo, hi), MakeBoxShape(vlo, vhi), hollow, 0.0));
            part.shape = hollow;
        }
        MouldScene scene = box.Scene();
        scene.meshToolpath = mesh;
        MouldSettings settings = NoEmbed();
        settings.nearOrphan.enabled = false;
        struct Counting : RecordingMouldPrompts {
            int asked = 0;
            OrphanAnswer AskOrphans(int n, CheckVariant v) override {
                ++asked;
                return RecordingMouldPrompts::AskOrphans(n, v);
            }
        } prompts;
        MouldOutputs out;
        ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
        EXPECT_GE(prompts.asked, 1);
        ASSERT_FALSE(prompts.boxes.empty());
        EXPECT_EQ(prompts.boxes.back().text, "Mould generated successfully.");
    }
}

// Round runners with their cold plugs and tapered gates, on both paths: the mesh path
// must cut the STL part from halves whose feed cuts weld into closed solids.
TEST(GenerateMouldMeshPath, FeedSystemHalvesStayClosedSolids) {
    auto build = [](BoxScene& box) {
        box.sprue.pathStart = {0, 30, -30};
        box.sprue.pathEnd = {0, 0, -30};
        box.sprue.hasPartingPoint = true;
        box.sprue.partingPos = {0, 0, -30};
        box.sprue.draftAngleDeg = 1.0f;
        for (float x : {-15.0f, 15.0f}) {
            RunnerFeature runner;
            runner.point = {x, 0, -21};
            MakeTwoNodePath(runner.path, box.sprue.partingPos, runner.point);
            box.runners.push_back(runner);
            GateFeature gate;
            gate.point.worldPos = {x, 0, -15};
            MakeTwoNodePath(gate.subPath, gate.point.worldPos, runner.point);
            box.gates.push_back(gate);
        }
    };
    BoxScene solid;
    build(solid);
    MouldScene solidScene = solid.Scene();
    RecordingMouldPrompts solidPrompts;
    MouldOutputs solidOut;
    ASSERT_EQ(GenerateMould(solidScene, MeshSettings(), solidPrompts, solidOut), MouldStatus::Generated);

    BoxScene mesh;
    build(mesh);
    mesh.objects[0] = MeshBox(glm::vec3(-35, -5, 5), glm::vec3(-5, 5, 25), "part.stl");
    MouldScene meshScene = mesh.Scene();
    meshScene.meshToolpath = true;
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(meshScene, MeshSettings(), prompts, out), MouldStatus::Generated);
    for (const auto& b : prompts.boxes) EXPECT_EQ(b.text.find("Mesh cut failed"), std::string::npos) << b.text;
    ASSERT_TRUE(mesh.fixtures[0].hasResultMesh);
    ASSERT_TRUE(mesh.fixtures[1].hasResultMesh);
    // The part takes 3000 mm³ from each half; the feed's tessellation differs by far less.
    for (int h = 0; h < 2; ++h)
        EXPECT_NEAR(MeshHalfVolume(mesh.fixtures[size_t(h)]), Volume(solid.fixtures[size_t(h)].resultShape), 20.0) << h;
    EXPECT_NEAR(out.shotVolume, solidOut.shotVolume, 20.0);
}

// A sprue drafted 1 deg (narrow end up, pulled along +y) meshes into facets that all
// lean outward with it: none may read a back-draft, at its top ring least of all.
TEST(GenerateMouldMeshPath, DraftedSprueFacetsAllLeanWithTheDraft) {
    struct Case {
        const char* name;
        float draft;
        bool mesh;
        bool feed;
    };
    for (const Case& c : {Case{"1 deg, solid part", 1.0f, false, false}, Case{"1 deg, mesh part", 1.0f, true, false},
                          Case{"0.2 deg, solid part", 0.2f, false, false}, Case{"3 deg, solid part", 3.0f, false, false},
                          Case{"1 deg, runners and gates", 1.0f, false, true}}) {
        SCOPED_TRACE(c.name);
        BoxScene box;
        box.sprue.pathStart = {0, 30, -30};
        box.sprue.pathEnd = {0, 0, -30};
        box.sprue.hasPartingPoint = true;
        box.sprue.partingPos = {0, 0, -30};
        box.sprue.draftAngleDeg = c.draft;
        if (c.mesh) box.objects[0] = MeshBox(glm::vec3(-35, -5, 5), glm::vec3(-5, 5, 25), "part.stl");
        for (float x : {-15.0f, 15.0f}) {
            if (!c.feed) break;
            RunnerFeature runner;
            runner.point = {x, 0, -21};
            MakeTwoNodePath(runner.path, box.sprue.partingPos, runner.point);
            box.runners.push_back(runner);
            GateFeature gate;
            gate.point.worldPos = {x, 0, -15};
            MakeTwoNodePath(gate.subPath, gate.point.worldPos, runner.point);
            box.gates.push_back(gate);
        }
        MouldScene scene = box.Scene();
        scene.meshToolpath = true;
        IndexedMesh shot;
        double volume = 0.0;
        ASSERT_TRUE(BuildShotMesh(scene, MeshSettings(), shot, volume));
        EXPECT_TRUE(CheckWatertight(shot).ok);
        if (!c.feed) {
            // Part box, sprue frustum over 30.1 mm, slug of 3 mm at the far radius; an
            // inscribed polygon with chords at most 0.05 mm deep keeps over (1 - 0.05/R)^2 of the disc.
            const double r0 = 2.0, r1 = 2.0 + std::tan(c.draft * kPi / 180.0) * 30.1;
            const double cone = kPi / 3.0 * 30.1 * (r0 * r0 + r0 * r1 + r1 * r1), slug = kPi * r1 * r1 * 3.0;
            const double keep = (1.0 - 0.05 / r1) * (1.0 - 0.05 / r1);
            EXPECT_LT(volume, 6000.0 + cone + slug + 1e-3);
            EXPECT_GT(volume, 6000.0 + keep * (cone + slug));
        }
        int sideFacets = 0;
        double minLean = 90.0;
        const std::vector<float>& v = shot.vertices;
        for (size_t t = 0; t + 2 < shot.indices.size(); t += 3) {
            glm::dvec3 p[3];
            for (int k = 0; k < 3; ++k) {
                const uint32_t i = shot.indices[t + size_t(k)];
                p[k] = glm::dvec3(v[i * 3], v[i * 3 + 1], v[i * 3 + 2]);
            }
            const glm::dvec3 centre = (p[0] + p[1] + p[2]) / 3.0;
            // Side wall of the sprue only: above the slug, within its far radius of the axis.
            if (centre.y < 1.0 || std::hypot(centre.x, centre.z + 30.0) > 3.5) continue;
            const glm::dvec3 cr = glm::cross(p[1] - p[0], p[2] - p[0]);
            const double len = glm::length(cr);
            if (len < 1e-12) continue;
            const glm::dvec3 n = cr / len;
            if (std::abs(n.y) > 0.5) continue;  // the top cap
            ++sideFacets;
            // Lean against the pull: the angle by which the outward normal rises above horizontal.
            minLean = std::min(minLean, std::asin(std::clamp(n.y, -1.0, 1.0)) / kPi * 180.0);
        }
        EXPECT_GT(sideFacets, 20);
        EXPECT_GT(minLean, 0.0) << "a facet leans " << minLean << " deg on a sprue drafted " << c.draft << " deg";
    }
}

// The top half's sprue hole on the mesh path: narrow end up, so every facet of its wall
// faces down into the opening it is pulled off.
TEST(GenerateMouldMeshPath, DraftedSprueHoleWallsFaceDownInTheTopHalf) {
    BoxScene box;
    box.sprue.pathStart = {0, 30, -30};
    box.sprue.pathEnd = {0, 0, -30};
    box.sprue.draftAngleDeg = 1.0f;
    box.objects[0] = MeshBox(glm::vec3(-35, -5, 5), glm::vec3(-5, 5, 25), "part.stl");
    MouldScene scene = box.Scene();
    scene.meshToolpath = true;
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, MeshSettings(), prompts, out), MouldStatus::Generated);
    ASSERT_TRUE(box.fixtures[0].hasResultMesh);
    const TriMesh& m = box.fixtures[0].resultMesh;
    int wall = 0;
    double maxRise = -1.0;
    for (size_t t = 0; t + 2 < m.indices.size(); t += 3) {
        glm::dvec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t i = m.indices[t + size_t(k)];
            p[k] = glm::dvec3(m.vertexData[i * 6], m.vertexData[i * 6 + 1], m.vertexData[i * 6 + 2]);
        }
        const glm::dvec3 centre = (p[0] + p[1] + p[2]) / 3.0;
        if (std::hypot(centre.x, centre.z + 30.0) > 3.0) continue;
        const glm::dvec3 cr = glm::cross(p[1] - p[0], p[2] - p[0]);
        if (glm::length(cr) < 1e-12) continue;
        const glm::dvec3 n = glm::normalize(cr);
        if (std::abs(n.y) > 0.5) continue;
        ++wall;
        maxRise = std::max(maxRise, n.y);
    }
    EXPECT_GT(wall, 20);
    EXPECT_LT(maxRise, 0.0) << "a hole wall facet faces up by " << std::asin(maxRise) / kPi * 180.0 << " deg";
}

}  // namespace

// The lever of the shared test data turned a quarter about x, as the Rotate tool leaves it: its
// flat face lands on the parting plane y = 0 and the whole part in the lower half. The lower
// half's cut is the cavity, the part's own volume; the upper half keeps its volume.
TEST(GenerateMould, APartTurnedOntoThePartingPlaneCutsItsHalf) {
    const std::filesystem::path file = SharedTestData() / "bm2_ec_lever-A.stp";
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "bm2_ec_lever-A.stp is not in the shared test data (../shared/testdata or PLENVOX_SHARED_TESTDATA)";
    const ImportResult step = LoadStep(file, 0.05, 0.5);
    ASSERT_TRUE(step.hasShape);
    SceneObject body;
    body.shape = step.shape;
    body.hasShape = true;
    body.pitchDeg = 90.0f;
    bool readFailed = false;
    const TopoDS_Shape placed = PlaceBodySolid(body, readFailed);
    ASSERT_FALSE(placed.IsNull());
    const double part = SolidVolume(step.shape);
    ASSERT_GT(part, 1.0e6);
    // The part spans x 0..235, y -86..0, z 0..250 once turned.
    const TopoDS_Shape lower = BRepPrimAPI_MakeBox(gp_Pnt(-10, -96, -10), gp_Pnt(245, 0, 260)).Shape();
    const TopoDS_Shape upper = BRepPrimAPI_MakeBox(gp_Pnt(-10, 0, -10), gp_Pnt(245, 10, 260)).Shape();
    for (const auto& [name, half, cavity] : {std::tuple{"lower", lower, part}, std::tuple{"upper", upper, 0.0}}) {
        SCOPED_TRACE(name);
        const double before = SolidVolume(half);
        TopoDS_Shape out;
        double volume = -1.0;
        ASSERT_TRUE(CheckedCut(half, placed, out, volume, 0.0));
        EXPECT_NEAR(SolidVolume(out), before - cavity, 1e-4 * before);
    }
}

namespace {

// A bar along z, 30 long, centred on the origin: an exact cylinder of radius 8 as a
// STEP import gives it, or an 8-sided prism with a ridge on top (corners at radius 8,
// one at (0, 8)) as an STL gives it.
SceneObject LyingCylinder(bool mesh) {
    SceneObject body;
    body.name = mesh ? "bar.stl" : "bar";
    const int n = 8;
    for (float z : {-15.0f, 15.0f})
        for (int i = 0; i < n; ++i) {
            const double a = kPi / 2 + 2 * kPi * i / n;
            body.positions.insert(body.positions.end(), {float(8 * std::cos(a)), float(8 * std::sin(a)), z});
        }
    for (uint32_t i = 0; i < uint32_t(n); ++i) {
        const uint32_t j = (i + 1) % n;
        body.indices.insert(body.indices.end(), {i, n + j, j, i, n + i, n + j});
    }
    for (uint32_t i = 1; i + 1 < uint32_t(n); ++i) {
        body.indices.insert(body.indices.end(), {0, i, i + 1});
        body.indices.insert(body.indices.end(), {n, n + i + 1, n + i});
    }
    if (mesh) {
        body.kind = 1;
        return body;
    }
    body.shape = BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, 0, -15), gp_Dir(0, 0, 1)), 8.0, 30.0).Shape();
    body.hasShape = true;
    return body;
}

// The box scene with the bar as its part and a direct sprue from the top of the
// block down onto the bar's top line (0, 8, 0): the sprue's end is tangent to it.
BoxScene SprueOntoTheBar(bool mesh) {
    BoxScene box;
    box.objects[0] = LyingCylinder(mesh);
    box.sprue.pathEnd = glm::vec3(0, 8, 0);
    box.sprue.isDirectInjection = true;
    box.sprue.coldSlugDepth = 0.0f;
    return box;
}

}  // namespace

// A direct sprue whose end is tangent to a cylinder runs on into it, as gates do: the
// shot is one solid with no line of contact, and the run ends successfully.
TEST(GenerateMould, DirectSprueTangentToACylinderEntersIt) {
    BoxScene box = SprueOntoTheBar(false);
    MouldScene scene = box.Scene();
    std::vector<std::string> lost;
    TopoDS_Shape shot;
    ASSERT_TRUE(BuildShotBody(scene, NoEmbed(), shot, nullptr, &lost));
    EXPECT_TRUE(lost.empty()) << lost.front();
    EXPECT_TRUE(SolidContactPoints(shot).empty());
    std::vector<TopoDS_Shape> solids;
    CollectSolids(shot, solids);
    EXPECT_EQ(solids.size(), 1u);
    // Bar, sprue r 2 from y = 30.1 to the bar's top, and the sprue's 0.1 mm run-on
    // below y = 8 where it lies outside the bar (a sum over a fine grid of the disc).
    double sliver = 0.0;
    const int cells = 800;
    const double step = 4.0 / cells;
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            const double x = -2 + (i + 0.5) * step, z = -2 + (j + 0.5) * step;
            if (x * x + z * z > 4.0) continue;
            sliver += (8.0 - std::max(7.9, std::sqrt(64.0 - x * x))) * step * step;
        }
    EXPECT_NEAR(Volume(shot), kPi * 64 * 30 + kPi * 4 * (30.1 - 8) + sliver, 0.01);
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, NoEmbed(), prompts, out), MouldStatus::Generated);
    EXPECT_EQ(prompts.boxes.back().text, "Mould generated successfully.");
}

// The same on the mesh path, the sprue's end on the ridge of a faceted bar; and a
// sprue that is not marked direct (so it stops on the bar's surface) is named. On the
// mesh path that shot is the sprue and the bar side by side, touching along the ridge.
TEST(GenerateMouldMeshPath, DirectSprueOntoARidgeEntersItAndALineContactIsNamed) {
    struct Case {
        const char* name;
        bool mesh;
        bool direct;
        const char* named;  // a shot warning it must give, or none at all
        size_t solids;      // of the mesh shot
    };
    const Case cases[] = {
        {"direct sprue onto the ridge", true, true, nullptr, 1},
        {"sprue stopping on the cylinder", false, false,
         "The sprue meets object 1 only along a line or at a point: melt cannot pass there.", 0},
        {"sprue stopping on the ridge", true, false,
         "The sprue meets object 1 only along a line or at a point: melt cannot pass there.", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoxScene box = SprueOntoTheBar(c.mesh);
        box.sprue.isDirectInjection = c.direct;
        MouldScene scene = box.Scene();
        scene.meshToolpath = c.mesh;
        std::vector<std::string> lost;
        if (c.mesh) {
            IndexedMesh shot;
            double volume = 0.0;
            ASSERT_TRUE(BuildShotMesh(scene, MeshSettings(), shot, volume, &lost));
            std::vector<IndexedMesh> pieces;
            std::string msg;
            ASSERT_TRUE(SplitMeshComponents(shot, pieces, msg));
            EXPECT_EQ(pieces.size(), c.solids);
            EXPECT_TRUE(CheckWatertight(shot).ok);
            if (!c.direct) {
                // Octagon of circumradius 8, 30 long, beside the sprue: r 2 from y = 30.1 to 8
                // as the kernel tessellates it, so within its facets' shortfall.
                const double bar = 4 * 64 * std::sin(kPi / 4) * 30, sprue = kPi * 4 * 22.1;
                EXPECT_LT(volume, bar + sprue + 1e-6);
                EXPECT_GT(volume, bar + 0.97 * sprue);
                // The halves are cut around it (each wedge beside the ridge keeps its own
                // copy of the line), and the run names the contact.
                RecordingMouldPrompts prompts;
                MouldOutputs out;
                ASSERT_EQ(GenerateMould(scene, MeshSettings(), prompts, out), MouldStatus::Generated);
                const std::string& last = prompts.boxes.back().text;
                EXPECT_EQ(last.rfind("Mould generated with warnings.", 0), 0u) << last;
                EXPECT_NE(last.find(c.named), std::string::npos) << last;
            }
        } else {
            TopoDS_Shape shot;
            ASSERT_TRUE(BuildShotBody(scene, NoEmbed(), shot, nullptr, &lost));
        }
        if (c.named) {
            EXPECT_NE(std::find(lost.begin(), lost.end(), c.named), lost.end()) << (lost.empty() ? "" : lost.front());
        } else {
            EXPECT_TRUE(lost.empty()) << lost.front();
        }
    }
}
// A disk part on the parting plane fed from the side by a radial sprue with draft whose
// end stops 0.02 mm inside the rim, and a gate on the far side of the rim with its
// sub-runner back to the sprue's end (a layout of a seeded sweep). The exact cut of the
// sprue leaves the lower half as two solids with edges off two faces; cut again with
// the tools' small fuzzy value it is one sound solid.
TEST(GenerateMould, RadialSprueStoppingJustInsideADiskRimCutsBothHalves) {
    SceneObject disk;
    disk.name = "disk";
    disk.shape = BRepPrimAPI_MakeCylinder(gp_Ax2(gp_Pnt(0, -3, 0), gp_Dir(0, 1, 0)), 20, 6).Shape();
    disk.hasShape = true;
    AppendShapeTriangles(disk.shape, 0.05, 0.5, disk.positions, disk.indices);
    mouldtest::MeshPartScene s;
    s.objects.push_back(disk);
    s.FitBox(glm::vec3(25.0f, 10.0f, 25.0f));
    s.PerimeterSprue(-9.20746708f, s.box.bottomMin.z);
    ASSERT_NEAR(s.sprue.pathEnd.z, -17.7308674f, 1e-4f);
    s.sprue.radius = 1.97887158f;
    s.sprue.draftAngleDeg = 1.42988181f;
    s.sprue.coldSlugDepth = 0.517792881f;
    s.Gate(glm::vec3(-19.995945f, 0.0f, 0.402735531f), glm::vec3(-0.999797285f, 0.0f, 0.0201367773f), s.sprue.pathEnd);
    MouldScene scene = s.Scene();
    scene.meshToolpath = false;
    MouldSettings settings;
    settings.nearOrphan.enabled = false;
    RecordingMouldPrompts prompts;
    MouldOutputs out;
    ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
    for (const auto& b : prompts.boxes) EXPECT_EQ(b.text.find("cut failed"), std::string::npos) << b.text;
    for (const SceneObject& f : s.fixtures) {
        SCOPED_TRACE(f.name);
        ASSERT_TRUE(f.hasResultShape);
        const SolidSoundness sound = InspectSolids(f.resultShape);
        EXPECT_TRUE(sound.Sound());
        EXPECT_EQ(sound.solids, 1);
    }
}

// Seeded random feed layouts on the solid path, or with PLENVOX_FEED_SWEEP_MESH set on
// the mesh path (a long sweep: set PLENVOX_FEED_SWEEP to the number of layouts,
// PLENVOX_FEED_SWEEP_SEED to the seed).
// Parts: a disk on the parting plane, a disk smaller than most sprues, a disk standing
// across it; a radial sprue from any side with random radius, draft and cold slug, a
// runner near its axis or at any angle, 2 to 32 mm long, and a gate on the part. No
// feed cut may fail and the shot may lack no part; the messages are counted.
TEST(GenerateMouldSweep, FeedLayouts) {
    const char* count = std::getenv("PLENVOX_FEED_SWEEP");
    if (!count) GTEST_SKIP() << "a long sweep: set PLENVOX_FEED_SWEEP to the number of layouts";
    const char* seed = std::getenv("PLENVOX_FEED_SWEEP_SEED");
    std::mt19937 draw{seed ? unsigned(std::atoi(seed)) : 7u};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::map<std::string, int> counts;
    const int total = std::atoi(count);
    for (int l = 0; l < total; ++l) {
        const int kind = int(3 * unit(draw)) % 3;
        SceneObject part;
        part.name = "part";
        const float rim = kind == 1 ? 1.5f : 20.0f;
        const gp_Ax2 axis = kind == 2 ? gp_Ax2(gp_Pnt(0, -10, 0), gp_Dir(0, 0, 1))
                                      : gp_Ax2(gp_Pnt(0, kind == 1 ? -1 : -3, 0), gp_Dir(0, 1, 0));
        part.shape = BRepPrimAPI_MakeCylinder(axis, rim, kind == 1 ? 2 : 6).Shape();
        part.hasShape = true;
        AppendShapeTriangles(part.shape, 0.05, 0.5, part.positions, part.indices);
        mouldtest::MeshPartScene s;
        s.objects.push_back(part);
        s.FitBox(glm::vec3(25.0f, 10.0f, 25.0f));
        const glm::vec3 lo = s.box.bottomMin, hi = s.box.topMax;
        const int side = int(4 * unit(draw)) % 4;
        const float t = 2 * unit(draw) - 1;
        if (side < 2)
            s.PerimeterSprue(side == 0 ? hi.x : lo.x, t * hi.z);
        else
            s.PerimeterSprue(t * hi.x, side == 2 ? hi.z : lo.z);
        s.sprue.radius = 1 + 5 * unit(draw);
        s.sprue.draftAngleDeg = unit(draw) < 0.5f ? 0.0f : 3 * unit(draw);
        s.sprue.coldSlugDepth = unit(draw) < 0.3f ? 0.0f : 5 * unit(draw);
        glm::vec3 u = s.sprue.pathEnd - s.sprue.pathStart;
        u = glm::normalize(glm::vec3(u.x, 0.0f, u.z));
        const float degrees = unit(draw) < 0.5f ? 6 * unit(draw) - 3 : 180 * unit(draw) - 90;
        const float length = 2 + 30 * unit(draw);
        const float a = degrees * float(kPi) / 180.0f;
        const glm::vec3 d(std::cos(a) * u.x - std::sin(a) * u.z, 0.0f, std::sin(a) * u.x + std::cos(a) * u.z);
        const glm::vec3 end = s.sprue.pathEnd + length * d;
        const bool runner = unit(draw) < 0.8f;
        if (runner) s.Runner(end);
        const glm::vec3 g = glm::normalize(glm::vec3(end.x, 0, end.z));
        s.Gate(rim * g, g, runner ? end : s.sprue.pathEnd);
        MouldScene scene = s.Scene();
        scene.meshToolpath = std::getenv("PLENVOX_FEED_SWEEP_MESH") != nullptr;
        MouldSettings settings;
        settings.nearOrphan.enabled = false;
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        GenerateMould(scene, settings, prompts, out);
        SCOPED_TRACE(testing::Message() << "layout " << l << ": part " << kind << ", side " << side << ", at " << t
                                        << ", sprue r " << s.sprue.radius << " draft " << s.sprue.draftAngleDeg
                                        << " slug " << s.sprue.coldSlugDepth << ", runner " << runner << " "
                                        << degrees << " degrees " << length << " mm");
        for (const auto& b : prompts.boxes) {
            for (size_t at = 0; at < b.text.size();) {  // each line but the lists' items
                const size_t end = std::min(b.text.find('\n', at), b.text.size());
                const std::string line = b.text.substr(at, end - at);
                if (!line.empty() && line[0] != ' ') ++counts[line];
                at = end + 1;
            }
            EXPECT_EQ(b.text.find("cut failed"), std::string::npos) << b.text;
            EXPECT_EQ(b.text.find("lacks"), std::string::npos) << b.text;
        }
    }
    for (const auto& [text, n] : counts) std::printf("%6d  %s\n", n, text.c_str());
}
