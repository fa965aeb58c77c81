#include "ui/TransformDialogs.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include <locale.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP;

wxTextCtrl* AddRow(wxDialog* dialog, wxSizer* sizer, const wxString& label, const wxString& initial,
                   const wxString& unit)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(dialog, wxID_ANY, label, wxDefaultPosition, wxSize(60, -1)), 0,
             wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    auto* field = new wxTextCtrl(dialog, wxID_ANY, initial, wxDefaultPosition, wxSize(120, -1));
    row->Add(field, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    row->Add(new wxStaticText(dialog, wxID_ANY, unit), 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 14);
    return field;
}

void Finish(wxDialog* dialog, wxSizer* sizer, wxTextCtrl* first)
{
    sizer->AddSpacer(10);
    sizer->Add(dialog->CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 14);
    dialog->SetSizerAndFit(sizer);
    dialog->CentreOnParent(wxBOTH);
    // Typing replaces the initial value.
    first->SetFocus();
    first->SelectAll();
}

std::array<float, 3> ReadThree(const std::array<wxTextCtrl*, 3>& fields)
{
    return {ReadTransformField(fields[0], 0.0f), ReadTransformField(fields[1], 0.0f),
            ReadTransformField(fields[2], 0.0f)};
}

} // namespace

float ReadTransformField(const wxTextCtrl* field, float fallback)
{
    if (!field) return fallback;
    const std::string text = field->GetValue().ToStdString(wxConvUTF8);
    if (text.empty()) return fallback;
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    char* end = nullptr;
    errno = 0;
    const double v = strtod_l(text.c_str(), &end, c);
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return fallback;
    const float f = static_cast<float>(v);
    return std::isfinite(f) ? f : fallback;
}

TranslateDialog::TranslateDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Translate Object", wxDefaultPosition, wxSize(280, 220), kStyle)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    fields[0] = AddRow(this, sizer, "X:", "0.0", "mm");
    fields[1] = AddRow(this, sizer, "Y:", "0.0", "mm");
    fields[2] = AddRow(this, sizer, "Z:", "0.0", "mm");
    Finish(this, sizer, fields[0]);
}

TranslateDialog::~TranslateDialog() = default;

std::array<float, 3> TranslateDialog::GetValues() const
{
    return ReadThree(fields);
}

RotateDialog::RotateDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Rotate Object", wxDefaultPosition, wxSize(280, 220), kStyle)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    fields[0] = AddRow(this, sizer, "X (pitch):", "0.0", "deg");
    fields[1] = AddRow(this, sizer, "Y (yaw):", "0.0", "deg");
    fields[2] = AddRow(this, sizer, "Z (roll):", "0.0", "deg");
    Finish(this, sizer, fields[0]);
}

RotateDialog::~RotateDialog() = default;

std::array<float, 3> RotateDialog::GetValues() const
{
    return ReadThree(fields);
}

ScaleDialog::ScaleDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Scale Object", wxDefaultPosition, wxSize(280, 160), kStyle)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    field = AddRow(this, sizer, "Scale:", "1.0", "x");
    auto* hint = new wxStaticText(this, wxID_ANY, "e.g. 2.0 = double size,  0.5 = half size");
    hint->SetForegroundColour(wxColour(136, 136, 136));
    sizer->Add(hint, 0, wxLEFT | wxTOP, 14);
    Finish(this, sizer, field);
}

ScaleDialog::~ScaleDialog() = default;

double ScaleDialog::GetScale() const
{
    return ReadTransformField(field, 1.0f);
}
