/*
 * Checks the edits made directly on the scene's lists: dragging the selected parts in the
 * horizontal plane, deleting parts with everything attached to them, and copying parts to the
 * clipboard and back. A drag turns mouse pixels into a move scaled by the camera distance and adds
 * it to the selected parts, with an anchor carried from step to step for snapping. Deleting
 * renumbers the hosts of the features that remain. Selections are lists of indices that may hold
 * repeats or values out of range, and the tests feed in both.
 */
#include "scene/SceneEditing.h"

#include <gtest/gtest.h>

#include "PickFixtures.h"

namespace {

// Yaw is fixed at 0 so that screen right is world z and forward is world x; each expected delta
// then has a single non-zero component. A negative pitch puts the eye above the plane.
Camera LookingAlongX(float pitchDeg, float distance)
{
    Camera cam;
    cam.yawDeg = 0; // forward (cos p, sin p, 0): right is +z
    cam.pitchDeg = pitchDeg;
    cam.distance = distance;
    return cam;
}

TEST(SelectDrag, DeltaAlongScreenRightAndHorizontalForward)
{
    // k = 0.0015 * distance = 1 mm per pixel.
    const Camera above = LookingAlongX(-35, 1000.0f / 1.5f);
    EXPECT_VEC3_NEAR(SelectDragDelta(above, 10, 0), 0, 0, 10, 1e-4f);
    // Up the screen: away from the viewer.
    EXPECT_VEC3_NEAR(SelectDragDelta(above, 0, -10), 10, 0, 0, 1e-4f);
    // With the eye below the plane, the same mouse motion must reverse along x, so the sign
    // depends on which side the camera is on.
    const Camera below = LookingAlongX(35, 1000.0f / 1.5f);
    ASSERT_LT(below.GetPosition().y, 0.0f);
    // Eye below the plane: toward the viewer.
    EXPECT_VEC3_NEAR(SelectDragDelta(below, 0, -10), -10, 0, 0, 1e-4f);
}

TEST(SelectDrag, MovesEverySelectedPartAndSnapsWithTheUnsnappedAnchor)
{
    const Camera cam = LookingAlongX(-35, 1000.0f / 1.5f);
    GridSettings grid; // 10 mm
    std::vector<SceneObject> parts(3);
    parts[0].position = {0, 1, 0};
    parts[1].position = {10, 3, 0};
    parts[2].position = {50, 0, 50};
    // Index 7 is past the three parts and must be skipped; part 2 is not selected and must stay
    // put.
    const std::vector<int32_t> selection{0, 1, 7};
    bool dragged = false;
    // A senseless start value: it must not leak into the result of a new drag.
    glm::vec3 anchor(99.0f);
    SelectDragStep(parts, selection, cam, 4, 0, false, grid, dragged, anchor);
    EXPECT_TRUE(dragged);
    EXPECT_VEC3_NEAR(parts[0].position, 0, 1, 4, 1e-4f);
    EXPECT_VEC3_NEAR(parts[1].position, 10, 3, 4, 1e-4f);
    EXPECT_VEC3_NEAR(parts[2].position, 50, 0, 50, 0);

    // Snapping: centroid (6, 2, 0); the anchor at z 2, 4, 6, 8 snaps to 0, 0, 10, 10.
    parts[0].position = {0, 1, 0};
    parts[1].position = {12, 3, 0};
    // Clearing the flag starts a new drag, so the next step takes the anchor afresh from the
    // centroid, here z 0. Four steps of 2 then bring it to 8, whatever it held before.
    dragged = false;
    // The anchor moves by the raw mouse delta and only the parts are snapped to it. If each step
    // began from the snapped centroid instead, 0 + 2 would round back to 0 every time and a slow
    // drag would never leave its grid line.
    const float expectZ[] = {0, 0, 10, 10};
    for (float z : expectZ) {
        SelectDragStep(parts, selection, cam, 2, 0, true, grid, dragged, anchor);
        const glm::vec3 c = SelectionCentroid(parts, selection);
        EXPECT_NEAR(c.x, 10.0f, 1e-4f) << "x snapped from 6";
        EXPECT_NEAR(c.z, z, 1e-4f);
        // Height takes no part in the snapping: y stays 2, although the 10 mm grid would make it
        // 0.
        EXPECT_NEAR(c.y, 2.0f, 1e-6f);
    }
    EXPECT_NEAR(anchor.z, 8.0f, 1e-4f) << "the anchor kept the hand's motion";
}

TEST(SelectionCentroid, ValidIndicesOnly)
{
    std::vector<SceneObject> parts(2);
    parts[0].position = {2, 4, 6};
    parts[1].position = {4, 0, 0};
    // Divides by the two valid entries and not by the four listed: x (2 + 4) / 2 = 3, y (4 + 0) /
    // 2 = 2, z (6 + 0) / 2 = 3.
    EXPECT_VEC3_NEAR(SelectionCentroid(parts, {0, 1, -1, 5}), 3, 2, 3, 1e-6f);
    // With no valid index the result is the origin, not a division by zero.
    EXPECT_VEC3_NEAR(SelectionCentroid(parts, {9}), 0, 0, 0, 0);
}

// Four parts with features spread so that index mistakes show: vents sit on parts 0, 1, 2, 3,
// gates in reverse on 3, 2, 1, 0, and inserts 10 to 13 on 0, 1, 2, 1. Part 1 thus carries two
// inserts and part 3 none.
struct DeleteScene {
    std::vector<SceneObject> parts{4};
    std::vector<VentFeature> vents;
    std::vector<GateFeature> gates;
    std::vector<SceneInsert> inserts;
    DeleteScene()
    {
        for (int i = 0; i < 4; ++i) {
            parts[i].name = "part" + std::to_string(i);
            vents.emplace_back();
            vents.back().parentIndex = i;
            // Marks each vent with its first host, so it can be recognised after the hosts are
            // renumbered.
            vents.back().point.worldPos.x = static_cast<float>(i);
            gates.emplace_back();
            gates.back().parentIndex = 3 - i;
            inserts.emplace_back();
            inserts.back().parentIndex = i % 2 == 0 ? i : 1;
            inserts.back().id = 10 + i;
        }
    }
};

TEST(DeleteBodies, AttachedFeaturesGoAndLaterHostsAreRenumbered)
{
    DeleteScene s;
    std::vector<std::string> releasedBodies;
    int releasedVents = 0, releasedGates = 0;
    std::vector<int32_t> releasedInserts;
    // The callbacks get each item while it is still intact, which lets them read its id or name
    // and free what it holds before it leaves the list.
    DeleteReleasers rel;
    rel.vent = [&](VentFeature&) { ++releasedVents; };
    rel.gate = [&](GateFeature&) { ++releasedGates; };
    rel.insert = [&](SceneInsert& i) { releasedInserts.push_back(i.id); };
    rel.body = [&](SceneObject& b) { releasedBodies.push_back(b.name); };
    // Part 1 listed twice and an invalid index: each real part goes once.
    const DeletedBodies d = DeleteBodies(s.parts, s.vents, s.gates, s.inserts, {1, 3, 1, 8}, rel);
    EXPECT_EQ(d.bodies, 2);
    EXPECT_EQ(d.vents, 2);
    EXPECT_EQ(d.gates, 2);
    EXPECT_EQ(d.inserts, 2); // ids 11 and 13 sit on part 1
    ASSERT_EQ(s.parts.size(), 2u);
    EXPECT_EQ(s.parts[0].name, "part0");
    EXPECT_EQ(s.parts[1].name, "part2");
    // Parts go from the highest index down, so removing one doesn't shift those still to be
    // removed. The inserts are likewise released from the back, 13 before 11.
    EXPECT_EQ(releasedBodies, (std::vector<std::string>{"part3", "part1"}));
    EXPECT_EQ(releasedVents, 2);
    EXPECT_EQ(releasedGates, 2);
    EXPECT_EQ(releasedInserts, (std::vector<int32_t>{13, 11}));
    ASSERT_EQ(s.vents.size(), 2u);
    EXPECT_EQ(s.vents[0].parentIndex, 0);
    // Old part 2 is now part 1, because one deleted part lay before it; part 3 lay after it and
    // doesn't count.
    EXPECT_EQ(s.vents[1].parentIndex, 1);
    EXPECT_EQ(s.vents[1].point.worldPos.x, 2.0f) << "the vent of old part 2 follows it";
    ASSERT_EQ(s.gates.size(), 2u);
    EXPECT_EQ(s.gates[0].parentIndex, 1); // was on part 2
    EXPECT_EQ(s.gates[1].parentIndex, 0);
    ASSERT_EQ(s.inserts.size(), 2u);
    EXPECT_EQ(s.inserts[0].id, 10);
    EXPECT_EQ(s.inserts[0].parentIndex, 0);
    EXPECT_EQ(s.inserts[1].id, 12);
    EXPECT_EQ(s.inserts[1].parentIndex, 1);
}

TEST(DeleteBodies, TheEditedIndexIsDroppedWhenItsListChanged)
{
    // The counts run bodies, vents, gates, inserts. The edited index is 2 in each case and is
    // dropped only if the list it points into lost entries; runners and ejectors aren't deleted
    // with a body, so their modes keep it.
    DeletedBodies ventsGone{1, 2, 0, 0};
    DeletedBodies gatesGone{1, 0, 1, 0};
    DeletedBodies nothingAttached{1, 0, 0, 0};
    struct Case {
        ToolMode mode;
        DeletedBodies d;
        int32_t expect;
    } cases[] = {
        {ToolMode::EditVentPath, ventsGone, -1},
        {ToolMode::EditVentPath, gatesGone, 2},
        {ToolMode::EditVentPath, nothingAttached, 2},
        {ToolMode::EditSubRunnerPath, gatesGone, -1},
        {ToolMode::EditSubRunnerPath, ventsGone, 2},
        {ToolMode::EditRunnerPath, ventsGone, 2},
        {ToolMode::EditEjector, gatesGone, 2},
    };
    for (const Case& k : cases)
        EXPECT_EQ(EditedIndexAfterDelete(k.mode, 2, k.d), k.expect) << static_cast<int>(k.mode);
}

TEST(Clipboard, CopiesMeshSourceAndOrientationButNoPosition)
{
    std::vector<SceneObject> parts(3);
    for (int i = 0; i < 3; ++i) {
        // Each box has a different size, so a mesh taken from the wrong part would not compare
        // equal.
        parts[i] = BoxPart({0, 0, 0}, {1.0f + i, 1, 1});
        parts[i].name = "p" + std::to_string(i);
        parts[i].position = {5, 6, 7};
        parts[i].id = 40 + i;
        parts[i].yawDeg = 10.0f * i;
        parts[i].scale = 2;
        parts[i].mirrorZ = true;
        parts[i].kind = 1;
    }
    const std::vector<ClipboardBody> clip = CopyBodies(parts, {2, 0, 17});
    // The selection {2, 0, 17} yields p0 then p2: the clipboard follows scene order, not the order
    // of selection, and skips the stray index.
    ASSERT_EQ(clip.size(), 2u);
    EXPECT_EQ(clip[0].name, "p0");
    EXPECT_EQ(clip[1].name, "p2");
    const SceneObject pasted = BodyFromClipboard(clip[1]);
    EXPECT_EQ(pasted.positions, parts[2].positions);
    EXPECT_EQ(pasted.indices, parts[2].indices);
    // Position and id stay at their defaults: an id copied from the source would give two bodies
    // the same identity.
    EXPECT_EQ(pasted.position, glm::vec3(0.0f));
    EXPECT_EQ(pasted.id, 0u);
    EXPECT_EQ(pasted.yawDeg, 20.0f);
    EXPECT_EQ(pasted.scale, 2.0f);
    EXPECT_TRUE(pasted.mirrorZ);
    EXPECT_EQ(pasted.kind, 1);
    EXPECT_TRUE(CopyBodies(parts, {}).empty());
}

} // namespace
