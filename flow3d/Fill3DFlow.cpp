#include "flow3d/Fill3DFlow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace Flow3D {
namespace {

const double* Gradient(const Fill3DState& state, size_t tet, int i) { return &state.tetGradient[12 * tet + 3 * i]; }

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool BeamInSolve(const Fill3DState& state, const FeedBeam& beam) {
    const int32_t n = state.feedNodeCount;
    return beam.nodeA >= 0 && beam.nodeA < n && beam.nodeB >= 0 && beam.nodeB < n && state.feedConnected[beam.nodeA] &&
           state.feedConnected[beam.nodeB];
}

// Position of `column` in `row` of the pattern; the pattern holds every entry assembled.
size_t Entry(const CsrMatrix& m, int64_t row, int64_t column) {
    const auto begin = m.columns.begin() + m.rowStart[static_cast<size_t>(row)];
    const auto end = m.columns.begin() + m.rowStart[static_cast<size_t>(row) + 1];
    return static_cast<size_t>(std::lower_bound(begin, end, column) - m.columns.begin());
}

// Offset of `column` inside `row`, for rows that share one layout (the three velocity components).
int64_t Offset(const CsrMatrix& m, int64_t row, int64_t column) {
    return static_cast<int64_t>(Entry(m, row, column)) - m.rowStart[static_cast<size_t>(row)];
}

}  // namespace

void NumberFlowUnknowns(const Fill3DState& state, const std::vector<uint8_t>& hasVelocity,
                        const std::vector<uint8_t>& hasPressure, int32_t skipFeed, FlowNumbering& numbering) {
    const size_t nodes = state.NodeCount();
    numbering.velocity.assign(nodes, -1);
    numbering.pressure.assign(nodes, -1);
    numbering.feed.assign(static_cast<size_t>(state.feedNodeCount), -1);
    int64_t v = 0;
    for (size_t i = 0; i < nodes; ++i)
        if (hasVelocity[i]) numbering.velocity[i] = v++;
    numbering.velocityCount = v;
    int64_t p = 3 * v;
    for (size_t i = 0; i < nodes; ++i)
        if (hasPressure[i]) numbering.pressure[i] = p++;
    numbering.pressureCount = p - 3 * v;
    int64_t f = p;
    for (int32_t i = 0; i < state.feedNodeCount; ++i)
        if (state.feedConnected[static_cast<size_t>(i)] && i != skipFeed) numbering.feed[static_cast<size_t>(i)] = f++;
    numbering.feedCount = f - p;
}

void BuildFlowPattern(const Fill3DState& state, FlowWork& work) {
    const FlowNumbering& num = work.numbering;
    const NodeAdjacency& adj = state.adjacency;
    const size_t nodes = state.NodeCount();
    work.rows = StokesOwnRows(num.Size(), num.FirstPressure());
    const auto own = [&](int64_t row) { return work.rows.Owns(row); };
    work.ownNode.assign(nodes, 0);
    for (size_t a = 0; a < nodes; ++a)
        work.ownNode[a] = (num.velocity[a] >= 0 && own(3 * num.velocity[a])) || (num.pressure[a] >= 0 && own(num.pressure[a]));

    // Node pairs that share an active tet, around the nodes of this rank's rows.
    work.coupled.assign(adj.index.size(), 0);
    for (size_t t = 0; t < state.TetCount(); ++t) {
        if (!state.tetActive[t]) continue;
        for (int i = 0; i < 4; ++i) {
            const int32_t a = state.TetNode(t, i);
            if (!work.ownNode[static_cast<size_t>(a)]) continue;
            const auto begin = adj.index.begin() + adj.offset[static_cast<size_t>(a)];
            const auto end = adj.index.begin() + adj.offset[static_cast<size_t>(a) + 1];
            for (int j = 0; j < 4; ++j) {
                if (j == i) continue;
                const auto it = std::lower_bound(begin, end, state.TetNode(t, j));
                if (it != end && *it == state.TetNode(t, j)) work.coupled[static_cast<size_t>(it - adj.index.begin())] = 1;
            }
        }
    }

    // Inlet-face couplings between velocity nodes and feed unknowns, as (node, feed unknown).
    std::vector<std::pair<int64_t, int64_t>> faceFeed;
    for (const InletFace& face : state.inletFaces) {
        const int32_t m = state.regionFeedNode[static_cast<size_t>(face.region)];
        if (m < 0 || num.feed[static_cast<size_t>(m)] < 0) continue;
        for (int32_t v : face.nodes)
            if (num.velocity[static_cast<size_t>(v)] >= 0) faceFeed.emplace_back(v, num.feed[static_cast<size_t>(m)]);
    }
    std::sort(faceFeed.begin(), faceFeed.end());
    faceFeed.erase(std::unique(faceFeed.begin(), faceFeed.end()), faceFeed.end());
    std::vector<std::pair<int64_t, int64_t>> feedFace;  // (feed unknown, node)
    feedFace.reserve(faceFeed.size());
    for (const auto& [v, f] : faceFeed) feedFace.emplace_back(f, v);
    std::sort(feedFace.begin(), feedFace.end());
    // Beam couplings between feed unknowns, as (row, column), diagonals included.
    std::vector<std::pair<int64_t, int64_t>> beamPairs;
    for (int32_t f = 0; f < state.feedNodeCount; ++f)
        if (num.feed[static_cast<size_t>(f)] >= 0) beamPairs.emplace_back(num.feed[static_cast<size_t>(f)], num.feed[static_cast<size_t>(f)]);
    for (const FeedBeam& beam : state.setup->feedBeams) {
        if (!BeamInSolve(state, beam)) continue;
        const int64_t a = num.feed[static_cast<size_t>(beam.nodeA)], b = num.feed[static_cast<size_t>(beam.nodeB)];
        if (a >= 0 && b >= 0) {
            beamPairs.emplace_back(a, b);
            beamPairs.emplace_back(b, a);
        }
    }
    std::sort(beamPairs.begin(), beamPairs.end());
    beamPairs.erase(std::unique(beamPairs.begin(), beamPairs.end()), beamPairs.end());

    const int64_t size = num.Size();
    CsrMatrix& m = work.matrix;
    m.size = size;
    m.rowStart.assign(static_cast<size_t>(size) + 1, 0);
    m.columns.clear();
    m.values.clear();

    std::vector<int32_t> around;  // the node and its coupled neighbours, ascending
    auto gather = [&](size_t a) {
        around.clear();
        bool placed = false;
        for (int64_t e = adj.offset[a]; e < adj.offset[a + 1]; ++e) {
            if (!work.coupled[static_cast<size_t>(e)]) continue;
            const int32_t b = adj.index[static_cast<size_t>(e)];
            if (!placed && b > static_cast<int32_t>(a)) {
                around.push_back(static_cast<int32_t>(a));
                placed = true;
            }
            around.push_back(b);
        }
        if (!placed) around.push_back(static_cast<int32_t>(a));
    };
    auto endRow = [&](int64_t row) { m.rowStart[static_cast<size_t>(row) + 1] = static_cast<int64_t>(m.columns.size()); };

    // Rows in unknown order: velocity rows of a node, then the pressure rows, then the feed rows.
    std::vector<int32_t> pressureNode(static_cast<size_t>(num.pressureCount));
    size_t faceCursor = 0;
    for (size_t a = 0; a < nodes; ++a) {
        if (num.pressure[a] >= 0) pressureNode[static_cast<size_t>(num.pressure[a] - num.FirstPressure())] = static_cast<int32_t>(a);
        const int64_t va = num.velocity[a];
        if (va < 0) continue;
        if (!own(3 * va)) {
            for (int k = 0; k < 3; ++k) endRow(3 * va + k);
            continue;
        }
        gather(a);
        while (faceCursor < faceFeed.size() && faceFeed[faceCursor].first < static_cast<int64_t>(a)) ++faceCursor;
        for (int k = 0; k < 3; ++k) {
            for (int32_t b : around)
                if (num.velocity[static_cast<size_t>(b)] >= 0) m.columns.push_back(3 * num.velocity[static_cast<size_t>(b)] + k);
            for (int32_t b : around)
                if (num.pressure[static_cast<size_t>(b)] >= 0) m.columns.push_back(num.pressure[static_cast<size_t>(b)]);
            for (size_t c = faceCursor; c < faceFeed.size() && faceFeed[c].first == static_cast<int64_t>(a); ++c)
                m.columns.push_back(faceFeed[c].second);
            endRow(3 * va + k);
        }
    }
    for (int64_t p = 0; p < num.pressureCount; ++p) {
        if (!own(num.FirstPressure() + p)) {
            endRow(num.FirstPressure() + p);
            continue;
        }
        gather(static_cast<size_t>(pressureNode[static_cast<size_t>(p)]));
        for (int32_t b : around) {
            const int64_t vb = num.velocity[static_cast<size_t>(b)];
            if (vb >= 0) m.columns.insert(m.columns.end(), {3 * vb, 3 * vb + 1, 3 * vb + 2});
        }
        for (int32_t b : around)
            if (num.pressure[static_cast<size_t>(b)] >= 0) m.columns.push_back(num.pressure[static_cast<size_t>(b)]);
        endRow(num.FirstPressure() + p);
    }
    size_t faceRow = 0, beamRow = 0;
    for (int64_t f = num.FirstPressure() + num.pressureCount; f < size; ++f) {
        for (; faceRow < feedFace.size() && feedFace[faceRow].first == f; ++faceRow) {
            const int64_t v = num.velocity[static_cast<size_t>(feedFace[faceRow].second)];
            if (own(f)) m.columns.insert(m.columns.end(), {3 * v, 3 * v + 1, 3 * v + 2});
        }
        for (; beamRow < beamPairs.size() && beamPairs[beamRow].first == f; ++beamRow)
            if (own(f)) m.columns.push_back(beamPairs[beamRow].second);
        endRow(f);
    }
    m.values.assign(m.columns.size(), 0.0);
    work.rhs.assign(static_cast<size_t>(size), 0.0);
    work.patternNumbering = num;
    work.patternValid = true;
    // Offsets inside a row are kept in 16 bits.
    int64_t longest = 0;
    for (int64_t row = 0; row < size; ++row)
        longest = std::max(longest, m.rowStart[static_cast<size_t>(row) + 1] - m.rowStart[static_cast<size_t>(row)]);
    work.tetSlotsFit = longest <= std::numeric_limits<int16_t>::max();
    work.tetSlotsReady = false;
}

bool PatternFitsNumbering(const FlowWork& work) {
    const FlowNumbering& a = work.patternNumbering;
    const FlowNumbering& b = work.numbering;
    // The solving ranks may have changed with the machine's load, and this rank's rows with them.
    const StokesRows rows = StokesOwnRows(b.Size(), b.FirstPressure());
    const bool sameRows = rows.velocityBegin == work.rows.velocityBegin && rows.velocityEnd == work.rows.velocityEnd &&
                          rows.pressureBegin == work.rows.pressureBegin && rows.pressureEnd == work.rows.pressureEnd;
    return work.patternValid && sameRows && a.velocity == b.velocity && a.pressure == b.pressure && a.feed == b.feed;
}

void AssembleFlowSystem(const Fill3DState& state, FlowWork& work, const FlowDrive& drive) {
    const FlowNumbering& num = work.numbering;
    CsrMatrix& m = work.matrix;
    std::fill(m.values.begin(), m.values.end(), 0.0);
    work.rhs.assign(static_cast<size_t>(num.Size()), 0.0);
    const double c = work.scale;
    const auto own = [&](int64_t row) { return work.rows.Owns(row); };

    // Where each tet's entries sit in the rows is looked up once per pattern and replayed by
    // every later assembly on it (the Picard passes of a fill step, every packing step).
    std::vector<int16_t>& slots = work.tetSlots;
    const bool replay = work.tetSlotsReady;
    const bool record = !replay && work.tetSlotsFit;
    if (record) slots.clear();
    int16_t scratch[64];
    size_t cursor = 0;
    const auto rowOf = [&](int64_t row) { return m.rowStart[static_cast<size_t>(row)]; };
    for (size_t t = 0; t < state.TetCount(); ++t) {
        if (!state.tetActive[t]) continue;
        bool mine = false;
        for (int i = 0; i < 4; ++i) mine = mine || work.ownNode[static_cast<size_t>(state.TetNode(t, i))];
        if (!mine) continue;
        const double volume = state.tetVolume[t];
        const double mu = state.tetViscosity[t];
        const double tau = state.tau[t];
        int64_t vel[4], pre[4];
        bool ownVel[4], ownPre[4];
        for (int i = 0; i < 4; ++i) {
            const size_t node = static_cast<size_t>(state.TetNode(t, i));
            vel[i] = num.velocity[node];
            pre[i] = num.pressure[node];
            ownVel[i] = vel[i] >= 0 && own(3 * vel[i]);
            ownPre[i] = pre[i] >= 0 && own(pre[i]);
        }
        int16_t* slot = scratch;
        if (replay) {
            slot = &slots[cursor];
            cursor += 64;
        } else if (record) {
            slots.resize(cursor + 64);
            slot = &slots[cursor];
            cursor += 64;
        }
        for (int i = 0; i < 4; ++i) {
            const double* gi = Gradient(state, t, i);
            for (int j = 0; j < 4; ++j) {
                const double* gj = Gradient(state, t, j);
                const double s = Dot(gi, gj);
                int16_t* q = slot + 4 * (4 * i + j);
                if (vel[i] >= 0 && ownVel[j]) {
                    if (!replay) q[0] = static_cast<int16_t>(Offset(m, 3 * vel[j], 3 * vel[i]));
                    for (int k = 0; k < 3; ++k) m.values[static_cast<size_t>(rowOf(3 * vel[j] + k) + q[0])] += mu * volume * s;
                }
                if (pre[i] >= 0 && ownPre[j]) {
                    if (!replay) q[1] = static_cast<int16_t>(Offset(m, pre[j], pre[i]));
                    m.values[static_cast<size_t>(rowOf(pre[j]) + q[1])] += -tau * c * c * volume * s;
                }
                if (pre[i] >= 0 && vel[j] >= 0 && (ownPre[i] || ownVel[j])) {
                    if (!replay) {
                        q[2] = ownPre[i] ? static_cast<int16_t>(Offset(m, pre[i], 3 * vel[j])) : 0;
                        q[3] = ownVel[j] ? static_cast<int16_t>(Offset(m, 3 * vel[j], pre[i])) : 0;
                    }
                    for (int k = 0; k < 3; ++k) {
                        const double b = -(volume / 4.0) * gj[k] * c;
                        if (ownPre[i]) m.values[static_cast<size_t>(rowOf(pre[i]) + q[2] + k)] += b;
                        if (ownVel[j]) m.values[static_cast<size_t>(rowOf(3 * vel[j] + k) + q[3])] += b;
                    }
                }
            }
        }
    }
    if (record) work.tetSlotsReady = true;

    for (const InletFace& face : state.inletFaces) {
        const int32_t feedNode = state.regionFeedNode[static_cast<size_t>(face.region)];
        if (feedNode < 0) continue;
        const int64_t f = num.feed[static_cast<size_t>(feedNode)];
        for (int32_t node : face.nodes) {
            const int64_t v = num.velocity[static_cast<size_t>(node)];
            if (v < 0) continue;
            for (int k = 0; k < 3; ++k) {
                const double b = (face.area / 3.0) * face.normal[static_cast<size_t>(k)] * c;
                if (f >= 0) {
                    if (own(3 * v + k)) m.values[Entry(m, 3 * v + k, f)] += b;
                    if (own(f)) m.values[Entry(m, f, 3 * v + k)] += b;
                } else {
                    work.rhs[static_cast<size_t>(3 * v + k)] -= drive.machinePressure / c * b;
                }
            }
        }
    }

    const std::vector<FeedBeam>& beams = state.setup->feedBeams;
    work.beamViscosity.assign(beams.size(), 0.0);
    for (size_t b = 0; b < beams.size(); ++b) {
        const FeedBeam& beam = beams[b];
        if (!BeamInSolve(state, beam)) continue;
        const double mu = MeltViscosityAtShear(state, beam.section.WallShearRate(std::fabs(state.beamFlow[b])));
        work.beamViscosity[b] = mu;
        const double factor = drive.beamFactor && b < drive.beamFactor->size() ? (*drive.beamFactor)[b] : 1.0;
        const double g = factor * beam.section.flowFactor / (mu * std::max(beam.length, 0.001)) * c * c;
        const int64_t ends[2] = {num.feed[static_cast<size_t>(beam.nodeA)], num.feed[static_cast<size_t>(beam.nodeB)]};
        for (int e = 0; e < 2; ++e) {
            const int64_t self = ends[e], other = ends[1 - e];
            if (self < 0 || !own(self)) continue;
            m.values[Entry(m, self, self)] -= g;
            if (other >= 0)
                m.values[Entry(m, self, other)] += g;
            else
                work.rhs[static_cast<size_t>(self)] -= drive.machinePressure / c * g;
        }
    }

    const int32_t machine = state.setup->machineInlet;
    if (drive.rateSource && machine >= 0 && machine < state.feedNodeCount && num.feed[static_cast<size_t>(machine)] >= 0)
        work.rhs[static_cast<size_t>(num.feed[static_cast<size_t>(machine)])] -= state.setup->injectionRate * c;

    if (drive.pressureDiagonal && drive.pressureRhs) {
        for (size_t node = 0; node < state.NodeCount(); ++node) {
            const int64_t p = num.pressure[node];
            if (p < 0 || !own(p)) continue;
            m.values[Entry(m, p, p)] += (*drive.pressureDiagonal)[node] * c * c;
            work.rhs[static_cast<size_t>(p)] += (*drive.pressureRhs)[node] * c;
        }
    }
}

void HoldPressuresAtZero(const Fill3DState& state, FlowWork& work, const std::vector<uint8_t>& held) {
    const FlowNumbering& num = work.numbering;
    const NodeAdjacency& adj = state.adjacency;
    CsrMatrix& m = work.matrix;
    const auto own = [&](int64_t row) { return work.rows.Owns(row); };
    const auto clear = [&](int64_t row, int64_t column) {
        if (row < 0 || !own(row)) return;
        const size_t e = Entry(m, row, column);
        if (e < static_cast<size_t>(m.rowStart[static_cast<size_t>(row) + 1]) && m.columns[e] == column) m.values[e] = 0.0;
    };
    for (size_t a = 0; a < state.NodeCount(); ++a) {
        const int64_t p = num.pressure[a];
        if (!held[a] || p < 0) continue;
        if (own(p)) {
            for (int64_t e = m.rowStart[static_cast<size_t>(p)]; e < m.rowStart[static_cast<size_t>(p) + 1]; ++e)
                if (m.columns[static_cast<size_t>(e)] != p) m.values[static_cast<size_t>(e)] = 0.0;
            work.rhs[static_cast<size_t>(p)] = 0.0;
        }
        // The column: the rows of the node itself and of its neighbours.
        for (int64_t s = adj.offset[a] - 1; s < adj.offset[a + 1]; ++s) {
            const size_t b = s < adj.offset[a] ? a : static_cast<size_t>(adj.index[static_cast<size_t>(s)]);
            if (num.velocity[b] >= 0)
                for (int k = 0; k < 3; ++k) clear(3 * num.velocity[b] + k, p);
            if (b != a) clear(num.pressure[b], p);
        }
    }
}

StokesSolveStatus SolveFlowSystem(Fill3DState& state, FlowWork& work, const FlowDrive& drive) {
    const FlowNumbering& num = work.numbering;
    const double c = work.scale;
    const size_t nodes = state.NodeCount();
    std::vector<double>& x = work.solution;
    x.assign(static_cast<size_t>(num.Size()), 0.0);
    for (size_t i = 0; i < nodes; ++i) {
        if (num.velocity[i] >= 0)
            for (int k = 0; k < 3; ++k) x[static_cast<size_t>(3 * num.velocity[i] + k)] = state.velocity[3 * i + static_cast<size_t>(k)];
        if (num.pressure[i] >= 0) x[static_cast<size_t>(num.pressure[i])] = state.pressure[i] / c;
    }
    for (size_t f = 0; f < num.feed.size(); ++f)
        if (num.feed[f] >= 0) x[static_cast<size_t>(num.feed[f])] = state.feedNodePressure[f] / c;

    const StokesSolveStatus status =
        work.solver.Solve(work.matrix, work.rhs, num.FirstPressure(), state.setup->tolerance, state.setup->maxIterations, x);
    work.lastSolve = status;
    PhaseSeconds& phase = work.phases[work.phase];
    phase.solves += 1;
    phase.iterations += status.iterations;
    work.solveCount += 1;
    work.solvedUnknowns += static_cast<double>(num.Size());
    phase.setup += status.setupSeconds;
    if (status.ran && !status.reusedSetup) {
        phase.builds += 1;
        phase.buildSetup += status.setupSeconds;
    }
    phase.krylov += status.solveSeconds;
    if (!std::isfinite(status.residual)) return status;

    for (size_t i = 0; i < nodes; ++i) {
        for (int k = 0; k < 3; ++k)
            state.velocity[3 * i + static_cast<size_t>(k)] =
                num.velocity[i] >= 0 ? x[static_cast<size_t>(3 * num.velocity[i] + k)] : 0.0;
        state.pressure[i] = num.pressure[i] >= 0 ? c * x[static_cast<size_t>(num.pressure[i])] : 0.0;
    }
    const int32_t machine = state.setup->machineInlet;
    for (size_t f = 0; f < num.feed.size(); ++f) {
        if (num.feed[f] >= 0)
            state.feedNodePressure[f] = c * x[static_cast<size_t>(num.feed[f])];
        else
            state.feedNodePressure[f] = static_cast<int32_t>(f) == machine ? drive.machinePressure : 0.0;
    }
    return status;
}

void PrintRunProfile(const FlowWork& work) {
    if (!std::getenv("PLENVOX_FLOW3D_PROFILE") || StokesSolverRank() != 0) return;
    static const char* names[] = {"fill", "hold", "cool"};
    std::fprintf(stderr, "phase  ranks steps solves builds  iters   total  assemb   setup (built)  krylov thermal   other\n");
    for (int p = 0; p < FlowWork::kPhases; ++p) {
        const PhaseSeconds& s = work.phases[p];
        std::fprintf(stderr, "%-6s %5d %5lld %6lld %6lld %6lld %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f\n", names[p],
                     StokesSolverRanks(), static_cast<long long>(s.steps), static_cast<long long>(s.solves),
                     static_cast<long long>(s.builds), static_cast<long long>(s.iterations), s.total, s.assembly, s.setup,
                     s.buildSetup, s.krylov, s.thermal,
                     s.total - s.assembly - s.setup - s.krylov - s.thermal);
    }
}

void TraceStep(const FlowWork& work, const char* what, double time, double dt, int64_t solvesBefore,
               int64_t iterationsBefore, double seconds) {
    const char* level = std::getenv("PLENVOX_FLOW3D_PROFILE");
    if (!level || std::atoi(level) < 2 || StokesSolverRank() != 0) return;
    const PhaseSeconds& s = work.phases[work.phase];
    PhaseSeconds& l = work.traced[work.phase];
    std::fprintf(stderr,
                 "%s phase %d t %.4f dt %.4f solves %lld iterations %lld size %lld on %d ranks %.3f s: assembly %.3f "
                 "setup %.3f krylov %.3f\n",
                 what, work.phase, time, dt, static_cast<long long>(s.solves - solvesBefore),
                 static_cast<long long>(s.iterations - iterationsBefore), static_cast<long long>(work.numbering.Size()),
                 StokesSolvingRanks(work.numbering.Size()),
                 seconds, s.assembly - l.assembly, s.setup - l.setup, s.krylov - l.krylov);
    l = s;
}

void ComputeFrontInflow(const Fill3DState& state, std::vector<double>& inflow) {
    inflow.assign(state.NodeCount(), 0.0);
    // Each rank sums the inflow of its share of the nodes, in one rank's order.
    const std::vector<int64_t> shares = RankShares(static_cast<int64_t>(state.NodeCount()));
    const size_t rank = static_cast<size_t>(StokesSolverRank());
    const auto mine = [&](size_t node) {
        return !state.IsNodeFilled(node) && static_cast<int64_t>(node) >= shares[rank] &&
               static_cast<int64_t>(node) < shares[rank + 1];
    };
    for (size_t t = 0; t < state.TetCount(); ++t) {
        if (!state.tetActive[t]) continue;
        bool any = false;
        for (int i = 0; i < 4; ++i) any = any || mine(static_cast<size_t>(state.TetNode(t, i)));
        if (!any) continue;
        double mean[3] = {0, 0, 0}, grad[3] = {0, 0, 0};
        for (int j = 0; j < 4; ++j) {
            const size_t node = static_cast<size_t>(state.TetNode(t, j));
            const double* g = Gradient(state, t, j);
            for (int k = 0; k < 3; ++k) {
                mean[k] += 0.25 * state.velocity[3 * node + static_cast<size_t>(k)];
                grad[k] += state.pressure[node] * g[k];
            }
        }
        const double volume = state.tetVolume[t];
        for (int i = 0; i < 4; ++i) {
            const size_t node = static_cast<size_t>(state.TetNode(t, i));
            if (!mine(node)) continue;
            const double* g = Gradient(state, t, i);
            inflow[node] += volume * (Dot(g, mean) - state.tau[t] * Dot(g, grad));
        }
    }
    ShareSlicesAcrossRanks(inflow, shares);
}

double StabilisationTau(const Fill3DState& state, size_t tet) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) sum += Dot(Gradient(state, tet, i), Gradient(state, tet, i));
    return sum > 0.0 ? 6.0 * state.setup->stabilisation / (sum * state.tetViscosity[tet]) : 0.0;
}

double TetShearRate(const Fill3DState& state, size_t tet) {
    double l[3][3] = {};
    for (int i = 0; i < 4; ++i) {
        const size_t node = static_cast<size_t>(state.TetNode(tet, i));
        const double* g = Gradient(state, tet, i);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) l[a][b] += state.velocity[3 * node + static_cast<size_t>(a)] * g[b];
    }
    double dd = 0.0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const double d = 0.5 * (l[a][b] + l[b][a]);
            dd += d * d;
        }
    return std::sqrt(2.0 * dd);
}

double FlowScale(const Fill3DState& state) {
    double logSum = 0.0, sizeSum = 0.0;
    size_t count = 0;
    for (size_t t = 0; t < state.TetCount(); ++t) {
        if (!state.tetActive[t]) continue;
        logSum += std::log(state.tetViscosity[t]);
        sizeSum += state.tetSize[t];
        ++count;
    }
    if (count == 0 || sizeSum <= 0.0) return 1.0;
    const double c = std::exp(logSum / count) / (sizeSum / count);
    return std::isfinite(c) && c > 0.0 ? c : 1.0;
}

void UpdateBeamFlows(Fill3DState& state, const FlowWork& work, const std::vector<double>* beamFactor) {
    const std::vector<FeedBeam>& beams = state.setup->feedBeams;
    for (size_t b = 0; b < beams.size(); ++b) {
        const FeedBeam& beam = beams[b];
        const int32_t n = state.feedNodeCount;
        if (beam.nodeA < 0 || beam.nodeA >= n || beam.nodeB < 0 || beam.nodeB >= n) continue;
        const double mu = b < work.beamViscosity.size() && work.beamViscosity[b] > 0.0
                              ? work.beamViscosity[b]
                              : MeltViscosityAtShear(state, beam.section.WallShearRate(std::fabs(state.beamFlow[b])));
        const double factor = beamFactor && b < beamFactor->size() ? (*beamFactor)[b] : 1.0;
        state.beamFlow[b] = factor * beam.section.flowFactor / (std::max(beam.length, 0.001) * mu) *
                            (state.feedNodePressure[static_cast<size_t>(beam.nodeA)] -
                             state.feedNodePressure[static_cast<size_t>(beam.nodeB)]);
    }
}

void ComputeRegionInflow(const Fill3DState& state, std::vector<double>& inflow) {
    inflow.assign(state.tags ? state.tags->regions.size() : 0, 0.0);
    for (const InletFace& face : state.inletFaces) {
        if (face.region < 0 || static_cast<size_t>(face.region) >= inflow.size()) continue;
        double un = 0.0;
        for (int32_t node : face.nodes)
            for (int k = 0; k < 3; ++k)
                un += state.velocity[3 * static_cast<size_t>(node) + static_cast<size_t>(k)] * face.normal[static_cast<size_t>(k)] / 3.0;
        inflow[static_cast<size_t>(face.region)] += -un * face.area;
    }
}

FlowStepOutcome FillFlowStep(Fill3DState& state, FlowWork& work, Fill3DResult& result, bool firstStep) {
    const FillSetup& setup = *state.setup;
    const size_t nodes = state.NodeCount();
    const size_t tets = state.TetCount();
    if (state.tetEvaluated.size() != tets) state.tetEvaluated.assign(tets, 0);

    // Active tets: valid ones that hold melt at a vertex.
    bool any = false;
    std::vector<uint8_t> activeNode(nodes, 0);
    for (size_t t = 0; t < tets; ++t) {
        uint8_t active = 0;
        if (state.tetValid[t])
            for (int i = 0; i < 4; ++i)
                if (state.IsNodeFilled(static_cast<size_t>(state.TetNode(t, i)))) active = 1;
        state.tetActive[t] = active;
        if (!active) continue;
        any = true;
        for (int i = 0; i < 4; ++i) activeNode[static_cast<size_t>(state.TetNode(t, i))] = 1;
    }
    if (!any) return FlowStepOutcome::NoActiveTet;

    std::vector<uint8_t> hasVelocity(nodes, 0), hasPressure(nodes, 0);
    for (size_t i = 0; i < nodes; ++i) {
        hasVelocity[i] = activeNode[i] && !state.noSlipNode[i];
        hasPressure[i] = activeNode[i] && state.IsNodeFilled(i);
    }
    for (size_t t = 0; t < tets; ++t) {
        if (!state.tetActive[t]) continue;
        const double input = state.tetEvaluated[t] ? state.shearRate[t] : std::max(state.shearRate[t], 300.0);
        state.tetViscosity[t] = ElementViscosity(state, t, input);
    }
    work.scale = FlowScale(state);

    const int32_t machine = setup.machineInlet;
    const double limit = setup.pressureLimit * 1e6;
    const int cap = firstStep ? 6 : 2;
    work.patternValid = false;
    const std::vector<int64_t> tetShares = RankShares(static_cast<int64_t>(tets));
    const size_t rank = static_cast<size_t>(StokesSolverRank());
    for (int iteration = 0; iteration < cap; ++iteration) {
        const auto assemblyStart = std::chrono::steady_clock::now();
        NumberFlowUnknowns(state, hasVelocity, hasPressure, state.pressureLimited ? machine : -1, work.numbering);
        if (!PatternFitsNumbering(work)) BuildFlowPattern(state, work);
        result.largestSystem = std::max<uint64_t>(result.largestSystem, static_cast<uint64_t>(work.numbering.Size()));

        for (size_t t = 0; t < tets; ++t)
            if (state.tetActive[t]) state.tau[t] = StabilisationTau(state, t);
        FlowDrive drive;
        drive.machinePressure = limit;
        drive.rateSource = !state.pressureLimited;
        AssembleFlowSystem(state, work, drive);

        const auto start = std::chrono::steady_clock::now();
        work.phases[work.phase].assembly += std::chrono::duration<double>(start - assemblyStart).count();
        const StokesSolveStatus status = SolveFlowSystem(state, work, drive);
        result.solveSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.linearSolves += 1;
        result.maxSolveIterations = std::max(result.maxSolveIterations, status.iterations);
        work.iterationTotal += status.iterations;
        if (status.cancelled) return FlowStepOutcome::Cancelled;
        if (!std::isfinite(status.residual)) {
            result.worstResidual = status.residual;
            return FlowStepOutcome::BrokeDown;
        }
        result.worstResidual = std::max(result.worstResidual, status.residual);

        UpdateBeamFlows(state, work, nullptr);
        work.inletPressure = machine >= 0 && machine < state.feedNodeCount ? state.feedNodePressure[static_cast<size_t>(machine)] : 0.0;

        // Each rank updates its share of the tets; the shares are then copied to every rank.
        double maxChange = 0.0;
        for (size_t t = static_cast<size_t>(tetShares[rank]); t < static_cast<size_t>(tetShares[rank + 1]); ++t) {
            if (!state.tetActive[t]) continue;
            state.shearRate[t] = TetShearRate(state, t);
            const double mu = ElementViscosity(state, t, state.shearRate[t]);
            if (state.tetEvaluated[t] || firstStep)
                maxChange = std::max(maxChange, std::fabs(mu - state.tetViscosity[t]) / state.tetViscosity[t]);
            state.tetViscosity[t] = mu;
        }
        ShareSlicesAcrossRanks(state.shearRate, tetShares);
        ShareSlicesAcrossRanks(state.tetViscosity, tetShares);
        maxChange = MaxAcrossRanks(maxChange, tetShares);
        for (size_t t = 0; t < tets; ++t)
            if (state.tetActive[t]) state.tetEvaluated[t] = 1;
        // The front inflow with the stabilisation the pressures were solved with.
        ComputeFrontInflow(state, state.frontInflow);

        if (!state.pressureLimited && work.inletPressure > limit) {
            state.pressureLimited = true;
            result.pressureLimited = true;
            continue;
        }
        double total = 0.0;
        for (double w : state.frontInflow) total += w;
        if (state.pressureLimited && total > 1.001 * setup.injectionRate) {
            state.pressureLimited = false;
            continue;
        }
        if (maxChange < (firstStep ? 0.1 : 0.5)) break;
    }
    result.peakInletPressure = std::max(result.peakInletPressure, work.inletPressure * 1e-6);
    ComputeRegionInflow(state, work.regionInflow);
    return FlowStepOutcome::Solved;
}

}  // namespace Flow3D
