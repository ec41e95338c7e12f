// Strict decimal number text, as footprint clauses write their numbers.
#pragma once

#include <optional>
#include <string_view>

namespace vexil {

// Parses the whole of `text` as a 64-bit float: an optional sign, then either
// digits with an optional fraction and an optional exponent, or "inf",
// "infinity" or "nan" in any letter case. Anything else (units, hex, spaces,
// an empty text) gives nothing. Out-of-range magnitudes round to infinity or
// zero rather than failing.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace vexil
