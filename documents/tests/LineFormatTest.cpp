/*
 * Pins down how key = value text is read and written one line at a time. Reading goes from a
 * length-bounded fetch to splitting a line into a section, an entry or nothing, and then to
 * numbers taken from the start of a value. Writing is covered by number formatting, by flattening
 * text to one line and by replacing a whole file. The tests share no state, and the one that
 * writes to disk works in its own TempDir.
 */
#include "documents/LineFormat.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <sstream>

TEST(LineFormat, LineSyntax) {
    ParsedLine l = ParseLine(" \t[ fixture ]\r\n");
    EXPECT_EQ(l.kind, ParsedLine::Kind::Section);
    EXPECT_EQ(l.name, "fixture");
    // The last character is dropped unchecked.
    l = ParseLine("[fixture] extra");
    EXPECT_EQ(l.kind, ParsedLine::Kind::Section);
    EXPECT_EQ(l.name, "fixture] extr");
    l = ParseLine("[");
    EXPECT_EQ(l.kind, ParsedLine::Kind::Section);
    EXPECT_EQ(l.name, "");

    // The first equals sign splits key from value, so "value = more" keeps its own. A hash starts
    // a comment at the front of a line, not inside a value.
    l = ParseLine("key=value = more\r");
    EXPECT_EQ(l.kind, ParsedLine::Kind::Entry);
    EXPECT_EQ(l.key, "key");
    EXPECT_EQ(l.value, "value = more");
    l = ParseLine("label = # not a comment");
    EXPECT_EQ(l.value, "# not a comment");
    l = ParseLine("key =");
    EXPECT_EQ(l.kind, ParsedLine::Kind::Entry);
    EXPECT_EQ(l.value, "");

    EXPECT_EQ(ParseLine("   # comment = 1").kind, ParsedLine::Kind::Skip);
    EXPECT_EQ(ParseLine("no equals sign").kind, ParsedLine::Kind::Skip);
    EXPECT_EQ(ParseLine(" \t\r").kind, ParsedLine::Kind::Skip);
}

TEST(LineFormat, NumberPrefixes) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Reading stops at the first character that cannot extend the number: "1e" gives 1 because its
    // exponent has no digits, and "0xg" gives the 0 before the x. "1e99" is well formed but too
    // large for a float, so it fails here and passes as a double below.
    const Case floats[] = {
        {"12.5mm", true, 12.5}, {"  -3", true, -3.0},   {"+4.25", true, 4.25}, {"1e3", true, 1000.0},
        {"1e", true, 1.0},      {".5", true, 0.5},      {"0x10", true, 16.0},  {"-0x1p-1", true, -0.5},
        {"0xg", true, 0.0},     {"abc", false, 0},      {"", false, 0},        {"+-1", false, 0},
        {"-", false, 0},        {"1e99", false, 0},
    };
    for (const Case& c : floats) {
        // The odd start value shows that a failed read leaves the caller's variable untouched.
        float f = -777.0f;
        EXPECT_EQ(ParseFloatPrefix(c.text, f), c.ok) << c.text;
        if (c.ok) EXPECT_FLOAT_EQ(f, static_cast<float>(c.value)) << c.text;
        else EXPECT_EQ(f, -777.0f) << c.text;
    }
    double d = 0;
    EXPECT_TRUE(ParseDoublePrefix("1e99", d));
    EXPECT_DOUBLE_EQ(d, 1e99);
    float f = 0;
    EXPECT_TRUE(ParseFloatPrefix("inf", f));
    EXPECT_TRUE(std::isinf(f));
    EXPECT_TRUE(ParseFloatPrefix("nan", f));
    EXPECT_TRUE(std::isnan(f));

    const Case ints[] = {
        {"12.7", true, 12},       {"-5x", true, -5},    {"+7", true, 7},  {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"-2147483648", true, -2147483648.0}, {"x1", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : ints) {
        int32_t i = -777;
        EXPECT_EQ(ParseIntPrefix(c.text, i), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(i, static_cast<int64_t>(c.value)) << c.text;
    }
}

TEST(LineFormat, FormatsLikePercentG) {
    EXPECT_EQ(FormatG(0.5, 6), "0.5");
    EXPECT_EQ(FormatG(100, 6), "100");
    EXPECT_EQ(FormatG(1234567, 6), "1.23457e+06");
    EXPECT_EQ(FormatG(0.00001, 6), "1e-05");
    EXPECT_EQ(FormatG(-12.5, 6), "-12.5");
    EXPECT_EQ(FormatG(1.0 / 3.0, 9), "0.333333333");
    EXPECT_EQ(FormatG(static_cast<float>(0.1f), 6), "0.1");
}

TEST(LineFormat, SingleLineReplacesBreaks) {
    EXPECT_EQ(SingleLine("a\r\nb\nc\rd"), "a  b c d");
    EXPECT_EQ(SingleLine("plain"), "plain");
}

TEST(LineFormat, BoundedLinesSkipOverlongOnes) {
    std::string text = "first\n" + std::string(kMaxLineLength + 10, 'x') + "\nlast";
    std::istringstream in(text);
    std::string line;
    bool overlong = false;
    ASSERT_TRUE(ReadBoundedLine(in, line, overlong));
    EXPECT_EQ(line, "first");
    EXPECT_FALSE(overlong);
    // The overlong line is reported once with an empty text, and its rest is consumed, so the next
    // read starts at "last".
    ASSERT_TRUE(ReadBoundedLine(in, line, overlong));
    EXPECT_TRUE(overlong);
    EXPECT_TRUE(line.empty());
    ASSERT_TRUE(ReadBoundedLine(in, line, overlong));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(overlong);
    EXPECT_FALSE(ReadBoundedLine(in, line, overlong));
}

TEST(LineFormat, AtomicWriteKeepsTheFilesPermissions) {
    TempDir dir;
    const std::string path = dir.Write("private.kxd", "old\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    std::string error;
    ASSERT_TRUE(WriteFileAtomically(path, "new\n", error)) << error;
    EXPECT_EQ(ReadWholeFile(path), "new\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits, so just the permission bits are compared with 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}
