#include "app/MyApp.h"

#include <functional>
#include <string>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "app/MainFrame.h"
#include "documents/FixtureFile.h"
#include "documents/MeshImportQualitySetting.h"
#include "documents/Settings.h"
#include "ui/MessageBoxIcons.h"
#include "ui/WindowPlacement.h"

MainFrame* OpenMainWindow() {
    // Read once here for its warning: the file is read again at every setting.
    std::string settingsWarning;
    LoadSettings(&settingsWarning);
    const std::string last = GetLastFixture();
    FixtureDefinition definition;
    bool loaded = false;
    if (!last.empty()) {
        std::string error;
        // A remembered fixture that cannot be read is not reported: the picker opens instead.
        loaded = LoadFixtureFile(last, definition, error);
        if (!loaded) definition = FixtureDefinition();
    }
    auto* frame = new MainFrame(definition);
    frame->Show();
    KeepInsideWorkAreaWhenPlaced(*frame);
    std::function<void()> picker;
    if (!loaded || !frame->StartupFixtureLoaded()) picker = [frame] { frame->PromptForStartupFixture(); };
    // The picker waits for the warning's box: one box at a time, over the window.
    if (!settingsWarning.empty())
        frame->ReportSettingsReadProblem(settingsWarning, std::move(picker));
    else if (picker)
        frame->CallAfter(picker);
    return frame;
}

bool MyApp::OnInit() {
#ifdef __WXGTK__
    // Native parts (menu bar, dialogs, scroll bars) follow the dark theme too.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
#endif
    // Every message box with the icon of its kind, as the program's boxes are meant to look.
    ShowMessageBoxIcons();
    // Before any model loads: the import budget follows the stored quality.
    InstallMeshImportQualitySetting();
    frame = OpenMainWindow();
    return true;
}

int MyApp::OnRun() { return wxApp::OnRun(); }
