// End to end in the main window: a plate imported, the mould generated, the outputs
// handed to the Preview page, a report opened in Details and exported to CSV.
#include "viewport/GLCanvas.h"  // epoxy first

#include "app/MainFrame.h"

#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/simplebook.h>

#include "analysis/AnalysisPrompts.h"
#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/PreviewPanel.h"
#include "analysis/gui/ResultsDetailsDialog.h"
#include "mould/MouldGenerator.h"
#include "ui/OwnerDrawnButtons.h"

#include "ui/tests/ScreenCapture.h"  // last: X11 names

namespace fs = std::filesystem;

namespace {

// Keeps the event loop turning for the whole of `ms`, in naps of 5 ms, whatever happens meanwhile.
// It waits for time and not for a state, so a step that needs longer than the given time shows up
// as a failed check after it.
void Settle(int ms = 150) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        wxYield();
        wxMilliSleep(5);
    }
}

// A top-level window is ended with Destroy(), which puts off the deletion until its waiting events
// are dealt with; a plain delete by unique_ptr could leave events for a window that is gone.
struct FrameDeleter {
    void operator()(MainFrame* f) const { f->Destroy(); }
};

// An ASCII STL box: two triangles per face, outward normals.
void WriteBoxStl(const fs::path& path, const glm::vec3& lo, const glm::vec3& hi) {
    const IndexedMesh box = MakeBoxMeshIndexed(lo, hi);
    std::ofstream out(path);
    out << "solid plate\n";
    // The bound is written as t + 2 < size because the size is unsigned: size - 2 would wrap round
    // to a huge number for an empty mesh.
    for (size_t t = 0; t + 2 < box.indices.size(); t += 3) {
        glm::vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = box.indices[t + size_t(k)];
            // The vertices lie in one flat array of floats, three to a vertex, so vertex 4 is read
            // from places 12, 13 and 14.
            p[k] = {box.vertices[3 * v], box.vertices[3 * v + 1], box.vertices[3 * v + 2]};
        }
        // The normal follows from the order of the corners by the right-hand rule, so it points
        // outwards only while the mesh winds its triangles counter-clockwise seen from outside.
        const glm::vec3 n = glm::normalize(glm::cross(p[1] - p[0], p[2] - p[0]));
        out << "facet normal " << n.x << " " << n.y << " " << n.z << "\nouter loop\n";
        for (const glm::vec3& q : p) out << "vertex " << q.x << " " << q.y << " " << q.z << "\n";
        out << "endloop\nendfacet\n";
    }
    out << "endsolid plate\n";
}

// The values are picked for the CSV check further down: a line break in the status, a comma inside
// "Sprue, inlet", a row with a tone and a row with tone 0. Only the table with the toned row gets
// a Status column on export.
AnalysisReport SampleReport() {
    AnalysisReport r;
    r.hasResults = true;
    r.title = "Flow Analysis";
    r.status = "PASS\nfilled in 0.84 s";
    r.statusColour = {38, 171, 54};
    r.view = 7;
    ReportTable parts("Parts", {"Part", "Volume (mm\u00b3)", "Filled (%)"});
    parts.AddRow({"Part 1", "7200.0", "100"}, ReportTone::Pass);
    ReportTable feed("Feed", {"Edge", "Flow (mm\u00b3/s)"});
    feed.AddRow({"Sprue, inlet", "8571"}, ReportTone(0));
    r.tables = {parts, feed};
    return r;
}

TEST(PreviewHandOver, GeneratedPlateReachesThePreviewPageAndItsReportExports) {
    // The process id in the name keeps two runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("plenvox-handover-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path plate = dir / "plate.stl";
    WriteBoxStl(plate, {-20, -3, -15}, {20, 3, 15});

    FixtureDefinition box;
    box.kind = FixtureKind::Parametric;
    box.size = {100.0f, 60.0f, 100.0f};
    std::unique_ptr<MainFrame, FrameDeleter> frame(new MainFrame(box));
    frame->Show();
    Settle(400);
    GLCanvas* canvas = frame->GetCanvas();
    canvas->ImportModel(plate.string(), false);
    ASSERT_EQ(canvas->objects.size(), 1u);
    ASSERT_EQ(canvas->fixtures.size(), 2u);
    // The sprue runs straight down from y = 30, half the box's height of 60 mm, to y = 0, inside
    // the plate that reaches from -3 to 3. That joins it to the part in one shot.
    canvas->sprue.hasPoint = true;
    canvas->sprue.pathStart = glm::vec3(0, 30, 0);
    canvas->sprue.pathEnd = glm::vec3(0, 0, 0);
    canvas->sprue.radius = 2.0f;
    canvas->sprue.draftAngleDeg = 0.0f;
    canvas->sprue.coldSlugDepth = 3.0f;

    // What Generate Mould does before its hand-over, without the command's dialogs.
    MouldScene scene{canvas->fixtures, canvas->objects, canvas->inserts, canvas->vents, canvas->runners,
                     canvas->gates,    canvas->ejectors, canvas->sprue};
    scene.fixtureKind = 1;
    scene.meshToolpath = canvas->meshToolpath;
    MouldSettings settings;
    settings.autoEmbedGates = false;
    settings.autoEmbedVents = false;
    RecordingMouldPrompts mouldPrompts;
    ASSERT_EQ(GenerateMould(scene, settings, mouldPrompts, canvas->mouldOutputs), MouldStatus::Generated)
        << (mouldPrompts.boxes.empty() ? "" : mouldPrompts.boxes.back().text);
    ASSERT_EQ(canvas->mouldOutputs.halfMeshes.size(), 2u);
    ASSERT_TRUE(canvas->mouldOutputs.shotPresent);

    PreviewPanel* page = frame->GetPreviewPanel();
    ASSERT_NE(page, nullptr);
    auto* prompts = new RecordingAnalysisPrompts();
    // The page owns the prompts from here on. The raw pointer stays for queueing file names and
    // reading the boxes, and is good only as long as the page keeps this object.
    page->prompts.reset(prompts);
    ASSERT_TRUE(frame->HandGenerationToPreview());
    EXPECT_EQ(frame->GetPerspective(), Perspective::Preview);
    EXPECT_EQ(frame->GetBook()->GetCurrentPage(), page);
    Settle(400);

    // The bodies: two halves and the shot, "Half A" hidden; the parts and network copied.
    auto& overlays = page->previewCanvas->overlays;
    // `overlays` refers to the canvas's own list, so the checks after the second generation read
    // the new contents through the same name.
    ASSERT_EQ(overlays.size(), 3u);
    EXPECT_FALSE(overlays[0].visible);
    EXPECT_TRUE(overlays[1].visible && overlays[2].visible);
    EXPECT_EQ(overlays[2].name, "Shot");
    ASSERT_EQ(page->state.parts.size(), 1u);
    EXPECT_FALSE(page->state.parts[0].triangles.empty());
    EXPECT_EQ(page->state.halfPositions.size(), 2u);
    EXPECT_FALSE(page->state.halfPositions[0].empty());
    // The plate alone is 40 x 6 x 30 = 7200 mm³ and the shot holds the sprue as well, so it can't
    // be less; the 1 mm³ is room for rounding.
    EXPECT_GE(page->state.shotVolume, 40.0 * 6.0 * 30.0 - 1.0);
    for (const OverlayMesh& o : overlays) EXPECT_GT(o.body.gpu.indexCount, 0) << o.name;
    // Refresh only marks the canvas for painting and Update paints it at once, so the picture
    // taken below shows the current bodies.
    page->previewCanvas->Refresh();
    page->previewCanvas->Update();
    Settle(300);
    SaveScreenArea(frame->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/preview-page.png");

    // A report in a slot opens in Details and exports through "Export".
    page->SetAnalysisReport(2, SampleReport());
    SendButtonClickEvent(page->detailsButtons[2]);
    Settle(200);
    ResultsDetailsDialog* dialog = page->detailsDialogs[2];
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(dialog->header->tabs, (std::vector<std::string>{"Parts", "Feed"}));
    SaveScreenArea(dialog->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/preview-page-details.png");
    dialog->Hide();

    const fs::path csv = dir / "flow.csv";
    // The name has to be queued before the click: the export asks for its file and writes it while
    // the click is handled, and the file is read back straight after.
    prompts->files.push_back(csv.string());
    SendButtonClickEvent(page->exportButtons[2]);
    std::ifstream in(csv, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The byte order mark stands in a literal of its own, since "\xBF" followed directly by the F
    // of "Flow" would be read as one longer hex escape. The status's line break comes out as a
    // middle dot, and the cell with a comma in quotes.
    EXPECT_EQ(bytes, "\xEF\xBB\xBF"
                     "Flow Analysis,PASS  \u00b7  filled in 0.84 s\n\n"
                     "Parts\nStatus,Part,Volume (mm\u00b3),Filled (%)\nPass,Part 1,7200.0,100\n\n"
                     "Feed\nEdge,Flow (mm\u00b3/s)\n\"Sprue, inlet\",8571\n\n");
    EXPECT_TRUE(prompts->boxes.empty());

    // A second generation while on Prepare is uploaded on entering Preview.
    frame->SetPerspective(Perspective::Prepare);
    Settle(100);
    page->SetGenerationResult({canvas->mouldOutputs.halfMeshes[0]}, GenerationResultView(), {});
    Settle(100);
    // While Prepare is showing, the old overlays are dropped and the new result is only marked as
    // waiting. The flag clears once the page is entered and the one half has become an overlay.
    EXPECT_TRUE(page->state.previewDirty);
    EXPECT_TRUE(overlays.empty());
    frame->SetPerspective(Perspective::Preview);
    Settle(200);
    EXPECT_FALSE(page->state.previewDirty);
    EXPECT_EQ(overlays.size(), 1u);
    // With an error code the removal reports a failure instead of throwing, so leftovers in the
    // temporary folder can't fail the test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
