#pragma once
// The ranks of one machine exchange their shares through memory they all map. Open MPI's
// exchanges among all ranks pass the data rank to rank (an Allgatherv of 8 ranks goes round
// in 7 steps), and beside busy programs every step waits for a napping rank to wake and get a
// core: 6.5 ms an exchange on the coarse plate beside 8 busy loops. Here each rank that has a
// share writes it and counts itself in; the last of them wakes the others at once, and goes on
// without waiting for any. A rank with nothing to write only reads: nobody waits for it, unless
// it falls a ring of exchanges behind. A rank with nothing to do beside busy programs sleeps in
// the kernel until its data is there.

#ifndef OMPI_SKIP_MPICXX
#define OMPI_SKIP_MPICXX 1  // the C interface only: the C++ bindings need their own library
#endif
#include <mpi.h>

#include <cstddef>

namespace Flow3D {

/// Exchanges under way at once: a rank that only reads may fall this many behind the writers.
inline constexpr int kRankExchangeRing = 8;

/// Collective over `comm`: true when its ranks all share one machine's memory and the shared
/// area was made; false otherwise (ranks on several machines), when exchanges go through MPI.
/// PLENVOX_SOLVER_EXCHANGE=mpi keeps them in MPI; =sleep lets waiting ranks always sleep.
bool OpenRankExchange(MPI_Comm comm);
/// Collective over the communicator it was opened on.
void CloseRankExchange();
/// Whether the exchange is open.
bool RankExchangeOpen();
/// Whether a rank that waits for the others sleeps in the kernel (beside busy programs) or
/// polls (a quiet machine, where each rank has its core). Set alike on every rank.
void RankExchangeSleeps(bool sleep);

/// Collective: this exchange's shared area of at least `doubles` values (every rank asks for the
/// same size). A rank that `writes` writes its share into it, then every rank calls
/// RankExchangeDone and reads the others' shares. Null on every rank when the exchange is closed,
/// or when no area that large could be made: the exchange is then closed and the caller
/// exchanges through MPI.
double* RankExchangeArea(size_t doubles, bool writes = true);
/// Collective: returns once each of the `writers` ranks that write (every rank when negative)
/// has written its share of the current area; `writes` says whether this rank is one of them.
/// A rank that writes does not wait for those that only read.
void RankExchangeDone(int writers = -1, bool writes = true);

/// Posts this rank's `value` where every rank can read it at any time and returns the sum of
/// every rank's latest post, without waiting for any rank (0 for ranks that never posted).
/// Only while the exchange is open.
double SumOfPostedValues(double value);

}  // namespace Flow3D
