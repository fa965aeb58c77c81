#pragma once
// Where a message box or question raised in the middle of a long operation goes, so
// it never opens under the operation's progress dialog or the main window: the
// progress dialogs step aside while it waits, and it belongs to the program's
// topmost window, which keeps it stacked above.

#include <vector>

#include <wx/weakref.h>

class wxDialog;
class wxWindow;

/// The window a box raised now belongs to: the newest shown modal dialog that is not
/// a progress dialog, else the shown top-level window of `near`, else the
/// application's shown top window, else `near`.
wxWindow* PromptOwner(wxWindow* near);

/// While alive, every shown progress dialog of the program is hidden, so nothing of
/// the program covers a question; they come back, with their clocks counted from
/// their start, when it ends. Windows the dialogs disabled stay disabled.
class ProgressPause {
public:
    ProgressPause();
    ~ProgressPause();
    ProgressPause(const ProgressPause&) = delete;
    ProgressPause& operator=(const ProgressPause&) = delete;

private:
    std::vector<wxWeakRef<wxDialog>> hidden;
};
