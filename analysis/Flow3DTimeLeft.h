#pragma once
// The time a 3D fill, packing and cooling still needs, for its progress dialog: from the work
// done so far over the wall time it took, where a fill step's work grows with the filled share
// and a packing step works on the whole mesh.

#include <deque>
#include <string>

#include "flow3d/Fill3DRecords.h"
#include "flow3d/RunEstimate.h"

/// What the run is expected to do.
struct Fill3DTimeLeftPlan {
    bool packFollows = false;
    /// Fill steps of a whole fill.
    int stepsPerFill = 120;
    /// Simulated s of packing and cooling expected after the fill, and of the hold in it (0: not known).
    double packSeconds = 0.0;
    double holdSeconds = 0.0;
    Flow3D::FillSetup::Pack pack;
    /// The run's steps as the question counts them (StepsOfRun); while filling, the packing is
    /// taken to last the fill's time in that proportion. Zero fill steps: counted by the steps'
    /// work here instead.
    RunSteps runSteps;
};

/// The plan of a run of `setup` whose thickest walls cool for `packSeconds` after the fill and
/// whose gates seal `holdSeconds` after it (the hold time instead when the setup gives one).
Fill3DTimeLeftPlan PlanOfRun(const Flow3D::FillSetup& setup, double packSeconds, double holdSeconds);

/// What the solver told it had solved so far (FillSetup::solverWork); negative: not told.
struct Fill3DSolverWork {
    double unknowns = -1.0, solves = -1.0;
};

class Fill3DTimeLeft {
public:
    explicit Fill3DTimeLeft(const Fill3DTimeLeftPlan& plan);
    /// A progress report: wall s since the run started, the solver's fraction done (0..1), its
    /// simulated time (s) and the work it told so far.
    void Report(double wallSeconds, double fraction, double simTime, Fill3DSolverWork solverWork = {});
    /// Wall s left at `wallSeconds`; negative while too little is done to tell.
    double SecondsLeft(double wallSeconds) const;
    /// Work done and in all, in steps over the whole mesh.
    double WorkDone() const { return done_; }
    double WorkInAll() const;

private:
    double FillWork(double share) const;
    double PackEnd() const;
    double PackWork(double seconds) const;
    double HoldSeconds() const;
    double SecondsLeftBeforeCoolingPace(double wall, double rate) const;
    double SecondsLeftWhileFilling(double wall, double rate) const;
    double EstimateRate(double wall) const;
    bool Showable() const;
    double RunningClock(double wall, double solved);

    Fill3DTimeLeftPlan plan_;
    double progressShare_ = 1.0;
    bool toldWork_ = false;
    double done_ = 0.0;
    double fillEnd_ = -1.0;
    double packed_ = 0.0;
    double ejected_ = 0.0;
    double holdEnd_ = -1.0;
    // Simulated s after the fill when the share cooled reached what the solver's fraction can
    // tell (it stops short of 1 until the end); -1 before.
    double pinnedAt_ = -1.0;
    double lastStep_ = 0.0;
    double start_ = -1.0;
    struct Sample {
        double wall, work, solved, solves;
    };
    std::deque<Sample> samples_;
    const Sample& WindowStart(double since) const;
    size_t WindowStartIndex(double since) const;
    double Pace(double since, double Sample::*of) const;
    // The first packing report; the phase (0 filling, 1 holding, 2 cooling) and where it began.
    Sample packStart_{-1.0, 0.0, -1.0, -1.0};
    int phase_ = 0;
    Sample phaseStart_{-1.0, 0.0, -1.0, -1.0};
    // The least the solver solved for a unit of work over a few seconds of this phase.
    double leanest_ = -1.0;
    struct CoolSample {
        double seconds, cooled;
    };
    std::deque<CoolSample> cooling_;
    double smoothedTotal_ = -1.0;
    // The paces are measured on a clock that stops while the machine stalls (see RunningClock);
    // `lastWall_` is on it, `lastRealWall_` on the wall.
    double lastWall_ = 0.0;
    double lastRealWall_ = 0.0;
    double lastSolved_ = -1.0;
    double stalled_ = 0.0;
    double leftAtStall_ = -1.0;
    bool stallLasts_ = false;
};

/// "about 5:36 left", "about 1:14:40 left", "estimating the time left" for a negative time.
std::string TimeLeftText(double seconds);
/// The dialog's second line: how many ranks solve (0: not known) and the time left.
std::string FillProgressLine(int ranks, double secondsLeft);
