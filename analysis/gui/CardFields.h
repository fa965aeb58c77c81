#pragma once
// The labelled number field of every simulation card and its reading.

#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/window.h>

/// Label, stretch, a 90 × 22 field holding `value`, and the unit; added to `sizer`.
wxTextCtrl* AddLabelledField(wxWindow* parent, wxSizer* sizer, const wxString& label, const wxString& value,
                             const wxString& unit);
/// The field's number as the toolkit reads it; the fallback for a missing field, text
/// that is not a number, or a value that is not finite (it would pass every clamp).
double ParseFieldDouble(const wxTextCtrl* field, double fallback);
/// The same reading under the 3D driver's name.
inline double ParseDoubleOr(const wxTextCtrl* field, double fallback) { return ParseFieldDouble(field, fallback); }
