/*
 * Builds the rows of a simulation card, each one appended to the caller's sizer, and turns typed
 * text back into a number. The widgets are children of the parent window, which destroys them, so
 * the returned pointers are borrowed. A caller keeps the field's pointer and hands it to the
 * parser when it needs the value.
 */
#include "analysis/gui/CardFields.h"

#include <cmath>

#include <wx/stattext.h>

#include "geometry/TypedNumber.h"
#include "ui/Theme.h"

wxTextCtrl* AddLabelledField(wxWindow* parent, wxSizer* sizer, const wxString& label, const wxString& value,
                             const wxString& unit) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* text = new wxStaticText(parent, wxID_ANY, label);
    text->SetForegroundColour(kThemeTextMuted);
    text->SetFont(ThemeFont(8));
    row->Add(text, 0, wxALIGN_CENTER_VERTICAL);
    row->AddStretchSpacer(1);
    auto* field = new wxTextCtrl(parent, wxID_ANY, value, wxDefaultPosition, wxSize(90, 22));
    field->SetBackgroundColour(kThemeCardBg);
    field->SetForegroundColour(kThemeText);
    row->Add(field, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    auto* unitText = new wxStaticText(parent, wxID_ANY, unit);
    unitText->SetForegroundColour(kThemeHeading);
    unitText->SetFont(ThemeFont(8));
    // The spacer pushes field and unit to the right edge, so an equal unit width keeps the fields
    // of successive rows in one column; a unit wider than 28 pixels moves its own field left.
    unitText->SetMinSize(wxSize(28, -1));
    row->Add(unitText, 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    return field;
}

wxCheckBox* AddCardCheck(wxWindow* parent, wxSizer* sizer, const wxString& label, bool ticked, const wxString& tip) {
    auto* box = new wxCheckBox(parent, wxID_ANY, label);
    box->SetValue(ticked);
    box->SetForegroundColour(kThemeText);
    box->SetBackgroundColour(kThemePanelBg);
    box->SetToolTip(tip);
    sizer->Add(box, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    return box;
}

wxStaticText* AddCardNote(wxWindow* parent, wxSizer* sizer, const wxString& text) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetForegroundColour(kThemeTextMuted);
    label->SetBackgroundColour(kThemePanelBg);
    label->SetFont(ThemeFont(8));
    sizer->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    return label;
}

double ParseFieldDouble(const wxTextCtrl* field, double fallback) {
    if (field == nullptr) return fallback;
    double v = 0.0;
    // Only the return value decides, so whatever a failed parse leaves in v is not used.
    return ParseTypedNumber(field->GetValue().utf8_string(), v) ? v : fallback;
}
