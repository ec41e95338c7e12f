// Text from outside (directory names, error messages, program output) made
// valid UTF-8 before it goes into a page, a message or a JSON document.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vexil {

// `bytes` as valid UTF-8: each maximal ill-formed subsequence becomes one
// U+FFFD, the way the Unicode standard recommends, and the way the JSON
// writer replaces bad bytes, so the HTML and JSON forms of a text agree.
std::string utf8_lossy(std::string_view bytes);

// Code points with the Unicode White_Space property.
bool is_unicode_space(uint32_t cp);

}  // namespace vexil
