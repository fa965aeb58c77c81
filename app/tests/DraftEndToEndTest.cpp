// End to end in the main window: an STL plate with drafted walls and an overhanging lip
// imported, Generate Mould from the ribbon, the draft check and the separation test from
// their cards on the Preview page, and both reports exported to CSV and read back.
#include "viewport/GLCanvas.h"  // epoxy first

#include "app/MainFrame.h"
#include "app/tests/ShellTestSupport.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "analysis/AnalysisPrompts.h"
#include "analysis/ReportModel.h"
#include "analysis/SeparationTest.h"
#include "analysis/gui/PreviewPanel.h"
#include "analysis/tests/DraftShapes.h"
#include "ui/OwnerDrawnButtons.h"

#include "ui/tests/ScreenCapture.h"  // last: X11 names

namespace fs = std::filesystem;

namespace {

using shelltest::Settle;
using shelltest::FrameDeleter;

void WriteAsciiStl(const fs::path& path, const IndexedMesh& mesh) {
    std::ofstream out(path);
    out.imbue(std::locale::classic());
    out << "solid lipplate\n";
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        glm::vec3 p[3];
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = mesh.indices[t + size_t(k)];
            p[k] = {mesh.vertices[3 * v], mesh.vertices[3 * v + 1], mesh.vertices[3 * v + 2]};
        }
        const glm::vec3 n = glm::normalize(glm::cross(p[1] - p[0], p[2] - p[0]));
        out << "facet normal " << n.x << " " << n.y << " " << n.z << "\nouter loop\n";
        for (const glm::vec3& q : p) out << "vertex " << q.x << " " << q.y << " " << q.z << "\n";
        out << "endloop\nendfacet\n";
    }
    out << "endsolid lipplate\n";
}

// Records of a CSV file (quoted cells with doubled quotes), after the byte-order mark.
std::vector<std::vector<std::string>> ReadCsv(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("\xEF\xBB\xBF", 0), 0u);
    text.erase(0, 3);
    std::vector<std::vector<std::string>> records(1);
    std::string cell;
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') cell += text[++i];
            else if (c == '"') quoted = false;
            else cell += c;
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            records.back().push_back(cell);
            cell.clear();
        } else if (c == '\n') {
            if (!cell.empty() || any || !records.back().empty()) records.back().push_back(cell);
            cell.clear();
            any = false;
            records.emplace_back();
        } else {
            cell += c;
            any = true;
        }
    }
    if (records.back().empty()) records.pop_back();
    return records;
}

// The cell after `label` in the first record holding it; empty when none.
std::string ValueAfter(const std::vector<std::vector<std::string>>& records, const std::string& label) {
    for (const auto& r : records)
        for (size_t i = 0; i + 1 < r.size(); ++i)
            if (r[i] == label) return r[i + 1];
    return {};
}

// The number before `unit` in a cell such as "N  (A mm²)" or "A mm²  (S%)".
double NumberBefore(const std::string& cell, const std::string& unit) {
    const size_t mm = cell.find(unit);
    if (mm == std::string::npos) return -1.0;
    size_t start = cell.find_last_of(" (", mm - 1);
    start = start == std::string::npos ? 0 : start + 1;
    return ParseNumberOr(cell.substr(start, mm - start), -1.0);
}
double AreaIn(const std::string& cell) { return NumberBefore(cell, " mm\u00b2"); }

TEST(DraftEndToEnd, LipPlateGeneratedCheckedAndItsReportReadBack) {
    const fs::path dir = fs::temp_directory_path() / ("plenvox-draft-e2e-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const draftshapes::LipPlate plate{1.0};
    const fs::path stl = dir / "lipplate.stl";
    WriteAsciiStl(stl, plate.Mesh());

    FixtureDefinition box;
    box.kind = FixtureKind::Parametric;
    box.size = {100.0f, 60.0f, 100.0f};
    std::unique_ptr<MainFrame, FrameDeleter> frame(new MainFrame(box));
    frame->Show();
    Settle(400);
    GLCanvas* canvas = frame->GetCanvas();
    canvas->prompts.showProgress = false;
    std::vector<wxString> canvasBoxes;
    canvas->prompts.message = [&](PromptIcon, const wxString& title, const wxString& text) {
        canvasBoxes.push_back(title + ": " + text);
    };
    PreviewPanel* page = frame->GetPreviewPanel();
    ASSERT_NE(page, nullptr);
    auto* prompts = new RecordingAnalysisPrompts();
    page->prompts.reset(prompts);

    canvas->ImportModel(stl.string(), false);
    ASSERT_EQ(canvas->objects.size(), 1u);
    canvas->sprue.hasPoint = true;
    canvas->sprue.pathStart = glm::vec3(0, 30, 0);
    canvas->sprue.pathEnd = glm::vec3(0, 0, 0);
    canvas->sprue.radius = 2.0f;
    canvas->sprue.draftAngleDeg = 1.0f;
    canvas->sprue.coldSlugDepth = 3.0f;

    SendButtonClickEvent(frame->GetGenerateMouldButton());
    Settle(300);
    ASSERT_EQ(canvas->lastMouldStatus, MouldStatus::Generated) << (canvasBoxes.empty() ? "" : canvasBoxes[0].ToStdString());
    ASSERT_EQ(frame->GetPerspective(), Perspective::Preview);
    ASSERT_EQ(page->state.HalfCount(), 2);
    ASSERT_EQ(page->state.parts.size(), 1u);

    // The whole shot: the lip fails, the status reaches its row and the view.
    SendButtonClickEvent(page->startButtons[0]);
    EXPECT_EQ(page->resultStatus[0]->GetLabel(), "FAIL");
    EXPECT_EQ(page->simViewerChoice->GetSelection(), 1);
    EXPECT_TRUE(page->previewCanvas->resultViewActive);
    ASSERT_FALSE(prompts->boxes.empty());
    EXPECT_EQ(prompts->boxes.back().text.rfind("Draft Angle Checks is complete.\n\nResult: FAIL", 0), 0u);
    const double U = plate.UndersideArea(), R = plate.RimArea(), W = plate.WallArea(), C = plate.CapArea();
    // The shot adds the sprue to the part's own faces.
    EXPECT_GE(page->state.draftSummary.failArea, 0.99 * (U + R));
    EXPECT_GE(page->state.draftSummary.backDraftCount, 8);
    EXPECT_GT(page->state.draftSummary.totalArea, U + R + W);
    page->ShowOnlyShot();
    Camera& camera = page->previewCanvas->camera;
    camera.target = {0, 5, 0};
    camera.distance = 110.0f;
    camera.yawDeg = 30.0f;
    camera.pitchDeg = 12.0f;  // a little from below: the lip's underside shows
    page->previewCanvas->Refresh();
    Settle(300);
    SaveScreenArea(frame->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/draft-e2e-shot.png");

    // Cavity only: the part's own mesh, every band against its closed form.
    page->draftCavityCheck->SetValue(true);
    SendButtonClickEvent(page->startButtons[0]);
    EXPECT_EQ(page->resultStatus[0]->GetLabel(), "FAIL");
    const DraftCheckSummary& sum = page->state.draftSummary;
    EXPECT_NEAR(sum.failArea, U + R, 1e-3 * (U + R));
    EXPECT_NEAR(sum.warnArea, W, 1e-3 * W);
    EXPECT_NEAR(sum.totalArea, U + R + W + C, 1e-3 * (U + R + W + C));
    EXPECT_FLOAT_EQ(sum.minDraftDeg, -90.0f);

    // Exported and read back.
    const fs::path csv = dir / "draft.csv";
    prompts->files.push_back(csv.string());
    SendButtonClickEvent(page->exportButtons[0]);
    ASSERT_TRUE(fs::exists(csv));
    ASSERT_EQ(prompts->fileRequests.size(), 1u);
    EXPECT_EQ(prompts->fileRequests[0].filter, "CSV files (*.csv)|*.csv");
    const auto records = ReadCsv(csv);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0], (std::vector<std::string>{"Draft Angle Checks", "FAIL"}));
    EXPECT_EQ(ValueAfter(records, "Mesh analysed"), "Cavity only (part model meshes)");
    EXPECT_NEAR(AreaIn(ValueAfter(records, "Back-draft facets")), U, 0.01 + 1e-4 * U);
    EXPECT_NEAR(AreaIn(ValueAfter(records, "Failing area (< 0.5\u00b0)")), U + R, 0.01 + 1e-4 * (U + R));
    EXPECT_NEAR(AreaIn(ValueAfter(records, "Warning area (0.5\u20132.0\u00b0)")), W, 0.01 + 1e-4 * W);
    EXPECT_EQ(ValueAfter(records, "Minimum draft"), "-90.00\u00b0");
    EXPECT_EQ(ValueAfter(records, "Failing / warning areas"), "1 / 2");
    // The distribution's bins hold every facet once.
    const long long facets = std::stoll(ValueAfter(records, "Facets analysed"));
    long long binned = 0;
    bool inDistribution = false;
    int bins = 0;
    for (const auto& r : records) {
        if (r.size() == 1 && !r[0].empty()) inDistribution = r[0] == "Distribution";
        if (!inDistribution || r.size() < 5 || r.back() == "Band") continue;
        // Status, label, facets, area, share, band
        binned += std::stoll(r[r.size() - 4]);
        ++bins;
    }
    EXPECT_EQ(bins, 8);
    EXPECT_EQ(binned, facets);
    EXPECT_EQ(ValueAfter(records, "below \u22120.10\u00b0 (back-draft)").empty(), false);
    EXPECT_EQ(prompts->boxes.back().text.rfind("Draft Angle Checks is complete.", 0), 0u);

    // The whole shot: the 1° sprue sweeps clear, so only the lip's overlap remains.
    const double k = std::tan(draftshapes::kPi / 180.0), h = 2.0 - 0.001;
    const double overlap = 4.0 * 22.0 * 17.0 * h - 4.0 * (300.0 * h - 17.5 * k * h * h + k * k * h * h * h / 3.0);
    page->separationCavityCheck->SetValue(false);
    SendButtonClickEvent(page->startButtons[1]);
    EXPECT_EQ(page->resultStatus[1]->GetLabel(), "FAIL");
    EXPECT_EQ(page->state.separation.result[0], kSideCollision);
    EXPECT_EQ(page->state.separation.result[1], kSideClear);
    EXPECT_NEAR(page->state.separation.overlapVolume[0], overlap, 0.005 * overlap);

    // The separation test on the part's own mesh: the lip's underside leads half A's
    // draw, and its sweep meets A's material under the lip, from the parting plane up to
    // the start offset below the underside, outside the 1° walls; half B comes off.
    page->separationCavityCheck->SetValue(true);
    SendButtonClickEvent(page->startButtons[1]);
    EXPECT_EQ(page->resultStatus[1]->GetLabel(), "FAIL");
    EXPECT_EQ(prompts->boxes.back().text.rfind("Separation Test is complete.\n\nResult: FAIL", 0), 0u);
    const SeparationTestResult& sep = page->state.separation;
    EXPECT_EQ(sep.result[0], kSideCollision);
    EXPECT_EQ(sep.result[1], kSideClear);
    EXPECT_NEAR(sep.overlapVolume[0], overlap, 0.005 * overlap);
    EXPECT_TRUE(page->state.interferenceFound);
    page->mouldOverlayCheck->SetValue(true);
    page->ApplyMouldOverlay();
    page->previewCanvas->Refresh();
    Settle(300);
    SaveScreenArea(frame->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/separation-e2e-interference.png");

    const fs::path sepCsv = dir / "separation.csv";
    prompts->files.push_back(sepCsv.string());
    SendButtonClickEvent(page->exportButtons[1]);
    ASSERT_TRUE(fs::exists(sepCsv));
    const auto sepRecords = ReadCsv(sepCsv);
    ASSERT_FALSE(sepRecords.empty());
    EXPECT_EQ(sepRecords[0], (std::vector<std::string>{"Separation Test", "FAIL"}));
    EXPECT_EQ(ValueAfter(sepRecords, "Mesh analysed"), "Cavity only (part model meshes)");
    EXPECT_NEAR(NumberBefore(ValueAfter(sepRecords, "Significant overlap"), " mm\u00b3"), overlap, 0.005 * overlap);
    EXPECT_EQ(ValueAfter(sepRecords, "Halves colliding"), "1");

    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
