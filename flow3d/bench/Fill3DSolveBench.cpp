// The Stokes solve and the whole fill, packing and cooling of a 100 x 2 x 60 mm plate of about
// 194k tets, fed through a 10 mm gate on its end, in a generic polypropylene.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "flow3d/Fill3DFlow.h"
#include "flow3d/Fill3DSolver.h"
#include "flow3d/FillSolverProcess.h"
#include "flow3d/bench/RanksRun.h"
#include "flow3d/tests/FillFixtures.h"

namespace {

// 136 x 3 x 79 cells: 193,392 tets; the gate spans the thickness over z in [25, 35] at x = 0.
const TaggedMesh& Plate() {
    static const TaggedMesh m = [] {
        TaggedMesh p;
        p.mesh = BoxTetMesh(136, 3, 79, {0, -1, 0}, {100, 1, 60});
        p.tags = TagFaces(p.mesh, [](const double* c) { return c[0] < 1e-9 && c[2] > 25 && c[2] < 35; });
        return p;
    }();
    return m;
}

Flow3D::FillSetup GenericPolypropylene() {
    Flow3D::FillSetup s;
    s.feedNodeCount = 1;
    s.machineInlet = 0;
    s.regionFeedNode = {0};
    s.viscosity = [](double) { return 300.0; };
    s.injectionRate = 12000.0;  // the plate in one second
    s.thermal.enabled = true;
    s.thermal.crossWlf = PolypropyleneCrossWlf();
    s.pack.enabled = true;
    s.pack.tait = PolypropyleneTait();
    return s;
}

double PeakResidentMegabytes() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// One Picard solve of the plate filled to 95 % of its length, from rest.
void BM_PlateStokesSolve(benchmark::State& state) {
    const TaggedMesh& plate = Plate();
    Flow3D::FillSetup setup = GenericPolypropylene();
    setup.thermal.enabled = false;
    Flow3D::Fill3DState s;
    Fill3DResult result;
    if (!Flow3D::PrepareFill3D(s, result, plate.mesh, plate.mesh.neighbours, plate.tags, setup)) {
        state.SkipWithError(result.message.c_str());
        return;
    }
    for (size_t i = 0; i < s.NodeCount(); ++i)
        if (plate.mesh.nodes[3 * i] <= 95.0) {
            s.fillFraction[i] = 1.0;
            s.fillTime[i] = 0.0;
        }
    Flow3D::FlowWork work;
    double setupSeconds = 0, iterateSeconds = 0, iterations = 0;
    for (auto _ : state) {
        std::fill(s.velocity.begin(), s.velocity.end(), 0.0);
        std::fill(s.pressure.begin(), s.pressure.end(), 0.0);
        std::fill(s.tetEvaluated.begin(), s.tetEvaluated.end(), 1);
        std::fill(s.shearRate.begin(), s.shearRate.end(), 300.0);
        result = Fill3DResult();
        Flow3D::FillFlowStep(s, work, result, false);
        setupSeconds = work.lastSolve.setupSeconds;
        iterateSeconds = work.lastSolve.solveSeconds;
        iterations = work.lastSolve.iterations;
    }
    state.counters["unknowns"] = static_cast<double>(result.largestSystem);
    state.counters["nonZeros"] = static_cast<double>(work.matrix.NonZeroCount());
    state.counters["iterations"] = iterations;
    state.counters["setupSeconds"] = setupSeconds;
    state.counters["iterateSeconds"] = iterateSeconds;
    state.counters["residual"] = work.lastSolve.residual;
}
BENCHMARK(BM_PlateStokesSolve)->Unit(benchmark::kSecond)->Iterations(2);

// The whole run: thermal fill, packing until the inflow dies away, cooling to ejection.
void BM_PlateFillPackCool(benchmark::State& state) {
    const TaggedMesh& plate = Plate();
    Flow3D::FillSetup setup = GenericPolypropylene();
    // The wall clock of the last fill report splits fill from packing and cooling.
    const auto start = std::chrono::steady_clock::now();
    double fillSeconds = 0;
    setup.progress = [&](double fraction, double) {
        if (fraction <= 0.5) fillSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return true;
    };
    Fill3DResult r;
    for (auto _ : state) Flow3D::SolveFill3D(r, plate.mesh, plate.mesh.neighbours, plate.tags, setup);
    if (!r.completed) state.SkipWithError(r.message.c_str());
    const int32_t fillSteps = r.timeSteps - r.packSteps;
    state.counters["fillSteps"] = fillSteps;
    state.counters["fillSolves"] = r.linearSolves - r.packSolves;
    state.counters["meanIterations"] = r.meanIterations;
    state.counters["maxIterations"] = r.maxSolveIterations;
    state.counters["largestSystem"] = static_cast<double>(r.largestSystem);
    state.counters["packSteps"] = r.packSteps;
    state.counters["packSolves"] = r.packSolves;
    state.counters["solveSeconds"] = r.solveSeconds;
    state.counters["thermalSeconds"] = r.thermalSeconds;
    state.counters["totalSeconds"] = r.totalSeconds;
    state.counters["fillSeconds"] = fillSeconds;
    state.counters["fillTime"] = r.fillDuration;
    state.counters["peakInletMPa"] = r.peakInletPressure;
    state.counters["ejectionTime"] = r.ejectionTime;
    state.counters["peakRSS_MB"] = PeakResidentMegabytes();
    std::fprintf(stderr, "%s | %s | shortShot %d | seal %.3f | cautions %zu\n", r.message.c_str(), r.packMessage.c_str(),
                 r.shortShot, r.sealTime, r.cautions.size());
}
BENCHMARK(BM_PlateFillPackCool)->Unit(benchmark::kSecond)->Iterations(1);

// The same run in the solver process on 1, 2, 4 and 8 ranks: one row per rank count, with the
// fill and the packing and cooling timed apart and the figures that must agree between rows.
// The plate at half the cells along both sides: 68 x 3 x 40 cells, 48,960 tets.
const TaggedMesh& CoarsePlate() {
    static const TaggedMesh m = [] {
        TaggedMesh p;
        p.mesh = BoxTetMesh(68, 3, 40, {0, -1, 0}, {100, 1, 60});
        p.tags = TagFaces(p.mesh, [](const double* c) { return c[0] < 1e-9 && c[2] > 25 && c[2] < 35; });
        return p;
    }();
    return m;
}

void RunOnRanks(benchmark::State& state, const TaggedMesh& plate) {
    Flow3D::FillSetup setup = GenericPolypropylene();
    setup.viscosityLaw = setup.thermal.crossWlf;
    setup.viscosityLawTemperature = setup.thermal.meltTemperature;
    Fill3DResult r;
    ranksrun::Run(state, plate.mesh, plate.tags, setup, static_cast<int>(state.range(0)), r);
}
// The coarse plate numbered as a mesher numbers (nodes and tets in random order), and the same
// mesh once ordered along the space curve as the meshing worker hands it over: the ranks'
// shares of a random numbering are scattered over the whole plate.
TaggedMesh Renumbered(bool ordered) {
    const VolumeMesh& plate = CoarsePlate().mesh;
    std::mt19937 random(11);
    std::vector<int32_t> newIndex(plate.NodeCount());
    std::iota(newIndex.begin(), newIndex.end(), 0);
    std::shuffle(newIndex.begin(), newIndex.end(), random);
    TaggedMesh m;
    m.mesh.nodes.resize(plate.nodes.size());
    for (size_t i = 0; i < newIndex.size(); ++i)
        for (int k = 0; k < 3; ++k) m.mesh.nodes[3 * size_t(newIndex[i]) + k] = plate.nodes[3 * i + k];
    std::vector<size_t> tetOrder(plate.TetCount());
    std::iota(tetOrder.begin(), tetOrder.end(), size_t(0));
    std::shuffle(tetOrder.begin(), tetOrder.end(), random);
    for (size_t t : tetOrder)
        for (int v = 0; v < 4; ++v) m.mesh.tets.push_back(newIndex[size_t(plate.tets[4 * t + v])]);
    if (ordered) OrderMeshAlongSpaceCurve(m.mesh.nodes, m.mesh.tets);
    m.mesh.neighbours = TetNeighbours(m.mesh);
    m.tags = TagFaces(m.mesh, [](const double* c) { return c[0] < 1e-9 && c[2] > 25 && c[2] < 35; });
    return m;
}
void BM_ShuffledCoarsePlateOnRanks(benchmark::State& state) {
    static const TaggedMesh shuffled = Renumbered(false);
    RunOnRanks(state, shuffled);
}
BENCHMARK(BM_ShuffledCoarsePlateOnRanks)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1);
void BM_OrderedCoarsePlateOnRanks(benchmark::State& state) {
    static const TaggedMesh ordered = Renumbered(true);
    RunOnRanks(state, ordered);
}
BENCHMARK(BM_OrderedCoarsePlateOnRanks)->Arg(4)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PlateFillPackCoolOnRanks(benchmark::State& state) { RunOnRanks(state, Plate()); }
BENCHMARK(BM_PlateFillPackCoolOnRanks)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1);
void BM_CoarsePlateFillPackCoolOnRanks(benchmark::State& state) { RunOnRanks(state, CoarsePlate()); }
BENCHMARK(BM_CoarsePlateFillPackCoolOnRanks)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)->Iterations(1);


// Processes that keep cores busy beside a run: `count` loops, each spinning all the time or, when
// `bursty`, like a farm of compilers: spinning 0.2-0.9 s, then sleeping 0.1-0.4 s, out of step
// with each other. They end with the benchmark, even one stopped by a signal.
class BusyLoops {
public:
    BusyLoops(int count, bool bursty) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (!bursty)
                    for (;;) __asm__ volatile("");
                const auto spinFor = std::chrono::milliseconds(200 + 100 * ((3 * i) % 8));
                const useconds_t sleepFor = static_cast<useconds_t>(100000 + 100000 * ((5 * i) % 4));
                for (;;) {
                    const auto until = std::chrono::steady_clock::now() + spinFor;
                    while (std::chrono::steady_clock::now() < until) __asm__ volatile("");
                    ::usleep(sleepFor);
                }
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~BusyLoops() { Stop(); }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;
    void Stop() {
        for (pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pids_.clear();
    }

private:
    std::vector<pid_t> pids_;
};

// The coarse plate's fill (no packing) on 2 or 8 ranks beside 8 busy loops, one per core of
// the machine the target is set for: a waiting rank must give its core away, or every exchange
// waits for the slowest rank's turn. Arguments: the ranks, and the program (0 this build, 1
// $PLENVOX_FILL_SOLVER_BEFORE, e.g. a copy of an older build's, for before/after rows
// interleaved in one run). A run still going after 300 s is stopped: fill_share says how far it got.
void BM_CoarsePlateFillBesideBusyLoops(benchmark::State& state) {
    const int ranks = static_cast<int>(state.range(0));
    Flow3D::FillSolverLaunch launch;
    launch.ranks = ranks;
    if (state.range(1) == 1) {
        const char* before = std::getenv("PLENVOX_FILL_SOLVER_BEFORE");
        if (before == nullptr) {
            state.SkipWithError("PLENVOX_FILL_SOLVER_BEFORE names no program");
            return;
        }
        launch.program = before;
    } else if (const char* program = std::getenv("PLENVOX_FILL_SOLVER")) {
        launch.program = program;
    }
    Flow3D::FillSetup setup = GenericPolypropylene();
    setup.pack.enabled = false;
    setup.viscosityLaw = setup.thermal.crossWlf;
    setup.viscosityLawTemperature = setup.thermal.meltTemperature;
    // PLENVOX_BUSY_BENCH_SECONDS stops it sooner, for short runs interleaved on a shared machine.
    const char* cap = std::getenv("PLENVOX_BUSY_BENCH_SECONDS");
    const double kCapSeconds = cap && std::atof(cap) > 0.0 ? std::atof(cap) : 300.0;
    double share = 0.0;
    auto start = std::chrono::steady_clock::now();
    setup.progress = [&](double fraction, double) {
        share = fraction;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < kCapSeconds;
    };
    BusyLoops loops(8, false);
    Fill3DResult r;
    Flow3D::FillSolverRun run;
    const double cpuBefore = ranksrun::ChildrenCpuSeconds();
    for (auto _ : state) {
        start = std::chrono::steady_clock::now();
        Flow3D::SolveFill3DOnRanks(r, CoarsePlate().mesh, CoarsePlate().mesh.neighbours, CoarsePlate().tags, setup,
                                   launch, &run);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Before the loops are reaped: their time would show among the children's.
    state.counters["ranksCpu_s"] = ranksrun::ChildrenCpuSeconds() - cpuBefore;
    loops.Stop();
    state.counters["ranks"] = run.ranks;
    state.counters["fill_s"] = wall;
    state.counters["fill_share"] = r.completed ? 1.0 : share;
    state.counters["fillTime"] = r.fillDuration;
    if (!r.completed && !r.cancelled) state.SkipWithError(r.message.c_str());
}
BENCHMARK(BM_CoarsePlateFillBesideBusyLoops)
    ->ArgNames({"ranks", "before"})
    ->ArgsProduct({{1, 2, 8}, {1, 0}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The coarse plate's fill, packing and cooling beside loops that keep some of the cores busy, the
// way other programs' work comes and goes. Arguments: the ranks, the program (0 this build, 1
// $PLENVOX_FILL_SOLVER_BEFORE), the number of loops and whether they come in bursts (1) or spin
// throughout (0). PLENVOX_BUSY_BENCH_SECONDS stops a run sooner; `progress` says how far it got
// (the fill is its first half). The ranks' own processor time is in ranksCpu_s.
void BM_CoarsePlateFillPackCoolBesideLoops(benchmark::State& state) {
    const char* program = nullptr;
    if (state.range(1) == 1 && (program = std::getenv("PLENVOX_FILL_SOLVER_BEFORE")) == nullptr) {
        state.SkipWithError("PLENVOX_FILL_SOLVER_BEFORE names no program");
        return;
    }
    const char* cap = std::getenv("PLENVOX_BUSY_BENCH_SECONDS");
    const double capSeconds = cap && std::atof(cap) > 0.0 ? std::atof(cap) : 600.0;
    Flow3D::FillSetup setup = GenericPolypropylene();
    setup.viscosityLaw = setup.thermal.crossWlf;
    setup.viscosityLawTemperature = setup.thermal.meltTemperature;
    BusyLoops loops(static_cast<int>(state.range(2)), state.range(3) == 1);
    Fill3DResult r;
    ranksrun::Run(state, CoarsePlate().mesh, CoarsePlate().tags, setup, static_cast<int>(state.range(0)), r, program,
                  capSeconds);
}
BENCHMARK(BM_CoarsePlateFillPackCoolBesideLoops)
    ->ArgNames({"ranks", "before", "loops", "bursty"})
    ->ArgsProduct({{1, 2, 8}, {1, 0}, {4, 8}, {0, 1}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
