// Placing, removing and editing features by hand on a shown canvas, driven through the
// toolkit's input simulator; click positions are projected from the camera.
#include "viewport/GLCanvas.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

#include "SceneCanvasSupport.h"
#include "scene/FeedPathSampling.h"
#include "viewport/SceneBodyShared.h"

namespace {

// Records what the canvas asks of its host; the insert editor is a pair of fields.
class RecordingHost : public CanvasHost {
public:
    // Host part indices in the order of the requests; no insert is made from them.
    std::vector<int32_t> importHosts;
    std::vector<int32_t> shownInserts;
    bool editorOpen = false;
    // Keeps its last value after a close, so editorOpen tells whether it still counts.
    int32_t editorId = -1;
    int refreshes = 0;
    int closes = 0;
    // Fixed settings, so the features a test places do not depend on a user interface.
    void GetVentSettings(float& l, float& w, float& s, float& e) const override { l = 5, w = 2, s = e = 0.5f; }
    float GetSprueDiameter() const override { return 5; }
    float GetSprueDraftAngle() const override { return 1; }
    float GetSprueColdSlugDepth() const override { return 5; }
    float GetSprueLength() const override { return 20; }
    float GetSprueOverrun() const override { return 0; }
    float GetRunnerDiameter() const override { return 5; }
    float GetRunnerColdPlugDist() const override { return 5; }
    RunnerProfile GetRunnerProfile() const override { return {}; }
    RunnerProfile GetSubRunnerProfile() const override { return {}; }
    float GetGateDiameter() const override { return 3; }
    float GetGateDraftAngle() const override { return 1; }
    float GetGateOverrun() const override { return 0; }
    int32_t GetGateType() const override { return 0; }
    float GetGateTaperAngle() const override { return 15; }
    int32_t GetGateSide() const override { return 0; }
    float GetGateWidth() const override { return 4; }
    float GetGateHeight() const override { return 1; }
    float GetGateLength() const override { return 3; }
    bool UsesInches() const override { return false; }
    float GetEjectorDiameter() const override { return 3; }
    float GetEjectorLength() const override { return 25; }
    float GetIndexerRadius() const override { return 3; }
    void SetSprueDraftForInjectionPoint(const InjectionPoint&) override {}
    void SetActiveTool(ToolMode) override {}
    void PrecisionPlaceSelection() override {}
    void PrecisionPlacePathNode(int32_t) override {}
    void ShowInsertEditor(int32_t id) override
    {
        shownInserts.push_back(id);
        editorOpen = true;
        editorId = id;
    }
    void ImportInsert(int32_t hostIndex) override { importHosts.push_back(hostIndex); }
    bool IsInsertEditorOpen() const override { return editorOpen; }
    int32_t InsertEditorInsertId() const override { return editorId; }
    // Only counts, so a test can tell a reload of the editor from a close.
    void RefreshInsertEditor() override { ++refreshes; }
    void CloseInsertEditor() override
    {
        ++closes;
        editorOpen = false;
    }
};

// Handles queued events for a number of rounds. Simulated input travels through the window system
// and arrives later, so a check made straight after it could still see the old state. The default
// of 20 rounds sleeps 60 ms in all.
void Settle(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(3);
    }
}

// A simulated mouse over the canvas. Positions are client pixels, as EditScene::At returns them.
struct Hand {
    GLCanvas& canvas;
    wxUIActionSimulator sim;
    void MoveTo(const wxPoint& client, int settle = 6)
    {
        // The simulator works in screen coordinates.
        sim.MouseMove(canvas.ClientToScreen(client));
        Settle(settle);
    }
    // Starts far outside the canvas, so the first click is not held back by the double-click wait.
    wxPoint lastClick{-100, -100};
    void Click(const wxPoint& client)
    {
        // Two clicks close together in place and time would make a double click.
        if (std::abs(client.x - lastClick.x) + std::abs(client.y - lastClick.y) < 12) wxMilliSleep(450);
        lastClick = client;
        MoveTo(client);
        sim.MouseClick();
        Settle();
    }
    // Holds the button down until Release, so that MoveTo calls in between become a drag. Waits
    // like Click when it starts near the last one.
    void Press(const wxPoint& client)
    {
        if (std::abs(client.x - lastClick.x) + std::abs(client.y - lastClick.y) < 12) wxMilliSleep(450);
        lastClick = client;
        MoveTo(client);
        sim.MouseDown();
        Settle(4);
    }
    void Release()
    {
        sim.MouseUp();
        Settle();
        // Forgets the press, so the next click is not delayed however near it falls.
        lastClick = wxPoint(-100, -100);
    }
};

// A 140 x 140 mm box fixture (outline x, z in [-70, 70]) and two 24 mm box parts at
// x = -40 and x = 40, seen from behind and above.
struct EditScene {
    // The order of the members matters: the window must exist before the reference binds to its
    // canvas, and the recorder is built on that canvas.
    CanvasWindow window;
    GLCanvas& canvas;
    RecordingHost host;
    PromptRecorder prompts;
    int toolCallbacks = 0;
    int sceneEdits = 0;
    // Connects the host and the listeners first, then sets up GL, which the uploads of the fixture
    // and the parts need.
    EditScene() : canvas(*window.canvas), prompts(canvas)
    {
        canvas.host = &host;
        canvas.toolStateCallback = [this] { ++toolCallbacks; };
        canvas.sceneChangedListener = [this] { ++sceneEdits; };
        EXPECT_TRUE(canvas.InitGLOnce());
        FixtureDefinition def;
        def.kind = FixtureKind::Parametric;
        def.size = {140, 60, 140};
        canvas.BuildProceduralFixture(def);
        canvas.camera.target = {0, 0, 0};
        canvas.camera.distance = 260;
        canvas.camera.yawDeg = 90;
        canvas.camera.pitchDeg = -50;
        AddBox({-40, 0, 0});
        AddBox({40, 0, 0});
        canvas.Refresh();
        Settle();
    }
    void AddBox(const glm::vec3& at)
    {
        // Half sizes of 12, 10 and 12: the part at x = -40 spans x from -52 to -28 and has its top
        // at y = 10. The click positions in the tests follow from these numbers.
        const IndexedMesh m = MakeBoxMeshIndexed({-12, -10, -12}, {12, 10, 12});
        SceneObject body;
        body.positions = m.vertices;
        body.indices = m.indices;
        body.position = at;
        canvas.objects.push_back(std::move(body));
        // Uploads into the element in the list, so the GPU handles land in the body the canvas
        // draws. The reference lasts only until objects grows again.
        SceneObject& b = canvas.objects.back();
        canvas.UploadBodyMesh(DisplayMeshOf(b.positions, b.indices), b);
    }
    /// A side injection point on the outline at x = 70: the sprue runs inward to x = 50.
    void AddSideSprue()
    {
        InjectionPoint side;
        side.label = "Side";
        side.x = 70.0f;
        side.type = 0;
        side.perimeter = true;
        canvas.injectionPoints = {side};
        canvas.allowPerimeterInjection = true;
        canvas.SetActiveInjectionPoint(side);
        canvas.UpdateSprue();
    }
    // Canvas pixel of a world point under the present camera and client size, so it has to be
    // asked again after either changes. Rounds to the nearest pixel, which is why picked positions
    // are compared with a tolerance. The point must lie in front of the camera, or the division by
    // w gives a meaningless pixel.
    wxPoint At(const glm::vec3& p)
    {
        const wxSize size = canvas.GetClientSize();
        Camera cam = canvas.camera;
        cam.SetAspect(static_cast<float>(size.x) / static_cast<float>(size.y));
        const glm::vec4 clip = cam.GetProjectionMatrix() * cam.GetViewMatrix() * glm::vec4(p, 1.0f);
        return {static_cast<int>(std::lround((clip.x / clip.w * 0.5f + 0.5f) * size.x)),
                static_cast<int>(std::lround((1.0f - (clip.y / clip.w * 0.5f + 0.5f)) * size.y))};
    }
    void Mode(ToolMode m)
    {
        canvas.SetMode(m);
        Settle(4);
    }
};

void SavePng(const wxImage& image, const std::string& name)
{
    // Added only when absent, so several pictures in one run share one handler.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    image.SaveFile(std::string(PLENVOX_BUILD_DIR) + "/" + name, wxBITMAP_TYPE_PNG);
}

} // namespace

// Places one feature of each kind in the same scene, then removes them in turn, so that a removal
// mode is tried while other kinds are still present.
TEST(CanvasPlacement, PlaceAndRemoveEachKindByClick)
{
    EditScene s;
    Hand hand{s.canvas};
    // Vent on part 0's outline, facing -x; its path runs to the fixture edge at x = -70.
    s.Mode(ToolMode::PlaceVent);
    // -40 + 12 = -28 is the side of part 0 that looks towards the middle of the fixture.
    hand.Click(s.At({-28, 0, 0}));
    ASSERT_EQ(s.canvas.vents.size(), 1u);
    const VentFeature& v = s.canvas.vents[0];
    // Held tightly in x because the point must lie on the part's outline; z gets more room because
    // the click falls on a whole pixel.
    EXPECT_NEAR(v.point.worldPos.x, -28.0f, 0.05f);
    EXPECT_NEAR(v.point.worldPos.z, 0.0f, 0.8f);
    EXPECT_EQ(v.parentIndex, 0);
    ASSERT_EQ(v.path.nodes.size(), 2u);
    EXPECT_NEAR(v.path.nodes[1].pos.x, -70.0f, 1e-4f);
    EXPECT_TRUE(v.crossSection.valid);
    EXPECT_TRUE(v.mesh.ready);
    const int editsAfterVent = s.sceneEdits;
    EXPECT_GE(editsAfterVent, 1);
    hand.Click(s.At({0, 0, 50})); // 38 mm from every part
    EXPECT_EQ(s.canvas.vents.size(), 1u);
    EXPECT_EQ(s.sceneEdits, editsAfterVent) << "a press that picks nothing tells nobody";

    s.Mode(ToolMode::PlaceGate);
    // The inner side of part 1, 40 - 12 = 28, so the parent has to be index 1.
    hand.Click(s.At({28, 0, 5}));
    ASSERT_EQ(s.canvas.gates.size(), 1u);
    EXPECT_EQ(s.canvas.gates[0].parentIndex, 1);
    EXPECT_NEAR(s.canvas.gates[0].point.worldPos.x, 28.0f, 0.05f);

    s.Mode(ToolMode::PlaceRunner);
    hand.Click(s.At({20, 0, 40}));
    hand.Click(s.At({0, 0, 90})); // beyond the fixture edge at z = 70
    // Two clicks but one runner: the point outside the fixture was refused.
    ASSERT_EQ(s.canvas.runners.size(), 1u);
    EXPECT_NEAR(s.canvas.runners[0].point.x, 20.0f, 0.8f);
    EXPECT_NEAR(s.canvas.runners[0].point.z, 40.0f, 0.8f);
    EXPECT_EQ(s.canvas.runners[0].point.y, 0.0f) << "on the parting plane, like its path";

    s.Mode(ToolMode::PlaceEjector);
    hand.Click(s.At({-40, 10, 0}));
    ASSERT_EQ(s.canvas.ejectors.size(), 1u);
    EXPECT_NEAR(s.canvas.ejectors[0].point.y, 10.0f, 1e-3f) << "on the part's top";

    s.Mode(ToolMode::PlaceIndexer);
    // Clear of both parts, so the point comes from the parting plane at y = 0.
    hand.Click(s.At({-20, 0, -40}));
    ASSERT_EQ(s.canvas.indexers.size(), 1u);
    EXPECT_EQ(s.canvas.indexers[0].point.y, 0.0f);

    s.Mode(ToolMode::PlaceInsert);
    hand.Click(s.At({40, 10, 0}));
    // The canvas passes on the index of the part under the click and leaves the import to its
    // host.
    EXPECT_EQ(s.host.importHosts, std::vector<int32_t>{1});

    // Each goes again with a click on its point; a click 3 mm off or more removes nothing.
    struct Removal {
        ToolMode mode;
        glm::vec3 at;
        // Reads the list's size at each call, so the same entry serves before and after the
        // removal.
        std::function<size_t()> count;
    };
    GLCanvas& c = s.canvas;
    // The positions are copied here, while all the features still exist.
    const Removal removals[] = {
        {ToolMode::RemoveVent, c.vents[0].point.worldPos, [&] { return c.vents.size(); }},
        {ToolMode::RemoveGate, c.gates[0].point.worldPos, [&] { return c.gates.size(); }},
        {ToolMode::RemoveRunner, c.runners[0].point, [&] { return c.runners.size(); }},
        {ToolMode::RemoveEjector, c.ejectors[0].point, [&] { return c.ejectors.size(); }},
        {ToolMode::RemoveIndexer, c.indexers[0].point, [&] { return c.indexers.size(); }},
    };
    for (const Removal& r : removals) {
        s.Mode(r.mode);
        // A miss of 8 mm comes first; the feature must still be there for the exact click after
        // it.
        hand.Click(s.At(r.at + glm::vec3(0, 0, 8)));
        EXPECT_EQ(r.count(), 1u) << static_cast<int>(r.mode);
        hand.Click(s.At(r.at));
        EXPECT_EQ(r.count(), 0u) << static_cast<int>(r.mode);
    }
    // With the last vent gone, no line of its path may stay in the buffer.
    EXPECT_EQ(c.ventLines.count, 0);

    // Added only now, so the clicks above worked in a scene without a sprue.
    s.AddSideSprue();
    ASSERT_TRUE(c.sprue.hasPoint);
    s.Mode(ToolMode::RemoveSprue);
    hand.Click(s.At(c.sprue.worldPos + glm::vec3(0, 0, 9)));
    EXPECT_TRUE(c.sprue.hasPoint);
    hand.Click(s.At(c.sprue.worldPos));
    EXPECT_FALSE(c.sprue.hasPoint);
}

// Follows the host's editor through three cases: shown for a clicked insert, reloaded when a
// different one is removed, closed when its own is removed.
TEST(CanvasPlacement, EditInsertShowsTheEditorAndRemovalKeepsItInStep)
{
    EditScene s;
    Hand hand{s.canvas};
    const IndexedMesh pin = MakeBoxMeshIndexed({-3, -3, -3}, {3, 3, 3});
    // The two inserts get ids 5 and 6, so an id cannot be mistaken for an index of 0 or 1.
    s.canvas.nextInsertId = 5;
    // A pin of half size 3 raised by 14 spans y from 11 to 17, above the part's top at 10. The
    // clicks below aim at its top, y = 17.
    s.canvas.AddPatternCopy(0, {0, 14, 0}, {0, 0, 0}, 1.0f, pin.vertices, pin.indices, TopoDS_Shape(), false, "a.stl");
    s.canvas.AddPatternCopy(1, {0, 14, 0}, {0, 0, 0}, 1.0f, pin.vertices, pin.indices, TopoDS_Shape(), false, "b.stl");
    ASSERT_EQ(s.canvas.inserts.size(), 2u);
    EXPECT_EQ(s.canvas.inserts[1].id, 6);
    // Column 3 of the matrix holds the translation; its y is the host's 0 plus the offset of 14.
    EXPECT_NEAR(s.canvas.inserts[1].worldMatrix[3][1], 14.0f, 1e-5f) << "posed on its host";
    EXPECT_TRUE(s.canvas.inserts[1].body.gpu.vao != 0);
    s.canvas.Refresh();
    Settle();

    s.Mode(ToolMode::EditInsert);
    hand.Click(s.At({40, 17, 0}));
    EXPECT_EQ(s.host.shownInserts, std::vector<int32_t>{6});
    hand.Click(s.At({0, 0, 40}));
    EXPECT_EQ(s.host.shownInserts.size(), 1u) << "no insert there";

    s.Mode(ToolMode::RemoveInsert);
    // Removes the insert on part 0, id 5, while the editor shows id 6.
    hand.Click(s.At({-40, 17, 0}));
    ASSERT_EQ(s.canvas.inserts.size(), 1u);
    EXPECT_EQ(s.host.refreshes, 1) << "another insert went: the editor reloads";
    EXPECT_EQ(s.host.closes, 0);
    hand.Click(s.At({40, 17, 0}));
    EXPECT_TRUE(s.canvas.inserts.empty());
    EXPECT_EQ(s.host.closes, 1) << "the shown insert went: the editor closes";
}

// Adds a node to a fresh vent path and takes it away again, with both clicks going through the
// canvas's picking.
TEST(CanvasPathEdit, AddAndRemoveNodesOnAVentPath)
{
    EditScene s;
    Hand hand{s.canvas};
    s.Mode(ToolMode::PlaceVent);
    hand.Click(s.At({-28, 0, 0}));
    ASSERT_EQ(s.canvas.vents.size(), 1u);
    s.Mode(ToolMode::EditVentPath);
    s.canvas.SetPathEditTool(PathEditTool::AddNode);
    const int callbacks = s.toolCallbacks;
    // Halfway along the path: (-28 - 70) / 2 = -49.
    hand.MoveTo(s.At({-49, 0, 0}));
    wxImage frame;
    // The preview is checked after a rendered frame, before a click has been made.
    ASSERT_TRUE(s.canvas.RenderToImage(480, 360, frame));
    EXPECT_TRUE(s.canvas.insertPreviewValid) << "the add-node preview follows the mouse";
    EXPECT_NEAR(s.canvas.insertPreviewPoint.x, -49.0f, 0.8f);
    hand.Click(s.At({-49, 0, 0}));
    EXPECT_EQ(s.canvas.editedIndex, 0) << "the insert made the vent the edited one";
    // The new node lies between the two ends, so it has index 1.
    ASSERT_EQ(s.canvas.vents[0].path.nodes.size(), 3u);
    EXPECT_NEAR(s.canvas.vents[0].path.nodes[1].pos.x, -49.0f, 0.8f);
    EXPECT_EQ(s.canvas.vents[0].path.nodes[1].pos.y, 0.0f);
    EXPECT_GT(s.toolCallbacks, callbacks);

    s.canvas.SetPathEditTool(PathEditTool::RemoveNode);
    // Index 2 is the path's end at the fixture edge, which must survive the click.
    hand.Click(s.At(s.canvas.vents[0].path.nodes[2].pos));
    EXPECT_EQ(s.canvas.vents[0].path.nodes.size(), 3u) << "the last node stays";
    hand.Click(s.At(s.canvas.vents[0].path.nodes[1].pos));
    EXPECT_EQ(s.canvas.vents[0].path.nodes.size(), 2u);
}

// Clicks on the second runner's path while no feature has been chosen, to see that the pick itself
// finds the right one of two.
TEST(CanvasPathEdit, AddNodeOnARunnerOfAnotherFeature)
{
    EditScene s;
    Hand hand{s.canvas};
    s.AddSideSprue();
    ASSERT_TRUE(s.canvas.sprue.hasPartingPoint);
    for (const glm::vec3 p : {glm::vec3(20, 0, 40), glm::vec3(-30, 0, -40)}) {
        RunnerFeature r;
        r.point = p;
        s.canvas.runners.push_back(r);
    }
    // The runners were pushed with only a point; after the rebuild each has a path of two nodes.
    s.canvas.RebuildFeedSystem();
    const glm::vec3 from = s.canvas.sprue.partingPos;
    ASSERT_EQ(s.canvas.runners[1].path.nodes.size(), 2u);
    s.Mode(ToolMode::EditRunnerPath);
    s.canvas.SetPathEditTool(PathEditTool::AddNode);
    // The middle of the straight path from the sprue's parting point to runner 1's point.
    const glm::vec3 mid = 0.5f * (from + glm::vec3(-30, 0, -40));
    hand.Click(s.At(mid));
    EXPECT_EQ(s.canvas.editedIndex, 1);
    ASSERT_EQ(s.canvas.runners[1].path.nodes.size(), 3u);
    EXPECT_NEAR(s.canvas.runners[1].path.nodes[1].pos.x, mid.x, 0.8f);
    EXPECT_NEAR(s.canvas.runners[1].path.nodes[1].pos.z, mid.z, 0.8f);
    EXPECT_EQ(s.canvas.runners[0].path.nodes.size(), 2u);
}

// Checks that mouse motion during a drag only records a position and that the next paint does the
// rebuild, first with simulated input and then with events sent directly.
TEST(CanvasPathEdit, DraggingTheLastRunnerNodeRebuildsOncePerPaint)
{
    EditScene s;
    Hand hand{s.canvas};
    s.AddSideSprue();
    RunnerFeature r;
    r.point = {20, 0, 40};
    s.canvas.runners.push_back(r);
    s.canvas.RebuildFeedSystem();
    s.Mode(ToolMode::EditRunnerPath);
    hand.Click(s.At({20, 0, 40}));
    ASSERT_EQ(s.canvas.editedIndex, 0);
    // The path has two nodes, so the last is index 1.
    EXPECT_EQ(s.canvas.selectedRunnerNode, 1) << "choosing a feature selects its last node";

    int motions = 0, paints = 0;
    // Both counters call Skip, or the canvas's own handlers would not get the event.
    s.canvas.Bind(wxEVT_MOTION, [&](wxMouseEvent& e) {
        if (e.Dragging()) ++motions;
        e.Skip();
    });
    s.canvas.Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
        ++paints;
        e.Skip();
    });
    const int edits0 = s.sceneEdits;
    hand.Press(s.At({20, 0, 40}));
    EXPECT_TRUE(s.canvas.nodeDragActive);
    // Several motions while the canvas cannot paint, then the one paint.
    s.canvas.Freeze();
    // The count so far is taken off below, so earlier paints do not matter.
    const int paints0 = paints;
    // Eight moves of 2.5 mm: 20 - 8 * 2.5 = 0, the x expected of the runner at the end.
    for (int i = 1; i <= 8; ++i) hand.MoveTo(s.At({20.0f - 2.5f * static_cast<float>(i), 0, 40}), 2);
    Settle();
    // Read before Thaw, so they cover just the time in which the canvas could not paint.
    const int motionsFrozen = motions, paintsFrozen = paints - paints0;
    const int rebuildsFrozen = s.sceneEdits - edits0;
    s.canvas.Thaw();
    s.canvas.Refresh(false);
    Settle();
    // Read before the button is released, so work done on release is not counted.
    const int rebuilds = s.sceneEdits - edits0;
    hand.Release();
    std::printf("drag: %d motion events and %d paints while frozen, %d rebuilds after the paint\n", motionsFrozen,
                paintsFrozen, rebuilds);
    // Not 8, because motion events that follow each other quickly can be merged on the way.
    EXPECT_GE(motionsFrozen, 4);
    EXPECT_EQ(paintsFrozen, 0);
    EXPECT_EQ(rebuildsFrozen, 0) << "motions only record the position";
    EXPECT_EQ(rebuilds, 1) << "one rebuild for the paint, at the latest position";
    EXPECT_NEAR(s.canvas.runners[0].point.x, 0.0f, 0.8f) << "the runner's point follows its last node";
    EXPECT_NEAR(s.canvas.runners[0].point.z, 40.0f, 0.8f);
    EXPECT_EQ(s.canvas.runners[0].point.y, 0.0f) << "on the parting plane, like its path";
    // Compared exactly: the point and the last node must hold the same value, not merely close
    // ones.
    EXPECT_EQ(s.canvas.runners[0].path.nodes.back().pos, s.canvas.runners[0].point);

    // The same without the toolkit's timing: five motion events, one paint, one rebuild.
    s.canvas.pendingDrag = false;
    const int edits1 = s.sceneEdits;
    for (int i = 0; i < 5; ++i) {
        // Five positions from x = -10 to -6, each different from the one before.
        const wxPoint p = s.At({-10.0f + static_cast<float>(i), 0, 30});
        wxMouseEvent motion(wxEVT_MOTION);
        motion.m_x = p.x;
        motion.m_y = p.y;
        motion.m_leftDown = true;
        // Set by hand, since no real button press came before these events.
        s.canvas.leftDown = true;
        s.canvas.GetEventHandler()->ProcessEvent(motion);
    }
    EXPECT_EQ(s.sceneEdits, edits1) << "motions only record";
    wxImage image;
    // Stands in for the paint and applies the last recorded position: five motions, one edit.
    ASSERT_TRUE(s.canvas.RenderToImage(320, 240, image));
    EXPECT_EQ(s.sceneEdits - edits1, 1);
    s.canvas.leftDown = false;
    // The synthetic drag took the capture; nobody releases the button.
    if (s.canvas.HasCapture()) s.canvas.ReleaseMouse();
}

// Moves the last node to z = 85, which is 15 mm beyond the edge at z = 70, and expects the
// runner's point to stay at z = 40.
TEST(CanvasPathEdit, ARunnerNodeOutsideTheOutlineIsRefused)
{
    EditScene s;
    Hand hand{s.canvas};
    s.AddSideSprue();
    RunnerFeature r;
    r.point = {20, 0, 40};
    s.canvas.runners.push_back(r);
    s.canvas.RebuildFeedSystem();
    s.Mode(ToolMode::EditRunnerPath);
    s.canvas.editedIndex = 0;
    // Called directly with the pixel of the target, so only the move itself is under test, not the
    // press and drag before it.
    s.canvas.MoveRunnerPathNode(1, s.At({20, 0, 85}).x, s.At({20, 0, 85}).y);
    EXPECT_NEAR(s.canvas.runners[0].point.z, 40.0f, 1e-4f);
}

// Drags the sprue's end handle in two moves and checks that the end is kept as an override, which
// starts out where the button is let go.
TEST(CanvasSprue, DraggingTheEndHandleMovesTheSprueEnd)
{
    EditScene s;
    Hand hand{s.canvas};
    s.AddSideSprue();
    ASSERT_TRUE(s.canvas.HasMovableSprueEnd());
    s.Mode(ToolMode::EditSprue);
    hand.Press(s.At(s.canvas.sprue.pathEnd));
    // The press must take hold of one handle only, the end and not the start.
    EXPECT_TRUE(s.canvas.dragSprueEnd);
    EXPECT_FALSE(s.canvas.dragSprueStart);
    hand.MoveTo(s.At({40, 0, 30}));
    // The longer wait lets the last position be applied before the button goes up.
    hand.MoveTo(s.At({20, 0, 40}), 20);
    hand.Release();
    EXPECT_TRUE(s.canvas.sprue.hasEndpointOverride);
    EXPECT_NEAR(s.canvas.sprue.endpointOverride.x, 20.0f, 0.8f);
    EXPECT_NEAR(s.canvas.sprue.endpointOverride.z, 40.0f, 0.8f);
    EXPECT_FALSE(s.canvas.dragSprueEnd) << "released";
}

// Renders a smooth path twice, once with the add-node preview and once with the handles, and saves
// both pictures beside the checks made on them.
TEST(CanvasPathEdit, PictureOfASmoothPathBeingEdited)
{
    EditScene s;
    Hand hand{s.canvas};
    s.AddSideSprue();
    RunnerFeature r;
    r.point = {-40, 0, 45};
    s.canvas.runners.push_back(r);
    s.canvas.RebuildFeedSystem();
    s.Mode(ToolMode::EditRunnerPath);
    s.canvas.editedIndex = 0;
    // A reference into the runner list; it stays valid because no runner is added or removed
    // below.
    FeedPath& path = s.canvas.runners[0].path;
    ASSERT_EQ(path.nodes.size(), 2u);
    s.canvas.InsertRunnerPathNode(0, {10, 0, 35});
    s.canvas.InsertRunnerPathNode(0, {-20, 0, 50});
    path.smooth = true;
    // The flag was set on the path directly, so the feed system has to be rebuilt for it to show.
    s.canvas.RebuildFeedSystem();
    ASSERT_EQ(path.nodes.size(), 4u);
    // Close enough to see the nodes.
    s.canvas.camera.target = {5, 0, 30};
    s.canvas.camera.distance = 120;
    s.canvas.camera.pitchDeg = -70;
    s.canvas.SetPathEditTool(PathEditTool::AddNode);
    s.canvas.selectedRunnerNode = 2;
    // Hover over the middle of the second segment.
    const std::vector<PathSample> samples = SampleFeedPath(path, 1.5f);
    // Taken from the path's samples because a smooth curve need not pass through the straight
    // midpoint between two nodes.
    const glm::vec3 hover = samples[samples.size() / 2].pos;
    hand.MoveTo(s.At(hover));
    wxImage image;
    ASSERT_TRUE(s.canvas.RenderToImage(480, 360, image));
    EXPECT_TRUE(s.canvas.insertPreviewValid);
    EXPECT_NEAR(glm::length(s.canvas.insertPreviewPoint - hover), 0.0f, 1.5f);
    SavePng(image, "path_edit_runner_add_node.png");
    // With the Move tool the nodes' handles show.
    s.canvas.SetPathEditTool(PathEditTool::Move);
    s.canvas.selectedRunnerNode = 2;
    ASSERT_TRUE(s.canvas.RenderToImage(480, 360, image));
    // Four nodes have two handles each except the two ends, which have one: 2 * 4 - 2 = 6 lines of
    // 2 vertices, 12 in all.
    EXPECT_EQ(s.canvas.handleLineBuffer.count, 2 * (2 * 4 - 2)) << "one line per handle";
    SavePng(image, "path_edit_runner_handles.png");
}

// Goes through the refusals first, then a real pattern, and checks after each that objects,
// messages and notifications agree.
TEST(CanvasPatterns, OneObjectMessageCopiesUploadedAndTheMemoryMend)
{
    EditScene s;
    // Two selected parts, so both pattern commands must refuse with the same kind of message.
    s.canvas.selection = {0, 1};
    s.canvas.CircularPattern(4, false, 50, false);
    ASSERT_EQ(s.prompts.messages.size(), 1u);
    EXPECT_EQ(s.prompts.messages[0].icon, PromptIcon::Information);
    EXPECT_EQ(s.prompts.messages[0].title, "Circular Pattern");
    EXPECT_EQ(s.prompts.messages[0].text, "Pattern requires exactly one object to be selected.");
    s.canvas.GridPattern(2, 2, false, false, false, 100, 100);
    ASSERT_EQ(s.prompts.messages.size(), 2u);
    EXPECT_EQ(s.prompts.messages[1].title, "Grid Pattern");
    EXPECT_EQ(s.canvas.objects.size(), 2u);

    s.canvas.selection = {1};
    // The count includes the source, so a pattern of 1 asks for no copy.
    s.canvas.CircularPattern(1, false, 50, false);
    s.canvas.GridPattern(1, 1, false, false, false, 100, 100);
    EXPECT_EQ(s.prompts.messages.size(), 2u) << "no copy, no message";

    // A slip of the keyboard: 10^10 cells, or 2^31 copies, must not take the program down.
    const int edits = s.sceneEdits;
    // 100000 * 100000 cells less the source is 9999999999 copies, more than a 32-bit count can
    // hold, and the message must still give the exact number.
    s.canvas.GridPattern(100000, 100000, false, false, false, 100, 100);
    s.canvas.CircularPattern(INT_MAX, false, 50, false);
    ASSERT_EQ(s.prompts.messages.size(), 4u);
    EXPECT_EQ(s.prompts.messages[2].icon, PromptIcon::Warning);
    EXPECT_EQ(s.prompts.messages[2].title, "Grid Pattern");
    EXPECT_NE(s.prompts.messages[2].text.find("9999999999 copies"), std::string::npos) << s.prompts.messages[2].text;
    EXPECT_EQ(s.canvas.objects.size(), 2u);
    // A refused pattern must not report a scene change either.
    EXPECT_EQ(s.sceneEdits, edits);

    s.canvas.CircularPattern(3, false, 50, true);
    // Three in the pattern are the source and 2 copies: 2 + 2 = 4 objects, with the copies at
    // indices 2 and 3.
    ASSERT_EQ(s.canvas.objects.size(), 4u);
    for (size_t i = 2; i < 4; ++i) EXPECT_NE(s.canvas.objects[i].gpu.vao, 0u) << "copy " << i << " uploaded";
    EXPECT_EQ(s.sceneEdits, edits + 1) << "one notification for the whole pattern";
    // The source stays selected; the copies do not join it.
    EXPECT_EQ(s.canvas.selection, std::vector<int32_t>{1});
}

// Checks the positions after direct calls, then after a resize alone, which must move the panels
// without further calls from the test.
TEST(CanvasToolbars, PlacedOverTheCanvasOnEveryResize)
{
    EditScene s;
    auto* bar = new wxPanel(s.window.frame, wxID_ANY, wxDefaultPosition, wxSize(300, 40));
    auto* toast = new wxPanel(s.window.frame, wxID_ANY, wxDefaultPosition, wxSize(200, 30));
    s.canvas.pathEditToolbar = bar;
    s.canvas.toast = toast;
    s.canvas.PositionSideToolbars();
    s.canvas.PositionBottomToolbar();
    const wxPoint c = s.canvas.GetPosition();
    const wxSize client = s.canvas.GetClientSize();
    ASSERT_EQ(client, wxSize(480, 360));
    // Centred across the width: (480 - 300) / 2 = 90.
    EXPECT_EQ(bar->GetPosition(), c + wxPoint(90, 12));
    // (480 - 200) / 2 = 140 across, and 360 - 30 - 28 = 302 down.
    EXPECT_EQ(toast->GetPosition(), c + wxPoint(140, 302));
    s.window.frame->SetClientSize(250, 50);
    Settle();
    ASSERT_EQ(s.canvas.GetClientSize(), wxSize(250, 50));
    // Centring would give (250 - 300) / 2 = -25, so the left margin of 8 holds instead.
    EXPECT_EQ(bar->GetPosition(), c + wxPoint(8, 12)) << "wider than the canvas";
    // 50 - 30 - 28 = -8 would lie above the canvas, so the top margin of 8 holds.
    EXPECT_EQ(toast->GetPosition(), c + wxPoint(25, 8)) << "lower than toast + 36";
    // The panels belong to the frame, so the canvas must not keep pointers to them when the frame
    // deletes its children.
    s.canvas.pathEditToolbar = nullptr;
    s.canvas.toast = nullptr;
}

// Turns one part with its vent into a ring of four and checks that each copied vent has the right
// parent, place and path.
TEST(CanvasPatterns, CopiedVentsAreSeatedOnTheirCopiesWithTurnedPaths)
{
    EditScene s;
    Hand hand{s.canvas};
    s.Mode(ToolMode::PlaceVent);
    hand.Click(s.At({28, 0, 0})); // part 1's outline at x = 28, facing +x
    ASSERT_EQ(s.canvas.vents.size(), 1u);
    ASSERT_EQ(s.canvas.vents[0].parentIndex, 1);
    const glm::vec3 p = s.canvas.vents[0].point.worldPos;
    s.Mode(ToolMode::Select);
    // The GPU mesh is freed while the body still holds its handles; erasing the body first would
    // lose them.
    s.canvas.ReleaseGpuMesh(s.canvas.objects[0]);
    s.canvas.objects.erase(s.canvas.objects.begin()); // the source alone, at (40, 0, 0)
    // The parent is an index into objects, so erasing object 0 moves it from 1 to 0.
    s.canvas.vents[0].parentIndex = 0;
    s.canvas.selection = {0};
    s.canvas.CircularPattern(4, false, 50, true);
    // Four in the ring are the source and three copies, each bringing a vent of its own.
    ASSERT_EQ(s.canvas.objects.size(), 4u);
    ASSERT_EQ(s.canvas.vents.size(), 4u);
    for (int k = 1; k < 4; ++k) {
        const VentFeature& v = s.canvas.vents[k];
        EXPECT_EQ(v.parentIndex, k);
        // Copy k turned a quarter turn k times about Y, the part with it:
        // (x, z) -> (x cos - z sin, z cos + x sin).
        const float a = static_cast<float>(k) * 1.5707964f, c = std::cos(a), sn = std::sin(a);
        // For k = 1 the cosine is 0 and the sine 1, so a vent at (28, 0) in x and z comes to (0,
        // 28).
        EXPECT_NEAR(v.point.worldPos.x, p.x * c - p.z * sn, 1e-3f) << k;
        EXPECT_NEAR(v.point.worldPos.z, p.z * c + p.x * sn, 1e-3f) << k;
        ASSERT_GE(v.path.nodes.size(), 2u);
        const glm::vec3 last = v.path.nodes.back().pos;
        // On a square outline of half size 70 the larger of |x| and |z| is 70, whichever side the
        // path ends on.
        EXPECT_NEAR(std::max(std::fabs(last.x), std::fabs(last.z)), 70.0f, 1e-3f) << "ends on the fixture outline";
        EXPECT_NEAR(v.path.nodes.front().pos.x, v.point.worldPos.x, 1e-3f) << "starts under the vent";
        EXPECT_TRUE(v.mesh.ready);
    }
}

// The same check for a grid, where copies are shifted and not turned.
TEST(CanvasPatterns, GridCopiesCarryTheVentPathShiftedUnderTheCopiedVent)
{
    EditScene s;
    Hand hand{s.canvas};
    s.Mode(ToolMode::PlaceVent);
    hand.Click(s.At({28, 0, 0}));
    ASSERT_EQ(s.canvas.vents.size(), 1u);
    s.Mode(ToolMode::Select);
    s.canvas.selection = {1};
    // Columns at x = -40 and 40 (the source's own), one row at z = 0.
    s.canvas.GridPattern(2, 1, false, false, false, 100, 100);
    // A grid of 2 x 1 with the source in one cell makes one copy: 2 + 1 = 3 objects.
    ASSERT_EQ(s.canvas.objects.size(), 3u);
    ASSERT_EQ(s.canvas.vents.size(), 2u);
    // The copy is index 2; part 0 stands at the same place but is a different object.
    EXPECT_NEAR(s.canvas.objects[2].position.x, -40.0f, 1e-4f);
    const VentFeature& v = s.canvas.vents[1];
    EXPECT_EQ(v.parentIndex, 2);
    // The shift from column 40 to column -40 is -80, and the vent has to move by the same amount.
    EXPECT_NEAR(v.point.worldPos.x, s.canvas.vents[0].point.worldPos.x - 80.0f, 1e-3f);
    ASSERT_GE(v.path.nodes.size(), 2u);
    EXPECT_NEAR(v.path.nodes.front().pos.x, v.point.worldPos.x, 1e-3f) << "first node under the vent";
    EXPECT_NEAR(v.path.nodes.front().pos.z, v.point.worldPos.z, 1e-3f);
    const glm::vec3 last = v.path.nodes.back().pos;
    // The end must fit the new place: an end at x = 70 shifted by 80 would lie at -10, inside the
    // fixture.
    EXPECT_NEAR(std::max(std::fabs(last.x), std::fabs(last.z)), 70.0f, 1e-3f) << "ends on the fixture outline";
}
