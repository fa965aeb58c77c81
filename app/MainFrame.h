#pragma once
// The program's main window: ribbon with perspective tabs, the page book with the
// Prepare, Preview and Casting pages, the hint bubble and the drop target.

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <wx/frame.h>
#include <wx/panel.h>

#include "documents/FixtureDefinition.h"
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
class RoundedButton;
class SplitButton;
class PerspectiveButton;
class PreviewPanel;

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
    kIdAddInjectionMaterial = 6166,
    kIdAddMouldMaterial = 6167,
    kIdOpenMaterialFolder = 6168,
    kIdReloadMaterials = 6169,
};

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
    void UpdateCastingAvailability();

    /// Opens the start-up fixture picker when no fixture is loaded.
    void PromptForStartupFixture();
    /// Puts a fixture's bodies into the canvas.
    void LoadFixtureBodies(const FixtureDefinition& fd);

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
    /// After a successful Generate Mould: the feed network, the moulded parts and the
    /// canvas's outputs go to the Preview page, which is then shown. False (nothing
    /// handed over) without a Preview page or without a generated half.
    bool HandGenerationToPreview();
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
    float GetIndexerExtraTolerance() const;
    float GetInsertCutScale() const;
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
    void PrecisionPlaceSelection() override {}
    void PrecisionPlacePathNode(int32_t) override {}
    void ShowInsertEditor(int32_t) override {}
    void ImportInsert(int32_t) override {}
    bool IsInsertEditorOpen() const override { return false; }
    int32_t InsertEditorInsertId() const override { return -1; }
    void RefreshInsertEditor() override {}
    void CloseInsertEditor() override {}

private:
    wxMenuBar* CreateMenuBar();
    wxMenuBar* CreatePreviewMenuBar();
    wxMenuBar* CreateCastingMenuBar();
    /// The "&Materials" menu every menu bar carries.
    wxMenu* MakeMaterialsMenu();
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
    wxPanel* CreatePlaceholderPage(wxWindow* parent, const wxString& name);
    PerspectiveButton* MakePerspectiveButton(wxWindow* parent, int id, const wxString& label);
    void ApplyPerspectiveBasics(Perspective p);
    void ApplyFixtureToCanvas(const FixtureDefinition& fd);
    void OnExit(wxCommandEvent& event);
    /// 6166 and 6167: the material editor for an injection or a mould material.
    void OnAddMaterial(wxCommandEvent& event);
    void OnReloadMaterials(wxCommandEvent& event);

    wxPanel* leftPanel = nullptr;
    GLCanvas* canvas = nullptr;
    CanvasToast* toast = nullptr;
    wxSimplebook* book = nullptr;
    wxPanel* preparePage = nullptr;
    PreviewPanel* previewPanel = nullptr;
    wxPanel* castingPanel = nullptr;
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
};
