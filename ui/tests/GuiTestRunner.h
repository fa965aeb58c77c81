#pragma once
// Starts the toolkit once for all GUI tests of a binary, then runs them.
#include <cstdio>
#include <functional>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

/// Exit code when the toolkit cannot reach the display: nothing has run yet, so the
/// display launcher may start a fresh server and try again.
inline constexpr int kGuiToolkitUnavailable = 75;

/// `started` runs once the toolkit is up, before the first test.
inline int RunGuiTests(int argc, char** argv, const std::function<void()>& started = {}) {
    ::testing::InitGoogleTest(&argc, argv);
    wxDISABLE_DEBUG_SUPPORT();
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "Could not start the GUI toolkit (is there a display?)\n");
        return kGuiToolkitUnavailable;
    }
    wxLog::EnableLogging(false);
    if (started) started();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
