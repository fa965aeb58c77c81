#include "analysis/Flow3DTimeLeft.h"

#include <algorithm>
#include <cmath>
#include <cctype>
#include <cstdio>

#include "flow3d/RunEstimate.h"

namespace {

// The share of the fill's progress in the solver's fraction when packing follows.
constexpr double kFillProgressShare = 0.5;
// s: a report before this much wall time, or before this share is filled, tells too little.
constexpr double kFirstEstimateSeconds = 5.0;
constexpr double kFirstEstimateShare = 0.02;
// The rate is measured over the last part of the run: at least this many seconds, or this
// share of the elapsed time when that is longer.
constexpr double kRateWindowSeconds = 10.0;
constexpr double kRateWindowShare = 0.2;
// s: how fast the shown total follows a new estimate.
constexpr double kSmoothingSeconds = 20.0;
// The share cooled grows from this on steadily enough to extrapolate; the slope is taken over the
// last fifth of the packing time.
constexpr double kCooledToExtrapolate = 0.1;
constexpr double kCoolingWindowShare = 0.2;
// Past the planned end the pace is trusted fully from this share cooled on.
constexpr double kCooledToTrustPastPlan = 0.2;
// Of a fill step over the whole mesh: the part that does not grow with the filled share (a
// recorded run's first steps cost more than a tenth of its last). A solver that tells its work
// solves the filled share each step, and its steps' times follow those unknowns: fitted on runs
// on 1 to 6 ranks, the part of a step that does not grow is 0 to 9 %.
constexpr double kFixedStepShare = 0.25;
constexpr double kFixedStepShareTold = 0.05;

// The solver's fraction while packing stops here until the last node has cooled.
constexpr double kPinnedFraction = 0.5 + 0.5 * 0.999 - 1e-9;

// A stall: at least this long, the solver this many times slower than lately.
constexpr double kStallSeconds = 1.0;
constexpr double kStallSlowdown = 5.0;

// Of a packing step under pressure: a cooling step once the pressure has died away after the hold
// (measured on the screw's cavity: 0.6 s against 2.3 s a step under load).
constexpr double kCoolingStepShare = 0.25;

}  // namespace

Fill3DTimeLeftPlan PlanOfRun(const Flow3D::FillSetup& setup, double packSeconds, double holdSeconds) {
    Fill3DTimeLeftPlan plan;
    plan.packFollows = setup.thermal.enabled && setup.pack.enabled;
    plan.stepsPerFill = std::max(10, setup.stepsPerFill);
    plan.pack = setup.pack;
    plan.packSeconds = std::isfinite(packSeconds) ? std::max(0.0, packSeconds) : setup.pack.maxCoolTime;
    plan.packSeconds = std::min(plan.packSeconds, setup.pack.maxCoolTime);
    const double hold = setup.pack.holdTime > 0.0 ? setup.pack.holdTime : holdSeconds;
    plan.holdSeconds = std::isfinite(hold) ? std::clamp(hold, 0.0, setup.pack.maxHoldTime) : setup.pack.maxHoldTime;
    if (plan.packFollows) plan.runSteps = StepsOfRun(packSeconds, plan.holdSeconds, setup.pack, plan.stepsPerFill);
    return plan;
}

Fill3DTimeLeft::Fill3DTimeLeft(const Fill3DTimeLeftPlan& plan) : plan_(plan) {
    progressShare_ = plan_.packFollows ? kFillProgressShare : 1.0;
}

// A fill step at filled share x works on x of the mesh besides a fixed part (the front, the
// snapshots), costing a + (1 - a) x of a fill step over the whole mesh; in packing steps, scaled
// so that fill steps average kFillStepShare of a packing step over the fill.
double Fill3DTimeLeft::FillWork(double share) const {
    const double a = toldWork_ ? kFixedStepShareTold : kFixedStepShare;
    const double s = std::clamp(share, 0.0, 1.0);
    const double scale = kFillStepShare / (a + 0.5 * (1.0 - a));
    return plan_.stepsPerFill * scale * (a * s + 0.5 * (1.0 - a) * s * s);
}

// The cooling's end: the planned one, drawn towards where the share of nodes cooled to the
// ejection temperature is heading at its recent pace, the more of them have cooled. Past the
// planned end with nodes still hot the plan was short: then only the pace and the cap tell.
double Fill3DTimeLeft::PackEnd() const {
    if (!plan_.packFollows) return 0.0;
    const double cap = plan_.pack.maxCoolTime;
    double heading = cap;
    if (cooling_.size() >= 2) {
        const CoolSample& a = cooling_.front();
        const CoolSample& b = cooling_.back();
        const double slope = b.seconds > a.seconds ? (b.cooled - a.cooled) / (b.seconds - a.seconds) : 0.0;
        if (slope > 0.0) heading = std::min(cap, packed_ + (1.0 - ejected_) / slope);
    }
    // The last few nodes: the fraction no longer tells how many are left, and they may take as long
    // again as the rest (a bowl's last 0.1 % cooled from 23 to 37 s, a screw's in a step). They
    // are taken to need as long again as they have taken so far.
    if (pinnedAt_ >= 0.0) return std::min(cap, packed_ + std::max(lastStep_, packed_ - pinnedAt_));
    const double plan = plan_.packSeconds;
    // Past the plan, too few nodes cooled to extrapolate from: the run goes on to the cap.
    const double trust = std::min(1.0, ejected_ / kCooledToTrustPastPlan);
    if (packed_ >= plan) return std::max(packed_, cap + trust * (heading - cap));
    double w = 0.0;
    if (cooling_.size() >= 2 && ejected_ >= kCooledToExtrapolate) {
        w = (ejected_ - kCooledToExtrapolate) / (1.0 - kCooledToExtrapolate);
        // The last nodes cool slowest: a straight line from the recent pace ends too early, and
        // is trusted against the plan only near the end.
        if (heading < plan) w = w * w * w;
        // A pause after the thin walls cooled (a bowl: a third of its nodes in 2 s, then none for
        // 8 s) would put the end far past the plan: the slow pace counts as the plan's end nears.
        if (heading > plan) w *= std::clamp(packed_ / plan, 0.0, 1.0);
    }
    // Nearing the planned end the pace takes over, as it does past it.
    w = std::max(w, trust * std::clamp((packed_ / plan - 0.5) / 0.5, 0.0, 1.0));
    return std::min(cap, std::max(packed_, (1.0 - w) * plan + w * heading));
}

// The step starts small again when the hold ends: where a step that small was reported, else at
// the planned hold, else halfway through the cooling.
double Fill3DTimeLeft::HoldSeconds() const {
    return holdEnd_ >= 0.0 ? holdEnd_ : plan_.holdSeconds > 0.0 ? plan_.holdSeconds : 0.5 * plan_.packSeconds;
}

double Fill3DTimeLeft::PackWork(double seconds) const {
    return ::PackWork(seconds, HoldSeconds(), plan_.pack, kCoolingStepShare);
}

double Fill3DTimeLeft::WorkInAll() const {
    double all = FillWork(1.0);
    if (plan_.packFollows) all += PackWork(PackEnd());
    return all;
}

void Fill3DTimeLeft::Report(double realWall, double fraction, double simTime, Fill3DSolverWork told) {
    const double solverWork = told.unknowns;
    if (start_ < 0.0) start_ = realWall;
    // A solver that tells its work tells it from its first reports, when next to nothing has
    // filled: the fill's work is then counted its way before it weighs.
    if (told.unknowns >= 0.0 || told.solves >= 0.0) toldWork_ = true;
    const bool packing = plan_.packFollows && fraction > kFillProgressShare + 1e-9;
    if (!packing) {
        done_ = FillWork(fraction / progressShare_);
        fillEnd_ = simTime;
    } else {
        if (fillEnd_ < 0.0) fillEnd_ = simTime;
        const double before = packed_;
        packed_ = std::max(packed_, simTime - fillEnd_);
        // A first step again after larger ones: the hold ended at the step before.
        const double first = std::max(1e-4, plan_.pack.initialStep);
        const double step = packed_ - before;
        if (holdEnd_ < 0.0 && step > 0.0 && step < 1.5 * first && lastStep_ > 4.0 * first) holdEnd_ = before;
        if (step > 0.0) lastStep_ = step;
        // The solver's packing fraction: 0.15 over the first 5 s, the rest by the share cooled.
        const double cooled = (2.0 * (fraction - kFillProgressShare) - 0.15 * std::min(1.0, packed_ / 5.0)) / 0.85;
        ejected_ = std::clamp(cooled, ejected_, 1.0);
        if (pinnedAt_ < 0.0 && packed_ >= 5.0 && fraction >= kPinnedFraction) pinnedAt_ = packed_;
        cooling_.push_back({packed_, ejected_});
        while (cooling_.size() > 2 && cooling_[1].seconds <= (1.0 - kCoolingWindowShare) * packed_) cooling_.pop_front();
        done_ = FillWork(1.0) + PackWork(std::min(packed_, PackEnd()));
    }
    const double wall = RunningClock(realWall, solverWork);
    samples_.push_back({wall, done_, solverWork, told.solves});
    const double window = std::max(kRateWindowSeconds, kRateWindowShare * (wall - start_));
    while (samples_.size() > 2 && samples_[1].wall <= wall - window) samples_.pop_front();
    // Cooling is measured from its first largest step on: the small ones after the hold cost
    // more each, as the pressure left by the hold dies away.
    const bool cooling = holdEnd_ >= 0.0 && lastStep_ >= 0.99 * plan_.pack.maxStep;
    const int phase = !packing ? 0 : phase_ == 2 || cooling ? 2 : 1;
    if (packing && packStart_.wall < 0.0) packStart_ = samples_.back();
    if (phase != phase_) {
        phase_ = phase;
        phaseStart_ = samples_.size() >= 2 ? samples_[samples_.size() - 2] : samples_.back();
        leanest_ = -1.0;
    }
    // The least a step has solved over a few seconds in this phase.
    if (phase_ > 0 && solverWork >= 0.0 && phaseStart_.solved >= 0.0 && wall >= phaseStart_.wall + kRateWindowSeconds) {
        const Sample& from = WindowStart(std::max(phaseStart_.wall, wall - kRateWindowSeconds));
        const double w = done_ - from.work, solved = solverWork - from.solved;
        if (w > 0.0 && solved > 0.0) leanest_ = leanest_ > 0.0 ? std::min(leanest_, solved / w) : solved / w;
    }
    const double rate = EstimateRate(wall);
    // Smoothing starts with the first estimate shown: the ones before come from too few steps.
    if (rate > 0.0 && Showable()) {
        const double filling = SecondsLeftWhileFilling(wall, rate);
        const double before = filling >= 0.0 ? filling : SecondsLeftBeforeCoolingPace(wall, rate);
        const double total = realWall + (before >= 0.0 ? before : (WorkInAll() - done_) / rate);
        if (smoothedTotal_ < 0.0) {
            smoothedTotal_ = total;
        } else {
            // Near the end a lag of the smoothing's length would be most of what is left.
            const double smoothing = std::clamp(0.25 * (total - realWall), 2.0, kSmoothingSeconds);
            const double a = 1.0 - std::exp(-std::max(0.0, realWall - lastRealWall_) / smoothing);
            smoothedTotal_ += a * (total - smoothedTotal_);
        }
    }
    lastWall_ = wall;
    lastRealWall_ = realWall;
}

// A stall of the machine (other programs holding the cores for a while) would be taken for the
// pace of the whole rest of the run. A stretch of at least a second in which the solver solved
// less than a fifth of what it lately solved in as long stops the clock the paces are measured
// on, for as long as the stall has lasted less than the time that was left when it began; past
// that it is the machine's new pace. Only the solver's own work tells a stall from dearer steps.
double Fill3DTimeLeft::RunningClock(double wall, double solved) {
    const double dt = std::max(0.0, wall - lastRealWall_);
    const double done = solved - lastSolved_;
    const double pace = samples_.empty() ? 0.0 : Pace(-1.0, &Sample::solved);
    const bool slow = solved >= 0.0 && lastSolved_ >= 0.0 && pace > 0.0 && smoothedTotal_ >= 0.0 &&
                      dt >= kStallSeconds && done < pace * dt / kStallSlowdown;
    lastSolved_ = solved;
    if (samples_.empty()) return wall;
    if (!slow) {
        stalled_ = 0.0;
        stallLasts_ = false;
        return lastWall_ + dt;
    }
    if (stalled_ == 0.0 && !stallLasts_) leftAtStall_ = std::max(0.0, smoothedTotal_ - lastRealWall_);
    const double atPace = std::max(0.0, done) / pace;
    stalled_ += dt - atPace;
    if (stalled_ > leftAtStall_) stallLasts_ = true;
    return lastWall_ + (stallLasts_ ? dt : atPace);
}

bool Fill3DTimeLeft::Showable() const {
    const bool filledEnough = packed_ > 0.0 || done_ >= FillWork(kFirstEstimateShare);
    return start_ >= 0.0 && samples_.back().wall - start_ >= kFirstEstimateSeconds && filledEnough;
}

// A packing step's cost rises and falls with the solver's own work: on a thick part its cooling
// steps solved pressure once, then two to four times a step for a while as nodes left and
// rejoined the void set, then once again. Told that work, the pace is the solver's recent pace
// over what a step is expected to solve: a slower machine shows at once, and a rise of work is
// taken as passing (a step is expected to solve the geometric mean of the phase's mean and its
// leanest few seconds, no more than lately) and is dropped once it has passed. Holding and
// cooling are then measured apart, as a hold step costs four times a cooling step on one part
// and as much on another. Not told, the recent pace is tempered by the whole packing's; the
// recent one alone would follow a passing rise as if it lasted.
double Fill3DTimeLeft::EstimateRate(double wall) const {
    const bool settled = phase_ > 0 && wall > phaseStart_.wall + kRateWindowSeconds;
    if (settled && phaseStart_.solved >= 0.0) {
        const Sample& now = samples_.back();
        const Sample& lately = WindowStart(std::max(phaseStart_.wall, wall - kRateWindowSeconds));
        const double phaseWork = now.work - phaseStart_.work, phaseSolved = now.solved - phaseStart_.solved;
        const double recentWork = now.work - lately.work, recentSolved = now.solved - lately.solved;
        const double pace = Pace(phaseStart_.wall, &Sample::solved);
        if (phaseWork > 0.0 && phaseSolved > 0.0 && recentWork > 0.0 && recentSolved > 0.0 && pace > 0.0) {
            const double recentPer = recentSolved / recentWork;
            const double leanest = leanest_ > 0.0 ? std::min(leanest_, recentPer) : recentPer;
            return pace / std::min(recentPer, std::sqrt(leanest * phaseSolved / phaseWork));
        }
    }
    const double recent = Pace(-1.0, &Sample::work);
    if (packStart_.wall < 0.0 || !(wall > packStart_.wall + kRateWindowSeconds) || !(recent > 0.0)) return recent;
    const double packing = (done_ - packStart_.work) / (wall - packStart_.wall);
    return packing > 0.0 ? std::sqrt(recent * packing) : recent;
}

// While filling, the packing's cost is not yet seen: it is taken to last the fill's whole time in
// the proportion of the run's steps, as the question counts them. Negative once packing, or
// without those steps.
double Fill3DTimeLeft::SecondsLeftWhileFilling(double wall, double rate) const {
    if (phase_ != 0 || !plan_.packFollows || !(plan_.runSteps.fill > 0.0) || !(rate > 0.0)) return -1.0;
    const double fillLeft = std::max(0.0, FillWork(1.0) - done_) / rate;
    // On the clock that stops while the machine stalls.
    const double fillSeconds = std::max(0.0, wall - start_) + fillLeft;
    const double left = fillLeft + fillSeconds * plan_.runSteps.pack / plan_.runSteps.fill;
    // The first steps tell little of the fill's last ones: the steps' work counts as well, less
    // the more has filled; and it stands where it is the smaller, as on a thick part whose fill
    // the machine's load slowed.
    const double filled = std::clamp(done_ / std::max(FillWork(1.0), 1e-12), 0.0, 1.0);
    const double work = std::max(0.0, WorkInAll() - done_) / rate;
    return std::min(work, std::max(left, (1.0 - filled) * work));
}

// Until the cooling's own pace is known, a step of it is taken to solve the packing system once:
// a hold step may solve it once or five times, so the plan's share of a hold step alone would
// take the cooling for four times too fast on one part and right on another. Negative when the
// solver does not tell its solves, or while filling.
double Fill3DTimeLeft::SecondsLeftBeforeCoolingPace(double wall, double rate) const {
    if (phase_ == 0 || packStart_.solves < 0.0 || samples_.back().solves < 0.0) return -1.0;
    if (phase_ == 2 && wall > phaseStart_.wall + kRateWindowSeconds) return -1.0;
    const Sample& now = samples_.back();
    const double solves = now.solves - packStart_.solves, unknowns = now.solved - packStart_.solved;
    const double pace = Pace(packStart_.wall, &Sample::solved);
    if (!(solves > 0.0 && unknowns > 0.0 && pace > 0.0)) return -1.0;
    const double hold = HoldSeconds(), end = PackEnd();
    const double coolLeft = RampWork(end - hold, plan_.pack, kCoolingStepShare) -
                            RampWork(std::max(0.0, std::min(packed_, end) - hold), plan_.pack, kCoolingStepShare);
    const double rest = std::max(0.0, WorkInAll() - done_ - coolLeft);
    return rest / rate + coolLeft / kCoolingStepShare * (unknowns / solves) / pace;
}

// The first sample of the rate window from `since` on.
size_t Fill3DTimeLeft::WindowStartIndex(double since) const {
    size_t first = 0;
    while (first + 2 < samples_.size() && samples_[first].wall < since) ++first;
    return first;
}

const Fill3DTimeLeft::Sample& Fill3DTimeLeft::WindowStart(double since) const { return samples_[WindowStartIndex(since)]; }

// Of a sample's `of` per wall s over the rate window, from `since` on when that is later.
double Fill3DTimeLeft::Pace(double since, double Sample::*of) const {
    if (samples_.size() < 2) return 0.0;
    size_t first = WindowStartIndex(since);
    // The first report may come before the solver tells anything.
    while (first + 1 < samples_.size() && samples_[first].*of < 0.0) ++first;
    const Sample& a = samples_[first];
    const Sample& b = samples_.back();
    return b.wall > a.wall && a.*of >= 0.0 ? (b.*of - a.*of) / (b.wall - a.wall) : 0.0;
}

double Fill3DTimeLeft::SecondsLeft(double wall) const {
    const double rate = Pace(-1.0, &Sample::work);
    if (!Showable() || !(rate > 0.0) || smoothedTotal_ < 0.0) return -1.0;
    const double left = std::max(0.0, WorkInAll() - done_);
    // Never less than the work left needs at the best rate measured: over the whole run so far,
    // lately, or by the solver's work.
    const double overall = lastWall_ > start_ ? done_ / (lastWall_ - start_) : 0.0;
    const double told = phase_ > 0 && phaseStart_.solved >= 0.0 ? EstimateRate(lastWall_) : 0.0;
    const double best = std::max({rate, overall, told});
    // A solver that has told nothing for several times as long as its reports lately took has
    // stalled, or is in a step far dearer than those before: the time left holds until it reports
    // again, when RunningClock tells which it was.
    double since = std::max(0.0, wall - lastRealWall_);
    if (toldWork_ && samples_.size() >= 2) {
        const double usual = (samples_.back().wall - samples_.front().wall) / double(samples_.size() - 1);
        since = std::min(since, std::max(kStallSeconds, kStallSlowdown * usual));
    }
    const double filling = SecondsLeftWhileFilling(lastWall_, best);
    const double floor = (filling >= 0.0 ? filling : left / best) - since;
    return std::max({smoothedTotal_ - lastRealWall_ - since, floor, 0.0});
}

std::string TimeLeftText(double seconds) {
    if (!(seconds >= 0.0)) return "estimating the time left";
    const long s = std::lround(seconds);
    char text[64];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "about %ld:%02ld:%02ld left", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "about %ld:%02ld left", s / 60, s % 60);
    return text;
}

std::string FillProgressLine(int ranks, double secondsLeft) {
    std::string left = TimeLeftText(secondsLeft);
    if (ranks <= 0) {
        left[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(left[0])));
        return left;
    }
    if (ranks == 1) return "On one core in Plenvox, " + left;
    return "On " + std::to_string(ranks) + " ranks, " + left;
}
