// The parting-check questions as shown: labels, default button and check box,
// a screenshot of each dialog, and the answer of the button clicked.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/richmsgdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include "viewport/OrphanQuestions.h"
#include "DialogCapture.h"

namespace {

// Returns an empty string when the response has no button or the button has no label, because a
// std::string must not be built from a null pointer.
std::string ButtonLabel(GtkWidget* dialog, int response) {
    GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    const char* text = b && GTK_IS_BUTTON(b) ? gtk_button_get_label(GTK_BUTTON(b)) : nullptr;
    return text ? text : "";
}

struct OrphanDialogSeen {
    std::string title, yes, no;
    bool yesIsDefault = false;
    /// Themed icon drawn beside the text, empty for none.
    std::string icon;
};

// The icon a message dialog shows: its image's name when the image is on the screen.
std::string ShownIcon(GtkWidget* dialog) {
    // GTK 3 marks the image getter as deprecated; the guards silence the warning for this one
    // call.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* image = gtk_message_dialog_get_image(GTK_MESSAGE_DIALOG(dialog));
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!image || !GTK_IS_IMAGE(image) || !gtk_widget_get_mapped(image)) return "";
    // GTK allows the icon-name query only for images stored by name, so other kinds count as no
    // icon.
    if (gtk_image_get_storage_type(GTK_IMAGE(image)) != GTK_IMAGE_ICON_NAME) return "";
    // The name stays owned by the image; returning it as a std::string makes the copy that
    // outlives the dialog.
    const gchar* name = nullptr;
    gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
    return name ? name : "";
}

// Shows the orphan question, photographs it and clicks the button of `response`.
OrphanAnswer RunOrphanDialog(int response, const std::string& shot, OrphanDialogSeen& seen) {
    int mappedAt = -1;
    // The poller has to exist before AskOrphans is called, since the click that answers the
    // question is made from this callback while that call waits. It returns false until the dialog
    // has been handled. It captures locals by reference, which works because they are declared
    // earlier and so outlive it.
    Poller poller([&](int tick) {
        GtkWidget* d = FindGtkMessageDialog();
        if (!d) return false;
        if (mappedAt < 0) mappedAt = tick;
        // Counts from the tick at which the dialog was first found: found at tick 3, it is read at
        // tick 9.
        if (tick - mappedAt < 6) return false;  // let it draw
        const char* title = gtk_window_get_title(GTK_WINDOW(d));
        seen.title = title ? title : "";
        seen.yes = ButtonLabel(d, GTK_RESPONSE_YES);
        seen.no = ButtonLabel(d, GTK_RESPONSE_NO);
        GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_YES);
        seen.yesIsDefault = yes && gtk_widget_has_default(yes);
        seen.icon = ShownIcon(d);
        if (!shot.empty()) {
            // The origin is in root-window coordinates, as a grab from the screen needs.
            GdkWindow* gw = gtk_widget_get_window(d);
            int x = 0, y = 0;
            gdk_window_get_origin(gw, &x, &y);
            SaveScreenRect(x, y, gdk_window_get_width(gw), gdk_window_get_height(gw), shot);
        }
        // The click comes last because it may close the dialog, after which its widgets can no
        // longer be read.
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), response);
        if (button) gtk_button_clicked(GTK_BUTTON(button));
        return true;
    });
    DialogCheckQuestions questions(nullptr);
    return questions.AskOrphans(2, CheckVariant::Solid);
}

// The first run checks the dialog's look and the Yes answer; the second passes an empty path, so
// it takes no screenshot, and checks only the answer for No.
TEST(OrphanQuestions, OrphanDialog) {
    OrphanDialogSeen seen;
    EXPECT_EQ(RunOrphanDialog(GTK_RESPONSE_YES, "orphan-question.png", seen), OrphanAnswer::DeleteSegments);
    EXPECT_EQ(seen.title, "Orphaned Mould Volume");
    EXPECT_EQ(seen.yes, "Delete Segment(s)");
    EXPECT_EQ(seen.no, "Reconfigure Mould");
    EXPECT_TRUE(seen.yesIsDefault);
    EXPECT_EQ(seen.icon, "dialog-warning");
    EXPECT_EQ(RunOrphanDialog(GTK_RESPONSE_NO, "", seen), OrphanAnswer::ReconfigureMould);
}

// Returns the first rich message dialog that is currently shown, or null; hidden ones are passed
// over.
wxRichMessageDialog* FindRichDialog() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxRichMessageDialog*>(w); d && d->IsShown()) return d;
    return nullptr;
}

// Depth-first search for the first descendant of type T. Each child is tested before its own
// children, the parent itself is not tested, and parent must not be null.
template <class T>
T* FindChild(wxWindow* parent) {
    for (wxWindow* child : parent->GetChildren()) {
        if (auto* t = dynamic_cast<T*>(child)) return t;
        if (T* deeper = FindChild<T>(child)) return deeper;
    }
    return nullptr;
}

// What the callback read from the dialog. `checked` starts true so that the test's expectation of
// an unticked box fails if nothing was ever recorded.
struct RegionDialogSeen {
    std::string title, message, yes, no, cancel, checkBox;
    int defaultId = 0;
    bool checked = true;
};

// Same scheme as RunOrphanDialog, but through toolkit windows instead of GTK widgets: wait six
// ticks after the dialog is first seen, record it, optionally tick the box, then press `buttonId`.
// The return value is the answer AskNearOrphan gives after that press.
RegionAnswer RunRegionDialog(const RegionQuestion& q, int buttonId, bool tick, const std::string& shot,
                             RegionDialogSeen& seen) {
    int shownAt = -1;
    Poller poller([&](int t) {
        wxRichMessageDialog* d = FindRichDialog();
        if (!d) return false;
        if (shownAt < 0) shownAt = t;
        if (t - shownAt < 6) return false;
        seen.title = d->GetTitle().utf8_string();
        seen.message = d->GetMessage().utf8_string();
        auto label = [&](int id) {
            wxWindow* b = d->FindWindow(id);
            return b ? b->GetLabel().utf8_string() : std::string();
        };
        seen.yes = label(wxID_YES);
        seen.no = label(wxID_NO);
        seen.cancel = label(wxID_CANCEL);
        wxWindow* def = d->GetDefaultItem();
        seen.defaultId = def ? def->GetId() : 0;
        wxCheckBox* box = FindChild<wxCheckBox>(d);
        seen.checkBox = box ? box->GetLabel().utf8_string() : "";
        // Also false when there is no check box; the empty label recorded above tells the two
        // cases apart.
        seen.checked = box && box->GetValue();
        if (!shot.empty()) {
            const wxRect r = d->GetScreenRect();
            SaveScreenRect(r.x, r.y, r.width, r.height, shot);
        }
        // Ticked after the initial state was recorded and before the click, so `seen.checked`
        // shows how the dialog opened while the answer reflects the tick.
        if (box && tick) box->SetValue(true);
        wxWindow* button = d->FindWindow(buttonId);
        if (button) {
            // Sends the button event straight to the button's handler, so no pointer movement or
            // focus is involved.
            wxCommandEvent click(wxEVT_BUTTON, buttonId);
            click.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(click);
        }
        return true;
    });
    DialogCheckQuestions questions(nullptr);
    return questions.AskNearOrphan(q);
}

TEST(OrphanQuestions, RegionDialog) {
    struct Case {
        const char* name;
        RegionQuestion question;
        int button;
        bool tick;
        const char* shot;
        RegionChoice choice;
        const char* cancelLabel;
        int defaultId;
    };
    // Between them the cases press each of the three buttons. The last field of the question
    // selects the expected default: true gives wxID_YES (A), false gives wxID_NO (B), whichever
    // button is then pressed. The check variant selects the cancel label, midplane for Solid and
    // y=0 for Mesh.
    const Case cases[] = {
        {"solid, suggest B, click B", {CheckVariant::Solid, "object 1, region 1", 0, false}, wxID_NO, false,
         "near-orphan-question.png", RegionChoice::CombineToB, "Continue midplane split", wxID_NO},
        {"mesh, suggest A, keep split for all", {CheckVariant::Mesh, "", 2, true}, wxID_CANCEL, true,
         "near-orphan-question-mesh.png", RegionChoice::KeepSplit, "Continue y=0 split", wxID_YES},
        {"solid, suggest A, click A", {CheckVariant::Solid, "object 2, region 3", 0, true}, wxID_YES, false, "",
         RegionChoice::CombineToA, "Continue midplane split", wxID_YES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegionDialogSeen seen;
        const RegionAnswer a = RunRegionDialog(c.question, c.button, c.tick, c.shot, seen);
        EXPECT_EQ(a.choice, c.choice);
        EXPECT_EQ(a.applyToAll, c.tick);
        EXPECT_EQ(seen.title, "Nearly-Orphaned Region");
        // The text as given, broken into lines at spaces so it fits the screen.
        std::string flat = seen.message;
        const std::string text = NearOrphanQuestionText(c.question);
        // Fatal on purpose: the loop below indexes both strings with the same i, so their lengths
        // must match. It also means wrapping may replace characters but not add any.
        ASSERT_EQ(flat.size(), text.size());
        // Undoes a line break only where the source text has a space. For "a b" shown as "a\nb"
        // the break turns back into a space, while a break in place of another character remains
        // and fails the comparison.
        for (size_t i = 0; i < flat.size(); ++i)
            if (flat[i] == '\n' && text[i] == ' ') flat[i] = ' ';
        EXPECT_EQ(flat, text);
        EXPECT_EQ(seen.yes, "Combine to A (top)");
        EXPECT_EQ(seen.no, "Combine to B (bottom)");
        EXPECT_EQ(seen.cancel, c.cancelLabel);
        EXPECT_EQ(seen.checkBox, "Apply this choice to all remaining regions");
        // Holds for the case that ticks the box too, since the state was read before ticking.
        EXPECT_FALSE(seen.checked);
        EXPECT_EQ(seen.defaultId, c.defaultId);
    }
}

}  // namespace
