#pragma once
// Small modal dialogs that ask for an offset, three angles or a scale factor and hand
// them back as typed (no units converted, nothing clamped): the callers apply them.

#include <array>

#include <wx/dialog.h>

class wxTextCtrl;

/// Reads one field: the whole text as a finite single-precision number, else `fallback`
/// (empty, partly numeric, "inf", "nan", or out of float range).
float ReadTransformField(const wxTextCtrl* field, float fallback);

/// "Translate Object": X, Y, Z in mm.
class TranslateDialog : public wxDialog {
public:
    explicit TranslateDialog(wxWindow* parent);
    ~TranslateDialog() override;
    /// x, y, z; a field that is not a number gives 0.
    std::array<float, 3> GetValues() const;
    std::array<wxTextCtrl*, 3> fields{};
};

/// "Rotate Object": X (pitch), Y (yaw), Z (roll) in degrees.
class RotateDialog : public wxDialog {
public:
    explicit RotateDialog(wxWindow* parent);
    ~RotateDialog() override;
    /// Pitch, yaw, roll; a field that is not a number gives 0.
    std::array<float, 3> GetValues() const;
    std::array<wxTextCtrl*, 3> fields{};
};

/// "Scale Object": one factor.
class ScaleDialog : public wxDialog {
public:
    explicit ScaleDialog(wxWindow* parent);
    ~ScaleDialog() override;
    /// The factor; 1 when the field is not a number.
    double GetScale() const;
    wxTextCtrl* field = nullptr;
};
