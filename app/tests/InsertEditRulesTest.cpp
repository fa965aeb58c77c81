/*
 * Checks looking up an insert by id and converting between an insert's local transform and a flat
 * row of seven edit values. Lookup yields a pointer into the caller's vector, or null when no id
 * matches. Writing replaces offset, rotation and scale, holds the scale at a minimum and leaves
 * the world matrix alone.
 */
#include "app/InsertEditRules.h"

#include <gtest/gtest.h>

namespace {

SceneInsert InsertWithId(int32_t id) {
    SceneInsert insert;
    insert.id = id;
    return insert;
}

}  // namespace

TEST(InsertEditRules, FindsTheFirstInsertWithTheIdWhereverItSits) {
    // The repeated id 7 shows that the earliest match wins, and comparing addresses shows that the
    // element itself is returned, not a copy.
    std::vector<SceneInsert> inserts = {InsertWithId(5), InsertWithId(7), InsertWithId(7)};
    EXPECT_EQ(FindInsertById(inserts, 7), &inserts[1]);
    EXPECT_EQ(FindInsertById(inserts, 5), &inserts[0]);
    EXPECT_EQ(FindInsertById(inserts, 6), nullptr);
    EXPECT_EQ(FindInsertById(inserts, -1), nullptr);
    inserts.erase(inserts.begin());  // one before it went: still found by id
    EXPECT_EQ(FindInsertById(inserts, 7), &inserts[0]);
    std::vector<SceneInsert> none;
    EXPECT_EQ(FindInsertById(none, 0), nullptr);
}

TEST(InsertEditRules, FieldsAreOffsetRotationScaleInOrder) {
    SceneInsert insert;
    // These values are exact in both float and double, so the widened fields can be compared for
    // equality.
    insert.localOffset = {1.5f, -2.0f, 3.25f};
    insert.localRotDeg = {10.0f, 20.0f, -30.0f};
    insert.localScale = 0.5f;
    const InsertFieldValues expected{1.5, -2.0, 3.25, 10.0, 20.0, -30.0, 0.5};
    EXPECT_EQ(InsertFieldsOf(insert), expected);

    SceneInsert written;
    written.worldMatrix[3][0] = 9.0f;
    WriteInsertFields(written, {4.0, 5.0, 6.0, 90.0, -45.0, 1.0, 2.0});
    EXPECT_EQ(written.localOffset, glm::vec3(4, 5, 6));
    EXPECT_EQ(written.localRotDeg, glm::vec3(90, -45, 1));
    EXPECT_EQ(written.localScale, 2.0f);
    EXPECT_EQ(written.worldMatrix[3][0], 9.0f) << "the world matrix is the canvas's to recompute";
}

TEST(InsertEditRules, ScaleIsKeptAtOrAboveItsFloor) {
    struct Case {
        double typed;
        float stored;
    };
    // Typed values under 0.0001 are raised to it: 0.00005, zero and -3 all store 0.0001f. Larger
    // ones are only narrowed to float, and 1000 passes unchanged.
    for (const Case c : {Case{0.001, 0.001f}, Case{0.0001, 0.0001f}, Case{0.00005, 0.0001f}, Case{0.0, 0.0001f},
                         Case{-3.0, 0.0001f}, Case{1000.0, 1000.0f}, Case{0.1, 0.1f}}) {
        SceneInsert insert;
        WriteInsertFields(insert, {0, 0, 0, 0, 0, 0, c.typed});
        EXPECT_EQ(insert.localScale, c.stored) << c.typed;
    }
}

TEST(InsertEditRules, ResetIsTheHostsOriginUnturnedAtScaleOne) {
    SceneInsert insert;
    // Every field starts away from its reset value, so one left unwritten would fail the test.
    insert.localOffset = {3, 4, 5};
    insert.localRotDeg = {6, 7, 8};
    insert.localScale = 9;
    WriteInsertFields(insert, kResetInsertFields);
    EXPECT_EQ(insert.localOffset, glm::vec3(0));
    EXPECT_EQ(insert.localRotDeg, glm::vec3(0));
    EXPECT_EQ(insert.localScale, 1.0f);
}
