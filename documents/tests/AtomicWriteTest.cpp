// The one writer every save goes through: links, killed saves and the reason of a failure.
#include "geometry/AtomicFile.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Each case saves through one kind of link and then reads the real file directly, so a save that
// replaced the link instead of its target shows up as old content.
TEST(AtomicWrite, SavingThroughALinkReplacesTheFileItPointsAtAndKeepsTheLink) {
    TempDir dir;
    fs::create_directories(dir.path() / "real");
    const std::string real = dir.Write("real/part.kxd", "old\n");
    struct Case {
        const char* name;
        fs::path link;
        fs::path pointsAt;
    };
    // The cases run in order on one real file: chain.kxd points at abs.kxd, so it needs the link
    // made by the first case. A relative target is resolved from the folder of the link, not from
    // the working directory.
    const Case cases[] = {
        {"absolute link", dir.path() / "abs.kxd", real},
        {"relative link", dir.path() / "rel.kxd", "real/part.kxd"},
        {"link to a link", dir.path() / "chain.kxd", "abs.kxd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_symlink(c.pointsAt, c.link);
        // Both sides are resolved because the temporary folder may itself be reached through a
        // link; the place is compared, not the spelling.
        EXPECT_EQ(fs::weakly_canonical(ResolveWriteTarget(c.link.string())), fs::weakly_canonical(real));
        std::string error;
        ASSERT_TRUE(WriteFileAtomically(c.link.string(), std::string("new by ") + c.name, error)) << error;
        // is_symlink looks at the link itself and does not follow it, so a rename onto the link's
        // own path would fail here.
        EXPECT_TRUE(fs::is_symlink(c.link));
        EXPECT_EQ(ReadWholeFile(real), std::string("new by ") + c.name);
    }
    // A link to a file not there yet creates that file.
    const fs::path dangling = dir.path() / "later.kxd";
    fs::create_symlink("real/later.kxd", dangling);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(dangling.string(), "first", error)) << error;
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(ReadWholeFile(dir.File("real/later.kxd")), "first");
    // Nothing but the files and links themselves is left.
    size_t entries = 0;
    // The two entries are part.kxd and later.kxd; a temporary left beside either target would make
    // it three.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path() / "real")) ++entries;
    EXPECT_EQ(entries, 2u);
}

TEST(AtomicWrite, TemporariesOfAKilledSaveGoOnTheNextSaveOfThatFile) {
    TempDir dir;
    const std::string path = dir.Write("part.kxd", "old\n");
    // A process that has ended, as a save killed half-way.
    const pid_t gone = ::fork();
    // _exit ends the child without running exit handlers or flushing output buffers copied from
    // the test process.
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    // Until it is waited for, an ended child still holds its process id and would look alive.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string stale = path + ".tmp" + std::to_string(gone) + "-0123abcd";
    // The parent of this test is a process that is surely running and is not the one saving.
    const std::string live = path + ".tmp" + std::to_string(::getppid()) + "-0123abcd";
    const std::string otherFile = dir.File("other.kxd") + ".tmp" + std::to_string(gone) + "-0123abcd";
    for (const std::string& p : {stale, live, otherFile}) dir.Write(fs::path(p).filename().string(), "partial");

    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "new\n", error)) << error;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live)) << "a writer still running keeps its temporary";
    EXPECT_TRUE(fs::exists(otherFile)) << "only the saved file's temporaries are touched";
    EXPECT_EQ(ReadWholeFile(path), "new\n");
}

TEST(AtomicWrite, FailedSaveNamesTheReasonBesideTheFile) {
    struct Case {
        int error;
        const char* reason;
    };
    const Case cases[] = {
        {ENOSPC, "the disk is full"},     {EACCES, "permission denied"},      {EPERM, "permission denied"},
        {EROFS, "the disk is read-only"}, {EDQUOT, "the disk quota is used up"}, {ENOENT, "the folder does not exist"},
    };
    for (const Case& c : cases) EXPECT_EQ(WriteFailureReason(c.error), c.reason) << c.error;

    TempDir dir;
    const std::string file = dir.Write("plain", "x");
    const std::string under = file + "/part.kxd";
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(under, "y", error));
    // "plain" is a regular file used as a folder, so the path fails at its middle, unlike the
    // missing folder in the table above.
    EXPECT_EQ(error, "Could not write file: " + under + " (part of the path is not a folder)");
}

}  // namespace
