#pragma once
// The modal dialog of the Pattern tool: circular (copies around the vertical axis) or
// grid (copies on a rectangle in the parting plane). It returns the typed parameters;
// the canvas decides whether a pattern can be made.

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/textctrl.h>

/// What the Pattern dialog returns (lengths in millimetres, as typed).
struct PatternSettings {
    /// 0 circular, 1 grid.
    int type = 0;
    /// Copies including the source (circular).
    int count = 4;
    bool overrideRadius = false;
    float radius = 50.0f;
    bool rotateCopies = false;
    /// Grid cells along x and along z.
    int countHorizontal = 2;
    int countVertical = 2;
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    /// Use length and width instead of the body's own distances.
    bool overrideSize = false;
    float length = 100.0f;
    float width = 100.0f;
};

class PatternDialog : public wxDialog {
public:
    explicit PatternDialog(wxWindow* parent);
    ~PatternDialog() override;
    /// Every control, shown or hidden, through the pattern reading rules.
    PatternSettings GetSettings() const;

    wxChoice* typeChoice = nullptr;
    wxPanel* circularPanel = nullptr;
    wxTextCtrl* countField = nullptr;
    wxCheckBox* overrideRadiusBox = nullptr;
    wxPanel* radiusPanel = nullptr;
    wxTextCtrl* radiusField = nullptr;
    wxCheckBox* rotateCopiesBox = nullptr;
    wxPanel* gridPanel = nullptr;
    wxTextCtrl* countHorizontalField = nullptr;
    wxTextCtrl* countVerticalField = nullptr;
    wxCheckBox* mirrorHorizontalBox = nullptr;
    wxCheckBox* mirrorVerticalBox = nullptr;
    wxCheckBox* overrideSizeBox = nullptr;
    wxPanel* sizePanel = nullptr;
    wxTextCtrl* lengthField = nullptr;
    wxTextCtrl* widthField = nullptr;

private:
    /// Shows the groups the controls ask for and fits the dialog to them.
    void UpdateGroups();
};
