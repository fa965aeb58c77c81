#pragma once
// Internal to the mesher: the improvement of TetGen's tets before they are handed back.

#include <cstdint>
#include <vector>

#include "tetmesher/kxtetmesh.h"

namespace tetmesh {

/// Swaps the last two corners of every negatively oriented tet; flat tets keep their order.
void OrientTets(TetMeshResult* result);

/// Smallest dihedral angle of the tet (a, b, c, d), degrees; 0 when it is flat or inverted.
double MinDihedralDeg(const double* a, const double* b, const double* c, const double* d);

/// Moves the corners of tets under `bound` degrees: inner corners freely, boundary corners
/// within their flat face or, where the boundary bends, by what keeps it within a tenth of
/// `envelope`.
void SmoothSliverCorners(TetMeshResult* r, double bound, double envelope);

/// Splits the inner edge of every cap over a boundary edge (a tet with two boundary faces)
/// under `bound` degrees where that mends it; the new nodes follow the others. Returns how
/// many it split.
int SplitBoundaryCaps(std::vector<double>& nodes, std::vector<int32_t>& tets, double bound);

/// Takes out flat boundary caps under `bound` degrees whose removal moves the boundary by at
/// most `budget`; nodes left without a tet go.
void PeelBoundaryCaps(std::vector<double>& nodes, std::vector<int32_t>& tets, double bound, double budget);

}  // namespace tetmesh
