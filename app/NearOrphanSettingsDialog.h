#pragma once
// The thresholds of the nearly-orphaned region check: minimum volume, contact-area
// threshold and significance ratio, shown in millimetres or inches and always
// handed back in millimetres.

#include <vector>

#include <wx/dialog.h>

class wxRadioBox;
class wxStaticText;
class wxTextCtrl;
class wxFlexGridSizer;

/// 1 in³ and 1 in² in mm³ and mm².
inline constexpr double kCubicInchMm3 = 16387.064;
inline constexpr double kSquareInchMm2 = 645.16;

/// The field's text as a C-locale number, raised to 0 when negative, times `factor`;
/// `fallback` unchanged when the text is not a finite number.
double ParseNonNegativeScaled(const wxTextCtrl* field, double fallback, double factor);

class NearOrphanSettingsDialog : public wxDialog {
public:
    NearOrphanSettingsDialog(wxWindow* parent, bool inches, double minVolumeMm3, double areaThresholdMm2,
                             double significanceRatio);
    ~NearOrphanSettingsDialog() override;

    /// The values OK stores, in mm³, mm² and as a fraction in [0, 1]. A field whose
    /// text is still the one the dialog wrote gives the exact value behind it.
    double GetMinVolumeMm3() const;
    double GetAreaThresholdMm2() const;
    double GetSignificanceRatio() const;

    bool IsInches() const { return inches; }
    wxRadioBox* GetUnitsBox() const { return units; }
    wxTextCtrl* GetVolumeField() const { return volumeField; }
    wxTextCtrl* GetAreaField() const { return areaField; }
    wxTextCtrl* GetRatioField() const { return ratioField; }
    const std::vector<wxStaticText*>& GetUnitLabels() const { return unitLabels; }

    void OnUnitsChanged(wxCommandEvent& event);

private:
    /// What a field shows and the exact value (mm units) its text was written from.
    struct Shown {
        wxString text;
        double value = 0.0;
    };

    void AddValueRow(wxFlexGridSizer* grid, const wxString& label, wxTextCtrl*& field, double value,
                     const wxString& unitText);
    /// Writes `valueMm / factor` into the field with 4 decimals and remembers it.
    void ShowValue(wxTextCtrl* field, Shown& shown, double valueMm, double factor);
    /// The field in mm units: the exact value while its text is unchanged, else parsed.
    double ReadMm(const wxTextCtrl* field, const Shown& shown, double fallback, double factor) const;
    double VolumeFactor() const { return inches ? kCubicInchMm3 : 1.0; }
    double AreaFactor() const { return inches ? kSquareInchMm2 : 1.0; }

    bool inches;
    double openedVolume, openedArea, openedRatio;
    wxRadioBox* units = nullptr;
    wxTextCtrl* volumeField = nullptr;
    wxTextCtrl* areaField = nullptr;
    wxTextCtrl* ratioField = nullptr;
    std::vector<wxStaticText*> unitLabels;
    Shown volumeShown, areaShown, ratioShown;
};
