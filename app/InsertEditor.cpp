/*
 * Builds the insert's pose dialog and the main window functions that open, refresh and close it. A
 * changed field, Reset or Enter ends in ApplyToInsert, which finds the insert by id, writes all
 * seven values and has the canvas move it; RefreshFromInsert carries values the other way. The
 * `updating` flag separates the two directions, so loading the fields does not write to the
 * insert. The main window holds one pointer to the dialog, which closing or destroying the dialog
 * clears through ForgetInsertEditor.
 */
#include "app/InsertEditor.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "app/InsertEditRules.h"
#include "app/MainFrame.h"
#include "ui/DialogValues.h"
#include "viewport/GLCanvas.h"

namespace {

/// At least `width` px wide, wider when the text needs it ("mm" does in this font).
wxWindow* AtLeastWide(wxWindow* w, int width) {
    // The -1 leaves the height to the toolkit.
    w->SetMinSize(wxSize(std::max(width, w->GetBestSize().x), -1));
    return w;
}

}  // namespace

InsertEditDialog::InsertEditDialog(MainFrame* parent, GLCanvas* canvas_, int32_t insertId_)
    : wxDialog(parent, wxID_ANY, "Edit Insert", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP),
      frame(parent), canvas(canvas_), insertId(insertId_) {
    sizer = new wxBoxSizer(wxVERTICAL);
    const wxString mm = "mm", degrees = wxString::FromUTF8("\u00b0"), times = wxString::FromUTF8("\u00d7");
    AddSectionHeading("Position");
    // The slot numbers must follow the order of InsertFieldValues, because loading and applying
    // copy by index.
    AddSpinRow("X:", fields[0], -100000, 100000, 0.5, 3, mm);
    AddSpinRow("Y:", fields[1], -100000, 100000, 0.5, 3, mm);
    AddSpinRow("Z:", fields[2], -100000, 100000, 0.5, 3, mm);
    AddSeparator();
    AddSectionHeading("Rotation");
    // 36000 degrees allows 100 full turns either way, so stepping past 360 does not stop or wrap.
    AddSpinRow("X:", fields[3], -36000, 36000, 1, 2, degrees);
    AddSpinRow("Y:", fields[4], -36000, 36000, 1, 2, degrees);
    AddSpinRow("Z:", fields[5], -36000, 36000, 1, 2, degrees);
    AddSeparator();
    AddSectionHeading("Scale");
    AddSpinRow("Uniform:", fields[6], 0.001, 1000, 0.05, 3, times);
    // GTK's spin buttons put both arrows beside the text and are clipped at 110 px:
    // all seven get the widest one's natural width.
    int spinWidth = 110;
    // Two passes, because the widest field must be known before a common width can be set.
    for (wxSpinCtrlDouble* field : fields) spinWidth = std::max(spinWidth, field->GetBestSize().x);
    for (wxSpinCtrlDouble* field : fields) field->SetMinSize(wxSize(spinWidth, -1));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    resetButton = new wxButton(this, wxID_ANY, "Reset");
    buttons->Add(resetButton, 0, wxRIGHT, 6);
    auto* closeButton = new wxButton(this, wxID_CLOSE, "Close");
    buttons->Add(closeButton);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 12);
    resetButton->Bind(wxEVT_BUTTON, &InsertEditDialog::OnReset, this);
    // Close sends the close event, so this button ends in OnCloseWindow like the title bar's close
    // box.
    closeButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(false); });

    // Fitting has to wait until all rows, minimum widths and buttons are in place, since it sizes
    // the window to them.
    SetSizerAndFit(sizer);
    CentreOnParent(wxBOTH);
    // The window manager draws the frame and its corners here.
    Bind(wxEVT_CLOSE_WINDOW, &InsertEditDialog::OnCloseWindow, this);
    // The hook sees keys before the focused control does, so Enter and Escape work while a field
    // is being edited.
    Bind(wxEVT_CHAR_HOOK, &InsertEditDialog::OnCharHook, this);
    RefreshFromInsert();
}

// After a normal close `frame` is already null and nothing is left to do here.
InsertEditDialog::~InsertEditDialog() {
    // Destroyed with the main window (or by any path but Close): it must not keep
    // pointing here.
    if (frame) frame->ForgetInsertEditor(this);
}

void InsertEditDialog::AddSectionHeading(const wxString& title) {
    auto* heading = new wxStaticText(this, wxID_ANY, title);
    wxFont font = GetFont();
    font.SetWeight(wxFONTWEIGHT_BOLD);
    heading->SetFont(font);
    sizer->Add(heading, 0, wxTOP | wxLEFT | wxRIGHT, 12);
}

void InsertEditDialog::AddSpinRow(const wxString& label, wxSpinCtrlDouble*& out, double minimum, double maximum,
                                  double increment, unsigned digits, const wxString& unit) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(AtLeastWide(new wxStaticText(this, wxID_ANY, label), 72), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    out = new wxSpinCtrlDouble(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                               minimum, maximum, 0, increment);
    out->SetDigits(digits);
    row->Add(out, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    row->Add(AtLeastWide(new wxStaticText(this, wxID_ANY, unit), 24), 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    // Bound last, so nothing done while a row is being built reaches ApplyToInsert, which reads
    // all seven fields when later ones may still be null.
    out->Bind(wxEVT_SPINCTRLDOUBLE, &InsertEditDialog::OnSpinChanged, this);
}

void InsertEditDialog::AddSeparator() {
    sizer->Add(new wxStaticLine(this, wxID_ANY), 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
}

// A missing insert leaves the fields as they are; only ApplyToInsert closes the dialog for it.
void InsertEditDialog::RefreshFromInsert() {
    if (!canvas || canvas->inserts.empty()) return;
    const SceneInsert* insert = FindInsertById(canvas->inserts, insertId);
    if (!insert) return;
    const InsertFieldValues values = InsertFieldsOf(*insert);
    // Without the flag, a change event raised by the first SetValue would write the other six
    // fields' old values into the insert.
    updating = true;
    for (size_t i = 0; i < fields.size(); ++i) fields[i]->SetValue(values[i]);
    updating = false;
}

void InsertEditDialog::ApplyToInsert() {
    if (updating || !canvas) return;
    SceneInsert* insert = FindInsertById(canvas->inserts, insertId);
    if (!insert) {
        Close(false);
        return;
    }
    InsertFieldValues values;
    for (size_t i = 0; i < fields.size(); ++i) values[i] = fields[i]->GetValue();
    // This changes only the local pose, so the canvas must then update the insert's placement
    // before the repaint. The listener comes last; the main window's one marks a generated mould
    // as stale.
    WriteInsertFields(*insert, values);
    canvas->UpdateInsertPose(*insert);
    canvas->Refresh(false);
    canvas->UpdateDynamicFixture();
    if (canvas->sceneChangedListener) canvas->sceneChangedListener();
}

void InsertEditDialog::OnSpinChanged(wxSpinDoubleEvent&) { ApplyToInsert(); }

void InsertEditDialog::OnReset(wxCommandEvent&) {
    // All seven fields are set under the flag and applied once, so the insert never takes a
    // half-reset pose.
    updating = true;
    for (size_t i = 0; i < fields.size(); ++i) fields[i]->SetValue(kResetInsertFields[i]);
    updating = false;
    ApplyToInsert();
}

wxSpinCtrlDouble* InsertEditDialog::FocusedField() const {
    const wxWindow* focus = wxWindow::FindFocus();
    if (!focus) return nullptr;
    for (wxSpinCtrlDouble* field : fields)
        if (focus == field || focus->GetParent() == field) return field;
    return nullptr;
}

void InsertEditDialog::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if (key == WXK_ESCAPE) {
        // Changes are applied as they are made, so Escape closes the dialog without undoing them.
        Close(false);
        return;
    }
    if (key != WXK_RETURN && key != WXK_NUMPAD_ENTER) {
        // Skipping passes the key on; without it nothing could be typed into the fields.
        event.Skip();
        return;
    }
    // The typed text counts even before the field has taken it over itself.
    if (wxSpinCtrlDouble* field = FocusedField()) {
        // If the text does not parse, all fields go back to the insert's current pose, and the
        // apply below writes that same pose again.
        double value = 0.0;
        if (ParseDialogNumber(field->GetTextValue().utf8_string(), value))
            field->SetValue(value);
        else
            RefreshFromInsert();  // GTK reads a field's value from its text: "-" would be 0
    }
    // Enter is not passed on, so it applies the fields even when the focus is on a button.
    ApplyToInsert();
}

void InsertEditDialog::OnCloseWindow(wxCloseEvent&) {
    // Destroy deletes a top-level window later, not at once. Dropping the main window's pointer
    // now lets ShowInsertEditor create a new dialog in the meantime, and the null `frame` keeps
    // the destructor from reporting a second time.
    if (frame) frame->ForgetInsertEditor(this);
    frame = nullptr;
    Destroy();
}

// ---------------------------------------------------------------- main window's side


void MainFrame::ShowInsertEditor(int32_t insertId) {
    if (!canvas) return;
    if (insertEditor) {
        // The id must change before the refresh, which looks the insert up by it.
        insertEditor->SetInsertId(insertId);
        insertEditor->RefreshFromInsert();
        insertEditor->Raise();
        return;
    }
    insertEditor = new InsertEditDialog(this, canvas, insertId);
    insertEditor->Show();
}

void MainFrame::ImportInsert(int32_t hostIndex) {
    const wxString path = prompts.ChooseFile(this, {"Import Insert", kModelFileWildcard, "", "", false});
    bool added = false;
    if (!path.empty() && canvas) added = canvas->ImportInsert(hostIndex, path.utf8_string());
    // This part also runs when the file choice is cancelled, so the window returns to Select mode
    // either way.
    for (auto& [id, listener] : toolButtonListeners) listener(false);
    if (canvas) canvas->SetMode(ToolMode::Select);
    if (toast && toast->IsShown()) toast->Hide();
    if (canvas) canvas->PositionBottomToolbar();
    // Only an up-to-date mould can become stale; one that was never generated keeps its state.
    if (added && mouldGenerationState == UpToDate) mouldGenerationState = Stale;
}

bool MainFrame::IsInsertEditorOpen() const { return insertEditor != nullptr; }

int32_t MainFrame::InsertEditorInsertId() const { return insertEditor ? insertEditor->GetInsertId() : -1; }

void MainFrame::RefreshInsertEditor() {
    if (insertEditor) insertEditor->RefreshFromInsert();
}

void MainFrame::CloseInsertEditor() {
    // The pointer is not cleared here because the close handler does it through
    // ForgetInsertEditor.
    if (insertEditor) insertEditor->Close(false);
}

void MainFrame::ForgetInsertEditor(const InsertEditDialog* editor) {
    // The comparison keeps a dialog that is going away from clearing the pointer to a newer one.
    if (insertEditor == editor) insertEditor = nullptr;
}
