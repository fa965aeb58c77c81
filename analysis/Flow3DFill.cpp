// The 3D fill on its own thread: the setup from the page's mesh and feed network, the solver
// thread, the polled progress with Cancel, and the colour scales of the views.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "analysis/Flow3DDriver.h"
#include "analysis/Flow3DTimeLeft.h"
#include "analysis/PreviewState.h"
#include "flow3d/Fill3DSolver.h"
#include "flow3d/FillSolverProcess.h"

// The run record is filled in by the solve, so the folder check has to come after it. The caution
// is added to whatever cautions the result already holds.
Fill3DSolveFn DefaultFill3DSolve() {
    // On every core through the solver process; in this process when mpiexec is missing.
    return [](Fill3DResult& result, const VolumeMesh& mesh, const std::vector<int32_t>& neighbours,
              const VolumeBoundaryTags& tags, const Flow3D::FillSetup& setup) {
        Flow3D::FillSolverRun run;
        Flow3D::SolveFill3DOnRanks(result, mesh, neighbours, tags, setup, {}, &run);
        // A refused folder is the user's to mend, as it is when meshing: the report names it.
        if (run.folderRefused) result.cautions.push_back(run.note + "\nThe fill ran in this process on one rank.");
    };
}

// Solves into a local result and moves it out only on success, so an exception leaves an empty
// result with a message, not half-written fields. Both handlers are needed because an exception
// that escapes a thread's function ends the whole program.
void RunFill3DWorker(Fill3DRunArgs& args) {
    try {
        Fill3DResult local;
        args.solve(local, *args.mesh, args.mesh->neighbours, args.mesh->boundaryTags, *args.setup);
        *args.result = std::move(local);
    } catch (const std::exception& e) {
        *args.result = Fill3DResult();
        args.result->message = std::string("The solver stopped: ") + e.what();
    } catch (...) {
        *args.result = Fill3DResult();
        args.result->message = "The solver stopped unexpectedly.";
    }
    // The polling loop in RunFill3D ends on this flag, so it is set after the result on every
    // path, the failed ones included.
    args.done->store(true);
}

// Works in one of two ways. A full shot has the feed system in the mesh, so a single feed node 0
// drives the inlet faces. A mesh of the cavities alone gets the feed network as beams, and each
// inlet region is tied to the network node that feeds it.
Flow3D::FillSetup BuildFill3DSetup(const PreviewState& state, const TestMaterial::CrossWLF& crossWlf,
                                   const Flow3D::FillSetup::Thermal& thermal, const Flow3D::FillSetup::Pack& pack,
                                   double fillTime, double meltTemp, double pressureLimit) {
    const VolumeMesh& mesh = state.volumeMesh;
    const FeedNetwork& net = state.feedNetwork;
    const std::vector<BoundaryRegion>& regions = mesh.boundaryTags.regions;
    Flow3D::FillSetup s;
    // -1 means no feed node; regions that are not inlets keep it.
    s.regionFeedNode.assign(regions.size(), -1);
    if (mesh.fullShot) {
        s.feedNodeCount = 1;
        s.machineInlet = 0;
        s.feedNodeNames = {"Sprue inlet"};
        for (size_t r = 0; r < regions.size(); ++r)
            if (regions[r].kind == static_cast<uint8_t>(BoundaryTag::Inlet)) s.regionFeedNode[r] = 0;
    } else {
        // Feed nodes keep the network's own numbering, so edge ends and the regions' feedNode can
        // be used as indices without translation.
        s.feedNodeCount = static_cast<int32_t>(net.nodes.size());
        s.machineInlet = net.sprueInlet;
        for (const FeedNode& n : net.nodes) s.feedNodeNames.push_back(n.name);
        for (const FeedEdge& e : net.edges) {
            // Relies on the order of FeedEdgeType: only the types up to Gate become beams, so a
            // type inserted before Gate would become one too.
            if (static_cast<int32_t>(e.type) > static_cast<int32_t>(FeedEdgeType::Gate)) continue;
            FeedBeam b;
            b.nodeA = e.a;
            b.nodeB = e.b;
            b.length = e.length;
            b.section = e.section;
            b.name = e.name;
            s.feedBeams.push_back(b);
        }
        for (size_t r = 0; r < regions.size(); ++r) {
            const int32_t f = regions[r].feedNode;
            if (regions[r].kind == static_cast<uint8_t>(BoundaryTag::Inlet) && f >= 0 && f < s.feedNodeCount)
                s.regionFeedNode[r] = f;
        }
    }
    // The callback owns copies: it runs on the solver thread.
    const TestMaterial::CrossWLF model = crossWlf;
    // The law is evaluated in kelvin: a melt at 230 °C gives 503.15.
    const double T = meltTemp + 273.15;
    s.viscosity = [model, T](double shearRate) { return model.Viscosity(shearRate, T, 0.0); };
    s.viscosityLaw = model;
    s.viscosityLawTemperature = T;
    // The constant rate that fills the mesh volume in the asked time: 20000 mm³ in 2 s gives 10000
    // mm³/s. fillTime must be above zero.
    s.injectionRate = mesh.quality.volume / fillTime;
    s.pressureLimit = pressureLimit;
    s.thermal = thermal;
    s.pack = pack;
    // Packing needs the thermal solution, so it is switched off without it. RunFill3D therefore
    // reads the setup's flag, not the caller's.
    s.pack.enabled = pack.enabled && thermal.enabled;
    if (!mesh.fullShot) {
        // One radius per feed node; 0 stays where no part feed starts or no gate or sprue touches
        // the node.
        s.pack.gateRadius.assign(s.feedNodeCount > 0 ? size_t(s.feedNodeCount) : 0, 0.0);
        for (const FeedEdge& link : net.edges) {
            // The `a` end of a part feed is the node where melt enters the part. The first gate or
            // sprue edge touching that node, from either end, gives the radius.
            if (link.type != FeedEdgeType::PartFeed || link.a < 0 || link.a >= s.feedNodeCount) continue;
            for (const FeedEdge& e : net.edges) {
                if ((e.type != FeedEdgeType::Gate && e.type != FeedEdgeType::Sprue) ||
                    (e.a != link.a && e.b != link.a))
                    continue;
                // A section that is not round counts as the circle of equal area: 12.57 mm² gives
                // a radius of about 2 mm. A negative area is taken as 0, which keeps the root from
                // giving NaN.
                s.pack.gateRadius[link.a] = e.section.shape == ChannelShape::Circle
                                                ? 0.5 * e.section.diameter
                                                : std::sqrt(std::max(double(e.section.area), 0.0) / M_PI);
                break;
            }
        }
    }
    return s;
}

void ComputeFlow3DScales(const Fill3DResult& r, Flow3DRunRecord& rec) {
    float pmax = 0.0f;
    for (const auto& frame : r.pressureFrames)
        for (float v : frame) pmax = std::max(pmax, v);
    for (float v : r.pressure) pmax = std::max(pmax, v);
    // A result without positive pressure gets a scale of 0 to 1, so the range never has zero
    // width.
    rec.pressureMax = pmax > 0.0f ? pmax : 1.0f;
    // -1000 marks a node without a temperature.
    float lo = 1e9f, hi = -1e9f;
    auto scan = [&](const std::vector<float>& values) {
        for (float v : values) {
            // Without this test one unset node would pull the minimum down to -1000 and flatten
            // the colours of the real temperatures.
            if (v <= -999.0f) continue;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    };
    for (const auto& frame : r.temperatureFrames) scan(frame);
    scan(r.meltTemperature);
    scan(r.frontTemperature);
    // False both when no temperature was found (lo is still 1e9, hi -1e9) and when all are equal;
    // either way the range falls back to 0 to 1.
    if (hi > lo) {
        rec.tempMin = lo;
        rec.tempMax = hi;
    } else {
        rec.tempMin = 0.0f;
        rec.tempMax = 1.0f;
    }
}

// The text of packMessage serves as the marker here, so whoever reports a cancelled packing must
// use kCancelledWhilePacking exactly.
bool FillOutlivesCancelledPacking(const Fill3DResult& r) {
    return r.cancelled && r.completed && !r.shortShot && r.packMessage == kCancelledWhilePacking;
}

void KeepFillOfCancelledPacking(Fill3DResult& r) {
    // The fill's frames come first; packing appends its own after them.
    size_t entries = 0;
    int32_t frames = 0;
    while (entries < r.timeline.size() && r.timeline[entries].phase == static_cast<int32_t>(FlowPhase::Fill)) {
        // fieldFrame is an index, so the count is the highest one plus 1: fill entries with frames
        // 0, 0, 1 and 2 keep 3 frames. An entry with -1 adds none.
        frames = std::max(frames, r.timeline[entries].fieldFrame + 1);
        ++entries;
    }
    r.timeline.resize(entries);
    // The smaller size is taken because resize would otherwise pad a shorter or empty list with
    // blank frames.
    r.pressureFrames.resize(std::min(r.pressureFrames.size(), size_t(frames)));
    r.temperatureFrames.resize(std::min(r.temperatureFrames.size(), size_t(frames)));
    r.frozenSkinFrames.resize(std::min(r.frozenSkinFrames.size(), size_t(frames)));
    // Must come before packedMass is cleared: a shot of 22 with 2 packed goes back to 20.
    r.shotMass = std::max(0.0, r.shotMass - r.packedMass);
    r.packedMass = 0.0;
    r.packed = false;
    r.gatesSealed = false;
    r.sealTime = -1.0;
    r.ejectable = false;
    r.ejectionTime = -1.0;
    r.shrinkageMean = r.shrinkageMin = r.shrinkageMax = 0.0;
    r.massCheckError = 0.0;
    r.shrinkage.clear();
    r.ejectionTimes.clear();
    r.regionSealTime.clear();
}

bool RunFill3D(PreviewState& state, const TestMaterial::CrossWLF& crossWlf, const Flow3D::FillSetup::Thermal& thermal,
               const Flow3D::FillSetup::Pack& pack, double fillTime, double meltTemp, double pressureLimit,
               const std::string& title, AnalysisPrompts& prompts, const Fill3DSolveFn& solve, int pollMs) {
    // The old result goes first, so an early return can't leave an earlier fill marked valid.
    state.flow3dResult = Fill3DResult();
    state.flow3dResultValid = false;
    if (!state.volumeMesh.IsValid() || state.volumeMesh.boundaryTags.faceTags.empty()) {
        state.flow3dResult.message = kNoTaggedMeshMessage;
        return false;
    }
    Flow3D::FillSetup setup =
        BuildFill3DSetup(state, crossWlf, thermal, pack, fillTime, meltTemp, pressureLimit);
    setup.startCores = state.flow3d.startCores;
    setup.startBusyCores = state.flow3d.startBusyCores;

    // Shared between the solver thread, which writes the progress values, and this one, which
    // writes `cancel`. The callbacks hold references to these locals, so the worker must be joined
    // before the function returns.
    std::atomic<bool> cancel{false}, done{false};
    std::atomic<int32_t> perMille{0}, ranks{0};
    std::atomic<int64_t> solves{0};
    std::atomic<double> simTime{0.0}, exactFraction{0.0}, solverWork{-1.0};
    // Called while solving; returning false asks the solver to stop. The rounded per mille drives
    // the bar and the phase text, the exact fraction the time estimate.
    setup.progress = [&cancel, &perMille, &simTime, &exactFraction](double fraction, double time) {
        perMille.exchange(static_cast<int32_t>(std::lround(std::clamp(fraction, 0.0, 1.0) * 1000.0)));
        simTime.exchange(time);
        exactFraction.exchange(std::clamp(fraction, 0.0, 1.0));
        return !cancel.load();
    };
    setup.solverWork = [&solverWork, &solves](double work, int64_t count) {
        solverWork.exchange(work);
        solves.exchange(count);
    };
    setup.cancelRequested = [&cancel] { return cancel.load(); };
    setup.ranksChosen = [&ranks](int n) { ranks.exchange(n); };
    Fill3DTimeLeft timeLeft(PlanOfRun(setup, state.flow3d.coolSeconds, state.flow3d.holdSeconds));

    Fill3DResult local;
    Fill3DRunArgs args;
    // The worker fills a local, so the page's result isn't touched until after the join.
    args.result = &local;
    args.mesh = &state.volumeMesh;
    args.setup = &setup;
    args.done = &done;
    args.solve = solve ? solve : DefaultFill3DSolve();
    std::thread worker;
    // A failed start returns before the progress is opened, so there is nothing to close or join.
    try {
        worker = std::thread([&args] { RunFill3DWorker(args); });
    } catch (const std::system_error&) {
        state.flow3dResult.message = kSolverThreadFailed;
        return false;
    }

    const auto start = std::chrono::steady_clock::now();
    // A zero time point means no start was recorded. Otherwise the time already spent counts: a
    // run begun 40 s ago passes 40 on to the progress.
    const auto runStart = state.flow3d.runStart;
    const double before = runStart.time_since_epoch().count() != 0 && runStart <= start
                              ? std::chrono::duration<double>(start - runStart).count()
                              : 0.0;
    prompts.BeginTimedProgress(title, std::string("Filling the 3D mesh...\n") + TimeLeftText(-1.0), 1000, before);
    double lastFraction = -1.0, lastTime = -1.0;
    while (!done.load()) {
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double fraction = exactFraction.load(), time = simTime.load();
        // Polling may be faster than the solver's reports, so only changed values reach the
        // estimate. The -1 starting values let the first poll through.
        if (fraction != lastFraction || time != lastTime) {
            timeLeft.Report(elapsed, fraction, time, {solverWork.load(), static_cast<double>(solves.load())});
            lastFraction = fraction;
            lastTime = time;
        }
        char text[96];
        if (cancel.load()) {
            std::snprintf(text, sizeof text, "Stopping...");
        } else if (setup.pack.enabled && perMille.load() > 500) {
            std::snprintf(text, sizeof text, "Packing and cooling... (t = %.2f s)", time);
        } else {
            std::snprintf(text, sizeof text, "Filling the 3D mesh... (t = %.3f s)", time);
        }
        // With packing on, progress above 500 per mille is read as packing. The time left is
        // dropped once a cancel is pending.
        const std::string message = cancel.load() ? std::string(text)
                                                  : std::string(text) + "\n" +
                                                        FillProgressLine(ranks.load(), timeLeft.SecondsLeft(elapsed));
        // The bar stops at 999 of 1000, since the end is told by `done`. A cancel is kept: later
        // polls still update the box, but their answer no longer matters.
        if (!prompts.Progress(std::min(perMille.load(), 999), message) && !cancel.load()) cancel.exchange(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    prompts.EndProgress();
    // Only after the join may `local` be read and moved.
    worker.join();

    state.flow3dResult = std::move(local);
    // A cancel counts even if the solver finished before noticing it, so a completed result is
    // still marked cancelled.
    if (cancel.load()) {
        Fill3DResult& r = state.flow3dResult;
        r.cancelled = true;
        if (r.message.empty()) r.message = "Cancelled.";
        // A solver process that was stopped sends nothing back: the last report tells the phase.
        if (r.packMessage.empty() && setup.pack.enabled && perMille.load() > 500) r.packMessage = kCancelledWhilePacking;
    }
    const bool keptFill = FillOutlivesCancelledPacking(state.flow3dResult);
    if (keptFill) KeepFillOfCancelledPacking(state.flow3dResult);
    // A kept fill passes this test and is stored as valid, yet the function returns false, and
    // `cancelled` stays set so that the caller can still report the cancel.
    if (!state.flow3dResult.completed || (state.flow3dResult.cancelled && !keptFill)) return false;
    state.flow3dResultValid = true;
    ++state.flow3dRunCounter;
    state.currentFrame = -1;
    // Runs after the packing's frames were cut, so the scales cover only the fields that were
    // kept.
    ComputeFlow3DScales(state.flow3dResult, state.flow3d);
    return !keptFill;
}
