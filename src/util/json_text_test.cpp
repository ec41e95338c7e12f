#include "util/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace vexil {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

double bits_to_double(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The text with its mantissa digits masked: where the point and the
// exponent go, not which digits there are.
std::string shape(std::string text) {
    for (size_t i = 0; i < text.size() && text[i] != 'e'; ++i)
        if (text[i] >= '0' && text[i] <= '9') text[i] = 'd';
    return text;
}

// Digits from the first to the last non-zero one of the mantissa.
size_t significant_digits(const std::string& text) {
    std::string digits;
    for (char c : text.substr(0, text.find('e')))
        if (c >= '0' && c <= '9') digits.push_back(c);
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    return digits.find_last_not_of('0') - first + 1;
}

TEST(JsonNumberText, ShortestDigitsInTheFamiliarLayout) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        // Values nlohmann writes with a needless 17th digit.
        {50.20745311231315, "50.20745311231315"},
        {-0.31999996, "-0.31999996"},
        {5.669344682246447e-05, "5.669344682246447e-05"},
        // A float widened to double keeps every digit the double needs: one
        // digit fewer would read back as a neighbouring double.
        {static_cast<double>(0.87f), "0.8700000047683716"},
        {static_cast<double>(5.6693447e-05f), "5.6693446822464466e-05"},
        // Layout: fixed while the point is within 15 places, else exponent.
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {1e-05, "1e-05"},
        {123456789012345.0, "123456789012345.0"},
        {1e15, "1e+15"},
        {1.5e16, "1.5e+16"},
        {1e100, "1e+100"},
        {-4.371138828673793e-08, "-4.371138828673793e-08"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {nan, "null"},
        {inf, "null"},
        {-inf, "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(json_number_text(c.v), c.text) << c.text;
}

TEST(JsonNumberText, RandomDoublesReadBackWithNoMoreDigitsThanNeeded) {
    // Against nlohmann's own text: the same value read back, never more
    // digits, and, whenever nlohmann needs as few digits, the same layout
    // (its last digit may differ: to_chars picks the closest of the
    // shortest candidates, Grisu2 any that reads back).
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> small(-1000.0, 1000.0);
    int shorter = 0;
    for (int i = 0; i < 200000; ++i) {
        const double v = (i % 2 == 0) ? bits_to_double(rng()) : small(rng);
        if (!std::isfinite(v)) continue;
        const std::string ours = json_number_text(v);
        const std::string theirs = json(v).dump();
        double back = 0;
        ASSERT_EQ(std::from_chars(ours.data(), ours.data() + ours.size(), back).ec, std::errc()) << ours;
        ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << ours;
        char buf[64];
        const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        ASSERT_EQ(significant_digits(ours), significant_digits(std::string(buf, res.ptr))) << ours;
        if (significant_digits(theirs) == significant_digits(ours)) ASSERT_EQ(shape(ours), shape(theirs));
        else ++shorter;
    }
    EXPECT_GT(shorter, 0);  // the fault this writer exists for does occur
}

TEST(JsonText, LayoutMatchesNlohmannApartFromNumbers) {
    ordered_json doc;
    doc["z"] = "text \"quoted\" \\ \n\t\x01 ↔";
    doc["a"] = ordered_json::array({1, -2, 18446744073709551615u, true, nullptr, 2.5});
    doc["empty_array"] = ordered_json::array();
    doc["empty_object"] = ordered_json::object();
    doc["nested"] = {{"k", ordered_json::array({ordered_json::array({0.5}), ordered_json::object()})}};
    // Plain text goes out directly, everything else through nlohmann: the
    // whole printable range, its edges, and keys that need escapes.
    std::string printable;
    for (char c = 0x20; c < 0x7F; ++c) printable += c;
    doc[printable] = printable;
    doc["del \x7f"] = "\x7f\x1f";
    doc["key \"with\" \\ and \n"] = ordered_json::array({INT64_MIN, INT64_MAX, 0, -0, false});
    for (int indent : {-1, 0, 2, 4}) EXPECT_EQ(json_text(doc, indent), doc.dump(indent)) << indent;

    // Sorted documents come out sorted; the number is the only difference.
    json sorted = {{"b", 50.20745311231315}, {"a", {{"y", 1}, {"x", -0.31999996}}}};
    EXPECT_EQ(json_text(sorted), R"({"a":{"x":-0.31999996,"y":1},"b":50.20745311231315})");
    EXPECT_EQ(json_text(ordered_json::array({5.669344682246447e-05}), 2), "[\n  5.669344682246447e-05\n]");
}

// A document written call by call comes out as the same document through
// json_text, in every layout: nested and empty containers, keys that need
// escapes, a document of one scalar.
TEST(JsonStream, WritesWhatJsonTextWritesForTheSameDocument) {
    ordered_json doc;
    doc["plain"] = "text";
    doc["key \"with\" \\ and \n"] = ordered_json::array({INT64_MIN, 18446744073709551615u, 0.1, -0.0, nullptr, true});
    doc["empty_array"] = ordered_json::array();
    doc["empty_object"] = ordered_json::object();
    doc["nested"] = ordered_json::array({ordered_json::array(), ordered_json::array({ordered_json::object()}),
                                         {{"k", 1e-7}}});
    doc["sorted"] = json{{"b", 2}, {"a", "\xff"}};
    const auto write = [&](JsonStream& out) {
        out.begin_object();
        out.key("plain");
        out.string("text");
        out.key("key \"with\" \\ and \n");
        out.begin_array();
        out.integer(INT64_MIN);
        out.unsigned_integer(18446744073709551615u);
        out.number(0.1);
        out.number(-0.0);
        out.null();
        out.boolean(true);
        out.end_array();
        out.key("empty_array");
        out.begin_array();
        out.end_array();
        out.key("empty_object");
        out.begin_object();
        out.end_object();
        out.key("nested");
        out.begin_array();
        out.begin_array();
        out.end_array();
        out.begin_array();
        out.begin_object();
        out.end_object();
        out.end_array();
        out.begin_object();
        out.key("k");
        out.number(1e-7);
        out.end_object();
        out.end_array();
        out.key("sorted");
        out.value(json{{"b", 2}, {"a", "\xff"}});
        out.end_object();
    };
    for (int indent : {-1, 0, 2, 4}) {
        JsonStream out(indent);
        write(out);
        EXPECT_EQ(out.take(), json_text(doc, indent)) << indent;
    }
    JsonStream scalar(2);
    scalar.number(2.5);
    EXPECT_EQ(scalar.take(), "2.5");
}

TEST(JsonText, InvalidUtf8IsReplacedOrRefused) {
    json doc = {{"k\xff", "a\xe2\x82z"}};
    EXPECT_EQ(json_text(doc), doc.dump(-1, ' ', false, json::error_handler_t::replace));
    EXPECT_EQ(json_text(doc), "{\"k\xEF\xBF\xBD\":\"a\xEF\xBF\xBDz\"}");
    EXPECT_FALSE(json_text(doc, -1, BadUtf8::Fail));
    EXPECT_TRUE(json_text(json{{"k", "\xc3\xa9"}}, -1, BadUtf8::Fail));
}

}  // namespace
}  // namespace vexil
