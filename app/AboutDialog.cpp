/*
 * Builds the About dialog and the texts it shows or copies. The constructor stacks logo, version,
 * build date, user file locations and home page link in one vertical sizer, then adds a row of
 * three buttons. The static text builders hold no state, so each call puts its string together
 * afresh. The build date feeds both the visible label and the clipboard text, while the build time
 * and the OS and toolkit lines appear only in the copied details.
 */
#include "app/AboutDialog.h"

#include <wx/clipbrd.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "app/ShellPrompts.h"
#include "app/UpdateDialogs.h"
#include "documents/Settings.h"
#include "fixture/FixtureAuthoring.h"
#include "materials/MaterialLibrary.h"
#include "ui/DialogKeys.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"
#include "updates/UpdateCheck.h"

namespace {

// The parent window owns the label and the sizer only places it, so callers must not delete the
// returned pointer. The gap applies to the top edge alone.
wxStaticText* AddText(wxWindow* parent, wxSizer* sizer, const wxString& text, int points, int weight,
                      const wxColour& colour, int gapAbove) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    label->SetFont(ThemeFont(points, weight));
    label->SetForegroundColour(colour);
    sizer->Add(label, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, gapAbove);
    return label;
}

// The gap goes on the right edge only; the last button of a row passes 0, so the centred row is
// not pushed off centre by trailing space.
RoundedButton* AddButton(wxWindow* parent, wxSizer* row, int id, const wxString& label, const wxSize& size,
                         const wxColour& fill, const wxColour& text, int gapRight) {
    auto* b = new RoundedButton(parent, id, label, wxDefaultPosition, size);
    b->SetBackgroundColour(fill);
    b->SetForegroundColour(text);
    b->SetFont(ThemeFont(9, 600));
    row->Add(b, 0, wxRIGHT, gapRight);
    return b;
}

}  // namespace

wxBitmapBundle LoadLogoBundle(const wxSize& size) { return LoadSvgIconWhite(kLogoIcon, size, false); }

// The compiler fixes the date when it compiles this source file, so an incremental build that
// leaves the file alone keeps the older date.
wxString AboutDialog::BuildDate() {
    // __DATE__ pads a one-digit day with a space: "Dec  5 2026".
    wxString date = __DATE__;
    // "Dec  5 2026" becomes "Dec 5 2026"; "Dec 15 2026" has no double space and stays as it is.
    date.Replace("  ", " ");
    return date;
}

wxString AboutDialog::BuildTime() { return __TIME__; }

wxString AboutDialog::BuildDetailsText() {
    wxString text;
    text << "Plenvox " << kProgramVersion << "\n";
    text << "Build: " << BuildDate() << " " << BuildTime() << "\n";
    text << "OS: " << wxGetOsDescription() << "\n";
    text << "Toolkit: " << wxVERSION_STRING << "\n";
    return text;
}

// The last line has no newline because the text goes straight into a label, where it would add an
// empty row.
wxString AboutDialog::UserFilesText() {
    wxString text;
    text << "Settings: " << wxString::FromUTF8(SettingsFilePath()) << "\n";
    text << "Materials: " << wxString::FromUTF8(MaterialLibraryRoot()) << "\n";
    text << "Fixtures: " << wxString::FromUTF8(FixturesFolder().string());
    return text;
}

AboutDialog::AboutDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "About Plenvox", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
    SetBackgroundColour(kThemeWindowBg);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    const wxBitmapBundle logo = LoadLogoBundle(wxSize(64, 64));
    // Without a usable logo the picture is left out and the text simply starts higher.
    if (logo.IsOk())
        sizer->Add(new wxStaticBitmap(this, wxID_ANY, logo.GetBitmapFor(this)), 0,
                   wxALIGN_CENTER_HORIZONTAL | wxTOP, 24);
    AddText(this, sizer, "Plenvox", 18, 600, kThemeText, 12);
    AddText(this, sizer, wxString::Format("Version %s", kProgramVersion), 10, 400, kThemeHeading, 6);
    AddText(this, sizer, wxString::Format("Build %s", BuildDate()), 8, 400, kThemeTextMuted, 3);
    // A panel one pixel high serves as the separator; its width of -1 leaves the stretching to
    // wxEXPAND.
    auto* line = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 1));
    line->SetBackgroundColour(kThemeSectionBg);
    sizer->Add(line, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 24);
    // Kept beside the program: a read-only install keeps none of them.
    AddText(this, sizer, "Your settings, materials and fixtures are kept in:", 8, 600, kThemeText, 14);
    AddText(this, sizer, UserFilesText(), 8, 400, kThemeTextMuted, 4);
    AddText(this, sizer, "Made by the Plenvox developers", 8, 400, kThemeTextMuted, 16);
    const wxString home = wxString::FromUTF8(ProductHomePage());
    // The handler bound below does not skip the event, so the control's own browser launch stays
    // out and the page opens once.
    auto* link = new wxHyperlinkCtrl(this, wxID_ANY, home, home);
    link->SetFont(ThemeFont(8, 400));
    link->SetNormalColour(kThemeHeading);
    link->SetVisitedColour(kThemeHeading);
    link->SetHoverColour(kThemeText);
    link->SetBackgroundColour(kThemeWindowBg);
    // The link goes through the shell's browser hook like every other page.
    link->Bind(wxEVT_HYPERLINK, [](wxHyperlinkEvent& e) { DefaultShellPrompts().OpenBrowser(e.GetURL()); });
    sizer->Add(link, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, 4);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* check = AddButton(this, row, wxID_ANY, "Check for Updates...", wxSize(150, 30), kThemeLinkText, *wxWHITE, 8);
    auto* copy = AddButton(this, row, wxID_ANY, "Copy Details", wxSize(110, 30), kThemeLinkText, *wxWHITE, 8);
    auto* close = AddButton(this, row, wxID_CANCEL, "Close", wxSize(90, 30), kThemeWindowBg, kThemeText, 0);
    sizer->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP | wxBOTTOM, 20);
    sizer->SetMinSize(wxSize(360, -1));

    check->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        UpdateCheckDialog dialog(this);
        dialog.ShowModal();
    });
    copy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnCopyDetails(); });
    // EndModal is valid only while a modal loop runs; a modeless dialog is hidden instead and can
    // be shown again.
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (IsModal()) EndModal(wxID_CANCEL); else Hide();
    });
    CancelOnEscape(*this);
    // Fitting comes after every control is added, and centring after that, because it needs the
    // final size.
    SetSizerAndFit(sizer);
    CentreOnParent(wxBOTH);
}

// If the clipboard cannot be opened, nothing is copied and no message appears.
void AboutDialog::OnCopyDetails() {
    if (!wxTheClipboard->Open()) return;
    // The clipboard takes ownership of the data object, so it must not be deleted here.
    wxTheClipboard->SetData(new wxTextDataObject(BuildDetailsText()));
    // Flushing keeps the text available for pasting after the program exits.
    wxTheClipboard->Flush();
    wxTheClipboard->Close();
}
