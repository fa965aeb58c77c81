#pragma once
// The ranks of one machine exchange their shares through memory they all map. Open MPI's
// exchanges among all ranks pass the data rank to rank (an Allgatherv of 8 ranks goes round
// in 7 steps), and beside busy programs every step waits for a napping rank to wake and get a
// core: 6.5 ms an exchange on the coarse plate beside 8 busy loops. Here each rank writes its
// share and counts itself in; the last to come wakes the others at once, and goes on without
// waiting for any. A rank with nothing to do sleeps in the kernel until then.

#ifndef OMPI_SKIP_MPICXX
#define OMPI_SKIP_MPICXX 1  // the C interface only: the C++ bindings need their own library
#endif
#include <mpi.h>

#include <cstddef>

namespace Flow3D {

/// Collective over `comm`: true when its ranks all share one machine's memory and the shared
/// area was made; false otherwise (ranks on several machines), when exchanges go through MPI.
/// PLENVOX_SOLVER_EXCHANGE=mpi keeps them in MPI; =sleep lets waiting ranks always sleep.
bool OpenRankExchange(MPI_Comm comm);
/// Collective over the communicator it was opened on.
void CloseRankExchange();
/// Whether a rank that waits for the others sleeps in the kernel (beside busy programs) or
/// polls (a quiet machine, where each rank has its core). Set alike on every rank.
void RankExchangeSleeps(bool sleep);

/// Collective: this exchange's shared area of at least `doubles` values (every rank asks for the
/// same size). Write this rank's share into it, call RankExchangeDone, then read the others'.
/// Null on every rank when the exchange is closed, or when no area that large could be made:
/// the exchange is then closed and the caller exchanges through MPI.
double* RankExchangeArea(size_t doubles);
/// Collective: returns once every rank has written its share of the current area.
void RankExchangeDone();

}  // namespace Flow3D
