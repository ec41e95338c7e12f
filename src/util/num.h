// Number helpers shared by the pipeline: saturating float-to-integer
// conversions (NaN gives 0), and the shortest decimal text that reads back to
// the same float or double.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace vexil {

// Converts a floating value to an integer type the way the pipeline needs it
// everywhere: truncation toward zero, NaN to 0, out-of-range values clamped.
template <class Int, class F>
Int saturate_cast(F v) {
    if (std::isnan(v)) return 0;
    constexpr Int lo = std::numeric_limits<Int>::min();
    constexpr Int hi = std::numeric_limits<Int>::max();
    if (v <= static_cast<F>(lo)) return lo;
    if (v >= static_cast<F>(hi)) return hi;
    return static_cast<Int>(v);
}

// Shortest round-trip text ("0.87", "1e-07", "inf", "nan").
std::string shortest(float v);
std::string shortest(double v);

// Shortest round-trip text in fixed notation with at least one decimal:
// "0.0", "-1.25", "0.0000001"; "inf"/"-inf" for infinities.
std::string shortest_with_decimal(float v);

// Minimum / maximum that ignore NaN (a NaN candidate never wins).
inline float min_ignore_nan(float a, float b) { return (b < a) ? b : a; }
inline float max_ignore_nan(float a, float b) { return (b > a) ? b : a; }

}  // namespace vexil
