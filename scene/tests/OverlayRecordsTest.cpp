/*
 * Builds overlay and scene records in memory and checks their default values, the opacity clamp,
 * the filter that keeps drawable result groups, and the pose matrix. Each test makes its own
 * records, so their order does not matter.
 */
#include "scene/OverlayRecords.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

TEST(OverlayRecords, DefaultsAndOpacityClamp)
{
    const OverlayMesh o;
    EXPECT_TRUE(o.visible);
    EXPECT_FLOAT_EQ(o.colour.b, 0.85f);
    EXPECT_FLOAT_EQ(o.opacity, 1.0f);
    EXPECT_EQ(o.body.gpu.vao, 0u);

    struct Case { float in, out; };
    // NaN fails every ordered comparison, so a clamp written with plain comparisons can let it
    // through; here it has to come out as 0.
    for (Case c : {Case{1.5f, 1.0f}, Case{-0.2f, 0.0f}, Case{0.999f, 0.999f}, Case{0.0f, 0.0f},
                   Case{std::nanf(""), 0.0f}})
        EXPECT_FLOAT_EQ(ClampOpacity(c.in), c.out) << c.in;
}

TEST(OverlayRecords, DrawableResultGroupsDropsWhatCannotBeDrawn)
{
    std::vector<ResultGroup> groups(4);
    groups[0].indices = {0, 1, 2};
    groups[1].indices = {};            // empty
    groups[2].indices = {0, 1, 3};     // index 3 past three vertices
    groups[3].indices = {2, 1, 0, 1};  // a ragged tail: whole triangles only
    groups[3].flat = true;
    // With three vertices the valid indices are 0 to 2, and the surviving groups keep their input
    // order.
    const std::vector<ResultGroup> kept = DrawableResultGroups(groups, 3);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].indices, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(kept[1].indices, (std::vector<uint32_t>{2, 1, 0}));
    EXPECT_TRUE(kept[1].flat);
}

TEST(SceneObject, DefaultPoseIsIdentityAndRecordHoldsNoGpuData)
{
    SceneObject body;
    EXPECT_EQ(body.GetModelMatrix(), glm::mat4(1.0f));
    EXPECT_EQ(body.gpu.vao, 0u);
    EXPECT_EQ(body.gpu.indexCount, 0);
    EXPECT_TRUE(body.shape.IsNull());
    body.position = {1, 2, 3};
    body.yawDeg = 90.0f;
    const glm::mat4 m = body.GetModelMatrix();
    EXPECT_NEAR(m[3][0], 1.0f, 1e-6f);
    EXPECT_NEAR(m[0][2], -1.0f, 1e-6f); // local +X goes to world -Z
}

} // namespace
