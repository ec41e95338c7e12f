// Errors are values: a message plus the chain of causes beneath it.
//
// Every fallible operation returns Result<T> (or Status). A caller that wants
// to say what it was doing wraps the error with context(), which pushes a new
// outermost message and keeps the old ones as causes. Only the entry point
// turns an Error into text (format_error) and an exit status.
#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace vexil {

struct Error {
    // chain[0] is the outermost message, chain[1..] its causes from the
    // outermost inward. Never empty.
    std::vector<std::string> chain;
};

template <class T>
using Result = tl::expected<T, Error>;
using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(Error{{std::move(message)}});
}

inline tl::unexpected<Error> fail(std::string message, std::string cause) {
    return tl::unexpected<Error>(Error{{std::move(message), std::move(cause)}});
}

// Wraps `inner` under a new outermost message.
Error context(Error inner, std::string message);

// Same, for use on an unexpected value straight out of a Result.
inline tl::unexpected<Error> fail_with(Error inner, std::string message) {
    return tl::unexpected<Error>(context(std::move(inner), std::move(message)));
}

// The outermost message alone (what sweep rows and HTTP error bodies show).
const std::string& top_message(const Error& e);

// The printout of a failed command:
//   Error: <outermost>
//   <blank>
//   Caused by:
//       <single cause>                 (one cause)
//       0: <cause>                     (several, index right-aligned in 5 columns)
// Continuation lines of a cause are indented by 4 (single) or 7 (numbered).
// Ends with a newline.
std::string format_error(const Error& e);

// The operating system's message for an errno value:
// "Not a directory (os error 20)".
std::string os_message(int errnum);

// The same for a std::error_code of the system or generic category (what
// std::filesystem reports); other categories give their own message.
std::string os_message(const std::error_code& ec);

}  // namespace vexil
