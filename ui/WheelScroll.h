#pragma once
// Drop-downs and spin boxes inside a scrolled list: the wheel scrolls the list
// unless the control has the keyboard focus.
class wxScrolledWindow;
class wxWindow;

/// Routes wheel events over every drop-down, spin box and slider under `list`
/// to `list` while that control is not focused, so scrolling the list never
/// changes a value unseen. Safe to call again after rows are added.
void ScrollListOnWheel(wxScrolledWindow* list);

/// True when `control` or one of its own children (a spin box's text) has the focus.
bool HoldsFocus(const wxWindow* control);
