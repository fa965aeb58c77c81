#pragma once
// The labelled number field of every simulation card and its reading.

#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/window.h>

/// Label, stretch, a 90 × 22 field holding `value`, and the unit; added to `sizer`.
wxTextCtrl* AddLabelledField(wxWindow* parent, wxSizer* sizer, const wxString& label, const wxString& value,
                             const wxString& unit);
/// A card's check box: theme text on the panel colour, 10 pixels left, right and top.
wxCheckBox* AddCardCheck(wxWindow* parent, wxSizer* sizer, const wxString& label, bool ticked, const wxString& tip);
/// A card's muted 8 pt note, 10 pixels left, right and top.
wxStaticText* AddCardNote(wxWindow* parent, wxSizer* sizer, const wxString& text);
/// The field's number as the toolkit reads it; the fallback for a missing field, text
/// that is not a number, or a value that is not finite (it would pass every clamp).
double ParseFieldDouble(const wxTextCtrl* field, double fallback);
/// The same reading under the 3D driver's name.
inline double ParseDoubleOr(const wxTextCtrl* field, double fallback) { return ParseFieldDouble(field, fallback); }
