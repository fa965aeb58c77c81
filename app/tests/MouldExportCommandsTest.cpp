// The ribbon's exports in the main window: refusals and the stale question, the save
// dialog's defaults, target names, the overwrite question, and files that read back
// after a real Generate Mould on a parametric box with a STEP cube.
#include "viewport/GLCanvas.h"  // epoxy first

#include "app/MainFrame.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/simplebook.h>
#include <wx/timer.h>

#include "analysis/gui/PreviewPanel.h"
#include "app/MouldExports.h"
#include "app/tests/ShellTestSupport.h"
#include "geometry/SolidShapes.h"
#include "mould/CastGenerator.h"
#include "scene/StepExport.h"
#include "ui/OwnerDrawnButtons.h"

using namespace shelltest;
namespace fs = std::filesystem;

namespace {

/// The shell's prompts plus what each save dialog was asked for.
struct ExportScript : PromptScript {
    // Full requests, in the order the dialogs were opened. Take() leaves this list alone, so
    // back() is the latest dialog and an empty list means that none has opened since the script
    // was created.
    std::vector<FileRequest> requests;
    // Wraps the base recorder instead of replacing it: a file dialog is stored here and still
    // answered and logged by PromptScript. The recorder is copied out before chooseFile is
    // reassigned, otherwise the lambda would call itself. The lambda holds this, so the script has
    // to outlive the frame; the tests declare it first for that reason.
    ShellPrompts Make() {
        ShellPrompts p = PromptScript::Make();
        auto recordFile = p.chooseFile;
        p.chooseFile = [this, recordFile](const FileRequest& r) {
            requests.push_back(r);
            return recordFile(r);
        };
        return p;
    }
    // Hands over the prompts recorded so far and leaves the log empty, so each size check counts
    // only what happened since the previous Take().
    std::vector<Recorded> Take() {
        std::vector<Recorded> out;
        out.swap(seen);
        return out;
    }
};

// Binary mode keeps the bytes as they are on disk. A file that can't be opened gives an empty
// string, which then fails the size check in ExpectBinaryStl.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A successful read alone is not enough; the resulting shape must also be non-null. The reader's
// message is dropped, so a failure shows only as false.
bool ReadsBackAsSolid(const fs::path& path) {
    TopoDS_Shape shape;
    std::string message;
    return ReadStepShape(path.string(), shape, message) && !shape.IsNull();
}

// Binary STL is an 80-byte header, a 4-byte triangle count and 50 bytes per triangle, so the 12
// triangles of a box make 84 + 600 = 684 bytes. The size is asserted first because the count is
// then copied from offset 80, which a shorter file would not contain.
void ExpectBinaryStl(const fs::path& path, uint32_t triangles) {
    const std::string stl = ReadAll(path);
    ASSERT_EQ(stl.size(), 84u + 50u * triangles) << path;
    EXPECT_EQ(stl.compare(0, 19, "Plenvox mesh export"), 0);
    uint32_t count = 0;
    std::memcpy(&count, stl.data() + 80, 4);
    EXPECT_EQ(count, triangles);
}

FixtureDefinition BoxFixture() {
    FixtureDefinition box;
    box.kind = FixtureKind::Parametric;
    box.size = {100.0f, 60.0f, 100.0f};
    return box;
}

// Sends the command straight to the frame's handlers and not through the button, so the button's
// enabled state plays no part. The event is processed synchronously: when this returns, the
// command and its scripted prompts are over.
void Click(MainFrame& frame, int id) {
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(&frame);
    frame.ProcessWindowEvent(e);
}

// Uses the same id as the export button; the event type alone separates picking what to export
// from starting the export.
void Choose(MainFrame& frame, int selection) {
    wxCommandEvent e(wxEVT_CHOICE, kIdExportMould);
    e.SetInt(selection);
    frame.ProcessWindowEvent(e);
}

// A slab 100 x 10 x 100 in size. With solid set the piece carries a BRep next to its mesh and is
// expected to come out as STEP; without it only the 12-triangle mesh exists and STL is expected.
CastPiece BoxCast(const std::string& key, bool solid) {
    CastPiece p;
    p.key = key;
    p.exported = true;
    p.mesh = MakeBoxMesh({-50, -30, -50}, {50, -20, 50});
    if (solid) {
        p.solid = MakeBoxShape({-50, -30, -50}, {50, -20, 50});
        p.isBrep = true;
    }
    return p;
}

TEST(MouldExportCommands, ChoiceOneIsTheShotBodyAndAnythingElseTheMould) {
    TempFolder folder;
    ExportScript script;
    FramePtr frame = MakeFrame(BoxFixture(), script.Make());
    SplitButton* split = frame->GetExportMouldButton();
    EXPECT_TRUE(split->IsEnabled());
    EXPECT_EQ(split->GetLabel(), "Export Mould");
    split->ApplyMenuChoice(kSplitMenuIdBase + 1);  // as the drop-down does
    EXPECT_EQ(frame->GetExportChoice(), 1);
    EXPECT_EQ(split->GetLabel(), "Export Shot Body");
    // Each round selects 1 first. Without that the choice would already be 0 after the first
    // round, and an ignored selection would look like a correct fallback.
    for (int selection : {0, 2, -1, 7}) {
        Choose(*frame, 1);
        Choose(*frame, selection);
        EXPECT_EQ(frame->GetExportChoice(), 0) << selection;
        EXPECT_EQ(split->GetLabel(), "Export Mould") << selection;
    }
}

TEST(MouldExportCommands, RefusalsAndTheStaleQuestionWriteNothing) {
    TempFolder folder;
    ExportScript script;
    FramePtr frame = MakeFrame(BoxFixture(), script.Make());
    std::vector<CastPiece> casts;
    casts.push_back(BoxCast("top_base", true));
    // One row per export command. A refusal, the stale question and its box title are checked the
    // same way for all of them, so only the texts and the trigger differ.
    struct Case {
        const char* title;
        const char* refusal;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"Export", "Mould must be generated before it can be exported.",
         [&] {
             Choose(*frame, 0);
             Click(*frame, kIdExportMould);
         }},
        {"Export Shot Body", "Mould must be generated before the shot body can be exported.",
         [&] {
             Choose(*frame, 1);
             Click(*frame, kIdExportMould);
         }},
        {"Export Mould Casts", "Mould must be generated before its casts can be exported.",
         [&] { frame->ExportMouldCasts(casts); }},
    };
    for (const Case& c : cases) {
        // Set again for every row, because the previous row leaves the state at Stale.
        frame->SetMouldGenerationState(NotGenerated);
        c.run();
        std::vector<Recorded> seen = script.Take();
        // An assertion, since the lines below index the first entry. Exactly one entry also shows
        // that nothing followed the refusal.
        ASSERT_EQ(seen.size(), 1u) << c.title;
        EXPECT_EQ(seen[0].kind, "message");
        EXPECT_EQ(seen[0].title, c.title);
        EXPECT_EQ(seen[0].text, c.refusal);

        // Stale: anything but Yes ends the command before the save dialog.
        frame->SetMouldGenerationState(Stale);
        for (ShellAnswer answer : {ShellAnswer::No, ShellAnswer::Cancel}) {
            script.answers = {answer};
            c.run();
            seen = script.Take();
            ASSERT_EQ(seen.size(), 1u) << c.title;
            EXPECT_EQ(seen[0].kind, "ask");
            EXPECT_EQ(seen[0].title, c.title);
            EXPECT_EQ(seen[0].text, kExportStaleQuestion);
        }
    }
    // Covers all nine runs above: three commands, each once refused and twice stopped at the stale
    // question.
    EXPECT_TRUE(script.requests.empty());

    // Yes goes on to the dialog; the shot export first checks there is a shot.
    frame->SetMouldGenerationState(Stale);
    script.answers = {ShellAnswer::Yes};
    // An empty list gets past the stale question and is then turned down, so the log holds the
    // question at 0 and the message at 1.
    frame->ExportMouldCasts({});
    std::vector<Recorded> seen = script.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, NoMouldCastsText());
    script.answers = {ShellAnswer::Yes};
    Choose(*frame, 1);
    // The state was only set by hand and no mould was generated, so there is no shot body to
    // export.
    Click(*frame, kIdExportMould);
    seen = script.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, "Export Shot Body");
    EXPECT_EQ(seen[1].text, kExportNoShotBody);
    EXPECT_TRUE(script.requests.empty());
}

// Halves that lack cuts are no finished mould: on the toolkit's own question box,
// Enter answers No and nothing is exported.
TEST(MouldExportCommands, MissingCutsQuestionOnScreenDefaultsToNo) {
    TempFolder folder;
    ExportScript script;
    ShellPrompts prompts = script.Make();
    prompts.ask = nullptr;  // the toolkit's own question box
    FramePtr frame = MakeFrame(BoxFixture(), prompts);
    frame->Show();
    Settle(300);
    // Up to date, so that no stale question comes before the one about missing cuts.
    frame->SetMouldGenerationState(UpToDate);
    frame->GetCanvas()->mouldOutputs.missingCuts = {"Fixture 1: Mesh cut failed for object 1"};
    std::string asked;
    wxTimer timer;
    // Click() below blocks inside the modal box, so the answer has to come from a timer that the
    // box's own event loop serves. It must be running before the click; a tick that finds no
    // visible box does nothing and the next one looks again.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
            // The list holds every toplevel, the main window included, so anything but a visible
            // message box is skipped.
            if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
            gchar* text = nullptr;
            // The property comes back as a new copy owned by the caller, hence the g_free once it
            // is stored in asked.
            g_object_get(w->data, "text", &text, nullptr);
            asked = text ? text : "";
            g_free(text);
            // What Enter does: the default button.
            gtk_window_activate_default(GTK_WINDOW(w->data));
            // Answering may destroy the box, so the walk stops here and doesn't touch the list
            // entries again.
            break;
        }
        // Frees only the list; the windows in it belong to GTK.
        g_list_free(windows);
    });
    timer.Start(100);
    Choose(*frame, 0);
    Click(*frame, kIdExportMould);
    timer.Stop();
    // asked stays empty if no box was ever found, so this also proves that the question appeared.
    EXPECT_EQ(asked, MissingCutsQuestion(frame->GetCanvas()->mouldOutputs.missingCuts));
    EXPECT_TRUE(script.requests.empty());  // no save dialog
}

TEST(MouldExportCommands, GeneratedBoxWithAStepCubeExportsFilesThatReadBack) {
    TempFolder folder;
    ExportScript script;
    FramePtr frame = MakeFrame(BoxFixture(), script.Make());
    frame->Show();
    Settle(300);
    GLCanvas* canvas = frame->GetCanvas();
    canvas->prompts.showProgress = false;
    std::vector<std::string> canvasBoxes;
    // The canvas has prompts of its own, apart from the frame's script. The completion boxes of
    // the halves and shot exports arrive here, while those of the casts export arrive in the
    // script.
    canvas->prompts.message = [&](PromptIcon, const wxString& title, const wxString& text) {
        canvasBoxes.push_back((title + ": " + text).utf8_string());
    };
    const fs::path dir = folder.path;
    // The saved project supplies the dialogs' defaults checked below: its folder, and its name
    // "lid" as the stem of "lid_shot" and "lid_cast".
    ASSERT_TRUE(frame->SaveProjectTo(wxString::FromUTF8((dir / "lid.plenvox").string())));

    // A 30 mm STEP cube across the parting plane with a sprue on top.
    std::string message;
    ASSERT_TRUE(WriteStepFile(MakeBoxShape({-15, -15, -15}, {15, 15, 15}), (dir / "cube.step").string(), message));
    canvas->ImportModel((dir / "cube.step").string(), false);
    ASSERT_EQ(canvas->objects.size(), 1u);
    // On the BRep path the halves are written as STEP, which the names and read-backs below rely
    // on.
    ASSERT_FALSE(canvas->meshToolpath);
    canvas->sprue.hasPoint = true;
    canvas->sprue.pathStart = glm::vec3(0, 30, 0);
    // Ends on the cube's top face at y = 15, so the 15 mm sprue meets the part.
    canvas->sprue.pathEnd = glm::vec3(0, 15, 0);
    canvas->sprue.radius = 2.0f;
    canvas->sprue.draftAngleDeg = 0.0f;
    canvas->sprue.coldSlugDepth = 3.0f;
    SendButtonClickEvent(frame->GetGenerateMouldButton());
    Settle(300);
    ASSERT_EQ(canvas->lastMouldStatus, MouldStatus::Generated);
    EXPECT_EQ(frame->GetMouldGenerationState(), UpToDate);
    EXPECT_EQ(frame->GetPerspective(), Perspective::Preview);
    EXPECT_EQ(frame->GetBook()->GetCurrentPage(), frame->GetPreviewPanel());
    EXPECT_EQ(frame->GetPreviewPanel()->previewCanvas->overlays.size(), 3u);  // two halves and the shot
    ASSERT_TRUE(canvas->mouldOutputs.shotPresent);
    // Drops whatever generation reported, so the counts below start from zero.
    script.Take();
    canvasBoxes.clear();

    // Halves: the typed extension gives way to the path's; one existing target is asked about.
    std::ofstream(dir / "mould_b.step") << "older";
    // No has to come first: it must leave mould_a.step absent. After Yes both files exist, and the
    // question would list two targets instead of one.
    for (ShellAnswer answer : {ShellAnswer::No, ShellAnswer::Yes}) {
        script.files = {(dir / "mould.stl").string()};
        script.answers = {answer};
        Choose(*frame, 0);
        Click(*frame, kIdExportMould);
        const std::vector<Recorded> seen = script.Take();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].kind, "file");
        EXPECT_EQ(seen[0].title, "Export Mould Halves");
        EXPECT_EQ(seen[0].text, dir.string() + "|lid");
        EXPECT_EQ(seen[1].kind, "ask");
        EXPECT_EQ(seen[1].title, "Export");
        EXPECT_EQ(seen[1].text, OverwriteQuestion({(dir / "mould_b.step").string()}));
        EXPECT_EQ(fs::exists(dir / "mould_a.step"), answer == ShellAnswer::Yes);
    }
    ASSERT_FALSE(script.requests.empty());
    // The dialog sees only the typed name, not the "_a" and "_b" files derived from it, so the
    // command asks about replacing by itself.
    EXPECT_FALSE(script.requests.back().overwritePrompt);
    EXPECT_EQ(script.requests.back().wildcard, MouldExportWildcard(false));
    // A single box for two runs: the one answered No reports nothing.
    EXPECT_EQ(canvasBoxes, std::vector<std::string>{"Export Complete: Fixtures exported successfully."});
    EXPECT_TRUE(ReadsBackAsSolid(dir / "mould_a.step"));
    // This file held the text "older", so reading it as a solid proves that it was replaced.
    EXPECT_TRUE(ReadsBackAsSolid(dir / "mould_b.step"));
    EXPECT_FALSE(fs::exists(dir / "mould_a.stl"));

    // A folder without a name.
    script.files = {dir.string() + "/"};
    // The choice is still 0 from the loop above, so this is the halves export.
    Click(*frame, kIdExportMould);
    std::vector<Recorded> seen = script.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, kExportEmptyName);

    // Shot body: no extension typed, so ".step"; the dialog asks about replacing.
    canvasBoxes.clear();
    script.files = {(dir / "part").string()};
    Choose(*frame, 1);
    Click(*frame, kIdExportMould);
    seen = script.Take();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, dir.string() + "|lid_shot");
    EXPECT_TRUE(script.requests.back().overwritePrompt);
    EXPECT_EQ(canvasBoxes, std::vector<std::string>{"Export Complete: Shot body exported successfully."});
    EXPECT_TRUE(ReadsBackAsSolid(dir / "part.step"));

    // Casts: one target per exported piece, each in its own format.
    std::vector<CastPiece> casts;
    casts.push_back(BoxCast("top_base", true));
    casts.push_back(BoxCast("wall_zmin", false));
    casts.push_back(BoxCast("wall_zmin", false));
    // It shares its key with the piece before it, so counting it would give three bodies and claim
    // c_wall_zmin.stl twice.
    casts.back().exported = false;  // the other part of the same wall
    std::ofstream(dir / "c_wall_zmin.stl") << "older";
    script.files = {(dir / "c.step").string()};
    script.answers = {ShellAnswer::Yes};
    frame->ExportMouldCasts(casts);
    seen = script.Take();
    // The file dialog, the overwrite question and the completion message, in that order.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].title, "Export Mould Casts");
    EXPECT_EQ(seen[0].text, dir.string() + "|lid_cast");
    EXPECT_FALSE(script.requests.back().overwritePrompt);
    EXPECT_EQ(seen[1].text, OverwriteQuestion({(dir / "c_wall_zmin.stl").string()}));
    EXPECT_EQ(seen[2].title, "Export Complete");
    // The format named here follows the toolpath, not each file: one of the two bodies is written
    // as STL.
    EXPECT_EQ(seen[2].text, "Exported 2 cast bodies (STEP).");
    EXPECT_TRUE(ReadsBackAsSolid(dir / "c_top_base.step"));
    ExpectBinaryStl(dir / "c_wall_zmin.stl", 12);

    // An unwritable target: every cast is tried, the failures are listed once.
    script.files = {(dir / "missing" / "c").string()};
    frame->ExportMouldCasts(casts);
    seen = script.Take();
    // No overwrite question this time, as neither target exists: just the dialog and one message
    // for both failures.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].title, "Export Mould Casts");
    EXPECT_EQ(seen[1].text,
              CastsFailedText({"Failed to write: " + (dir / "missing" / "c_top_base.step").string() +
                                   " (the folder does not exist)",
                               "Failed to write: " + (dir / "missing" / "c_wall_zmin.stl").string() +
                                   " (the folder does not exist)"}));

    // On the mesh path the dialog offers STL and the count says so; a name outside
    // ASCII reaches the file system as typed.
    canvas->meshToolpath = true;
    // The literal is split because a hex escape takes every hex digit after it, and the "f" of
    // "form" would be read as part of \x9F.
    const std::string name = "Gu\xC3\x9F" "form";
    script.files = {(dir / name).string()};
    frame->ExportMouldCasts({BoxCast("wall_zmin", false)});
    seen = script.Take();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(script.requests.back().wildcard, MouldExportWildcard(true));
    EXPECT_EQ(seen[1].text, "Exported 1 cast body (STL).");
    ExpectBinaryStl(dir / (name + "_wall_zmin.stl"), 12);

    // Opening a project forgets the mould: every export refuses again.
    ASSERT_TRUE(frame->OpenProjectFrom(wxString::FromUTF8((dir / "lid.plenvox").string())));
    // Clears anything that opening the project recorded, so only the three refusals are counted.
    script.Take();
    Choose(*frame, 0);
    Click(*frame, kIdExportMould);
    Choose(*frame, 1);
    Click(*frame, kIdExportMould);
    // The list still has pieces to export, so the refusal comes from the forgotten mould and not
    // from an empty list.
    frame->ExportMouldCasts(casts);
    seen = script.Take();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].text, MouldExportRefusal(MouldExportKind::Halves));
    EXPECT_EQ(seen[1].text, MouldExportRefusal(MouldExportKind::ShotBody));
    EXPECT_EQ(seen[2].text, MouldExportRefusal(MouldExportKind::Casts));
}

}  // namespace
