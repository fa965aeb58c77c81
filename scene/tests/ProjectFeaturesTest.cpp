/*
 * Builds runner, gate and vent records from plain stored values and checks each field by
 * hand-worked numbers. Node lists become Complex paths whose start and end come from the first and
 * last node, and a path needs two nodes to be valid. A vent also gets a mouth rectangle, taken
 * from the start of its path and judged separately, so a valid path can carry an invalid mouth.
 * The runner and vent records come back with an empty GpuMesh.
 */
#include "scene/ProjectFeatures.h"

#include <gtest/gtest.h>

namespace {

// A 100 x 100 square around the origin, positive orientation in (x, z).
const std::vector<glm::vec2> kSquare{{-50, -50}, {50, -50}, {50, 50}, {-50, 50}};

// The default direction +x differs from the run of the nodes in the smoothing test, which is how
// stored and recomputed directions are told apart there.
FeedPathNode Node(float x, float y, float z, glm::vec3 dir = {1, 0, 0})
{
    FeedPathNode n;
    n.pos = {x, y, z};
    n.dir = dir;
    return n;
}

void ExpectVec(const glm::vec3& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v.x, x, 1e-5f) << what;
    EXPECT_NEAR(v.y, y, 1e-5f) << what;
    EXPECT_NEAR(v.z, z, 1e-5f) << what;
}

TEST(ProjectFeatures, RunnerPathFromOneAndTwoNodes)
{
    // The runner's own point (9, 0, 9) is off the path on purpose: the record keeps it as given
    // and does not pull it to the last node.
    const RunnerFeature two = RunnerFromProject({9, 0, 9}, {Node(1, 0, 2), Node(4, 0, 6)}, false);
    EXPECT_EQ(two.point, glm::vec3(9, 0, 9));
    EXPECT_EQ(two.path.kind, FeedPathKind::Complex);
    EXPECT_TRUE(two.path.valid);
    EXPECT_EQ(two.path.start, glm::vec3(1, 0, 2));
    EXPECT_EQ(two.path.end, glm::vec3(4, 0, 6));
    EXPECT_EQ(two.path.overrunStart + two.path.overrunEnd, 0.0f);
    EXPECT_EQ(two.bodyMesh, GpuMesh{});

    // One node gives no segment, so the path is invalid, yet start and end both hold that node's
    // position.
    const RunnerFeature one = RunnerFromProject({0, 0, 0}, {Node(3, 0, 5)}, true);
    EXPECT_EQ(one.path.kind, FeedPathKind::Complex);
    EXPECT_FALSE(one.path.valid);
    EXPECT_EQ(one.path.start, glm::vec3(3, 0, 5));
    EXPECT_EQ(one.path.end, glm::vec3(3, 0, 5));

    const FeedPath none = ComplexPathFromNodes({}, false);
    EXPECT_EQ(none.kind, FeedPathKind::Complex);
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.start, glm::vec3(0.0f));
}

TEST(ProjectFeatures, SmoothRecomputesDirectionsAndNotSmoothKeepsTheStoredOnes)
{
    // Nodes along +z whose stored directions point along +x.
    const std::vector<FeedPathNode> nodes{Node(0, 0, 0), Node(0, 0, 9)};
    const FeedPath kept = ComplexPathFromNodes(nodes, false);
    ExpectVec(kept.nodes[0].dir, 1, 0, 0, "stored");
    ExpectVec(kept.nodes[1].dir, 1, 0, 0, "stored");
    // With smooth set, the stored +x is replaced by the normalised chord (0, 0, 9), which is +z.
    const FeedPath smooth = ComplexPathFromNodes(nodes, true);
    ExpectVec(smooth.nodes[0].dir, 0, 0, 1, "recomputed");
    ExpectVec(smooth.nodes[1].dir, 0, 0, 1, "recomputed");
    // The chord is 9 mm: automatic handles are a third of it.
    EXPECT_NEAR(smooth.nodes[0].handleLen, 3.0f, 1e-5f);
    ExpectVec(smooth.nodes[0].handleOut, 0, 0, 3, "handle");
}

TEST(ProjectFeatures, GateFromProjectHasNoAnchorYet)
{
    // The sub-path is valid, yet hasPath and pathEnd stay unset: they hold the anchor on the
    // runner system, which UpdateGateAnchor fills in later. Parent index, local position and local
    // normal pass through unchanged.
    const GateFeature g =
        GateFromProject({1, 2, 3}, {0, 0, 1}, {Node(1, 0, 3), Node(5, 0, 3)}, false, 4, {7, 8, 9}, {1, 0, 0});
    EXPECT_EQ(g.point.worldPos, glm::vec3(1, 2, 3));
    EXPECT_EQ(g.point.worldNormal, glm::vec3(0, 0, 1));
    EXPECT_FALSE(g.hasPath);
    EXPECT_EQ(g.pathEnd, glm::vec3(0.0f));
    EXPECT_EQ(g.parentIndex, 4);
    EXPECT_EQ(g.localPos, glm::vec3(7, 8, 9));
    EXPECT_EQ(g.localNormal, glm::vec3(1, 0, 0));
    EXPECT_TRUE(g.subPath.valid);
    EXPECT_EQ(g.subPath.end, glm::vec3(5, 0, 3));
    EXPECT_EQ(g.embedDepth, 0.0f);
}

TEST(ProjectFeatures, VentToPerimeterRunsToTheOutlineWithItsMouthAtTheStart)
{
    VentSettings sizes;
    sizes.width = 2.0f;
    sizes.length = 5.0f;
    sizes.overrunStart = 0.25f;
    sizes.overrunEnd = 0.75f;
    // The start drops from y = 3 to the plane. From (10, 0) the right edge is 40 away, the edges
    // at z = -50 and 50 are 50 away and the left one 60, so the path ends at (50, 0, 0).
    const VentFeature v = VentToPerimeterRecord(kSquare, {10, 3, 0}, {1, 0, 0}, sizes, 2, {1, 1, 1}, {0, 1, 0});
    EXPECT_TRUE(v.path.valid);
    ExpectVec(v.path.start, 10, 0, 0, "start below the point");
    ExpectVec(v.path.end, 50, 0, 0, "nearest outline point");
    EXPECT_EQ(v.path.overrunStart, 0.25f);
    EXPECT_EQ(v.path.overrunEnd, 0.75f);
    ASSERT_TRUE(v.crossSection.valid);
    // Along +x the mouth spans z = -1..1 (width 2) and y = -2.5..2.5 (length 5).
    ExpectVec(v.crossSection.corners[0], 10, -2.5f, -1, "corner 0");
    // Corners run around the rectangle, so 0 and 2 are diagonal opposites. The mouth stays at x =
    // 10: overrunStart does not shift it.
    ExpectVec(v.crossSection.corners[2], 10, 2.5f, 1, "corner 2");
    EXPECT_EQ(v.parentIndex, 2);
    EXPECT_EQ(v.localPos, glm::vec3(1, 1, 1));
    EXPECT_EQ(v.mesh, GpuMesh{});
}

TEST(ProjectFeatures, InvalidMouths)
{
    const VentSettings sizes;
    // The point already lies on the edge x = 50, so the path has no length and gives the mouth no
    // direction. The corners are then zero.
    const VentFeature onOutline = VentToPerimeterRecord(kSquare, {50, 0, 20}, {1, 0, 0}, sizes, -1, {}, {});
    EXPECT_FALSE(onOutline.crossSection.valid);
    for (const glm::vec3& c : onOutline.crossSection.corners) EXPECT_EQ(c, glm::vec3(0.0f));

    // The first segment rises straight up and has no direction in plan to lay the width across.
    // The later horizontal segment is not used instead, and the path itself stays valid.
    const VentFeature vertical =
        VentAlongPathRecord({0, 0, 0}, {0, 1, 0}, {Node(0, 0, 0), Node(0, 5, 0), Node(10, 5, 0)}, false, sizes, -1, {},
                            {});
    EXPECT_TRUE(vertical.path.valid);
    EXPECT_FALSE(vertical.crossSection.valid);

    const VentFeature single = VentAlongPathRecord({0, 0, 0}, {0, 1, 0}, {Node(3, 0, 3)}, false, sizes, -1, {}, {});
    EXPECT_FALSE(single.crossSection.valid);
    EXPECT_FALSE(single.path.valid);
}

TEST(ProjectFeatures, VentOnTheOutlineStaysStraightWithoutAMouth)
{
    const VentSettings sizes;
    // Points on all four edges. Values such as 13.1 are not exact in float, so the exact
    // comparison of the end with p demands that finding the nearest outline point adds no
    // rounding.
    const glm::vec3 onEdges[] = {{50, 0, 3}, {50, 0, -41.7f}, {-50, 0, 0.3f}, {13.1f, 0, 50}, {-7.9f, 0, -50}};
    for (const glm::vec3& p : onEdges) {
        const VentFeature v = VentToPerimeterRecord(kSquare, p, {1, 0, 0}, sizes, -1, {}, {});
        EXPECT_TRUE(v.path.valid) << p.x << "," << p.z;
        EXPECT_EQ(v.path.kind, FeedPathKind::Straight) << p.x << "," << p.z;
        EXPECT_TRUE(v.path.nodes.empty()) << p.x << "," << p.z;
        EXPECT_EQ(v.path.end, p) << p.x << "," << p.z;
        EXPECT_FALSE(v.crossSection.valid) << p.x << "," << p.z;
    }
}

TEST(ProjectFeatures, VentAlongPathTakesItsMouthFromTheFirstSegmentOnly)
{
    VentSettings sizes;
    sizes.width = 4.0f;
    sizes.length = 2.0f;
    sizes.overrunStart = 1.0f;
    sizes.overrunEnd = 2.0f;
    // The second segment turns to +x, so a mouth taken from it or from an averaged direction would
    // not lie flat at z = 0.
    const VentFeature v = VentAlongPathRecord({0, 1, 0}, {0, 1, 0}, {Node(0, 0, 0), Node(0, 0, 10), Node(30, 0, 10)},
                                              false, sizes, 1, {}, {});
    EXPECT_EQ(v.path.overrunStart, 1.0f);
    EXPECT_EQ(v.path.overrunEnd, 2.0f);
    EXPECT_EQ(v.path.end, glm::vec3(30, 0, 10));
    ASSERT_TRUE(v.crossSection.valid);
    // First segment along +z: across is x (half width 2), upright y (half length 1).
    ExpectVec(v.crossSection.corners[0], 2, -1, 0, "corner 0");
    // Corner 0 is on the side of cross(up, direction): +x for a path along +z, and -z for the path
    // along +x in the perimeter test.
    ExpectVec(v.crossSection.corners[1], -2, -1, 0, "corner 1");
    ExpectVec(v.crossSection.corners[2], -2, 1, 0, "corner 2");
}

} // namespace
