// The grammar is checked by hand first, because strtod and from_chars each
// accept more (hex floats, "nan(...)", leading spaces) or less (a leading '+')
// than a footprint number may be; the checked text is then converted by
// strtod, which rounds correctly and saturates to infinity or zero.
#include "load/decimal.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vexil {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t skip_digits(std::string_view s, size_t i) {
    while (i < s.size() && is_digit(s[i])) ++i;
    return i;
}

// digits [. digits] [e [sign] digits], at least one digit in the mantissa.
bool is_plain_number(std::string_view s) {
    size_t i = skip_digits(s, 0);
    size_t int_digits = i;
    size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        size_t j = skip_digits(s, i + 1);
        frac_digits = j - (i + 1);
        i = j;
    }
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t j = skip_digits(s, i);
        if (j == i) return false;
        i = j;
    }
    return i == s.size();
}

}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    double magnitude;
    if (iequals(body, "inf") || iequals(body, "infinity")) {
        magnitude = HUGE_VAL;
    } else if (iequals(body, "nan")) {
        magnitude = std::numeric_limits<double>::quiet_NaN();
    } else if (is_plain_number(body)) {
        std::string owned(body);
        magnitude = std::strtod(owned.c_str(), nullptr);
    } else {
        return std::nullopt;
    }
    return negative ? -magnitude : magnitude;
}

}  // namespace vexil
