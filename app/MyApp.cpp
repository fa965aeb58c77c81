#include "app/MyApp.h"

#include <string>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include "app/MainFrame.h"
#include "documents/FixtureFile.h"
#include "documents/MeshImportQualitySetting.h"
#include "documents/Settings.h"
#include "ui/MessageBoxIcons.h"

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
    if (!settingsWarning.empty())
        frame->CallAfter([frame, settingsWarning] {
            frame->prompts.Message(frame, PromptIcon::Warning, "Settings", wxString::FromUTF8(settingsWarning));
        });
    if (!loaded) frame->CallAfter([frame] { frame->PromptForStartupFixture(); });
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
