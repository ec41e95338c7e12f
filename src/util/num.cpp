#include "util/num.h"

#include <charconv>

namespace vexil {

namespace {

template <class F>
std::string to_shortest(F v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

}  // namespace

std::string shortest(float v) { return to_shortest(v); }
std::string shortest(double v) { return to_shortest(v); }

std::string shortest_with_decimal(float v) {
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    if (std::isnan(v)) return "NaN";
    // Fixed notation keeps the printout readable (no exponents) while still
    // reading back to the same float.
    char buf[128];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace vexil
