/*
 * Drives the update dialogs, the startup banner and the About dialog as a user would, with
 * loopback servers in place of the real update server. ShowModal blocks its caller, so each test
 * that runs a dialog starts a timer first, and its handler checks the texts and closes the dialog
 * from inside the modal loop. Settings are read and written in the temporary folder that opens
 * each test. The server address, the clock, the settings folder and the library folders are state
 * shared by the whole process, so they are replaced before the dialog or frame under test is used
 * and put back afterwards.
 */
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/timer.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <fstream>

#include "app/AboutDialog.h"
#include "app/UpdateDialogs.h"
#include "app/tests/ShellTestSupport.h"
#include "fixture/FixtureAuthoring.h"
#include "materials/MaterialLibrary.h"
#include "updates/tests/LoopbackServer.h"
#include "ui/tests/ScreenCapture.h"  // last: X11 names

using namespace shelltest;

namespace {

std::string ShotPath(const std::string& name) { return std::string(PLENVOX_SCREENSHOT_DIR) + "/" + name + ".png"; }

// The picture is read from the screen and not from the window, so the window is repainted and
// given 150 ms to appear before its rectangle is grabbed. Anything lying over it would be in the
// picture too.
void Shoot(wxWindow* w, const std::string& name) {
    w->Update();
    Settle(150);
    EXPECT_TRUE(SaveScreenArea(w->GetScreenRect(), ShotPath(name)));
}

/// Points the dialogs at `base` for one test.
struct BaseUrl {
    // The address is process-wide. Declare this object before the dialog or frame that uses it:
    // locals are destroyed in reverse order, so the address then outlives its user and is reset
    // even when an assertion leaves the test early.
    explicit BaseUrl(const std::string& base) { OverrideUpdateBaseUrl(base); }
    ~BaseUrl() { ResetUpdateBaseUrl(); }
};

/// Runs the dialog modally; `during` runs once its result is shown (or at once for
/// "checking"), then the dialog is closed with Escape.
void RunModal(UpdateCheckDialog& dialog, const std::function<bool()>& ready, const std::function<void()>& during) {
    wxTimer timer;
    bool done = false;
    const wxLongLong start = wxGetLocalTimeMillis();
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The timer repeats every 30 ms, and `during` may itself wait and handle events, as Shoot
        // does. A tick arriving in that wait must not run the checks a second time, so `done` is
        // set before `during` is called.
        if (done) return;
        // After 5 seconds the checks run even if the result is not there. A stuck request then
        // shows up as failed expectations and not as a test that never returns.
        if (!ready() && wxGetLocalTimeMillis() - start < 5000) return;
        done = true;
        during();
        // This ends the loop directly with the cancel code and sends no key; the Escape key has a
        // test of its own below.
        dialog.EndModal(wxID_CANCEL);
    });
    timer.Start(30);
    dialog.ShowModal();
    timer.Stop();
}

}  // namespace

TEST(UpdateWindows, TheDialogShowsEachOutcome) {
    TempFolder folder;
    LoopbackServer newer({200, R"({"version":"0.8.0","notesUrl":"https://elsewhere.example/notes"})"});
    LoopbackServer same({200, R"({"version":"0.7.2"})"});
    // Each row gives the server address, the picture name and the exact texts. The buttons are
    // compared as a whole list, so an additional button or another order fails as well.
    const struct {
        std::string base;
        std::string shot;
        const char* title;
        const char* message;
        std::vector<wxString> buttons;
    } cases[] = {
        {same.BaseUrl(), "update-up-to-date", "You're up to date", "Plenvox 0.7.2 is the latest version.", {"Close"}},
        {newer.BaseUrl(), "update-newer", "Plenvox 0.8.0 is available", "You are running 0.7.2.",
         {"View Download Page", "Close"}},
        {"http://127.0.0.1:" + std::to_string(LoopbackServer::ClosedPort()), "update-failed",
         "Could not check for updates",
         "Could not reach the update server.\nCheck your internet connection and try again.",
         {"Try Again", "Close"}},
        {"", "update-no-server", "Could not check for updates",
         "No update server is configured in this build of Plenvox.", {"Try Again", "Close"}},
        {"ftp://127.0.0.1", "update-bad-address", "Could not check for updates",
         "The update server address of this build is not an http or https address:\nftp://127.0.0.1",
         {"Try Again", "Close"}},
        {"127.0.0.1/plenvox", "update-no-scheme", "Could not check for updates",
         "The update server address of this build is not an http or https address:\n127.0.0.1/plenvox",
         {"Try Again", "Close"}},
    };
    for (const auto& c : cases) {
        BaseUrl base(c.base);
        UpdateCheckDialog dialog(nullptr);
        // A dialog can be without a checker, so the null test has to come first; having none
        // counts as a finished result.
        RunModal(
            dialog, [&] { return !dialog.GetChecker() || !dialog.GetChecker()->InFlight(); },
            [&] {
                EXPECT_EQ(dialog.GetTitleText(), c.title);
                EXPECT_EQ(dialog.GetMessageText(), c.message);
                EXPECT_EQ(dialog.ButtonLabels(), c.buttons);
                Shoot(&dialog, c.shot);
            });
    }
}

TEST(UpdateWindows, CheckingThenClosingCancelsWithoutLaterEffect) {
    TempFolder folder;
    // The texts below exist only while the request is pending. This server must therefore not have
    // answered when the first timer tick comes, about 30 ms after the start.
    LoopbackServer silent({200, R"({"version":"0.9.0"})", 0, /*silent=*/true});
    BaseUrl base(silent.BaseUrl());
    auto* dialog = new UpdateCheckDialog(nullptr);
    RunModal(*dialog, [] { return true; }, [&] {
        EXPECT_EQ(dialog->GetTitleText(), wxString::FromUTF8("Checking for updates\u2026"));
        EXPECT_EQ(dialog->GetMessageText(), "You are running Plenvox 0.7.2.");
        EXPECT_EQ(dialog->ButtonLabels(), std::vector<wxString>{"Close"});
        Shoot(dialog, "update-checking");
    });
    // Destroy on a top-level window puts the delete off until the event loop is idle, which is why
    // this dialog is on the heap and why the test goes on handling events afterwards.
    dialog->Destroy();
    Settle(200);  // nothing may call into the destroyed dialog
}

TEST(UpdateWindows, EscapeClosesTheDialog) {
    TempFolder folder;
    BaseUrl base("");
    UpdateCheckDialog dialog(nullptr);
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // The key event goes straight to the dialog, so the test does not depend on keyboard focus
        // or a window manager.
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        dialog.ProcessWindowEvent(key);
    });
    // The timer is started before ShowModal because that call returns only once the dialog has
    // been closed.
    timer.StartOnce(100);
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

TEST(UpdateWindows, NewerPagesOpenOnlyOnTheUpdateHost) {
    TempFolder folder;
    // An https page on the update server's host opens; any other page gives the home page.
    const struct {
        const char* body;
        // The page expected for the body. In the third row notesUrl wins over url, and its foreign
        // host leads to the home page: the acceptable url beside it is not tried instead.
        std::string page;
    } cases[] = {
        {R"({"version":"0.8.0","url":"https://127.0.0.1/u"})", "https://127.0.0.1/u"},
        {R"({"version":"0.8.0","url":"http://127.0.0.1/u"})", ProductHomePage()},
        {R"({"version":"0.8.0","notesUrl":"https://elsewhere.example/n","url":"https://127.0.0.1/u"})",
         ProductHomePage()},
        {R"({"version":"0.8.0"})", ProductHomePage()},
    };
    for (const auto& c : cases) {
        LoopbackServer newer({200, c.body});
        BaseUrl base(newer.BaseUrl());
        UpdateCheckDialog dialog(nullptr);
        RunModal(dialog, [&] { return !dialog.GetChecker()->InFlight(); },
                 [&] { EXPECT_EQ(dialog.DownloadPage(), wxString::FromUTF8(c.page)) << c.body; });
    }
}

TEST(UpdateWindows, StartupResultShowsTheBannerUnlessSkipped) {
    TempFolder folder;
    // Collects the prompts and browser requests of the frame, so the test can count them and read
    // their texts.
    PromptScript script;
    FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
    frame->Show();
    Settle(300);
    UpdateResult newer;
    newer.status = UpdateResult::Newer;
    newer.version = "0.8.0";
    ASSERT_TRUE(SetSetting("updateSkipVersion", "0.8.0"));
    frame->OnStartupUpdateResult(newer);
    // For a skipped version the banner is not even created, hence the null pointer and not just a
    // hidden window.
    EXPECT_EQ(frame->GetUpdateBanner(), nullptr);
    // Only the same version is held back: a stored 0.7.9 must not silence 0.8.0.
    ASSERT_TRUE(SetSetting("updateSkipVersion", "0.7.9"));
    for (int status : {UpdateResult::UpToDate, UpdateResult::Failed}) {
        // The copy keeps version 0.8.0 and changes just the status, so the status alone must keep
        // the banner away.
        UpdateResult other = newer;
        other.status = status;
        frame->OnStartupUpdateResult(other);
        EXPECT_EQ(frame->GetUpdateBanner(), nullptr);
    }
    frame->OnStartupUpdateResult(newer);
    UpdateBanner* banner = frame->GetUpdateBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_TRUE(banner->IsShown());
    EXPECT_EQ(banner->message, "Plenvox 0.8.0 is available");
    Settle(300);
    const wxSize page = frame->GetPreparePage()->GetClientSize();
    // The banner is placed from the lower right corner of the page: on a page of 1000 by 700 it
    // must be at (652, 606).
    EXPECT_EQ(banner->GetPosition(), wxPoint(page.x - 332 - 16, page.y - 78 - 16));
    Shoot(frame.get(), "update-banner");

    // Without notesUrl and url the banner points to the home page.
    ASSERT_FALSE(banner->downloadRect.IsEmpty());
    // The release event alone counts as a click here. Its position is in the banner's own
    // coordinates, two pixels inside the link's corner.
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetPosition(banner->downloadRect.GetPosition() + wxPoint(2, 2));
    banner->ProcessWindowEvent(up);
    EXPECT_FALSE(banner->IsShown());
    ASSERT_EQ(script.Count("browser"), 1);
    EXPECT_EQ(script.seen.back().text, ProductHomePage());

    // "Skip this version" stores the version and hides the banner.
    frame->OnStartupUpdateResult(newer);
    // The frame shows the same banner object again, so the pointer taken earlier stays in use for
    // the rest of the test.
    ASSERT_TRUE(banner->IsShown());
    // Repaint before skipRect is read below, so the click uses the layout of the banner as it is
    // now shown.
    banner->Update();
    Settle(100);
    wxMouseEvent skip(wxEVT_LEFT_UP);
    skip.SetPosition(banner->skipRect.GetPosition() + wxPoint(2, 2));
    banner->ProcessWindowEvent(skip);
    EXPECT_FALSE(banner->IsShown());
    EXPECT_EQ(LoadSettings()["updateSkipVersion"], "0.8.0");
    // The click replaced the stored 0.7.9 with 0.8.0, so the same result must now leave the
    // existing banner hidden.
    frame->OnStartupUpdateResult(newer);
    EXPECT_FALSE(banner->IsShown());
}

TEST(UpdateWindows, StartupCheckRunsWhenDueAndRecordsTheDay) {
    TempFolder folder;
    // A fixed time makes the limit exact to the second. The clock is shared by the process, so the
    // last line of the test sets the real one again.
    UpdateChecker::Clock() = [] { return int64_t(1800000000); };
    // One second short of a day (86400 seconds): the check is not yet due. The setting is written
    // before the frame is made, as the timer is examined straight after that.
    ASSERT_TRUE(SetSetting("updateLastCheck", std::to_string(1800000000 - 86399)));
    {
        PromptScript script;
        FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
        EXPECT_FALSE(frame->GetStartupUpdateTimer().IsRunning());
    }
    // Exactly one full day has passed, which already counts as due.
    ASSERT_TRUE(SetSetting("updateLastCheck", std::to_string(1800000000 - 86400)));
    LoopbackServer newer({200, R"({"version":"1.0.0"})"});
    BaseUrl base(newer.BaseUrl());
    PromptScript script;
    FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
    EXPECT_TRUE(frame->GetStartupUpdateTimer().IsRunning());
    // The test does not wait for the delay: it stops the timer and makes the call itself, so the
    // check cannot be started twice.
    frame->GetStartupUpdateTimer().Stop();
    frame->StartStartupUpdateCheck();
    // The time is stored when the check starts and not when the answer arrives; no events have
    // been handled since the call.
    EXPECT_EQ(LoadSettings()["updateLastCheck"], "1800000000");
    ASSERT_NE(frame->GetUpdateChecker(), nullptr);
    const wxLongLong end = wxGetLocalTimeMillis() + 5000;
    while (frame->GetUpdateChecker() && wxGetLocalTimeMillis() < end) Settle(20);
    EXPECT_EQ(frame->GetUpdateChecker(), nullptr);  // deleted after its callback
    ASSERT_NE(frame->GetUpdateBanner(), nullptr);
    EXPECT_EQ(frame->GetUpdateBanner()->message, "Plenvox 1.0.0 is available");
    UpdateChecker::Clock() = [] { return int64_t(wxDateTime::Now().GetTicks()); };
}

TEST(UpdateWindows, AboutShowsTheDetailsAndCopiesThem) {
    TempFolder folder;
    const wxString details = AboutDialog::BuildDetailsText();
    wxArrayString lines = wxSplit(details, '\n');
    ASSERT_EQ(lines.size(), 5u);  // four lines, each ended by a newline
    EXPECT_EQ(lines[0], "Plenvox 0.7.2");
    EXPECT_TRUE(lines[1].StartsWith("Build: "));
    EXPECT_TRUE(lines[2].StartsWith("OS: "));
    EXPECT_EQ(lines[3], wxString("Toolkit: ") + wxVERSION_STRING);
    EXPECT_TRUE(lines[4].empty());
    // The compiler's __DATE__ pads a one-digit day with a space. A double space of that kind must
    // not reach the text.
    EXPECT_EQ(AboutDialog::BuildDate().Find("  "), wxNOT_FOUND);

    AboutDialog dialog(nullptr);
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        Shoot(&dialog, "about");
        dialog.OnCopyDetails();
        // The clipboard has to be open while it is read and closed again afterwards. If it cannot
        // be opened the test fails, since the copy would otherwise go unchecked.
        if (wxTheClipboard->Open()) {
            wxTextDataObject data;
            EXPECT_TRUE(wxTheClipboard->GetData(data));
            EXPECT_EQ(data.GetText(), details);
            wxTheClipboard->Close();
        } else {
            ADD_FAILURE() << "clipboard";
        }
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        dialog.ProcessWindowEvent(key);
    });
    timer.StartOnce(300);
    EXPECT_EQ(dialog.ShowModal(), wxID_CANCEL);
}

TEST(UpdateWindows, AboutSaysWhereTheUsersFilesAreKept) {
    TempFolder folder;
    const std::string materials = folder.File("Library");
    const std::string fixtures = folder.File("Saved Fixtures");
    // Both folders are set before the dialog is built, because its labels are read right after
    // construction, without showing it.
    OverrideMaterialLibraryRoot(materials);
    OverrideFixturesFolder(fixtures);
    const wxString expected = wxString::FromUTF8("Settings: " + folder.File("plenvox.cfg") + "\nMaterials: " +
                                                 materials + "\nFixtures: " + fixtures);
    {
        AboutDialog dialog(nullptr);
        std::vector<wxString> texts;
        for (wxWindow* child : dialog.GetChildren())
            if (auto* text = dynamic_cast<wxStaticText*>(child)) texts.push_back(text->GetLabel());
        // Labels are compared whole, so the three paths must stand in one label, separated by
        // newlines.
        const auto has = [&](const wxString& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
        EXPECT_TRUE(has("Your settings, materials and fixtures are kept in:"));
        EXPECT_TRUE(has(expected));
    }
    OverrideMaterialLibraryRoot("");
    OverrideFixturesFolder("");
}

TEST(UpdateWindows, AFailedSettingsSaveIsReportedOnceWithItsReason) {
    TempFolder folder;
    PromptScript script;
    FramePtr frame = MakeFrame(FixtureDefinition(), script.Make());
    // A settings folder that is a file: every save fails.
    const std::string blocker = folder.File("read-only");
    // The temporary stream closes at the end of the statement, so the file exists before its path
    // is used as a folder.
    std::ofstream(blocker) << "x";
    SetSettingsFolder(blocker);
    // The same command twice and then a different one: three failed saves, yet a single message is
    // expected.
    for (int id : {kIdAutoUpdateCheck, kIdAutoUpdateCheck, kIdQualityDraft}) {
        wxCommandEvent menu(wxEVT_MENU, id);
        menu.SetInt(1);
        frame->ProcessWindowEvent(menu);
    }
    // Put back before the assertions, since a failed ASSERT leaves the test at once.
    SetSettingsFolder(folder.path.string());
    ASSERT_EQ(script.Count("message"), 1);
    const Recorded& shown = script.seen.back();
    EXPECT_EQ(shown.title, "Settings Not Saved");
    EXPECT_NE(shown.text.find(blocker + "/plenvox.cfg"), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find("(part of the path is not a folder)"), std::string::npos) << shown.text;
    EXPECT_NE(shown.text.find("must be writable"), std::string::npos) << shown.text;
}

TEST(UpdateWindows, TryAgainStartsANewCheck) {
    TempFolder folder;
    BaseUrl base("http://127.0.0.1:" + std::to_string(LoopbackServer::ClosedPort()));
    UpdateCheckDialog dialog(nullptr);
    wxTimer timer;
    int phase = 0;
    // Kept only for comparison and never dereferenced, as the retry puts another checker in its
    // place.
    UpdateChecker* first = nullptr;
    std::vector<wxString> titles;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        // Ticks during a request are passed over, so each phase sees a finished check.
        if (dialog.GetChecker() && dialog.GetChecker()->InFlight()) return;
        if (phase == 0) {
            first = dialog.GetChecker();
            titles.push_back(dialog.GetTitleText());
            for (wxWindow* child : dialog.GetChildren())
                if (child->GetLabel() == "Try Again" && child->IsShown()) {
                    // The button is found by its label, then gets the event a real click would
                    // send, with its own id and itself as the source.
                    wxCommandEvent click(wxEVT_BUTTON, child->GetId());
                    click.SetEventObject(child);
                    child->ProcessWindowEvent(click);
                }
            phase = 1;
            return;
        }
        if (dialog.GetChecker() == first) return;  // the retry has not started yet
        titles.push_back(dialog.GetTitleText());
        dialog.EndModal(wxID_CANCEL);
    });
    timer.Start(30);
    dialog.ShowModal();
    timer.Stop();
    // Nothing listens on the port, so both checks fail alike; the two entries prove that a second
    // one ran to its end.
    EXPECT_EQ(titles, (std::vector<wxString>{"Could not check for updates", "Could not check for updates"}));
    EXPECT_NE(dialog.GetChecker(), first);
}
