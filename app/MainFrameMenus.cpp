// The three menu bars, the command bindings and the handlers that belong to the
// menus themselves: Exit, the parting-check toggle, import quality, the material
// folder, the update check and About.

#include "app/MainFrame.h"
#include "fixture/gui/FixtureEditor.h"

#include <chrono>
#include <filesystem>

#include <wx/menu.h>
#include <wx/simplebook.h>

#include "analysis/gui/PreviewPanel.h"
#include "app/AboutDialog.h"
#include "app/NearOrphanSettingsDialog.h"
#include "app/UpdateDialogs.h"
#include "documents/Settings.h"
#include "geometry/MeshImportQuality.h"
#include "materials/MaterialLibrary.h"
#include "ui/WindowPlacement.h"
#include "updates/UpdateCheck.h"
#include "viewport/GLCanvas.h"

namespace {

/// Appends an item that is offered but whose command has not landed yet.
void AppendUnavailable(wxMenu* menu, int id, const wxString& label) {
    menu->Append(id, label, kNotAvailableYet)->Enable(false);
}

wxMenu* MakeExitOnlyFileMenu() {
    auto* file = new wxMenu();
    file->Append(wxID_EXIT, "Exit\tAlt+F4");
    return file;
}

}  // namespace

std::optional<ShellPrompts>& MainFrame::ShellPromptsOverride() {
    // A function-local static, empty until someone assigns it through the returned reference, and
    // shared by the whole process rather than held by one window.
    static std::optional<ShellPrompts> p;
    return p;
}

wxMenuBar* MainFrame::CreateMenuBar() {
    auto* bar = new wxMenuBar();

    auto* file = new wxMenu();
    file->Append(kIdNewProject, "New Project...\tCtrl+N");
    file->Append(kIdOpenProject, "Open Project...\tCtrl+O");
    file->Append(kIdSaveProject, "Save Project...\tCtrl+S");
    file->AppendSeparator();
    file->Append(wxID_EXIT, "Exit\tAlt+F4");
    bar->Append(file, "&File");

    auto* edit = new wxMenu();
    undoMenuItem = edit->Append(kIdUndo, "Undo\tCtrl+Z");
    redoMenuItem = edit->Append(kIdRedo, "Redo\tCtrl+Y");
    bar->Append(edit, "&Edit");

    // Fixture dialogs come from the fixture editor; without them the items stay off.
    auto* fixtureMenu = new wxMenu();
    // Availability is read while the bar is built: `prompts` must hold its callbacks before this
    // runs, since a callback set later does not bring a greyed entry back by itself. Edit Fixture
    // Dimensions alone is looked at again, by its update handler.
    const auto offer = [](wxMenu* menu, int id, const wxString& label, bool available) {
        if (available)
            menu->Append(id, label);
        else
            AppendUnavailable(menu, id, label);
    };
    offer(fixtureMenu, kIdCreateFixture, "Create Fixture...", bool(prompts.createFixture));
    offer(fixtureMenu, kIdChangeFixture, "Change Fixture...", bool(prompts.pickFixture));
    offer(fixtureMenu, kIdEditFixtureDimensions, "Edit Fixture Dimensions...", bool(prompts.editBoxFixture));
    bar->Append(fixtureMenu, "&Fixture");

    auto* grid = new wxMenu();
    offer(grid, kIdGridSettings, "Grid Settings...", bool(prompts.editGrid));
    bar->Append(grid, "&Grid");

    auto* parting = new wxMenu();
    parting->AppendCheckItem(kIdNearOrphanCheck, "Detect Nearly-Orphaned Regions")->Check(nearOrphanCheckEnabled);
    parting->Append(kIdSetupNearOrphanChecks, "Setup Near-Orphan Checks...");
    bar->Append(parting, "&Parting Behavior");

    auto* units = new wxMenu();
    // Neighbouring radio items form one group in wxWidgets, so the two must stay adjacent with
    // nothing between them.
    units->AppendRadioItem(kIdUnitsMetric, "Metric (mm)")->Check(!imperialUnits);
    units->AppendRadioItem(kIdUnitsImperial, "Imperial (in)")->Check(imperialUnits);
    bar->Append(units, "&Units");

    auto* import = new wxMenu();
    import->Append(kIdImportModel, "Import Model...\tCtrl+I");
    import->AppendSeparator();
    import->Append(wxID_ANY, "Mesh Simplification (STL/OBJ):")->Enable(false);
    // Quality, label index and command id run in step: quality 2 checks "Normal" under id
    // kIdQualityOff + 2, and OnImportQuality subtracts the same base. Reordering the labels or the
    // ids changes which quality gets stored.
    const int quality = GetMeshImportQuality();
    const char* qualityLabels[] = {"Off (no simplification)", "Draft (~2,000 triangles)",
                                   "Normal (~10,000 triangles)", "High (~50,000 triangles)"};
    for (int q = 0; q < 4; ++q) import->AppendRadioItem(kIdQualityOff + q, qualityLabels[q])->Check(quality == q);
    bar->Append(import, "&Import");

    bar->Append(MakeMaterialsMenu(), "&Materials");
    bar->Append(MakeHelpMenu(), "&Help");
    return bar;
}

wxMenuBar* MainFrame::CreatePreviewMenuBar() {
    auto* bar = new wxMenuBar();
    bar->Append(MakeExitOnlyFileMenu(), "&File");
    auto* developer = new wxMenu();
    developer->Append(kIdMeshTest, kMeshTestLabel, kMeshTestHelp);
    bar->Append(developer, "&Developer");
    bar->Append(MakeMaterialsMenu(), "&Materials");
    bar->Append(MakeHelpMenu(), "&Help");
    return bar;
}

wxMenuBar* MainFrame::CreateCastingMenuBar() {
    auto* bar = new wxMenuBar();
    bar->Append(MakeExitOnlyFileMenu(), "&File");
    bar->Append(MakeMaterialsMenu(), "&Materials");
    bar->Append(MakeHelpMenu(), "&Help");
    return bar;
}

// Builds a new menu on each call, because a wxMenu belongs to the one bar it is appended to and
// three bars need this one.
wxMenu* MainFrame::MakeMaterialsMenu() {
    auto* menu = new wxMenu();
    menu->Append(kIdAddInjectionMaterial, "Add to Injection Material Library...");
    menu->Append(kIdAddMouldMaterial, "Add to Mould Material Library...");
    menu->AppendSeparator();
    menu->Append(kIdOpenMaterialFolder, "Open Material Library Folder");
    menu->Append(kIdReloadMaterials, "Reload Material Library");
    return menu;
}

wxMenu* MainFrame::MakeHelpMenu() {
    auto* menu = new wxMenu();
    menu->Append(kIdCheckForUpdates, "Check for Updates...");
    // With no stored value the default of 1 shows the item checked. Each bar gets its own copy,
    // which is why OnToggleAutoUpdateCheck has to set the state on the bars one by one.
    menu->AppendCheckItem(kIdAutoUpdateCheck, "Check for Updates Automatically")
        ->Check(GetIntSetting("updateAutoCheck", 1) != 0);
    menu->AppendSeparator();
    menu->Append(wxID_ABOUT, "About Plenvox...");
    return menu;
}

// Binds on the frame itself, since menu commands from whichever bar is in use arrive there. Items
// present in several bars, such as About, therefore need one binding.
void MainFrame::BindMenuCommands() {
    Bind(wxEVT_MENU, &MainFrame::OnNewProject, this, kIdNewProject);
    Bind(wxEVT_MENU, &MainFrame::OnOpenProject, this, kIdOpenProject);
    Bind(wxEVT_MENU, &MainFrame::OnSaveProject, this, kIdSaveProject);
    Bind(wxEVT_MENU, &MainFrame::OnExit, this, wxID_EXIT);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnCloseWindow, this);
    Bind(wxEVT_MENU, &MainFrame::OnUndo, this, kIdUndo);
    Bind(wxEVT_MENU, &MainFrame::OnRedo, this, kIdRedo);
    Bind(wxEVT_MENU, &MainFrame::OnCreateFixture, this, kIdCreateFixture);
    Bind(wxEVT_MENU, &MainFrame::OnChangeFixture, this, kIdChangeFixture);
    Bind(wxEVT_MENU, &MainFrame::OnEditFixtureDimensions, this, kIdEditFixtureDimensions);
    // wxWidgets raises this event to refresh the item's state, so the entry follows the fixture
    // kind without the fixture code touching the menu.
    Bind(wxEVT_UPDATE_UI, &MainFrame::OnUpdateEditFixtureDimensions, this, kIdEditFixtureDimensions);
    Bind(wxEVT_MENU, &MainFrame::OnGridSettings, this, kIdGridSettings);
    Bind(wxEVT_MENU, &MainFrame::OnToggleNearOrphanCheck, this, kIdNearOrphanCheck);
    Bind(wxEVT_MENU, &MainFrame::OnSetupNearOrphanChecks, this, kIdSetupNearOrphanChecks);
    Bind(wxEVT_MENU, &MainFrame::OnUnitsMetric, this, kIdUnitsMetric);
    Bind(wxEVT_MENU, &MainFrame::OnUnitsImperial, this, kIdUnitsImperial);
    // Relies on the quality ids being consecutive from kIdQualityOff to kIdQualityHigh.
    for (int id = kIdQualityOff; id <= kIdQualityHigh; ++id)
        Bind(wxEVT_MENU, &MainFrame::OnImportQuality, this, id);
    Bind(wxEVT_MENU, &MainFrame::OnCheckForUpdates, this, kIdCheckForUpdates);
    Bind(wxEVT_MENU, &MainFrame::OnToggleAutoUpdateCheck, this, kIdAutoUpdateCheck);
    Bind(wxEVT_MENU, &MainFrame::OnAbout, this, wxID_ABOUT);
    Bind(wxEVT_MENU, &MainFrame::OnMeshTest, this, kIdMeshTest);
    Bind(wxEVT_MENU, &MainFrame::OnAddMaterial, this, kIdAddInjectionMaterial);
    Bind(wxEVT_MENU, &MainFrame::OnAddMaterial, this, kIdAddMouldMaterial);
    Bind(wxEVT_MENU, &MainFrame::OnOpenMaterialFolder, this, kIdOpenMaterialFolder);
    Bind(wxEVT_MENU, &MainFrame::OnReloadMaterials, this, kIdReloadMaterials);
    Bind(wxEVT_IDLE, &MainFrame::OnIdle, this);
    // Adds Ctrl+Shift+Z as a second redo key beside the menu's Ctrl+Y. A later SetAcceleratorTable
    // call would replace this table, so further frame shortcuts belong in the same one.
    wxAcceleratorEntry redo(wxACCEL_CTRL | wxACCEL_SHIFT, 'Z', kIdRedo);
    SetAcceleratorTable(wxAcceleratorTable(1, &redo));
    UpdateUndoRedoLabels();
}

void MainFrame::OnExit(wxCommandEvent&) {
    // Cancel, a dismissed save dialog and a failed save each give false here and keep the program
    // running.
    if (!ConfirmDiscardChanges()) return;
    Close(true);
}

void MainFrame::OnCloseWindow(wxCloseEvent& event) {
    // Open fixture editors close first, each asking about unsaved work; one that stays
    // keeps the program open. Exit has asked already and closes with force; the close
    // box asks here.
    if (event.CanVeto() && (!CloseOpenFixtureEditors() || !ConfirmDiscardChanges())) {
        // Returns without Skip, so the default close handler, which would destroy the frame, does
        // not run.
        event.Veto();
        return;
    }
    // Passes the event on to wxWidgets, whose default handler destroys the window; without Skip it
    // would stay open.
    event.Skip();
}

void MainFrame::OnUpdateEditFixtureDimensions(wxUpdateUIEvent& event) {
    // Checked again here because the fixture can change after the bar was built: one that comes
    // from files turns the entry off, another kind turns it on if the dialog exists.
    event.Enable(fixture.kind != FixtureKind::Files && bool(prompts.editBoxFixture));
}

void MainFrame::OnToggleNearOrphanCheck(wxCommandEvent& event) { nearOrphanCheckEnabled = event.GetInt() != 0; }

void MainFrame::OnSetupNearOrphanChecks(wxCommandEvent&) {
    // The dialog gets `imperialUnits` for its display, while the getters return cubic and square
    // millimetres, so the members stay metric whatever the user sees. They are written only after
    // OK.
    NearOrphanSettingsDialog dialog(this, imperialUnits, nearOrphanMinVolume, nearOrphanAreaThreshold,
                                    nearOrphanSignificanceRatio);
    if (prompts.RunModal(dialog) != wxID_OK) return;
    nearOrphanMinVolume = dialog.GetMinVolumeMm3();
    nearOrphanAreaThreshold = dialog.GetAreaThresholdMm2();
    nearOrphanSignificanceRatio = dialog.GetSignificanceRatio();
}

void MainFrame::OnImportQuality(wxCommandEvent& event) {
    const int quality = event.GetId() - kIdQualityOff;
    // Saved again when the store failed, to hear why.
    if (!SetMeshImportQuality(quality)) SaveSetting("meshImportQuality", std::to_string(quality));
}

// The store is tried on each call, because SetSetting stands first in the condition, but a failure
// is reported once per run: settingsSaveReported then silences the later ones.
void MainFrame::SaveSetting(const std::string& key, const std::string& value) {
    std::string error;
    if (SetSetting(key, value, &error) || settingsSaveReported) return;
    settingsSaveReported = true;
    prompts.Message(this, PromptIcon::Warning, "Settings Not Saved",
                    wxString::FromUTF8("Plenvox could not save its settings, so it will not remember them the next "
                                       "time it starts:\n\n" +
                                       error +
                                       "\n\nSettings, the material library and saved fixtures are kept in the "
                                       "program's folder, which must be writable."));
}

void MainFrame::ReportSettingsReadProblem(const std::string& warning, std::function<void()> then) {
    std::error_code ec;
    // A directory standing at the settings path cannot be written as a file, so saving is known to
    // fail already. The error_code overload does not throw; a path that cannot be examined counts
    // as no directory.
    const bool savesFail = std::filesystem::is_directory(SettingsFilePath(), ec);
    std::string text = warning;
    if (savesFail) {
        // This message already tells the user about saving, so SaveSetting must not repeat it.
        settingsSaveReported = true;
        text += "\n\nPlenvox cannot save its settings there either, so it will not remember them the next time it "
                "starts.";
    }
    // The text and the continuation are captured by value because the call may run after this
    // function has returned. `then` runs once the message is closed, and may be empty.
    CallWhenOnScreen(*this, [this, text, then = std::move(then)] {
        prompts.Message(this, PromptIcon::Warning, "Settings", wxString::FromUTF8(text));
        if (then) then();
    });
}

void MainFrame::OnOpenMaterialFolder(wxCommandEvent&) {
    std::string error;
    if (!EnsureMaterialLibraryFolder(error)) {
        prompts.Message(this, PromptIcon::Error, "Materials", wxString::FromUTF8(error));
        return;
    }
    const wxString root = wxString::FromUTF8(MaterialLibraryRoot());
    if (!prompts.OpenFolder(root))
        prompts.Message(this, PromptIcon::Warning, "Materials", "Couldn't open the folder:\n\n" + root);
}

void MainFrame::OnAbout(wxCommandEvent&) {
    AboutDialog dialog(this);
    dialog.ShowModal();
}

// ---------------------------------------------------------------- update check

void MainFrame::OnCheckForUpdates(wxCommandEvent&) {
    UpdateCheckDialog dialog(this);
    dialog.ShowModal();
}

void MainFrame::OnToggleAutoUpdateCheck(wxCommandEvent& event) {
    const bool on = event.IsChecked();
    SaveSetting("updateAutoCheck", on ? "1" : "0");
    // The clicked item has toggled itself, but its twins in the other bars have not. A bar may
    // still be null.
    for (wxMenuBar* bar : {prepareMenuBar, previewMenuBar, castingMenuBar})
        if (bar)
            if (wxMenuItem* item = bar->FindItem(kIdAutoUpdateCheck)) item->Check(on);
}

void MainFrame::StartStartupUpdateCheck() {
    // The time is stored before the request starts, so a check that fails or never finishes counts
    // as the last one too.
    SaveSetting("updateLastCheck", std::to_string(UpdateChecker::Clock()()));
    updateChecker = std::make_unique<UpdateChecker>(UpdateChecker::UpdateBaseUrlForChecks(),
                                                    UpdateChecker::TimeoutMs());
    // A check that did not start is dropped here; one that did is dropped by
    // OnStartupUpdateResult.
    if (!updateChecker->Start([this](const UpdateResult& r) { OnStartupUpdateResult(r); })) updateChecker.reset();
}

void MainFrame::OnStartupUpdateResult(const UpdateResult& result) {
    // A skipped version stays silent, and so does a result other than Newer: the startup check
    // shows a banner or nothing.
    if (result.status == UpdateResult::Newer && !UpdateChecker::IsSkippedVersion(wxString::FromUTF8(result.version)))
        ShowUpdateBanner(wxString::FromUTF8(result.version),
                         wxString::FromUTF8(UpdatePageFor(result, UpdateChecker::UpdateBaseUrlForChecks(),
                                                          ProductHomePage())));
    // Never deleted inside its own callback.
    CallAfter([this] { updateChecker.reset(); });
}

void MainFrame::ShowUpdateBanner(const wxString& version, const wxString& page) {
    // The banner is made once and reused. The size handler is bound inside this branch, so
    // repeated calls do not stack handlers, and its Skip lets the page's own layout see the event
    // as well.
    if (!updateBanner) {
        updateBanner = new UpdateBanner(preparePage);
        preparePage->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
            PositionUpdateBanner();
            e.Skip();
        });
    }
    // Set again on each call, since the lambdas hold copies of this page and version; otherwise a
    // reused banner would open or skip the earlier one.
    updateBanner->onDownload = [this, page] { prompts.OpenBrowser(page); };
    const std::string versionText = version.utf8_string();
    updateBanner->onSkip = [this, versionText] { SaveSetting("updateSkipVersion", versionText); };
    updateBanner->onClose = nullptr;
    updateBanner->message = wxString::Format("Plenvox %s is available", version);
    if (!updateBanner->IsShown()) updateBanner->Show();
    updateBanner->ApplyRoundedShape();
    updateBanner->Raise();
    updateBanner->Refresh(false);
    PositionUpdateBanner();
}

void MainFrame::OnMeshTest(wxCommandEvent&) {
    if (previewPanel) previewPanel->RunMeshTest();
}
