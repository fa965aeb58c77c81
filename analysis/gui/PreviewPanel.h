#pragma once
// The Preview page: the simulation cards on the left; the material bar, the preview
// canvas and the results bar in the middle; the shot volume and one results row per
// analysis on the right. What it owns but windows lives in `state` (PreviewState);
// boxes and choosers go through `prompts`, which tests replace.

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include "analysis/Flow25Run.h"
#include "analysis/Flow3DDriver.h"
#include "analysis/PreviewState.h"
#include "materials/MaterialRecords.h"

class GLCanvas;
class FlowResultsBar;
class ResultsDetailsDialog;
class RoundedButton;

class PreviewPanel : public wxPanel {
public:
    explicit PreviewPanel(wxWindow* parent);
    ~PreviewPanel() override;

    // --- Frame ---
    wxWindow* BuildSimPanel(wxWindow* parent);
    wxWindow* BuildInfoPanel(wxWindow* parent);
    wxWindow* BuildPhysicalSetupBar(wxWindow* parent);
    void BuildSimCard(const wxString& title, const std::function<void(wxWindow*, wxSizer*)>& body);
    void BuildStartButton(wxWindow* parent, wxSizer* sizer, const wxString& cardTitle);
    void StartSimulation(const wxString& cardTitle);
    void ResetInfoPanel();
    void ShowResultsDetails(int slot);
    void ExportResults(int slot);
    void SetAnalysisReport(int slot, const AnalysisReport& report);
    void ShowRunCompleteMessage(const wxString& runName, const wxString& rowName, wxStaticText* statusText,
                                bool cancelled = false);
    void OpenResultsView(int slot, int view);

    // --- Card bodies and runs (their analyses fill them in) ---
    void BuildDraftCheckSettings(wxWindow* body, wxSizer* sizer);
    void BuildSeparationSettings(wxWindow* body, wxSizer* sizer);
    void BuildFlowSettings(wxWindow* body, wxSizer* sizer);
    void BuildFlow3DSettings(wxWindow* body, wxSizer* sizer);
    void RunDraftCheck();
    void RunSeparationTest();
    void RunFlowCheck();
    void Run3DFlowAnalysis();
    /// Redraws the selected Sim Viewer entry; until the views exist, clears the canvas's
    /// result view and the bar.
    void UpdateDraftOverlay();
    void UpdateVolumeViewToggle();
    /// Views 2 and 3: the side's travel volume on the shot; false when it cannot be drawn.
    bool DrawTravelVolume(int view, bool wire);
    void RequestVolumeMeshRedraw();

    // --- 3D flow ---
    /// Draws the selected 3D entry (17 to 24) into the canvas and the bar.
    void ShowFlow3DView(bool wireframe);
    /// The 3D row's label and colour, and the report of slot Flow3D.
    void SetFlow3DStatus(const wxString& text, const wxColour& colour);
    /// The developer's mesh test of the whole shot.
    void RunMeshTest();
    void ExportVolumeMesh();
    Flow3DCardInputs ReadFlow3DCard() const;
    /// Section controls on the new mesh's longest axis, and the export button.
    void FollowStoredVolumeMesh();

    // --- 2.5D result views ---
    /// Draws a midplane entry (6 to 16) into the canvas and the bar at `state.currentFrame`.
    void ShowMidplaneView(int view, bool wireframe);
    /// The card's "Mesh tri area:" text; nothing without the field (the default area).
    std::optional<std::string> MidplaneAreaText() const;
    /// Puts a finished 2.5D result on the page as a run leaves it (ranges, features, then
    /// the warpage) and redraws the selected view.
    void SetFlowResultForViews(const FlowResult& result, bool valid, const WarpageResult& warpage);

    // --- Materials ---
    void RefreshMaterialChoices();
    void FillMaterialChoices(const std::string& injectionId, const std::string& mouldId);
    void ApplyInjectionTemperatures();
    void AddMaterialToLibrary(MaterialKind kind);
    bool GetSelectedMaterials(InjectionInputs& injection, MouldInputs& mould, std::vector<std::string>& warnings);

    // --- Generation hand-over and preview bodies ---
    void SetGenerationResult(const std::vector<TriMesh>& halfMeshes, const GenerationResultView& view,
                             const std::vector<TriMesh>& insertMeshes);
    void FlushIfDirty();
    void RedrawPreview();
    void BuildVisibilityChecks(int halves, bool hasShot, int inserts, int markers);
    void ClearVisibilityChecks();
    void ShowOnlyShot();
    void ApplyMouldOverlay();
    void ResetResultsBar();

    /// Runs the material editor; the default opens the real dialog (tests replace it).
    std::function<std::optional<std::string>(wxWindow* parent, MaterialKind kind)> runMaterialEditor;
    /// Called before a result view opens; the main window switches to Preview.
    std::function<void()> onShowPreview;
    std::unique_ptr<AnalysisPrompts> prompts;
    /// Makes the 3D meshes; tests replace it or point its worker elsewhere.
    std::unique_ptr<Flow3DMesherPort> mesher = std::make_unique<WorkerMesherPort>();
    /// Runs the 3D fill on the solver thread; tests replace it.
    Fill3DSolveFn fill3dSolve = DefaultFill3DSolve();
    PreviewState state;

    GLCanvas* previewCanvas = nullptr;
    FlowResultsBar* resultsBar = nullptr;
    wxPanel* bodiesBox = nullptr;
    wxStaticText* noBodiesLabel = nullptr;
    std::vector<wxCheckBox*> bodyChecks;
    wxCheckBox* insertGroupCheck = nullptr;
    wxCheckBox* markerGroupCheck = nullptr;
    wxChoice* injectionChoice = nullptr;
    wxChoice* mouldChoice = nullptr;
    RoundedButton* addInjectionButton = nullptr;
    RoundedButton* addMouldButton = nullptr;
    wxStaticText* libraryWarning = nullptr;
    wxPanel* setupBar = nullptr;
    // Card controls.
    wxTextCtrl* draftFailField = nullptr;
    wxTextCtrl* draftWarnField = nullptr;
    wxTextCtrl* draftBackDraftField = nullptr;
    wxChoice* draftAreaModeChoice = nullptr;
    wxTextCtrl* draftAreaField = nullptr;
    wxStaticText* draftAreaUnitLabel = nullptr;
    wxCheckBox* draftCavityCheck = nullptr;
    wxScrolledWindow* cardList = nullptr;
    std::vector<wxToggleButton*> cardToggles;
    std::vector<wxPanel*> cardBodies;
    std::vector<RoundedButton*> startButtons;
    wxTextCtrl* meltTempField = nullptr;
    wxTextCtrl* mouldTempField = nullptr;
    wxTextCtrl* flow3dMeltTempField = nullptr;
    wxTextCtrl* flow3dMouldTempField = nullptr;
    RoundedButton* exportMeshButton = nullptr;
    wxTextCtrl* flow3dFillTimeField = nullptr;
    wxTextCtrl* flow3dPressureField = nullptr;
    wxCheckBox* fullShotCheck = nullptr;
    wxCheckBox* thermalCheck = nullptr;
    wxCheckBox* packCheck = nullptr;
    wxTextCtrl* packPressureField = nullptr;
    wxTextCtrl* holdTimeField = nullptr;
    wxChoice* densityChoice = nullptr;
    /// Under the density: the elements the stored mesh has across its thin wall.
    wxStaticText* meshAcrossNote = nullptr;
    wxTextCtrl* edgeLengthField = nullptr;
    wxTextCtrl* separationEpsilonField = nullptr;
    wxTextCtrl* separationNoiseField = nullptr;
    wxCheckBox* separationCavityCheck = nullptr;
    wxCheckBox* mouldOverlayCheck = nullptr;
    // Right column.
    wxPanel* infoPanel = nullptr;
    wxStaticText* shotVolumeText = nullptr;
    wxStaticText* shotVolumeInchText = nullptr;
    std::array<wxStaticText*, 4> resultStatus{};
    std::array<RoundedButton*, 4> detailsButtons{};
    std::array<RoundedButton*, 4> exportButtons{};
    std::array<ResultsDetailsDialog*, 4> detailsDialogs{};
    // Results bar controls.
    wxChoice* simViewerChoice = nullptr;
    wxCheckBox* wireframeCheck = nullptr;
    wxPanel* sectionPanel = nullptr;
    wxChoice* sectionAxisChoice = nullptr;
    wxSlider* sectionSlider = nullptr;
    wxCheckBox* sectionFlipCheck = nullptr;
    wxChoice* volumeColourChoice = nullptr;
    bool volumeRedrawPending = false;
    /// Deferred redraws that ran (one per burst of section-control events).
    int volumeRedraws = 0;
    /// The legend title of the 3D view last drawn.
    std::string shownFlow3DLegend;

    /// The draft card's fields as the check reads them.
    DraftCheckSettings ReadDraftSettings() const;

    // --- Hele-Shaw 2.5D ---
    wxTextCtrl* flowFillTimeField = nullptr;
    wxTextCtrl* flowMeshAreaField = nullptr;
    wxTextCtrl* flowPressureField = nullptr;
    wxCheckBox* flowThermalCheck = nullptr;
    wxCheckBox* flowPackCheck = nullptr;
    wxTextCtrl* flowPackPressureField = nullptr;
    wxTextCtrl* flowHoldTimeField = nullptr;
    wxTextCtrl* flowShrinkField = nullptr;
    /// The solvers the worker thread runs; empty for the program's own (tests replace it).
    FlowSolversFn flowSolvers;
    /// How often the page looks at the worker's progress, ms.
    int flowPollMs = 100;
    /// The 2.5D card's texts as the run reads them.
    FlowCardTexts ReadFlowCardTexts() const;

private:
    void ShowNotImplemented(const wxString& cardTitle);
    void QueueUpload();
    void OnBodyCheck(wxCommandEvent& event);
};
