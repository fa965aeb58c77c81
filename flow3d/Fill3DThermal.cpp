// Melt viscosity of the 3D fill and its implicit temperature step.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>

#include "flow3d/Fill3DState.h"
#include "flow3d/StokesSolver.h"

namespace Flow3D {

namespace {

// Pa·s. Stands in for any viscosity that comes out infinite, NaN, zero or negative, and for an
// isothermal run whose setup gives no callback.
constexpr double kFallbackViscosity = 1000.0;
// 1/s. Raises the shear rate of melt at rest, so no viscosity is asked for at a zero rate.
constexpr double kMinShearRate = 0.001;
constexpr double kSqrtPi = 1.7724538509055159;

// The finite test comes with the sign test because a fluidity of zero turns into an infinite
// viscosity, which is greater than zero.
double Usable(double mu) { return std::isfinite(mu) && mu > 0.0 ? mu : kFallbackViscosity; }

}  // namespace

double MeltViscosityAtShear(const Fill3DState& state, double shearRate) {
    const double rate = std::max(kMinShearRate, shearRate);
    if (state.thermal) return Usable(1.0 / state.fluidity.FluidityAt(rate, state.meltTemperature));
    if (!state.viscosity) return kFallbackViscosity;
    return Usable(state.viscosity(rate));
}

// An isothermal run returns before the skin multiplier and the cap, so neither touches its
// viscosity.
double ElementViscosity(const Fill3DState& state, size_t tet, double shearRate) {
    if (!state.thermal) return MeltViscosityAtShear(state, shearRate);
    double sum = 0.0;
    int count = 0;
    for (int v = 0; v < 4; ++v) {
        const int32_t n = state.TetNode(tet, v);
        // Any melt at all counts here, not only a filled node, so a partly filled front node has
        // its say in the mean. Empty nodes are left out because their temperature describes no
        // melt.
        if (state.fillFraction[n] > 0.0) {
            sum += state.temperature[n];
            ++count;
        }
    }
    const double T = count > 0 ? sum / count : state.meltTemperature;
    // Tested before the table is read. A tet exactly at the no-flow temperature still flows.
    if (T < state.noFlowTemperature) return state.viscosityCap;
    // Dividing by the fluidity gives the viscosity, and the multiplier raises it. The multiplier
    // comes from the last UpdateViscosityMultipliers call, so it lags the present flow by a step.
    const double mu =
        state.viscosityMultiplier[tet] / state.fluidity.FluidityAt(std::max(kMinShearRate, shearRate), T);
    // The cap is applied after the multiplier, so a frozen skin cannot lift a tet above the
    // viscosity of frozen melt.
    return std::isfinite(mu) && mu > 0.0 ? std::min(state.viscosityCap, mu) : kFallbackViscosity;
}

// Divides the two sums left by the last SolveFilledRegion, which gives a flow-weighted mean: 2
// mm^3/s at 500 K with 1 mm^3/s at 470 K gives 1470 / 3 = 490 K. Without inflow the melt
// temperature avoids a division by zero.
double InflowTemperature(const Fill3DState& state, size_t node) {
    const double v = state.inflowVolumeRate[node];
    return v > 0.0 ? state.inflowHeatRate[node] / v : state.meltTemperature;
}

// Weights the old temperature by the melt the node already holds and leaves the fill fraction
// alone. Call it before raising the fraction, or the new melt is counted twice. A 2 mm^3 node half
// full at 480 K that takes 1 mm^3 at 500 K ends at 490 K.
void AccumulateNodeAverage(Fill3DState& state, size_t node, double volume, double temperature) {
    if (!state.thermal || !(volume > 0.0)) return;
    const double m = state.fillFraction[node] * state.nodeVolume[node];
    double& T = state.temperature[node];
    T = m > 0.0 ? (m * T + volume * temperature) / (m + volume) : temperature;
}

double FrozenSkinValue(const Fill3DState& state, size_t node) {
    // Looks at the node's own temperature, while the stored skin was worked out from its core. A
    // cold wall node is therefore reported as frozen even when hotter neighbours gave it a finite
    // skin.
    if (state.temperature[node] < state.noFlowTemperature) return 1e6;
    if (state.wallArea[node] > 0.0) return std::min(1000.0, state.frozenSkin[node]);
    return 0.0;
}

double InverseErf(double theta) {
    // The start value is a two-term series for small theta and the tail estimate of erf above it.
    // For theta = 0.5 the series gives 0.4721, close to the root 0.4769. A theta of 1 would take
    // the logarithm of zero, hence the upper limit on the argument.
    double x = theta < 0.7 ? (0.232013666 * theta * theta + 0.886226925) * theta
                           : std::sqrt(-std::log((1.0 - theta) / 2.0));
    for (int i = 0; i < 30; ++i) {
        // Newton step: the error over the derivative of erf, 2/sqrt(pi) exp(-x^2).
        const double step = (std::erf(x) - theta) / ((2.0 / kSqrtPi) * std::exp(-x * x));
        x -= step;
        if (std::fabs(step) < 1e-12) break;
    }
    return x;
}

// Takes the flux into a semi-infinite solid and divides it by phi, the mean of erf over half the
// node's length, because the node's temperature stands for that whole depth and not for the far
// core. With k = 0.18 and a length scale of 1 mm the long-time limit is 4 x 0.18 / 0.001 = 720
// W/(m^2 K). The contact time must be above zero, as the layer depth is a divisor.
double WallHeatTransferCoefficient(double conductivity, double diffusivity, double lengthScale, double contactTime) {
    const double delta = std::sqrt(diffusivity * contactTime);
    // Half the node's length, turned from mm into m, over twice the diffusion depth.
    const double lambda = (0.5 * lengthScale * 0.001) / (2.0 * delta);
    // The closed form of the mean subtracts nearly equal numbers when lambda is tiny, so its
    // leading term lambda / sqrt(pi) takes over there.
    const double phi = lambda > 1e-6
                           ? (lambda * std::erf(lambda) + (std::exp(-lambda * lambda) - 1.0) / kSqrtPi) / lambda
                           : lambda / kSqrtPi;
    return conductivity / (std::max(1e-9, phi) * kSqrtPi * delta);
}

// Every rank has to make this call, since the slices are exchanged at the end. It reads the
// temperatures as they stand, so the new ones must already be in the state.
void UpdateFrozenSkin(Fill3DState& state, double tEnd) {
    const size_t nodeCount = state.NodeCount();
    // Nodes that fail a test below keep this zero, which means no skin.
    state.frozenSkin.assign(nodeCount, 0.0);
    // A wall at or above the no-flow temperature freezes nothing; the isotherm formula would
    // still find a skin once the core dipped below the wall.
    if (state.wallTemperature >= state.noFlowTemperature) return;
    const NodeAdjacency& adj = state.adjacency;
    // Each rank works out its share of the nodes; every rank gets them all.
    const std::vector<int64_t> shares = RankShares(static_cast<int64_t>(nodeCount));
    const size_t rank = static_cast<size_t>(StokesSolverRank());
    for (size_t n = static_cast<size_t>(shares[rank]); n < static_cast<size_t>(shares[rank + 1]); ++n) {
        const double tFill = state.fillTime[n];
        // Only filled wall nodes with a known fill time and some contact time behind them can have
        // a skin; the last test also keeps the square root below from a negative argument.
        if (!state.IsNodeFilled(n) || !(state.wallArea[n] > 0.0) || tFill < 0.0 || !(tEnd > tFill)) continue;
        double sum = 0.0;
        int count = 0;
        for (int64_t s = adj.offset[n]; s < adj.offset[n + 1]; ++s) {
            const int32_t m = adj.index[s];
            // Neighbours off the wall stand for the core, because the wall node itself has already
            // been cooled by the mould.
            if (state.IsNodeFilled(m) && !(state.wallArea[m] > 0.0)) {
                sum += state.temperature[m];
                ++count;
            }
        }
        double core = state.temperature[n];
        // Without a filled neighbour off the wall, as in a section one tet thick, the node's own
        // temperature serves as the core.
        if (count > 0) core = std::max(core, sum / count);
        // Past this test the wall is colder than the no-flow temperature and the core hotter, so
        // the divisor below is positive and the ratio lies between 0 and 1.
        if (core <= state.noFlowTemperature) {
            state.frozenSkin[n] = kFrozenThroughSkin;
            continue;
        }
        // Wall 323.15 K, no-flow 411.15 K and core 503.15 K give 88 / 180 = 0.489 and x of about
        // 0.465. With a diffusivity of 8.18e-8 m^2/s the skin after 1 s is then about 0.27 mm.
        const double theta = std::clamp((state.noFlowTemperature - state.wallTemperature) /
                                            (core - state.wallTemperature),
                                        0.0, 0.999999);
        const double x = InverseErf(theta);
        // The depth 2 x sqrt(a t) is in metres; the factor 1000 makes it mm.
        state.frozenSkin[n] = 2.0 * std::sqrt(state.diffusivity * (tEnd - tFill)) * std::max(x, 0.0) * 1000.0;
    }
    // UpdateViscosityMultipliers reads the skin of any node on every rank, so the whole field must
    // be in place before it runs.
    ShareSlicesAcrossRanks(state.frozenSkin, shares);
}

void UpdateViscosityMultipliers(Fill3DState& state) {
    const size_t tetCount = state.TetCount();
    state.viscosityMultiplier.assign(tetCount, 1.0);
    // Every rank works them all out from the skin it has whole: a few operations a tet cost less
    // than handing the tets' values round the ranks.
    for (size_t t = 0; t < tetCount; ++t) {
        // An invalid tet has size 0, which would be a divisor below.
        if (!state.tetValid[t]) continue;
        double S = 0.0;
        // Limits the frozen-through marker of 1e9 to 1000 mm, still enough for one such vertex to
        // drive a tet of ordinary size to the largest multiplier.
        for (int v = 0; v < 4; ++v) S += std::min(1000.0, state.frozenSkin[state.TetNode(t, v)]);
        if (!(S > 0.0)) continue;
        // r is the share of the gap taken by the skin. Holding it at 0.95 keeps 1 - r positive
        // when the skin is thicker than the tet.
        const double r = std::min(S / (2.4 * state.tetSize[t]), 0.95);
        // Flow through a narrow gap falls with the cube of its opening. Skins adding up to 0.9 mm
        // in a tet of size 1.5 mm give r = 0.25 and a multiplier of 1 / 0.75^3 = 2.37. The limit
        // of 1000 is reached from r = 0.9 on.
        state.viscosityMultiplier[t] = std::min(1000.0, 1.0 / ((1.0 - r) * (1.0 - r) * (1.0 - r)));
    }
}

// Builds one linear system in W/K from heat storage, upwind advection, conduction and wall
// contact, with shear heating on the right side. It uses the velocity, pressure, tau, shear rate
// and active tets of the last flow solve, so that solve must come first. Unfilled nodes are not
// unknowns; instead the melt reaching them is summed in the inflow rates. All ranks must call it
// together, and dt must be above zero.
TemperatureStepStatus SolveFilledRegion(Fill3DState& state, double dt, double t, bool heating, bool packing) {
    TemperatureStepStatus status;
    if (!state.thermal) return status;
    const auto start = std::chrono::steady_clock::now();
    const size_t nodeCount = state.NodeCount();
    const size_t tetCount = state.TetCount();
    const double rc = state.rhoC * 1e-9;  // J/(mm^3 K)
    const double k = state.conductivity;

    // Unknowns in node order, so each row's columns follow the sorted adjacency.
    std::vector<int32_t> unknown(nodeCount, -1);
    std::vector<int32_t> nodeOf;
    bool front = false;  // a node still to fill, which melt may flow into
    for (size_t n = 0; n < nodeCount; ++n) {
        // Cleared for all nodes, since each rank adds up only its own share before the slices are
        // exchanged.
        state.inflowVolumeRate[n] = 0.0;
        state.inflowHeatRate[n] = 0.0;
        front = front || !state.IsNodeFilled(n);
        // During the fill, inlet nodes keep their given temperature and enter the other rows as
        // known values on the right side.
        if (state.IsNodeFilled(n) && (packing || !state.inletNode[n])) {
            unknown[n] = static_cast<int32_t>(nodeOf.size());
            nodeOf.push_back(static_cast<int32_t>(n));
        }
    }
    const auto count = static_cast<int64_t>(nodeOf.size());

    // Each rank that solves assembles and solves the rows of its share of the nodes, summing every
    // entry in the same order as one rank would; unknowns follow node order, so a share of nodes
    // is a run of rows.
    const std::vector<int64_t> nodeShares = SolvingRankShares(static_cast<int64_t>(nodeCount), count);
    const size_t rank = static_cast<size_t>(StokesSolverRank());
    const int32_t firstNode = static_cast<int32_t>(nodeShares[rank]), endNode = static_cast<int32_t>(nodeShares[rank + 1]);
    const auto mine = [&](int32_t n) { return n >= firstNode && n < endNode; };
    // nodeOf is ascending, so a search finds the first row of the share. A rank with an empty
    // share gets firstRow equal to endRow and no rows.
    const int32_t firstRow = static_cast<int32_t>(std::lower_bound(nodeOf.begin(), nodeOf.end(), firstNode) - nodeOf.begin());
    const int32_t endRow = static_cast<int32_t>(std::lower_bound(nodeOf.begin(), nodeOf.end(), endNode) - nodeOf.begin());

    // Compressed rows over the adjacency pattern: the diagonal and every neighbouring unknown.
    // Packing keeps its unknowns from step to step, and with them the rows and where every tet's
    // entries sit in them; the fill's unknowns grow at every step.
    if (!state.temperaturePattern) state.temperaturePattern = std::make_shared<TemperaturePattern>();
    TemperaturePattern& pattern = *state.temperaturePattern;
    // The node list is compared in full, because a different set of unknowns can have the same
    // count. A pattern built by a fill step has no slots and so fails the last test.
    const bool kept = packing && pattern.mesh == state.mesh && pattern.nodeOf == nodeOf && pattern.firstRow == firstRow &&
                      pattern.rowStart.size() == static_cast<size_t>(endRow - firstRow) + 1 &&
                      pattern.slots.size() == 16 * tetCount;
    if (!kept) {
        const NodeAdjacency& adj = state.adjacency;
        pattern.mesh = state.mesh;
        pattern.nodeOf = nodeOf;
        pattern.firstRow = firstRow;
        pattern.rowStart.assign(static_cast<size_t>(endRow - firstRow) + 1, 0);
        pattern.columns.clear();
        pattern.columns.reserve(static_cast<size_t>(endRow - firstRow) * 16);
        pattern.slots.clear();
        pattern.slotsReady = false;
        for (int32_t u = firstRow; u < endRow; ++u) {
            const int32_t n = nodeOf[static_cast<size_t>(u)];
            bool diagonalPlaced = false;
            for (int64_t s = adj.offset[n]; s < adj.offset[n + 1]; ++s) {
                const int32_t m = adj.index[s];
                // The adjacency leaves out the node itself, so the diagonal is slipped in where
                // the order stays ascending: node 5 with neighbours 2 and 7 gives the columns of
                // 2, 5 and 7. The search in `position` depends on that order.
                if (!diagonalPlaced && m > n) {
                    pattern.columns.push_back(static_cast<int>(u));
                    diagonalPlaced = true;
                }
                if (unknown[m] >= 0) pattern.columns.push_back(unknown[m]);
            }
            // Reached when no neighbour has a higher index, including a node without neighbours.
            if (!diagonalPlaced) pattern.columns.push_back(static_cast<int>(u));
            pattern.rowStart[static_cast<size_t>(u - firstRow) + 1] = static_cast<int>(pattern.columns.size());
        }
        if (packing) pattern.slots.assign(16 * tetCount, -1);
    }
    const std::vector<int>& rowStart = pattern.rowStart;
    const std::vector<int>& columns = pattern.columns;
    std::vector<double> values(columns.size(), 0.0);
    std::vector<double> rhs(static_cast<size_t>(endRow - firstRow), 0.0);
    // Entry (row, col) of an own row, and the right side of an own row.
    auto position = [&](int32_t row, int32_t col) {
        const auto first = columns.begin() + rowStart[static_cast<size_t>(row - firstRow)];
        const auto last = columns.begin() + rowStart[static_cast<size_t>(row - firstRow) + 1];
        // The column must be present in the row, as the search does not check for a miss. Vertices
        // of one tet are always each other's neighbours, and every row has its diagonal.
        return static_cast<int32_t>(std::lower_bound(first, last, col) - columns.begin());
    };
    auto entry = [&](int32_t row, int32_t col) -> double& { return values[static_cast<size_t>(position(row, col))]; };
    if (packing && !pattern.slotsReady) {
        // Every pair of every valid tet at its own rows, whichever way the melt moves later.
        for (size_t e = 0; e < tetCount; ++e) {
            if (!state.tetValid[e]) continue;
            for (int i = 0; i < 4; ++i) {
                const int32_t ui = unknown[state.TetNode(e, i)];
                // Slots of rows held by other ranks stay -1, and the assembly skips those rows by
                // the same test.
                if (ui < 0 || !mine(state.TetNode(e, i))) continue;
                for (int kk = 0; kk < 4; ++kk) {
                    const int32_t uk = unknown[state.TetNode(e, kk)];
                    if (uk >= 0) pattern.slots[16 * e + static_cast<size_t>(4 * i + kk)] = position(ui, uk);
                }
            }
        }
        pattern.slotsReady = true;
    }
    // The entry of tet e's vertices i (row) and k (column).
    auto tetEntry = [&](size_t e, int i, int kk, int32_t row, int32_t col) -> double& {
        // A fill step rebuilds its pattern each time, so it searches for the entry; packing reads
        // the stored position.
        if (!packing) return entry(row, col);
        return values[static_cast<size_t>(pattern.slots[16 * e + static_cast<size_t>(4 * i + kk)])];
    };
    auto right = [&](int32_t row) -> double& { return rhs[static_cast<size_t>(row - firstRow)]; };

    // The temperatures are written only after the solve, so every term below sees the values from
    // the start of the step.
    const double* T = state.temperature.data();
    for (size_t e = 0; e < tetCount; ++e) {
        if (!state.tetActive[e] || !state.tetValid[e]) continue;
        // A tet that straddles shares is visited by each rank owning one of its vertices, and each
        // adds to its own rows only.
        if (!mine(state.TetNode(e, 0)) && !mine(state.TetNode(e, 1)) && !mine(state.TetNode(e, 2)) &&
            !mine(state.TetNode(e, 3)))
            continue;
        const double V = state.tetVolume[e];
        const double* g = &state.tetGradient[12 * e];
        int32_t nd[4];
        double ubar[3] = {0, 0, 0}, gradP[3] = {0, 0, 0};
        int filled = 0;
        double Tsum = 0.0;
        for (int i = 0; i < 4; ++i) {
            nd[i] = state.TetNode(e, i);
            for (int a = 0; a < 3; ++a) {
                ubar[a] += 0.25 * state.velocity[3 * size_t(nd[i]) + a];
                gradP[a] += state.pressure[nd[i]] * g[3 * i + a];
            }
            if (state.IsNodeFilled(nd[i])) {
                ++filled;
                Tsum += T[nd[i]];
            }
        }
        const double tauE = state.tau[e];
        // The mean velocity corrected by the stabilisation's pressure term; tau in mm^2/(Pa·s)
        // times a gradient in Pa/mm is mm/s.
        const double w[3] = {ubar[0] - tauE * gradP[0], ubar[1] - tauE * gradP[1], ubar[2] - tauE * gradP[2]};
        const double Tm = filled > 0 ? Tsum / filled : state.meltTemperature;

        if (heating && filled > 0 && Tm >= state.noFlowTemperature) {
            const double rate = state.shearRate[e];
            // Heat in W: shear rate squared x viscosity x volume in m^3. At 1000 1/s and 200 Pa·s,
            // 1 mm^3 gives 0.2 W. The viscosity is taken without the skin multiplier or the cap.
            const double q = rate * rate * V * 1e-9 / state.fluidity.FluidityAt(std::max(kMinShearRate, rate), Tm);
            // Split evenly over the filled vertices; the part of an inlet node that is not an
            // unknown is dropped, as its temperature is given.
            for (int i = 0; i < 4; ++i)
                if (unknown[nd[i]] >= 0 && mine(nd[i])) right(unknown[nd[i]]) += q / filled;
        }

        // Upwind advection: only flow from k towards i counts at i.
        for (int i = 0; i < 4; ++i) {
            if (!mine(nd[i])) continue;
            const int32_t ui = unknown[nd[i]];
            // A node without a row is either an unfilled one, which collects inflow, or a filled
            // inlet node with a given temperature, which needs nothing.
            const bool openFront = ui < 0 && !state.IsNodeFilled(nd[i]);
            if (ui < 0 && !openFront) continue;
            for (int kk = 0; kk < 4; ++kk) {
                if (kk == i) continue;
                // Volume flow from k to i, mm^3/s. Swapping i and k only changes the sign, so each
                // pair carries heat in one direction.
                const double M = 0.25 * V *
                                 ((g[3 * i] - g[3 * kk]) * w[0] + (g[3 * i + 1] - g[3 * kk + 1]) * w[1] +
                                  (g[3 * i + 2] - g[3 * kk + 2]) * w[2]);
                if (!(M > 0.0)) continue;
                if (ui >= 0) {
                    // The row receives rc M (Ti - Tk), so a uniform temperature stays uniform even
                    // where the flows into a node do not balance.
                    tetEntry(e, i, i, ui, ui) += rc * M;
                    const int32_t uk = unknown[nd[kk]];
                    if (uk >= 0)
                        tetEntry(e, i, kk, ui, uk) -= rc * M;
                    else
                        right(ui) += rc * M * T[nd[kk]];
                } else if (state.fillFraction[nd[kk]] > 0.0) {
                    state.inflowVolumeRate[nd[i]] += M;
                    state.inflowHeatRate[nd[i]] += M * T[nd[kk]];
                }
            }
        }

        // The temperature gradient needs all four vertices to hold a solved or given temperature,
        // so tets at the front conduct nothing.
        if (filled == 4) {
            for (int i = 0; i < 4; ++i) {
                const int32_t ui = unknown[nd[i]];
                if (ui < 0 || !mine(nd[i])) continue;
                const double* gi = &g[3 * i];
                for (int kk = 0; kk < 4; ++kk) {
                    if (kk == i) continue;
                    const double* gk = &g[3 * kk];
                    // The factor 0.001 turns W/(m K) x mm into W/K.
                    const double c = k * V * (gi[0] * gk[0] + gi[1] * gk[1] + gi[2] * gk[2]) * 0.001;
                    const int32_t uk = unknown[nd[kk]];
                    if (uk >= 0)
                        tetEntry(e, i, kk, ui, uk) += c;
                    else
                        right(ui) -= c * T[nd[kk]];
                }
                tetEntry(e, i, i, ui, ui) += k * V * (gi[0] * gi[0] + gi[1] * gi[1] + gi[2] * gi[2]) * 0.001;
            }
        }
    }


    // Every rank knows the fill fractions: with no node left to fill (packing, cooling) the
    // inflow is nothing everywhere, and no rank needs to hear that.
    if (front) {
        ShareSlicesAcrossRanks(state.inflowVolumeRate, nodeShares);
        ShareSlicesAcrossRanks(state.inflowHeatRate, nodeShares);
    }

    for (int32_t ui = firstRow; ui < endRow; ++ui) {
        const int32_t n = nodeOf[static_cast<size_t>(ui)];
        // Heat capacity of the node's lumped volume over the step, W/K; it ties the new
        // temperature to the old one.
        const double m = rc * state.nodeVolume[n] / dt;
        entry(ui, ui) += m;
        right(ui) += m * T[n];
        if (packing && state.inletInflow[n] > 0.0) {
            entry(ui, ui) += rc * state.inletInflow[n];
            right(ui) += rc * state.inletInflow[n] * state.meltTemperature;
        }
        const double A = state.wallArea[n];
        if (A > 0.0) {
            // Contact time at the end of the step, but at least half a step, which keeps it above
            // zero for a node that filled just now. With t = 1 s and dt = 0.1 s, a node filled at
            // 0.98 s gets 0.12 s and one filled at 1.1 s gets 0.05 s.
            const double contact = std::max(dt / 2.0, t + dt - state.fillTime[n]);
            const double hw = WallHeatTransferCoefficient(k, state.diffusivity, state.lengthScale[n], contact);
            entry(ui, ui) += hw * A;
            right(ui) += hw * A * state.wallTemperature;
        }
    }

    // The count covers all ranks, so a rank without rows still joins the solve.
    if (count > 0) {
        constexpr double kTolerance = 1e-10;
        std::vector<double> x(static_cast<size_t>(count));
        // The present temperatures are the starting guess.
        for (size_t u = 0; u < x.size(); ++u) x[u] = T[nodeOf[u]];
        if (!state.temperatureSolver) state.temperatureSolver = std::make_shared<RowShareSolver>();
        const RowShareSolveStatus solved = state.temperatureSolver->Solve(
            count, firstRow, rowStart, columns, values, rhs, kTolerance, state.temperatureMaxIterations, x);
        status.iterations = solved.iterations;
        status.residual = solved.residual;
        status.message = solved.message;
        // Every rank has the same solution and residual, so all take the same branch.
        status.brokeDown = !solved.ran || !std::isfinite(solved.residual) ||
                           !std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); });
        // Leaves before any temperature, skin or multiplier is written, so those stay from the
        // previous step; the inflow rates have already been replaced.
        if (status.brokeDown) {
            state.thermalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            return status;
        }
        // Reaching the tolerance on the very last iteration is not stopping short.
        status.stoppedShort = solved.iterations >= std::max(1, state.temperatureMaxIterations) && solved.residual > kTolerance;
        // Bounds for overshoot of the solve: with melt at 503.15 K and the wall at 323.15 K,
        // values are held within 322.15 to 653.15 K.
        const double lo = std::min(state.meltTemperature, state.wallTemperature) - 1.0;
        const double hi = state.meltTemperature + 150.0;
        for (size_t u = 0; u < x.size(); ++u) state.temperature[nodeOf[u]] = std::clamp(x[u], lo, hi);
    }

    // The skin needs the new temperatures and the multipliers need the new skin, so this order
    // matters. Both run even when there were no unknowns.
    UpdateFrozenSkin(state, t + dt);
    UpdateViscosityMultipliers(state);
    state.thermalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status;
}

bool TemperatureStepFailed(const TemperatureStepStatus& status, Fill3DResult& result) {
    if (status.brokeDown) {
        result.cautions.push_back(status.message.empty() ? "The temperature solve gave values that are not finite."
                                                         : status.message);
        return true;
    }
    if (status.stoppedShort) {
        constexpr char kShort[] = "The temperature solve stopped at its iteration limit";
        // Compares only the fixed opening words, because the iteration count and residual that
        // follow differ from step to step.
        const bool noted = std::any_of(result.cautions.begin(), result.cautions.end(),
                                       [&](const std::string& c) { return c.rfind(kShort, 0) == 0; });
        if (!noted) {
            char text[160];
            std::snprintf(text, sizeof text, "%s (%d) with a residual of %.1e; the temperatures may be off.", kShort,
                          status.iterations, status.residual);
            result.cautions.push_back(text);
        }
    }
    return false;
}

}  // namespace Flow3D
