#pragma once
// How the main window's commands talk to the user: message boxes, questions, file
// choosers, the browser and the folder launcher, and the fixture dialogs. Empty
// hooks give the toolkit's own dialogs; tests install recorders instead.

#include <functional>
#include <string>

#include <wx/string.h>

#include "documents/FixtureDefinition.h"
#include "scene/GridSettings.h"
#include "viewport/ScenePrompts.h"

class wxDialog;
class wxWindow;

enum class ShellAnswer { Yes, No, Cancel };

/// The chooser filter for model files (parts and inserts).
inline constexpr const char* kModelFileWildcard =
    "All supported (*.step;*.stp;*.stl;*.obj)|*.step;*.stp;*.stl;*.obj|STEP files (*.step;*.stp)|*.step;*.stp|"
    "STL files (*.stl)|*.stl|OBJ files (*.obj)|*.obj|All files (*.*)|*.*";

/// One file chooser.
struct FileRequest {
    wxString title;
    wxString wildcard;
    wxString defaultDir;
    wxString defaultName;
    /// Save mode with an overwrite prompt; otherwise open an existing file.
    bool save = false;
    /// In save mode: the dialog asks before replacing an existing file. Off for
    /// commands that write several files and ask about them all at once.
    bool overwritePrompt = true;
};

struct ShellPrompts {
    std::function<void(PromptIcon icon, const wxString& title, const wxString& text)> message;
    /// A Yes/No (and Cancel when `withCancel`) question box.
    std::function<ShellAnswer(const wxString& title, const wxString& text, bool withCancel)> ask;
    /// Runs a dialog of the main window modally and returns its end code (tests fill
    /// in and close the dialog instead).
    std::function<int(wxDialog& dialog)> runModal;
    /// The chosen path, empty when cancelled.
    std::function<wxString(const FileRequest& request)> chooseFile;
    /// True when the page or folder was handed to the system.
    std::function<bool(const wxString& url)> openBrowser;
    std::function<bool(const wxString& folder)> openFolder;

    // The fixture dialogs. A command whose dialog is not set is offered disabled.
    /// The start-up fixture picker with the named fixture pre-selected; true on OK.
    std::function<bool(wxWindow* parent, const std::string& lastFixture, FixtureDefinition& chosen)> pickFixture;
    /// The box dimensions dialog for `fixture`; true on OK with the fields written back.
    std::function<bool(wxWindow* parent, FixtureDefinition& fixture)> editBoxFixture;
    /// The grid settings dialog; true on OK.
    std::function<bool(wxWindow* parent, GridSettings& grid, bool imperial)> editGrid;
    /// "Create Fixture...": the create dialog and the fixture editor.
    std::function<void(wxWindow* parent)> createFixture;

    void Message(wxWindow* parent, PromptIcon icon, const wxString& title, const wxString& text) const;
    /// `warning` shows the warning icon instead of the question mark; `noByDefault`
    /// makes No the button that Enter presses.
    ShellAnswer Ask(wxWindow* parent, const wxString& title, const wxString& text, bool withCancel,
                    bool warning = false, bool noByDefault = false) const;
    wxString ChooseFile(wxWindow* parent, const FileRequest& request) const;
    bool OpenBrowser(const wxString& url) const;
    bool OpenFolder(const wxString& folder) const;
    int RunModal(wxDialog& dialog) const;
};

/// The prompts every new main window and every update dialog starts with (tests
/// replace them before building windows).
ShellPrompts& DefaultShellPrompts();

/// Base address of the update server and the product's home page. The base is a
/// build setting; an empty base means this build cannot check for updates.
std::string UpdateBaseUrl();
std::string ProductHomePage();
/// Replaces the build's update base address for this process (tests point it at a
/// loopback server); ResetUpdateBaseUrl restores it.
void OverrideUpdateBaseUrl(const std::string& base);
void ResetUpdateBaseUrl();
