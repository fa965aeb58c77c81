#include "analysis/Flow3DTimeLeft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Report {
    double wall, fraction, sim;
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
    std::vector<Report> reports;
    double end = 0.0;

    void Run() {
        const Flow3D::FillSetup::Pack p;
        double wall = 4.0;  // the solver's set-up before its first step
        const double fillTime = 1.5;
        const double share = pack ? 0.5 : 1.0;
        for (int k = 1; k <= 120; ++k) {
            const double x = k / 120.0;
            wall += secondsPerStep * (0.1 + 0.9 * std::pow(x, 1.1)) * (x > slowAt ? slowdown : 1.0);
            reports.push_back({wall, x * share, fillTime * x});
        }
        if (pack) {
            double d = 0.0, dt = p.initialStep;
            bool holding = true;
            while (d < std::min(coolEnd, coolCap)) {
                d += dt;
                const bool cooling = !holding && dt >= p.maxStep;
                wall += secondsPerStep * (cooling ? 0.3 : 1.1) * (slowAt < 2.0 ? slowdown : 1.0);
                dt = std::min(1.25 * dt, p.maxStep);
                if (holding && d >= holdEnd) {
                    holding = false;
                    dt = p.initialStep;
                }
                const double ejected = std::pow(std::min(1.0, d / coolEnd), 2.0);
                const double f = 0.5 + 0.5 * std::min(0.999, 0.15 * std::min(1.0, d / 5.0) + 0.85 * ejected);
                reports.push_back({wall, f, fillTime + d});
            }
        }
        end = wall;
    }
};

struct Poll {
    double wall, shown, truth;
};

// The estimate polled once a second, as the dialog does, fed every report made before the poll.
std::vector<Poll> Follow(const StandIn& run, double packSeconds) {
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
            left.Report(run.reports[next].wall, run.reports[next].fraction, run.reports[next].sim);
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

TEST(Flow3DTimeLeft, Texts) {
    EXPECT_EQ(TimeLeftText(-1.0), "estimating the time left");
    EXPECT_EQ(TimeLeftText(336.2), "about 5:36 left");
    EXPECT_EQ(TimeLeftText(4480.0), "about 1:14:40 left");
    EXPECT_EQ(TimeLeftText(0.4), "about 0:00 left");
}


// The screw's cavity at the 3D card's defaults on three ranks of a loaded machine, as the dialog's
// estimate received its reports (wall s, fraction, simulated s; every sixth fill step, every
// eighth packing step and all small steps around the hold's end); the solver ended at 573 s, the
// cooling at 100.9 s after the fill against 97 s estimated. Its cooling steps cost a quarter of
// its steps under pressure; the fill slowed threefold from 0.35 to 0.45 as the load rose.
TEST(Flow3DTimeLeft, StaysNearTheTruthOnARecordedRun) {
    const std::vector<Report> reports = {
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
    {561.5, 0.9979, 97.668}, {566.7, 0.9991, 99.668}, {572.1, 0.9995, 101.668}};
    const double end = 573.0;
    Flow3D::FillSetup setup;
    setup.thermal.enabled = true;
    setup.pack.enabled = true;
    Fill3DTimeLeft left(PlanOfRun(setup, 96.96, 5.61));
    size_t next = 0;
    int shown = 0;
    for (double t = 1.0; t < end; t += 1.0) {
        while (next < reports.size() && reports[next].wall <= t) {
            left.Report(reports[next].wall, reports[next].fraction, reports[next].sim);
            ++next;
        }
        const double s = left.SecondsLeft(t), truth = end - t;
        if (s < 0.0 || t < 10.0) continue;
        ++shown;
        // Within twice the truth and no less than half of it, 15 s either side.
        EXPECT_GT(s, 0.5 * truth - 15.0) << "at " << t << " s";
        EXPECT_LT(s, 2.1 * truth + 15.0) << "at " << t << " s";
    }
    EXPECT_GT(shown, 500);
}
