/*
 * Saves and loads fixture files in a temporary folder and checks the text written, the definition
 * read back and the wording of errors. The shared test class prepares a folder with two half
 * files, and its Load helper writes given text beside them, so relative model paths resolve there.
 * Some tests save and then load, adjusting the expected definition where loading rewrites a value.
 * Others feed hand-written text, or use links, a pipe, a file size limit or a foreign locale to
 * reach the edges of the reader and writer.
 */
#include "documents/FixtureFile.h"

#include "FileSizeLimit.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <locale>

namespace fs = std::filesystem;

namespace {

// The framework builds a new object for each test, so each has its own folder and halves. The
// halves hold one word only, as nothing here needs a real shape from them.
struct FixtureFileTest : ::testing::Test {
    TempDir dir;
    std::string top, bottom;

    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running; with an empty path the
        // "halves" folder would be made in the working directory.
        ASSERT_FALSE(dir.path().empty());
        fs::create_directories(dir.path() / "halves");
        top = dir.Write("halves/top.step", "solid");
        bottom = dir.Write("halves/bottom.step", "solid");
    }

    // Gives the form in which the loader returns a model path that exists. fs::canonical throws
    // for a missing file, so use it only for files that were created.
    std::string Canonical(const std::string& p) const { return fs::canonical(p).string(); }

    // Returns the definition even when loading failed, so what was read can still be checked. The
    // check is EXPECT because a fatal assertion can't be used in a function that returns a value.
    // Each call overwrites the same test.fixture.
    FixtureDefinition Load(const std::string& text, bool expectOk = true) {
        const std::string path = dir.Write("test.fixture", text);
        FixtureDefinition def;
        std::string error;
        EXPECT_EQ(LoadFixtureFile(path, def, error), expectOk) << error;
        return def;
    }
};

// The text ends inside the [fixture] section, so a test can append further keys of that section or
// start a new one.
const char* kModels = "[fixture]\nmodelA = halves/top.step\nmodelB = halves/bottom.step\n";

// Fills every kind of section so that a field lost by the writer or the reader breaks the round
// trip. The stored types of both points contradict their height on purpose, which makes the
// loader's own derivation visible.
FixtureDefinition FullDefinition(const std::string& top, const std::string& bottom) {
    FixtureDefinition d;
    d.modelA = top;
    d.modelB = bottom;
    d.allowPerimeterInjection = true;
    d.topInjection = TopInjectionMode::Anywhere;
    InjectionPoint a;
    a.label = "Gate 1";
    a.x = 25;
    a.y = 0;
    a.z = -12.5f;
    a.type = 1;  // axial at y = 0: reads back radial
    InjectionPoint b;
    b.label = "Top";
    b.x = 0;
    b.y = 30;
    b.z = 0.25f;
    b.type = 0;  // radial above the plane: reads back axial
    d.injectionPoints = {a, b};

    d.vent = {"Slot", 5.0f, 2.0f, 0.5f, 0.75f};
    d.sprue = {"Standard", 5.0f, 1.5f, 4.0f, 20.0f, 0.0f};
    d.runner = {"Parabolic", 6.0f, 5.0f, 5.5f, 3.25f, 10.0f, "A side"};
    d.gate = {"Fan", 3.0f, 1.0f, 4.0f, 1.0f, 3.0f, 15.0f, "Both"};
    d.subRunner = {"Trapezoidal", 4.0f, 5.0f, 3.5f, 8.0f, "B side"};
    d.ejector = {"Pin", 3.0f, 25.0f};
    d.grid = {"circular", 200.0f, 150.0f, 80.0f, 12, 10.0f, 5};

    // Nine significant digits are as many as the writer keeps for transforms, so this value comes
    // back equal; a longer one would be rounded and the comparison would fail.
    d.halfA.position_y = 0.123456789;
    d.halfA.rotation_y = 90;
    d.halfB.position_y = -30;
    d.halfB.rotation_x = 180;
    d.halfB.scale = 2.5;
    return d;
}

}  // namespace

TEST_F(FixtureFileTest, FullRoundTrip) {
    const FixtureDefinition original = FullDefinition(top, bottom);
    const std::string path = dir.File("full.fixture");
    std::string error;
    ASSERT_TRUE(SaveFixtureFile(path, original, error)) << error;

    FixtureDefinition read;
    ASSERT_TRUE(LoadFixtureFile(path, read, error)) << error;

    // Loading changes five things: both model paths come back absolute and resolved, fixturePath
    // names the file read, and the point types follow the height, so y = 0 gives 0 and y = 30
    // gives 1. Everything else must be equal.
    FixtureDefinition expected = original;
    expected.modelA = Canonical(top);
    expected.modelB = Canonical(bottom);
    expected.fixturePath = path;
    expected.injectionPoints[0].type = 0;
    expected.injectionPoints[1].type = 1;
    EXPECT_EQ(read, expected);

    // Model paths are stored relative to the file.
    const std::string text = ReadWholeFile(path);
    EXPECT_NE(text.find("modelA = halves/top.step\n"), std::string::npos) << text;
    // The search text spans three lines, so it also checks that the blank line, the header and the
    // first two keys follow each other in this order.
    EXPECT_NE(text.find("\n[grid_defaults]\nshape = circular\nsize_x = 200\n"), std::string::npos);
    EXPECT_NE(text.find("spokes = 12\n"), std::string::npos);
}

// Compares the whole file, byte for byte, so a change of key order, padding or blank lines in the
// writer has to be made here too.
TEST_F(FixtureFileTest, WriterLayout) {
    FixtureDefinition d;
    d.modelA = top;
    d.modelB = bottom;
    d.topInjection = TopInjectionMode::Centre;
    InjectionPoint p;
    p.label = "Gate 1";
    p.x = 25;
    p.z = -12.5f;
    d.injectionPoints.push_back(p);
    d.sprue.diameter = 5.0f;
    d.sprue.draft_angle = 1.5f;
    d.halfB.position_y = -30;
    d.halfB.rotation_x = 180;
    const std::string path = dir.File("layout.fixture");
    std::string error;
    ASSERT_TRUE(SaveFixtureFile(path, d, error)) << error;
    // Only what is set appears: half A is still identity and has no section, the sprue lists its
    // two set values, and the perimeter flag, left false, has no line. A half that was moved lists
    // all seven values, zeros included.
    EXPECT_EQ(ReadWholeFile(path),
              "[fixture]\n"
              "modelA = halves/top.step\n"
              "modelB = halves/bottom.step\n"
              "top_injection = centre\n"
              "\n"
              "[injection_point.0]\n"
              "label = Gate 1\n"
              "type  = radial\n"
              "x     = 25\n"
              "y     = 0\n"
              "z     = -12.5\n"
              "\n"
              "[sprue_defaults]\n"
              "diameter = 5\n"
              "draft_angle = 1.5\n"
              "\n"
              "[half_b_transform]\n"
              "position_x = 0\n"
              "position_y = -30\n"
              "position_z = 0\n"
              "rotation_x = 180\n"
              "rotation_y = 0\n"
              "rotation_z = 0\n"
              "scale      = 1\n");

    // Floats keep 6 significant digits, transforms 9.
    d.injectionPoints[0].x = 1.23456789f;
    // Eleven significant digits are cut to nine, giving -30.1234568, while the float 1.23456789 is
    // cut to six, giving 1.23457. The second save replaces the first file.
    d.halfB.position_y = -30.123456789;
    ASSERT_TRUE(SaveFixtureFile(path, d, error));
    const std::string text = ReadWholeFile(path);
    EXPECT_NE(text.find("x     = 1.23457\n"), std::string::npos);
    EXPECT_NE(text.find("position_y = -30.1234568\n"), std::string::npos);
}

TEST_F(FixtureFileTest, NonNumberForcesTransformSection) {
    FixtureDefinition d;
    d.modelA = top;
    d.modelB = bottom;
    // NaN differs from 0, so half A no longer counts as identity and its section is written though
    // no other field was changed. Half B is untouched and stays out.
    d.halfA.rotation_z = std::nan("");
    const std::string path = dir.File("nan.fixture");
    std::string error;
    ASSERT_TRUE(SaveFixtureFile(path, d, error));
    const std::string text = ReadWholeFile(path);
    EXPECT_NE(text.find("[half_a_transform]"), std::string::npos);
    EXPECT_EQ(text.find("[half_b_transform]"), std::string::npos);
    // Reading it back keeps the default instead of the non-number.
    FixtureDefinition read;
    ASSERT_TRUE(LoadFixtureFile(path, read, error));
    EXPECT_TRUE(read.halfA.IsIdentity());
}

TEST_F(FixtureFileTest, MinimalFileAndDerivedPointTypes) {
    // The section numbers only keep the points apart: 7 stands before 2 in the file and comes
    // first in the list. The written types are overruled by the height, so "axial" at y = 0
    // becomes 0 and "radial" at y = 5 becomes 1. Keys left out keep their defaults.
    const FixtureDefinition d = Load(std::string(kModels) +
                                     "[injection_point.7]\nlabel = P\ntype = axial\nx = 1\ny = 0\nz = 2\n"
                                     "[injection_point.2]\nlabel =  Q  \ntype = radial\ny = 5\n");
    EXPECT_EQ(d.kind, FixtureKind::Files);
    EXPECT_EQ(d.modelA, Canonical(top));
    EXPECT_EQ(d.modelB, Canonical(bottom));
    EXPECT_EQ(d.fixturePath, dir.File("test.fixture"));
    ASSERT_EQ(d.injectionPoints.size(), 2u);
    EXPECT_EQ(d.injectionPoints[0].label, "P");
    EXPECT_EQ(d.injectionPoints[0].type, 0);
    EXPECT_EQ(d.injectionPoints[0].x, 1.0f);
    EXPECT_EQ(d.injectionPoints[0].z, 2.0f);
    EXPECT_EQ(d.injectionPoints[1].label, "Q");
    EXPECT_EQ(d.injectionPoints[1].type, 1);
    EXPECT_FALSE(d.injectionPoints[1].perimeter || d.injectionPoints[1].topPlane);
    EXPECT_TRUE(d.halfA.IsIdentity() && d.halfB.IsIdentity());
    EXPECT_EQ(d.vent, VentDefaults{});
}

TEST_F(FixtureFileTest, ValuesThatDoNotParseAreNotApplied) {
    // Several keys appear twice, first good and then bad, to show that a refused value leaves the
    // earlier one in place: length stays 3 and position_x stays 5.
    const FixtureDefinition d = Load(std::string(kModels) +
                                     "[vent_defaults]\nlength = 3\nlength = x\nwidth = abc\ntype =\n"
                                     "overrun_start = nan\noverrun_end = inf\n"
                                     "[grid_defaults]\nspokes = 12.7\nsize_x = 40mm\nmajor_every = 1e3\n"
                                     "size_y = 1e99\nradius = 0x10\n"
                                     "[injection_point.0]\nx = 4\nx = nan\ny = -inf\n"
                                     "[half_a_transform]\nscale = 0\nposition_x = 5\nposition_x = junk\n"
                                     "[half_b_transform]\nscale = -2\nrotation_y = inf\n");
    ASSERT_TRUE(d.vent.length.has_value());
    EXPECT_EQ(*d.vent.length, 3.0f);
    EXPECT_FALSE(d.vent.width.has_value());
    ASSERT_TRUE(d.vent.type.has_value());  // present and empty
    EXPECT_TRUE(d.vent.type->empty());
    EXPECT_FALSE(d.vent.overrun_start.has_value());
    EXPECT_FALSE(d.vent.overrun_end.has_value());
    // Numbers are read from the front and the rest is ignored: 12.7 as an integer gives 12, 40mm
    // gives 40, and 1e3 as an integer stops at the "e" and gives 1. Floats also accept
    // hexadecimal, so 0x10 is 16, but 1e99 doesn't fit a float and leaves the key unset.
    EXPECT_EQ(d.grid.spokes, 12);
    EXPECT_EQ(d.grid.size_x, 40.0f);
    EXPECT_EQ(d.grid.major_every, 1);
    EXPECT_FALSE(d.grid.size_y.has_value());
    EXPECT_EQ(d.grid.radius, 16.0f);
    ASSERT_EQ(d.injectionPoints.size(), 1u);
    EXPECT_EQ(d.injectionPoints[0].x, 4.0f);
    EXPECT_EQ(d.injectionPoints[0].y, 0.0f);
    // A scale must be above 0; both 0 and -2 are dropped and the default 1 remains, while the
    // other keys of the section still apply.
    EXPECT_EQ(d.halfA.scale, 1.0);
    EXPECT_EQ(d.halfA.position_x, 5.0);
    EXPECT_EQ(d.halfB.scale, 1.0);
    EXPECT_EQ(d.halfB.rotation_y, 0.0);
}

TEST_F(FixtureFileTest, LineSyntaxVariants) {
    const FixtureDefinition d =
        Load("modelA = ignored/before/header\r\n"
             "# comment\r\n"
             "[fixture]\r\n"
             "modelA=halves/top.step\r\n"
             "  # indented comment\r\n"
             "modelB   =   halves/bottom.step   \r\n"
             "allow_perimeter_injection = yes\r\n"
             "top_injection = center\r\n"
             "[sprue_defaults] trailing\r\n"
             "diameter = 9\r\n"
             "[Sprue_defaults]\r\n"
             "diameter = 9\r\n"
             "[ejector_defaults]\r\n"
             "Diameter = 4\r\n"
             "length\r\n");
    // The lines end in \r\n. A \r kept on the value would name a file that doesn't exist, and the
    // path could not match the resolved one. The modelA line before the first header has no effect
    // either.
    EXPECT_EQ(d.modelA, Canonical(top));
    EXPECT_EQ(d.modelB, Canonical(bottom));
    EXPECT_TRUE(d.allowPerimeterInjection);
    EXPECT_EQ(d.topInjection, TopInjectionMode::Centre);
    // A header followed by more text or written with a capital doesn't open the sprue section, so
    // neither diameter arrives there. In the ejector section the key has the wrong case and
    // "length" has no equals sign, so both are ignored.
    EXPECT_EQ(d.sprue, SprueDefaults{});
    EXPECT_EQ(d.ejector, EjectorDefaults{});

    // The flag's words are matched with their case, so TRUE counts as off, and an unknown
    // top_injection word also falls back to Off. Neither makes the load fail.
    EXPECT_FALSE(Load(std::string(kModels) + "allow_perimeter_injection = TRUE\n").allowPerimeterInjection);
    EXPECT_EQ(Load(std::string(kModels) + "top_injection = sideways\n").topInjection, TopInjectionMode::Off);
}

TEST_F(FixtureFileTest, MissingHalfFilesAreNamedWithTheFixture) {
    FixtureDefinition d;
    d.kind = FixtureKind::Files;
    d.fixturePath = dir.File("two.fixture");
    d.modelA = top;
    d.modelB = dir.File("halves/gone.step");
    // An empty text means that nothing is wrong with that half. Each half is judged alone, so A
    // stays quiet while B is missing.
    EXPECT_EQ(MissingFixtureHalfText(d, 'A'), "");
    EXPECT_EQ(MissingFixtureHalfText(d, 'B'), "Mould Half B file does not exist:\n" + d.modelB +
                                                  "\n\nThe fixture " + d.fixturePath + " names it.");
    d.modelA = dir.File("halves/also-gone.step");
    // rfind with position 0 can only match at the start, which makes this a test of the prefix.
    EXPECT_EQ(MissingFixtureHalfText(d, 'A').rfind("Mould Half A file does not exist:\n" + d.modelA + "\n\n", 0), 0u);
    // Box fixtures have no files to miss.
    d.kind = FixtureKind::Parametric;
    // Half B still names a missing file here; the kind alone silences the message.
    EXPECT_EQ(MissingFixtureHalfText(d, 'B'), "");
}

TEST_F(FixtureFileTest, MissingModelsAndUnreadableFiles) {
    std::string error;
    FixtureDefinition d;
    // This old value must not survive a load. A file that opens but lacks a model leaves behind
    // what was read from it, while one that can't be opened leaves a default definition.
    d.modelA = "stale";
    const std::string noB = dir.Write("nob.fixture", "[fixture]\nmodelA = halves/top.step\n");
    EXPECT_FALSE(LoadFixtureFile(noB, d, error));
    EXPECT_EQ(error, "Fixture file is missing modelA or modelB entries.");
    EXPECT_EQ(d.modelA, Canonical(top));  // as read

    // An empty model path counts as missing rather than naming the folder.
    error.clear();
    const std::string emptyB = dir.Write("emptyb.fixture", "[fixture]\nmodelA = halves/top.step\nmodelB =\n");
    EXPECT_FALSE(LoadFixtureFile(emptyB, d, error));
    EXPECT_EQ(error, "Fixture file is missing modelA or modelB entries.");

    const std::string missing = dir.File("none.fixture");
    EXPECT_FALSE(LoadFixtureFile(missing, d, error));
    EXPECT_EQ(error, "Could not open file: " + missing);
    EXPECT_EQ(d, FixtureDefinition{});

    EXPECT_FALSE(LoadFixtureFile(dir.path().string(), d, error));
    EXPECT_EQ(error, "Could not open file: " + dir.path().string() + " (it is a folder, not a regular file)");
}

// A project's "fixture =" line, or the remembered fixture, may name any file: only a file whose
// name ends in ".fixture" (links resolved) is read, and nothing of another is opened.
TEST_F(FixtureFileTest, OnlyAFixtureFileIsRead) {
    // The content starts with valid model lines and would load, so the refusal can only come from
    // the name.
    const std::string secret = dir.Write("shadow", std::string(kModels) + "root:$6$hash:19000:0:99999:7:::\n");
    const std::string linked = dir.File("linked.fixture");
    fs::create_symlink(secret, linked);
    const std::string good = dir.Write("Upper.FIXTURE", kModels);
    struct Case {
        std::string path;
        bool read;
    };
    // linked.fixture has the right ending but leads to a file without it, so the target's name
    // decides. Upper.FIXTURE is read, which shows that the ending is matched without regard to
    // case.
    const Case cases[] = {
        {secret, false}, {linked, false}, {"/proc/self/environ", false}, {"/proc/self/mem", false}, {good, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FixtureDefinition d;
        std::string error;
        EXPECT_EQ(LoadFixtureFile(c.path, d, error), c.read) << error;
        if (!c.read) {
            EXPECT_EQ(error, "Could not open file: " + c.path + " (not a .fixture file)");
            EXPECT_EQ(d, FixtureDefinition{});
        }
    }
}

// A half is opened only when it is a regular file with a model extension, links resolved: a
// half on a device, a pipe or a file of another kind is named in its box instead.
TEST_F(FixtureFileTest, AHalfThatIsNoModelFileIsNamedAndNeverOpened) {
    // Same content as a good half, so only the .bin ending can rule it out once the .stl link is
    // resolved.
    const std::string data = dir.Write("halves/data.bin", "solid");
    fs::create_symlink("/dev/zero", dir.File("halves/zero.stl"));
    fs::create_symlink(data, dir.File("halves/renamed.stl"));
    fs::create_symlink(top, dir.File("halves/linked.stp"));
    const std::string pipe = dir.File("halves/pipe.stl");
    // Opening a pipe for reading waits until someone writes to it. No one does here, so a check
    // that opened the half would hang instead of failing.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string text = dir.Write("halves/notes.txt", "solid");
    struct Case {
        std::string half;
        std::string shown;  // the target named after the half, empty when none
        bool usable;
    };
    // The target is shown only where a link hides it: zero.stl names /dev/zero in brackets, while
    // /dev/zero given directly isn't repeated. linked.stp is usable because it leads to a regular
    // .step file.
    const Case cases[] = {
        {dir.File("halves/zero.stl"), "/dev/zero", false},
        {"/dev/zero", "", false},
        {dir.File("halves/renamed.stl"), Canonical(data), false},
        {pipe, "", false},
        {text, "", false},
        {dir.File("halves/linked.stp"), "", true},
        {top, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.half);
        FixtureDefinition d;
        d.kind = FixtureKind::Files;
        d.fixturePath = dir.File("two.fixture");
        d.modelA = top;
        d.modelB = c.half;
        const std::string expected =
            c.usable ? std::string()
                     : "Mould Half B is not a model file (STEP, STL or OBJ):\n" + c.half +
                           (c.shown.empty() ? std::string() : "\n(" + c.shown + ")") + "\n\nThe fixture " +
                           d.fixturePath + " names it.";
        EXPECT_EQ(MissingFixtureHalfText(d, 'B'), expected);
        EXPECT_EQ(MissingFixtureHalfText(d, 'A'), "");
    }
}

TEST_F(FixtureFileTest, MissingModelFileIsJoinedWithTheFixtureFolder) {
    // Started from another working directory, the path must still point beside the file.
    const FixtureDefinition d = Load("[fixture]\nmodelA = halves/../halves/gone.step\nmodelB = /abs/none.step\n");
    // A missing half doesn't fail the load; it is only reported later by MissingFixtureHalfText.
    // As the file can't be resolved on disk, the path is joined and tidied as text, so
    // "halves/../halves" becomes "halves".
    EXPECT_EQ(d.modelA, (dir.path() / "halves/gone.step").string());
    EXPECT_EQ(d.modelB, "/abs/none.step");
}

TEST_F(FixtureFileTest, LabelsCannotInjectLines) {
    FixtureDefinition d;
    d.modelA = top;
    d.modelB = bottom;
    InjectionPoint p;
    // Written unchanged, this label would open a second [fixture] section and replace modelA. The
    // writer has to turn line breaks into spaces, so all of it stays on the label's own line.
    p.label = "Evil\n[fixture]\nmodelA = /etc/passwd\r";
    d.injectionPoints.push_back(p);
    d.runner.side = "B side\nextra = 1";
    const std::string path = dir.File("evil.fixture");
    std::string error;
    ASSERT_TRUE(SaveFixtureFile(path, d, error));
    FixtureDefinition read;
    ASSERT_TRUE(LoadFixtureFile(path, read, error));
    EXPECT_EQ(read.modelA, Canonical(top));
    ASSERT_EQ(read.injectionPoints.size(), 1u);
    EXPECT_EQ(read.injectionPoints[0].label, "Evil [fixture] modelA = /etc/passwd");
    EXPECT_EQ(read.runner.side, "B side extra = 1");
}

TEST_F(FixtureFileTest, OverlongLineIsSkipped) {
    // The value is 3,145,728 digits long. The following key shows that the reader finds the next
    // line again and still knows which section it is in.
    const FixtureDefinition d = Load(std::string(kModels) + "[vent_defaults]\nlength = " +
                                     std::string(3 << 20, '7') + "\nwidth = 2\n");
    EXPECT_FALSE(d.vent.length.has_value());
    EXPECT_EQ(d.vent.width, 2.0f);
}

TEST_F(FixtureFileTest, FailedWritesKeepTheOldFile) {
    FixtureDefinition d = FullDefinition(top, bottom);
    std::string error;

    const std::string nowhere = (dir.path() / "no/such/folder/x.fixture").string();
    EXPECT_FALSE(SaveFixtureFile(nowhere, d, error));
    EXPECT_EQ(error, "Could not write file: " + nowhere + " (the folder does not exist)");

    // These model names lead nowhere, which doesn't matter: only the bytes of the old file are
    // compared after the failed save.
    const std::string path = dir.Write("old.fixture", "[fixture]\nmodelA = a\nmodelB = b\n");
    const std::string before = ReadWholeFile(path);

    // Let the disk "fill up" after 64 bytes: the write fails part way.
    error.clear();
    bool saved_ok = true;
    {
        // The limit holds for the whole process, so the block ends it before the checks below,
        // whose output may go to a file as well. Its destructor also restores the old limit if the
        // assertion leaves early.
        const FileSizeLimit limit(64);
        ASSERT_TRUE(limit.ok());
        saved_ok = SaveFixtureFile(path, d, error);
    }

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(error, "Could not write file: " + path + " (the file is larger than the system allows)");
    EXPECT_EQ(ReadWholeFile(path), before);
    int files = 0;
    // Only this folder is listed, not its subfolders, so the two halves aren't counted and
    // old.fixture is the one regular file expected.
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1) << "the temporary file is removed";
}

namespace {
// A number format made to spoil any output that follows the global locale. The grouping string
// holds the value 1, so every digit is its own group: 11 would be written as 1.1 and -12.5 as
// -1.2,5.
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\1"; }
};
}  // namespace

TEST_F(FixtureFileTest, IndependentOfTheGlobalLocale) {
    FixtureDefinition d = FullDefinition(top, bottom);
    // Grouping shows only from two digits on. Twelve more points make 14, so the section numbers
    // reach 13.
    for (int i = 0; i < 12; ++i) d.injectionPoints.push_back(d.injectionPoints[0]);
    // The new locale owns the facet and deletes it, so there is no delete here. The call returns
    // the former global locale, which is needed to put it back.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    const std::string path = dir.File("locale.fixture");
    std::string error;
    const bool saved = SaveFixtureFile(path, d, error);
    FixtureDefinition read;
    const bool loaded = LoadFixtureFile(path, read, error);
    // Restored before the first assertion, because a fatal one would leave the test at once and
    // pass the odd locale on to the tests that follow.
    std::locale::global(previous);
    ASSERT_TRUE(saved && loaded) << error;
    const std::string text = ReadWholeFile(path);
    EXPECT_NE(text.find("z     = -12.5\n"), std::string::npos);
    EXPECT_NE(text.find("[injection_point.11]"), std::string::npos);
    EXPECT_EQ(read.injectionPoints.size(), 14u);
    EXPECT_EQ(read.halfB.scale, 2.5);
}
