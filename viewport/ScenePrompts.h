#pragma once
// How the canvas's scene operations talk to the user: message boxes, the
// Continue/Cancel question before a mesh repair, and progress dialogs. Empty hooks
// give the toolkit's own dialogs; tests install recorders instead.

#include <functional>
#include <memory>

#include <wx/string.h>

class wxProgressDialog;
class wxWindow;

enum class PromptIcon { Error, Warning, Information };

struct ScenePrompts {
    /// Replaces the OK message box when set.
    std::function<void(PromptIcon icon, const wxString& title, const wxString& text)> message;
    /// Replaces the warning question with the buttons "Continue" and "Cancel"; true
    /// for Continue.
    std::function<bool(const wxString& title, const wxString& text)> askContinue;
    /// Progress dialogs are shown (tests turn them off).
    bool showProgress = true;
    /// Told of each step of Generate Mould's progress and whether its dialog is up then (tests).
    std::function<void(const wxString& text, bool dialogShown)> progressSeen;
    /// Runs after every update of a shown progress dialog (tests read the dialog).
    std::function<void(wxProgressDialog& dialog)> progressUpdated;

    /// An OK box with the icon, parented to `parent`.
    void Message(wxWindow* parent, PromptIcon icon, const wxString& title, const wxString& text) const;
    /// The centred warning question; true when the user chose "Continue".
    bool AskContinue(wxWindow* parent, const wxString& title, const wxString& text) const;
};

/// An application-modal progress dialog of five steps (0 to 4) without a parent,
/// closed when the object ends; nothing when progress is off. A cancellable one has a
/// Cancel button, and its close button and Escape cancel too.
class SceneProgress {
public:
    SceneProgress(const ScenePrompts& prompts, const wxString& title, const wxString& message,
                  bool cancellable = false);
    ~SceneProgress();
    SceneProgress(const SceneProgress&) = delete;
    SceneProgress& operator=(const SceneProgress&) = delete;

    void Update(int step, const wxString& message);
    /// Part of the way through a step: `done` from 0 to 1.
    void Within(int step, double done, const wxString& message);
    /// Keeps the text, moves the bar to and fro and brings the elapsed time up to date,
    /// while a long step runs; false once the user has cancelled.
    bool Pulse();

private:
    static constexpr int kStepParts = 100;
    std::unique_ptr<wxProgressDialog> dialog;
    std::function<void(wxProgressDialog&)> updated;
};
