/*
 * Checks the edits of selected bodies: moving, turning, scaling, centring and placing. Bodies are
 * built from positions alone and an index list picks the ones to edit; several tests mix in
 * repeated or out-of-range indices to pin down that these are skipped.
 */
#include "app/BodyEdits.h"

#include <gtest/gtest.h>

namespace {

std::vector<SceneObject> Bodies(std::initializer_list<glm::vec3> positions) {
    std::vector<SceneObject> out;
    for (const glm::vec3& p : positions) {
        SceneObject b;
        b.position = p;
        out.push_back(std::move(b));
    }
    return out;
}

void ExpectAt(const SceneObject& b, float x, float y, float z) {
    EXPECT_FLOAT_EQ(b.position.x, x);
    EXPECT_FLOAT_EQ(b.position.y, y);
    EXPECT_FLOAT_EQ(b.position.z, z);
}

}  // namespace

TEST(BodyEdits, SelectionSkipsMissingAndRepeatedIndices) {
    const std::vector<SceneObject> b = Bodies({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    // With three bodies, -1 and 3 are out of range. The repeated 2 and 0 are dropped, and
    // first-seen order is kept, not sorted.
    EXPECT_EQ(ValidSelection(b, {2, -1, 0, 3, 2, 0}), (std::vector<int32_t>{2, 0}));
    EXPECT_TRUE(ValidSelection(b, {}).empty());
}

TEST(BodyEdits, TranslateAndRotateAddToTheSelectedOnly) {
    std::vector<SceneObject> b = Bodies({{1, 2, 3}, {10, 0, 0}});
    // Index 0 is listed twice but moves once, 1 + 5 = 6; index 7 matches no body.
    TranslateBodies(b, {0, 0, 7}, {5, -1, 0.5f});
    ExpectAt(b[0], 6, 1, 3.5f);
    ExpectAt(b[1], 10, 0, 0);
    b[1].yawDeg = 30;
    RotateBodies(b, {1}, {10, 20, -5});
    EXPECT_FLOAT_EQ(b[1].pitchDeg, 10);
    EXPECT_FLOAT_EQ(b[1].yawDeg, 50);
    EXPECT_FLOAT_EQ(b[1].rollDeg, -5);
    EXPECT_FLOAT_EQ(b[0].pitchDeg, 0);
}

TEST(BodyEdits, ScaleMultipliesWithAFloor) {
    struct Case {
        float start;
        double factor;
        float result;
    };
    // 0.002 x 0.25 = 0.0005 is raised to the floor of 0.001, as are zero and negative products.
    for (const Case c : {Case{2.0f, 1.5, 3.0f}, Case{1.0f, 1.0, 1.0f}, Case{1.0f, -2.0, 0.001f}, Case{3.0f, 0.0, 0.001f},
                         Case{0.002f, 0.25, 0.001f}, Case{1.0f, 0.1, 0.1f}}) {
        std::vector<SceneObject> b = Bodies({{0, 0, 0}});
        b[0].scale = c.start;
        ScaleBodies(b, {0}, c.factor);
        EXPECT_FLOAT_EQ(b[0].scale, c.result) << c.start << " x " << c.factor;
    }
}

TEST(BodyEdits, CenterMovesTheMeanToTheOrigin) {
    std::vector<SceneObject> b = Bodies({{10, 0, 0}, {30, 20, 0}, {99, 99, 99}});
    // The mean of the two is (20, 10, 0), so x becomes 10 - 20 = -10; the unselected third body
    // stays.
    EXPECT_TRUE(CenterBodies(b, {0, 1}));
    ExpectAt(b[0], -10, -10, 0);
    ExpectAt(b[1], 10, 10, 0);
    ExpectAt(b[2], 99, 99, 99);
    EXPECT_FALSE(CenterBodies(b, {-1, 5}));
    ExpectAt(b[0], -10, -10, 0);
}

TEST(BodyEdits, PlaceMovesThePlanMeanAndKeepsHeights) {
    std::vector<SceneObject> b = Bodies({{0, 3, 4}, {10, -2, 8}});
    // The plan is x and z, so mean.y is (4 + 8) / 2 = 6. Placing at (100, 0) shifts x by 95 and z
    // by -6.
    const glm::vec2 mean = SelectionPlanMean(b, {0, 1});
    EXPECT_FLOAT_EQ(mean.x, 5);
    EXPECT_FLOAT_EQ(mean.y, 6);
    EXPECT_TRUE(PlaceBodies(b, {0, 1}, {100, 0}));
    ExpectAt(b[0], 95, 3, -2);
    ExpectAt(b[1], 105, -2, 2);
    EXPECT_EQ(SelectionPlanMean(b, {}), glm::vec2(0, 0));
    EXPECT_FALSE(PlaceBodies(b, {4}, {1, 1}));
}
