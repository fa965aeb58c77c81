/*
 * Carries the melt from the end of the fill through holding pressure and cooling, then sums up
 * sealing, ejection times, shrinkage and the mass balance. A time step solves temperatures first,
 * then gate freezing and viscosities, then a compressible Stokes system that is repeated while its
 * set of void nodes changes, and last updates masses and shear rates and records a frame. Node
 * mass links the steps: it starts from the pvT density and afterwards changes by the solved
 * inflow. Shear rates of one step feed the viscosities of the next, so the order within a step
 * matters.
 */
#include "flow3d/Fill3DPacking.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "flow25d/LayerGrid.h"
#include "flow3d/StokesSolver.h"

namespace Flow3D {
namespace {

constexpr char kNeedsTait[] = "Packing needs the melt's pvT (Tait) data.";

// Gradients lie 12 doubles per tet, 3 per vertex, so vertex 2 of tet 5 starts at 66. The pointer
// reaches into the state and is good while that vector keeps its storage.
const double* Gradient(const Fill3DState& state, size_t tet, int i) { return &state.tetGradient[12 * tet + 3 * i]; }

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Callers count a negative result as flow into the cavity, so the face normals point out of the
// melt.
double InletNormalVelocity(const Fill3DState& state, int32_t node, const InletFace& face) {
    const double* u = &state.velocity[3 * static_cast<size_t>(node)];
    return u[0] * face.normal[0] + u[1] * face.normal[1] + u[2] * face.normal[2];
}

}  // namespace

// Negative pressures are read as zero, so a solve that dips below zero cannot give a density under
// the unloaded one.
double TaitDensity(const TestMaterial::Tait& tait, double temperature, double pressure) {
    return 1.0 / tait.SpecificVolume(temperature, std::max(pressure, 0.0));
}

// Gives the slope of density with pressure, not the relative compressibility: from v = vT (1 - c
// ln(1 + p/b)) follows -dv/dp = c vT / (p + b), and dividing by v^2 turns that into d(rho)/dp. The
// caller divides by the density once more to get a value per Pa.
double TaitCompressibility(const TestMaterial::Tait& tait, double temperature, double pressure) {
    const double p = std::max(pressure, 0.0);
    // The transition temperature rises with pressure, so the same temperature can take the melt
    // coefficients at low pressure and the solid ones at high pressure.
    const bool melt = temperature > tait.b5 + tait.b6 * p;
    const double b1 = melt ? tait.b1m : tait.b1s, b2 = melt ? tait.b2m : tait.b2s;
    const double b3 = melt ? tait.b3m : tait.b3s, b4 = melt ? tait.b4m : tait.b4s;
    const double vT = b1 + b2 * (temperature - tait.b5);
    const double b = b3 * std::exp(-b4 * (temperature - tait.b5));
    const double v = vT * (1.0 - tait.c * std::log(1.0 + p / b));
    return tait.c * vT / ((p + b) * v * v);
}

// Appends one timeline entry with its three node fields, then thins the pack and cool entries once
// they exceed twice the budget. Entries before `fillFrames` stay as they are. Pressures go out as
// Pa * 1e-6 and temperatures less 273.15.
void RecordPackFrame(const Fill3DState& state, Fill3DResult& result, double time, double inletPressure,
                     FlowPhase phase, size_t fillFrames, int32_t maxPackFrames) {
    const size_t nodes = state.NodeCount();
    Fill3DFrame frame;
    frame.time = static_cast<float>(time);
    frame.filledPercent = 100.0f;
    frame.inletPressure = static_cast<float>(inletPressure * 1e-6);
    frame.flowRate = 0.0f;
    // Taken before the fields are pushed below, so it is the index they will get; the three field
    // vectors must therefore stay equally long.
    frame.fieldFrame = static_cast<int32_t>(result.pressureFrames.size());
    frame.phase = static_cast<int32_t>(phase);
    result.timeline.push_back(frame);
    // Nodes the melt did not reach keep these marker values: -1 for pressure, -1000 for
    // temperature and 0 for skin.
    std::vector<float> pressure(nodes, -1.0f), temperature(nodes, -1000.0f), skin(nodes, 0.0f);
    for (size_t i = 0; i < nodes; ++i) {
        if (state.fillTime[i] < 0.0) continue;
        pressure[i] = static_cast<float>(std::max(state.pressure[i], 0.0) * 1e-6);
        temperature[i] = static_cast<float>(state.temperature[i] - 273.15);
        skin[i] = static_cast<float>(FrozenSkinValue(state, i));
    }
    result.pressureFrames.push_back(std::move(pressure));
    result.temperatureFrames.push_back(std::move(temperature));
    result.frozenSkinFrames.push_back(std::move(skin));

    // Over budget: keep every other pack/cool entry from the first one, and always the latest.
    const size_t count = result.timeline.size() - fillFrames;
    // With a budget of 2, the fifth entry starts the thinning: entries 0, 2 and 4 stay, three in
    // all, and recording goes on from there. A budget of zero or less keeps everything.
    if (maxPackFrames <= 0 || count <= 2 * static_cast<size_t>(maxPackFrames)) return;
    std::vector<size_t> keep;
    for (size_t i = fillFrames; i < result.timeline.size(); i += 2) keep.push_back(i);
    if (keep.back() != result.timeline.size() - 1) keep.push_back(result.timeline.size() - 1);
    const int32_t first = result.timeline[fillFrames].fieldFrame;
    std::vector<Fill3DFrame> kept;
    for (size_t j = 0; j < keep.size(); ++j) {
        Fill3DFrame f = result.timeline[keep[j]];
        const auto from = static_cast<size_t>(f.fieldFrame);
        const auto to = static_cast<size_t>(first) + j;
        // Moving in place works because the targets run upwards and `to` is not above `from`, so a
        // slot is overwritten only after its own content was moved or dropped. The test keeps a
        // vector from being moved onto itself.
        if (from != to) {
            result.pressureFrames[to] = std::move(result.pressureFrames[from]);
            result.temperatureFrames[to] = std::move(result.temperatureFrames[from]);
            result.frozenSkinFrames[to] = std::move(result.frozenSkinFrames[from]);
        }
        f.fieldFrame = static_cast<int32_t>(to);
        kept.push_back(f);
    }
    result.timeline.resize(fillFrames);
    result.timeline.insert(result.timeline.end(), kept.begin(), kept.end());
    const size_t frames = static_cast<size_t>(first) + keep.size();
    result.pressureFrames.resize(frames);
    result.temperatureFrames.resize(frames);
    result.frozenSkinFrames.resize(frames);
}

// Runs the hold and the cooling from the state the fill left, with `d` counting seconds since
// `fillEnd`. A cancel or a failed solve leaves the time loop but still goes through the summary at
// the end, so the results describe the steps done so far. Only an unusable pvT set returns early,
// with `packed` not set here.
void PackAndCool(Fill3DState& state, FlowWork& work, Fill3DResult& result, double fillEnd) {
    const FillSetup& setup = *state.setup;
    const FillSetup::Pack& pack = setup.pack;
    const TestMaterial::Tait& tait = pack.tait;
    const size_t nodes = state.NodeCount();
    const size_t tets = state.TetCount();

    // Without a usable pvT set every mass would be NaN.
    const double meltDensity = TaitDensity(tait, state.meltTemperature, 0.0);
    if (!std::isfinite(meltDensity) || meltDensity <= 0.0) {
        result.packMessage = kNeedsTait;
        result.cautions.push_back(kNeedsTait);
        return;
    }

    result.packed = true;
    const double ejectTemperature = pack.ejectionTemperature + 273.15;
    const double roomDensity = TaitDensity(tait, pack.roomTemperature + 273.15, 0.0);
    // In the unit of the peak inlet pressure; the factor 1e6 at its use turns it into Pa. Without
    // a given pressure, a peak of 80 and a fraction of 0.8 give 64.
    const double packPressure = pack.packPressure > 0.0 ? pack.packPressure : result.peakInletPressure * pack.packFraction;
    result.packPressure = packPressure;

    std::vector<uint8_t> reachedNode(nodes, 0);
    std::vector<double> mass(nodes, 0.0), density(nodes, 0.0), kappa(nodes, 0.0), nodeInflow(nodes, 0.0);
    std::vector<double> previousTemperature = state.temperature;
    // A node is full (kFull: its mass follows its pvT density through its pressure row), void
    // (held at zero pressure, its mass free), or drained: void, but with a row that holds its mass
    // at zero, since melt it no longer has cannot flow out of it.
    constexpr uint8_t kFull = 0, kVoid = 1, kDrained = 2;
    std::vector<uint8_t> voidNode(nodes, kFull);
    double startMass = 0.0;
    size_t remaining = 0;
    // The starting mass is what the pvT law gives at the node's own temperature and pressure. From
    // here on mass is carried along by inflow, and the difference from the pvT density is what
    // drives the flow.
    for (size_t i = 0; i < nodes; ++i) {
        state.pressure[i] = std::max(0.0, state.pressure[i]);
        if (state.fillTime[i] < 0.0) continue;
        reachedNode[i] = 1;
        ++remaining;
        mass[i] = TaitDensity(tait, state.temperature[i], state.pressure[i]) * state.nodeVolume[i];
        startMass += mass[i];
    }
    // At least 1, since the progress fraction divides by it.
    const double reachedCount = static_cast<double>(std::max<size_t>(1, remaining));

    LayerGrid grid;
    LayerGrid::Build(grid, 12, 0.5);
    std::vector<GateFreeze> gates;
    for (int32_t f = 0; f < state.feedNodeCount; ++f) {
        // The negated comparison also turns away a radius that is not a number. Feed nodes that no
        // region is attached to are skipped next, so inner nodes of the feed system do not count
        // as gates.
        if (!state.feedConnected[static_cast<size_t>(f)] || static_cast<size_t>(f) >= pack.gateRadius.size() ||
            !(pack.gateRadius[static_cast<size_t>(f)] > 0.0))
            continue;
        if (std::find(state.regionFeedNode.begin(), state.regionFeedNode.end(), f) == state.regionFeedNode.end()) continue;
        GateFreeze gate;
        gate.feedNode = f;
        // From mm to m for the layer conduction, whose layers all start at the melt temperature.
        gate.radius = pack.gateRadius[static_cast<size_t>(f)] * 0.001;
        gate.layers.assign(static_cast<size_t>(grid.count), state.meltTemperature);
        gates.push_back(std::move(gate));
    }

    // During the fill only part of the mesh may be active; packing works on all valid tets, so a
    // pattern built for another active set must not be reused even if the numbering happens to
    // match.
    for (size_t t = 0; t < tets; ++t) state.tetActive[t] = state.tetValid[t];
    work.patternValid = false;
    std::vector<uint8_t> hasVelocity(nodes, 0), hasPressure(nodes, 0);
    // Nodes whose pressure unknown is in the system: every node with a pressure, and void ones
    // held at 0 in it, so that a changing void set keeps the system's pattern and the solver's
    // set-up. It grows whenever a node needs a pressure it lacks, and at the start of a step
    // after one in which no void node came back it drops its void nodes once they are a tenth
    // of it.
    std::vector<uint8_t> pressureRow(nodes, 0), heldNode(nodes, 0), solvedBefore, solvedTwoBefore;
    bool revived = true;
    // This set stays fixed through packing, so only changes in the pressure rows can alter the
    // numbering between solves.
    for (size_t i = 0; i < nodes; ++i) hasVelocity[i] = reachedNode[i] && !state.noSlipNode[i];

    const double firstStep = std::max(1e-4, pack.initialStep);
    double dt = firstStep;
    const bool timedHold = pack.holdTime > 0.0;
    // Without a set hold time this is the upper limit for waiting on the seal; a negative limit
    // counts as zero.
    const double holdLength = timedHold ? pack.holdTime : std::max(0.0, pack.maxHoldTime);
    bool holding = true;
    double globalSeal = -1.0;
    int32_t sealCounter = 0;
    double d = 0.0;
    double inletMass = 0.0;
    std::vector<double> beamFactor(setup.feedBeams.size(), 1.0);
    std::vector<double> diagonal(nodes, 0.0), source(nodes, 0.0);
    result.ejectionTimes.assign(nodes, -1.0f);
    const size_t fillFrames = result.timeline.size();
    const int32_t machine = setup.machineInlet;
    // Per-tet and per-node updates are shared out between the ranks and copied back to all;
    // the shares follow each look at the machine.
    std::vector<int64_t> tetShares, nodeShares;
    const size_t rank = static_cast<size_t>(StokesSolverRank());
    // Reads `nodeShares` by reference, so it follows the shares that are set anew at the start of
    // each step; it must not be called before that.
    const auto mine = [&](int32_t node) { return node >= nodeShares[rank] && node < nodeShares[rank + 1]; };

    for (;;) {
        FollowFreeCores();
        tetShares = RankShares(static_cast<int64_t>(tets));
        nodeShares = RankShares(static_cast<int64_t>(nodes));
        const auto stepStart = std::chrono::steady_clock::now();
        const double thermalBefore = state.thermalSeconds;
        work.phase = holding ? FlowWork::kHoldPhase : FlowWork::kCoolPhase;
        PhaseSeconds& phase = work.phases[work.phase];
        phase.steps += 1;
        const int64_t solvesBefore = phase.solves, iterationsBefore = phase.iterations;
        // Shortens the last step so that the hold ends on time: with a hold of 5 s, d = 4.8 and dt
        // = 0.5, the step becomes 0.2. The floor keeps dt positive, since the mass terms divide by
        // it.
        if (holding && timedHold && d + dt > holdLength - 1e-9) dt = std::max(1e-4, holdLength - d);
        const double inletPressure = holding ? packPressure * 1e6 : 0.0;

        std::fill(state.inletInflow.begin(), state.inletInflow.end(), 0.0);
        // Uses the velocities of the previous solve, because the temperature step runs before this
        // step's flow is known. Each face gives a third of its area to each corner, and outflow
        // adds nothing.
        for (const InletFace& face : state.inletFaces)
            for (int32_t v : face.nodes) {
                const double un = InletNormalVelocity(state, v, face);
                if (un < 0.0) state.inletInflow[static_cast<size_t>(v)] += -un * face.area / 3.0;
            }

        // Must come before densities and viscosities, which are evaluated at the new temperatures.
        if (TemperatureStepFailed(SolveFilledRegion(state, dt, d + fillEnd, false, true), result)) {
            result.packMessage = kTemperatureSolveBrokeDown;
            break;
        }

        for (GateFreeze& gate : gates) {
            // Each gate cools as its own layered channel from the wall inwards, apart from the
            // mesh temperatures. The seal time is written once, at the end of the step in which
            // 99.9 % is frozen; `d` has not advanced yet, hence the added dt.
            LayerGrid::ConductionStep(grid, 1, gate.radius, state.conductivity, state.rhoC, dt, state.wallTemperature,
                                      nullptr, gate.layers.data(), nullptr, nullptr, nullptr);
            gate.frozenFraction =
                LayerGrid::FrozenFraction(grid, gate.layers.data(), state.wallTemperature, state.noFlowTemperature);
            if (gate.sealTime < 0.0 && gate.frozenFraction >= 0.999) gate.sealTime = d + fillEnd + dt;
        }
        // Conductance falls with the fourth power of the open fraction: half frozen leaves 0.5^4 =
        // 0.0625. The floor of 1e-9 keeps a frozen beam's conductance positive, and a beam between
        // two gates takes the smaller factor.
        for (size_t b = 0; b < beamFactor.size(); ++b) {
            double factor = 1.0;
            for (const GateFreeze& gate : gates)
                if (setup.feedBeams[b].nodeA == gate.feedNode || setup.feedBeams[b].nodeB == gate.feedNode)
                    factor = std::min(factor, std::max(1e-9, std::pow(std::max(0.0, 1.0 - gate.frozenFraction), 4)));
            beamFactor[b] = factor;
        }

        // Viscosity is set once per step from the last shear rates and stays fixed over the solves
        // below. The floor of 0.001 covers melt at rest. Each rank fills its own slice, which is
        // then shared.
        for (size_t t = static_cast<size_t>(tetShares[rank]); t < static_cast<size_t>(tetShares[rank + 1]); ++t)
            if (state.tetActive[t]) state.tetViscosity[t] = ElementViscosity(state, t, std::max(state.shearRate[t], 0.001));
        ShareSlicesAcrossRanks(state.tetViscosity, tetShares);
        for (size_t i = 0; i < nodes; ++i) {
            const double v = state.nodeVolume[i];
            // The quotient is 1 for a node with volume and 0 for one with none. A node without
            // lumped volume thus gets density 0, which also switches off its compressibility and
            // its source terms.
            density[i] = TaitDensity(tait, state.temperature[i], state.pressure[i]) * v / std::max(1e-30, v);
            kappa[i] = density[i] > 0.0 ? TaitCompressibility(tait, state.temperature[i], state.pressure[i]) / density[i] : 0.0;
        }
        // The scale and the stabilisation both depend on the viscosities just shared, so they must
        // follow them.
        work.scale = FlowScale(state);
        for (size_t t = 0; t < tets; ++t)
            if (state.tetActive[t]) state.tau[t] = StabilisationTau(state, t);

        // Pack solve with an active set of voided nodes, linearised about the step's start.
        const std::vector<double> startPressure = state.pressure;
        bool packStopped = false;
        // Nodes left the void set in the last step: it still moves, so the pressure rows stay.
        const bool settled = !revived;
        revived = false;
        // A node whose own pressure comes out below zero, yet which overfills once held at zero,
        // flips in and out of the void set every solve; the solves after its first flip back only
        // repeat the last two, so the loop stops at the flip back that leaves it where its cap would.
        constexpr int kPackSolves = 6;
        for (int solve = 0; solve < kPackSolves; ++solve) {
            // After these two lines `solvedBefore` is the void set this solve uses and
            // `solvedTwoBefore` the one the previous solve used. The loop's exit test compares
            // against the latter.
            solvedTwoBefore.swap(solvedBefore);
            solvedBefore = voidNode;
            for (size_t i = 0; i < nodes; ++i) {
                // A drained node keeps its pressure unknown, because its mass condition needs a
                // row; only a void node goes without.
                hasPressure[i] = reachedNode[i] && voidNode[i] != kVoid;
                const double v = state.nodeVolume[i];
                if (!hasPressure[i] || density[i] <= 0.0) {
                    diagonal[i] = source[i] = 0.0;
                    continue;
                }
                if (voidNode[i] == kDrained) {
                    // Its inflow over the step takes away exactly the mass it has.
                    diagonal[i] = 0.0;
                    source[i] = -mass[i] / (dt * density[i]);
                    continue;
                }
                // Comes from dt rho Q + m = rho v (1 + kappa (p - p0)) solved for the inflow Q,
                // with p0 the pressure at the start of the step. The part with p goes on the
                // diagonal, the rest to the right. With v = 1, rho = 1000, m = 990, dt = 0.1 and p
                // = p0, the node asks for 10 / (0.1 * 1000) = 0.1 mm^3/s.
                diagonal[i] = -(v * kappa[i] / dt);
                source[i] = (density[i] * v - mass[i]) / (dt * density[i]) - v * kappa[i] * startPressure[i] / dt;
            }
            const auto assemblyStart = std::chrono::steady_clock::now();
            size_t rows = 0, held = 0;
            bool lacking = false;
            for (size_t i = 0; i < nodes; ++i) {
                rows += pressureRow[i];
                held += pressureRow[i] && !hasPressure[i];
                lacking = lacking || (hasPressure[i] && !pressureRow[i]);
            }
            // A missing row makes the set be taken anew, which also drops the void nodes held in
            // it. Otherwise it shrinks only before the first solve of a settled step: with 1000
            // rows, from 101 held ones on.
            if (lacking || (solve == 0 && settled && held > rows / 10)) pressureRow = hasPressure;
            for (size_t i = 0; i < nodes; ++i) heldNode[i] = pressureRow[i] && !hasPressure[i];
            // Skipping the machine inlet leaves it without an unknown, so it takes the given
            // pressure: the pack pressure in the hold, zero in cooling.
            NumberFlowUnknowns(state, hasVelocity, pressureRow, machine, work.numbering);
            if (!PatternFitsNumbering(work)) BuildFlowPattern(state, work);
            FlowDrive drive;
            drive.machinePressure = inletPressure;
            drive.rateSource = false;
            drive.beamFactor = &beamFactor;
            drive.pressureDiagonal = &diagonal;
            drive.pressureRhs = &source;
            AssembleFlowSystem(state, work, drive);
            // Has to follow the assembly, which writes the matrix values afresh, and precede the
            // solve.
            HoldPressuresAtZero(state, work, heldNode);
            // The solve starts from the current fields, so void nodes enter it at the value they
            // are held at.
            for (size_t i = 0; i < nodes; ++i)
                if (voidNode[i] == kVoid) state.pressure[i] = 0.0;
            const auto start = std::chrono::steady_clock::now();
            work.phases[work.phase].assembly += std::chrono::duration<double>(start - assemblyStart).count();
            const StokesSolveStatus status = SolveFlowSystem(state, work, drive);
            result.solveSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            result.linearSolves += 1;
            result.packSolves += 1;
            if (status.cancelled) {
                result.cancelled = true;
                result.packMessage = "Cancelled while packing.";
                packStopped = true;  // ends packing like a broken-down solve
                break;
            }
            // A finite residual goes on, whatever its size; only one that is not finite ends
            // packing.
            if (!std::isfinite(status.residual)) {
                result.packMessage = "The packing solve broke down.";
                if (!status.message.empty()) result.cautions.push_back(status.message);
                packStopped = true;
                break;
            }
            // The inflow sums below read the pressure at all four vertices of a tet, so void nodes
            // have to stand at exactly zero there.
            for (size_t i = 0; i < nodes; ++i)
                if (voidNode[i] == kVoid) state.pressure[i] = 0.0;

            // Works out each node's volume inflow again from the solved fields: a quarter of the
            // tet's negative divergence, less the stabilisation leak. This also gives void nodes
            // an inflow, though no equation fixed it. A tet on the border between ranks is
            // computed by both, but each adds only to its own nodes, so nothing counts twice.
            std::fill(nodeInflow.begin(), nodeInflow.end(), 0.0);
            for (size_t t = 0; t < tets; ++t) {
                if (!state.tetActive[t]) continue;
                bool any = false;
                for (int i = 0; i < 4; ++i) any = any || mine(state.TetNode(t, i));
                if (!any) continue;
                double divergence = 0.0, grad[3] = {0, 0, 0};
                for (int j = 0; j < 4; ++j) {
                    const size_t node = static_cast<size_t>(state.TetNode(t, j));
                    const double* g = Gradient(state, t, j);
                    divergence += Dot(g, &state.velocity[3 * node]);
                    for (int k = 0; k < 3; ++k) grad[k] += state.pressure[node] * g[k];
                }
                const double volume = state.tetVolume[t];
                for (int i = 0; i < 4; ++i)
                    if (mine(state.TetNode(t, i)))
                        nodeInflow[static_cast<size_t>(state.TetNode(t, i))] +=
                            -(volume / 4.0) * divergence - volume * state.tau[t] * Dot(Gradient(state, t, i), grad);
            }
            ShareSlicesAcrossRanks(nodeInflow, nodeShares);
            bool changed = false;
            for (size_t i = 0; i < nodes; ++i) {
                if (!reachedNode[i]) continue;
                // The mass the node would end the step with. The tests below judge the void set by
                // it, while `mass` itself stays unchanged until the set is settled.
                const double next = dt * density[i] * nodeInflow[i] + mass[i];
                // Melt cannot be under tension here: a full node with negative pressure turns
                // void. A void node turns full again once its mass exceeds what fits at zero
                // pressure, with a margin of 1e-9 against round-off. Holding 2 and losing 3 in the
                // step, it would end at -1 and becomes drained instead.
                if (voidNode[i] == kFull && hasPressure[i] && state.pressure[i] < 0.0) {
                    voidNode[i] = kVoid;
                    changed = true;
                } else if (voidNode[i] == kDrained && state.pressure[i] > 0.0) {
                    // Held at zero pressure it keeps some melt.
                    voidNode[i] = kVoid;
                    changed = true;
                } else if (voidNode[i] == kVoid &&
                           next > TaitDensity(tait, state.temperature[i], 0.0) * state.nodeVolume[i] * 1.000000001) {
                    voidNode[i] = kFull;
                    changed = true;
                    revived = true;
                } else if (voidNode[i] == kVoid && next < 0.0) {
                    // More would flow out of it than it holds.
                    voidNode[i] = kDrained;
                    changed = true;
                }
            }
            if (!changed) break;
            // The new set equals the one solved before the present one, so the loop alternates
            // between A and B. Stopping needs an even number of solves left: after solve 1 four
            // remain, which would run A, B, A, B and end on B, just where it stands now.
            if (solve > 0 && (kPackSolves - 1 - solve) % 2 == 0 && voidNode == solvedTwoBefore) break;
        }
        // Leaves before masses and `d` are updated, so both stay at the last finished step.
        if (packStopped) break;

        double inletFlow = 0.0;
        // Only now is the step's inflow booked into the masses, once, whatever number of solves it
        // took.
        for (size_t i = 0; i < nodes; ++i) {
            state.pressure[i] = std::max(0.0, state.pressure[i]);
            // A drained node ends at zero up to the solve's tolerance; one the void set's
            // solves left short of draining is held there too (the mass check shows the rest).
            if (reachedNode[i]) mass[i] = std::max(0.0, mass[i] + dt * density[i] * nodeInflow[i]);
        }
        // Tallies the melt crossing the inlet faces for the mass check. Inflow comes at the melt
        // temperature's density, while outflow carries the density of the node it leaves.
        for (const InletFace& face : state.inletFaces)
            for (int32_t v : face.nodes) {
                const double q = -InletNormalVelocity(state, v, face) * face.area / 3.0;
                const double rho = q > 0.0 ? TaitDensity(tait, state.meltTemperature, state.pressure[static_cast<size_t>(v)])
                                           : density[static_cast<size_t>(v)];
                inletMass += q * rho * dt;
                inletFlow += q;
            }
        UpdateBeamFlows(state, work, &beamFactor);
        for (size_t t = static_cast<size_t>(tetShares[rank]); t < static_cast<size_t>(tetShares[rank + 1]); ++t)
            if (state.tetActive[t]) state.shearRate[t] = TetShearRate(state, t);
        ShareSlicesAcrossRanks(state.shearRate, tetShares);

        d += dt;
        result.packSteps += 1;
        const double time = fillEnd + d;
        for (size_t i = 0; i < nodes; ++i) {
            // Places the crossing within the step by linear interpolation: cooling from 120 to 80
            // with ejection at 100 gives s = 0.5, the middle of the step. A node already below the
            // limit gets the step's start. The time is kept once set, so later reheating does not
            // count the node again.
            if (reachedNode[i] && result.ejectionTimes[i] < 0.0f && state.temperature[i] <= ejectTemperature) {
                const double before = previousTemperature[i], now = state.temperature[i];
                const double s = before > now ? std::clamp((before - ejectTemperature) / (before - now), 0.0, 1.0) : 1.0;
                result.ejectionTimes[i] = static_cast<float>(time - dt + dt * s);
                --remaining;
            }
            previousTemperature[i] = state.temperature[i];
        }

        // With no gate to watch, sealing is read from the inlet flow: three steps in a row below
        // 0.1 % of the injection rate. A single step above that starts the count again.
        if (holding && gates.empty() && globalSeal < 0.0) {
            if (inletFlow >= 0.001 * setup.injectionRate) {
                sealCounter = 0;
            } else if (++sealCounter >= 3) {
                globalSeal = time;
            }
        }
        RecordPackFrame(state, result, time, inletPressure, holding ? FlowPhase::Pack : FlowPhase::Cool, fillFrames,
                        pack.maxPackFrames);
        phase.thermal += state.thermalSeconds - thermalBefore;
        phase.total += std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count();
        TraceStep(work, "pack", time, dt, solvesBefore, iterationsBefore,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count());

        // Steps grow by a quarter up to the limit, for instance 0.1 to 0.125. When the hold ends
        // they start small again, since the inlet pressure drops to zero at once.
        dt = std::min(1.25 * dt, pack.maxStep);
        bool holdGoesOn = false;
        if (holding) {
            const bool sealed = gates.empty() ? globalSeal >= 0.0
                                              : std::all_of(gates.begin(), gates.end(),
                                                            [](const GateFreeze& g) { return g.sealTime >= 0.0; });
            const bool over = d >= holdLength - 1e-9;
            // A set hold time runs its course even if the gates seal earlier; without one, the
            // seal or the upper limit ends the hold, whichever comes first.
            if (timedHold ? over : (sealed || over)) {
                holding = false;
                result.holdDuration = d;
                dt = firstStep;
            } else {
                holdGoesOn = true;
            }
        }
        // Even when the melt is cold enough, the run does not end while the hold goes on.
        if (!holdGoesOn && remaining == 0) {
            result.ejectable = true;
            break;
        }
        // Counted from the end of the fill, so the hold uses up part of it.
        if (d >= pack.maxCoolTime) break;
        bool stop = false;
        if (setup.progress) {
            if (setup.solverWork) setup.solverWork(work.solvedUnknowns, work.solveCount);
            // Packing takes the second half of the progress bar: 15 % of it by time over the first
            // 5 s, 85 % by nodes cooled. At d = 5 with half the nodes done it shows 0.5 + 0.5 *
            // 0.575 = 0.7875.
            const double fraction =
                0.5 + 0.5 * std::min(0.999, 0.15 * std::min(1.0, d / 5.0) + 0.85 * (1.0 - remaining / reachedCount));
            stop = !setup.progress(fraction, time);
        }
        // Only the first rank of a solver process hears the cancel; every rank leaves at the same step.
        if (StokesSolverRanks() > 1)
            stop = MaxAcrossRanks(stop ? 1.0 : 0.0, RankShares(StokesSolverRanks())) > 0.5;
        if (stop) {
            result.cancelled = true;
            result.packMessage = "Cancelled while packing.";
            break;
        }
    }

    result.packEndTime = fillEnd + d;
    if (holding) result.holdDuration = d;
    result.timeSteps += result.packSteps;
    // With several gates the part counts as sealed when the last one is, so the latest time is
    // reported; -1 means not sealed.
    if (!gates.empty()) {
        result.gatesSealed = std::all_of(gates.begin(), gates.end(), [](const GateFreeze& g) { return g.sealTime >= 0.0; });
        result.sealTime = -1.0;
        if (result.gatesSealed)
            for (const GateFreeze& g : gates) result.sealTime = std::max(result.sealTime, g.sealTime);
    } else {
        result.gatesSealed = globalSeal >= 0.0;
        result.sealTime = result.gatesSealed ? globalSeal : -1.0;
    }
    // A region without a feed node or without a gate of its own keeps -1 when gates are tracked;
    // without gates, those with a feed node share the one global time.
    result.regionSealTime.assign(state.tags->regions.size(), -1.0f);
    for (size_t r = 0; r < result.regionSealTime.size() && r < state.regionFeedNode.size(); ++r) {
        const int32_t f = state.regionFeedNode[r];
        if (f < 0) continue;
        if (gates.empty()) {
            result.regionSealTime[r] = static_cast<float>(globalSeal);
        } else {
            for (const GateFreeze& g : gates)
                if (g.feedNode == f) result.regionSealTime[r] = static_cast<float>(g.sealTime);
        }
    }
    result.ejectionTime = -1.0;
    // The latest node decides. Unreached nodes hold -1 and so cannot win.
    if (result.ejectable)
        for (float e : result.ejectionTimes) result.ejectionTime = std::max(result.ejectionTime, static_cast<double>(e));

    // A reached node without lumped volume has no shrinkage: 0, left out of min and max.
    result.shrinkage.assign(nodes, 0.0f);
    double weighted = 0.0, volume = 0.0, lowest = 0.0, highest = 0.0, endMass = 0.0;
    bool any = false;
    for (size_t i = 0; i < nodes; ++i) {
        if (!reachedNode[i]) continue;
        endMass += mass[i];
        const double v = state.nodeVolume[i];
        if (!(v > 0.0) || !(roomDensity > 0.0)) continue;
        // Compares the mass with what the node's volume would hold at room temperature: 950
        // against 1000 gives 5 %. An overpacked node comes out negative, such as -1 % at 1010. The
        // mean is weighted by volume.
        const double s = (1.0 - mass[i] / (roomDensity * v)) * 100.0;
        result.shrinkage[i] = static_cast<float>(s);
        weighted += s * v;
        volume += v;
        lowest = any ? std::min(lowest, s) : s;
        highest = any ? std::max(highest, s) : s;
        any = true;
    }
    result.shrinkageMean = volume > 0.0 ? weighted / volume : 0.0;
    result.shrinkageMin = lowest;
    result.shrinkageMax = highest;
    // With densities in kg/m^3 and volumes in mm^3 the factor gives grams: 1000 mm^3 at 1000
    // kg/m^3 is 1e6 * 1e-6 = 1 g.
    result.shotMass = endMass * 1e-6;
    result.packedMass = (endMass - startMass) * 1e-6;
    // The mass gained should match what came through the inlet; the gap is given in percent of the
    // starting mass. Start 100, end 105 and inlet 4.9 give 0.1 %.
    result.massCheckError = startMass > 0.0 ? std::fabs(endMass - startMass - inletMass) * 100.0 / startMass : 0.0;
    // A message set by a cancel or a failed solve stays.
    if (result.packMessage.empty())
        result.packMessage = result.ejectable ? "Packed and cooled to the ejection temperature."
                                              : "Stopped before every node reached the ejection temperature.";
    if (!result.ejectable && !result.cancelled)
        result.cautions.push_back("Cooling stopped " + std::to_string(static_cast<long long>(std::llround(pack.maxCoolTime))) +
                                  " s after the fill before all the melt was below the ejection temperature.");
}

}  // namespace Flow3D
