// Process entry: the meshing worker is dispatched before the GUI toolkit starts,
// so it runs without a display; otherwise the toolkit runs the application.
#include <wx/wx.h>

#include <cstdio>

#include "app/WorkerDispatch.h"

namespace {

// Stand-in until the main window exists.
class MyApp : public wxApp {
public:
    bool OnInit() override {
        std::fputs("Plenvox: the main window is not built yet.\n", stderr);
        return true;
    }
    int OnRun() override { return 0; }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(MyApp);

int main(int argc, char** argv) {
    if (IsMeshWorkerCommandLine(argc, argv)) return RunMeshWorkerFromCommandLine(argc, argv);
    // Toolkit assertions neither show dialogs nor stop the program.
    wxSetAssertHandler(nullptr);
    wxLog::SetLogLevel(wxLOG_Info);
    return wxEntry(argc, argv);
}
