// The run's cost before it runs: the meshing's time and memory, the cooling of a wall, the
// packing steps and the fill, packing and cooling on a number of ranks, against measured runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "analysis/Flow3DDriver.h"
#include "flow3d/MeshSizing.h"
#include "flow3d/RunEstimate.h"
#include "flow3d/StokesSolver.h"
#include "analysis/tests/Flow3DTestSupport.h"

TEST(Flow3DDriver, MeshCostFollowsTheMeshersBenchmarks) {
    // Measured one mesher per process (processor seconds, peak MB of the mesher) at loads 20-40:
    // tetmesher_bench BM_BlockAtEdge, analysis_mesh_bench BM_PartMeshEstimate,
    // BM_ScrewShotDefaultDensity and BM_PublicPartCardEstimate (the lever), tetmesher_bench
    // BM_MillionTrianglePart. Seconds within a factor of two, memory within a quarter.
    struct Case {
        const char* name;
        double tets, surface, input;
        bool graded;
        double seconds, megabytes;
    };
    for (const Case& c : {Case{"block at 3 mm", 112e3, 5.5e3, 12, false, 1.5, 38},
                          Case{"block at 1.2 mm", 1.83e6, 34.6e3, 12, false, 27.6, 391},
                          Case{"ribbed part, fine", 426e3, 45.2e3, 12, false, 11.2, 182.8},
                          Case{"screw cavity", 994e3, 27.3e3, 1432, false, 18.6, 240.6},
                          Case{"million-triangle sphere", 18.8e3, 1.2e3, 1002252, false, 32.0, 711},
                          // The card's graded meshes by the meshing worker (analysis_mesh_bench
                          // BM_CardMeshCost, load 15-34): tets, boundary faces, input triangles.
                          Case{"screw cavity, graded", 152.2e3, 17.3e3, 1432, true, 6.7, 96.0},
                          Case{"cornetta, graded", 67.5e3, 7.5e3, 14174, true, 3.9, 79.0},
                          Case{"lever, graded", 110.4e3, 13.4e3, 1642, true, 8.4, 82.0},
                          Case{"plate, graded", 358.4e3, 57.6e3, 12, true, 11.2, 239.3},
                          Case{"ribbed part, graded", 197.2e3, 26.2e3, 116, true, 8.3, 128.3},
                          Case{"drilled block, graded", 153.4e3, 16.75e3, 8564, true, 13.3, 104.0}}) {
        SCOPED_TRACE(c.name);
        const MeshCost cost = EstimateMeshCost(c.tets, c.surface, c.input, c.graded);
        EXPECT_GT(cost.seconds, 0.5 * c.seconds);
        EXPECT_LT(cost.seconds, 2.0 * c.seconds);
        const double mesher = (cost.bytes - 100.0 * c.tets) / 1e6;
        EXPECT_NEAR(mesher, c.megabytes, 0.25 * c.megabytes);
    }
    EXPECT_EQ(EstimateMeshCost(0, 100, 100, true).seconds, 0.0);
    // What the card asks with: its own estimates of the tets and the remeshed surface, against
    // the worker's processor seconds on the same parts. The drilled block's holes cost more than
    // their tets tell.
    struct Asked {
        const char* name;
        double tets, surface, input, seconds;
    };
    for (const Asked& c : {Asked{"screw cavity", 128.0e3, 12.7e3, 1432, 6.7}, Asked{"cornetta", 71.1e3, 5.9e3, 14174, 3.9},
                           Asked{"lever", 91.5e3, 7.5e3, 1642, 8.4}, Asked{"plate", 366.9e3, 45.2e3, 12, 11.2},
                           Asked{"ribbed part", 190.0e3, 20.1e3, 116, 8.3},
                           Asked{"drilled block", 175.2e3, 7.4e3, 8564, 13.3}}) {
        SCOPED_TRACE(c.name);
        const double seconds = EstimateMeshCost(c.tets, c.surface, c.input, true).seconds;
        EXPECT_GT(seconds, c.seconds / 2.0);
        EXPECT_LT(seconds, c.seconds * 2.0);
    }
    // Twice the tets of a large mesh, about twice the cost.
    const MeshCost one = EstimateMeshCost(5e6, 1e5, 1e4, true), two = EstimateMeshCost(1e7, 2e5, 1e4, true);
    EXPECT_NEAR(two.seconds / one.seconds, 2.0, 0.1);
    EXPECT_NEAR(two.bytes / one.bytes, 2.0, 0.1);
}

TEST(Flow3DDriver, RunEstimateFollowsTheMeasuredRankTable) {
    // Both benchmark plates, fill, packing and cooling, every rank solving: the large plate one
    // run after another (loads 1-11), the smaller plate's 2, 4 and 8 ranks on a quiet machine
    // (loads 0.4-4; its one rank took 50.9 s then, 60.1 s with them).
    struct Row {
        double tets;
        int ranks;
        double seconds;
    };
    for (const Row& row : {Row{48960, 1, 50.9}, Row{48960, 2, 25.5}, Row{48960, 4, 17.6}, Row{48960, 8, 13.4},
                           Row{193392, 1, 261.0}, Row{193392, 2, 145.0}, Row{193392, 4, 80.6}, Row{193392, 8, 61.7}}) {
        SCOPED_TRACE(testing::Message() << row.tets << " tets on " << row.ranks);
        EXPECT_NEAR(EstimateFlow3DSeconds(row.tets, row.ranks) / row.seconds, 1.0, 0.15);
    }
    EXPECT_DOUBLE_EQ(RankSpeedup(1, 193392), 1.0);
    EXPECT_DOUBLE_EQ(RankSpeedup(0, 193392), 1.0);
    // More ranks keep paying on a large mesh, less on a small one.
    EXPECT_GT(RankSpeedup(8, 193392), 1.4 * RankSpeedup(4, 193392));
    EXPECT_GT(RankSpeedup(16, 1e6), RankSpeedup(8, 1e6));
    EXPECT_LT(RankSpeedup(8, 48960), RankSpeedup(8, 193392));
}

TEST(Flow3DDriver, RunEstimateCountsOnlyTheRanksThatSolve) {
    // With a core for every rank the solver lets every rank solve, however small the system. Only
    // where other programs hold the cores the ranks need (fewer free than one short of the
    // ranks) does it share a system among one rank per 10,000 unknowns (a mesh has about 0.55 a
    // tet: the coarse plate 27,006 for 48,960 tets), and among no more ranks than cores are free.
    struct Row {
        double tets;
        int ranks;
        Flow3D::CoreSample cores;
        int solving;
    };
    for (const Row& row : {Row{12000, 8, {8, 0.0}, 8}, Row{48960, 8, {0, 0.0}, 8}, Row{48960, 4, {8, 3.0}, 4},
                           Row{48960, 6, {8, 2.0}, 6}, Row{12000, 8, {8, 3.5}, 1}, Row{48960, 8, {8, 3.5}, 2},
                           Row{193392, 8, {8, 3.5}, 5}}) {
        SCOPED_TRACE(testing::Message() << row.tets << " tets on " << row.ranks << " beside " << row.cores.busy);
        // The unknowns of the packing's systems, which solve the whole mesh.
        EXPECT_EQ(Flow3D::SolvingRanksBeside(0.55 * row.tets, row.ranks, row.cores.cores > 0 ? row.cores.cores : row.ranks,
                                             row.cores.busy),
                  row.solving);
    }
    // A quiet machine: the ranks' whole speed-up.
    for (int ranks : {2, 4, 8})
        EXPECT_NEAR(EstimateFlow3DSeconds(12000, ranks) * RankSpeedup(ranks, 12000), EstimateFlow3DSeconds(12000, 1),
                    1e-9 * EstimateFlow3DSeconds(12000, 1));
    EXPECT_LT(EstimateFlow3DSeconds(48960, 8), EstimateFlow3DSeconds(48960, 2));
    // Forced past the free cores, 8 ranks of a 12,000-tet mesh solve on one while the rest sleep:
    // beside 3.5 busy cores they take one rank's time.
    const Flow3D::CoreSample busy{8, 3.5};
    EXPECT_NEAR(EstimateFlow3DSeconds(12000, 8, PlatePackSeconds(), busy),
                EstimateFlow3DSeconds(12000, 1, PlatePackSeconds(), busy), 1e-9 * EstimateFlow3DSeconds(12000, 1));
    // The fill's early systems are smaller: 4 forced ranks of the 80k mesh's 44k unknowns share
    // only its packing, so the run gains less than 4 ranks' speed-up.
    setenv("PLENVOX_SOLVER_UNKNOWNS_PER_RANK", "10000", 1);
    EXPECT_GT(EstimateFlow3DSeconds(80000, 4), EstimateFlow3DSeconds(80000, 1) / RankSpeedup(4, 80000) * 1.05);
    EXPECT_LT(EstimateFlow3DSeconds(80000, 4), EstimateFlow3DSeconds(80000, 2));
    // The solver's own count of unknowns a rank, set by hand, holds on a quiet machine too.
    const double byHand = EstimateFlow3DSeconds(12000, 8);
    setenv("PLENVOX_SOLVER_UNKNOWNS_PER_RANK", "1000", 1);
    const double finer = EstimateFlow3DSeconds(12000, 8);
    unsetenv("PLENVOX_SOLVER_UNKNOWNS_PER_RANK");
    EXPECT_DOUBLE_EQ(byHand, EstimateFlow3DSeconds(12000, 1));
    EXPECT_LT(finer, byHand);
}

TEST(Flow3DDriver, CoolingOfASlabAndItsPackingSteps) {
    // Generic Polypropylene: k 0.18 W/(m K), rho c 2.2e6 J/(m³ K), so alpha = 0.0818 mm²/s;
    // 230 °C melt, 51 °C wall, ejection at 95 °C. A 2 mm slab:
    // 4 / (pi² 0.0818) ln(4/pi 179/44) = 4.954 × 1.6448 = 8.148 s.
    Flow3D::FillSetup::Thermal pp;
    pp.meltTemperature = 230.0 + 273.15;
    pp.wallTemperature = 51.0 + 273.15;
    pp.conductivity = 0.18;
    pp.volumetricHeatCapacity = 2.2e6;
    EXPECT_NEAR(EstimateCoolingSeconds(2.0, pp, 95.0), 8.148, 0.005);
    EXPECT_NEAR(EstimateCoolingSeconds(4.0, pp, 95.0), 4.0 * EstimateCoolingSeconds(2.0, pp, 95.0), 1e-9);
    EXPECT_DOUBLE_EQ(PlatePackSeconds(), EstimateCoolingSeconds(2.0, pp, 95.0));
    EXPECT_EQ(EstimateCoolingSeconds(0.0, pp, 95.0), 0.0);
    EXPECT_EQ(EstimateCoolingSeconds(2.0, pp, 240.0), 0.0);
    EXPECT_TRUE(std::isinf(EstimateCoolingSeconds(2.0, pp, 45.0)));
    // A round bar of 10 mm: 25 / (2.4048² 0.0818) ln(1.602 179/44) = 52.84 × 1.8744 = 99.0 s
    // (the screw's shaft ejected about 103 s after its fill); half way, the mean of both.
    EXPECT_NEAR(EstimateCoolingSeconds(10.0, pp, 95.0, 1.0), 99.04, 0.05);
    EXPECT_NEAR(EstimateCoolingSeconds(10.0, pp, 95.0, 0.5),
                0.5 * (EstimateCoolingSeconds(10.0, pp, 95.0) + EstimateCoolingSeconds(10.0, pp, 95.0, 1.0)), 1e-9);
    // 2 V / A against the wall: a wide plate is a slab, a long bar round.
    EXPECT_NEAR(Roundness(100.0 * 100.0 * 2.0, 2.0 * 100.0 * 100.0, 2.0), 0.0, 1e-12);
    EXPECT_NEAR(Roundness(M_PI * 25.0 * 1000.0, 2.0 * M_PI * 5.0 * 1000.0, 10.0), 1.0, 1e-12);
    EXPECT_EQ(Roundness(1.0, 0.0, 2.0), 0.0);
    MeshSurface unit;
    unit.xyz = {0, 0, 0, 2, 0, 0, 0, 3, 0};
    unit.triangles = {0, 1, 2};
    EXPECT_DOUBLE_EQ(SurfaceArea(unit), 3.0);

    // The packing steps of two screw runs (0.02 s growing by 1.25 to 0.25 s, twice): 438 steps
    // packing and cooling 105.7 s after the fill, 429 steps for 103.2 s.
    const Flow3D::FillSetup::Pack pack;
    EXPECT_NEAR(PackSteps(105.7, pack), 438.0, 4.0);
    EXPECT_NEAR(PackSteps(103.2, pack), 429.0, 4.0);
    EXPECT_EQ(PackSteps(0.0, pack), 0.0);
    EXPECT_LT(PackSteps(1.0, pack), 24.0);
}

TEST(Flow3DDriver, RunEstimateOfAPartThatCoolsLong) {
    // The screw's cavity through the main window (load 10-15 on 8 cores): 21,896 tets on one
    // rank took 72.5 and 90.2 s, 63,689 tets on three ranks 225.4 s, each cooling about 104 s.
    // The three ranks shared their cores with that load, and solved the fill's smaller systems
    // on fewer ranks than the solver now lets solve on a quiet machine: the quiet estimate may
    // come in below that run.
    struct Run {
        double tets;
        int ranks;
        double packSeconds, measured, lowest;
    };
    for (const Run& run : {Run{21896, 1, 105.7, 81.4, 0.67}, Run{63689, 3, 103.2, 225.4, 0.5}}) {
        SCOPED_TRACE(run.tets);
        const double ratio = EstimateFlow3DSeconds(run.tets, run.ranks, run.packSeconds) / run.measured;
        EXPECT_GT(ratio, run.lowest);
        EXPECT_LT(ratio, 1.5);
    }
    // Without packing only the fill is left.
    EXPECT_LT(EstimateFlow3DSeconds(193392, 1, 0.0), 0.8 * EstimateFlow3DSeconds(193392, 1));
}

TEST(Flow3DDriver, RunEstimateOnABusyMachine) {
    // The coarse plate's fill, packing and cooling beside busy loops on 8 cores, one after the
    // other (flow3d_bench BM_CoarsePlateFillPackCoolBesideLoops, loads 4 to 9): beside 4 loops one
    // rank 37.0 s, 2 ranks 26.9 s, 8 ranks 31.2 s; beside 8 loops one rank 48.0 s, 2 ranks
    // 41.9-46.1 s, 8 ranks 46.8 s.
    struct Run {
        const char* name;
        double tets;
        int ranks;
        double packSeconds, busyShare, measured;
    };
    for (const Run& run : {Run{"plate, 1 rank beside 4 loops", 48960, 1, PlatePackSeconds(), 0.5, 37.0},
                           Run{"plate, 2 ranks beside 4 loops", 48960, 2, PlatePackSeconds(), 0.5, 26.9},
                           Run{"plate, 8 ranks beside 4 loops", 48960, 8, PlatePackSeconds(), 0.5, 31.2},
                           Run{"plate, 1 rank beside 8 loops", 48960, 1, PlatePackSeconds(), 1.0, 48.0},
                           Run{"plate, 2 ranks beside 8 loops", 48960, 2, PlatePackSeconds(), 1.0, 44.0},
                           Run{"plate, 8 ranks beside 8 loops", 48960, 8, PlatePackSeconds(), 1.0, 46.8}}) {
        SCOPED_TRACE(run.name);
        const double ratio =
            EstimateFlow3DSeconds(run.tets, run.ranks, run.packSeconds, Flow3D::CoreSample{8, 8.0 * run.busyShare}) /
            run.measured;
        EXPECT_GT(ratio, 0.5);
        EXPECT_LT(ratio, 2.0);
    }
    // One rank is one rank however busy the machine; a quiet one keeps the rank table; a
    // quarter busy lies between; ranks beside half-busy cores or more count as one rank.
    EXPECT_DOUBLE_EQ(EstimateFlow3DSeconds(68310, 1, 180.0, {8, 7.2}), EstimateFlow3DSeconds(68310, 1, 180.0));
    EXPECT_DOUBLE_EQ(EstimateFlow3DSeconds(193392, 8, PlatePackSeconds(), {8, 0.0}), EstimateFlow3DSeconds(193392, 8));
    const double quiet = EstimateFlow3DSeconds(68310, 3, 180.0), busy = EstimateFlow3DSeconds(68310, 3, 180.0, {8, 4.0});
    EXPECT_NEAR(EstimateFlow3DSeconds(68310, 3, 180.0, {8, 2.0}), 0.5 * (quiet + busy), 1e-9 * busy);
    EXPECT_NEAR(busy, EstimateFlow3DSeconds(68310, 1, 180.0), 1e-9 * busy);
}

TEST(Flow3DDriver, TheQuestionCountsHowBusyTheCoresAreAtStart) {
    // A 60 × 40 × 60 block at 2.5 mm edges: about 155k tets whose 40 mm wall cools for the whole
    // 180 s cap, cornetta's kind of run. On a quiet machine its ranks need no question; with
    // 6 of 8 cores busy at Start its ranks run no faster than one, over ten minutes, and it asks.
    struct Case {
        double busy;
        bool asked;
        const char* cores;
    };
    for (const Case& c : {Case{0.0, false, ""}, Case{6.0, true, "on 2 cores."}}) {
        SCOPED_TRACE(c.busy);
        PreviewState s;
        s.parts.push_back(flow3dtest::BoxPart({0, 0, 0}, {60, 40, 60}));
        s.feedNetwork = flow3dtest::OneGateNetwork({30, 40, 30});
        s.hasFeedNetwork = true;
        RecordingAnalysisPrompts prompts;
        prompts.answers.push_back(false);
        flow3dtest::CountingMesher mesher;
        Flow3DDriverPorts ports;
        ports.prompts = &prompts;
        ports.mesher = &mesher;
        ports.freeMemory = [] { return -1.0; };
        const Flow3D::CoreSample sample{8, c.busy};
        ports.cores = [sample] { return sample; };
        ports.solverRanks = [sample](double tets) {
            return Flow3D::RanksForCores(sample.cores, sample.busy, size_t(tets));
        };
        mesher.next = flow3dtest::OkResult(flow3dtest::BoxTets({0, 0, 0}, {60, 40, 60}, 3, 2, 3));
        // The run's ranks are to follow the same look at the cores.
        Flow3D::CoreSample handed{0, -1.0};
        ports.solve = [&handed](Fill3DResult& r, const VolumeMesh&, const std::vector<int32_t>&,
                                const VolumeBoundaryTags&, const Flow3D::FillSetup& setup) {
            handed = {setup.startCores, setup.startBusyCores};
            r = Fill3DResult();
            r.cancelled = true;
        };
        Flow3DCardInputs card;
        card.edgeLength = "2.5";
        const Flow3DOutcome out = RunFlow3DAnalysis(s, card, flow3dtest::Material(), flow3dtest::Mould(), ports);
        EXPECT_NEAR(out.tetEstimate, 155e3, 5e3);
        ASSERT_EQ(prompts.questions.size(), c.asked ? 1u : 0u);
        EXPECT_EQ(mesher.calls, c.asked ? 0 : 1);
        if (c.asked) EXPECT_NE(prompts.questions[0].find(c.cores), std::string::npos) << prompts.questions[0];
        if (!c.asked) {
            EXPECT_EQ(handed.cores, 8);
            EXPECT_EQ(handed.busy, c.busy);
        }
    }
}

TEST(Flow3DDriver, LongEdgePiecesCountsTheEdgesTheMesherCutsEvenly) {
    // A 1 x 1 x 1000 box, two triangles a face: four edges 1000 long and, across the long faces,
    // four diagonals of sqrt(1000^2 + 1); an edge counts when it is over 128 times the size.
    std::vector<double> xyz;
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) xyz.insert(xyz.end(), {double(i), double(j), 1000.0 * k});
    auto at = [](int i, int j, int k) { return uint32_t(i + 2 * j + 4 * k); };
    std::vector<uint32_t> tris;
    auto quad = [&](uint32_t a, uint32_t b, uint32_t c, uint32_t d) { tris.insert(tris.end(), {a, b, c, a, c, d}); };
    quad(at(0, 0, 0), at(0, 1, 0), at(1, 1, 0), at(1, 0, 0));
    quad(at(0, 0, 1), at(1, 0, 1), at(1, 1, 1), at(0, 1, 1));
    quad(at(0, 0, 0), at(1, 0, 0), at(1, 0, 1), at(0, 0, 1));
    quad(at(0, 1, 0), at(0, 1, 1), at(1, 1, 1), at(1, 1, 0));
    quad(at(0, 0, 0), at(0, 0, 1), at(0, 1, 1), at(0, 1, 0));
    quad(at(1, 0, 0), at(1, 1, 0), at(1, 1, 1), at(1, 0, 1));
    struct Case {
        double edge, pieces;
    };
    for (const Case& c : {Case{1.0, 4 * 1e6 + 4 * (1e6 + 1)}, Case{2.0, (4 * 1e6 + 4 * (1e6 + 1)) / 4.0}, Case{7.9, 0.0},
                          Case{0.0, 0.0}}) {
        SCOPED_TRACE(c.edge);
        EXPECT_NEAR(LongEdgePieces(xyz, tris, c.edge), c.pieces, 1e-6 * c.pieces);
    }
}

TEST(Flow3DDriver, PackingCountsTheHoldAndTheCoolingApart) {
    // 0.02 s growing by 1.25 a step reaches 0.25 s after 12 steps and 0.02 (1.25^12 - 1) / 0.25 =
    // 1.0842 s. Holding 2 s: 12 + 0.9158 / 0.25 = 15.66 steps; cooling the other 8 s at 0.3 a
    // step once the step is largest again: 12 + 0.3 × 6.9158 / 0.25 = 20.30.
    const Flow3D::FillSetup::Pack pack;
    EXPECT_NEAR(RampWork(2.0, pack), 15.663, 1e-3);
    EXPECT_NEAR(PackWork(10.0, 2.0, pack, 0.3), 15.663 + 20.299, 1e-3);
    // Within the ramp: ln(1 + 0.25 t / 0.02) / ln 1.25 steps, 11.66 for 1 s.
    EXPECT_NEAR(RampWork(1.0, pack), std::log(13.5) / std::log(1.25), 1e-9);
    EXPECT_EQ(PackWork(0.0, 2.0, pack), 0.0);
    // Walls that cool within the 180 s cap: the cooling step's share; from twice the cap on as
    // dear as a step under pressure, and in proportion between.
    EXPECT_DOUBLE_EQ(CoolStepShare(97.0, pack), kCoolStepShare);
    EXPECT_DOUBLE_EQ(CoolStepShare(180.0, pack), kCoolStepShare);
    EXPECT_DOUBLE_EQ(CoolStepShare(270.0, pack), 0.5 * (kCoolStepShare + kUncooledStepShare));
    EXPECT_DOUBLE_EQ(CoolStepShare(1400.0, pack), kUncooledStepShare);
    EXPECT_DOUBLE_EQ(CoolStepShare(std::numeric_limits<double>::infinity(), pack), kUncooledStepShare);
}

TEST(Flow3DDriver, RunEstimateOfPartsThroughTheCard) {
    // The 3D card's defaults on four parts through the card (analysis_mesh_bench
    // BM_CardQuestionAgainstRun, 15 cores at loads 15 to 48): the mesh's tets, the ranks the run
    // took and the cores then busy (from the ranks they left, or sampled at Start), the cooling
    // and hold estimated at Start, and the seconds the fill, packing and cooling took; the screw
    // twice, the second time on one rank of a machine whose cores were all busy. Counted as one
    // long hold, the screw's came out 3.8 times too long. Within a factor of two.
    struct Run {
        const char* name;
        double tets;
        int ranks;
        double busy, coolSeconds, holdSeconds, measured;
    };
    for (const Run& run : {Run{"screw", 152223, 6, 9.0, 96.96, 5.61, 230.9}, Run{"screw, busy", 152223, 1, 14.5, 96.96, 5.61, 369.0},
                           Run{"bowl", 495872, 5, 10.0, 17.39, 5.61, 428.8},
                           Run{"lever", 111405, 1, 10.0, 3524.3, 5.61, 760.5},
                           Run{"cornetta", 114301, 1, 12.0, 1400.7, 5.61, 743.3}}) {
        SCOPED_TRACE(run.name);
        const double estimate =
            EstimateFlow3DSeconds(run.tets, run.ranks, run.coolSeconds, Flow3D::CoreSample{15, run.busy}, run.holdSeconds);
        EXPECT_GT(estimate / run.measured, 0.5);
        EXPECT_LT(estimate / run.measured, 2.0);
    }
}
