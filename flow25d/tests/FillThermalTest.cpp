// The thermal fill's node temperatures pinned on small cases, so that a change in how the upwind
// sweep is scheduled shows up as a changed figure rather than slipping through looser physics checks.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>

#include "flow25d/FillStage.h"
#include "flow25d/tests/FlowFixtures.h"

using namespace flowfixtures;

namespace {

/// A plate whose inner nodes are shifted in a fixed pattern, so that many triangles are obtuse and some
/// element fluxes run from the lower to the higher pressure (their upwind source comes later in the sweep).
Midplane SkewedPlate()
{
    Midplane m = MakePlate(30.0f, 20.0f, 15, 10, 2.0f);
    for (int i = 1; i < 15; ++i)
        for (int j = 1; j < 10; ++j) {
            auto& p = m.nodes[static_cast<size_t>(i * 11 + j)];
            p.x += 0.7f * static_cast<float>(((i * 7 + j * 3) % 5) - 2) / 2.0f;
            p.z += 0.6f * static_cast<float>(((i * 3 + j * 5) % 5) - 2) / 2.0f;
        }
    return m;
}

struct Figures {
    double fillTime, peakMPa, heat, minFront, maxFront, maxFrozen;
    double frontSum, frozenSum, meanSum, meanSquares;
    double mass, holdTime, residual;
};

Figures Collect(const FlowResult& r)
{
    const FlowPartResult& p = r.parts[0];
    Figures f{r.fillTime, r.peakPressureMPa, r.meltHeatChange, r.minFrontTemperatureC, r.maxFrontTemperatureC,
              r.maxFrozenPercent, 0, 0, 0, 0, r.packedMass, r.holdTime, r.packResidualPercent};
    for (size_t i = 0; i < p.frontTemperaturesC.size(); ++i) {
        f.frontSum += p.frontTemperaturesC[i];
        f.frozenSum += p.frozenPercents[i];
        f.meanSum += p.meanTemperaturesC[i];
        f.meanSquares += static_cast<double>(p.meanTemperaturesC[i]) * p.meanTemperaturesC[i];
    }
    return f;
}

struct PinnedCase {
    std::string name;
    bool skewed;
    bool heating;
    bool pack;
    Figures expected;
};

class FillThermalPinned : public testing::TestWithParam<PinnedCase> {};

} // namespace

TEST_P(FillThermalPinned, NodeTemperaturesMatchTheSequentialSweep)
{
    const PinnedCase& c = GetParam();
    const Midplane plate = c.skewed ? SkewedPlate() : MakePlate(30.0f, 20.0f, 15, 10, 2.0f);
    const FeedNetwork net = MakeSprue(0.0f, 0.0f);
    HeleShawSetup setup;
    if (c.pack) {
        setup = PackedGenericPP();
    } else {
        const GenericPP pp;
        setup.thermal = true;
        setup.crossWLF = {pp.n, pp.tauStar, pp.d1, pp.d2, 0.0, pp.a1, pp.a2};
    }
    setup.viscousHeating = c.heating ? 1 : 0;
    FlowResult r;
    RunMidplaneFill(r, net, {plate}, setup);
    ASSERT_TRUE(r.valid) << r.message;
    ASSERT_TRUE(r.filled);
    const Figures f = Collect(r);
    const Figures& e = c.expected;
    const double got[] = {f.fillTime, f.peakMPa, f.heat, f.minFront, f.maxFront, f.maxFrozen, f.frontSum,
                          f.frozenSum, f.meanSum, f.meanSquares, f.mass, f.holdTime, f.residual};
    const double want[] = {e.fillTime, e.peakMPa, e.heat, e.minFront, e.maxFront, e.maxFrozen, e.frontSum,
                           e.frozenSum, e.meanSum, e.meanSquares, e.mass, e.holdTime, e.residual};
    for (size_t k = 0; k < std::size(got); ++k)
        EXPECT_NEAR(got[k], want[k], 1e-6 * std::fabs(want[k]) + 1e-9) << "figure " << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, FillThermalPinned,
                         testing::Values(
                             // Figures of the run with nodes advanced one by one in order of falling pressure.
                             PinnedCase{"Plate", false, true, false,
                                        {1, 5.94126177, -105.705292, 211.342438, 229.297424, 22.7328777,
                                         39025.9019928, 2768.64074695, 33844.7052307, 6523787.58329, 0, 0, 0}},
                             PinnedCase{"SkewedPlate", true, true, false,
                                        {1, 5.83912802, -102.894493, 216.886963, 229.302277, 22.3472824,
                                         39005.7859344, 2685.09430027, 34020.6962738, 6590227.97067, 0, 0, 0}},
                             PinnedCase{"SkewedPlateNoHeating", true, false, false,
                                        {1, 5.88210821, -104.922066, 214.581863, 229.205292, 22.5343876,
                                         38872.674408, 2701.06983209, 33883.0058899, 6536401.42048, 0, 0, 0}},
                             // The packed mass is the part's alone: without the sprue's end at its entry node.
                             PinnedCase{"SkewedPlatePacked", true, true, true,
                                        {0.200000003, 7.0796299, -39.1566429, 226.879028, 229.993469, 9.26903534,
                                         40158.6457977, 1086.46045148, 38049.2342987, 8229688.0048, 0.0822141692,
                                         7.08415318, 0}}),
                         [](const testing::TestParamInfo<PinnedCase>& info) { return info.param.name; });
