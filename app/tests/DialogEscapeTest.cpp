// Escape closes every dialog of the program as its cancel or close button would: a real
// key press through the display, with the focus inside the dialog as a user leaves it.

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "analysis/gui/ResultsDetailsDialog.h"
#include "app/AboutDialog.h"
#include "app/NearOrphanSettingsDialog.h"
#include "app/UpdateDialogs.h"
#include "app/tests/ShellTestSupport.h"
#include "documents/FixtureDefinition.h"
#include "fixture/InjectionPointValues.h"
#include "fixture/gui/CreateFixtureDialog.h"
#include "fixture/gui/GridSettingsDialog.h"
#include "fixture/gui/InjectionPointDialog.h"
#include "fixture/gui/ProceduralFixtureDialog.h"
#include "fixture/gui/StartupDialog.h"
#include "materials/gui/MaterialEditorDialog.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/PatternDialog.h"
#include "ui/TransformDialogs.h"

namespace {

using shelltest::Settle;

// One row of the table: `name` labels a failure through SCOPED_TRACE, and `make` builds the dialog
// on the heap with the given window as its parent. The caller ends its life with Destroy().
struct DialogCase {
    const char* name;
    std::function<wxDialog*(wxWindow*)> make;
};

// The Create button's id.
constexpr int kCreateButton = 6402;

// What a modal run ends with when Escape did nothing: the backstop ends it.
constexpr int kEscapeIgnored = 9999;

// Shows the dialog modally, gives it the focus, presses Escape once; returns the
// modal result.
int EscapeFromModal(wxDialog& dialog) {
    // ShowModal blocks until the dialog ends, so the key press and the backstop have to come from
    // timers that fire inside its event loop. Both are locals that outlive that loop, as the
    // handlers and the dialog reference are used only while it runs.
    wxTimer press, backstop;
    press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The simulated key goes to whichever window holds the keyboard focus on the display, not
        // to a chosen dialog, so raising and focusing come first, with a pause before the press.
        dialog.Raise();
        dialog.SetFocus();
        Settle(150);
        wxUIActionSimulator().Char(WXK_ESCAPE);
    });
    backstop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // EndModal is valid only on a dialog that is still modal, hence the check.
        if (dialog.IsModal()) dialog.EndModal(kEscapeIgnored);
    });
    // Both are armed before ShowModal, which does not return until the dialog ends. Escape goes
    // out after about 250 + 150 = 400 ms, which leaves the dialog over three seconds to react
    // before the backstop at 4000 ms.
    press.StartOnce(250);
    backstop.StartOnce(4000);
    return dialog.ShowModal();
}

TEST(DialogEscape, EscapeCancelsEveryModalDialog) {
    shelltest::TempFolder folder;  // the picker and the about box read the settings
    auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxDefaultPosition, wxSize(400, 300));
    frame->Show();
    Settle(100);
    // Captured by reference in the "Procedural box" row, so it has to outlive the loop below.
    const FixtureDefinition box;
    const DialogCase cases[] = {
        {"Create Fixture", [](wxWindow* p) { return new CreateFixtureDialog(p); }},
        {"Select Fixture", [](wxWindow* p) { return new StartupDialog(p); }},
        {"Procedural box", [&](wxWindow* p) { return new ProceduralFixtureDialog(p, box); }},
        {"Grid settings", [](wxWindow* p) { return new GridSettingsDialog(p, GridSettings{}, false); }},
        {"Injection point",
         [](wxWindow* p) { return new InjectionPointDialog(p, "Injection Point", InjectionPointValues{}); }},
        {"About", [](wxWindow* p) { return new AboutDialog(p); }},
        {"Update check", [](wxWindow* p) { return new UpdateCheckDialog(p); }},
        {"Near-orphan thresholds", [](wxWindow* p) { return new NearOrphanSettingsDialog(p, false, 1.0, 1.0, 0.1); }},
        {"Injection material", [](wxWindow* p) { return new MaterialEditorDialog(p, MaterialKind::Injection); }},
        {"Mould material", [](wxWindow* p) { return new MaterialEditorDialog(p, MaterialKind::Mould); }},
        {"Pattern", [](wxWindow* p) { return new PatternDialog(p); }},
        {"Translate", [](wxWindow* p) { return new TranslateDialog(p); }},
        {"Rotate", [](wxWindow* p) { return new RotateDialog(p); }},
        {"Scale", [](wxWindow* p) { return new ScaleDialog(p); }},
        {"Precision place", [](wxWindow* p) { return new PrecisionPlaceDialog(p, 1.0, 2.0); }},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        wxDialog* dialog = c.make(frame);
        // An ignored Escape shows up here as 9999 instead of wxID_CANCEL. EXPECT rather than
        // ASSERT lets the dialog be destroyed and the remaining rows run.
        EXPECT_EQ(EscapeFromModal(*dialog), wxID_CANCEL);
        // Destroy() defers the deletion of a top-level window to the event loop, so the pause
        // after it lets the old dialog go before the next one asks for the focus.
        dialog->Destroy();
        Settle(50);
    }
    frame->Destroy();
    Settle(50);
}

TEST(DialogEscape, EscapeWaitsWhileTheNewFixtureIsBeingCreated) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxDefaultPosition, wxSize(400, 300));
    frame->Show();
    Settle(100);
    auto* created = new CreateFixtureDialog(frame);
    CreateFixtureDialog& dialog = *created;
    // The halves only need to exist: the callback presses Escape while it runs.
    shelltest::TempFolder folder;
    const std::string half = folder.File("half.stl");
    shelltest::WriteBoxStl(half, glm::vec3(0), glm::vec3(10));
    // Both start false, so a callback that is never called fails the expectations at the end.
    bool ran = false, stillModal = false;
    // Runs while the dialog is modal and the creation is under way. The pause after the key press
    // gives the dialog the chance to handle Escape before IsModal() is read.
    dialog.SetCreateCallback([&](FixtureProgressFn progress) {
        ran = true;
        progress(10, "Loading");
        dialog.SetFocus();
        Settle(100);
        wxUIActionSimulator().Char(WXK_ESCAPE);
        Settle(300);
        stillModal = dialog.IsModal();
    });
    wxTimer create;
    // Fills in the name and both halves from inside the modal loop, then presses Create; the same
    // STL file serves as both halves.
    create.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        dialog.nameField->SetValue("Rev 1");
        dialog.halfAField->SetValue(wxString::FromUTF8(half));
        dialog.halfBField->SetValue(wxString::FromUTF8(half));
        SendButtonClickEvent(dialog.FindWindow(kCreateButton));
    });
    create.StartOnce(200);
    // An Escape that had cancelled the dialog would give a result other than wxID_OK.
    EXPECT_EQ(dialog.ShowModal(), wxID_OK) << "the creation runs to its end";
    EXPECT_TRUE(ran);
    EXPECT_TRUE(stillModal);
    created->Destroy();
    frame->Destroy();
    Settle(50);
}

TEST(DialogEscape, EscapeHidesTheResultsDetails) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "owner", wxDefaultPosition, wxSize(400, 300));
    frame->Show();
    Settle(100);
    // Shown modeless, so the test carries on after Show() and can press the key directly, without
    // timers.
    auto* details = new ResultsDetailsDialog(frame, "Details");
    details->Show();
    details->Raise();
    Settle(200);
    details->SetFocus();
    Settle(100);
    wxUIActionSimulator().Char(WXK_ESCAPE);
    Settle(400);
    // The pointer is read after Escape, so the dialog has to be hidden and not destroyed.
    EXPECT_FALSE(details->IsShown());
    // The dialog is a child of the frame and goes with it.
    frame->Destroy();
    Settle(50);
}

}  // namespace
