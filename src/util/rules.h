// Which rules decide a verdict: the product's, tuned on real parts, or the
// reference rules the product started from, kept for comparison and for
// outputs that callers may hold on to.
#pragma once

#include <optional>
#include <string_view>

namespace vexil {

enum class Rules { Product, Spec };

// "product", "spec".
inline const char* rules_name(Rules r) { return r == Rules::Spec ? "spec" : "product"; }

inline std::optional<Rules> parse_rules(std::string_view text) {
    if (text == "product") return Rules::Product;
    if (text == "spec") return Rules::Spec;
    return std::nullopt;
}

}  // namespace vexil
