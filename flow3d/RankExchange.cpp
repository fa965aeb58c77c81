#include "flow3d/RankExchange.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Flow3D {
namespace {

constexpr uint32_t kRing = uint32_t(kRankExchangeRing);
// One cache line per word the ranks write, so that no two ranks' writes share a line.
constexpr size_t kLine = 64;

MPI_Comm g_node = MPI_COMM_NULL;
int g_rank = 0, g_ranks = 1;
// The control lines: per area of the ring, the writers come in so far and the exchanges it has
// finished (its last exchange + 1); per rank, the exchanges it has read, and its posted value.
MPI_Win g_controlWindow = MPI_WIN_NULL;
unsigned char* g_control = nullptr;
// The ring of areas: exchange k uses area k % kRing. A rank writes into an area only once every
// rank has read the exchange that used it last.
MPI_Win g_areaWindow = MPI_WIN_NULL;
double* g_area = nullptr;
size_t g_capacity = 0;
uint32_t g_round = 0;
bool g_sleep = false, g_alwaysSleep = false;

uint32_t* Word(size_t line) { return reinterpret_cast<uint32_t*>(g_control + line * kLine); }
std::atomic_ref<uint32_t> Arrived(uint32_t area) { return std::atomic_ref<uint32_t>(*Word(2 * area)); }
uint32_t* FinishedWord(uint32_t area) { return Word(2 * area + 1); }
std::atomic_ref<uint32_t> Finished(uint32_t area) { return std::atomic_ref<uint32_t>(*FinishedWord(area)); }
std::atomic_ref<uint32_t> Read(int rank) { return std::atomic_ref<uint32_t>(*Word(2 * kRing + size_t(rank))); }
std::atomic_ref<double> Posted(int rank) {
    return std::atomic_ref<double>(*reinterpret_cast<double*>(Word(2 * kRing + size_t(g_ranks) + size_t(rank))));
}
size_t ControlBytes(int ranks) { return kLine * (2 * kRing + 2 * size_t(ranks)); }

// The words live in a shared mapping, so the futex is not the process's private one.
long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

void* Shared(MPI_Aint bytes, MPI_Win& window) {
    void* base = nullptr;
    if (MPI_Win_allocate_shared(g_rank == 0 ? bytes : MPI_Aint(0), 1, MPI_INFO_NULL, g_node, &base, &window) !=
        MPI_SUCCESS)
        return nullptr;
    MPI_Aint size = 0;
    int unit = 0;
    MPI_Win_shared_query(window, 0, &size, &unit, &base);
    return base;
}

// Waits until `ready` holds: a short spin first (on a quiet machine the others come within
// microseconds), then yields, or short naps beside busy programs.
template <typename Ready>
void WaitUntil(Ready ready) {
    for (int spin = 0; spin < 2000; ++spin) {
        if (ready()) return;
        __builtin_ia32_pause();
    }
    const timespec nap{0, 20000};
    while (!ready()) {
        if (g_sleep)
            ::nanosleep(&nap, nullptr);
        else
            ::syscall(SYS_sched_yield);
    }
}

void CloseAll() {
    if (g_area != nullptr) MPI_Win_free(&g_areaWindow);
    g_area = nullptr;
    g_capacity = 0;
    if (g_control != nullptr) MPI_Win_free(&g_controlWindow);
    g_control = nullptr;
    MPI_Comm_free(&g_node);
}

}  // namespace

bool OpenRankExchange(MPI_Comm comm) {
    if (g_control != nullptr) return true;
    // Every rank of a run has the same environment, so all take the same way.
    const char* how = std::getenv("PLENVOX_SOLVER_EXCHANGE");
    if (how != nullptr && std::strcmp(how, "mpi") == 0) return false;
    g_alwaysSleep = how != nullptr && std::strcmp(how, "sleep") == 0;
    g_sleep = g_alwaysSleep;
    int ranks = 1, nodeRanks = 0;
    MPI_Comm_size(comm, &ranks);
    MPI_Comm node = MPI_COMM_NULL;
    MPI_Comm_split_type(comm, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &node);
    MPI_Comm_size(node, &nodeRanks);
    // Every rank must take the same way: one machine for all of them or MPI for all.
    int oneMachine = nodeRanks == ranks ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &oneMachine, 1, MPI_INT, MPI_MIN, comm);
    if (!oneMachine) {
        MPI_Comm_free(&node);
        return false;
    }
    g_node = node;
    MPI_Comm_rank(node, &g_rank);
    MPI_Comm_size(node, &g_ranks);
    // A library without shared windows says so instead of ending the run; all take MPI's way then.
    MPI_Comm_set_errhandler(node, MPI_ERRORS_RETURN);
    g_control = static_cast<unsigned char*>(Shared(MPI_Aint(ControlBytes(g_ranks)), g_controlWindow));
    int made = g_control != nullptr ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &made, 1, MPI_INT, MPI_MIN, comm);
    if (!made) {
        CloseAll();
        return false;
    }
    if (g_rank == 0) std::memset(g_control, 0, ControlBytes(g_ranks));
    g_round = 0;
    MPI_Barrier(g_node);
    return true;
}

void CloseRankExchange() {
    if (g_control == nullptr) return;
    MPI_Barrier(g_node);
    CloseAll();
}

bool RankExchangeOpen() { return g_control != nullptr; }

void RankExchangeSleeps(bool sleep) { g_sleep = sleep || g_alwaysSleep; }

double* RankExchangeArea(size_t doubles, bool writes) {
    if (g_control == nullptr) return nullptr;
    // Coming to the next exchange, this rank has read every one before it.
    Read(g_rank).store(g_round, std::memory_order_release);
    if (doubles > g_capacity) {
        // Every rank asks for the same size, so all come here together; none still reads.
        MPI_Barrier(g_node);
        if (g_area != nullptr) MPI_Win_free(&g_areaWindow);
        g_area = nullptr;
        g_capacity = std::max(doubles, g_capacity + g_capacity / 2);
        g_area = static_cast<double*>(Shared(MPI_Aint(kRing * g_capacity * sizeof(double)), g_areaWindow));
        // A full shared-memory folder (a container's small /dev/shm) leaves every rank on MPI's
        // exchanges from here on, as when no window could be made at the start.
        int made = g_area != nullptr ? 1 : 0;
        MPI_Allreduce(MPI_IN_PLACE, &made, 1, MPI_INT, MPI_MIN, g_node);
        if (!made) {
            CloseAll();
            return nullptr;
        }
    }
    if (writes && g_round >= kRing) {
        // The exchange that used this area last must have been read by every rank.
        const uint32_t readBy = g_round - kRing + 1;
        WaitUntil([&] {
            for (int r = 0; r < g_ranks; ++r)
                if (Read(r).load(std::memory_order_acquire) < readBy) return false;
            return true;
        });
    }
    return g_area + (g_round % kRing) * g_capacity;
}

void RankExchangeDone(int writers, bool writes) {
    const uint32_t round = g_round++, area = round % kRing;
    if (writers < 0) writers = g_ranks;
    if (writers == 0) return;
    if (writes) {
        std::atomic_thread_fence(std::memory_order_release);
        if (Arrived(area).fetch_add(1, std::memory_order_acq_rel) == uint32_t(writers - 1)) {
            // The last to come: the count starts again for the area's next exchange before any
            // rank is let go.
            Arrived(area).store(0, std::memory_order_relaxed);
            Finished(area).store(round + 1, std::memory_order_release);
            Futex(FinishedWord(area), FUTEX_WAKE, INT_MAX, nullptr);
            return;
        }
    }
    const auto done = [&] { return Finished(area).load(std::memory_order_acquire) == round + 1; };
    // A rank that only reads beside busy programs has no one waiting on it: it sleeps at once.
    if (!(g_sleep && !writes))
        for (int spin = 0; spin < 2000; ++spin) {
            if (done()) return;
            __builtin_ia32_pause();
        }
    const timespec limit{0, 100000000};
    for (;;) {
        const uint32_t now = Finished(area).load(std::memory_order_acquire);
        if (now == round + 1) return;
        if (g_sleep)
            Futex(FinishedWord(area), FUTEX_WAIT, now, &limit);
        else
            ::syscall(SYS_sched_yield);
    }
}

double SumOfPostedValues(double value) {
    Posted(g_rank).store(value, std::memory_order_release);
    double sum = 0.0;
    for (int r = 0; r < g_ranks; ++r) sum += Posted(r).load(std::memory_order_acquire);
    return sum;
}

}  // namespace Flow3D
