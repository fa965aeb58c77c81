#pragma once
// Plain records of the mould features: the sprue, runners, gates with their
// sub-runners, vents, ejector pins and indexers, the feed path they share and
// the runner cross-section. World frame, Y up, parting plane y = 0, millimetres,
// angles in degrees.

#include "scene/GpuHandles.h"

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

class TopoDS_Shape;

// X11's X.h defines Complex as a macro (a polygon shape hint); it would turn
// FeedPathKind::Complex into a number. Include this header after any X11/GLX header.
#ifdef Complex
#undef Complex
#endif

/// Kind of a FeedPath.
enum class FeedPathKind : int32_t {
    /// The segment from start to end; no nodes.
    Straight = 0,
    /// Runs through the nodes; start and end repeat the first and last node.
    Complex = 1,
};

/// Cross-section type of a runner or sub-runner.
enum class RunnerProfileType : int32_t {
    Round = 0,
    Parabolic = 1,
    Trapezoidal = 2,
};

/// The mould half a feature is cut into.
enum class FeatureCutSide : int32_t {
    /// Straddles the parting plane.
    Both = 0,
    /// Entirely in half A (top).
    SideA = 1,
    /// Entirely in half B (bottom).
    SideB = 2,
};

/// Body shape of a gate.
enum class GateShape : int32_t {
    TaperedCylinder = 0,
    Tab = 1,
    Fan = 2,
};

/// One node of a complex feed path.
struct FeedPathNode {
    glm::vec3 pos{0.0f};
    /// Unit tangent at the node; horizontal when set automatically.
    glm::vec3 dir{0.0f, 0.0f, 1.0f};
    /// Length of the automatic handles.
    float handleLen = 0.0f;
    /// Offset from pos of the control point of the arriving segment.
    glm::vec3 handleIn{0.0f};
    /// Offset from pos of the control point of the leaving segment.
    glm::vec3 handleOut{0.0f};
    bool handlesLinked = true;
    /// Hand-placed handles: automatic tangents leave the node alone.
    bool handlesManual = false;

    bool operator==(const FeedPathNode&) const = default;
};

/// Course of a runner, sub-runner or vent.
struct FeedPath {
    FeedPathKind kind = FeedPathKind::Straight;
    glm::vec3 start{0.0f};
    glm::vec3 end{0.0f};
    std::vector<FeedPathNode> nodes;
    /// Complex paths only: cubic Bezier segments through the node handles.
    bool smooth = false;
    /// The path has length and can be sampled and drawn.
    bool valid = false;
    /// Extension before start along the start tangent, mm.
    float overrunStart = 0.0f;
    /// Extension after end along the end tangent, mm.
    float overrunEnd = 0.0f;

    /// Automatic directions and handles of every node not marked handlesManual
    /// (complex paths of two or more nodes only).
    void UpdateTangents();

    bool operator==(const FeedPath&) const = default;
};

/// Cross-section of a runner or sub-runner.
struct RunnerProfile {
    RunnerProfileType type = RunnerProfileType::Round;
    /// Round: channel diameter. Parabolic: diameter of the round floor (= depth).
    float diameter = 5.0f;
    /// Trapezoidal: width at the parting plane.
    float width = 5.0f;
    /// Trapezoidal: depth into the half.
    float height = 3.5f;
    /// Side-wall angle off the opening direction, per side; used clamped to [0, 60].
    float draftAngleDeg = 10.0f;
    /// Half a profiled channel is cut into: SideA above the plane, anything else below.
    FeatureCutSide side = FeatureCutSide::SideB;

    bool operator==(const RunnerProfile&) const = default;

    /// True when a channel of this profile is cut into half A (isHalfA) or half B:
    /// round channels into both, profiled ones only into their side's half.
    static bool AllowsHalf(const RunnerProfile& profile, bool isHalfA);
};

/// A point on a part's surface.
struct SurfacePoint {
    glm::vec3 worldPos{0.0f};
    glm::vec3 worldNormal{0.0f, 1.0f, 0.0f};

    bool operator==(const SurfacePoint&) const = default;
};

/// Mouth rectangle of a vent.
struct VentCrossSection {
    glm::vec3 corners[4] = {glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f), glm::vec3(0.0f)};
    bool valid = false;

    bool operator==(const VentCrossSection&) const = default;
};

/// The single sprue.
struct SprueFeature {
    /// Active injection point, world frame.
    glm::vec3 worldPos{0.0f};
    /// Start of the axis (injection end).
    glm::vec3 pathStart{0.0f};
    glm::vec3 pathEnd{0.0f};
    /// Where the feed leaves the sprue on the parting plane; runners start here.
    glm::vec3 partingPos{0.0f};
    bool hasPoint = false;
    bool hasPartingPoint = false;
    /// The sprue ends inside a part and feeds it directly.
    bool isDirectInjection = false;
    bool hasEndpointOverride = false;
    /// Hand-placed end of a radial sprue (y = 0).
    glm::vec3 endpointOverride{0.0f};
    bool overrideDirectInjection = false;
    /// Radius at pathStart, mm.
    float radius = 2.5f;
    /// Taper: the radius grows by tan(angle) per mm along the axis.
    float draftAngleDeg = 1.0f;
    /// Cold slug length beyond pathEnd; 0 for a direct injection.
    float coldSlugDepth = 5.0f;

    GpuMesh bodyMesh;
    GpuMesh coldSlugMesh;
    uint32_t axisLineVao = 0;
    uint32_t axisLineVbo = 0;
    /// Vertices in the axis line buffer: 2 or 0.
    int32_t axisLineCount = 0;
    uint32_t ringLineVao = 0;
    uint32_t ringLineVbo = 0;
    /// Vertices in the entry ring buffer: 64 or 0.
    int32_t ringLineCount = 0;

    /// Forget every GL name without deleting anything (for value copies).
    void ZeroGpuHandles();
    bool operator==(const SprueFeature&) const = default;
};

struct RunnerFeature {
    /// Far end (cold plug); the path starts at the sprue's partingPos.
    glm::vec3 point{0.0f};
    GpuMesh bodyMesh;
    GpuMesh coldPlugMesh;
    FeedPath path;

    void ZeroGpuHandles();
    bool operator==(const RunnerFeature&) const = default;
};

struct GateFeature {
    SurfacePoint point;
    GpuMesh bodyMesh;
    GpuMesh subRunnerMesh;
    /// Anchor of the sub-runner on the runner system.
    glm::vec3 pathEnd{0.0f};
    bool hasPath = false;
    /// Host part in the canvas's object list; -1 none.
    int32_t parentIndex = -1;
    /// Gate point in the host's local frame.
    glm::vec3 localPos{0.0f};
    glm::vec3 localNormal{0.0f, 1.0f, 0.0f};
    /// Sub-runner course from the gate point to pathEnd.
    FeedPath subPath;
    /// Written by mould generation's auto-embed step; not compared for undo.
    float embedDepth = 0.0f;

    void ZeroGpuHandles();
    bool operator==(const GateFeature&) const = default;

    /// A copy of a sub-runner path restarted at `start` (node 0 of a complex path,
    /// else a straight path from `start` to the old end). The input is not changed.
    static FeedPath BuildPathRecord(const FeedPath& subPath, const glm::vec3& start);

    /// Tab or fan gate body and its sub-runner pieces, as mould generation cuts them
    /// (built in the mould library). `body` and `subTools` are reset first; true when
    /// either holds something.
    static bool BuildTabFanTools(const GateFeature& gate, float width, float height, float length, float slope,
                                 const RunnerProfile& subProfile, float subOvershoot, bool subAllowed, float overrun,
                                 FeatureCutSide side, float sideOvershoot, bool gateAllowed, TopoDS_Shape& body,
                                 std::vector<TopoDS_Shape>& subTools);
};

/// The vent card's sizes; the initialisers are the values without a main window.
struct VentSettings {
    /// Upright size of the mouth, mm.
    float length = 5.0f;
    /// Size across the path, mm.
    float width = 2.0f;
    float overrunStart = 0.5f;
    float overrunEnd = 0.5f;
};

struct VentFeature {
    SurfacePoint point;
    /// Course to the fixture perimeter.
    FeedPath path;
    VentCrossSection crossSection;
    GpuMesh mesh;
    int32_t parentIndex = -1;
    glm::vec3 localPos{0.0f};
    glm::vec3 localNormal{0.0f, 1.0f, 0.0f};
    float embedDepth = 0.0f;

    void ZeroGpuHandles();
    bool operator==(const VentFeature&) const = default;

    /// The vent's channel solids, as mould generation cuts them (built in the mould
    /// library); `tools` is emptied first. True when the channel was built.
    static bool BuildCutTools(const VentFeature& vent, std::vector<TopoDS_Shape>& tools);
};

/// An ejector pin (point = top of the pin, hanging down) or an indexer (sphere centre).
/// It holds no mesh: the canvas draws every pin (indexer) of one size from one.
struct PointFeature {
    glm::vec3 point{0.0f};

    bool operator==(const PointFeature&) const = default;
};

/// Makes `path` a complex path of exactly two default nodes at `start` and `end`,
/// marked valid without a length test; smooth paths get automatic tangents.
void MakeTwoNodePath(FeedPath& path, const glm::vec3& start, const glm::vec3& end);

/// RunnerProfileType of a card's type text; exact, case-sensitive. Null gives 0.
int ParseRunnerProfile(const char* text);
/// GateShape of a card's type text; exact, case-sensitive. Null gives 0.
int ParseGateShape(const char* text);
/// FeatureCutSide of a card's side text; exact, case-sensitive. Null gives 0.
int ParseFeedSide(const char* text);
