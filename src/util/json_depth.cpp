/*
 * Counts bracket nesting in one pass that skips everything inside strings, and turns a depth above
 * the caller's limit into a failed Status.
 */
#include "util/json_depth.h"

#include <algorithm>

#include <fmt/format.h>

namespace vexil {

size_t json_nesting_depth(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // A backslash consumes exactly the next character, so an escaped quote inside a string
            // does not end it.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        else if ((c == ']' || c == '}') && depth > 0) --depth;
    }
    return deepest;
}

Status check_json_depth(std::string_view text, size_t max_depth) {
    if (json_nesting_depth(text) > max_depth) return fail(fmt::format("JSON nested deeper than {} levels", max_depth));
    return {};
}

}  // namespace vexil
