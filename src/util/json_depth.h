// A guard for JSON from outside: nlohmann's parser and destructor recurse once
// per nesting level, so a text of a million '[' would overflow the stack.
// Callers refuse texts nested deeper than they need before parsing.
#pragma once

#include <cstddef>
#include <string_view>

#include "util/error.h"

namespace vexil {

// The deepest bracket nesting of a JSON text, counting only brackets outside
// strings. It need not be exact for malformed text (the parser rejects that
// anyway); it is an upper bound on what the parser would build.
size_t json_nesting_depth(std::string_view text);

// The check every reader makes with its own limit: "JSON nested deeper than
// {max_depth} levels" when the text nests deeper than `max_depth`.
Status check_json_depth(std::string_view text, size_t max_depth);

}  // namespace vexil
