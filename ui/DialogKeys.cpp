/*
 * Catches a dialog's key events ahead of the focused control and turns a plain Escape into a
 * button click, or into ending the dialog.
 */
#include "ui/DialogKeys.h"

#include <wx/dialog.h>

#include "ui/OwnerDrawnButtons.h"

void CancelOnEscape(wxDialog& dialog, std::function<bool()> active) {
    wxDialog* d = &dialog;
    dialog.Bind(wxEVT_CHAR_HOOK, [d, active = std::move(active)](wxKeyEvent& e) {
        if (e.GetKeyCode() != WXK_ESCAPE || e.HasAnyModifiers()) {
            // Without Skip the hook would swallow the key and typing would stop working.
            e.Skip();
            return;
        }
        // Returning without Skip consumes the Escape, so the toolkit's own handling stays out too.
        if (active && !active()) return;
        const int id = d->GetEscapeId() == wxID_ANY || d->GetEscapeId() == wxID_NONE ? wxID_CANCEL : d->GetEscapeId();
        // The button's own handler decides what cancelling means (hide, end, confirm).
        if (auto* button = dynamic_cast<OwnerDrawnButton*>(d->FindWindow(id));
            button && button->IsShownOnScreen() && button->IsEnabled()) {
            SendButtonClickEvent(button);
            return;
        }
        if (d->IsModal())
            d->EndModal(wxID_CANCEL);
        else
            d->Close();
    });
}
