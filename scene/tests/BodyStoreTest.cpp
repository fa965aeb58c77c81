/*
 * Checks how bodies get unique ids and how a body and its GPU handles move between the scene and a
 * store of parked bodies. Ids come first, because the store is keyed by them: EnsureUniqueBodyIds
 * settles clashes within the scene and with parked bodies. ParkOrFreeBody then puts a body in the
 * store, TakeBody fetches it back, and PruneBodyStore and ClearBodyStore free what is left. The
 * UndoScene fixture supplies bodies with handles and records the freed ones in freedVaos, so a
 * leak or a double free shows up in the counts.
 */
#include "scene/BodyStore.h"

#include <gtest/gtest.h>

#include "UndoFixtures.h"

namespace {

std::vector<uint64_t> Ids(const std::vector<SceneObject>& list)
{
    std::vector<uint64_t> out;
    for (const SceneObject& b : list) out.push_back(b.id);
    return out;
}

// The counter holds the last id given out, so it is raised before use: from 0, the two fixtures
// get 1 and 2, the object 3 and the insert's body 4, and the counter ends at 4.
TEST(BodyIds, ZeroIdsTakeTheCounterInVisitOrderAndASecondPassChangesNothing)
{
    UndoScene s;
    s.fixtures = {s.Body(0, 0), s.Body(0, 1)};
    s.objects = {s.Body(0, 2)};
    s.inserts.resize(1);
    s.inserts[0].body = s.Body(0, 3);
    EnsureUniqueBodyIds(s.fixtures, s.objects, s.inserts, s.store, s.nextBodyId);
    EXPECT_EQ(Ids(s.fixtures), (std::vector<uint64_t>{1, 2}));
    EXPECT_EQ(Ids(s.objects), (std::vector<uint64_t>{3}));
    EXPECT_EQ(s.inserts[0].body.id, 4u);
    EXPECT_EQ(s.nextBodyId, 4u);
    EnsureUniqueBodyIds(s.fixtures, s.objects, s.inserts, s.store, s.nextBodyId);
    EXPECT_EQ(Ids(s.objects), (std::vector<uint64_t>{3}));
    EXPECT_EQ(s.nextBodyId, 4u);
}

TEST(BodyIds, DuplicatesAndParkedIdsAreRenumberedAndTheFirstVisitedKeepsItsId)
{
    struct Case {
        const char* name;
        std::vector<uint64_t> objectIds;
        std::vector<uint64_t> parked;
        uint64_t counter;
        std::vector<uint64_t> expected;
    };
    // Each counter is at least as high as the ids present, so a raised value cannot clash. In the
    // parked and duplicate case the store already owns 2, so neither object may keep it: they
    // become 3 and 4.
    const Case cases[] = {
        {"copied body", {7, 7}, {}, 10, {7, 11}},
        {"three copies", {5, 5, 5}, {}, 5, {5, 6, 7}},
        {"id parked in the store", {3, 4}, {3}, 9, {10, 4}},
        {"parked and duplicate", {2, 2}, {2}, 2, {3, 4}},
        {"fresh and kept", {0, 8}, {}, 8, {9, 8}},
    };
    for (const Case& c : cases) {
        UndoScene s;
        for (uint64_t id : c.objectIds) s.objects.push_back(s.Body(id, 0));
        for (uint64_t id : c.parked) s.store[id] = s.Body(id, 0);
        s.nextBodyId = c.counter;
        EnsureUniqueBodyIds(s.fixtures, s.objects, s.inserts, s.store, s.nextBodyId);
        EXPECT_EQ(Ids(s.objects), c.expected) << c.name;
    }
}

TEST(BodyIds, AFixtureHalfIsVisitedBeforeTheObjects)
{
    UndoScene s;
    s.fixtures = {s.Body(4, 0)};
    s.objects = {s.Body(4, 0)};
    s.nextBodyId = 4;
    EnsureUniqueBodyIds(s.fixtures, s.objects, s.inserts, s.store, s.nextBodyId);
    EXPECT_EQ(s.fixtures[0].id, 4u);
    EXPECT_EQ(s.objects[0].id, 5u);
}

// The result tells the two outcomes apart: true when the body went into the store, false when its
// handles were freed.
TEST(BodyStore, ParkingMovesTheHandlesAndAParkedOrZeroIdIsFreed)
{
    UndoScene s;
    const SceneGpuFree free = s.Free();
    SceneObject body = s.Body(5, 1);
    const GpuLines handles = body.gpu;
    EXPECT_TRUE(ParkOrFreeBody(body, s.store, free.body));
    // The source must give up its handles, or two bodies would own the same GPU objects and one
    // could free them under the other.
    EXPECT_EQ(body.gpu, GpuLines{});
    ASSERT_EQ(s.store.count(5), 1u);
    EXPECT_EQ(s.store.at(5).gpu, handles);
    EXPECT_EQ(s.store.at(5).positions.size(), 9u);
    EXPECT_TRUE(s.freedVaos.empty());

    // A second body with id 5 but handles of its own. The slot is taken, so the newcomer is freed
    // and the stored one is kept.
    SceneObject twin = s.Body(5, 2);
    const uint32_t twinVao = twin.gpu.vao;
    EXPECT_FALSE(ParkOrFreeBody(twin, s.store, free.body));
    EXPECT_EQ(s.freedVaos.count(twinVao), 1u);
    EXPECT_EQ(s.store.at(5).gpu, handles) << "the parked body stays";

    // Id 0 means not yet numbered, so the body could not be found again by id and is freed.
    SceneObject fresh = s.Body(0, 3);
    EXPECT_FALSE(ParkOrFreeBody(fresh, s.store, free.body));
    EXPECT_EQ(s.freedVaos.size(), 2u);
    EXPECT_EQ(s.store.size(), 1u);
    EXPECT_LE(s.store.max_load_factor(), 1.0f);
}

// The x position marks where a body came from: 10 for the pool, 20 and 30 for the store. Id 1 is
// in both, and the store's copy must survive the take from the pool.
TEST(BodyStore, TakePrefersThePoolAndErasesWhatItTakes)
{
    UndoScene s;
    BodyPool pool;
    pool[1] = s.Body(1, 10);
    s.store[1] = s.Body(1, 20);
    s.store[2] = s.Body(2, 30);
    SceneObject out;
    ASSERT_TRUE(TakeBody(1, pool, s.store, out));
    EXPECT_EQ(out.position.x, 10.0f);
    EXPECT_TRUE(pool.empty());
    EXPECT_EQ(s.store.count(1), 1u);
    ASSERT_TRUE(TakeBody(2, pool, s.store, out));
    EXPECT_EQ(out.position.x, 30.0f);
    EXPECT_EQ(s.store.count(2), 0u);
    // A failed take must leave the output as it was, hence the marker 99.
    SceneObject untouched = s.Body(9, 99);
    EXPECT_FALSE(TakeBody(3, pool, s.store, untouched));
    EXPECT_EQ(untouched.position.x, 99.0f);
}

TEST(BodyStore, PruneDropsWhatIsNotKeptAndClearFreesEverything)
{
    UndoScene s;
    const SceneGpuFree free = s.Free();
    for (uint64_t id : {1, 2, 3}) s.store[id] = s.Body(id, 0);
    // Read now, because the prune removes the entry that holds it.
    const uint32_t vao2 = s.store.at(2).gpu.vao;
    int contextCalls = 0;
    const auto makeCurrent = [&contextCalls] { ++contextCalls; };

    EXPECT_EQ(PruneBodyStore(s.store, {1, 2, 3}, makeCurrent, free.body), 0u);
    EXPECT_EQ(contextCalls, 0) << "nothing to free: the context is left alone";
    EXPECT_EQ(s.store.size(), 3u);

    EXPECT_EQ(PruneBodyStore(s.store, {1, 3}, makeCurrent, free.body), 1u);
    EXPECT_EQ(contextCalls, 1);
    EXPECT_EQ(s.freedVaos, (std::multiset<uint32_t>{vao2}));
    EXPECT_EQ(s.store.count(2), 0u);

    EXPECT_EQ(PruneBodyStore(s.store, {}, makeCurrent, free.body), 2u);
    EXPECT_EQ(contextCalls, 2) << "made current once per prune";
    EXPECT_TRUE(s.store.empty());
    EXPECT_EQ(PruneBodyStore(s.store, {}, makeCurrent, free.body), 0u);
    EXPECT_EQ(contextCalls, 2);

    s.store[4] = s.Body(4, 0);
    s.store[5] = s.Body(5, 0);
    ClearBodyStore(s.store, free.body);
    EXPECT_TRUE(s.store.empty());
    // One from the second prune, two from the third and two from the clear.
    EXPECT_EQ(s.freedVaos.size(), 5u);
}

} // namespace
