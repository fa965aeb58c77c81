// The "PHYSICAL SETUP" bar: the injection and mould material choices, kept by id
// across re-listings, and the chosen melt's temperatures written into the flow cards.
#include <algorithm>

#include "viewport/GLCanvas.h"  // epoxy before any toolkit GL header

#include "analysis/gui/PreviewPanel.h"

#include <wx/sizer.h>
#include <wx/wrapsizer.h>

#include "analysis/gui/WxAnalysisPrompts.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"

// Builds the bar and returns it for the caller to place. The widget members are assigned along the
// way because later calls reach them through this object: RefreshMaterialChoices at the end fills
// both lists and sets the library warning, so the choices, the warning label, the panel and its
// sizer must exist by then. The wrap sizer holds one group for the injection material, one for the
// mould material and the warning label, and breaks lines between those items, never inside a
// group.
wxWindow* PreviewPanel::BuildPhysicalSetupBar(wxWindow* parent) {
    setupBar = new wxPanel(parent);
    setupBar->SetBackgroundColour(kThemePanelBg);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* row = new wxWrapSizer(wxHORIZONTAL, 0);
    auto label = [&](const wxString& text, const wxColour& colour, const wxFont& font) {
        auto* l = new wxStaticText(setupBar, wxID_ANY, text);
        l->SetForegroundColour(colour);
        l->SetBackgroundColour(kThemePanelBg);
        l->SetFont(font);
        return l;
    };
    auto plus = [&](const wxString& tip, MaterialKind kind) {
        auto* b = new RoundedButton(setupBar, wxID_ANY, "+", wxDefaultPosition, wxSize(22, 22));
        b->SetBackgroundColour(kThemeLinkText);
        b->SetForegroundColour(*wxWHITE);
        b->SetFont(ThemeFont(10, 700));
        b->SetToolTip(tip);
        // The handler outlives this function, so kind is captured by value; a reference to it
        // would dangle once the bar is built.
        b->Bind(wxEVT_BUTTON, [this, kind](wxCommandEvent&) { AddMaterialToLibrary(kind); });
        return b;
    };
    // Each material is a group of label, choice and "+" that keeps its whole name: when
    // the bar is too narrow for both, the mould material wraps onto a second line.
    auto group = [&]() {
        auto* g = new wxBoxSizer(wxHORIZONTAL);
        row->Add(g, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 2);
        return g;
    };
    wxBoxSizer* injection = group();
    injection->Add(label("PHYSICAL SETUP", kThemeText, ThemeFont(7, 700)), 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 12);
    injection->Add(label("Injection Material:", kThemeTextMuted, ThemeFont(8)), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    injectionChoice = new wxChoice(setupBar, wxID_ANY);
    injection->Add(injectionChoice, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
    addInjectionButton = plus("Add an injection material to the library...", MaterialKind::Injection);
    injection->Add(addInjectionButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    wxBoxSizer* mould = group();
    mould->Add(label("Mould Material:", kThemeTextMuted, ThemeFont(8)), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    mouldChoice = new wxChoice(setupBar, wxID_ANY);
    mould->Add(mouldChoice, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 6);
    addMouldButton = plus("Add a mould material to the library...", MaterialKind::Mould);
    mould->Add(addMouldButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    libraryWarning = label(wxString::FromUTF8("\u26a0 Library"), wxColour(224, 155, 32), ThemeFont(8));
    row->Add(libraryWarning, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    // Hidden until FillMaterialChoices finds a warning text to show.
    libraryWarning->Hide();
    sizer->AddSpacer(6);
    sizer->Add(row, 0, wxEXPAND);
    sizer->AddSpacer(6);
    auto* separator = new wxPanel(setupBar, wxID_ANY, wxDefaultPosition, wxSize(-1, 1));
    separator->SetBackgroundColour(kThemeSectionBg);
    sizer->Add(separator, 0, wxEXPAND);
    setupBar->SetSizer(sizer);
    // Fires for a choice made by the user. SetSelection raises no event, so code that selects an
    // entry has to call ApplyInjectionTemperatures itself.
    injectionChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { ApplyInjectionTemperatures(); });
    RefreshMaterialChoices();
    return setupBar;
}

// Re-reads the library and keeps the current choices. List positions can shift when a material
// file is added or removed, so the selection is carried over as an id: an entry at index 3 before
// the reload may be found again at index 4 afterwards.
void PreviewPanel::RefreshMaterialChoices() {
    const MaterialLibrary& lib = state.materials;
    std::string injectionId, mouldId;
    if (injectionChoice) {
        // With nothing selected the index is -1 and the id stays empty. The bounds test also
        // covers a control whose list is longer than the entries now held.
        const int sel = injectionChoice->GetSelection();
        if (sel >= 0 && size_t(sel) < lib.injectionEntries.size()) injectionId = lib.injectionEntries[size_t(sel)].Id();
    }
    if (mouldChoice) {
        const int sel = mouldChoice->GetSelection();
        if (sel >= 0 && size_t(sel) < lib.mouldEntries.size()) mouldId = lib.mouldEntries[size_t(sel)].Id();
    }
    // Must come after both ids are read: lib refers to this same object, so after the load the old
    // indices could point at other entries.
    state.materials.Load();
    FillMaterialChoices(injectionId, mouldId);
}

// Lists the entries in library order, so that an index in the control is also an index into the
// entry vector; RefreshMaterialChoices and GetSelectedMaterials depend on that match. Does nothing
// until both controls exist.
void PreviewPanel::FillMaterialChoices(const std::string& injectionId, const std::string& mouldId) {
    if (!injectionChoice || !mouldChoice) return;
    const MaterialLibrary& lib = state.materials;
    auto fill = [](wxChoice* choice, const std::vector<std::string>& names, int found) {
        choice->Freeze();
        choice->Clear();
        for (const std::string& n : names) choice->Append(FromUtf8(n));
        // Turns the lookup result into a position for a list of this length; a negative answer
        // leaves the control with no selection.
        const int sel = PreviewState::SelectionForFound(found, names.size());
        choice->SetSelection(sel < 0 ? wxNOT_FOUND : sel);
        choice->Thaw();
        // The best size is cached, so it is dropped before being read for the new names. The
        // minimum is the larger of that width and 150 DIP: at 100% scaling a best width of 210
        // gives 210, and one of 90 gives 150.
        choice->InvalidateBestSize();
        // The whole name shows: a bar too narrow for both materials wraps instead.
        choice->SetMinSize(wxSize(std::max(choice->GetBestSize().x, choice->FromDIP(150)), -1));
    };
    std::vector<std::string> names;
    for (const InjectionLibraryEntry& e : lib.injectionEntries) names.push_back(e.name);
    fill(injectionChoice, names, lib.FindInjectionById(injectionId));
    names.clear();
    for (const MouldLibraryEntry& e : lib.mouldEntries) names.push_back(e.name);
    fill(mouldChoice, names, lib.FindMouldById(mouldId));
    injectionChoice->SetToolTip("Built-in materials plus the files in\n" +
                                FromUtf8(MaterialLibraryFolder(MaterialKind::Injection)));
    mouldChoice->SetToolTip("Built-in materials plus the files in\n" +
                            FromUtf8(MaterialLibraryFolder(MaterialKind::Mould)));
    // An empty tooltip text means there is nothing to warn about, so the same string decides both
    // the tip and whether the label shows.
    if (libraryWarning) {
        const std::string tip = state.LibraryWarningTooltip();
        if (tip.empty())
            libraryWarning->UnsetToolTip();
        else
            libraryWarning->SetToolTip(FromUtf8(tip));
        libraryWarning->Show(!tip.empty());
    }
    // Showing or hiding the warning and changing the minimum widths alter the row, so the bar is
    // laid out again.
    if (setupBar) setupBar->Layout();
    // Setting the selection in code raised no event, so the temperature fields are brought in line
    // with the restored material here.
    ApplyInjectionTemperatures();
}

// Writes the selected melt's melt and mould temperatures into the flow card and, where those
// fields exist, the 3D flow card. When the state offers no temperatures for the selection, the
// fields keep their present text.
void PreviewPanel::ApplyInjectionTemperatures() {
    if (!injectionChoice || !meltTempField || !mouldTempField) return;
    const auto temps = state.TemperaturesToApply(injectionChoice->GetSelection());
    if (!temps) return;
    // ChangeValue, unlike SetValue, sends no text event, so handlers bound to these fields do not
    // take this for typing by the user.
    meltTempField->ChangeValue(FromUtf8(temps->first));
    mouldTempField->ChangeValue(FromUtf8(temps->second));
    if (flow3dMeltTempField) flow3dMeltTempField->ChangeValue(FromUtf8(temps->first));
    if (flow3dMouldTempField) flow3dMouldTempField->ChangeValue(FromUtf8(temps->second));
}

// Opens the editor for one kind of material and selects what it saved. An empty path means nothing
// was saved, and lists and selection stay as they are.
void PreviewPanel::AddMaterialToLibrary(MaterialKind kind) {
    if (!runMaterialEditor) return;
    wxWindow* top = wxGetTopLevelParent(this);
    const std::optional<std::string> path = runMaterialEditor(top ? top : this, kind);
    if (!path) return;
    // The new file has to be in the library before it can be looked up by id. If the lookup below
    // still fails, the selection restored here stands.
    RefreshMaterialChoices();
    const std::string id = "file:" + *path;
    if (kind == MaterialKind::Injection) {
        const int found = state.materials.FindInjectionById(id);
        if (found >= 0 && injectionChoice) {
            injectionChoice->SetSelection(found);
            ApplyInjectionTemperatures();
        }
    } else {
        const int found = state.materials.FindMouldById(id);
        if (found >= 0 && mouldChoice) mouldChoice->SetSelection(found);
    }
}

// Passes the control positions on to the state, which does the lookup. A control that was never
// built counts as index 0, while one with no selection passes -1. The prompts object is
// dereferenced, so it must be set before this is called.
bool PreviewPanel::GetSelectedMaterials(InjectionInputs& injection, MouldInputs& mould,
                                        std::vector<std::string>& warnings) {
    return state.GetSelectedMaterials(injectionChoice ? injectionChoice->GetSelection() : 0,
                                      mouldChoice ? mouldChoice->GetSelection() : 0, injection, mould, warnings,
                                      *prompts);
}
