#pragma once
// The sprue and its injection point, headless: where the sprue runs from the active
// injection point (an axial drop or a radial run in the parting plane, both cast
// against the parts), its display geometry and line buffers, the fixture outline
// queries the sprue tools use, and the sprue tool's choice of a target under a ray.
// Plan points are glm::vec2 with .x = world x and .y = world z.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "scene/FeatureMeshes.h"
#include "scene/FeatureRecords.h"
#include "scene/FixtureOutline.h"
#include "scene/InjectionPoint.h"

/// Sprue card values. Without a main window the record keeps its own sizes.
struct SprueSettings {
    /// Take radius, draft and cold slug from here (else keep the record's).
    bool fromHost = false;
    float radius = 2.5f;
    float draftAngleDeg = 1.0f;
    float coldSlugDepth = 5.0f;
    /// Extension of a direct sprue into the part, mm.
    float overrun = 0.0f;
    /// Length of a radial sprue that meets no part, mm.
    float length = 20.0f;
};

/// Largest distance a sprue ray looks for a part, mm.
inline constexpr float kSprueRayRange = 1000.0f;

/// Recomputes the sprue's course from the active point: world position through the
/// first fixture half's matrix (identity without a half), the drop or radial run cast
/// against the parts, the parting point, the overrun of a direct sprue, and a direct
/// sprue's cold slug depth set to 0. GPU fields are not touched.
void ComputeSprue(SprueFeature& sprue, const InjectionPoint& active, const glm::mat4& fixtureMatrix,
                  const std::vector<glm::vec2>& outline, const std::vector<PlacedMesh>& parts,
                  const SprueSettings& settings);

/// Removes the sprue; its sizes and a hand-placed end stay for the next placement.
void DropSprue(SprueFeature& sprue);
/// Removes the sprue for a newly chosen injection point, hand-placed end included.
void DropSprueForNewPoint(SprueFeature& sprue);

/// The sprue's tapered tube; empty without a point.
FeatureMeshData SprueBodyGeometry(const SprueFeature& sprue);
/// The cold slug beyond a sprue that does not feed a part directly: a cylinder as wide
/// as the sprue's end, cold slug depth long. Empty when direct or too short.
FeatureMeshData SprueColdSlugGeometry(const SprueFeature& sprue);
/// Axis line (2 vertices, 3 floats each); empty without a point.
std::vector<float> SprueAxisLineVertices(const SprueFeature& sprue);
/// Entry ring: 32 segments (64 vertices) of the sprue's radius at pathStart.
std::vector<float> SprueRingLineVertices(const SprueFeature& sprue);

/// Unit normal (x, z) of the outline edge nearest to p that points toward the origin;
/// (0, -1) without an outline.
glm::vec2 OutlineInwardNormal(const std::vector<glm::vec2>& outline, const glm::vec2& p);
/// Convex containment of either orientation; points on an edge (within 1e-6) count as inside.
bool IsInsideFixtureOutline(const std::vector<glm::vec2>& outline, const glm::vec2& p);
/// p when inside (or the outline has fewer than three points), else the nearest outline point.
glm::vec2 ClampToFixtureOutline(const std::vector<glm::vec2>& outline, const glm::vec2& p);
/// An axial top-plane point at (x, topY, z) in the first fixture half's frame.
InjectionPoint MakeTopInjectionPoint(const glm::mat4& fixtureMatrix, float topY, const glm::vec2& xz,
                                     const std::string& label);
/// A world point in the frame of the fixture half with this matrix.
glm::vec3 FixtureToLocal(const glm::mat4& fixtureMatrix, const glm::vec3& world);

/// What the sprue tool may pick from.
struct SprueTargetChoice {
    const std::vector<InjectionPoint>* injectionPoints = nullptr;
    glm::mat4 fixtureMatrix{1.0f};
    bool allowPerimeterInjection = false;
    /// The fixture's top injection: 0 off, 1 centre, 2 anywhere.
    int32_t topInjection = 0;
    bool hasFixtureTop = false;
    float fixtureTopY = 0.0f;
    const std::vector<glm::vec2>* outline = nullptr;
    /// Ctrl held: top-plane points snap to the placement grid.
    bool snapToGrid = false;
    std::function<glm::vec2(float, float)> snap;
};

/// Injection-point pick distance from the ray (strictly below), mm.
inline constexpr float kInjectionPickDistance = 5.25f;
/// Largest plan distance of a perimeter pick from the outline, mm.
inline constexpr float kPerimeterPickDistance = 32.0f;

/// The injection point the sprue tool takes under the ray, if any.
std::optional<InjectionPoint> PickSprueTarget(const SprueTargetChoice& choice, const glm::vec3& origin,
                                              const glm::vec3& dir);
