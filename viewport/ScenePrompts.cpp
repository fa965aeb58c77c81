/*
 * Shows messages, questions and progress in wx dialogs, or passes messages and questions to a hook
 * when one is set. A set hook returns before a window is made. Progress maps five steps onto one
 * bar of 500 units, and without a dialog its calls do nothing, so callers need not ask whether
 * progress is on.
 */
#include "viewport/ScenePrompts.h"

#include <algorithm>

#include <wx/msgdlg.h>
#include <wx/progdlg.h>

#include "ui/PromptOwner.h"
void ScenePrompts::Message(wxWindow* parent, PromptIcon icon, const wxString& title, const wxString& text) const
{
    if (message) {
        message(icon, title, text);
        return;
    }
    long style = wxOK;
    switch (icon) {
    case PromptIcon::Error: style |= wxICON_ERROR; break;
    case PromptIcon::Warning: style |= wxICON_WARNING; break;
    case PromptIcon::Information: style |= wxICON_INFORMATION; break;
    }
    // Lives until the function returns, so it spans the whole modal run of the box.
    ProgressPause pause;
    wxMessageBox(text, title, style, PromptOwner(parent));
}

bool ScenePrompts::AskContinue(wxWindow* parent, const wxString& title, const wxString& text) const
{
    if (askContinue) return askContinue(title, text);
    ProgressPause pause;
    wxMessageDialog dialog(PromptOwner(parent), text, title, wxOK | wxCANCEL | wxICON_WARNING | wxCENTRE);
    dialog.SetOKCancelLabels("Continue", "Cancel");
    // Closing the box or pressing Escape does not give wxID_OK, so both count as Cancel.
    return dialog.ShowModal() == wxID_OK;
}

SceneProgress::SceneProgress(const ScenePrompts& prompts, const wxString& title, const wxString& message,
                             bool cancellable)
{
    if (!prompts.showProgress) return;
    dialog = std::make_unique<wxProgressDialog>(title, message, 5 * kStepParts, nullptr,
                                                wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_SMOOTH |
                                                    (cancellable ? wxPD_CAN_ABORT : 0));
    // Copied before the first Update, so the hook sees step 0 as well.
    updated = prompts.progressUpdated;
    Update(0, message);
}

// Defined here because unique_ptr needs the complete wxProgressDialog to delete it, and the header
// only declares that class.
SceneProgress::~SceneProgress() = default;

void SceneProgress::Update(int step, const wxString& message)
{
    if (!dialog) return;
    dialog->Update(step * kStepParts, message);
    if (updated) updated(*dialog);
}

void SceneProgress::Within(int step, double done, const wxString& message)
{
    if (!dialog) return;
    // Capped at 99: step 4 fully done gives 499, short of the maximum of 500 at which an
    // auto-hiding dialog would finish.
    const int part = std::clamp(int(done * kStepParts), 0, kStepParts - 1);
    dialog->Update(step * kStepParts + part, message);
    if (updated) updated(*dialog);
}

bool SceneProgress::Pulse()
{
    // Without a dialog nobody can cancel, so the work goes on.
    if (!dialog) return true;
    // Update() leaves the clock alone at step 0, the read; a pulse moves it and the bar.
    const bool goOn = dialog->Pulse();
    if (updated) updated(*dialog);
    // Asked after the hook has run, so a cancel made there counts in this call.
    return goOn && !dialog->WasCancelled();
}
