/*
 * Checks the plain data records for runners, sprues, gates and vents, together with the helpers
 * that fill, parse and reset them. Default-built records are compared with fixed values, since
 * other code may rely on a fresh record being usable as it stands. MakeTwoNodePath is run on paths
 * with old nodes, equal ends and the smooth flag set, which must be there before the call. The
 * parsers turn exact text into small integers, with 0 for text they do not know. The last test
 * copies records and clears their GL names while the rest of the data stays.
 */
#include "scene/FeatureRecords.h"

#include <gtest/gtest.h>

#include <string>

// Pins the value each field has before anything is set, so that a changed default in the records
// shows up here.
TEST(FeatureRecords, DefaultsCarryTheDocumentedValues) {
    const RunnerProfile profile;
    EXPECT_EQ(profile.type, RunnerProfileType::Round);
    EXPECT_FLOAT_EQ(profile.diameter, 5.0f);
    EXPECT_FLOAT_EQ(profile.width, 5.0f);
    EXPECT_FLOAT_EQ(profile.height, 3.5f);
    EXPECT_FLOAT_EQ(profile.draftAngleDeg, 10.0f);
    // A channel switched to parabolic without touching the side is cut into half B.
    EXPECT_EQ(profile.side, FeatureCutSide::SideB);

    // The default direction is +z with a zero handle length. The path tests use this to tell a
    // node without automatic tangents from one that has them.
    const FeedPathNode node;
    EXPECT_EQ(node.pos, glm::vec3(0.0f));
    EXPECT_EQ(node.dir, glm::vec3(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(node.handleLen, 0.0f);
    EXPECT_TRUE(node.handlesLinked);
    EXPECT_FALSE(node.handlesManual);

    const FeedPath path;
    EXPECT_EQ(path.kind, FeedPathKind::Straight);
    EXPECT_TRUE(path.nodes.empty());
    EXPECT_FALSE(path.valid || path.smooth);

    const SprueFeature sprue;
    EXPECT_FALSE(sprue.hasPoint);
    EXPECT_FLOAT_EQ(sprue.radius, 2.5f);
    EXPECT_FLOAT_EQ(sprue.draftAngleDeg, 1.0f);
    EXPECT_FLOAT_EQ(sprue.coldSlugDepth, 5.0f);

    const GateFeature gate;
    EXPECT_EQ(gate.point.worldNormal, glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_EQ(gate.localNormal, glm::vec3(0.0f, 1.0f, 0.0f));
    // -1 stands for a gate attached to no part, since 0 is already a valid part index.
    EXPECT_EQ(gate.parentIndex, -1);
    EXPECT_FALSE(gate.hasPath);

    const GpuMesh mesh;
    EXPECT_EQ(mesh.vao + mesh.vbo + mesh.ebo, 0u);
    EXPECT_EQ(mesh.indexCount, 0);
    EXPECT_FALSE(mesh.ready);
}

TEST(FeatureRecords, MakeTwoNodePathReplacesNodesAndMarksValid) {
    FeedPath path;
    // Five nodes with the manual flag set give the call something to replace: a kept node would
    // show in the count or in its flag.
    for (int i = 0; i < 5; ++i) {
        FeedPathNode n;
        n.pos = glm::vec3(static_cast<float>(i), 0.0f, 0.0f);
        n.handlesManual = true;
        path.nodes.push_back(n);
    }
    MakeTwoNodePath(path, {1, 0, 2}, {4, 0, 6});
    EXPECT_EQ(path.kind, FeedPathKind::Complex);
    ASSERT_EQ(path.nodes.size(), 2u);
    EXPECT_EQ(path.nodes[0].pos, glm::vec3(1, 0, 2));
    EXPECT_EQ(path.nodes[1].pos, glm::vec3(4, 0, 6));
    EXPECT_FALSE(path.nodes[0].handlesManual);  // fresh default nodes
    EXPECT_EQ(path.start, glm::vec3(1, 0, 2));
    EXPECT_EQ(path.end, glm::vec3(4, 0, 6));
    EXPECT_TRUE(path.valid);
    // Not smooth: no automatic tangents, the nodes keep their defaults.
    EXPECT_EQ(path.nodes[0].dir, glm::vec3(0, 0, 1));

    // No length test: a zero-length path is still valid.
    FeedPath degenerate;
    // Both ends are the same point, so a caller that needs a direction has to check the length
    // itself; the valid flag does not promise one.
    MakeTwoNodePath(degenerate, {3, 0, 3}, {3, 0, 3});
    EXPECT_TRUE(degenerate.valid);
    EXPECT_EQ(degenerate.nodes.size(), 2u);
}

TEST(FeatureRecords, MakeTwoNodePathGivesSmoothPathsAutomaticHandles) {
    FeedPath path;
    // The flag is set first because MakeTwoNodePath works out the handles during the call and
    // reads the flag to decide.
    path.smooth = true;
    MakeTwoNodePath(path, {0, 0, 0}, {3, 0, 4});
    ASSERT_EQ(path.nodes.size(), 2u);
    // Chord (3, 0, 4): unit direction (0.6, 0, 0.8), handle length 5 / 3.
    EXPECT_NEAR(path.nodes[0].dir.x, 0.6f, 1e-6f);
    EXPECT_NEAR(path.nodes[0].dir.z, 0.8f, 1e-6f);
    EXPECT_NEAR(path.nodes[1].handleLen, 5.0f / 3.0f, 1e-6f);
}

// Runs each text through the three parsers, so a word known to one of them is also shown to mean 0
// to the other two.
TEST(FeatureRecords, ParsersCompareWholeTextExactly) {
    // The three integers are the expected results of the profile, gate and side parsers, in that
    // order.
    struct Case {
        const char* text;
        int profile;
        int gate;
        int side;
    };
    // Case, trailing spaces and partial words all matter: "parabolic" and "Parabolic " give 0. So
    // do "Tapered Cylinder" and "Both", which means a result of 0 cannot tell a default choice
    // from unknown text.
    const Case cases[] = {
        {nullptr, 0, 0, 0},
        {"", 0, 0, 0},
        {"Parabolic", 1, 0, 0},
        {"parabolic", 0, 0, 0},
        {"Parabolic ", 0, 0, 0},
        {"Trapezoidal", 2, 0, 0},
        {"Cylindrical", 0, 0, 0},
        {"Cylinder", 0, 0, 0},
        {"Tab", 0, 1, 0},
        {"Fan", 0, 2, 0},
        {"fan", 0, 0, 0},
        {"Tapered Cylinder", 0, 0, 0},
        {"A side", 0, 0, 1},
        {"B side", 0, 0, 2},
        {"b side", 0, 0, 0},
        {"Both", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Building a std::string from a null pointer is undefined, so the null row gets its label
        // separately.
        const std::string name = c.text ? std::string("\"") + c.text + "\"" : "null";
        EXPECT_EQ(ParseRunnerProfile(c.text), c.profile) << name;
        EXPECT_EQ(ParseGateShape(c.text), c.gate) << name;
        EXPECT_EQ(ParseFeedSide(c.text), c.side) << name;
    }
}

// A record copy duplicates GL names as plain numbers. ZeroGpuHandles lets the copy drop them, so
// that two records do not both claim the same buffers.
TEST(FeatureRecords, ZeroedCopiesCarryNoGlNames) {
    RunnerFeature live;
    live.point = {1, 2, 3};
    live.bodyMesh = {5, 6, 7, 36, true};
    live.coldPlugMesh = {8, 9, 10, 12, true};
    MakeTwoNodePath(live.path, {0, 0, 0}, {1, 0, 2});

    // The copy holds the same names as the live record until it is zeroed. The geometry and the
    // path must survive that step unchanged.
    RunnerFeature copy = live;
    copy.ZeroGpuHandles();
    EXPECT_EQ(copy.bodyMesh, GpuMesh{});
    EXPECT_EQ(copy.coldPlugMesh, GpuMesh{});
    EXPECT_EQ(copy.point, live.point);
    EXPECT_EQ(copy.path, live.path);
    EXPECT_EQ(live.bodyMesh.vao, 5u);  // the live record keeps its names

    SprueFeature sprue;
    sprue.hasPoint = true;
    sprue.bodyMesh = {1, 2, 3, 4, true};
    sprue.coldSlugMesh = {5, 6, 7, 8, true};
    sprue.axisLineVao = 9;
    sprue.axisLineVbo = 10;
    sprue.axisLineCount = 2;
    sprue.ringLineVao = 11;
    sprue.ringLineVbo = 12;
    sprue.ringLineCount = 64;
    sprue.ZeroGpuHandles();
    // The expected record differs from a default one in hasPoint alone: the placement stays while
    // the meshes and the line buffers with their counts go back to zero.
    SprueFeature expected;
    expected.hasPoint = true;
    EXPECT_EQ(sprue, expected);

    GateFeature gate;
    gate.bodyMesh = {1, 1, 1, 3, true};
    gate.subRunnerMesh = {2, 2, 2, 3, true};
    gate.ZeroGpuHandles();
    EXPECT_EQ(gate, GateFeature{});

    VentFeature vent;
    vent.mesh = {3, 3, 3, 3, true};
    vent.ZeroGpuHandles();
    EXPECT_EQ(vent.mesh, GpuMesh{});
}
