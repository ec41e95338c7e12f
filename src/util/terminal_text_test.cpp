#include "util/terminal_text.h"

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(TerminalSafe, Table) {
    struct Case {
        std::string in;
        std::string value;  // terminal_safe
        std::string lines;  // terminal_safe_lines
    };
    const Case cases[] = {
        {"PIN_1 A-B.kicad_mod", "PIN_1 A-B.kicad_mod", "PIN_1 A-B.kicad_mod"},
        {"", "", ""},
        // Colour, cursor and window-title sequences lose their escape byte.
        {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m", "\\x1b[31mred\\x1b[0m"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "\\x1b]0;owned\\x07"},
        {"a\rb\bc\x7f", "a\\x0db\\x08c\\x7f", "a\\x0db\\x08c\\x7f"},
        {std::string("nul\0byte", 8), "nul\\x00byte", "nul\\x00byte"},
        // A value never starts a line of its own; a message keeps its lines.
        {"one\ntwo\tthree", "one\\x0atwo\\x09three", "one\ntwo\tthree"},
        // C1 controls (CSI, NEL) and bidirectional overrides, as UTF-8.
        {"x\xC2\x9B" "2Jy\xC2\x85", "x\\u009b2Jy\\u0085", "x\\u009b2Jy\\u0085"},
        {"abc\xE2\x80\xAE" "fed\xE2\x81\xA6", "abc\\u202efed\\u2066", "abc\\u202efed\\u2066"},
        // Bytes that are not UTF-8 (a lone 8-bit CSI among them) are replaced.
        {"a\x9b" "b\xff", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        // Printable text outside ASCII, and backslashes, stay as they are.
        {"\xC2\xB5m \xE2\x86\x94 \xF0\x9F\x98\x80 C:\\x1b", "\xC2\xB5m \xE2\x86\x94 \xF0\x9F\x98\x80 C:\\x1b",
         "\xC2\xB5m \xE2\x86\x94 \xF0\x9F\x98\x80 C:\\x1b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminal_safe(c.in), c.value) << c.in;
        EXPECT_EQ(terminal_safe_lines(c.in), c.lines) << c.in;
        // What comes out is already safe.
        EXPECT_EQ(terminal_safe(c.value), c.value) << c.in;
    }
}

}  // namespace
}  // namespace vexil
