/*
 * Checks PrepareFill3D, which turns a tagged tet mesh and a FillSetup into the starting
 * Fill3DState and Fill3DResult of a fill. The first test spoils one input at a time and expects a
 * refusal with a fixed message; the second follows the feed network from the machine inlet to the
 * gates. The others compare the prepared geometry, node classes, starting fields and material
 * constants with hand values on a 4 x 2 x 4 mm block of unit cells, and the last test checks the
 * node adjacency lists alone. Each test builds its own block or tets, so no state passes between
 * them.
 */
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "flow3d/tests/Fill3DTestSupport.h"
#include "flow3d/tests/FillFixtures.h"

using Flow3D::FillSetup;
using Flow3D::Fill3DState;
using Flow3D::PrepareFill3D;

namespace {
const char kNoMesh[] = "There is no tagged 3D mesh to fill.";
const char kNoModel[] = "The fill needs a viscosity model and an injection rate.";
const char kNoSprue[] = "The feed system has no machine inlet (sprue).";
const char kNoInlet[] = "No inlet on the mesh is connected to the machine, so nothing can fill it.";
}  // namespace

TEST(PrepareFill3D, Refusals) {
    const GatedBlock block = MakeGatedBlock();
    ASSERT_TRUE(block.tags.IsTagged());
    struct Case {
        const char* what;
        // Edits private copies of the four inputs in place, so one case can't disturb the next.
        std::function<void(VolumeMesh&, std::vector<int32_t>&, VolumeBoundaryTags&, FillSetup&)> change;
        const char* message;
        // Tells how far preparation got: mesh and model refusals leave the volume at 0, while
        // sprue and inlet refusals come after it has been computed.
        bool meshVolumeSet;
    };
    // Indices are tried just past their range as well as below it. Entry 7 of the tets is the last
    // vertex of the second tet (4 * 1 + 3), and NodeCount() is one more than the largest valid
    // node; likewise a machine inlet equal to the feed node count is refused.
    const Case cases[] = {
        {"no tets", [](VolumeMesh& m, auto& nb, auto&, auto&) { m.tets.clear(); nb.clear(); }, kNoMesh, false},
        {"short neighbours", [](auto&, std::vector<int32_t>& nb, auto&, auto&) { nb.pop_back(); }, kNoMesh, false},
        {"untagged", [](auto&, auto&, VolumeBoundaryTags& t, auto&) { t = VolumeBoundaryTags(); }, kNoMesh, false},
        {"short tags", [](auto&, auto&, VolumeBoundaryTags& t, auto&) { t.faceTags.pop_back(); }, kNoMesh, false},
        {"short regions", [](auto&, auto&, VolumeBoundaryTags& t, auto&) { t.faceRegion.pop_back(); }, kNoMesh, false},
        {"node out of range",
         [](VolumeMesh& m, auto&, auto&, auto&) { m.tets[7] = static_cast<int32_t>(m.NodeCount()); }, kNoMesh, false},
        {"negative node", [](VolumeMesh& m, auto&, auto&, auto&) { m.tets[7] = -3; }, kNoMesh, false},
        {"no viscosity", [](auto&, auto&, auto&, FillSetup& s) { s.viscosity = nullptr; }, kNoModel, false},
        {"zero rate", [](auto&, auto&, auto&, FillSetup& s) { s.injectionRate = 0.0; }, kNoModel, false},
        {"NaN rate", [](auto&, auto&, auto&, FillSetup& s) { s.injectionRate = std::nan(""); }, kNoModel, false},
        {"inlet = count", [](auto&, auto&, auto&, FillSetup& s) { s.machineInlet = s.feedNodeCount; }, kNoSprue, true},
        {"inlet -1", [](auto&, auto&, auto&, FillSetup& s) { s.machineInlet = -1; }, kNoSprue, true},
        {"negative count", [](auto&, auto&, auto&, FillSetup& s) { s.feedNodeCount = -4; }, kNoSprue, true},
        {"all unfed", [](auto&, auto&, auto&, FillSetup& s) { s.regionFeedNode = {-1, -1}; }, kNoInlet, true},
    };
    for (const Case& c : cases) {
        VolumeMesh mesh = block.mesh;
        // The neighbours are passed apart from the mesh, so a case can shorten this list and leave
        // the mesh's own copy whole.
        std::vector<int32_t> nb = block.mesh.neighbours;
        VolumeBoundaryTags tags = block.tags;
        FillSetup setup = OneNodeSetup();
        c.change(mesh, nb, tags, setup);
        Fill3DState state;
        Fill3DResult result;
        // Values left from an earlier run must not survive a refusal: the message is replaced and
        // the step count goes back to 0.
        result.message = "stale";
        result.timeSteps = 9;
        EXPECT_FALSE(PrepareFill3D(state, result, mesh, nb, tags, setup)) << c.what;
        EXPECT_EQ(result.message, c.message) << c.what;
        EXPECT_FALSE(result.completed) << c.what;
        EXPECT_EQ(result.timeSteps, 0) << c.what;
        // The block measures 4 x 2 x 4 mm, which gives 32 mm^3.
        EXPECT_DOUBLE_EQ(result.meshVolume, c.meshVolumeSet ? 32.0 : 0.0) << c.what;
        EXPECT_DOUBLE_EQ(result.wallTemperature, 0.0) << c.what;
    }
    // Every inlet unfed: one caution per region, then the refusal.
    VolumeBoundaryTags tags = block.tags;
    FillSetup setup = OneNodeSetup();
    // An empty list counts as unfed for both regions, just like {-1, -1} in the table above.
    setup.regionFeedNode = {};
    Fill3DState state;
    Fill3DResult result;
    EXPECT_FALSE(PrepareFill3D(state, result, block.mesh, block.mesh.neighbours, tags, setup));
    ASSERT_EQ(result.cautions.size(), 2u);
    EXPECT_EQ(result.cautions[0], "Gate 1 is not connected to the machine inlet; it is treated as a closed wall.");
    EXPECT_EQ(result.message, kNoInlet);
}

TEST(PrepareFill3D, FeedConnectivityCautions) {
    const GatedBlock block = MakeGatedBlock();
    // The beam runs from node 1 to node 0, while the machine inlet is node 0, so the search must
    // also cross a beam from its B end to its A end.
    FeedBeam beam;
    beam.nodeA = 1;
    beam.nodeB = 0;
    struct Case {
        const char* what;
        std::vector<int32_t> regionFeedNode;
        // The feed node kept for each region, with -1 where the requested node is missing, out of
        // range or cut off from the inlet. In the first case region 1 asks for node 2, which no
        // beam reaches, so {1, 2} becomes {1, -1}.
        std::vector<int32_t> expectFed;
        bool gate2Caution;
    };
    // Nodes 0 and 1 joined by a beam; node 2 stands alone.
    const Case cases[] = {
        {"fed through a beam, the other unconnected", {1, 2}, {1, -1}, true},
        {"list shorter than the regions", {0}, {0, -1}, true},
        {"out of range", {0, 7}, {0, -1}, true},
        {"both fed", {0, 1}, {0, 1}, false},
    };
    for (const Case& c : cases) {
        FillSetup setup = OneNodeSetup();
        setup.feedNodeCount = 3;
        setup.feedBeams = {beam};
        setup.regionFeedNode = c.regionFeedNode;
        Fill3DState state;
        Fill3DResult result;
        ASSERT_TRUE(PrepareFill3D(state, result, block.mesh, block.mesh.neighbours, block.tags, setup)) << c.what;
        EXPECT_EQ(state.regionFeedNode, c.expectFed) << c.what;
        // One flag per feed node, the same in all cases because it depends on the beams and not on
        // what the regions ask for.
        EXPECT_EQ(state.feedConnected, (std::vector<uint8_t>{1, 1, 0})) << c.what;
        if (c.gate2Caution) {
            ASSERT_EQ(result.cautions.size(), 1u) << c.what;
            EXPECT_EQ(result.cautions[0], "Gate 2 is not connected to the machine inlet; it is treated as a closed wall.");
        } else {
            EXPECT_TRUE(result.cautions.empty()) << c.what;
        }
        EXPECT_TRUE(result.message.empty());
    }
}

TEST(PrepareFill3D, GeometryOfADistortedBlock) {
    GatedBlock block = MakeGatedBlock();
    // Move every node a little: the tets stay positive, the gradients stop being trivial.
    std::mt19937 rng(3);
    // Two nodes 1 mm apart can approach by at most 0.3 mm along an axis. A wider range could turn
    // tets over and break the checks below that expect them valid.
    std::uniform_real_distribution<double> jitter(-0.15, 0.15);
    for (double& x : block.mesh.nodes) x += jitter(rng);
    // One inverted tet on four nodes of its own.
    const auto lone = static_cast<int32_t>(block.mesh.NodeCount());
    block.mesh.nodes.insert(block.mesh.nodes.end(), {10, 0, 0, 11, 0, 0, 10, 1, 0, 10, 0, 1});
    // Swapping the middle two vertices makes the edges from the first one (0,1,0), (1,0,0) and
    // (0,0,1). Their determinant is -1, so the signed volume is -1/6 mm^3.
    block.mesh.tets.insert(block.mesh.tets.end(), {lone, lone + 2, lone + 1, lone + 3});
    block.mesh.neighbours = TetNeighbours(block.mesh);
    VolumeBoundaryTags tags = block.tags;
    // Tags and regions hold four entries per tet. Without these the lists would be too short for
    // the enlarged mesh and preparation would refuse it; region -1 means the face belongs to no
    // gate.
    for (int f = 0; f < 4; ++f) {
        tags.faceTags.push_back(static_cast<uint8_t>(BoundaryTag::Wall));
        tags.faceRegion.push_back(-1);
    }
    double exactVolume = 0.0;
    // Stops before the last tet, the inverted one, because it must add nothing to the mesh volume.
    for (size_t t = 0; t + 1 < block.mesh.TetCount(); ++t) {
        const double* p[4];
        for (int k = 0; k < 4; ++k) p[k] = &block.mesh.nodes[3 * size_t(block.mesh.tets[4 * t + k])];
        double e[3][3];
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) e[k][a] = p[k + 1][a] - p[0][a];
        // A sixth of the triple product of the three edges from vertex 0, summed with its sign.
        exactVolume += (e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                        e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                        e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0])) / 6.0;
    }

    const FillSetup setup = OneNodeSetup();
    Fill3DState s;
    Fill3DResult result;
    ASSERT_TRUE(PrepareFill3D(s, result, block.mesh, block.mesh.neighbours, tags, setup));
    double nodeSum = 0.0;
    for (double v : s.nodeVolume) nodeSum += v;
    EXPECT_NEAR(result.meshVolume, exactVolume, 1e-9);
    // Each valid tet gives a quarter of its volume to each of its four vertices, so the node
    // shares must add up to the whole.
    EXPECT_NEAR(nodeSum, result.meshVolume, 1e-12);

    const size_t inverted = block.mesh.TetCount() - 1;
    EXPECT_FALSE(s.tetValid[inverted]);
    EXPECT_EQ(s.tetVolume[inverted], 0.0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s.nodeVolume[lone + k], 0.0);
        // A node with no valid tet has no size to derive a length from, and gets 1 instead of 0.
        EXPECT_EQ(s.lengthScale[lone + k], 1.0);
    }
    for (size_t t = 0; t < inverted; ++t) {
        ASSERT_TRUE(s.tetValid[t]);
        // Twelve numbers per tet: the gradients of its four shape functions, three components
        // each.
        const double* g = &s.tetGradient[12 * t];
        const double* p0 = &block.mesh.nodes[3 * size_t(block.mesh.tets[4 * t])];
        // The four shape functions add up to 1 everywhere, so their gradients cancel.
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(g[a] + g[3 + a] + g[6 + a] + g[9 + a], 0.0, 1e-12);
        for (int i = 1; i < 4; ++i)
            for (int j = 1; j < 4; ++j) {
                const double* pj = &block.mesh.nodes[3 * size_t(block.mesh.tets[4 * t + j])];
                double dot = 0.0;
                // Shape function i is linear, 0 at vertex 0 and 1 at vertex i. Its gradient times
                // the edge to vertex j must therefore give 1 for i = j and 0 otherwise.
                for (int a = 0; a < 3; ++a) dot += g[3 * i + a] * (pj[a] - p0[a]);
                EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-12);
            }
        // The tet size is the edge of a regular tet of equal volume, from V = a^3 / (6 sqrt(2)).
        // For V = 1/6 that gives a^3 = sqrt(2), so a is about 1.122.
        EXPECT_NEAR(std::pow(s.tetSize[t], 3.0), 6.0 * std::sqrt(2.0) * s.tetVolume[t], 1e-9);
    }
}

TEST(PrepareFill3D, InletFacesNodeClassesAndFields) {
    const GatedBlock block = MakeGatedBlock();
    FillSetup setup = OneNodeSetup();
    setup.regionFeedNode = {0, -1};  // Gate 2 unfed: a closed wall without mould contact
    setup.injectionRate = 250.0;
    FeedBeam beam;
    beam.nodeA = 0;
    beam.nodeB = 0;
    setup.feedBeams = {beam};
    Fill3DState s;
    Fill3DResult result;
    ASSERT_TRUE(PrepareFill3D(s, result, block.mesh, block.mesh.neighbours, block.tags, setup));
    EXPECT_EQ(result.cautions.size(), 1u);

    // Gate 1: 8 fed faces. Rim faces on the top: the 8 squares beside the patch give 2 each; of
    // the corner squares, the two whose diagonal ends at the patch corner give 2, the other two 1.
    ASSERT_EQ(s.inletFaces.size(), 8u + 16u + 2u * 2u + 2u * 1u);
    // The rim faces lie outside the patch but touch its nodes, and they carry the gate's region
    // too.
    for (const Flow3D::InletFace& f : s.inletFaces) {
        EXPECT_EQ(f.region, 0);
        EXPECT_NEAR(f.area, 0.5, 1e-12);
        EXPECT_NEAR(f.normal[1], 1.0, 1e-12);
    }
    // Inlet nodes: the 3 x 3 top nodes of the patch.
    int inletCount = 0;
    for (size_t k = 0; k < s.NodeCount(); ++k) {
        const double* p = &block.mesh.nodes[3 * k];
        const bool expect = p[1] == 2.0 && p[0] >= 1 && p[0] <= 3 && p[2] >= 1 && p[2] <= 3;
        EXPECT_EQ(bool(s.inletNode[k]), expect);
        inletCount += expect;
        // Every boundary node but the patch centre touches some other tagged face.
        const bool boundary = p[0] == 0 || p[0] == 4 || p[1] == 0 || p[1] == 2 || p[2] == 0 || p[2] == 4;
        const bool centre = p[1] == 2.0 && p[0] == 2.0 && p[2] == 2.0;
        EXPECT_EQ(bool(s.wallNode[k]), boundary && !centre) << k;
        // The eight nodes on the patch's edge are both inlet and wall nodes. Being inlet nodes,
        // they are left out of the no-slip set so that melt can enter there.
        EXPECT_EQ(bool(s.noSlipNode[k]), boundary && !expect) << k;
        // All tets here have a volume of 1/6, so every node sees the same size, 2^(1/6), scaled by
        // 0.8 to about 0.898.
        EXPECT_NEAR(s.lengthScale[k], 0.8 * std::pow(2.0, 1.0 / 6.0), 1e-12);
        EXPECT_EQ(s.fillFraction[k], expect ? 1.0 : 0.0);
        // Inlet nodes start full at time 0; -1 marks a node the melt hasn't reached.
        EXPECT_EQ(s.fillTime[k], expect ? 0.0 : -1.0);
        EXPECT_EQ(s.temperature[k], setup.thermal.meltTemperature);
    }
    EXPECT_EQ(inletCount, 9);
    // A top node inside the face is shared by 12 tets of 1/6 mm^3.
    EXPECT_NEAR(s.filledVolume, 9 * 12 * (1.0 / 6.0) / 4.0, 1e-12);

    // Mould contact: the block's 64 mm^2 less both gates' faces.
    double wall = 0.0;
    // Contact area is stored in m^2, so the 59 mm^2 left become 5.9e-5. The unfed gate's 1 mm^2 is
    // still taken off, although it is closed to flow.
    for (double a : s.wallArea) wall += a;
    EXPECT_NEAR(wall, (64.0 - 4.0 - 1.0) * 1e-6, 1e-15);

    // Isothermal constants and fields.
    EXPECT_FALSE(result.thermal);
    // The setup holds kelvin and the result reports °C: 323.15 K becomes 50.
    EXPECT_NEAR(result.wallTemperature, 50.0, 1e-12);
    EXPECT_EQ(s.viscosityCap, 1e6);
    EXPECT_TRUE(s.frontTemperature.empty());
    EXPECT_EQ(s.beamFlow, std::vector<double>{250.0});
    EXPECT_EQ(s.feedNodePressure.size(), 1u);
    EXPECT_EQ(s.viscosityMultiplier, std::vector<double>(block.mesh.TetCount(), 1.0));
    EXPECT_NEAR(s.diffusivity, 0.18 / 2.2e6, 1e-20);
}

TEST(PrepareFill3D, ThermalConstants) {
    const GatedBlock block = MakeGatedBlock();
    FillSetup setup = OneNodeSetup();
    setup.thermal.enabled = true;
    setup.thermal.crossWlf = PolypropyleneCrossWlf();
    // The floor also shows in the diffusivity, conductivity over heat capacity: 0.18 / 1 = 0.18,
    // where the raw 0.25 would give 0.72.
    setup.thermal.volumetricHeatCapacity = 0.25;  // raised to 1
    Fill3DState s;
    Fill3DResult result;
    ASSERT_TRUE(PrepareFill3D(s, result, block.mesh, block.mesh.neighbours, block.tags, setup));
    EXPECT_TRUE(result.thermal);
    EXPECT_EQ(s.rhoC, 1.0);
    EXPECT_NEAR(s.diffusivity, 0.18, 1e-15);
    // With heat on, the cap is 100 times the zero-shear viscosity at the no-flow temperature,
    // 411.15 K. Comparing the ratio with 1 makes the tolerance relative.
    EXPECT_NEAR(s.viscosityCap / (100.0 * WlfZeroShear(setup.thermal.crossWlf, 411.15)), 1.0, 1e-12);
    ASSERT_EQ(s.frontTemperature.size(), s.NodeCount());
    for (size_t k = 0; k < s.NodeCount(); ++k)
        EXPECT_NEAR(s.frontTemperature[k], s.inletNode[k] ? 230.0 : -1000.0, 1e-9);
    EXPECT_FALSE(s.fluidity.logViscosity.empty());
}

TEST(NodeAdjacency, SortedDistinctNeighbours) {
    // Two tets sharing face (1, 2, 3), plus a node index out of range that is skipped.
    const std::vector<int32_t> tets = {0, 1, 2, 3, 4, 3, 2, 1, 0, 1, 2, 9};
    // With five nodes, index 9 is out of range. The third tet's other pairs, among 0, 1 and 2,
    // repeat those of the first, so they must not appear twice.
    const Flow3D::NodeAdjacency adj = Flow3D::BuildNodeAdjacency(tets, 5);
    ASSERT_EQ(adj.NodeCount(), 5u);
    const std::vector<std::vector<int32_t>> expect = {{1, 2, 3}, {0, 2, 3, 4}, {0, 1, 3, 4}, {0, 1, 2, 4}, {1, 2, 3}};
    // Node n's neighbours lie in index from offset[n] up to, but not including, offset[n + 1].
    for (size_t n = 0; n < 5; ++n)
        EXPECT_EQ(std::vector<int32_t>(adj.index.begin() + adj.offset[n], adj.index.begin() + adj.offset[n + 1]),
                  expect[n]);
}
