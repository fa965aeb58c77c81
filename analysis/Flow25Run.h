#pragma once
// The Hele-Shaw 2.5D run without its windows: the card's texts read into the values a
// run uses, the material notes and the confirmation, the contact temperature, the feed
// and result status texts, the solver set-up, the warnings of a finished fill, and the
// run itself over PreviewState with the solver stages passed in. The panel reads its
// controls into FlowCardTexts, runs the fill on a worker thread through the stages and
// paints the status it is handed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/AnalysisPrompts.h"
#include "analysis/ReportModel.h"
#include "flow25d/FeedNetwork.h"
#include "flow25d/FeedNetworkSolve.h"
#include "flow25d/FlowFeatures.h"
#include "flow25d/FlowResult.h"
#include "flow25d/HeleShawSetup.h"
#include "flow25d/Midplane.h"
#include "flow25d/ShellWarpage.h"
#include "materials/SimulationInputs.h"

class PreviewState;

// --- Status colours ---
inline constexpr ReportColour kStatusGreen = kPassColour;
inline constexpr ReportColour kStatusAmber = kWarnColour;
inline constexpr ReportColour kStatusRed = kFailColour;

/// One status label of the RESULTS list.
struct RunStatusText {
    std::string label;
    ReportColour colour;
    bool operator==(const RunStatusText&) const = default;
};

// --- The card ---
extern const char* const kFlowCardTitle;  // "Hele-Shaw 2.5D Flow"

/// The card's control texts; nothing for a control that does not exist.
struct FlowCardTexts {
    std::optional<std::string> fillTime = std::string("1.0");
    std::optional<std::string> meltTemp = std::string("230");
    std::optional<std::string> mouldTemp = std::string("40");
    std::optional<std::string> meshTriArea = std::string("1.0");
    std::optional<std::string> maxPressure = std::string("150");
    /// A missing check box counts as ticked.
    std::optional<bool> thermal = true;
    std::optional<bool> packAndCool = true;
    std::optional<std::string> packPercent = std::string("80");
    std::optional<std::string> holdTime = std::string("0");
    std::optional<std::string> shrinkRatio = std::string("1.0");
};

/// The values a run uses, °C, s, MPa, percent.
struct FlowRunValues {
    double fillTime = 1.0;
    double meltTemp = 230.0;
    double mouldTemp = 40.0;
    double maxPressure = 150.0;
    bool thermal = true;
    /// Only with thermal.
    bool packing = true;
    double packPercent = 80.0;
    double holdTime = 0.0;
    double shrinkRatio = 1.0;
    /// kAffects bits of the results this run makes.
    int32_t runMask = 15;
};

/// A card number: the default for a missing control or text that is not a finite number.
double ReadCardNumber(const std::optional<std::string>& text, double fallback);
/// Reads the card against the injection material's recommended and allowed values.
FlowRunValues ReadFlowCard(const FlowCardTexts& card, const TestMaterial& material);
/// 1 isothermal, 1+2 thermal, 1+2+4+8 with packing.
int32_t FlowRunMask(bool thermal, bool packing);

// --- Material notes ---
struct MaterialNoteLine {
    std::string material;
    std::string title;
    std::string text;
    bool fallback = false;
};

/// Appends the notes whose mask shares a bit with the run's, counting the fallbacks.
void CollectMaterialNotes(int32_t runMask, std::vector<MaterialNoteLine>& out, int& fallbackCount,
                          const std::string& materialName, const std::vector<MaterialNote>& notes);
/// The question asked before a run with fallback values or read problems; empty when
/// there is nothing to ask.
std::string FlowConfirmationText(const std::vector<MaterialNoteLine>& notes,
                                 const std::vector<std::string>& problems);
extern const char* const kFlowConfirmTitle;  // "Hele-Shaw 2.5D Flow — material data"

// --- Physics of the inputs ---
/// °C: the effusivity-weighted mean of mould and melt temperature.
double FlowContactTemperature(const TestMaterial& melt, const TestMouldMaterial& mould, double meltTempC,
                              double mouldTempC);
/// Pa·s at zero shear and zero pressure.
double FlowZeroShearViscosity(const TestMaterial& melt, double meltTempC);

// --- Status texts ---
RunStatusText FeedStatusText(const FeedNetwork& network, bool solved, const FeedNetworkResult& result,
                             double injectionRate);

/// Over the reached parts with a full time: latest minus earliest, s; -1 without such parts.
double PartFinishSpread(const FlowResult& result);
/// The spread is above 5 % of the fill time.
bool FillIsUnbalanced(const FlowResult& result);
/// "The parts finish … apart (…% of the fill) — unbalanced: …".
std::string ImbalanceWarning(const FlowResult& result);

/// Names of the moulded parts no feed reaches, in part order.
std::vector<std::string> UnreachedPartNames(const FlowResult& result);
/// The share (0..1) of the whole shot that is filled, given the share of the flow model
/// that is: a part no feed reaches is outside the model, so its model volume (the part's
/// own when it has no midplane) counts as empty shot.
double WholeShotFilledShare(const FlowResult& result, const std::vector<Midplane>& midplanes, double modelShare);
/// The share (0..1) of the flow model the fill reached: 1 when filled, else the last step's (the
/// frames are thinned, so the last frame may be older); the card and the report both take it.
double ModelFilledShare(const FlowResult& result);

/// MPa: the highest inlet pressure of the whole fill, after the switch-over too; the one the
/// machine limit is set against.
double PeakInjectionPressureMPa(const FlowResult& result);

/// The verdict of a run whose fill ran. `clean` is every condition of a green verdict
/// but the balance and the pressure limit (no collected, result or network warning, no
/// fallback). A filled model that leaves some part unreached is a short shot of the whole
/// shot, `midplanes` giving the volumes of the parts it left out. A run cancelled after a whole
/// fill, while packing, reads "PACKING CANCELLED". A filled run shows its peak pressure and, when
/// the machine limit held the inlet, from when.
RunStatusText FlowResultStatus(const FlowResult& result, bool valid, bool balanced, bool clean,
                               const std::vector<Midplane>& midplanes = {});

/// Percent by which the flow model's volume of a part (Midplane::modelVolume) differs from the
/// part's solid volume; 0 without a part volume.
double ModelVolumeDeviation(const Midplane& midplane);

/// mm: the smaller of the midplane's x and z extents; 0 without nodes.
double SmallestWidthAcrossPull(const Midplane& midplane);
/// A built midplane whose mean wall is more than a tenth of its smallest width across the pull:
/// a block, not a thin wall.
bool MidplaneIsThick(const Midplane& midplane);
/// The thin-wall model suits the part: neither thick nor more than 5 % off the part's volume.
/// A midplane without triangles counts as fitting (nothing was modelled).
bool ThinWallModelFits(const Midplane& midplane);

/// Cautions per built midplane: one when its flow model's volume is more than 5 % off its
/// part's (a poor fit), one when the part is thick; either way its fill figures are rough.
std::vector<std::string> MidplaneFitWarnings(const std::vector<Midplane>& midplanes);

// --- Set-up and warnings ---
/// The solver input: the card's fill time, pressure limit and the melt's viscosity
/// always; the thermal and packing fields only on thermal runs.
HeleShawSetup BuildFlowSetup(const FlowRunValues& values, const InjectionInputs& injection,
                             const MouldInputs& mould);
WarpageOptions BuildWarpageOptions(const FlowRunValues& values, const TestMaterial& material);

/// The warnings of a valid fill, in the order the user reads them (before the result's own).
std::vector<std::string> CollectFlowWarnings(const FlowResult& result, const FeedNetwork& network,
                                             const FlowFeatureSet& features,
                                             const std::vector<Midplane>& midplanes,
                                             const WarpageResult& warpage, const TestMaterial& material,
                                             double meltTempC);

// --- The report's input ---
struct FlowReportInput {
    std::string injectionName;
    std::string mouldName;
    double targetFillTime = 0.0;
    double meltTemp = 0.0;
    double mouldTemp = 0.0;
    double contactTemp = 0.0;
    double zeroShearViscosity = 0.0;
    double maxPressure = 0.0;
    double packPercent = 0.0;
    double holdTime = 0.0;
    /// s: the longest hold when holding until the gates freeze.
    double maxHoldTime = 60.0;
    double shrinkRatio = 1.0;
    double targetArea = 0.0;
    double shotVolume = 0.0;
    double injectionRate = 0.0;
    double noFlowTemp = 0.0;
    double ejectionTemp = 0.0;
    double shearGuideline = 0.0;
    bool thermal = false;
    bool packing = false;
    std::vector<MaterialNoteLine> notes;
    std::vector<std::string> warnings;
};

// --- The run ---
/// The solver stages; tests pass stand-ins. Every member may be left empty for the
/// program's own stage.
struct FlowRunStages {
    /// Reads both chosen materials; false stops the run (it reports its own problem).
    std::function<bool(InjectionInputs&, MouldInputs&, std::vector<std::string>&)> selectMaterials;
    std::function<FeedNetworkResult(const FeedNetwork&, double, const ShearViscosityFn&)> solveFeed;
    /// Builds or reuses the midplanes; false when none could be built.
    std::function<bool(PreviewState&)> buildMidplanes;
    /// Runs RunFlowSolvers or a stand-in. The GUI runs it on a worker thread and polls;
    /// the setup's progress callback is already installed.
    std::function<void(const FeedNetwork&, const std::vector<Midplane>&, const HeleShawSetup&, const WarpageOptions&,
                       FlowResult&, WarpageResult&)>
        fill;
    /// Recomputes ranges and flow features from the state's result.
    std::function<void(PreviewState&)> updateRanges;
    /// Told the feed status before the midplanes and the fill, so the row shows it
    /// during the run.
    std::function<void(const RunStatusText&)> onFeedStatus;
    /// The page's flow timeline id, which the program's own midplane and range stages
    /// advance; null: a local one.
    int32_t* timelineId = nullptr;
};

/// What a run did, for the panel to apply.
struct FlowRunOutcome {
    /// False after a stop at the network, material or confirmation step: nothing changed.
    bool ran = false;
    bool fillRan = false;
    bool midplanesBuilt = false;
    /// The user cancelled the solvers (during the fill or the packing).
    bool cancelled = false;
    RunStatusText status;
    /// The Sim Viewer view to select when the viewer shows "None": 7 fill time after a
    /// valid fill, else 6 midplane when built, else 5 network.
    int suggestedView = 5;
    FlowRunValues values;
    FlowReportInput report;
};

/// The run from the card to the report, which it stores in the Flow slot. `injectionSelection` and
/// `mouldSelection` pick the materials; the progress dialog goes through `prompts`.
FlowRunOutcome RunFlowCheck(PreviewState& state, const FlowCardTexts& card, int injectionSelection,
                            int mouldSelection, AnalysisPrompts& prompts, const FlowRunStages& stages = {});

/// The fill, then the warpage when the result is valid (not cancelled) and packed; the
/// warpage is left untouched otherwise. One call, so one worker thread runs both.
void RunFlowSolvers(const FeedNetwork& network, const std::vector<Midplane>& midplanes, const HeleShawSetup& setup,
                    const WarpageOptions& options, FlowResult& result, WarpageResult& warpage);

/// The progress value of a solver fraction: round(clamp(f) × 99).
int FlowProgressValue(double fraction);

/// The solvers as the worker thread runs them; tests pass stand-ins.
using FlowSolversFn = std::function<void(const FeedNetwork&, const std::vector<Midplane>&, const HeleShawSetup&,
                                         const WarpageOptions&, FlowResult&, WarpageResult&)>;

/// Runs `solvers` (RunFlowSolvers when empty) on one worker thread while the calling
/// thread keeps `prompts`' progress going. The worker's progress callback only stores the
/// fraction and answers the cancel flag; every `pollMs`, and once more when the solvers
/// end, the caller moves the progress to FlowProgressValue(f) and sets the flag once
/// Progress returns false. The outputs are
/// written after the join: a cancelled run is marked cancelled with no warpage, a solver
/// that throws leaves a failed result carrying the reason.
void RunFlowSolversOnWorker(const FeedNetwork& network, const std::vector<Midplane>& midplanes,
                            const HeleShawSetup& setup, const WarpageOptions& options, FlowResult& result,
                            WarpageResult& warpage, AnalysisPrompts& prompts, const FlowSolversFn& solvers = {},
                            int pollMs = 100);
