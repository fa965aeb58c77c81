// The canvas under the hand: tool modes, clicks, drags, the wheel and the keys, driven
// through the toolkit's input simulator on a shown window.
#include "viewport/GLCanvas.h"

#include <cmath>

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>
#include <glm/matrix.hpp>
#include <glm/vec4.hpp>
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/uiaction.h>

#include "GuiTestSupport.h"
#include "scene/FaceAlign.h"
#include "viewport/SceneBodyShared.h"

namespace {

// Records what the canvas asks of its host.
class RecordingHost : public CanvasHost {
public:
    // Modes are kept in the order the canvas reports them, so back() is the latest.
    std::vector<ToolMode> activeTools;
    int precisionPlacements = 0;
    // The settings are constants and keep no state, so a test's result does not depend on earlier
    // calls.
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
    void SetActiveTool(ToolMode mode) override { activeTools.push_back(mode); }
    void PrecisionPlaceSelection() override { ++precisionPlacements; }
    void PrecisionPlacePathNode(int32_t) override {}
    void ShowInsertEditor(int32_t) override {}
    void ImportInsert(int32_t) override {}
    // Not open and an id of -1 belong together: no insert is being edited.
    bool IsInsertEditorOpen() const override { return false; }
    int32_t InsertEditorInsertId() const override { return -1; }
    void RefreshInsertEditor() override {}
    void CloseInsertEditor() override {}
};

// A box part with its pick mesh and display mesh.
void AddBoxPart(GLCanvas& canvas, const glm::vec3& lo, const glm::vec3& hi, const glm::vec3& position)
{
    // The mesh stays in the part's own space, and the placement goes into position alone.
    const IndexedMesh m = MakeBoxMeshIndexed(lo, hi);
    SceneObject body;
    body.positions = m.vertices;
    body.indices = m.indices;
    body.position = position;
    canvas.objects.push_back(std::move(body));
    // The upload gets the stored part, because the local one has been moved from and the GPU data
    // has to end up on the part in the list. A failing ASSERT leaves this helper, not the calling
    // test.
    SceneObject& b = canvas.objects.back();
    ASSERT_TRUE(canvas.UploadBodyMesh(DisplayMeshOf(b.positions, b.indices), b));
}

wxPoint ProjectToWindow(GLCanvas& canvas, const glm::vec3& p)
{
    // The camera's matrices give clip space, division by w gives -1 to 1, and that is mapped to
    // pixels with y turned over, as window y grows downwards. In an 800 by 600 window the middle
    // of the view gives 0.5 * 800 = 400 and 0.5 * 600 = 300. The point has to lie in front of the
    // eye, where w is positive.
    const wxSize size = canvas.GetClientSize();
    // This is a copy, so setting the aspect leaves the canvas's camera as it is.
    Camera cam = canvas.camera;
    cam.SetAspect(static_cast<float>(size.x) / static_cast<float>(size.y));
    const glm::vec4 clip = cam.GetProjectionMatrix() * cam.GetViewMatrix() * glm::vec4(p, 1.0f);
    return {static_cast<int>((clip.x / clip.w * 0.5f + 0.5f) * size.x),
            static_cast<int>((1.0f - (clip.y / clip.w * 0.5f + 0.5f)) * size.y)};
}

// Simulated input comes back through the window system's queue, so events have to be pumped for a
// while before a test looks at the canvas. The default of 20 rounds of 3 ms waits at least 60 ms.
void Settle(int rounds = 20)
{
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(3);
    }
}

// Acts as the mouse and keyboard on the shown canvas. Positions are client pixels, which MoveTo
// turns into screen pixels. Each action pumps events before it returns, so a test can check state
// right after it. Simulated keys go to the focused window, so a click on the canvas has to come
// first.
struct Hand {
    GLCanvas& canvas;
    wxUIActionSimulator sim;
    void MoveTo(const wxPoint& client)
    {
        sim.MouseMove(canvas.ClientToScreen(client));
        Settle(6);
    }
    void Click(const wxPoint& client, int button = wxMOUSE_BTN_LEFT)
    {
        MoveTo(client);
        sim.MouseClick(button);
        Settle();
    }
    void CtrlClick(const wxPoint& client)
    {
        MoveTo(client);
        // Ctrl goes down before the click and up after it, with a pause at each change, so the
        // canvas handles the click while the key is held.
        sim.KeyDown(WXK_CONTROL);
        Settle(4);
        sim.MouseClick();
        Settle(4);
        sim.KeyUp(WXK_CONTROL);
        Settle();
    }
    /// Press, a 1-pixel motion (which only records the position), then `steps` single
    /// pixel steps along (sx, sy), release.
    void Drag(const wxPoint& from, int sx, int sy, int steps, int button = wxMOUSE_BTN_LEFT)
    {
        MoveTo(from);
        sim.MouseDown(button);
        Settle(4);
        // With (0, -1) and 20 steps the pointer ends 21 pixels up, of which 20 count as dragging.
        wxPoint p = from + wxPoint(sx, sy);
        MoveTo(p);
        for (int i = 0; i < steps; ++i) {
            p += wxPoint(sx, sy);
            MoveTo(p);
        }
        sim.MouseUp(button);
        Settle();
    }
    void Key(int key, int modifiers = wxMOD_NONE)
    {
        sim.Char(key, modifiers);
        Settle();
    }
};

// Common start of the tests: a canvas with a recording host, a known camera and two equal box
// parts, 80 apart along x.
struct InputScene {
    CanvasWindow window;
    // It is bound to window.canvas, so window has to be declared, and thus built, before it.
    GLCanvas& canvas;
    RecordingHost host;
    int toolCallbacks = 0;
    InputScene() : canvas(*window.canvas)
    {
        canvas.host = &host;
        // The callback counts into this very object, so a copied scene would not get counts of its
        // own.
        canvas.toolStateCallback = [this] { ++toolCallbacks; };
        canvas.camera.target = {0, 0, 0};
        canvas.camera.distance = 260;
        canvas.camera.yawDeg = 90;   // looking along +z
        canvas.camera.pitchDeg = -50;
        AddBoxPart(canvas, {-12, -10, -12}, {12, 10, 12}, {-40, 0, 0});
        AddBoxPart(canvas, {-12, -10, -12}, {12, 10, 12}, {40, 0, 0});
        canvas.Refresh();
        Settle();
    }
    // This is the centre of the top face of a part that is neither turned nor scaled: the 10 is
    // added along world y.
    wxPoint Part(int i) { return ProjectToWindow(canvas, canvas.objects[i].position + glm::vec3(0, 10, 0)); }
    // The boxes end at z = 12, so a click aimed at z = 60 between them hits no part.
    wxPoint Empty() { return ProjectToWindow(canvas, {0, 0, 60}); }
};

// One selection is followed through five clicks, and each starts from the result of the one
// before, so their order matters.
TEST(CanvasInput, ClickSelectsCtrlClickTogglesEmptyClickClears)
{
    InputScene s;
    Hand hand{s.canvas};
    hand.Click(s.Part(0));
    EXPECT_EQ(s.canvas.selection, std::vector<int32_t>{0});
    hand.CtrlClick(s.Part(1));
    EXPECT_EQ(s.canvas.selection, (std::vector<int32_t>{0, 1}));
    hand.CtrlClick(s.Part(0));
    EXPECT_EQ(s.canvas.selection, std::vector<int32_t>{1});
    hand.CtrlClick(s.Empty());
    EXPECT_EQ(s.canvas.selection, std::vector<int32_t>{1}) << "Ctrl on empty space keeps";
    // Elsewhere, so the toolkit does not make a double click of it.
    hand.Click(s.Empty() + wxPoint(40, 10));
    EXPECT_TRUE(s.canvas.selection.empty());
}

TEST(CanvasInput, DragMovesTheSelectionByTheScreenFormula)
{
    InputScene s;
    Hand hand{s.canvas};
    hand.Click(s.Part(0));
    hand.CtrlClick(s.Part(1));
    ASSERT_EQ(s.canvas.selection.size(), 2u);
    const glm::vec3 before0 = s.canvas.objects[0].position, before1 = s.canvas.objects[1].position;
    const Camera cam = s.canvas.camera;
    // The press lands on a part that is already selected, which keeps both selected and drags them
    // together.
    hand.Drag(s.Part(0), 0, -1, 20); // 20 pixels up the screen
    // Hand computed: k = 0.0015 * 260; up the screen with the eye above the plane moves
    // along the horizontal forward, which is +z for this camera.
    const float k = 0.0015f * 260.0f;
    const glm::vec3 moved0 = s.canvas.objects[0].position - before0;
    EXPECT_NEAR(moved0.x, 0.0f, 1e-3f);
    EXPECT_NEAR(moved0.y, 0.0f, 1e-6f);
    // 0.0015 * 260 = 0.39 per pixel, so 20 pixels make 7.8.
    EXPECT_NEAR(moved0.z, 20.0f * k, 1e-3f);
    EXPECT_NEAR(glm::length(s.canvas.objects[1].position - before1 - moved0), 0.0f, 1e-4f) << "moved together";
    EXPECT_EQ(s.canvas.camera.yawDeg, cam.yawDeg) << "no orbit while moving bodies";
}

TEST(CanvasInput, PlaceEjectorLeftDragDoesNotOrbitMiddleAndRightDo)
{
    InputScene s;
    Hand hand{s.canvas};
    s.canvas.SetMode(ToolMode::PlaceEjector);
    const Camera start = s.canvas.camera;
    // The left drag comes first, while the whole camera can still be compared with start; the
    // middle and right drags change it on purpose.
    hand.Drag(s.Empty(), 1, 0, 15);
    EXPECT_EQ(s.canvas.camera.yawDeg, start.yawDeg);
    EXPECT_EQ(s.canvas.camera.pitchDeg, start.pitchDeg);
    hand.Drag(s.Empty(), 1, 0, 15, wxMOUSE_BTN_MIDDLE);
    EXPECT_GT(glm::length(s.canvas.camera.target - start.target), 1.0f) << "middle pans";
    hand.Drag(s.Empty(), 0, 1, 15, wxMOUSE_BTN_RIGHT);
    EXPECT_LT(s.canvas.camera.distance, start.distance) << "right drag down zooms in";
    // The capture has to be given back on release, or the canvas would go on taking mouse input
    // meant for other windows.
    EXPECT_FALSE(s.canvas.HasCapture());
    s.canvas.SetMode(ToolMode::Select);
    const float yaw = s.canvas.camera.yawDeg;
    hand.Drag(s.Empty(), 1, 0, 10);
    // Each counted pixel turns the yaw by orbitSpeed, so ten steps give ten times that.
    EXPECT_NEAR(s.canvas.camera.yawDeg, yaw + 10 * s.canvas.camera.orbitSpeed, 1e-3f) << "select with nothing selected orbits";
}

TEST(CanvasInput, WheelWithZeroDeltaDoesNothing)
{
    InputScene s;
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.SetEventObject(&s.canvas);
    wheel.m_wheelRotation = 120;
    // Rotation over delta gives the notches turned, so a delta of 0 must not reach the division.
    wheel.m_wheelDelta = 0;
    const float d0 = s.canvas.camera.distance;
    s.canvas.ProcessWindowEvent(wheel);
    EXPECT_EQ(s.canvas.camera.distance, d0);
    wheel.m_wheelDelta = 120;
    s.canvas.ProcessWindowEvent(wheel);
    // 120 / 120 is one notch, which multiplies the distance by exp(-0.08), about 0.923: 260
    // becomes about 240.
    EXPECT_NEAR(s.canvas.camera.distance, d0 * std::exp(-0.08f), 1e-3f);
}

TEST(CanvasInput, EscapeInAlignMidplaneReturnsToSelect)
{
    InputScene s;
    Hand hand{s.canvas};
    s.canvas.SetMode(ToolMode::AlignMidplane);
    hand.Click(s.Part(0)); // first face chosen; the press gave the canvas focus
    ASSERT_TRUE(s.canvas.midplaneFirstChosen);
    // The count is read after the click, so a rise comes from Escape.
    const int callbacks = s.toolCallbacks;
    hand.Key(WXK_ESCAPE);
    EXPECT_EQ(s.canvas.toolMode, ToolMode::Select);
    EXPECT_EQ(s.canvas.modeCursor, wxCURSOR_ARROW);
    EXPECT_FALSE(s.canvas.midplaneFirstChosen);
    // The highlight is emptied along with the flag, or the face would stay lit in Select mode.
    EXPECT_EQ(s.canvas.midplaneFirstHighlight.count, 0);
    EXPECT_GT(s.toolCallbacks, callbacks);
    ASSERT_FALSE(s.host.activeTools.empty());
    EXPECT_EQ(s.host.activeTools.back(), ToolMode::Select);
}

TEST(CanvasInput, SelectAllCopyPasteAndDeleteAfterAClickGaveFocus)
{
    InputScene s;
    Hand hand{s.canvas};
    // The click gives the canvas the keyboard focus, which the simulated keys need.
    hand.Click(s.Empty());
    hand.Key('A', wxMOD_CONTROL);
    EXPECT_EQ(s.canvas.selection, (std::vector<int32_t>{0, 1}));
    hand.Key('C', wxMOD_CONTROL);
    ASSERT_EQ(s.canvas.bodyClipboard.size(), 2u);
    hand.Key('V', wxMOD_CONTROL);
    ASSERT_EQ(s.canvas.objects.size(), 4u);
    // Pasted parts go to the end of the list and take over the selection, so the Delete below
    // removes them and not the originals.
    EXPECT_EQ(s.canvas.selection, (std::vector<int32_t>{2, 3}));
    // The copy of part 1 lands at the origin, not at its source's (40, 0, 0).
    EXPECT_EQ(s.canvas.objects[3].position, glm::vec3(0.0f));
    EXPECT_NE(s.canvas.objects[3].gpu.vao, 0u) << "pasted bodies are drawn";
    hand.Key(WXK_DELETE);
    EXPECT_EQ(s.canvas.objects.size(), 2u);
    EXPECT_TRUE(s.canvas.selection.empty());
    // The keypad's Delete deletes too.
    s.canvas.selection = {0};
    // The event is handed straight to the canvas and handled before the call returns, so neither
    // focus nor Settle is needed.
    wxKeyEvent keypad(wxEVT_KEY_DOWN);
    keypad.m_keyCode = WXK_NUMPAD_DELETE;
    keypad.SetEventObject(&s.canvas);
    s.canvas.ProcessWindowEvent(keypad);
    EXPECT_EQ(s.canvas.objects.size(), 1u);
}

TEST(CanvasInput, DeleteInEditVentPathDropsVentsOfDeletedPartsAndTheEditedIndex)
{
    InputScene s;
    for (int parent : {0, 1}) {
        s.canvas.vents.emplace_back();
        s.canvas.vents.back().parentIndex = parent;
    }
    // The mode is set first, because entering a new mode resets editedIndex to -1.
    s.canvas.SetMode(ToolMode::EditVentPath);
    s.canvas.editedIndex = 1;
    s.canvas.selection = {0};
    wxKeyEvent del(wxEVT_KEY_DOWN);
    del.m_keyCode = WXK_DELETE;
    del.SetEventObject(&s.canvas);
    s.canvas.ProcessWindowEvent(del);
    ASSERT_EQ(s.canvas.vents.size(), 1u);
    // Part 1 became index 0 when part 0 went, and its vent has to follow, or it would point past
    // the end of the parts.
    EXPECT_EQ(s.canvas.vents[0].parentIndex, 0);
    EXPECT_EQ(s.canvas.editedIndex, -1) << "index 1 would now be past the list";
}

// One row of the SetMode table: the mode left, the mode entered, the cursor expected afterwards
// and whether the edit state is dropped.
struct ModeCase {
    ToolMode from, to;
    wxStockCursor cursor;
    bool clearsEdit;
};

TEST(CanvasModes, SetModeTable)
{
    InputScene s;
    const ModeCase cases[] = {
        {ToolMode::Select, ToolMode::Move, wxCURSOR_SIZING, true},
        {ToolMode::Select, ToolMode::Rotate, wxCURSOR_CROSS, true},
        {ToolMode::Select, ToolMode::Scale, wxCURSOR_SIZENS, true},
        {ToolMode::Scale, ToolMode::Pattern, wxCURSOR_SIZENS, true}, // Pattern keeps the cursor
        {ToolMode::Select, ToolMode::PlaceGate, wxCURSOR_CROSS, true},
        {ToolMode::Select, ToolMode::PlaceInsert, wxCURSOR_HAND, true},
        {ToolMode::EditRunnerPath, ToolMode::EditVentPath, wxCURSOR_HAND, true},
        {ToolMode::EditVentPath, ToolMode::EditVentPath, wxCURSOR_HAND, false},
        {ToolMode::Select, ToolMode::AlignFace, wxCURSOR_HAND, true},
        {ToolMode::AlignFace, ToolMode::Select, wxCURSOR_ARROW, true},
    };
    for (const ModeCase& c : cases) {
        s.canvas.SetMode(c.from);
        // The state is planted after the first SetMode, which could clear it, so what is checked
        // below is the work of the second call.
        s.canvas.editedIndex = 3;
        s.canvas.selectedVentNode = 2;
        s.canvas.pendingDrag = true;
        s.canvas.gatePreview.valid = true;
        s.canvas.pathEditTool = PathEditTool::AddNode;
        const int callbacks = s.toolCallbacks;
        s.canvas.SetMode(c.to);
        EXPECT_EQ(s.canvas.toolMode, c.to);
        EXPECT_EQ(s.canvas.modeCursor, c.cursor) << static_cast<int>(c.to);
        EXPECT_EQ(s.toolCallbacks, callbacks + 1);
        // A change of mode drops the edited index, the node, the pending drag, the gate preview
        // and the sub-tool, while setting the same mode again keeps all five. The callback runs
        // once in both cases.
        EXPECT_EQ(s.canvas.editedIndex, c.clearsEdit ? -1 : 3);
        EXPECT_EQ(s.canvas.selectedVentNode, c.clearsEdit ? -1 : 2);
        EXPECT_EQ(s.canvas.pendingDrag, !c.clearsEdit);
        EXPECT_EQ(s.canvas.gatePreview.valid, !c.clearsEdit);
        EXPECT_EQ(s.canvas.pathEditTool, c.clearsEdit ? PathEditTool::Move : PathEditTool::AddNode);
    }
    // Path and sprue sub-tools.
    s.canvas.SetMode(ToolMode::EditVentPath);
    s.canvas.selectedVentNode = 4;
    int callbacks = s.toolCallbacks;
    // Entering the mode has already set the sub-tool to Move, so this call changes nothing: the
    // node stays and no callback runs. The real change to RemoveNode drops the node and runs it
    // once.
    s.canvas.SetPathEditTool(PathEditTool::Move);
    EXPECT_EQ(s.canvas.selectedVentNode, 4);
    EXPECT_EQ(s.toolCallbacks, callbacks);
    s.canvas.SetPathEditTool(PathEditTool::RemoveNode);
    EXPECT_EQ(s.canvas.selectedVentNode, -1);
    EXPECT_EQ(s.toolCallbacks, callbacks + 1);
    s.canvas.dragSprueEnd = true;
    s.canvas.SetSprueEditTool(SprueEditTool::Move);
    EXPECT_FALSE(s.canvas.dragSprueEnd) << "an unchanged tool still releases the held end";
    // Leaving align midplane forgets the first face.
    s.canvas.SetMode(ToolMode::AlignMidplane);
    // These are planted by hand, so no click is needed to show that the mode change itself clears
    // them.
    s.canvas.midplaneFirstChosen = true;
    s.canvas.midplaneFirstBody = 0;
    s.canvas.alignHoverBody = 1;
    s.canvas.SetMode(ToolMode::AlignFace);
    EXPECT_FALSE(s.canvas.midplaneFirstChosen);
    EXPECT_EQ(s.canvas.midplaneFirstBody, -1);
    EXPECT_EQ(s.canvas.alignHoverBody, -1);
}

TEST(CanvasInput, CaptureLostReleasesEveryButton)
{
    InputScene s;
    s.canvas.leftDown = s.canvas.middleDown = s.canvas.rightDown = true;
    s.canvas.bodiesDragged = true;
    // wxWidgets sends this event when the mouse capture is taken away. The button releases may
    // then go elsewhere, so held buttons have to be dropped here or a drag would go on with
    // nothing pressed.
    wxMouseCaptureLostEvent lost;
    lost.SetEventObject(&s.canvas);
    s.canvas.ProcessWindowEvent(lost);
    EXPECT_FALSE(s.canvas.leftDown);
    EXPECT_FALSE(s.canvas.middleDown);
    EXPECT_FALSE(s.canvas.rightDown);
    EXPECT_FALSE(s.canvas.bodiesDragged);
}

// World normal of a part's face region.
glm::vec3 WorldNormal(const SceneObject& part, const glm::vec3& local)
{
    // The inverse transpose keeps a normal at right angles to its face even under uneven scaling,
    // and normalize takes the scale out of its length.
    return glm::normalize(glm::transpose(glm::inverse(glm::mat3(part.GetModelMatrix()))) * local);
}

TEST(CanvasAlign, AlignFaceClickTurnsThePartAndMidplaneIgnoresAnotherPart)
{
    InputScene s;
    Hand hand{s.canvas};
    // The part is tilted first, as an upright one would pass the normal check without any turn.
    s.canvas.objects[0].pitchDeg = 25;
    s.canvas.objects[0].rollDeg = -15;
    s.canvas.SetMode(ToolMode::AlignFace);
    hand.Click(s.Part(0));
    // The clicked face (the top, facing up) now faces straight up with its centre in y = 0.
    const SceneObject& p = s.canvas.objects[0];
    EXPECT_NEAR(WorldNormal(p, {0, 1, 0}).y, 1.0f, 1e-4f);
    // The centre of the top face in part space goes through the new pose.
    const glm::vec4 top = p.GetModelMatrix() * glm::vec4(0, 10, 0, 1);
    EXPECT_NEAR(top.y, 0.0f, 1e-3f);

    s.canvas.SetMode(ToolMode::AlignMidplane);
    hand.Click(s.Part(1));
    ASSERT_TRUE(s.canvas.midplaneFirstChosen);
    const glm::vec3 pose0 = s.canvas.objects[0].position;
    hand.Click(s.Part(0));
    EXPECT_TRUE(s.canvas.midplaneFirstChosen) << "still waiting for the first part";
    EXPECT_EQ(s.canvas.midplaneFirstBody, 1);
    // The equality is exact: a click on the wrong part must not move it at all.
    EXPECT_EQ(s.canvas.objects[0].position, pose0);
    hand.Click(s.Part(1), wxMOUSE_BTN_RIGHT);
    EXPECT_FALSE(s.canvas.midplaneFirstChosen) << "a right press forgets the face";
}

// Pixels are judged by which channel leads, not by an exact colour, so shaded faces count too.
// (220, 140, 40) counts as orange and (80, 120, 200) as blue, while a grey such as (180, 180, 180)
// is neither.
int CountTinted(const wxImage& image, bool orange)
{
    int n = 0;
    const unsigned char* d = image.GetData();
    // wxImage holds red, green and blue bytes for each pixel with no padding between rows, so one
    // index can run over the whole picture.
    for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i) {
        const int r = d[3 * i], g = d[3 * i + 1], b = d[3 * i + 2];
        if (orange ? (r > 150 && r > b + 60 && g > b) : (b > 150 && b > r + 50)) ++n;
    }
    return n;
}

TEST(CanvasAlign, HoverAndFirstFaceHighlightsAreDrawn)
{
    InputScene s;
    Hand hand{s.canvas};
    const wxSize size = s.canvas.GetClientSize();
    wxImage plain;
    // The same view without highlights, at the same size, gives the number of pixels that are
    // tinted anyway. The checks at the end measure the gain over it.
    ASSERT_TRUE(s.canvas.RenderToImage(size.x, size.y, plain));
    s.canvas.SetMode(ToolMode::AlignMidplane);
    hand.Click(s.Part(0));
    ASSERT_TRUE(s.canvas.midplaneFirstChosen);
    hand.MoveTo(s.Part(1));
    // A further one-pixel move sends another motion event with the pointer already on the part.
    hand.MoveTo(s.Part(1) + wxPoint(1, 0));
    wxImage lit;
    ASSERT_TRUE(s.canvas.RenderToImage(size.x, size.y, lit));
    // SaveFile needs a handler for the format. It is added only when missing, and wxImage takes
    // ownership of it.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    EXPECT_TRUE(lit.SaveFile(wxString(PLENVOX_BUILD_DIR) + "/viewport_align_highlights.png", wxBITMAP_TYPE_PNG));
    EXPECT_EQ(s.canvas.alignHoverBody, 1);
    EXPECT_GT(s.canvas.alignHoverHighlight.count, 0);
    // The chosen face is tinted orange and the hovered one blue, so each is counted apart from the
    // other, and each has to add more than 200 pixels.
    EXPECT_GT(CountTinted(lit, true), CountTinted(plain, true) + 200) << "first face";
    EXPECT_GT(CountTinted(lit, false), CountTinted(plain, false) + 200) << "hovered face";
}

} // namespace
