#pragma once
// The 3D flow analysis of the Preview page without its windows: the surface to mesh, the
// element sizing from the thinnest wall, the meshing through a mesher port, the boundary
// tagging, the fill on its own thread and the verdict. The panel reads its card into
// Flow3DCardInputs, runs RunFlow3DAnalysis and shows what the outcome asks for.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/AnalysisPrompts.h"
#include "analysis/Flow3DRunRecord.h"
#include "analysis/ReportModel.h"
#include "flow25d/FlowMesh.h"
#include "flow3d/FeedContacts.h"
#include "flow3d/FillSolverProcess.h"
#include "flow3d/Fill3DRecords.h"
#include "flow3d/MeshSizing.h"
#include "flow3d/MeshWorker.h"
#include "flow3d/RunEstimate.h"
#include "flow3d/TetMesh.h"
#include "materials/SimulationInputs.h"

class PreviewState;

/// The verdict colours of the RESULTS rows.
inline constexpr ReportColour kFlow3DPass = kPassColour;
inline constexpr ReportColour kFlow3DWarn = kWarnColour;
inline constexpr ReportColour kFlow3DFail = kFailColour;

inline constexpr const char* kFlow3DTitle = "3D Flow Analysis";
/// Sim Viewer entries the driver selects.
inline constexpr int kSimView3DMesh = 17;
inline constexpr int kSimView3DFillTime = 18;

// --- Small shared helpers ---

/// "%.1fM", "%.0fk" or "%.0f".
std::string FormatCount(double x);
/// Elements the stored mesh has across its thin wall: the wall over the mesh's own edge there
/// (over its mean edge when that was not measured); 0 without a measured wall.
double ElementsAcrossThinWall(const VolumeMesh& mesh);
/// The card's line on the stored mesh ("Last mesh: 2.9 across the 1.21 mm wall."); empty without one.
std::string MeshAcrossText(const VolumeMesh& mesh);
/// Elements across the thinnest wall for a density selection (clamped to 0..3): 2, 3, 4, 6.
int ElementsAcrossWall(int densitySelection);

/// Blanks stripped; empty or "auto" in any case is automatic; else a finite number > 0.
EdgeLengthMode ParseEdgeLengthText(const std::string& text, double& value);
inline constexpr const char* kEdgeLengthError = "Edge length: enter a length in mm, or \"auto\".";

/// mm: the diameter of the narrowest channel that carries melt (of the circle of its area when
/// it is not round); 0 when there is none.
double NarrowestFeedChannel(const FeedNetwork& network);
inline constexpr double kLargeMeshCount = 1.5e6;
/// s: a run (the meshing and the fill, packing and cooling) estimated longer than this is asked about too.
inline constexpr double kLongRunSeconds = 600.0;
/// The question is asked above kLargeMeshCount tets or kLongRunSeconds.
bool AskBeforeMeshing(double tets, double seconds);
/// "45 seconds", "12 minutes", "1.5 hours".
std::string DurationWords(double seconds);
/// "350 MB", "2.4 GB".
std::string MemoryWords(double bytes);
/// What the question before a large or long run says.
struct LargeMeshFacts {
    double tets = 0.0;
    double edgeLength = 0.0;
    /// > edgeLength: the graded sizing's largest edge.
    double coarseEdge = 0.0;
    /// The size follows the thin wall: `across` elements across `thinWall` mm.
    bool automatic = false;
    int across = 0;
    double thinWall = 0.0;
    /// Where that wall is ("Part 2, near (12.5, 0.15, 30) mm"); empty when not known.
    std::string thinWallPlace;
    /// The meshing's estimate; seconds 0: not stated.
    MeshCost mesh;
    /// s: the fill, packing and cooling on `ranks` ranks; 0: not stated.
    double runSeconds = 0.0;
    int ranks = 1;
    /// mm: the mean edge the mesher is expected to make (0: not known); said instead of the asked
    /// size when a uniform mesh comes out clearly finer (its curved faces).
    double meanEdge = 0.0;
};
std::string LargeMeshQuestion(const LargeMeshFacts& facts);
/// mm: the mean edge of a mesh of `tets` tets filling `volume` mm³, as the mesher's tets come
/// out; 0 for no tets.
double MeanEdgeOfMesh(double volume, double tets);
/// The box that refuses a mesh of `tets` needing `bytes` when only `available` bytes are free.
std::string MeshTooLargeMessage(double tets, double bytes, double available);
/// Where the thin wall `thinWall` of the mode's wall profile is: the body ("Part 2", or in the
/// whole shot "the feed system" away from every part) and the centre of the largest measured
/// face within a tenth of that thickness; empty without a profile.
std::string ThinWallPlace(const PreviewState& state, bool fullShot, double thinWall);

/// 0 sound, 1 questionable, 2 poor.
int Flow3DMeshVerdict(const VolumeMesh& mesh);
/// The verdict and the report's tab and row that raised it ("QUALITY TAB: INVERTED ELEMENTS"),
/// the worst first; empty for a sound mesh.
struct Flow3DMeshCheck {
    int verdict = 0;
    std::string where;
};
Flow3DMeshCheck CheckFlow3DMesh(const VolumeMesh& mesh);

struct Flow3DStatus {
    std::string text;
    ReportColour colour = kFlow3DPass;
};
/// The verdict of a finished fill (ejectTime: the parts' time, -1 when none). A questionable
/// mesh names the report's row that raised it (`meshWhere`, from CheckFlow3DMesh).
Flow3DStatus FilledStatus(const Fill3DResult& result, int meshVerdict, double ejectTime, size_t tetCount,
                          const std::string& meshWhere = {});

inline constexpr const char* kCancelledWhilePacking = "Cancelled while packing.";
/// The verdict of a cancelled fill: "PACKING CANCELLED" once packing had begun, else "FILL CANCELLED".
std::string CancelledStatus(const Fill3DResult& result);

/// Contact temperature of melt and mould, °C.
double ContactWallTemperature(const TestMaterial& melt, const TestMouldMaterial& mould, double meltC,
                              double mouldC);

// --- Steps over the page's state ---

/// The closed surface of the whole shot or of the cavities and its volume (mm³).
bool BuildMeshSurface(const PreviewState& state, bool fullShot, MeshSurface& surface, double& volume,
                      std::string& error);
/// Cached per mode (with its wall profile); 0 when it cannot be measured.
double GetThinWallThickness(PreviewState& state, bool fullShot);
/// The median wall by area, measured and cached with the thin wall; 0 when it cannot be measured.
double GetMedianWallThickness(PreviewState& state, bool fullShot);
/// Replaces the page's mesh with the job's nodes and tets and their measures.
void StoreVolumeMesh(PreviewState& state, const MeshJobResult& job, bool fullShot, double edgeLength,
                     double envelope, double thinWall, double surfaceVolume, size_t surfaceTriangles,
                     double mesherSeconds, double totalSeconds);
/// The longest axis of the mesh bounds: 1 X, 2 Y, 3 Z (the earlier on ties).
int LongestMeshAxis(const VolumeMesh& mesh);

// --- Boundary tagging ---

glm::dvec3 FeedNodeDirection(const FeedNetwork& network, int from, int to);
double ChannelSectionRadius(const ChannelSection& section);
/// First edge of the type with an end at the node; -1 for none.
int FindFeedSegmentAt(const FeedNetwork& network, int node, FeedEdgeType type);
using AssignFeedContactsFn =
    std::function<VolumeBoundaryTags(const VolumeMesh&, const std::vector<int32_t>&, const FeedContactRequest&)>;
/// Tags the page's mesh from the feed network and the shot; `assign` replaces AssignFeedContacts.
void TagVolumeBoundary(PreviewState& state, const AssignFeedContactsFn& assign = {});
inline constexpr const char* kNoFeedNetworkNote =
    "No feed system was captured at Generate Mould, so the inlets and vents couldn't be placed. Generate the "
    "mould again.";
inline constexpr const char* kNoSprueNote = "No sprue is placed, so the shot has no inlet.";
inline constexpr const char* kNoCavityInletNote =
    "No gate or direct-injection sprue reaches a part, so the cavities have no inlet.";

// --- The fill on its own thread ---

using Fill3DSolveFn = std::function<void(Fill3DResult&, const VolumeMesh&, const std::vector<int32_t>&,
                                         const VolumeBoundaryTags&, const Flow3D::FillSetup&)>;
/// SolveFill3D.
Fill3DSolveFn DefaultFill3DSolve();

/// What the solver thread works on; the result is read only after the join.
struct Fill3DRunArgs {
    Fill3DResult* result = nullptr;
    const VolumeMesh* mesh = nullptr;
    const Flow3D::FillSetup* setup = nullptr;
    std::atomic<bool>* done = nullptr;
    Fill3DSolveFn solve;
};
/// The thread body: exceptions become the result's message; sets `done` last.
void RunFill3DWorker(Fill3DRunArgs& args);

/// The setup of one fill from the page's mesh and feed network; `progress` stays empty.
Flow3D::FillSetup BuildFill3DSetup(const PreviewState& state, const TestMaterial::CrossWLF& crossWlf,
                                   const Flow3D::FillSetup::Thermal& thermal, const Flow3D::FillSetup::Pack& pack,
                                   double fillTime, double meltTemp, double pressureLimit);
/// The pressure and temperature scales of the 3D views.
void ComputeFlow3DScales(const Fill3DResult& result, Flow3DRunRecord& record);

/// A run cancelled while packing whose fill had finished: the fill is worth keeping.
bool FillOutlivesCancelledPacking(const Fill3DResult& result);
/// Makes such a run's result the fill's alone: the packing's frames, fields and figures go, the
/// shot mass becomes the mass at the end of the fill, `packEndTime` keeps when packing stopped.
void KeepFillOfCancelledPacking(Fill3DResult& result);

inline constexpr const char* kNoTaggedMeshMessage = "There is no tagged 3D mesh.";
inline constexpr const char* kSolverThreadFailed = "The solver thread couldn't be started.";
/// Runs the fill under the prompts' progress, polling every `pollMs`; true when it completed. A
/// cancel while packing keeps the finished fill as the page's valid result (and returns false).
bool RunFill3D(PreviewState& state, const TestMaterial::CrossWLF& crossWlf, const Flow3D::FillSetup::Thermal& thermal,
               const Flow3D::FillSetup::Pack& pack, double fillTime, double meltTemp, double pressureLimit,
               const std::string& title, AnalysisPrompts& prompts, const Fill3DSolveFn& solve, int pollMs = 100);

// --- The driver ---

/// The card's texts and boxes as the user left them.
struct Flow3DCardInputs {
    std::string fillTime = "1.0";
    std::string meltTemp = "230";
    std::string mouldTemp = "40";
    std::string pressure = "150";
    bool fullShot = false;
    bool thermal = true;
    bool pack = true;
    std::string packPressure = "80";
    std::string holdTime = "0";
    int density = 1;
    std::string edgeLength = "auto";
    /// Grade the automatic size with the wall thickness.
    bool gradedSize = kGradeAutomaticSize;
};

/// Makes a tet mesh; the default runs the worker process under a pulsing progress.
class Flow3DMesherPort {
public:
    virtual ~Flow3DMesherPort() = default;
    virtual MeshWorkerResult Mesh(const MeshSurface& surface, const MeshJobParams& params, const std::string& title,
                                  AnalysisPrompts& prompts) = 0;
};
/// RunMeshWorker with its dialog ("Building the tetrahedral mesh...") through the prompts.
class WorkerMesherPort : public Flow3DMesherPort {
public:
    MeshWorkerLaunch launch;
    MeshWorkerResult Mesh(const MeshSurface& surface, const MeshJobParams& params, const std::string& title,
                          AnalysisPrompts& prompts) override;
};
inline constexpr const char* kMeshingMessage = "Building the tetrahedral mesh...";

/// The inputs the driver settled on, for tests and the report.
struct Flow3DResolvedInputs {
    double fillTime = 0.0, meltTemp = 0.0, mouldTemp = 0.0, pressureLimit = 0.0;
    Flow3D::FillSetup::Thermal thermal;
    Flow3D::FillSetup::Pack pack;
};
Flow3DResolvedInputs ResolveFlow3DInputs(const Flow3DCardInputs& card, const InjectionInputs& injection,
                                         const MouldInputs& mould);

/// What the panel shows after a run.
struct Flow3DOutcome {
    enum class Kind { Stopped, MeshFailed, NoInlet, FillFailed, Cancelled, Filled };
    Kind kind = Kind::Stopped;
    /// The status row; empty when it stays as it was.
    std::string statusText;
    ReportColour statusColour = kFlow3DFail;
    /// Sim Viewer entry to select; -1 none.
    int simView = -1;
    /// Colour the mesh by its boundary.
    bool boundaryColouring = false;
    /// The run-complete message follows.
    bool runComplete = false;
    /// A new mesh was stored (the section controls follow it).
    bool meshStored = false;
    bool meshReused = false;
    Flow3DSizing sizing;
    double thinWall = 0.0;
    double diagonal = 0.0;
    int meshVerdict = 0;
    std::string meshWhere;
    /// What the run was estimated to make and cost before meshing; 0 when a mesh was reused.
    double tetEstimate = 0.0;
    MeshCost meshEstimate;
    /// s of the fill, packing and cooling estimated on `runRanks` ranks.
    double runEstimate = 0.0;
    int runRanks = 0;
};

struct Flow3DDriverPorts {
    AnalysisPrompts* prompts = nullptr;
    Flow3DMesherPort* mesher = nullptr;
    Fill3DSolveFn solve;
    int pollMs = 100;
    /// Told every new status row as soon as it is set (before any box about it).
    std::function<void(const std::string& text, ReportColour colour)> onStatus;
    /// Told when a new mesh was stored (before it is tagged).
    std::function<void()> onMeshStored;
    /// Bytes free for the meshing, negative when not known; unset, Flow3D::AvailableMemoryBytes.
    std::function<double()> freeMemory;
    /// The ranks a fill of this many tets would run on, for the estimate; unset, those
    /// Flow3D::FillSolverRanks chooses (1 without mpiexec).
    std::function<int(double tets)> solverRanks;
    /// The cores at Start and how busy others keep them; unset, Flow3D::SampleCores (a quiet
    /// machine when solverRanks is set).
    std::function<Flow3D::CoreSample()> cores;
};

/// The Start action after the materials were read: every box through the prompts; the
/// status and report slot 3 in `state`.
Flow3DOutcome RunFlow3DAnalysis(PreviewState& state, const Flow3DCardInputs& card, const InjectionInputs& injection,
                                const MouldInputs& mould, const Flow3DDriverPorts& ports);

/// The whole shot's ejection time taken over the nodes inside the moulded parts alone.
void RefineEjectTimeToParts(PreviewState& state);

/// Stores the report of a status (line breaks as ", ") in slot Flow3D.
void SetFlow3DStatus(PreviewState& state, const std::string& text, ReportColour colour);

/// The histogram bin of a smallest dihedral angle: lower edges 0, 5, 10, 20 … 60 degrees.
int DihedralBin(double angle);
/// The "3D Flow Analysis" report of the page's mesh, tags and fill.
AnalysisReport BuildFlow3DReport(const PreviewState& state, const std::string& status, ReportColour colour);
