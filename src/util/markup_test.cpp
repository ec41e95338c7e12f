#include "util/markup.h"

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(XmlText, EscapesDropsAndReplaces) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"<script>&\"'", "&lt;script&gt;&amp;&quot;&apos;"},
        {"a&lt;b", "a&amp;lt;b"},                             // an entity in the input is text
        {"tab\tnl\ncr\r", "tab\tnl\ncr\r"},                   // the three controls XML allows
        {std::string("a\x01\x1f\x7f" "b\0c", 7), "abc"},      // the others, NUL included, dropped
        {"c\xff" "d", "c\xEF\xBF\xBD" "d"},                   // invalid UTF-8 replaced
        {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},               // U+FFFE, U+FFFF are no XML characters
        {"\xE2\x80\x94 \xC2\xB5m", "\xE2\x80\x94 \xC2\xB5m"},  // kept as they are
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(xml_text(c.in), c.out) << c.in;
}

TEST(PercentEncode, EverythingButUnreservedBytes) {
    EXPECT_EQ(percent_encode("SOIC-8_3.9x4.9mm_P1.27mm~x"), "SOIC-8_3.9x4.9mm_P1.27mm~x");
    EXPECT_EQ(percent_encode("a b/#?%&<\"'"), "a%20b%2F%23%3F%25%26%3C%22%27");
    EXPECT_EQ(percent_encode("\xC2\xB5\xFF"), "%C2%B5%FF");
    EXPECT_EQ(percent_encode(std::string("\0", 1)), "%00");
}

}  // namespace
}  // namespace vexil
