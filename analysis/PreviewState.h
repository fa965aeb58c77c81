#pragma once
// Everything the Preview page owns except its windows: the copies of the last
// generation, the analysis results and caches, the four report slots, the material
// choice rules, and the body list and upload plan of the preview canvas. Runs read and
// write it headless; the panel turns it into controls and canvas calls.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/AnalysisPrompts.h"
#include "analysis/DraftCheck.h"
#include "analysis/Flow3DRunRecord.h"
#include "analysis/ReportModel.h"
#include "analysis/SeparationTest.h"
#include "flow3d/WallSample.h"
#include "analysis/ResultsBar.h"
#include "flow25d/FeedNetwork.h"
#include "flow25d/FeedNetworkSolve.h"
#include "flow25d/FlowFeatures.h"
#include "flow25d/FlowMesh.h"
#include "flow25d/FlowResult.h"
#include "flow25d/Midplane.h"
#include "flow25d/MouldedPart.h"
#include "flow25d/ShellWarpage.h"
#include "flow3d/Fill3DRecords.h"
#include "flow3d/TetMesh.h"
#include "geometry/Mesh.h"
#include "materials/MaterialLibrary.h"
#include "materials/SimulationInputs.h"

/// What Generate Mould hands the Preview page; every pointer is the caller's and is
/// read only during the hand-over.
struct GenerationResultView {
    /// The shot body (parts plus feed system) with indices and render array; null none.
    const TriMesh* shotMesh = nullptr;
    /// mm³; read only with a shot.
    double shotVolume = 0.0;
    const FeedNetwork* feedNetwork = nullptr;
    const std::vector<MouldedPart>* parts = nullptr;
    /// Markers of the gates and vents that auto-embed could not seat.
    const std::vector<TriMesh>* embedMarkers = nullptr;
};

/// Preview bodies under one check box.
struct OverlayGroup {
    /// Copies waiting for the upload.
    std::vector<TriMesh> meshes;
    /// Index of the first mesh among the canvas overlays; -1 when empty.
    int32_t firstOverlay = -1;
    int32_t count = 0;
};

/// Window ids of the body list: this plus the overlay index.
constexpr int kBodyCheckIdBase = 11000;

/// One box of the "PREVIEW OUTPUT BODIES" list.
struct BodyListEntry {
    int id = 0;
    std::string label;
    std::string tooltip;
    bool ticked = true;
    /// Overlays it shows and hides.
    int32_t firstOverlay = 0;
    int32_t count = 1;
    /// A group box (inserts, markers) rather than one body.
    bool group = false;
    /// The marker box's red text; the theme text otherwise.
    bool warningColour = false;
};

/// One overlay the upload adds, in canvas order.
struct OverlayUpload {
    const TriMesh* mesh = nullptr;
    std::string name;
    Rgb01 colour;
    float opacity = 1.0f;
};

/// Which run a card's Start button dispatches to.
enum class SimulationRun { Draft, Separation, Flow, Flow3D, Unknown };
SimulationRun RunForCardTitle(const std::string& title);
/// The titles of the four cards, in card order.
extern const std::array<const char*, 4> kSimCardTitles;
/// The titles of the four results rows, by ReportSlot.
extern const std::array<const char*, 4> kResultRowTitles;
/// The Sim Viewer entries, by SimView.
extern const std::array<const char*, 25> kSimViewNames;

/// "Half A" … "Half Z", then "Half 27" …
std::string HalfLabel(int index);
/// The shot-volume lines: "%.3f cm³" and "%.4f in³", or "No shot model" and "".
std::pair<std::string, std::string> ShotVolumeLines(bool hasShot, double volumeMm3);

/// The message at the end of a run and its icon (from the status colour); a cancelled run says so
/// instead of calling itself complete.
std::string RunCompleteText(const std::string& runName, const std::string& rowName, const std::string& statusLabel,
                            bool cancelled = false);
AnalysisIcon RunCompleteIcon(bool hasStatus, ReportColour statusColour);

/// The results bar's frame as the overlays read it: -1 for the end state.
int OverlayFrameFromBar(int frame, int frameCount);

class PreviewState {
public:
    PreviewState();

    // --- Generation hand-over ---
    /// Takes the copies, forgets every result of the previous generation and fixes the
    /// overlay indices; the panel then rebuilds its list, resets its rows and uploads.
    void SetGenerationResult(const std::vector<TriMesh>& halfMeshes, const GenerationResultView& view,
                             const std::vector<TriMesh>& insertMeshes);
    /// Every analysis result, cache and report input of the last generation.
    void ResetAnalysisResults();
    /// The body list for the current counts.
    std::vector<BodyListEntry> BodyList() const;
    /// What the upload adds; valid until FinishUpload.
    std::vector<OverlayUpload> PlanUpload() const;
    /// Releases the copies the canvas now holds; the shot stays for the analyses.
    void FinishUpload();
    int HalfCount() const { return static_cast<int>(halfIndices.size()); }

    // --- Reports ---
    /// False for a slot outside 0..3.
    bool StoreReport(int slot, const AnalysisReport& report);
    /// Every slot back to its empty "Not run" report.
    void ResetReports();

    // --- Materials ---
    /// A choice's selection for an id: -1 for an empty list, 0 when the id is gone,
    /// empty or names the first entry, else its index.
    static int SelectionForFound(int found, size_t listSize);
    /// When the selected injection material differs from the one applied last, records
    /// it and returns the melt and mould temperatures ("%g" °C) for the cards.
    std::optional<std::pair<std::string, std::string>> TemperaturesToApply(int injectionSelection);
    /// The "⚠ Library" tooltip; empty without scan problems.
    std::string LibraryWarningTooltip() const;
    /// Loads both chosen materials afresh and derives their inputs. False without
    /// entries (silently) or after a read failure (the box through `prompts`).
    bool GetSelectedMaterials(int injectionSelection, int mouldSelection, InjectionInputs& injection,
                              MouldInputs& mould, std::vector<std::string>& warnings, AnalysisPrompts& prompts) const;
    static std::string MaterialReadErrorText(const std::string& kindWord, const std::string& entryName,
                                             const std::string& error);

    // Report slots.
    std::array<AnalysisReport, 4> reports;

    // The generation hand-over.
    std::vector<TriMesh> halves;
    OverlayGroup insertGroup;
    OverlayGroup markerGroup;
    TriMesh shotMesh;
    bool hasShot = false;
    /// mm³.
    double shotVolume = 0.0;
    /// x, y, z of every vertex of each half, and its triangle indices.
    std::vector<std::vector<float>> halfPositions;
    std::vector<std::vector<uint32_t>> halfIndices;
    int32_t shotOverlay = -1;
    FeedNetwork feedNetwork;
    bool hasFeedNetwork = false;
    std::vector<MouldedPart> parts;
    /// The canvas still has to receive the bodies.
    bool previewDirty = false;
    bool interferenceFound = false;

    // Results bar and views.
    /// The bar position the overlays show; -1 the end state.
    int32_t currentFrame = -1;
    int32_t lastSimView = -1;

    // Draft check: whole shot (0) and cavity only (1), and the last evaluation.
    std::array<DraftDataCache, 2> draftCaches;
    DraftCheckSummary draftSummary;

    // Separation test: the last run.
    SeparationTestResult separation;

    // Hele-Shaw 2.5D.
    Flow::FlowMesh shotFlowMesh;
    Flow::FlowMeshStats shotFlowStats;
    bool hasShotFlowMesh = false;
    FeedNetworkResult feedResult;
    bool feedSolved = false;
    std::vector<Midplane> midplanes;
    /// mm²; -1 until the midplanes are built.
    float midplaneTargetArea = -1.0f;
    FlowResult flowResult;
    bool flowResultValid = false;
    FlowFeatureSet flowFeatures;
    WarpageResult warpage;
    /// Colour-scale ranges of the 2.5D results: fill time, pressure, front temperature,
    /// frozen layer, melt temperature.
    std::array<std::pair<float, float>, 5> flowRanges;
    /// Identity of the 2.5D result the results bar shows; every change of the result advances it.
    int32_t flowTimelineId = 0;

    // 3D flow.
    VolumeMesh volumeMesh;
    /// Thin-wall thickness of the cavities and of the whole shot, mm; -1 unmeasured.
    std::array<double, 2> thinWallCache{-1.0, -1.0};
    /// The measured walls behind each cache entry, one per surface triangle.
    std::array<std::vector<WallSample>, 2> wallProfile;
    /// The same measurement's median wall by area, mm; -1 unmeasured.
    std::array<double, 2> medianWallCache{-1.0, -1.0};
    Fill3DResult flow3dResult;
    bool flow3dResultValid = false;
    int32_t flow3dRunCounter = 0;
    Flow3DRunRecord flow3d;

    // Materials.
    MaterialLibrary materials;
    std::string appliedInjectionId;
};
