// Placing vents and gates on a part's outline, a vent's default path and mouth, and the
// feature a click removes.
#include "scene/FeaturePlacement.h"

#include <cmath>

#include <glm/trigonometric.hpp>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "PickFixtures.h"
#include "Vec3Near.h"

namespace {

// Corners are (x, z) pairs in counter-clockwise order, so the sides lie at x = ±50 and z = ±50 and
// expected distances can be worked out by hand.
const std::vector<glm::vec2> kSquare = {{-50, -50}, {50, -50}, {50, 50}, {-50, 50}};

// One host transform for the seating test. Yaw is in degrees, and each mirror flag turns the scale
// on that axis negative.
struct SeatCase {
    const char* name;
    float yawDeg;
    float scale;
    bool mirrorX;
    bool mirrorZ;
};

} // namespace

// Compares SeatOnPart with an inverse transform written out by hand, so that an error in the order
// of translation, yaw and scale shows up in at least one row.
TEST(SeatOnPart, LocalPointAndNormalUnderTurnedScaledAndMirroredHosts)
{
    const SeatCase cases[] = {
        {"plain", 0, 1, false, false},   {"turned", 30, 1, false, false}, {"scaled", 0, 2.5f, false, false},
        {"mirrored", 0, 1, true, false}, {"all", -70, 0.5f, false, true}, {"both mirrors", 120, 3, true, true},
    };
    // The offset p - t is (12, 0, 7) and n already has unit length, so the world normal can be
    // compared without any tolerance for normalising.
    const glm::vec3 t(7, 0, -4), p(19, 0, 3), n(0.6f, 0, 0.8f);
    for (const SeatCase& c : cases) {
        // The host is the second part. Part 0 keeps its default transform, so using the wrong
        // index would give a different local point.
        std::vector<SceneObject> parts(2);
        parts[1].position = t;
        parts[1].yawDeg = c.yawDeg;
        parts[1].scale = c.scale;
        parts[1].mirrorX = c.mirrorX;
        parts[1].mirrorZ = c.mirrorZ;
        VentFeature vent;
        SeatOnPart(vent, parts, 1, p, n);
        // By hand: undo the translation, turn back by the yaw, divide by the signed scales.
        const float a = glm::radians(c.yawDeg), co = std::cos(a), si = std::sin(a);
        // A mirror is a negative scale: for "mirrored" sx is -1, which turns the offset (12, 0, 7)
        // into the local point (-12, 0, 7).
        const float sx = c.mirrorX ? -c.scale : c.scale, sz = c.mirrorZ ? -c.scale : c.scale;
        const glm::vec3 d = p - t;
        // This is the inverse yaw rotation about y. With yaw 0 it leaves (12, 0, 7) as it is, and
        // scale 2.5 then gives the local point (4.8, 0, 2.8).
        const glm::vec3 back(co * d.x - si * d.z, d.y, si * d.x + co * d.z);
        EXPECT_EQ(vent.parentIndex, 1) << c.name;
        EXPECT_V3(vent.localPos, back.x / sx, back.y / c.scale, back.z / sz, 1e-4f);
        // The normal goes through the transpose: turned back, then multiplied by the scales.
        const glm::vec3 nb(co * n.x - si * n.z, n.y, si * n.x + co * n.z);
        // Normalising removes the size of the scale but keeps its sign, so the "mirrored" row
        // expects (-0.6, 0, 0.8) and the "scaled" row expects n itself.
        const glm::vec3 ln = glm::normalize(glm::vec3(nb.x * sx, nb.y * c.scale, nb.z * sz));
        EXPECT_V3(vent.localNormal, ln.x, ln.y, ln.z, 1e-5f);
        // The world point and normal must come back exactly as passed in, whatever the host
        // transform, hence the zero tolerance.
        EXPECT_V3(vent.point.worldPos, p.x, p.y, p.z, 0.0f);
        EXPECT_V3(vent.point.worldNormal, n.x, n.y, n.z, 0.0f);
    }
}

TEST(SeatOnPart, WithoutAValidPartTheFeatureIsUnattached)
{
    std::vector<SceneObject> parts(1);
    // With a single part, index 0 alone is valid. The values cover a negative index, one just past
    // the end and one far past it.
    for (int32_t part : {-1, 1, 7}) {
        GateFeature gate;
        // Start attached, so that the test sees the parent being reset to -1 and not merely left
        // at its default.
        gate.parentIndex = 0;
        gate.localPos = {1, 2, 3};
        SeatOnPart(gate, parts, part, {5, 0, 5}, {1, 0, 0});
        EXPECT_EQ(gate.parentIndex, -1);
        EXPECT_V3(gate.localPos, 1, 2, 3, 0.0f) << "left alone";
        EXPECT_V3(gate.point.worldPos, 5, 0, 5, 0.0f);
    }
}

TEST(SeatOnPart, ADegenerateNormalFallsBackToPlusZ)
{
    std::vector<SceneObject> parts(1);
    VentFeature vent;
    // A zero vector cannot be normalised; without a fallback the local normal would hold NaN
    // values.
    SeatOnPart(vent, parts, 0, {5, 0, 5}, {0, 0, 0});
    EXPECT_V3(vent.localNormal, 0, 0, 1, 0.0f);
}

TEST(PlacedVent, DefaultPathToTheOutlineAndTheMouthAcrossIt)
{
    std::vector<SceneObject> parts(1);
    VentSettings s;
    s.length = 5;
    s.width = 2;
    s.overrunStart = 0.25f;
    s.overrunEnd = 0.75f;
    // From (20, 10) the sides are 30 away at x = 50, 40 at z = 50, 60 at z = -50 and 70 at x =
    // -50, so the path must end at (50, 0, 10).
    const VentFeature v = PlacedVent(parts, 0, {20, 0, 10}, {1, 0, 0}, kSquare, s);
    EXPECT_EQ(v.parentIndex, 0);
    ASSERT_EQ(v.path.kind, FeedPathKind::Complex);
    ASSERT_EQ(v.path.nodes.size(), 2u);
    EXPECT_TRUE(v.path.valid);
    EXPECT_V3(v.path.nodes[0].pos, 20, 0, 10, 1e-5f);
    EXPECT_V3(v.path.nodes[1].pos, 50, 0, 10, 1e-5f) << "nearest edge x = 50";
    EXPECT_EQ(v.path.overrunStart, 0.25f);
    EXPECT_EQ(v.path.overrunEnd, 0.75f);
    // Along +x the across direction is +z: width 2 across, length 5 upright.
    ASSERT_TRUE(v.crossSection.valid);
    // The mouth is centred on the path start: half the width gives z = 10 ± 1 and half the length
    // gives y = ±2.5. The corners go around the rectangle, starting at low y and low z.
    EXPECT_V3(v.crossSection.corners[0], 20, -2.5f, 9, 1e-5f);
    EXPECT_V3(v.crossSection.corners[1], 20, -2.5f, 11, 1e-5f);
    EXPECT_V3(v.crossSection.corners[2], 20, 2.5f, 11, 1e-5f);
    EXPECT_V3(v.crossSection.corners[3], 20, 2.5f, 9, 1e-5f);
}

TEST(PlacedVent, AVentOnTheOutlineHasNoMouth)
{
    std::vector<SceneObject> parts(1);
    // Seen in plan the point is already on the side x = 50, so there is no distance to run across
    // the plane. The path keeps the vent's height at its start and has no plan direction to set a
    // mouth across.
    const VentFeature v = PlacedVent(parts, 0, {50, 3, 0}, {1, 0, 0}, kSquare, VentSettings{});
    EXPECT_EQ(v.path.kind, FeedPathKind::Straight);
    EXPECT_TRUE(v.path.valid);
    EXPECT_V3(v.path.start, 50, 3, 0, 0.0f);
    EXPECT_FALSE(v.crossSection.valid);
    // A mouth that could not be built must leave its corners at zero, not half filled.
    for (const glm::vec3& c : v.crossSection.corners) EXPECT_V3(c, 0, 0, 0, 0.0f);
}

TEST(PlacedVent, WithoutAnOutlineThePathIsInvalid)
{
    std::vector<SceneObject> parts(1);
    const VentFeature v = PlacedVent(parts, 0, {20, 0, 10}, {1, 0, 0}, {}, VentSettings{});
    EXPECT_FALSE(v.path.valid);
    EXPECT_FALSE(v.crossSection.valid);
}

TEST(NearestPointToRay, StrictlyBelowTheLimitFirstOnTies)
{
    // A ray straight down through the origin: the distance is the plan distance.
    const Ray ray{{0, 100, 0}, {0, -1, 0}};
    // The expected value is an index into points, or -1 when no point is close enough.
    struct Case {
        const char* name;
        std::vector<glm::vec3> points;
        int32_t expected;
    };
    // The limit is exclusive: 2.999 is taken and 3 is not. In "nearest wins" the point (0, 5, 1)
    // is at distance 1, because its height lies along the ray and adds nothing.
    const Case cases[] = {
        {"empty", {}, -1},
        {"just inside", {{2.999f, 0, 0}}, 0},
        {"at the limit", {{3, 0, 0}}, -1},
        {"nearest wins", {{2, 0, 0}, {0, 5, 1}, {2.5f, 0, 0}}, 1},
        {"tie keeps the first", {{0, 0, 1.5f}, {1.5f, 0, 0}, {0, 0, -1.5f}}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(NearestPointToRay(c.points, ray, kFeaturePickDistance), c.expected) << c.name;
}

TEST(SprueUnderRay, TakenUpTo4Point5)
{
    const Ray ray{{0, 100, 0}, {0, -1, 0}};
    SprueFeature sprue;
    // 4.5 has an exact float value, so this row tests the limit itself. Unlike NearestPointToRay,
    // the sprue test includes its limit.
    sprue.worldPos = {4.5f, 0, 0};
    EXPECT_FALSE(SprueUnderRay(sprue, ray)) << "no point yet";
    sprue.hasPoint = true;
    EXPECT_TRUE(SprueUnderRay(sprue, ray));
    sprue.worldPos = {4.51f, 0, 0};
    EXPECT_FALSE(SprueUnderRay(sprue, ray));
}

TEST(AnchorsOf, EachKindsReferencePoint)
{
    std::vector<VentFeature> vents(1);
    vents[0].point.worldPos = {1, 2, 3};
    // The path start, and the gate's path end below, hold other values so that an anchor read from
    // the wrong field fails the test.
    vents[0].path.start = {9, 9, 9};
    std::vector<RunnerFeature> runners(1);
    runners[0].point = {4, 5, 6};
    std::vector<GateFeature> gates(1);
    gates[0].point.worldPos = {7, 8, 9};
    gates[0].pathEnd = {0, 0, 0};
    std::vector<PointFeature> pins(1);
    pins[0].point = {-1, -2, -3};
    EXPECT_V3(AnchorsOf(vents)[0], 1, 2, 3, 0.0f);
    EXPECT_V3(AnchorsOf(runners)[0], 4, 5, 6, 0.0f);
    EXPECT_V3(AnchorsOf(gates)[0], 7, 8, 9, 0.0f);
    EXPECT_V3(AnchorsOf(pins)[0], -1, -2, -3, 0.0f);
}
