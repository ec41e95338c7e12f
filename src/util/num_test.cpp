/*
 * Tests the saturating float-to-integer conversion and the round-trip number texts, including the
 * fixed-notation form that adds ".0" to whole numbers and spells out infinities.
 */
#include "util/num.h"

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(SaturateCast, NanZeroAndClamps) {
    EXPECT_EQ(saturate_cast<int64_t>(std::nan("")), 0);
    EXPECT_EQ(saturate_cast<int64_t>(1e300), INT64_MAX);
    EXPECT_EQ(saturate_cast<int64_t>(-1e300), INT64_MIN);
    EXPECT_EQ(saturate_cast<uint64_t>(-3.5), 0u);
    EXPECT_EQ(saturate_cast<uint64_t>(3.9f), 3u);
    // Truncation is toward zero, so -2.7 gives -2 and 3.9f gives 3.
    EXPECT_EQ(saturate_cast<int64_t>(-2.7), -2);
}

TEST(Shortest, RoundTripTexts) {
    EXPECT_EQ(shortest(0.87f), "0.87");
    // Widened to double, 0.87f is no longer 0.87: the double's shortest text exposes the float's
    // rounding error.
    EXPECT_EQ(shortest(static_cast<double>(0.87f)), "0.8700000047683716");
    EXPECT_EQ(shortest_with_decimal(0.0f), "0.0");
    EXPECT_EQ(shortest_with_decimal(-1.25f), "-1.25");
    EXPECT_EQ(shortest_with_decimal(-0.8f), "-0.8");
    EXPECT_EQ(shortest_with_decimal(3.0f), "3.0");
    EXPECT_EQ(shortest_with_decimal(std::numeric_limits<float>::infinity()), "inf");
    EXPECT_EQ(shortest_with_decimal(-std::numeric_limits<float>::infinity()), "-inf");
}

}  // namespace
}  // namespace vexil
