// The midplane fit caution on a real part: a threaded screw is solid, not a thin wall, so
// its midplane model holds a volume far from the part's.

#include <filesystem>

#include <gtest/gtest.h>

#include "analysis/Flow25Prepare.h"
#include "analysis/Flow25Run.h"
#include "analysis/PreviewState.h"
#include "geometry/StepImport.h"
#include "geometry/tests/SharedTestData.h"

namespace {

TEST(MidplaneFit, ScrewIsAPoorFitAndTheRunSaysSo) {
    const std::filesystem::path file = SharedTestData() / "screw.step";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no shared test data at " << file.parent_path();
    const ImportResult step = LoadStep(file, 0.05, 0.5);
    ASSERT_TRUE(step.error.empty()) << step.error;
    ASSERT_EQ(step.parts.size(), 1u);
    const TriMesh& mesh = step.parts[0];
    MouldedPart part;
    part.index = 0;
    part.name = "Part 1";
    part.vertices = mesh.positions;
    part.triangles = mesh.indices;

    PreviewState state;
    state.parts = {part};
    int32_t timeline = 0;
    ASSERT_TRUE(BuildMidplanes(state, std::string("1.0"), timeline)) << state.midplanes[0].status;
    const Midplane& m = state.midplanes[0];
    EXPECT_NEAR(m.partVolume, 3788.0, 0.01 * 3788.0);  // the solid's own volume
    const double deviation = (m.midplaneVolume / m.partVolume - 1.0) * 100.0;
    EXPECT_GT(std::fabs(deviation), 5.0);
    const std::vector<std::string> w = MidplaneFitWarnings(state.midplanes);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("the midplane is a poor fit for this part"), std::string::npos) << w[0];
}

}  // namespace
