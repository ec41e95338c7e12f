#include "inspector/bake/pin1_id.h"

#include <string>

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(Pin1Id, OneOrFirstBallAfterTrimmingUnicodeSpace) {
    struct Case {
        std::string id;
        bool pin1;
    };
    const Case cases[] = {
        {"1", true},
        {" 1 ", true},
        {"\t1\r\n", true},
        {"\xC2\xA0" "1" "\xE3\x80\x80", true},  // no-break space, ideographic space
        {"a1", true},
        {"A1", true},
        {" A1\xE2\x80\xA8", true},  // line separator
        {"11", false},
        {"B1", false},
        {"A01", false},
        {"1A", false},
        {"A 1", false},
        {"", false},
        {"   ", false},
        {"\xC0\xA0" "1", false},  // an overlong space is no space
        {"\xFF" "1", false},
        {"\xEF\xBC\x91", false},  // fullwidth digit one
    };
    for (const Case& c : cases) EXPECT_EQ(is_pin1_pad_id(c.id), c.pin1) << '"' << c.id << '"';
}

}  // namespace
}  // namespace vexil
