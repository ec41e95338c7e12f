/*
 * Tests the error helpers by their exact output. format_error is checked on chains with no cause,
 * one cause, several causes and multi-line causes. context nesting must put the last message added
 * first. os_message is checked on system and generic codes against a stream error, whose own
 * message is used as it is.
 */
#include "util/error.h"

#include <cerrno>
#include <ios>

#include <gtest/gtest.h>

namespace vexil {
namespace {

TEST(FormatError, ChainShapes) {
    struct Case {
        Error err;
        std::string want;
    };
    const Case cases[] = {
        {Error{{"missing footprint: a/b.kicad_mod"}}, "Error: missing footprint: a/b.kicad_mod\n"},
        {Error{{"reading x", "No such file or directory (os error 2)"}},
         "Error: reading x\n\nCaused by:\n    No such file or directory (os error 2)\n"},
        {Error{{"outer", "middle", "inner"}}, "Error: outer\n\nCaused by:\n    0: middle\n    1: inner\n"},
        {Error{{"outer", "two\nlines"}}, "Error: outer\n\nCaused by:\n    two\n    lines\n"},
        {Error{{"outer", "a\nb", "c"}}, "Error: outer\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
    };
    // Each case is compared as one whole string, so the spacing and the final newline are checked
    // too.
    for (const auto& c : cases) EXPECT_EQ(format_error(c.err), c.want);
}

TEST(FormatError, ContextPushesOutermost) {
    Error e = context(context(Error{{"root"}}, "mid"), "top");
    EXPECT_EQ(e.chain, (std::vector<std::string>{"top", "mid", "root"}));
    EXPECT_EQ(top_message(e), "top");
}

TEST(OsMessage, FileSystemErrorsCarryTheirNumber) {
    // A generic-category code also takes the errno path, so its number is quoted.
    EXPECT_EQ(os_message(std::make_error_code(std::errc::not_a_directory)), "Not a directory (os error 20)");
    EXPECT_EQ(os_message(std::error_code(ENOENT, std::system_category())), "No such file or directory (os error 2)");
    // Not an operating-system error: no number to quote.
    const std::error_code stream = std::make_error_code(std::io_errc::stream);
    EXPECT_EQ(os_message(stream), stream.message());
}

}  // namespace
}  // namespace vexil
