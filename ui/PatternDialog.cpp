/*
 * Builds a modal form for two kinds of pattern and reads it back as PatternSettings. The
 * constructor creates the controls of both kinds at once, in nested panels, and hides those that
 * do not apply at the start. Changing the type or an over-ride box calls UpdateGroups, which shows
 * the matching panels and refits the dialog. GetSettings converts the current state of the
 * controls without changing anything, so it can be called as long as the dialog exists.
 */
#include "ui/PatternDialog.h"

#include <algorithm>

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "ui/DialogValues.h"

namespace {

// The label column: 120 px, wider when a label would otherwise be cut, the same on
// every row so the fields line up.
int LabelColumn(wxWindow* window) {
    // Each text is measured in the window's font with 4 px to spare, so a label 130 px wide makes
    // the column 134. A new row label has to be added to this list too, or it may be wider than
    // the column.
    int width = 120;
    for (const char* text : {"Type:", "Number:", "Pattern radius:", "Number horizontal:", "Number vertical:",
                             "Length over-ride:", "Width over-ride:"})
        width = std::max(width, window->GetTextExtent(text).x + 4);
    return width;
}

wxStaticText* FixedLabel(wxWindow* parent, const wxString& text, int width) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    // The sizer respects this minimum, so fields after shorter labels start at the same x. The -1
    // leaves the height to the control.
    label->SetMinSize(wxSize(width, -1));
    return label;
}

// Builds label, field and optional unit as one row and returns only the field, the one part read
// later. The controls become children of parent, which must be the panel that sizer lays out, so
// that hiding the panel hides them.
wxTextCtrl* AddRow(wxWindow* parent, wxSizer* sizer, const wxString& label, int labelWidth, const wxString& text,
                   const wxString& unit, int topBorder) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(FixedLabel(parent, label, labelWidth), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    auto* field = new wxTextCtrl(parent, wxID_ANY, text, wxDefaultPosition, wxSize(120, -1));
    row->Add(field, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    if (!unit.empty()) row->Add(new wxStaticText(parent, wxID_ANY, unit), 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxEXPAND | wxTOP, topBorder);
    return field;
}

wxCheckBox* AddBox(wxWindow* parent, wxSizer* sizer, const wxString& label, bool checked, int topBorder) {
    auto* box = new wxCheckBox(parent, wxID_ANY, label);
    box->SetValue(checked);
    sizer->Add(box, 0, wxTOP, topBorder);
    return box;
}

// Returns the panel and hands back its sizer through the reference. The panel owns that sizer, but
// the caller still has to add the panel to the surrounding sizer.
wxPanel* AddGroup(wxWindow* parent, wxBoxSizer*& sizer) {
    auto* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    sizer = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(sizer);
    return panel;
}

// UTF-8 regardless of the system locale, as a std::string for the reading functions.
std::string Text(const wxTextCtrl* field) { return field->GetValue().utf8_string(); }

}  // namespace

PatternDialog::PatternDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Pattern", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP) {
    auto* main = new wxBoxSizer(wxVERTICAL);
    // Measured once and passed to all rows, so the fields in both groups and their inner panels
    // line up.
    const int labels = LabelColumn(this);

    auto* typeRow = new wxBoxSizer(wxHORIZONTAL);
    typeRow->Add(FixedLabel(this, "Type:", labels), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    const wxString types[] = {"Circular", "Grid"};
    typeChoice = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxSize(140, -1), 2, types);
    typeChoice->SetSelection(0);
    typeRow->Add(typeChoice, 0, wxALIGN_CENTER_VERTICAL);
    main->Add(typeRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 14);

    wxBoxSizer* circular = nullptr;
    circularPanel = AddGroup(this, circular);
    // The starting texts of the number fields match the initial values in PatternSettings, which
    // GetSettings passes as fallbacks.
    countField = AddRow(circularPanel, circular, "Number:", labels, "4", "", 10);
    overrideRadiusBox = AddBox(circularPanel, circular, "Radius over-ride", false, 10);
    wxBoxSizer* radius = nullptr;
    // Nested inside the circular panel, so switching to the grid hides it too, while its own shown
    // state is kept for switching back.
    radiusPanel = AddGroup(circularPanel, radius);
    radiusField = AddRow(radiusPanel, radius, "Pattern radius:", labels, "50.0", "mm", 8);
    circular->Add(radiusPanel, 0, wxEXPAND);
    // Matches the unticked box above. Sizers leave out hidden windows, so the panel takes no space
    // in the first fit.
    radiusPanel->Hide();
    rotateCopiesBox = AddBox(circularPanel, circular, "Rotate copies", true, 10);
    main->Add(circularPanel, 0, wxEXPAND | wxLEFT | wxRIGHT, 14);

    wxBoxSizer* grid = nullptr;
    gridPanel = AddGroup(this, grid);
    countHorizontalField = AddRow(gridPanel, grid, "Number horizontal:", labels, "2", "", 10);
    countVerticalField = AddRow(gridPanel, grid, "Number vertical:", labels, "2", "", 10);
    mirrorHorizontalBox = AddBox(gridPanel, grid, "Mirror horizontal", false, 10);
    mirrorVerticalBox = AddBox(gridPanel, grid, "Mirror vertical", false, 6);
    overrideSizeBox = AddBox(gridPanel, grid, "Length/width over-ride", false, 10);
    wxBoxSizer* size = nullptr;
    sizePanel = AddGroup(gridPanel, size);
    lengthField = AddRow(sizePanel, size, "Length over-ride:", labels, "100.0", "mm", 8);
    widthField = AddRow(sizePanel, size, "Width over-ride:", labels, "100.0", "mm", 8);
    grid->Add(sizePanel, 0, wxEXPAND);
    sizePanel->Hide();
    main->Add(gridPanel, 0, wxEXPAND | wxLEFT | wxRIGHT, 14);
    gridPanel->Hide();

    main->AddSpacer(14);
    main->Add(CreateButtonSizer(wxOK | wxCANCEL), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 14);
    // Must come after the panels are hidden, or the dialog would open tall enough for both groups.
    // Centring follows because it needs the final size.
    SetSizerAndFit(main);
    CentreOnParent(wxBOTH);

    // Bound last, when all the controls UpdateGroups uses exist.
    typeChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { UpdateGroups(); });
    overrideRadiusBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateGroups(); });
    overrideSizeBox->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { UpdateGroups(); });
    countField->SetFocus();
    countField->SelectAll();
}

PatternDialog::~PatternDialog() = default;

// Derives the visibility of the four panels from the controls alone, so it can run after any
// change and in any order. The inner panels follow their boxes even while their outer panel is
// hidden, so they are right when it appears.
void PatternDialog::UpdateGroups() {
    const bool circular = typeChoice->GetSelection() == 0;
    circularPanel->Show(circular);
    gridPanel->Show(!circular);
    radiusPanel->Show(overrideRadiusBox->GetValue());
    sizePanel->Show(overrideSizeBox->GetValue());
    // Inner sizers first, so the dialog's fit sees the groups' new heights.
    circularPanel->Layout();
    gridPanel->Layout();
    // Sets the panel's minimum size from its visible contents. Without it the outer layout could
    // go on using the height from before the inner panel was shown or hidden.
    circularPanel->GetSizer()->SetSizeHints(circularPanel);
    gridPanel->GetSizer()->SetSizeHints(gridPanel);
    Layout();
    Fit();
}

// The result is the same whether the dialog was accepted or cancelled, so the caller must check
// what ShowModal returned.
PatternSettings PatternDialog::GetSettings() const {
    const PatternSettings defaults;
    PatternSettings s;
    // Anything but the first entry counts as grid, so type is 0 or 1 even if nothing is selected.
    s.type = typeChoice->GetSelection() == 0 ? 0 : 1;
    // Text that the user typed goes through the reading functions together with that field's
    // default, while check boxes are taken as they are.
    s.count = ReadPatternCount(Text(countField), defaults.count);
    s.overrideRadius = overrideRadiusBox->GetValue();
    s.radius = ReadPatternSize(Text(radiusField), defaults.radius);
    s.rotateCopies = rotateCopiesBox->GetValue();
    s.countHorizontal = ReadPatternCount(Text(countHorizontalField), defaults.countHorizontal);
    s.countVertical = ReadPatternCount(Text(countVerticalField), defaults.countVertical);
    s.mirrorHorizontal = mirrorHorizontalBox->GetValue();
    s.mirrorVertical = mirrorVerticalBox->GetValue();
    s.overrideSize = overrideSizeBox->GetValue();
    s.length = ReadPatternSize(Text(lengthField), defaults.length);
    s.width = ReadPatternSize(Text(widthField), defaults.width);
    return s;
}
