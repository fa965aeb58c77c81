#pragma once
// The exchanges among the solver's ranks that the linear solves and the rank rules share. Inside
// flow3d only; callers use the functions StokesSolver.h declares.

#include <cstddef>
#include <vector>

#include "flow3d/RankExchange.h"

namespace Flow3D {

/// Every rank of the run (PETSc's world communicator once the solver has started).
MPI_Comm SolverRanksWorld();

/// Every rank's `count` figures at `mine`, in rank order in `all` (ranks x count), on every rank;
/// `writers` ranks have figures, this one when `writes`. A rank without figures sends none and is
/// not waited for: its entries in `all` are left undefined.
void GatherFigures(const double* mine, int count, double* all, int writers, bool writes);

/// The first rank's `figures` and solution `x`, handed to the others; it does not wait for them.
void ShareFromFirstRank(double* figures, size_t count, std::vector<double>& x);

}  // namespace Flow3D
