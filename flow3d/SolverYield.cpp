// The solver program's answer to Open MPI's idle loop. With mpi_yield_when_idle a rank waiting
// for a message or a reduction calls sched_yield between polls, but sched_yield keeps it
// runnable: on a machine whose cores other programs keep busy every waiting rank still takes
// its share of a core from the ranks that work, and each reduction waits for the slowest rank's
// turn (the 48,960-tet plate took 2,400 s on 8 ranks beside busy programs, 109 s on one). Here
// a wait that lasts sleeps in short naps, growing with the wait, so the core goes to whoever
// has work; a short wait still only yields, as on a quiet machine.
//
// Napping alone leaves the wake-up: a rank whose message has come waits behind the busy
// programs' turns (2.8 ms each by default) before it runs, and a reduction of 8 ranks waits for
// the last of them. Linux's EEVDF scheduler (6.12 on) lets a thread ask for shorter turns, which
// puts it first when it wakes, without a larger share of the core. A barrier of 8 processes
// doing 0.25 ms each between meetings, on the 8-core machine at load 42 beside 8 busy loops:
// 44-61 meetings a second yielding, 48-57 napping, 102-117 napping with 0.1 ms turns; 2
// processes doing 1 ms each: 53-102 yielding, 56-98 with both.
#include "flow3d/SolverYield.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdint>

namespace {

std::atomic<bool> g_napping{false};

int64_t Now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// One thread's current wait: when its yields began and when the last one returned.
thread_local int64_t t_waitStart = 0;
thread_local int64_t t_lastYield = 0;

// The kernel's sched_attr (linux/sched/types.h, which clashes with glibc's sched.h).
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;  // for the fair policies: the turn asked for (EEVDF)
    uint64_t deadline;
    uint64_t period;
    uint32_t utilMin;
    uint32_t utilMax;
};

bool GetAttr(SchedAttr& a) {
    a = SchedAttr{};
    return ::syscall(SYS_sched_getattr, 0, &a, sizeof a, 0) == 0;
}

void AskForShortTurns() {
    SchedAttr a;
    if (!GetAttr(a) || (a.policy != SCHED_OTHER && a.policy != SCHED_BATCH)) return;
    SchedAttr want{};
    want.size = sizeof want;
    want.policy = a.policy;
    // Keeps the nice value a user gave the run.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    want.nice = errno == 0 ? nice : a.nice;
    want.runtime = uint64_t(Flow3D::kRankTurnNanoseconds);
    ::syscall(SYS_sched_setattr, 0, &want, 0);
}

}  // namespace

namespace Flow3D {

void NapWhileWaiting(bool on) {
    // Timers of a napping rank fire within a microsecond instead of the default 50.
    if (on) ::prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    if (on) AskForShortTurns();
    g_napping.store(on);
}

void NapWhileBusy(bool nap) { g_napping.store(nap); }

int64_t SchedulerTurnNanoseconds() {
    SchedAttr a;
    return GetAttr(a) ? int64_t(a.runtime) : 0;
}

int64_t YieldNapNanoseconds(int64_t waited) {
    if (waited < kYieldSpinNanoseconds) return 0;
    return std::clamp<int64_t>(waited / 8, kShortestNapNanoseconds, kLongestNapNanoseconds);
}

}  // namespace Flow3D

extern "C" int sched_yield(void) {
    if (!g_napping.load(std::memory_order_relaxed)) return static_cast<int>(::syscall(SYS_sched_yield));
    const int64_t now = Now();
    // Polls of one wait follow each other within microseconds; a longer gap starts a new wait.
    if (now - t_lastYield > Flow3D::kSameWaitNanoseconds) t_waitStart = now;
    const int64_t nap = Flow3D::YieldNapNanoseconds(now - t_waitStart);
    if (nap == 0) {
        ::syscall(SYS_sched_yield);
    } else {
        const timespec t{0, static_cast<long>(nap)};
        ::nanosleep(&t, nullptr);
    }
    t_lastYield = Now();
    return 0;
}
