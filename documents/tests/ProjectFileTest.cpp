/*
 * Checks that a project written to disk comes back equal, and that damaged or oversized ones are
 * read by fixed rules. Many tests write text into a TempDir, load it into a ProjectData and
 * compare fields; others save a record and compare the exact text. A value the loader cannot use
 * falls back, with a warning in some cases, while a missing file or one past the feature limit
 * fails with an error and leaves the caller's record as it was. Saving writes version 7 and
 * relative paths; loading resolves the paths again.
 */
#include "documents/ProjectFile.h"

#include "TempDir.h"
#include "documents/LineFormat.h"
#include "geometry/TypedNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

struct ProjectFileTest : ::testing::Test {
    TempDir dir;

    // Sends the text through a real file, so it takes the same way in as a saved project. A failed
    // load marks the test as failed but does not stop it, and the record is returned with whatever
    // it holds.
    ProjectData Load(const std::string& text) {
        const std::string path = dir.Write("test.kxd", text);
        ProjectData d;
        std::string error;
        EXPECT_TRUE(LoadProjectFile(path, d, error)) << error;
        return d;
    }
};

// Both handles follow from the direction and the length: 0.6 * 1.5 = 0.9 and 0.8 * 1.5 = 1.2, with
// the sign turned for the incoming one. Linked and manual are opposites here, so mixing up the two
// flags in the file would show.
FeedPathNode Node(float x, float z, bool manual) {
    FeedPathNode n;
    n.pos = {x, 0.0f, z};
    n.dir = {0.6f, 0.0f, 0.8f};
    n.handleLen = 1.5f;
    n.handleIn = {-0.9f, 0.0f, -1.2f};
    n.handleOut = {0.9f, 0.0f, 1.2f};
    n.handlesLinked = !manual;
    n.handlesManual = manual;
    return n;
}

// Fills each feature list with at least one entry and gives many fields values other than their
// defaults, so that a field lost on the way to disk shows up as a mismatch. The paths are taken as
// given, and the files need not exist for this step.
ProjectData EveryKindOfFeature(const std::string& partPath, const std::string& insertPath,
                               const std::string& fixturePath) {
    ProjectData d;
    d.fixturePath = fixturePath;
    d.fixtureKind = FixtureKind::Files;

    ProjectObjectEntry part;
    part.path = partPath;
    part.posX = 1.5f;
    part.posY = -2.25f;
    part.posZ = 30;
    part.yaw = 90;
    part.pitch = -45;
    part.roll = 12.5f;
    part.scale = 2;
    part.mirrorX = true;
    d.objects.push_back(part);
    ProjectObjectEntry second;
    second.path = partPath;
    second.mirrorZ = true;
    d.objects.push_back(second);

    ProjectParameters& p = d.parameters;
    p.ventWidth = 2.5f;
    p.runnerType = "Parabolic";
    p.runnerSide = "A side";
    p.subRunnerType = "Trapezoidal";
    p.gateType = "Fan";
    p.gateSide = "B side";
    p.gateAutoEmbed = false;
    p.indexerExtraTolerance = 0.25f;

    d.hasSprue = true;
    d.sprue.worldPos = {1, 30, 2};
    d.sprue.pathStart = {1, 30, 2};
    d.sprue.pathEnd = {1, 0, 2};
    d.sprue.partingPos = {1, 0, 2};
    d.sprue.hasPartingPoint = true;
    d.sprue.radius = 3;
    d.sprue.draftAngleDeg = 2;
    d.sprue.coldSlugDepth = 4;
    d.sprue.injectionPoint.label = "Top centre";
    d.sprue.injectionPoint.x = 1;
    d.sprue.injectionPoint.y = 30;
    d.sprue.injectionPoint.z = 2;
    d.sprue.injectionPoint.type = 1;
    d.sprue.injectionPoint.topPlane = true;

    // A runner without nodes next to one with three covers both stored forms: the end point alone,
    // and the end point with a path.
    ProjectRunnerEntry straight;
    straight.point = {20, 0, 0};
    d.runners.push_back(straight);
    ProjectRunnerEntry curved;
    curved.point = {-20, 0, 5};
    curved.complex = true;
    curved.smooth = true;
    curved.nodes = {Node(1, 2, false), Node(-10, 3, true), Node(-20, 5, false)};
    d.runners.push_back(curved);

    for (int i = 0; i < 3; ++i) {
        ProjectPartFeatureEntry gate;
        gate.pos = {static_cast<float>(i), 0, 5};
        gate.normal = {1, 0, 0};
        // Gives the parents 0, 1 and 0, so both objects are referred to. The middle gate is the
        // one with a path.
        gate.parentIndex = i % 2;
        gate.localPos = {0.5f, 0.25f, -1};
        gate.localNormal = {0, -1, 0};
        if (i == 1) {
            gate.complex = true;
            gate.nodes = {Node(0, 5, false), Node(3, 5, false)};
        }
        d.gates.push_back(gate);
    }
    ProjectPartFeatureEntry vent;
    vent.pos = {10, 0, -10};
    vent.parentIndex = -1;
    vent.complex = true;
    vent.nodes = {Node(10, -10, false), Node(50, -10, false)};
    d.vents.push_back(vent);
    // An entry of pure defaults must come back as an entry and not vanish from the list.
    d.vents.push_back(ProjectPartFeatureEntry{});

    d.ejectors = {{1, 2, 3}, {-4, 5, -6}};
    d.indexers = {{45, 0, 45}};

    ProjectInsertEntry insert;
    insert.path = insertPath;
    insert.parent = 0;
    insert.offX = 1;
    insert.offY = 2;
    insert.offZ = 3;
    insert.rotX = 10;
    insert.rotY = 20;
    insert.rotZ = 30;
    insert.scale = 0.5f;
    d.inserts.push_back(insert);
    return d;
}

}  // namespace

TEST_F(ProjectFileTest, EveryFeatureRoundTrips) {
    fs::create_directories(dir.path() / "parts");
    // The three files must really exist, because fs::canonical below throws for a missing path.
    const std::string part = dir.Write("parts/cup.stl", "solid");
    const std::string insert = dir.Write("parts/nut.stl", "solid");
    const std::string fixture = dir.Write("box.fixture", "[fixture]");
    const ProjectData original = EveryKindOfFeature(part, insert, fixture);

    const std::string path = dir.File("every.kxd");
    std::string error;
    ASSERT_TRUE(SaveProjectFile(path, original, error)) << error;
    ProjectData read;
    ASSERT_TRUE(LoadProjectFile(path, read, error)) << error;

    ProjectData expected = original;
    // The round trip is not an exact copy: the writer stamps version 7, and the loader hands back
    // absolute paths resolved from the relative ones in the file. fs::canonical also resolves
    // symbolic links, which matters where the temporary folder is reached through one.
    expected.version = 7;
    expected.fixturePath = fs::canonical(fixture).string();
    expected.objects[0].path = expected.objects[1].path = fs::canonical(part).string();
    expected.inserts[0].path = fs::canonical(insert).string();
    EXPECT_EQ(read, expected);

    // Paths are stored relative to the project.
    const std::string text = ReadWholeFile(path);
    EXPECT_NE(text.find("path  = parts/cup.stl\n"), std::string::npos);
    EXPECT_NE(text.find("fixture = box.fixture\n"), std::string::npos);
    // Reads as position (1 0 2), direction (0.6 0 0.8), handle length 1.5, incoming handle,
    // outgoing handle, then 1 for linked and 0 for manual. These 15 values are told apart by their
    // order alone, so the order is part of the file format.
    EXPECT_NE(text.find("node = 1 0 2 0.6 0 0.8 1.5 -0.9 0 -1.2 0.9 0 1.2 1 0\n"), std::string::npos);
    // A straight runner stores no path lines.
    const size_t r0 = text.find("[runner.0]");
    const size_t r1 = text.find("[runner.1]");
    ASSERT_NE(r0, std::string::npos);
    EXPECT_EQ(text.substr(r0, r1 - r0), "[runner.0]\npointX = 20\npointY = 0\npointZ = 0\n\n");
}

TEST_F(ProjectFileTest, DefaultsForWhatTheFileDoesNotSay) {
    const ProjectData d = Load("[project]\n");
    // A header with nothing under it equals a fresh record, so loading adds no defaults of its
    // own. The checks below then fix what those defaults are.
    EXPECT_EQ(d, ProjectData{});
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(d.fixtureKind, FixtureKind::Files);
    EXPECT_TRUE(d.fixturePerimeterInjection);
    EXPECT_EQ(d.parameters.runnerSide, "B side");
    EXPECT_EQ(d.parameters.runnerType, "Cylindrical");
    EXPECT_FALSE(d.hasSprue);

    // The header alone is enough to give the project a sprue; the sizes it leaves out come from
    // the defaults.
    const ProjectData sprue = Load("[sprue]\n");
    EXPECT_TRUE(sprue.hasSprue);
    EXPECT_FLOAT_EQ(sprue.sprue.radius, 2.5f);
    EXPECT_FLOAT_EQ(sprue.sprue.draftAngleDeg, 1.0f);
    EXPECT_FLOAT_EQ(sprue.sprue.coldSlugDepth, 5.0f);

    // The number in a section name is not a list position: [object.5] on its own gives one object,
    // not six. An insert with an empty path is kept and not dropped.
    const ProjectData object = Load("[object.5]\n[insert.0]\npath =\n");
    ASSERT_EQ(object.objects.size(), 1u);
    EXPECT_EQ(object.objects[0], ProjectObjectEntry{});
    ASSERT_EQ(object.inserts.size(), 1u);
    EXPECT_TRUE(object.inserts[0].path.empty());
}

// Sizes that make no mould are not taken from a project: each keeps its default, and its line
// is named with its key (a hand-made hexadecimal value too, which the writer never writes).
TEST_F(ProjectFileTest, ImpossibleSizesKeepTheirDefaultsAndAreNamed) {
    struct Case {
        std::string lines;  // after the section header on line 1
        std::string warning;
    };
    const Case cases[] = {
        {"[project]\nfixture_size_x = -100",
         "Line 2: fixture_size_x = -100 is no size of a mould (more than 0 to 10,000 mm); 100 mm was kept."},
        {"[project]\nfixture_size_y = 0",
         "Line 2: fixture_size_y = 0 is no size of a mould (more than 0 to 10,000 mm); 60 mm was kept."},
        {"[project]\nfixture_size_z = -0",
         "Line 2: fixture_size_z = -0 is no size of a mould (more than 0 to 10,000 mm); 100 mm was kept."},
        {"[project]\n\nfixture_size_x = 0x1p6",
         "Line 3: fixture_size_x = 0x1p6 is no size of a mould (more than 0 to 10,000 mm); 100 mm was kept."},
        {"[project]\nfixture_clearance_x = -1",
         "Line 2: fixture_clearance_x = -1 is no size of a mould (0 to 10,000 mm); 10 mm was kept."},
        {"[sprue]\nradius = -2.5",
         "Line 2: radius = -2.5 is no size of a mould (more than 0 to 10,000 mm); 2.5 mm was kept."},
        {"[parameters]\nejectorLength = 20000",
         "Line 2: ejectorLength = 20000 is no size of a mould (more than 0 to 10,000 mm); 25 mm was kept."},
        {"[parameters]\ngateOverrun = -0.5",
         "Line 2: gateOverrun = -0.5 is no size of a mould (0 to 10,000 mm); 0 mm was kept."},
        {"[object.0]\nscale = 0", "Line 2: scale = 0 is no scale (more than 0 to 1,000,000); 1 was kept."},
        {"[object.0]\nscale = 1e30", "Line 2: scale = 1e30 is no scale (more than 0 to 1,000,000); 1 was kept."},
    };
    const ProjectData defaults;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // Each case spoils a single value, and no neighbouring one may shift with it. The sprue
        // and object checks apply just to the cases that have such a section.
        const ProjectData d = Load(c.lines + "\n");
        EXPECT_EQ(d.fixtureSize, defaults.fixtureSize);
        EXPECT_EQ(d.fixtureClearance, defaults.fixtureClearance);
        EXPECT_EQ(d.parameters, defaults.parameters);
        if (d.hasSprue) EXPECT_EQ(d.sprue.radius, 2.5f);
        if (!d.objects.empty()) EXPECT_EQ(d.objects[0].scale, 1.0f);
        ASSERT_EQ(d.warnings.size(), 1u);
        EXPECT_EQ(d.warnings[0], c.warning);
    }
    // What makes a mould reads in silence: a clearance of 0 (or -0), an overrun or a gate width of 0
    // (as the cards take them).
    const ProjectData fine = Load("[project]\nfixture_size_x = 0.5\nfixture_clearance_y = -0\n"
                                  "[parameters]\ngateOverrun = 0\ngateWidth = 0\nsprueDiameter = 7.5\n");
    EXPECT_TRUE(fine.warnings.empty());
    EXPECT_EQ(fine.fixtureSize.x, 0.5f);
    EXPECT_EQ(fine.fixtureClearance.y, 0.0f);
    EXPECT_FALSE(std::signbit(fine.fixtureClearance.y));
    EXPECT_EQ(fine.parameters.sprueDiameter, 7.5f);
    // A hostile file of many such lines is told in a screenful.
    std::string many = "[project]\n";
    // Twenty warnings are listed and one more line sums up the rest: 1000 - 20 = 980, which makes
    // 21 in all.
    for (int i = 0; i < 1000; ++i) many += "fixture_size_x = -1\n";
    const ProjectData flood = Load(many);
    ASSERT_EQ(flood.warnings.size(), 21u);
    EXPECT_EQ(flood.warnings.back(), "... and 980 more.");
}

// A line too long to read is skipped, and named.
TEST_F(ProjectFileTest, ALineTooLongToReadIsNamed) {
    // Ten characters over the limit are enough. The sizes before and after the long line are both
    // read, so skipping it does not lose the place in the file.
    const ProjectData d = Load("[project]\nfixture_size_x = 120\nfixture_path_note = " +
                               std::string(kMaxLineLength + 10, 'x') + "\nfixture_size_y = 80\n");
    ASSERT_EQ(d.warnings.size(), 1u);
    EXPECT_EQ(d.warnings[0], "Line 3 is longer than 1 MiB and was skipped.");
    EXPECT_EQ(d.fixtureSize.x, 120.0f);
    EXPECT_EQ(d.fixtureSize.y, 80.0f);
}

TEST_F(ProjectFileTest, ValueRules) {
    // A bad value leaves the field as it was: the second fixture_size_x is junk, so the earlier
    // 250 stays, and nan and inf count as bad too. "Parametric" with a capital letter is not
    // recognised and leaves the kind at Files. The two switches differ: "off" leaves perimeter
    // injection on, while "TRUE" turns ventAutoEmbed off although it is on by default.
    const ProjectData d = Load(
        "[project]\nversion = x\nfixture_kind = Parametric\nfixture_perimeter_injection = off\n"
        "fixture_size_x = 250\nfixture_size_x = junk\nfixture_size_y = nan\n"
        "[parameters]\nventWidth = inf\nventLength = 7mm\nventAutoEmbed = TRUE\nrunnerType =   Trapezoidal  \n"
        "[gate.0]\nparentIndex = abc\nposX = 3\nnormalX = 1\n"
        "[object.0]\nscale = abc\nposX = -inf\nyaw = 1e99\n"
        "[runner.0]\nnode = 1 2 3 4 5 6 7 8 9 10 11 12 13\nnode = 1 2 3\nnode = 1 2 abc 4\n"
        "node = 0 0 0 0 0 0 0 0 0 0 0 0 0 0 1 trailing text\n"
        "node = 4\v5\f6\r7 8\n");
    EXPECT_EQ(d.version, 1);
    EXPECT_EQ(d.fixtureKind, FixtureKind::Files);
    EXPECT_TRUE(d.fixturePerimeterInjection);
    EXPECT_EQ(d.fixtureSize.x, 250.0f);
    EXPECT_EQ(d.fixtureSize.y, 60.0f);
    EXPECT_EQ(d.parameters.ventWidth, 2.0f);
    EXPECT_EQ(d.parameters.ventLength, 7.0f);
    EXPECT_FALSE(d.parameters.ventAutoEmbed);
    EXPECT_EQ(d.parameters.runnerType, "Trapezoidal");

    ASSERT_EQ(d.gates.size(), 1u);
    EXPECT_EQ(d.gates[0].parentIndex, -1);
    EXPECT_EQ(d.gates[0].normal, glm::vec3(1, 1, 0));  // normalY keeps its default
    EXPECT_EQ(d.gates[0].localNormal, glm::vec3(0, 0, 1));

    ASSERT_EQ(d.objects.size(), 1u);
    EXPECT_EQ(d.objects[0].scale, 1.0f);
    // -inf is a number but not a finite one, and 1e99 does not fit a float; both fields stay at 0.
    EXPECT_EQ(d.objects[0].posX, 0.0f);
    EXPECT_EQ(d.objects[0].yaw, 0.0f);

    ASSERT_EQ(d.runners.size(), 1u);
    const ProjectRunnerEntry& r = d.runners[0];
    EXPECT_FALSE(r.complex);  // nodes kept, but no "pathKind = complex"
    ASSERT_EQ(r.nodes.size(), 5u);
    // Thirteen numbers stop just short of the two flags, which keep their defaults of linked and
    // not manual. The fourth node gives them as 0 and 1, and the text after them is ignored.
    EXPECT_EQ(r.nodes[0].handleOut, glm::vec3(11, 12, 13));
    EXPECT_TRUE(r.nodes[0].handlesLinked);
    EXPECT_FALSE(r.nodes[0].handlesManual);
    FeedPathNode three;
    three.pos = {1, 2, 3};
    EXPECT_EQ(r.nodes[1], three);
    FeedPathNode broken;
    broken.pos = {1, 2, 0};  // the value that does not parse reads as 0, the rest keep defaults
    EXPECT_EQ(r.nodes[2], broken);
    EXPECT_FALSE(r.nodes[3].handlesLinked);
    EXPECT_TRUE(r.nodes[3].handlesManual);
    // Any white space separates the values, not only spaces and tabs.
    EXPECT_EQ(r.nodes[4].pos, glm::vec3(4, 5, 6));
    // Five values fill the position and two parts of the direction, so its z stays at the default
    // 1.
    EXPECT_EQ(r.nodes[4].dir, glm::vec3(7, 8, 1));
}

// A size far beyond any mould (a sprue radius of 1e10 mm) would keep Generate Mould
// tessellating for good: past 10 m a length reads as unset; angles are the cards' to clamp.
TEST_F(ProjectFileTest, FeatureSizesPastTenMetresReadAsUnset) {
    // 9999 lies just inside the 10,000 mm bound and is kept. 20000 is kept as well because it sits
    // in an angle field, which the bound does not cover. The negative length -2e4 falls back to
    // its default just as the huge ones do.
    const ProjectData d = Load(
        "[project]\nversion = 7\n"
        "[parameters]\nsprueDiameter = 2e10\nrunnerDiameter = 1e20\nejectorDiameter = 1e6\nejectorLength = -2e4\n"
        "gateWidth = 9999\ngateDraftAngle = 20000\n"
        "[sprue]\nradius = 1e10\ncoldSlugDepth = 1e30\ndraftAngleDeg = 2\n");
    const ProjectParameters defaults;
    EXPECT_EQ(d.parameters.sprueDiameter, defaults.sprueDiameter);
    EXPECT_EQ(d.parameters.runnerDiameter, defaults.runnerDiameter);
    EXPECT_EQ(d.parameters.ejectorDiameter, defaults.ejectorDiameter);
    EXPECT_EQ(d.parameters.ejectorLength, defaults.ejectorLength);
    EXPECT_EQ(d.parameters.gateWidth, 9999.0f);
    EXPECT_EQ(d.parameters.gateDraftAngle, 20000.0f);
    ASSERT_TRUE(d.hasSprue);
    EXPECT_EQ(d.sprue.radius, 2.5f);
    EXPECT_EQ(d.sprue.coldSlugDepth, 5.0f);
    EXPECT_EQ(d.sprue.draftAngleDeg, 2.0f);
}

TEST_F(ProjectFileTest, SprueInjectionTypeIsDerived) {
    struct Case {
        const char* extra;
        float y;
        int type;
    };
    // The text in ipType is the same in all four cases and does not decide the result. The top
    // plane flag gives 1 even at height 0, and the perimeter flag gives 0 even at height 5. With
    // neither flag the height decides: 0 gives 0 and 5 gives 1.
    const Case cases[] = {
        {"", 0, 0},
        {"ipTopPlane = true\n", 0, 1},
        {"ipPerimeter = true\n", 5, 0},
        {"", 5, 1},
    };
    for (const Case& c : cases) {
        const ProjectData d = Load(std::string("[sprue]\nipType = axial\nipY = ") + std::to_string(c.y) + "\n" + c.extra);
        EXPECT_EQ(d.sprue.injectionPoint.type, c.type) << c.extra << " y " << c.y;
    }
}

TEST_F(ProjectFileTest, WriterKeyLayout) {
    ProjectData d;
    d.fixtureKind = FixtureKind::Parametric;
    d.fixtureSize = {120, 80, 90.5f};
    d.fixtureTopInjection = TopInjectionMode::Centre;
    std::string error;
    const std::string path = dir.File("layout.kxd");
    ASSERT_TRUE(SaveProjectFile(path, d, error)) << error;
    const std::string text = ReadWholeFile(path);
    // The cut is at the newline just before [parameters], so the expected text ends with the last
    // project line and the blank separator stays outside. Padding is part of the layout:
    // fixture_kind is filled up to the width of fixture_size_x here, and to that of
    // fixture_clearance_x in the dynamic layout below.
    EXPECT_EQ(text.substr(0, text.find("\n[parameters]")),
              "[project]\n"
              "version = 7\n"
              "fixture_kind   = parametric\n"
              "fixture_size_x = 120\n"
              "fixture_size_y = 80\n"
              "fixture_size_z = 90.5\n"
              "fixture_top_injection = centre\n");
    EXPECT_NE(text.find("\n[parameters]\n"
                        "ventWidth        = 2\n"
                        "ventLength       = 5\n"
                        "ventOverrunStart = 0.5\n"
                        "ventOverrunEnd   = 0.5\n"
                        "ventAutoEmbed    = true\n"
                        "sprueDiameter    = 5\n"),
              std::string::npos);
    EXPECT_NE(text.find("subRunnerType       = Cylinder\n"), std::string::npos);
    EXPECT_NE(text.find("indexerExtraTolerance = 0.1\n"), std::string::npos);

    // Dynamic box with perimeter injection off: no fixture line even with a path.
    d = ProjectData{};
    d.fixtureKind = FixtureKind::Dynamic;
    d.fixtureClearance = {5, 6, 7};
    d.fixturePerimeterInjection = false;
    d.fixturePath = dir.File("some.fixture");
    ASSERT_TRUE(SaveProjectFile(path, d, error));
    std::string dyn = ReadWholeFile(path);
    EXPECT_EQ(dyn.substr(0, dyn.find("\n[parameters]")),
              "[project]\n"
              "version = 7\n"
              "fixture_kind        = dynamic\n"
              "fixture_clearance_x = 5\n"
              "fixture_clearance_y = 6\n"
              "fixture_clearance_z = 7\n"
              "fixture_perimeter_injection = false\n");
    // The switch is the one thing that changes, and the fixture line appears. Nothing in this test
    // creates some.fixture, so the writer makes the path relative without needing the file.
    d.fixturePerimeterInjection = true;
    ASSERT_TRUE(SaveProjectFile(path, d, error));
    dyn = ReadWholeFile(path);
    EXPECT_NE(dyn.find("fixture_clearance_z = 7\nfixture = some.fixture\n"), std::string::npos);
    ProjectData read;
    ASSERT_TRUE(LoadProjectFile(path, read, error));
    EXPECT_EQ(read.fixtureKind, FixtureKind::Dynamic);
    EXPECT_EQ(read.fixtureClearance, glm::vec3(5, 6, 7));

    // A sprue and a gate with every padded key.
    d = ProjectData{};
    d.hasSprue = true;
    d.sprue.injectionPoint.perimeter = true;
    d.gates.push_back({});
    ASSERT_TRUE(SaveProjectFile(path, d, error));
    const std::string features = ReadWholeFile(path);
    // The sprue must come after a blank line, and so must the gate. The empty label still leaves a
    // space after its equals sign, and keys are padded within small groups, not across the whole
    // section.
    EXPECT_NE(features.find("\n\n[sprue]\nworldPosX     = 0\nworldPosY     = 0\nworldPosZ     = 0\n"
                            "pathStartX    = 0\npathStartY    = 0\npathStartZ    = 0\n"
                            "pathEndX      = 0\npathEndY      = 0\npathEndZ      = 0\n"
                            "partingPosX   = 0\npartingPosY   = 0\npartingPosZ   = 0\n"
                            "hasPartingPoint   = false\nisDirectInjection = false\n"
                            "radius        = 2.5\ndraftAngleDeg = 1\ncoldSlugDepth = 5\n"
                            "ipLabel = \nipType  = radial\nipX     = 0\nipY     = 0\nipZ     = 0\n"
                            "ipPerimeter = true\n\n[gate.0]\n"
                            "posX    = 0\nposY    = 0\nposZ    = 0\n"
                            "normalX = 0\nnormalY = 1\nnormalZ = 0\n"
                            "parentIndex  = -1\n"
                            "localPosX    = 0\nlocalPosY    = 0\nlocalPosZ    = 0\n"
                            "localNormalX = 0\nlocalNormalY = 0\nlocalNormalZ = 1\n"),
              std::string::npos)
        << features;
}

TEST_F(ProjectFileTest, FailuresLeaveRecordAndFileAlone) {
    ProjectData record = EveryKindOfFeature("a", "b", "c");
    // Kept for comparison, since the failed load is given this same object to write into.
    const ProjectData before = record;
    std::string error;
    const std::string missing = dir.File("none.kxd");
    EXPECT_FALSE(LoadProjectFile(missing, record, error));
    EXPECT_EQ(error, "Could not open file: " + missing);
    EXPECT_EQ(record, before);

    const std::string nowhere = dir.File("no/folder/x.kxd");
    EXPECT_FALSE(SaveProjectFile(nowhere, record, error));
    EXPECT_EQ(error, "Could not write file: " + nowhere + " (the folder does not exist)");

    // An existing folder in the target's place: the rename fails, nothing is lost.
    fs::create_directories(dir.path() / "taken.kxd" / "inner");
    const std::string taken = dir.File("taken.kxd");
    EXPECT_FALSE(SaveProjectFile(taken, record, error));
    EXPECT_EQ(error, "Could not write file: " + taken + " (a folder has that name)");
    EXPECT_TRUE(fs::is_directory(dir.path() / "taken.kxd" / "inner"));
    // Counts leftovers: a temporary file left beside the target would show up here as a regular
    // file.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 0);
}

TEST_F(ProjectFileTest, TextsCannotBreakLinesAndHostileInputReads) {
    ProjectData d;
    // Written as it stands, this text would open a second [project] section and overwrite the
    // version. The writer puts a space in place of each newline, so it comes back as one value.
    d.parameters.gateType = "Fan\n[project]\nversion = 99";
    d.objects.push_back({});
    d.objects[0].path = "";
    std::string error;
    const std::string path = dir.File("evil.kxd");
    ASSERT_TRUE(SaveProjectFile(path, d, error));
    ProjectData read;
    ASSERT_TRUE(LoadProjectFile(path, read, error));
    EXPECT_EQ(read.version, 7);
    EXPECT_EQ(read.parameters.gateType, "Fan [project] version = 99");

    // 2 << 20 is 2,097,152 characters, over the 1 MiB line limit, so this line is skipped and the
    // version before it stands.
    std::string hostile = "[project]\nversion = 3\n" + std::string(2 << 20, 'z') + "\n";
    // The length is passed because the text starts with a zero byte, which would otherwise end it
    // at once.
    hostile += std::string("\0\x01\xff[=]=\n", 8);
    // The index is too large for 64 bits, yet the section still adds one runner, and the node
    // below it is kept even though its number overflows.
    hostile += "[runner.99999999999999999999]\nnode = " + std::string(5000, '9') + "\n";
    // The last character of a section line is dropped, so "[vent." gives the name "vent", which
    // opens no feature. An empty name and an empty key do not stop the reading either, and the
    // parameters after them still count.
    hostile += "[vent.\n[\n=\n[parameters]\nejectorLength = 30\n";
    const ProjectData h = Load(hostile);
    EXPECT_EQ(h.version, 3);
    ASSERT_EQ(h.runners.size(), 1u);
    ASSERT_EQ(h.runners[0].nodes.size(), 1u);
    EXPECT_EQ(h.runners[0].nodes[0].pos.x, 0.0f);  // out of range reads as 0
    EXPECT_TRUE(h.vents.empty());                   // "vent." needs the dot and a closing char
    EXPECT_EQ(h.parameters.ejectorLength, 30.0f);
}

namespace {

// Makes sections that differ in nothing but their index, each counting once toward the limit. That
// limit is the last argument given to LoadProjectFile in the tests below.
std::string ManyEjectors(size_t count) {
    std::string text = "[project]\nversion = 7\n";
    for (size_t i = 0; i < count; ++i)
        text += "[ejector." + std::to_string(i) + "]\nposX = 1\nposY = 2\nposZ = 3\n";
    return text;
}

TEST_F(ProjectFileTest, ProjectPastTheFeatureLimitIsRefusedBeforeAnythingIsKept) {
    // 1200 ejectors, one vent and one object make 1,202: the total runs over all these kinds
    // together, not over each list by itself.
    const std::string path = dir.Write("many.kxd", ManyEjectors(1200) + "[vent.0]\n[object.0]\npath = a.stl\n");
    ProjectData d;
    // Marks the record, so that a load which cleared or filled it before refusing would be
    // noticed.
    d.ejectors.push_back({9, 9, 9});
    std::string error;
    EXPECT_FALSE(LoadProjectFile(path, d, error, 1000));
    EXPECT_EQ(error, "This project holds 1,202 parts, inserts, features and path nodes, more than the 1,000 this "
                     "computer can hold. Nothing was opened: " + path);
    // The record the caller had is left alone.
    ASSERT_EQ(d.ejectors.size(), 1u);
    EXPECT_EQ(d.ejectors[0], glm::vec3(9, 9, 9));

    // At the limit it opens.
    ASSERT_TRUE(LoadProjectFile(dir.Write("at.kxd", ManyEjectors(1000)), d, error, 1000)) << error;
    // The load replaced the single ejector from before; adding to it would have given 1001.
    EXPECT_EQ(d.ejectors.size(), 1000u);
}

// A path's nodes are drawn and cut one by one: one runner of many nodes is as much
// as many features.
TEST_F(ProjectFileTest, PathNodesCountTowardTheLimit) {
    struct Case {
        const char* section;
        size_t nodes;
        bool opens;
    };
    // The section counts as one besides its nodes: 999 nodes make exactly 1000 and open, while
    // 1000 nodes make 1001 and do not.
    const Case cases[] = {{"runner.0", 999, true}, {"runner.0", 1000, false}, {"gate.0", 1000, false},
                          {"vent.0", 1000, false}, {"vent.0", 10, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + std::to_string(c.nodes));
        std::string text = "[project]\nversion = 7\n[" + std::string(c.section) + "]\npathKind = complex\n";
        for (size_t i = 0; i < c.nodes; ++i) text += "node = " + std::to_string(i) + " 0 0\n";
        const std::string path = dir.Write("nodes.kxd", text);
        ProjectData d;
        std::string error;
        EXPECT_EQ(LoadProjectFile(path, d, error, 1000), c.opens) << error;
        if (!c.opens)
            EXPECT_EQ(error, "This project holds " + WithThousands(c.nodes + 1) +
                                 " parts, inserts, features and path nodes, more than the 1,000 this computer can "
                                 "hold. Nothing was opened: " + path);
    }
}

TEST(ProjectFeatureLimit, FollowsTheMachinesMemory) {
    struct Case {
        uint64_t memory;
        size_t limit;
    };
    // The limit is a quarter of the memory divided by 9 KiB for each feature, rounded down: for 1
    // GiB, 268,435,456 / 9,216 gives 29,127. A memory of 0 gives the floor of 1000 and not a limit
    // that refuses everything.
    const Case cases[] = {
        {uint64_t(16) << 30, size_t((uint64_t(16) << 30) / 4 / (9 * 1024))},  // 466,033
        {uint64_t(1) << 30, 29127},
        {0, 1000},
    };
    for (const Case& c : cases) EXPECT_EQ(ProjectFeatureLimit(c.memory), c.limit) << c.memory;
    // A million features is past what a 16 GB machine holds.
    EXPECT_LT(ProjectFeatureLimit(uint64_t(16) << 30), 1000000u);
    // Without an argument there is no fixed result to compare with, so just the floor is checked.
    EXPECT_GE(ProjectFeatureLimit(), 1000u);
}

}  // namespace
