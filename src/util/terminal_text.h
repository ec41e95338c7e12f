// Text from files (pad numbers, directory and material names, paths in
// error messages) made safe to print on a terminal. A footprint or a model
// can hold any bytes, and an escape sequence printed raw is an instruction to
// the terminal: it can move the cursor, rewrite earlier lines, retitle the
// window or hide what follows. Lines printed on the console pass their
// outside values through here; files (JSON and HTML reports) keep the real
// values, which their writers escape in their own way.
#pragma once

#include <string>
#include <string_view>

namespace vexil {

// `text` with nothing a terminal would act on: every control character
// (U+0000-U+001F, U+007F, U+0080-U+009F) and every bidirectional override or
// isolate (U+202A-U+202E, U+2066-U+2069, which reorder what is shown) is
// written as a visible escape, "\x1b" for one byte below U+0080 and "\u202e"
// otherwise; bytes that are not UTF-8 become U+FFFD. Everything else,
// backslashes included, is unchanged. For one value inside a line: its line
// breaks are escaped too, so it can never start a line of its own.
std::string terminal_safe(std::string_view text);

// The same for text of several lines (an error message with its causes):
// line feeds and tabs are kept, every other control character escaped.
std::string terminal_safe_lines(std::string_view text);

}  // namespace vexil
