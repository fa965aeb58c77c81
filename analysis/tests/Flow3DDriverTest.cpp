#include "analysis/Flow3DDriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "analysis/tests/Flow3DTestSupport.h"
#include "flow3d/FillSolverProcess.h"
#include "tetmesher/kxtetmesh.h"

using namespace flow3dtest;

namespace {

// A 10 × 2 × 10 mm part above the parting plane, gated at the centre of its top face.
PreviewState PlateState(bool network = true) {
    PreviewState s;
    s.parts.push_back(BoxPart({0, 0, 0}, {10, 2, 10}));
    if (network) {
        s.feedNetwork = OneGateNetwork({5, 2, 5});
        s.hasFeedNetwork = true;
    }
    s.thinWallCache = {2.0, 2.0};
    return s;
}

void CompletedSolve(Fill3DResult& r, const VolumeMesh& mesh, const std::vector<int32_t>&, const VolumeBoundaryTags&,
                    const Flow3D::FillSetup& setup) {
    r = Fill3DResult();
    r.completed = true;
    r.fillDuration = 0.5;
    r.peakInletPressure = 12.34;
    r.fillTime.assign(mesh.NodeCount(), 0.1f);
    if (setup.progress) setup.progress(1.0, 0.5);
}

struct DriverRun {
    RecordingAnalysisPrompts prompts;
    CountingMesher mesher;
    Fill3DSolveFn solve = CompletedSolve;
    // Not known unless a test says: no refusal for memory.
    double freeMemory = -1.0;
    Flow3DOutcome Go(PreviewState& s, const Flow3DCardInputs& card) {
        Flow3DDriverPorts ports;
        ports.prompts = &prompts;
        ports.mesher = &mesher;
        ports.solve = solve;
        ports.pollMs = 1;
        ports.freeMemory = [this] { return freeMemory; };
        // A quiet 8-core machine, whatever the one the tests run on is doing.
        ports.solverRanks = [](double tets) { return Flow3D::RanksForCores(8, 0.0, size_t(tets)); };
        return RunFlow3DAnalysis(s, card, Material(), Mould(), ports);
    }
};

}  // namespace

TEST(Flow3DDriver, FormatCountThresholds) {
    const std::pair<double, const char*> cases[] = {{1234567, "1.2M"}, {45678, "46k"},     {9999, "9999"},
                                                    {999999, "1000k"}, {1000000, "1.0M"}, {10000, "10k"}};
    for (const auto& [x, text] : cases) EXPECT_EQ(FormatCount(x), text) << x;
}

TEST(Flow3DDriver, EdgeLengthTextModes) {
    const std::pair<const char*, EdgeLengthMode> cases[] = {
        {"auto", EdgeLengthMode::Automatic}, {"  AUTO \t", EdgeLengthMode::Automatic},
        {"", EdgeLengthMode::Automatic},     {"   ", EdgeLengthMode::Automatic},
        {"Auto", EdgeLengthMode::Automatic}, {"0", EdgeLengthMode::Invalid},
        {"-1", EdgeLengthMode::Invalid},     {"2mm", EdgeLengthMode::Invalid},
        {"inf", EdgeLengthMode::Invalid},    {"nan", EdgeLengthMode::Invalid},
        {"1e999", EdgeLengthMode::Invalid},  {"abc", EdgeLengthMode::Invalid},
        {" 0.5 ", EdgeLengthMode::Explicit}};
    for (const auto& [text, mode] : cases) {
        double v = -1;
        EXPECT_EQ(ParseEdgeLengthText(text, v), mode) << '"' << text << '"';
        if (mode == EdgeLengthMode::Explicit) EXPECT_DOUBLE_EQ(v, 0.5);
    }
}

TEST(Flow3DDriver, SizingFromThinWallForEveryDensity) {
    // t = 2 mm, D = 100 mm: h = t / n, ε = min(h / 6, t / 20 = 0.1, D / 1000 = 0.1).
    const int across[4] = {2, 3, 4, 6};
    for (int d = 0; d < 4; ++d) {
        EXPECT_EQ(ElementsAcrossWall(d), across[d]);
        const Flow3DSizing s = SizeFlow3DElements(2.0, 100.0, ElementsAcrossWall(d), EdgeLengthMode::Automatic, 0);
        EXPECT_DOUBLE_EQ(s.edgeLength, 2.0 / across[d]);
        EXPECT_DOUBLE_EQ(s.envelope, std::min(2.0 / across[d] / 6.0, 0.1));
        EXPECT_TRUE(s.note.empty());
    }
    EXPECT_EQ(ElementsAcrossWall(-3), 2);
    EXPECT_EQ(ElementsAcrossWall(9), 6);
    // No wall measured: a fortieth of the diagonal, and the note.
    const Flow3DSizing none = SizeFlow3DElements(0.0, 100.0, 3, EdgeLengthMode::Automatic, 0);
    EXPECT_DOUBLE_EQ(none.edgeLength, 2.5);
    EXPECT_DOUBLE_EQ(none.envelope, 0.1);
    EXPECT_EQ(none.note, kNoOpposingWallsNote);
    // Typed 0.5 mm over a 2 mm wall: ε = min(0.0833, 0.1, 0.1).
    const Flow3DSizing typed = SizeFlow3DElements(2.0, 100.0, 3, EdgeLengthMode::Explicit, 0.5);
    EXPECT_DOUBLE_EQ(typed.edgeLength, 0.5);
    EXPECT_DOUBLE_EQ(typed.envelope, 0.5 / 6.0);
    // A typed length without a wall is limited by the diagonal only.
    EXPECT_DOUBLE_EQ(SizeFlow3DElements(0.0, 3.0, 3, EdgeLengthMode::Explicit, 1.2).envelope, 0.003);
}

TEST(Flow3DDriver, GradedSizingRunsFromTheThinWallEdgeToTheDensitysCoarseBound) {
    // Coarse bound = min(8 h, D / 40 × 3 / n, narrowest feed channel / 3); thicker walls keep
    // 2 n elements across.
    struct Case {
        double t, diagonal;
        int across;
        EdgeLengthMode mode;
        double channel;
        double coarse;
        int gradedAcross;
    };
    const Case cases[] = {
        {2.0, 100.0, 3, EdgeLengthMode::Automatic, 0.0, 2.5, 6},           // the diagonal bounds it
        {0.2, 100.0, 3, EdgeLengthMode::Automatic, 0.0, 8.0 * 0.2 / 3, 6},  // 8 h bounds it
        {2.0, 100.0, 2, EdgeLengthMode::Automatic, 0.0, 3.75, 4},
        {2.0, 20.0, 3, EdgeLengthMode::Automatic, 0.0, 0.0, 0},   // D / 40 below h: uniform
        {2.0, 100.0, 3, EdgeLengthMode::Explicit, 0.0, 0.0, 0},   // a typed edge is uniform
        {0.0, 100.0, 3, EdgeLengthMode::Automatic, 0.0, 0.0, 0},  // no wall measured: uniform
        {2.0, 100.0, 3, EdgeLengthMode::Automatic, 3.0, 1.0, 6},  // a 3 mm gate: 3 across its core
        {2.0, 100.0, 3, EdgeLengthMode::Automatic, 30.0, 2.5, 6}, // a wide channel leaves it
        {2.0, 100.0, 3, EdgeLengthMode::Automatic, 1.8, 0.0, 0},  // a channel finer than h: uniform
    };
    for (const Case& c : cases) {
        const Flow3DSizing s = SizeFlow3DElements(c.t, c.diagonal, c.across, c.mode, 0.5, true, c.channel);
        EXPECT_NEAR(s.coarseEdge, c.coarse, 1e-12) << c.t << " " << c.diagonal << " " << c.across << " " << c.channel;
        EXPECT_EQ(s.gradedAcross, c.gradedAcross);
        const Flow3DSizing uniform = SizeFlow3DElements(c.t, c.diagonal, c.across, c.mode, 0.5, false, c.channel);
        EXPECT_EQ(uniform.coarseEdge, 0.0);
        EXPECT_DOUBLE_EQ(uniform.edgeLength, s.edgeLength);
    }
}

TEST(Flow3DDriver, GradedWholeShotKeepsThreeElementsAcrossItsNarrowestFeedChannel) {
    // The sprue is 4 mm, the gate 0.9 mm: the narrowest channel that carries melt.
    FeedNetwork network = OneGateNetwork({5, 2, 5}, 0.9f);
    EXPECT_FLOAT_EQ(NarrowestFeedChannel(network), 0.9f);
    // A vent carries no melt; a rectangular channel counts as the circle of its area.
    network.edges.push_back({2, 3, FeedEdgeType::Vent, 5.0f, ChannelSection::Circle(0.5f), 0, "Vent 1"});
    ChannelSection square;
    square.shape = ChannelShape::Rectangle;
    square.area = 0.25f * float(M_PI);
    network.edges.push_back({1, 2, FeedEdgeType::Runner, 5.0f, square, 0, "Runner 1"});
    EXPECT_NEAR(NarrowestFeedChannel(network), 0.9, 1e-6);
    square.area = 0.16f * float(M_PI);
    network.edges.back().section = square;
    EXPECT_NEAR(NarrowestFeedChannel(network), 0.8, 1e-6);
    EXPECT_EQ(NarrowestFeedChannel(FeedNetwork()), 0.0);

    // A 0.5 mm wall in a shot of diagonal √204: h = 0.5 / 3 and D / 40 = 0.357, so the gate's
    // 0.9 / 3 = 0.3 bounds the whole shot; the cavity holds no channel and keeps D / 40.
    PreviewState s = PlateState();
    s.feedNetwork = OneGateNetwork({5, 2, 5}, 0.9f);
    s.thinWallCache = {0.5, 0.5};
    s.shotMesh = MakeBoxMesh({0, 0, 0}, {10, 2, 10});
    s.hasShot = true;
    DriverRun run;
    run.mesher.next = OkResult(BoxTets({0, 0, 0}, {10, 2, 10}, 5, 1, 5));
    Flow3DCardInputs card;
    card.gradedSize = true;
    card.fullShot = true;
    run.Go(s, card);
    ASSERT_EQ(run.mesher.calls, 1);
    EXPECT_NEAR(run.mesher.lastParams.coarseEdgeLength, 0.3, 1e-6);
    card.fullShot = false;
    run.Go(s, card);
    ASSERT_EQ(run.mesher.calls, 2);
    EXPECT_DOUBLE_EQ(run.mesher.lastParams.coarseEdgeLength, std::sqrt(204.0) / 40.0);
}

TEST(Flow3DDriver, MeshEstimateSharesTheVolumeAmongTheWallsAtTheirOwnEdges) {
    // Walls 2 and 10 thick under 100 mm² each, far apart; no share is thicker than the median
    // wall, 2, so each holds 100 of the 600 mm³ seen, scaled by 3: 3 mm deep under its face.
    // v(e) = e³ / 6√2, a(e) = √3/4 e².
    std::vector<WallSample> walls(2);
    walls[0] = {2.0, 100.0, {0.0, 0.0, 0.0}};
    walls[1] = {10.0, 100.0, {1000.0, 0.0, 0.0}};
    const double k = 6.0 * std::sqrt(2.0);
    auto v = [k](double e) { return e * e * e / k; };
    auto a = [](double e) { return std::sqrt(3.0) / 4.0 * e * e; };
    Flow3DSizing uniform;
    uniform.edgeLength = 0.5;
    MeshSizeTerms u = MeshTetTerms(walls, 600.0, uniform);
    EXPECT_NEAR(u.regularTets, 600.0 / v(0.5), 1e-6);
    EXPECT_NEAR(u.surfaceTriangles, 200.0 / a(0.5), 1e-6);
    // Graded at 2 across up to 2 mm: the 2 mm wall's faces at 1 mm, the edge growing inward by
    // 1 per mm, so it reaches the bound 1 mm in and holds ∫0..1 k / (1 + x)³ dx =
    // k / 2 (1 - 1/4) and k / 8 per mm for the 2 mm after; the 10 mm wall is at the bound
    // throughout.
    ASSERT_EQ(KXTET_GRADED_GROWTH, 0.5);
    ASSERT_EQ(KXTET_GRADED_INWARD_GROWTH, 1.0);
    Flow3DSizing graded = uniform;
    graded.coarseEdge = 2.0;
    graded.gradedAcross = 2;
    const MeshSizeTerms g = MeshTetTerms(walls, 600.0, graded);
    EXPECT_NEAR(g.regularTets, 100.0 * (0.375 * k + 2.0 * k / 8.0) + 100.0 * 3.0 / v(2.0), 1e-6);
    EXPECT_NEAR(g.surfaceTriangles, 100.0 / a(1.0) + 100.0 / a(2.0), 1e-6);
    // Scaled by a half, 0.5 mm deep: the thin wall's edge grows to 1.5 mm only.
    EXPECT_NEAR(MeshTetTerms(walls, 100.0, graded).regularTets,
                100.0 * 0.5 * k * (1.0 - 1.0 / (1.5 * 1.5)) + 100.0 * 0.5 / v(2.0), 1e-6);
    // The thick wall's faces 1 mm from the thin wall's: their edge is 1 + 0.5 × 1 along the
    // surface, rounded down to the mesher's size steps of 2^(1/4) from h, 0.5 × 2^(3/2) = √2;
    // inward the bound is (2 - √2) / 1 in.
    std::vector<WallSample> near = walls;
    near[1].centre = {1.0, 0.0, 0.0};
    const MeshSizeTerms n = MeshTetTerms(near, 600.0, graded);
    const double r2 = std::sqrt(2.0), ramp = (2.0 - r2) / 1.0;
    EXPECT_NEAR(n.surfaceTriangles, 100.0 / a(1.0) + 100.0 / a(r2), 1e-6);
    EXPECT_NEAR(n.regularTets,
                100.0 * (0.375 * k + 2.0 * k / 8.0) + 100.0 * (0.5 * k * (0.5 - 0.25) + (3.0 - ramp) * k / 8.0), 1e-6);
    EXPECT_NEAR(EstimateMeshTets(walls, 600.0, graded),
                KXTET_GRADED_VOLUME_TETS * g.regularTets + KXTET_GRADED_SURFACE_TETS * g.surfaceTriangles, 1e-6);
    EXPECT_NEAR(EstimateMeshTets(walls, 600.0, uniform), KXTET_TETS_PER_REGULAR_VOLUME * u.regularTets, 1e-6);
    // No walls: the volume alone.
    EXPECT_DOUBLE_EQ(EstimateMeshTets({}, 1e5, uniform), EstimateTetCount(1e5, 0.5));
    EXPECT_EQ(EstimateMeshTets(walls, 600.0, Flow3DSizing()), 0.0);
}

// A closed round bar of radius r and length l along z, `segments` round, two triangles per
// side strip, fans on the flat ends.
MeshSurface RoundBar(double r, double l, int segments) {
    MeshSurface s;
    for (double z : {0.0, l})
        for (int i = 0; i < segments; ++i) {
            const double a = 2.0 * M_PI * i / segments;
            s.xyz.insert(s.xyz.end(), {r * std::cos(a), r * std::sin(a), z});
        }
    s.xyz.insert(s.xyz.end(), {0.0, 0.0, 0.0, 0.0, 0.0, l});
    const uint32_t n = uint32_t(segments), bottom = 2 * n, top = 2 * n + 1;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = (i + 1) % n;
        s.triangles.insert(s.triangles.end(), {i, j, n + j, i, n + j, n + i, bottom, j, i, top, n + i, n + j});
    }
    return s;
}

TEST(Flow3DDriver, GradedMeshEstimateFollowsTheMeshersCurvatureBoundAndUnpairedSurface) {
    // A bar of radius 10 in 64 strips, 40 long: each side edge turns by θ = 2π/64 over the
    // strip's width w = 20 sin(π/64), so k = θ / w, and the chord within ε = 0.05 allows
    // 0.75 √(8 ε / k) = 1.4997 mm, rounded down to the size steps of 2^(1/4) from the 4 mm
    // bound: 4 / 2^(3/2) = √2. Its flat ends are not bound.
    const MeshSurface bar = RoundBar(10.0, 40.0, 64);
    const double theta = 2.0 * M_PI / 64.0, w = 20.0 * std::sin(M_PI / 64.0);
    ASSERT_NEAR(0.75 * std::sqrt(8.0 * 0.05 / std::max(theta / w, theta * theta / 0.1)), 1.4997, 1e-4);
    Flow3DSizing graded;
    graded.edgeLength = 0.5;
    graded.envelope = 0.05;
    graded.coarseEdge = 4.0;
    graded.gradedAcross = 2;
    const double area = SurfaceArea(bar), side = area - 2.0 * 64.0 * 0.5 * 10.0 * w * std::cos(M_PI / 64.0);
    auto a = [](double e) { return std::sqrt(3.0) / 4.0 * e * e; };
    // One wall 20 across measured from the first side triangle, one 40 along the bar on an
    // end; together they cover the whole surface.
    const double a1 = 2.0 * M_PI / 64.0;
    std::vector<WallSample> walls(2);
    walls[0] = {20.0, side, {(10.0 + 20.0 * std::cos(a1)) / 3.0, 20.0 * std::sin(a1) / 3.0, 40.0 / 3.0}};
    walls[1] = {40.0, area - side, {0.0, 0.0, 40.0}};
    const double volume = 0.5 * 20.0 * side + 0.5 * 20.0 * (area - side);
    EXPECT_NEAR(MeshTetTerms(walls, volume, graded).surfaceTriangles, side / a(4.0) + (area - side) / a(4.0), 1e-6);
    EXPECT_NEAR(MeshTetTerms(walls, volume, graded, &bar).surfaceTriangles,
                side / a(std::sqrt(2.0)) + (area - side) / a(4.0), 1e-6);
    // Half the side unpaired: taken as the thin wall (the 5 % quantile, 20 here), at its edge.
    walls[0].area = 0.5 * side;
    const MeshSizeTerms half = MeshTetTerms(walls, volume, graded, &bar);
    EXPECT_NEAR(half.surfaceTriangles, 0.5 * side / a(std::sqrt(2.0)) + (area - side) / a(4.0) + 0.5 * side / a(4.0),
                1e-6);
    // Uniform, the unpaired surface only shares the volume: V / v(h) all the same.
    Flow3DSizing uniform = graded;
    uniform.coarseEdge = 0.0;
    EXPECT_NEAR(MeshTetTerms(walls, volume, uniform, &bar).regularTets,
                volume / (0.125 / (6.0 * std::sqrt(2.0))), 1e-6 * volume);
}

TEST(Flow3DDriver, ElementEstimateAndQuestion) {
    // 100 cm³ at 0.5 mm: 2 × 1e5 / (0.125 / 8.485) ≈ 13.6 million.
    EXPECT_NEAR(EstimateTetCount(1e5, 0.5), 1.35765e7, 1e3);
    EXPECT_EQ(EstimateTetCount(1e5, 0.0), 0.0);
    LargeMeshFacts f;
    f.tets = 9.5035e6;
    f.edgeLength = 0.5;
    f.automatic = true;
    f.across = 3;
    f.thinWall = 1.5;
    const std::string q = LargeMeshQuestion(f);
    EXPECT_EQ(q.rfind("This will make roughly 9.5M elements (0.5 mm edges, 3 across a 1.5 mm wall).\n\n", 0), 0u) << q;
    EXPECT_NE(q.find("\n\nMesh anyway?"), std::string::npos);
    EXPECT_EQ(q.find("would take about"), std::string::npos);
    LargeMeshFacts typed = f;
    typed.tets = 2e6;
    typed.edgeLength = 0.25;
    typed.automatic = false;
    EXPECT_EQ(LargeMeshQuestion(typed).rfind("This will make roughly 2.0M elements (0.25 mm edges).", 0), 0u);
    // A typed 2 mm edge that the curved faces cut down: the edge said is the mesh's own. The mean
    // edge of the mesher's tets: a tet holds 1.2 regular tets of that edge, e³ / (6√2); 887k tets
    // in 55.7 cm³: (8.485 × 1.2 × 55700 / 887000)^(1/3) = 0.862 mm.
    EXPECT_NEAR(MeanEdgeOfMesh(55700.0, 887000.0), 0.8615, 1e-3);
    EXPECT_EQ(MeanEdgeOfMesh(55700.0, 0.0), 0.0);
    LargeMeshFacts curved = typed;
    curved.tets = 887e3;
    curved.edgeLength = 2.0;
    curved.meanEdge = 0.43;
    EXPECT_EQ(LargeMeshQuestion(curved).rfind("This will make roughly 887k elements (about 0.43 mm edges on average, "
                                              "finer than the 2 mm asked where the faces curve).",
                                              0),
              0u)
        << LargeMeshQuestion(curved);
    // Near the size asked, or graded from the thin wall, the sizes asked stand.
    curved.meanEdge = 1.8;
    EXPECT_EQ(LargeMeshQuestion(curved).rfind("This will make roughly 887k elements (2 mm edges).", 0), 0u);
    LargeMeshFacts graded = f;
    graded.coarseEdge = 1.27;
    graded.meanEdge = 0.3;
    EXPECT_EQ(LargeMeshQuestion(graded).rfind("This will make roughly 9.5M elements (0.5 to 1.27 mm edges, 3 across", 0),
              0u);
    // The run time: the measured plate on one core, less on more ranks, and in the question.
    EXPECT_NEAR(EstimateFlow3DSeconds(193392, 1), 261.0, 1e-9);
    EXPECT_NEAR(EstimateFlow3DSeconds(2 * 193392, 1), 261.0 * std::pow(2.0, 1.19), 1e-9);
    // A tenth of the plate's work does not split, 1 / (0.1 + 0.9 / 8) on 8 ranks, and the fill's
    // early systems are too small for all 8.
    EXPECT_GT(EstimateFlow3DSeconds(193392, 8), 261.0 * 0.2125);
    EXPECT_LT(EstimateFlow3DSeconds(193392, 8), EstimateFlow3DSeconds(193392, 4));
    EXPECT_EQ(EstimateFlow3DSeconds(0, 8), 0.0);
    // The meshing's time and memory, the run's time, and where the wall that sets the size is.
    struct Case {
        const char* name;
        double meshSeconds, meshBytes, runSeconds;
        int ranks;
        const char* place;
        const char* says;
    };
    for (const Case& c : {
             Case{"run only", 0, 0, 1500, 8, "",
                  ").\n\nThe fill, packing and cooling would take about 25 minutes on 8 cores.\n\nA mesh this size"},
             Case{"meshing and run", 700, 2.4e9, 1500, 8, "",
                  ").\n\nMeshing would take about 12 minutes and 2.4 GB of memory, the fill, packing and cooling "
                  "about 25 minutes on 8 cores.\n\nA coarser density or a larger edge length is quicker.\n\nMesh "
                  "anyway?"},
             Case{"meshing only, and the wall's place", 45, 3.5e8, 0, 1, "Part 2, near (12.5, 0.15, 30) mm",
                  ").\n\nThe 1.21 mm wall that sets the size is on Part 2, near (12.5, 0.15, 30) mm.\n\nMeshing would "
                  "take about 45 seconds and 350 MB of memory.\n\nA coarser density"},
             Case{"one core", 100, 1e9, 7200, 1, "", "cooling about 2.0 hours on one core."},
         }) {
        SCOPED_TRACE(c.name);
        LargeMeshFacts timed = f;
        timed.tets = 1.04e6;
        timed.edgeLength = 0.404;
        timed.thinWall = 1.211;
        timed.mesh.seconds = c.meshSeconds;
        timed.mesh.bytes = c.meshBytes;
        timed.runSeconds = c.runSeconds;
        timed.ranks = c.ranks;
        timed.thinWallPlace = c.place;
        const std::string text = LargeMeshQuestion(timed);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        // The rule of thumb ("several GB") only where the meshing's own figures are not stated.
        EXPECT_EQ(text.find("several GB") == std::string::npos, c.meshSeconds > 0) << text;
    }
    EXPECT_EQ(DurationWords(45.0), "45 seconds");
    EXPECT_EQ(MemoryWords(3.5e8), "350 MB");
    EXPECT_EQ(MemoryWords(2.44e9), "2.4 GB");
    // Asked for a large count, or for a long run (meshing and solve) of a smaller mesh.
    EXPECT_TRUE(AskBeforeMeshing(1.6e6, 100.0));
    EXPECT_TRUE(AskBeforeMeshing(1.04e6, 1500.0));
    EXPECT_FALSE(AskBeforeMeshing(1.04e6, 500.0));
}

TEST(Flow3DDriver, MeshVerdict) {
    struct Case {
        size_t tets, slivers, inverted;
        double volume, surface;
        bool fallback;
        int verdict;
        const char* where;  // the report's tab and row the headline names
        const char* tab;
        const char* row;
    };
    const Case cases[] = {
        {1000, 0, 0, 100, 100, false, 0, "", "", ""},
        {1000, 0, 1, 100, 100, false, 2, "QUALITY TAB: INVERTED ELEMENTS", "Quality", "Inverted elements"},
        {1000, 0, 0, 94, 100, false, 2, "MESH TAB: MESH VOLUME", "Mesh", "Mesh volume"},
        {1000, 0, 0, 97, 100, false, 1, "MESH TAB: MESH VOLUME", "Mesh", "Mesh volume"},
        {1000, 2, 0, 100, 100, false, 1, "QUALITY TAB: SLIVERS", "Quality", "Slivers (a dihedral under 5\u00b0)"},
        {1000, 1, 0, 100, 100, false, 0, "", "", ""},
        {1000, 0, 0, 100, 100, true, 1, "BOUNDARY TAB: GATE 1 MOUTH", "Boundary", "Gate 1 mouth"},
        {1000, 0, 0, 50, 0, false, 0, "", "", ""},
        // The worst names itself: inverted elements before slivers and a fallback.
        {1000, 5, 1, 100, 100, true, 2, "QUALITY TAB: INVERTED ELEMENTS", "Quality", "Inverted elements"},
    };
    for (const Case& c : cases) {
        PreviewState page;
        VolumeMesh& m = page.volumeMesh;
        m.quality.tetCount = c.tets;
        m.quality.sliverCount = c.slivers;
        m.quality.invertedCount = c.inverted;
        m.quality.volume = c.volume;
        m.surfaceVolume = c.surface;
        m.boundaryTags.faceTags.assign(4, 0);
        m.boundaryTags.regions.resize(1);
        m.boundaryTags.regions[0].name = "Gate 1 mouth";
        m.boundaryTags.regions[0].kind = static_cast<uint8_t>(BoundaryTag::Inlet);
        m.boundaryTags.regions[0].faceCount = 3;
        m.boundaryTags.regions[0].fallback = c.fallback;
        EXPECT_EQ(Flow3DMeshVerdict(m), c.verdict) << c.slivers << " " << c.inverted << " " << c.volume;
        const Flow3DMeshCheck check = CheckFlow3DMesh(m);
        EXPECT_EQ(check.verdict, c.verdict);
        EXPECT_EQ(check.where, c.where);
        if (c.verdict == 0) continue;
        // The row the headline names is one the report marks.
        const AnalysisReport report = BuildFlow3DReport(page, "", kFlow3DWarn);
        bool marked = false;
        for (const ReportTable& t : report.tables)
            for (const ReportRow& r : t.rows)
                if (t.tab == c.tab && !r.cells.empty() && r.cells[0] == c.row)
                    marked = marked || r.tone == (c.verdict == 2 ? ReportTone::Fail : ReportTone::Warn);
        EXPECT_TRUE(marked) << c.where;
    }
}

TEST(Flow3DDriver, StatusTextsAndColours) {
    struct Case {
        bool shortShot, stopped, limited, packed, ejectable;
        int verdict;
        double eject;
        const char* text;
        ReportColour colour;
        const char* where = "";
    };
    const Case cases[] = {
        {true, true, true, false, false, 0, -1, "SHORT SHOT (FROZE OFF)\n0.75 s, 88.2 MPa\n46k ELEMENTS", kFlow3DFail},
        {true, false, false, false, false, 0, -1, "SHORT SHOT\n0.75 s, 88.2 MPa\n46k ELEMENTS", kFlow3DFail},
        {false, false, true, false, false, 2, -1, "FILLED (PRESSURE LIMITED)\n0.75 s, 88.2 MPa\n46k ELEMENTS",
         kFlow3DWarn},
        {false, false, false, false, false, 2, -1, "FILLED (CHECK MESH)\n0.75 s, 88.2 MPa\n46k ELEMENTS", kFlow3DFail},
        {false, false, false, false, false, 1, -1, "FILLED (CHECK MESH)\n0.75 s, 88.2 MPa\n46k ELEMENTS", kFlow3DWarn},
        {false, false, false, false, false, 0, -1, "FILLED\n0.75 s, 88.2 MPa\n46k ELEMENTS", kFlow3DPass},
        {false, false, false, false, false, 1, -1, "FILLED (CHECK QUALITY TAB: SLIVERS)\n0.75 s, 88.2 MPa\n46k ELEMENTS",
         kFlow3DWarn, "QUALITY TAB: SLIVERS"},
        {false, false, false, true, true, 0, 12.34, "FILLED\n0.75 s, 88.2 MPa\nEJECT 12.3 s, 4.6% SHRINK", kFlow3DPass},
        {false, false, false, true, false, 0, -1, "FILLED\n0.75 s, 88.2 MPa\nNOT EJECTABLE, 4.6% SHRINK", kFlow3DWarn},
        // Only a pass colour is lowered by a shot that cannot be ejected.
        {true, false, false, true, false, 0, -1, "SHORT SHOT\n0.75 s, 88.2 MPa\nNOT EJECTABLE, 4.6% SHRINK",
         kFlow3DFail},
    };
    for (const Case& c : cases) {
        Fill3DResult r;
        r.shortShot = c.shortShot;
        r.flowStopped = c.stopped;
        r.pressureLimited = c.limited;
        r.packed = c.packed;
        r.ejectable = c.ejectable;
        r.fillDuration = 0.754;
        r.peakInletPressure = 88.22;
        r.shrinkageMean = 4.56;
        const Flow3DStatus st = FilledStatus(r, c.verdict, c.eject, 45678, c.where);
        EXPECT_EQ(st.text, c.text);
        EXPECT_EQ(st.colour, c.colour) << c.text;
    }
}

TEST(Flow3DDriver, InputsClampedAndDefaulted) {
    Flow3DCardInputs card;
    card.meltTemp = "300";
    card.mouldTemp = "5";
    card.pressure = "0";
    card.packPressure = "200";
    card.holdTime = "-3";
    card.fillTime = "0";
    Flow3DResolvedInputs in = ResolveFlow3DInputs(card, Material(), Mould());
    EXPECT_EQ(in.meltTemp, 280);
    EXPECT_EQ(in.mouldTemp, 10);
    EXPECT_EQ(in.pressureLimit, 1);
    EXPECT_DOUBLE_EQ(in.pack.packFraction, 1.5);
    EXPECT_EQ(in.pack.holdTime, 0);
    EXPECT_DOUBLE_EQ(in.fillTime, 0.01);
    card = Flow3DCardInputs();
    card.meltTemp = "abc";
    card.mouldTemp = "250";
    card.pressure = "5000";
    card.holdTime = "500";
    card.meltTemp = "150";
    in = ResolveFlow3DInputs(card, Material(), Mould());
    EXPECT_EQ(in.meltTemp, 200);
    EXPECT_EQ(in.mouldTemp, 200);
    EXPECT_EQ(in.pressureLimit, 1000);
    EXPECT_EQ(in.pack.holdTime, 120);
    card.meltTemp = "abc";
    EXPECT_EQ(ResolveFlow3DInputs(card, Material(), Mould()).meltTemp, 230);

    // Fresh card: thermal inputs in Kelvin, the wall between mould and melt by effusivity.
    in = ResolveFlow3DInputs(Flow3DCardInputs(), Material(), Mould());
    EXPECT_TRUE(in.thermal.enabled);
    EXPECT_TRUE(in.pack.enabled);
    EXPECT_DOUBLE_EQ(in.pack.packFraction, 0.8);
    EXPECT_DOUBLE_EQ(in.thermal.meltTemperature, 503.15);
    EXPECT_DOUBLE_EQ(in.thermal.noFlowTemperature, 403.15);
    EXPECT_DOUBLE_EQ(in.thermal.volumetricHeatCapacity, 750.0 * 2500.0);
    const double em = std::sqrt(0.2 * 750 * 2500);
    const double ew = std::sqrt(kDefaultTestMouldMaterial.conductivity * kDefaultTestMouldMaterial.density *
                                kDefaultTestMouldMaterial.specific_heat);
    EXPECT_NEAR(in.thermal.wallTemperature, (ew * 40 + em * 230) / (ew + em) + 273.15, 1e-9);
    EXPECT_EQ(in.pack.ejectionTemperature, 90);

    // Thermal off: packing is off too, and the thermal record keeps its defaults.
    card = Flow3DCardInputs();
    card.thermal = false;
    in = ResolveFlow3DInputs(card, Material(), Mould());
    EXPECT_FALSE(in.pack.enabled);
    EXPECT_DOUBLE_EQ(in.thermal.meltTemperature, 503.15);
    EXPECT_DOUBLE_EQ(in.thermal.wallTemperature, 323.15);
    EXPECT_EQ(in.thermal.crossWlf.n, 0.0);
}

TEST(Flow3DDriver, AreaWeightedPercentileWalksSortedAreas) {
    // Four right triangles of areas 1, 2, 3, 4 and thicknesses 4, 1, 3, 2; one invalid.
    Flow::FlowMesh m;
    const double legs[5] = {std::sqrt(2.0), 2.0, std::sqrt(6.0), std::sqrt(8.0), 10.0};
    const float th[5] = {4, 1, 3, 2, 0.1f};
    for (int t = 0; t < 5; ++t) {
        const float L = static_cast<float>(legs[t]);
        const float pts[3][3] = {{0, 0, float(t)}, {L, 0, float(t)}, {0, L, float(t)}};
        for (const auto& p : pts) {
            m.triangles.push_back(static_cast<uint32_t>(m.vertices.size() / 6));
            m.vertices.insert(m.vertices.end(), {p[0], p[1], p[2], 0, 0, 1});
        }
        m.thickness.push_back(th[t]);
        m.valid.push_back(t < 4 ? 1 : 0);
    }
    // Sorted: 1 (area 2), 2 (4), 3 (3), 4 (1); total 10.
    EXPECT_FLOAT_EQ(AreaWeightedPercentile(m, 0.05), 1.0f);
    EXPECT_FLOAT_EQ(AreaWeightedPercentile(m, 0.19), 1.0f);
    EXPECT_FLOAT_EQ(AreaWeightedPercentile(m, 0.21), 2.0f);
    EXPECT_FLOAT_EQ(AreaWeightedPercentile(m, 0.59), 2.0f);
    EXPECT_FLOAT_EQ(AreaWeightedPercentile(m, 0.61), 3.0f);
    EXPECT_FLOAT_EQ(AreaWeightedPercentile(m, 1.5), 4.0f);
    EXPECT_EQ(AreaWeightedPercentile(Flow::FlowMesh(), 0.05), 0.0);
}

TEST(Flow3DDriver, ThinWallOfPlatesByAreaPercentile) {
    // A 2 mm plate alone; then with a 0.8 mm plate of a fifth of its area beside it.
    PreviewState s;
    s.parts.push_back(BoxPart({0, 0, 0}, {40, 2, 40}));
    EXPECT_NEAR(GetThinWallThickness(s, false), 2.0, 1e-3);
    EXPECT_NEAR(s.thinWallCache[0], 2.0, 1e-3);
    // The same measurement's median: the plate's faces, not its narrow sides across 40 mm.
    EXPECT_NEAR(s.medianWallCache[0], 2.0, 1e-3);
    EXPECT_NEAR(GetMedianWallThickness(s, false), 2.0, 1e-3);
    s.parts.push_back(BoxPart({60, 0, 0}, {80, 0.8f, 16}, "Part 2"));
    EXPECT_NEAR(GetThinWallThickness(s, false), 2.0, 1e-3) << "cached until the next generation";
    s.thinWallCache = {-1.0, -1.0};
    s.medianWallCache = {-1.0, -1.0};
    EXPECT_NEAR(GetThinWallThickness(s, false), 0.8, 1e-3);
    EXPECT_NEAR(GetMedianWallThickness(s, false), 2.0, 1e-3);
    // Asked for alone, the median is measured and the thin wall kept as it was.
    s.thinWallCache[0] = 5.0;
    s.medianWallCache[0] = -1.0;
    EXPECT_NEAR(GetMedianWallThickness(s, false), 2.0, 1e-3);
    EXPECT_EQ(s.thinWallCache[0], 5.0);
    // Nothing to measure: 0, and not retried.
    PreviewState empty;
    EXPECT_EQ(GetThinWallThickness(empty, false), 0.0);
    EXPECT_EQ(empty.thinWallCache[0], 0.0);
    EXPECT_EQ(GetThinWallThickness(empty, true), 0.0);
}

TEST(Flow3DDriver, MeshSurfaceOfSeveralParts) {
    PreviewState s;
    s.parts.push_back(BoxPart({0, 0, 0}, {10, 2, 10}));
    s.parts.push_back(BoxPart({20, 0, 0}, {25, 1, 4}, "Part 2"));
    MouldedPart flat;  // two triangles: not a closed surface of four
    flat.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
    flat.triangles = {0, 1, 2, 1, 3, 2};
    s.parts.push_back(flat);
    MeshSurface surface;
    double volume = 0;
    std::string error;
    ASSERT_TRUE(BuildMeshSurface(s, false, surface, volume, error)) << error;
    EXPECT_NEAR(volume, 200.0 + 20.0, 1e-9);
    ASSERT_EQ(surface.xyz.size(), 16u * 3);
    ASSERT_EQ(surface.triangles.size(), 24u * 3);
    for (size_t i = 36; i < 72; ++i) EXPECT_GE(surface.triangles[i], 8u) << "second part offset";
    EXPECT_DOUBLE_EQ(surface.xyz[8 * 3], 20.0);

    PreviewState none;
    EXPECT_FALSE(BuildMeshSurface(none, false, surface, volume, error));
    EXPECT_EQ(error,
              "There are no part cavities to mesh. Generate the mould first (or tick \"Simulate full shot volume\" to "
              "mesh the shot).");
    EXPECT_TRUE(surface.xyz.empty());
    PreviewState flatOnly;
    flatOnly.parts.push_back(flat);
    EXPECT_FALSE(BuildMeshSurface(flatOnly, false, surface, volume, error));
    EXPECT_EQ(error, "The part surfaces are empty.");
    EXPECT_FALSE(BuildMeshSurface(none, true, surface, volume, error));
    EXPECT_EQ(error, "There is no shot to mesh. Generate the mould first.");

    PreviewState shot;
    shot.shotMesh = MakeBoxMesh({0, 0, 0}, {3, 4, 5});
    shot.hasShot = true;
    ASSERT_TRUE(BuildMeshSurface(shot, true, surface, volume, error));
    EXPECT_NEAR(volume, 60.0, 1e-9);
    EXPECT_EQ(surface.xyz.size(), 8u * 3) << "welded";
}

TEST(Flow3DDriver, StoredMeshCarriesMeasuresAndBounds) {
    PreviewState s;
    s.flow3dResultValid = true;
    StoreVolumeMesh(s, BoxTets({0, 0, 0}, {4, 1, 2}, 4, 1, 2), true, 0.5, 0.05, 1.0, 8.0, 12, 0.25, 1.5);
    const VolumeMesh& m = s.volumeMesh;
    EXPECT_TRUE(m.IsValid());
    EXPECT_FALSE(s.flow3dResultValid);
    EXPECT_EQ(m.quality.tetCount, 48u);
    EXPECT_NEAR(m.quality.volume, 8.0, 1e-12);
    EXPECT_EQ(m.quality.invertedCount, 0u);
    EXPECT_EQ(m.tetMinDihedral.size(), 48u);
    EXPECT_EQ(m.boundsMax[0], 4.0);
    EXPECT_EQ(m.boundsMin[1], 0.0);
    EXPECT_EQ(LongestMeshAxis(m), 1);
    EXPECT_FALSE(m.boundaryTags.IsTagged());
    EXPECT_TRUE(m.fullShot);
    EXPECT_EQ(m.surfaceTriangles, 12u);
}

// A surface the mesher could only hold to the volume, not to the envelope, is said so in
// the Mesh table's note, beside the sizing's own note; a plain success adds nothing.
TEST(Flow3DDriver, MeshBeyondTheEnvelopeIsNotedBesideTheSizing) {
    const std::string plain = "48 tets, 45 vertices (target edge 7.2, envelope 0.3283)";
    const std::string beyond = plain + " " KXTET_ENVELOPE_CAUTION;
    const struct {
        std::string message;
        double wall;
        std::string note;
    } cases[] = {
        {plain, 2.0, ""},
        {beyond, 2.0, KXTET_ENVELOPE_CAUTION},
        {plain, 0.0, kNoOpposingWallsNote},
        {beyond, 0.0, std::string(kNoOpposingWallsNote) + " " KXTET_ENVELOPE_CAUTION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message + ", wall " + std::to_string(c.wall));
        PreviewState s = PlateState();
        s.thinWallCache = {c.wall, c.wall};
        DriverRun run;
        run.mesher.next = OkResult(BoxTets({0, 0, 0}, {10, 2, 10}, 5, 1, 5));
        run.mesher.next.job.message = c.message;
        run.Go(s, Flow3DCardInputs());
        ASSERT_TRUE(s.volumeMesh.IsValid());
        EXPECT_EQ(s.volumeMesh.note, c.note);
    }
}

TEST(Flow3DDriver, MeshesOnceAndReusesWhileSizingHolds) {
    PreviewState s = PlateState();
    DriverRun run;
    run.mesher.next = OkResult(BoxTets({0, 0, 0}, {10, 2, 10}, 10, 2, 10));
    Flow3DCardInputs card;
    Flow3DOutcome out = run.Go(s, card);
    ASSERT_EQ(out.kind, Flow3DOutcome::Kind::Filled) << (run.prompts.boxes.empty() ? "" : run.prompts.boxes[0].text);
    EXPECT_EQ(run.mesher.calls, 1);
    // t = 2, n = 3: h = 2/3; D = √204; ε = min(h/6, t/20, D/1000).
    EXPECT_DOUBLE_EQ(run.mesher.lastParams.targetEdgeLength, 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(run.mesher.lastParams.envelope, std::min({2.0 / 18.0, 0.1, std::sqrt(204.0) / 1000.0}));
    EXPECT_EQ(run.mesher.lastParams.maxPasses, 80);
    EXPECT_EQ(run.mesher.lastParams.stopEnergy, 10.0);
    EXPECT_EQ(run.mesher.lastTriangles, 12u);
    EXPECT_TRUE(out.meshStored);
    EXPECT_EQ(out.simView, kSimView3DFillTime);
    EXPECT_TRUE(s.flow3dResultValid);
    EXPECT_EQ(s.flow3dRunCounter, 1);
    EXPECT_EQ(s.flow3d.materialName, "Test PP");
    const std::string elements = "1200 ELEMENTS";
    EXPECT_EQ(out.statusText.substr(out.statusText.find('\n')), "\n0.50 s, 12.3 MPa\n" + elements);
    EXPECT_EQ(s.reports[3].status.substr(s.reports[3].status.find(',')), ", 0.50 s, 12.3 MPa, " + elements);
    EXPECT_TRUE(s.reports[3].hasResults);
    EXPECT_TRUE(run.prompts.boxes.empty());

    // Same mode, density and length: the stored mesh and its tags are used again.
    s.volumeMesh.boundaryTags.notes.push_back("kept");
    card.meltTemp = "250";
    out = run.Go(s, card);
    EXPECT_EQ(run.mesher.calls, 1);
    EXPECT_TRUE(out.meshReused);
    EXPECT_EQ(s.volumeMesh.boundaryTags.notes.back(), "kept");
    EXPECT_EQ(s.flow3d.meltTemp, 250);
    EXPECT_EQ(s.flow3dRunCounter, 2);
    // Another density, a typed length or the other mode meshes again.
    card.density = 2;
    run.Go(s, card);
    EXPECT_EQ(run.mesher.calls, 2);
    card.edgeLength = " 0.4 ";
    run.Go(s, card);
    EXPECT_EQ(run.mesher.calls, 3);
    EXPECT_DOUBLE_EQ(run.mesher.lastParams.targetEdgeLength, 0.4);
    run.Go(s, card);
    EXPECT_EQ(run.mesher.calls, 3);
}

// The fill's dialog opens when the meshing's has closed: its elapsed time goes on from the run's
// start, not from 0.
TEST(Flow3DDriver, TheFillsDialogCountsTheElapsedTimeFromTheMeshingsStart) {
    class SlowMesher : public CountingMesher {
    public:
        MeshWorkerResult Mesh(const MeshSurface& surface, const MeshJobParams& params, const std::string& title,
                              AnalysisPrompts& prompts) override {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return CountingMesher::Mesh(surface, params, title, prompts);
        }
    };
    PreviewState s = PlateState();
    RecordingAnalysisPrompts prompts;
    SlowMesher mesher;
    mesher.next = OkResult(BoxTets({0, 0, 0}, {10, 2, 10}, 10, 2, 10));
    Flow3DDriverPorts ports;
    ports.prompts = &prompts;
    ports.mesher = &mesher;
    ports.solve = CompletedSolve;
    ports.pollMs = 1;
    ports.freeMemory = [] { return -1.0; };
    ports.solverRanks = [](double tets) { return Flow3D::RanksForCores(8, 0.0, size_t(tets)); };
    const Flow3DOutcome out = RunFlow3DAnalysis(s, Flow3DCardInputs(), Material(), Mould(), ports);
    ASSERT_EQ(out.kind, Flow3DOutcome::Kind::Filled);
    EXPECT_TRUE(prompts.progressTimed);
    EXPECT_GE(prompts.progressElapsedAtStart, 0.3);
}

TEST(Flow3DDriver, FailureTable) {
    struct Case {
        const char* name;
        std::function<void(PreviewState&, Flow3DCardInputs&, DriverRun&)> setup;
        AnalysisIcon icon;
        std::string box;
        int meshCalls;
    };
    const MeshJobResult plate = BoxTets({0, 0, 0}, {10, 2, 10}, 5, 1, 5);
    const Case cases[] = {
        {"no shot", [](PreviewState&, Flow3DCardInputs& c, DriverRun&) { c.fullShot = true; }, AnalysisIcon::Information,
         "There is no shot to mesh. Generate the mould first.", 0},
        {"no parts", [](PreviewState& s, Flow3DCardInputs&, DriverRun&) { s.parts.clear(); }, AnalysisIcon::Information,
         "There are no part cavities to mesh. Generate the mould first (or tick \"Simulate full shot volume\" to mesh "
         "the shot).",
         0},
        {"empty parts",
         [](PreviewState& s, Flow3DCardInputs&, DriverRun&) {
             s.parts[0].triangles.resize(6);
         },
         AnalysisIcon::Information, "The part surfaces are empty.", 0},
        {"bad edge", [](PreviewState&, Flow3DCardInputs& c, DriverRun&) { c.edgeLength = "inf"; }, AnalysisIcon::Warning,
         kEdgeLengthError, 0},
        {"bad edge 2mm", [](PreviewState&, Flow3DCardInputs& c, DriverRun&) { c.edgeLength = "2mm"; },
         AnalysisIcon::Warning, kEdgeLengthError, 0},
        {"declined", [](PreviewState&, Flow3DCardInputs& c, DriverRun&) { c.edgeLength = "0.01"; }, AnalysisIcon::Warning,
         "", 0},
        {"mesher failed",
         [](PreviewState&, Flow3DCardInputs&, DriverRun& r) {
             r.mesher.next.status = MeshWorkerStatus::MesherFailed;
             r.mesher.next.message = "The surface is not closed.";
         },
         AnalysisIcon::Error, "The surface is not closed.", 1},
        {"worker crashed",
         [](PreviewState&, Flow3DCardInputs&, DriverRun& r) { r.mesher.next.status = MeshWorkerStatus::WorkerCrashed; },
         AnalysisIcon::Error, "Meshing failed.", 1},
        {"cancelled",
         [](PreviewState&, Flow3DCardInputs&, DriverRun& r) { r.mesher.next.status = MeshWorkerStatus::Cancelled; },
         AnalysisIcon::Error, "", 1},
        {"fill failed",
         [](PreviewState&, Flow3DCardInputs&, DriverRun& r) {
             r.solve = [](Fill3DResult& res, auto&&...) { res.message = "No machine inlet."; };
         },
         AnalysisIcon::Error, "The 3D fill didn't run:\n\nNo machine inlet.", 1},
        {"fill cancelled",
         [](PreviewState&, Flow3DCardInputs&, DriverRun& r) {
             r.solve = [](Fill3DResult& res, auto&&...) { res.cancelled = true; };
         },
         AnalysisIcon::Error, "", 1},
        // Cancel pressed in the dialog while packing: a stopped solver process sends nothing back.
        {"packing cancelled",
         [](PreviewState&, Flow3DCardInputs&, DriverRun& r) {
             r.prompts.cancelAtStep = 0;
             r.solve = [](Fill3DResult& res, const VolumeMesh&, const std::vector<int32_t>&,
                          const VolumeBoundaryTags&, const Flow3D::FillSetup& setup) {
                 while (setup.progress(0.75, 2.0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 res = Fill3DResult();
             };
         },
         AnalysisIcon::Error, "", 1},
        {"no inlet", [](PreviewState& s, Flow3DCardInputs&, DriverRun&) { s.feedNetwork.edges.pop_back(); },
         AnalysisIcon::Error, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewState s = PlateState();
        // An older mesh and report that a failure must not disturb.
        StoreVolumeMesh(s, BoxTets({0, 0, 0}, {1, 1, 1}, 1, 1, 1), false, 9, 9, 2, 1, 12, 0, 0);
        AnalysisReport old = EmptySlotReport(ReportSlot::Flow3D);
        old.status = "FILLED";
        old.hasResults = true;
        s.StoreReport(3, old);
        Flow3DCardInputs card;
        DriverRun run;
        run.mesher.next = OkResult(plate);
        c.setup(s, card, run);
        const Flow3DOutcome out = run.Go(s, card);
        EXPECT_EQ(run.mesher.calls, c.meshCalls);
        if (c.box.empty()) {
            EXPECT_TRUE(run.prompts.boxes.empty());
        } else {
            ASSERT_EQ(run.prompts.boxes.size(), 1u);
            EXPECT_EQ(run.prompts.boxes[0].icon, c.icon);
            EXPECT_EQ(run.prompts.boxes[0].title, "3D Flow Analysis");
            EXPECT_EQ(run.prompts.boxes[0].text, c.box);
        }
        const std::string name = c.name;
        if (name == "mesher failed" || name == "worker crashed") {
            EXPECT_EQ(out.kind, Flow3DOutcome::Kind::MeshFailed);
            EXPECT_EQ(out.statusText, "MESH FAILED");
            EXPECT_EQ(out.statusColour, kFlow3DFail);
            EXPECT_EQ(s.volumeMesh.TetCount(), 6u) << "the old mesh stays";
            EXPECT_FALSE(s.reports[3].hasResults) << "no finished fill under a failed row";
            EXPECT_EQ(s.reports[3].status, "MESH FAILED");
            EXPECT_EQ(s.reports[3].title, "3D Flow Analysis");
        } else if (name == "no inlet") {
            EXPECT_EQ(out.kind, Flow3DOutcome::Kind::NoInlet);
            EXPECT_EQ(out.statusText, "NO INLET\n150 ELEMENTS");
            EXPECT_TRUE(out.boundaryColouring);
            EXPECT_EQ(out.simView, kSimView3DMesh);
            EXPECT_TRUE(out.runComplete);
            EXPECT_EQ(s.reports[3].status, "NO INLET, 150 ELEMENTS");
            EXPECT_FALSE(s.flow3dResultValid);
            EXPECT_EQ(s.volumeMesh.TetCount(), 150u);
            EXPECT_EQ(s.volumeMesh.boundaryTags.notes.back(), kNoCavityInletNote);
        } else if (name == "fill failed") {
            EXPECT_EQ(out.kind, Flow3DOutcome::Kind::FillFailed);
            EXPECT_EQ(out.statusText, "FILL FAILED\n150 ELEMENTS");
            EXPECT_EQ(s.reports[3].status, "FILL FAILED, 150 ELEMENTS");
            EXPECT_FALSE(s.flow3dResultValid);
        } else if (name == "fill cancelled" || name == "packing cancelled") {
            // The older fill's result and views are gone, and the row and report say why.
            const std::string verdict = name == "fill cancelled" ? "FILL CANCELLED" : "PACKING CANCELLED";
            EXPECT_EQ(out.kind, Flow3DOutcome::Kind::Cancelled);
            EXPECT_EQ(out.statusText, verdict + "\n150 ELEMENTS");
            EXPECT_EQ(out.statusColour, kFlow3DWarn);
            EXPECT_EQ(s.reports[3].status, verdict + ", 150 ELEMENTS");
            EXPECT_TRUE(s.flow3dResult.cancelled);
            if (name == "packing cancelled") EXPECT_EQ(s.flow3dResult.message, "Cancelled.");
            EXPECT_FALSE(s.flow3dResultValid);
            EXPECT_FALSE(out.runComplete);
            EXPECT_EQ(s.volumeMesh.TetCount(), 150u) << "the new mesh stays";
        } else {
            EXPECT_EQ(out.kind, Flow3DOutcome::Kind::Stopped);
            EXPECT_TRUE(out.statusText.empty());
            EXPECT_EQ(s.reports[3].status, "FILLED");
            EXPECT_EQ(s.volumeMesh.TetCount(), 6u);
        }
        if (name == "declined") {
            ASSERT_EQ(run.prompts.questions.size(), 1u);
            EXPECT_EQ(run.prompts.questions[0].rfind("This will make roughly 3394.1M elements (0.01 mm edges).", 0), 0u)
                << run.prompts.questions[0];
        }
        if (name == "bad edge") EXPECT_EQ(s.thinWallCache[0], 2.0) << "the measurement is kept";
    }
}

// Cancel pressed while packing, the solver handing back its whole fill (as it does in this process,
// and from the solver process when asked to stop): the fill's figures, views and report stay,
// marked as the fill's, and nothing of the packing is shown as if it had ended.
TEST(Flow3DDriver, PackingCancelKeepsTheWholeFill) {
    PreviewState s = PlateState();
    DriverRun run;
    run.mesher.next = OkResult(BoxTets({0, 0, 0}, {10, 2, 10}, 5, 1, 5));
    run.prompts.cancelAtStep = 0;
    run.solve = [](Fill3DResult& r, const VolumeMesh& mesh, const std::vector<int32_t>& n, const VolumeBoundaryTags& t,
                   const Flow3D::FillSetup& setup) {
        CompletedSolve(r, mesh, n, t, setup);
        // Two fill frames, then a packing one; the shot held 2.5 g at the end of the fill.
        r.timeline = {{0.25f, 50.0f, 6.0f, 100.0f, 0, 0}, {0.5f, 100.0f, 12.3f, 100.0f, 1, 0},
                      {1.5f, 100.0f, 8.0f, 0.0f, 2, 1}};
        r.pressureFrames.assign(3, std::vector<float>(mesh.NodeCount(), 1.0f));
        r.temperatureFrames = r.frozenSkinFrames = r.pressureFrames;
        r.packed = true;
        r.shotMass = 2.75;
        r.packedMass = 0.25;
        r.shrinkageMean = 40.0;
        r.shrinkage.assign(mesh.NodeCount(), 40.0f);
        r.packEndTime = 1.5;
        while (setup.progress(0.75, 1.5)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        r.cancelled = true;
        r.packMessage = kCancelledWhilePacking;
    };
    Flow3DCardInputs card;
    const Flow3DOutcome out = run.Go(s, card);
    EXPECT_EQ(out.kind, Flow3DOutcome::Kind::Cancelled);
    EXPECT_EQ(out.statusText, "PACKING CANCELLED\n0.50 s, 12.3 MPa\n150 ELEMENTS");
    EXPECT_EQ(out.statusColour, kFlow3DWarn);
    EXPECT_TRUE(out.runComplete);
    EXPECT_EQ(out.simView, kSimView3DFillTime);
    ASSERT_TRUE(s.flow3dResultValid);
    const Fill3DResult& r = s.flow3dResult;
    EXPECT_FALSE(r.packed);
    EXPECT_EQ(r.timeline.size(), 2u);
    EXPECT_EQ(r.pressureFrames.size(), 2u);
    EXPECT_EQ(r.temperatureFrames.size(), 2u);
    EXPECT_TRUE(r.shrinkage.empty());
    EXPECT_DOUBLE_EQ(r.shotMass, 2.5);
    const AnalysisReport& report = s.reports[3];
    EXPECT_TRUE(report.hasResults);
    EXPECT_EQ(report.status, "PACKING CANCELLED, 0.50 s, 12.3 MPa, 150 ELEMENTS");
    std::map<std::string, std::pair<std::string, ReportTone>> fill;
    bool packTab = false;
    for (const ReportTable& t : report.tables) {
        packTab = packTab || t.tab == "Pack & cool";
        if (t.tab == "Fill" && t.caption == "Fill")
            for (const ReportRow& row : t.rows) fill[row.cells[0]] = {row.cells[1], row.tone};
    }
    EXPECT_FALSE(packTab);
    EXPECT_EQ(fill["Fill time"].first.rfind("0.500 s", 0), 0u);
    EXPECT_EQ(fill["Peak machine pressure"].first.rfind("12.34 MPa", 0), 0u);
    EXPECT_EQ(fill["Shot mass at the end of fill"].first, "2.500 g");
    EXPECT_EQ(fill["Packing"].first, "cancelled at 1.50 s (from injection start): these are the fill's results");
    EXPECT_EQ(fill["Packing"].second, ReportTone::Warn);
}

TEST(Flow3DDriver, LargeMeshAcceptedMeshes) {
    PreviewState s = PlateState();
    DriverRun run;
    run.prompts.answers.push_back(true);
    run.mesher.next = OkResult(BoxTets({0, 0, 0}, {10, 2, 10}, 5, 1, 5));
    Flow3DCardInputs card;
    card.edgeLength = "0.01";
    run.Go(s, card);
    EXPECT_EQ(run.prompts.questions.size(), 1u);
    EXPECT_EQ(run.mesher.calls, 1);
    // Surface, wall and tagging each under the busy cursor, all closed again.
    EXPECT_EQ(run.prompts.busyCalls, 3);
    EXPECT_EQ(run.prompts.busyDepth, 0);
}

TEST(Flow3DDriver, AMeshThatWouldNotFitInMemoryIsRefusedBeforeItStarts) {
    // The 10 x 2 x 10 plate at 0.05 mm: tens of millions of elements, several GB to make.
    PreviewState s = PlateState();
    Flow3DCardInputs card;
    card.edgeLength = "0.05";
    DriverRun run;
    run.freeMemory = 1e9;
    const Flow3DOutcome out = run.Go(s, card);
    EXPECT_EQ(out.kind, Flow3DOutcome::Kind::Stopped);
    EXPECT_EQ(run.mesher.calls, 0);
    EXPECT_TRUE(run.prompts.questions.empty()) << "refused, not asked";
    ASSERT_EQ(run.prompts.boxes.size(), 1u);
    EXPECT_EQ(run.prompts.boxes[0].icon, AnalysisIcon::Warning);
    const std::string& box = run.prompts.boxes[0].text;
    EXPECT_EQ(box.rfind("This mesh would not fit in memory: making its roughly ", 0), 0u) << box;
    EXPECT_NE(box.find("M elements takes about "), std::string::npos) << box;
    EXPECT_NE(box.find(" GB, and 1.0 GB is free.\n\nA coarser density or a larger edge length makes a smaller mesh."),
              std::string::npos)
        << box;
    // With the memory there, the question comes, and says what the meshing takes.
    run.prompts.boxes.clear();
    run.freeMemory = 1e13;
    run.Go(s, card);
    EXPECT_TRUE(run.prompts.boxes.empty());
    ASSERT_EQ(run.prompts.questions.size(), 1u);
    EXPECT_NE(run.prompts.questions[0].find("\n\nMeshing would take about "), std::string::npos)
        << run.prompts.questions[0];
    EXPECT_EQ(run.mesher.calls, 0) << "declined";
}

TEST(Flow3DDriver, GradedSizingGoesToTheMesherAndIntoTheReuseTest) {
    PreviewState s = PlateState();
    // A 0.5 mm wall in a part of diagonal √204: h = 0.5 / 3, graded to D / 40, 6 across.
    s.thinWallCache = {0.5, 0.5};
    DriverRun run;
    run.mesher.next = OkResult(BoxTets({0, 0, 0}, {10, 2, 10}, 5, 1, 5));
    // A fresh card grades its automatic size.
    const Flow3DCardInputs graded;
    EXPECT_TRUE(graded.gradedSize);
    run.Go(s, graded);
    ASSERT_EQ(run.mesher.calls, 1);
    EXPECT_DOUBLE_EQ(run.mesher.lastParams.targetEdgeLength, 0.5 / 3.0);
    EXPECT_DOUBLE_EQ(run.mesher.lastParams.coarseEdgeLength, std::sqrt(204.0) / 40.0);
    EXPECT_EQ(run.mesher.lastParams.elementsAcross, 6);
    EXPECT_DOUBLE_EQ(s.volumeMesh.coarseEdge, std::sqrt(204.0) / 40.0);
    run.Go(s, graded);
    EXPECT_EQ(run.mesher.calls, 1);
    // A uniform mesh of the same edge is not the graded one.
    s.volumeMesh.coarseEdge = 0.0;
    run.Go(s, graded);
    EXPECT_EQ(run.mesher.calls, 2);
    // A typed edge meshes uniformly.
    Flow3DCardInputs typed = graded;
    typed.edgeLength = "0.5";
    run.Go(s, typed);
    EXPECT_EQ(run.mesher.calls, 3);
    EXPECT_EQ(run.mesher.lastParams.coarseEdgeLength, 0.0);
    // So does an automatic size with grading turned off, at the thin-wall edge, and it is not
    // taken for the graded mesh of that edge.
    run.Go(s, graded);
    EXPECT_EQ(run.mesher.calls, 4);
    Flow3DCardInputs uniform = graded;
    uniform.gradedSize = false;
    run.Go(s, uniform);
    ASSERT_EQ(run.mesher.calls, 5);
    EXPECT_DOUBLE_EQ(run.mesher.lastParams.targetEdgeLength, 0.5 / 3.0);
    EXPECT_EQ(run.mesher.lastParams.coarseEdgeLength, 0.0);
    EXPECT_EQ(s.volumeMesh.coarseEdge, 0.0);
}

TEST(Flow3DDriver, LongCoolingAsksBeforeMeshing) {
    // A 60 × 40 × 60 mm block at 1.8 mm edges: about 420k tets, a fill of a few minutes, but
    // its 40 mm wall cools for the whole 180 s that packing and cooling may last.
    PreviewState s;
    s.parts.push_back(BoxPart({0, 0, 0}, {60, 40, 60}));
    s.feedNetwork = OneGateNetwork({30, 40, 30});
    s.hasFeedNetwork = true;
    DriverRun run;
    run.prompts.answers.push_back(false);
    Flow3DCardInputs card;
    card.edgeLength = "1.8";
    run.Go(s, card);
    EXPECT_NEAR(s.medianWallCache[0], 40.0, 1e-3);
    ASSERT_EQ(run.prompts.questions.size(), 1u);
    EXPECT_NE(run.prompts.questions[0].find("the fill, packing and cooling about "), std::string::npos)
        << run.prompts.questions[0];
    EXPECT_EQ(run.mesher.calls, 0) << "No stops before meshing";
    // Without packing the same mesh is not worth a question.
    card.thermal = false;
    run.prompts.questions.clear();
    run.mesher.next = OkResult(BoxTets({0, 0, 0}, {60, 40, 60}, 3, 2, 3));
    run.Go(s, card);
    EXPECT_TRUE(run.prompts.questions.empty());
}

TEST(Flow3DDriver, TheQuestionCountsTheGradedMesh) {
    // A 60 × 40 × 60 block beside a 0.3 mm sheet, which holds a fifth of the surface and so
    // sets the thin wall: a fresh card grades from 0.1 mm at the sheet to 0.8 mm in the block.
    PreviewState s;
    s.parts.push_back(BoxPart({0, 0, 0}, {60, 40, 60}));
    s.parts.push_back(BoxPart({70, 0, 0}, {130, 0.3f, 60}, "Part 2"));
    s.feedNetwork = OneGateNetwork({30, 40, 30});
    s.hasFeedNetwork = true;
    DriverRun run;
    run.prompts.answers.push_back(false);
    run.Go(s, Flow3DCardInputs());
    ASSERT_EQ(run.prompts.questions.size(), 1u);
    EXPECT_EQ(run.mesher.calls, 0);
    MeshSurface surface;
    double volume = 0.0;
    std::string error;
    ASSERT_TRUE(BuildMeshSurface(s, false, surface, volume, error)) << error;
    const double t = GetThinWallThickness(s, false);
    EXPECT_NEAR(t, 0.3, 1e-3);
    const Flow3DSizing sizing = SizeFlow3DElements(t, std::sqrt(130.0 * 130.0 + 40.0 * 40.0 + 60.0 * 60.0), 3,
                                                   EdgeLengthMode::Automatic, 0.0, true);
    EXPECT_NEAR(sizing.coarseEdge, 0.8, 1e-3);
    const double graded = EstimateMeshTets(s.wallProfile[0], volume, sizing, &surface);
    Flow3DSizing uniform = sizing;
    uniform.coarseEdge = 0.0;
    EXPECT_LT(graded, 0.01 * EstimateMeshTets(s.wallProfile[0], volume, uniform));
    const std::string& q = run.prompts.questions[0];
    EXPECT_EQ(q.rfind("This will make roughly " + FormatCount(graded) + " elements (0.1 to 0.8 mm edges, 3 across a 0.3 mm wall).", 0),
              0u)
        << q;
    EXPECT_NE(q.find("the fill, packing and cooling about "), std::string::npos) << q;
    // The question says where the sheet is, and what the meshing takes.
    const std::string place = "\n\nThe 0.3 mm wall that sets the size is on Part 2, near (";
    const size_t at = q.find(place);
    ASSERT_NE(at, std::string::npos) << q;
    double x = 0, y = 0, z = 0;
    ASSERT_EQ(std::sscanf(q.c_str() + at + place.size(), "%lf, %lf, %lf) mm.", &x, &y, &z), 3) << q;
    EXPECT_TRUE(x >= 70 && x <= 130 && y >= 0 && y <= 0.3 && z >= 0 && z <= 60) << x << ", " << y << ", " << z;
    const MeshCost cost = EstimateMeshCost(graded, MeshTetTerms(s.wallProfile[0], volume, sizing, &surface).surfaceTriangles,
                                           double(surface.triangles.size() / 3), true,
                                           LongEdgePieces(surface.xyz, surface.triangles, sizing.edgeLength));
    EXPECT_NE(q.find("\n\nMeshing would take about " + DurationWords(cost.seconds) + " and " + MemoryWords(cost.bytes) +
                     " of memory, the fill"),
              std::string::npos)
        << q;
}

TEST(Flow3DDriver, WallNotMeasuredSizesFromDiagonalWithNote) {
    PreviewState s = PlateState();
    s.thinWallCache = {0.0, 0.0};
    DriverRun run;
    run.mesher.next = OkResult(BoxTets({0, 0, 0}, {10, 2, 10}, 5, 1, 5));
    run.Go(s, Flow3DCardInputs());
    EXPECT_DOUBLE_EQ(run.mesher.lastParams.targetEdgeLength, std::sqrt(204.0) / 40.0);
    EXPECT_EQ(s.volumeMesh.note, kNoOpposingWallsNote);
}

TEST(Flow3DDriver, WholeShotEjectionTimeOfThePartsAlone) {
    // The shot: the part (x 0..10) and a "runner" block beside it (x 10..14) meshed as one.
    PreviewState s = PlateState();
    s.shotMesh = MakeBoxMesh({0, 0, 0}, {14, 2, 10});
    s.hasShot = true;
    DriverRun run;
    run.mesher.next = OkResult(BoxTets({0, 0, 0}, {14, 2, 10}, 14, 2, 10));
    const MeshJobResult& job = run.mesher.next.job;
    auto packedSolve = [&](Fill3DResult& r, const VolumeMesh& m, auto&&...) {
        r = Fill3DResult();
        r.completed = true;
        r.packed = true;
        r.ejectable = true;
        r.ejectionTime = 30.0;
        r.shrinkageMean = 3.0;
        for (size_t k = 0; k < m.NodeCount(); ++k) {
            const double x = m.nodes[3 * k];
            // Inside the part 12 s at most; the runner block never cools.
            r.ejectionTimes.push_back(x < 9.5 ? float(12.0 * x / 9.5) : x > 10.5 ? -1.0f : 20.0f);
        }
    };
    (void)job;
    run.solve = packedSolve;
    Flow3DCardInputs card;
    card.fullShot = true;
    Flow3DOutcome out = run.Go(s, card);
    ASSERT_EQ(out.kind, Flow3DOutcome::Kind::Filled) << (run.prompts.boxes.empty() ? "" : run.prompts.boxes[0].text);
    // Nodes inside the part: x = 9 at most (12 × 9 / 9.5 s), or 20 s when the nodes on its x = 10 wall
    // count as inside; never the result's 30 s, and never the runner's never-cooling nodes.
    const double inner = double(float(12.0 * 9.0 / 9.5));
    EXPECT_TRUE(std::abs(s.flow3d.ejectTime - inner) < 1e-6 || s.flow3d.ejectTime == 20.0) << s.flow3d.ejectTime;
    EXPECT_NE(out.statusText.find("\nEJECT "), std::string::npos) << out.statusText;

    // A node inside the part that never cools: not ejectable, whatever the result's own time says.
    run.solve = [&](Fill3DResult& r, const VolumeMesh& m, auto&&... rest) {
        packedSolve(r, m, rest...);
        for (size_t k = 0; k < m.NodeCount(); ++k)
            if (std::abs(m.nodes[3 * k] - 5.0) < 1e-9 && std::abs(m.nodes[3 * k + 1] - 1.0) < 1e-9 &&
                std::abs(m.nodes[3 * k + 2] - 5.0) < 1e-9)
                r.ejectionTimes[k] = -1.0f;
    };
    out = run.Go(s, card);
    EXPECT_EQ(s.flow3d.ejectTime, -1.0);
    EXPECT_NE(out.statusText.find("\nNOT EJECTABLE, 3.0% SHRINK"), std::string::npos) << out.statusText;
}
