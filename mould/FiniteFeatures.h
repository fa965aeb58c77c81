#pragma once
// Tests of the feature records for values that are not finite numbers. Open CASCADE
// given a NaN or an infinity may never return, so Generate Mould leaves such a record
// out before any solid is built, and says which.

#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "scene/FeatureRecords.h"
#include "scene/GateGeometry.h"
#include "scene/SceneObject.h"

bool IsFiniteFeedPath(const FeedPath& path);
bool IsFiniteProfile(const RunnerProfile& profile);
bool IsFiniteMatrix(const glm::mat4& m);

/// Every number that feeds the sprue's solids (positions, radius, draft, slug depth).
bool IsFiniteSprue(const SprueFeature& sprue);
/// Point and path.
bool IsFiniteRunner(const RunnerFeature& runner);
/// Point, normal, anchor, sub-runner path and embed depth.
bool IsFiniteGate(const GateFeature& gate);
/// Point, normal, path, mouth corners and embed depth.
bool IsFiniteVent(const VentFeature& vent);
/// Ejector pin or indexer position.
bool IsFinitePoint(const PointFeature& point);
/// World matrix and, for a mesh insert, every vertex.
bool IsFiniteInsert(const SceneInsert& insert);
bool IsFiniteGateSettings(const GateSettings& settings);

/// The sentence that names a record left out: "Runner 2 was left out: ...".
std::string NonFiniteRecordText(const std::string& kind, int number);

// ---- Sizes and places against the fixture block ----------------------------------
// A size typed far beyond the mould (a sprue 2e10 mm wide) is finite, yet Open
// CASCADE may spend forever tessellating it: such a feature is left out as well.

/// The fixture block (the box of the fixture bodies' display meshes, placed) and the
/// room a feature has: no size beyond the block's diagonal, no point farther than
/// that outside the block. Without a known block only finiteness counts.
struct FeatureLimits {
    bool known = false;
    glm::vec3 lo{0.0f}, hi{0.0f};
    /// The block's diagonal, mm.
    float reach = 0.0f;

    /// Finite and, with a known block, at most its diagonal (sizes are not negative here).
    bool SizeFits(float size) const;
    /// Finite and, with a known block, within the diagonal of it.
    bool PointFits(const glm::vec3& p) const;
};

FeatureLimits FixtureBlockLimits(const std::vector<SceneObject>& fixtures);

/// Why a feature (or a kind's settings) is left out.
enum class FeatureFault { None, NotFinite, TooLarge, FarOutside };

FeatureFault SprueFault(const SprueFeature& sprue, const FeatureLimits& limits);
FeatureFault RunnerFault(const RunnerFeature& runner, const FeatureLimits& limits);
FeatureFault GateFault(const GateFeature& gate, const FeatureLimits& limits);
FeatureFault VentFault(const VentFeature& vent, const FeatureLimits& limits);
FeatureFault PointFault(const PointFeature& point, const FeatureLimits& limits);
/// The insert's body placed at full size and at the cut scale.
FeatureFault InsertFault(const SceneInsert& insert, float cutScale, const FeatureLimits& limits);
FeatureFault RunnerSettingsFault(float diameter, float coldPlug, const RunnerProfile& profile,
                                 const FeatureLimits& limits);
FeatureFault GateSettingsFault(const GateSettings& settings, const FeatureLimits& limits);
FeatureFault EjectorSettingsFault(float diameter, float length, const FeatureLimits& limits);

/// "Runner 2 was left out: " and the reason; "The sprue was left out: ..." for kind "sprue".
std::string LeftOutRecordText(const std::string& kind, int number, FeatureFault fault);
/// "Runners were left out: the runner settings hold ...".
std::string LeftOutKindText(const std::string& kinds, const std::string& settingsName, FeatureFault fault);
