#pragma once
// Message boxes of the main window's canvas are recorded instead of shown, so a
// failing import in a test reports instead of blocking on a modal dialog.

#include "fixture/gui/FixturePrompts.h"
#include <string>
#include <vector>

#include "app/MainFrame.h"

struct RecordedPrompt {
    PromptIcon icon;
    std::string title;
    std::string text;
};

inline std::vector<RecordedPrompt>& RecordedPrompts() {
    static std::vector<RecordedPrompt> prompts;
    return prompts;
}

inline void InstallRecordingPrompts() {
    ScenePrompts prompts;
    prompts.showProgress = false;
    prompts.message = [](PromptIcon icon, const wxString& title, const wxString& text) {
        RecordedPrompts().push_back({icon, title.utf8_string(), text.utf8_string()});
    };
    prompts.askContinue = [](const wxString& title, const wxString& text) {
        RecordedPrompts().push_back({PromptIcon::Warning, title.utf8_string(), text.utf8_string()});
        return false;
    };
    MainFrame::CanvasPromptsOverride() = prompts;
    // The start-up picker and every fixture dialog end at once unless a test answers.
    FixtureWindowPrompts().runModal = [](wxDialog&) { return wxID_CANCEL; };
}
