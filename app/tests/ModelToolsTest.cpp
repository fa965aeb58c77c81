// The model tool tiles, the feature cards' buttons and the floating edit toolbars on a
// real main window: modes and lit buttons, the transform dialogs answered by a timer
// and their effect on hand-worked poses, precise node placement, the clear buttons,
// Import Model and the toolbars' titles, states and pictures over the canvas.
#include "app/MainFrame.h"

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/EditToolbars.h"
#include "app/tests/AppTestSupport.h"
#include "app/tests/ShellTestSupport.h"
#include "geometry/Mesh.h"
#include "scene/BoxFixture.h"
#include "scene/MeshExport.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/PatternDialog.h"
#include "ui/Theme.h"
#include "ui/TransformDialogs.h"
#include "viewport/GLCanvas.h"
#include "ui/tests/ScreenCapture.h"  // last: X11 names
#undef Complex  // an X11 shape name, and a feed path kind here

using namespace shelltest;

namespace {

// Ends every modal dialog that opens while it lives: records its title, lets the test
// fill it in, then closes it with `code`.
class ModalAnswerer {
public:
    std::vector<std::string> titles;
    std::function<void(wxDialog&)> fill;
    int code = wxID_OK;
    /// Timer ticks (30 ms) a dialog stays open before it is answered, so it can paint.
    int waitTicks = 0;

    ModalAnswerer() {
        timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Tick(); });
        timer.Start(30);
    }
    ~ModalAnswerer() { timer.Stop(); }

private:
    void Tick() {
        for (wxWindow* w : wxTopLevelWindows) {
            auto* d = dynamic_cast<wxDialog*>(w);
            if (!d || !d->IsModal() || !d->IsShown()) continue;
            if (++seenTicks <= waitTicks) return;
            seenTicks = 0;
            titles.push_back(d->GetTitle().utf8_string());
            if (fill) fill(*d);
            d->EndModal(code);
            return;
        }
    }
    wxTimer timer;
    int seenTicks = 0;
};

FixtureDefinition Box140() {
    FixtureDefinition fd;
    fd.kind = FixtureKind::Parametric;
    fd.size = {140, 60, 140};
    return fd;
}

// Sends the click of a tile (toggle tiles send a toggle event) or a card button.
void Press(MainFrame& f, int id) {
    wxWindow* w = f.FindWindow(id);
    ASSERT_NE(w, nullptr) << id;
    const bool toggle = (id >= 6105 && id <= 6109) || id == 6111 || id == 6112;
    wxCommandEvent e(toggle ? wxEVT_TOGGLEBUTTON : wxEVT_BUTTON, id);
    e.SetEventObject(w);
    w->GetEventHandler()->ProcessEvent(e);
}

// The tiles and place buttons drawn in the active colour.
std::set<int> Lit(MainFrame& f) {
    std::set<int> out;
    for (int id : {6105, 6106, 6107, 6108, 6109, 6111, 6112, 6113, 6125, 6127, 6129, 6131, 6133})
        if (wxWindow* w = f.FindWindow(id); w && w->GetBackgroundColour() == kThemeAccent) out.insert(id);
    return out;
}

int Mode(MainFrame& f) { return static_cast<int>(f.GetCanvas()->toolMode); }

SceneObject BodyAt(const glm::vec3& p, float scale = 1.0f) {
    SceneObject b;
    b.position = p;
    b.scale = scale;
    return b;
}

FeedPath NodePath(const std::vector<glm::vec3>& points) {
    FeedPath path;
    path.kind = FeedPathKind::Complex;
    path.valid = true;
    for (const glm::vec3& p : points) path.nodes.push_back(FeedPathNode{p});
    path.start = points.front();
    path.end = points.back();
    return path;
}

void SetText(wxTextCtrl* field, const char* text) { field->SetValue(text); }

// What the X screen shows at a screen point.
wxColour ScreenColour(const wxPoint& p) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return wxColour();
    XImage* shot = XGetImage(display, DefaultRootWindow(display), p.x, p.y, 1, 1, AllPlanes, ZPixmap);
    wxColour c;
    if (shot) {
        const unsigned long v = XGetPixel(shot, 0, 0);
        c = wxColour((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
        XDestroyImage(shot);
    }
    XCloseDisplay(display);
    return c;
}

}  // namespace

TEST(ModelTools, ModeAndMarkingTable) {
    FramePtr f(new MainFrame(Box140()));
    EXPECT_EQ(Mode(*f), 0);  // select mode at start, nothing lit
    EXPECT_TRUE(Lit(*f).empty());
    struct Step {
        int id;
        int mode;
        std::set<int> lit;
    };
    const Step steps[] = {
        {6125, 6, {6125}},   // Place Runner
        {6125, 0, {}},       // twice: back to select
        {6125, 6, {6125}},   //
        {6135, 11, {}},      // Remove on Vents from another mode: nothing lit
        {6135, 0, {}},       // again: select
        {6113, 5, {6113}},   // Place Vent
        {6127, 7, {6127}},   // Place Gate takes over
        {6143, 19, {}},      // Edit on Runners
        {6143, 0, {}},
        {6144, 20, {}},      // Edit on Gates: sub-runner paths
        {6142, 18, {}},      // Edit on Vents
        {6146, 21, {}},      {6147, 22, {}}, {6148, 23, {}},
        {6137, 12, {}},      {6138, 13, {}}, {6136, 14, {}}, {6139, 15, {}}, {6140, 16, {}}, {6141, 17, {}},
        {6129, 8, {6129}},   {6133, 10, {6133}},
        {6111, 26, {6111}},  // Align Face
        {6112, 27, {6112}},  // Align Midplane
        {6112, 0, {}},
    };
    for (const Step& s : steps) {
        Press(*f, s.id);
        EXPECT_EQ(Mode(*f), s.mode) << s.id;
        EXPECT_EQ(Lit(*f), s.lit) << s.id;
    }
    // The canvas's sprue pick ends through SetActiveTool(0), which lights nothing.
    f->SetActiveTool(ToolMode::PlaceRunner);
    EXPECT_EQ(Lit(*f), (std::set<int>{6125}));
    f->SetActiveTool(ToolMode::Select);
    EXPECT_TRUE(Lit(*f).empty());
    EXPECT_EQ(Mode(*f), 0);
}

TEST(ModelTools, EditOnTheSpruesCardNeedsSomethingToEdit) {
    FramePtr f(new MainFrame(Box140()));
    GLCanvas& c = *f->GetCanvas();
    c.injectionPoints.assign(1, InjectionPoint{});
    c.allowPerimeterInjection = false;
    c.topInjection = TopInjectionMode::Off;
    c.sprue.hasPoint = false;
    Press(*f, 6125);
    Press(*f, 6145);  // nothing to edit: nothing at all happens
    EXPECT_EQ(Mode(*f), 6);
    EXPECT_EQ(Lit(*f), (std::set<int>{6125}));
    EXPECT_FALSE(f->GetSprueEditToolbar()->IsShown());

    c.injectionPoints.resize(2);
    Press(*f, 6145);
    EXPECT_EQ(Mode(*f), 24);
    EXPECT_TRUE(Lit(*f).empty());
    EXPECT_TRUE(f->GetSprueEditToolbar()->IsShown());
    EXPECT_TRUE(f->GetSprueEditToolbar()->selectEnabled);
    Press(*f, 6145);
    EXPECT_EQ(Mode(*f), 0);
    EXPECT_FALSE(f->GetSprueEditToolbar()->IsShown());

    // One point but a sprue to edit; or the perimeter to pick from.
    c.injectionPoints.resize(1);
    c.sprue.hasPoint = true;
    Press(*f, 6145);
    EXPECT_EQ(Mode(*f), 24);
    Press(*f, 6145);
    c.sprue.hasPoint = false;
    c.allowPerimeterInjection = true;
    Press(*f, 6145);
    EXPECT_EQ(Mode(*f), 24);
}

TEST(ModelTools, PlaceInsertChoosesAHostFirstUnlessOneBodyIsSelected) {
    PromptScript script;
    FramePtr f = MakeFrame(Box140(), script.Make());
    GLCanvas& c = *f->GetCanvas();
    f->Show();
    Settle(200);
    c.objects.push_back(BodyAt({0, 0, 0}));
    c.objects.push_back(BodyAt({30, 0, 0}));
    for (const std::vector<int32_t>& selection : {std::vector<int32_t>{}, std::vector<int32_t>{0, 1}}) {
        c.selection = selection;
        Press(*f, 6131);
        EXPECT_EQ(Mode(*f), 9);
        EXPECT_EQ(Lit(*f), (std::set<int>{6131}));
        EXPECT_TRUE(f->GetToast()->IsShown());
        EXPECT_EQ(f->GetToast()->GetMessage(), "Select body to add insert to");
        Press(*f, 6131);  // again: select mode, the bubble goes
        EXPECT_EQ(Mode(*f), 0);
        EXPECT_TRUE(Lit(*f).empty());
        EXPECT_FALSE(f->GetToast()->IsShown());
    }
    EXPECT_EQ(script.Count("file"), 0);
    // One valid body selected: the insert's file is asked for at once (cancelled here).
    c.selection = {1};
    Press(*f, 6131);
    ASSERT_EQ(script.Count("file"), 1);
    EXPECT_EQ(script.seen.back().title, "Import Insert");
    EXPECT_EQ(Mode(*f), 0);
    EXPECT_FALSE(f->GetToast()->IsShown());
    EXPECT_TRUE(c.inserts.empty());
    // An index past the bodies counts as no body.
    c.selection = {7};
    Press(*f, 6131);
    EXPECT_EQ(Mode(*f), 9);
}

TEST(ModelTools, TransformDialogsChangeTheSelectedPosesByHandValues) {
    FramePtr f(new MainFrame(Box140()));
    GLCanvas& c = *f->GetCanvas();
    c.objects = {BodyAt({10, 0, 0}), BodyAt({30, 20, 0}, 2.0f), BodyAt({-5, 3, 7})};
    c.selection = {0, 1};
    SceneInsert insert;
    insert.parentIndex = 0;
    c.inserts.push_back(insert);
    f->SetMouldGenerationState(UpToDate);
    ModalAnswerer answer;

    // Move, entered from another mode: the tools go off first.
    Press(*f, 6113);
    answer.fill = [](wxDialog& d) {
        auto& t = dynamic_cast<TranslateDialog&>(d);
        SetText(t.fieldX, "1.5");
        SetText(t.fieldY, "");
        SetText(t.fieldZ, "-2");
    };
    Press(*f, 6105);
    EXPECT_EQ(answer.titles.back(), "Translate Object");
    EXPECT_EQ(Mode(*f), 0);
    EXPECT_TRUE(Lit(*f).empty());
    EXPECT_EQ(c.objects[0].position, glm::vec3(11.5f, 0, -2));
    EXPECT_EQ(c.objects[1].position, glm::vec3(31.5f, 20, -2));
    EXPECT_EQ(c.objects[2].position, glm::vec3(-5, 3, 7));
    // The insert on body 0 followed it; the finished mould is out of date.
    EXPECT_FLOAT_EQ(c.inserts[0].worldMatrix[3][0], 11.5f);
    EXPECT_FLOAT_EQ(c.inserts[0].worldMatrix[3][2], -2.0f);
    EXPECT_EQ(f->GetMouldGenerationState(), Stale);

    // Rotate: X is pitch, Y yaw, Z roll; "nan" reads as 0.
    c.objects[0].yawDeg = 5;
    answer.fill = [](wxDialog& d) {
        auto& r = dynamic_cast<RotateDialog&>(d);
        SetText(r.fieldX, "10");
        SetText(r.fieldY, "20");
        SetText(r.fieldZ, "nan");
    };
    Press(*f, 6106);
    EXPECT_EQ(answer.titles.back(), "Rotate Object");
    EXPECT_FLOAT_EQ(c.objects[0].pitchDeg, 10);
    EXPECT_FLOAT_EQ(c.objects[0].yawDeg, 25);
    EXPECT_FLOAT_EQ(c.objects[0].rollDeg, 0);
    EXPECT_FLOAT_EQ(c.objects[1].yawDeg, 20);
    EXPECT_FLOAT_EQ(c.objects[2].pitchDeg, 0);

    // Scale: 0.5 halves; -2 floors at 0.001; an empty field is factor 1.
    struct ScaleCase {
        const char* text;
        float first, second;
    };
    for (const ScaleCase& s : {ScaleCase{"0.5", 0.5f, 1.0f}, ScaleCase{"-2", 0.001f, 0.001f},
                               ScaleCase{"", 0.001f, 0.001f}, ScaleCase{"1000", 1.0f, 1.0f}}) {
        answer.fill = [&s](wxDialog& d) { SetText(dynamic_cast<ScaleDialog&>(d).fieldScale, s.text); };
        Press(*f, 6107);
        EXPECT_EQ(answer.titles.back(), "Scale Object");
        EXPECT_FLOAT_EQ(c.objects[0].scale, s.first) << s.text;
        EXPECT_FLOAT_EQ(c.objects[1].scale, s.second) << s.text;
        EXPECT_FLOAT_EQ(c.objects[2].scale, 1.0f);
    }

    // Cancel changes nothing.
    answer.code = wxID_CANCEL;
    answer.fill = [](wxDialog& d) { SetText(dynamic_cast<TranslateDialog&>(d).fieldX, "100"); };
    Press(*f, 6105);
    EXPECT_EQ(c.objects[0].position, glm::vec3(11.5f, 0, -2));
    answer.code = wxID_OK;

    // Center, no dialog: the selection's mean position (height too) goes to the origin.
    const size_t dialogs = answer.titles.size();
    c.objects[0].position = {10, 0, 0};
    c.objects[1].position = {30, 20, 0};
    Press(*f, 6110);
    EXPECT_EQ(answer.titles.size(), dialogs);
    EXPECT_EQ(c.objects[0].position, glm::vec3(-10, -10, 0));
    EXPECT_EQ(c.objects[1].position, glm::vec3(10, 10, 0));
    EXPECT_EQ(c.objects[2].position, glm::vec3(-5, 3, 7));

    // Place: the dialog opens on the plan mean; x 0 and 10 placed at 100 go to 95 and
    // 105, z (mean 6) typed empty goes to 0; the heights stay.
    c.objects[0].position = {0, 4, 4};
    c.objects[1].position = {10, 9, 8};
    std::string shownX, shownZ;
    answer.fill = [&](wxDialog& d) {
        auto& p = dynamic_cast<PrecisionPlaceDialog&>(d);
        shownX = p.fieldX->GetValue().utf8_string();
        shownZ = p.fieldZ->GetValue().utf8_string();
        SetText(p.fieldX, "100");
        SetText(p.fieldZ, "");
    };
    Press(*f, 6109);
    EXPECT_EQ(answer.titles.back(), "Precision Place");
    EXPECT_EQ(shownX, "5.000");
    EXPECT_EQ(shownZ, "6.000");
    EXPECT_EQ(c.objects[0].position, glm::vec3(95, 4, -2));
    EXPECT_EQ(c.objects[1].position, glm::vec3(105, 9, 2));

    // Nothing selected: the dialogs still ask, but nothing changes.
    c.selection.clear();
    answer.fill = [](wxDialog& d) { SetText(dynamic_cast<TranslateDialog&>(d).fieldX, "7"); };
    Press(*f, 6105);
    EXPECT_EQ(c.objects[0].position, glm::vec3(95, 4, -2));
    Press(*f, 6110);
    EXPECT_EQ(c.objects[0].position, glm::vec3(95, 4, -2));
}

TEST(ModelTools, PatternDialogDrivesTheCanvasPatterns) {
    FramePtr f(new MainFrame(Box140()));
    GLCanvas& c = *f->GetCanvas();
    SceneObject body = BodyAt({20, 0, 0});
    MakeBoxBodyMesh({-2, -2, -2}, {2, 2, 2}, body.positions, body.indices);
    c.objects = {body, BodyAt({-30, 0, 0})};
    c.selection = {0, 1};
    RecordedPrompts().clear();
    ModalAnswerer answer;
    answer.fill = [](wxDialog& d) { SetText(dynamic_cast<PatternDialog&>(d).countField, "3"); };
    Press(*f, 6108);
    EXPECT_EQ(answer.titles.back(), "Pattern");
    ASSERT_EQ(RecordedPrompts().size(), 1u);
    EXPECT_EQ(RecordedPrompts()[0].text, "Pattern requires exactly one object to be selected.");
    EXPECT_EQ(c.objects.size(), 2u);

    // One body at radius 20: two copies at 120 and 240 degrees, same radius and height.
    c.selection = {0};
    Press(*f, 6108);
    ASSERT_EQ(c.objects.size(), 4u);
    std::set<int> angles;
    for (size_t i : {size_t(0), size_t(2), size_t(3)}) {
        const glm::vec3 p = c.objects[i].position;
        EXPECT_NEAR(std::hypot(p.x, p.z), 20.0, 1e-3);
        EXPECT_NEAR(p.y, 0.0, 1e-6);
        const double deg = std::atan2(p.z, p.x) * 180.0 / M_PI;
        angles.insert(static_cast<int>(std::lround(deg < 0 ? deg + 360 : deg)) % 360);
    }
    EXPECT_EQ(angles, (std::set<int>{0, 120, 240}));

    // Grid: 3 x 1 cells, the copies are made from the grid group.
    c.objects.resize(1);
    c.selection = {0};
    answer.fill = [](wxDialog& d) {
        auto& p = dynamic_cast<PatternDialog&>(d);
        p.typeChoice->SetSelection(1);
        SetText(p.countHorizontalField, "3");
        SetText(p.countVerticalField, "1");
    };
    Press(*f, 6108);
    EXPECT_EQ(c.objects.size(), 3u);
}

TEST(ModelTools, PrecisePlacementOfPathNodes) {
    FramePtr f(new MainFrame(Box140()));
    GLCanvas& c = *f->GetCanvas();
    ASSERT_FALSE(c.fixtureOutline.empty());  // the box's outline: x and z within +-70
    RunnerFeature runner;
    runner.path = NodePath({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    runner.point = {20, 0, 0};
    c.runners.push_back(runner);
    c.SetMode(ToolMode::EditRunnerPath);
    c.editedIndex = 0;
    f->SetMouldGenerationState(UpToDate);
    ModalAnswerer answer;
    std::string shownX, shownZ;
    auto typed = [&](const char* x, const char* z) {
        answer.fill = [&, x, z](wxDialog& d) {
            auto& p = dynamic_cast<PrecisionPlaceDialog&>(d);
            shownX = p.fieldX->GetValue().utf8_string();
            shownZ = p.fieldZ->GetValue().utf8_string();
            SetText(p.fieldX, x);
            SetText(p.fieldZ, z);
        };
    };
    // The last node takes the runner's point with it.
    typed("30", "5");
    f->PrecisionPlacePathNode(2);
    ASSERT_EQ(answer.titles.size(), 1u);
    EXPECT_EQ(shownX, "20.000");
    EXPECT_EQ(shownZ, "0.000");
    EXPECT_EQ(c.runners[0].path.nodes[2].pos, glm::vec3(30, 0, 5));
    EXPECT_EQ(c.runners[0].point, glm::vec3(30, 0, 5));
    EXPECT_EQ(f->GetMouldGenerationState(), Stale);
    // Outside the outline: ignored without a word.
    typed("100", "0");
    f->PrecisionPlacePathNode(1);
    EXPECT_EQ(answer.titles.size(), 2u);
    EXPECT_EQ(c.runners[0].path.nodes[1].pos, glm::vec3(10, 0, 0));
    // The runner's start is not placeable: no dialog.
    f->PrecisionPlacePathNode(0);
    f->PrecisionPlacePathNode(3);
    EXPECT_EQ(answer.titles.size(), 2u);
    // "Place..." on the toolbar places the selected node.
    c.selectedRunnerNode = 1;
    typed("12", "-4");
    f->GetPathEditToolbar()->onPlace();
    EXPECT_EQ(answer.titles.size(), 3u);
    EXPECT_EQ(c.runners[0].path.nodes[1].pos, glm::vec3(12, 0, -4));
    EXPECT_EQ(c.runners[0].point, glm::vec3(30, 0, 5));
    // Another runner taken up while the dialog was open: neither path takes the position.
    c.runners.push_back(runner);
    answer.fill = [&](wxDialog& d) {
        SetText(dynamic_cast<PrecisionPlaceDialog&>(d).fieldX, "-20");
        c.editedIndex = 1;
    };
    f->PrecisionPlacePathNode(1);
    EXPECT_EQ(answer.titles.size(), 4u);
    EXPECT_EQ(c.runners[0].path.nodes[1].pos, glm::vec3(12, 0, -4));
    EXPECT_EQ(c.runners[1].path.nodes[1].pos, glm::vec3(10, 0, 0));
    c.runners.pop_back();

    // A vent path: its two end nodes are refused, a middle one lands on the parting plane.
    VentFeature vent;
    vent.path = NodePath({{0, 0, 0}, {20, 0, 10}, {69, 0, 10}});
    c.vents.push_back(vent);
    c.SetMode(ToolMode::EditVentPath);
    c.editedIndex = 0;
    f->PrecisionPlacePathNode(0);
    f->PrecisionPlacePathNode(2);
    EXPECT_EQ(answer.titles.size(), 4u);
    typed("25", "15");
    f->PrecisionPlacePathNode(1);
    EXPECT_EQ(answer.titles.size(), 5u);
    EXPECT_EQ(shownX, "20.000");
    EXPECT_EQ(shownZ, "10.000");
    EXPECT_EQ(c.vents[0].path.nodes[1].pos, glm::vec3(25, 0, 15));
    // Outside path editing nothing is placed.
    c.SetMode(ToolMode::Select);
    f->PrecisionPlacePathNode(1);
    EXPECT_EQ(answer.titles.size(), 5u);
}

TEST(ModelTools, EachClearButtonEmptiesItsOwnKindOnly) {
    struct Counts {
        size_t vents, runners, gates, ejectors, indexers, inserts;
        bool sprue;
        bool operator==(const Counts&) const = default;
    };
    auto counts = [](const GLCanvas& c) {
        return Counts{c.vents.size(),    c.runners.size(),  c.gates.size(), c.ejectors.size(),
                      c.indexers.size(), c.inserts.size(), c.sprue.hasPoint};
    };
    const Counts full{2, 2, 1, 2, 1, 1, true};
    struct Case {
        int id;
        Counts after;
    };
    const Case cases[] = {
        {6122, {0, 2, 1, 2, 1, 1, true}}, {6124, {2, 2, 1, 2, 1, 1, false}}, {6126, {2, 0, 1, 2, 1, 1, true}},
        {6128, {2, 2, 0, 2, 1, 1, true}}, {6130, {2, 2, 1, 0, 1, 1, true}},  {6134, {2, 2, 1, 2, 0, 1, true}},
        {6132, {2, 2, 1, 2, 1, 0, true}},
    };
    for (const Case& k : cases) {
        FramePtr f(new MainFrame(Box140()));
        GLCanvas& c = *f->GetCanvas();
        c.objects.push_back(BodyAt({0, 0, 0}));
        c.vents.resize(2);
        c.runners.resize(2);
        c.gates.resize(1);
        c.ejectors.resize(2);
        c.indexers.resize(1);
        c.inserts.resize(1);
        c.inserts[0].parentIndex = 0;
        c.inserts[0].id = 3;
        c.sprue.hasPoint = true;
        c.gatePreview.valid = c.ejectorPreview.valid = c.indexerPreview.valid = true;
        ASSERT_EQ(counts(c), full);
        f->SetMouldGenerationState(UpToDate);
        Press(*f, 6125);
        Press(*f, k.id);
        EXPECT_EQ(counts(c), k.after) << k.id;
        EXPECT_EQ(Mode(*f), 6) << k.id;  // no mode change
        EXPECT_EQ(f->GetMouldGenerationState(), Stale) << k.id;
        if (k.id == 6128) EXPECT_FALSE(c.gatePreview.valid);
        if (k.id == 6130) EXPECT_FALSE(c.ejectorPreview.valid);
        if (k.id == 6134) EXPECT_FALSE(c.indexerPreview.valid);
    }
}

TEST(ModelTools, ImportModelMakesAnUpToDateMouldStale) {
    TempFolder folder;
    const std::string stl = folder.File("part.stl");
    ASSERT_TRUE(WriteBinaryStl(stl, MakeBoxMesh({0, 0, 0}, {10, 10, 10})));
    PromptScript script;
    FramePtr f = MakeFrame(Box140(), script.Make());
    GLCanvas& c = *f->GetCanvas();
    // Cancelled: nothing imported, the state kept.
    f->SetMouldGenerationState(UpToDate);
    Command(*f, kIdImportModel);
    ASSERT_EQ(script.Count("file"), 1);
    EXPECT_EQ(script.seen.back().title, "Import Model");
    EXPECT_TRUE(c.objects.empty());
    EXPECT_EQ(f->GetMouldGenerationState(), UpToDate);
    // A file that does not load adds nothing and leaves the mould up to date.
    script.files.push_back(folder.File("missing.stl"));
    Command(*f, kIdImportModel);
    EXPECT_TRUE(c.objects.empty());
    EXPECT_EQ(f->GetMouldGenerationState(), UpToDate);
    // The menu item: a new body, and the mould goes stale.
    script.files.push_back(stl);
    Command(*f, kIdImportModel);
    EXPECT_EQ(c.objects.size(), 1u);
    EXPECT_EQ(f->GetMouldGenerationState(), Stale);
    // The left panel's button shares the id; a mould never generated stays so.
    f->SetMouldGenerationState(NotGenerated);
    script.files.push_back(stl);
    Press(*f, kIdImportModel);
    EXPECT_EQ(c.objects.size(), 2u);
    EXPECT_EQ(f->GetMouldGenerationState(), NotGenerated);
    EXPECT_EQ(Mode(*f), 0);
}

TEST(ModelTools, SprueDraftFollowsThePickedInjectionPoint) {
    FramePtr f(new MainFrame(Box140()));
    InjectionPoint axial, radial;
    axial.type = 1;
    radial.type = 0;
    f->SetSprueDraftForInjectionPoint(axial);
    EXPECT_EQ(f->GetCards().sprueDraftAngle->GetValue(), "1.0");
    f->SetSprueDraftForInjectionPoint(radial);
    EXPECT_EQ(f->GetCards().sprueDraftAngle->GetValue(), "0.0");
}

TEST(EditToolbarsOnTheMainWindow, TitlesStatesAndVisibilityFollowTheCanvas) {
    FramePtr f(new MainFrame(Box140()));
    GLCanvas& c = *f->GetCanvas();
    VentEditToolbar& path = *f->GetPathEditToolbar();
    SprueEditToolbar& sprue = *f->GetSprueEditToolbar();
    EXPECT_FALSE(path.IsShown());
    EXPECT_FALSE(sprue.IsShown());
    RunnerFeature runner;
    runner.path = NodePath({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    c.runners.push_back(runner);
    GateFeature gate;
    gate.subPath = NodePath({{0, 0, 5}, {5, 0, 5}, {9, 0, 5}});
    c.gates.push_back(gate);
    c.vents.emplace_back();  // a straight path

    struct Case {
        ToolMode mode;
        const char* title;
        const char* empty;
    };
    for (const Case& k : {Case{ToolMode::EditVentPath, "EDIT VENT PATH", "Select a vent path"},
                          Case{ToolMode::EditRunnerPath, "EDIT RUNNER PATH", "Select a runner"},
                          Case{ToolMode::EditSubRunnerPath, "EDIT SUB-RUNNER PATH", "Select a gate"}}) {
        c.SetMode(k.mode);
        EXPECT_TRUE(path.IsShown());
        EXPECT_FALSE(sprue.IsShown());
        EXPECT_EQ(path.title, k.title);
        EXPECT_EQ(path.emptyText, k.empty);
        EXPECT_FALSE(path.hasPath);
    }
    c.SetMode(ToolMode::Select);
    EXPECT_FALSE(path.IsShown());

    // A runner with a selected inner node: three nodes, node selected, Place... available.
    c.SetMode(ToolMode::EditRunnerPath);
    c.editedIndex = 0;
    c.selectedRunnerNode = 1;
    f->UpdatePathEditToolbar();
    EXPECT_TRUE(path.hasPath && path.complexPath);
    EXPECT_EQ(path.nodeCount, 3);
    EXPECT_TRUE(path.nodeSelected);
    EXPECT_TRUE(PathButtonEnabled(path.State(), PathToolbarButton::Place));
    // The tool already in force keeps the node; another clears it and reaches the toolbar.
    path.onToolChosen(PathEditTool::Move);
    EXPECT_EQ(c.selectedRunnerNode, 1);
    path.onToolChosen(PathEditTool::RemoveNode);
    EXPECT_EQ(c.pathEditTool, PathEditTool::RemoveNode);
    EXPECT_EQ(c.selectedRunnerNode, -1);
    EXPECT_EQ(path.activeTool, PathEditTool::RemoveNode);
    EXPECT_FALSE(path.nodeSelected);
    // Smooth on: the runner's path and the toolbar; twice the same changes nothing more.
    f->SetMouldGenerationState(UpToDate);
    path.onSmoothToggled(true);
    EXPECT_TRUE(c.runners[0].path.smooth);
    EXPECT_TRUE(path.smooth);
    EXPECT_EQ(f->GetMouldGenerationState(), Stale);
    EXPECT_NE(c.runners[0].path.nodes[1].handleOut, glm::vec3(0.0f));  // tangents made
    path.onSmoothToggled(false);
    EXPECT_FALSE(c.runners[0].path.smooth);

    // Sub-runner paths never report a selected node.
    c.SetMode(ToolMode::EditSubRunnerPath);
    c.editedIndex = 0;
    c.selectedSubRunnerNode = 1;
    f->UpdatePathEditToolbar();
    EXPECT_TRUE(path.hasPath);
    EXPECT_EQ(path.nodeCount, 3);
    EXPECT_FALSE(path.nodeSelected);
    path.onSmoothToggled(true);
    EXPECT_TRUE(c.gates[0].subPath.smooth);

    // A straight vent path: present, not a node path.
    c.SetMode(ToolMode::EditVentPath);
    c.editedIndex = 0;
    f->UpdatePathEditToolbar();
    EXPECT_TRUE(path.hasPath);
    EXPECT_FALSE(path.complexPath);
    path.onSmoothToggled(true);  // refused on a straight path
    EXPECT_FALSE(c.vents[0].path.smooth);

    // The sprue toolbar: radial point with a sprue moves; one point, nothing to pick.
    InjectionPoint radial;
    radial.type = 0;
    c.injectionPoints = {radial};
    c.activeInjectionPoint = radial;
    c.hasActiveInjectionPoint = true;
    c.sprue.hasPoint = true;
    c.SetMode(ToolMode::EditSprue);
    EXPECT_FALSE(path.IsShown());
    EXPECT_TRUE(sprue.IsShown());
    EXPECT_TRUE(sprue.moveEnabled);
    EXPECT_FALSE(sprue.selectEnabled);
    // Axial on the top plane moves only with "anywhere" top injection.
    InjectionPoint top;
    top.type = 1;
    top.topPlane = true;
    c.activeInjectionPoint = top;
    c.topInjection = TopInjectionMode::Anywhere;
    f->UpdateSprueEditToolbar();
    EXPECT_TRUE(sprue.moveEnabled);
    EXPECT_TRUE(sprue.selectEnabled);  // top injection on
    c.topInjection = TopInjectionMode::Off;
    f->UpdateSprueEditToolbar();
    EXPECT_FALSE(sprue.moveEnabled);
    sprue.onToolChosen(SprueEditTool::SelectInjectionPoint);
    EXPECT_EQ(c.sprueEditTool, SprueEditTool::SelectInjectionPoint);
    EXPECT_EQ(sprue.activeTool, SprueEditTool::SelectInjectionPoint);
    c.SetMode(ToolMode::Select);
    EXPECT_FALSE(sprue.IsShown());
}

TEST(EditToolbarsOnTheMainWindow, BothToolbarsShowOverTheCanvas) {
    FramePtr f(new MainFrame(Box140()));
    GLCanvas& c = *f->GetCanvas();
    f->SetPosition(wxPoint(0, 0));
    f->Show();
    Settle(600);
    RunnerFeature runner;
    runner.path = NodePath({{-40, 0, -20}, {0, 0, 30}, {40, 0, -10}});
    runner.point = {40, 0, -10};
    c.runners.push_back(runner);
    c.RebuildFeedSystem();
    c.SetMode(ToolMode::EditRunnerPath);
    c.editedIndex = 0;
    c.selectedRunnerNode = 1;
    f->UpdatePathEditToolbar();
    Settle(500);
    VentEditToolbar& path = *f->GetPathEditToolbar();
    ASSERT_TRUE(path.IsShown());
    // Placed over the canvas: centred, 12 px below its top.
    const wxRect canvasRect = c.GetScreenRect(), bar = path.GetScreenRect();
    EXPECT_TRUE(canvasRect.Contains(bar));
    EXPECT_EQ(bar.y - canvasRect.y, 12);
    EXPECT_LE(std::abs((bar.x + bar.width / 2) - (canvasRect.x + canvasRect.width / 2)), 1);
    SaveScreenArea(f->GetPreparePage()->GetScreenRect(),
                   std::string(PLENVOX_SCREENSHOT_DIR) + "/path-toolbar-over-canvas.png");
    // A pixel of the toolbar's own fill is on screen, above the GL drawable.
    const wxColour fill = ScreenColour(path.ClientToScreen(wxPoint(200, 8)));
    EXPECT_NEAR(fill.Red(), kThemePanelBg.Red(), 6);
    EXPECT_NEAR(fill.Green(), kThemePanelBg.Green(), 6);
    EXPECT_NEAR(fill.Blue(), kThemePanelBg.Blue(), 6);

    // Real clicks: "Place..." opens the dialog for the selected node, "Add Node" reaches
    // the canvas and comes back as the toolbar's active tool.
    auto click = [](wxWindow* w, const ToolbarRect& r) {
        wxUIActionSimulator sim;
        sim.MouseMove(w->ClientToScreen(wxPoint(r.x + r.width / 2, r.y + r.height / 2)));
        Settle(80);
        sim.MouseClick();
        Settle(200);
    };
    {
        ModalAnswerer answer;
        answer.code = wxID_CANCEL;
        click(&path, kPathToolbarButtons[3]);
        EXPECT_EQ(answer.titles, (std::vector<std::string>{"Precision Place"}));
    }
    click(&path, kPathToolbarButtons[1]);
    EXPECT_EQ(c.pathEditTool, PathEditTool::AddNode);
    EXPECT_EQ(path.activeTool, PathEditTool::AddNode);
    EXPECT_EQ(c.selectedRunnerNode, -1);

    c.injectionPoints.resize(2);
    c.activeInjectionPoint = InjectionPoint{};
    c.hasActiveInjectionPoint = true;
    c.sprue.hasPoint = true;
    c.SetMode(ToolMode::EditSprue);
    Settle(500);
    SprueEditToolbar& sprue = *f->GetSprueEditToolbar();
    ASSERT_TRUE(sprue.IsShown());
    EXPECT_FALSE(path.IsShown());
    EXPECT_TRUE(canvasRect.Contains(sprue.GetScreenRect()));
    SaveScreenArea(f->GetPreparePage()->GetScreenRect(),
                   std::string(PLENVOX_SCREENSHOT_DIR) + "/sprue-toolbar-over-canvas.png");
    click(&sprue, kSprueToolbarButtons[1]);
    EXPECT_EQ(c.sprueEditTool, SprueEditTool::SelectInjectionPoint);
    EXPECT_EQ(sprue.activeTool, SprueEditTool::SelectInjectionPoint);
    const wxColour sfill = ScreenColour(sprue.ClientToScreen(wxPoint(135, 8)));
    EXPECT_NEAR(sfill.Red(), kThemePanelBg.Red(), 6);
    EXPECT_NEAR(sfill.Blue(), kThemePanelBg.Blue(), 6);
}

TEST(ModelTools, ARealClickOnTheMoveTileOpensTheDialogOverTheMainWindow) {
    FramePtr f(new MainFrame(Box140()));
    GLCanvas& c = *f->GetCanvas();
    f->SetPosition(wxPoint(0, 0));
    f->Show();
    Settle(600);
    c.objects = {BodyAt({10, 0, 0})};
    c.selection = {0};
    wxWindow* tile = f->FindWindow(6105);
    ASSERT_NE(tile, nullptr);
    ModalAnswerer answer;
    answer.waitTicks = 15;
    answer.fill = [&](wxDialog& d) {
        auto& t = dynamic_cast<TranslateDialog&>(d);
        SetText(t.fieldY, "2.5");
        d.Update();
        wxTheApp->Yield(true);
        SaveScreenArea(f->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/move-dialog-over-main-window.png");
    };
    wxUIActionSimulator sim;
    const wxRect r = tile->GetScreenRect();
    sim.MouseMove(r.x + 6, r.y + r.height / 2);
    Settle(100);
    sim.MouseClick();
    Settle(300);
    EXPECT_EQ(answer.titles, (std::vector<std::string>{"Translate Object"}));
    EXPECT_EQ(c.objects[0].position, glm::vec3(10, 2.5f, 0));
    // The tile does not stay lit: the dialog was the whole tool.
    EXPECT_TRUE(Lit(*f).empty());
    EXPECT_EQ(Mode(*f), 0);
}
