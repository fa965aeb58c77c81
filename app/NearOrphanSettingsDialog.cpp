/*
 * Lets the user edit three thresholds for near-orphan checks, showing volume and area in
 * millimetres or inches while holding them in millimetre units. Each field is paired with a record
 * of the text last written to it and the exact value behind that text. The getters use this record
 * to return untouched values without rounding loss, and otherwise parse what was typed. Switching
 * units goes through the same getters, then rewrites the fields in the new unit.
 */
#include "app/NearOrphanSettingsDialog.h"

#include <algorithm>
#include <cmath>

#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include "geometry/TypedNumber.h"

namespace {

/// The text as a finite C-locale number.
bool ParseFinite(const wxString& text, double& value) { return ParseTypedNumber(text.utf8_string(), value); }

wxString UnitText(bool inches) { return inches ? "in" : "mm"; }

}  // namespace

// The factor converts the typed number to millimetre units: "2" with factor 645.16 gives 1290.32,
// and "-3" gives 0. The fallback is returned as it is, so it must already be in millimetre units.
double ParseNonNegativeScaled(const wxTextCtrl* field, double fallback, double factor) {
    double value = 0.0;
    if (!field || !ParseFinite(field->GetValue(), value)) return fallback;
    return std::max(value, 0.0) * factor;
}

NearOrphanSettingsDialog::NearOrphanSettingsDialog(wxWindow* parent, bool inchesAtStart, double minVolumeMm3,
                                                   double areaThresholdMm2, double significanceRatio)
    : wxDialog(parent, wxID_ANY, "Setup Near-Orphan Checks"),
      inches(inchesAtStart),
      openedVolume(minVolumeMm3),
      openedArea(areaThresholdMm2),
      openedRatio(significanceRatio) {
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY,
                              "These checks decide when a mould region that crosses the parting\n"
                              "plane is combined into one half instead of split at y=0. A region\n"
                              "is offered when it is small or lopsided about the plane:\n"
                              "  - Minimum region volume: regions below this are ignored.\n"
                              "  - Surface area threshold: flag if the area a region shares with\n"
                              "    one half is below this (0 disables this test).\n"
                              "  - Significance ratio: flag if the smaller side is below this\n"
                              "    fraction of the larger side."),
             0, wxALL, 12);

    const wxString choices[] = {"mm", "in"};
    units = new wxRadioBox(this, wxID_ANY, "Units", wxDefaultPosition, wxDefaultSize, 2, choices, 2,
                           wxRA_SPECIFY_COLS);
    units->SetSelection(inches ? 1 : 0);
    top->Add(units, 0, wxEXPAND | wxLEFT | wxRIGHT, 12);

    auto* grid = new wxFlexGridSizer(3, 3, 6, 8);
    const wxString u = UnitText(inches);
    // The order of these rows matters, since OnUnitsChanged finds the volume and area unit labels
    // by position.
    AddValueRow(grid, "Minimum region volume:", volumeField, openedVolume / VolumeFactor(), u + "^3");
    AddValueRow(grid, "Surface area threshold:", areaField, openedArea / AreaFactor(), u + "^2");
    AddValueRow(grid, "Significance ratio:", ratioField, openedRatio, "(0-1)");
    // Has to follow the AddValueRow calls, which create the fields. It records each text beside
    // its exact value, and ReadMm relies on that record.
    ShowValue(volumeField, volumeShown, openedVolume, VolumeFactor());
    ShowValue(areaField, areaShown, openedArea, AreaFactor());
    ShowValue(ratioField, ratioShown, openedRatio, 1.0);
    top->Add(grid, 0, wxLEFT | wxRIGHT | wxBOTTOM, 12);

    if (wxSizer* buttons = CreateButtonSizer(wxOK | wxCANCEL)) top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 10);
    SetSizerAndFit(top);

    units->Bind(wxEVT_RADIOBOX, &NearOrphanSettingsDialog::OnUnitsChanged, this);
}

NearOrphanSettingsDialog::~NearOrphanSettingsDialog() = default;

// `field` is a reference to the member pointer, which is set here to the new control.
void NearOrphanSettingsDialog::AddValueRow(wxFlexGridSizer* grid, const wxString& label, wxTextCtrl*& field,
                                           double value, const wxString& unitText) {
    grid->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    field = new wxTextCtrl(this, wxID_ANY, wxString::FromCDouble(value, 4), wxDefaultPosition, wxSize(120, -1));
    grid->Add(field, 0, wxALIGN_CENTER_VERTICAL);
    auto* unit = new wxStaticText(this, wxID_ANY, unitText);
    unitLabels.push_back(unit);
    grid->Add(unit, 0, wxALIGN_CENTER_VERTICAL);
}

// Keeps the unrounded value beside its four-decimal text. ChangeValue, unlike SetValue, sends no
// text event.
void NearOrphanSettingsDialog::ShowValue(wxTextCtrl* field, Shown& shown, double valueMm, double factor) {
    shown.text = wxString::FromCDouble(valueMm / factor, 4);
    shown.value = valueMm;
    field->ChangeValue(shown.text);
}

// Text that differs from the record is parsed and scaled, even if it means the same number.
// Unreadable text gives the fallback, which the getters set to the value the dialog opened with.
double NearOrphanSettingsDialog::ReadMm(const wxTextCtrl* field, const Shown& shown, double fallback,
                                        double factor) const {
    // Four decimals cannot hold every value (0.01 mm^3 reads 0.0000 in^3): text the
    // user left alone stands for the value it was written from.
    if (field->GetValue() == shown.text) return shown.value;
    return ParseNonNegativeScaled(field, fallback, factor);
}

double NearOrphanSettingsDialog::GetMinVolumeMm3() const {
    return ReadMm(volumeField, volumeShown, openedVolume, VolumeFactor());
}

double NearOrphanSettingsDialog::GetAreaThresholdMm2() const {
    return ReadMm(areaField, areaShown, openedArea, AreaFactor());
}

double NearOrphanSettingsDialog::GetSignificanceRatio() const {
    double value = openedRatio;
    if (ratioField->GetValue() != ratioShown.text && !ParseFinite(ratioField->GetValue(), value))
        value = openedRatio;
    // The clamp covers the opening value as well as a typed one: 1.5 comes back as 1.
    return std::clamp(value, 0.0, 1.0);
}

void NearOrphanSettingsDialog::OnUnitsChanged(wxCommandEvent&) {
    const bool toInches = units->GetSelection() == 1;
    if (toInches == inches) return;
    // Both values must be read before `inches` changes, while the fields still hold numbers in the
    // old unit. An untouched 100 mm^2 shows as 0.1550 in^2 and returns as exactly 100, where
    // converting the text would give 99.9998.
    const double volume = GetMinVolumeMm3();
    const double area = GetAreaThresholdMm2();
    inches = toInches;
    ShowValue(volumeField, volumeShown, volume, VolumeFactor());
    ShowValue(areaField, areaShown, area, AreaFactor());
    // The third label belongs to the ratio, which has no unit, so it is left alone.
    if (unitLabels.size() >= 2) {
        const wxString u = UnitText(inches);
        unitLabels[0]->SetLabel(u + "^3");
        unitLabels[1]->SetLabel(u + "^2");
    }
    Layout();
}
