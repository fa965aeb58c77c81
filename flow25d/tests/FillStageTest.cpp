// Physics of the Hele-Shaw fill against closed forms computed from the run's own flow rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "flow25d/FillStage.h"
#include "flow25d/melt/MeltModels.h"
#include "flow25d/tests/FlowFixtures.h"

using namespace flowfixtures;

namespace {

constexpr double kMu = 100.0;

HeleShawSetup Newtonian(double mu = kMu)
{
    HeleShawSetup s;
    s.viscosityModel = [mu](double) { return mu; };
    return s;
}

// 200 × 10 × 2 strip, 1 mm cells, gated at the middle of the x = 0 end.
struct Strip {
    Midplane plate = MakePlate(200.0f, 10.0f, 200, 10, 2.0f);
    FeedNetwork net = MakeSprue(0.0f, 5.0f);
    std::vector<Midplane> parts{plate};
    static constexpr double W = 10.0, h = 2.0;
    // Mean over a column of nodes at x = i mm.
    template <class F>
    double Column(int i, F value) const
    {
        double sum = 0.0;
        for (int j = 0; j <= 10; ++j)
            sum += value(i * 11 + j);
        return sum / 11.0;
    }
};

double Slope(const Strip& s, const FlowPartResult& part, int x1, int x2)
{
    const double p1 = s.Column(x1, [&](int n) { return part.pressuresMPa[n] * 1e6; });
    const double p2 = s.Column(x2, [&](int n) { return part.pressuresMPa[n] * 1e6; });
    return (p1 - p2) / (x2 - x1);
}

} // namespace

TEST(FillStage, NewtonianStripFollowsHeleShaw)
{
    Strip s;
    FlowResult r;
    RunMidplaneFill(r, s.net, s.parts, Newtonian());
    ASSERT_TRUE(r.valid) << r.message;
    EXPECT_TRUE(r.filled);
    EXPECT_EQ(r.message, "Fill complete.");
    const double Q = r.flowRate;
    EXPECT_NEAR(Q, (4000.0 + std::numbers::pi * 4.0 * 10.0) / 1.0, 1e-3 * Q);
    const FlowPartResult& part = r.parts[0];
    ASSERT_EQ(part.pressuresMPa.size(), s.plate.nodes.size());
    const double expected = 12.0 * kMu * Q / (Strip::W * std::pow(Strip::h, 3));
    EXPECT_NEAR(Slope(s, part, 50, 150), expected, 0.01 * expected);
    const double t1 = s.Column(50, [&](int n) { return part.fillTimes[n]; });
    const double t2 = s.Column(150, [&](int n) { return part.fillTimes[n]; });
    const double dt = Strip::W * Strip::h * 100.0 / Q;
    EXPECT_NEAR(t2 - t1, dt, 0.02 * dt);
    EXPECT_NEAR(r.fillTime, 1.0, 0.02);
    EXPECT_NEAR(r.volumeBalancePercent, 0.0, 0.1);
    EXPECT_GT(r.fillSteps, 200);
    EXPECT_GE(r.fillSolves, r.fillSteps);
}
