/*
 * Table-driven checks of two number formatters: comma grouping from 0 up to the largest 64-bit
 * unsigned value, and byte counts scaled in steps of 1024.
 */
#include <utility>

#include <gtest/gtest.h>

#include "geometry/TypedNumber.h"

namespace {

TEST(TypedNumber, CountsHaveACommaBetweenThousands) {
    const std::pair<unsigned long long, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {65536, "65,536"}, {1048576, "1,048,576"},
        {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const auto& [count, text] : cases) EXPECT_EQ(WithThousands(count), text) << count;
}

TEST(TypedNumber, ByteSizesTakeTheLargestUnitThatLeavesOneAndThreeFigures) {
    struct Case {
        unsigned long long bytes;
        const char* text;
    };
    constexpr unsigned long long kb = 1024, mb = kb * kb, gb = mb * kb;
    // The rows sit on the switching points: 1023 bytes stays in bytes, 1024 becomes 1 KB, 97845 /
    // 1024 = 95.55 rounds to 95.6, and 4096 TB shows that TB is the last unit.
    const Case cases[] = {
        {0, "0 bytes"},          {1023, "1023 bytes"},   {1024, "1 KB"},
        {43011, "42 KB"},        {97845, "95.6 KB"},     {1023 * kb, "1023 KB"},
        {8 * mb, "8 MB"},        {256 * mb, "256 MB"},   {3 * gb / 2, "1.5 GB"},
        {4096 * mb, "4 GB"},     {1536 * gb, "1.5 TB"},  {4096 * kb * gb, "4096 TB"},
    };
    for (const Case& c : cases) EXPECT_EQ(ByteSizeText(c.bytes), c.text) << c.bytes;
}

}  // namespace
