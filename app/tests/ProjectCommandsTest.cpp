/*
 * Drives the main window through its menu commands and checks what ends up in the cards, the
 * canvas, the title, the undo history and the project files on disk. Questions, messages and file
 * choosers mostly go to a script: answers and file names are queued before a command is sent, and
 * `seen` keeps what was shown, in order. BuildProjectData is the yardstick for round trips, as its
 * result can be compared before and after a save, an open or a command that must change nothing.
 * The undo tests also need the event loop to run, because the history takes its snapshots at idle
 * time; a Settle therefore stands between a change and the check of its step.
 */
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/tests/AppTestSupport.h"
#include "app/tests/ShellTestSupport.h"
#include "documents/FixtureFile.h"
#include "documents/ProjectFile.h"
#include "ui/OwnerDrawnButtons.h"
#include "viewport/GLCanvas.h"
#include "ui/tests/ScreenCapture.h"  // last: X11 names
#undef Complex  // X11 macro; the feed path kind of that name is meant below

using namespace shelltest;

namespace {

const std::string kData = PLENVOX_APP_TEST_DATA;
// The path is made canonical because loaded bodies carry such a path as their name, and the tests
// compare the two as text. canonical throws if the file does not exist, so missing test data stops
// the test here.
std::string PartA() { return std::filesystem::canonical(kData + "/box-fixture/half-a.stl").string(); }
std::string PartB() { return std::filesystem::canonical(kData + "/box-fixture/half-b.stl").string(); }

// Only the kind is set; the size stays at the default of 100 x 60 x 100 mm. With the kind Files
// and no model named, the result is a fixture without halves, which some tests use to empty the
// canvas of its mould.
FixtureDefinition Box(FixtureKind kind = FixtureKind::Parametric) {
    FixtureDefinition fd;
    fd.kind = kind;
    return fd;
}

// Start and end repeat the positions of the first and last node, so the path agrees with itself
// whichever of them is read. The list must hold at least one node: front() and back() of an empty
// vector are undefined.
FeedPath ComplexPath(const std::vector<FeedPathNode>& nodes, bool smooth) {
    FeedPath path;
    path.kind = FeedPathKind::Complex;
    path.nodes = nodes;
    path.smooth = smooth;
    path.start = nodes.front().pos;
    path.end = nodes.back().pos;
    path.valid = true;
    return path;
}

// The handle has a length and a direction other than zero, so a project file that brought the
// handles back as zero would no longer compare equal.
FeedPathNode Node(float x, float y, float z) {
    FeedPathNode n;
    n.pos = {x, y, z};
    n.handleLen = 1.5f;
    n.handleOut = {0.5f, 0.0f, 0.0f};
    n.handlesManual = true;
    return n;
}

/// Fills the canvas with two parts, an insert, the sprue and every feature kind.
void BuildScene(MainFrame& frame) {
    GLCanvas& c = *frame.GetCanvas();
    c.ImportModel(PartA(), false);
    c.ImportModel(PartB(), false);
    // A fatal assertion leaves only this function and not the test that called it. Callers
    // therefore ask HasFatalFailure() afterwards, before they index into objects that may not be
    // there.
    ASSERT_EQ(c.objects.size(), 2u);
    // The two parts get different transforms, one turned and one halved in size and mirrored, so a
    // field that is dropped or given to the wrong part breaks the comparison after reopening.
    c.objects[0].position = {10.0f, 2.0f, -3.0f};
    c.objects[0].yawDeg = 30.0f;
    c.objects[1].position = {-12.0f, 0.0f, 4.0f};
    c.objects[1].scale = 0.5f;
    c.objects[1].mirrorX = true;
    c.LoadInsert(PartB(), 0, {1.0f, 2.0f, 3.0f}, {0.0f, 90.0f, 0.0f}, 0.25f);
    ASSERT_EQ(c.inserts.size(), 1u);
    InjectionPoint ip;
    ip.label = "Side";
    ip.x = 0.0f;
    ip.y = 5.0f;
    ip.z = 50.0f;
    ip.type = 1;
    // The active injection point is what the project stores with its sprue: the label "Side" set
    // here comes back as sprue.injectionPoint.label in the built record.
    c.activeInjectionPoint = ip;
    c.hasActiveInjectionPoint = true;
    c.sprue.hasPoint = true;
    c.sprue.worldPos = {0.0f, 5.0f, 50.0f};
    // The sprue enters at z = 50, half the box's depth of 100 mm, and runs 20 mm inwards at a
    // height of 5 mm. Its parting point lies below its end, at (0, 0, 30), which is where the
    // first runner begins.
    c.sprue.pathStart = {0.0f, 5.0f, 50.0f};
    c.sprue.pathEnd = {0.0f, 5.0f, 30.0f};
    c.sprue.partingPos = {0.0f, 0.0f, 30.0f};
    c.sprue.hasPartingPoint = true;
    c.sprue.radius = 3.0f;
    RunnerFeature complexRunner;
    complexRunner.point = {0.0f, 0.0f, 30.0f};
    complexRunner.path = ComplexPath({Node(0, 0, 30), Node(5, 0, 20), Node(10, 0, 10)}, true);
    c.runners.push_back(complexRunner);
    // This runner has a point and no path of its own, next to the one with three nodes, so both
    // forms go through the file.
    RunnerFeature straight;
    straight.point = {3.0f, 0.0f, 3.0f};
    c.runners.push_back(straight);
    GateFeature gate;
    gate.point.worldPos = {9.0f, 1.0f, -3.0f};
    gate.point.worldNormal = {1.0f, 0.0f, 0.0f};
    // The gate holds its place twice, in world coordinates and relative to part 0. The parent is
    // an index into `objects`, so it means something only after the parts have been imported in
    // this order.
    gate.parentIndex = 0;
    gate.localPos = {-1.0f, -1.0f, 0.0f};
    gate.subPath = ComplexPath({Node(9, 0, -3), Node(5, 0, 0)}, false);
    c.gates.push_back(gate);
    GateFeature plainGate;
    plainGate.point.worldPos = {-12.0f, 1.0f, 4.0f};
    plainGate.parentIndex = 1;
    c.gates.push_back(plainGate);
    VentFeature vent;
    vent.point.worldPos = {-11.0f, 0.0f, 4.0f};
    vent.parentIndex = 1;
    vent.path = ComplexPath({Node(-11, 0, 4), Node(-40, 0, 4)}, true);
    c.vents.push_back(vent);
    c.ejectors.push_back({});
    c.ejectors.back().point = {1.0f, -2.0f, 3.0f};
    c.indexers.push_back({});
    c.indexers.back().point = {40.0f, 0.0f, 40.0f};
    // The features were written straight into the canvas's vectors, past the functions that would
    // place them, so their buffers are brought up to date by hand.
    c.RebuildAllFeatureBuffers();

    const CardControls& k = frame.GetCards();
    k.sprueDiameter->SetValue("6.5");
    // Setting a choice from code sends no event in wxWidgets, so the card's handler does not run
    // by itself; the call to UpdateRunnerTypeFields stands in for it, as UpdateGateTypeFields does
    // for the gate. Item 2 is "Trapezoidal", the name the saved record is checked for.
    k.runnerType->SetSelection(2);
    frame.UpdateRunnerTypeFields();
    k.runnerWidth->SetValue("7");
    k.subRunnerType->SetStringSelection("Match Runner");
    k.gateType->SetStringSelection("Fan");
    frame.UpdateGateTypeFields();
    k.gateAutoEmbed->SetValue(false);
    k.ejectorLength->SetValue("31");
}

std::string TextOf(const wxTextCtrl* field) { return field->GetValue().utf8_string(); }

// p.kxd in the folder, naming a fixture of two files: the usual half A and halfB.
void SaveProjectOfTwoHalves(TempFolder& folder, const std::string& halfB, const std::string& fixturePath) {
    // The project names only the fixture file, and the halves are reached through that. Saving
    // does not look at the models, so halfB may name a file that is missing or empty. The
    // assertions are fatal in here only, so callers check HasFatalFailure().
    FixtureDefinition fd = Box(FixtureKind::Files);
    fd.modelA = PartA();
    fd.modelB = halfB;
    std::string error;
    ASSERT_TRUE(SaveFixtureFile(fixturePath, fd, error)) << error;
    ProjectData record;
    record.fixturePath = fixturePath;
    ASSERT_TRUE(SaveProjectFile(folder.File("p.kxd"), record, error)) << error;
}

}  // namespace

// The defaults are in millimetres and are turned into card text in the unit on show. A type is
// matched to its choice by name without regard to case, and a name that matches no item leaves the
// choice as it was.
TEST(FixtureCommands, DefaultsFillTheCardsInEitherUnit) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
    const CardControls& k = frame->GetCards();
    FixtureDefinition fd;
    fd.sprue.diameter = 5.0f;
    fd.sprue.draft_angle = 2.0f;
    fd.vent.length = 7.5f;
    fd.gate.type = "fan";          // case does not matter
    fd.runner.side = "nowhere";    // names no item: ignored
    fd.grid.shape = "circular";
    fd.grid.spacing = 4.0f;
    fd.grid.spokes = 8;
    // The side is read before the defaults go in, because the rule for an unknown name is that the
    // earlier selection stays, whichever item that is.
    const std::string runnerSide = k.runnerSide->GetStringSelection().utf8_string();
    frame->ApplyFixtureFeatureDefaults(fd);
    EXPECT_EQ(TextOf(k.sprueDiameter), "5");
    EXPECT_EQ(TextOf(k.sprueDraftAngle), "2");
    EXPECT_EQ(TextOf(k.ventLength), "7.5");
    EXPECT_EQ(k.gateType->GetStringSelection(), "Fan");
    EXPECT_TRUE(k.gateFanRows->IsShown());  // the card's own choice handler ran
    EXPECT_EQ(k.runnerSide->GetStringSelection().utf8_string(), runnerSide);
    EXPECT_EQ(frame->GetGridSettings().shape, 1);
    EXPECT_FLOAT_EQ(frame->GetGridSettings().spacing, 4.0f);
    EXPECT_EQ(frame->GetGridSettings().spokes, 8);
    // The frame and the canvas each hold grid settings, so both are checked: a value that reached
    // only the frame would leave the drawn grid as it was.
    EXPECT_FLOAT_EQ(frame->GetCanvas()->gridSettings.spacing, 4.0f);

    // The same definition is applied again in inches, so only the unit differs for the lengths.
    // Fields are rounded to four decimals: 5 / 25.4 = 0.19685 becomes 0.1969.
    Command(*frame, kIdUnitsImperial);
    fd.grid.shape = "Circular";  // only the exact word is circular
    frame->ApplyFixtureFeatureDefaults(fd);
    EXPECT_EQ(TextOf(k.sprueDiameter), "0.1969");  // 5 / 25.4
    EXPECT_EQ(TextOf(k.sprueDraftAngle), "2");      // angles are never converted
    EXPECT_EQ(TextOf(k.ventLength), "0.2953");      // 7.5 / 25.4
    EXPECT_EQ(frame->GetGridSettings().shape, 0);
    EXPECT_FLOAT_EQ(frame->GetGridSettings().spacing, 4.0f);  // grid stays in mm
}

// One frame builds and saves the scene, another opens the file, and the two records are compared
// field by field. The cards are checked in the first record as well, since a value lost before
// saving would be missing from both and still compare equal.
TEST(ProjectCommands, SaveAndOpenKeepEveryFeatureKindAndTheCards) {
    TempFolder folder;
    PromptScript script;
    FramePtr first = MakeFrame(Box(), script.Make());
    BuildScene(*first);
    if (HasFatalFailure()) return;
    const ProjectData saved = first->BuildProjectData();
    EXPECT_EQ(saved.objects.size(), 2u);
    EXPECT_EQ(saved.runners.size(), 2u);
    EXPECT_TRUE(saved.runners[0].complex);
    EXPECT_FLOAT_EQ(saved.parameters.sprueDiameter, 6.5f);
    EXPECT_EQ(saved.parameters.runnerType, "Trapezoidal");
    EXPECT_FLOAT_EQ(saved.parameters.runnerWidth, 7.0f);
    EXPECT_EQ(saved.parameters.subRunnerType, "Match Runner");
    EXPECT_EQ(saved.parameters.gateType, "Fan");
    EXPECT_FALSE(saved.parameters.gateAutoEmbed);
    EXPECT_EQ(saved.sprue.injectionPoint.label, "Side");
    EXPECT_EQ(saved.inserts.size(), 1u);

    script.files.push_back(folder.File("design.kxd"));
    Command(*first, kIdSaveProject);
    EXPECT_EQ(first->GetTitle(), "Plenvox - design");
    EXPECT_EQ(script.seen.back().text, "|");  // a new project offers no name
    // The recorded text of a file chooser is the offered folder and the offered name with a bar
    // between them. Once the project has a file, the second save offers both parts of it.
    script.files.push_back(folder.File("design.kxd"));
    Command(*first, kIdSaveProject);
    EXPECT_EQ(script.seen.back().text, folder.path.string() + "|design.kxd");

    // The second frame starts without a box, parts or features, so whatever matches the saved
    // record can only have come out of the file.
    FramePtr second = MakeFrame(FixtureDefinition(), script.Make());
    ASSERT_TRUE(second->OpenProjectFrom(folder.File("design.kxd")));
    const ProjectData reopened = second->BuildProjectData();
    EXPECT_EQ(reopened.objects, saved.objects);
    EXPECT_EQ(reopened.parameters, saved.parameters);
    EXPECT_EQ(reopened.runners, saved.runners);
    // A gate's sub-runner end is snapped again onto the reopened runners: equal to
    // float rounding, every stored field otherwise exact.
    ASSERT_EQ(reopened.gates.size(), saved.gates.size());
    for (size_t g = 0; g < saved.gates.size(); ++g) {
        ProjectPartFeatureEntry a = saved.gates[g], b = reopened.gates[g];
        ASSERT_EQ(a.nodes.size(), b.nodes.size());
        for (size_t n = 0; n < a.nodes.size(); ++n) {
            EXPECT_LT(glm::length(a.nodes[n].pos - b.nodes[n].pos), 1e-4f);
            // Once the position has passed within 1e-4 mm, the saved one is copied over the
            // reopened one. The comparison of the whole entry below then holds every other field
            // to exact equality.
            b.nodes[n].pos = a.nodes[n].pos;
        }
        EXPECT_EQ(a, b) << g;
    }
    EXPECT_EQ(reopened.vents, saved.vents);
    EXPECT_EQ(reopened.ejectors, saved.ejectors);
    EXPECT_EQ(reopened.indexers, saved.indexers);
    EXPECT_EQ(reopened.inserts, saved.inserts);
    EXPECT_EQ(reopened.sprue, saved.sprue);
    EXPECT_EQ(reopened.hasSprue, saved.hasSprue);
    EXPECT_EQ(reopened.fixtureKind, FixtureKind::Parametric);
    EXPECT_EQ(second->GetCards().runnerType->GetStringSelection(), "Trapezoidal");
    EXPECT_EQ(second->GetCards().subRunnerType->GetStringSelection(), "Match Runner");
    EXPECT_EQ(TextOf(second->GetCards().ejectorLength), "31");
}

// The file is in millimetres whatever the cards show: 0.25 in is written as 0.25 x 25.4 = 6.35 mm.
// It opens as "6.35" in a metric window and as "0.25" again in an inch window, so the unit belongs
// to the window and not to the project.
TEST(ProjectCommands, InchModeSavesMillimetres) {
    TempFolder folder;
    PromptScript script;
    FramePtr inches = MakeFrame(FixtureDefinition(), script.Make());
    Command(*inches, kIdUnitsImperial);
    inches->GetCards().sprueDiameter->SetValue("0.25");
    ASSERT_TRUE(inches->SaveProjectTo(folder.File("inch.kxd")));
    ProjectData record;
    std::string error;
    ASSERT_TRUE(LoadProjectFile(folder.File("inch.kxd"), record, error));
    EXPECT_FLOAT_EQ(record.parameters.sprueDiameter, 6.35f);

    FramePtr metric = MakeFrame(FixtureDefinition(), script.Make());
    ASSERT_TRUE(metric->OpenProjectFrom(folder.File("inch.kxd")));
    EXPECT_EQ(TextOf(metric->GetCards().sprueDiameter), "6.35");
    FramePtr again = MakeFrame(FixtureDefinition(), script.Make());
    Command(*again, kIdUnitsImperial);
    ASSERT_TRUE(again->OpenProjectFrom(folder.File("inch.kxd")));
    EXPECT_EQ(TextOf(again->GetCards().sprueDiameter), "0.25");
    // Both windows are in inches and one has been through the file, so equality here covers every
    // card that is converted to millimetres and back, not just the sprue's.
    EXPECT_TRUE(again->BuildProjectData() == inches->BuildProjectData());
}

// The steps build on each other: a save that fails, one that works, an open that fails, one that
// works, then a new project. After each, path, title and mould state are compared together, so a
// command that updates only some of them is caught.
TEST(ProjectCommands, EachCommandSetsPathTitleAndMouldState) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(Box(), script.Make());
    const auto state = [&] {
        return std::make_tuple(frame->GetProjectPath().utf8_string(), frame->GetTitle().utf8_string(),
                               frame->GetMouldGenerationState());
    };
    using State = std::tuple<std::string, std::string, MouldGenerationState>;
    const std::string good = folder.File("a.kxd");

    frame->SetMouldGenerationState(UpToDate);
    // The folder in this path is never created, so the write fails. A failed save must leave the
    // project without a path and under its old title.
    script.files.push_back(folder.File("no-such-folder/a.kxd"));
    Command(*frame, kIdSaveProject);
    EXPECT_EQ(state(), (State{"", "Plenvox - New Project", UpToDate}));
    EXPECT_EQ(script.seen.back().title, "Save Failed");
    EXPECT_NE(script.seen.back().text.find("Could not write file: "), std::string::npos);

    script.files.push_back(good);
    Command(*frame, kIdSaveProject);
    EXPECT_EQ(state(), (State{good, "Plenvox - a", UpToDate}));

    const ProjectData before = frame->BuildProjectData();
    script.files.push_back(folder.File("missing.kxd"));
    Command(*frame, kIdOpenProject);
    EXPECT_EQ(state(), (State{good, "Plenvox - a", UpToDate}));
    EXPECT_EQ(script.seen.back().title, "Load Failed");
    EXPECT_TRUE(frame->BuildProjectData() == before);  // nothing changed

    // The copy has the same contents under another name, so the changes in path, title and mould
    // state come from the opening itself and not from what the project holds.
    std::filesystem::copy_file(good, folder.File("b.kxd"));
    script.files.push_back(folder.File("b.kxd"));
    Command(*frame, kIdOpenProject);
    EXPECT_EQ(state(), (State{folder.File("b.kxd"), "Plenvox - b", NotGenerated}));
    // Opening empties the history down to its baseline. No events are run before this check, so
    // the next idle snapshot has not yet filled it again.
    EXPECT_FALSE(frame->GetHistory().hasCurrent);

    frame->SetMouldGenerationState(Stale);
    Command(*frame, kIdNewProject);
    EXPECT_EQ(state(), (State{"", "Plenvox - New Project", NotGenerated}));
    EXPECT_FALSE(frame->GetHistory().hasCurrent);
    EXPECT_EQ(script.Count("ask"), 0);  // nothing was changed, nothing asked
}

// The GTK dialog hands back a name typed without an extension as it is; Open lists .kxd files
// only, so the project gets its extension, and replacing a file of that name is asked first.
TEST(ProjectCommands, ANameTypedWithoutItsExtensionIsSavedAsAProject) {
    TempFolder folder;
    std::ofstream(folder.File("kept.kxd")) << "not a project\n";
    // A name without an extension gets .kxd, and one that has an extension keeps it. "kept" thus
    // becomes kept.kxd, which exists already, so it is asked about. The No case must come before
    // the Yes case: it reads the old text from kept.kxd, and Yes replaces that file with a
    // project.
    const struct {
        const char* typed;
        std::deque<ShellAnswer> answers;
        const char* saved;  // empty: nothing written
        const char* title;
        int asked;
    } cases[] = {
        {"lever", {}, "lever.kxd", "Plenvox - lever", 0},
        {"notes.txt", {}, "notes.txt", "Plenvox - notes", 0},
        {"kept", {ShellAnswer::No}, "", "Plenvox - New Project", 1},
        {"kept", {ShellAnswer::Yes}, "kept.kxd", "Plenvox - kept", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        // Script and frame are new for each case, so an answer, a path or a title left by one name
        // can't reach the next.
        PromptScript script;
        FramePtr frame = MakeFrame(Box(), script.Make());
        script.files.push_back(folder.File(c.typed));
        script.answers = c.answers;
        Command(*frame, kIdSaveProject);
        EXPECT_EQ(script.Count("ask"), c.asked);
        EXPECT_EQ(frame->GetTitle().utf8_string(), c.title);
        if (*c.saved == 0) {
            EXPECT_TRUE(frame->GetProjectPath().empty());
            std::ifstream in(folder.File("kept.kxd"));
            std::string line;
            std::getline(in, line);
            EXPECT_EQ(line, "not a project");
            continue;
        }
        EXPECT_EQ(frame->GetProjectPath().utf8_string(), folder.File(c.saved));
        ProjectData back;
        std::string error;
        EXPECT_TRUE(LoadProjectFile(folder.File(c.saved), back, error)) << error;
    }
    // Adding the extension must replace the typed name, not write a second file beside it, so no
    // bare "lever" may exist.
    EXPECT_FALSE(std::filesystem::exists(folder.File("lever")));
}

// Covers a fixture path whose file is missing, which brings a warning, and an empty path, which is
// no error and opens without one. In both cases the window's old box must go, and the project's
// own path is kept even though nothing could be loaded from it.
TEST(ProjectCommands, AnUnreadableFixtureIsNotKeptFromTheOldProject) {
    TempFolder folder;
    PromptScript script;
    const struct {
        std::string fixturePath;
        bool warned;
    } cases[] = {{folder.File("gone.fixture"), true}, {"", false}};
    for (const auto& c : cases) {
        ProjectData record;
        record.fixturePath = c.fixturePath;
        std::string error;
        ASSERT_TRUE(SaveProjectFile(folder.File("p.kxd"), record, error));
        // Each case starts from a window with a box, so a box that survived the opening would show
        // in the kind, in the canvas and in the Casting button.
        FramePtr frame = MakeFrame(Box(), script.Make());
        script.seen.clear();
        ASSERT_TRUE(frame->OpenProjectFrom(folder.File("p.kxd")));
        EXPECT_EQ(script.Count("message"), c.warned ? 1 : 0);
        if (c.warned) {
            EXPECT_EQ(script.seen[0].title, "Warning");
            // Searching backwards from position 0 can match only at the very start, so this asks
            // whether the text begins with these words; what follows them is left open.
            EXPECT_EQ(script.seen[0].text.rfind("Could not load fixture:\n", 0), 0u);
        }
        EXPECT_EQ(frame->GetFixture().kind, FixtureKind::Files);
        EXPECT_EQ(frame->GetFixture().fixturePath, c.fixturePath);
        // Casting is offered only for a box made by the program, so the button goes grey when the
        // kind changes to Files.
        EXPECT_FALSE(frame->GetPerspectiveButton(Perspective::Casting)->IsEnabled());
        EXPECT_TRUE(frame->GetCanvas()->fixtures.empty());
        // The next save writes the project's own fixture choice, not the old box.
        ASSERT_TRUE(frame->SaveProjectTo(folder.File("q.kxd")));
        ProjectData written;
        ASSERT_TRUE(LoadProjectFile(folder.File("q.kxd"), written, error));
        EXPECT_EQ(written.fixtureKind, FixtureKind::Files);
        EXPECT_EQ(written.fixturePath, c.fixturePath);
    }
}

TEST(ProjectCommands, AFixtureHalfWhoseFileIsGoneIsNamedInItsBox) {
    TempFolder folder;
    PromptScript script;
    // Neither the file nor its folder exists. The fixture file still saves with this path in it,
    // and the gap is first noticed when the project is opened and the halves are loaded.
    const std::string gone = folder.File("halves/gone-b.stl");
    const std::string fixturePath = folder.File("two.fixture");
    SaveProjectOfTwoHalves(folder, gone, fixturePath);
    if (HasFatalFailure()) return;
    FramePtr frame = MakeFrame(Box(), script.Make());
    script.seen.clear();
    ASSERT_TRUE(frame->OpenProjectFrom(folder.File("p.kxd")));
    // One box, because half A loads as usual: a missing half is reported by itself and does not
    // stop the other one.
    ASSERT_EQ(script.Count("message"), 1);
    EXPECT_EQ(script.seen[0].title, "Fixture");
    EXPECT_EQ(script.seen[0].text,
              "Mould Half B file does not exist:\n" + gone + "\n\nThe fixture " + fixturePath + " names it.");
    // Half A is there.
    EXPECT_EQ(frame->GetCanvas()->fixtures.size(), 1u);
}

// A half that is there but does not import says, as a missing one does, which half of
// which fixture it is.
TEST(ProjectCommands, AFixtureHalfThatDoesNotImportIsNamedInItsBox) {
    TempFolder folder;
    // The file exists with no bytes in it, so it passes the check for a missing file and is turned
    // down only by the STL import.
    const std::string empty = folder.File("halves-b.stl");
    std::ofstream(empty).flush();
    const std::string fixturePath = folder.File("two.fixture");
    SaveProjectOfTwoHalves(folder, empty, fixturePath);
    if (HasFatalFailure()) return;
    PromptScript script;
    FramePtr frame = MakeFrame(Box(), script.Make());
    // The import's own error boxes are recorded here and not in the script, which holds the
    // frame's messages. The list is cleared after the frame is made, so that just the opening is
    // counted.
    RecordedPrompts().clear();
    ASSERT_TRUE(frame->OpenProjectFrom(folder.File("p.kxd")));
    ASSERT_EQ(RecordedPrompts().size(), 1u);
    EXPECT_EQ(RecordedPrompts()[0].title, "Import failed");
    // The model is named by its canonical path, while the fixture is named by the path as the
    // project stores it.
    EXPECT_EQ(RecordedPrompts()[0].text, "Mould Half B could not be imported:\nSTL: empty file.\n\n" +
                                       std::filesystem::canonical(empty).string() + "\n\nThe fixture " + fixturePath +
                                       " names it.");
    EXPECT_EQ(frame->GetCanvas()->fixtures.size(), 1u);
}

// A project whose fixture does not load (its halves on /dev/zero, behind names of model files)
// says so for each half and leaves the remembered fixture alone: the next start would show the
// same boxes. One whose halves load is remembered.
TEST(ProjectCommands, AFixtureThatDoesNotLoadIsNotRemembered) {
    TempFolder folder;
    // Reading /dev/zero never comes to an end, so a half taken for a model by the name of its link
    // would be read without limit. It has to be refused by the name of the file behind the link,
    // before its contents are read.
    std::filesystem::create_symlink("/dev/zero", folder.File("zero-a.stl"));
    std::filesystem::create_symlink("/dev/zero", folder.File("zero-b.stl"));
    FixtureDefinition fd = Box(FixtureKind::Files);
    fd.modelA = folder.File("zero-a.stl");
    fd.modelB = folder.File("zero-b.stl");
    std::string error;
    ASSERT_TRUE(SaveFixtureFile(folder.File("zero.fixture"), fd, error)) << error;
    ProjectData record;
    record.fixturePath = folder.File("zero.fixture");
    ASSERT_TRUE(SaveProjectFile(folder.File("zero.kxd"), record, error)) << error;
    SaveProjectOfTwoHalves(folder, PartB(), folder.File("two.fixture"));
    if (HasFatalFailure()) return;

    PromptScript script;
    FramePtr frame = MakeFrame(Box(), script.Make());
    // The remembered path differs from the fixtures of both projects, so the setting tells which
    // opening wrote to it: still "before" after the first, "two" after the second.
    ASSERT_TRUE(SetSetting("lastFixture", folder.File("before.fixture")));
    script.seen.clear();
    ASSERT_TRUE(frame->OpenProjectFrom(folder.File("zero.kxd")));
    // Two boxes: half B is tried and reported even after half A was refused.
    ASSERT_EQ(script.Count("message"), 2);
    // The halves are read as the links' targets.
    EXPECT_EQ(script.seen[0].text.rfind("Mould Half A is not a model file (STEP, STL or OBJ):\n/dev/zero", 0), 0u)
        << script.seen[0].text;
    EXPECT_TRUE(frame->GetCanvas()->fixtures.empty());
    EXPECT_EQ(GetLastFixture(), folder.File("before.fixture"));

    ASSERT_TRUE(frame->OpenProjectFrom(folder.File("p.kxd")));
    EXPECT_EQ(frame->GetCanvas()->fixtures.size(), 2u);
    EXPECT_EQ(GetLastFixture(), folder.File("two.fixture"));
}

// A box of impossible size in a project is named on opening, and the box keeps its default.
TEST(ProjectCommands, ImpossibleSizesAreNamedWhenTheProjectOpens) {
    TempFolder folder;
    std::ofstream(folder.File("p.kxd")) << "[project]\nfixture_kind = parametric\nfixture_size_x = -100\n"
                                           "fixture_size_y = 0x1p6\n";
    PromptScript script;
    FramePtr frame = MakeFrame(Box(), script.Make());
    script.seen.clear();
    ASSERT_TRUE(frame->OpenProjectFrom(folder.File("p.kxd")));
    ASSERT_EQ(script.Count("message"), 1);
    EXPECT_EQ(script.seen[0].title, "Open Project");
    // 0x1p6 is C's way of writing 64, a size within the range, so it is the notation that is
    // refused and not the amount. Each refused line names the default that was kept, and the size
    // in z, which the file does not mention, stays at 100 mm too.
    EXPECT_EQ(script.seen[0].text,
              "Some lines of the project were not used:\n\n"
              "Line 3: fixture_size_x = -100 is no size of a mould (more than 0 to 10,000 mm); 100 mm was kept.\n"
              "Line 4: fixture_size_y = 0x1p6 is no size of a mould (more than 0 to 10,000 mm); 60 mm was kept.");
    EXPECT_EQ(frame->GetFixture().size, glm::vec3(100.0f, 60.0f, 100.0f));
}

// Nodes 1e9 mm apart once took 3 GB to draw: a path far outside the fixture is left out,
// named, and the rest of the project opens.
TEST(ProjectCommands, APathFarOutsideTheFixtureIsLeftOutAndNamed) {
    TempFolder folder;
    ProjectData record;
    record.fixtureKind = FixtureKind::Parametric;
    // The two runners differ only in where they end: 1e9 mm away, or at (30, 0, 10), inside the
    // box that reaches 50 mm to each side. The near one shows that leaving out a feature does not
    // take its neighbours with it.
    ProjectRunnerEntry far, near;
    far.complex = near.complex = true;
    far.smooth = near.smooth = true;
    FeedPathNode a, b, c;
    b.pos = {1e9f, 0.0f, 0.0f};
    c.pos = {30.0f, 0.0f, 10.0f};
    far.nodes = {a, b};
    far.point = b.pos;
    near.nodes = {a, c};
    near.point = c.pos;
    record.runners = {far, near};
    ProjectPartFeatureEntry vent;
    vent.complex = true;
    vent.nodes = {a, b};
    record.vents = {vent};
    std::string error;
    ASSERT_TRUE(SaveProjectFile(folder.File("far.kxd"), record, error)) << error;
    PromptScript script;
    FramePtr frame = MakeFrame(Box(), script.Make());
    script.seen.clear();
    ASSERT_TRUE(frame->OpenProjectFrom(folder.File("far.kxd")));
    ASSERT_EQ(script.Count("message"), 1);
    EXPECT_EQ(script.seen[0].title, "Open Project");
    // Features are numbered from 1 in the order of the file. After the opening the near runner,
    // second in the file, has moved up to index 0 of the canvas.
    EXPECT_EQ(script.seen[0].text, "These features were left out: their paths run far outside the fixture.\nRunner 1\nVent 1");
    ASSERT_EQ(frame->GetCanvas()->runners.size(), 1u);
    EXPECT_EQ(frame->GetCanvas()->runners[0].point, glm::vec3(30.0f, 0.0f, 10.0f));
    EXPECT_TRUE(frame->GetCanvas()->vents.empty());
}

// Parents are stored as indices into the project's list of parts. When a part fails to load, the
// later ones move up, so the indices have to be translated: of the parts 0, 1 and 2, number 1 is
// missing, and stored parent 2 becomes 1.
TEST(ProjectCommands, FeaturesStayOnTheirPartWhenAnEarlierPartFailsToLoad) {
    TempFolder folder;
    PromptScript script;
    ProjectData record;
    record.fixtureKind = FixtureKind::Parametric;
    for (const std::string& path : {PartA(), folder.File("missing.stl"), PartB()}) {
        ProjectObjectEntry e;
        e.path = path;
        record.objects.push_back(e);
    }
    // The offset of 25 mm marks the third part, so it can be recognised at its new index after
    // loading.
    record.objects[2].posX = 25.0f;
    ProjectPartFeatureEntry onThird, onMissing;
    onThird.parentIndex = 2;
    onThird.pos = {25.0f, 1.0f, 0.0f};
    onMissing.parentIndex = 1;
    // A gate whose part is missing stays in the scene with the parent -1, while an insert whose
    // part is missing is dropped and reported. Each list therefore holds one feature on the
    // missing part and one on the third.
    record.gates = {onThird, onMissing};
    record.vents = {onThird};
    ProjectInsertEntry insertOnMissing, insertOnThird;
    insertOnMissing.path = PartB();
    insertOnMissing.parent = 1;
    insertOnThird.path = PartA();
    insertOnThird.parent = 2;
    record.inserts = {insertOnMissing, insertOnThird};
    std::string error;
    ASSERT_TRUE(SaveProjectFile(folder.File("hosts.kxd"), record, error));

    FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
    ASSERT_TRUE(frame->OpenProjectFrom(folder.File("hosts.kxd")));
    const GLCanvas& c = *frame->GetCanvas();
    ASSERT_EQ(c.objects.size(), 2u);  // the missing part is skipped
    EXPECT_FLOAT_EQ(c.objects[1].position.x, 25.0f);
    ASSERT_EQ(c.gates.size(), 2u);
    EXPECT_EQ(c.gates[0].parentIndex, 1);   // the third stored part is the second loaded
    EXPECT_EQ(c.gates[1].parentIndex, -1);  // its host failed
    ASSERT_EQ(c.vents.size(), 1u);
    EXPECT_EQ(c.vents[0].parentIndex, 1);
    ASSERT_EQ(c.inserts.size(), 1u);
    EXPECT_EQ(c.inserts[0].parentIndex, 1);
    EXPECT_EQ(c.inserts[0].body.name, PartA());
    // The missing part can bring messages of its own, so all of them are searched. One single
    // message has to hold both the phrase and the insert's path; the two spread over different
    // messages would not do.
    bool told = false;
    for (const Recorded& r : script.seen)
        told |= r.text.find("inserts were skipped") != std::string::npos && r.text.find(PartB()) != std::string::npos;
    EXPECT_TRUE(told);
}

TEST(ProjectCommands, UnsavedWorkIsAskedAbout) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(Box(), script.Make());
    wxTextCtrl* field = frame->GetCards().sprueDiameter;
    field->SetValue("8");

    // Cancel: nothing happens.
    script.answers = {ShellAnswer::Cancel};
    Command(*frame, kIdNewProject);
    EXPECT_EQ(script.Count("ask"), 1);
    EXPECT_EQ(script.seen.back().text, "Save changes to the current project?");
    EXPECT_FALSE(frame->Close());  // the close box asks too, and is cancelled
    EXPECT_EQ(script.Count("ask"), 2);

    // Yes with a save that fails: the command stops.
    script.answers = {ShellAnswer::Yes};
    script.files = {folder.File("no-such-folder/x.kxd")};
    // The state is set to UpToDate as a marker: a new project would put it back to NotGenerated,
    // so finding it unchanged proves that the command stopped at the failed save and dropped
    // nothing.
    frame->SetMouldGenerationState(UpToDate);
    Command(*frame, kIdNewProject);
    EXPECT_EQ(frame->GetMouldGenerationState(), UpToDate);
    EXPECT_EQ(script.seen.back().title, "Save Failed");

    // Yes with a good save: saved, then the new project starts.
    script.answers = {ShellAnswer::Yes};
    script.files = {folder.File("kept.kxd")};
    Command(*frame, kIdNewProject);
    EXPECT_EQ(frame->GetMouldGenerationState(), NotGenerated);
    ProjectData kept;
    std::string error;
    // The file is read back because the reset state alone shows only that the new project began,
    // not that the 8 mm was written before the cards were emptied.
    ASSERT_TRUE(LoadProjectFile(folder.File("kept.kxd"), kept, error));
    EXPECT_FLOAT_EQ(kept.parameters.sprueDiameter, 8.0f);

    // Unchanged since New: no question.
    const int asked = script.Count("ask");
    Command(*frame, kIdNewProject);
    EXPECT_EQ(script.Count("ask"), asked);

    // No: dropped without saving.
    field->SetValue("9");
    script.answers = {ShellAnswer::No};
    // With no file name queued and the number of choosers still at two, the failed save and the
    // good one, the answer No is shown not to open a third.
    script.files.clear();
    Command(*frame, kIdNewProject);
    EXPECT_EQ(script.Count("ask"), asked + 1);
    EXPECT_EQ(script.Count("file"), 2);  // only the two earlier save choosers
}

// The question box is modal, so ConfirmDiscardChanges does not return until someone answers. A
// timer does that from inside the box's own event loop: it finds the box, waits, takes a picture
// and sends Cancel.
TEST(ProjectCommands, TheSaveQuestionOnScreen) {
    TempFolder folder;
    PromptScript script;
    ShellPrompts prompts = script.Make();
    prompts.ask = nullptr;  // the toolkit's own question box
    FramePtr frame = MakeFrame(Box(), prompts);
    frame->Show();
    Settle(300);
    frame->GetCards().sprueDiameter->SetValue("8");
    wxTimer timer;
    int ticks = 0;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
            if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
            // Only ticks that find the box visible are counted. At 150 ms a tick, the picture is
            // taken on the third, about 300 ms after the box was first seen.
            if (++ticks < 3) break;  // let it draw
            int x = 0, y = 0, width = 0, height = 0;
            gtk_window_get_position(GTK_WINDOW(w->data), &x, &y);
            gtk_window_get_size(GTK_WINDOW(w->data), &width, &height);
            EXPECT_TRUE(SaveScreenArea(wxRect(x, y, width, height),
                                       std::string(PLENVOX_SCREENSHOT_DIR) + "/save-question.png"));
            // The response ends the modal loop and the box may go with it, so the walk over the
            // windows stops right after.
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CANCEL);
            break;
        }
        // GTK hands over the list but not the windows in it, so the list is freed and the windows
        // are left alone. Both breaks above lead here, so it is freed on each tick.
        g_list_free(windows);
    });
    timer.Start(150);
    EXPECT_FALSE(frame->ConfirmDiscardChanges());  // cancelled
    timer.Stop();
    // Fewer than three ticks would mean that the box was never up long enough to be answered by
    // the timer, and that the false above had some other cause.
    EXPECT_GE(ticks, 3);
}

TEST(FixtureCommands, ChangeFixtureKeepsThePartsAndResetsTheMould) {
    TempFolder folder;
    PromptScript script;
    ShellPrompts prompts = script.Make();
    int picks = 0;
    bool accept = false;
    // The picker fills in the definition even when it returns false, as a dialog closed with
    // Cancel may. The command must go by the return value and leave the current fixture alone,
    // whatever the passed definition holds by then.
    prompts.pickFixture = [&](wxWindow*, const std::string&, FixtureDefinition& fd) {
        ++picks;
        fd = Box(FixtureKind::Files);
        fd.sprue.diameter = 4.0f;
        return accept;
    };
    FramePtr frame = MakeFrame(Box(), prompts);
    EXPECT_TRUE(frame->GetMenuBarFor(Perspective::Prepare)->IsEnabled(kIdChangeFixture));
    frame->GetCanvas()->ImportModel(PartA(), false);
    frame->SetMouldGenerationState(UpToDate);
    Command(*frame, kIdChangeFixture);  // cancelled
    EXPECT_EQ(frame->GetFixture().kind, FixtureKind::Parametric);
    EXPECT_EQ(frame->GetMouldGenerationState(), UpToDate);
    accept = true;
    // The second change starts from Casting, which works only with a box. As the chosen fixture is
    // of files, the window has to go back to Prepare by itself.
    frame->SetPerspective(Perspective::Casting);
    Command(*frame, kIdChangeFixture);
    EXPECT_EQ(picks, 2);
    EXPECT_EQ(frame->GetFixture().kind, FixtureKind::Files);
    EXPECT_TRUE(frame->GetCanvas()->fixtures.empty());
    EXPECT_EQ(frame->GetCanvas()->objects.size(), 1u);
    EXPECT_EQ(frame->GetMouldGenerationState(), NotGenerated);
    EXPECT_EQ(frame->GetPerspective(), Perspective::Prepare);  // Casting left with the box
    // A changed fixture also brings its feature defaults, so the 4 mm set in the picker appears in
    // the sprue card.
    EXPECT_EQ(TextOf(frame->GetCards().sprueDiameter), "4");
}

// The picker's choice replaces the empty fixture, and the program builds both halves for the
// Dynamic kind. The state after the choice counts as saved, so the check for unsaved work returns
// true without asking.
TEST(FixtureCommands, TheStartupPickerInstallsTheChosenFixture) {
    TempFolder folder;
    PromptScript script;
    ShellPrompts prompts = script.Make();
    prompts.pickFixture = [](wxWindow*, const std::string&, FixtureDefinition& fd) {
        fd = Box(FixtureKind::Dynamic);
        return true;
    };
    FramePtr frame = MakeFrame(FixtureDefinition(), prompts);
    frame->PromptForStartupFixture();
    EXPECT_EQ(frame->GetFixture().kind, FixtureKind::Dynamic);
    EXPECT_EQ(frame->GetCanvas()->fixtures.size(), 2u);
    EXPECT_TRUE(frame->GetPerspectiveButton(Perspective::Casting)->IsEnabled());
    EXPECT_TRUE(frame->ConfirmDiscardChanges());  // the start-up choice is not unsaved work
    EXPECT_EQ(script.Count("ask"), 0);
}

TEST(Undo, CardFieldsUndoTheirOwnTyping) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
    frame->Show();
    Settle(300);
    wxTextCtrl* field = frame->GetCards().sprueLength;
    const wxString initial = field->GetValue();
    // The focus arrives through events, so the frame is shown and given time first. Undo and Redo
    // go to the field only while it has the focus; the assertion below keeps the test from going
    // on without it.
    field->SetFocus();
    Settle(200);
    ASSERT_EQ(wxWindow::FindFocus(), field);
    field->SetValue("42");
    // The value set from code counts as the field's own step: Undo brings back the initial text
    // and Redo the 42.
    Command(*frame, kIdUndo);
    EXPECT_EQ(field->GetValue(), initial);
    Command(*frame, kIdRedo);
    EXPECT_EQ(field->GetValue(), "42");
    // Nothing typed since: the scene's undo is not taken over by the field.
    Command(*frame, kIdRedo);
    EXPECT_EQ(field->GetValue(), "42");
    // The labels carry no name of a step, so the typing was undone in the field and never became a
    // step of the scene.
    EXPECT_EQ(frame->GetUndoMenuItem()->GetItemLabel(), "Undo\tCtrl+Z");
    EXPECT_EQ(frame->GetRedoMenuItem()->GetItemLabel(), "Redo\tCtrl+Y");
}

TEST(Undo, AnUncapturedChangeIsRecordedThenUndone) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(Box(), script.Make());
    frame->Show();
    frame->GetCanvas()->ImportModel(PartA(), false);
    // The idle time lets the history take its baseline with the part in place. The move below is
    // written straight into the object, so the history learns of it only by comparing with that
    // baseline.
    Settle(300);
    const glm::vec3 start = frame->GetCanvas()->objects[0].position;
    frame->SetPerspective(Perspective::Preview);
    frame->GetCanvas()->objects[0].position.x += 10.0f;
    Command(*frame, kIdUndo);  // Preview ignores it
    EXPECT_FLOAT_EQ(frame->GetCanvas()->objects[0].position.x, start.x + 10.0f);
    frame->SetPerspective(Perspective::Prepare);
    Command(*frame, kIdUndo);  // records the move first, then undoes it
    EXPECT_FLOAT_EQ(frame->GetCanvas()->objects[0].position.x, start.x);
    // The label names what Redo would bring back. That it says "Move" shows that the step was
    // worked out from the difference in position, as no command had announced it.
    EXPECT_EQ(frame->GetRedoMenuItem()->GetItemLabel(), "Redo Move\tCtrl+Y");
    Command(*frame, kIdNewProject);
    EXPECT_FALSE(frame->GetHistory().CanUndo());
    EXPECT_EQ(frame->GetUndoMenuItem()->GetItemLabel(), "Undo\tCtrl+Z");
}

// The mouse is moved and pressed for real, with idle time between the movements. A snapshot taken
// at each idle moment would split the drag into many steps, so the history has to hold back until
// the button is released.
TEST(Undo, ADragIsOneMoveStep) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(Box(), script.Make());
    // The simulator presses whatever lies under the pointer on the screen, so the frame is put in
    // the corner with a fixed size and raised above other windows.
    frame->SetSize(wxRect(0, 0, 1200, 800));
    frame->Show();
    frame->Raise();
    GLCanvas& c = *frame->GetCanvas();
    c.ImportModel(PartA(), false);
    ASSERT_EQ(c.objects.size(), 1u);
    c.selection = {0};
    Settle(600);  // the first idle snapshot is the baseline
    ASSERT_TRUE(frame->GetHistory().hasCurrent);
    const glm::vec3 start = c.objects[0].position;
    const wxPoint centre = c.GetScreenRect().GetPosition() + c.GetClientSize() / 2;
    wxUIActionSimulator sim;
    sim.MouseMove(centre);
    Settle(100);
    sim.MouseDown();
    Settle(100);
    // Twelve movements of 8 by 3 pixels carry the pointer 96 pixels across and 36 down, with 40 ms
    // of events after each one.
    for (int step = 1; step <= 12; ++step) {
        sim.MouseMove(centre + wxPoint(step * 8, step * 3));
        Settle(40);  // idle events run while the button is held
    }
    sim.MouseUp();
    Settle(400);
    ASSERT_NE(c.objects[0].position, start) << "the drag did not move the part";
    EXPECT_EQ(frame->GetHistory().undo.size(), 1u);
    EXPECT_EQ(frame->GetUndoMenuItem()->GetItemLabel(), "Undo Move\tCtrl+Z");
    Command(*frame, kIdUndo);
    // The place after Undo is compared with a small tolerance and not for exact equality.
    EXPECT_LT(glm::length(c.objects[0].position - start), 1e-5f);
    EXPECT_EQ(frame->GetRedoMenuItem()->GetItemLabel(), "Redo Move\tCtrl+Y");
}

TEST(Undo, UndoingAFixtureChangeBringsTheBoxBack) {
    TempFolder folder;
    PromptScript script;
    ShellPrompts prompts = script.Make();
    prompts.pickFixture = [](wxWindow*, const std::string&, FixtureDefinition& fd) {
        fd = FixtureDefinition();
        return true;
    };
    FramePtr frame = MakeFrame(Box(), prompts);
    frame->Show();
    VentFeature vent;
    vent.point.worldPos = {20.0f, 0.0f, 0.0f};
    // The path to the outline is worked out from the fixture on the canvas, so the vent has to be
    // made while the box is there.
    vent.path = frame->GetCanvas()->NearestFixtureOutlinePoint(vent);
    frame->GetCanvas()->vents.push_back(vent);
    // This pause makes the box with its vent the baseline; the one after the command records the
    // change of fixture as a step of its own. Without the first, there would be no earlier state
    // to go back to.
    Settle(400);
    ASSERT_EQ(frame->GetCanvas()->fixtures.size(), 2u);
    Command(*frame, kIdChangeFixture);
    Settle(300);
    EXPECT_TRUE(frame->GetCanvas()->fixtures.empty());
    EXPECT_TRUE(frame->GetCanvas()->vents.empty());  // they ran to the old outline
    EXPECT_FALSE(frame->GetPerspectiveButton(Perspective::Casting)->IsEnabled());
    ASSERT_TRUE(frame->GetHistory().CanUndo());
    // The state is set by hand so that the reset shows: undoing a fixture change makes the
    // generated mould out of date just as the change itself does.
    frame->SetMouldGenerationState(UpToDate);
    Command(*frame, kIdUndo);
    EXPECT_EQ(frame->GetFixture().kind, FixtureKind::Parametric);
    EXPECT_EQ(frame->GetCanvas()->fixtures.size(), 2u);
    EXPECT_EQ(frame->GetCanvas()->vents.size(), 1u);
    EXPECT_EQ(frame->GetMouldGenerationState(), NotGenerated);
    EXPECT_TRUE(frame->GetPerspectiveButton(Perspective::Casting)->IsEnabled());
}

TEST(Undo, NewProjectEmptiesTheHistoryAndTheBodyStore) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(Box(), script.Make());
    frame->Show();
    GLCanvas& c = *frame->GetCanvas();
    c.ImportModel(PartA(), false);
    Settle(300);
    // A deleted part is parked for undo.
    c.selection = {0};
    // A deleted body is not thrown away but kept in the store, where an undo can fetch it. The
    // store is thus tied to the history and has to be emptied together with it.
    c.DeleteSelectedBodies();
    Settle(300);
    ASSERT_TRUE(frame->GetHistory().CanUndo());
    EXPECT_FALSE(c.bodyStore.empty());
    frame->SetPerspective(Perspective::Casting);
    Command(*frame, kIdUndo);  // Casting ignores it
    EXPECT_TRUE(c.objects.empty());
    frame->SetPerspective(Perspective::Prepare);
    // The deletion is unsaved work, so New asks; No lets it go on without a file.
    script.answers = {ShellAnswer::No};
    Command(*frame, kIdNewProject);
    EXPECT_FALSE(frame->GetHistory().CanUndo());
    EXPECT_FALSE(frame->GetHistory().CanRedo());
    EXPECT_TRUE(c.bodyStore.empty());
    EXPECT_EQ(frame->GetUndoMenuItem()->GetItemLabel(), "Undo\tCtrl+Z");
    EXPECT_EQ(frame->GetRedoMenuItem()->GetItemLabel(), "Redo\tCtrl+Y");
}

// As with the fixture picker, both dialogs write to what they are given even when cancelled, and
// only the return value decides. The two commands are sent once with each outcome, so the first
// pass must leave size, spacing and mould state untouched.
TEST(FixtureCommands, BoxDimensionsAndGridGoThroughTheirDialogs) {
    TempFolder folder;
    PromptScript script;
    ShellPrompts prompts = script.Make();
    bool accept = false;
    prompts.editBoxFixture = [&](wxWindow*, FixtureDefinition& fd) {
        fd.size = {120.0f, 40.0f, 80.0f};
        fd.topInjection = TopInjectionMode::Centre;
        fd.allowPerimeterInjection = true;
        return accept;
    };
    prompts.editGrid = [&](wxWindow*, GridSettings& g, bool) {
        g.spacing = 2.5f;
        return accept;
    };
    FramePtr frame = MakeFrame(Box(), prompts);
    frame->SetMouldGenerationState(UpToDate);
    Command(*frame, kIdEditFixtureDimensions);
    Command(*frame, kIdGridSettings);
    EXPECT_EQ(frame->GetFixture().size, glm::vec3(100.0f, 60.0f, 100.0f));  // cancelled
    EXPECT_FLOAT_EQ(frame->GetGridSettings().spacing, 10.0f);
    EXPECT_EQ(frame->GetMouldGenerationState(), UpToDate);
    accept = true;
    Command(*frame, kIdEditFixtureDimensions);
    Command(*frame, kIdGridSettings);
    EXPECT_EQ(frame->GetFixture().size, glm::vec3(120.0f, 40.0f, 80.0f));
    EXPECT_EQ(frame->GetFixture().topInjection, TopInjectionMode::Centre);
    // The permission is part of the fixture but is used by the canvas, so accepting the dialog has
    // to carry it over there as well.
    EXPECT_TRUE(frame->GetCanvas()->allowPerimeterInjection);
    EXPECT_EQ(frame->GetCanvas()->fixtures.size(), 2u);
    EXPECT_EQ(frame->GetMouldGenerationState(), NotGenerated);
    EXPECT_FLOAT_EQ(frame->GetGridSettings().spacing, 2.5f);
    EXPECT_FLOAT_EQ(frame->GetCanvas()->gridSettings.spacing, 2.5f);
}

TEST(ProjectCommands, NewProjectReloadsTheRememberedFixtureOrAsks) {
    TempFolder folder;
    for (const char* name : {"box.fixture", "half-a.stl", "half-b.stl"})
        std::filesystem::copy_file(kData + "/box-fixture/" + name, folder.File(name));
    PromptScript script;
    ShellPrompts prompts = script.Make();
    int picks = 0;
    bool accept = false;
    prompts.pickFixture = [&](wxWindow*, const std::string&, FixtureDefinition& fd) {
        ++picks;
        fd = Box(FixtureKind::Dynamic);
        return accept;
    };
    FramePtr frame = MakeFrame(Box(), prompts);
    ASSERT_TRUE(SetSetting("lastFixture", folder.File("box.fixture")));
    // The remembered fixture loads, so the new project takes it without opening the picker, and
    // the box gives way to the two halves from files.
    Command(*frame, kIdNewProject);
    EXPECT_EQ(picks, 0);
    EXPECT_EQ(frame->GetFixture().kind, FixtureKind::Files);
    EXPECT_EQ(frame->GetCanvas()->fixtures.size(), 2u);

    // No file of this name exists in the folder, so the remembered fixture can't load and the
    // picker is opened instead.
    ASSERT_TRUE(SetSetting("lastFixture", folder.File("broken.fixture")));
    // The title is changed to one that a new project would overwrite. Otherwise it would read "New
    // Project" before and after, and a cancelled command would look like a finished one.
    frame->SetTitle("Plenvox - kept");
    Command(*frame, kIdNewProject);  // the picker is cancelled: nothing changes
    EXPECT_EQ(picks, 1);
    EXPECT_EQ(frame->GetTitle(), "Plenvox - kept");
    EXPECT_EQ(frame->GetFixture().kind, FixtureKind::Files);
    accept = true;
    Command(*frame, kIdNewProject);
    EXPECT_EQ(frame->GetFixture().kind, FixtureKind::Dynamic);
    EXPECT_EQ(frame->GetTitle(), "Plenvox - New Project");

    // Opening a project with a box leaves the remembered fixture alone.
    ProjectData record;
    record.fixtureKind = FixtureKind::Parametric;
    std::string error;
    ASSERT_TRUE(SaveProjectFile(folder.File("box.kxd"), record, error));
    ASSERT_TRUE(frame->OpenProjectFrom(folder.File("box.kxd")));
    // The setting still holds the unreadable path: neither the Dynamic fixture from the picker nor
    // the project with a box has written to it, as neither has a fixture file to remember.
    EXPECT_EQ(GetLastFixture(), folder.File("broken.fixture"));
}

TEST(ProjectCommands, ExitClosesUnchangedWorkAndAsksOtherwise) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(Box(), script.Make());
    frame->Show();
    Settle(200);
    frame->GetCards().sprueDiameter->SetValue("7");
    script.answers = {ShellAnswer::Cancel};
    Command(*frame, wxID_EXIT);
    EXPECT_TRUE(frame->IsShown());
    // A window that closes is put on the toolkit's list of objects to delete later. Its absence
    // from the list shows that the cancelled Exit left it alive.
    EXPECT_FALSE(wxPendingDelete.Member(frame.get()));
    EXPECT_EQ(script.Count("ask"), 1);
    // This makes the current state the saved one without writing a file, so the same command now
    // closes the window with no further question.
    frame->MarkProjectSaved();
    Command(*frame, wxID_EXIT);
    EXPECT_EQ(script.Count("ask"), 1);
    EXPECT_TRUE(wxPendingDelete.Member(frame.get()));
    // Ownership has to be given up before events run again: the toolkit deletes the frame during
    // the pause below, and the smart pointer would otherwise act on it a second time.
    frame.release();  // the toolkit deletes it
    Settle(100);
}
