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

MPI_Comm g_node = MPI_COMM_NULL;
int g_rank = 0, g_ranks = 1;
// The counters: ranks come in, and the exchanges finished so far.
MPI_Win g_counterWindow = MPI_WIN_NULL;
uint32_t* g_counters = nullptr;
// Two areas, used by turns: a rank writes the next exchange's area only once every rank has
// come into the current one, and so has read the one before.
MPI_Win g_areaWindow = MPI_WIN_NULL;
double* g_area = nullptr;
size_t g_capacity = 0;
uint32_t g_round = 0;
bool g_sleep = false, g_alwaysSleep = false;

std::atomic_ref<uint32_t> Arrived() { return std::atomic_ref<uint32_t>(g_counters[0]); }
std::atomic_ref<uint32_t> Finished() { return std::atomic_ref<uint32_t>(g_counters[16]); }

// The words live in a shared mapping, so the futex is not the process's private one.
long Futex(uint32_t* word, int op, uint32_t value, const timespec* timeout) {
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}

double* Shared(MPI_Aint bytes, MPI_Win& window) {
    void* base = nullptr;
    if (MPI_Win_allocate_shared(g_rank == 0 ? bytes : MPI_Aint(0), 1, MPI_INFO_NULL, g_node, &base, &window) !=
        MPI_SUCCESS)
        return nullptr;
    MPI_Aint size = 0;
    int unit = 0;
    MPI_Win_shared_query(window, 0, &size, &unit, &base);
    return static_cast<double*>(base);
}

}  // namespace

bool OpenRankExchange(MPI_Comm comm) {
    if (g_counters != nullptr) return true;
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
    // The two counters a cache line apart.
    g_counters = reinterpret_cast<uint32_t*>(Shared(128, g_counterWindow));
    int made = g_counters != nullptr ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &made, 1, MPI_INT, MPI_MIN, comm);
    if (!made) {
        if (g_counters != nullptr) MPI_Win_free(&g_counterWindow);
        g_counters = nullptr;
        MPI_Comm_free(&g_node);
        return false;
    }
    if (g_rank == 0) {
        Arrived().store(0);
        Finished().store(0);
    }
    g_round = 0;
    MPI_Barrier(g_node);
    return true;
}

void CloseRankExchange() {
    if (g_counters == nullptr) return;
    MPI_Barrier(g_node);
    if (g_area != nullptr) MPI_Win_free(&g_areaWindow);
    MPI_Win_free(&g_counterWindow);
    MPI_Comm_free(&g_node);
    g_area = nullptr;
    g_counters = nullptr;
    g_capacity = 0;
}

void RankExchangeSleeps(bool sleep) { g_sleep = sleep || g_alwaysSleep; }

double* RankExchangeArea(size_t doubles) {
    if (g_counters == nullptr) return nullptr;
    if (doubles > g_capacity) {
        // Every rank asks for the same size, so all come here together; none still reads.
        MPI_Barrier(g_node);
        if (g_area != nullptr) MPI_Win_free(&g_areaWindow);
        g_area = nullptr;
        g_capacity = std::max(doubles, g_capacity + g_capacity / 2);
        g_area = Shared(MPI_Aint(2 * g_capacity * sizeof(double)), g_areaWindow);
        // A full shared-memory folder (a container's small /dev/shm) leaves every rank on MPI's
        // exchanges from here on, as when no window could be made at the start.
        int made = g_area != nullptr ? 1 : 0;
        MPI_Allreduce(MPI_IN_PLACE, &made, 1, MPI_INT, MPI_MIN, g_node);
        if (!made) {
            if (g_area != nullptr) MPI_Win_free(&g_areaWindow);
            g_area = nullptr;
            g_capacity = 0;
            MPI_Win_free(&g_counterWindow);
            g_counters = nullptr;
            MPI_Comm_free(&g_node);
            return nullptr;
        }
    }
    return g_area + (g_round % 2) * g_capacity;
}

void RankExchangeDone() {
    const uint32_t round = g_round++;
    std::atomic_thread_fence(std::memory_order_release);
    if (Arrived().fetch_add(1, std::memory_order_acq_rel) == uint32_t(g_ranks - 1)) {
        // The last to come: the count starts again for the next exchange before it is let go.
        Arrived().store(0, std::memory_order_relaxed);
        Finished().store(round + 1, std::memory_order_release);
        Futex(&g_counters[16], FUTEX_WAKE, INT_MAX, nullptr);
        return;
    }
    // A short spin first: on a quiet machine the others come within microseconds.
    for (int spin = 0; spin < 2000; ++spin) {
        if (Finished().load(std::memory_order_acquire) != round) return;
        __builtin_ia32_pause();
    }
    const timespec limit{0, 100000000};
    for (;;) {
        const uint32_t now = Finished().load(std::memory_order_acquire);
        if (now != round) return;
        if (g_sleep)
            Futex(&g_counters[16], FUTEX_WAIT, now, &limit);
        else
            ::syscall(SYS_sched_yield);
    }
}

}  // namespace Flow3D
