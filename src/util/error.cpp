/*
 * Builds and prints error chains. context puts a new outermost message at the front of the chain,
 * and top_message reads that front. format_error renders the whole chain: a single cause is
 * printed plainly, and several causes are numbered from 0. os_message turns errno values and error
 * codes into the operating system's text plus the number.
 */
#include "util/error.h"

#include <cstring>

#include <fmt/format.h>

namespace vexil {

Error context(Error inner, std::string message) {
    inner.chain.insert(inner.chain.begin(), std::move(message));
    return inner;
}

const std::string& top_message(const Error& e) {
    // A static empty string lets an empty chain still return a reference that stays valid after
    // the call.
    static const std::string empty;
    return e.chain.empty() ? empty : e.chain.front();
}

namespace {

// Appends `text` with every line after the first indented by `indent` spaces.
void append_indented(std::string& out, const std::string& text, size_t indent) {
    for (char c : text) {
        out += c;
        if (c == '\n') out.append(indent, ' ');
    }
}

}  // namespace

std::string format_error(const Error& e) {
    std::string out = "Error: ";
    append_indented(out, top_message(e), 0);
    out += '\n';
    if (e.chain.size() <= 1) return out;
    out += "\nCaused by:\n";
    if (e.chain.size() == 2) {
        out += "    ";
        append_indented(out, e.chain[1], 4);
        out += '\n';
        return out;
    }
    for (size_t i = 1; i < e.chain.size(); ++i) {
        // For chain[1] this prints "    0: ". Five columns plus ": " make seven, which is why
        // continuation lines are indented by 7.
        out += fmt::format("{:>5}: ", i - 1);
        append_indented(out, e.chain[i], 7);
        out += '\n';
    }
    return out;
}

std::string os_message(int errnum) {
    char buf[256];
    // GNU strerror_r may return a static string instead of filling buf.
    const char* msg = strerror_r(errnum, buf, sizeof buf);
    return fmt::format("{} (os error {})", msg, errnum);
}

std::string os_message(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category())
        return os_message(ec.value());
    return ec.message();
}

}  // namespace vexil
