// The insert editor on a real main window: opened and turned by clicks in insert
// editing mode, closed when its insert goes, its fields, keys and Reset, and the
// "Import Insert" step of the main window.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <glm/vec4.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/spinctrl.h>
#include <wx/uiaction.h>

#include "app/InsertEditor.h"
#include "app/tests/ShellTestSupport.h"
#include "geometry/Mesh.h"
#include "scene/MeshExport.h"
#include "ui/OwnerDrawnButtons.h"
#include "viewport/GLCanvas.h"
#include "ui/tests/ScreenCapture.h"  // last: X11 names

using namespace shelltest;

namespace {

// Writes the box as a binary STL and returns its path. It returns a value, so a failed write can
// only be recorded with EXPECT: the test is marked as failed but runs on with the path.
std::string WriteBox(const TempFolder& dir, const std::string& name, glm::vec3 lo, glm::vec3 hi) {
    const std::string path = dir.File(name);
    EXPECT_TRUE(WriteBinaryStl(path, MakeBoxMesh(lo, hi)));
    return path;
}

// Reads the place from worldMatrix, which is only as fresh as the last UpdateInsertPose. The pin's
// box runs from -3 to 3 on each axis, so its origin is also its middle, the point a click should
// hit.
glm::vec3 WorldOrigin(const SceneInsert& insert) { return glm::vec3(insert.worldMatrix * glm::vec4(0, 0, 0, 1)); }

// Two 24 x 20 x 24 mm parts at x = -40 and x = 40, each with a 6 mm pin standing on
// it (insert ids 0 and 1), seen from behind and above.
struct InsertScene {
    // Members are destroyed in reverse order: the frame goes first, then the script its prompts
    // were made from, and the folder with the STL files last.
    TempFolder dir;
    PromptScript script;
    FramePtr frame;
    // Borrowed from the frame and dangling once the frame is gone.
    GLCanvas* canvas = nullptr;
    std::string pin;
    // Starts outside the canvas, so the first click is at least 200 pixels away from it and needs
    // no double-click wait.
    wxPoint lastClick{-100, -100};

    InsertScene() {
        frame = MakeFrame(FixtureDefinition(), script.Make());
        frame->SetSize(wxRect(0, 0, 1200, 800));
        frame->Show();
        frame->Raise();
        canvas = frame->GetCanvas();
        const std::string part = WriteBox(dir, "part.stl", {-12, -10, -12}, {12, 10, 12});
        pin = WriteBox(dir, "pin.stl", {-3, -3, -3}, {3, 3, 3});
        canvas->ImportModel(part, false);
        canvas->ImportModel(part, false);
        EXPECT_EQ(canvas->objects.size(), 2u);
        canvas->objects[0].position = {-40, 0, 0};
        canvas->objects[1].position = {40, 0, 0};
        // Part index and insert id coincide here because the imports run in this order. The offset
        // of 14 puts the 6 mm pin at y 11 to 17, over the part's top at y = 10. Writing
        // localOffset alone moves nothing; UpdateInsertPose carries it into worldMatrix.
        for (int32_t host : {0, 1}) {
            EXPECT_TRUE(canvas->ImportInsert(host, pin));
            SceneInsert& insert = canvas->inserts.back();
            insert.localOffset = {0, 14, 0};
            canvas->UpdateInsertPose(insert);
        }
        canvas->camera.target = {0, 0, 0};
        canvas->camera.distance = 260;
        canvas->camera.yawDeg = 90;
        canvas->camera.pitchDeg = -50;
        canvas->Refresh();
        Settle(300);
        // Set last, after the imports and the redraw, so that a Stale seen later comes from the
        // test's own edit.
        frame->SetMouldGenerationState(UpToDate);
    }

    // Projects a world point to a client pixel with a copy of the camera, so setting the aspect
    // leaves the canvas's own camera alone. Dividing by w gives -1..1, and y is flipped because
    // window rows count downwards: x = y = 0.5 on an 800 x 600 canvas lands at (600, 150). The
    // point must lie in front of the camera, as w is not checked.
    wxPoint At(const glm::vec3& p) const {
        const wxSize size = canvas->GetClientSize();
        Camera cam = canvas->camera;
        cam.SetAspect(static_cast<float>(size.x) / static_cast<float>(size.y));
        const glm::vec4 clip = cam.GetProjectionMatrix() * cam.GetViewMatrix() * glm::vec4(p, 1.0f);
        return {static_cast<int>(std::lround((clip.x / clip.w * 0.5f + 0.5f) * size.x)),
                static_cast<int>(std::lround((1.0f - (clip.y / clip.w * 0.5f + 0.5f)) * size.y))};
    }
    /// A click on the middle of the pin on part `host`.
    void ClickPin(int host, ToolMode mode) {
        // Goes by host and takes the first match. Without a match nothing is clicked and the test
        // is marked as failed.
        for (const SceneInsert& i : canvas->inserts)
            if (i.parentIndex == host) return ClickInsert(i, mode);
        ADD_FAILURE() << "no insert on part " << host;
    }
    void ClickInsert(const SceneInsert& insert, ToolMode mode) { Click(At(WorldOrigin(insert)), mode); }
    // Clicks with the system pointer, so the event takes the same way as a user's click and the
    // canvas has to be on screen with nothing over the spot. Nearness to the last click is |dx| +
    // |dy|: 5 + 6 = 11 waits 450 ms, 6 + 6 = 12 does not.
    void Click(const wxPoint& client, ToolMode mode) {
        // The user keeps the editor clear of the part being clicked.
        if (Editor()) Editor()->Move(0, 0);
        canvas->SetMode(mode);
        Settle(50);
        // Two clicks close together in place and time would make a double click.
        if (std::abs(client.x - lastClick.x) + std::abs(client.y - lastClick.y) < 12) wxMilliSleep(450);
        lastClick = client;
        wxUIActionSimulator sim;
        // The simulator takes screen coordinates, while At gives client ones.
        sim.MouseMove(canvas->ClientToScreen(client));
        Settle(60);
        sim.MouseClick();
        Settle(150);
    }
    // Asked anew each time, because the frame answers null once the editor has closed, whereas a
    // kept pointer would dangle.
    InsertEditDialog* Editor() const { return frame->GetInsertEditor(); }
    // Values in field order: offset x, y, z, then rotation x, y, z, then scale. Needs an open
    // editor, so callers assert that first.
    std::vector<double> Fields() const {
        std::vector<double> v;
        for (wxSpinCtrlDouble* f : Editor()->GetFields()) v.push_back(f->GetValue());
        return v;
    }
    // Searches by id, as places in the list shift when an insert is removed. A miss marks the test
    // as failed and falls back to the first insert, so the list must not be empty.
    SceneInsert& Insert(int32_t id) {
        for (SceneInsert& i : canvas->inserts)
            if (i.id == id) return i;
        ADD_FAILURE() << "no insert " << id;
        return canvas->inserts.front();
    }
    /// Puts the keyboard focus into a field of the editor.
    void Focus(wxWindow* field) {
        // Simulated keys go to whichever window holds the keyboard focus, so the dialog is raised
        // first and the wait lets the change of focus arrive.
        Editor()->Raise();
        field->SetFocus();
        Settle(150);
    }
};

// A destroyed top-level window can stay listed until the event loop deletes it, so windows already
// marked for deletion are left out. Each match adds 1 and any other window 0.
int OpenEditorWindows() {
    int n = 0;
    for (wxWindow* w : wxTopLevelWindows) n += dynamic_cast<InsertEditDialog*>(w) != nullptr && !w->IsBeingDeleted();
    return n;
}

// SetValue in code raises no event, so this sends the one a user's change would cause. It carries
// the value the field holds after its own limits, not the one asked for.
void SpinChanged(wxSpinCtrlDouble* field) {
    wxSpinDoubleEvent e(wxEVT_SPINCTRLDOUBLE, field->GetId());
    e.SetEventObject(field);
    e.SetValue(field->GetValue());
    field->ProcessWindowEvent(e);
}

}  // namespace

TEST(InsertEditor, OpensOnTheClickedInsertAndTurnsToTheNext) {
    InsertScene s;
    // The reference stays usable through this test because no insert is added or removed in it.
    SceneInsert& a = s.Insert(0);
    a.localOffset = {1.5f, 14.0f, -2.0f};
    a.localRotDeg = {0.0f, 30.0f, 0.0f};
    a.localScale = 0.5f;
    // Must come before the click, which aims at the world origin: this insert now stands at x =
    // -40 + 1.5 = -38.5.
    s.canvas->UpdateInsertPose(a);
    s.Insert(1).localRotDeg = {10.0f, 0.0f, -20.0f};
    s.canvas->UpdateInsertPose(s.Insert(1));

    s.ClickPin(0, ToolMode::EditInsert);
    InsertEditDialog* editor = s.Editor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->IsShown());
    EXPECT_EQ(editor->GetTitle(), "Edit Insert");
    EXPECT_EQ(editor->GetInsertId(), 0);
    // Exact comparison works because these values have no rounding error in float or double and
    // fit the digits of their fields.
    EXPECT_EQ(s.Fields(), (std::vector<double>{1.5, 14, -2, 0, 30, 0, 0.5}));
    EXPECT_TRUE(s.frame->IsInsertEditorOpen());
    EXPECT_EQ(s.frame->InsertEditorInsertId(), 0);

    // The seven fields: range, step and digits of their section.
    struct Range {
        double min, max, increment;
        unsigned digits;
    };
    // Rotation allows 100 full turns either way (36000 / 360), and scale starts above zero, so an
    // insert can't be flattened or mirrored from here.
    const Range position{-100000, 100000, 0.5, 3}, rotation{-36000, 36000, 1, 2}, scale{0.001, 1000, 0.05, 3};
    const Range expected[7] = {position, position, position, rotation, rotation, rotation, scale};
    for (int i = 0; i < 7; ++i) {
        const wxSpinCtrlDouble* f = editor->GetFields()[size_t(i)];
        EXPECT_DOUBLE_EQ(f->GetMin(), expected[i].min) << i;
        EXPECT_DOUBLE_EQ(f->GetMax(), expected[i].max) << i;
        EXPECT_DOUBLE_EQ(f->GetIncrement(), expected[i].increment) << i;
        EXPECT_EQ(f->GetDigits(), expected[i].digits) << i;
    }

    s.ClickPin(1, ToolMode::EditInsert);
    EXPECT_EQ(s.Editor(), editor) << "the same dialog, turned to B";
    EXPECT_EQ(editor->GetInsertId(), 1);
    EXPECT_EQ(s.Fields(), (std::vector<double>{0, 14, 0, 10, 0, -20, 1}));
    EXPECT_EQ(OpenEditorWindows(), 1);

    // Loading the fields wrote nothing back: poses as they were, the mould still up to date.
    EXPECT_EQ(a.localOffset, glm::vec3(1.5f, 14.0f, -2.0f));
    EXPECT_EQ(a.localRotDeg, glm::vec3(0.0f, 30.0f, 0.0f));
    EXPECT_EQ(a.localScale, 0.5f);
    // Both calls run while the insert still exists, so they have to leave the editor open and
    // write nothing back.
    s.frame->RefreshInsertEditor();
    s.canvas->CloseInsertEditDialogIfStale();
    EXPECT_EQ(s.Insert(1).localRotDeg, glm::vec3(10.0f, 0.0f, -20.0f));
    EXPECT_EQ(s.frame->GetMouldGenerationState(), UpToDate);

    // A spin change is applied at once and moves the insert on its host.
    editor->GetFields()[0]->SetValue(5.0);
    SpinChanged(editor->GetFields()[0]);
    EXPECT_EQ(s.Insert(1).localOffset, glm::vec3(5, 14, 0));
    // The host stands at x = 40, so an offset of 5 gives 45. The insert's own rotation of (10, 0,
    // -20) turns it about its origin and does not swing the offset, hence y stays 14.
    const glm::vec3 world = WorldOrigin(s.Insert(1));
    EXPECT_NEAR(world.x, 45.0f, 1e-4f);
    EXPECT_NEAR(world.y, 14.0f, 1e-4f);
    EXPECT_EQ(s.frame->GetMouldGenerationState(), Stale) << "an edit like any other";
}

TEST(InsertEditor, ClosesWhenItsInsertGoesAndALaterClickOpensANewOne) {
    struct Case {
        const char* how;
        std::function<void(InsertScene&)> remove;
    };
    const Case cases[] = {
        {"remove mode", [](InsertScene& s) { s.ClickPin(0, ToolMode::RemoveInsert); }},
        {"Delete key on the host",
         [](InsertScene& s) {
             s.canvas->SetMode(ToolMode::Select);
             // The selection names the part, not the insert: the insert goes as a consequence of
             // its host being deleted.
             s.canvas->selection = {0};
             // Sent straight to the canvas, so unlike a simulated key it needs no keyboard focus.
             wxKeyEvent key(wxEVT_KEY_DOWN);
             key.m_keyCode = WXK_DELETE;
             key.SetEventObject(s.canvas);
             s.canvas->ProcessWindowEvent(key);
         }},
        {"Clear all on the Inserts card",
         [](InsertScene& s) {
             wxWindow* clear = s.frame->FindWindow(6132);
             // An ASSERT inside the lambda leaves the lambda alone; the checks after c.remove(s)
             // still run.
             ASSERT_NE(clear, nullptr);
             ASSERT_TRUE(clear->IsEnabled());
             SendButtonClickEvent(clear);
             EXPECT_TRUE(s.canvas->inserts.empty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // A fresh window for each case, since each one removes inserts or a part.
        InsertScene s;
        s.ClickPin(0, ToolMode::EditInsert);
        ASSERT_NE(s.Editor(), nullptr);
        ASSERT_EQ(s.Editor()->GetInsertId(), 0);
        c.remove(s);
        EXPECT_EQ(s.Editor(), nullptr);
        EXPECT_FALSE(s.frame->IsInsertEditorOpen());
        // -1 stands for no insert, as 0 is a valid id.
        EXPECT_EQ(s.frame->InsertEditorInsertId(), -1);
        // The frame's reference is already cleared above; the wait is for the dialog window
        // itself, whose deletion may come later.
        Settle(100);
        EXPECT_EQ(OpenEditorWindows(), 0);

        // Insert 1 stays on its part unless "Clear all" took it too.
        if (s.canvas->inserts.empty()) {
            // Part 1 exists here because "Clear all" takes inserts and leaves the parts. After the
            // Delete key there is one part left, but then insert 1 remains and this branch is
            // skipped.
            ASSERT_TRUE(s.canvas->ImportInsert(1, s.pin));
            s.canvas->inserts.back().localOffset = {0, 14, 0};
            s.canvas->UpdateInsertPose(s.canvas->inserts.back());
        }
        ASSERT_EQ(s.canvas->inserts.size(), 1u);
        const SceneInsert& other = s.canvas->inserts.back();
        s.canvas->Refresh();
        Settle(100);
        s.ClickInsert(other, ToolMode::EditInsert);
        ASSERT_NE(s.Editor(), nullptr) << "a new editor";
        // Compared with the insert's own id and not with 1, because a newly imported insert need
        // not get the old number.
        EXPECT_EQ(s.Editor()->GetInsertId(), other.id);
        EXPECT_TRUE(s.Editor()->IsShown());
        EXPECT_EQ(OpenEditorWindows(), 1);
    }
}

TEST(InsertEditor, RemovingAnotherInsertKeepsItOnItsOwn) {
    InsertScene s;
    s.ClickPin(1, ToolMode::EditInsert);
    ASSERT_NE(s.Editor(), nullptr);
    s.ClickPin(0, ToolMode::RemoveInsert);
    ASSERT_EQ(s.canvas->inserts.size(), 1u);
    ASSERT_NE(s.Editor(), nullptr);
    EXPECT_EQ(s.Editor()->GetInsertId(), 1) << "by id, though its place in the list moved";
    // Its changes still reach insert 1, now first in the list.
    s.Editor()->GetFields()[2]->SetValue(-4.0);
    // Writes the fields without a spin event. Field 2 is the z offset, so x = 0 and y = 14 come
    // back unchanged.
    s.Editor()->ApplyToInsert();
    EXPECT_EQ(s.canvas->inserts[0].localOffset, glm::vec3(0, 14, -4));
}

TEST(InsertEditor, AnUndoThatTakesItsInsertAwayClosesIt) {
    InsertScene s;
    Settle(600);  // the first idle snapshot is the baseline
    ASSERT_TRUE(s.canvas->ImportInsert(0, s.pin));
    const int32_t added = s.canvas->inserts.back().id;
    // Gives the import a snapshot of its own, so that one undo takes back this insert and leaves
    // the two of the scene.
    Settle(600);
    s.frame->ShowInsertEditor(added);
    ASSERT_NE(s.Editor(), nullptr);
    // Turning to insert 0 and back has to reuse the one dialog, which the window count confirms.
    s.frame->ShowInsertEditor(0);
    s.frame->ShowInsertEditor(added);
    EXPECT_EQ(OpenEditorWindows(), 1);
    Command(*s.frame, kIdUndo);
    EXPECT_EQ(s.canvas->inserts.size(), 2u);
    EXPECT_EQ(s.Editor(), nullptr);
    // Redo brings it back; editing insert 0 survives the next undo.
    Command(*s.frame, kIdRedo);
    ASSERT_EQ(s.canvas->inserts.size(), 3u);
    s.frame->ShowInsertEditor(0);
    Command(*s.frame, kIdUndo);
    EXPECT_EQ(s.canvas->inserts.size(), 2u);
    // The undo changes the list of inserts, but id 0 is in it before and after, so the editor has
    // no reason to close.
    ASSERT_NE(s.Editor(), nullptr);
    EXPECT_EQ(s.Editor()->GetInsertId(), 0);
}

TEST(InsertEditor, ResetPutsTheInsertAtItsHostsOriginUnturnedAtScaleOne) {
    InsertScene s;
    SceneInsert& a = s.Insert(0);
    a.localRotDeg = {45, 0, 90};
    a.localScale = 3;
    s.canvas->UpdateInsertPose(a);
    s.ClickPin(0, ToolMode::EditInsert);
    ASSERT_NE(s.Editor(), nullptr);
    // One click has to change three things together: the fields, the stored pose and the world
    // matrix. The checks below take them in that order.
    SendButtonClickEvent(s.Editor()->GetResetButton());
    EXPECT_EQ(s.Fields(), (std::vector<double>{0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(a.localOffset, glm::vec3(0));
    EXPECT_EQ(a.localRotDeg, glm::vec3(0));
    EXPECT_EQ(a.localScale, 1.0f);
    // Moved at once: its world frame is the host's (-40, 0, 0), unturned.
    const glm::vec3 origin = WorldOrigin(a);
    EXPECT_NEAR(origin.x, -40.0f, 1e-5f);
    EXPECT_NEAR(origin.y, 0.0f, 1e-5f);
    EXPECT_NEAR(origin.z, 0.0f, 1e-5f);
    // The image of (1, 0, 0) less the origin is the insert's x axis in the world. The old scale of
    // 3 would make it three long, and the old turn of 90 degrees would take it off the x axis.
    const glm::vec3 unitX = glm::vec3(a.worldMatrix * glm::vec4(1, 0, 0, 1)) - origin;
    EXPECT_NEAR(unitX.x, 1.0f, 1e-5f);
    EXPECT_NEAR(unitX.y, 0.0f, 1e-5f);
    EXPECT_EQ(s.frame->GetMouldGenerationState(), Stale);
}

TEST(InsertEditor, ScaleFieldStopsAtItsMinimum) {
    InsertScene s;
    s.ClickPin(0, ToolMode::EditInsert);
    ASSERT_NE(s.Editor(), nullptr);
    wxSpinCtrlDouble* scale = s.Editor()->GetFields()[6];
    // The limit itself, a value below it, zero and a negative one all end at 0.001. The insert
    // stores a float, hence the looser comparison for it.
    for (const double typed : {0.001, 0.0005, 0.0, -2.0}) {
        scale->SetValue(typed);
        SpinChanged(scale);
        EXPECT_DOUBLE_EQ(scale->GetValue(), 0.001) << typed;
        EXPECT_FLOAT_EQ(s.Insert(0).localScale, 0.001f) << typed;
    }
    // Shows that the field still takes ordinary values after being held at its limit.
    scale->SetValue(2.5);
    SpinChanged(scale);
    EXPECT_FLOAT_EQ(s.Insert(0).localScale, 2.5f);
}

TEST(InsertEditor, EnterAppliesTheTypedTextOfTheFocusedField) {
    InsertScene s;
    s.ClickPin(0, ToolMode::EditInsert);
    ASSERT_NE(s.Editor(), nullptr);
    wxSpinCtrlDouble* y = s.Editor()->GetFields()[1];
    s.Focus(y);
    // Stops here if the focus is elsewhere, since the keys below would go to another window.
    ASSERT_EQ(wxWindow::FindFocus(), y);
    // The rows run in order on one field, so a refused text is expected to leave the result of the
    // row before: "-" keeps 12.5 and the empty text keeps -7. 250000 is a number but too large,
    // and ends at the field's maximum of 100000.
    struct Case {
        const char* typed;
        float stored;  // localOffset.y afterwards
    };
    // Text that is no number leaves the field and the insert as they were.
    const Case cases[] = {{"12.5", 12.5f}, {"-", 12.5f}, {"-7", -7.0f}, {"", -7.0f}, {"250000", 100000.0f}};
    wxUIActionSimulator sim;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Typed over the whole text, as a user replaces a value.
        sim.Char('a', wxMOD_CONTROL);
        sim.Char(WXK_BACK);
        sim.Text(c.typed);
        Settle(60);
        // GetTextValue shows the raw text, while GetValue gives a number; the two may differ until
        // Enter is pressed.
        ASSERT_EQ(y->GetTextValue(), wxString(c.typed)) << "typed, not yet taken";
        sim.Char(WXK_RETURN);
        Settle(100);
        ASSERT_NE(s.Editor(), nullptr) << "Enter does not close the editor";
        EXPECT_FLOAT_EQ(s.Insert(0).localOffset.y, c.stored);
        EXPECT_FLOAT_EQ(static_cast<float>(y->GetValue()), c.stored);
    }
    // Letters never get through GTK's number filter; on ports where they do, a
    // non-finite or non-numeric text is ignored too.
    for (const char* text : {"abc", "nan", "inf", "1e999", "1,5"}) {
        SCOPED_TRACE(text);
        // The filter is switched off just long enough to put the text in. "1e999" overflows a
        // double to infinity, and "1,5" must be refused whole and not read as 1.
        GtkSpinButton* spin = GTK_SPIN_BUTTON(y->GetHandle());
        gtk_spin_button_set_numeric(spin, FALSE);
        gtk_entry_set_text(GTK_ENTRY(spin), text);
        gtk_spin_button_set_numeric(spin, TRUE);
        ASSERT_EQ(y->GetTextValue(), wxString(text));
        // The keypad's Enter has a key code of its own, so this covers the second way to confirm.
        sim.Char(WXK_NUMPAD_ENTER);
        Settle(100);
        EXPECT_FLOAT_EQ(s.Insert(0).localOffset.y, 100000.0f);
        EXPECT_DOUBLE_EQ(y->GetValue(), 100000.0);
    }
    // The arrow keys still reach the field: one step up, applied.
    y->SetValue(1.0);
    // SetValue sent no event, so the insert still holds 100000 until this key: 1.0 plus the step
    // of 0.5 gives 1.5.
    sim.Char(WXK_UP);
    Settle(100);
    EXPECT_FLOAT_EQ(s.Insert(0).localOffset.y, 1.5f);
    // Tab too: the field takes its text as it loses the focus to the next one.
    sim.Char('a', wxMOD_CONTROL);
    // No Backspace this time: the typed digit replaces the selected text.
    sim.Text("3");
    sim.Char(WXK_TAB);
    Settle(100);
    EXPECT_EQ(wxWindow::FindFocus(), s.Editor()->GetFields()[2]);
    EXPECT_FLOAT_EQ(s.Insert(0).localOffset.y, 3.0f);
}

TEST(InsertEditor, EscapeCloseAndTheCloseBoxClearTheMainWindowsReference) {
    const std::vector<std::pair<const char*, std::function<void(InsertScene&)>>> ways = {
        {"Escape",
         [](InsertScene& s) {
             // With the focus in a field, Escape has to find its way from the child control to the
             // dialog.
             s.Focus(s.Editor()->GetFields()[3]);
             wxUIActionSimulator().Char(WXK_ESCAPE);
             Settle(150);
         }},
        {"Close button", [](InsertScene& s) { SendButtonClickEvent(s.Editor()->FindWindow(wxID_CLOSE)); }},
        {"close box", [](InsertScene& s) { s.Editor()->Close(); }},
    };
    for (const auto& [how, close] : ways) {
        SCOPED_TRACE(how);
        InsertScene s;
        s.ClickPin(0, ToolMode::EditInsert);
        ASSERT_NE(s.Editor(), nullptr);
        close(s);
        // Checked before any further wait: the frame must let go of the dialog at once, even if
        // the window is deleted later.
        EXPECT_EQ(s.Editor(), nullptr);
        Settle(100);
        EXPECT_EQ(OpenEditorWindows(), 0);
        EXPECT_EQ(s.Insert(0).localOffset, glm::vec3(0, 14, 0)) << "closing applies nothing";
    }
}

TEST(InsertEditor, GoesWithTheMainWindow) {
    auto s = std::make_unique<InsertScene>();
    s->ClickPin(0, ToolMode::EditInsert);
    ASSERT_NE(s->Editor(), nullptr);
    // Ends the main window while the scene lives on. From here s->canvas dangles, so the rest of
    // the test uses nothing but the window count.
    s->frame.reset();
    Settle(200);
    EXPECT_EQ(OpenEditorWindows(), 0);
    s.reset();
}

TEST(InsertEditor, ImportInsertAsksForAFileAttachesItAndReturnsToSelect) {
    InsertScene s;
    // A folder and name outside ASCII reach the canvas intact.
    const std::string named = WriteBox(s.dir, "Stift-\xc3\xa4\xc3\x9f.stl", {-1, -1, -1}, {1, 1, 1});
    // "before" and "after" are the mould's states around the import. An import turns UpToDate into
    // Stale, but NotGenerated stays, as there is no mould to be out of date.
    struct Case {
        const char* what;
        std::string file;  // empty: cancelled
        MouldGenerationState before, after;
        bool added;
    };
    const Case cases[] = {
        {"cancelled", "", UpToDate, UpToDate, false},
        {"missing file", s.dir.File("missing.stl"), UpToDate, UpToDate, false},
        {"UTF-8 name while up to date", named, UpToDate, Stale, true},
        {"not generated", s.pin, NotGenerated, NotGenerated, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Mode and toast are set as they stand while a body is being picked, so the checks for
        // Select and a hidden toast mean something even when the dialog is cancelled.
        s.canvas->SetMode(ToolMode::PlaceInsert);
        s.frame->GetToast()->ShowMessage("Select body to add insert to");
        s.frame->SetMouldGenerationState(c.before);
        // Cleared so that the count of 1 and seen[0] belong to this case.
        s.script.seen.clear();
        s.script.files = {c.file};
        // Taken anew in each case, since added inserts stay in the scene: the cases start with 2,
        // 2, 2 and 3.
        const size_t count = s.canvas->inserts.size();
        s.frame->ImportInsert(1);
        ASSERT_EQ(s.script.Count("file"), 1);
        EXPECT_EQ(s.script.seen[0].title, "Import Insert");
        EXPECT_EQ(s.script.seen[0].text, "|") << "no default folder or name";
        EXPECT_EQ(s.canvas->inserts.size(), count + (c.added ? 1 : 0));
        if (c.added) EXPECT_EQ(s.canvas->inserts.back().parentIndex, 1);
        EXPECT_EQ(s.canvas->toolMode, ToolMode::Select);
        EXPECT_FALSE(s.frame->GetToast()->IsShown());
        EXPECT_EQ(s.frame->GetMouldGenerationState(), c.after);
    }

    // A click on a body in place-insert mode asks for the insert of that body.
    s.script.seen.clear();
    s.script.files = {s.pin};
    const size_t count = s.canvas->inserts.size();
    // The middle of part 0's top face, at y = 10. The cases above passed host 1 by hand; here the
    // host has to come from the click.
    s.Click(s.At({-40, 10, 0}), ToolMode::PlaceInsert);
    EXPECT_EQ(s.script.Count("file"), 1);
    ASSERT_EQ(s.canvas->inserts.size(), count + 1);
    EXPECT_EQ(s.canvas->inserts.back().parentIndex, 0);
}

TEST(InsertEditor, Screenshot) {
    InsertScene s;
    SceneInsert& a = s.Insert(1);
    a.localOffset = {2.5f, 14.0f, -1.0f};
    a.localRotDeg = {0.0f, 45.0f, 0.0f};
    a.localScale = 1.25f;
    s.canvas->UpdateInsertPose(a);
    s.ClickPin(1, ToolMode::EditInsert);
    ASSERT_NE(s.Editor(), nullptr);
    Settle(300);
    const wxRect frame = s.frame->GetScreenRect(), editor = s.Editor()->GetScreenRect();
    // Click moves an editor only if one was open beforehand, so this one still stands where it
    // opened.
    EXPECT_TRUE(frame.Contains(editor)) << "centred on the main window";
    EXPECT_TRUE(SaveScreenArea(frame, std::string(PLENVOX_SCREENSHOT_DIR) + "/insert-editor.png"));
    EXPECT_TRUE(SaveScreenArea(editor, std::string(PLENVOX_SCREENSHOT_DIR) + "/insert-editor-dialog.png"));
}
