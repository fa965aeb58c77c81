#pragma once
// How a rank of the solver program waits for the others: Open MPI polls and calls sched_yield
// between polls (mpi_yield_when_idle); the solver program's own sched_yield turns a wait that
// lasts into short naps, so a busy machine's cores go to the ranks and programs that work, and
// the ranks ask for short scheduler turns, so a rank that wakes to a message runs soon.

#include <cstdint>

namespace Flow3D {

/// A wait shorter than this only yields (about the time a reduction takes on a quiet machine).
inline constexpr int64_t kYieldSpinNanoseconds = 50000;
/// Naps last an eighth of the wait so far, within these bounds.
inline constexpr int64_t kShortestNapNanoseconds = 20000;
inline constexpr int64_t kLongestNapNanoseconds = 1000000;
/// Yields further apart than this belong to different waits.
inline constexpr int64_t kSameWaitNanoseconds = 200000;

/// The scheduler turn a rank asks for: the shortest the kernel grants.
inline constexpr int64_t kRankTurnNanoseconds = 100000;

/// Switches the naps on (the solver program's ranks) or off (every other program). On, the
/// calling thread (and the threads it starts later) also asks the scheduler for turns of
/// kRankTurnNanoseconds, keeping its policy and nice value; a kernel without such turns
/// ignores the request.
void NapWhileWaiting(bool on);
/// After NapWhileWaiting(true): pauses (false) or resumes (true) the naps, keeping the turns.
void NapWhileBusy(bool nap);
/// ns: the turn the scheduler gives the calling thread; 0 when the kernel does not tell.
int64_t SchedulerTurnNanoseconds();
/// How long a wait of `waited` ns naps at its next yield; 0: only yield.
int64_t YieldNapNanoseconds(int64_t waited);

}  // namespace Flow3D
