#pragma once
// The program's main window: ribbon with perspective tabs, the page book with the
// Prepare, Preview and Casting pages, the hint bubble and the drop target.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "app/ShellPrompts.h"
#include "documents/FixtureDefinition.h"
#include "documents/ProjectFile.h"
#include "documents/SceneHistory.h"
#include "mould/MouldGenerationState.h"
#include "scene/GridSettings.h"
#include "viewport/CanvasHost.h"
#include "viewport/ScenePrompts.h"

class wxSimplebook;
class wxMenuBar;
class wxStaticText;
class wxChoice;
class wxTextCtrl;
class wxCheckBox;
class GLCanvas;
class InsertEditDialog;
class RoundedButton;
class SplitButton;
class PerspectiveButton;
class PreviewPanel;
class VentEditToolbar;
class SprueEditToolbar;
class CastingPanel;
class UpdateChecker;
class ToolkitLayoutWatch;
class UpdateBanner;
class wxMenu;
class wxMenuItem;
class wxUpdateUIEvent;
struct UpdateResult;
struct CastPiece;
enum class MouldExportKind;

enum class Perspective : int { Prepare = 0, Preview = 1, Casting = 2 };

// Command ids of the ribbon.
enum RibbonId : int {
    kIdPerspectivePrepare = 6101,
    kIdPerspectivePreview = 6102,
    kIdPerspectiveCasting = 6103,
    kIdExportMould = 6115,
    kIdGenerateMould = 6116,
    kIdGenerateCasts = 6117,
    kIdExportCasts = 6118,
};

// Command ids of the menus.
enum MenuId : int {
    kIdImportModel = 6100,
    kIdCreateFixture = 6119,
    kIdChangeFixture = 6120,
    kIdEditFixtureDimensions = 6121,
    kIdSaveProject = 6149,
    kIdOpenProject = 6150,
    kIdNewProject = 6151,
    kIdUndo = 6152,
    kIdRedo = 6153,
    kIdUnitsMetric = 6154,
    kIdUnitsImperial = 6155,
    kIdGridSettings = 6156,
    kIdNearOrphanCheck = 6157,
    kIdSetupNearOrphanChecks = 6158,
    kIdQualityOff = 6159,
    kIdQualityDraft = 6160,
    kIdQualityNormal = 6161,
    kIdQualityHigh = 6162,
    kIdCheckForUpdates = 6163,
    kIdAutoUpdateCheck = 6164,
    kIdStartupUpdateTimer = 6165,
    kIdAddInjectionMaterial = 6166,
    kIdAddMouldMaterial = 6167,
    kIdOpenMaterialFolder = 6168,
    kIdReloadMaterials = 6169,
    kIdMeshTest = 6170,
};

/// Label of the Preview bar's mesh test, named after the meshing core of this build.
inline constexpr const char* kMeshTestLabel = "3D Mesh Test (TetGen)...";
inline constexpr const char* kMeshTestHelp =
    "Tet-mesh the current shot in the worker process and report count, volume and quality";

/// Tooltip and help text of a command whose handler is not built yet.
inline constexpr const char* kNotAvailableYet = "Not available in this build yet";

/// Hint bubble over the canvas ("Select body to add insert to").
class CanvasToast : public wxPanel {
public:
    explicit CanvasToast(wxWindow* parent);
    ~CanvasToast() override = default;

    void ShowMessage(const wxString& text);
    const wxString& GetMessage() const { return message; }
    void OnPaint(wxPaintEvent& event);

    /// Called after a new text resized the bubble, so its owner can place it again.
    std::function<void()> onResized;

private:
    wxString message;
};

/// A parametric or dynamic box.
bool IsBoxFixture(const FixtureDefinition& fd);
/// The fixture has bodies to show: a box, or both half files named.
bool HasFixtureBodies(const FixtureDefinition& fd);

/// What a drop of files onto the canvas imports, and what it refuses.
struct DroppedFiles {
    std::vector<wxString> accepted;  ///< full paths, in drop order
    std::vector<wxString> rejected;  ///< file names with extension, no folder
};
DroppedFiles SortDroppedFiles(const std::vector<wxString>& paths);
/// Text of the "Unsupported file type" box for the rejected names.
wxString UnsupportedFilesMessage(const std::vector<wxString>& rejectedNames);

/// The card controls other parts of the program read; null until built.
struct CardControls {
    wxChoice *sprueType = nullptr, *runnerType = nullptr, *runnerSide = nullptr, *gateType = nullptr,
             *gateSide = nullptr, *subRunnerType = nullptr, *subRunnerSide = nullptr, *ventType = nullptr,
             *ejectorType = nullptr, *indexerType = nullptr;
    wxTextCtrl *sprueDiameter = nullptr, *sprueDraftAngle = nullptr, *sprueColdSlug = nullptr,
               *sprueLength = nullptr, *sprueOverrun = nullptr;
    wxTextCtrl *runnerDiameter = nullptr, *runnerWidth = nullptr, *runnerHeight = nullptr,
               *runnerDraftAngle = nullptr, *runnerColdSlug = nullptr;
    wxTextCtrl *gateDiameter = nullptr, *gateDraftAngle = nullptr, *gateWidth = nullptr, *gateHeight = nullptr,
               *gateLength = nullptr, *gateTaperAngle = nullptr, *gateOverrun = nullptr;
    wxTextCtrl *subRunnerDiameter = nullptr, *subRunnerWidth = nullptr, *subRunnerHeight = nullptr,
               *subRunnerDraftAngle = nullptr;
    wxTextCtrl *ventLength = nullptr, *ventWidth = nullptr, *ventOverrunStart = nullptr, *ventOverrunEnd = nullptr;
    wxTextCtrl *ejectorDiameter = nullptr, *ejectorLength = nullptr, *insertCutScale = nullptr,
               *indexerRadius = nullptr, *indexerTolerance = nullptr;
    wxCheckBox *gateAutoEmbed = nullptr, *ventAutoEmbed = nullptr;
    /// Row panels: runner A/B/C, gate TC/TF/F, sub-runner SA/SB/SC.
    wxPanel *runnerDiameterRows = nullptr, *runnerWidthRows = nullptr, *runnerDraftRows = nullptr;
    wxPanel *gateConeRows = nullptr, *gateTabFanRows = nullptr, *gateFanRows = nullptr;
    wxPanel *subRunnerDiameterRows = nullptr, *subRunnerWidthRows = nullptr, *subRunnerDraftRows = nullptr;
    wxPanel *sprueFields = nullptr, *ventFields = nullptr, *ejectorFields = nullptr, *indexerFields = nullptr;
};

class MainFrame : public wxFrame, public CanvasHost {
public:
    explicit MainFrame(const FixtureDefinition& definition);
    ~MainFrame() override;

    /// When set, every new main window's canvas talks to the user through these
    /// instead of the toolkit's dialogs (tests record messages this way).
    static std::optional<ScenePrompts>& CanvasPromptsOverride();

    // Ribbon and perspectives.
    wxPanel* CreateRibbon(wxWindow* parent);
    void SetPerspective(Perspective p);
    void OnPerspectivePrepare(wxCommandEvent& event);
    void OnPerspectivePreview(wxCommandEvent& event);
    void OnPerspectiveCasting(wxCommandEvent& event);
    void OnGenerateMould(wxCommandEvent& event);
    void OnMeshTest(wxCommandEvent& event);
    void UpdateCastingAvailability();

    // --- Exports (each refuses before a generation and asks when it is stale) ---
    /// The split button's click: the halves (choice 0) or the shot body (choice 1).
    void OnExportMould(wxCommandEvent& event);
    /// The split button's menu: choice 1 is the shot body, anything else the mould.
    void OnExportChoice(wxCommandEvent& event);
    int GetExportChoice() const { return exportChoice; }
    void ExportMouldHalves();
    void ExportShotBody();
    /// The Casting page's Export Casts: writes the pieces marked `exported`.
    void ExportMouldCasts(const std::vector<CastPiece>& pieces);

    /// "Setup Near-Orphan Checks...": the thresholds dialog; OK stores its values.
    void OnSetupNearOrphanChecks(wxCommandEvent& event);

    /// Opens the start-up fixture picker when no fixture is loaded.
    void PromptForStartupFixture();
    /// False when the fixture the window opened with had a half that did not load: the
    /// start-up picker opens then, as for no fixture.
    bool StartupFixtureLoaded() const { return startupFixtureLoaded; }
    /// Puts a chosen fixture in force: remembered (files only), bodies, injection
    /// points and grid defaults.
    /// The fixture's grid defaults that are present, into the scene's grid.
    /// Puts a fixture's bodies into the canvas; false when a half of a fixture of files was
    /// not there or did not import (its box said why).
    bool LoadFixtureBodies(const FixtureDefinition& fd);
    /// A fixture file is remembered as "lastFixture" only when its halves came in, and one
    /// remembered that no longer loads is forgotten: it would greet every later start with
    /// the same boxes.
    void RememberFixture(const FixtureDefinition& fd, bool loaded);
    bool startupFixtureLoaded = true;

    /// Keeps the update banner at the Prepare page's bottom-right corner.
    void PositionUpdateBanner();
    /// Centres the hint bubble over the canvas, 28 px above its bottom edge.
    void PositionToast();

    // Read by other parts of the program and by tests.
    Perspective GetPerspective() const { return perspective; }
    const FixtureDefinition& GetFixture() const { return fixture; }
    void SetFixtureForTest(const FixtureDefinition& fd) { fixture = fd; }
    MouldGenerationState GetMouldGenerationState() const { return mouldGenerationState; }
    void SetMouldGenerationState(MouldGenerationState s) { mouldGenerationState = s; }
    /// Called by the canvas after every scene edit: up-to-date results become stale.
    void NotifySceneChanged();
    const GridSettings& GetGridSettings() const { return gridSettings; }
    bool IsImperialUnits() const { return imperialUnits; }

    wxSimplebook* GetBook() const { return book; }
    PreviewPanel* GetPreviewPanel() const { return previewPanel; }
    CastingPanel* GetCastingPanel() const { return castingPanel; }
    /// After a successful Generate Mould: the cast (else shot) body, the halves and the
    /// indexer centres go to the Casting page. False without the page or a generated half.
    bool HandGenerationToCasting();
    /// "Generate Mould Casts" on the Casting ribbon.
    void OnGenerateCasts(wxCommandEvent& event);
    /// "Export Casts" on the Casting ribbon: the page's cast bodies to the cast export.
    void OnExportCasts(wxCommandEvent& event);
    /// After a successful Generate Mould: the feed network, the moulded parts and the
    /// canvas's outputs go to the Preview page, which is then shown. False (nothing
    /// handed over) without a Preview page or without a generated half.
    bool HandGenerationToPreview();
    /// The ribbon's Generate Mould: runs the canvas's generation and, when it
    /// produced a mould, marks it up to date and moves to the Preview page.
    void GenerateMould();
    CanvasToast* GetToast() const { return toast; }
    GLCanvas* GetCanvas() const { return canvas; }
    wxMenuBar* GetMenuBarFor(Perspective p) const;
    PerspectiveButton* GetPerspectiveButton(Perspective p) const;
    RoundedButton* GetGenerateMouldButton() const { return generateMouldButton; }
    SplitButton* GetExportMouldButton() const { return exportMouldButton; }
    RoundedButton* GetGenerateCastsButton() const { return generateCastsButton; }
    RoundedButton* GetExportCastsButton() const { return exportCastsButton; }
    int StartupPromptCount() const { return startupPromptCount; }
    /// Imports dropped model files into the canvas; false when nothing was imported.
    bool ImportDroppedFiles(const std::vector<wxString>& paths);

    // --- Feature cards and their getters (millimetres, degrees) ---
    const CardControls& GetCards() const { return cards; }
    const std::vector<wxStaticText*>& GetUnitLabels() const { return unitLabels; }
    wxWindow* GetLeftPanel() const { return leftPanel; }
    void GetVentSettings(float& length, float& width, float& overrunStart, float& overrunEnd) const override;
    float GetSprueDiameter() const override;
    float GetSprueDraftAngle() const override;
    float GetSprueColdSlugDepth() const override;
    float GetSprueLength() const override;
    float GetSprueOverrun() const override;
    float GetRunnerDiameter() const override;
    float GetRunnerColdPlugDist() const override;
    RunnerProfile GetRunnerProfile() const override;
    RunnerProfile GetSubRunnerProfile() const override;
    float GetGateDiameter() const override;
    float GetGateDraftAngle() const override;
    float GetGateOverrun() const override;
    int32_t GetGateType() const override;
    float GetGateTaperAngle() const override;
    int32_t GetGateSide() const override;
    float GetGateWidth() const override;
    float GetGateHeight() const override;
    float GetGateLength() const override;
    bool UsesInches() const override { return imperialUnits; }
    float GetSubRunnerDiameter() const;
    float GetEjectorDiameter() const override;
    float GetEjectorLength() const override;
    float GetIndexerRadius() const override;
    float GetIndexerExtraTolerance() const override;
    float GetInsertCutScale() const override;
    bool GetGateAutoEmbed() const override;
    bool GetVentAutoEmbed() const override;
    NearOrphanSettings GetNearOrphanSettings() const override;
    void SetSprueDraftForInjectionPoint(const InjectionPoint& point) override;
    void UpdateGateTypeFields();
    void UpdateRunnerTypeFields();
    void OnUnitsMetric(wxCommandEvent& event);
    void OnUnitsImperial(wxCommandEvent& event);
    /// Milliseconds of the Settings toggles' double-click guard; tests replace it.
    std::function<long long()> clockMs;
    /// Counts the feature rebuilds the card choices asked for (tests).
    int featureRebuildRequests = 0;

    // --- Tools, placement and the insert editor (their dialogs come with the model tools) ---
    void SetActiveTool(ToolMode mode) override;
    void PrecisionPlaceSelection() override;
    void PrecisionPlacePathNode(int32_t node) override;
    /// Opens "Edit Insert" on the insert, or turns the open one to it (InsertEditor.cpp).
    void ShowInsertEditor(int32_t insertId) override;
    /// "Import Insert" onto the host body, then back to select mode.
    void ImportInsert(int32_t hostIndex) override;
    void ShowCanvasHint(const std::string& text) override;
    void HideCanvasHint(const std::string& text) override;
    bool IsInsertEditorOpen() const override;
    int32_t InsertEditorInsertId() const override;
    void RefreshInsertEditor() override;
    void CloseInsertEditor() override;
    InsertEditDialog* GetInsertEditor() const { return insertEditor; }
    /// The editor is going: the reference is dropped when it names that editor.
    void ForgetInsertEditor(const InsertEditDialog* editor);

    // --- Model tools, card buttons and the floating edit toolbars ---
    void OnToolMove(wxCommandEvent& event);
    void OnToolRotate(wxCommandEvent& event);
    void OnToolScale(wxCommandEvent& event);
    void OnToolPattern(wxCommandEvent& event);
    void OnToolPlace(wxCommandEvent& event);
    void OnToolCenter(wxCommandEvent& event);
    void OnToolAlignFace(wxCommandEvent& event);
    void OnToolAlignMidplane(wxCommandEvent& event);
    void OnPlaceVent(wxCommandEvent& event);
    void OnPlaceSprue(wxCommandEvent& event);
    void OnPlaceRunner(wxCommandEvent& event);
    void OnPlaceGate(wxCommandEvent& event);
    void OnPlaceEjector(wxCommandEvent& event);
    void OnPlaceInsert(wxCommandEvent& event);
    void OnPlaceIndexer(wxCommandEvent& event);
    void OnEditVent(wxCommandEvent& event);
    void OnEditSprue(wxCommandEvent& event);
    void OnEditRunner(wxCommandEvent& event);
    void OnEditGate(wxCommandEvent& event);
    void OnEditEjector(wxCommandEvent& event);
    void OnEditInsert(wxCommandEvent& event);
    void OnEditIndexer(wxCommandEvent& event);
    void OnRemoveVent(wxCommandEvent& event);
    void OnRemoveSprue(wxCommandEvent& event);
    void OnRemoveRunner(wxCommandEvent& event);
    void OnRemoveGate(wxCommandEvent& event);
    void OnRemoveEjector(wxCommandEvent& event);
    void OnRemoveInsert(wxCommandEvent& event);
    void OnRemoveIndexer(wxCommandEvent& event);
    void OnClearVents(wxCommandEvent& event);
    void OnClearSprues(wxCommandEvent& event);
    void OnClearRunners(wxCommandEvent& event);
    void OnClearGates(wxCommandEvent& event);
    void OnClearEjectors(wxCommandEvent& event);
    void OnClearInserts(wxCommandEvent& event);
    void OnClearIndexers(wxCommandEvent& event);
    void OnImportModel(wxCommandEvent& event);
    /// Title, hint and state of the path toolbar from the canvas; hidden outside path editing.
    void UpdatePathEditToolbar();
    /// State of the sprue toolbar from the canvas; hidden outside sprue editing.
    void UpdateSprueEditToolbar();
    /// The path toolbar's "Smooth": the edited node path's smoothing on or off.
    void SetEditedPathSmooth(bool smooth);
    VentEditToolbar* GetPathEditToolbar() const { return pathEditToolbar; }
    SprueEditToolbar* GetSprueEditToolbar() const { return sprueEditToolbar; }

    // --- Menus and their own handlers ---
    /// When set, every new main window talks to the user through these (tests).
    static std::optional<ShellPrompts>& ShellPromptsOverride();
    ShellPrompts prompts;
    void OnExit(wxCommandEvent& event);
    void OnUpdateEditFixtureDimensions(wxUpdateUIEvent& event);
    void OnToggleNearOrphanCheck(wxCommandEvent& event);
    void OnImportQuality(wxCommandEvent& event);
    void OnOpenMaterialFolder(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    bool IsNearOrphanCheckEnabled() const { return nearOrphanCheckEnabled; }

    // --- Update check ---
    void OnCheckForUpdates(wxCommandEvent& event);
    void OnToggleAutoUpdateCheck(wxCommandEvent& event);
    /// Stores one setting; the first save of the run that fails is reported, with its reason.
    void SaveSetting(const std::string& key, const std::string& value);
    /// The start-up read's warning, in one box centred on this window once it is on
    /// screen; `then` runs after the box. A folder in the settings file's place fails
    /// every save too: the box says so and no second box follows.
    void ReportSettingsReadProblem(const std::string& warning, std::function<void()> then);
    bool settingsSaveReported = false;  ///< a failed save was reported: later ones fail the same way
    void StartStartupUpdateCheck();
    /// What the start-up check does with its result: the banner for a newer, not
    /// skipped version; the checker is deleted afterwards by a deferred call.
    void OnStartupUpdateResult(const UpdateResult& result);
    void ShowUpdateBanner(const wxString& version, const wxString& page);
    UpdateBanner* GetUpdateBanner() const { return updateBanner; }
    UpdateChecker* GetUpdateChecker() const { return updateChecker.get(); }
    wxTimer& GetStartupUpdateTimer() { return startupUpdateTimer; }
    wxPanel* GetPreparePage() const { return preparePage; }

    // --- Undo and redo ---
    bool CanCaptureSnapshot() const;
    SceneSnapshot CaptureSnapshot();
    void OnIdle(wxIdleEvent& event);
    void ResetHistory();
    void ApplySnapshot(const SceneSnapshot& snapshot);
    void OnHistoryChanged();
    void UpdateUndoRedoLabels();
    void OnUndo(wxCommandEvent& event);
    void OnRedo(wxCommandEvent& event);
    const SceneHistory& GetHistory() const { return *history; }
    wxMenuItem* GetUndoMenuItem() const { return undoMenuItem; }
    wxMenuItem* GetRedoMenuItem() const { return redoMenuItem; }

    // --- Fixture commands ---
    void OnCreateFixture(wxCommandEvent& event);
    void OnChangeFixture(wxCommandEvent& event);
    void OnEditFixtureDimensions(wxCommandEvent& event);
    void OnGridSettings(wxCommandEvent& event);
    /// Installs a fixture: "lastFixture", bodies, Casting, injection points, defaults.
    void InstallFixture(const FixtureDefinition& fd);
    void ApplyFixtureFeatureDefaults(const FixtureDefinition& fd);

    // --- Project commands ---
    void OnNewProject(wxCommandEvent& event);
    void OnOpenProject(wxCommandEvent& event);
    void OnSaveProject(wxCommandEvent& event);
    /// The record a save would write now.
    ProjectData BuildProjectData() const;
    void ApplyProjectParameters(const ProjectParameters& p);
    /// Saves to `path`; false (after the "Save Failed" box) when writing failed.
    bool SaveProjectTo(const wxString& path);
    /// The chosen save path with ".kxd" added when it has no extension (asking before that
    /// replaces a file); empty when cancelled or refused.
    wxString ProjectSavePath(const wxString& chosen);
    /// Opens `path`; false (after the "Load Failed" box) when it could not be read.
    bool OpenProjectFrom(const wxString& path);
    /// Empties the scene and installs `fd` as a new project.
    void StartNewProject(const FixtureDefinition& fd);
    /// The current work may be dropped: unchanged since the last New, Open or Save, or
    /// the user answered the save question with No, or Yes and the save succeeded.
    bool ConfirmDiscardChanges();
    /// Takes the record that later changes are compared with.
    void MarkProjectSaved();
    const wxString& GetProjectPath() const { return projectPath; }

private:
    wxMenuBar* CreateMenuBar();
    wxMenuBar* CreatePreviewMenuBar();
    wxMenuBar* CreateCastingMenuBar();
    /// The "&Materials" and "&Help" menus every menu bar carries.
    wxMenu* MakeMaterialsMenu();
    wxMenu* MakeHelpMenu();
    void BindMenuCommands();
    void OnCloseWindow(wxCloseEvent& event);
    /// One-step undo of the card text fields: the text each had when it took focus.
    void InstallFieldUndo(wxWindow* root);
    bool UndoFocusedField(bool redo);
    /// Installs a project's fixture (the record's box, or its fixture file).
    void InstallProjectFixture(const ProjectData& record);
    wxPanel* CreateLeftPanel(wxWindow* parent);
    wxPanel* CreateSpruesContent(wxWindow* parent);
    wxPanel* CreateRunnersContent(wxWindow* parent);
    wxPanel* CreateGatesContent(wxWindow* parent);
    wxPanel* CreateVentsContent(wxWindow* parent);
    wxPanel* CreateEjectorsContent(wxWindow* parent);
    wxPanel* CreateInsertsContent(wxWindow* parent);
    wxPanel* CreateIndexersContent(wxWindow* parent);
    RoundedButton* MakePlaceButton(wxWindow* parent, int id, const wxString& label);
    wxTextCtrl* AddCardFieldRow(wxWindow* parent, wxSizer* sizer, const wxString& label, const wxString& initial,
                                const wxString& unit);
    /// The card frame: title, place button, actions, Settings toggle; returns the settings panel.
    wxPanel* BeginCard(wxPanel* card, const wxString& title, int placeId, const wxString& placeLabel, int editId,
                       int removeId, int clearId);
    /// Rebuilds the feature meshes after a card choice changed, when any `kinds` exist.
    void RebuildAfterChoice(bool runnersOrGates);
    /// The two floating toolbars over the canvas, their callbacks and the canvas's
    /// edit-state callback; the tool tiles and card buttons bound to their handlers.
    void CreateEditToolbars();
    void BindToolCommands();
    /// Lights the tile or place button `id` and turns every other one off (-1: none).
    void MarkTool(int id);
    /// Sets the canvas mode, hides the hint bubble and places it again.
    void EnterMode(ToolMode mode);
    void TurnToolsOff();
    /// A place or align button: its mode on, or back to select when it is on already.
    void ToggleToolMode(ToolMode mode, int id);
    /// A remove or edit button: its mode, or select when it is on already; nothing lit.
    void SwitchPlainMode(ToolMode mode);
    /// After the selected bodies changed: attached features, refit, repaint, listener.
    void FinishBodyEdit(const std::vector<int32_t>& moved);
    /// After a clear: repaint, refit and the scene-changed listener.
    void FinishClear();
    wxPanel* CreatePlaceholderPage(wxWindow* parent, const wxString& name);
    PerspectiveButton* MakePerspectiveButton(wxWindow* parent, int id, const wxString& label);
    void ApplyPerspectiveBasics(Perspective p);
    void ApplyFixtureToCanvas(const FixtureDefinition& fd);
    bool MayExport(MouldExportKind kind);
    /// The export's save dialog; empty when cancelled.
    wxString ChooseExportPath(MouldExportKind kind, bool overwritePrompt);
    /// True when none of the targets exists or the user agreed to replace them.
    bool MayOverwrite(MouldExportKind kind, const std::vector<std::string>& targets);
    /// 6166 and 6167: the material editor for an injection or a mould material.
    void OnAddMaterial(wxCommandEvent& event);
    void OnReloadMaterials(wxCommandEvent& event);

    wxPanel* leftPanel = nullptr;
    GLCanvas* canvas = nullptr;
    CanvasToast* toast = nullptr;
    VentEditToolbar* pathEditToolbar = nullptr;
    SprueEditToolbar* sprueEditToolbar = nullptr;
    wxSimplebook* book = nullptr;
    wxPanel* preparePage = nullptr;
    PreviewPanel* previewPanel = nullptr;
    CastingPanel* castingPanel = nullptr;
    wxPanel* ribbon = nullptr;
    Perspective perspective = Perspective::Prepare;
    wxMenuBar* prepareMenuBar = nullptr;
    wxMenuBar* previewMenuBar = nullptr;
    wxMenuBar* castingMenuBar = nullptr;
    bool nearOrphanCheckEnabled = true;
    double nearOrphanMinVolume = 0.01;
    double nearOrphanAreaThreshold = 0.0;
    double nearOrphanSignificanceRatio = 0.25;
    PerspectiveButton* prepareButton = nullptr;
    PerspectiveButton* previewButton = nullptr;
    PerspectiveButton* castingButton = nullptr;
    FixtureDefinition fixture;
    wxString projectPath;
    bool imperialUnits = false;
    std::vector<wxStaticText*> unitLabels;
    GridSettings gridSettings;
    std::map<int, std::function<void(bool)>> toolButtonListeners;
    CardControls cards;
    RoundedButton* generateMouldButton = nullptr;
    RoundedButton* generateCastsButton = nullptr;
    RoundedButton* exportCastsButton = nullptr;
    SplitButton* exportMouldButton = nullptr;
    int exportChoice = 0;
    MouldGenerationState mouldGenerationState = NotGenerated;
    int startupPromptCount = 0;
    std::unique_ptr<UpdateChecker> updateChecker;
    UpdateBanner* updateBanner = nullptr;
    wxTimer startupUpdateTimer;
    std::unique_ptr<SceneHistory> history;
    /// Keeps GTK drawing each control where its page is laid out (pages first shown late).
    std::unique_ptr<ToolkitLayoutWatch> layoutWatch;
    bool restoringSnapshot = false;
    wxMenuItem* undoMenuItem = nullptr;
    wxMenuItem* redoMenuItem = nullptr;
    wxString undoMenuLabel, redoMenuLabel;
    /// The record taken after the last New, Open or successful Save.
    ProjectData savedRecord;
    struct FieldUndoState {
        wxString atFocus;
        wxString redo;
        bool hasRedo = false;
    };
    std::map<wxTextCtrl*, FieldUndoState> fieldUndo;
    /// The modeless insert editor; null while none is open.
    InsertEditDialog* insertEditor = nullptr;
};
