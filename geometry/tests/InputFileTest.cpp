/*
 * Exercises opening files from disk and reading bounded lines from memory. The first test tries a
 * regular file, a link to one, paths of other kinds, a missing path and a file over its budget,
 * and expects each kind of refusal to carry its own failure code and wording. The second hands
 * ReadLineWithin one line buffer and one flag from call to call, so anything left from an earlier
 * line would show.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "geometry/InputFile.h"
#include "geometry/tests/HostileFiles.h"
#include "geometry/tests/ImportFixtures.h"

namespace {

TEST(InputFile, OnlyARegularFileWithinItsBudgetIsOpened) {
    TempFolder dir;
    const auto text = dir.Write("a.txt", "first\nsecond\n");
    InputFile file;
    ASSERT_TRUE(file.Open(text));
    // "first" and "second" with their feeds are 6 + 7 bytes, which is also why seeking to 6 below
    // lands on "second".
    EXPECT_EQ(file.Size(), 13u);
    std::string line;
    std::getline(file.Stream(), line);
    EXPECT_EQ(line, "first");
    // Seekable, as the STL reader needs.
    file.Stream().seekg(6);
    std::getline(file.Stream(), line);
    EXPECT_EQ(line, "second");

    // A link to a regular file is that file.
    std::filesystem::create_symlink(text, dir.File("link.txt"));
    InputFile linked;
    EXPECT_TRUE(linked.Open(dir.File("link.txt")));

    for (const NotRegularPath& p : MakeNotRegularPaths(dir.File(""), ".txt")) {
        SCOPED_TRACE(p.kind);
        // The open of a pipe waits for a writer: it must never be tried.
        ASSERT_TRUE(EndsWithin(std::chrono::seconds(20), [&] {
            InputFile f;
            f.Open(p.path);
        }));
        InputFile f;
        EXPECT_FALSE(f.Open(p.path));
        EXPECT_EQ(f.Why(), InputFile::Failure::NotRegular);
        EXPECT_EQ(f.Reason(), std::string("it is a ") + p.kind + ", not a regular file");
        std::string reason;
        EXPECT_FALSE(IsRegularInputFile(p.path, &reason));
        EXPECT_EQ(reason, f.Reason());
        EXPECT_FALSE(NonRegularFileKind(p.path).empty());
        EXPECT_FALSE(f.Stream().good());
    }

    InputFile missing;
    EXPECT_FALSE(missing.Open(dir.File("gone.txt")));
    EXPECT_EQ(missing.Why(), InputFile::Failure::CannotOpen);
    EXPECT_EQ(missing.Reason(), "it does not exist");
    // A missing path has no kind, so an empty result does not mean that a regular file is there.
    EXPECT_TRUE(NonRegularFileKind(dir.File("gone.txt")).empty());

    // One byte over the budget of 3072 is refused, while a budget equal to the size is accepted
    // below, on the same object after its failed open.
    ASSERT_TRUE(MakeSparseFile(dir.File("big.txt"), 3 * 1024 + 1));
    InputFile big;
    EXPECT_FALSE(big.Open(dir.File("big.txt"), 3 * 1024));
    EXPECT_EQ(big.Why(), InputFile::Failure::TooLarge);
    EXPECT_EQ(big.Reason(), "it is larger than 3 KB");
    EXPECT_TRUE(big.Open(dir.File("big.txt"), 3 * 1024 + 1));
}

TEST(InputFile, LinesAreReadWithinTheirBound) {
    // Lines around the reader's 4 KiB chunk, a zero byte, a last line without a feed.
    const std::string longest(10, 'x');
    // The explicit length 3 keeps the zero byte; without it the string would end at the first 'z'.
    const std::string text = "a\n\n" + std::string(4095, 'b') + "\n" + std::string(4096, 'c') + "\n" +
                             std::string(4097, 'd') + "\n" + std::string("z\0z", 3) + "\n" + longest + "y\ntail";
    struct Expect {
        std::string line;
        bool overlong;
    };
    // Above the longest line, 4097, so lines that span two chunks must still come back whole.
    const size_t bound = 5000;
    const std::vector<Expect> expected = {
        {"a", false}, {"", false}, {std::string(4095, 'b'), false}, {std::string(4096, 'c'), false},
        {std::string(4097, 'd'), false}, {std::string("z\0z", 3), false}, {longest + "y", false}, {"tail", false}};
    std::istringstream in(text);
    std::string line;
    // Starts true so that the first read has to clear it.
    bool overlong = true;
    for (const Expect& e : expected) {
        ASSERT_TRUE(ReadLineWithin(in, line, bound, overlong));
        EXPECT_EQ(line, e.line);
        EXPECT_EQ(overlong, e.overlong);
    }
    // The unfed "tail" counted as a line; only the call after it reports the end.
    EXPECT_FALSE(ReadLineWithin(in, line, bound, overlong));

    // Past the bound a line is consumed whole and given back empty.
    std::istringstream tight("short\n" + std::string(20000, 'x') + "\nafter\n");
    ASSERT_TRUE(ReadLineWithin(tight, line, 8, overlong));
    EXPECT_EQ(line, "short");
    ASSERT_TRUE(ReadLineWithin(tight, line, 8, overlong));
    EXPECT_TRUE(overlong);
    EXPECT_TRUE(line.empty());
    // Getting "after" here shows that no part of the 20000 characters was left behind to be read
    // as another line.
    ASSERT_TRUE(ReadLineWithin(tight, line, 8, overlong));
    EXPECT_EQ(line, "after");
    EXPECT_FALSE(overlong);
    EXPECT_FALSE(ReadLineWithin(tight, line, 8, overlong));
}

}  // namespace
