#pragma once
// Generate Mould without a window: cuts parts, inserts and feed features into the
// fixture halves, runs the parting and orphan checks, tessellates the halves and
// builds the shot and cast bodies. Questions, boxes and progress go through a
// MouldPrompts port so the whole run works headless.

#include <string>
#include <vector>

#include <TopoDS_Shape.hxx>

#include "mould/MouldOutputs.h"
#include "mould/PartingChecks.h"
#include "scene/FeatureRecords.h"
#include "scene/GateGeometry.h"
#include "scene/SceneObject.h"

/// Canvas list positions of the records a run holds when it works on a copy of the
/// lists (records with values that are not finite numbers left out). An empty list:
/// the records are the canvas's own, in its order.
struct RecordPositions {
    std::vector<int> inserts, vents, runners, gates, ejectors;
};

/// 1-based number by which the user knows the k-th record of a list.
int RecordNumber(const std::vector<int>& positions, size_t k);

/// What the run reads from the scene; every reference belongs to the canvas.
struct MouldScene {
    std::vector<SceneObject>& fixtures;
    const std::vector<SceneObject>& objects;
    const std::vector<SceneInsert>& inserts;
    std::vector<VentFeature>& vents;
    const std::vector<RunnerFeature>& runners;
    std::vector<GateFeature>& gates;
    const std::vector<PointFeature>& ejectors;
    const SprueFeature& sprue;
    /// 0 halves from files, 1 parametric box, 2 dynamic box.
    int fixtureKind = 1;
    /// The scene holds a mesh (STL or OBJ) object or insert.
    bool meshToolpath = false;
    /// Indexers, only checked here (the casts use them); may be null.
    const std::vector<PointFeature>* indexers = nullptr;
    RecordPositions positions{};
};

/// The main window's feature settings; defaults are those without a main window.
struct MouldSettings {
    RunnerProfile runnerProfile;
    float runnerDiameter = 5.0f;
    float runnerColdPlugDist = 5.0f;
    float ejectorDiameter = 3.0f;
    float ejectorLength = 25.0f;
    /// Inserts are cut from the halves at this fraction of their size.
    float insertCutScale = 1.0f;
    GateSettings gate;
    bool autoEmbedVents = true;
    bool autoEmbedGates = true;
    NearOrphanSettings nearOrphan;
    /// Ejector sizes come from a main window (tiny pins then suppress pins in the cast).
    bool hasMainWindow = false;
};

enum class MessageIcon { Information, Warning, Error };

/// How the run talks to the user; the defaults answer silently.
class MouldPrompts : public CheckQuestions {
public:
    /// A box titled "Generate Mould".
    virtual void Message(MessageIcon icon, const std::string& text);
    virtual void BeginProgress(int maximum);
    virtual void Progress(int value, const std::string& text);
};

/// Keeps every message and progress step (tests, scripted runs).
class RecordingMouldPrompts : public MouldPrompts {
public:
    struct Box {
        MessageIcon icon;
        std::string text;
    };
    std::vector<Box> boxes;
    std::vector<std::pair<int, std::string>> steps;
    int maximum = 0;
    void Message(MessageIcon icon, const std::string& text) override;
    void BeginProgress(int maximumValue) override;
    void Progress(int value, const std::string& text) override;
};

enum class MouldStatus {
    /// A precondition failed; nothing changed.
    Refused,
    /// Ended early; outputs cleared.
    Stopped,
    Generated,
};

MouldStatus GenerateMould(MouldScene& scene, const MouldSettings& settings, MouldPrompts& prompts,
                          MouldOutputs& outputs);

/// The body's source solid placed by its model matrix; null when it has none. `why`,
/// when given, receives the reason of a null result other than a failed re-read
/// ("it has no solid", or the placement's own message).
TopoDS_Shape PlaceBodySolid(const SceneObject& body, bool& readFailed, std::string* why = nullptr);

/// Shot body: parts plus feed system, inserts at full size taken out. A piece whose
/// fuse (or insert whose cut) fails or gives an unsound result is left out; `lost`
/// receives a sentence naming it.
bool BuildShotBody(const MouldScene& scene, const MouldSettings& settings, TopoDS_Shape& out,
                   std::vector<TopoDS_Shape>* partSolids = nullptr, std::vector<std::string>* lost = nullptr);
/// Cast body: the shot (rebuilt when `shot` is null) fused with vents, inserts at cut
/// scale and ejector pins; lost pieces as for BuildShotBody.
bool BuildCastBody(const MouldScene& scene, const MouldSettings& settings, const TopoDS_Shape* shot,
                   TopoDS_Shape& out, std::vector<std::string>* lost = nullptr);

/// Subtracts a world-space mesh from a mesh half. A failed difference shows
/// "Mesh cut failed for " + label + ":\n" + reason and leaves the half; a difference
/// that consumes the half empties it. Empty tools are ignored.
void CutMeshBody(IndexedMesh& half, MouldPrompts& prompts, const IndexedMesh& tool, const std::string& label);

/// Mesh-path shot: the solid shot tessellated (its sprue and slug built faceted, as the
/// mesh path cuts them), united with the mesh parts, mesh inserts taken out. `volume`
/// is the mesh volume.
bool BuildShotMesh(const MouldScene& scene, const MouldSettings& settings, IndexedMesh& out, double& volume,
                   std::vector<std::string>* lost = nullptr);
/// Mesh-path cast: the mesh shot (rebuilt when `shot` is null) united with vents,
/// inserts at cut scale and pins.
bool BuildCastMesh(const MouldScene& scene, const MouldSettings& settings, const IndexedMesh* shot,
                   IndexedMesh& out);

/// One gate-related cut; a failure shows label + " cut failed for gate " + (index + 1).
bool CutGateTool(TopoDS_Shape& half, MouldPrompts& prompts, const TopoDS_Shape& tool, const char* label,
                 int index);

namespace InsertFeature {
/// The insert's source solid scaled about its own origin and placed by its world matrix.
bool BuildCutTool(const SceneInsert& insert, float scale, TopoDS_Shape& out);
}  // namespace InsertFeature

/// A tapered-cylinder gate solid as cut and shot share it, on the scene's gate plan
/// with the overrun raised to the embed depth plus 0.1 mm.
struct TaperedGateSolid {
    TaperedGatePlan plan;
    /// Cone or cylinder; null when it did not build.
    TopoDS_Shape solid;
    /// Where the sub-runner's tools begin: inside the cone's end where the cone
    /// grows to the sub-runner's size, so the two overlap instead of meeting at one
    /// radius; the plan's cone end otherwise.
    glm::vec3 subStart{0.0f};
    /// The sub-runner's course from subStart, as the cuts and the shot take it.
    FeedPath subPath;
    /// The sub-runner begins with a ball (or its profile's plug) at subStart.
    bool capStart = false;
};
TaperedGateSolid BuildTaperedGateSolid(const GateFeature& gate, const GateSettings& settings);
