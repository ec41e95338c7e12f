/*
 * Exercises parse_decimal from three sides: exact values for each accepted form, NaN spellings
 * checked with isnan because NaN never compares equal, and a list of near-misses that must give
 * nothing. Every assertion streams its input text, so a failing case names itself.
 */
#include "load/decimal.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(ParseDecimal, AcceptsStrictDecimalForms) {
    struct Case {
        const char* text;
        double value;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // EXPECT_EQ compares exact doubles, so these cases also pin saturation: 1e400 must become
    // infinity and 1e-400 exactly 0.0, not a failure.
    const Case cases[] = {
        {"0", 0.0},         {"-0.95", -0.95},  {"+2.54", 2.54},     {"1.", 1.0},
        {".5", 0.5},        {"-.5", -0.5},     {"1e3", 1000.0},     {"1E-3", 0.001},
        {"2.5e+1", 25.0},   {"007", 7.0},      {"inf", inf},        {"-Infinity", -inf},
        {"+INF", inf},      {"1e400", inf},    {"-1e400", -inf},    {"1e-400", 0.0},
        {"0.1", 0.1},       {"123456789012345678901234567890", 123456789012345678901234567890.0},
    };
    for (const Case& c : cases) {
        auto v = parse_decimal(c.text);
        ASSERT_TRUE(v.has_value()) << c.text;
        EXPECT_EQ(*v, c.value) << c.text;
    }
}

TEST(ParseDecimal, NanInAnyCase) {
    // Signs apply to NaN too, so "-nan" is accepted like "nan".
    for (const char* text : {"nan", "NaN", "-nan", "+NAN"}) {
        auto v = parse_decimal(text);
        ASSERT_TRUE(v.has_value()) << text;
        EXPECT_TRUE(std::isnan(*v)) << text;
    }
}

TEST(ParseDecimal, RejectsEverythingElse) {
    for (const char* text :
         {"", "+", "-", ".", "-.", "1.0mm", "0x10", "1e", "1e+", "e5", ".e5", " 1", "1 ", "1,5",
          "1_000", "++1", "+-1", "infin", "infinityy", "nan(1)", "in", "1.2.3", "--1", "\"1\"",
          "1d", "1f", "１"}) {
        EXPECT_FALSE(parse_decimal(text).has_value()) << "'" << text << "'";
    }
}

}  // namespace
}  // namespace vexil
