// The draft card and the Sim Viewer's own views on the Preview page: Start and the
// check boxes with the recording prompts, the colours following the card's fields,
// the thickness and network views, "None", and the bar position between the groups.
#include "viewport/GLCanvas.h"  // epoxy first

#include "analysis/gui/PreviewPanel.h"

#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "analysis/SimViews.h"
#include "analysis/gui/FlowResultsBar.h"
#include "analysis/gui/ResultsDetailsDialog.h"
#include "analysis/gui/tests/PreviewPageFixture.h"
#include "analysis/gui/tests/PreviewTestSupport.h"
#include "analysis/tests/DraftShapes.h"
#include "materials/MaterialFile.h"
#include "ui/OwnerDrawnButtons.h"

#include "ui/tests/ScreenCapture.h"  // last: X11 names

namespace fs = std::filesystem;

namespace {

// "None" (X11 takes the name).
constexpr int kNoView = 0;

std::string Shot(const std::string& name) { return std::string(PLENVOX_SCREENSHOT_DIR) + "/" + name; }

class DraftPageTest : public PreviewPageFixture {
protected:
    DraftPageTest() : PreviewPageFixture("plenvox-draftpage-") {}
    // The part as the shot in two box halves; with `asPart` also as the moulded part.
    void HandOver(const IndexedMesh& part, bool asPart = false, const FeedNetwork* network = nullptr, bool halves = true) {
        shot = TriMesh::FromIndexedWithFaceNormals(part);
        parts.clear();
        if (asPart) {
            MouldedPart p;
            p.index = 0;
            p.name = "Part 1";
            p.vertices = part.vertices;
            p.triangles = part.indices;
            parts.push_back(p);
        }
        GenerationResultView view;
        view.shotMesh = &shot;
        view.shotVolume = 1000.0;
        view.parts = &parts;
        view.feedNetwork = network;
        panel->SetGenerationResult(halves ? draftshapes::BoxHalves().meshes : std::vector<TriMesh>(), view, {});
        Settle(200);
        panel->ShowOnlyShot();
    }
    void Select(int view) {
        panel->simViewerChoice->SetSelection(view);
        wxCommandEvent event(wxEVT_CHOICE, panel->simViewerChoice->GetId());
        event.SetInt(view);
        event.SetEventObject(panel->simViewerChoice);
        panel->simViewerChoice->GetEventHandler()->ProcessEvent(event);
    }
    void Tick(wxCheckBox* box, bool on) {
        box->SetValue(on);
        wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
        event.SetInt(on ? 1 : 0);
        event.SetEventObject(box);
        box->GetEventHandler()->ProcessEvent(event);
    }
    // The camera on the part, for the pictures.
    void Look(float distance, float yawDeg, float pitchDeg) {
        Camera& c = panel->previewCanvas->camera;
        c.target = {0, 0, 0};
        c.distance = distance;
        c.yawDeg = yawDeg;
        c.pitchDeg = pitchDeg;
        panel->previewCanvas->Refresh();
        Settle(300);
    }
    void Start() { SendButtonClickEvent(panel->startButtons[0]); }
    // Triangles of the result view drawn back-draft, fail, warn and pass (the canvas
    // keeps only groups with triangles).
    std::vector<int> DraftColourTriangles() {
        Settle(50);
        const glm::vec3 colours[4] = {{0.68f, 0.28f, 0.85f}, {0.92f, 0.16f, 0.16f}, {0.95f, 0.80f, 0.10f}, {0.80f, 0.80f, 0.85f}};
        std::vector<int> n(4, 0);
        for (const ResultColourGroup& g : panel->previewCanvas->resultGroups)
            for (int i = 0; i < 4; ++i)
                if (glm::length(g.colour - colours[i]) < 1e-4f) n[size_t(i)] += g.count / 3;
        return n;
    }
    wxString DraftLabel() const { return panel->resultStatus[0]->GetLabel(); }

    TriMesh shot;
    std::vector<MouldedPart> parts;
};

TEST_F(DraftPageTest, StatusesThroughStartAndMessagesLeaveTheLastResult) {
    struct Case {
        double alpha;
        const char* status;
        wxColour colour;
    };
    for (const Case& c : {Case{5.0, "PASS", wxColour(38, 171, 54)}, Case{1.0, "WARNING", wxColour(224, 155, 32)},
                          Case{0.0, "FAIL", wxColour(208, 70, 70)}}) {
        HandOver(draftshapes::DoubleFrustum(c.alpha));
        EXPECT_EQ(DraftLabel(), "Not run");
        prompts->boxes.clear();
        Start();
        EXPECT_EQ(DraftLabel(), c.status) << c.alpha;
        EXPECT_EQ(panel->resultStatus[0]->GetForegroundColour(), c.colour) << c.alpha;
        EXPECT_EQ(panel->state.reports[0].status, c.status);
        ASSERT_EQ(prompts->boxes.size(), 1u);
        EXPECT_EQ(prompts->boxes[0].text.rfind("Draft Angle Checks is complete.\n\nResult: " + std::string(c.status), 0), 0u);
    }

    // A refused Start keeps the label, the summary and the report of the last run.
    const AnalysisReport last = panel->state.reports[0];
    const int fails = panel->state.draftSummary.failCount;
    Tick(panel->draftCavityCheck, true);
    prompts->boxes.clear();
    Start();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].title, "Draft Angle Checks");
    EXPECT_EQ(prompts->boxes[0].icon, AnalysisIcon::Information);
    EXPECT_EQ(prompts->boxes[0].text,
              "\"Cavity only\" analyses the parts' own model meshes, which weren't captured with this generation.\n\n"
              "Re-generate the mould, or untick \"Cavity only (model mesh)\".");
    EXPECT_EQ(DraftLabel(), "FAIL");
    EXPECT_EQ(panel->state.draftSummary.failCount, fails);
    EXPECT_EQ(panel->state.reports[0].tables.size(), last.tables.size());
    EXPECT_EQ(panel->state.reports[0].status, "FAIL");

    // With the part captured, cavity only analyses its own mesh.
    HandOver(draftshapes::DoubleFrustum(1.0), true);
    Start();
    EXPECT_EQ(DraftLabel(), "WARNING");
    ASSERT_FALSE(panel->state.reports[0].tables.empty());
    EXPECT_EQ(panel->state.reports[0].tables[0].rows[0].cells[1], "Cavity only (part model meshes)");
    EXPECT_FALSE(panel->state.draftCaches[1].facets.empty());
    EXPECT_TRUE(panel->state.draftCaches[0].facets.empty());
    Tick(panel->draftCavityCheck, false);

    // A shot without halves: the halves message, the slot stays empty.
    HandOver(draftshapes::DoubleFrustum(1.0), false, nullptr, false);
    prompts->boxes.clear();
    Start();
    ASSERT_EQ(prompts->boxes.size(), 1u);
    EXPECT_EQ(prompts->boxes[0].text,
              "This check needs a shot model and the generated mould halves to assign each face to the half that "
              "forms it.\n\nGenerate a mould first, then re-run.");
    EXPECT_EQ(DraftLabel(), "Not run");
    EXPECT_FALSE(panel->state.reports[0].hasResults);
    EXPECT_FALSE(panel->detailsButtons[0]->IsEnabled());
}

TEST_F(DraftPageTest, DraftColoursFollowTheCardsFieldsWithoutAStart) {
    HandOver(draftshapes::LipPlate{1.0}.Mesh());
    // Before any run: back-draft underside, failing rim, warning walls, passing caps.
    Select(int(SimView::Draft));
    EXPECT_TRUE(panel->previewCanvas->resultViewActive);
    EXPECT_EQ(DraftColourTriangles(), (std::vector<int>{8, 8, 16, 4}));
    EXPECT_EQ(DraftLabel(), "Not run");
    EXPECT_TRUE(prompts->boxes.empty());
    Look(95.0f, 30.0f, 18.0f);  // from below: the lip's underside shows
    SaveScreenArea(panel->previewCanvas->GetScreenRect(), Shot("draft-ray-four-colours.png"));

    // A new "Fail below:", then the cavity box ticked (no parts: nothing to draw) and
    // unticked: the walls now fail, still without a Start.
    panel->draftFailField->ChangeValue("1.5");
    Tick(panel->draftCavityCheck, true);
    EXPECT_FALSE(panel->previewCanvas->resultViewActive);
    EXPECT_TRUE(prompts->boxes.empty());
    Tick(panel->draftCavityCheck, false);
    EXPECT_TRUE(panel->previewCanvas->resultViewActive);
    EXPECT_EQ(DraftColourTriangles(), (std::vector<int>{8, 24, 0, 4}));
    // A warn below the fail is raised to it; a back-draft ε of 90 clamps to 45.
    panel->draftFailField->ChangeValue("0.5");
    panel->draftWarnField->ChangeValue("0.2");
    panel->draftBackDraftField->ChangeValue("90");
    panel->UpdateDraftOverlay();
    EXPECT_EQ(DraftColourTriangles(), (std::vector<int>{8, 8, 0, 20}));
    panel->draftBackDraftField->ChangeValue("0.1");
    panel->draftWarnField->ChangeValue("2.0");

    // The report of a Start in slot 0, its distribution in Details.
    Start();
    EXPECT_EQ(DraftLabel(), "FAIL");
    ASSERT_TRUE(panel->state.reports[0].hasResults);
    EXPECT_EQ(panel->state.reports[0].TabNames(),
              (std::vector<std::string>{"Summary", "Distribution", "By half", "Failing areas", "Warning areas"}));
    SendButtonClickEvent(panel->detailsButtons[0]);
    Settle(200);
    ResultsDetailsDialog* dialog = panel->detailsDialogs[0];
    ASSERT_NE(dialog, nullptr);
    dialog->SelectTab(1);
    EXPECT_EQ(dialog->header->selected, 1);
    dialog->Raise();
    Settle(300);
    SaveScreenArea(dialog->GetScreenRect(), Shot("draft-report-distribution.png"));
    // "Open View" of the report shows "Draft (ray)".
    EXPECT_EQ(dialog->ChosenView(), 1);
    dialog->Hide();
}

// A sprue, a runner on each side and their gates, the part and a vent.
FeedNetwork TwoBranchNetwork() {
    FeedNetwork net;
    auto node = [&](float x, float y, float z, FeedNodeKind kind) {
        FeedNode n;
        n.x = x;
        n.y = y;
        n.z = z;
        n.kind = kind;
        net.nodes.push_back(n);
        return int32_t(net.nodes.size() - 1);
    };
    auto edge = [&](int a, int b, FeedEdgeType type) {
        FeedEdge e;
        e.a = a;
        e.b = b;
        e.type = type;
        net.edges.push_back(e);
    };
    const int inlet = node(0, 30, -25, FeedNodeKind::SprueInlet), end = node(0, 0, -25, FeedNodeKind::SprueEnd);
    const int left = node(-15, 0, -25, FeedNodeKind::RunnerEnd), junction = node(5, 0, -25, FeedNodeKind::Junction);
    const int right = node(15, 0, -25, FeedNodeKind::RunnerEnd);
    const int mouthL = node(-15, 0, -12, FeedNodeKind::GateMouth), mouthR = node(15, 0, -12, FeedNodeKind::GateMouth);
    const int part = node(0, 0, 0, FeedNodeKind::Part), vent = node(0, 0, 18, FeedNodeKind::VentMouth);
    edge(inlet, end, FeedEdgeType::Sprue);
    edge(end, left, FeedEdgeType::Runner);
    edge(end, junction, FeedEdgeType::Runner);
    edge(junction, right, FeedEdgeType::Runner);
    edge(left, mouthL, FeedEdgeType::Gate);
    edge(right, mouthR, FeedEdgeType::Gate);
    edge(mouthL, part, FeedEdgeType::PartFeed);
    edge(mouthR, part, FeedEdgeType::PartFeed);
    edge(part, vent, FeedEdgeType::PartVent);
    return net;
}

const GpuPolylineSet* SetOfColour(const GLCanvas& canvas, float r, float g, float b) {
    for (const GpuPolylineSet& s : canvas.polylineSets)
        if (std::fabs(s.colour.r - r) < 1e-4f && std::fabs(s.colour.g - g) < 1e-4f && std::fabs(s.colour.b - b) < 1e-4f)
            return &s;
    return nullptr;
}

TEST_F(DraftPageTest, ThicknessNetworkAndNone) {
    const FeedNetwork net = TwoBranchNetwork();
    HandOver(draftshapes::LipPlate{1.0}.Mesh(), false, &net);

    // Thickness: at most thirteen groups over the shot and the legend, no timeline.
    Select(int(SimView::Thickness));
    EXPECT_TRUE(panel->previewCanvas->resultViewActive);
    EXPECT_LE(panel->previewCanvas->resultGroups.size(), 13u);
    EXPECT_TRUE(panel->resultsBar->legendVisible);
    EXPECT_EQ(panel->resultsBar->legendView->spec.title, "Wall thickness");
    EXPECT_EQ(panel->resultsBar->legendView->spec.unit, "mm");
    // From the 1 mm lip to the 6 mm plate.
    EXPECT_NEAR(panel->resultsBar->legendView->spec.minValue, 1.0f, 0.05f);
    EXPECT_NEAR(panel->resultsBar->legendView->spec.maxValue, 6.0f, 0.05f);
    ASSERT_EQ(panel->resultsBar->legendView->spec.entries.size(), 1u);
    EXPECT_EQ(panel->resultsBar->legendView->spec.entries[0].label, "Unpaired");
    EXPECT_FALSE(panel->resultsBar->timelineRow->IsShown());
    int thick = 0;
    for (const ResultColourGroup& g : panel->previewCanvas->resultGroups) thick += g.count / 3;
    EXPECT_EQ(size_t(thick), panel->state.shotFlowMesh.triangles.size() / 3);
    Look(100.0f, 30.0f, 15.0f);  // from below: the thin lip against the plate
    SaveScreenArea(frame->GetScreenRect(), Shot("flow-thickness.png"));

    // The network after a solve whose melt stops before the right branch's junction.
    panel->state.feedSolved = true;
    panel->state.feedResult.nodePressureMPa = {10, 8, 5, -1, -1, 3, -1, 1, 0};
    Select(int(SimView::Network));
    EXPECT_FALSE(panel->previewCanvas->resultViewActive);
    EXPECT_TRUE(panel->previewCanvas->polylinesVisible);
    EXPECT_FALSE(panel->resultsBar->legendVisible);
    const GpuPolylineSet* red = SetOfColour(*panel->previewCanvas, 0.92f, 0.16f, 0.16f);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->vertexCount, 4);  // the runner from the junction and its gate
    const GpuPolylineSet* runners = SetOfColour(*panel->previewCanvas, 0.25f, 0.55f, 1.00f);
    ASSERT_NE(runners, nullptr);
    EXPECT_EQ(runners->vertexCount, 6);
    Look(110.0f, 20.0f, -40.0f);
    SaveScreenArea(panel->previewCanvas->GetScreenRect(), Shot("flow-network.png"));

    // "None": no result mesh, no lines, neither legend nor timeline.
    Select(int(SimView::Thickness));
    ASSERT_TRUE(panel->resultsBar->legendVisible);
    Select(int(SimView::Network));
    Select(kNoView);
    EXPECT_FALSE(panel->previewCanvas->resultViewActive);
    EXPECT_FALSE(panel->previewCanvas->polylinesVisible);
    EXPECT_FALSE(panel->resultsBar->legendVisible);
    EXPECT_FALSE(panel->resultsBar->timelineRow->IsShown());
    // From the thickness view straight to "None" the legend goes too.
    Select(int(SimView::Thickness));
    Select(kNoView);
    EXPECT_FALSE(panel->resultsBar->legendVisible);
    EXPECT_FALSE(panel->previewCanvas->resultViewActive);
}

TEST_F(DraftPageTest, TheBarPositionResetsOnlyBetweenThe3DGroupAndTheRest) {
    HandOver(draftshapes::DoubleFrustum(5.0));
    struct Step {
        int view;
        bool reset;
    };
    // The first view resets nothing; then from "None" into the 3D group, within it, out to the midplane group, within
    // the other views, and back into the 3D group.
    const Step steps[] = {{kNoView, false}, {18, true}, {19, false}, {7, true}, {8, false}, {4, false}, {1, false}, {20, true}, {0, true}};
    for (const Step& s : steps) {
        panel->state.currentFrame = 3;
        Select(s.view);
        EXPECT_EQ(panel->state.currentFrame, s.reset ? -1 : 3) << "to view " << s.view;
        EXPECT_EQ(panel->state.lastSimView, s.view);
    }
}

}  // namespace
