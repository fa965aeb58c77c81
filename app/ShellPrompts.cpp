/*
 * Each prompt method tries its hook first and returns that answer; with the hook empty it opens
 * the toolkit's own dialog or hands the address or folder to the system. DefaultShellPrompts
 * builds one shared set on first use and fills only the fixture hooks, so messages, questions and
 * choosers stay with the toolkit until a caller installs a replacement. The update base address is
 * kept apart, as a process-wide override consulted on each call.
 */
#include "app/ShellPrompts.h"

#include "fixture/gui/CreateFixtureDialog.h"
#include "fixture/gui/FixturePrompts.h"
#include "fixture/gui/GridSettingsDialog.h"
#include "fixture/gui/ProceduralFixtureDialog.h"
#include "fixture/gui/StartupDialog.h"

#include "ui/PromptOwner.h"

#include <optional>

#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#ifndef PLENVOX_UPDATE_BASE_URL
#define PLENVOX_UPDATE_BASE_URL ""
#endif
#ifndef PLENVOX_HOME_PAGE
#define PLENVOX_HOME_PAGE "https://plenvox.org/"
#endif

namespace {

// Held in a function so it exists before its first use, whatever the order of static
// initialisation. An unset optional means no override.
std::optional<std::string>& BaseOverride() {
    static std::optional<std::string> base;
    return base;
}

long IconStyle(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Error: return wxICON_ERROR;
        case PromptIcon::Warning: return wxICON_WARNING;
        default: return wxICON_INFORMATION;
    }
}

}  // namespace

void ShellPrompts::Message(wxWindow* parent, PromptIcon icon, const wxString& title, const wxString& text) const {
    if (message) {
        message(icon, title, text);
        return;
    }
    // A local, so it lives until the box has been answered.
    ProgressPause pause;
    wxMessageBox(text, title, wxOK | IconStyle(icon), PromptOwner(parent));
}

ShellAnswer ShellPrompts::Ask(wxWindow* parent, const wxString& title, const wxString& text, bool withCancel,
                              bool warning, bool noByDefault) const {
    // The hook is not told about the icon or the default button, so a recorder cannot observe
    // warning or noByDefault.
    if (ask) return ask(title, text, withCancel);
    ProgressPause pause;
    const int answer = wxMessageBox(text, title,
                                    wxYES_NO | (withCancel ? wxCANCEL : 0) | (warning ? wxICON_WARNING : wxICON_QUESTION) |
                                        (noByDefault ? wxNO_DEFAULT : 0),
                                    PromptOwner(parent));
    if (answer == wxYES) return ShellAnswer::Yes;
    if (answer == wxNO) return ShellAnswer::No;
    // Any other return value counts as Cancel, even when no Cancel button was asked for.
    return ShellAnswer::Cancel;
}

wxString ShellPrompts::ChooseFile(wxWindow* parent, const FileRequest& request) const {
    if (chooseFile) return chooseFile(request);
    // overwritePrompt counts only when saving; opening accepts existing files only.
    const long style = request.save ? (wxFD_SAVE | (request.overwritePrompt ? wxFD_OVERWRITE_PROMPT : 0))
                                    : (wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    wxFileDialog dialog(parent, request.title, request.defaultDir, request.defaultName, request.wildcard, style);
    if (dialog.ShowModal() != wxID_OK) return {};
    return dialog.GetPath();
}

int ShellPrompts::RunModal(wxDialog& dialog) const {
    if (runModal) return runModal(dialog);
    return dialog.ShowModal();
}

bool ShellPrompts::OpenBrowser(const wxString& url) const {
    if (openBrowser) return openBrowser(url);
    return wxLaunchDefaultBrowser(url);
}

bool ShellPrompts::OpenFolder(const wxString& folder) const {
    if (openFolder) return openFolder(folder);
    return wxLaunchDefaultApplication(folder);
}

ShellPrompts& DefaultShellPrompts() {
    // The initialiser runs once. Callers get a reference to the static, so hooks they assign stay
    // in force for later callers.
    static ShellPrompts prompts = [] {
        ShellPrompts p;
        // The fixture windows: the picker, the box dialog and the creation flow.
        p.pickFixture = [](wxWindow* parent, const std::string& lastFixture, FixtureDefinition& chosen) {
            StartupDialog picker(parent);
            picker.SelectFixtureByName(lastFixture);
            // Run through the fixture windows' own prompts, so a modal hook installed there also
            // answers this picker. The chosen fixture is written only after wxID_OK.
            if (FixtureWindowPrompts().RunModal(picker) != wxID_OK) return false;
            chosen = picker.selectedFixture;
            return true;
        };
        p.editBoxFixture = [](wxWindow* parent, FixtureDefinition& fixture) {
            ProceduralFixtureDialog dialog(parent, fixture);
            if (FixtureWindowPrompts().RunModal(dialog) != wxID_OK) return false;
            dialog.ReadBack(fixture);
            return true;
        };
        p.editGrid = [](wxWindow* parent, GridSettings& grid, bool imperial) {
            GridSettingsDialog dialog(parent, grid, imperial);
            if (FixtureWindowPrompts().RunModal(dialog) != wxID_OK) return false;
            grid = dialog.GetSettings();
            return true;
        };
        p.createFixture = [](wxWindow* parent) { RunCreateFixtureFlow(parent, parent); };
        return p;
    }();
    return prompts;
}

// An override wins from the next call on; strings already handed out are copies and do not change.
std::string UpdateBaseUrl() { return BaseOverride() ? *BaseOverride() : std::string(PLENVOX_UPDATE_BASE_URL); }
std::string ProductHomePage() { return PLENVOX_HOME_PAGE; }
void OverrideUpdateBaseUrl(const std::string& base) { BaseOverride() = base; }
void ResetUpdateBaseUrl() { BaseOverride().reset(); }
