/*
 * Builds four small dialogs from the same parts: LabelColumn measures the labels, AddRow adds a
 * labelled field with its unit, and Finish adds the buttons and sizes the window. The getters
 * parse the fields' current text on each call and do not look at how the dialog was closed, so the
 * caller must check the ShowModal result first. The fields are child windows, destroyed with their
 * dialog, so values have to be read before that.
 */
#include "ui/TransformDialogs.h"

#include <algorithm>
#include <initializer_list>

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/DialogValues.h"

namespace {

// The label column: 60 px, wider when a label would otherwise be cut, the same on
// every row so the fields line up.
int LabelColumn(wxWindow* window, std::initializer_list<const char*> texts) {
    // The 4 px are slack after the text: a label 50 px wide keeps the column at 60, one of 70 px
    // makes it 74.
    int width = 60;
    for (const char* text : texts) width = std::max(width, window->GetTextExtent(text).x + 4);
    return width;
}

// Staying on top keeps the dialog above the other windows while it waits for input.
constexpr long kDialogStyle = wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP;

wxTextCtrl* AddRow(wxWindow* parent, wxSizer* sizer, const wxString& label, int labelWidth, const wxString& text,
                   const wxString& unit) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // A height of -1 leaves the height to the control; only the width is fixed, so the fields
    // start at the same x.
    row->Add(new wxStaticText(parent, wxID_ANY, label, wxDefaultPosition, wxSize(labelWidth, -1)), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    auto* field = new wxTextCtrl(parent, wxID_ANY, text, wxDefaultPosition, wxSize(120, -1));
    row->Add(field, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    row->Add(new wxStaticText(parent, wxID_ANY, unit), 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 14);
    return field;
}

// OK and Cancel, fit, centre, and the first field focused with its text selected so
// typing replaces it. (Rounded corners are the window manager's business here.)
void Finish(wxDialog* dialog, wxSizer* sizer, wxTextCtrl* first) {
    sizer->AddSpacer(10);
    sizer->Add(dialog->CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 14);
    // Fitting replaces the size given to the constructor and has to come before centring, which
    // works from the final size.
    dialog->SetSizerAndFit(sizer);
    dialog->CentreOnParent(wxBOTH);
    first->SetFocus();
    first->SelectAll();
}

// Text that is not wholly a number gives 0, so "5mm" and "1,5" both read as 0.
float Read(const wxTextCtrl* field) { return ReadDialogFloat(field->GetValue().utf8_string()); }

}  // namespace

TranslateDialog::TranslateDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Translate Object", wxDefaultPosition, wxSize(280, 220), kDialogStyle) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    // Measured on the dialog itself, so the width follows its font.
    const int labels = LabelColumn(this, {"X:", "Y:", "Z:"});
    fieldX = AddRow(this, sizer, "X:", labels, "0.0", "mm");
    fieldY = AddRow(this, sizer, "Y:", labels, "0.0", "mm");
    fieldZ = AddRow(this, sizer, "Z:", labels, "0.0", "mm");
    Finish(this, sizer, fieldX);
}

TranslateDialog::~TranslateDialog() = default;

std::array<float, 3> TranslateDialog::GetValues() const { return {Read(fieldX), Read(fieldY), Read(fieldZ)}; }

RotateDialog::RotateDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Rotate Object", wxDefaultPosition, wxSize(280, 220), kDialogStyle) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const int labels = LabelColumn(this, {"X (pitch):", "Y (yaw):", "Z (roll):"});
    fieldX = AddRow(this, sizer, "X (pitch):", labels, "0.0", "deg");
    fieldY = AddRow(this, sizer, "Y (yaw):", labels, "0.0", "deg");
    fieldZ = AddRow(this, sizer, "Z (roll):", labels, "0.0", "deg");
    Finish(this, sizer, fieldX);
}

RotateDialog::~RotateDialog() = default;

std::array<float, 3> RotateDialog::GetValues() const { return {Read(fieldX), Read(fieldY), Read(fieldZ)}; }

ScaleDialog::ScaleDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Scale Object", wxDefaultPosition, wxSize(280, 160), kDialogStyle) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const int labels = LabelColumn(this, {"Scale:"});
    // Starts at 1.0, the factor that changes nothing, as the 0.0 fields do in the offset and angle
    // dialogs.
    fieldScale = AddRow(this, sizer, "Scale:", labels, "1.0", "x");
    auto* hint = new wxStaticText(this, wxID_ANY, "e.g. 2.0 = double size,  0.5 = half size");
    hint->SetForegroundColour(wxColour(136, 136, 136));
    sizer->Add(hint, 0, wxLEFT | wxRIGHT | wxTOP, 14);
    Finish(this, sizer, fieldScale);
}

ScaleDialog::~ScaleDialog() = default;

// Zero and negative factors come through as typed; only text that is no finite number becomes 1.0.
double ScaleDialog::GetScale() const { return ReadDialogScale(fieldScale->GetValue().utf8_string()); }

PrecisionPlaceDialog::PrecisionPlaceDialog(wxWindow* parent, double x, double z)
    : wxDialog(parent, wxID_ANY, "Precision Place", wxDefaultPosition, wxSize(280, 180), kDialogStyle) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const int labels = LabelColumn(this, {"X:", "Y:", "Z:"});
    // FromCDouble writes a decimal point in every locale, which is the form the reader accepts.
    // The text is rounded to three decimals, so 12.34567 shows as 12.346, and confirming it
    // untouched returns 12.346 and not the original number.
    fieldX = AddRow(this, sizer, "X:", labels, wxString::FromCDouble(x, 3), "mm");
    fieldZ = AddRow(this, sizer, "Z:", labels, wxString::FromCDouble(z, 3), "mm");
    Finish(this, sizer, fieldX);
}

PrecisionPlaceDialog::~PrecisionPlaceDialog() = default;

std::pair<float, float> PrecisionPlaceDialog::GetPosition() const { return {Read(fieldX), Read(fieldZ)}; }
