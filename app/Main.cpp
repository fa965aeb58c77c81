// Process entry: the meshing worker is dispatched before the GUI toolkit starts,
// so it runs without a display; otherwise the toolkit runs the application.
#include <wx/app.h>
#include <wx/log.h>

#include "app/MyApp.h"
#include "app/WorkerDispatch.h"

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv) {
    if (IsMeshWorkerCommandLine(argc, argv)) return RunMeshWorkerFromCommandLine(argc, argv);
    // Toolkit assertions neither show dialogs nor stop the program.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
