#include "documents/FixtureDefinition.h"

#include <gtest/gtest.h>

#include <cmath>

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
    EXPECT_FALSE(d.runner.type || d.runner.side || d.grid.spokes || d.gate.taper_angle);
}

TEST(FixtureDefinition, IdentityTransformIsExact) {
    HalfTransform t;
    EXPECT_TRUE(t.IsIdentity());
    t.rotation_y = 90.0;
    EXPECT_FALSE(t.IsIdentity());
    t = HalfTransform{};
    t.scale = 1.0000001;
    EXPECT_FALSE(t.IsIdentity());
    t = HalfTransform{};
    t.position_z = std::nan("");
    EXPECT_FALSE(t.IsIdentity());
}

TEST(FixtureDefinition, InjectionTypeIsDerived) {
    struct Case {
        float y;
        bool perimeter, topPlane;
        int type;
    };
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
