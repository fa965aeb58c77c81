// The mould exports' texts, target names and the writing of the casts, without a window.
#include "app/MouldExports.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <gtest/gtest.h>
#include <unistd.h>

#include "geometry/SolidShapes.h"
#include "mould/CastGenerator.h"
#include "mould/tests/MouldTestScenes.h"
#include "scene/RunnerSystem.h"
#include "scene/StepExport.h"

namespace fs = std::filesystem;

namespace {

// Each instance owns a fresh folder under the system's temporary directory. The name joins the
// process id with a counter, so test processes running side by side, and several instances in one
// process, get different folders. The folder goes with all its contents when the instance leaves
// its scope, so a test must read its files back before then.
class Scratch {
public:
    Scratch() {
        static int n = 0;
        path = fs::temp_directory_path() / ("plenvox-exports-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(path);
    }
    ~Scratch() {
        std::error_code ec;
        // The overload with an error code reports a failure instead of throwing; an exception
        // leaving the destructor would end the whole test program. A folder that cannot be removed
        // is left behind silently.
        fs::remove_all(path, ec);
    }
    std::string File(const std::string& name) const { return (path / name).string(); }
    fs::path path;
};

// Binary mode keeps the bytes as they are on disk, which the size and offset checks on the STL
// rely on. A file that cannot be opened gives an empty string, so the caller's size check is what
// catches it.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The solid and isBrep stay at their defaults, so this cast takes the mesh route. The box is the
// same for each key; tests tell the pieces apart by key or by address.
CastPiece MeshCast(const std::string& key, bool exported) {
    CastPiece p;
    p.key = key;
    p.exported = exported;
    p.mesh = MakeBoxMesh({0, 0, 0}, {10, 5, 4});
    return p;
}

// Builds on MeshCast, so the piece carries a mesh as well. Only the solid follows lo and hi; the
// mesh keeps its fixed 10 x 5 x 4 box.
CastPiece SolidCast(const std::string& key, const glm::vec3& lo, const glm::vec3& hi) {
    CastPiece p = MeshCast(key, true);
    p.solid = MakeBoxShape(lo, hi);
    p.isBrep = true;
    return p;
}

// With no density given, the mass Open CASCADE computes is the volume. The sign follows the
// orientation of the faces, so a solid turned inside out would give a negative number and fail a
// comparison too.
double Volume(const TopoDS_Shape& shape) {
    GProp_GProps props;
    BRepGProp::VolumeProperties(shape, props);
    return props.Mass();
}

TEST(MouldExports, TextsOfTheThreeCommands) {
    struct Case {
        MouldExportKind kind;
        const char *title, *refusal, *dialog, *suffix;
    };
    // The halves have no suffix here because MouldHalfTargets adds _a and _b to their names
    // itself.
    const Case cases[] = {
        {MouldExportKind::Halves, "Export", "Mould must be generated before it can be exported.",
         "Export Mould Halves", ""},
        {MouldExportKind::ShotBody, "Export Shot Body",
         "Mould must be generated before the shot body can be exported.", "Export Shot Body", "_shot"},
        {MouldExportKind::Casts, "Export Mould Casts", "Mould must be generated before its casts can be exported.",
         "Export Mould Casts", "_cast"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MouldExportTitle(c.kind), c.title);
        EXPECT_EQ(MouldExportRefusal(c.kind), c.refusal);
        EXPECT_EQ(MouldExportDialogTitle(c.kind), c.dialog);
        EXPECT_EQ(MouldExportNameSuffix(c.kind), c.suffix);
    }
    EXPECT_EQ(NoMouldCastsText(),
              "No mould casts are available to export.\n\nUse \"Generate Mould Casts\" in the Casting perspective "
              "first.");
    // The wildcard is a row of description and pattern pairs parted by bars, with semicolons
    // between the patterns of one pair. True asks for the mesh path's STL filter, false for STEP.
    EXPECT_EQ(MouldExportWildcard(true), "STL files (*.stl)|*.stl|All files (*.*)|*.*");
    EXPECT_EQ(MouldExportWildcard(false), "STEP files (*.step;*.stp)|*.step;*.stp|All files (*.*)|*.*");
    EXPECT_EQ(OverwriteQuestion({"/d/a.stl", "/d/b.stl"}),
              "The following file(s) already exist:\n\n/d/a.stl\n/d/b.stl\n\nOverwrite?");
}

TEST(MouldExports, DialogDefaultsComeFromTheProjectFile) {
    // The folder is the project file's parent, and the name is the file name without its extension
    // plus the suffix: lid.plenvox with _cast gives lid_cast.
    const ExportDialogDefaults saved = MouldExportDefaults("/home/ann/moulds/lid.plenvox", "_cast");
    EXPECT_EQ(saved.folder, "/home/ann/moulds");
    EXPECT_EQ(saved.name, "lid_cast");
    // With no project path the suffix is dropped as well, so the dialog opens with an empty name
    // and not with a bare "_shot".
    const ExportDialogDefaults never = MouldExportDefaults("", "_shot");
    EXPECT_EQ(never.folder, "");
    EXPECT_EQ(never.name, "");
}

TEST(MouldExports, TargetNamesPerPathAndPerCast) {
    // In the last row the upper-case .STP still counts as an extension: the halves drop it for
    // .step, while the shot keeps it as typed. That row's literals are split after \x9F because a
    // hex escape takes in as many hex digits as follow, and the f of "form" is one.
    struct Case {
        std::string chosen;
        bool meshPath;
        std::string a, b, shot;
    };
    // The typed extension is dropped for the halves and kept for the shot.
    const Case cases[] = {
        {"/w/mould.step", false, "/w/mould_a.step", "/w/mould_b.step", "/w/mould.step"},
        {"/w/mould.step", true, "/w/mould_a.stl", "/w/mould_b.stl", "/w/mould.step"},
        {"/w/mould", false, "/w/mould_a.step", "/w/mould_b.step", "/w/mould.step"},
        {"/w/mould", true, "/w/mould_a.stl", "/w/mould_b.stl", "/w/mould.stl"},
        {"/w/Gu\xC3\x9F" "form.STP", false, "/w/Gu\xC3\x9F" "form_a.step", "/w/Gu\xC3\x9F" "form_b.step",
         "/w/Gu\xC3\x9F" "form.STP"},
    };
    for (const Case& c : cases) {
        // The halves are built from the split name, but ShotBodyTarget gets the whole chosen path
        // since it has to see the typed extension. Thus /w/mould.step on the mesh path gives
        // mould_a.stl for a half and mould.step for the shot.
        const ChosenExportName name = SplitChosenExportPath(c.chosen);
        const auto halves = MouldHalfTargets(name, c.meshPath);
        EXPECT_EQ(halves[0], c.a) << c.chosen;
        EXPECT_EQ(halves[1], c.b) << c.chosen;
        EXPECT_EQ(ShotBodyTarget(c.chosen, c.meshPath), c.shot) << c.chosen;
    }
    // A folder alone names nothing.
    EXPECT_EQ(SplitChosenExportPath("/w/").name, "");

    // Each cast's format follows the cast, not the mesh path.
    const ChosenExportName name = SplitChosenExportPath("/w/lid.stl");
    // The key goes between the name and the extension, and the last argument says whether the cast
    // is a solid. A solid cast therefore becomes .step although the chosen path ended in .stl.
    EXPECT_EQ(CastTarget(name, "top_base", true), "/w/lid_top_base.step");
    EXPECT_EQ(CastTarget(name, "wall_zmin", false), "/w/lid_wall_zmin.stl");
}

// The question before exporting halves that were not made as designed says, for each
// kind of line the run listed, what it means for the files: a missing cut, a feature
// through the block, a half in pieces, a half left out. The lines come from real runs.
TEST(MouldExports, MissingCutsQuestionIsTrueOfEachKindOfLine) {
    // These four constants are both the expected text, down to the closing line break, and the
    // identity by which a case names its sentences in said.
    const char* const lack = "The exported halves will lack the features or cavities that could not be cut.\n";
    const char* const through = "The exported halves are cut through where a feature crosses the block.\n";
    const char* const pieces = "A half that came out in separate solids is exported as those separate solids.\n";
    const char* const leftOut = "A half that was left out is exported uncut, or not at all.\n";
    struct Case {
        const char* name;
        std::function<void(mouldtest::BoxScene&, MouldSettings&)> edit;
        std::vector<const char*> said;
    };
    const Case cases[] = {
        {"an ejector wider than the block",
         [](mouldtest::BoxScene& box, MouldSettings& s) {
             box.ejectors.push_back(PointFeature{glm::vec3(0, 0, 0)});
             s.ejectorDiameter = 150.0f;
             s.ejectorLength = 20.0f;
         },
         {through}},
        {"a runner wider than the block from face to face",
         [](mouldtest::BoxScene& box, MouldSettings& s) {
             // The sprue's parting point has to be set before AnchorRunnerPath, which is handed
             // the sprue to lay the path. With the ends at z 55 and z -55 the wide runner crosses
             // the block, so two sentences are due: cut through, and in pieces.
             box.sprue.hasPartingPoint = true;
             box.sprue.partingPos = glm::vec3(0, 0, -55);
             RunnerFeature runner;
             runner.point = glm::vec3(0, 0, 55);
             AnchorRunnerPath(runner, box.sprue);
             box.runners.push_back(runner);
             s.runnerDiameter = 70.0f;
         },
         {through, pieces}},
        {"a part that cannot be placed", [](mouldtest::BoxScene& box, MouldSettings&) { box.objects[0].scale = 0.0f; },
         {lack}},
        {"a fixture of one body", [](mouldtest::BoxScene& box, MouldSettings&) { box.fixtures.pop_back(); }, {leftOut}},
        {"a half that cannot be placed and a part that cannot",
         [](mouldtest::BoxScene& box, MouldSettings&) {
             // One run now lists two kinds of line, and the question must explain both of them.
             box.fixtures[0].scale = 0.0f;
             box.objects[0].scale = 0.0f;
         },
         {lack, leftOut}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The scene and the settings are made anew for each case because edit changes them in
        // place. Scene() is called after the edit so that it reflects the change.
        mouldtest::BoxScene box;
        MouldSettings settings = mouldtest::NoEmbed();
        c.edit(box, settings);
        MouldScene scene = box.Scene();
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        // A run with missing cuts still ends as Generated; only the lines in missingCuts tell that
        // the halves differ from the design.
        ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
        ASSERT_FALSE(out.missingCuts.empty());
        const std::string asked = MissingCutsQuestion(out.missingCuts);
        std::string listed;
        for (const std::string& line : out.missingCuts) listed += line + "\n";
        // Each line ends in a line break and one more follows the list, so the search demands all
        // lines in their order, set off by a blank line before and after.
        EXPECT_NE(asked.find("\n\n" + listed + "\n"), std::string::npos) << asked;
        // The closing question has 19 characters, so finding it at size minus 19 means that
        // nothing follows it.
        EXPECT_EQ(asked.rfind("Export them anyway?"), asked.size() - 19) << asked;
        for (const char* sentence : {lack, through, pieces, leftOut}) {
            // This compares pointers, not text. It works because the cases and this loop use the
            // same four constants; a sentence typed again as a literal in a case might not be
            // found.
            const bool wanted = std::find(c.said.begin(), c.said.end(), sentence) != c.said.end();
            // Checked in both directions: a sentence that does not fit the run's lines fails the
            // test just as a missing one does.
            EXPECT_EQ(asked.find(sentence) != std::string::npos, wanted) << sentence << " in:\n" << asked;
        }
    }
}

TEST(MouldExports, OnlyExistingTargetsAreListed) {
    Scratch dir;
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // ExistingTargets looks for it.
    std::ofstream(dir.File("m_b.step")) << "old";
    const std::vector<std::string> targets = {dir.File("m_a.step"), dir.File("m_b.step"), dir.File("m_c.stl")};
    EXPECT_EQ(ExistingTargets(targets), std::vector<std::string>{dir.File("m_b.step")});
}

TEST(MouldExports, OnePieceOfEachKeyIsExported) {
    std::vector<CastPiece> pieces;
    pieces.push_back(MeshCast("top_base", true));
    pieces.push_back(MeshCast("wall_zmin", true));
    pieces.push_back(MeshCast("wall_zmin", false));  // the other part of the same wall
    pieces.push_back(MeshCast("bottom_base", true));
    // The result points into pieces, as the address checks below show. The vector must neither
    // grow nor go away while casts is in use.
    const std::vector<const CastPiece*> casts = ExportedCasts(pieces);
    ASSERT_EQ(casts.size(), 3u);
    EXPECT_EQ(casts[0], &pieces[0]);
    EXPECT_EQ(casts[1], &pieces[1]);
    EXPECT_EQ(casts[2], &pieces[3]);
}

TEST(MouldExports, CastsReadBackAndFailuresAreCollectedAfterTryingAll) {
    Scratch dir;
    std::vector<CastPiece> pieces;
    pieces.push_back(SolidCast("top_base", {0, 0, 0}, {10, 4, 5}));
    pieces.push_back(MeshCast("wall_xmin", true));
    CastPiece broken = MeshCast("wall_xmax", true);
    // The flag alone decides the route: this piece gets a STEP target and is expected to fail,
    // though it has a mesh that could have been written as STL.
    broken.isBrep = true;  // claims a solid it does not have
    pieces.push_back(broken);
    pieces.push_back(MeshCast("wall_zmax", true));
    const std::vector<const CastPiece*> casts = ExportedCasts(pieces);
    const ChosenExportName name{dir.path.string(), "lid"};
    std::vector<std::string> targets;
    // WriteCastFiles pairs casts and targets by index, so there must be one target per cast in the
    // same order.
    for (const CastPiece* c : casts) targets.push_back(CastTarget(name, c->key, c->isBrep));
    // The writer is expected to report a missing folder, not to create it. This is the last cast,
    // so its entry in failed also proves that the failure before it did not stop the run.
    targets[3] = dir.File("no-such-folder/lid_wall_zmax.stl");

    const CastExportOutcome out = WriteCastFiles(casts, targets);
    EXPECT_EQ(out.written, 2);
    EXPECT_EQ(out.failed, (std::vector<std::string>{targets[2], targets[3]}));

    // The solid comes back as the 10 x 4 x 5 box.
    TopoDS_Shape reread;
    std::string message;
    ASSERT_TRUE(ReadStepShape(targets[0], reread, message)) << message;
    EXPECT_NEAR(Volume(reread), 200.0, 1e-6);
    // The mesh: binary STL with our header and the box's 12 triangles.
    const std::string stl = ReadAll(targets[1]);
    // A binary STL has an 80-byte header, a 4-byte triangle count and 50 bytes per triangle: 84 +
    // 12 * 50 = 684 bytes.
    ASSERT_EQ(stl.size(), 84u + 12u * 50u);
    EXPECT_EQ(stl.compare(0, 19, "Plenvox mesh export"), 0);
    uint32_t count = 0;
    // The count starts at byte 80, after the header. Copying the bytes avoids a misaligned read;
    // the value comes out right on a little-endian machine, as STL stores it in that order.
    std::memcpy(&count, stl.data() + 80, 4);
    EXPECT_EQ(count, 12u);
    // No temporary file stays behind.
    int files = 0;
    // Each regular file adds one and folders add nothing. The two written casts make 2, so a
    // leftover from a finished or failed write would raise the sum.
    for (const auto& e : fs::directory_iterator(dir.path)) files += e.is_regular_file();
    EXPECT_EQ(files, 2);

    EXPECT_EQ(CastsFailedText(out.failed),
              "Some cast bodies could not be written:\n\n" + targets[2] + "\n" + targets[3] + "\n");
    // Each failure says why, beside its file.
    EXPECT_EQ(out.reasons, (std::vector<std::string>{
                               "Failed to write: " + targets[2] + " (the cast has no solid to write)",
                               "Failed to write: " + targets[3] + " (the folder does not exist)"}));
}

TEST(MouldExports, CompletionTextCountsBodies) {
    EXPECT_EQ(CastsExportedText(1, true), "Exported 1 cast body (STL).");
    EXPECT_EQ(CastsExportedText(1, false), "Exported 1 cast body (STEP).");
    EXPECT_EQ(CastsExportedText(6, false), "Exported 6 cast bodies (STEP).");
    EXPECT_EQ(CastsExportedText(0, true), "Exported 0 cast bodies (STL).");
}

}  // namespace

// A half the closing checks found open, or volumes that did not add up, is not called a
// missing cut: every cut may have worked.
TEST(MouldExports, MissingCutsQuestionNamesAnOpenHalfAsSuch) {
    const std::string asked = MissingCutsQuestion(
        {"Fixture 1 (half A): the half has 2 open edges: it is no closed solid.",
         "The volumes do not add up: the blank halves hold 1000.0 mm³, but Fixture 1 (half A) 400.0 mm³ and the "
         "shot with the features' holes (100.0 mm³) come to 990.0 mm³, 1.000 % short."});
    // The kind is worked out from the wording of the line alone, so rewording these messages where
    // they are made can change how they are classed.
    EXPECT_EQ(KindOfMissingCut("Fixture 2 (half B): the half has 1 edge on more than two faces: it is no closed solid."),
              MissingCutKind::Unsound);
    // Only a fragment is searched for, so the sentence about missing features is caught even if
    // the rest of it is reworded.
    EXPECT_EQ(asked.find("lack the features"), std::string::npos) << asked;
    EXPECT_NE(asked.find("Halves that are no closed solid, or whose volumes do not add up, are exported as they "
                         "came out.\n"),
              std::string::npos)
        << asked;
}
