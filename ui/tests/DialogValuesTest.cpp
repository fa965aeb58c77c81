/*
 * Pins down how typed dialog text becomes numbers: what counts as a number, and what comes back
 * when it is not one. Each test runs a table of texts through one reader and prints the text of a
 * failing case; the last repeats the float reader under a locale with a decimal comma.
 */
#include "ui/DialogValues.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

TEST(DialogValues, OffsetsAnglesAndPlacesReadAsFloatsOrZero) {
    struct Case {
        const char* text;
        float value;
    };
    // A leading blank is accepted, but trailing letters void the whole text. 1e39 fits a double
    // yet exceeds the largest float, about 3.4e38, so it reads as 0 and not as infinity.
    for (const Case c : {Case{"12.5", 12.5f}, Case{"-3", -3.0f}, Case{" 7", 7.0f}, Case{"1e3", 1000.0f},
                         Case{"", 0.0f}, Case{"abc", 0.0f}, Case{"5mm", 0.0f}, Case{"1,5", 0.0f},
                         Case{"nan", 0.0f}, Case{"-inf", 0.0f}, Case{"inf", 0.0f}, Case{"1e999", 0.0f},
                         Case{"1e39", 0.0f}, Case{"1e-400", 0.0f}})
        EXPECT_EQ(ReadDialogFloat(c.text), c.value) << c.text;
    // Single precision: a typed 0.1 is the float nearest to 0.1.
    EXPECT_EQ(ReadDialogFloat("0.1"), 0.1f);
    // Widened back to double, the float differs from the double 0.1, which shows the value really
    // was narrowed.
    EXPECT_NE(static_cast<double>(ReadDialogFloat("0.1")), 0.1);
}

TEST(DialogValues, ScaleIsReturnedAsTypedOrOne) {
    struct Case {
        const char* text;
        double value;
    };
    // A typed 0 stays 0 and does not turn into the fallback of 1.
    for (const Case c : {Case{"2.0", 2.0}, Case{"0", 0.0}, Case{"-2", -2.0}, Case{"0.0005", 0.0005},
                         Case{"", 1.0}, Case{"half", 1.0}, Case{"NaN", 1.0}, Case{"infinity", 1.0},
                         Case{"1e400", 1.0}})
        EXPECT_EQ(ReadDialogScale(c.text), c.value) << c.text;
}

TEST(DialogValues, PatternCountsArePositiveWholeNumbers) {
    struct Case {
        const char* text;
        int value;
    };
    // 4 is the fallback passed in. 2147483647 is the largest 32-bit int, so one more falls back
    // and does not wrap; a trailing blank falls back too.
    for (const Case c : {Case{"6", 6}, Case{"1", 1}, Case{"100000", 100000}, Case{"0", 4}, Case{"-3", 4},
                         Case{"", 4}, Case{"four", 4}, Case{"2.5", 4}, Case{"3 ", 4}, Case{"2147483647", 2147483647},
                         Case{"2147483648", 4}, Case{"99999999999999999999", 4}})
        EXPECT_EQ(ReadPatternCount(c.text, 4), c.value) << c.text;
}

TEST(DialogValues, PatternSizesKeepZeroAndNegativeButNotNonFinite) {
    struct Case {
        const char* text;
        float value;
    };
    // Unlike a count, a size of 0 or -5 is kept; 50 marks the cases that fall back.
    for (const Case c : {Case{"75", 75.0f}, Case{"0", 0.0f}, Case{"-5", -5.0f}, Case{"", 50.0f}, Case{"x", 50.0f},
                         Case{"nan", 50.0f}, Case{"inf", 50.0f}, Case{"1e39", 50.0f}})
        EXPECT_EQ(ReadPatternSize(c.text, 50.0f), c.value) << c.text;
}

TEST(DialogValues, DecimalPointIsThePointWhateverTheLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale changes nothing, so skipping here needs no restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no German locale here";
    // EXPECT lets the test go on after a failure, so the locale is still restored below.
    EXPECT_EQ(ReadDialogFloat("2.5"), 2.5f);
    EXPECT_EQ(ReadDialogFloat("2,5"), 0.0f);
    std::setlocale(LC_NUMERIC, saved.c_str());
}
