/*
 * Checks the Materials menu twice: by reading labels and enabled states from the three menu bars,
 * and by opening it with simulated keys. The second needs a visible, focused frame and a pumped
 * event loop. Its dialog is modal, so a timer has to find it, note its title, save a picture and
 * close it while the test body waits inside Settle.
 */
#include "app/MainFrame.h"

#include <memory>

#include <gtest/gtest.h>
#include <wx/menu.h>
#include <wx/timer.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include "materials/gui/MaterialEditorDialog.h"
#include "ui/tests/ScreenCapture.h"  // last: X11 names

namespace {

struct FrameDeleter {
    void operator()(MainFrame* f) const { f->Destroy(); }
};

// Dispatches events for at least the given time; without the yield neither the simulated keys nor
// the timer would be handled. A modal dialog opened from here holds the call until it ends.
void Settle(int ms) {
    const wxLongLong end = wxGetLocalTimeMillis() + ms;
    while (wxGetLocalTimeMillis() < end) {
        wxYield();
        wxMilliSleep(5);
    }
}

MaterialEditorDialog* OpenEditor() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<MaterialEditorDialog*>(w); d && d->IsShown()) return d;
    return nullptr;
}

}  // namespace

TEST(MaterialsMenu, EveryMenuBarCanAddMaterials) {
    std::unique_ptr<MainFrame, FrameDeleter> frame(new MainFrame(FixtureDefinition()));
    for (Perspective p : {Perspective::Prepare, Perspective::Preview, Perspective::Casting}) {
        wxMenuBar* bar = frame->GetMenuBarFor(p);
        const int index = bar->FindMenu("Materials");
        // Stops before the cast below, where -1 would become a huge index.
        ASSERT_NE(index, wxNOT_FOUND);
        wxMenu* menu = bar->GetMenu(size_t(index));
        EXPECT_EQ(menu->FindItem(6166)->GetItemLabelText(), "Add to Injection Material Library...");
        EXPECT_EQ(menu->FindItem(6167)->GetItemLabelText(), "Add to Mould Material Library...");
        EXPECT_TRUE(menu->IsEnabled(6166) && menu->IsEnabled(6167));
        EXPECT_TRUE(menu->IsEnabled(6168));
        EXPECT_EQ(menu->FindItem(6168)->GetItemLabelText(), "Open Material Library Folder");
        EXPECT_TRUE(menu->IsEnabled(6169));  // refills the Preview page's choices
    }
}

TEST(MaterialsMenu, TheKeyboardOpensTheEditorOfEachKind) {
    std::unique_ptr<MainFrame, FrameDeleter> frame(new MainFrame(FixtureDefinition()));
    frame->Show();
    frame->Raise();
    Settle(500);
    const struct {
        int downs;
        const char* title;
        const char* shot;
    } cases[] = {{0, "Add to Injection Material Library", "material-editor-from-menu-injection.png"},
                 {1, "Add to Mould Material Library", "material-editor-from-menu-mould.png"}};
    for (const auto& c : cases) {
        std::string seen;
        wxTimer timer;
        int tries = 0, shown = 0;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            MaterialEditorDialog* d = OpenEditor();
            if (!d && ++tries < 40) return;
            // Photographed once it has painted.
            if (d && ++shown < 6) return;
            timer.Stop();
            if (!d) return;
            seen = d->GetTitle().utf8_string();
            SaveScreenArea(d->GetScreenRect(), std::string(PLENVOX_SCREENSHOT_DIR) + "/" + c.shot);
            // Ends the modal loop, letting the waiting Settle call return.
            d->EndModal(wxID_CANCEL);
        });
        timer.Start(100);
        wxUIActionSimulator sim;
        frame->SetFocus();
        sim.Char('m', wxMOD_ALT);
        Settle(300);
        // The opened menu starts on its first entry, so no step down reaches the injection item
        // and one step the mould item.
        for (int i = 0; i < c.downs; ++i) {
            sim.Char(WXK_DOWN);
            Settle(100);
        }
        sim.Char(WXK_RETURN);
        Settle(2000);
        timer.Stop();
        // If no editor appeared, the string is still empty and the comparison fails.
        EXPECT_EQ(seen, c.title);
    }
}
