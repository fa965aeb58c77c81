/*
 * Checks that the mesh import quality is read from the settings file on first use and then served
 * from a cache until it is set or the cache is reset. The fixture prepares the settings folder
 * before it installs the setting that reads from it.
 */
#include "documents/MeshImportQualitySetting.h"
#include "geometry/MeshImportQuality.h"

#include "TempSettingsFolder.h"

class MeshImportQualityFile : public TempSettingsFolder {
protected:
    void SetUp() override {
        TempSettingsFolder::SetUp();
        InstallMeshImportQualitySetting();
    }
    void TearDown() override {
        // Undoes SetUp in reverse order, so the store is gone before the folder it works on.
        InstallMeshImportQualityStore({});
        TempSettingsFolder::TearDown();
    }
};

TEST_F(MeshImportQualityFile, StoredLevelsOutsideTheRangeMeanNormal) {
    // For a repeated key the first line wins, so 1 followed by 3 gives 1.
    const struct {
        const char* file;
        int want;
    } cases[] = {
        {"", 2},
        {"meshImportQuality=7\n", 2},
        {"meshImportQuality=-1\n", 2},
        {"meshImportQuality=junk\n", 2},
        {"meshImportQuality=3\n", 3},
        {"meshImportQuality=0\n", 0},
        {"meshImportQuality=1\nmeshImportQuality=3\n", 1},
    };
    for (const auto& c : cases) {
        WriteCfg(c.file);
        // Without the reset, later cases would see the level cached by the first one.
        ResetMeshImportQualityCache();
        EXPECT_EQ(GetMeshImportQuality(), c.want) << c.file;
    }
}

TEST_F(MeshImportQualityFile, ReadOncePerRun) {
    WriteCfg("meshImportQuality=3\n");
    EXPECT_EQ(GetMeshImportQuality(), 3);
    WriteCfg("meshImportQuality=0\n");
    EXPECT_EQ(GetMeshImportQuality(), 3);
}

TEST_F(MeshImportQualityFile, SetStoresAndCaches) {
    WriteCfg("lastFixture=/f.fixture\n");
    ASSERT_TRUE(SetMeshImportQuality(1));
    EXPECT_EQ(ReadCfg(), "lastFixture=/f.fixture\nmeshImportQuality=1\n");
    WriteCfg("meshImportQuality=3\n");
    EXPECT_EQ(GetMeshImportQuality(), 1);  // not read from the file again
}
