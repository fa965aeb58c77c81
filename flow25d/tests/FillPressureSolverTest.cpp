// The fill's pressure solves against a fresh factorisation per solve, driven directly: a filled
// region growing ring by ring from the inlet over a plate, with conductances that drift or stand still.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flow25d/FillPressureSolver.h"
#include "flow25d/FlowModel.h"
#include "flow25d/FlowResult.h"
#include "flow25d/tests/FlowFixtures.h"

using namespace flowfixtures;

namespace {

struct DriftCase {
    const char* name;
    /// Share by which every filled element's conductance moves from one solve to the next.
    double drift;
    FillSolveMode mode;
    bool expectExact;
};

class FillPressureSolves : public testing::TestWithParam<DriftCase> {};

} // namespace

TEST_P(FillPressureSolves, MatchFreshFactorisations)
{
    const DriftCase& c = GetParam();
    FlowResult result;
    FlowModel model;
    ASSERT_TRUE(AssembleFlowModel(result, MakeSprue(0.0f, 0.0f), {MakePlate(40.0f, 40.0f, 40, 40, 2.0f)},
                                  GenericPPFill(false), model));
    const std::vector<double> base = [&] {
        std::vector<double> g;
        for (const MidplaneElement& e : model.elements)
            g.push_back(e.conductance);
        return g;
    }();
    FillPressureSolver kept, fresh;
    kept.Init(model, c.mode);
    fresh.Init(model, FillSolveMode::Fresh);
    std::vector<uint8_t> filled(static_cast<size_t>(model.nodeCount), 0);
    std::vector<int32_t> front{model.inlet};
    filled[static_cast<size_t>(model.inlet)] = 1;
    std::vector<double> p, q;
    int32_t solve = 0, count = 1;
    // Short of the last rings: a plate filled whole has no front at pressure 0 left.
    while (10 * count < 9 * model.nodeCount) {
        // The next ring of nodes, then a few solves with the conductances moving under it.
        std::vector<int32_t> next;
        for (int32_t v : front)
            for (int32_t a = model.adjacencyStart[static_cast<size_t>(v)]; a < model.adjacencyStart[static_cast<size_t>(v) + 1]; ++a) {
                const int32_t u = model.adjacency[static_cast<size_t>(a)];
                if (!filled[static_cast<size_t>(u)]) {
                    filled[static_cast<size_t>(u)] = 1;
                    next.push_back(u);
                    ++count;
                }
            }
        front.swap(next);
        for (int repeat = 0; repeat < 2; ++repeat, ++solve) {
            for (size_t k = 0; k < model.elements.size(); ++k)
                model.elements[k].conductance = base[k] * (1.0 + c.drift * std::sin(0.7 * solve + 0.01 * static_cast<double>(k)));
            ASSERT_EQ(kept.Solve(model, filled, model.inlet, 100.0, p), FillSolveStatus::Ok) << solve;
            ASSERT_EQ(fresh.Solve(model, filled, model.inlet, 100.0, q), FillSolveStatus::Ok) << solve;
            for (size_t i = 0; i < p.size(); ++i)
                ASSERT_NEAR(p[i], q[i], 1e-7 * q[static_cast<size_t>(model.inlet)]) << "solve " << solve << " node " << i;
        }
    }
    EXPECT_EQ(kept.Stats().exactSolves > 0, c.expectExact) << kept.Stats().exactSolves;
    if (!c.expectExact && c.drift > 0.0)
        EXPECT_GT(kept.Stats().iterations, 0);
    if (c.drift == 0.0) {
        // Still conductances: the first factorisation serves every solve, the new nodes added as rows.
        EXPECT_EQ(kept.Stats().factorisations, 1);
        EXPECT_GT(kept.Stats().rowsAdded, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FillPressureSolves,
                         testing::Values(DriftCase{"DriftingFactorisesAfresh", 0.2, FillSolveMode::Incremental, true},
                                         DriftCase{"DriftingKeptFactorIterates", 0.2, FillSolveMode::KeptFactor, false},
                                         DriftCase{"StillAddsRowsToItsFactor", 0.0, FillSolveMode::Incremental, false}),
                         [](const testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });
