#pragma once
// "Edit Insert": a small modeless dialog with an insert's offset, rotation and
// uniform scale, applied to the insert on every change. It follows its insert by id,
// so inserts added or removed before it do not confuse it; it closes itself when its
// insert is gone. The main window keeps at most one.

#include <array>
#include <cstdint>

#include <wx/dialog.h>

class wxBoxSizer;
class wxButton;
class wxSpinCtrlDouble;
class wxSpinDoubleEvent;
class GLCanvas;
class MainFrame;

class InsertEditDialog : public wxDialog {
public:
    InsertEditDialog(MainFrame* parent, GLCanvas* canvas, int32_t insertId);
    ~InsertEditDialog() override;

    /// Loads the fields from the insert with the current id; never writes back.
    void RefreshFromInsert();
    /// Writes the fields into the insert and moves it; closes the dialog when the
    /// insert is gone.
    void ApplyToInsert();

    int32_t GetInsertId() const { return insertId; }
    void SetInsertId(int32_t id) { insertId = id; }
    /// Position X, Y, Z, rotation X, Y, Z, scale.
    const std::array<wxSpinCtrlDouble*, 7>& GetFields() const { return fields; }
    wxButton* GetResetButton() const { return resetButton; }

private:
    void OnSpinChanged(wxSpinDoubleEvent& event);
    void OnReset(wxCommandEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnCloseWindow(wxCloseEvent& event);
    void AddSectionHeading(const wxString& title);
    void AddSpinRow(const wxString& label, wxSpinCtrlDouble*& out, double minimum, double maximum, double increment,
                    unsigned digits, const wxString& unit);
    void AddSeparator();
    /// The field that has the focus (itself, or its text part on ports that have
    /// one); null when the focus is elsewhere.
    wxSpinCtrlDouble* FocusedField() const;

    MainFrame* frame;
    GLCanvas* canvas;
    int32_t insertId;
    /// Set while the dialog writes its own fields; their changes are not applied.
    bool updating = false;
    std::array<wxSpinCtrlDouble*, 7> fields{};
    wxButton* resetButton = nullptr;
    wxBoxSizer* sizer = nullptr;
};
