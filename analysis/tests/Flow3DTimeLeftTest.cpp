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
// the whole mesh until the last node cools at `coolEnd` simulated seconds after the fill. Its
// speed is `slowdown` times lower from `slowAt` of the fill on. Its work model is not the
// estimate's, as a real solver's is not.
struct StandIn {
    double secondsPerStep = 1.0;
    double slowAt = 2.0;
    double slowdown = 1.0;
    bool pack = true;
    double coolEnd = 40.0;
    double holdEnd = 8.0;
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
            while (d < coolEnd) {
                d += dt;
                wall += secondsPerStep * 1.1 * (slowAt < 2.0 ? slowdown : 1.0);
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

TEST(Flow3DTimeLeft, Texts) {
    EXPECT_EQ(TimeLeftText(-1.0), "estimating the time left");
    EXPECT_EQ(TimeLeftText(336.2), "about 5:36 left");
    EXPECT_EQ(TimeLeftText(4480.0), "about 1:14:40 left");
    EXPECT_EQ(TimeLeftText(0.4), "about 0:00 left");
}
