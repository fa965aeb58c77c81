/*
 * Builds the main window and steers it: a book with the Prepare, Preview and Casting pages, a
 * ribbon whose action buttons change with the page, and one menu bar for each page. Generating a
 * mould runs on the canvas, and its outputs are then handed to the casting and preview panels.
 * mouldGenerationState records whether those outputs still match the scene, and scene changes turn
 * it stale. The fixture's kind decides how its bodies are loaded and whether the Casting page can
 * be opened. Dropped files, the toast and the material messages are handled here too.
 */
#include "app/MainFrame.h"

#include "analysis/gui/PreviewPanel.h"
#include "fixture/gui/FixtureEditor.h"
#include "fixture/gui/FixturePrompts.h"
#include "documents/FixtureFile.h"
#include "documents/Settings.h"

#include "materials/gui/MaterialEditorDialog.h"

#include <algorithm>
#include <memory>

#include <wx/dcbuffer.h>
#include <wx/dnd.h>
#include <wx/filename.h>
#include <wx/graphics.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/simplebook.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/InsertEditor.h"
#include "app/UpdateDialogs.h"
#include "documents/Settings.h"
#include "mould/FiniteFeatures.h"
#include "mould/ui/CastingPanel.h"
#include "ui/OwnerDrawnButtons.h"
#include "ui/Theme.h"
#include "ui/ToolkitLayout.h"
#include "ui/WindowPlacement.h"
#include "viewport/GLCanvas.h"

namespace {

constexpr int kRibbonHeight = 48;

/// Hands dropped model files to the main window.
class ModelFileDropTarget : public wxFileDropTarget {
public:
    explicit ModelFileDropTarget(MainFrame* owner) : frame(owner) {}
    ~ModelFileDropTarget() override = default;

    // The result tells the toolkit whether the drop was accepted. A drop of only unsupported files
    // gives false, after the user has seen the warning.
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& paths) override {
        if (!frame || paths.empty()) return false;
        return frame->ImportDroppedFiles(std::vector<wxString>(paths.begin(), paths.end()));
    }

private:
    MainFrame* frame;
};

void StyleActionButton(wxWindow* button) {
    button->SetBackgroundColour(kThemePrimary);
    button->SetForegroundColour(*wxWHITE);
    button->SetFont(ThemeFont(9, 600));
}

}  // namespace

// These two kinds are built by the canvas from the definition instead of from model files, and
// they are the ones that can use the Casting page.
bool IsBoxFixture(const FixtureDefinition& fd) {
    return fd.kind == FixtureKind::Parametric || fd.kind == FixtureKind::Dynamic;
}

// A fixture made from model files needs both paths. With only one of them it counts as having no
// bodies, so the constructor does not load it and the startup prompt appears.
bool HasFixtureBodies(const FixtureDefinition& fd) {
    return IsBoxFixture(fd) || (!fd.modelA.empty() && !fd.modelB.empty());
}

// ---------------------------------------------------------------- dropped files

DroppedFiles SortDroppedFiles(const std::vector<wxString>& paths) {
    DroppedFiles out;
    for (const wxString& path : paths) {
        const wxFileName name(path);
        // Lower-casing accepts "PART.STP" as well. Only the last extension counts, so
        // "part.stl.zip" is rejected as "zip"; the file's contents are not looked at. Accepted
        // files keep their full path for the import, rejected ones only the name shown in the
        // message.
        const wxString ext = name.GetExt().Lower();
        if (ext == "step" || ext == "stp" || ext == "stl" || ext == "obj")
            out.accepted.push_back(path);
        else
            out.rejected.push_back(name.GetFullName());
    }
    return out;
}

wxString UnsupportedFilesMessage(const std::vector<wxString>& rejectedNames) {
    wxString text = "The following file(s) cannot be imported (only STEP, STL and OBJ are supported):\n\n";
    for (const wxString& name : rejectedNames) text << "    " << name << "\n";
    return text;
}

bool MainFrame::ImportDroppedFiles(const std::vector<wxString>& paths) {
    if (paths.empty()) return false;
    const DroppedFiles files = SortDroppedFiles(paths);
    // A mixed drop is not refused as a whole: for "a.stl" and "b.txt" the warning names b.txt,
    // then a.stl is imported and the result is true.
    if (!files.rejected.empty()) {
        const wxString text = UnsupportedFilesMessage(files.rejected);
        if (canvas)
            canvas->prompts.Message(this, PromptIcon::Warning, "Unsupported file type", text);
        else
            wxMessageBox(text, "Unsupported file type", wxOK | wxICON_WARNING, this);
    }
    if (files.accepted.empty() || !canvas) return false;
    for (const wxString& path : files.accepted) canvas->ImportModel(path.utf8_string(), true);
    // True means that imports were attempted; their own outcome is not collected here.
    return true;
}

// ---------------------------------------------------------------- toast

CanvasToast::CanvasToast(wxWindow* parent) {
    // The buffered paint DC in OnPaint needs this style, which also stops the toolkit from erasing
    // the background before each paint. The window does not exist until Create, so the style is
    // already in place when it is made.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxSize(200, 38), wxBORDER_NONE);
    SetBackgroundColour(kThemePanelBg);
    Bind(wxEVT_PAINT, &CanvasToast::OnPaint, this);
    Hide();
}

void CanvasToast::ShowMessage(const wxString& text) {
    // Repeating the visible message costs no resize or repaint. A hidden toast goes on even with
    // the same text, because it still has to be shown.
    if (IsShown() && text == message) return;
    message = text;
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    const wxSize extent = dc.GetTextExtent(message);
    // The 40 px leave 20 on each side of the text, so a text 160 px wide gives a toast of 200 by
    // 38.
    const wxSize size(extent.x + 40, 38);
    SetSize(size);
    // The owner moves the toast for its new width before it is shown, so it does not first appear
    // off centre.
    if (onResized) onResized();
    if (!IsShown()) Show();
    Raise();
    Refresh();
}

void CanvasToast::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    // A child window cannot be clipped to a pill here: the corners outside it
    // are painted in the parent's colour instead.
    const wxColour outside = GetParent() ? GetParent()->GetBackgroundColour() : kThemePanelBg;
    dc.SetBackground(wxBrush(outside));
    dc.Clear();
    const wxSize s = GetClientSize();
    // The graphics context lives only for this block, so the pill is finished before the text is
    // drawn over it through `dc`. Without a context the text still appears on the plain
    // background.
    if (std::unique_ptr<wxGraphicsContext> gc(CreateGraphics(dc)); gc) {
        gc->SetBrush(wxBrush(kThemePanelBg));
        gc->SetPen(wxPen(kThemeSectionBg, 1));
        // The half-pixel offset puts the 1 px outline on pixel centres. At 38 px high the shape
        // runs from 0.5 to 37.5 with a radius of 18.5, which makes both ends half circles.
        gc->DrawRoundedRectangle(0.5, 0.5, s.x - 1, s.y - 1, (s.y - 1) * 0.5);
    }
    dc.SetFont(GetFont());
    dc.SetTextForeground(kThemeText);
    const wxSize t = dc.GetTextExtent(message);
    dc.DrawText(message, (s.x - t.x) / 2, (s.y - t.y) / 2);
}

// ---------------------------------------------------------------- main window

std::optional<ScenePrompts>& MainFrame::CanvasPromptsOverride() {
    // One value shared by all main windows. The constructor copies it into the canvas and the
    // casting panel, so it must be set before a window is created; while it is empty both keep
    // their own prompts.
    static std::optional<ScenePrompts> prompts;
    return prompts;
}

MainFrame::MainFrame(const FixtureDefinition& definition)
    : wxFrame(nullptr, wxID_ANY, "Plenvox - New Project", wxDefaultPosition, wxSize(1200, 800)),
      fixture(definition), history(std::make_unique<SceneHistory>()) {
    history->maxDepth = 100;
    prompts = ShellPromptsOverride() ? *ShellPromptsOverride() : DefaultShellPrompts();
    const wxBitmapBundle icon = LoadSvgIconWhite(kLogoIcon, wxSize(32, 32), false);
    if (icon.IsOk()) SetIcon(icon.GetIconFor(this));

    // All three bars exist from the start but only one is attached at a time. SetMenuBar does not
    // delete the one it replaces, so the destructor has to.
    prepareMenuBar = CreateMenuBar();
    previewMenuBar = CreatePreviewMenuBar();
    castingMenuBar = CreateCastingMenuBar();
    SetMenuBar(prepareMenuBar);
    BindMenuCommands();

    auto* root = new wxPanel(this);
    root->SetBackgroundColour(kThemeWindowBg);
    auto* rootSizer = new wxBoxSizer(wxVERTICAL);
    ribbon = CreateRibbon(root);
    rootSizer->Add(ribbon, 0, wxEXPAND);
    auto* separator = new wxPanel(root, wxID_ANY, wxDefaultPosition, wxSize(-1, 1));
    separator->SetBackgroundColour(kThemeTextDim);
    rootSizer->Add(separator, 0, wxEXPAND);
    book = new wxSimplebook(root, wxID_ANY);
    book->SetInternalBorder(0);
    book->SetBackgroundColour(kThemeWindowBg);
    rootSizer->Add(book, 1, wxEXPAND);
    root->SetSizer(rootSizer);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(root, 1, wxEXPAND);
    SetSizer(frameSizer);

    // Prepare page: left tool panel beside the canvas.
    preparePage = new wxPanel(book);
    preparePage->SetBackgroundColour(kThemeWindowBg);
    auto* prepareSizer = new wxBoxSizer(wxHORIZONTAL);
    canvas = new GLCanvas(preparePage);
    if (CanvasPromptsOverride()) canvas->prompts = *CanvasPromptsOverride();
    leftPanel = CreateLeftPanel(preparePage);
    // The canvas takes ownership of the drop target.
    canvas->SetDropTarget(new ModelFileDropTarget(this));
    // Through this listener every scene change the canvas reports can mark the generated mould as
    // stale.
    canvas->sceneChangedListener = [this] { NotifySceneChanged(); };
    canvas->host = this;
    CreateEditToolbars();
    BindToolCommands();
    toast = new CanvasToast(preparePage);
    toast->onResized = [this] { PositionToast(); };
    // Child windows over the GL canvas follow it when it moves or resizes.
    canvas->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
        PositionToast();
        canvas->PositionSideToolbars();
        // Passing the event on lets the canvas handle its own resize as well.
        e.Skip();
    });
    prepareSizer->Add(leftPanel, 0, wxEXPAND);
    prepareSizer->Add(canvas, 1, wxEXPAND);
    preparePage->SetSizer(prepareSizer);

    previewPanel = new PreviewPanel(book);
    previewPanel->SetName("Preview");
    previewPanel->onShowPreview = [this] { SetPerspective(Perspective::Preview); };
    castingPanel = new CastingPanel(book);
    castingPanel->SetName("Casting");
    castingPanel->host = this;
    if (CanvasPromptsOverride()) castingPanel->prompts = *CanvasPromptsOverride();
    // ApplyPerspectiveBasics selects pages by number, so this order must stay Prepare 0, Preview
    // 1, Casting 2.
    book->AddPage(preparePage, "Prepare", true);
    book->AddPage(previewPanel, "Preview");
    book->AddPage(castingPanel, "Casting");

    // This needs the ribbon buttons, the menu bars and all three pages, so it cannot move further
    // up.
    SetPerspective(Perspective::Prepare);
    for (auto& [id, listener] : toolButtonListeners) listener(false);
    canvas->SetMode(ToolMode::Select);
    if (toast->IsShown()) toast->Hide();
    PositionToast();

    if (HasFixtureBodies(fixture)) {
        // The bodies come first, because whether they all loaded is remembered with the fixture
        // and later decides if the startup prompt appears. Injection settings and feature defaults
        // follow.
        startupFixtureLoaded = LoadFixtureBodies(fixture);
        RememberFixture(fixture, startupFixtureLoaded);
        ApplyFixtureToCanvas(fixture);
        ApplyFixtureFeatureDefaults(fixture);
    }
    UpdateCastingAvailability();
    Layout();
    // A 1200 x 800 window on a small or panelled screen must not open below its edge.
    PlaceInsideWorkArea(*this);
    InstallFieldUndo(leftPanel);
    // Marked only after the fixture has been loaded and its defaults applied, so that this setup
    // belongs to the saved state.
    MarkProjectSaved();
    layoutWatch = std::make_unique<ToolkitLayoutWatch>(this);

    if (UpdateChecker::ShouldAutoCheck()) {
        startupUpdateTimer.SetOwner(this, kIdStartupUpdateTimer);
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { StartStartupUpdateCheck(); }, kIdStartupUpdateTimer);
        // A one-shot timer: the update check starts about three seconds later instead of holding
        // up the window's construction.
        startupUpdateTimer.StartOnce(3000);
    }
}

MainFrame::~MainFrame() {
    // The dialog is a child window and would otherwise be destroyed by the base class, after this
    // class's members are gone, while its destructor still calls ForgetInsertEditor here. Deleting
    // null does nothing.
    delete insertEditor;  // its destructor drops the reference
    startupUpdateTimer.Stop();
    // The canvas outlives this part of the frame: it must not call back into it.
    if (canvas) canvas->toolStateCallback = canvas->pathEditListener = nullptr;
    updateChecker.reset();
    layoutWatch.reset();
    // The frame deletes the attached bar; the detached ones are ours.
    wxMenuBar* attached = GetMenuBar();
    // Which bar is attached depends on the page. With Casting open, the Prepare and Preview bars
    // are deleted here and the casting bar goes with the frame.
    for (wxMenuBar* bar : {prepareMenuBar, previewMenuBar, castingMenuBar})
        if (bar && bar != attached) delete bar;
}

wxPanel* MainFrame::CreatePlaceholderPage(wxWindow* parent, const wxString& name) {
    auto* page = new wxPanel(parent, wxID_ANY);
    page->SetName(name);
    page->SetBackgroundColour(kThemeWindowBg);
    return page;
}

void MainFrame::OnAddMaterial(wxCommandEvent& event) {
    // Two menu commands share this handler; any id other than the mould one counts as injection.
    const MaterialKind kind = event.GetId() == kIdAddMouldMaterial ? MaterialKind::Mould : MaterialKind::Injection;
    if (previewPanel)
        previewPanel->AddMaterialToLibrary(kind);
    else
        AddMaterialToLibrary(this, kind);
}

void MainFrame::OnReloadMaterials(wxCommandEvent&) {
    if (!previewPanel) return;
    // The refresh comes before the library is read, so the counts, problems and warnings below
    // describe the reloaded state.
    previewPanel->RefreshMaterialChoices();
    const MaterialLibrary& lib = previewPanel->state.materials;
    wxString text = wxString::Format(
        "Material library reloaded: %d injection and %d mould materials (built-ins included).\n\nLibrary folder:\n",
        int(lib.injectionEntries.size()), int(lib.mouldEntries.size()));
    text += wxString::FromUTF8(MaterialLibraryRoot());
    if (!lib.problems.empty()) {
        text += "\n\nSkipped:";
        for (const std::string& p : lib.problems) text += "\n" + wxString::FromUTF8("\u2022 " + p);
    }
    text += wxString::FromUTF8(MaterialWarningsText(lib.warnings));
    const bool quiet = lib.problems.empty() && lib.warnings.empty();
    prompts.Message(this, quiet ? PromptIcon::Information : PromptIcon::Warning, "Materials", text);
}

bool MainFrame::HandGenerationToPreview() {
    const MouldOutputs& out = canvas->mouldOutputs;
    // On false nothing was handed over and the page is unchanged; GenerateMould then switches the
    // page itself.
    if (!previewPanel || out.halfMeshes.empty()) return false;
    FeedNetwork network;
    canvas->BuildFeedNetwork(network);
    std::vector<MouldedPart> parts;
    canvas->CollectMouldedParts(parts);
    GenerationResultView view;
    if (out.shotPresent) {
        view.shotMesh = &out.shotMesh;
        view.shotVolume = out.shotVolume;
    }
    // The view holds only pointers. `network` and `parts` are locals, so these two are valid just
    // until this function returns.
    view.feedNetwork = &network;
    view.parts = &parts;
    view.embedMarkers = &out.embedMarkers;
    previewPanel->SetGenerationResult(out.halfMeshes, view, out.insertMeshes);
    // The result is set before the page is shown, because SetPerspective flushes the panel's
    // pending work and that should already include the new mould.
    SetPerspective(Perspective::Preview);
    return true;
}

bool MainFrame::HandGenerationToCasting() {
    const MouldOutputs& out = canvas->mouldOutputs;
    if (!castingPanel || out.halfMeshes.empty()) return false;
    CastShotInput in;
    // The cast body has priority over the shot body. The exact shape is passed only when there is
    // one, so the mesh may arrive without it; with neither body present the halves are still
    // handed over.
    if (out.castPresent) {
        in.body = &out.castMesh;
        if (!out.castShape.IsNull()) in.bodyShape = &out.castShape;
    } else if (out.shotPresent) {
        in.body = &out.shotMesh;
        if (!out.shotShape.IsNull()) in.bodyShape = &out.shotShape;
    }
    in.halves = &out.halfMeshes;
    std::vector<glm::vec3> centres;
    // Generate Mould named the indexers that are not finite numbers; the casts go without them.
    for (const PointFeature& indexer : canvas->indexers)
        if (IsFinitePoint(indexer)) centres.push_back(indexer.point);
    // Points to the local list, so it is valid only during this call.
    in.indexers = &centres;
    in.meshOnly = canvas->meshToolpath;
    in.fixtureKind = static_cast<int>(fixture.kind);
    castingPanel->SetShotData(in);
    return true;
}

void MainFrame::OnGenerateCasts(wxCommandEvent&) {
    if (castingPanel) castingPanel->GenerateMouldCasts();
}

void MainFrame::OnExportCasts(wxCommandEvent&) {
    // Without the page there is nothing to export; the export says so.
    ExportMouldCasts(castingPanel ? CastBodiesForExport(castingPanel->castBodies) : std::vector<CastPiece>{});
}

void MainFrame::GenerateMould() {
    if (canvas->GenerateMould()) {
        mouldGenerationState = UpToDate;
        // The casting panel is fed first, which leaves the page alone; the preview hand-over below
        // then changes it.
        HandGenerationToCasting();
        // The hand-over shows the Preview page; without one, switch anyway.
        if (!HandGenerationToPreview()) SetPerspective(Perspective::Preview);
        return;
    }
    // A stop clears the outputs, so nothing older may pass for current; a
    // refusal touched nothing and keeps the state it found.
    if (canvas->lastMouldStatus == MouldStatus::Stopped) mouldGenerationState = NotGenerated;
}

void MainFrame::OnGenerateMould(wxCommandEvent&) { GenerateMould(); }

// ---------------------------------------------------------------- ribbon

PerspectiveButton* MainFrame::MakePerspectiveButton(wxWindow* parent, int id, const wxString& label) {
    auto* tab = new PerspectiveButton(parent, id, label, wxDefaultPosition, wxSize(120, -1));
    tab->SetBackgroundColour(kThemePanelBg);
    tab->SetForegroundColour(*wxWHITE);
    tab->SetFont(ThemeFont(9, 600));
    return tab;
}

wxPanel* MainFrame::CreateRibbon(wxWindow* parent) {
    auto* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, kRibbonHeight), wxBORDER_NONE);
    panel->SetBackgroundColour(kThemeWindowBg);
    panel->SetMinSize(wxSize(-1, kRibbonHeight));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->AddSpacer(12);
    const wxBitmapBundle logo = LoadSvgIconWhite(kRibbonLogoPath, wxSize(120, 28), false);
    if (logo.IsOk()) {
        sizer->Add(new wxStaticBitmap(panel, wxID_ANY, logo), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 16);
    }
    prepareButton = MakePerspectiveButton(panel, kIdPerspectivePrepare, "Prepare");
    previewButton = MakePerspectiveButton(panel, kIdPerspectivePreview, "Preview");
    castingButton = MakePerspectiveButton(panel, kIdPerspectiveCasting, "Casting");
    sizer->Add(prepareButton, 0, wxEXPAND | wxLEFT, 8);
    sizer->Add(previewButton, 0, wxEXPAND);
    sizer->Add(castingButton, 0, wxEXPAND);
    // The stretch pushes the action buttons added after it to the ribbon's right end.
    sizer->AddStretchSpacer(1);

    generateMouldButton = new RoundedButton(panel, kIdGenerateMould, "Generate Mould", wxDefaultPosition,
                                            wxSize(130, 32));
    exportMouldButton = new SplitButton(panel, kIdExportMould, "Export Mould", wxDefaultPosition, wxSize(170, 32));
    exportMouldButton->SetItems({"Mould", "Shot body"});
    generateCastsButton = new RoundedButton(panel, kIdGenerateCasts, "Generate Mould Casts", wxDefaultPosition,
                                            wxSize(170, 32));
    exportCastsButton = new RoundedButton(panel, kIdExportCasts, "Export Casts", wxDefaultPosition, wxSize(120, 32));
    for (wxWindow* b : {static_cast<wxWindow*>(generateMouldButton), static_cast<wxWindow*>(exportMouldButton),
                        static_cast<wxWindow*>(generateCastsButton), static_cast<wxWindow*>(exportCastsButton)}) {
        StyleActionButton(b);
        sizer->Add(b, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    }
    // Only Generate Mould is visible at first; ApplyPerspectiveBasics swaps the buttons from then
    // on.
    exportMouldButton->Hide();
    generateCastsButton->Hide();
    exportCastsButton->Hide();
    panel->SetSizer(sizer);
    panel->Layout();

    // Button events travel up from the ribbon to the frame, so they can be bound here by id.
    Bind(wxEVT_BUTTON, &MainFrame::OnPerspectivePrepare, this, kIdPerspectivePrepare);
    Bind(wxEVT_BUTTON, &MainFrame::OnPerspectivePreview, this, kIdPerspectivePreview);
    Bind(wxEVT_BUTTON, &MainFrame::OnPerspectiveCasting, this, kIdPerspectiveCasting);
    Bind(wxEVT_BUTTON, &MainFrame::OnGenerateMould, this, kIdGenerateMould);
    Bind(wxEVT_BUTTON, &MainFrame::OnGenerateCasts, this, kIdGenerateCasts);
    Bind(wxEVT_BUTTON, &MainFrame::OnExportCasts, this, kIdExportCasts);
    Bind(wxEVT_BUTTON, &MainFrame::OnExportMould, this, kIdExportMould);
    Bind(wxEVT_CHOICE, &MainFrame::OnExportChoice, this, kIdExportMould);
    return panel;
}

// The part of a page switch that touches only the window itself: page, menu bar and ribbon. It
// does not make a panel do its pending work; SetPerspective adds that.
void MainFrame::ApplyPerspectiveBasics(Perspective p) {
    perspective = p;
    book->SetSelection(p == Perspective::Casting ? 2 : p == Perspective::Preview ? 1 : 0);
    SetMenuBar(GetMenuBarFor(p));
    generateMouldButton->Show(p == Perspective::Prepare);
    exportMouldButton->Show(p == Perspective::Preview);
    generateCastsButton->Show(p == Perspective::Casting);
    exportCastsButton->Show(p == Perspective::Casting);
    // Showing or hiding a button does not move its neighbours, so the ribbon must be laid out
    // again.
    ribbon->Layout();
    prepareButton->SetActive(p == Perspective::Prepare);
    previewButton->SetActive(p == Perspective::Preview);
    castingButton->SetActive(p == Perspective::Casting);
}

void MainFrame::SetPerspective(Perspective p) {
    ApplyPerspectiveBasics(p);
    if (p == Perspective::Preview && previewPanel) previewPanel->FlushIfDirty();
    // The Preview page takes the grid settings on entry once it shows a grid.
    if (p == Perspective::Casting && castingPanel) {
        // The settings are copied on every entry, so changes made while another page was open
        // reach the casting view. The dirty flag must be set with them to tell the view that they
        // changed.
        if (GLCanvas* view = castingPanel->canvas) {
            view->gridSettings = gridSettings;
            view->gridSettingsDirty = true;
            view->Refresh();
        }
        castingPanel->FlushIfDirty();
    }
}

// The Prepare page has no panel work to flush, so the basic switch is enough.
void MainFrame::OnPerspectivePrepare(wxCommandEvent&) { ApplyPerspectiveBasics(Perspective::Prepare); }

void MainFrame::OnPerspectivePreview(wxCommandEvent&) { SetPerspective(Perspective::Preview); }

void MainFrame::OnPerspectiveCasting(wxCommandEvent&) {
    // Repeats the condition that enables the button, so the page stays closed for model-file
    // fixtures however the event arrives.
    if (IsBoxFixture(fixture)) SetPerspective(Perspective::Casting);
}

void MainFrame::UpdateCastingAvailability() {
    const bool available = IsBoxFixture(fixture);
    castingButton->Enable(available);
    castingButton->Refresh();
    // If the fixture changes to one without casting while that page is open, the window falls back
    // to Prepare.
    if (!available && perspective == Perspective::Casting) ApplyPerspectiveBasics(Perspective::Prepare);
}

wxMenuBar* MainFrame::GetMenuBarFor(Perspective p) const {
    switch (p) {
        case Perspective::Preview: return previewMenuBar;
        case Perspective::Casting: return castingMenuBar;
        default: return prepareMenuBar;
    }
}

PerspectiveButton* MainFrame::GetPerspectiveButton(Perspective p) const {
    switch (p) {
        case Perspective::Preview: return previewButton;
        case Perspective::Casting: return castingButton;
        default: return prepareButton;
    }
}

// ---------------------------------------------------------------- fixture

void MainFrame::NotifySceneChanged() {
    // A mould that was never generated stays that way, and one already stale needs no second mark.
    if (mouldGenerationState == UpToDate) mouldGenerationState = Stale;
}

void MainFrame::PromptForStartupFixture() {
    // A fixture that is defined but did not load completely still leads to the prompt.
    if (HasFixtureBodies(fixture) && startupFixtureLoaded) return;
    ++startupPromptCount;
    FixtureDefinition fd;
    // Cancelling keeps the current fixture, history and saved mark. The count above has gone up by
    // then, so it includes cancelled prompts.
    if (!prompts.pickFixture || !prompts.pickFixture(this, GetLastFixture(), fd)) return;
    InstallFixture(fd);
    // History and saved mark are reset after the installation, so the chosen fixture becomes the
    // project's starting point.
    ResetHistory();
    MarkProjectSaved();
}

// The result is false only when a model-file fixture did not gain both halves; box fixtures give
// true, and so does a window without a canvas.
bool MainFrame::LoadFixtureBodies(const FixtureDefinition& fd) {
    bool whole = true;
    if (canvas) {
        if (IsBoxFixture(fd)) {
            canvas->BuildProceduralFixture(fd);
        } else {
            // A half whose file is gone is named in its own box, not imported.
            const size_t before = canvas->fixtures.size();
            for (const char half : {'A', 'B'}) {
                const std::string& model = half == 'A' ? fd.modelA : fd.modelB;
                const std::string missing = MissingFixtureHalfText(fd, half);
                if (!missing.empty())
                    prompts.Message(this, PromptIcon::Warning, "Fixture", wxString::FromUTF8(missing));
                else if (!model.empty())
                    canvas->ImportFixture(model, half == 'A' ? fd.halfA : fd.halfB, [&fd, half](const std::string& reason) {
                        return FixtureHalfImportFailureText(fd, half, reason);
                    });
            }
            // Compares with the count taken before, since the canvas may already hold fixtures.
            // Starting from 1, two imported halves give 3 and count as whole; a single one gives 2
            // and does not.
            whole = canvas->fixtures.size() == before + 2;
        }
    }
    // This looks at the member `fixture`, not at `fd`, so the member must be set before this
    // function is called.
    UpdateCastingAvailability();
    return whole;
}

void MainFrame::ApplyFixtureToCanvas(const FixtureDefinition& fd) {
    if (!canvas) return;
    canvas->injectionPoints = fd.injectionPoints;
    canvas->allowPerimeterInjection = fd.allowPerimeterInjection;
    canvas->topInjection = fd.topInjection;
    // The first listed point becomes the active one; an empty list leaves the active point as it
    // was.
    if (!fd.injectionPoints.empty()) {
        canvas->activeInjectionPoint = fd.injectionPoints.front();
        canvas->hasActiveInjectionPoint = true;
    }
    canvas->Refresh(false);
}

void MainFrame::PositionUpdateBanner() {
    if (!updateBanner || !preparePage) return;
    const wxSize page = preparePage->GetClientSize();
    const wxSize banner = updateBanner->GetSize();
    // Keeps 16 px from the bottom right corner: on a 1200 by 700 page a 300 by 60 banner goes to
    // 884, 624. It is then raised so that the canvas does not cover it.
    updateBanner->Move(page.x - banner.x - 16, page.y - banner.y - 16);
    updateBanner->Raise();
}

void MainFrame::PositionToast() {
    if (!canvas || !toast) return;
    const wxRect area = canvas->GetRect();  // in the Prepare page's coordinates
    const wxSize size = toast->GetSize();
    // Centred over the canvas but never less than 8 px inside its left edge. With the canvas at x
    // 300, a 200 px toast goes to 650 when the canvas is 900 wide; at 150 wide centring would give
    // 275, so 308 is used.
    const int x = std::max(area.x + (area.width - size.x) / 2, area.x + 8);
    // Leaves 28 px below the toast; on a very low canvas it stays 8 px under the top edge instead.
    const int y = std::max(area.y + area.height - 28 - size.y, area.y + 8);
    toast->Move(x, y);
}
