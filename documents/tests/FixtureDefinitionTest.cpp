/*
 * Checks the value types that describe a fixture, without touching the disk: their defaults, how a
 * half's transform is judged to be identity, how an injection point gets its type, what copies
 * keep, and how a transform becomes a float pose. The tests share no state, so they can run in any
 * order. Exactness is the common thread: comparisons allow no tolerance, and a value that is
 * absent differs from one that is present but empty.
 */
#include "documents/FixtureDefinition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

TEST(FixtureDefinition, DefaultsAndBoxFixtures) {
    const FixtureDefinition d;
    EXPECT_EQ(d.kind, FixtureKind::Files);
    EXPECT_TRUE(d.modelA.empty() && d.modelB.empty() && d.fixturePath.empty());
    EXPECT_EQ(d.size, glm::vec3(100, 60, 100));
    EXPECT_EQ(d.clearance, glm::vec3(10, 10, 10));
    EXPECT_TRUE(d.halfA.IsIdentity());
    EXPECT_TRUE(d.halfB.IsIdentity());
    EXPECT_TRUE(d.injectionPoints.empty());
    EXPECT_FALSE(d.allowPerimeterInjection);
    EXPECT_EQ(d.topInjection, TopInjectionMode::Off);
    EXPECT_EQ(d.vent, VentDefaults{});
    // Presence is tested here, not content: a runner side that was set to an empty string would
    // count as true and fail.
    EXPECT_FALSE(d.runner.type || d.runner.side || d.grid.spokes || d.gate.taper_angle);
}

TEST(FixtureDefinition, IdentityTransformIsExact) {
    HalfTransform t;
    EXPECT_TRUE(t.IsIdentity());
    t.rotation_y = 90.0;
    EXPECT_FALSE(t.IsIdentity());
    t = HalfTransform{};
    // A difference of one part in ten million is enough, so a small scale correction is not
    // dropped as identity.
    t.scale = 1.0000001;
    EXPECT_FALSE(t.IsIdentity());
    t = HalfTransform{};
    // NaN equals nothing, not even itself, so a transform that holds one can't pass for identity.
    t.position_z = std::nan("");
    EXPECT_FALSE(t.IsIdentity());
}

TEST(FixtureDefinition, InjectionTypeIsDerived) {
    struct Case {
        float y;
        bool perimeter, topPlane;
        int type;
    };
    // The rows fix the order of the rules: perimeter gives 0 whatever else is set, then topPlane
    // gives 1, then a y other than exactly 0 gives 1. So y = 5 with both flags gives 0, y = 0.001
    // gives 1, and NaN gives 1 because it differs from 0.
    const Case cases[] = {
        {0.0f, false, false, 0},   {0.001f, false, false, 1}, {-3.0f, false, false, 1},
        {5.0f, true, false, 0},    {0.0f, false, true, 1},    {5.0f, true, true, 0},
        {NAN, false, false, 1},
    };
    for (const Case& c : cases) {
        InjectionPoint p;
        p.y = c.y;
        p.perimeter = c.perimeter;
        p.topPlane = c.topPlane;
        p.type = 1 - c.type;  // whatever was stored does not matter
        ApplyInjectionPointType(p);
        EXPECT_EQ(p.type, c.type) << "y " << c.y << " perimeter " << c.perimeter << " top " << c.topPlane;
    }
}

TEST(FixtureDefinition, CopiesAreDeepAndKeepPresence) {
    FixtureDefinition d;
    for (int i = 0; i < 3; ++i) {
        InjectionPoint p;
        p.label = "P" + std::to_string(i);
        p.x = static_cast<float>(i);
        d.injectionPoints.push_back(p);
    }
    // The side is present but empty while the type stays absent; the copy must keep the two apart.
    d.runner.side = "";
    const FixtureDefinition copy = d;
    ASSERT_EQ(copy.injectionPoints.size(), 3u);
    EXPECT_EQ(copy.injectionPoints, d.injectionPoints);
    ASSERT_TRUE(copy.runner.side.has_value());
    EXPECT_TRUE(copy.runner.side->empty());
    EXPECT_FALSE(copy.runner.type.has_value());

    FixtureDefinition moved = std::move(d);
    EXPECT_EQ(moved, copy);
}

TEST(FixtureDefinition, OnlyExactCircularSelectsPolarGrid) {
    GridDefaults g;
    EXPECT_FALSE(g.IsCircular());
    g.shape = "Circular";
    EXPECT_FALSE(g.IsCircular());
    g.shape = "rectangular";
    EXPECT_FALSE(g.IsCircular());
    g.shape = "circular";
    EXPECT_TRUE(g.IsCircular());
}

TEST(HalfPlacement, ConvertsAnglesByAxisAndRefusesUnusableValues)
{
    // Six different numbers make a swapped axis visible: x turns into pitch, y into yaw and z into
    // roll.
    HalfTransform t;
    t.position_x = 1;
    t.position_y = 2;
    t.position_z = 3;
    t.rotation_x = 10;
    t.rotation_y = 20;
    t.rotation_z = 30;
    t.scale = 1.5;
    HalfPose pose;
    std::string message;
    ASSERT_TRUE(HalfTransformToPose(t, pose, message));
    EXPECT_FLOAT_EQ(pose.position.x, 1);
    EXPECT_FLOAT_EQ(pose.position.y, 2);
    EXPECT_FLOAT_EQ(pose.position.z, 3);
    EXPECT_FLOAT_EQ(pose.pitchDeg, 10);
    EXPECT_FLOAT_EQ(pose.yawDeg, 20);
    EXPECT_FLOAT_EQ(pose.rollDeg, 30);
    EXPECT_FLOAT_EQ(pose.scale, 1.5f);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The member pointer lets each row spoil one field of the good transform, so a refusal can
    // come from that field alone.
    struct Case { const char* name; double HalfTransform::*field; double value; };
    // Two rows are fine as doubles and fail only as floats: 1e300 is above the largest float,
    // about 3.4e38, and 1e-50 is positive but becomes 0. Checking the double alone would let both
    // through.
    const Case cases[] = {
        {"NaN position", &HalfTransform::position_y, nan},   {"infinite angle", &HalfTransform::rotation_z, -inf},
        {"too large for float", &HalfTransform::position_x, 1e300}, {"zero scale", &HalfTransform::scale, 0.0},
        {"negative scale", &HalfTransform::scale, -2.0},      {"scale that narrows to 0", &HalfTransform::scale, 1e-50},
        {"NaN scale", &HalfTransform::scale, nan},
    };
    for (const Case& c : cases) {
        HalfTransform bad = t;
        bad.*c.field = c.value;
        // The output starts as the good pose with scale 1.5, so a conversion that wrote to it
        // before refusing would be noticed.
        HalfPose kept = pose;
        message.clear();
        EXPECT_FALSE(HalfTransformToPose(bad, kept, message)) << c.name;
        EXPECT_FALSE(message.empty()) << c.name;
        EXPECT_FLOAT_EQ(kept.scale, 1.5f) << c.name << ": pose untouched";
    }
}
