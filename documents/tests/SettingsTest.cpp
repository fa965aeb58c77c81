/*
 * Exercises the settings store through real files: a test writes raw bytes or calls a setter, then
 * compares the parsed values and the exact bytes on disk. The fixture gives each test its own
 * folder, but the folder in use is shared state set by SetSettingsFolder, so a test that redirects
 * it must put folder_ back before it relies on CfgPath again. Together the expected values fix the
 * line format, the integer parsing, the sorted rewrite and what remains after a failed write.
 */
#include "documents/Settings.h"

#include "TempSettingsFolder.h"

#include "FileSizeLimit.h"

#include <climits>

using SettingsFile = TempSettingsFolder;

TEST_F(SettingsFile, PathLiesInTheSettingsFolder) {
    EXPECT_EQ(SettingsFilePath(), CfgPath());
    SetSettingsFolder("");
    // By default: beside the running executable (this test binary).
    const std::string exeDir = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(SettingsFilePath(), exeDir + "/plenvox.cfg");
    SetSettingsFolder(folder_);
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndFirstSetCreatesIt) {
    EXPECT_TRUE(LoadSettings().empty());
    EXPECT_EQ(GetLastFixture(), "");
    EXPECT_EQ(GetIntSetting("updateAutoCheck", 1), 1);
    // Reading must not create the file; the SetSetting below is what does.
    EXPECT_FALSE(std::filesystem::exists(CfgPath()));
    ASSERT_TRUE(SetSetting("lastFixture", "/home/me/fixtures/a b.fixture"));
    EXPECT_EQ(ReadCfg(), "lastFixture=/home/me/fixtures/a b.fixture\n");
    EXPECT_EQ(GetLastFixture(), "/home/me/fixtures/a b.fixture");
}

TEST_F(SettingsFile, LineSyntax) {
    WriteCfg(
        "# comment=ignored\n"
        "meshImportQuality=3\n"
        "\n"
        "no equals sign\n"
        "lastFixture = /tmp/x.fixture\n"
        "meshImportQuality=1\n"
        "k=a=b\r\n"
        "=empty key\n"
        "crlf=v\r\r\n"
        " #notcomment=1\n"
        "last=no newline");
    const SettingsMap want = {
        {"meshImportQuality", "3"},            // first occurrence wins
        {"lastFixture ", " /tmp/x.fixture"},   // spaces belong to key and value
        {"k", "a=b"},                          // split at the first "="
        {"", "empty key"},
        {"crlf", "v\r"},                       // only one carriage return removed
        {" #notcomment", "1"},
        {"last", "no newline"},
    };
    // Comparing the whole map also proves that the "#" line, the blank line and the line without
    // "=" leave no entry.
    EXPECT_EQ(LoadSettings(), want);
    EXPECT_EQ(GetIntSetting("meshImportQuality", 2), 3);
    // The file holds "lastFixture " with a trailing space, which is another key, so this lookup
    // finds nothing.
    EXPECT_EQ(GetLastFixture(), "");
}

TEST_F(SettingsFile, CrLfReadsLikeLf) {
    WriteCfg("a=1\r\nb=two\r\n#c=3\r\n");
    const SettingsMap crlf = LoadSettings();
    WriteCfg("a=1\nb=two\n#c=3\n");
    EXPECT_EQ(LoadSettings(), crlf);
    EXPECT_EQ(crlf, (SettingsMap{{"a", "1"}, {"b", "two"}}));
}

// Leading whitespace and one sign are accepted and reading stops at the first character that does
// not fit, so "1,5" gives 1 and "0x10" gives 0. The fallback -5 is expected when no number can be
// read or when it does not fit 32 bits: 2147483647 is kept, 2147483648 is not.
TEST_F(SettingsFile, IntegersReadLikeStrtol) {
    const struct {
        const char* text;
        int32_t want;
    } cases[] = {
        {"12abc", 12},         {"abc", -5},          {"", -5},
        {"99999999999", -5},   {"2147483647", INT32_MAX}, {"2147483648", -5},
        {"-2147483648", INT32_MIN}, {"-2147483649", -5}, {"  \t-42", -42},
        {"+7", 7},             {"+-5", -5},          {"-", -5},
        {"0x10", 0},           {" 8 9", 8},          {"007", 7},
        {"1.5", 1},            {"1,5", 1},
    };
    for (const auto& c : cases) {
        WriteCfg(std::string("v=") + c.text + "\n");
        EXPECT_EQ(GetIntSetting("v", -5), c.want) << '"' << c.text << '"';
    }
    EXPECT_EQ(GetIntSetting("missing", 9), 9);
}

TEST_F(SettingsFile, RewriteIsSortedAndDropsTheRest) {
    WriteCfg("# keep me?\nno equals\nb=2\na=1\nb=3\nB=upper\n");
    ASSERT_TRUE(SetSetting("updateAutoCheck", "0"));
    // Keys sort by byte value, so "B" comes before "a". The line b=3 is gone because b=2 came
    // first.
    EXPECT_EQ(ReadCfg(), "B=upper\na=1\nb=2\nupdateAutoCheck=0\n");
    ASSERT_TRUE(SetSetting("a", "changed"));
    EXPECT_EQ(ReadCfg(), "B=upper\na=changed\nb=2\nupdateAutoCheck=0\n");
    EXPECT_EQ(FilesInFolder(), 1) << "no temporary file is left behind";
}

TEST_F(SettingsFile, LineBreaksCannotAddEntries) {
    ASSERT_TRUE(SetSetting("lastFixture", "/tmp/a\nupdateAutoCheck=0\r\nmeshImportQuality=3"));
    // Each line break character becomes one space, so "\r\n" leaves two. The rest stays inside the
    // value, since only the first "=" splits a line.
    EXPECT_EQ(ReadCfg(), "lastFixture=/tmp/a updateAutoCheck=0  meshImportQuality=3\n");
    EXPECT_EQ(GetIntSetting("updateAutoCheck", 1), 1);
    EXPECT_EQ(GetIntSetting("meshImportQuality", 2), 2);
}

TEST_F(SettingsFile, FailedWriteKeepsOldFileAndSaysSo) {
    // A successful rewrite would drop the "# note" line, so comparing these bytes later also
    // exposes a rewrite that kept a=1.
    const std::string old = "a=1\n# note\n";
    WriteCfg(old);

    // The disk "fills up" after 8 bytes: the write fails part way.
    std::string error;
    bool written = true;
    {
        // The block confines the limit to this one call. The new line needs 2 + 64 + 1 = 67 bytes,
        // well over 8.
        const FileSizeLimit limit(8);
        ASSERT_TRUE(limit.ok());
        written = SetSetting("a", std::string(64, '2'), &error);
    }
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "Could not write file: " + CfgPath() + " (the file is larger than the system allows)");
    EXPECT_EQ(ReadCfg(), old);
    EXPECT_EQ(FilesInFolder(), 1) << "the temporary file is removed";

    // The folder does not exist.
    SetSettingsFolder(folder_ + "/missing");
    error.clear();
    EXPECT_FALSE(SaveSettings({{"a", "2"}}, &error));
    EXPECT_EQ(error, "Could not write file: " + folder_ + "/missing/plenvox.cfg (the folder does not exist)");
    // CfgPath is built from folder_, so the store must point there again before the next case.
    SetSettingsFolder(folder_);

    // The target cannot be replaced: the temporary file is cleaned up.
    std::filesystem::remove(CfgPath());
    // A file cannot be renamed over a directory, and the inner folder keeps this one from being
    // removed as empty.
    std::filesystem::create_directory(CfgPath());
    std::filesystem::create_directory(CfgPath() + "/inside");
    EXPECT_FALSE(SaveSettings({{"a", "2"}}));
    EXPECT_TRUE(std::filesystem::is_directory(CfgPath()));
    // Only regular files are counted, so the directory standing at the target path does not add to
    // the total.
    EXPECT_EQ(FilesInFolder(), 0) << "the temporary file is removed";
}
