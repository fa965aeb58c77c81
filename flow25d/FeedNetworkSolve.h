#pragma once
// Steady 1D pressure and flow solve of the melt-carrying feed edges with a shear-thinning
// viscosity. Inputs: mm, mm³/s, Pa·s; pressures are pascals inside, MPa in the result.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flow25d/FeedNetwork.h"

struct FeedNetworkResult {
    /// A solution was produced.
    bool ok = false;
    std::string message;
    /// Last viscosity iteration begun (1-based; 0 when none began).
    int32_t iterations = 0;
    /// The viscosity iteration met the tolerance.
    bool converged = false;
    /// Per node, MPa; -1 for nodes the melt does not reach.
    std::vector<float> nodePressureMPa;
    /// Per edge, mm³/s, positive from a to b; 0 for edges without melt.
    std::vector<float> edgeFlow;
    /// Per edge, 1/s.
    std::vector<float> edgeShearRate;
    /// Per edge, Pa·s, in force when the iteration stopped.
    std::vector<float> edgeViscosity;
    /// Per edge, |p(a) − p(b)| in MPa.
    std::vector<float> edgePressureDropMPa;
    float inletPressureMPa = 0.0f;
    /// Feed nodes that deliver melt into a part, in node order; the three lists are parallel.
    std::vector<int32_t> outletNodes;
    /// Net flow into each outlet node (mm³/s).
    std::vector<float> outletFlows;
    /// The Part node each outlet feeds.
    std::vector<int32_t> outletParts;
};

/// Viscosity (Pa·s) at a wall shear rate (1/s).
using ShearViscosityFn = std::function<double(double)>;

/// inletFlow in mm³/s (negative counts as 0); iterationCap viscosity iterations at most (the first
/// always runs); tolerance bounds the largest relative viscosity change.
FeedNetworkResult SolveFeedNetwork(const FeedNetwork& network, double inletFlow, const ShearViscosityFn& viscosity,
                                   int iterationCap, double tolerance);

/// Gaussian elimination with partial pivoting of a dense row-major M × M system, in place;
/// on success rhs holds the solution. False when the matrix is singular (or not finite).
bool SolveDenseSystem(std::vector<double>& matrix, std::vector<double>& rhs, int M);
