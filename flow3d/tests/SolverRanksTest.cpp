// The fill on two MPI ranks against the same fill on one: every rank runs the same driver and
// solves its share of the rows (or waits for the first ranks' solution of a small system), so
// the figures agree within the solver's tolerance.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "flow3d/Fill3DSolver.h"
#include "flow3d/FillJobFile.h"
#include "flow3d/FillSolverProcess.h"
#include "flow3d/FreeResources.h"
#include "flow3d/StokesSolver.h"
#include "flow3d/tests/FillFixtures.h"

namespace fs = std::filesystem;

namespace {

struct RunFigures {
    int ranks = 0, completed = 0, packed = 0;
    double fillDuration = 0, peakPressure = 0, shotMass = 0;
    std::vector<double> fillTime, pressure;
};

bool ReadFigures(const fs::path& path, RunFigures& f) {
    std::ifstream in(path);
    size_t nodes = 0;
    if (!(in >> f.ranks >> f.completed >> f.packed >> f.fillDuration >> f.peakPressure >> f.shotMass >> nodes)) return false;
    f.fillTime.resize(nodes);
    f.pressure.resize(nodes);
    for (double& t : f.fillTime) in >> t;
    for (double& p : f.pressure) in >> p;
    return static_cast<bool>(in);
}

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string all = path ? path : "";
    size_t start = 0;
    while (start <= all.size()) {
        const size_t end = all.find(':', start);
        const fs::path candidate = fs::path(all.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {};
}

// An isothermal setup whose viscosity is a Cross-WLF law at a fixed temperature.
Flow3D::FillSetup SmallSetupWithItsLaw() {
    Flow3D::FillSetup setup = WholeShot(100.0, 8.0);
    setup.viscosityLaw = ThermalPackSetup().thermal.crossWlf;
    setup.viscosityLawTemperature = 503.15;
    const TestMaterial::CrossWLF law = setup.viscosityLaw;
    setup.viscosity = [law](double rate) { return law.Viscosity(rate, 503.15, 0.0); };
    return setup;
}

// Every rank solves: the test systems are far too small to be shared out otherwise, and the
// machine running the tests may be busy.
constexpr char kEveryRankSolves[] = "PLENVOX_SOLVER_UNKNOWNS_PER_RANK=1 PLENVOX_SOLVER_FOLLOW_LOAD=0";

// The ranks program under mpiexec with `ranks` ranks and `arguments`, `environment` ("NAME=value"
// or empty) added; its output goes to `log`.
std::string OnRanks(const std::string& mpiexec, int ranks, const std::string& arguments, const fs::path& log,
                    const std::string& environment = kEveryRankSolves) {
    return "OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 " + environment + " " + mpiexec + " -n " + std::to_string(ranks) +
           " --oversubscribe --mca btl_vader_single_copy_mechanism none " + RANKS_FILL_RUN + " " + arguments + " > " +
           log.string() + " 2>&1";
}

struct AssembledRows {
    long long size = -1, firstPressure = -1;
    // The run of velocity rows and the run of pressure rows the rank holds.
    long long velocityBegin = -1, velocityEnd = -1, pressureBegin = -1, pressureEnd = -1;
    std::vector<std::string> entries;  // "row column value" with the value in hexadecimal

    bool Holds(long long row) const {
        return (row >= velocityBegin && row < velocityEnd) || (row >= pressureBegin && row < pressureEnd);
    }
};

bool ReadRows(const fs::path& path, AssembledRows& rows) {
    std::ifstream in(path);
    if (!(in >> rows.size >> rows.firstPressure >> rows.velocityBegin >> rows.velocityEnd >> rows.pressureBegin >>
          rows.pressureEnd))
        return false;
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line))
        if (!line.empty()) rows.entries.push_back(line);
    return true;
}

long long RowOf(const std::string& entry) { return std::stoll(entry.substr(0, entry.find(' '))); }

// A new folder for one test's files.
fs::path NewFolder(const std::string& name) {
    const fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// Each rank assembles only the rows it solves, and together they are the one-rank system to the
// bit. Every rank holds rows of both blocks, whole nodes of the velocities: a rank with one block
// only would sit idle while the other block is solved.
TEST(SolverRanks, EachRankAssemblesItsOwnRowsOfTheOneRankSystem) {
    const std::string mpiexec = FindOnPath("mpiexec");
    if (mpiexec.empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    const fs::path dir = NewFolder("plenvox-rows");
    const std::string one = (dir / "one").string(), three = (dir / "three").string();
    ASSERT_EQ(std::system((std::string(RANKS_FILL_RUN) + " " + one + " matrix").c_str()), 0);
    ASSERT_EQ(std::system(OnRanks(mpiexec, 3, three + " matrix", dir / "log.txt").c_str()), 0);
    AssembledRows whole;
    ASSERT_TRUE(ReadRows(one + ".0", whole));
    EXPECT_EQ(whole.velocityBegin, 0);
    EXPECT_EQ(whole.velocityEnd, whole.firstPressure);
    EXPECT_EQ(whole.pressureBegin, whole.firstPressure);
    EXPECT_EQ(whole.pressureEnd, whole.size);
    std::vector<std::vector<std::string>> byRow(static_cast<size_t>(std::max(0LL, whole.size)));
    long long nextVelocity = 0, nextPressure = whole.firstPressure;
    for (int rank = 0; rank < 3; ++rank) {
        AssembledRows part;
        ASSERT_TRUE(ReadRows(three + "." + std::to_string(rank), part)) << rank;
        EXPECT_EQ(part.size, whole.size);
        EXPECT_EQ(part.firstPressure, whole.firstPressure);
        EXPECT_EQ(part.velocityBegin, nextVelocity) << rank;
        EXPECT_EQ(part.pressureBegin, nextPressure) << rank;
        EXPECT_GT(part.velocityEnd, part.velocityBegin) << rank;
        EXPECT_GT(part.pressureEnd, part.pressureBegin) << rank;
        EXPECT_EQ(part.velocityEnd % 3, 0) << rank;
        nextVelocity = part.velocityEnd;
        nextPressure = part.pressureEnd;
        for (const std::string& e : part.entries) {
            EXPECT_TRUE(part.Holds(RowOf(e))) << "rank " << rank << " holds " << e;
            if (RowOf(e) >= 0 && RowOf(e) < whole.size) byRow[static_cast<size_t>(RowOf(e))].push_back(e);
        }
    }
    fs::remove_all(dir);
    EXPECT_EQ(nextVelocity, whole.firstPressure);
    EXPECT_EQ(nextPressure, whole.size);
    EXPECT_GT(whole.entries.size(), 1000u);
    std::vector<std::string> joined;
    for (const auto& row : byRow) joined.insert(joined.end(), row.begin(), row.end());
    EXPECT_TRUE(joined == whole.entries);
}

// A system too small to share is solved by the first rank alone, whole, as one rank would
// assemble it; the other ranks assemble nothing and wait for its solution. Shared out, each of
// the half-filled plate's 514 unknowns' rows cost every rank an exchange at every multigrid level.
TEST(SolverRanks, ASystemTooSmallToShareIsSolvedByTheFirstRankAlone) {
    const std::string mpiexec = FindOnPath("mpiexec");
    if (mpiexec.empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    const fs::path dir = NewFolder("plenvox-first-rank");
    const std::string one = (dir / "one").string(), three = (dir / "three").string();
    ASSERT_EQ(std::system((std::string(RANKS_FILL_RUN) + " " + one + " matrix").c_str()), 0);
    ASSERT_EQ(std::system(OnRanks(mpiexec, 3, three + " matrix", dir / "log.txt", "").c_str()), 0);
    AssembledRows whole, first;
    ASSERT_TRUE(ReadRows(one + ".0", whole));
    ASSERT_TRUE(ReadRows(three + ".0", first));
    ASSERT_LT(whole.size, 2 * Flow3D::kUnknownsPerSolvingRank);
    EXPECT_EQ(first.velocityBegin, 0);
    EXPECT_EQ(first.velocityEnd, whole.firstPressure);
    EXPECT_EQ(first.pressureBegin, whole.firstPressure);
    EXPECT_EQ(first.pressureEnd, whole.size);
    EXPECT_TRUE(first.entries == whole.entries);
    for (int rank = 1; rank < 3; ++rank) {
        AssembledRows other;
        ASSERT_TRUE(ReadRows(three + "." + std::to_string(rank), other)) << rank;
        EXPECT_EQ(other.velocityEnd - other.velocityBegin + other.pressureEnd - other.pressureBegin, 0) << rank;
        EXPECT_TRUE(other.entries.empty()) << rank;
    }
    fs::remove_all(dir);
}

// The first rank hands the solution of a system it solves alone over without waiting for the
// ranks that take it: it solves three while they have not yet come to them, and each of them
// then gets every solution, to the bit.
TEST(SolverRanks, TheFirstRankHandsItsSolutionsOverWithoutWaitingForTheOthers) {
    const std::string mpiexec = FindOnPath("mpiexec");
    if (mpiexec.empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    const fs::path dir = NewFolder("plenvox-hand-over");
    const std::string base = (dir / "x").string();
    const std::string launch = OnRanks(mpiexec, 3, base + " handover", dir / "log.txt", "");
    ASSERT_EQ(std::system(launch.c_str()), 0) << launch;
    std::vector<std::vector<std::string>> solutions(3);
    for (int rank = 0; rank < 3; ++rank) {
        std::ifstream in(base + "." + std::to_string(rank));
        std::string line;
        while (std::getline(in, line)) solutions[static_cast<size_t>(rank)].push_back(line);
    }
    ASSERT_EQ(solutions[0].size(), 4u);
    EXPECT_NE(solutions[0][0], solutions[0][3]);
    for (int rank = 1; rank < 3; ++rank) EXPECT_TRUE(solutions[static_cast<size_t>(rank)] == solutions[0]) << rank;
    fs::remove_all(dir);
}

// Whether every rank solves, the first alone, or more of them as the filled region grows past
// a few hundred unknowns per rank (the run moves its solves from one set of ranks to the next).
TEST(SolverRanks, TwoRanksGiveTheOneRankFill) {
    const std::string mpiexec = FindOnPath("mpiexec");
    if (mpiexec.empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    const struct {
        const char* name;
        int ranks;
        const char* environment;
    } cases[] = {
        {"every rank solves", 2, kEveryRankSolves},
        {"the first rank solves", 2, ""},
        {"the solving ranks grow with the fill", 3, "PLENVOX_SOLVER_UNKNOWNS_PER_RANK=250 PLENVOX_SOLVER_FOLLOW_LOAD=0"},
        // The ranks' shares go through shared memory; MPI's own exchanges stay for ranks on
        // several machines; a rank that waits in the shared memory may sleep.
        {"exchanges through MPI", 3, "PLENVOX_SOLVER_EXCHANGE=mpi"},
        {"the first rank solves, the others sleep", 3, "PLENVOX_SOLVER_EXCHANGE=sleep"},
    };
    const fs::path dir = NewFolder("plenvox-ranks");
    const std::string one = (dir / "one.txt").string();
    ASSERT_EQ(std::system((std::string(RANKS_FILL_RUN) + " " + one).c_str()), 0);
    RunFigures a;
    ASSERT_TRUE(ReadFigures(one, a));
    EXPECT_EQ(a.ranks, 1);
    EXPECT_EQ(a.completed, 1);
    EXPECT_EQ(a.packed, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string two = (dir / "two.txt").string();
        const std::string launch = OnRanks(mpiexec, c.ranks, two, dir / "log.txt", c.environment);
        ASSERT_EQ(std::system(launch.c_str()), 0) << launch;
        RunFigures b;
        ASSERT_TRUE(ReadFigures(two, b));
        EXPECT_EQ(b.ranks, c.ranks);
        EXPECT_EQ(b.completed, a.completed);
        EXPECT_EQ(b.packed, a.packed);
        EXPECT_NEAR(b.fillDuration, a.fillDuration, 1e-6 * a.fillDuration);
        EXPECT_NEAR(b.peakPressure, a.peakPressure, 1e-5 * a.peakPressure);
        EXPECT_NEAR(b.shotMass, a.shotMass, 1e-6 * a.shotMass);
        ASSERT_EQ(b.fillTime.size(), a.fillTime.size());
        double worstTime = 0, worstPressure = 0, peak = 0;
        for (size_t i = 0; i < a.fillTime.size(); ++i) {
            worstTime = std::max(worstTime, std::fabs(b.fillTime[i] - a.fillTime[i]));
            worstPressure = std::max(worstPressure, std::fabs(b.pressure[i] - a.pressure[i]));
            peak = std::max(peak, std::fabs(a.pressure[i]));
        }
        EXPECT_LT(worstTime, 1e-5 * a.fillDuration);
        EXPECT_LT(worstPressure, 1e-5 * peak);
    }
    fs::remove_all(dir);
}

// A plate run handed to the solver process on two ranks matches the same run in this process.
TEST(SolverProcess, TwoRanksThroughTheJobFileMatchTheInProcessRun) {
    if (Flow3D::FindMpiexec({}).empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    const TaggedMesh plate = EndFedBox(8, 1, 4, 16, 2, 8);
    Flow3D::FillSetup setup = ThermalPackSetup();
    setup.tolerance = 1e-9;
    setup.viscosityLaw = setup.thermal.crossWlf;
    setup.viscosityLawTemperature = setup.thermal.meltTemperature;
    std::vector<double> reported;
    setup.progress = [&](double fraction, double) {
        reported.push_back(fraction);
        return true;
    };
    Fill3DResult here, there;
    Flow3D::SolveFill3D(here, plate.mesh, plate.mesh.neighbours, plate.tags, setup);
    reported.clear();
    double work = 0.0;
    int64_t solves = 0;
    setup.solverWork = [&](double w, int64_t n) {
        work = w;
        solves = n;
    };
    std::vector<int> told;
    setup.ranksChosen = [&told](int n) { told.push_back(n); };
    Flow3D::FillSolverLaunch launch;
    launch.ranks = 2;
    Flow3D::FillSolverRun run;
    Flow3D::SolveFill3DOnRanks(there, plate.mesh, plate.mesh.neighbours, plate.tags, setup, launch, &run);
    EXPECT_FALSE(run.inProcess) << run.note;
    EXPECT_EQ(run.ranks, 2);
    EXPECT_EQ(told, std::vector<int>{2}) << "the caller is told how many ranks solve";
    ASSERT_TRUE(there.completed) << there.message;
    EXPECT_EQ(there.message, here.message);
    EXPECT_TRUE(there.packed);
    EXPECT_NEAR(there.fillDuration, here.fillDuration, 1e-6 * here.fillDuration);
    EXPECT_NEAR(there.peakInletPressure, here.peakInletPressure, 1e-5 * here.peakInletPressure);
    EXPECT_NEAR(there.shotMass, here.shotMass, 1e-6 * here.shotMass);
    EXPECT_EQ(there.fillTime.size(), here.fillTime.size());
    EXPECT_FALSE(reported.empty()) << "progress came through the progress file";
    EXPECT_GT(work, 0.0) << "and the work solved with it";
    EXPECT_GT(solves, 0);
}

TEST(SolverProcess, CancelKillsTheRanksAtOnce) {
    if (Flow3D::FindMpiexec({}).empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    const TaggedMesh m = EndFedBox(40, 4, 16, 40, 4, 16);
    Flow3D::FillSetup setup = WholeShot(100.0, 2560.0);
    setup.viscosityLaw = ThermalPackSetup().thermal.crossWlf;
    setup.viscosityLawTemperature = 503.15;
    const auto start = std::chrono::steady_clock::now();
    setup.cancelRequested = [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1500); };
    Flow3D::FillSolverLaunch launch;
    launch.ranks = 2;
    Flow3D::FillSolverRun run;
    Fill3DResult r;
    Flow3D::SolveFill3DOnRanks(r, m.mesh, m.mesh.neighbours, m.tags, setup, launch, &run);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(run.inProcess) << run.note;
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.message, "Cancelled.");
    EXPECT_LT(seconds, 10.0);  // generous: a loaded machine
}

// A cancel once packing has begun asks the solver process to stop at its next packing step and
// send back what it has: the whole fill, the same as the run in this process, marked as cancelled
// in packing; on two ranks every rank leaves packing at the same step.
TEST(SolverProcess, CancelInPackingSendsTheWholeFillBack) {
    if (Flow3D::FindMpiexec({}).empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    const TaggedMesh plate = EndFedBox(8, 1, 4, 16, 2, 8);
    Flow3D::FillSetup setup = ThermalPackSetup();
    setup.viscosityLaw = setup.thermal.crossWlf;
    setup.viscosityLawTemperature = setup.thermal.meltTemperature;
    Fill3DResult here;
    Flow3D::SolveFill3D(here, plate.mesh, plate.mesh.neighbours, plate.tags, setup);
    ASSERT_TRUE(here.completed) << here.message;
    // The hot wall never lets the melt reach the ejection temperature: without the cancel, the
    // cooling would run for a day of simulated time, so the cancel always comes while packing.
    setup.pack.maxCoolTime = 86400.0;
    for (const int ranks : {1, 2}) {
        SCOPED_TRACE(ranks);
        setup.progress = [](double fraction, double) { return fraction <= 0.5; };
        Flow3D::FillSolverLaunch launch;
        launch.ranks = ranks;
        Flow3D::FillSolverRun run;
        Fill3DResult r;
        Flow3D::SolveFill3DOnRanks(r, plate.mesh, plate.mesh.neighbours, plate.tags, setup, launch, &run);
        EXPECT_FALSE(run.inProcess) << run.note;
        EXPECT_TRUE(r.cancelled);
        ASSERT_TRUE(r.completed) << r.message;
        EXPECT_EQ(r.packMessage, "Cancelled while packing.");
        EXPECT_NEAR(r.fillDuration, here.fillDuration, 1e-6 * here.fillDuration);
        EXPECT_NEAR(r.peakInletPressure, here.peakInletPressure, 1e-4 * here.peakInletPressure);
        EXPECT_EQ(r.fillTime.size(), here.fillTime.size());
        EXPECT_LT(r.packEndTime, 86400.0);
    }
}

TEST(SolverProcess, RankCountFollowsRequestSettingCoresAndMeshSize) {
    ::unsetenv("PLENVOX_SOLVER_RANKS");
    // The rule: every free core, at most 8, and no more than one per kTetsPerRank tets. A quiet
    // machine keeps the rank table of the README; cores other programs keep busy are left to them.
    struct Case {
        int cores;
        double busy;
        size_t tets;
        int ranks;
    };
    for (const Case& c : {Case{8, 0.0, 1000000, 8}, Case{8, 0.3, 1000000, 8}, Case{16, 0.0, 1000000, 8},
                          Case{8, 0.0, 48960, 2}, Case{8, 0.0, 193392, 8}, Case{4, 0.0, 193392, 4},
                          Case{8, 6.2, 1000000, 2}, Case{8, 8.0, 1000000, 1}, Case{8, 19.0, 1000000, 1},
                          Case{2, 0.0, 1000, 1}}) {
        SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.busy << " busy, " << c.tets << " tets");
        EXPECT_EQ(Flow3D::RanksForCores(c.cores, c.busy, c.tets), c.ranks);
    }
    const int allowed = static_cast<int>(Flow3D::AllowedCpus().size());
    EXPECT_EQ(Flow3D::FillSolverRanks(3, 10), 3);
    EXPECT_EQ(Flow3D::FillSolverRanks(0, 1000), 1);
    const int chosen = Flow3D::FillSolverRanks(0, 1000000);
    EXPECT_GE(chosen, 1);
    EXPECT_LE(chosen, std::min(allowed, 8));
    ::setenv("PLENVOX_SOLVER_RANKS", "5", 1);
    EXPECT_EQ(Flow3D::FillSolverRanks(0, 1000), 5);
    EXPECT_EQ(Flow3D::FillSolverRanks(2, 1000), 2);
    ::unsetenv("PLENVOX_SOLVER_RANKS");
}

// A run asked about at Start runs on the ranks the question counted: the cores seen then, not a
// second look that may find the machine busier or quieter.
TEST(SolverProcess, ARunCountsOnTheCoresSeenWhenItWasAskedAbout) {
    ::unsetenv("PLENVOX_SOLVER_RANKS");
    EXPECT_EQ(Flow3D::FillSolverRanks(0, 68310, Flow3D::CoreSample{8, 5.0}), 3);
    EXPECT_EQ(Flow3D::FillSolverRanks(0, 68310, Flow3D::CoreSample{8, 6.6}), 1);
    EXPECT_EQ(Flow3D::FillSolverRanks(4, 68310, Flow3D::CoreSample{8, 8.0}), 4);
    EXPECT_DOUBLE_EQ((Flow3D::CoreSample{8, 6.0}).BusyShare(), 0.75);
    EXPECT_DOUBLE_EQ((Flow3D::CoreSample{8, 19.0}).BusyShare(), 1.0);
    if (Flow3D::FindMpiexec({}).empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    // 48,000 tets: two ranks on a quiet machine, one beside 7.5 busy cores, whatever this
    // machine is doing now; cancelled before it fills.
    const TaggedMesh m = EndFedBox(50, 4, 40, 50, 4, 40);
    ASSERT_EQ(m.mesh.TetCount(), 48000u);
    struct Case {
        double busy;
        int ranks;
    };
    for (const Case& c : {Case{0.0, 2}, Case{7.5, 1}}) {
        SCOPED_TRACE(c.busy);
        Flow3D::FillSetup setup = WholeShot(100.0, 2560.0);
        setup.viscosityLaw = ThermalPackSetup().thermal.crossWlf;
        setup.viscosityLawTemperature = 503.15;
        setup.cancelRequested = [] { return true; };
        setup.startCores = 8;
        setup.startBusyCores = c.busy;
        std::vector<int> told;
        setup.ranksChosen = [&told](int n) { told.push_back(n); };
        Flow3D::FillSolverRun run;
        Fill3DResult r;
        Flow3D::SolveFill3DOnRanks(r, m.mesh, m.mesh.neighbours, m.tags, setup, {}, &run);
        EXPECT_EQ(told, std::vector<int>{c.ranks}) << run.note;
        EXPECT_TRUE(r.cancelled);
    }
}

// During a run the ranks that solve follow the cores other programs leave free: the run's own
// use is not another program's, and however busy the machine one rank still solves.
TEST(SolverProcess, SolvingRanksFollowTheCoresLeftFreeDuringTheRun) {
    struct Case {
        int cores;
        double busy, run;
        int ranks, solving;
    };
    for (const Case& c : {Case{8, 8.0, 8.0, 8, 8}, Case{8, 5.6, 5.3, 8, 8}, Case{8, 0.0, 0.0, 8, 8},
                          Case{8, 8.0, 0.6, 8, 1}, Case{8, 8.0, 0.6, 2, 1}, Case{8, 4.0, 1.0, 8, 5},
                          Case{8, 3.0, 1.0, 2, 2}, Case{4, 12.0, 0.0, 8, 1}, Case{8, 7.7, 2.0, 8, 2}}) {
        SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.busy << " busy, " << c.run << " the run's, "
                                        << c.ranks << " ranks");
        EXPECT_EQ(Flow3D::SolvingRanksForFreeCores(c.cores, c.busy, c.run, c.ranks), c.solving);
    }
}

// A waiting rank naps only while other programs hold more than one of the cores the ranks need:
// on a quiet machine every nap delays the exchange it waits for.
TEST(SolverProcess, RanksNapOnlyWhileOtherProgramsHoldTheCores) {
    struct Case {
        int cores;
        double busy, run;
        int ranks;
        bool nap;
    };
    for (const Case& c : {Case{8, 0.3, 0.0, 8, false}, Case{8, 8.0, 7.6, 8, false}, Case{8, 8.0, 6.5, 8, true},
                          Case{8, 2.5, 0.0, 8, true}, Case{8, 5.0, 0.0, 3, false}, Case{8, 7.5, 0.0, 2, true},
                          Case{4, 4.0, 0.0, 1, false}}) {
        SCOPED_TRACE(testing::Message() << c.cores << " cores, " << c.busy << " busy, " << c.run << " the run's, "
                                        << c.ranks << " ranks");
        EXPECT_EQ(Flow3D::RanksShouldNap(c.cores, c.busy, c.run, c.ranks), c.nap);
    }
    // Of 8 ranks beside 4 busy programs the 4 that the free cores hold never nap, the rest do;
    // beside 8 only the first keeps its core; on a quiet machine none naps.
    struct RankCase {
        int rank;
        double busy;
        bool nap;
    };
    for (const RankCase& c : {RankCase{0, 4.0, false}, RankCase{3, 4.0, false}, RankCase{4, 4.0, true},
                              RankCase{7, 4.0, true}, RankCase{0, 8.0, false}, RankCase{1, 8.0, true},
                              RankCase{7, 0.3, false}}) {
        SCOPED_TRACE(testing::Message() << "rank " << c.rank << ", " << c.busy << " busy");
        EXPECT_EQ(Flow3D::RankNaps(c.rank, 8, c.busy, 0.0, 8), c.nap);
    }
}

// Beside busy programs only the ranks that never nap take shares of the per-step work; on a quiet
// machine, or with cores enough for every rank, they all do.
TEST(SolverProcess, OnlyTheRanksThatKeepTheirCoresTakeShares) {
    struct Case {
        int ranks, cores;
        double otherBusy;
        int working;
    };
    for (const Case& c : {Case{8, 8, 0.3, 8}, Case{8, 8, 8.0, 1}, Case{2, 8, 8.0, 1}, Case{8, 8, 4.0, 4},
                          Case{3, 8, 5.0, 3}, Case{8, 8, 1.0, 8}, Case{4, 4, 12.0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.ranks << " ranks, " << c.cores << " cores, " << c.otherBusy << " busy");
        EXPECT_EQ(Flow3D::WorkingRanksBeside(c.ranks, c.cores, c.otherBusy), c.working);
    }
}

// The load the rank count leaves room for: each CPU's busy share between two readings of
// /proc/stat (idle and I/O wait are not busy), over this process's CPUs only.
TEST(SolverProcess, BusyCoresFromTwoReadingsOfTheProcessorTimes) {
    const std::string before =
        "cpu  400 0 200 1400 0 0 0 0 0 0\n"
        "cpu0 100 0 50 350 0 0 0 0 0 0\n"
        "cpu1 100 0 50 350 0 0 0 0 0 0\n"
        "cpu2 100 0 50 350 0 0 0 0 0 0\n"
        "cpu3 100 0 50 350 0 0 0 0 0 0\n"
        "intr 12345\n";
    // CPU 0 fully busy, CPU 1 half busy (a quarter of it waiting for I/O), CPU 2 idle, CPU 3 a
    // tenth busy in interrupts.
    const std::string after =
        "cpu  700 0 300 1750 25 10 0 0 0 0\n"
        "cpu0 200 0 150 350 0 0 0 0 0 0\n"
        "cpu1 150 0 50 375 25 0 0 0 0 0\n"
        "cpu2 100 0 50 450 0 0 0 0 0 0\n"
        "cpu3 100 0 50 440 0 10 0 0 0 0\n";
    EXPECT_NEAR(Flow3D::BusyCoresBetween(before, after, {0, 1, 2, 3}), 1.0 + 0.5 + 0.0 + 0.1, 1e-12);
    EXPECT_NEAR(Flow3D::BusyCoresBetween(before, after, {1, 2}), 0.5, 1e-12);
    EXPECT_EQ(Flow3D::BusyCoresBetween(before, after, {7}), 0.0) << "a CPU missing from the readings";
    EXPECT_EQ(Flow3D::BusyCoresBetween(before, before, {0, 1}), 0.0) << "no time passed";
    EXPECT_FALSE(Flow3D::AllowedCpus().empty());
    const double busy = Flow3D::CoresBusyBesideUs(0.05);
    EXPECT_GE(busy, 0.0);
    EXPECT_LE(busy, double(Flow3D::AllowedCpus().size()) + 1e-9);
}

TEST(SolverProcess, FreeMemoryFromMeminfoAndTheAddressSpaceLimit) {
    EXPECT_EQ(Flow3D::MeminfoAvailableBytes("MemTotal:       24682000 kB\nMemFree:         1000 kB\n"
                                            "MemAvailable:   15695872 kB\nBuffers: 12 kB\n"),
              15695872.0 * 1024.0);
    EXPECT_EQ(Flow3D::MeminfoAvailableBytes("MemTotal: 100 kB\n"), -1.0) << "an old kernel without the line";
    EXPECT_EQ(Flow3D::MeminfoAvailableBytes(""), -1.0);
    const double machine = Flow3D::AvailableMemoryBytes();
    EXPECT_GT(machine, 0.0);
    // Under ulimit -v, what the limit leaves of the address space already taken.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::ifstream statm("/proc/self/statm");
        double pages = 0.0;
        statm >> pages;
        const double taken = pages * double(::sysconf(_SC_PAGESIZE));
        const rlimit limit{rlim_t(taken + 300e6), rlim_t(taken + 300e6)};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(10);
        const double left = Flow3D::AvailableMemoryBytes();
        ::_exit(left > 250e6 && left <= 300e6 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Programs that keep every core busy leave one rank to the run, which then stays in this process.
TEST(SolverProcess, BusyCoresAreLeftToThePrograms) {
    const size_t cores = Flow3D::AllowedCpus().size();
    std::vector<pid_t> spinners;
    for (size_t i = 0; i < cores; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            for (;;) __asm__ volatile("");
        }
        if (pid > 0) spinners.push_back(pid);
    }
    const int ranks = Flow3D::FillSolverRanks(0, 1000000);
    for (pid_t pid : spinners) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    EXPECT_EQ(spinners.size(), cores);
    EXPECT_EQ(ranks, 1) << cores << " busy programs beside it";
}

TEST(SolverProcess, WithoutMpiexecTheRunStaysInProcess) {
    const TaggedMesh m = EndFedBox(4, 1, 2, 4, 1, 2);
    Flow3D::FillSetup setup = SmallSetupWithItsLaw();
    int told = 0;
    setup.ranksChosen = [&told](int n) { told = n; };
    Flow3D::FillSolverLaunch launch;
    launch.mpiexec = "/nonexistent/mpiexec";
    Flow3D::FillSolverRun run;
    Fill3DResult r;
    Flow3D::SolveFill3DOnRanks(r, m.mesh, m.mesh.neighbours, m.tags, setup, launch, &run);
    EXPECT_TRUE(run.inProcess);
    EXPECT_EQ(run.ranks, 1);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(run.note, "mpiexec was not found");
    EXPECT_TRUE(r.completed) << r.message;
}

// A solver program that ends without a result is reported as a crash, and the job is kept.
TEST(SolverProcess, ProgramThatWritesNoResultIsReportedWithItsJob) {
    if (Flow3D::FindMpiexec({}).empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    const TaggedMesh m = EndFedBox(4, 1, 2, 4, 1, 2);
    const Flow3D::FillSetup setup = SmallSetupWithItsLaw();
    Flow3D::FillSolverLaunch launch;
    launch.program = "/bin/true";
    launch.ranks = 1;
    launch.jobDirectory = fs::temp_directory_path() / ("plenvox-crash-" + std::to_string(::getpid()));
    fs::create_directories(launch.jobDirectory);
    Fill3DResult r;
    Flow3D::SolveFill3DOnRanks(r, m.mesh, m.mesh.neighbours, m.tags, setup, launch);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(r.message.rfind("The solver process stopped unexpectedly (", 0), 0u) << r.message;
    const size_t at = r.message.find(launch.jobDirectory.string());
    ASSERT_NE(at, std::string::npos);
    EXPECT_TRUE(fs::exists(r.message.substr(at)));
    fs::remove_all(launch.jobDirectory);
}

// The solver's job folder is trusted only when it is a real folder of the user's own: a
// link (to a folder published on the web, say) or another user's folder open to all
// would take the user's mesh and could hand back forged results. The run then stays in
// this process, and nothing in the folder, or behind the link, changes.
TEST(SolverProcess, AJobFolderThatIsALinkOrAnotherUsersIsNeverUsed) {
    const TaggedMesh m = EndFedBox(4, 1, 2, 4, 1, 2);
    const Flow3D::FillSetup setup = SmallSetupWithItsLaw();
    const fs::path base = NewFolder("plenvox-fill-folder");
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", base.c_str(), 1);
    const fs::path fill = base / "Plenvox" / "fill";
    const fs::path published = base / "public_html";
    fs::create_directories(base / "Plenvox");
    fs::create_directories(published);
    std::ofstream(published / "index.html") << "<p>home</p>\n";
    ASSERT_EQ(::chmod(published.c_str(), 0755), 0);

    // mpiexec and the program stand-ins end at once without a result.
    Flow3D::FillSolverLaunch launch;
    launch.mpiexec = "/bin/true";
    launch.program = "/bin/true";
    launch.ranks = 2;
    struct Case {
        const char* name;
        bool needsRoot;
        std::string note;
    };
    const Case cases[] = {
        {"a link to a published folder", false, "The 3D solver's job folder is not a folder: " + fill.string()},
        {"another user's folder open to all", true,
         "The 3D solver's job folder belongs to another user: " + fill.string() +
             "\nRemove it (or have its owner remove it) and start the analysis again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        fs::remove_all(fill);
        if (!c.needsRoot) {
            fs::create_directory_symlink(published, fill);
        } else {
            fs::create_directory(fill);
            ASSERT_EQ(::chown(fill.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(fill.c_str(), 0777), 0);
        }
        Flow3D::FillSolverRun run;
        Fill3DResult r;
        Flow3D::SolveFill3DOnRanks(r, m.mesh, m.mesh.neighbours, m.tags, setup, launch, &run);
        EXPECT_TRUE(run.inProcess);
        EXPECT_EQ(run.note, c.note);
        EXPECT_TRUE(r.completed) << r.message;
        struct stat st {};
        ASSERT_EQ(::stat(published.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);
        EXPECT_EQ(std::distance(fs::directory_iterator(published), fs::directory_iterator()), 1);
        if (c.needsRoot) {
            ASSERT_EQ(::lstat(fill.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0777u);
            EXPECT_TRUE(fs::is_empty(fill));
        }
    }

    // Ours but open to others: closed, then used, the job written for the user alone
    // (and kept, as the stand-in wrote no result).
    fs::remove_all(fill);
    fs::create_directory(fill);
    ASSERT_EQ(::chmod(fill.c_str(), 0777), 0);
    Flow3D::FillSolverRun run;
    Fill3DResult r;
    Flow3D::SolveFill3DOnRanks(r, m.mesh, m.mesh.neighbours, m.tags, setup, launch, &run);
    EXPECT_FALSE(run.inProcess);
    EXPECT_EQ(r.message.rfind("The solver process stopped unexpectedly (", 0), 0u) << r.message;
    struct stat st {};
    ASSERT_EQ(::stat(fill.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    size_t jobs = 0;
    for (const auto& e : fs::directory_iterator(fill)) {
        ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
        ++jobs;
    }
    EXPECT_EQ(jobs, 1u);

    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    fs::remove_all(base);
}

// One small fill through `mpiexec` (a stand-in script of `body` when it is not empty) on one rank,
// its files in `jobs`.
Fill3DResult FillThrough(const fs::path& mpiexec, const std::string& body, const fs::path& jobs,
                         Flow3D::FillSolverRun& run) {
    if (!body.empty()) {
        std::ofstream(mpiexec) << "#!/bin/sh\n" << body << "\n";
        ::chmod(mpiexec.c_str(), 0755);
    }
    const TaggedMesh m = EndFedBox(4, 1, 2, 4, 1, 2);
    Flow3D::FillSolverLaunch launch;
    launch.mpiexec = mpiexec;
    launch.ranks = 1;
    launch.jobDirectory = jobs;
    Fill3DResult r;
    Flow3D::SolveFill3DOnRanks(r, m.mesh, m.mesh.neighbours, m.tags, SmallSetupWithItsLaw(), launch, &run);
    return r;
}

// A result is read only from a solver that ended well, and only with this run's own token in
// it: an old result planted under the new run's name (beside a solver that could not write its
// own, or one that ended well) or this run's own result from a solver that then failed is never
// shown as a fill.
TEST(SolverProcess, OnlyASolverThatEndedWellHandsBackItsRunsOwnResult) {
    if (Flow3D::FindMpiexec({}).empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    const fs::path dir = NewFolder("plenvox-replay");
    const fs::path jobs = dir / "jobs";
    fs::create_directories(jobs);
    ASSERT_EQ(::chmod(jobs.c_str(), 0700), 0);
    // The old run's figures, as the attacker kept them.
    Fill3DResult old;
    old.completed = true;
    old.message = "Filled.";
    old.fillDuration = 123.0;
    std::string error;
    ASSERT_TRUE(Flow3D::WriteFillResultFile(dir / "old.out", old, error, RunToken::Fresh())) << error;
    // $out: the result path, the last argument but one.
    const std::string findOut = "n=$#; i=0\nfor a; do i=$((i+1)); [ $i -eq $((n-1)) ] && out=$a; done\n";
    const std::string plant = findOut + "cp " + (dir / "old.out").string() + " \"$out\"; exit ";
    struct Case {
        const char* name;
        std::string body;
        const char* head;
    };
    const Case cases[] = {
        {"an old result, the solver ended well", plant + "0",
         "The solver process left a result that is not this run's (exit code 0x00000000)."},
        {"an old result, the solver could not write", plant + "11",
         "The solver process stopped unexpectedly (exit code 0x0000000B)."},
        {"its own result, then a failure", Flow3D::FindMpiexec({}).string() + " \"$@\"; exit 5",
         "The solver process stopped unexpectedly (exit code 0x00000005)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flow3D::FillSolverRun run;
        const Fill3DResult r = FillThrough(dir / "mpiexec", c.body, jobs, run);
        EXPECT_FALSE(run.inProcess) << run.note;
        EXPECT_FALSE(r.completed);
        EXPECT_NE(r.fillDuration, 123.0);
        EXPECT_EQ(r.message.substr(0, std::string(c.head).size()), c.head) << r.message;
        EXPECT_NE(r.message.find((jobs / "fill-").string()), std::string::npos) << r.message;
    }
    fs::remove_all(dir);
}

// The folder is opened once: renaming the chain it was reached through while the solver runs
// (and putting another folder of the user's in its place) changes nothing, the job and the
// result go through the folder that was checked.
TEST(SolverProcess, TheJobFolderRenamedDuringTheRunChangesNothing) {
    if (Flow3D::FindMpiexec({}).empty()) GTEST_SKIP() << "mpiexec is not installed (Debian package openmpi-bin)";
    const fs::path dir = NewFolder("plenvox-swap");
    const fs::path jobs = dir / "data" / "jobs";
    fs::create_directories(jobs);
    // Swaps the folder holding the jobs for an empty one of the user's, then runs the solver.
    const std::string swap = "mv " + (dir / "data").string() + " " + (dir / "stash").string() + " && mkdir -p " +
                             jobs.string() + " && chmod 700 " + jobs.string() + "\nexec " +
                             Flow3D::FindMpiexec({}).string() + " \"$@\"";
    Flow3D::FillSolverRun run;
    const Fill3DResult r = FillThrough(dir / "mpiexec", swap, jobs, run);
    EXPECT_FALSE(run.inProcess) << run.note;
    EXPECT_TRUE(r.completed) << r.message;
    EXPECT_TRUE(fs::is_empty(jobs));
    EXPECT_TRUE(fs::is_empty(dir / "stash" / "jobs"));
    fs::remove_all(dir);
}

}  // namespace
