#pragma once
// A group of card rows that is shown and hidden as one.
#include <wx/panel.h>
#include <wx/sizer.h>

/// Creates a borderless, tab-traversing panel with the panel background and a
/// vertical sizer under `parent`, adds it full width without margin to
/// `parentSizer`, stores it in `panel` and returns its sizer for the rows.
wxSizer* CreateRowPanel(wxWindow* parent, wxSizer* parentSizer, wxPanel*& panel);
