// Entry point: the toolkit starts only for the interactive program.
#include <wx/app.h>
#include <wx/log.h>

#include "app/MyApp.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv) {
    // Toolkit assertions neither show dialogs nor stop the program.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
