/*
 * Chooses a parent window for prompts and keeps progress dialogs out of the way while one is open.
 * PromptOwner searches from the most specific candidate to the least, and ProgressPause hides
 * progress dialogs for its own lifetime.
 */
#include "ui/PromptOwner.h"

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/progdlg.h>
#include <wx/toplevel.h>

namespace {

bool IsProgressDialog(const wxWindow* w) { return dynamic_cast<const wxGenericProgressDialog*>(w) != nullptr; }

bool Usable(const wxWindow* w) { return w && w->IsShown() && !w->IsBeingDeleted(); }

}  // namespace

wxWindow* PromptOwner(wxWindow* near) {
    // Searched from the newest window back, so the innermost of several nested modal dialogs is
    // found first.
    for (auto node = wxTopLevelWindows.GetLast(); node; node = node->GetPrevious()) {
        auto* dialog = dynamic_cast<wxDialog*>(node->GetData());
        if (Usable(dialog) && dialog->IsModal() && !IsProgressDialog(dialog)) return dialog;
    }
    wxWindow* top = near ? wxGetTopLevelParent(near) : nullptr;
    if (Usable(top) && !IsProgressDialog(top)) return top;
    wxWindow* app = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    if (Usable(app) && !IsProgressDialog(app)) return app;
    // Last resort, which may be null.
    return near;
}

ProgressPause::ProgressPause() {
    for (auto node = wxTopLevelWindows.GetFirst(); node; node = node->GetNext()) {
        auto* progress = dynamic_cast<wxGenericProgressDialog*>(node->GetData());
        if (!Usable(progress)) continue;
        // The dialog's own Show(false) would enable the windows it disabled, letting
        // clicks reach the main window in the middle of the operation.
        progress->wxDialog::Show(false);
        // Weak references turn null if a dialog is destroyed during the pause, so the destructor
        // can skip it.
        hidden.emplace_back(progress);
    }
}

ProgressPause::~ProgressPause() {
    for (wxWeakRef<wxDialog>& dialog : hidden)
        if (dialog && !dialog->IsBeingDeleted()) dialog->wxDialog::Show(true);
}
