/*
 * Carries the filled model through packing and cooling until the part nodes are cold enough to
 * eject or a limit stops it. Each step moves heat, renews the conductances, solves a linearised
 * mass balance for pressures no lower than 0, and shifts mass along the solved pressures; that
 * order matters because the new temperatures set how much each node can hold. Assembly and mass
 * transfer walk the same conductances, so what one node loses its neighbour gains. The solver
 * keeps its analysis between steps, and the projected sweeps only suggest which nodes to hold at
 * 0.
 */
#include "flow25d/PackStage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include <Eigen/Sparse>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "flow25d/SupernodalCholesky.h"

namespace {

// A negative index would turn into a huge one, so the -1 markers have to be tested before this is
// called.
size_t Index(int32_t i) { return static_cast<size_t>(i); }

// A part node where a gate or sprue enters holds that segment's end too: the part's mass is the
// node's own share.
double PartShare(const FlowModel& m, size_t i)
{
    if (!(m.volume[i] > 0.0))
        return 0.0;
    // Nodes beyond the end of feedVolume have no feed share. A volume of 10 with 4 from the feed
    // gives a part share of 0.6.
    const double feed = i < m.feedVolume.size() ? m.feedVolume[i] : 0.0;
    return std::max(m.volume[i] - feed, 0.0) / m.volume[i];
}

// The solve and the flows must use the same mean, or the masses moved would no longer match the
// balance that was solved.
double MeanDensity(const MidplaneElement& e, const std::vector<double>& density)
{
    return (density[Index(e.nodes[0])] + density[Index(e.nodes[1])] + density[Index(e.nodes[2])]) / 3.0;
}

// The three edges of a triangle, once each, smaller corner first; i * 3 + j then picks the entry
// above the diagonal of the 3 by 3 stiffness.
constexpr int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};

// When the pressure is released, the first pass holds too many nodes at 0 and the later passes give
// them back about one ring of nodes at a time: the 50k plate's steps took up to 26 passes.
constexpr int kMaxActiveSetPasses = 200;
// Guesses of the held set per step, and sweeps per guess: on the 12k plate 40 sweeps took the
// solves from 147 to 111, 20 to 114 and 80 to 110; the guesses stop there so that they cannot keep
// the passes from settling.
constexpr int kActiveSetGuesses = 3;
constexpr int kGuessSweeps = 40;

/// Calls f(i, j, c) for every mass conductance of the model, segments first, then elements.
template <class F>
void ForEachConductance(const FlowModel& m, const std::vector<double>& density, F&& f)
{
    for (const FeedSegment& seg : m.segments)
        f(seg.a, seg.b, (density[Index(seg.a)] + density[Index(seg.b)]) / 2.0 * seg.conductance);
    for (const MidplaneElement& e : m.elements) {
        const double rho = MeanDensity(e, density);
        for (const auto& pair : kPairs) {
            // The minus turns a negative off-diagonal stiffness into a positive conductance. Links
            // of exactly 0 are left out, so the entry list can change from step to step, which
            // PackingSolver::Build checks for.
            const double c = -rho * e.conductance * e.stiffness[Index(pair[0] * 3 + pair[1])];
            if (c != 0.0)
                f(e.nodes[Index(pair[0])], e.nodes[Index(pair[1])], c);
        }
    }
}

double MaxLayerTemperature(const std::vector<double>& T, size_t node, size_t nl)
{
    // Temperatures lie in rows of nl layers per node. There must be at least one layer, since the
    // result of the search is dereferenced.
    const double* row = T.data() + node * nl;
    return *std::max_element(row, row + nl);
}

/// The factorisation and the pattern it was analysed for; the analysis is kept while the pattern
/// holds, and while the entry list repeats its values go straight into the matrix.
struct PackingSolver {
    SupernodalCholesky chol;  ///< reads the lower triangle
    Eigen::SparseMatrix<double> matrix;
    std::vector<int32_t> rows, cols;
    std::vector<int> slot;  ///< per entry, its place in the matrix values
    std::vector<int> outer, inner;
    bool analysed = false;
    // ProjectedSweeps compares this with its own count to see when its rows are out of date. Both
    // start at 0 and Build raises this one first, so the first sweep builds its rows.
    int patterns = 0;  ///< matrix patterns built so far

    void Build(const PackingSystem& sys, int32_t unknowns)
    {
        // The quick path needs identical row and column lists in the same order, because slot is
        // indexed by entry.
        if (analysed && matrix.rows() == unknowns && rows == sys.rows && cols == sys.cols) {
            double* v = matrix.valuePtr();
            std::fill(v, v + matrix.nonZeros(), 0.0);
            // Several entries can share a place, such as the diagonal contributions of a node's
            // links, so values are added to a zeroed array, not assigned.
            for (size_t k = 0; k < sys.values.size(); ++k)
                v[slot[k]] += sys.values[k];
            return;
        }
        std::vector<Eigen::Triplet<double>> t;
        t.reserve(sys.values.size());
        for (size_t k = 0; k < sys.values.size(); ++k)
            t.emplace_back(sys.rows[k], sys.cols[k], sys.values[k]);
        ++patterns;
        matrix.resize(unknowns, unknowns);
        // Repeated positions are summed here, just as the quick path does through slot.
        matrix.setFromTriplets(t.begin(), t.end());
        matrix.makeCompressed();
        rows = sys.rows;
        cols = sys.cols;
        slot.resize(sys.values.size());
        const int* o = matrix.outerIndexPtr();
        const int* in = matrix.innerIndexPtr();
        for (size_t k = 0; k < sys.values.size(); ++k) {
            // Rows ascend within a compressed column, so a binary search between the column's
            // bounds finds the place of the entry.
            const int* first = in + o[sys.cols[k]];
            slot[k] = static_cast<int>(std::lower_bound(first, in + o[sys.cols[k] + 1], sys.rows[k]) - in);
        }
        // A changed entry list can still yield the same matrix pattern, for instance in another
        // order. The costly analysis is then kept and only the slots are new.
        const bool same = analysed && outer.size() == Index(unknowns) + 1 &&
                          std::equal(outer.begin(), outer.end(), o) && inner.size() == Index(matrix.nonZeros()) &&
                          std::equal(inner.begin(), inner.end(), in);
        if (!same) {
            outer.assign(o, o + unknowns + 1);
            inner.assign(in, in + matrix.nonZeros());
            // A failed analysis leaves analysed false, so Solve refuses and the next Build tries
            // again.
            analysed = chol.Analyse(unknowns, outer.data(), inner.data()) == SupernodalStatus::Ok;
        }
    }

    /// Solves the built system; false when the matrix cannot be factorised or the solution is not finite.
    bool Solve(const PackingSystem& sys, int32_t unknowns, std::vector<double>& x)
    {
        if (!analysed || chol.Factorise(matrix.valuePtr()) != SupernodalStatus::Ok)
            return false;
        // A non-finite solution would turn into NaN masses, shrinkage and warp; Solve reports it.
        x.resize(Index(unknowns));
        return chol.Solve(sys.rhs.data(), x.data());
    }

    /// Solves the system of `whole` without the unknowns whose `keep` entry is -1 (the others are
    /// renumbered to it, in their order). Dropping an unknown held at 0 takes away its row and
    /// column and leaves the right side as it was, so neither needs assembling again; the part is
    /// factorised in the whole's elimination order, which spares working out its own.
    bool SolvePart(const PackingSolver& whole, const std::vector<int32_t>& keep, int32_t unknowns,
                   const std::vector<double>& rhs, std::vector<double>& x)
    {
        const int* o = whole.matrix.outerIndexPtr();
        const int* in = whole.matrix.innerIndexPtr();
        const double* v = whole.matrix.valuePtr();
        partOuter.assign(1, 0);
        partInner.clear();
        partValues.clear();
        x.assign(Index(unknowns), 0.0);
        // Kept unknowns are renumbered in ascending order, so columns are written in their new
        // order and rows stay sorted. With keep {0, -1, 1}, columns 0 and 2 become 0 and 1, and an
        // entry at row 2 moves to row 1.
        for (size_t j = 0; j < keep.size(); ++j) {
            if (keep[j] < 0)
                continue;
            for (int p = o[j]; p < o[j + 1]; ++p)
                if (keep[Index(in[p])] >= 0) {
                    partInner.push_back(keep[Index(in[p])]);
                    partValues.push_back(v[p]);
                }
            partOuter.push_back(static_cast<int32_t>(partInner.size()));
            // x first carries the reduced right side; the final solve then overwrites it in place
            // with the solution.
            x[Index(keep[j])] = rhs[j];
        }
        const bool same = analysed && outer == partOuter && inner == partInner;
        if (!same) {
            // Swapping makes the new pattern current and leaves the old arrays as working space
            // for the next call.
            outer.swap(partOuter);
            inner.swap(partInner);
            const std::vector<int32_t>& wholeOrder = whole.chol.Order();
            analysed = whole.analysed && wholeOrder.size() == keep.size();
            if (analysed) {
                partOrder.clear();
                // Filtering the whole's order keeps the relative sequence: order {2, 0, 1} with
                // keep {0, -1, 1} becomes {1, 0}.
                for (int32_t k : wholeOrder)
                    if (keep[Index(k)] >= 0)
                        partOrder.push_back(keep[Index(k)]);
                analysed = chol.Analyse(unknowns, outer.data(), inner.data(), partOrder.data()) == SupernodalStatus::Ok;
            }
        }
        // The values are factorised anew on each call even when the pattern repeats, since they
        // change with the step.
        if (!analysed || chol.Factorise(partValues.data()) != SupernodalStatus::Ok)
            return false;
        return chol.Solve(x.data(), x.data());
    }

    std::vector<int32_t> partOuter, partInner, partOrder;
    std::vector<double> partValues;
};

/// Projected Gauss-Seidel sweeps over a system kept as its lower triangle, with every unknown held
/// at 0 or above: pressure released into a held region travels one ring of nodes per sweep, and a
/// sweep costs a small share of a factorisation, so some sweeps guess the held set far ahead.
struct ProjectedSweeps {
    // A sweep needs whole rows while the matrix holds just the lower triangle, so each
    // off-diagonal value is listed in two rows, both pointing at the same stored number.
    std::vector<int> start, column, entry, diagonal;  ///< full rows; each entry's place in the values
    std::vector<double> x;
    int pattern = 0;  ///< the solver's pattern the rows follow

    void Sweep(const PackingSolver& solver, const std::vector<double>& rhs, int sweeps)
    {
        const Eigen::SparseMatrix<double>& lower = solver.matrix;
        const int n = static_cast<int>(lower.rows());
        const int* o = lower.outerIndexPtr();
        const int* in = lower.innerIndexPtr();
        if (pattern != solver.patterns) {
            pattern = solver.patterns;
            std::vector<int> count(Index(n) + 1, 0);
            for (int j = 0; j < n; ++j)
                for (int p = o[j]; p < o[j + 1]; ++p)
                    if (in[p] != j) {
                        // An entry below the diagonal counts for its row and for its column.
                        // Counting one place ahead lets the running sum turn the counts into row
                        // starts.
                        ++count[Index(in[p]) + 1];
                        ++count[Index(j) + 1];
                    }
            for (int i = 0; i < n; ++i)
                count[Index(i) + 1] += count[Index(i)];
            // The starts are copied before count serves as the write position of each row, which
            // the filling loop moves forward.
            start = count;
            column.resize(Index(start.back()));
            entry.resize(Index(start.back()));
            diagonal.assign(Index(n), -1);
            for (int j = 0; j < n; ++j)
                for (int p = o[j]; p < o[j + 1]; ++p) {
                    const int i = in[p];
                    if (i == j) {
                        diagonal[Index(j)] = p;
                        continue;
                    }
                    column[Index(count[Index(i)])] = j;
                    entry[Index(count[Index(i)]++)] = p;
                    column[Index(count[Index(j)])] = i;
                    entry[Index(count[Index(j)]++)] = p;
                }
        }
        const double* v = lower.valuePtr();
        for (int sweep = 0; sweep < sweeps; ++sweep)
            for (int i = 0; i < n; ++i) {
                if (diagonal[Index(i)] < 0)
                    continue;
                // Neighbours already updated in this sweep enter with their new values, which is
                // what carries a change onward within a sweep.
                double r = rhs[Index(i)];
                for (int k = start[Index(i)]; k < start[Index(i) + 1]; ++k)
                    r -= v[entry[Index(k)]] * x[Index(column[Index(k)])];
                // Solves the row for its own unknown and cuts it at 0: a remainder of 6 on a
                // diagonal of 2 gives 3, a remainder of -6 gives 0.
                x[Index(i)] = std::max(r / v[diagonal[Index(i)]], 0.0);
            }
    }
};

} // namespace

// Sums the layers' densities at their own temperatures by weight and multiplies by the node's
// volume. The derivative with respect to pressure is wanted only for the linearised solve; the
// cheaper branch leaves it out. Both branches must follow the same density law, since the stage
// compares masses from one with masses from the other. Without layers the result and the
// derivative are 0.
double FlowThermalContext::NodeMass(int32_t node, double pressure, double* derivative) const
{
    if (derivative)
        *derivative = 0.0;
    if (layers <= 0)
        return 0.0;
    const size_t n = Index(node);
    // Negative pressures count as 0, in the mass and in the slope.
    const double x = std::max(pressure, 0.0);
    const std::vector<double>& w = grid->weights[(*cylindrical)[n] ? 1 : 0];
    const double V = (*volumes)[n];
    const TestMaterial::Tait& t = *tait;
    const double* T = temperatures->data() + n * Index(layers);
    double mass = 0.0, slope = 0.0;
    for (size_t l = 0; l < Index(layers); ++l) {
        if (!derivative) {
            mass += w[l] / t.SpecificVolume(T[l], x);
            continue;
        }
        // The specific volume's own terms, so that one exponential serves both values.
        const bool melt = T[l] > t.b5 + t.b6 * x;
        const double b1 = melt ? t.b1m : t.b1s, b2 = melt ? t.b2m : t.b2s;
        const double b3 = melt ? t.b3m : t.b3s, b4 = melt ? t.b4m : t.b4s;
        const double v0 = b1 + b2 * (T[l] - t.b5);
        const double B = b3 * std::exp(-b4 * (T[l] - t.b5));
        const double v = v0 * (1.0 - t.c * std::log(1.0 + x / B));
        mass += w[l] / v;
        // The derivative of 1/v: v falls by c * v0 / (B + x) per unit of pressure, divided by v
        // squared. The shift of the transition temperature is not part of it.
        slope += w[l] * t.c * v0 / ((B + x) * v * v);
    }
    if (derivative)
        *derivative = V * slope;
    return V * mass;
}

// Adds one link to the balance of both its ends. A free end gets c on its diagonal, and a fixed
// neighbour's pressure goes to the right side: with c = 2 and a neighbour fixed at 5, the diagonal
// gains 2 and the right side 10. Repeated positions are left for the matrix build to sum.
void PackingSystem::AddConductance(int32_t i, int32_t j, double c)
{
    const int32_t vi = variable[Index(i)], vj = variable[Index(j)];
    if (vi >= 0) {
        rows.push_back(vi);
        cols.push_back(vi);
        values.push_back(c);
        if (vj < 0)
            rhs[Index(vi)] += c * PinnedPressure(j);
    }
    if (vj >= 0) {
        rows.push_back(vj);
        cols.push_back(vj);
        values.push_back(c);
        if (vi < 0)
            rhs[Index(vj)] += c * PinnedPressure(i);
    }
    if (vi >= 0 && vj >= 0) {
        // The larger number is the row, which places the entry in the lower triangle that the
        // factorisation reads; the mirrored entry is never stored.
        rows.push_back(std::max(vi, vj));
        cols.push_back(std::min(vi, vj));
        values.push_back(-c);
    }
}

void PackingSystem::Assemble(const FlowModel& m, const std::vector<double>& density)
{
    ForEachConductance(m, density, [&](int32_t i, int32_t j, double c) { AddConductance(i, j, c); });
}

// Fills net with what each node gains per unit of time, positive for inflow. Where the
// node-to-element lists are missing, the links are walked one after another; otherwise each node
// gathers its own share in parallel.
void PackingSystem::NetFlow(const FlowModel& m, const std::vector<double>& density, const std::vector<double>& p,
                            std::vector<double>& net)
{
    const size_t N = Index(m.nodeCount);
    net.assign(N, 0.0);
    if (m.nodeElementStart.size() != N + 1) {
        ForEachConductance(m, density, [&](int32_t i, int32_t j, double c) {
            const double q = c * (p[Index(i)] - p[Index(j)]);
            net[Index(i)] -= q;
            net[Index(j)] += q;
        });
        return;
    }
    // Each node gathers its elements' flows, so that nodes fill in parallel.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, N, 1024), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t v = r.begin(); v != r.end(); ++v) {
            double sum = 0.0;
            for (int32_t a = m.nodeElementStart[v]; a < m.nodeElementStart[v + 1]; ++a) {
                const MidplaneElement& e = m.elements[Index(m.nodeElements[Index(a)])];
                const double rho = MeanDensity(e, density);
                for (const auto& pair : kPairs) {
                    const size_t i = Index(e.nodes[Index(pair[0])]), j = Index(e.nodes[Index(pair[1])]);
                    // Two of an element's three edges touch the node. The link is worked out again
                    // from its other end, which costs double but means that no thread writes to
                    // another's node.
                    if (i != v && j != v)
                        continue;
                    const double c = -rho * e.conductance * e.stiffness[Index(pair[0] * 3 + pair[1])];
                    if (c == 0.0)
                        continue;
                    const double q = c * (p[i] - p[j]);
                    // q runs from i to j, so it is a loss for i and a gain for j.
                    sum += i == v ? -q : q;
                }
            }
            net[v] = sum;
        }
    });
    // Segments come after the parallel part and in sequence, because several can meet in one node.
    for (const FeedSegment& seg : m.segments) {
        const double c = (density[Index(seg.a)] + density[Index(seg.b)]) / 2.0 * seg.conductance;
        const double q = c * (p[Index(seg.a)] - p[Index(seg.b)]);
        net[Index(seg.a)] -= q;
        net[Index(seg.b)] += q;
    }
}

void PackingFlux::Apply(int32_t i, int32_t j, double c)
{
    // Positive when mass goes from i to j: a step of 0.1, c = 2 and pressures 30 and 10 move 4.
    // Taking the same amount from one end and giving it to the other keeps the total unchanged.
    const double moved = timeStep * c * ((*pressures)[Index(i)] - (*pressures)[Index(j)]);
    (*masses)[Index(i)] -= moved;
    (*masses)[Index(j)] += moved;
    // Mass leaving the inlet counts as injected and mass pushed back into it is deducted,
    // whichever end of the link the inlet is.
    if (i == inlet)
        *injectedMass += moved;
    if (j == inlet)
        *injectedMass -= moved;
}

void RunPackingStage(FlowResult& result, FlowModel& m, FillState& s, const HeleShawSetup& setup,
                     const FeedNetwork& network)
{
    const size_t N = Index(m.nodeCount);
    const size_t nl = Index(m.layers);
    const int32_t inlet = m.inlet;
    const double fillTime = result.fillTime;
    const TestMaterial::Tait& tait = setup.tait;

    // Start of the stage.
    result.packed = true;
    // The specific volume of the cold, unloaded material, against which shrinkage is measured at
    // the end. Temperatures are in kelvin here, hence the offset.
    const double vRoom = tait.SpecificVolume(setup.roomTemperature + 273.15, 0.0);
    // A given pack pressure wins over the fraction of the filling peak. A peak of 60 MPa at a
    // fraction of 0.8 gives 48 MPa, or 4.8e7 Pa.
    const double P =
        (setup.packPressure > 0.0 ? setup.packPressure : result.peakPressureMPa * setup.packFraction) * 1e6;
    result.packPressureMPa = static_cast<float>(P / 1e6);

    FlowThermalContext thermal;
    thermal.cylindrical = &m.cylindrical;
    thermal.temperatures = &s.temperatures;
    thermal.layers = m.layers;
    thermal.grid = &m.grid;
    thermal.tait = &tait;
    thermal.volumes = &m.volume;

    // mass is what a node really holds and changes only by flow, apart from the inlet's; massAt is
    // what it would hold at the present temperature and pressure. The gap between them drives the
    // packing. An ejection time of -1 means not yet cold enough.
    std::vector<double> pressure(N), mass(N), massAt(N), slope(N), density(N), previousMax(N), ejection(N, -1.0);
    // Kept from step to step, so each search for the held nodes starts from the last result.
    std::vector<uint8_t> pinned(N, 0);
    for (size_t i = 0; i < N; ++i) {
        pressure[i] = std::max(s.pressure[i], 0.0);
        previousMax[i] = MaxLayerTemperature(s.temperatures, i, nl);
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, N, 1024), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i)
            mass[i] = thermal.NodeMass(static_cast<int32_t>(i), pressure[i]);
    });
    double initialPartMass = 0.0, initialMass = 0.0;
    for (size_t i = 0; i < N; ++i) {
        if (m.partNode[i])
            initialPartMass += mass[i] * PartShare(m, i);
        // The inlet is left out because its mass is reset from its pressure in each step; what
        // passes through it is tracked in injected.
        if (static_cast<int32_t>(i) != inlet)
            initialMass += mass[i];
    }

    std::vector<GateMonitor> monitors;
    {
        std::vector<std::vector<int32_t>> interior(network.edges.size());
        for (size_t i = 0; i < N; ++i)
            if (m.interiorEdge[i] >= 0)
                interior[Index(m.interiorEdge[i])].push_back(static_cast<int32_t>(i));
        for (size_t k = 0; k < network.edges.size() && k < result.feedEdges.size(); ++k) {
            const FeedEdgeType type = network.edges[k].type;
            // Sub-runners and gates that carry melt are watched, provided they have nodes of their
            // own between their ends.
            if (!result.feedEdges[k].inMeltPath || (type != FeedEdgeType::SubRunner && type != FeedEdgeType::Gate) ||
                interior[k].empty())
                continue;
            monitors.push_back({static_cast<int32_t>(k), interior[k], -1.0});
        }
        // Without such an edge, the nodes where the feed enters the parts are watched instead;
        // edge index -1 marks that there is no feed edge to report to.
        if (monitors.empty())
            for (const FlowConnection& c : m.connections)
                monitors.push_back({-1, {m.partOffsets[Index(c.part)] + c.entryNode}, -1.0});
    }

    int32_t remaining = 0;
    for (size_t i = 0; i < N; ++i)
        remaining += m.partNode[i] ? 1 : 0;
    // Divides the progress fraction, so it must not be 0.
    const int32_t initialCount = std::max(remaining, 1);

    double dt = std::max(setup.packTimeStep, 1e-4);
    bool pressureOn = true;
    const bool fixedHold = setup.holdTime > 0.0;
    // With a fixed hold this is its exact length; otherwise it is the longest wait for the gates
    // to freeze.
    const double H = fixedHold ? setup.holdTime : std::max(setup.maxHoldTime, 0.0);
    double elapsed = 0.0, injected = 0.0;
    int32_t steps = 0;
    bool ended = false;  // by the ejection test

    FlowFrameContext& frames = s.frames;
    // The pointer stays good over the whole loop: the later swap exchanges the contents of the two
    // vectors, not the vectors themselves.
    frames.packPressures = &pressure;
    frames.firstPackFrame = static_cast<int32_t>(result.frames.size());
    frames.packFrameBudget = setup.packFrames;

    FlowAssemblyContext sc, ec;
    sc.Init(m.segments, m.grid, m.segmentFluidity, m.layers);
    ec.Init(m.elements, m.grid, m.elementFluidity, m.layers);
    PackingSystem sys;
    sys.inlet = inlet;
    // The whole system's pattern holds for the whole stage, and so does its analysis; its parts
    // without the pinned nodes keep theirs while the set repeats.
    PackingSolver whole, part;
    ProjectedSweeps sweeps;
    std::vector<int32_t> keep, wholeVariable;
    std::vector<double> solution, trial(N), net;
    std::vector<int32_t>& order = s.advanceNodes;

    while (true) {
        // 1.
        const double applied = pressureOn ? P : 0.0;
        // Shortens the step that would run past the end of the hold: at 1.9 s of a 2 s hold, a
        // step of 0.25 becomes 0.1. The floor keeps the divisions by dt from blowing up.
        if (fixedHold && pressureOn && H - 1e-9 < elapsed + dt)
            dt = std::max(H - elapsed, 1e-4);

        // 2, 3. Melt fluxes along the step's start pressures carry the layer temperatures.
        std::vector<FillFlux>& fluxes = s.fluxes;
        fluxes.clear();
        for (size_t k = 0; k < m.segments.size(); ++k) {
            const FeedSegment& seg = m.segments[k];
            double* share = m.segmentShares.data() + k * nl;
            LayerGrid::CumulativeMoments(m.grid, seg.cylindrical, m.segmentFluidity.data() + k * nl, share);
            // The sign decides which end is upstream, so stored flows are positive and a segment
            // without a pressure difference adds nothing.
            const double q = (pressure[Index(seg.a)] - pressure[Index(seg.b)]) * seg.conductance;
            if (q > 0)
                fluxes.push_back({seg.a, seg.b, q, share});
            else if (q < 0)
                fluxes.push_back({seg.b, seg.a, -q, share});
        }
        // Three slots per element, filled in parallel.
        std::vector<FillFlux>& slots = s.elementFluxes;
        slots.resize(3 * m.elements.size());
        const auto elementFluxes = [&](const tbb::blocked_range<size_t>& r) {
            for (size_t k = r.begin(); k != r.end(); ++k) {
                double* share = m.elementShares.data() + k * nl;
                LayerGrid::CumulativeMoments(m.grid, 0, m.elementFluidity.data() + k * nl, share);
                const MidplaneElement& e = m.elements[k];
                for (int pair = 0; pair < 3; ++pair) {
                    // Walks the edges as 0-1, 1-2, 2-0. An element writes to its own three slots
                    // and its own share row, so the ranges need no locking.
                    const int i = pair, j = (pair + 1) % 3;
                    const double c = -e.conductance * e.stiffness[Index(i * 3 + j)];
                    const int32_t ni = e.nodes[Index(i)], nj = e.nodes[Index(j)];
                    const double q = (pressure[Index(ni)] - pressure[Index(nj)]) * c;
                    FillFlux& slot = slots[3 * k + Index(pair)];
                    if (q > 0)
                        slot = {ni, nj, q, share};
                    else if (q < 0)
                        slot = {nj, ni, -q, share};
                    else
                        slot = FillFlux{};
                }
            }
        };
        tbb::parallel_for(tbb::blocked_range<size_t>(0, m.elements.size(), 1024), elementFluxes);
        GatherThermalFluxes(m, s, nullptr, nullptr);

        // 4.
        // In order of falling pressure, equal pressures in node order.
        order.resize(N);
        for (size_t i = 0; i < N; ++i)
            order[i] = static_cast<int32_t>(i);
        LayerGrid::AdvanceNodeTemperatures(m.grid, order, dt, m.volume, m.cylindrical, m.halfThicknessMetres,
                                           m.conductivity, m.heatCapacity, m.wallTemperature, s.inflowIndex,
                                           s.inflowSources, s.inflowRates, s.inflowShareRows, s.outflow, nullptr,
                                           &s.source, s.temperatures, &s.columnGeometry, &pressure);

        // 5.
        for (size_t k = 0; k < m.segments.size(); ++k) {
            FeedSegment& seg = m.segments[k];
            const int32_t ends[2] = {seg.a, seg.b};
            const double* T = AverageLayerTemperatures(s, m, ends, 2);
            // Pressure drop per length at the step's start; the new pressures are not known until
            // the solve, which needs these conductances.
            const double G = std::fabs(pressure[Index(seg.a)] - pressure[Index(seg.b)]) / seg.length;
            RelaxLayerFluidity(m.fluidityTable, m.grid, m.segmentFluidity.data() + k * nl, T, seg.cylindrical,
                               seg.size, G);
            seg.conductance = sc.SegmentConductance(static_cast<int32_t>(k));
        }
        const auto relaxElements = [&](const tbb::blocked_range<size_t>& r) {
            // Each range has its own temperature buffer, as one shared buffer would be overwritten
            // by other threads.
            std::vector<double> T(nl);
            for (size_t k = r.begin(); k != r.end(); ++k) {
                MidplaneElement& e = m.elements[k];
                AverageLayerTemperaturesInto(s, m, e.nodes.data(), 3, T.data());
                RelaxLayerFluidity(m.fluidityTable, m.grid, m.elementFluidity.data() + k * nl, T.data(), 0,
                                   e.thickness / 2.0, ElementGradient(e.nodes, m.elementGradients[k], pressure));
                e.conductance = ec.ElementConductance(static_cast<int32_t>(k));
            }
        };
        tbb::parallel_for(tbb::blocked_range<size_t>(0, m.elements.size(), 256), relaxElements);

        // 6.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, N, 1024), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i != r.end(); ++i) {
                // Taken after the heat step, so cooling has already raised what a node can hold at
                // its old pressure, and the slope belongs to the new temperatures.
                massAt[i] = thermal.NodeMass(static_cast<int32_t>(i), pressure[i], &slope[i]);
                density[i] = m.volume[i] > 0.0 ? massAt[i] / m.volume[i] : 0.0;
            }
        });

        // 7. Active set: nodes whose solved pressure would be negative sit at 0 until mass reaches them.
        // The whole system has every node but the inlet free; each pass solves it without the pinned
        // nodes. The search starts from the last step's final set, which mostly holds: the solution
        // it ends on does not depend on the start (the system is positive definite), only the passes.
        bool failed = false;
        sys.appliedPressure = applied;
        sys.variable.assign(N, -1);
        int32_t wholeUnknowns = 0;
        // Held nodes are numbered as well, so this numbering depends on the inlet alone and the
        // matrix pattern can last from step to step.
        for (size_t i = 0; i < N; ++i)
            if (static_cast<int32_t>(i) != inlet)
                sys.variable[i] = wholeUnknowns++;
        sys.rows.clear();
        sys.cols.clear();
        sys.values.clear();
        sys.rhs.assign(Index(wholeUnknowns), 0.0);
        for (size_t i = 0; i < N; ++i) {
            const int32_t v = sys.variable[i];
            if (v < 0)
                continue;
            sys.rows.push_back(v);
            sys.cols.push_back(v);
            // Balance per unit of time: massAt + slope * (p - old p) - mass equals the inflow.
            // With slope 2, dt 0.5, old pressure 10, massAt 101 and mass 100, the diagonal is 4
            // and the right side 40 - 2 = 38. Without inflow that gives 9.5, the pressure at which
            // the node holds exactly 100.
            sys.values.push_back(slope[i] / dt);
            sys.rhs[Index(v)] += slope[i] / dt * pressure[i] - (massAt[i] - mass[i]) / dt;
        }
        // Needs the numbering and the sized right side from above, because links to the inlet add
        // its pressure there.
        sys.Assemble(m, density);
        whole.Build(sys, wholeUnknowns);
        // The passes renumber sys.variable, while the matrix and right side stay in this
        // numbering; the copy links the two.
        wholeVariable = sys.variable;
        bool settled = false;
        int guesses = 0;
        for (int pass = 0; pass < kMaxActiveSetPasses; ++pass) {
            // With the inlet at node 0 and node 2 of nodes 1 to 3 held, the pass numbers are 0,
            // -1, 1 against the whole's 0, 1, 2, so keep becomes {0, -1, 1}.
            sys.variable.assign(N, -1);
            int32_t unknowns = 0;
            for (size_t i = 0; i < N; ++i)
                if (static_cast<int32_t>(i) != inlet && !pinned[i])
                    sys.variable[i] = unknowns++;
            bool solved = false;
            if (unknowns == wholeUnknowns) {
                solved = whole.Solve(sys, unknowns, solution);
            } else {
                // The pinned nodes sit at 0: the whole system without their rows and columns.
                keep.assign(sys.rhs.size(), -1);
                for (size_t i = 0; i < N; ++i)
                    if (wholeVariable[i] >= 0)
                        keep[Index(wholeVariable[i])] = sys.variable[i];
                solved = part.SolvePart(whole, keep, unknowns, sys.rhs, solution);
            }
            if (!solved) {
                failed = true;
                break;
            }
            ++result.packSolves;
            bool changed = false;
            for (size_t i = 0; i < N; ++i) {
                const int32_t v = sys.variable[i];
                if (v < 0) {
                    // The inlet and the held nodes were not solved for and take their fixed
                    // pressure.
                    trial[i] = sys.PinnedPressure(static_cast<int32_t>(i));
                    continue;
                }
                trial[i] = solution[Index(v)];
                // A negative pressure would mean the node pulls on its neighbours, so it is held
                // at 0 from the next pass on.
                if (trial[i] < 0.0) {
                    pinned[i] = 1;
                    changed = true;
                }
            }
            // With no node held at 0 there is none to release.
            const bool anyPinned = unknowns < wholeUnknowns;
            if (anyPinned)
                PackingSystem::NetFlow(m, density, trial, net);
            bool released = false;
            // Only nodes already held during this solve can be released, so one pinned a moment
            // ago stays. A node is freed once its mass would exceed what it holds at 0: with slope
            // 2, pressure 10 and massAt 100 that is 80, so 79 plus an inflow of 3 frees it. The
            // tiny margin stops rounding from switching nodes back and forth.
            for (size_t i = 0; i < N && anyPinned; ++i)
                if (pinned[i] && sys.variable[i] < 0 &&
                    dt * net[i] + mass[i] > (massAt[i] - slope[i] * pressure[i]) * 1.000000001) {
                    pinned[i] = 0;
                    released = true;
                }
            changed = changed || released;
            // Released nodes come back about a ring a pass; sweeps from this pass's pressures guess
            // the set further on. The passes still decide: the set they settle on is the same.
            if (released && guesses < kActiveSetGuesses) {
                ++guesses;
                sweeps.x.assign(Index(wholeUnknowns), 0.0);
                // The sweeps start from this pass's pressures, cut at 0 so that they begin within
                // their own bound.
                for (size_t i = 0; i < N; ++i)
                    if (wholeVariable[i] >= 0)
                        sweeps.x[Index(wholeVariable[i])] = std::max(trial[i], 0.0);
                sweeps.Sweep(whole, sys.rhs, kGuessSweeps);
                // The guess replaces the held set outright. That cannot end the search, because
                // changed is already set by the release and another solve must confirm it.
                for (size_t i = 0; i < N; ++i)
                    if (wholeVariable[i] >= 0)
                        pinned[i] = sweeps.x[Index(wholeVariable[i])] > 0.0 ? 0 : 1;
            }
            if (!changed) {
                // Nothing was pinned or released, so the pressures fit the set they were solved
                // with.
                settled = true;
                break;
            }
        }
        // A step that ran out of passes is still taken with its last pressures; it is only
        // counted.
        if (!settled && !failed)
            ++result.packUnsettledSteps;
        if (failed) {
            result.packMessage = "Packing solve failed (matrix not factorable).";
            break;
        }

        // 8.
        for (double& p : trial)
            p = std::max(p, 0.0);
        // Uses the densities and conductances of the solve, with the pressures it gave, so the
        // mass moved matches the balance. It reads trial, so the swap has to wait until the fluxes
        // are applied.
        PackingFlux flux{&trial, dt, &mass, inlet, &injected};
        ForEachConductance(m, density, [&](int32_t i, int32_t j, double c) { flux.Apply(i, j, c); });
        pressure.swap(trial);
        // The inlet acts as a supply at set pressure: its mass follows from that pressure,
        // replacing what the fluxes left there.
        mass[Index(inlet)] = thermal.NodeMass(inlet, pressure[Index(inlet)]);

        // 9.
        ++steps;
        elapsed += dt;
        // Reported times count from the start of filling, while elapsed counts from the start of
        // packing.
        const double tau = elapsed + fillTime;

        // 10.
        bool allFrozen = !monitors.empty();
        for (GateMonitor& g : monitors) {
            if (g.freezeTime < 0.0)
                for (int32_t node : g.nodes)
                    if (LayerGrid::FrozenFraction(m.grid, s.temperatures.data() + Index(node) * nl, m.wallTemperature,
                                                  m.noFlowTemperature) >= 0.999) {
                        g.freezeTime = tau;
                        break;
                    }
            allFrozen = allFrozen && g.freezeTime >= 0.0;
        }

        // 11.
        double highest = 0.0, load = 0.0;
        const double Tej = setup.ejectionTemperature + 273.15;
        for (size_t i = 0; i < N; ++i) {
            if (!m.partNode[i])
                continue;
            highest = std::max(highest, pressure[i]);
            // Pascal times area, scaled by 1e-6, gives newtons, and 9806.65 N make a tonne: 100
            // MPa on 980.665 mm² is 98066.5 N, or 10 tonnes. The stage keeps the highest value
            // reached.
            load += pressure[i] * m.projectedArea[i] * 1e-6;
            if (ejection[i] >= 0.0)
                continue;
            // The hottest layer decides, so the node counts as cold only when its whole thickness
            // is.
            const double Tmax = MaxLayerTemperature(s.temperatures, i, nl);
            if (Tmax <= Tej) {
                const double Tprev = previousMax[i];
                // Places the crossing within the step by straight interpolation: from 380 K to 370
                // K with a limit of 373 K, f is 0.7. If the node did not cool in this step, the
                // step's end is taken.
                const double f = Tmax < Tprev ? std::clamp((Tprev - Tej) / (Tprev - Tmax), 0.0, 1.0) : 1.0;
                ejection[i] = tau - dt + f * dt;
                --remaining;
            }
            previousMax[i] = Tmax;
        }

        // The mould must stay shut under the cavity's pressure while it is packed, far above the
        // pressure the melt needs to fill it.
        result.clampForceTonnes = std::max(result.clampForceTonnes, static_cast<float>(load / 9806.65));

        // 12.
        result.packSeriesTime.push_back(static_cast<float>(tau));
        result.packSeriesPressureMPa.push_back(static_cast<float>(applied / 1e6));
        result.packSeriesMaxPressureMPa.push_back(static_cast<float>(highest / 1e6));
        // The general series runs on from filling with a full cavity; its three lists are extended
        // together so that they stay equally long.
        result.seriesTime.push_back(static_cast<float>(tau));
        result.seriesPressureMPa.push_back(static_cast<float>(applied / 1e6));
        result.seriesFillFraction.push_back(1.0f);
        if (setup.fillFrames > 0)
            CapturePackFrame(frames, tau, applied,
                             static_cast<int32_t>(pressureOn ? FlowFramePhase::Packing : FlowFramePhase::Cooling));

        // 13, 14.
        double next = std::min(dt * 1.25, setup.maxPackTimeStep);
        if (pressureOn) {
            // A fixed hold ignores the gates. Otherwise the pressure goes off when the last one
            // has frozen or the longest hold is reached.
            const bool hold = fixedHold ? elapsed < H - 1e-9 : (!allFrozen && elapsed < H - 1e-9);
            if (!hold) {
                pressureOn = false;
                result.holdTime = static_cast<float>(elapsed);
                // Dropping the pressure is a sudden change, so the step goes back to its starting
                // size.
                next = std::max(setup.packTimeStep, 1e-4);
            }
        }
        dt = next;

        // 15.
        if (!pressureOn && remaining == 0) {
            // Cold parts alone do not end the stage; the pressure has to be off as well.
            result.ejectable = true;
            result.packSteps = steps;
            result.endTime = static_cast<float>(elapsed + fillTime);
            ended = true;
            break;
        }
        // 16.
        if (elapsed >= setup.maxPackTime)
            break;
        // 17.
        if (setup.progress && steps % 3 == 0) {
            // The first five seconds account for up to 15 percent and the fraction of cold nodes
            // for the other 85. The cap leaves 1 for the real end.
            const double p = std::min(0.999, std::min(1.0, elapsed / 5.0) * 0.15 +
                                                 (1.0 - static_cast<double>(remaining) / initialCount) * 0.85);
            const double share = s.progressShare;
            // Progress goes on from the share already used: with a share of 0.4, p = 0.5 is
            // reported as 0.7. A false return stops the loop, and the results are still gathered
            // below.
            if (!setup.progress((1.0 - share) * p + share)) {
                result.cancelled = true;
                result.packMessage = "Cancelled while packing.";
                break;
            }
        }
    }

    // End of the stage.
    if (!ended) {
        // Covers the exits by time limit, failed solve or cancelling; if the pressure was still
        // on, the hold lasted until now.
        result.packSteps = steps;
        result.endTime = static_cast<float>(elapsed + fillTime);
        if (pressureOn)
            result.holdTime = static_cast<float>(elapsed);
    }
    bool allFrozen = !monitors.empty();
    double latest = -1.0;
    for (const GateMonitor& g : monitors) {
        allFrozen = allFrozen && g.freezeTime >= 0.0;
        // The feed is shut only when the last monitor has frozen, so the latest time counts, and
        // -1 is reported if one stayed open.
        latest = std::max(latest, g.freezeTime);
        if (g.edgeIndex >= 0)
            result.feedEdges[Index(g.edgeIndex)].freezeTime = static_cast<float>(g.freezeTime);
    }
    result.gatesFrozen = allFrozen;
    result.gateFreezeTime = allFrozen ? static_cast<float>(latest) : -1.0f;

    double residual = 0.0, total = 0.0, partTotal = 0.0;
    for (size_t i = 0; i < N; ++i) {
        if (m.partNode[i])
            partTotal += mass[i] * PartShare(m, i);
        if (static_cast<int32_t>(i) == inlet)
            continue;
        total += mass[i];
        // Nodes at 0 pressure are left out: they may hold less than the density law asks for,
        // which is a real shortage and not an error of the linearised solve.
        if (pressure[i] > 0.0) {
            const double at = thermal.NodeMass(static_cast<int32_t>(i), pressure[i]);
            if (at > 0.0)
                residual = std::max(residual, std::fabs(at - mass[i]) / at);
        }
    }
    result.packResidualPercent = static_cast<float>(100.0 * residual);
    result.packMassBalancePercent =
        initialMass > 0.0 ? static_cast<float>((total - initialMass - injected) * 100.0 / initialMass) : 0.0f;
    result.partMass = static_cast<float>(partTotal * 1e-6);
    result.packedMass = static_cast<float>((partTotal - initialPartMass) * 1e-6);

    bool everyPart = true;
    float latestPart = -1.0f;
    for (size_t p = 0; p < result.parts.size(); ++p) {
        const int32_t offset = m.partOffsets[p];
        // A part with a negative offset is skipped and does not hold back the overall ejection
        // time.
        if (offset < 0)
            continue;
        FlowPartResult& part = result.parts[p];
        const size_t n = Index(m.partNodeCounts[p]);
        part.shrinkagePercents.assign(n, 0.0f);
        part.ejectionTimes.assign(n, -1.0f);
        double weighted = 0.0, volume = 0.0, partMass = 0.0, latestNode = -1.0;
        bool all = true;
        for (size_t i = 0; i < n; ++i) {
            const size_t node = Index(offset) + i;
            const float shrink =
                m.volume[node] > 0.0 ? static_cast<float>((1.0 - mass[node] * vRoom / m.volume[node]) * 100.0) : 0.0f;
            part.shrinkagePercents[i] = shrink;
            part.ejectionTimes[i] = static_cast<float>(ejection[node]);
            part.minShrinkagePercent = i == 0 ? shrink : std::min(part.minShrinkagePercent, shrink);
            part.maxShrinkagePercent = i == 0 ? shrink : std::max(part.maxShrinkagePercent, shrink);
            // Weighted by volume, so that the mean does not depend on how finely a region is
            // meshed.
            weighted += shrink * m.volume[node];
            volume += m.volume[node];
            partMass += mass[node] * PartShare(m, node);
            all = all && ejection[node] >= 0.0;
            latestNode = std::max(latestNode, ejection[node]);
        }
        part.meanShrinkagePercent = volume > 0.0 ? static_cast<float>(weighted / volume) : 0.0f;
        // The part is as late as its last node, and -1 if one never got cold enough; the overall
        // time below follows the same rule over the parts.
        part.partEjectionTime = all ? static_cast<float>(latestNode) : -1.0f;
        part.mass = static_cast<float>(partMass * 1e-6);
        everyPart = everyPart && all;
        latestPart = std::max(latestPart, part.partEjectionTime);
    }
    result.ejectionTime = everyPart ? latestPart : -1.0f;

    // A message left by a failed solve or by cancelling must not be replaced with the summary.
    if (result.packMessage.empty()) {
        char text[256];
        std::snprintf(text, sizeof text, "Packed at %.1f MPa for %.2f s; %s.", result.packPressureMPa, result.holdTime,
                      result.ejectable ? "every part reached the ejection temperature"
                                       : "stopped before every part could be ejected");
        result.packMessage = text;
    }
}
