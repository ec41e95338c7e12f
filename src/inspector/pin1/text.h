// Text helpers for what the model program prints: its bytes turned into
// valid UTF-8, counted and trimmed by code point, and its error output cut to
// a few lines for an error message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/utf8.h"

namespace vexil {

// The first `n` code points of valid UTF-8 text (all of it when shorter).
std::string_view first_chars(std::string_view text, size_t n);

// Valid UTF-8 text without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// The first `max_lines` lines of `text` (split at line feeds, a carriage
// return before each removed, no empty line after a final line feed),
// joined with `separator`.
std::string first_lines_joined(std::string_view text, size_t max_lines, std::string_view separator);

}  // namespace vexil
