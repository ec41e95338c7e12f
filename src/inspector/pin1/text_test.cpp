/*
 * Tests the text helpers: cuts at code point boundaries, trimming of multi-byte white space, and
 * line joining with carriage returns, empty lines and a line limit.
 */
#include "inspector/pin1/text.h"

#include <gtest/gtest.h>

namespace vexil {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(TextHelpers, CountTrimAndCutByCodePoint) {
    // Each code point here takes two bytes, so two code points keep four bytes.
    EXPECT_EQ(first_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
    EXPECT_EQ(first_chars("abc", 5), "abc");
    EXPECT_EQ(first_chars("abc", 0), "");

    EXPECT_EQ(trim_unicode_space(" \t\xC2\xA0x y\xE3\x80\x80\n"), "x y");  // NBSP and ideographic space
    EXPECT_EQ(trim_unicode_space(" \xC2\xB7 "), "\xC2\xB7");               // a middle dot is no space
    // A text made only of white space trims to empty, since the backward scan stops where the
    // forward scan ended.
    EXPECT_EQ(trim_unicode_space("  "), "");
}

TEST(TextHelpers, FirstLinesJoined) {
    // The carriage return on the first line is removed, and only five of the seven lines are kept.
    EXPECT_EQ(first_lines_joined("1\r\n2\n3\n4\n5\n6\n7\n", 5, " / "), "1 / 2 / 3 / 4 / 5");
    EXPECT_EQ(first_lines_joined("only\n", 5, " / "), "only");
    EXPECT_EQ(first_lines_joined("a\n\nb", 5, " / "), "a /  / b");
    EXPECT_EQ(first_lines_joined("", 5, " / "), "");
}

}  // namespace
}  // namespace vexil
