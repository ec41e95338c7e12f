#include "util/utf8.h"

#include <random>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vexil {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedPart) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain \xC2\xB7 \xE2\x80\x94 \xF0\x9F\x98\x80", "plain \xC2\xB7 \xE2\x80\x94 \xF0\x9F\x98\x80"},
        {"a\x80" "b", "a" + kFffd + "b"},               // stray continuation byte
        {"a\xE2\x82", "a" + kFffd},                     // sequence cut off at the end: one replacement
        {"\xE2\x82" "b", kFffd + "b"},                  // cut off before an ASCII byte
        {"\xC0\xAF", kFffd + kFffd},                    // overlong lead byte never starts a sequence
        {"\xED\xA0\x80", kFffd + kFffd + kFffd},        // surrogate: second byte out of range
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // past U+10FFFF
        {"\xFF", kFffd},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8Lossy, AgreesWithTheJsonWritersReplacement) {
    // Random bytes weighted toward lead and continuation bytes: the page and
    // the JSON document must show the same text for the same bad name.
    std::mt19937 rng(7);
    const unsigned char pool[] = {'a', 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                  0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    std::uniform_int_distribution<size_t> pick(0, sizeof pool - 1), len(0, 8);
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        for (size_t n = len(rng); n > 0; --n) s.push_back(static_cast<char>(pool[pick(rng)]));
        const std::string dumped = nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        ASSERT_EQ('"' + utf8_lossy(s) + '"', dumped) << i;
    }
}

}  // namespace
}  // namespace vexil
