// The document readers given what is not a document: a named pipe, a link to
// /dev/zero, a folder, a sparse file far past what such a document can hold.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "TempDir.h"
#include "TempSettingsFolder.h"
#include "documents/FixtureFile.h"
#include "documents/ProjectFile.h"
#include "documents/Settings.h"
#include "geometry/tests/AllocationLimit.h"
#include "geometry/tests/HostileFiles.h"

namespace {

// Only a bound for a reader that hangs on a pipe or an endless device; a refusal returns long
// before it.
constexpr auto kPatience = std::chrono::seconds(20);

TEST(DocumentReaders, PathsThatNameNoRegularFileAreRefusedAtOnce) {
    TempDir dir;
    for (const char* extension : {".fixture", ".kxd"}) {
        for (const NotRegularPath& p : MakeNotRegularPaths(dir.path(), extension)) {
            SCOPED_TRACE(p.path.string());
            const std::string path = p.path.string();
            const bool project = std::string(extension) == ".kxd";
            // Gives both loaders one shape. The loaded data is thrown away, as only the verdict
            // and the error text matter here.
            auto load = [&](std::string& error) {
                if (project) {
                    ProjectData data;
                    return LoadProjectFile(path, data, error);
                }
                FixtureDefinition definition;
                return LoadFixtureFile(path, definition, error);
            };
            // The first run only proves that the load ends. If it doesn't, the assertion stops the
            // test before the second run, which has no time limit and would hang.
            ASSERT_TRUE(EndsWithin(kPatience, [&] {
                std::string error;
                load(error);
            }));
            std::string error;
            EXPECT_FALSE(load(error));
            EXPECT_EQ(error, "Could not open file: " + path + " (it is a " + p.kind + ", not a regular file)");
        }
    }
}

// A project far past what its feature limit lets it hold is refused unread; one
// within the budget reads.
TEST(DocumentReaders, FilesPastTheirBudgetAreRefusedUnread) {
    TempDir dir;
    // A limit of 1024 features allows 2 MB, which is 2,097,152 bytes. One byte more is refused and
    // exactly that size is still read.
    const uint64_t projectBudget = ProjectFileByteBudget(1024);
    EXPECT_EQ(projectBudget, uint64_t(2) << 20);
    const std::string bigProject = dir.File("big.kxd");
    // A sparse file has the full length but takes up hardly any disk space, so large sizes are
    // cheap to test.
    ASSERT_TRUE(MakeSparseFile(bigProject, projectBudget + 1));
    ProjectData data;
    // A marker: a refused project leaves the caller's data alone, unlike a refused fixture, which
    // resets the definition.
    data.ejectors.push_back({1, 2, 3});
    std::string error;
    EXPECT_FALSE(LoadProjectFile(bigProject, data, error, 1024));
    EXPECT_EQ(error, "Could not open file: " + bigProject + " (it is larger than 2 MB)");
    EXPECT_EQ(data.ejectors.size(), 1u);  // left as it was
    ASSERT_TRUE(MakeSparseFile(bigProject, projectBudget));
    // The file holds nothing but zero bytes and still loads, so this checks the size limit and not
    // the content.
    EXPECT_TRUE(LoadProjectFile(bigProject, data, error, 1024));

    const std::string bigFixture = dir.File("big.fixture");
    ASSERT_TRUE(MakeSparseFile(bigFixture, kMaxFixtureFileBytes + 1));
    FixtureDefinition definition;
    EXPECT_FALSE(LoadFixtureFile(bigFixture, definition, error));
    EXPECT_EQ(error, "Could not open file: " + bigFixture + " (it is larger than 16 MB)");
}

using SettingsReader = TempSettingsFolder;

// The settings are read at every start: a giant file costs its budget only, and the
// settings in it are kept.
TEST_F(SettingsReader, AGiantFileIsReadUpToItsBudget) {
    {
        std::ofstream out(CfgPath(), std::ios::binary);
        out << "lastFixture=/a/b.fixture\nupdateAutoCheck=0\n";
    }
    // Growing the file to 1 GB appends zero bytes after the two settings, which therefore lie
    // within the part that is read.
    std::filesystem::resize_file(CfgPath(), uint64_t(1) << 30);
    std::string warning;
    SettingsMap settings;
    {
        // 4 MB leaves room for the 1 MB that may be read but not for the whole file, so reading it
        // all would break the limit.
        AllocationLimit limit(size_t(4) << 20);
        settings = LoadSettings(&warning);
        EXPECT_EQ(GetLastFixture(), "/a/b.fixture");
    }
    EXPECT_EQ(settings.size(), 2u);
    EXPECT_EQ(settings["updateAutoCheck"], "0");
    EXPECT_EQ(warning, "The settings file " + CfgPath() +
                           " is larger than 1 MB: only the settings in its first 1 MB were read.");
    // A write keeps what was read.
    ASSERT_TRUE(SetSetting("meshImportQuality", "1"));
    // The write stores only the settings that were read, sorted by key, together with the new one.
    // The zero bytes are gone and the file is small again, which is why the next load gives no
    // warning.
    EXPECT_EQ(ReadCfg(), "lastFixture=/a/b.fixture\nmeshImportQuality=1\nupdateAutoCheck=0\n");
    warning.clear();
    LoadSettings(&warning);
    EXPECT_EQ(warning, "");
}

TEST_F(SettingsReader, APipeOrDeviceInItsPlaceIsNotOpened) {
    for (const char* target : {"pipe", "/dev/zero"}) {
        SCOPED_TRACE(target);
        // Clears what the previous round left. For a link, remove deletes the link and not the
        // device behind it.
        std::filesystem::remove(CfgPath());
        if (std::string(target) == "pipe")
            ASSERT_EQ(::mkfifo(CfgPath().c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(target, CfgPath());
        // The timed run comes first, so a reader that waits on the pipe is caught before the
        // untimed calls below.
        ASSERT_TRUE(EndsWithin(kPatience, [] { LoadSettings(); }));
        std::string warning;
        EXPECT_TRUE(LoadSettings(&warning).empty());
        EXPECT_EQ(warning, "The settings file " + CfgPath() + " was not read: it is a " +
                               (std::string(target) == "pipe" ? "named pipe" : "device") + ", not a regular file.");
        // With nothing read, the caller's fallback value is what comes back.
        EXPECT_EQ(GetIntSetting("updateAutoCheck", 1), 1);
    }
}

}  // namespace
