#pragma once
// One fill, packing and cooling run in the solver process on a benchmark's rank count, with the
// fill's wall clock (up to its last report) told apart, and the counters every such row carries.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>

#include "flow3d/FillSolverProcess.h"

namespace ranksrun {

// User and system seconds of every child process that ended and was waited for (mpiexec waits
// for its ranks, so theirs are in it).
inline double ChildrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

/// Runs `setup` (whose viscosity law goes with the job) on `ranks` ranks; PLENVOX_FILL_SOLVER
/// names another build's solver program, for before/after rows in one run (`program`, when
/// given, another still). A run past `capSeconds` is stopped and `progress` says how far it got
/// (1 when it ended). Writes the result to `r` and sets the common counters.
inline void Run(benchmark::State& state, const VolumeMesh& mesh, const VolumeBoundaryTags& tags,
                Flow3D::FillSetup setup, int ranks, Fill3DResult& r, const char* program = nullptr,
                double capSeconds = 0.0) {
    auto start = std::chrono::steady_clock::now();
    double fillSeconds = 0, progress = 0;
    setup.progress = [&](double fraction, double) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (fraction <= 0.5) fillSeconds = seconds;
        progress = fraction;
        return capSeconds <= 0.0 || seconds < capSeconds;
    };
    Flow3D::FillSolverLaunch launch;
    launch.ranks = ranks;
    if (program == nullptr) program = std::getenv("PLENVOX_FILL_SOLVER");
    if (program != nullptr) launch.program = program;
    Flow3D::FillSolverRun run;
    const double cpuBefore = ChildrenCpuSeconds();
    for (auto _ : state) {
        start = std::chrono::steady_clock::now();
        Flow3D::SolveFill3DOnRanks(r, mesh, mesh.neighbours, tags, setup, launch, &run);
    }
    // The ranks' processor time, summed: a figure the other load of the machine barely moves.
    state.counters["ranksCpu_s"] = ChildrenCpuSeconds() - cpuBefore;
    if (!r.completed && !r.cancelled) state.SkipWithError(r.message.c_str());
    state.counters["progress"] = r.completed ? 1.0 : progress;
    state.counters["ranks"] = run.ranks;
    state.counters["fill_s"] = fillSeconds;
    state.counters["packCool_s"] = r.totalSeconds - fillSeconds;
    state.counters["total_s"] = r.totalSeconds;
    state.counters["fillTime"] = r.fillDuration;
    state.counters["peakInletMPa"] = r.peakInletPressure;
    state.counters["shotMass_g"] = r.shotMass;
    state.counters["meanIterations"] = r.meanIterations;
}

}  // namespace ranksrun
