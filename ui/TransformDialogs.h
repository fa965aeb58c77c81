#pragma once
// The small modal dialogs that ask for an offset, three angles, a scale factor or a
// plan position. They hand the numbers back as typed (no unit conversion, no range);
// the caller applies them. Used by the main window's model tools and the fixture editor.

#include <array>
#include <utility>

#include <wx/dialog.h>
#include <wx/textctrl.h>

/// "Translate Object": X, Y, Z in millimetres.
class TranslateDialog : public wxDialog {
public:
    explicit TranslateDialog(wxWindow* parent);
    ~TranslateDialog() override;
    /// Each field as a float; 0 for a field that is no finite number.
    std::array<float, 3> GetValues() const;

    wxTextCtrl* fieldX = nullptr;
    wxTextCtrl* fieldY = nullptr;
    wxTextCtrl* fieldZ = nullptr;
};

/// "Rotate Object": X (pitch), Y (yaw), Z (roll) in degrees.
class RotateDialog : public wxDialog {
public:
    explicit RotateDialog(wxWindow* parent);
    ~RotateDialog() override;
    /// Pitch, yaw and roll, read as TranslateDialog reads its fields.
    std::array<float, 3> GetValues() const;

    wxTextCtrl* fieldX = nullptr;
    wxTextCtrl* fieldY = nullptr;
    wxTextCtrl* fieldZ = nullptr;
};

/// "Scale Object": one factor.
class ScaleDialog : public wxDialog {
public:
    explicit ScaleDialog(wxWindow* parent);
    ~ScaleDialog() override;
    /// The factor as typed, 1.0 when it is no finite number; the caller clamps.
    double GetScale() const;

    wxTextCtrl* fieldScale = nullptr;
};

/// "Precision Place": a plan position X, Z in millimetres, pre-filled.
class PrecisionPlaceDialog : public wxDialog {
public:
    PrecisionPlaceDialog(wxWindow* parent, double x, double z);
    ~PrecisionPlaceDialog() override;
    /// (x, z); 0 for a field that is no finite number (not the pre-filled value).
    std::pair<float, float> GetPosition() const;

    wxTextCtrl* fieldX = nullptr;
    wxTextCtrl* fieldZ = nullptr;
};
