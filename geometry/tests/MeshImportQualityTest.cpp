/*
 * Checks that the import quality level is read from an installable store once, then cached until
 * reset, with 2 as the level when no store is installed or its answer is out of range.
 */
#include "geometry/MeshImportQuality.h"

#include <gtest/gtest.h>

namespace {

class ImportQualityCache : public ::testing::Test {
protected:
    void SetUp() override { InstallMeshImportQualityStore({}); }
    // The second test's store captures that test's locals by reference, so it must not stay
    // installed after the test ends.
    void TearDown() override { InstallMeshImportQualityStore({}); }
};

TEST_F(ImportQualityCache, WithoutAStoreTheLevelIsNormalAndASetLevelLivesInTheCache) {
    EXPECT_EQ(GetMeshImportQuality(), 2);
    EXPECT_TRUE(SetMeshImportQuality(1));
    EXPECT_EQ(GetMeshImportQuality(), 1);
    ResetMeshImportQualityCache();
    EXPECT_EQ(GetMeshImportQuality(), 2);
}

TEST_F(ImportQualityCache, StoreIsReadOnceAndOutOfRangeLevelsMeanNormal) {
    int loads = 0, stored = -1;
    int answer = 7;
    InstallMeshImportQualityStore({[&] { ++loads; return answer; }, [&](int level) { stored = level; return false; }});
    EXPECT_EQ(GetMeshImportQuality(), 2);
    answer = 3;
    EXPECT_EQ(GetMeshImportQuality(), 2);  // cached, not loaded again
    EXPECT_EQ(loads, 1);
    ResetMeshImportQualityCache();
    EXPECT_EQ(GetMeshImportQuality(), 3);
    EXPECT_EQ(loads, 2);
    // A save that fails is reported; the level holds all the same.
    EXPECT_FALSE(SetMeshImportQuality(0));
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(GetMeshImportQuality(), 0);
    // Still two loads: the level just set came from the cache, although its save failed.
    EXPECT_EQ(loads, 2);
}

}  // namespace
