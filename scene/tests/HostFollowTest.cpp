/*
 * Checks how vents and gates follow the object they sit on after it has moved. PlaceOnHost turns a
 * local point and normal into world space through the host's matrix, and FindAttached picks the
 * features that belong to a list of host indices. The reseat functions then work on one feature at
 * a time: a vent gets its point, path and cross-section renewed against the outline, and a feature
 * whose parent index names no object is refused and left as it was. Sizes for a reseated vent come
 * from ReseatSizes, which prefers a settings card over the path's own overruns.
 */
#include "scene/HostFollow.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

// Outline in the ground plane, where the second component is world z. The edges lie 50 from the
// origin, so the nearest outline point is easy to work out by hand.
const std::vector<glm::vec2> kSquare{{-50, -50}, {50, -50}, {50, 50}, {-50, 50}};

void ExpectVec(const glm::vec3& v, const glm::vec3& e, const std::string& what)
{
    EXPECT_NEAR(v.x, e.x, 1e-4f) << what;
    EXPECT_NEAR(v.y, e.y, 1e-4f) << what;
    EXPECT_NEAR(v.z, e.z, 1e-4f) << what;
}

SceneObject Host(glm::vec3 pos, float yaw = 0.0f, float scale = 1.0f, bool mirrorX = false, bool mirrorZ = false)
{
    SceneObject h;
    h.position = pos;
    h.yawDeg = yaw;
    h.scale = scale;
    h.mirrorX = mirrorX;
    h.mirrorZ = mirrorZ;
    return h;
}

TEST(HostFollow, PlacementFromTheHostMatrix)
{
    // Makes (r, r, 0) a unit vector, so the mirrored cases can expect the same length back with
    // just one sign changed.
    const float r = 1.0f / std::sqrt(2.0f);
    struct Case {
        const char* name;
        SceneObject host;
        glm::vec3 localPos, localNormal, worldPos, worldNormal;
    };
    const Case cases[] = {
        {"moved", Host({10, 0, 5}), {1, 2, 3}, {0, 0, 1}, {11, 2, 8}, {0, 0, 1}},
        // Yaw 90 degrees turns local +x into world -z.
        {"turned", Host({0, 0, 0}, 90), {1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, -1}},
        {"scaled", Host({0, 0, 0}, 0, 2), {1, 2, 3}, {0, 3, 0}, {2, 4, 6}, {0, 1, 0}},
        {"moved, turned, scaled", Host({5, 0, 0}, 90, 2), {1, 0, 0}, {0, 1, 0}, {5, 0, -2}, {0, 1, 0}},
        {"mirrored in x", Host({0, 0, 0}, 0, 1, true), {1, 0, 0}, {r, r, 0}, {-1, 0, 0}, {-r, r, 0}},
        {"mirrored in z", Host({0, 0, 0}, 0, 1, false, true), {0, 0, 2}, {0, r, r}, {0, 0, -2}, {0, r, -r}},
        {"zero normal", Host({1, 1, 1}), {0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {0, 1, 0}},
        {"normal too short", Host({0, 0, 0}), {0, 0, 0}, {1e-7f, 0, 0}, {0, 0, 0}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        // The normal comes back at unit length whatever the host's scale or its own length: (0, 3,
        // 0) on a host scaled by 2 gives (0, 1, 0). One too short to normalise, such as 1e-7,
        // becomes +y instead of a division by almost zero.
        const SurfacePoint p = PlaceOnHost(c.host.GetModelMatrix(), c.localPos, c.localNormal);
        ExpectVec(p.worldPos, c.worldPos, std::string(c.name) + " point");
        ExpectVec(p.worldNormal, c.worldNormal, std::string(c.name) + " normal");
    }
}

TEST(HostFollow, ARepeatedIndexFindsEachFeatureOnceAndOthersAreLeftOut)
{
    std::vector<VentFeature> vents(4);
    vents[0].parentIndex = 1;
    vents[1].parentIndex = -1;
    vents[2].parentIndex = 1;
    vents[3].parentIndex = 0;
    std::vector<GateFeature> gates(2);
    gates[0].parentIndex = 1;
    gates[1].parentIndex = 7;
    std::vector<SceneInsert> inserts(1);
    inserts[0].parentIndex = 1;
    // Index 1 is asked for twice, yet vents 0 and 2 are listed once each and in ascending order.
    // Vent 1 stays out although -1 is in the list, because -1 means no parent. Gate 1 is found
    // under 7, since the lookup compares indices and has no object list to check them against.
    const AttachedFeatures a = FindAttached({1, 1, 7, -1}, vents, gates, inserts);
    EXPECT_EQ(a.vents, (std::vector<size_t>{0, 2}));
    EXPECT_EQ(a.gates, (std::vector<size_t>{0, 1}));
    EXPECT_EQ(a.inserts, (std::vector<size_t>{0}));
    EXPECT_TRUE(FindAttached({}, vents, gates, inserts).Empty());
}

TEST(HostFollow, AFeatureWithoutAHostIsLeftExactlyAsItWas)
{
    const std::vector<SceneObject> objects{Host({10, 0, 0})};
    // With one object in the list, 1 is the first index past the end and 5 lies well beyond it;
    // both must be refused just like -1.
    for (int32_t parent : {-1, 1, 5}) {
        VentFeature vent;
        vent.parentIndex = parent;
        vent.point.worldPos = {3, 3, 3};
        vent.path.start = {4, 4, 4};
        vent.mesh.vao = 17;
        // Taken after the values are set, so a write made before the function returns false shows
        // up in the comparison.
        const VentFeature before = vent;
        EXPECT_FALSE(ReseatVentOnHost(vent, objects, kSquare, nullptr));
        EXPECT_EQ(vent, before) << parent;
        GateFeature gate;
        gate.parentIndex = parent;
        gate.point.worldPos = {3, 3, 3};
        const GateFeature gateBefore = gate;
        EXPECT_FALSE(ReseatGateOnHost(gate, objects));
        EXPECT_EQ(gate, gateBefore) << parent;
    }
}

TEST(HostFollow, AStraightVentGetsANewPathFromItsNewPoint)
{
    const std::vector<SceneObject> objects{Host({20, 0, 10})};
    VentFeature vent;
    vent.parentIndex = 0;
    vent.localPos = {5, 0, 0};
    vent.path.overrunStart = 0.3f;
    vent.path.overrunEnd = 0.4f;
    ASSERT_TRUE(ReseatVentOnHost(vent, objects, kSquare, nullptr));
    ExpectVec(vent.point.worldPos, {25, 0, 10}, "point");
    ExpectVec(vent.path.start, {25, 0, 10}, "start");
    // From (25, 0, 10) the edge x = 50 is 25 away and the edge z = 50 is 40 away, so the path runs
    // straight along +x.
    ExpectVec(vent.path.end, {50, 0, 10}, "nearest outline point");
    EXPECT_EQ(vent.path.overrunStart, 0.3f) << "kept without a vent card";
    EXPECT_EQ(vent.path.overrunEnd, 0.4f);
    ASSERT_TRUE(vent.crossSection.valid);
    // Default sizes: width 2 across (z), length 5 upright.
    ExpectVec(vent.crossSection.corners[0], {25, -2.5f, 9}, "corner 0");
}

TEST(HostFollow, AComplexVentKeepsItsShapeAndEndsOnTheOutline)
{
    const std::vector<SceneObject> objects{Host({0, 0, 0})};
    VentFeature vent;
    vent.parentIndex = 0;
    // The height of 4 does not reach the path: its nodes stay at y = 0 under the seated point.
    vent.localPos = {10, 4, 10};
    vent.path.kind = FeedPathKind::Complex;
    vent.path.valid = true;
    vent.path.nodes.resize(3);
    vent.path.nodes[0].pos = {0, 0, 0};
    vent.path.nodes[1].pos = {0, 0, 10};
    vent.path.nodes[2].pos = {40, 0, 10};
    // The vent card's sizes win over the path's own overruns.
    VentSettings card;
    card.width = 6.0f;
    card.length = 3.0f;
    card.overrunStart = 1.5f;
    card.overrunEnd = 2.5f;
    ASSERT_TRUE(ReseatVentOnHost(vent, objects, kSquare, &card));
    ExpectVec(vent.path.nodes[0].pos, {10, 0, 10}, "first node under the point");
    ExpectVec(vent.path.nodes[1].pos, {10, 0, 20}, "shape kept");
    // Translated last node (50, 0, 20) is on the outline already.
    ExpectVec(vent.path.nodes[2].pos, {50, 0, 20}, "last node on the outline");
    ExpectVec(vent.path.start, {10, 0, 10}, "start");
    ExpectVec(vent.path.end, {50, 0, 20}, "end");
    EXPECT_EQ(vent.path.overrunStart, 1.5f);
    EXPECT_EQ(vent.path.overrunEnd, 2.5f);
    ASSERT_TRUE(vent.crossSection.valid);
    // First segment along +z: across x by 3, upright 1.5.
    ExpectVec(vent.crossSection.corners[0], {13, -1.5f, 10}, "corner 0");

    // A last node that the translation carries outside is pulled back onto the outline.
    vent.localPos = {30, 0, 0};
    // This reseat starts from the nodes the first one left. The first node moves from (10, 0, 10)
    // to (30, 0, 0), an offset of (20, 0, -10), which would carry the last node to (70, 0, 10),
    // outside the square.
    ASSERT_TRUE(ReseatVentOnHost(vent, objects, kSquare, &card));
    ExpectVec(vent.path.nodes[2].pos, {50, 0, 10}, "pulled onto the outline");
    ExpectVec(vent.path.nodes[1].pos, {30, 0, 10}, "shape kept");
}

TEST(HostFollow, ASmoothComplexVentGetsNewTangents)
{
    const std::vector<SceneObject> objects{Host({0, 0, 0})};
    VentFeature vent;
    vent.parentIndex = 0;
    vent.path.kind = FeedPathKind::Complex;
    vent.path.smooth = true;
    vent.path.nodes.resize(2);
    vent.path.nodes[0].pos = {0, 0, 0};
    vent.path.nodes[1].pos = {20, 0, 0};
    // Deliberately across the path, so the tangent expected below can only come from a
    // recomputation.
    vent.path.nodes[0].dir = {0, 0, 1};
    ASSERT_TRUE(ReseatVentOnHost(vent, objects, kSquare, nullptr));
    // The last node always goes to the outline point nearest to it.
    ExpectVec(vent.path.nodes[1].pos, {50, 0, 0}, "last node");
    ExpectVec(vent.path.nodes[0].dir, {1, 0, 0}, "tangent along the new chord");
}

TEST(HostFollow, ReseatSizesComeFromTheCardOrFromThePath)
{
    VentFeature vent;
    vent.path.overrunStart = 0.1f;
    vent.path.overrunEnd = 0.2f;
    const VentSettings own = ReseatSizes(vent, nullptr);
    EXPECT_EQ(own.width, 2.0f);
    EXPECT_EQ(own.length, 5.0f);
    EXPECT_EQ(own.overrunStart, 0.1f);
    EXPECT_EQ(own.overrunEnd, 0.2f);
    // Filled by position, so the test depends on the member order of VentSettings: width is the
    // second value and overrunEnd the fourth. Reordering the members would change what the card
    // means here.
    VentSettings card{8, 7, 9, 10};
    const VentSettings fromCard = ReseatSizes(vent, &card);
    EXPECT_EQ(fromCard.width, 7.0f);
    EXPECT_EQ(fromCard.overrunEnd, 10.0f);
}

} // namespace
