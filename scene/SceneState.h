#pragma once
// Comparable value copies of the scene that undo and redo act on. A state holds
// no body geometry and no GPU resource: bodies are named by id and pose, feature
// records are copies with their display handles zeroed.

#include "scene/InjectionPoint.h"
#include "scene/FeatureRecords.h"

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

/// Placement of one fixture half or object.
struct BodySnapshot {
    /// Body id; 0 = none.
    uint64_t uid = 0;
    /// Position, mm.
    glm::vec3 pos{0.0f};
    /// About Y, X and Z, degrees.
    float yawDeg = 0.0f;
    float pitchDeg = 0.0f;
    float rollDeg = 0.0f;
    float scale = 1.0f;
    bool mirrorX = false;
    bool mirrorZ = false;
};

/// One insert: a body attached to a host object.
struct InsertSnapshot {
    /// Id of the insert's body.
    uint64_t uid = 0;
    /// Host index in SceneState::objects; -1 none.
    int32_t parentIndex = -1;
    /// Offset in the host's frame, mm.
    glm::vec3 localOffset{0.0f};
    /// Rotation in the host's frame, degrees.
    glm::vec3 localRotDeg{0.0f};
    float localScale = 1.0f;
    /// The insert's own id.
    int32_t id = 0;
    /// World matrix as the insert stores it (column by column).
    glm::mat4 worldMatrix{1.0f};
};

struct SceneState {
    /// Fixture half bodies, scene order.
    std::vector<BodySnapshot> fixtures;
    /// FixtureKind value; 2 = dynamic box.
    int32_t fixtureKind = 0;
    /// Dynamic box clearance, mm.
    glm::vec3 dynamicClearance{10.0f, 10.0f, 10.0f};
    std::vector<InjectionPoint> injectionPoints;
    /// The point chosen for the sprue; meaningful with hasActiveInjectionPoint.
    InjectionPoint activeInjectionPoint;
    bool hasActiveInjectionPoint = false;
    bool allowPerimeterInjection = false;
    /// TopInjectionMode value.
    int32_t topInjection = 0;
    /// Placed parts, scene order.
    std::vector<BodySnapshot> objects;
    std::vector<InsertSnapshot> inserts;
    SprueFeature sprue;
    std::vector<RunnerFeature> runners;
    std::vector<GateFeature> gates;
    std::vector<VentFeature> vents;
    std::vector<PointFeature> ejectors;
    std::vector<PointFeature> indexers;
    /// Indices into objects of the selected bodies; never compared.
    std::vector<int32_t> selection;

    /// True when the walker finds no difference; floats within the relative
    /// `tolerance` (0 or less: exact, NaN equal to NaN). Selection is ignored.
    bool Equals(const SceneState& other, float tolerance) const;

    /// Forgets every display handle of the feature records (no GL call), as a
    /// captured state must hold.
    void ZeroGpuHandles();
};

/// Field-by-field comparison of two states; stops at the first difference.
struct SnapshotDiff {
    /// Relative float tolerance; 0 or less means exact.
    float tolerance = 0.0f;
    /// False once a difference was found.
    bool equal = true;

    void Mismatch() { equal = false; }
    /// Equal when a == b, both NaN, or (both finite) |a - b| <= tolerance * max(1, |a|, |b|).
    void CompareFloat(float a, float b);
    void CompareVec3(const glm::vec3& a, const glm::vec3& b);
    void CompareInt(int64_t a, int64_t b);
    void CompareBool(bool a, bool b);
    void ComparePath(const FeedPath& a, const FeedPath& b);
    void ComparePathNodes(const std::vector<FeedPathNode>& a, const std::vector<FeedPathNode>& b);
    void CompareBodyList(const std::vector<BodySnapshot>& a, const std::vector<BodySnapshot>& b);
    void CompareBody(const BodySnapshot& a, const BodySnapshot& b);
    void CompareInsert(const InsertSnapshot& a, const InsertSnapshot& b);
    void CompareInjectionPoint(const InjectionPoint& a, const InjectionPoint& b);
    void CompareSprue(const SprueFeature& a, const SprueFeature& b);
    void CompareRunner(const RunnerFeature& a, const RunnerFeature& b);
    void CompareGate(const GateFeature& a, const GateFeature& b);
    void CompareVent(const VentFeature& a, const VentFeature& b);
};
