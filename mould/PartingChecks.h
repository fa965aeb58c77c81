#pragma once
// The two checks Generate Mould runs on freshly cut mould halves, on the solid
// (B-rep) and the mesh path:
//  - the nearly-orphaned region check: pockets of a part that straddle the parting
//    plane but open mostly to one half can be given whole to one half;
//  - the orphaned-volume check: pieces of a half that do not reach its outer face
//    join the other half when they touch it, or are deleted on the user's word.
// Run the region check first, then the orphan check. Both change the half list in
// place and never lose or duplicate material: a step that fails leaves the halves
// it would have changed as they were. Questions go through a CheckQuestions port,
// so the checks run without a display.

#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>

#include "geometry/Mesh.h"
#include "scene/SceneObject.h"

/// Steering values of the nearly-orphaned region check (defaults: no main window).
struct NearOrphanSettings {
    /// The region check runs at all.
    bool enabled = true;
    /// Regions with a smaller volume are ignored, mm³ (the main window starts at 0.01).
    double minVolume = 0.0;
    /// Flag when the smaller contact area is below this, mm²; 0 switches the test off.
    double areaThreshold = 0.0;
    /// Flag when the smaller contact area is below this fraction (0 to 1) of the larger.
    double significanceRatio = 0.25;
};

/// Which path asks: the questions' texts differ slightly.
enum class CheckVariant { Solid, Mesh };

enum class OrphanAnswer { DeleteSegments, ReconfigureMould };

enum class RegionChoice { CombineToA, CombineToB, KeepSplit };

/// One flagged region put to the user.
struct RegionQuestion {
    CheckVariant variant = CheckVariant::Solid;
    /// Solid path: "object N, region K" (N the part's 1-based list position).
    std::string label;
    /// Mesh path: 1-based number among all flagged regions of the run.
    int regionNumber = 0;
    /// The region shares at least as much surface with the top half (A) as with B.
    bool suggestCombineToA = true;
};

struct RegionAnswer {
    RegionChoice choice = RegionChoice::KeepSplit;
    /// Use this choice for every later region of the run without asking.
    bool applyToAll = false;
};

/// How the checks ask the user. The default answers as the dialogs' default
/// buttons do: delete the orphans; combine to the suggested half, box unchecked.
class CheckQuestions {
public:
    virtual ~CheckQuestions() = default;
    virtual OrphanAnswer AskOrphans(int orphanCount, CheckVariant variant);
    virtual RegionAnswer AskNearOrphan(const RegionQuestion& question);
};

// ---- Texts of the two questions (shared by the dialogs and the tests) ----------

extern const char* const kOrphanTitle;         ///< "Orphaned Mould Volume"
extern const char* const kDeleteSegmentsLabel; ///< "Delete Segment(s)"
extern const char* const kReconfigureLabel;    ///< "Reconfigure Mould"
extern const char* const kNearOrphanTitle;     ///< "Nearly-Orphaned Region"
extern const char* const kCombineToALabel;     ///< "Combine to A (top)"
extern const char* const kCombineToBLabel;     ///< "Combine to B (bottom)"
extern const char* const kApplyToAllLabel;     ///< "Apply this choice to all remaining regions"

std::string OrphanQuestionText(int orphanCount, CheckVariant variant);
std::string NearOrphanQuestionText(const RegionQuestion& question);
/// "Continue midplane split" (solid) or "Continue y=0 split" (mesh).
std::string KeepSplitLabel(CheckVariant variant);

// ---- The checks ---------------------------------------------------------------
// `halves` holds one entry per fixture half, `generated` one flag per entry (entries
// beyond its length count as not generated). The two halves are the first two
// generated entries; A (top) is the one with the larger maximum y.

/// Solid path. Splits each generated half into solids; solids that do not reach
/// the half's outer y extreme (within 0.01 mm) join the other half when within
/// 0.01 mm of it, otherwise they are orphans and the user is asked. Returns false,
/// with every half unchanged, when the user chose "Reconfigure Mould".
bool CheckOrphanedSegments(std::vector<TopoDS_Shape>& halves, const std::vector<bool>& generated,
                           CheckQuestions& questions);

/// The pieces of a split mesh half that wall an enclosed cavity: wound against the
/// largest piece. Such a wall belongs to the piece around it, never counts as one.
std::vector<char> CavityWallPieces(const std::vector<IndexedMesh>& pieces);

/// Mesh path of the check above; a piece joins the other half when, moved 0.01 mm
/// towards the parting plane, it overlaps that half. Cavity walls stay where they are.
bool CheckOrphanedMeshSegments(std::vector<IndexedMesh>& halves, const std::vector<bool>& generated,
                               CheckQuestions& questions);

/// Solid path. Examines the solid part bodies (`kind` != 1, `hasShape`, `shape`,
/// `positions`/`indices` in body-local millimetres, placed by GetModelMatrix): the
/// pockets of each part's convex hull that cross y = 0 and are lopsided by the
/// settings are offered to the user and combined into the chosen half. The pockets
/// and their contact areas come from the part's mesh, as on the mesh path; a
/// combined region takes the source half's material that the part's hull holds
/// inside the pocket. A part that is not a closed solid is left out.
void CheckPartingRegions(std::vector<TopoDS_Shape>& halves, const std::vector<bool>& generated,
                         const std::vector<SceneObject>& parts, const NearOrphanSettings& settings,
                         CheckQuestions& questions);

struct HullPocket;
/// The pockets of a world-space mesh part inside its convex hull (hull minus part),
/// with their openings' contact areas; `hull`, when given, receives the hull. False
/// when the part is no closed solid or the pockets could not be found.
bool MeshPartPockets(const IndexedMesh& world, std::vector<HullPocket>& out, IndexedMesh* hull = nullptr);

/// Mesh path of the check above; examines the mesh part bodies (`kind` 1).
void CheckPartingMeshRegions(std::vector<IndexedMesh>& halves, const std::vector<bool>& generated,
                             const std::vector<SceneObject>& parts, const NearOrphanSettings& settings,
                             CheckQuestions& questions);

/// The regions the nearly-orphaned check puts to the user, found from the parts
/// alone: the search can run while the halves are being cut.
struct PartingRegions {
    struct Solid {
        /// The region as a closed mesh and the convex hull of its part, world millimetres.
        IndexedMesh mesh, hull;
        std::string label;  ///< "object N, region K"
        bool suggestA = true;
        /// Whether the part leaves mould material in the region just above and just
        /// below y = 0: yes (1), no (0: the part fills what its mesh's hull leaves
        /// there), or the samples cannot tell (-1).
        int materialAbove = -1, materialBelow = -1;
    };
    struct Mesh {
        IndexedMesh mesh;  ///< world millimetres
        bool suggestA = true;
    };
    std::vector<Solid> solids;  ///< from the solid parts (solid path)
    std::vector<Mesh> meshes;   ///< from the mesh parts (mesh path)
    /// A solid part the check left out because it is not a closed solid.
    struct LeftOut {
        size_t object = 0;  ///< index into the parts
        std::string text;   ///< one sentence naming it
    };
    std::vector<LeftOut> leftOut;
};

/// The flagged regions of the solid parts (empty when the check is off).
PartingRegions FindPartingRegions(const std::vector<SceneObject>& parts, const NearOrphanSettings& settings);
/// The flagged regions of the mesh parts (empty when the check is off).
PartingRegions FindPartingMeshRegions(const std::vector<SceneObject>& parts, const NearOrphanSettings& settings);

/// A region moves from one half to the other only when the two halves' volume after
/// the move is the volume before within this fraction.
inline constexpr double kMoveVolumeTolerance = 1e-5;

/// CheckPartingRegions with the regions found beforehand. A move that fails, or would
/// not keep the halves' volume, is not made; `notes`, when given, receives a sentence
/// naming the region.
void CheckPartingRegions(std::vector<TopoDS_Shape>& halves, const std::vector<bool>& generated,
                         const PartingRegions& regions, CheckQuestions& questions,
                         std::vector<std::string>* notes = nullptr);
/// CheckPartingMeshRegions with the regions found beforehand; failed moves as above.
void CheckPartingMeshRegions(std::vector<IndexedMesh>& halves, const std::vector<bool>& generated,
                             const PartingRegions& regions, CheckQuestions& questions,
                             std::vector<std::string>* notes = nullptr);
