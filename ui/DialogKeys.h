#pragma once
// Escape for dialogs whose cancel or close button is drawn by us: the toolkit's own
// Escape handling looks for a native button with the cancel id and finds none.

#include <functional>

class wxDialog;

/// Escape presses the dialog's shown, enabled owner-drawn button with its escape id
/// (wxID_CANCEL unless the dialog set another); without one it ends a modal dialog with
/// wxID_CANCEL and closes a modeless one. While `active` says no, Escape does nothing
/// (a step that cannot be broken off is running). Other keys go on as before.
void CancelOnEscape(wxDialog& dialog, std::function<bool()> active = {});
