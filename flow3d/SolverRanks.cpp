// How many of the solver's ranks solve and take shares, how they follow the cores other programs
// leave free, and the exchanges of their shares.
#include "flow3d/SolverRanks.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "flow3d/FreeResources.h"
#include "flow3d/StokesSolver.h"

namespace Flow3D {

using Clock = std::chrono::steady_clock;

// With an exchange area, each writing rank copies its figures to slot rank x count, so no two
// ranks write the same place, and then every rank copies the whole area out. Without one,
// MPI_Allgather takes `count` doubles from every rank, so `mine` must be readable even where
// `writes` is false.
void GatherFigures(const double* mine, int count, double* all, int writers, bool writes) {
    const size_t n = static_cast<size_t>(count), every = n * static_cast<size_t>(StokesSolverRanks());
    if (double* area = RankExchangeArea(every, writes)) {
        if (writes) std::copy(mine, mine + n, area + n * static_cast<size_t>(StokesSolverRank()));
        RankExchangeDone(writers, writes);
        std::copy(area, area + every, all);
        return;
    }
    MPI_Allgather(mine, count, MPI_DOUBLE, all, count, MPI_DOUBLE, SolverRanksWorld());
}

// `x` must already have the same length on every rank, because `count + x.size()` sizes both the
// area and the broadcast. The figures come first and the solution follows directly after them; an
// empty `x` hands over the figures alone.
void ShareFromFirstRank(double* figures, size_t count, std::vector<double>& x) {
    const bool first = StokesSolverRank() == 0;
    if (double* area = RankExchangeArea(count + x.size(), first)) {
        if (first) {
            std::copy(figures, figures + count, area);
            std::copy(x.begin(), x.end(), area + count);
        }
        // One writer is announced, rank 0. The others may read the area only after this call,
        // while rank 0 already holds the values and copies nothing back.
        RankExchangeDone(1, first);
        if (!first) {
            std::copy(area, area + count, figures);
            std::copy(area + count, area + count + x.size(), x.begin());
        }
        return;
    }
    std::vector<double> all(count + x.size());
    std::copy(figures, figures + count, all.begin());
    std::copy(x.begin(), x.end(), all.begin() + static_cast<std::ptrdiff_t>(count));
    MPI_Bcast(all.data(), static_cast<int>(all.size()), MPI_DOUBLE, 0, SolverRanksWorld());
    std::copy(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count), figures);
    std::copy(all.begin() + static_cast<std::ptrdiff_t>(count), all.end(), x.begin());
}

namespace {

// The last look at the machine: /proc/stat (rank 0), this rank's processor seconds, the time.
struct MachineLook {
    std::string stat;
    // Holds the sum over all ranks instead when the look was taken with the rank exchange open.
    double ownSeconds = 0.0;
    Clock::time_point at{};
    bool taken = false;
};
MachineLook lastLook;

// User plus system time of the whole process, all its threads included, with the microsecond parts
// scaled to seconds.
double OwnProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + 1e-6 * (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

std::string ReadProcStat() {
    std::ifstream in("/proc/stat");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Takes the run's own load off the busy cores and rounds what the others leave, keeping it between
// 1 and `ranks`. With 8 cores, 10 busy and 4 of those the run's, others use 6, so 2 of 8 ranks
// solve. The two loads are measured separately, so a negative difference counts as 0.
int SolvingRanksForFreeCores(int cores, double busyCores, double runCores, int ranks) {
    const double others = std::max(0.0, busyCores - runCores);
    return static_cast<int>(std::clamp<long>(std::lround(double(cores) - others), 1L, long(std::max(ranks, 1))));
}

// Tolerates other programs taking up to one core from the ranks: on 8 cores with 8 ranks, 1.0 core
// of other load leaves 7 and no nap, 1.5 leaves 6.5 and naps.
bool RanksShouldNap(int cores, double busyCores, double runCores, int ranks) {
    const double others = std::max(0.0, busyCores - runCores);
    return double(cores) - others < double(std::max(ranks, 1)) - 1.0;
}

// The lowest ranks stay awake, matching the shares, which are dealt from rank 0 up. If others
// leave 2 cores to 8 ranks, ranks 2 to 7 nap.
bool RankNaps(int rank, int cores, double busyCores, double runCores, int ranks) {
    return RanksShouldNap(cores, busyCores, runCores, ranks) &&
           rank >= SolvingRanksForFreeCores(cores, busyCores, runCores, ranks);
}

namespace {
void (*g_napSwitch)(bool) = nullptr;
// The last look's cores and the cores other programs kept busy; none before the first.
int lookCores = 0;
double lookOtherBusy = 0.0;
}  // namespace

void SetNapSwitch(void (*napSwitch)(bool nap)) { g_napSwitch = napSwitch; }

// Compares the machine now with the last look and sets the core figures that the rank rules below
// read. With more than one rank it exchanges figures, so all ranks must call it together. The
// first call only records a baseline.
void FollowFreeCores() {
    const int ranks = StokesSolverRanks();
    if (ranks <= 1) return;
    if (const char* env = std::getenv("PLENVOX_SOLVER_FOLLOW_LOAD"); env && env[0] == '0') return;
    const bool lead = StokesSolverRank() == 0;
    const Clock::time_point now = Clock::now();
    const double own = OwnProcessorSeconds();
    const std::string stat = lead ? ReadProcStat() : std::string();
    // Rank 0's busy cores and interval, and the processor seconds of every rank, alike on all.
    double figures[3] = {0.0, 0.0, 0.0};
    double seconds = own;
    if (RankExchangeOpen()) {
        // Every rank posts its seconds; the first reads the latest of all without waiting for a
        // rank that naps, and hands the figures over.
        const double run = SumOfPostedValues(own);
        if (lead && lastLook.taken) {
            figures[0] = BusyCoresBetween(lastLook.stat, stat, AllowedCpus());
            figures[1] = run - lastLook.ownSeconds;
            figures[2] = std::chrono::duration<double>(now - lastLook.at).count();
        }
        std::vector<double> none;
        ShareFromFirstRank(figures, 3, none);
        // The sum becomes the next look's baseline, since that look subtracts it from a sum again.
        seconds = run;
    } else {
        figures[1] = lastLook.taken ? own - lastLook.ownSeconds : 0.0;
        if (lead && lastLook.taken) {
            figures[2] = std::chrono::duration<double>(now - lastLook.at).count();
            figures[0] = BusyCoresBetween(lastLook.stat, stat, AllowedCpus());
        }
        std::vector<double> all(3 * static_cast<size_t>(ranks));
        GatherFigures(figures, 3, all.data(), ranks, true);
        // Only rank 0 filled the busy cores and the interval, so their sums are its values; the
        // processor seconds really add up over the ranks.
        for (int k = 0; k < 3; ++k) {
            figures[k] = 0.0;
            for (int r = 0; r < ranks; ++r) figures[k] += all[3 * static_cast<size_t>(r) + static_cast<size_t>(k)];
        }
    }
    // A look over less than a fraction of a second counts too few of the kernel's ticks.
    constexpr double kShortestLook = 0.5;
    // Returns without replacing the last look, so the interval keeps growing until a later call
    // finds it long enough. This also keeps the division below away from zero.
    if (lastLook.taken && figures[2] < kShortestLook) return;
    if (lastLook.taken) {
        const int cores = static_cast<int>(AllowedCpus().size());
        // Processor seconds per elapsed second are cores in use: 12 s spent over 2 s is 6 cores,
        // and with 9 busy the other programs hold 3.
        const double runCores = figures[1] / figures[2];
        lookCores = cores;
        lookOtherBusy = std::max(0.0, figures[0] - runCores);
        RankExchangeSleeps(RanksShouldNap(cores, figures[0], runCores, ranks));
        if (g_napSwitch != nullptr) g_napSwitch(RankNaps(StokesSolverRank(), cores, figures[0], runCores, ranks));
    }
    lastLook = MachineLook{stat, seconds, now, true};
}

// One rank per full `perRank` unknowns, at least 1 and at most `ranks`: at 10,000 a rank, 48,000
// unknowns give 4. A setting of zero, below zero or without a number counts as 1, which avoids
// dividing by zero.
int SolvingRanksForUnknowns(double size, int ranks) {
    int64_t perRank = kUnknownsPerSolvingRank;
    // Every rank of a run has the same environment, so all choose alike.
    if (const char* env = std::getenv("PLENVOX_SOLVER_UNKNOWNS_PER_RANK")) perRank = std::max(1LL, std::atoll(env));
    const double byUnknowns = std::floor(std::max(size, 0.0) / double(perRank));
    return static_cast<int>(std::clamp(byUnknowns, 1.0, double(std::max(ranks, 1))));
}

// `otherBusyCores` already excludes the run, hence the 0.0 passed as its own load. Setting the
// environment variable applies the rule by unknowns on a quiet machine too.
int SolvingRanksBeside(double size, int ranks, int cores, double otherBusyCores) {
    const int free = SolvingRanksForFreeCores(cores, otherBusyCores, 0.0, ranks);
    // On a quiet machine every rank solving is quickest (the 48,960-tet plate on 8 ranks: 14.5 s,
    // 30 s with one rank per 10,000 unknowns); beside busy programs each exchange waits for a turn.
    if (!RanksShouldNap(cores, otherBusyCores, 0.0, ranks) && std::getenv("PLENVOX_SOLVER_UNKNOWNS_PER_RANK") == nullptr)
        return free;
    // Passing `free` as the upper limit makes the smaller of the two counts win.
    return SolvingRanksForUnknowns(size, free);
}

int StokesSolvingRanks(int64_t size) {
    // Before the first look the ranks share as beside busy programs.
    if (lookCores == 0) return SolvingRanksForUnknowns(double(size), StokesSolverRanks());
    return SolvingRanksBeside(double(size), StokesSolverRanks(), lookCores, lookOtherBusy);
}

// Unlike the solving ranks, the size of the problem plays no part here.
int WorkingRanksBeside(int ranks, int cores, double otherBusyCores) {
    if (!RanksShouldNap(cores, otherBusyCores, 0.0, ranks)) return std::max(ranks, 1);
    return SolvingRanksForFreeCores(cores, otherBusyCores, 0.0, ranks);
}

int WorkingRanks() {
    // Before the first look every rank works.
    if (lookCores == 0) return StokesSolverRanks();
    return WorkingRanksBeside(StokesSolverRanks(), lookCores, lookOtherBusy);
}

// Rank r takes the items from offsets[r] up to offsets[r + 1]. Ten items for 3 working ranks of 4
// give 0, 3, 6, 10, 10: the slices cover everything, and the last rank's is empty because the
// offsets start out filled with `count`.
std::vector<int64_t> RankShares(int64_t count) {
    const int ranks = StokesSolverRanks(), working = WorkingRanks();
    std::vector<int64_t> offsets(static_cast<size_t>(ranks) + 1, count);
    for (int r = 0; r <= working; ++r) offsets[static_cast<size_t>(r)] = count * r / working;
    return offsets;
}

std::vector<int64_t> SolvingRankShares(int64_t count, int64_t unknowns) {
    const int ranks = StokesSolverRanks(), solving = StokesSolvingRanks(unknowns);
    std::vector<int64_t> offsets(static_cast<size_t>(ranks) + 1, count);
    for (int r = 0; r <= solving; ++r) offsets[static_cast<size_t>(r)] = count * r / solving;
    return offsets;
}

// Each rank comes in with its own slice of `values` filled and leaves with all of them. Offsets of
// the wrong length, or a single rank, leave `values` as they are.
void ShareSlicesAcrossRanks(std::vector<double>& values, const std::vector<int64_t>& offsets) {
    const int ranks = StokesSolverRanks();
    if (ranks <= 1 || static_cast<int>(offsets.size()) != ranks + 1) return;
    std::vector<int> counts(static_cast<size_t>(ranks)), starts(static_cast<size_t>(ranks));
    for (int r = 0; r < ranks; ++r) {
        starts[static_cast<size_t>(r)] = static_cast<int>(offsets[static_cast<size_t>(r)]);
        counts[static_cast<size_t>(r)] = static_cast<int>(offsets[static_cast<size_t>(r) + 1] - offsets[static_cast<size_t>(r)]);
    }
    // Ranks with an empty slice write nothing and are left out of the number waited for, yet they
    // still read the others' slices.
    int writers = 0;
    for (int count : counts) writers += count > 0 ? 1 : 0;
    const size_t rank = static_cast<size_t>(StokesSolverRank());
    const bool writes = counts[rank] > 0;
    if (double* area = RankExchangeArea(values.size(), writes)) {
        const auto slice = [&](size_t r, const double* from, double* to) {
            std::copy(from + offsets[r], from + offsets[r + 1], to + offsets[r]);
        };
        slice(rank, values.data(), area);
        RankExchangeDone(writers, writes);
        for (size_t r = 0; r < static_cast<size_t>(ranks); ++r)
            if (r != rank) slice(r, area, values.data());
        return;
    }
    // In place, MPI takes this rank's contribution from its own slice of `values`, so no send
    // buffer is given.
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, values.data(), counts.data(), starts.data(), MPI_DOUBLE,
                   SolverRanksWorld());
}

// Ranks with an empty share are skipped, as their gathered entry may be undefined. If no rank has
// a share, each gets its own `value` back.
double MaxAcrossRanks(double value, const std::vector<int64_t>& shares) {
    const int ranks = StokesSolverRanks();
    if (ranks <= 1 || static_cast<int>(shares.size()) != ranks + 1) return value;
    const auto has = [&](int r) { return shares[static_cast<size_t>(r) + 1] > shares[static_cast<size_t>(r)]; };
    int writers = 0;
    for (int r = 0; r < ranks; ++r) writers += has(r) ? 1 : 0;
    if (writers == 0) return value;
    std::vector<double> all(static_cast<size_t>(ranks));
    GatherFigures(&value, 1, all.data(), writers, has(StokesSolverRank()));
    double largest = -std::numeric_limits<double>::infinity();
    for (int r = 0; r < ranks; ++r)
        if (has(r)) largest = std::max(largest, all[static_cast<size_t>(r)]);
    return largest;
}

}  // namespace Flow3D
