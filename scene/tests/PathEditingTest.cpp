// Picking and editing path nodes and handles, the node-move rules of each path kind,
// the vent path update and the floating toolbar placement.
#include "scene/PathEditing.h"

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "PickFixtures.h"
#include "Vec3Near.h"
#include "scene/ToolbarPlacement.h"

namespace {

// Outline in plan: the second component of each vec2 holds world z, not height. Its edges lie at x
// = ±50 and z = ±50, which the nearest-edge and inside checks below rely on.
const std::vector<glm::vec2> kSquare = {{-50, -50}, {50, -50}, {50, 50}, {-50, 50}};
// Straight down through the origin: a point's distance to it is its plan distance.
const Ray kDown{{0, 100, 0}, {0, -1, 0}};

// Builds a Complex path whose start, end and valid flag agree with its node list. The list must
// not be empty, because front() and back() are undefined on an empty vector; a single node gives
// valid = false. Handles are left at their defaults, so tests that need them set them directly or
// run UpdateTangents.
FeedPath Nodes(std::initializer_list<glm::vec3> points, bool smooth = false)
{
    FeedPath path;
    path.kind = FeedPathKind::Complex;
    path.smooth = smooth;
    for (const glm::vec3& p : points) {
        FeedPathNode n;
        n.pos = p;
        path.nodes.push_back(n);
    }
    path.start = path.nodes.front().pos;
    path.end = path.nodes.back().pos;
    path.valid = path.nodes.size() > 1;
    return path;
}

// Sets both flags together with the position. Tests that need a sprue without a parting point pass
// a plain SprueFeature{} instead.
SprueFeature SprueAt(const glm::vec3& parting)
{
    SprueFeature s;
    s.hasPoint = true;
    s.hasPartingPoint = true;
    s.partingPos = parting;
    return s;
}

} // namespace

// ---- Picks ----

TEST(PickPathNode, Within2Point4TiesToTheLowerIndex)
{
    struct Case {
        const char* name;
        FeedPath path;
        int32_t expected;
    };
    FeedPath straight = Nodes({{1, 0, 0}, {30, 0, 0}});
    straight.kind = FeedPathKind::Straight;
    // The limit is exclusive: 2.39 hits and 2.4 misses. In "tie" the two nodes at distance 1 both
    // lose to the nearer node 3 at 0.5; without that node, as in "equal distances", the lower
    // index 1 wins.
    const Case cases[] = {
        {"inside", Nodes({{30, 0, 0}, {2.39f, 0, 0}}), 1},
        {"at 2.4", Nodes({{2.4f, 0, 0}, {30, 0, 0}}), -1},
        {"tie", Nodes({{20, 0, 0}, {0, 0, 1}, {1, 0, 0}, {0, 0, 0.5f}}), 3},
        {"equal distances", Nodes({{20, 0, 0}, {0, 0, 1}, {1, 0, 0}}), 1},
        {"straight paths have no nodes to pick", straight, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(PickPathNode(c.path, kDown), c.expected) << c.name;
}

TEST(PickPathHandle, TheFloatThresholdAndWhichTipsEachNodeOffers)
{
    EXPECT_EQ(kHandlePickDistance, 1.3f * 1.5f);
    EXPECT_LT(kHandlePickDistance, 1.95f) << "one float step below 1.95";
    // The largest offset whose measured distance still lies below the threshold.
    float justInside = kHandlePickDistance;
    while (glm::length(glm::vec3(justInside, 0, 0)) >= kHandlePickDistance) justInside = std::nextafter(justInside, 0.0f);
    // Guards the search above: had it walked far from the limit, the "just inside" case would no
    // longer test the edge.
    ASSERT_GT(justInside, 1.9499f);
    struct Case {
        const char* name;
        int32_t node;
        bool out;
        float dist;
        int32_t expected;
        bool expectedOut;
    };
    const Case cases[] = {
        {"node 0 out tip just inside", 0, true, justInside, 0, true},
        {"at the threshold", 0, true, kHandlePickDistance, -1, false},
        {"at 1.95", 0, true, 1.95f, -1, false},
        {"node 0 has no in tip", 0, false, 0.5f, -1, false},
        {"middle in tip", 1, false, 1.0f, 1, false},
        {"middle out tip", 1, true, 1.0f, 1, true},
        {"last node has no out tip", 2, true, 0.5f, -1, false},
        {"last node in tip", 2, false, 0.5f, 2, false},
    };
    for (const Case& c : cases) {
        // Nodes far from the ray on x = 0 (so the tip's x is exact); one tip brought to
        // `dist` from it.
        FeedPath path = Nodes({{0, 0, -40}, {0, 0, 40}, {0, 0, 80}}, true);
        // Handles are stored as offsets from their node, so subtracting n.pos puts the tip at
        // (dist, 0, 0). For node 0 at z = -40 the handle becomes (dist, 0, 40).
        FeedPathNode& n = path.nodes[c.node];
        (c.out ? n.handleOut : n.handleIn) = glm::vec3(c.dist, 0, 0) - n.pos;
        // Starts as the opposite of the expected value, so the check below passes only if the pick
        // writes it. That includes a miss, which must set it to false.
        bool isOut = !c.expectedOut;
        EXPECT_EQ(PickPathHandle(path, kDown, isOut), c.expected) << c.name;
        EXPECT_EQ(isOut, c.expectedOut) << c.name;
    }
}

TEST(PickPathHandle, TiesGoToTheEarlierNodeAndItsInTip)
{
    // Three tips lie exactly 1 from the ray: both of node 1 and the in tip of node 2. The flag
    // starts as true, so reading false afterwards shows that the in tip was chosen.
    FeedPath path = Nodes({{-40, 0, 0}, {0, 0, 40}, {40, 0, 0}}, true);
    path.nodes[1].handleIn = glm::vec3(1, 0, 0) - path.nodes[1].pos;
    path.nodes[1].handleOut = glm::vec3(0, 0, 1) - path.nodes[1].pos;
    path.nodes[2].handleIn = glm::vec3(-1, 0, 0) - path.nodes[2].pos;
    bool isOut = true;
    EXPECT_EQ(PickPathHandle(path, kDown, isOut), 1);
    EXPECT_FALSE(isOut);
    path.smooth = false;
    EXPECT_EQ(PickPathHandle(path, kDown, isOut), -1) << "no handles without smoothing";
}

TEST(PickPathPoint, ClosestPointOrNinePointsWithin12Pixels)
{
    Camera cam;
    cam.target = {0, 0, 0};
    cam.distance = 100;
    cam.yawDeg = 90;
    cam.pitchDeg = -60;
    const int w = 400, h = 300;
    const ScreenProjection view = MakeScreenProjection(cam, w, h);
    FeedPath seg;
    seg.start = {-20, 0, 0};
    seg.end = {20, 0, 0};
    seg.valid = true;
    glm::vec2 a, b, m;
    ASSERT_TRUE(view.Project(seg.start, a));
    ASSERT_TRUE(view.Project(seg.end, b));
    ASSERT_TRUE(view.Project({3.3f, 0, 0}, m));
    // Unit vectors on the screen, along the projected segment and at right angles to it. Offsets
    // along the second one change the pixel distance to the segment without sliding the mouse
    // along it.
    const glm::vec2 along = glm::normalize(b - a), across(-along.y, along.x);
    // Picks with the mouse offPixels beside the projection of x = 3.3. Rounding to whole pixels
    // moves the mouse by at most about 0.71, so 10.5 stays below the 12 pixel limit and 13 stays
    // above it.
    auto pick = [&](float offPixels, PathPointProbe probe, glm::vec3& hit, int32_t& f) {
        const glm::vec2 mouse = m + offPixels * across;
        const int mx = static_cast<int>(std::lround(mouse.x)), my = static_cast<int>(std::lround(mouse.y));
        Camera c = cam;
        const Ray ray = ScreenToRay(c, w, h, mx, my);
        // The same segment, refused through its flag alone. It comes first in the list, so a
        // returned index of 1 shows that invalid paths are skipped yet still counted in the
        // numbering.
        FeedPath invalid = seg;
        invalid.valid = false;
        return PickPathPoint({&invalid, &seg, &seg}, probe, ray, view, mx, my, hit, f);
    };
    glm::vec3 hit;
    // A value no pick can return here, so each check of f proves that it was written; a miss has
    // to set it to -1.
    int32_t f = 7;
    ASSERT_TRUE(pick(6, PathPointProbe::ClosestToRay, hit, f));
    EXPECT_EQ(f, 1) << "invalid path skipped, the first of two equal paths";
    EXPECT_NEAR(hit.y, 0.0f, 1e-4f);
    EXPECT_NEAR(hit.z, 0.0f, 1e-4f);
    EXPECT_NEAR(hit.x, 3.3f, 0.5f) << "the segment point under the mouse";
    // Nine points over 40 mm include both ends, giving -20, -15, ... 20. The mouse is near x =
    // 3.3, which is 1.7 from the point at 5 and 3.3 from the one at 0, so 5 wins.
    ASSERT_TRUE(pick(6, PathPointProbe::NinePerSegment, hit, f));
    EXPECT_V3(hit, 5, 0, 0, 1e-5f) << "nine points at 5 mm spacing";
    EXPECT_FALSE(pick(13, PathPointProbe::ClosestToRay, hit, f));
    EXPECT_EQ(f, -1);
    EXPECT_TRUE(pick(10.5f, PathPointProbe::ClosestToRay, hit, f));
}

// ---- Node list edits ----

TEST(InsertPathNode, IntoTheSegmentNearestInPlanAtHeightZero)
{
    struct Case {
        const char* name;
        glm::vec3 p;
        size_t index;
    };
    // Distances are taken in x and z. (9, 6) is 1 from the second segment and 6 from the first, so
    // the new node becomes index 2. (10, 30) is 20 from the clamped end of the second segment and
    // 30 from the first; it still goes in before the last node, so the path's end stays where it
    // was.
    const Case cases[] = {
        {"second segment", {9, 7, 6}, 2},
        {"first segment", {4, -3, 1}, 1},
        {"beyond the end clamps to the last segment", {10, 0, 30}, 2},
    };
    for (const Case& c : cases) {
        FeedPath path = Nodes({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}});
        ASSERT_TRUE(InsertPathNode(path, c.p)) << c.name;
        ASSERT_EQ(path.nodes.size(), 4u);
        EXPECT_V3(path.nodes[c.index].pos, c.p.x, 0, c.p.z, 0.0f) << c.name;
        // A new node starts linked and with no handle length, so it carries no shape of its own
        // until tangents are computed.
        EXPECT_EQ(path.nodes[c.index].handlesLinked, true);
        EXPECT_EQ(path.nodes[c.index].handleLen, 0.0f);
    }
    // Insertion splits a segment, so a path with one node is refused, and so is a default path
    // that has not been converted to nodes.
    FeedPath one = Nodes({{0, 0, 0}});
    EXPECT_FALSE(InsertPathNode(one, {1, 0, 1}));
    FeedPath straight;
    EXPECT_FALSE(InsertPathNode(straight, {1, 0, 1}));
}

TEST(DeletePathNode, InteriorNodesOnly)
{
    // With four nodes the interior indices are 1 and 2. The list covers both end nodes and the
    // first index out of range on each side; a refusal must leave the node count unchanged.
    for (int32_t i : {-1, 0, 3, 4}) {
        FeedPath path = Nodes({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}});
        EXPECT_FALSE(DeletePathNode(path, i)) << i;
        EXPECT_EQ(path.nodes.size(), 4u);
    }
    FeedPath path = Nodes({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}});
    ASSERT_TRUE(DeletePathNode(path, 2));
    ASSERT_EQ(path.nodes.size(), 3u);
    // The former node 3 has moved down to index 2, so indices held from before a deletion no
    // longer match.
    EXPECT_V3(path.nodes[2].pos, 30, 0, 0, 0.0f);
    // The copy still has three nodes and index 1 is interior, so the refusal can come only from
    // the kind.
    FeedPath straight = path;
    straight.kind = FeedPathKind::Straight;
    EXPECT_FALSE(DeletePathNode(straight, 1));
}

TEST(ConvertPathToNodes, RunnerFromThePartingPointOrItsOwnPoint)
{
    RunnerFeature r;
    r.point = {30, 2, -4};
    r.path.smooth = true;
    // Both ends are dropped to height 0: the parting point from y = 1 and the runner point from y
    // = 2. Smoothing is switched off as well, although it was on before the conversion.
    ASSERT_TRUE(ConvertRunnerPathToNodes(r, SprueAt({5, 1, 5})));
    ASSERT_EQ(r.path.nodes.size(), 2u);
    EXPECT_EQ(r.path.kind, FeedPathKind::Complex);
    EXPECT_FALSE(r.path.smooth);
    EXPECT_TRUE(r.path.valid);
    EXPECT_V3(r.path.nodes[0].pos, 5, 0, 5, 0.0f);
    EXPECT_V3(r.path.nodes[1].pos, 30, 0, -4, 0.0f);
    EXPECT_V3(r.path.start, 5, 0, 5, 0.0f);
    EXPECT_V3(r.path.end, 30, 0, -4, 0.0f);
    // A second conversion must be refused, since it would replace nodes that may have been edited
    // by hand. The different sprue position makes no difference.
    EXPECT_FALSE(ConvertRunnerPathToNodes(r, SprueAt({0, 0, 0}))) << "already nodes";

    RunnerFeature alone;
    alone.point = {30, 2, -4};
    // Without a parting point the runner's own point serves as the start too, so the two nodes
    // coincide and the path has no length.
    ASSERT_TRUE(ConvertRunnerPathToNodes(alone, SprueFeature{}));
    EXPECT_V3(alone.path.nodes[0].pos, 30, 0, -4, 0.0f);
    EXPECT_V3(alone.path.nodes[1].pos, 30, 0, -4, 0.0f);
}

TEST(ConvertPathToNodes, SubRunnerFromTheGateKeepingItsHeight)
{
    GateFeature g;
    g.point.worldPos = {10, 2, 3};
    g.hasPath = true;
    g.pathEnd = {20, 0.5f, 0};
    // Unlike a runner, the start keeps the gate's height of 2; only the end is lowered, here from
    // 0.5 to 0.
    ASSERT_TRUE(ConvertSubRunnerPathToNodes(g));
    EXPECT_V3(g.subPath.nodes[0].pos, 10, 2, 3, 0.0f);
    EXPECT_V3(g.subPath.nodes[1].pos, 20, 0, 0, 0.0f);
    EXPECT_TRUE(g.subPath.valid);
    GateFeature bare;
    bare.point.worldPos = {10, 2, 3};
    // With no path end set, the second node is the gate's own plan position at height 0, which
    // leaves a vertical drop from y = 2.
    ASSERT_TRUE(ConvertSubRunnerPathToNodes(bare));
    EXPECT_V3(bare.subPath.nodes[1].pos, 10, 0, 3, 0.0f);
}

TEST(ConvertPathToNodes, VentRebuildsAnInvalidPathKeepingItsOverruns)
{
    VentFeature v;
    v.point.worldPos = {20, 0, 10};
    v.path.overrunStart = 0.3f;
    v.path.overrunEnd = 0.7f;
    // The vent has no valid path yet, so one is built to the nearest outline point. From (20, 10)
    // the edge x = 50 is 30 away and z = 50 is 40 away, hence (50, 0, 10). The overruns must
    // survive although the rest of the path is new.
    ASSERT_TRUE(ConvertVentPathToNodes(v, kSquare));
    ASSERT_EQ(v.path.nodes.size(), 2u);
    EXPECT_EQ(v.path.kind, FeedPathKind::Complex);
    EXPECT_V3(v.path.nodes[1].pos, 50, 0, 10, 1e-5f);
    EXPECT_EQ(v.path.overrunStart, 0.3f);
    EXPECT_EQ(v.path.overrunEnd, 0.7f);

    VentFeature onOutline;
    // The vent already lies on the edge x = 50, so its path has no length in plan. The conversion
    // must still succeed, with two coincident nodes.
    onOutline.point.worldPos = {50, 3, 0};
    onOutline.path = NearestOutlinePath(kSquare, onOutline.point.worldPos);
    ASSERT_EQ(onOutline.path.kind, FeedPathKind::Straight);
    ASSERT_TRUE(ConvertVentPathToNodes(onOutline, kSquare));
    EXPECT_V3(onOutline.path.nodes[0].pos, 50, 0, 0, 0.0f) << "start lowered to the plane";
    EXPECT_V3(onOutline.path.nodes[1].pos, 50, 0, 0, 0.0f);
}

// ---- Handles ----

TEST(MovePathHandle, LinkedPartnerMirroredAltBreaksForGoodLengthKept)
{
    FeedPath path = Nodes({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}}, true);
    // Fills in the automatic handles and handleLen, so it has to run before the length is read
    // below.
    path.UpdateTangents();
    const float len = path.nodes[1].handleLen;
    // The new handle is the ground point minus the node with height dropped: (13, 5, 4) - (10, 0,
    // 0) gives (3, 0, 4). The linked partner takes the negated vector. The handle is now 5 long,
    // but handleLen keeps its automatic value and so does not describe a manual handle.
    ASSERT_TRUE(MovePathHandle(path, 1, true, {13, 5, 4}, false));
    EXPECT_V3(path.nodes[1].handleOut, 3, 0, 4, 1e-6f) << "flat, from the node to the ground point";
    EXPECT_V3(path.nodes[1].handleIn, -3, 0, -4, 1e-6f);
    EXPECT_TRUE(path.nodes[1].handlesManual);
    EXPECT_EQ(path.nodes[1].handleLen, len);
    path.UpdateTangents();
    EXPECT_V3(path.nodes[1].handleOut, 3, 0, 4, 1e-6f) << "manual nodes keep their handles";

    // The last argument is the Alt state. It clears handlesLinked, and the next move without Alt
    // must not restore the link, or it would overwrite the in handle with (-2, 0, 0).
    ASSERT_TRUE(MovePathHandle(path, 1, false, {8, 0, 1}, true));
    EXPECT_V3(path.nodes[1].handleIn, -2, 0, 1, 1e-6f);
    EXPECT_V3(path.nodes[1].handleOut, 3, 0, 4, 1e-6f) << "Alt: the partner stays";
    EXPECT_FALSE(path.nodes[1].handlesLinked);
    ASSERT_TRUE(MovePathHandle(path, 1, true, {12, 0, 0}, false));
    EXPECT_V3(path.nodes[1].handleIn, -2, 0, 1, 1e-6f) << "the link stays broken";

    // Index 3 is one past the last node. The second refusal uses a valid index and depends on
    // smoothing alone, since an unsmoothed path has no handles to move.
    EXPECT_FALSE(MovePathHandle(path, 3, true, {0, 0, 0}, false));
    path.smooth = false;
    EXPECT_FALSE(MovePathHandle(path, 1, true, {0, 0, 0}, false));
}

// ---- Node moves ----

TEST(MoveVentPathNode, LastSlidesOnTheOutlineInteriorIsFreeAndSnaps)
{
    std::vector<SceneObject> parts(1);
    GridSettings grid; // 10 mm, 200 x 200
    VentFeature v;
    v.path = Nodes({{20, 0, 10}, {30, 0, 30}, {50, 0, 10}});
    // The last node goes to the outline point nearest the hand: (20, 70) is 20 beyond the edge z =
    // 50, so it lands on (20, 0, 50).
    ASSERT_TRUE(MoveVentPathNode(v, 2, parts, std::nullopt, glm::vec3(20, 0, 70), false, grid, kSquare));
    EXPECT_V3(v.path.nodes[2].pos, 20, 0, 50, 1e-5f);
    ASSERT_TRUE(MoveVentPathNode(v, 1, parts, std::nullopt, glm::vec3(83, 0, 77), false, grid, kSquare));
    EXPECT_V3(v.path.nodes[1].pos, 83, 0, 77, 0.0f) << "not bounded by the outline";
    ASSERT_TRUE(MoveVentPathNode(v, 1, parts, std::nullopt, glm::vec3(83, 0, 77), true, grid, kSquare));
    EXPECT_V3(v.path.nodes[1].pos, 80, 0, 80, 1e-5f) << "Ctrl snaps to the 10 mm grid";
    // With neither a part hit nor a ground point there is no target, so the move reports false.
    EXPECT_FALSE(MoveVentPathNode(v, 1, parts, std::nullopt, std::nullopt, false, grid, kSquare));
}

TEST(MoveVentPathNode, NodeZeroReseatsTheVent)
{
    std::vector<SceneObject> parts(2);
    parts[1].position = {5, 0, 0};
    GridSettings grid;
    VentFeature v;
    v.path = Nodes({{20, 0, 10}, {50, 0, 10}});
    PartOutlinePoint hit;
    hit.point = {17, 0, 12};
    hit.normal = {1, 0, 0};
    hit.part = 1;
    // Both targets are given and the part hit wins over the ground point. The vent is attached to
    // part 1 and stored relative to it: world x = 17 less the part's x = 5 gives local x = 12.
    ASSERT_TRUE(MoveVentPathNode(v, 0, parts, hit, glm::vec3(0, 0, 0), false, grid, kSquare));
    EXPECT_EQ(v.parentIndex, 1);
    EXPECT_V3(v.localPos, 12, 0, 12, 1e-5f);
    EXPECT_V3(v.path.nodes[0].pos, 17, 0, 12, 0.0f);
    // Falling back to the ground point detaches the vent: the parent becomes -1 and the normal is
    // reset to +z, so nothing of the earlier part hit remains.
    ASSERT_TRUE(MoveVentPathNode(v, 0, parts, std::nullopt, glm::vec3(-3, 0, 4), false, grid, kSquare));
    EXPECT_EQ(v.parentIndex, -1);
    EXPECT_V3(v.point.worldNormal, 0, 0, 1, 0.0f);
    EXPECT_V3(v.path.nodes[0].pos, -3, 0, 4, 0.0f);
    EXPECT_FALSE(MoveVentPathNode(v, 0, parts, std::nullopt, std::nullopt, false, grid, kSquare));
}

TEST(MoveRunnerPathNode, InsideTheOutlineOnlyAndTheLastCarriesThePoint)
{
    GridSettings grid;
    RunnerFeature r;
    r.path = Nodes({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}});
    r.point = {20, 0, 0};
    // x = 60 is beyond the edge at 50. A refused move must change neither the node nor r.point,
    // because the two have to stay equal.
    EXPECT_FALSE(MoveRunnerPathNode(r, 2, glm::vec3(60, 0, 0), false, grid, kSquare)) << "outside";
    EXPECT_V3(r.path.nodes[2].pos, 20, 0, 0, 0.0f);
    EXPECT_V3(r.point, 20, 0, 0, 0.0f);
    ASSERT_TRUE(MoveRunnerPathNode(r, 2, glm::vec3(33, 4, -12), false, grid, kSquare));
    EXPECT_V3(r.path.nodes[2].pos, 33, 0, -12, 0.0f);
    EXPECT_V3(r.point, 33, 0, -12, 0.0f);
    // The snap rounds x = 6 up to 10 and z = 4 down to 0.
    ASSERT_TRUE(MoveRunnerPathNode(r, 1, glm::vec3(6, 0, 4), true, grid, kSquare));
    EXPECT_V3(r.path.nodes[1].pos, 10, 0, 0, 1e-5f) << "snapped";
    EXPECT_V3(r.point, 33, 0, -12, 0.0f) << "only the last node moves the point";
    EXPECT_FALSE(MoveRunnerPathNode(r, 0, glm::vec3(1, 0, 1), false, grid, kSquare)) << "node 0 stays";
    // Two points enclose no area, so no position can count as inside and the move is refused.
    EXPECT_FALSE(MoveRunnerPathNode(r, 1, glm::vec3(1, 0, 1), false, grid, {{0, 0}, {10, 0}})) << "no outline";
    // With Ctrl the snapped point is what must lie inside.
    const std::vector<glm::vec2> square48 = {{-48, -48}, {48, -48}, {48, 48}, {-48, 48}};
    EXPECT_FALSE(MoveRunnerPathNode(r, 1, glm::vec3(46, 0, 0), true, grid, square48)) << "snaps to x = 50";
    EXPECT_TRUE(MoveRunnerPathNode(r, 1, glm::vec3(46, 0, 0), false, grid, square48));
}

TEST(MoveSubRunnerPathNode, LastNodeSnapsToTheRunnerSystemButTheHandDecidesInside)
{
    const SprueFeature sprue = SprueAt({0, 0, 0});
    std::vector<RunnerFeature> runners(1);
    runners[0].point = {40, 0, 0};
    runners[0].path = Nodes({{0, 0, 0}, {40, 0, 0}});
    GateFeature g;
    g.point.worldPos = {10, 2, 20};
    g.subPath = Nodes({{10, 2, 20}, {12, 0, 15}, {10, 0, 10}});
    // The hand at (15, 5) is 5 from the runner along z = 0 and nearly 16 from the parting point,
    // so the node lands on the runner at (15, 0, 0).
    ASSERT_TRUE(MoveSubRunnerPathNode(g, 2, glm::vec3(15, 0, 5), kSquare, sprue, runners));
    EXPECT_V3(g.subPath.nodes[2].pos, 15, 0, 0, 1e-5f);
    ASSERT_TRUE(MoveSubRunnerPathNode(g, 1, glm::vec3(7, 0, 8), kSquare, sprue, runners));
    EXPECT_V3(g.subPath.nodes[1].pos, 7, 0, 8, 0.0f) << "interior: no snap";
    // The inside check uses the hand position before snapping, the reverse of the runner rule
    // above, where the snapped point is checked. A refusal leaves the node where the earlier move
    // put it.
    EXPECT_FALSE(MoveSubRunnerPathNode(g, 2, glm::vec3(15, 0, 60), kSquare, sprue, runners))
        << "outside although (15, 0, 0) is inside";
    EXPECT_V3(g.subPath.nodes[2].pos, 15, 0, 0, 1e-5f);
    ASSERT_TRUE(MoveSubRunnerPathNode(g, 2, glm::vec3(15, 0, 5), kSquare, SprueFeature{}, runners));
    EXPECT_V3(g.subPath.nodes[2].pos, 15, 0, 5, 0.0f) << "no parting point: no snap";
    // Node 0 is the gate end of the sub-runner and cannot be moved through this call.
    EXPECT_FALSE(MoveSubRunnerPathNode(g, 0, glm::vec3(1, 0, 1), kSquare, sprue, runners));
}

TEST(SnapToRunnerSystem, PartingPointFirstThenTheRunnerCourses)
{
    std::vector<RunnerFeature> runners(1);
    runners[0].point = {40, 0, 0};
    runners[0].path = Nodes({{0, 0, 0}, {40, 0, 0}});
    // A runner is present, yet without a parting point there is no runner system to snap to, so
    // the result is empty.
    EXPECT_FALSE(SnapToRunnerSystem(SprueFeature{}, runners, {10, 10}).has_value());
    // The query is in plan, so -7 is z. The runner is 7 away and the parting point about 26, which
    // makes the runner win.
    const auto onRunner = SnapToRunnerSystem(SprueAt({0, 3, 0}), runners, {25, -7});
    ASSERT_TRUE(onRunner.has_value());
    EXPECT_V3(*onRunner, 25, 0, 0, 1e-5f);
    // With no runners the parting point is the sole candidate and is taken however far away it is.
    const auto atParting = SnapToRunnerSystem(SprueAt({0, 3, 0}), {}, {25, -7});
    ASSERT_TRUE(atParting.has_value());
    EXPECT_V3(*atParting, 0, 3, 0, 0.0f) << "the parting point keeps its height";
}

// ---- Vent path update ----

TEST(UpdateVentPathRecord, CoincidentFirstNodesGiveAnInvalidMouth)
{
    VentSettings s;
    s.overrunStart = 0.2f;
    s.overrunEnd = 0.9f;
    VentFeature v;
    // Filled in beforehand so that the checks prove a reset: nodes 0 and 1 coincide, the first
    // segment has no direction, and the mouth must be cleared. The path itself still counts as
    // valid, and its overruns and end are refreshed from the settings and the nodes.
    v.crossSection.valid = true;
    v.crossSection.corners[0] = {1, 1, 1};
    v.path = Nodes({{10, 0, 0}, {10, 0, 0}, {30, 0, 0}});
    ASSERT_TRUE(UpdateVentPathRecord(v, s));
    EXPECT_TRUE(v.path.valid);
    EXPECT_FALSE(v.crossSection.valid);
    for (const glm::vec3& c : v.crossSection.corners) EXPECT_V3(c, 0, 0, 0, 0.0f);
    EXPECT_EQ(v.path.overrunStart, 0.2f);
    EXPECT_EQ(v.path.overrunEnd, 0.9f);
    EXPECT_V3(v.path.end, 30, 0, 0, 0.0f);
}

TEST(UpdateVentPathRecord, MouthAcrossTheFirstSegmentOnly)
{
    VentFeature v;
    // The second segment turns to +x. Had it affected the mouth, the corners would be shifted in
    // z; they must stay at z = 0.
    v.path = Nodes({{10, 0, 0}, {10, 0, 20}, {40, 0, 20}});
    ASSERT_TRUE(UpdateVentPathRecord(v, VentSettings{}));
    ASSERT_TRUE(v.crossSection.valid);
    // First segment along +z: across is (-1, 0, 0); width 2, length 5.
    EXPECT_V3(v.crossSection.corners[0], 11, -2.5f, 0, 1e-5f);
    // Corners 0 and 2 are diagonally opposite: half the width, 1, either side of x = 10 and half
    // the length, 2.5, either side of y = 0.
    EXPECT_V3(v.crossSection.corners[2], 9, 2.5f, 0, 1e-5f);
}

TEST(UpdateVentPathRecord, OneNodeLeavesTheMouthAndIsInvalid)
{
    VentFeature v;
    v.crossSection.valid = true;
    v.crossSection.corners[1] = {4, 5, 6};
    v.path = Nodes({{10, 0, 0}});
    // Unlike two coincident nodes, a single node marks the path invalid but leaves the old mouth
    // untouched. The call still returns true, so its result says that the path has nodes, not that
    // it is valid.
    ASSERT_TRUE(UpdateVentPathRecord(v, VentSettings{}));
    EXPECT_FALSE(v.path.valid);
    EXPECT_TRUE(v.crossSection.valid);
    EXPECT_V3(v.crossSection.corners[1], 4, 5, 6, 0.0f);
    VentFeature straight;
    EXPECT_FALSE(UpdateVentPathRecord(straight, VentSettings{}));
}

TEST(UpdateVentPathRecord, SmoothPathsGetAutomaticTangents)
{
    VentFeature v;
    v.path = Nodes({{0, 0, 0}, {30, 0, 0}, {30, 0, 40}}, true);
    // No UpdateTangents call comes first: the update has to compute the handles itself. The chord
    // from node 0 to node 2 is (30, 0, 40), 50 long, so a handle of length 10 is (6, 0, 8).
    ASSERT_TRUE(UpdateVentPathRecord(v, VentSettings{}));
    // Node 1: chords 30 and 40, a third of the shorter; direction from node 0 to node 2.
    EXPECT_NEAR(v.path.nodes[1].handleLen, 10.0f, 1e-4f);
    EXPECT_V3(v.path.nodes[1].handleOut, 6, 0, 8, 1e-4f);
}

// ---- Toolbars ----

TEST(ToolbarPlacement, CentredClampedToTheLeftAndTop)
{
    struct Side {
        int px, py, cw, w, x, y;
    };
    // x is px plus half the free width, but at least 8; y is py + 12. With 800 and 300 this gives
    // 5 + 250 = 255, and an odd remainder of 501 also halves to 250. At 316 the half is exactly 8,
    // at 318 it is 9, and a negative remainder falls back to 8.
    const Side sides[] = {
        {5, 7, 800, 300, 255, 19}, {5, 7, 801, 300, 255, 19}, {5, 7, 200, 300, 13, 19}, {0, 0, 299, 300, 8, 12},
        {0, 0, 316, 300, 8, 12},   {0, 0, 318, 300, 9, 12},
    };
    for (const Side& s : sides) {
        const glm::ivec2 p = SideToolbarPosition(s.px, s.py, s.cw, s.w);
        EXPECT_EQ(p.x, s.x) << s.cw << " " << s.w;
        EXPECT_EQ(p.y, s.y);
    }
    struct Bottom {
        int px, py, cw, ch, w, h, x, y;
    };
    // y is py plus ch - h - 28, but at least 8: 20 + 600 - 40 - 28 = 552. At ch = 76 the formula
    // gives exactly 8 and at 77 it gives 9, so the last two rows bracket the switch.
    const Bottom bottoms[] = {
        {10, 20, 800, 600, 400, 40, 210, 552}, // wide: 28 above the bottom edge
        {10, 20, 300, 60, 400, 40, 18, 28},    // narrow and low: 8 from the left and the top
        {0, 0, 100, 76, 50, 40, 25, 8},        // exactly toast + 36 high
        {0, 0, 100, 77, 50, 40, 25, 9},
    };
    for (const Bottom& b : bottoms) {
        const glm::ivec2 p = BottomToolbarPosition(b.px, b.py, b.cw, b.ch, b.w, b.h);
        EXPECT_EQ(p.x, b.x) << b.cw << "x" << b.ch;
        EXPECT_EQ(p.y, b.y) << b.cw << "x" << b.ch;
    }
}

TEST(PickPathPoint, ASmoothPathIsFoundWhereItBulgesBeyondItsNodes)
{
    // Two nodes on z = 0 with both handles pointing to +z: the curve's middle lies at
    // z = 3/4 * 30 = 22.5 (cubic Bezier at t = 1/2), far outside the nodes' own box.
    FeedPath path;
    path.kind = FeedPathKind::Complex;
    path.smooth = true;
    path.valid = true;
    FeedPathNode a, b;
    a.pos = {-20, 0, 0};
    a.handleOut = {0, 0, 30};
    b.pos = {20, 0, 0};
    b.handleIn = {0, 0, 30};
    // The nodes are filled in by hand because the handles must be these exact offsets. They put
    // the inner control points at (-20, 0, 30) and (20, 0, 30).
    path.nodes = {a, b};
    path.start = a.pos;
    path.end = b.pos;
    Camera cam;
    cam.target = {0, 0, 10};
    cam.distance = 120;
    cam.yawDeg = 90; // x runs across the screen, so the nodes' box is a thin strip
    cam.pitchDeg = -80;
    const int w = 400, h = 300;
    const ScreenProjection view = MakeScreenProjection(cam, w, h);
    glm::vec2 m;
    // Aims at the middle of the curve, not at a node. A search that rejects paths by a box around
    // the nodes alone would miss here.
    ASSERT_TRUE(view.Project({0, 0, 22.5f}, m));
    const int mx = static_cast<int>(std::lround(m.x)), my = static_cast<int>(std::lround(m.y));
    const Ray ray = ScreenToRay(cam, w, h, mx, my);
    glm::vec3 hit;
    int32_t f = -1;
    ASSERT_TRUE(PickPathPoint({&path}, PathPointProbe::ClosestToRay, ray, view, mx, my, hit, f));
    EXPECT_EQ(f, 0);
    // The tolerances leave room for rounding the mouse to whole pixels, which moves the ray
    // slightly off the exact middle.
    EXPECT_NEAR(hit.z, 22.5f, 0.3f);
    EXPECT_NEAR(hit.x, 0.0f, 0.5f);
}
