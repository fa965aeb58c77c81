/*
 * Checks how two captured states are compared, the test that decides whether something really
 * changed. Equals walks both states with a SnapshotDiff, which carries the tolerance and an equal
 * flag that stays false once a difference is found. The tests pin down the float rule, including
 * NaN and infinity, and which fields are left out. The last one checks that ZeroGpuHandles clears
 * the handles of the sprue, runners, gates and vents.
 */
#include "scene/SceneState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Two states built this way differ in a single float, so the outcome of Equals depends on the
// tolerance rule alone.
SceneState StateWithFloat(float v) {
    SceneState s;
    BodySnapshot b;
    b.uid = 7;
    b.pos = {v, 0, 0};
    s.objects.push_back(b);
    return s;
}

}  // namespace

TEST(SceneState, DefaultsAreEqualAtAnyTolerance) {
    const SceneState a, b;
    for (float tol : {-1.0f, 0.0f, 1e-6f, 0.5f}) EXPECT_TRUE(a.Equals(b, tol)) << tol;
    EXPECT_EQ(a.dynamicClearance, glm::vec3(10, 10, 10));
    EXPECT_FLOAT_EQ(a.sprue.radius, 2.5f);
    EXPECT_FALSE(a.hasActiveInjectionPoint);
}

TEST(SceneState, RelativeFloatTolerance) {
    struct Case {
        float a, b, tol;
        bool equal;
    };
    // NaN counts as equal to NaN, against the usual float rule; otherwise a state holding one
    // would differ even from its own copy.
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {1000.0f, 1000.0009f, 1e-6f, true},   // bound 1000 * 1e-6 = 0.001
        {1000.0f, 1000.0015f, 1e-6f, false},
        {0.5f, 0.5000009f, 1e-6f, true},      // bound is 1e-6: max(1, ...) is 1
        {0.5f, 0.500002f, 1e-6f, false},
        {0.5f, 0.5000009f, 0.0f, false},      // exact
        {nan, nan, 0.0f, true},
        {nan, nan, 1e-6f, true},
        {nan, 1.0f, 1e-6f, false},
        {1.0f, nan, 0.5f, false},
        {-2.0f, -2.0f, 0.0f, true},
        // An infinite bound would swallow any difference: an infinity equals only itself.
        {inf, inf, 1e-6f, true},
        {5.0f, inf, 1e-6f, false},
        {-inf, 5.0f, 0.5f, false},
        {inf, -inf, 1e-6f, false},
    };
    // The bound is the tolerance times the larger magnitude, but at least 1: 1000 against
    // 1000.0015 differs by 0.0015, over the bound of 0.001, while 0.5 against 0.500002 differs by
    // 0.000002, over 0.000001.
    for (const Case& c : cases) {
        EXPECT_EQ(StateWithFloat(c.a).Equals(StateWithFloat(c.b), c.tol), c.equal)
            << c.a << " vs " << c.b << " tol " << c.tol;
    }
}

TEST(SceneState, WhatTakesPartInTheComparison) {
    SceneState a;
    a.objects.push_back({});
    a.objects.push_back({});
    SceneState b = a;
    // Selecting something is not a change to the scene, so states that differ only in selection
    // are equal.
    b.selection = {0, 1};
    EXPECT_TRUE(a.Equals(b, 1e-6f));

    // One more runner differs without comparing elements.
    b = a;
    b.runners.push_back({});
    EXPECT_FALSE(a.Equals(b, 1e-6f));

    // Active injection point: only compared when both states have one.
    b = a;
    b.activeInjectionPoint.label = "elsewhere";
    EXPECT_TRUE(a.Equals(b, 0.0f));
    // The flag itself is compared, so one state with an active point and one without differ,
    // whatever the points hold.
    b.hasActiveInjectionPoint = true;
    EXPECT_FALSE(a.Equals(b, 0.0f));
    a.hasActiveInjectionPoint = true;
    a.activeInjectionPoint.label = "Elsewhere";  // case matters
    EXPECT_FALSE(a.Equals(b, 0.0f));
    a.activeInjectionPoint.label = "elsewhere";
    EXPECT_TRUE(a.Equals(b, 0.0f));

    // Display handles and auto-embed depth are not compared.
    GateFeature g;
    SceneState c, d;
    c.gates.push_back(g);
    // Handles are zeroed in captured states, so they say nothing about the scene's content.
    g.bodyMesh.vao = 4;
    g.embedDepth = 2.0f;
    d.gates.push_back(g);
    EXPECT_TRUE(c.Equals(d, 0.0f));
    d.gates[0].subPath.nodes.push_back({});
    EXPECT_FALSE(c.Equals(d, 0.0f));

    // Insert world matrices are compared element by element.
    SceneState e, f;
    e.inserts.push_back({});
    f.inserts.push_back({});
    // glm indexes columns first, so this is the y part of the translation.
    f.inserts[0].worldMatrix[3][1] = 5.0f;
    EXPECT_FALSE(e.Equals(f, 1e-6f));
}

TEST(SceneState, DiffStopsAtTheFirstDifference) {
    SnapshotDiff d;
    d.tolerance = 0.0f;
    d.CompareFloat(1.0f, 2.0f);
    EXPECT_FALSE(d.equal);
    d.CompareFloat(1.0f, 1.0f);
    EXPECT_FALSE(d.equal);  // stays false: nothing further is compared

    SnapshotDiff vent;
    VentFeature a, b;
    // The difference is deep inside the cross-section, so CompareVent has to reach the individual
    // corners.
    b.crossSection.corners[2].x = 1.0f;
    vent.CompareVent(a, b);
    EXPECT_FALSE(vent.equal);
}

TEST(SceneState, ZeroGpuHandlesClearsEveryFeature) {
    SceneState s;
    // Each feature gets a different non-zero member, so clearing just the vertex array names would
    // not pass.
    s.sprue.bodyMesh = {1, 2, 3, 4, true};
    s.sprue.ringLineVao = 9;
    s.runners.push_back({});
    s.runners[0].coldPlugMesh.vbo = 3;
    s.gates.push_back({});
    s.gates[0].subRunnerMesh.ready = true;
    s.vents.push_back({});
    s.vents[0].mesh.ebo = 2;
    s.ZeroGpuHandles();
    EXPECT_EQ(s.sprue.bodyMesh, GpuMesh{});
    EXPECT_EQ(s.sprue.ringLineVao, 0u);
    EXPECT_EQ(s.runners[0].coldPlugMesh, GpuMesh{});
    EXPECT_EQ(s.gates[0].subRunnerMesh, GpuMesh{});
    EXPECT_EQ(s.vents[0].mesh, GpuMesh{});
}
