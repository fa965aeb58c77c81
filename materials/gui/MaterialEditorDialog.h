#pragma once
// The dialog in which a user types a new injection or mould material from its
// datasheet and adds it to the library as a ".material" file. Blank values that will
// make a simulation fall back to generic ones are marked with amber asterisks; a
// click on one tells what the value affects and what stands in for it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/popupwin.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "materials/MaterialRecords.h"
#include "materials/SimulationInputs.h"

/// The asterisk badge of a row with a missing value (or, passive, of the tally line).
class MissingMarker : public wxWindow {
public:
    MissingMarker(wxWindow* parent, bool passive);
    /// An inert marker: no cursor, no hover, no click, no underline.
    bool passive = false;
    /// The pointer is over the marker.
    bool hover = false;

private:
    void OnPaint(wxPaintEvent& event);
};

/// The pale note under a marker; destroyed once the toolkit dismissed it.
class MissingInfoPopup : public wxPopupTransientWindow {
public:
    MissingInfoPopup(wxWindow* parent, const wxString& title, const wxString& body);

protected:
    void OnDismiss() override;
};

/// Message boxes and the replace question of the dialog; tests answer them.
struct MaterialEditorPrompts {
    /// A box with an OK button; `icon` is wxICON_WARNING or wxICON_ERROR.
    std::function<void(long icon, const wxString& title, const wxString& text)> message;
    /// "Replace" / "Cancel" (the default); true for Replace.
    std::function<bool(const wxString& title, const wxString& text)> askReplace;
};

/// One input row of the dialog.
struct MaterialEditorRow {
    int field_index = -1;
    /// Section id, a point and key ("physical.density").
    std::string key;
    std::string label;
    wxTextCtrl* text = nullptr;
    wxChoice* choice = nullptr;
    wxCheckBox* noFiller = nullptr;
    MissingMarker* marker = nullptr;
    /// Fallback notes of the last derivation naming this row.
    std::vector<MaterialNote> notes;
    /// The text control shows the not-a-number fill.
    bool showsBadNumber = false;
};

class MaterialEditorDialog : public wxDialog {
public:
    MaterialEditorDialog(wxWindow* parent, MaterialKind kind);

    /// Replaces the real message boxes of every dialog made from now on (tests); reset with {}.
    static std::optional<MaterialEditorPrompts>& PromptsOverride();

    MaterialKind kind;
    std::vector<MaterialEditorRow> rows;
    wxScrolledWindow* scrolled = nullptr;
    wxTextCtrl* nameControl = nullptr;
    wxStaticText* tallyLabel = nullptr;
    wxStaticText* errorLabel = nullptr;
    /// Path of the file a successful save wrote.
    std::string saved_path;
    MaterialEditorPrompts prompts;

    void UpdateMissingSummary();
    void ShowMissingInfo(size_t row);
    void OnAddToLibrary();

private:
    void BuildUi();
    void BuildRows(wxWindow* parent, wxSizer* column, const MaterialSection& section, bool showComment);
    /// The rows' texts as the headless reader takes them.
    void ReadRows(std::vector<std::string>& notNumbers, std::vector<int>& badRows, InjectionMaterial& injection,
                  MouldMaterial& mould) const;
};

/// Runs the editor modally over `parent`; the saved file's path, or nothing when cancelled.
std::optional<std::string> AddMaterialToLibrary(wxWindow* parent, MaterialKind kind);
