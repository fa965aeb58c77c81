/*
 * Shows a modal form for one material record and saves it to the library as a file. The rows are
 * generated from the schema of the chosen kind. Each edit re-reads the whole form, runs the
 * derivation on it and turns the resulting notes into markers that open a popup. The file is
 * written only after the OK button has passed its checks in turn; a refusal leaves the form open
 * with its contents. Handlers, bad-number reports and popups refer to a row by its index, so the
 * list must keep its order once built.
 */
#include "materials/gui/MaterialEditorDialog.h"

#include <cmath>
#include <filesystem>

#include <wx/button.h>
#include <wx/collpane.h>
#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "materials/MaterialDerivation.h"
#include "materials/MaterialEditing.h"
#include "materials/MaterialFile.h"
#include "materials/MaterialLibrary.h"

namespace {

const wxColour kMarkerColour(224, 154, 0);
const wxColour kMarkerHoverColour(168, 110, 0);
const wxColour kPopupFrame(201, 150, 16);
const wxColour kPopupFill(255, 248, 220);
// Set together with the fixed pale fills, so the text stays readable whatever colours the system
// theme uses.
const wxColour kDarkText(42, 42, 42);
const wxColour kBadNumberFill(255, 214, 214);
const wxColour kErrorText(192, 48, 48);

const std::vector<MaterialSection>& SectionsOf(MaterialKind kind) {
    return kind == MaterialKind::Injection ? InjectionMaterialSections() : MouldMaterialSections();
}

const std::vector<MaterialField>& SchemaOf(MaterialKind kind) {
    return kind == MaterialKind::Injection ? InjectionMaterialSchema() : MouldMaterialSchema();
}

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

wxColour GreyText() { return wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT); }

// The callbacks keep the bare parent pointer, so they must not outlive that window; the dialog
// passes itself and holds them in prompts.
MaterialEditorPrompts RealPrompts(wxWindow* parent) {
    MaterialEditorPrompts p;
    p.message = [parent](long icon, const wxString& title, const wxString& text) {
        wxMessageDialog box(parent, text, title, wxOK | icon);
        box.ShowModal();
    };
    p.askReplace = [parent](const wxString& title, const wxString& text) {
        wxMessageDialog box(parent, text, title, wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
        box.SetYesNoLabels("Replace", "Cancel");
        // Anything but the Replace button, including closing the box, counts as a refusal. No is
        // also the default, so a stray Enter overwrites nothing.
        return box.ShowModal() == wxID_YES;
    };
    return p;
}

}  // namespace

// --- MissingMarker ---

MissingMarker::MissingMarker(wxWindow* parent, bool passiveMarker)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(16, 20), wxBORDER_NONE), passive(passiveMarker) {
    // wxAutoBufferedPaintDC requires this style; OnPaint then has to fill the whole background
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetMinSize(wxSize(16, 20));
    Bind(wxEVT_PAINT, &MissingMarker::OnPaint, this);
    if (passive) return;
    SetCursor(wxCursor(wxCURSOR_HAND));
    Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& e) {
        hover = true;
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& e) {
        hover = false;
        Refresh();
        e.Skip();
    });
    Bind(wxEVT_LEFT_UP, [this](wxMouseEvent& e) {
        // Sent on as a button event, so the dialog can bind the marker like a button. It is
        // handled at once, before Skip lets the mouse event continue.
        wxCommandEvent click(wxEVT_BUTTON, GetId());
        click.SetEventObject(this);
        ProcessWindowEvent(click);
        e.Skip();
    });
}

void MissingMarker::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour()));
    dc.Clear();
    // Declared after dc so that it is destroyed first, while the dc it draws on still exists.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc) return;
    const wxColour colour = hover ? kMarkerHoverColour : kMarkerColour;
    wxGraphicsPenInfo star(colour, 2.2);
    star.Cap(wxCAP_ROUND).Join(wxJOIN_ROUND).Style(wxPENSTYLE_SOLID);
    gc->SetPen(gc->CreatePen(star));
    // Three strokes through the centre (8, 7.5) at 90, 150 and 210 degrees make a six-armed star.
    // The first runs from (8, 2.3) to (8, 12.7), which leaves room in the 16 by 20 box for the
    // underline at y = 17.
    for (int i = 0; i < 3; ++i) {
        const double a = i * M_PI / 3.0 + M_PI / 2.0;
        gc->StrokeLine(8 - 5.2 * std::cos(a), 7.5 - 5.2 * std::sin(a), 8 + 5.2 * std::cos(a), 7.5 + 5.2 * std::sin(a));
    }
    if (passive) return;
    wxGraphicsPenInfo underline(colour, 1.4);
    underline.Cap(wxCAP_BUTT);
    gc->SetPen(gc->CreatePen(underline));
    gc->StrokeLine(2, 17, 14, 17);
}

// --- MissingInfoPopup ---

MissingInfoPopup::MissingInfoPopup(wxWindow* parent, const wxString& title, const wxString& body)
    : wxPopupTransientWindow(parent, wxBORDER_NONE) {
    // Shows only through the one-pixel margin left around the panel, which makes the border.
    SetBackgroundColour(kPopupFrame);
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    panel->SetBackgroundColour(kPopupFill);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(panel, wxID_ANY, title);
    heading->SetForegroundColour(kDarkText);
    heading->SetFont(heading->GetFont().Bold());
    column->Add(heading, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    auto* text = new wxStaticText(panel, wxID_ANY, body);
    text->SetForegroundColour(kDarkText);
    text->Wrap(420);
    column->Add(text, 0, wxALL, 10);
    panel->SetSizer(column);
    auto* frame = new wxBoxSizer(wxVERTICAL);
    frame->Add(panel, 1, wxEXPAND | wxALL, 1);
    SetSizerAndFit(frame);
}

// ShowMissingInfo keeps no pointer to its popup, so the popup has to free itself; destroying it at
// once would delete the window inside its own event handling.
void MissingInfoPopup::OnDismiss() {
    // Destroyed once the event that dismissed it is over; a pending call of a window
    // already gone with its dialog is dropped by the toolkit.
    CallAfter([this] { Destroy(); });
}

// --- MaterialEditorDialog ---

std::optional<MaterialEditorPrompts>& MaterialEditorDialog::PromptsOverride() {
    // Replaces the message boxes when set; empty by default. It must be set before a dialog is
    // constructed, because the constructor copies it and later changes do not reach an open
    // dialog.
    static std::optional<MaterialEditorPrompts> prompts;
    return prompts;
}

MaterialEditorDialog::MaterialEditorDialog(wxWindow* parent, MaterialKind materialKind)
    : wxDialog(parent, wxID_ANY,
               materialKind == MaterialKind::Injection ? "Add to Injection Material Library"
                                                       : "Add to Mould Material Library",
               wxDefaultPosition, wxSize(700, 760), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      kind(materialKind) {
    prompts = PromptsOverride() ? *PromptsOverride() : RealPrompts(this);
    // Has to come before UpdateMissingSummary, which uses the rows, the scrolled area and both
    // labels created here. The summary then runs once on the blank form, so any markers show
    // before anything is typed.
    BuildUi();
    SetMinSize(wxSize(600, 480));
    CentreOnParent(wxBOTH);
    // Rounded corners are the window manager's business here.
    UpdateMissingSummary();
    if (nameControl) nameControl->SetFocus();
}

// Stacks the intro, the scrolled rows, the tally, the error line and the buttons, then binds the
// row handlers. Only the scrolled area has a stretch proportion, so it alone takes up the height
// when the dialog is resized.
void MaterialEditorDialog::BuildUi() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* intro = new wxStaticText(
        this, wxID_ANY,
        kind == MaterialKind::Injection
            ? wxString::FromUTF8("Enter the values from the material's datasheet, in the units shown. Leave anything "
                                 "you don't have blank \u2014 Plenvox derives what it can. Only the name is required.")
            : wxString("Enter the values from the mould material's datasheet, in the units shown. Leave anything you "
                       "don't have blank. Only the name is required."));
    intro->Wrap(620);
    column->Add(intro, 0, wxALL, 12);

    scrolled = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_THEME);
    scrolled->SetScrollRate(0, 12);
    auto* area = new wxBoxSizer(wxVERTICAL);
    bool headingShown = false;
    for (const MaterialSection& section : SectionsOf(kind)) {
        // Held back for the collapsible pane below, so these fields also come last in rows.
        if (section.group == kMaterialGroupAdditional) continue;
        if (section.group == kMaterialGroupDatasheet && !headingShown) {
            auto* heading = new wxStaticText(scrolled, wxID_ANY, "Datasheet values");
            heading->SetFont(heading->GetFont().Bold());
            area->Add(heading, 0, wxLEFT | wxRIGHT | wxTOP, 10);
            headingShown = true;
        }
        BuildRows(scrolled, area, section, false);
    }
    // The dialog keeps its size when the pane opens: only the scrolled area grows.
    auto* pane = new wxCollapsiblePane(scrolled, wxID_ANY,
                                       wxString::FromUTF8("Additional values \u2014 measured / study data (optional)"),
                                       wxDefaultPosition, wxDefaultSize, wxCP_DEFAULT_STYLE | wxCP_NO_TLW_RESIZE);
    wxWindow* inner = pane->GetPane();
    auto* innerColumn = new wxBoxSizer(wxVERTICAL);
    auto* explain = new wxStaticText(
        inner, wxID_ANY, "Each value here overrides the estimate Plenvox would otherwise derive from the datasheet values.");
    explain->SetForegroundColour(GreyText());
    explain->Wrap(560);
    innerColumn->Add(explain, 0, wxLEFT | wxRIGHT | wxTOP, 8);
    for (const MaterialSection& section : SectionsOf(kind))
        if (section.group == kMaterialGroupAdditional) BuildRows(inner, innerColumn, section, true);
    inner->SetSizer(innerColumn);
    area->Add(pane, 0, wxEXPAND | wxALL, 6);
    area->AddSpacer(8);
    scrolled->SetSizer(area);
    scrolled->FitInside();
    pane->Bind(wxEVT_COLLAPSIBLEPANE_CHANGED, [this](wxCollapsiblePaneEvent&) {
        // Opening or closing the pane changes the content height. FitInside recomputes the
        // scrollable extent, without which the new rows could lie beyond the scroll range.
        scrolled->FitInside();
        scrolled->Layout();
    });
    column->Add(scrolled, 1, wxEXPAND | wxLEFT | wxRIGHT, 12);

    auto* tally = new wxBoxSizer(wxHORIZONTAL);
    tally->Add(new MissingMarker(this, true), 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 6);
    tallyLabel = new wxStaticText(this, wxID_ANY, "");
    tallyLabel->SetFont(tallyLabel->GetFont().Bold());
    tally->Add(tallyLabel, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, 6);
    auto* tallyText = new wxStaticText(this, wxID_ANY,
                                       wxString::FromUTF8("generic values will be used \u2014 click an asterisk for details."));
    tallyText->SetForegroundColour(GreyText());
    tally->Add(tallyText, 1, wxALIGN_CENTER_VERTICAL);
    column->Add(tally, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 12);

    errorLabel = new wxStaticText(this, wxID_ANY, "");
    errorLabel->SetForegroundColour(kErrorText);
    // The space stays reserved while the label is hidden, so an error does not push the buttons
    // down.
    column->Add(errorLabel, 0, wxLEFT | wxRIGHT | wxTOP | wxRESERVE_SPACE_EVEN_IF_HIDDEN, 12);
    errorLabel->Hide();

    wxSizer* buttons = CreateStdDialogButtonSizer(wxOK | wxCANCEL);
    column->Add(buttons, 0, wxEXPAND | wxALL, 12);
    if (auto* ok = dynamic_cast<wxButton*>(FindWindow(wxID_OK))) {
        ok->SetLabel("Add to Library");
        // There is no Skip, so the dialog's default OK handling does not run and the button closes
        // the form only when OnAddToLibrary calls EndModal.
        ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAddToLibrary(); });
    }
    SetSizer(column);

    // Bound after all calls of BuildRows, when the list is complete. Handlers that need a row
    // capture its index and look it up again, so they do not depend on the address a row had while
    // the list was growing.
    for (size_t i = 0; i < rows.size(); ++i) {
        MaterialEditorRow& row = rows[i];
        if (row.text) row.text->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateMissingSummary(); });
        if (row.choice) row.choice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { UpdateMissingSummary(); });
        if (row.noFiller)
            row.noFiller->Bind(wxEVT_CHECKBOX, [this, i](wxCommandEvent&) {
                MaterialEditorRow& r = rows[i];
                // Ticking the box greys the text but keeps it, so unticking brings the earlier
                // entry back.
                if (r.text) r.text->Enable(!r.noFiller->GetValue());
                UpdateMissingSummary();
            });
        if (row.marker) row.marker->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { ShowMissingInfo(i); });
        if (row.key == "material.name") nameControl = row.text;
    }
}

// Adds one titled box for a section and appends a row for each schema field in it. The list thus
// follows the order of these calls, while field_index keeps the position in the schema; the two
// indexes must not be mixed.
void MaterialEditorDialog::BuildRows(wxWindow* parent, wxSizer* column, const MaterialSection& section,
                                     bool showComment) {
    auto* box = new wxStaticBoxSizer(wxVERTICAL, parent, FromUtf8(section.title));
    wxWindow* owner = box->GetStaticBox();
    if (showComment && !section.comment.empty()) {
        auto* comment = new wxStaticText(owner, wxID_ANY, FromUtf8(section.comment));
        comment->SetForegroundColour(GreyText());
        comment->Wrap(520);
        box->Add(comment, 0, wxALL, 6);
    }
    // Four columns: label, input, unit and marker. The grid fills cell by cell, so every field has
    // to add exactly four items or all later fields shift sideways.
    auto* grid = new wxFlexGridSizer(4, 5, 8);
    const std::vector<MaterialField>& schema = SchemaOf(kind);
    for (size_t i = 0; i < schema.size(); ++i) {
        const MaterialField& field = schema[i];
        if (field.section != section.id) continue;
        MaterialEditorRow row;
        row.field_index = int(i);
        row.key = MaterialFieldKey(field);
        row.label = field.label;
        const wxString hint = FromUtf8(field.hint);
        auto* label = new wxStaticText(owner, wxID_ANY, FromUtf8(field.label + (field.key == "name" ? " *" : "")),
                                       wxDefaultPosition, wxSize(265, -1));
        grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        wxWindow* input = nullptr;
        if (kind == MaterialKind::Injection && field.key == "structure") {
            // Entry 0 is blank and means not given. ReadRows passes on the visible text, so
            // changing an item here changes the value handed to the record reader.
            const wxString items[] = {"", "semi-crystalline", "amorphous"};
            row.choice = new wxChoice(owner, wxID_ANY, wxDefaultPosition, wxSize(150, -1), 3, items);
            row.choice->SetSelection(0);
            input = row.choice;
            grid->Add(row.choice, 0, wxALIGN_CENTER_VERTICAL);
        } else if (kind == MaterialKind::Injection && field.key == "filler") {
            // Text and checkbox share a nested sizer, so the pair takes up a single grid cell.
            auto* group = new wxBoxSizer(wxHORIZONTAL);
            row.text = new wxTextCtrl(owner, wxID_ANY, "", wxDefaultPosition, wxSize(200, -1));
            row.text->SetHint("e.g. 30% glass fibre");
            row.noFiller = new wxCheckBox(owner, wxID_ANY, "No filler");
            group->Add(row.text, 0, wxALIGN_CENTER_VERTICAL);
            group->Add(row.noFiller, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 10);
            input = row.text;
            grid->Add(group, 0, wxALIGN_CENTER_VERTICAL);
        } else if (field.key == "notes") {
            row.text = new wxTextCtrl(owner, wxID_ANY, "", wxDefaultPosition, wxSize(300, 54), wxTE_MULTILINE);
            input = row.text;
            grid->Add(row.text, 0, wxALIGN_CENTER_VERTICAL);
        } else {
            const bool number = field.numberSlot >= 0;
            row.text = new wxTextCtrl(owner, wxID_ANY, "", wxDefaultPosition, wxSize(number ? 150 : 300, -1));
            if (!number && !hint.empty()) row.text->SetHint(hint);
            input = row.text;
            grid->Add(row.text, 0, wxALIGN_CENTER_VERTICAL);
        }
        if (!hint.empty()) {
            label->SetToolTip(hint);
            input->SetToolTip(hint);
        }
        grid->Add(new wxStaticText(owner, wxID_ANY, FromUtf8(field.unit), wxDefaultPosition, wxSize(80, -1)), 0,
                  wxALIGN_CENTER_VERTICAL);
        if (field.numberSlot >= 0) {
            row.marker = new MissingMarker(owner, false);
            row.marker->SetToolTip("Missing value: click to see which tests it affects");
            // The hidden marker keeps its space, so showing it does not move the grid.
            grid->Add(row.marker, 0, wxALIGN_CENTER_VERTICAL | wxRESERVE_SPACE_EVEN_IF_HIDDEN);
            row.marker->Hide();
        } else {
            // A gap of the marker's size as the fourth cell, since text fields get no marker.
            grid->Add(16, 20);
        }
        rows.push_back(std::move(row));
    }
    box->Add(grid, 0, wxALL, 6);
    column->Add(box, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
}

// Copies the controls into plain texts, then has the reader for this kind fill its record; the
// other record is left as passed in. Exactly one entry is added per row, in order, because the
// positions reported in badRows are used as indexes into rows.
void MaterialEditorDialog::ReadRows(std::vector<std::string>& notNumbers, std::vector<int>& badRows,
                                    InjectionMaterial& injection, MouldMaterial& mould) const {
    std::vector<MaterialRowText> texts;
    texts.reserve(rows.size());
    for (const MaterialEditorRow& row : rows) {
        MaterialRowText t;
        t.fieldIndex = row.field_index;
        if (row.choice) {
            const int sel = row.choice->GetSelection();
            t.text = sel >= 0 ? row.choice->GetString(unsigned(sel)).utf8_string() : std::string();
        } else if (row.text) {
            t.text = row.text->GetValue().utf8_string();
        }
        t.noFiller = row.noFiller && row.noFiller->GetValue();
        texts.push_back(std::move(t));
    }
    if (kind == MaterialKind::Injection)
        ReadInjectionRows(texts, injection, notNumbers, &badRows);
    else
        ReadMouldRows(texts, mould, notNumbers, &badRows);
}

// Recomputes all feedback from the controls: bad-number fills first, then notes, markers, tally
// and error line. It runs on each edit, so fills and layout are touched only when something
// differs, which avoids flicker while typing.
void MaterialEditorDialog::UpdateMissingSummary() {
    std::vector<std::string> notNumbers;
    std::vector<int> badRows;
    InjectionMaterial injection;
    MouldMaterial mould;
    ReadRows(notNumbers, badRows, injection, mould);
    // The not-a-number fill, changed only when it differs.
    for (size_t i = 0; i < rows.size(); ++i) {
        MaterialEditorRow& row = rows[i];
        if (!row.text || SchemaOf(kind)[size_t(row.field_index)].numberSlot < 0) continue;
        const bool bad = std::find(badRows.begin(), badRows.end(), int(i)) != badRows.end();
        if (bad == row.showsBadNumber) continue;
        row.showsBadNumber = bad;
        // wxNullColour gives the control back its default colours. Both are switched together, as
        // the dark text belongs to the pale fill.
        row.text->SetBackgroundColour(bad ? kBadNumberFill : wxNullColour);
        row.text->SetForegroundColour(bad ? kDarkText : wxNullColour);
        row.text->Refresh();
    }
    // The derivation runs only for its notes; the inputs it computes are dropped.
    const std::vector<MaterialNote> notes =
        kind == MaterialKind::Injection ? DeriveInjectionInputs(injection).notes : DeriveMouldInputs(mould).notes;
    std::vector<std::string> markedKeys;
    for (const MaterialEditorRow& row : rows)
        if (row.marker) markedKeys.push_back(row.key);
    const MissingSummary summary = SummariseMissing(notes, markedKeys, notNumbers);
    bool relayout = false;
    for (MaterialEditorRow& row : rows) {
        if (!row.marker) continue;
        // Kept in the row so that a click shows the notes behind the marker as it stands, without
        // deriving again.
        row.notes = summary.NotesFor(row.key);
        const bool show = !row.notes.empty();
        if (row.marker->IsShown() != show) {
            row.marker->Show(show);
            relayout = true;
        }
    }
    tallyLabel->SetLabel(summary.tally);
    errorLabel->SetLabel(FromUtf8(summary.error));
    const bool showError = !summary.error.empty();
    if (errorLabel->IsShown() != showError) {
        errorLabel->Show(showError);
        relayout = true;
    }
    if (relayout) {
        scrolled->Layout();
        Layout();
    }
}

void MaterialEditorDialog::ShowMissingInfo(size_t index) {
    if (index >= rows.size()) return;
    const MaterialEditorRow& row = rows[index];
    if (row.notes.empty() || !row.marker) return;
    auto* popup = new MissingInfoPopup(this, FromUtf8(MissingInfoTitle(row.label)), FromUtf8(MissingInfoBody(row.notes)));
    // Position places the popup beside the given area, here zero wide and as high as the marker
    // plus 2, so with room below it opens 2 pixels under the marker.
    popup->Position(row.marker->GetScreenPosition(), wxSize(0, row.marker->GetSize().y + 2));
    popup->Popup(nullptr);
}

// Reads the controls afresh and passes a series of gates: numbers, name, file text, folder,
// overwrite question, write. Each refusal returns without EndModal, so the user can correct the
// entry and try again.
void MaterialEditorDialog::OnAddToLibrary() {
    std::vector<std::string> notNumbers;
    std::vector<int> badRows;
    InjectionMaterial injection;
    MouldMaterial mould;
    ReadRows(notNumbers, badRows, injection, mould);
    const wxString title = GetTitle();
    if (!notNumbers.empty()) {
        prompts.message(wxICON_WARNING, title, FromUtf8(NotNumbersMessage(notNumbers)));
        return;
    }
    const std::string& name = kind == MaterialKind::Injection ? injection.name : mould.name;
    if (name.empty()) {
        prompts.message(wxICON_WARNING, title, "Give the material a name: it's what the material dropdowns show.");
        if (nameControl) nameControl->SetFocus();
        return;
    }
    std::string error;
    // What the library could not read back is refused here, before any question.
    const std::string text =
        kind == MaterialKind::Injection
            ? FormatInjectionMaterialText(injection, InjectionMaterialSections(), InjectionMaterialSchema())
            : FormatMouldMaterialText(mould, MouldMaterialSections(), MouldMaterialSchema());
    if (!MaterialTextFitsFile(text, error)) {
        prompts.message(wxICON_WARNING, title, FromUtf8(error));
        return;
    }
    // Comes only after the entry itself is accepted, so a rejected form does not touch the library
    // folder.
    if (!EnsureMaterialLibraryFolder(error)) {
        prompts.message(wxICON_ERROR, title, FromUtf8(error));
        return;
    }
    const std::string fileName = SanitizeMaterialFileName(name) + ".material";
    const std::string path = MaterialLibraryFilePath(kind, fileName);
    std::error_code ec;
    // symlink_status looks at the link itself, so a link whose target is gone still raises the
    // question. If the lookup fails, the path counts as not existing and the write below decides.
    if (std::filesystem::exists(std::filesystem::symlink_status(path, ec)) &&
        !prompts.askReplace(title, FromUtf8(ReplaceMaterialQuestion(kind, fileName))))
        return;
    const bool written =
        kind == MaterialKind::Injection
            ? WriteInjectionMaterialFile(path, injection, InjectionMaterialSections(), InjectionMaterialSchema(), error)
            : WriteMouldMaterialFile(path, mould, MouldMaterialSections(), MouldMaterialSchema(), error);
    if (!written) {
        prompts.message(wxICON_ERROR, title, FromUtf8(error));
        return;
    }
    // Set only after a successful write, so AddMaterialToLibrary can return it whenever the result
    // is wxID_OK.
    saved_path = path;
    EndModal(wxID_OK);
}

std::optional<std::string> AddMaterialToLibrary(wxWindow* parent, MaterialKind kind) {
    // A nested panel may be passed in; taking its top-level window centres the dialog on the whole
    // window. Cancelling yields nullopt.
    MaterialEditorDialog dialog(parent ? wxGetTopLevelParent(parent) : nullptr, kind);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.saved_path;
}
