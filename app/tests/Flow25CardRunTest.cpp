// End to end in the main window: a plate with a sprue and a gate generated, then the
// Hele-Shaw 2.5D card run with the generic polypropylene: Cancel in the real progress
// dialog, a full run with the window's timers firing, the report in Details and its CSV.
#include "viewport/GLCanvas.h"  // epoxy first

#include "app/MainFrame.h"
#include "app/tests/ShellTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <unistd.h>
#include <wx/progdlg.h>
#include <wx/timer.h>

#include "analysis/AnalysisPrompts.h"
#include "analysis/Flow25Run.h"
#include "analysis/gui/PreviewPanel.h"
#include "analysis/gui/ResultsDetailsDialog.h"
#include "analysis/gui/WxAnalysisPrompts.h"
#include "flow25d/SparseCholesky.h"
#include "materials/MaterialLibrary.h"
#include "ui/OwnerDrawnButtons.h"

#include "ui/tests/ScreenCapture.h"  // last: X11 names

namespace fs = std::filesystem;

namespace {

using shelltest::Settle;
using shelltest::FrameDeleter;
using shelltest::WriteBoxStl;

// Boxes and answers recorded; progress through the real dialog.
class DialogProgressPrompts : public RecordingAnalysisPrompts {
public:
    explicit DialogProgressPrompts(wxWindow* parent) : wx(parent) {}
    void BeginProgress(const std::string& title, const std::string& text, int maximum) override {
        RecordingAnalysisPrompts::BeginProgress(title, text, maximum);
        openTitle = title;
        openText = text;
        wx.BeginProgress(title, text, maximum);
    }
    bool Progress(int value, const std::string& text) override {
        const bool dialog = wx.Progress(value, text);
        return RecordingAnalysisPrompts::Progress(value, text) && dialog;
    }
    void EndProgress() override {
        RecordingAnalysisPrompts::EndProgress();
        wx.EndProgress();
    }
    WxAnalysisPrompts wx;
    std::string openTitle, openText;
};

int ThreadCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// The solvers use the shared TBB pool, whose workers start on first use and stay for the
// process; start them all first so a count after the run judges the solver's own thread only.
void StartTaskPoolWorkers() {
    const int slots = tbb::this_task_arena::max_concurrency();
    tbb::parallel_for(0, slots, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); },
                      tbb::static_partitioner());
}

// The solvers start pools of threads that stay for the process: TBB's workers, and the idle pool
// OpenBLAS starts when its thread count is first set. Start them first, so a count after a run
// judges the solver's own thread only.
void StartProcessThreadPools() {
    const int slots = tbb::this_task_arena::max_concurrency();
    tbb::parallel_for(0, slots, [](int) { std::this_thread::sleep_for(std::chrono::milliseconds(30)); },
                      tbb::static_partitioner());
    SparseCholesky one;
    const int32_t outer[] = {0, 1}, inner[] = {0};
    const double value = 1.0;
    ASSERT_TRUE(one.Analyse(1, outer, inner, false));
    ASSERT_TRUE(one.Factorise(&value));
}

wxGenericProgressDialog* OpenProgressDialog() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxGenericProgressDialog*>(w); d && d->IsShown()) return d;
    return nullptr;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// RFC 4180 records; an empty line is an empty record.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string cell;
    bool quoted = false, any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                cell += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ',') {
            record.push_back(cell);
            cell.clear();
            any = true;
        } else if (c == '\n') {
            if (any || !cell.empty()) record.push_back(cell);
            records.push_back(record);
            record.clear();
            cell.clear();
            any = false;
        } else {
            cell += c;
            any = true;
        }
    }
    return records;
}

// The status as the CSV's first line carries it.
std::string Flatten(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) out += text[i] == '\n' ? std::string("  \u00b7  ") : std::string(1, text[i]);
    return out;
}

TEST(Flow25CardRun, PlateWithSprueAndGateRunsFromTheCard) {
    const fs::path dir = fs::temp_directory_path() / ("plenvox-flow25-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    OverrideMaterialLibraryRoot((dir / "Materials").string());
    const fs::path plate = dir / "plate.stl";
    WriteBoxStl(plate, {-20, -1.5f, -15}, {20, 1.5f, 15});

    FixtureDefinition box;
    box.kind = FixtureKind::Parametric;
    box.size = {120.0f, 60.0f, 100.0f};
    std::unique_ptr<MainFrame, FrameDeleter> frame(new MainFrame(box));
    frame->Show();
    Settle(400);
    GLCanvas* canvas = frame->GetCanvas();
    canvas->ImportModel(plate.string(), false);
    ASSERT_EQ(canvas->objects.size(), 1u);
    // The sprue beside the plate, a gate on its -x edge with a sub-runner to the sprue's parting point.
    canvas->sprue.hasPoint = true;
    canvas->sprue.pathStart = glm::vec3(-32, 30, 0);
    canvas->sprue.pathEnd = glm::vec3(-32, 0, 0);
    canvas->sprue.radius = 2.0f;
    canvas->sprue.draftAngleDeg = 0.0f;
    canvas->sprue.coldSlugDepth = 3.0f;
    canvas->sprue.hasPartingPoint = true;
    canvas->sprue.partingPos = glm::vec3(-32, 0, 0);
    canvas->AddGateFromProject({-20, 0, 0}, {-1, 0, 0}, {}, false, 0, {-20, 0, 0}, {-1, 0, 0});
    canvas->UpdateGateAnchors();
    canvas->RebuildGateBuffers();
    ASSERT_TRUE(canvas->GenerateMould());
    ASSERT_TRUE(canvas->mouldOutputs.shotPresent);

    PreviewPanel* page = frame->GetPreviewPanel();
    ASSERT_NE(page, nullptr);
    auto* prompts = new DialogProgressPrompts(frame.get());
    page->prompts.reset(prompts);
    ASSERT_TRUE(frame->HandGenerationToPreview());
    Settle(300);
    ASSERT_TRUE(page->state.hasFeedNetwork);
    ASSERT_GE(page->state.feedNetwork.sprueInlet, 0);
    ASSERT_EQ(page->state.parts.size(), 1u);
    bool hasGate = false;
    for (const FeedEdge& e : page->state.feedNetwork.edges) hasGate = hasGate || e.type == FeedEdgeType::Gate;
    EXPECT_TRUE(hasGate);
    EXPECT_NE(ToUtf8(page->injectionChoice->GetStringSelection()).find("Generic Polypropylene"), std::string::npos);

    // The fresh card.
    EXPECT_EQ(page->flowFillTimeField->GetValue(), "1.0");
    EXPECT_EQ(page->flowMeshAreaField->GetValue(), "1.0");
    EXPECT_EQ(page->flowPressureField->GetValue(), "150");
    EXPECT_TRUE(page->flowThermalCheck->GetValue());
    EXPECT_TRUE(page->flowPackCheck->GetValue());
    EXPECT_EQ(page->flowPackPressureField->GetValue(), "80");
    EXPECT_EQ(page->flowHoldTimeField->GetValue(), "0");
    EXPECT_EQ(page->flowShrinkField->GetValue(), "1.0");
    for (int i = 0; i < 4; ++i) prompts->answers.push_back(true);  // "Run anyway" should a fallback be asked about
    wxStaticText* row = page->resultStatus[2];

    // Cancel in the dialog while the real solver runs: the solver waits at its first progress
    // report of one phase (the fill, up to the fill's share of 0.4, or the packing after it) until
    // the press, so that the press lands in that phase however loaded the machine is.
    std::atomic<bool> waiting{false}, pressedNow{false};
    const auto waitInPhase = [&](bool packing) {
        waiting = false;
        pressedNow = false;
        page->flowSolvers = [&waiting, &pressedNow, packing](const FeedNetwork& n, const std::vector<Midplane>& m,
                                                             const HeleShawSetup& s, const WarpageOptions& o,
                                                             FlowResult& r, WarpageResult& w) {
            HeleShawSetup slow = s;
            slow.progress = [p = s.progress, &waiting, &pressedNow, packing](double f) {
                if (packing ? f > 0.4 : f <= 0.4) {
                    waiting = true;
                    for (int i = 0; i < 1000 && !pressedNow; ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    // The press reaches the solver at the window's next poll: hold the phase until it
                    // has, or a fast fill ends before it sees the press.
                    for (int i = 0; i < 1000 && pressedNow && p(f); ++i)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                return p(f);
            };
            RunFlowSolvers(n, m, slow, o, r, w);
        };
    };
    waitInPhase(false);
    const auto pressCancel = [&pressedNow](wxGenericProgressDialog* d) {
        wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
        click.SetEventObject(d);
        d->GetEventHandler()->ProcessEvent(click);
        pressedNow = true;
    };
    StartTaskPoolWorkers();
    StartProcessThreadPools();
    const int threadsBefore = ThreadCount();
    int peakThreads = 0;
    bool pressed = false;
    wxTimer canceller;
    canceller.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        peakThreads = std::max(peakThreads, ThreadCount());
        wxGenericProgressDialog* d = OpenProgressDialog();
        if (!d || pressed || !waiting) return;
        pressed = true;
        SaveScreenArea(d->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/flow25-progress.png");
        pressCancel(d);
    });
    canceller.Start(50);
    SendButtonClickEvent(page->startButtons[2]);
    canceller.Stop();
    EXPECT_TRUE(pressed);
    EXPECT_EQ(prompts->openTitle, "Hele-Shaw 2.5D Flow");
    EXPECT_EQ(prompts->openText, "Filling, packing and cooling...");
    EXPECT_EQ(prompts->progressMaximum, 100);
    EXPECT_EQ(ToUtf8(row->GetLabel()), "FILL CANCELLED");
    EXPECT_EQ(row->GetForegroundColour(), wxColour(224, 155, 32));
    EXPECT_FALSE(page->state.flowResultValid);
    EXPECT_GT(peakThreads, threadsBefore) << "the solver ran on a thread of its own";
    EXPECT_EQ(ThreadCount(), threadsBefore) << "no thread left behind";
    EXPECT_EQ(OpenProgressDialog(), nullptr);
    ASSERT_FALSE(prompts->boxes.empty());
    EXPECT_EQ(prompts->boxes.back().title, "Hele-Shaw 2.5D Flow");
    EXPECT_EQ(prompts->boxes.back().text.rfind("Hele-Shaw 2.5D Flow was cancelled.\n\nResult: FILL CANCELLED", 0), 0u)
        << prompts->boxes.back().text;

    // Cancel once the fill is done and packing runs: the row and the closing box say the packing was
    // cancelled, not the fill, and not that the run is complete.
    waitInPhase(true);
    prompts->progressSteps.clear();
    prompts->boxes.clear();
    bool packPressed = false;
    wxTimer packCanceller;
    packCanceller.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        wxGenericProgressDialog* d = OpenProgressDialog();
        if (!d || packPressed || !waiting) return;
        packPressed = true;
        pressCancel(d);
    });
    packCanceller.Start(20);
    SendButtonClickEvent(page->startButtons[2]);
    packCanceller.Stop();
    EXPECT_TRUE(packPressed);
    EXPECT_TRUE(page->state.flowResult.filled);
    EXPECT_EQ(page->state.flowResult.packMessage, "Cancelled while packing.");
    EXPECT_EQ(ToUtf8(row->GetLabel()), "PACKING CANCELLED");
    EXPECT_FALSE(page->state.flowResultValid);
    ASSERT_FALSE(prompts->boxes.empty());
    EXPECT_EQ(prompts->boxes.back().text.rfind("Hele-Shaw 2.5D Flow was cancelled.\n\nResult: PACKING CANCELLED", 0),
              0u)
        << prompts->boxes.back().text;

    // The whole run with the program's solvers; a timer keeps firing while it fills.
    page->flowSolvers = nullptr;
    prompts->progressSteps.clear();
    prompts->boxes.clear();
    page->simViewerChoice->SetSelection(0);
    int ticks = 0;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { ++ticks; });
    timer.Start(20);
    const auto start = std::chrono::steady_clock::now();
    SendButtonClickEvent(page->startButtons[2]);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timer.Stop();
    const std::string status = ToUtf8(row->GetLabel());
    ASSERT_TRUE(page->state.flowResultValid) << status << "\n" << page->state.flowResult.message;
    EXPECT_EQ(status.rfind("PRESSURE ", 0), 0u) << status;
    EXPECT_GE(ticks, 2) << "the window kept its events running during " << seconds << " s";
    EXPECT_FALSE(prompts->progressSteps.empty());
    EXPECT_EQ(page->simViewerChoice->GetSelection(), 7);  // "Flow fill time"
    ASSERT_FALSE(prompts->boxes.empty());
    EXPECT_EQ(prompts->boxes.back().title, "Hele-Shaw 2.5D Flow");
    EXPECT_NE(prompts->boxes.back().text.find("Flow Analysis"), std::string::npos);
    EXPECT_TRUE(page->detailsButtons[2]->IsEnabled());
    EXPECT_TRUE(page->exportButtons[2]->IsEnabled());
    std::printf("[ 2.5D run of the plate: %.2f s from Start to the closing message ]\n", seconds);
    Settle(300);
    SaveScreenArea(frame->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/flow25-after-run.png");

    // Details: the Summary and Feed system tabs.
    SendButtonClickEvent(page->detailsButtons[2]);
    Settle(200);
    ResultsDetailsDialog* dialog = page->detailsDialogs[2];
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->IsShown());
    const std::vector<std::string> tabs = page->state.reports[2].TabNames();
    ASSERT_FALSE(tabs.empty());
    EXPECT_EQ(tabs.front(), "Summary");
    const auto feed = std::find(tabs.begin(), tabs.end(), "Feed system");
    ASSERT_NE(feed, tabs.end());
    dialog->SelectTab(0);
    Settle(200);
    SaveScreenArea(dialog->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/flow25-report-summary.png");
    dialog->SelectTab(int(feed - tabs.begin()));
    Settle(200);
    SaveScreenArea(dialog->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/flow25-report-feed.png");
    dialog->Hide();

    // The CSV reads back with the report's title, status and every tab's tables.
    const fs::path csv = dir / "flow.csv";
    prompts->files.push_back(csv.string());
    SendButtonClickEvent(page->exportButtons[2]);
    const std::string bytes = ReadAll(csv);
    ASSERT_EQ(bytes.rfind("\xEF\xBB\xBF", 0), 0u);
    const std::vector<std::vector<std::string>> records = ParseCsv(bytes.substr(3));
    const AnalysisReport& report = page->state.reports[2];
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"Flow Analysis", Flatten(report.status)}));
    EXPECT_EQ(records[0][1].rfind("PRESSURE ", 0), 0u);
    // Then per table: its heading, the columns, the rows (a tone word first when toned), an optional note.
    size_t at = 2;
    for (const ReportTable& t : report.tables) {
        SCOPED_TRACE(t.tab + " / " + t.caption);
        ASSERT_LT(at, records.size());
        EXPECT_EQ(records[at++], (std::vector<std::string>{t.caption.empty() ? t.tab : t.tab + " - " + t.caption}));
        const bool toned = std::any_of(t.rows.begin(), t.rows.end(),
                                       [](const ReportRow& r) { return r.tone != ReportTone(0); });
        auto expect = [&](std::vector<std::string> cells, const char* lead) {
            for (std::string& c : cells)
                std::replace_if(c.begin(), c.end(), [](char k) { return k == '\n' || k == '\r'; }, ' ');
            if (lead) cells.insert(cells.begin(), lead);
            ASSERT_LT(at, records.size());
            EXPECT_EQ(records[at++], cells);
        };
        if (!t.columns.empty()) expect(t.columns, toned ? "Status" : nullptr);
        for (const ReportRow& r : t.rows) expect(r.cells, toned ? ReportToneWord(r.tone) : nullptr);
        if (!t.note.empty()) expect({t.note}, nullptr);
        ASSERT_LT(at, records.size());
        EXPECT_EQ(records[at++], std::vector<std::string>{}) << "a blank line after each table";
    }
    EXPECT_EQ(at, records.size());

    // Thermal off: an isothermal fill, so no packing whatever "Pack and cool" shows.
    page->flowThermalCheck->SetValue(false);
    page->simViewerChoice->SetSelection(6);
    prompts->boxes.clear();
    SendButtonClickEvent(page->startButtons[2]);
    EXPECT_EQ(prompts->openText, "Filling the feed system and cavities...");
    ASSERT_TRUE(page->state.flowResultValid) << page->state.flowResult.message;
    EXPECT_FALSE(page->state.flowResult.packed);
    EXPECT_EQ(page->state.warpage.status, 0);
    EXPECT_EQ(ToUtf8(row->GetLabel()).find("EJECT"), std::string::npos) << ToUtf8(row->GetLabel());
    const std::vector<std::string> isoTabs = page->state.reports[2].TabNames();
    EXPECT_EQ(std::find(isoTabs.begin(), isoTabs.end(), "Packing"), isoTabs.end());
    EXPECT_EQ(page->simViewerChoice->GetSelection(), 6) << "a view other than \"None\" stays";
    ASSERT_FALSE(prompts->boxes.empty());

    OverrideMaterialLibraryRoot("");
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
