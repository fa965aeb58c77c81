// A rank of the solver program that waits long gives its core away; a short wait only yields.
#include "flow3d/SolverYield.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

double Seconds(clockid_t clock) {
    timespec t{};
    ::clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// A wait of `seconds` as Open MPI's idle loop makes it: poll, yield, poll again. Returns the
// processor seconds the waiting thread took.
double WaitYielding(double seconds) {
    const double cpu0 = Seconds(CLOCK_THREAD_CPUTIME_ID), wall0 = Seconds(CLOCK_MONOTONIC);
    while (Seconds(CLOCK_MONOTONIC) - wall0 < seconds) sched_yield();
    return Seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
}

}  // namespace

TEST(SolverYield, NapsGrowWithTheWaitUpToAMillisecond) {
    struct Case {
        int64_t waited, nap;
    };
    for (const Case& c : {Case{0, 0}, Case{49999, 0}, Case{50000, 20000}, Case{400000, 50000},
                          Case{8000000, 1000000}, Case{60000000000, 1000000}}) {
        SCOPED_TRACE(c.waited);
        EXPECT_EQ(Flow3D::YieldNapNanoseconds(c.waited), c.nap);
    }
}

TEST(SolverYield, AWaitThatLastsGivesItsCoreAway) {
    // Yielding alone keeps the waiting thread on its core whenever nothing else is runnable there.
    Flow3D::NapWhileWaiting(true);
    const double napping = WaitYielding(0.2);
    Flow3D::NapWhileWaiting(false);
    EXPECT_LT(napping, 0.05) << "0.2 s of waiting took " << napping << " s of processor time";
}

TEST(SolverYield, ARankAsksForShortTurnsAndKeepsItsNiceValue) {
    // Turns a thread can ask for came with Linux 6.12.
    utsname u{};
    int major = 0, minor = 0;
    if (::uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2 || major * 100 + minor < 612)
        GTEST_SKIP() << "the kernel gives no turns of a thread's asking";
    // In a child: the test process keeps its own turns.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The default turn again (an earlier test may have switched the naps on here).
        struct {
            uint32_t size, policy;
            uint64_t flags;
            int32_t nice;
            uint32_t priority;
            uint64_t runtime, deadline, period;
            uint32_t utilMin, utilMax;
        } attr{};
        attr.size = sizeof attr;
        if (::syscall(SYS_sched_setattr, 0, &attr, 0) != 0) ::_exit(9);
        if (::setpriority(PRIO_PROCESS, 0, 5) != 0) ::_exit(10);
        const int64_t before = Flow3D::SchedulerTurnNanoseconds();
        Flow3D::NapWhileWaiting(true);
        const int64_t after = Flow3D::SchedulerTurnNanoseconds();
        if (before == Flow3D::kRankTurnNanoseconds) ::_exit(11);  // the default would prove nothing
        if (after != Flow3D::kRankTurnNanoseconds) ::_exit(12);
        if (::getpriority(PRIO_PROCESS, 0) != 5) ::_exit(13);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: default turn already 0.1 ms, 12: turn not taken, 13: nice value lost";
}
