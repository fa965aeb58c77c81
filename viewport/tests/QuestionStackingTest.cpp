// Boxes and questions raised while a progress dialog is up, under a real window
// manager: each is the top of the stacking order, the progress dialog steps aside
// while it waits and comes back after, and the windows it disabled stay disabled.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <wx/frame.h>
#include <wx/progdlg.h>
#include <wx/toplevel.h>

#include "scene/tests/SceneTempDir.h"
#include "viewport/OrphanQuestions.h"
#include "GuiTestSupport.h"
#include "DialogCapture.h"          // X11 names
#include "WindowManagerSupport.h"  // last: X11 names

namespace {

// The mapped top-level GTK window titled `title`.
GtkWidget* FindShownWindow(const std::string& title) {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = windows; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        const char* t = gtk_window_get_title(GTK_WINDOW(w));
        if (t && title == t && gtk_widget_get_mapped(w)) found = w;
    }
    g_list_free(windows);
    return found;
}

// What is on the screen: a progress dialog hidden while the toolkit still waits to show it (its
// first show waits for the window manager's frame sizes) keeps IsShown() true, unmapped.
bool AnyProgressShown() {
    for (auto node = wxTopLevelWindows.GetFirst(); node; node = node->GetNext())
        if (auto* progress = dynamic_cast<wxGenericProgressDialog*>(node->GetData());
            progress && gtk_widget_get_mapped(static_cast<GtkWidget*>(progress->GetHandle())))
            return true;
    return false;
}

// Closes the question: a toolkit dialog by its end code, a native one by its response.
void Dismiss(GtkWidget* widget) {
    for (auto node = wxTopLevelWindows.GetFirst(); node; node = node->GetNext()) {
        auto* dialog = dynamic_cast<wxDialog*>(node->GetData());
        if (dialog && dialog->GetHandle() == widget && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
            return;
        }
    }
    if (GTK_IS_DIALOG(widget)) gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CANCEL);
}

struct Seen {
    bool shown = false;
    bool onTop = false;
    bool progressShown = true;
    bool frameEnabled = true;
    std::string stacking;  ///< titles bottom to top, for failures
};

// Raises the question through `ask` while it polls: once the question has been mapped
// for a while, records what the window manager made of it and dismisses it.
Seen WatchQuestion(const std::string& title, wxWindow* frame, const std::function<void()>& ask) {
    Seen seen;
    int mappedAt = -1;
    Poller poller([&](int tick) {
        GtkWidget* question = FindShownWindow(title);
        if (!question) return false;
        if (mappedAt < 0) mappedAt = tick;
        if (tick - mappedAt < 8) return false;  // the window manager stacks and focuses it
        seen.shown = true;
        seen.onTop = wmtest::OnTop(wmtest::XWindowOf(question));
        seen.stacking = wmtest::StackingTitles();
        seen.progressShown = AnyProgressShown();
        seen.frameEnabled = frame->IsEnabled();
        Dismiss(question);
        return true;
    });
    ask();
    return seen;
}

class QuestionStacking : public ::testing::Test {
protected:
    void SetUp() override {
        if (!wmtest::SharedWindowManager().Running()) GTEST_SKIP() << "openbox is not installed: stacking is not tested";
        window = std::make_unique<CanvasWindow>();
        window->canvas->prompts.showProgress = true;
        wmtest::Settle(400);
    }
    void TearDown() override {
        window.reset();
        wmtest::Settle(100);
    }
    std::unique_ptr<CanvasWindow> window;
};

TEST_F(QuestionStacking, AnImportFailureOpensAboveTheImportProgress) {
    SceneTempDir dir;
    GLCanvas& canvas = *window->canvas;
    const Seen seen = WatchQuestion("Import failed", window->frame,
                                    [&] { canvas.ImportModel(dir.Write("notes.stl", "just some text\n"), true); });
    ASSERT_TRUE(seen.shown);
    EXPECT_TRUE(seen.onTop) << seen.stacking;
    EXPECT_FALSE(seen.progressShown);
    EXPECT_TRUE(canvas.objects.empty());
}

TEST_F(QuestionStacking, PartingQuestionsOpenAboveTheMouldProgress) {
    const struct {
        const char* title;
        std::function<void(DialogCheckQuestions&)> ask;
    } cases[] = {
        {"Orphaned Mould Volume", [](DialogCheckQuestions& q) { q.AskOrphans(2, CheckVariant::Solid); }},
        {"Nearly-Orphaned Region",
         [](DialogCheckQuestions& q) {
             RegionQuestion region;
             region.label = "object 1, region 2";
             q.AskNearOrphan(region);
         }},
    };
    for (const auto& c : cases) {
        // As the mould run opens it: no parent, modal for the whole program.
        wxProgressDialog progress("Generating Mould", "Checking parting", 10, nullptr,
                                  wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_SMOOTH);
        progress.Update(4, "Checking parting");
        wmtest::Settle(300);
        DialogCheckQuestions questions(window->canvas);
        const Seen seen = WatchQuestion(c.title, window->frame, [&] { c.ask(questions); });
        ASSERT_TRUE(seen.shown) << c.title;
        EXPECT_TRUE(seen.onTop) << c.title << ": " << seen.stacking;
        EXPECT_FALSE(seen.progressShown) << c.title;
        EXPECT_FALSE(seen.frameEnabled) << c.title << ": the main window stays out of reach during the run";
        EXPECT_TRUE(progress.IsShown()) << c.title << ": the progress comes back";
        EXPECT_FALSE(window->frame->IsEnabled()) << c.title;
    }
    EXPECT_TRUE(window->frame->IsEnabled());
}

}  // namespace
