#include "analysis/SimViews.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/vec3.hpp>
#include <gtest/gtest.h>

#include "analysis/PreviewState.h"

namespace {

TEST(SimViews, ViewChangeSteps) {
    struct Case {
        int view, last;
        bool resetFrame, hide, resetBar, clearOnly;
    };
    const Case cases[] = {
        {0, -1, false, true, true, true},   {1, 0, false, true, true, false},  {4, 1, false, true, false, false},
        {5, 4, false, false, true, false},  {7, 5, false, false, false, false}, {17, 7, true, true, false, false},
        {20, 17, false, true, false, false}, {1, 20, true, true, true, false},  {17, -1, false, true, false, false},
    };
    for (const Case& c : cases) {
        const OverlayStep s = PlanOverlayStep(c.view, c.last);
        EXPECT_EQ(s.resetFrame, c.resetFrame) << c.view << " after " << c.last;
        EXPECT_EQ(s.hidePolylines, c.hide) << c.view;
        EXPECT_EQ(s.resetBar, c.resetBar) << c.view;
        EXPECT_EQ(s.clearOnly, c.clearOnly) << c.view;
    }
}

TEST(SimViews, DraftColoursFollowTheThresholdsWithoutARun) {
    DraftDataCache cache;
    cache.triangles = {0, 1, 2, 0, 2, 3, 1, 2, 3, 0, 1, 3, 3, 2, 1};
    // Angles per key: −1 (back-draft), 0 (wall), 1.5, 10; the fifth triangle has no facet.
    cache.facets = {{-1.0f, 1, 1, 0}, {0.0f, 1, 2, 0}, {1.5f, 1, 3, 0}, {10.0f, 1, 4, 1}, {20.0f, 1, 2, 1}};
    struct Case {
        double fail, warn;
        std::vector<size_t> counts;  // triangles per group: back-draft, fail, warn, pass
    };
    for (const Case& c : {Case{0.5, 2.0, {1, 1, 1, 2}}, Case{0.0, 2.0, {1, 0, 2, 2}}, Case{0.0, 0.0, {1, 0, 0, 4}},
                          Case{3.0, 1.0, {1, 2, 0, 2}}}) {
        const std::vector<ResultGroup> g = BuildDraftViewGroups(cache, DraftSettingsFromCard(c.fail, c.warn, 0.1, true, 0));
        ASSERT_EQ(g.size(), 4u);
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(g[i].indices.size(), 3 * c.counts[i]) << c.fail << " group " << i;
        EXPECT_TRUE(g[0].flat && g[1].flat && g[2].flat);
        EXPECT_FALSE(g[3].flat);
    }
    // The smallest angle of a key wins (key 2 has 0 and 20).
    const std::vector<ResultGroup> g = BuildDraftViewGroups(cache, DraftSettingsFromCard(0.5, 2.0, 0.1, true, 0));
    EXPECT_EQ(std::vector<uint32_t>(g[1].indices.begin(), g[1].indices.end()), (std::vector<uint32_t>{0, 2, 3}));
    EXPECT_FLOAT_EQ(g[1].colour.r, 0.92f);
}

TEST(SimViews, FeedNetworkSetsAndUnreachedEdges) {
    FeedNetwork net;
    auto node = [&](float x, FeedNodeKind kind) {
        FeedNode n;
        n.x = x;
        n.kind = kind;
        net.nodes.push_back(n);
        return int32_t(net.nodes.size() - 1);
    };
    const int inlet = node(0, FeedNodeKind::SprueInlet), end = node(1, FeedNodeKind::SprueEnd),
              runnerEnd = node(2, FeedNodeKind::RunnerEnd), mouth = node(3, FeedNodeKind::GateMouth),
              part = node(4, FeedNodeKind::Part), vent = node(5, FeedNodeKind::VentMouth);
    auto edge = [&](int a, int b, FeedEdgeType type) {
        FeedEdge e;
        e.a = a;
        e.b = b;
        e.type = type;
        net.edges.push_back(e);
    };
    edge(inlet, end, FeedEdgeType::Sprue);
    edge(end, runnerEnd, FeedEdgeType::Runner);
    edge(runnerEnd, mouth, FeedEdgeType::Gate);
    edge(mouth, part, FeedEdgeType::PartFeed);
    edge(part, vent, FeedEdgeType::PartVent);
    edge(part, 99, FeedEdgeType::Runner);  // a broken edge is left out
    const std::vector<PolylineSet> plain = BuildFeedNetworkPolylines(net, nullptr);
    ASSERT_EQ(plain.size(), 12u);
    const size_t counts[12] = {2, 2, 0, 2, 0, 4, 0, 1, 1, 1, 1, 2};  // points per set
    for (size_t i = 0; i < 12; ++i) EXPECT_EQ(plain[i].vertices.size(), 3 * counts[i]) << i;
    EXPECT_FALSE(plain[0].points);
    EXPECT_TRUE(plain[7].points);
    EXPECT_FLOAT_EQ(plain[7].size, 14.0f);
    EXPECT_FLOAT_EQ(plain[1].colour.b, 1.0f);
    // The melt stops after the sprue: runner and gate drawn red too.
    const std::vector<float> pressure = {10.0f, -1.0f, -1.0f, -1.0f};
    const std::vector<PolylineSet> solved = BuildFeedNetworkPolylines(net, &pressure);
    EXPECT_EQ(solved[6].vertices, (std::vector<float>{1, 0, 0, 2, 0, 0, 2, 0, 0, 3, 0, 0}));
}

TEST(SimViews, FlatShadingThicknessGroupsAndTheShotFlowMesh) {
    const TriMesh flat = MakeFlatShadedMesh(MakeBoxMeshIndexed({0, 0, 0}, {20, 2, 20}));
    ASSERT_EQ(flat.vertexData.size(), 36u * 6u);
    EXPECT_TRUE(flat.positions.empty());
    EXPECT_FLOAT_EQ(flat.boundsMax.y, 2.0f);
    for (size_t v = 0; v < 36; ++v) {
        const float* n = &flat.vertexData[v * 6 + 3];
        EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-6f);
    }
    EXPECT_TRUE(MakeFlatShadedMesh(IndexedMesh()).vertexData.empty());

    // A 2 mm slab: top and bottom pair at 2 mm, the narrow sides... pair across 20 mm.
    PreviewState state;
    EXPECT_FALSE(EnsureShotFlowMesh(state));
    TriMesh shot = flat;
    GenerationResultView view;
    view.shotMesh = &shot;
    state.SetGenerationResult({shot}, view, {});
    ASSERT_TRUE(EnsureShotFlowMesh(state));
    const Flow::FlowMesh* built = &state.shotFlowMesh;
    EXPECT_NEAR(state.shotFlowStats.minThickness, 2.0f, 1e-3f);
    ASSERT_TRUE(EnsureShotFlowMesh(state));  // built once
    EXPECT_EQ(&state.shotFlowMesh, built);

    Flow::FlowMesh uniform;
    uniform.triangles = {0, 1, 2, 0, 2, 3, 1, 2, 3};
    uniform.thickness = {2.0f, 2.0f, 0.0f};
    uniform.valid = {1, 1, 0};
    Flow::FlowMeshStats stats;
    stats.minThickness = stats.maxThickness = 2.0f;
    const ThicknessView v = BuildThicknessView(uniform, stats);
    ASSERT_EQ(v.groups.size(), 13u);
    EXPECT_EQ(v.groups[6].indices.size(), 6u);  // t = 0.5 for a single thickness
    EXPECT_EQ(v.groups[12].indices, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_FALSE(v.groups[12].flat);
    EXPECT_FLOAT_EQ(v.legend.minValue, 2.0f);
    EXPECT_FLOAT_EQ(v.legend.maxValue, 3.0f);
    EXPECT_EQ(v.legend.title, "Wall thickness");
    ASSERT_EQ(v.legend.entries.size(), 1u);
    EXPECT_EQ(v.legend.entries[0].colour, (ReportColour{140, 140, 148}));

    stats.maxThickness = 8.0f;
    uniform.thickness = {8.0f, 3.5f, 0.0f};
    const ThicknessView spread = BuildThicknessView(uniform, stats);
    EXPECT_EQ(spread.groups[11].indices.size(), 3u);  // t = 1 clamps into the last bin
    EXPECT_EQ(spread.groups[3].indices.size(), 3u);   // t = 0.25 → bin 3
    EXPECT_FLOAT_EQ(spread.legend.maxValue, 8.0f);
}

// Thicknesses that differ only in float noise are one thickness: one colour, legend value … value + 1.
TEST(SimViews, ThicknessSpreadWithinRelativeNoiseIsOneValue) {
    struct Case {
        float lo, hi;
        bool single;
    };
    const Case cases[] = {
        {2.0f, 2.00000024f, true},  // the 60 × 2 × 40 plate's measured spread
        {2.0f, 2.0001f, true},      // 5e-5 relative
        {2.0f, 2.0004f, false},     // 2e-4 relative: a real spread
        {0.5f, 0.5f, true},
    };
    for (const Case& c : cases) {
        Flow::FlowMesh mesh;
        mesh.triangles = {0, 1, 2, 0, 2, 3};
        mesh.thickness = {c.lo, c.hi};
        mesh.valid = {1, 1};
        Flow::FlowMeshStats stats;
        stats.minThickness = c.lo;
        stats.maxThickness = c.hi;
        const ThicknessView v = BuildThicknessView(mesh, stats);
        SCOPED_TRACE(testing::Message() << c.lo << " … " << c.hi);
        if (c.single) {
            EXPECT_EQ(v.groups[6].indices.size(), 6u);
            EXPECT_FLOAT_EQ(v.legend.minValue, c.lo);
            EXPECT_FLOAT_EQ(v.legend.maxValue, c.lo + 1.0f);
        } else {
            EXPECT_EQ(v.groups[0].indices.size(), 3u);
            EXPECT_EQ(v.groups[11].indices.size(), 3u);
            EXPECT_FLOAT_EQ(v.legend.maxValue, c.hi);
        }
    }

    // The plain plate itself: every paired triangle in the middle group.
    PreviewState state;
    TriMesh shot = MakeFlatShadedMesh(MakeBoxMeshIndexed({0, 0, 0}, {60, 2, 40}));
    GenerationResultView view;
    view.shotMesh = &shot;
    state.SetGenerationResult({shot}, view, {});
    ASSERT_TRUE(EnsureShotFlowMesh(state));
    const ThicknessView plate = BuildThicknessView(state.shotFlowMesh, state.shotFlowStats);
    size_t paired = 0;
    for (uint8_t ok : state.shotFlowMesh.valid) paired += ok != 0;
    EXPECT_EQ(plate.groups[6].indices.size(), 3 * paired);
}

// The legend spans the walls that hold all but a thousandth of the paired surface: a speck where
// a gate's mouth meets the plate's rim, paired 19.9 mm across the part over 2e-5 mm², no longer
// stretches the ramp over the plate's 2 mm and the sprue's 6 mm; walls with a real share stay in it.
TEST(SimViews, ThicknessLegendIsNotStretchedByASpeck) {
    struct Wall {
        double area;  // mm²
        float thickness;
    };
    struct Case {
        const char* scene;
        std::vector<Wall> walls;
        float lo, hi;
        size_t speckGroup;  // group of the last wall
    };
    const Case cases[] = {
        {"plate, sprue and a speck at the gate", {{2400, 2.0f}, {240, 6.0f}, {2e-5, 19.9f}}, 2.0f, 6.0f, 11},
        {"a rib holding 1 % of the surface", {{2400, 2.0f}, {24, 4.0f}}, 2.0f, 4.0f, 11},
        {"a thin lip holding 0.5 %", {{2400, 2.0f}, {240, 6.0f}, {13, 0.2f}}, 0.2f, 6.0f, 0},
        {"a speck thinner than every wall", {{2400, 2.0f}, {240, 6.0f}, {1e-4, 0.01f}}, 2.0f, 6.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        Flow::FlowMesh mesh;
        Flow::FlowMeshStats stats;
        stats.minThickness = 1e30f;
        for (const Wall& w : c.walls) {
            const float side = float(std::sqrt(2.0 * w.area)), y = float(mesh.triangles.size());
            for (const glm::vec3& q : {glm::vec3(0, y, 0), glm::vec3(side, y, 0), glm::vec3(0, y, side)}) {
                mesh.triangles.push_back(uint32_t(mesh.vertices.size() / 6));
                mesh.vertices.insert(mesh.vertices.end(), {q.x, q.y, q.z, 0.0f, 1.0f, 0.0f});
            }
            mesh.thickness.push_back(w.thickness);
            mesh.valid.push_back(1);
            stats.minThickness = std::min(stats.minThickness, w.thickness);
            stats.maxThickness = std::max(stats.maxThickness, w.thickness);
        }
        const ThicknessView v = BuildThicknessView(mesh, stats);
        EXPECT_NEAR(v.legend.minValue, c.lo, 1e-5f);
        EXPECT_NEAR(v.legend.maxValue, c.hi, 1e-5f);
        const uint32_t last = mesh.triangles.back();
        EXPECT_NE(std::find(v.groups[c.speckGroup].indices.begin(), v.groups[c.speckGroup].indices.end(), last),
                  v.groups[c.speckGroup].indices.end());
    }
}

// The plate with a sprue standing on it: the sprue makes the box tall enough for the plate's rim
// faces to pair across its 40 mm width, which is no wall of the part. The view shows the plate's
// 2 mm and the sprue's 6 mm.
TEST(SimViews, ThicknessOfAPlateWithASprueIsItsOwnWall) {
    IndexedMesh both = MakeBoxMeshIndexed({0, 0, 0}, {60, 2, 40});
    const IndexedMesh sprue = MakeBoxMeshIndexed({27, 2, 17}, {33, 42, 23});
    const uint32_t base = uint32_t(both.vertices.size() / 3);
    both.vertices.insert(both.vertices.end(), sprue.vertices.begin(), sprue.vertices.end());
    for (uint32_t i : sprue.indices) both.indices.push_back(base + i);
    PreviewState state;
    TriMesh shot = MakeFlatShadedMesh(both);
    GenerationResultView view;
    view.shotMesh = &shot;
    state.SetGenerationResult({shot}, view, {});
    ASSERT_TRUE(EnsureShotFlowMesh(state));
    EXPECT_NEAR(state.shotFlowStats.minThickness, 2.0f, 1e-3f);
    EXPECT_NEAR(state.shotFlowStats.maxThickness, 6.0f, 1e-3f);
    const ThicknessView v = BuildThicknessView(state.shotFlowMesh, state.shotFlowStats);
    EXPECT_NEAR(v.legend.maxValue, 6.0f, 1e-3f);
}

}  // namespace
