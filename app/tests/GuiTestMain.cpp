// Starts the toolkit once for all GUI tests of this binary.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "app/tests/AppTestSupport.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    wxDISABLE_DEBUG_SUPPORT();
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "Could not start the GUI toolkit (is there a display?)\n");
        return 1;
    }
    wxLog::EnableLogging(false);
    InstallRecordingPrompts();
    const int result = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
