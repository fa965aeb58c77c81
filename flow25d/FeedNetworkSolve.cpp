/*
 * Finds the steady pressures and flows that a given inflow at the sprue inlet produces, with
 * viscosity depending on shear rate. Solve walks the melt edges from the inlet, gives each reached
 * node that is not an outlet one equation, and holds the outlets at zero pressure. It then repeats
 * one cycle: conductances from the current viscosities, a dense linear solve for pressures, flows
 * and shear rates from those, and new viscosities, until they settle or the cap is hit.
 * SolveFeedNetwork wraps this and turns a lack of memory into a failed result.
 */
#include "flow25d/FeedNetworkSolve.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <new>

namespace {

constexpr double kMinViscosity = 1e-6;

// Infinity passes through unchanged, so callers test the raw value with isfinite before flooring
// it.
double FloorViscosity(double mu)
{
    // A viscosity that is not a number, zero or negative would zero the conductances or divide by
    // zero in the relative change.
    return (mu >= kMinViscosity) ? mu : kMinViscosity;
}

// Blanks the values but keeps the array lengths, so a caller can still index a failed result by
// node or edge. The iteration count is left as it was.
FeedNetworkResult Fail(FeedNetworkResult r, const char* message)
{
    r.ok = false;
    r.converged = false;
    r.message = message;
    std::fill(r.nodePressureMPa.begin(), r.nodePressureMPa.end(), -1.0f);
    std::fill(r.edgeFlow.begin(), r.edgeFlow.end(), 0.0f);
    std::fill(r.edgeShearRate.begin(), r.edgeShearRate.end(), 0.0f);
    std::fill(r.edgeViscosity.begin(), r.edgeViscosity.end(), 0.0f);
    std::fill(r.edgePressureDropMPa.begin(), r.edgePressureDropMPa.end(), 0.0f);
    r.inletPressureMPa = 0.0f;
    r.outletNodes.clear();
    r.outletFlows.clear();
    r.outletParts.clear();
    return r;
}

// The reduced system is singular exactly when some numbered node has no chain of positive
// conductances to an outlet. Rounding can leave a tiny pivot instead of a zero one there (and
// absurd pressures reported as a solution), so the structure is checked before the elimination.
bool EveryNodeDrains(const FeedNetwork& network, const std::vector<int>& active, const std::vector<double>& conductance,
                     const std::vector<int>& equation, const std::vector<char>& reached)
{
    const size_t nodeCount = network.nodes.size();
    std::vector<std::vector<int>> links(nodeCount);
    for (int ei : active) {
        // Negated so that a NaN conductance is skipped along with zero ones.
        if (!(conductance[ei] > 0.0))
            continue;
        const FeedEdge& e = network.edges[ei];
        links[e.a].push_back(e.b);
        links[e.b].push_back(e.a);
    }
    std::vector<char> drains(nodeCount, 0);
    std::deque<int> queue;
    // The search starts at the outlets, the reached nodes without an equation, and spreads back
    // along the conducting edges.
    for (size_t i = 0; i < nodeCount; ++i)
        if (reached[i] && equation[i] < 0) {
            drains[i] = 1;
            queue.push_back(static_cast<int>(i));
        }
    while (!queue.empty()) {
        const int n = queue.front();
        queue.pop_front();
        for (int other : links[n])
            if (!drains[other]) {
                drains[other] = 1;
                queue.push_back(other);
            }
    }
    // A numbered node behind a zero-section edge is caught here: it is reached, since the walk
    // from the inlet ignores sections, but no pressure level ties it to an outlet.
    for (size_t i = 0; i < nodeCount; ++i)
        if (equation[i] >= 0 && !drains[i])
            return false;
    return true;
}

} // namespace

// Both arrays are overwritten, also when it returns false. For rows (2, −1) and (−1, 1) with rhs
// (3, 0), the factor is −0.5, the second row becomes (0, 0.5) with rhs 1.5, and back substitution
// gives 3 and then (3 + 3) / 2 = 3.
bool SolveDenseSystem(std::vector<double>& matrix, std::vector<double>& rhs, int M)
{
    if (M <= 0)
        return true;
    const size_t m = static_cast<size_t>(M);
    if (matrix.size() < m * m || rhs.size() < m)
        return false;
    auto at = [&](size_t r, size_t c) -> double& { return matrix[r * m + c]; };
    for (size_t i = 0; i < m; ++i) {
        // Taking the largest entry left in the column keeps the factors at or below 1 in size,
        // which limits the growth of rounding errors.
        size_t pivot = i;
        double best = std::fabs(at(i, i));
        for (size_t r = i + 1; r < m; ++r) {
            const double v = std::fabs(at(r, i));
            if (v > best) {
                best = v;
                pivot = r;
            }
        }
        // Written so that a NaN pivot also counts as singular.
        if (!(best >= 1e-300) || !std::isfinite(best))
            return false;
        if (pivot != i) {
            for (size_t c = 0; c < m; ++c)
                std::swap(at(i, c), at(pivot, c));
            std::swap(rhs[i], rhs[pivot]);
        }
        const double inv = 1.0 / at(i, i);
        for (size_t r = i + 1; r < m; ++r) {
            const double factor = at(r, i) * inv;
            if (factor == 0.0)
                continue;
            for (size_t c = i; c < m; ++c)
                at(r, c) -= factor * at(i, c);
            rhs[r] -= factor * rhs[i];
        }
    }
    // The test decrements the unsigned index after comparing it, so the body runs from m − 1 down
    // to 0 without wrapping. Entries of rhs after ii already hold solved unknowns.
    for (size_t ii = m; ii-- > 0;) {
        double s = rhs[ii];
        for (size_t j = ii + 1; j < m; ++j)
            s -= at(ii, j) * rhs[j];
        rhs[ii] = s / at(ii, ii);
    }
    // Catches overflow during the elimination, which the pivot test alone can miss.
    for (size_t i = 0; i < m; ++i)
        if (!std::isfinite(rhs[i]))
            return false;
    return true;
}

namespace {

constexpr const char* kViscosityNotFinite = "The viscosity model returned a value that is not a finite number.";

FeedNetworkResult Solve(const FeedNetwork& network, double inletFlow, const ShearViscosityFn& viscosity,
                        int iterationCap, double tolerance)
{
    FeedNetworkResult r;
    const size_t nodeCount = network.nodes.size();
    const size_t edgeCount = network.edges.size();
    // Sized before the first check, so that even the earliest failure returns arrays that match
    // the network.
    r.nodePressureMPa.assign(nodeCount, -1.0f);
    r.edgeFlow.assign(edgeCount, 0.0f);
    r.edgeShearRate.assign(edgeCount, 0.0f);
    r.edgeViscosity.assign(edgeCount, 0.0f);
    r.edgePressureDropMPa.assign(edgeCount, 0.0f);

    const int inlet = network.sprueInlet;
    if (nodeCount == 0 || inlet < 0 || static_cast<size_t>(inlet) >= nodeCount)
        return Fail(std::move(r), "No sprue inlet in the feed network.");
    // Calling an empty std::function would throw std::bad_function_call, which the wrapper does
    // not catch.
    if (!viscosity)
        return Fail(std::move(r), "No viscosity model supplied.");
    const double q0 = inletFlow > 0.0 ? inletFlow : 0.0; // NaN counts as 0 too

    // The node, edge and inlet members are public, so indices may not have passed through
    // AddEdge's checks.
    auto validNode = [&](int i) { return i >= 0 && static_cast<size_t>(i) < nodeCount; };

    // Per node, the part it feeds, or -1 if it is not an outlet. A link counts in either direction
    // but needs exactly one Part end; when a node has several links, the last one wins.
    std::vector<int> outletPart(nodeCount, -1);
    for (const FeedEdge& e : network.edges) {
        if (e.type != FeedEdgeType::PartFeed || !validNode(e.a) || !validNode(e.b))
            continue;
        const bool aPart = network.nodes[e.a].kind == FeedNodeKind::Part;
        const bool bPart = network.nodes[e.b].kind == FeedNodeKind::Part;
        if (aPart != bPart)
            outletPart[aPart ? e.b : e.a] = aPart ? e.a : e.b;
    }

    // Lists edge indices under both ends, because melt may run against an edge's a-to-b direction.
    // The outlet sums at the end use the same lists.
    std::vector<std::vector<int>> adjacency(nodeCount);
    for (size_t k = 0; k < edgeCount; ++k) {
        const FeedEdge& e = network.edges[k];
        if (!e.IsFlowEdge() || !validNode(e.a) || !validNode(e.b))
            continue;
        adjacency[e.a].push_back(static_cast<int>(k));
        adjacency[e.b].push_back(static_cast<int>(k));
    }

    std::vector<char> reached(nodeCount, 0);
    std::deque<int> queue{inlet};
    reached[inlet] = 1;
    while (!queue.empty()) {
        const int n = queue.front();
        queue.pop_front();
        for (int k : adjacency[n]) {
            const FeedEdge& e = network.edges[k];
            const int other = e.a == n ? e.b : e.a;
            if (!reached[other]) {
                reached[other] = 1;
                queue.push_back(other);
            }
        }
    }

    bool anyOutlet = false;
    for (size_t i = 0; i < nodeCount; ++i)
        anyOutlet = anyOutlet || (reached[i] && outletPart[i] >= 0);
    // Without an outlet no pressure would be fixed, and the inflow would have nowhere to leave.
    if (!anyOutlet)
        return Fail(std::move(r), "No melt path from the sprue to any part (no gate / direct-injection link reached).");

    // Unknowns are numbered without gaps, and outlets keep -1. A chain of inlet 0, junction 1 and
    // outlet 2 gives equations 0, 1, -1 and M = 2. If the inlet is itself an outlet and nothing
    // else is reached, M is 0 and the linear solve is skipped.
    std::vector<int> equation(nodeCount, -1);
    int M = 0;
    for (size_t i = 0; i < nodeCount; ++i)
        if (reached[i] && outletPart[i] < 0)
            equation[i] = M++;

    // Melt-carrying edges with both ends reached take part in the solve.
    std::vector<int> active;
    for (size_t k = 0; k < edgeCount; ++k) {
        const FeedEdge& e = network.edges[k];
        if (e.IsFlowEdge() && validNode(e.a) && validNode(e.b) && reached[e.a] && reached[e.b])
            active.push_back(static_cast<int>(k));
    }

    // A law that gives NaN or infinity is broken, not just small: flooring it would
    // report a solved network at a meaningless pressure.
    const double rawMu0 = viscosity(0.0);
    if (!std::isfinite(rawMu0))
        return Fail(std::move(r), kViscosityNotFinite);
    const double mu0 = FloorViscosity(rawMu0);
    // Starts every edge at the zero-shear viscosity. A law that returns a constant then shows no
    // change and converges in the first pass for any positive tolerance.
    std::vector<double> mu(edgeCount, mu0);
    std::vector<double> pressure(nodeCount, 0.0);
    std::vector<double> flow(edgeCount, 0.0);
    std::vector<double> conductance(edgeCount, 0.0);
    std::vector<double> matrix;
    std::vector<double> rhs;
    const size_t m = static_cast<size_t>(M);
    bool converged = false;

    for (int k = 1;; ++k) {
        r.iterations = k;
        for (int ei : active) {
            const FeedEdge& e = network.edges[ei];
            const double ff = e.section.flowFactor;
            // Flow is conductance times pressure difference. The length floor keeps a zero-length
            // edge finite. With flow factor 6.283, viscosity 100 and length 50 the conductance is
            // 0.0012566, so 1e6 Pa drives 1256.6 mm³/s.
            conductance[ei] = (ff > 0.0 && mu[ei] > 0.0) ? ff / (mu[ei] * std::max<double>(e.length, 0.001)) : 0.0;
        }
        if (M >= 1 && !EveryNodeDrains(network, active, conductance, equation, reached)) {
            r = Fail(std::move(r), "Feed network matrix is singular (disconnected or zero-section edge).");
            r.iterations = k;
            return r;
        }
        // Rebuilt in each pass, because the elimination destroys the matrix and leaves the
        // pressures in rhs.
        matrix.assign(m * m, 0.0);
        rhs.assign(m, 0.0);
        // Each row states that the flows leaving a node balance what enters it. An outlet end has
        // pressure 0, so it adds only to the other end's diagonal. For the chain above with
        // conductances 2 and 3 the rows are (2, −2) and (−2, 5); an inflow of 6 gives pressures 5
        // and 2, and both edges carry 6.
        for (int ei : active) {
            const double G = conductance[ei];
            if (G == 0.0)
                continue;
            const FeedEdge& e = network.edges[ei];
            const int i = equation[e.a];
            const int j = equation[e.b];
            if (i >= 0) {
                matrix[i * m + i] += G;
                if (j >= 0) {
                    matrix[i * m + j] -= G;
                    matrix[j * m + i] -= G;
                    matrix[j * m + j] += G;
                }
            } else if (j >= 0) {
                matrix[j * m + j] += G;
            }
        }
        if (equation[inlet] >= 0)
            rhs[equation[inlet]] += q0;
        if (M >= 1 && !SolveDenseSystem(matrix, rhs, M)) {
            const int it = r.iterations;
            r = Fail(std::move(r), "Feed network matrix is singular (disconnected or zero-section edge).");
            r.iterations = it;
            return r;
        }
        for (size_t i = 0; i < nodeCount; ++i)
            pressure[i] = equation[i] >= 0 ? rhs[equation[i]] : 0.0;

        std::vector<double> newMu = mu;
        double largestChange = 0.0;
        for (int ei : active) {
            const FeedEdge& e = network.edges[ei];
            // Uses the conductances the pressures were solved with, so the flows still balance at
            // each numbered node.
            flow[ei] = (pressure[e.a] - pressure[e.b]) * conductance[ei];
            const double shear = e.section.WallShearRate(flow[ei]);
            const double raw = viscosity(shear);
            if (!std::isfinite(raw)) {
                const int it = r.iterations;
                r = Fail(std::move(r), kViscosityNotFinite);
                r.iterations = it;
                return r;
            }
            newMu[ei] = FloorViscosity(raw);
            largestChange = std::max(largestChange, std::fabs(newMu[ei] - mu[ei]) / mu[ei]);
        }
        // Leaves before the averaging below, so the viscosities reported on convergence are the
        // ones these flows were solved with. The comparison is strict: a tolerance of 0 never
        // converges and runs to the cap.
        if (tolerance > largestChange) {
            converged = true;
            break;
        }
        // The geometric mean takes half the step on a logarithmic scale, 100 and 400 giving 200,
        // which damps swings between thick and thin estimates.
        for (int ei : active)
            mu[ei] = std::sqrt(mu[ei] * newMu[ei]);
        if (k >= iterationCap)
            break;
    }

    // Unreached nodes keep the -1 set at the start; the solver's pascals become MPa here.
    for (size_t i = 0; i < nodeCount; ++i)
        if (reached[i])
            r.nodePressureMPa[i] = static_cast<float>(pressure[i] / 1e6);
    for (int ei : active) {
        const FeedEdge& e = network.edges[ei];
        r.edgeFlow[ei] = static_cast<float>(flow[ei]);
        r.edgeShearRate[ei] = static_cast<float>(e.section.WallShearRate(flow[ei]));
        r.edgeViscosity[ei] = static_cast<float>(mu[ei]);
        r.edgePressureDropMPa[ei] = static_cast<float>(std::fabs(pressure[e.a] - pressure[e.b]) / 1e6);
    }
    r.inletPressureMPa = static_cast<float>(pressure[inlet] / 1e6);
    for (size_t i = 0; i < nodeCount; ++i) {
        if (!reached[i] || outletPart[i] < 0)
            continue;
        // An outlet has no balance equation, so its surplus is what enters the part. If one edge
        // brings in 10 and another carries 4 onward, the net is 6.
        double net = 0.0;
        for (int ei : adjacency[i]) {
            const FeedEdge& e = network.edges[ei];
            if (e.b == static_cast<int>(i))
                net += flow[ei];
            if (e.a == static_cast<int>(i))
                net -= flow[ei];
        }
        r.outletNodes.push_back(static_cast<int32_t>(i));
        r.outletFlows.push_back(static_cast<float>(net));
        r.outletParts.push_back(outletPart[i]);
    }
    // Hitting the cap still counts as a solution; callers that need a settled viscosity must test
    // converged as well.
    r.ok = true;
    r.converged = converged;
    r.message = converged ? "Feed network solved." : "Feed network solved (viscosity iteration hit the cap; result approximate).";
    return r;
}

} // namespace

// Only std::bad_alloc is caught; another exception thrown by the viscosity function reaches the
// caller.
FeedNetworkResult SolveFeedNetwork(const FeedNetwork& network, double inletFlow, const ShearViscosityFn& viscosity,
                                   int iterationCap, double tolerance)
{
    try {
        return Solve(network, inletFlow, viscosity, iterationCap, tolerance);
    } catch (const std::bad_alloc&) {
        // The dense matrix grows with the square of the feed nodes.
        FeedNetworkResult r;
        // These arrays are far smaller than the matrix, so they may still fit. If they do not, the
        // failed result carries empty arrays, and callers must check ok before indexing.
        try {
            r.nodePressureMPa.assign(network.nodes.size(), -1.0f);
            r.edgeFlow.assign(network.edges.size(), 0.0f);
            r.edgeShearRate.assign(network.edges.size(), 0.0f);
            r.edgeViscosity.assign(network.edges.size(), 0.0f);
            r.edgePressureDropMPa.assign(network.edges.size(), 0.0f);
        } catch (const std::bad_alloc&) {
            r = FeedNetworkResult{};
        }
        return Fail(std::move(r), "Not enough memory for the feed network solve.");
    }
}
