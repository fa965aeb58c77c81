// Generate Mould with the nearly-orphaned region check on a real part, cornetta.stp
// of the shared test data, laid flat and turned (CornettaScene.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <BRepCheck_Analyzer.hxx>

#include "CornettaScene.h"
#include "MouldTestScenes.h"
#include "geometry/tests/SharedTestData.h"
#include "mould/SolidBooleans.h"

namespace {

using mouldtest::CornettaScene;
using mouldtest::Volume;

class RegionPrompts : public RecordingMouldPrompts {
public:
    std::vector<RegionQuestion> asked;
    RegionAnswer AskNearOrphan(const RegionQuestion& q) override {
        asked.push_back(q);
        return RecordingMouldPrompts::AskNearOrphan(q);
    }
};

struct Generated {
    MouldStatus status = MouldStatus::Refused;
    std::vector<RegionQuestion> asked;
    std::string closing;
    double a = 0.0, b = 0.0, shot = 0.0;
};

Generated Generate(CornettaScene& cornetta, bool check) {
    MouldScene scene = cornetta.Scene();
    MouldSettings settings;
    settings.nearOrphan.enabled = check;
    settings.nearOrphan.minVolume = 0.01;  // the main window's start value
    RegionPrompts prompts;
    MouldOutputs out;
    Generated run;
    run.status = GenerateMould(scene, settings, prompts, out);
    run.asked = prompts.asked;
    if (!prompts.boxes.empty()) run.closing = prompts.boxes.back().text;
    run.shot = out.shotVolume;
    for (size_t i = 0; i < 2; ++i) {
        const SceneObject& half = cornetta.fixtures[i];
        EXPECT_TRUE(half.hasResultShape);
        if (!half.hasResultShape) continue;
        std::vector<TopoDS_Shape> solids;
        CollectSolids(half.resultShape, solids);
        EXPECT_EQ(solids.size(), 1u) << "half " << i + 1;
        EXPECT_TRUE(BRepCheck_Analyzer(half.resultShape).IsValid()) << "half " << i + 1;
        (i == 0 ? run.a : run.b) = Volume(half.resultShape);
    }
    return run;
}

// Laid flat the part's pockets open upwards and meet one half only: nothing to ask.
// Turned on its side, the pockets' walls stand across the parting plane; the one
// region the check finds (the part's open side, mostly in the top half) is offered
// for B, as suggested, and combined: the top half gives exactly what the bottom gains.
// Either way the two halves and the shot fill the box.
TEST(GenerateMouldOnARealPart, NearlyOrphanedRegionCheckOnCornetta) {
    const auto file = SharedTestData() / "cornetta.stp";
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "cornetta.stp is not in the shared test data (../shared/testdata or PLENVOX_SHARED_TESTDATA)";
    for (const bool turned : {false, true}) {
        SCOPED_TRACE(turned ? "turned" : "flat");
        auto cornetta = CornettaScene::Make(file, turned);
        ASSERT_TRUE(cornetta);
        const double box = double(cornetta->boxSize.x) * cornetta->boxSize.y * cornetta->boxSize.z;
        const Generated off = Generate(*cornetta, false);
        const Generated on = Generate(*cornetta, true);
        ASSERT_EQ(on.status, MouldStatus::Generated);
        EXPECT_EQ(on.closing, "Mould generated successfully.");
        EXPECT_NEAR(on.a + on.b + on.shot, box, 1e-4 * box);
        if (!turned) {
            EXPECT_TRUE(on.asked.empty());
            EXPECT_NEAR(on.a, off.a, 1e-6 * box);
            continue;
        }
        ASSERT_EQ(on.asked.size(), 1u);
        EXPECT_EQ(on.asked[0].label, "object 1, region 1");
        EXPECT_FALSE(on.asked[0].suggestCombineToA);
        const double moved = off.a - on.a;
        EXPECT_GT(moved, 1000.0);
        EXPECT_NEAR(on.b - off.b, moved, 1e-6 * box);
    }
}

}  // namespace
