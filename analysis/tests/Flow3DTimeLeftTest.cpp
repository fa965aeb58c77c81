#include "analysis/Flow3DTimeLeft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Report {
    double wall, fraction, sim;
    // The unknowns and the solves the solver told it had solved so far (negative: not told).
    double solved = -1.0, solves = -1.0;
};

// A stand-in solver on a clock of its own: a fill of 120 steps, each working on the share filled
// so far plus a fixed part (the front and the snapshots), then packing and cooling steps over
// the whole mesh until the last node cools at `coolEnd` simulated seconds after the fill, a
// quarter as dear once the step after the hold is largest (no pressure left to solve, as in a
// real run). Its
// speed is `slowdown` times lower from `slowAt` of the fill on. Its work model is not the
// estimate's, as a real solver's is not.
struct StandIn {
    double secondsPerStep = 1.0;
    double slowAt = 2.0;
    double slowdown = 1.0;
    bool pack = true;
    double coolEnd = 40.0;
    double holdEnd = 8.0;
    // The cooling cap: the run stops there, cooled or not.
    double coolCap = 180.0;
    // From `humpFrom` to `humpTo` s after the fill each cooling step solves `humpSolves` times,
    // costing as many times as much; from `slowCoolAt` s after the fill the machine runs
    // `coolSlowdown` times slower.
    double humpFrom = -1.0, humpTo = -1.0, humpSolves = 1.0;
    // A step under pressure costs 1.1 and solves `holdSolves` times; a cooling step solves once
    // and costs `coolStep`.
    double holdSolves = 1.0, coolStep = 0.3;
    double slowCoolAt = -1.0, coolSlowdown = 1.0;
    // From `stallFrom` to `stallTo` of the fill the machine is `stallSlowdown` times slower
    // (other programs held the cores for a while).
    double stallFrom = 2.0, stallTo = 2.0, stallSlowdown = 1.0;
    std::vector<Report> reports;
    double end = 0.0;

    void Run() {
        const Flow3D::FillSetup::Pack p;
        double wall = 4.0;  // the solver's set-up before its first step
        const double fillTime = 1.5;
        const double share = pack ? 0.5 : 1.0;
        // Unknowns of the whole mesh; a fill step solves those filled so far.
        const double unknowns = 1e5;
        double solved = 0.0, solveCount = 0.0;
        for (int k = 1; k <= 120; ++k) {
            const double x = k / 120.0;
            const double stall = x > stallFrom && x <= stallTo ? stallSlowdown : 1.0;
            wall += secondsPerStep * (0.1 + 0.9 * std::pow(x, 1.1)) * (x > slowAt ? slowdown : 1.0) * stall;
            solved += x * unknowns;
            solveCount += 1.0;
            reports.push_back({wall, x * share, fillTime * x, solved, solveCount});
        }
        if (pack) {
            double d = 0.0, dt = p.initialStep;
            bool holding = true;
            while (d < std::min(coolEnd, coolCap)) {
                d += dt;
                const bool cooling = !holding && dt >= p.maxStep;
                const double solves = !cooling ? holdSolves : d > humpFrom && d <= humpTo ? humpSolves : 1.0;
                const double machine = (slowAt < 2.0 ? slowdown : 1.0) * (slowCoolAt >= 0.0 && d > slowCoolAt ? coolSlowdown : 1.0);
                wall += secondsPerStep * (cooling ? coolStep * solves : 1.1) * machine;
                solved += solves * unknowns;
                solveCount += solves;
                dt = std::min(1.25 * dt, p.maxStep);
                if (holding && d >= holdEnd) {
                    holding = false;
                    dt = p.initialStep;
                }
                const double ejected = std::pow(std::min(1.0, d / coolEnd), 2.0);
                const double f = 0.5 + 0.5 * std::min(0.999, 0.15 * std::min(1.0, d / 5.0) + 0.85 * ejected);
                reports.push_back({wall, f, fillTime + d, solved, solveCount});
            }
        }
        end = wall;
    }
};

struct Poll {
    double wall, shown, truth;
};

// The estimate polled once a second, as the dialog does, fed every report made before the poll,
// with the solver's work when `toldWork`.
std::vector<Poll> Follow(const StandIn& run, double packSeconds, bool toldWork = false) {
    Fill3DTimeLeftPlan plan;
    plan.packFollows = run.pack;
    plan.packSeconds = packSeconds;
    plan.holdSeconds = 10.0;  // the stand-in holds 8 s
    plan.pack.maxCoolTime = run.coolCap;
    Fill3DTimeLeft left(plan);
    std::vector<Poll> polls;
    size_t next = 0;
    for (double t = 1.0; t < run.end; t += 1.0) {
        while (next < run.reports.size() && run.reports[next].wall <= t) {
            const Report& r = run.reports[next];
            left.Report(r.wall, r.fraction, r.sim, toldWork ? Fill3DSolverWork{r.solved, r.solves} : Fill3DSolverWork{});
            ++next;
        }
        polls.push_back({t, left.SecondsLeft(t), run.end - t});
    }
    return polls;
}

}  // namespace

TEST(Flow3DTimeLeft, CountsDownSteadilyAndIncludesPacking) {
    struct Case {
        const char* name;
        bool pack;
        double estimatedCooling;  // the run cools 40 s
    };
    for (const Case& c : {Case{"fill only", false, 0.0}, Case{"fill, packing and cooling", true, 40.0},
                          Case{"cooling a quarter longer than estimated", true, 32.0}}) {
        SCOPED_TRACE(c.name);
        StandIn run;
        run.pack = c.pack;
        run.Run();
        const std::vector<Poll> polls = Follow(run, c.estimatedCooling);
        // Nothing is shown before the first few steps: the set-up says nothing about the rest.
        EXPECT_LT(polls[3].shown, 0.0);
        EXPECT_LT(polls[6].shown, 0.0) << "the first steps fill only a share or two";
        int shown = 0;
        for (size_t i = 1; i < polls.size(); ++i) {
            const Poll& p = polls[i];
            if (p.shown < 0.0) continue;
            ++shown;
            // From a tenth of the run on the estimate stays near the truth.
            if (p.wall > 0.1 * run.end) EXPECT_NEAR(p.shown, p.truth, 0.35 * p.truth + 3.0) << "at " << p.wall << " s";
            // A second later it shows about a second less: it counts down, it does not jump.
            if (polls[i - 1].shown >= 0.0)
                EXPECT_NEAR(p.shown - polls[i - 1].shown, -1.0, 1.0 + 0.04 * p.shown) << "at " << p.wall << " s";
        }
        EXPECT_GT(shown, int(0.8 * polls.size()));
        if (c.pack) {
            // At the end of the fill the whole packing is still ahead, and is counted.
            const double fillEnd = run.reports[119].wall;
            const Poll& at = polls[size_t(std::ceil(fillEnd)) - 1];
            EXPECT_GT(at.shown, 0.75 * at.truth) << at.truth;
        }
    }
}

TEST(Flow3DTimeLeft, FollowsASolverThatSlowsDownMidRun) {
    // Three times slower from 40 % of the fill on (another program took the cores).
    StandIn run;
    run.slowAt = 0.4;
    run.slowdown = 3.0;
    run.Run();
    const std::vector<Poll> polls = Follow(run, 40.0);
    const double change = run.reports[47].wall;
    double previous = -1.0;
    for (const Poll& p : polls) {
        if (p.shown < 0.0) continue;
        // The new pace is taken up within a minute of wall time ...
        if (p.wall > change + 60.0) EXPECT_NEAR(p.shown, p.truth, 0.3 * p.truth + 3.0) << "at " << p.wall << " s";
        // ... by steps of a few percent a second, never by a leap.
        if (previous >= 0.0) EXPECT_LT(std::abs(p.shown - previous), 2.0 + 0.08 * previous) << "at " << p.wall << " s";
        previous = p.shown;
    }
}

TEST(Flow3DTimeLeft, CoolingPastThePlannedEndRunsOnToTheCap) {
    // A thick part: planned to cool in 40 s, its last nodes would cool at 250 s, so the cap at
    // 100 s stops the run first; a fortieth of the nodes have cooled when the plan runs out.
    StandIn run;
    run.coolEnd = 250.0;
    run.coolCap = 100.0;
    run.Run();
    const std::vector<Poll> polls = Follow(run, 40.0);
    double planEnd = 0.0;
    for (const Report& r : run.reports)
        if (planEnd == 0.0 && r.sim >= 1.5 + 40.0) planEnd = r.wall;
    for (const Poll& p : polls) {
        if (p.shown < 0.0) continue;
        // Until then it cannot know better than the plan; from a few seconds after its end the
        // cap's 60 s more are counted, not a clock stuck at nought.
        if (p.wall > planEnd + 5.0) EXPECT_NEAR(p.shown, p.truth, 0.35 * p.truth + 3.0) << "at " << p.wall << " s";
        // Rising to the truth, never past it.
        EXPECT_LT(p.shown, 1.35 * p.truth + 3.0) << "at " << p.wall << " s";
    }
}

// A fill step solves the share filled so far: the stand-in's first steps cost a tenth of its
// last. Told the solver's work, the estimate takes a step's cost to grow with the filled share
// almost from nought, so the first fifth of the fill is not read as a fifth of its time.
TEST(Flow3DTimeLeft, TheFillsFirstStepsAreTakenForAsCheapAsTheyAre) {
    for (const bool pack : {false, true}) {
        SCOPED_TRACE(pack ? "fill, packing and cooling" : "fill only");
        StandIn run;
        run.pack = pack;
        run.coolEnd = 40.0;
        run.holdSolves = 5.0;
        run.Run();
        const double fillEnd = run.reports[119].wall;
        const std::vector<Poll> polls = Follow(run, 40.0, true);
        int checked = 0;
        for (const Poll& p : polls) {
            if (p.shown < 0.0 || p.wall > fillEnd) continue;
            ++checked;
            EXPECT_GT(p.shown, 0.8 * p.truth - 2.0) << "at " << p.wall << " s";
            EXPECT_LT(p.shown, 1.25 * p.truth + 2.0) << "at " << p.wall << " s";
        }
        EXPECT_GT(checked, 40);
    }
}

// Told the solver's work, a stall of the machine (fifteen times slower for some 40 s early in the
// fill, when little of the run has been seen, or stopped for as long within one step) is ridden
// out: the time left holds while the solver hardly moves and counts down again when it moves on. A slow-down that lasts is followed: a
// threefold one within a minute as without the work, a tenfold one once it has lasted longer
// than the time that was left when it began.
TEST(Flow3DTimeLeft, RidesOutAStallOfTheMachineButFollowsALastingSlowDown) {
    struct Case {
        const char* name;
        double stallTo, slowdown;
        bool lasts;
    };
    for (const Case& c : {Case{"fifteen times slower from 30 to 36 % of the fill", 0.36, 15.0, false},
                          Case{"stopped for 40 s in one step, telling nothing meanwhile", 0.31, 115.0, false},
                          Case{"three times slower from 30 % of the fill on", 2.0, 3.0, true},
                          Case{"ten times slower from 30 % of the fill on", 2.0, 10.0, true}}) {
        SCOPED_TRACE(c.name);
        StandIn run;
        run.coolEnd = 60.0;
        run.holdSolves = 5.0;  // as the screw's, whose machine stalled
        if (c.lasts) {
            run.slowAt = 0.3;
            run.slowdown = c.slowdown;
        } else {
            run.stallFrom = 0.3;
            run.stallTo = c.stallTo;
            run.stallSlowdown = c.slowdown;
        }
        run.Run();
        const double change = run.reports[35].wall;
        const std::vector<Poll> polls = Follow(run, 60.0, true);
        double leftAtChange = -1.0, previous = -1.0;
        int checked = 0;
        for (const Poll& p : polls) {
            if (p.shown < 0.0) continue;
            if (leftAtChange < 0.0 && p.wall >= change) leftAtChange = p.shown;
            if (!c.lasts) {
                // The stall is over long before the run: the truth is the stall's rest and the
                // run at its old pace, so the time left is too low by the stall's rest at worst.
                // It holds, it does not leap.
                ++checked;
                if (previous >= 0.0) EXPECT_LT(std::abs(p.shown - previous), 2.0 + 0.08 * previous) << "at " << p.wall << " s";
                previous = p.shown;
                EXPECT_LT(p.shown, 1.3 * p.truth + 5.0) << "at " << p.wall << " s";
                EXPECT_GT(p.shown, 0.6 * p.truth - 5.0) << "at " << p.wall << " s";
                continue;
            }
            const double followedBy = change + (c.slowdown > 5.0 ? leftAtChange : 0.0) + 60.0;
            if (p.wall < followedBy) continue;
            ++checked;
            EXPECT_NEAR(p.shown, p.truth, 0.3 * p.truth + 5.0) << "at " << p.wall << " s";
        }
        EXPECT_GT(checked, 40);
    }
}

// Cooling steps that solve three times as often for a while (nodes leaving and rejoining the void
// set) against a machine that becomes three times slower at the same point. Told the solver's
// work, the estimate follows the slower machine within a minute as before, and reads the rise of
// work for what it is: it neither follows it as if it lasted nor stays high once it has passed.
TEST(Flow3DTimeLeft, TellsASolverDoingMoreWorkFromASlowerMachine) {
    struct Case {
        const char* name;
        bool hump;
        double low, high;
    };
    for (const Case& c : {Case{"three solves a step from 30 to 60 s of cooling", true, 0.7, 1.5},
                          Case{"three times slower from 30 s of cooling on", false, 0.7, 1.3}}) {
        SCOPED_TRACE(c.name);
        StandIn run;
        run.coolEnd = 120.0;
        if (c.hump) {
            run.humpFrom = 30.0;
            run.humpTo = 60.0;
            run.humpSolves = 3.0;
        } else {
            run.slowCoolAt = 30.0;
            run.coolSlowdown = 3.0;
        }
        run.Run();
        double change = 0.0;
        for (const Report& r : run.reports)
            if (change == 0.0 && r.sim > 1.5 + 30.0) change = r.wall;
        const std::vector<Poll> polls = Follow(run, 120.0, true);
        int checked = 0;
        for (const Poll& p : polls) {
            if (p.shown < 0.0 || p.wall < change + 60.0) continue;
            ++checked;
            // The last seconds lag a little behind, as the shown total is smoothed.
            EXPECT_GT(p.shown, c.low * p.truth - 5.0) << "at " << p.wall << " s";
            EXPECT_LT(p.shown, c.high * p.truth + 5.0) << "at " << p.wall << " s";
        }
        EXPECT_GT(checked, 60);
    }
}

// How dear a cooling step is against a hold step differs from part to part: on one a hold step
// solves five times and costs four times a cooling step, on another it solves once and costs half
// as much. Told the solver's solves, a cooling step not yet seen is taken to solve once at the
// hold's pace, so the estimate keeps within half and one and a half times the truth from 20 s
// after the fill (the shown time follows a new estimate over some 20 s), on both.
TEST(Flow3DTimeLeft, TakesACoolingStepNotYetSeenForOneSolve) {
    struct Case {
        const char* name;
        double holdSolves, coolStep;
    };
    for (const Case& c : {Case{"a hold step solves five times, a cooling step costs a quarter of it", 5.0, 0.3},
                          Case{"a hold step solves once, a cooling step costs twice as much", 1.0, 2.2}}) {
        SCOPED_TRACE(c.name);
        StandIn run;
        run.coolEnd = 60.0;
        run.holdSolves = c.holdSolves;
        run.coolStep = c.coolStep;
        run.Run();
        const double fillEnd = run.reports[119].wall;
        const std::vector<Poll> polls = Follow(run, 60.0, true);
        int checked = 0;
        for (const Poll& p : polls) {
            if (p.shown < 0.0 || p.wall < fillEnd + 20.0) continue;
            ++checked;
            // Half the truth at worst, where a solve costs twice as much cooling as holding.
            EXPECT_GT(p.shown, 0.45 * p.truth - 5.0) << "at " << p.wall << " s";
            EXPECT_LT(p.shown, 1.6 * p.truth + 5.0) << "at " << p.wall << " s";
        }
        EXPECT_GT(checked, 40);
    }
}

TEST(Flow3DTimeLeft, Texts) {
    EXPECT_EQ(TimeLeftText(-1.0), "estimating the time left");
    EXPECT_EQ(TimeLeftText(336.2), "about 5:36 left");
    EXPECT_EQ(TimeLeftText(4480.0), "about 1:14:40 left");
    EXPECT_EQ(TimeLeftText(0.4), "about 0:00 left");
}


namespace {

// Runs as the dialog's estimate received their reports (wall s, fraction, simulated s), the
// estimate polled once a second against when the solver really ended.
struct RecordedRun {
    const char* name;
    std::vector<Report> reports;
    double end;
    // The plan: cooling and hold estimated at Start.
    double coolSeconds, holdSeconds;
    // Shown within [low x truth - slack, high x truth + slack] from 10 s on.
    double low, high, slack;
};

// The screw's cavity at the 3D card's defaults on three ranks of a loaded machine (every sixth
// fill step, every eighth packing step and all small steps around the hold's end): the solver
// ended at 573 s, the cooling at 100.9 s after the fill against 97 s estimated. Its cooling steps
// cost a quarter of its steps under pressure; the fill slowed threefold from 0.35 to 0.45 as the
// load rose.
RecordedRun ScrewCavityRun() {
    return {"screw cavity, 152k tets, 3 ranks", {
    {1.6, 0.0042, 0.008}, {1.8, 0.0084, 0.017}, {1.9, 0.0125, 0.025}, {2.6, 0.0250, 0.050},
    {4.2, 0.0500, 0.100}, {6.3, 0.0750, 0.150}, {11.2, 0.1000, 0.200}, {25.7, 0.1250, 0.250},
    {34.2, 0.1500, 0.300}, {40.1, 0.1750, 0.350}, {47.4, 0.2000, 0.400}, {54.6, 0.2250, 0.450},
    {62.4, 0.2500, 0.500}, {70.5, 0.2750, 0.550}, {78.9, 0.3000, 0.600}, {89.1, 0.3250, 0.650},
    {99.9, 0.3500, 0.700}, {122.7, 0.3750, 0.750}, {142.6, 0.4000, 0.800}, {164.1, 0.4250, 0.850},
    {187.0, 0.4500, 0.900}, {206.8, 0.4750, 0.950}, {224.4, 0.4959, 0.992}, {232.0, 0.5619, 1.020},
    {234.6, 0.5637, 1.045}, {237.2, 0.5669, 1.076}, {239.1, 0.5700, 1.115}, {243.3, 0.5751, 1.164},
    {246.1, 0.5823, 1.225}, {249.3, 0.5922, 1.301}, {253.4, 0.6038, 1.397}, {255.2, 0.6180, 1.516},
    {256.2, 0.6297, 1.665}, {257.5, 0.6367, 1.851}, {266.5, 0.6804, 3.584}, {291.7, 0.7373, 5.584},
    {305.0, 0.7569, 6.834}, {308.7, 0.7571, 6.854}, {311.4, 0.7574, 6.879}, {314.6, 0.7578, 6.910},
    {318.1, 0.7583, 6.949}, {321.1, 0.7587, 6.998}, {323.9, 0.7593, 7.059}, {325.5, 0.7601, 7.136},
    {326.0, 0.7610, 7.231}, {326.6, 0.7622, 7.350}, {327.2, 0.7634, 7.499}, {327.8, 0.7650, 7.685},
    {333.3, 0.7883, 9.668}, {339.0, 0.8206, 11.668}, {343.6, 0.8443, 13.668}, {348.2, 0.8602, 15.668},
    {352.9, 0.8724, 17.668}, {357.6, 0.8819, 19.668}, {362.2, 0.8892, 21.668}, {367.0, 0.8963, 23.668},
    {372.1, 0.9025, 25.668}, {377.6, 0.9086, 27.668}, {382.8, 0.9145, 29.668}, {388.1, 0.9199, 31.668},
    {393.6, 0.9249, 33.668}, {399.1, 0.9292, 35.668}, {405.1, 0.9339, 37.668}, {410.6, 0.9383, 39.668},
    {416.1, 0.9427, 41.668}, {421.4, 0.9465, 43.668}, {426.6, 0.9500, 45.668}, {432.2, 0.9530, 47.668},
    {437.5, 0.9559, 49.668}, {442.9, 0.9586, 51.668}, {447.9, 0.9613, 53.668}, {453.2, 0.9635, 55.668},
    {458.6, 0.9655, 57.668}, {463.8, 0.9677, 59.668}, {469.1, 0.9696, 61.668}, {474.4, 0.9714, 63.668},
    {479.7, 0.9731, 65.668}, {485.2, 0.9745, 67.668}, {490.1, 0.9762, 69.668}, {495.1, 0.9777, 71.668},
    {500.0, 0.9793, 73.668}, {504.5, 0.9811, 75.668}, {510.0, 0.9827, 77.668}, {515.1, 0.9843, 79.668},
    {520.6, 0.9856, 81.668}, {525.6, 0.9870, 83.668}, {530.7, 0.9886, 85.668}, {535.6, 0.9904, 87.668},
    {540.3, 0.9920, 89.668}, {545.5, 0.9935, 91.668}, {550.7, 0.9949, 93.668}, {556.1, 0.9964, 95.668},
    {561.5, 0.9979, 97.668}, {566.7, 0.9991, 99.668}, {572.1, 0.9995, 101.668}}, 573.0, 96.96, 5.61, 0.5, 2.1, 15.0};
}

// The cornetta (a 21.5 mm wall) at the card's defaults on two ranks, load 6-14, sampled as above:
// the part never cools to ejection, so the cooling runs to its 180 s cap, as planned; the gates
// froze 5.8 s after the fill. Its cooling steps cost 0.45 s at first, 1.2 s from 25 s, 2.3-3.6 s
// from 45 s, then 0.3-1.2 s from 83 s on: the solver ended at 1067 s. Neither that rise nor the
// fill's first steps (a fifth of the cost of its last) can be foreseen, so early on the estimate
// is a sixth to a quarter of the truth; what it must not do is follow the rise as if it lasted
// (it showed four times the truth 6 minutes before the end), and the last seconds' fall lags.
RecordedRun CornettaCappedCoolingRun() {
    return {"cornetta, 68k tets, 2 ranks, cooling to the cap", {
    {0.0, 0.0000, 0.000}, {1.6, 0.0542, 0.108}, {2.6, 0.0834, 0.167}, {3.8, 0.1084, 0.217},
    {5.3, 0.1334, 0.267}, {6.8, 0.1584, 0.317}, {9.0, 0.1834, 0.367}, {10.7, 0.2084, 0.417},
    {14.6, 0.2334, 0.467}, {24.2, 0.2584, 0.517}, {35.2, 0.2834, 0.567}, {43.9, 0.3084, 0.617},
    {54.0, 0.3334, 0.667}, {63.2, 0.3584, 0.717}, {72.6, 0.3834, 0.767}, {83.8, 0.4084, 0.817},
    {93.7, 0.4334, 0.867}, {105.2, 0.4584, 0.917}, {118.1, 0.4834, 0.967}, {122.1, 0.5003, 1.020},
    {122.7, 0.5007, 1.045}, {123.3, 0.5011, 1.076}, {123.9, 0.5017, 1.115}, {124.5, 0.5025, 1.164},
    {125.2, 0.5034, 1.225}, {125.8, 0.5045, 1.301}, {126.2, 0.5060, 1.397}, {126.6, 0.5077, 1.516},
    {126.9, 0.5100, 1.665}, {127.3, 0.5129, 1.851}, {127.8, 0.5164, 2.084}, {128.2, 0.5201, 2.334},
    {128.5, 0.5239, 2.584}, {128.9, 0.5276, 2.834}, {129.3, 0.5315, 3.084}, {129.9, 0.5352, 3.334},
    {130.3, 0.5390, 3.584}, {130.8, 0.5428, 3.834}, {131.3, 0.5465, 4.084}, {131.7, 0.5503, 4.334},
    {132.1, 0.5541, 4.584}, {132.4, 0.5579, 4.834}, {132.8, 0.5616, 5.084}, {133.3, 0.5654, 5.334},
    {133.7, 0.5692, 5.584}, {134.2, 0.5730, 5.834}, {134.6, 0.5754, 6.084}, {135.0, 0.5755, 6.334},
    {135.4, 0.5755, 6.584}, {135.8, 0.5756, 6.834}, {136.3, 0.5756, 6.854}, {138.6, 0.5756, 6.879},
    {139.0, 0.5756, 6.910}, {140.9, 0.5756, 6.949}, {143.1, 0.5756, 6.998}, {143.6, 0.5757, 7.059},
    {143.9, 0.5757, 7.136}, {144.3, 0.5757, 7.231}, {144.7, 0.5757, 7.350}, {145.2, 0.5758, 7.499},
    {145.9, 0.5759, 7.685}, {146.3, 0.5760, 7.918}, {146.7, 0.5761, 8.168}, {147.0, 0.5763, 8.418},
    {147.4, 0.5764, 8.668}, {151.6, 0.5771, 10.668}, {155.1, 0.5780, 12.668}, {159.5, 0.5784, 14.668},
    {163.4, 0.5789, 16.668}, {167.3, 0.5794, 18.668}, {170.5, 0.5802, 20.668}, {175.1, 0.5807, 22.668},
    {180.7, 0.5812, 24.668}, {190.3, 0.5818, 26.668}, {200.6, 0.5824, 28.668}, {210.0, 0.5831, 30.668},
    {219.5, 0.5835, 32.668}, {229.5, 0.5840, 34.668}, {239.8, 0.5846, 36.668}, {249.6, 0.5852, 38.668},
    {259.6, 0.5859, 40.668}, {269.3, 0.5862, 42.668}, {278.8, 0.5867, 44.668}, {297.0, 0.5872, 46.668},
    {312.5, 0.5877, 48.668}, {334.7, 0.5880, 50.668}, {363.1, 0.5883, 52.668}, {387.9, 0.5887, 54.668},
    {400.4, 0.5891, 56.668}, {411.8, 0.5894, 58.668}, {427.8, 0.5900, 60.668}, {454.0, 0.5906, 62.668},
    {482.0, 0.5911, 64.668}, {511.1, 0.5915, 66.668}, {540.6, 0.5918, 68.668}, {571.4, 0.5921, 70.668},
    {600.4, 0.5924, 72.668}, {628.9, 0.5929, 74.668}, {659.1, 0.5934, 76.668}, {691.9, 0.5938, 78.668},
    {705.8, 0.5945, 80.668}, {713.3, 0.5950, 82.668}, {720.0, 0.5961, 84.668}, {725.2, 0.5971, 86.668},
    {729.5, 0.5981, 88.668}, {734.8, 0.5987, 90.668}, {740.0, 0.5995, 92.668}, {747.5, 0.6003, 94.668},
    {757.9, 0.6015, 96.668}, {766.8, 0.6026, 98.668}, {775.7, 0.6037, 100.668}, {785.6, 0.6051, 102.668},
    {795.5, 0.6067, 104.668}, {805.8, 0.6084, 106.668}, {816.1, 0.6097, 108.668}, {826.0, 0.6116, 110.668},
    {836.2, 0.6127, 112.668}, {847.4, 0.6141, 114.668}, {857.6, 0.6159, 116.668}, {867.8, 0.6177, 118.668},
    {877.1, 0.6191, 120.668}, {886.9, 0.6205, 122.668}, {896.1, 0.6227, 124.668}, {903.8, 0.6247, 126.668},
    {915.4, 0.6265, 128.668}, {927.1, 0.6281, 130.668}, {938.5, 0.6302, 132.668}, {949.1, 0.6318, 134.668},
    {959.9, 0.6337, 136.668}, {968.9, 0.6356, 138.668}, {973.7, 0.6371, 140.668}, {978.6, 0.6395, 142.668},
    {983.4, 0.6412, 144.668}, {988.3, 0.6431, 146.668}, {993.0, 0.6450, 148.668}, {997.4, 0.6467, 150.668},
    {1002.2, 0.6487, 152.668}, {1007.2, 0.6506, 154.668}, {1012.0, 0.6522, 156.668}, {1017.0, 0.6540, 158.668},
    {1021.8, 0.6554, 160.668}, {1026.4, 0.6571, 162.668}, {1031.0, 0.6585, 164.668}, {1035.7, 0.6600, 166.668},
    {1040.2, 0.6616, 168.668}, {1044.8, 0.6629, 170.668}, {1049.3, 0.6646, 172.668}, {1053.1, 0.6663, 174.668},
    {1057.2, 0.6674, 176.668}, {1061.2, 0.6686, 178.668}, {1065.7, 0.6703, 180.668}, {1066.2, 0.6705, 180.918}}, 1067.0, 180.0, 5.61, 0.15, 2.5, 25.0};
}

}  // namespace

TEST(Flow3DTimeLeft, StaysNearTheTruthOnRecordedRuns) {
    for (const RecordedRun& run : {ScrewCavityRun(), CornettaCappedCoolingRun()}) {
        SCOPED_TRACE(run.name);
        Flow3D::FillSetup setup;
        setup.thermal.enabled = true;
        setup.pack.enabled = true;
        Fill3DTimeLeft left(PlanOfRun(setup, run.coolSeconds, run.holdSeconds));
        size_t next = 0;
        int shown = 0;
        for (double t = 1.0; t < run.end; t += 1.0) {
            while (next < run.reports.size() && run.reports[next].wall <= t) {
                left.Report(run.reports[next].wall, run.reports[next].fraction, run.reports[next].sim);
                ++next;
            }
            const double s = left.SecondsLeft(t), truth = run.end - t;
            if (s < 0.0 || t < 10.0) continue;
            ++shown;
            EXPECT_GT(s, run.low * truth - run.slack) << "at " << t << " s";
            EXPECT_LT(s, run.high * truth + run.slack) << "at " << t << " s";
        }
        EXPECT_GT(shown, 0.87 * run.end);
    }
}

namespace {

// A recorded run from a file of rows "wall fraction simulated-s unknowns-solved solves" after a
// line "end <wall s the solver ended>"; '#' lines say what was recorded.
struct WorkRecord {
    std::vector<Report> reports;
    double end = 0.0;
    // "plan <cooling s> <hold s>": as estimated at Start; negative when the file has none.
    double coolSeconds = -1.0, holdSeconds = -1.0;
};

WorkRecord ReadWorkRecord(const std::string& name) {
    WorkRecord record;
    FILE* f = std::fopen((std::string(PLENVOX_TEST_DATA_DIR) + "/" + name).c_str(), "r");
    if (!f) return record;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        Report r{};
        if (line[0] == '#') continue;
        if (std::sscanf(line, "end %lf", &record.end) == 1) continue;
        if (std::sscanf(line, "plan %lf %lf", &record.coolSeconds, &record.holdSeconds) == 2) continue;
        if (std::sscanf(line, "%lf %lf %lf %lf %lf", &r.wall, &r.fraction, &r.sim, &r.solved, &r.solves) != 5) continue;
        record.reports.push_back(r);
    }
    std::fclose(f);
    return record;
}

// The estimate polled once a second through a cornetta record, planned as at Start: a wall that
// cools for longer than the 180 s cap, gates sealed at 5.6 s.
std::vector<Poll> FollowCornettaRecord(const WorkRecord& run) {
    Flow3D::FillSetup setup;
    setup.thermal.enabled = true;
    setup.pack.enabled = true;
    Fill3DTimeLeft left(PlanOfRun(setup, 1400.7, 5.61));
    std::vector<Poll> polls;
    size_t next = 0;
    for (double t = 1.0; t < run.end; t += 1.0) {
        while (next < run.reports.size() && run.reports[next].wall <= t) {
            const Report& r = run.reports[next];
            left.Report(r.wall, r.fraction, r.sim, {r.solved, r.solves});
            ++next;
        }
        polls.push_back({t, left.SecondsLeft(t), run.end - t});
    }
    return polls;
}

}  // namespace

// The cornetta's cooling steps solve pressure once, then two to four times a step between 45 and
// 80 s of mould time as nodes leave and rejoin the void set, then once again. Told the solver's
// work, the estimate keeps to the pace of that work: it neither follows the rise as if it lasted
// nor stays high once it has passed. What it cannot foresee is the rise itself, nor quite how
// dear a cooling step is until some have been seen (here a solve costs cooling twice what it
// costs holding): early in the cooling it may show a third of the truth. On two ranks the machine
// itself slowed from 25 s of mould time on, and sped up again for the last 100 s. The last record
// is the dialog's own, of a run of 183 s on 3 ranks.
TEST(Flow3DTimeLeft, TheSolversWorkKeepsRecordedCoolingsNearTheTruth) {
    struct Case {
        const char* file;
        double high;
    };
    for (const Case& c : {Case{"cornetta-cooling-1-rank.txt", 1.5}, Case{"cornetta-cooling-2-ranks.txt", 2.45},
                          Case{"cornetta-cooling-3-ranks.txt", 1.5}, Case{"cornetta-cooling-3-ranks-dialog.txt", 1.5}}) {
        SCOPED_TRACE(c.file);
        const WorkRecord run = ReadWorkRecord(c.file);
        ASSERT_GT(run.reports.size(), 100u);
        double fillEnd = -1.0;
        for (const Report& r : run.reports)
            if (fillEnd < 0.0 && r.fraction > 0.5) fillEnd = r.wall;
        int shown = 0;
        for (const Poll& p : FollowCornettaRecord(run)) {
            if (p.shown < 0.0 || p.wall < fillEnd) continue;
            ++shown;
            const double low = p.wall > fillEnd + 100.0 ? 0.45 : 0.33;
            EXPECT_GT(p.shown, low * p.truth - 15.0) << "at " << p.wall << " s";
            EXPECT_LT(p.shown, c.high * p.truth + 15.0) << "at " << p.wall << " s";
        }
        EXPECT_GT(shown, 0.8 * run.end);
    }
}

// A recorded run whose two solver processes were stopped for 45 s three quarters into the fill,
// sending nothing meanwhile. The time left holds through the stop, and neither then nor later
// takes the stop for the pace of the rest of the run (the code before showed 56 times the truth
// after it). Through the fill the cornetta shows about half the truth: its packing steps cost as
// much as its last fill steps, where the screw's cost a quarter.
TEST(Flow3DTimeLeft, ARecordedRunStoppedInTheFillStaysNearTheTruth) {
    const WorkRecord run = ReadWorkRecord("cornetta-stopped-in-the-fill.txt");
    ASSERT_GT(run.reports.size(), 500u);
    int shown = 0;
    double held = -1.0;
    for (const Poll& p : FollowCornettaRecord(run)) {
        if (p.shown < 0.0) continue;
        ++shown;
        EXPECT_GT(p.shown, 0.4 * p.truth - 15.0) << "at " << p.wall << " s";
        EXPECT_LT(p.shown, 1.5 * p.truth + 15.0) << "at " << p.wall << " s";
        // Stopped from 18.6 to 63.6 s.
        if (p.wall >= 25.0 && p.wall <= 63.0) {
            if (held < 0.0) held = p.shown;
            EXPECT_NEAR(p.shown, held, 2.0) << "at " << p.wall << " s";
        }
    }
    EXPECT_GT(shown, 0.9 * run.end);
}

// Runs of the current solver recorded as the dialog received their reports (analysis_mesh_bench
// BM_CardQuestionAgainstRun with PLENVOX_RECORD_RUN_DIR, 15 cores at loads 15 to 48), planned as
// they were at Start, polled every half second from the first tenth of the run on; the last few
// seconds are within reach of no estimate, so 5 s go on both. The screw packs and cools in about
// the time it fills (the steps' work alone showed 3.5 times the truth at the fill's end); the
// cornetta and the lever cool to the cap at dearer steps. The lever's cooling steps solve at 1.7
// times the hold's cost a solve, so early in its packing it shows 0.6 of the truth. The bowl's
// hold solves at 1.7 times its cooling's cost, so it shows up to 2.5 times the truth while it
// holds; its last 0.1 % of nodes then cooled for 14 s of mould time after the solver's fraction
// had stopped telling how many were left, which no estimate foresees: it is checked up to there.
// The screw's second run, on one rank beside busy cores whose load doubled from its hold on, cooled
// at twice the first run's cost a step: the estimate follows such a lasting slowdown over tens of
// seconds, down to 0.45 of the truth.
TEST(Flow3DTimeLeft, RecordedRunsOfSeveralPartsStayNearTheTruth) {
    struct Case {
        const char* file;
        double low, high;
        // Wall s up to which it is checked (0: to the end).
        double until;
    };
    for (const Case& c : {Case{"screw-cavity-6-ranks.txt", 0.67, 1.7, 0.0}, Case{"screw-cavity-1-busy-rank.txt", 0.45, 1.7, 0.0},
                          Case{"cornetta-cavity-1-rank.txt", 0.67, 1.5, 0.0},
                          Case{"lever-cavity-1-rank.txt", 0.6, 1.5, 0.0}, Case{"bowl-cavity-5-ranks.txt", 0.67, 2.6, 360.0}}) {
        SCOPED_TRACE(c.file);
        const WorkRecord run = ReadWorkRecord(c.file);
        ASSERT_GT(run.reports.size(), 100u);
        ASSERT_GE(run.coolSeconds, 0.0);
        Flow3D::FillSetup setup;
        setup.thermal.enabled = true;
        setup.pack.enabled = true;
        Fill3DTimeLeft left(PlanOfRun(setup, run.coolSeconds, run.holdSeconds));
        size_t next = 0;
        int shown = 0, polls = 0;
        for (double t = 0.5; t < (c.until > 0.0 ? c.until : run.end); t += 0.5) {
            while (next < run.reports.size() && run.reports[next].wall <= t) {
                const Report& r = run.reports[next];
                left.Report(r.wall, r.fraction, r.sim, {r.solved, r.solves});
                ++next;
            }
            if (t < 0.1 * run.end) continue;
            ++polls;
            const double s = left.SecondsLeft(t), truth = run.end - t;
            if (s < 0.0) continue;
            ++shown;
            const double ratio = (s + 5.0) / (truth + 5.0);
            EXPECT_GT(ratio, c.low) << "at " << t << " s: " << s << " s shown, " << truth << " s left";
            EXPECT_LT(ratio, c.high) << "at " << t << " s: " << s << " s shown, " << truth << " s left";
        }
        EXPECT_GT(shown, 0.95 * polls);
    }
}
