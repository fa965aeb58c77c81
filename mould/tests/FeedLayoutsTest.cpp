// Seeded feed layouts of the layout sweep that ended "Mould generated successfully."
// over a broken mould: the shot with edges on more than two triangles where a direct
// sprue meets the part (mesh path), and halves plus shot 0.2 % more than the box
// (solid path). A run may end successfully only when its halves and shot are closed
// and the volumes add up within 0.01 %; otherwise its closing box has warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "FeedLayouts.h"

namespace {

using namespace feedlayouts;

TEST(FeedLayouts, SuccessOnlyOverASoundMould) {
    const struct {
        int layout;
        bool mesh;
    } cases[] = {{168, false}, {102, true}, {153, true}, {229, true}, {243, true}};
    for (const auto& c : cases) {
        MeshPartScene s;
        MouldSettings settings;
        const Layout layout = BuildLayout(c.layout, c.mesh, s, settings);
        SCOPED_TRACE(std::string(c.mesh ? "mesh" : "solid") + " layout " + std::to_string(c.layout) + ": " +
                     layout.text);
        MouldScene scene = s.Scene();
        scene.meshToolpath = c.mesh;
        RecordingMouldPrompts prompts;
        MouldOutputs out;
        ASSERT_EQ(GenerateMould(scene, settings, prompts, out), MouldStatus::Generated);
        ASSERT_FALSE(prompts.boxes.empty());
        const std::string& closing = prompts.boxes.back().text;
        if (closing != "Mould generated successfully.") {
            EXPECT_EQ(closing.rfind("Mould generated with warnings.\n\n", 0), 0u) << closing;
            continue;
        }
        const Verdict v = Check(s, out, c.mesh);
        EXPECT_FALSE(v.badEdges);
        if (v.balanceKnown) EXPECT_LE(std::abs(v.balance), 1e-4);
    }
}

}  // namespace
