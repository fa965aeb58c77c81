// A fixture made at start-up with the editor, picked at the next start and loaded from
// the remembered file at the one after: the whole authoring path through the program's
// own windows.
#include "app/MainFrame.h"
#include "app/MyApp.h"

#include <filesystem>

#include <glm/vec4.hpp>
#include <wx/app.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "app/tests/AppTestSupport.h"
#include "documents/FixtureFile.h"
#include "documents/Settings.h"
#include "documents/tests/TempSettingsFolder.h"
#include "fixture/FixtureAuthoring.h"
#include "fixture/gui/CreateFixtureDialog.h"
#include "fixture/gui/FixtureCanvas.h"
#include "fixture/gui/FixtureEditor.h"
#include "fixture/gui/FixturePrompts.h"
#include "fixture/gui/InjectionPointDialog.h"
#include "fixture/gui/StartupDialog.h"
#include "geometry/SolidShapes.h"
#include "scene/StepExport.h"
#include "ui/TransformDialogs.h"
#include "viewport/GLCanvas.h"
#include "fixture/gui/tests/FixtureGuiSupport.h"

namespace {

class FixtureEndToEnd : public TempSettingsFolder {
protected:
    // Runs after the test body has returned, when the locals that its prompt hooks captured by
    // reference are gone. The hooks must be replaced here, or a later dialog would call into dead
    // variables.
    void TearDown() override {
        FixtureWindowPrompts().runModal = [](wxDialog&) { return int(wxID_CANCEL); };
        FixtureWindowPrompts().saveFile = nullptr;
        OverrideFixturesFolder({});
        TempSettingsFolder::TearDown();
    }
    // Writes a box with the given opposite corners as a STEP file and returns its path. A failed
    // write is only recorded, because a function that returns a value cannot use the ASSERT
    // macros.
    std::string StepBox(const std::string& name, const glm::vec3& lo, const glm::vec3& hi) {
        const std::string file = SettingsFolder() + "/" + name;
        std::string message;
        EXPECT_TRUE(WriteStepFile(MakeBoxShape(lo, hi), file, message)) << message;
        return file;
    }
};

// Delivers a button event straight to the window's handler, without a mouse. The call is
// synchronous: it returns once the handler has finished, including any dialog the handler ran.
void Press(wxWindow* window, int id) {
    wxCommandEvent e(wxEVT_BUTTON, id);
    e.SetEventObject(window);
    window->GetEventHandler()->ProcessEvent(e);
}

// Projects a world point to a client pixel of the canvas, for a real mouse click. The point must
// lie in front of the camera. On a 640 x 360 canvas a projected (0, 0.5) becomes (320, 90); y is
// flipped because pixel rows count downwards.
wxPoint PixelOf(FixtureCanvas* c, const glm::vec3& p) {
    const wxSize s = c->GetClientSize();
    // A copy, so that setting the aspect ratio here leaves the canvas's own camera alone.
    Camera cam = c->camera;
    cam.SetAspect(float(s.x) / float(s.y));
    glm::vec4 q = cam.GetProjectionMatrix() * cam.GetViewMatrix() * glm::vec4(p, 1.0f);
    q /= q.w;
    return {int((q.x + 1) * 0.5f * s.x), int((1 - q.y) * 0.5f * s.y)};
}

// World box of a scene body.
void WorldBounds(const SceneObject& body, glm::vec3& lo, glm::vec3& hi) {
    const glm::mat4 m = body.GetModelMatrix();
    // Starts inside out so that the first vertex sets both corners; a body without vertices leaves
    // the box inverted.
    lo = glm::vec3(1e30f);
    hi = glm::vec3(-1e30f);
    for (size_t i = 0; i + 2 < body.positions.size(); i += 3) {
        // Every vertex is transformed, not just the corners of a local box, so the result stays
        // tight for a turned body.
        const glm::vec3 w(m * glm::vec4(body.positions[i], body.positions[i + 1], body.positions[i + 2], 1.0f));
        lo = glm::min(lo, w);
        hi = glm::max(hi, w);
    }
}

}  // namespace

// Each of the three starts installs its own modal hook before opening a main window, and the file
// saved in the first is what the later two depend on.
TEST_F(FixtureEndToEnd, CreatePickAndReopen) {
    // Half A spans z -30 to 30 and half B lies off centre at z -60 to -40. B can therefore be
    // clicked clear of A, and a turn about Y moves its bounds visibly.
    const std::string a = StepBox("top.step", {-40, 0, -30}, {40, 20, 30});
    const std::string b = StepBox("bottom.step", {-60, -20, -60}, {-20, 0, -40});
    const std::string fixtures = SettingsFolder() + "/fixtures";
    std::filesystem::create_directories(fixtures);
    OverrideFixturesFolder(fixtures);
    const std::string saved = fixtures + "/Bracket.fixture";
    FixtureWindowPrompts().saveFile = [&](wxWindow*, const wxString&, const wxString& folder, const wxString& name,
                                          const wxString&) -> std::optional<std::string> {
        EXPECT_EQ(folder.utf8_string(), fixtures);
        EXPECT_EQ(name, "Bracket.fixture");
        return saved;
    };

    // First start: no fixture; the picker opens, "New Fixture...", the editor.
    bool editorSaved = false;
    // One hook answers every dialog of this start and is entered again while the picker is still
    // open, since the presses made inside the picker's answer open further dialogs. The order of
    // the branches does not matter, as each tests for its own type.
    FixtureWindowPrompts().runModal = [&](wxDialog& d) -> int {
        if (auto* picker = dynamic_cast<StartupDialog*>(&d)) {
            return RunModalAnswered(d, [&, picker]() -> int {
                SaveShot(picker->GetScreenRect(), "e2e-startup-picker.png");
                Press(picker, 6300);
                FixtureEditor* editor = nullptr;
                for (wxWindow* w : wxTopLevelWindows)
                    if (auto* e = dynamic_cast<FixtureEditor*>(w)) editor = e;
                // The editor has to exist as soon as the press returns. ASSERT cannot be used in a
                // lambda that returns int, so the check is followed by an explicit way out.
                EXPECT_NE(editor, nullptr);
                if (!editor) return wxID_CANCEL;
                editor->Move(0, 0);
                Settle(400);
                // Select half B with a real click, then turn it a quarter about Y.
                FixtureCanvas* c = editor->canvas;
                wxUIActionSimulator sim;
                // The middle of half B's top face: x is halfway between -60 and -20, z halfway
                // between -60 and -40, and y is 0.
                const wxPoint s = c->ClientToScreen(PixelOf(c, {-40, 0, -50}));
                sim.MouseMove(s.x, s.y);
                Settle(80);
                sim.MouseClick();
                Settle(200);
                EXPECT_EQ(c->selection, 2);
                // Must follow the click, because the turn applies to the selected half. The rotate
                // dialog that this opens is answered further down with 90 in Y.
                wxMouseEvent up(wxEVT_LEFT_UP);
                up.SetEventObject(editor->toolButtons[kRotateToolId]);
                editor->toolButtons[kRotateToolId]->GetEventHandler()->ProcessEvent(up);
                Press(editor, kAddInjectionPointId);
                wxChoice* sprue = editor->Card(FeatureCard::Sprue).type;
                // SetSelection does not send an event by itself, so the choice event is built and
                // sent by hand to make the editor take up the new type.
                sprue->SetSelection(1);
                wxCommandEvent choice(wxEVT_CHOICE, sprue->GetId());
                choice.SetEventObject(sprue);
                sprue->GetEventHandler()->ProcessEvent(choice);
                Settle(300);
                SaveShot(editor->GetScreenRect(), "e2e-fixture-editor.png");
                Press(editor, kSaveFixtureId);
                editorSaved = editor->IsClosed();
                // The picker is cancelled although a fixture was saved, which is why no last
                // fixture is remembered after this start.
                return wxID_CANCEL;
            }, 500);
        }
        if (auto* create = dynamic_cast<CreateFixtureDialog*>(&d)) {
            return RunModalAnswered(d, [&, create]() -> int {
                create->nameField->SetValue("Bracket");
                create->halfAField->SetValue(wxString::FromUTF8(a));
                create->halfBField->SetValue(wxString::FromUTF8(b));
                Settle(100);
                SaveShot(create->GetScreenRect(), "e2e-create-fixture.png");
                Press(create, 6402);
                return wxID_NONE;
            });
        }
        if (auto* rotate = dynamic_cast<RotateDialog*>(&d)) {
            // No modal loop runs for this dialog: the field is filled and the returned id stands
            // for the user's answer.
            rotate->fieldY->SetValue("90");
            return wxID_OK;
        }
        if (auto* point = dynamic_cast<InjectionPointDialog*>(&d)) {
            point->LabelField()->SetValue("Sprue");
            point->YField()->SetValue("20");
            return wxID_OK;
        }
        // An unexpected dialog is cancelled, so it cannot block the test waiting for a user.
        return wxID_CANCEL;
    };
    MainFrame* first = OpenMainWindow();
    wxTheApp->ProcessPendingEvents();
    Settle(200);
    EXPECT_EQ(first->StartupPromptCount(), 1);
    EXPECT_TRUE(editorSaved);
    EXPECT_TRUE(first->GetFixture().modelA.empty()) << "the editor does not change the fixture in force";
    EXPECT_TRUE(GetLastFixture().empty());
    // wxWidgets deletes a top-level window later, from its event loop, so the pause lets this one
    // go before the next start.
    first->Destroy();
    Settle(100);
    FixtureDefinition written;
    std::string error;
    // Fatal on purpose: without a readable file the two later starts would have nothing to pick or
    // load.
    ASSERT_TRUE(LoadFixtureFile(saved, written, error)) << error;
    EXPECT_EQ(written.halfB.rotation_y, 90.0);
    EXPECT_EQ(written.sprue.type, "Cylinder");
    ASSERT_EQ(written.injectionPoints.size(), 1u);

    // Second start: the new fixture is in the picker; a double-click takes it.
    FixtureWindowPrompts().runModal = [&](wxDialog& d) -> int {
        auto* picker = dynamic_cast<StartupDialog*>(&d);
        if (!picker) return wxID_CANCEL;
        return RunModalAnswered(d, [picker]() -> int {
            int row = -1;
            for (int i = 0; i < picker->fixtureList->GetItemCount(); ++i)
                if (picker->fixtureList->GetItemText(i) == "Bracket") row = i;
            // Fails when the name was not found, as row is then still -1, and also expects at
            // least two other rows ahead of the new fixture.
            EXPECT_GE(row, 2);
            wxListEvent e(wxEVT_LIST_ITEM_ACTIVATED, picker->fixtureList->GetId());
            // The handler learns from the event which row was double-clicked, so the index has to
            // be filled in by hand.
            e.m_itemIndex = row;
            e.SetEventObject(picker->fixtureList);
            picker->fixtureList->GetEventHandler()->ProcessEvent(e);
            return wxID_NONE;
        });
    };
    MainFrame* second = OpenMainWindow();
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(GetLastFixture(), saved);
    EXPECT_EQ(second->GetCanvas()->fixtures.size(), 2u);
    second->Destroy();
    Settle(100);

    // Third start: loaded from the remembered file, no picker.
    FixtureWindowPrompts().runModal = [](wxDialog&) { return int(wxID_CANCEL); };
    MainFrame* third = OpenMainWindow();
    wxTheApp->ProcessPendingEvents();
    third->SetSize(1280, 800);
    third->Move(0, 0);
    Settle(800);
    EXPECT_EQ(third->StartupPromptCount(), 0);
    // Fatal because both bodies are indexed below: 0 is half A, which was not turned, and 1 is
    // half B.
    ASSERT_EQ(third->GetCanvas()->fixtures.size(), 2u);
    glm::vec3 lo, hi;
    WorldBounds(third->GetCanvas()->fixtures[0], lo, hi);
    EXPECT_NEAR(lo.x, -40, 1e-3);
    EXPECT_NEAR(hi.y, 20, 1e-3);
    // Half B turned 90 degrees about Y: x' = z, z' = -x.
    WorldBounds(third->GetCanvas()->fixtures[1], lo, hi);
    // Half B had x -60 to -20 and z -60 to -40, so x' runs from -60 to -40 and z' from 20 to 60.
    // The lower x would be -60 without the turn too; the upper x and both z values are what prove
    // it.
    EXPECT_NEAR(lo.x, -60, 1e-3);
    EXPECT_NEAR(hi.x, -40, 1e-3);
    EXPECT_NEAR(lo.z, 20, 1e-3);
    EXPECT_NEAR(hi.z, 60, 1e-3);
    EXPECT_NEAR(lo.y, -20, 1e-3);
    SaveShot(third->GetScreenRect(), "e2e-main-window-with-fixture.png");
    third->Destroy();
    Settle(100);
}
