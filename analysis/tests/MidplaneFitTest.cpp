// The flow model's volume and the thin-wall cautions on real parts: the threaded screw as it
// is read, and cornetta turned so that its 62 mm height runs along the pull. Both are blocks,
// not thin walls: the model holds their volume, and the run says the model does not fit them.

#include <filesystem>

#include <gtest/gtest.h>

#include "analysis/Flow25Prepare.h"
#include "analysis/Flow25Run.h"
#include "analysis/PreviewState.h"
#include "flow25d/FlowModel.h"
#include "flow25d/FlowResult.h"
#include "flow25d/tests/FlowFixtures.h"
#include "geometry/StepImport.h"
#include "geometry/tests/SharedTestData.h"

namespace {

struct RealPart {
    const char* file;
    bool heightAlongPull;  // turn the file's z onto the pull axis y
    double volume;         // mm³, the solid's own
    const char* thickCaution;
};

TEST(MidplaneFit, RealPartsModelTheirVolumeAndAreCalledThick) {
    const RealPart parts[] = {
        {"screw.step", false, 3764.3,
         "Part 1: its mean wall (6.4 mm) is more than a tenth of its smallest width across the pull (20 mm)"},
        {"cornetta.stp", true, 1550405.7,
         "Part 1: its mean wall (34.4 mm) is more than a tenth of its smallest width across the pull (160 mm)"},
    };
    for (const RealPart& c : parts) {
        SCOPED_TRACE(c.file);
        const std::filesystem::path file = SharedTestData() / c.file;
        if (!std::filesystem::exists(file)) GTEST_SKIP() << "no shared test data at " << file.parent_path();
        const ImportResult step = LoadStep(file, 0.05, 0.5);
        ASSERT_TRUE(step.error.empty()) << step.error;
        ASSERT_EQ(step.parts.size(), 1u);
        MouldedPart part;
        part.index = 0;
        part.name = "Part 1";
        part.vertices = step.parts[0].positions;
        part.triangles = step.parts[0].indices;
        if (c.heightAlongPull) {
            for (size_t i = 0; i + 2 < part.vertices.size(); i += 3) {
                const float y = part.vertices[i + 1];
                part.vertices[i + 1] = part.vertices[i + 2];
                part.vertices[i + 2] = -y;
            }
        }

        PreviewState state;
        state.parts = {part};
        int32_t timeline = 0;
        ASSERT_TRUE(BuildMidplanes(state, std::string("1.0"), timeline)) << state.midplanes[0].status;
        const Midplane& m = state.midplanes[0];
        EXPECT_NEAR(m.partVolume, c.volume, 1e-3 * c.volume);
        // The volume the fill runs on: screw +20.8 % and cornetta +12.1 % before.
        FlowResult result;
        FlowModel model;
        const glm::vec3 centre = m.nodes[m.nodes.size() / 2];
        ASSERT_TRUE(AssembleFlowModel(result, flowfixtures::MakeSprue(centre.x, centre.z), state.midplanes,
                                      flowfixtures::GenericPPFill(false), model))
            << result.message;
        EXPECT_NEAR(result.partVolume, m.partVolume, 0.05 * m.partVolume);
        EXPECT_NEAR(m.modelVolume, result.partVolume, 1e-5 * m.partVolume);
        EXPECT_LE(std::fabs(ModelVolumeDeviation(m)), 5.0);

        const std::vector<std::string> w = MidplaneFitWarnings(state.midplanes);
        ASSERT_EQ(w.size(), 1u);  // no poor-fit caution: the volumes agree
        EXPECT_EQ(w[0].rfind(c.thickCaution, 0), 0u) << w[0];
        EXPECT_FALSE(ThinWallModelFits(m));
    }
}

}  // namespace
