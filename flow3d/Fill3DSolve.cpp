// The 3D fill's time loop: front advance with spill, time steps, snapshots, progress, the rules
// that end a fill, the end-of-fill fields, and the entry point.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <limits>
#include <string>

#include "flow3d/Fill3DFlow.h"
#include "flow3d/Fill3DPacking.h"
#include "flow3d/Fill3DSolver.h"

namespace Flow3D {
namespace {

enum class FillEnd { Full, NoInflow, Stopped, Cap };

void MarkFilled(Fill3DState& state, size_t node, double time) {
    state.fillFraction[node] = 1.0;
    state.fillTime[node] = time;
    if (state.thermal) state.frontTemperature[node] = state.temperature[node] - 273.15;
}

bool AllFilled(const Fill3DState& state) {
    for (size_t i = 0; i < state.NodeCount(); ++i)
        if (!state.IsNodeFilled(i)) return false;
    return true;
}

void SaveFillSnapshot(const Fill3DState& state, Fill3DResult& result) {
    const size_t nodes = state.NodeCount();
    std::vector<float> pressure(nodes, -1.0f);
    for (size_t i = 0; i < nodes; ++i)
        if (state.fillTime[i] >= 0.0) pressure[i] = static_cast<float>(state.pressure[i] * 1e-6);
    result.pressureFrames.push_back(std::move(pressure));
    if (!state.thermal) return;
    std::vector<float> temperature(nodes, -1000.0f), skin(nodes, 0.0f);
    for (size_t i = 0; i < nodes; ++i) {
        if (state.fillTime[i] < 0.0) continue;
        temperature[i] = static_cast<float>(state.temperature[i] - 273.15);
        skin[i] = static_cast<float>(FrozenSkinValue(state, i));
    }
    result.temperatureFrames.push_back(std::move(temperature));
    result.frozenSkinFrames.push_back(std::move(skin));
}

// Appends the step's timeline entry, with a snapshot each time the filled share passes k / N.
void RecordFillFrame(const Fill3DState& state, Fill3DResult& result, double time, double inletPressure,
                     double flowRate, int32_t& nextFrame) {
    Fill3DFrame frame;
    // A full mesh is a share of 1 whatever the rounding of the volume sums.
    const double share = result.meshVolume > 0.0 && !AllFilled(state) ? state.filledVolume / result.meshVolume : 1.0;
    frame.time = static_cast<float>(time);
    frame.filledPercent = static_cast<float>(100.0 * std::min(1.0, share));
    frame.inletPressure = static_cast<float>(inletPressure * 1e-6);
    frame.flowRate = static_cast<float>(flowRate);
    frame.phase = static_cast<int32_t>(FlowPhase::Fill);
    const int32_t frames = std::max(1, state.setup->fillFrames);
    if (share >= static_cast<double>(nextFrame) / frames) {
        frame.fieldFrame = static_cast<int32_t>(result.pressureFrames.size());
        SaveFillSnapshot(state, result);
        while (share >= static_cast<double>(nextFrame) / frames) ++nextFrame;
    }
    result.timeline.push_back(frame);
}

// Free volume of the unfilled nodes that melt from an inlet can still reach, and those nodes.
double ReachableFreeVolume(const Fill3DState& state, std::vector<int32_t>& nodes) {
    const size_t count = state.NodeCount();
    std::vector<uint8_t> seen(count, 0);
    std::deque<int32_t> queue;
    for (size_t i = 0; i < count; ++i)
        if (state.inletNode[i]) {
            seen[i] = 1;
            queue.push_back(static_cast<int32_t>(i));
        }
    nodes.clear();
    double volume = 0.0;
    while (!queue.empty()) {
        const size_t a = static_cast<size_t>(queue.front());
        queue.pop_front();
        // A frozen front is a wall: the melt reaches neither it nor what lies beyond.
        if (state.frozenFront[a]) continue;
        if (!state.IsNodeFilled(a)) {
            nodes.push_back(static_cast<int32_t>(a));
            volume += (1.0 - state.fillFraction[a]) * state.nodeVolume[a];
        }
        for (int64_t e = state.adjacency.offset[a]; e < state.adjacency.offset[a + 1]; ++e) {
            const int32_t b = state.adjacency.index[static_cast<size_t>(e)];
            if (!seen[static_cast<size_t>(b)]) {
                seen[static_cast<size_t>(b)] = 1;
                queue.push_back(b);
            }
        }
    }
    return volume;
}


// Melt is in the mesh but no tet that holds it has an unfilled vertex: no front to advance.
bool BoxedIn(const Fill3DState& state) {
    bool melt = false;
    for (size_t t = 0; t < state.TetCount(); ++t) {
        if (!state.tetValid[t]) continue;
        bool filled = false, open = false;
        for (int i = 0; i < 4; ++i) (state.IsNodeFilled(static_cast<size_t>(state.TetNode(t, i))) ? filled : open) = true;
        if (filled && open) return false;
        melt = melt || filled;
    }
    return melt;
}

// Passes each front node's overflow to the nearest open nodes, ring by ring outwards through the
// filled ones, each ring's open nodes taking shares in proportion to their room. Melt that cannot
// be placed this step would make the front lag behind the volume delivered, so the rings go as
// far as the melt needs. The spill flows evenly from the node's fill time to `end`, so a ring
// fills when the melt placed so far has flowed. Returns what no reachable open node could take.
double SpreadSpill(Fill3DState& state, const std::vector<FrontSpill>& list, double end, double meshVolume) {
    if (list.empty()) return 0.0;  // most steps: no node ran over
    const NodeAdjacency& adj = state.adjacency;
    std::vector<size_t> seen(state.NodeCount(), 0);  // the spill (1-based) that last reached the node
    std::vector<int32_t> ring, next, open;
    double left = 0.0;
    for (size_t s = 0; s < list.size(); ++s) {
        const size_t mark = s + 1;
        const size_t from = static_cast<size_t>(list[s].node);
        const double total = list[s].volume, start = std::min(list[s].time, end);
        double volume = total;
        // Time at which the spill has delivered all but `rest`.
        const auto at = [&](double rest) { return start + (end - start) * (1.0 - rest / total); };
        ring.assign(1, list[s].node);
        seen[from] = mark;
        while (volume > meshVolume * 1e-12 && !ring.empty()) {
            open.clear();
            next.clear();
            for (int32_t a : ring)
                for (int64_t e = adj.offset[static_cast<size_t>(a)]; e < adj.offset[static_cast<size_t>(a) + 1]; ++e) {
                    const int32_t b = adj.index[static_cast<size_t>(e)];
                    const size_t k = static_cast<size_t>(b);
                    if (seen[k] == mark) continue;
                    seen[k] = mark;
                    if (state.frozenFront[k]) continue;  // takes no melt, spilled or not
                    if (!state.IsNodeFilled(k) && state.nodeVolume[k] <= 0.0)
                        MarkFilled(state, k, at(volume));  // a node without volume fills as soon as melt reaches it
                    (state.IsNodeFilled(k) ? next : open).push_back(b);
                }
            double capacity = 0.0;
            for (int32_t b : open) capacity += (1.0 - state.fillFraction[static_cast<size_t>(b)]) * state.nodeVolume[static_cast<size_t>(b)];
            if (capacity > 0.0) {
                const double placed = std::min(volume, capacity);
                const double filledAt = at(volume - placed);
                for (int32_t b : open) {
                    const size_t k = static_cast<size_t>(b);
                    const double held = state.fillFraction[k] * state.nodeVolume[k];
                    const double share = (1.0 - state.fillFraction[k]) * state.nodeVolume[k] * placed / capacity;
                    if (share <= 0.0) continue;
                    if (state.thermal)
                        state.temperature[k] = held > 0.0 ? (held * state.temperature[k] + share * state.temperature[from]) / (held + share)
                                                          : state.temperature[from];
                    state.fillFraction[k] += share / state.nodeVolume[k];
                    state.filledVolume += share;
                    if (state.fillFraction[k] >= kFilledFraction) MarkFilled(state, k, filledAt);
                }
                volume -= placed;
            }
            // Open nodes that filled lead on to the next ring.
            for (int32_t b : open) next.push_back(b);
            ring.swap(next);
        }
        left += volume;
    }
    return left;
}

// Marks the front nodes whose inflow this step is at or below the no-flow temperature and hands
// their share of `flow` to the others. False when no front node is left open.
bool FreezeColdFronts(Fill3DState& state, std::vector<double>& inflow, double flow, bool& froze) {
    bool now = false;
    double open = 0.0;
    for (size_t i = 0; i < state.NodeCount(); ++i) {
        if (!(inflow[i] > 0.0)) continue;
        if (state.inflowVolumeRate[i] > 0.0 && InflowTemperature(state, i) <= state.noFlowTemperature) {
            state.frozenFront[i] = 1;
            inflow[i] = 0.0;
            now = true;
        }
        open += inflow[i];
    }
    froze = froze || now;
    if (!now) return true;
    if (!(open > 0.0)) return false;
    for (double& w : inflow) w *= flow / open;
    return true;
}

void EndOfFillFields(Fill3DState& state, const FlowWork& work, Fill3DResult& result, bool frontFroze) {
    const size_t nodes = state.NodeCount();
    const size_t tets = state.TetCount();
    double longest = 0.0;
    size_t unreached = 0;
    for (size_t i = 0; i < nodes; ++i) {
        if (state.fillTime[i] >= 0.0)
            longest = std::max(longest, state.fillTime[i]);
        else
            ++unreached;
    }
    result.fillDuration = longest;
    if (unreached > 0) {
        result.shortShot = true;
        result.cautions.push_back(std::to_string(unreached) + " of " + std::to_string(nodes) + " nodes were never reached" +
                                  (result.flowStopped ? " before the flow stopped." : " (a region with no inlet, or cut off)."));
    }
    result.fillTime.assign(nodes, -1.0f);
    result.pressure.assign(nodes, -1.0f);
    result.speed.assign(nodes, 0.0f);
    for (size_t i = 0; i < nodes; ++i) {
        result.fillTime[i] = static_cast<float>(state.fillTime[i]);
        if (state.fillTime[i] >= 0.0) result.pressure[i] = static_cast<float>(state.pressure[i] * 1e-6);
        const double* u = &state.velocity[3 * i];
        result.speed[i] = static_cast<float>(std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]));
    }
    result.shearRate.assign(tets, 0.0f);
    result.peakShearRate = 0.0;
    for (size_t t = 0; t < tets; ++t) {
        result.shearRate[t] = static_cast<float>(state.shearRate[t]);
        result.peakShearRate = std::max(result.peakShearRate, state.shearRate[t]);
    }
    if (state.thermal) {
        result.meltTemperature.assign(nodes, -1000.0f);
        result.frontTemperature.assign(nodes, -1000.0f);
        result.frozenSkin.assign(nodes, 0.0f);
        double coldest = 1e9, hottest = -1e9, thickest = 0.0;
        for (size_t i = 0; i < nodes; ++i) {
            result.frontTemperature[i] = static_cast<float>(state.frontTemperature[i]);
            if (state.fillTime[i] < 0.0) continue;
            result.meltTemperature[i] = static_cast<float>(state.temperature[i] - 273.15);
            result.frozenSkin[i] = static_cast<float>(FrozenSkinValue(state, i));
            if (state.frontTemperature[i] > -1000.0) coldest = std::min(coldest, state.frontTemperature[i]);
            hottest = std::max(hottest, static_cast<double>(result.meltTemperature[i]));
            if (result.frozenSkin[i] < 1e6f) thickest = std::max(thickest, static_cast<double>(result.frozenSkin[i]));
        }
        result.coldestFront = coldest > 1e8 ? 0.0 : coldest;
        result.hottestMelt = hottest;
        result.thickestSkin = thickest;
    }
    if (result.flowStopped && frontFroze)
        result.cautions.push_back(
            "The melt front cooled to the no-flow temperature (" +
            std::to_string(static_cast<long long>(std::llround(state.noFlowTemperature - 273.15))) +
            "\xC2\xB0" "C) and froze before the cavity was full (short shot). A hotter melt or mould, a faster fill or "
            "thicker walls would help.");
    else if (result.flowStopped)
        result.cautions.push_back(
            state.thermal
                ? "At the machine's pressure limit the melt all but stopped before the cavity was full: the flow froze off "
                  "(short shot). A hotter melt or mould, a faster fill, bigger gates or more pressure would help."
                : "At the machine's pressure limit the fill slowed to a crawl (over four times the target time) before the "
                  "cavity was full. More pressure, bigger gates or thicker walls would help.");
    result.regionInflow.assign(state.tags->regions.size(), 0.0f);
    for (size_t r = 0; r < result.regionInflow.size() && r < work.regionInflow.size(); ++r)
        result.regionInflow[r] = static_cast<float>(work.regionInflow[r]);
    result.feedNodePressure.assign(state.feedNodePressure.size(), 0.0f);
    for (size_t f = 0; f < state.feedNodePressure.size(); ++f)
        result.feedNodePressure[f] = static_cast<float>(state.feedNodePressure[f] * 1e-6);
}

}  // namespace

std::vector<FrontSpill> PourFrontInflow(Fill3DState& state, const std::vector<double>& inflow, double t, double dt,
                                        double carried, double flow) {
    std::vector<FrontSpill> spill;
    for (size_t i = 0; i < state.NodeCount(); ++i) {
        if (inflow[i] <= 0.0) continue;
        const double in = dt * inflow[i] * (1.0 + carried / (dt * flow));
        const double capacity = (1.0 - state.fillFraction[i]) * state.nodeVolume[i];
        if (state.thermal) AccumulateNodeAverage(state, i, std::min(in, capacity), InflowTemperature(state, i));
        // A fraction that would land within the filled threshold of 1 fills the node as well:
        // it counts as filled from then on, so it needs its fill time here.
        if (in >= capacity || state.fillFraction[i] + in / state.nodeVolume[i] >= kFilledFraction) {
            state.filledVolume += capacity;
            // Carried melt speeds the pour, so the node never fills after the step ends.
            const double filledAt = t + dt * std::min(1.0, capacity / in);
            MarkFilled(state, i, filledAt);
            if (in > capacity) spill.push_back({static_cast<int32_t>(i), in - capacity, filledAt});
        } else {
            state.fillFraction[i] += in / state.nodeVolume[i];
            state.filledVolume += in;
        }
    }
    return spill;
}

Fill3DResult& SolveFill3D(Fill3DResult& result, const VolumeMesh& mesh, const std::vector<int32_t>& neighbours,
                          const VolumeBoundaryTags& tags, const FillSetup& setup) {
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    Fill3DState state;
    if (!PrepareFill3D(state, result, mesh, neighbours, tags, setup)) {
        result.totalSeconds = elapsed();
        return result;
    }
    FlowWork work;
    if (setup.cancelRequested) work.solver.SetCancelCheck(setup.cancelRequested);
    const double meshVolume = result.meshVolume;
    const double rate = setup.injectionRate;
    const int32_t nominalSteps = std::max(10, setup.stepsPerFill);
    const double dt0 = meshVolume / (nominalSteps * rate);
    const int64_t stepCap = std::max<int64_t>(50, 40 * static_cast<int64_t>(setup.stepsPerFill));
    const bool packFollows = setup.thermal.enabled && setup.pack.enabled;
    const double progressShare = packFollows ? 0.5 : 1.0;
    const size_t nodes = state.NodeCount();

    double t = 0.0;
    int64_t step = 0;
    double positiveInflow = 0.0, droppedBackflow = 0.0, carried = 0.0, lastFlow = 0.0;
    int32_t stall = 0, nextFrame = 0;
    FillEnd end = FillEnd::Full;
    bool frontFroze = false;
    std::vector<double> inflow;
    std::vector<int32_t> reachable;

    auto cancelled = [&](double time) {
        if (!setup.progress) return false;
        if (setup.solverWork) setup.solverWork(work.solvedUnknowns, work.solveCount);
        const double share =
            meshVolume > 0.0 && !AllFilled(state) ? std::min(1.0, state.filledVolume / meshVolume) : 1.0;
        if (setup.progress(share * progressShare, time)) return false;
        result.cancelled = true;
        result.message = "Cancelled.";
        result.completed = false;
        result.thermalSeconds = state.thermalSeconds;
        result.totalSeconds = elapsed();
        return true;
    };

    const auto profileStart = std::chrono::steady_clock::now();
    const double thermalAtStart = state.thermalSeconds;
    while (!AllFilled(state)) {
        FollowFreeCores();
        work.phases[FlowWork::kFillPhase].steps += 1;
        const auto stepStart = std::chrono::steady_clock::now();
        const int64_t solvesBefore = work.phases[FlowWork::kFillPhase].solves;
        const int64_t iterationsBefore = work.phases[FlowWork::kFillPhase].iterations;
        // Melt boxed in with unreached nodes elsewhere: the rate has nowhere to go, so no solve.
        if (BoxedIn(state)) {
            end = FillEnd::NoInflow;
            break;
        }
        // The last few front nodes fill without a solve: with no velocity left to carry it, the
        // whole rate would go through the pressure stabilisation and spike the inlet pressure.
        if (step > 0 && !state.pressureLimited && lastFlow > 0.0) {
            // The carried spill was delivered already: it counts against the free volume.
            const double free = std::max(0.0, ReachableFreeVolume(state, reachable) - carried);
            if (!reachable.empty() && free < meshVolume / nominalSteps) {
                const double time = t + free / lastFlow;
                carried = 0.0;
                for (int32_t n : reachable) {
                    state.filledVolume += (1.0 - state.fillFraction[static_cast<size_t>(n)]) * state.nodeVolume[static_cast<size_t>(n)];
                    MarkFilled(state, static_cast<size_t>(n), time);
                }
                t = time;
                result.timeSteps += 1;
                RecordFillFrame(state, result, t, work.inletPressure, lastFlow, nextFrame);
                if (cancelled(t)) return result;
                end = AllFilled(state) ? FillEnd::Full : FillEnd::NoInflow;
                break;
            }
        }

        const FlowStepOutcome outcome = FillFlowStep(state, work, result, step == 0);
        if (outcome == FlowStepOutcome::NoActiveTet) {
            result.message = "The melt couldn't enter the mesh.";
            result.totalSeconds = elapsed();
            return result;
        }
        if (outcome == FlowStepOutcome::Cancelled) {
            result.cancelled = true;
            result.message = "Cancelled.";
            result.completed = false;
            result.thermalSeconds = state.thermalSeconds;
            result.totalSeconds = elapsed();
            return result;
        }
        if (outcome == FlowStepOutcome::BrokeDown) {
            // A system the solver refused (too large for its index type) says why.
            result.message = work.lastSolve.message.empty() ? "The flow solve broke down (non-finite residual)."
                                                            : work.lastSolve.message;
            result.totalSeconds = elapsed();
            return result;
        }

        inflow = state.frontInflow;
        // A frozen front takes no melt: what the solve sends there is not delivered.
        bool anyFrozen = false;
        for (size_t i = 0; i < nodes; ++i)
            if (state.frozenFront[i] && inflow[i] > 0.0) {
                inflow[i] = 0.0;
                anyFrozen = true;
            }
        double positive = 0.0, negative = 0.0, total = 0.0;
        for (double w : inflow) {
            if (w > 0.0) positive += w;
            if (w < 0.0) negative -= w;
            total += w;
        }
        positiveInflow += positive;
        droppedBackflow += negative;
        // Under rate control the front takes what the machine delivers: the discrete inflow's sum
        // runs a few percent over it while the inlet's rim faces are part filled.
        const double flow = state.pressureLimited ? std::min(total, rate) : total > 0.0 ? rate : total;
        if (anyFrozen && positive <= 0.0) {
            result.flowStopped = true;
            result.shortShot = true;
            end = FillEnd::Stopped;
            break;
        }
        if (positive <= 0.0 || flow <= 0.0) {
            end = FillEnd::NoInflow;
            break;
        }
        double dt = std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < nodes; ++i) {
            if (inflow[i] <= 0.0) {
                inflow[i] = 0.0;
                continue;
            }
            inflow[i] *= flow / positive;
            dt = std::min(dt, (1.0 - state.fillFraction[i]) * state.nodeVolume[i] / inflow[i]);
        }
        dt = std::max(dt0, dt);

        stall = state.pressureLimited && flow < 0.01 * rate ? stall + 1 : 0;
        if (stall >= 3 || t > 20.0 * meshVolume / rate || (state.pressureLimited && t > 4.0 * meshVolume / rate)) {
            result.flowStopped = true;
            result.shortShot = true;
            end = FillEnd::Stopped;
            break;
        }

        if (state.thermal && TemperatureStepFailed(SolveFilledRegion(state, dt, t, true, false), result)) {
            result.message = kTemperatureSolveBrokeDown;
            result.totalSeconds = elapsed();
            return result;
        }
        // Melt that reaches a front node at or below the no-flow temperature freezes there.
        if (state.thermal && !FreezeColdFronts(state, inflow, flow, frontFroze)) {
            result.flowStopped = true;
            result.shortShot = true;
            end = FillEnd::Stopped;
            break;
        }

        // Pour the step's inflow, and the melt carried over from the last spill, into the front.
        std::vector<FrontSpill> spill = PourFrontInflow(state, inflow, t, dt, carried, flow);
        carried = 0.0;
        t += dt;
        carried = SpreadSpill(state, spill, t, meshVolume);

        result.timeSteps += 1;
        RecordFillFrame(state, result, t, work.inletPressure, flow, nextFrame);
        TraceStep(work, "fill", t, dt, solvesBefore, iterationsBefore,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - stepStart).count());
        if (cancelled(t)) return result;
        lastFlow = flow;
        if (AllFilled(state)) break;
        if (++step >= stepCap) {
            end = FillEnd::Cap;
            break;
        }
    }

    if (end == FillEnd::NoInflow) result.shortShot = state.filledVolume < 0.999999 * meshVolume;
    // Fronts froze where the rest ran out of room or inflow: the melt froze off all the same.
    if (frontFroze && !AllFilled(state)) result.flowStopped = result.shortShot = true;
    EndOfFillFields(state, work, result, frontFroze);
    work.phases[FlowWork::kFillPhase].total = std::chrono::duration<double>(std::chrono::steady_clock::now() - profileStart).count();
    work.phases[FlowWork::kFillPhase].thermal = state.thermalSeconds - thermalAtStart;
    if (packFollows && !result.shortShot && !result.cancelled) PackAndCool(state, work, result, t);
    PrintRunProfile(work);

    result.filledVolume = state.filledVolume;
    // A mean over the fill solves: the pack solves' iterations are not in the total.
    const int32_t fillSolves = result.linearSolves - result.packSolves;
    result.meanIterations = fillSolves > 0 ? static_cast<double>(work.iterationTotal) / fillSolves : 0.0;
    result.backflowPercent = positiveInflow > 0.0 ? 100.0 * droppedBackflow / positiveInflow : 0.0;
    result.thermalSeconds = state.thermalSeconds;
    result.totalSeconds = elapsed();
    result.completed = true;
    result.message = result.flowStopped ? "Short shot: the melt froze off before filling."
                     : result.shortShot ? "The fill didn't reach the whole mesh."
                                        : "Filled.";
    if (std::getenv("PLENVOX_FLOW3D_PROFILE") && StokesSolverRank() == 0)
        std::fprintf(stderr, "%s fill %.6f s, peak %.6f MPa, shot %.6f g, seal %.4f s, ejection %.4f s\n",
                     result.message.c_str(), result.fillDuration, result.peakInletPressure, result.shotMass,
                     result.sealTime, result.ejectionTime);
    return result;
}

}  // namespace Flow3D
