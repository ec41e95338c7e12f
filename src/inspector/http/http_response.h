// The inspector server's response texts: one fixed head shape for every
// answer, the fixed 404, 413 and 400, and the JSON error body of a failed
// action. Sending them is the connection loop's (see outgoing.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vexil {

// The header line that lets any page read an answer; the read-only routes
// send it, the actions do not.
inline constexpr std::string_view kAnyOriginLine = "Access-Control-Allow-Origin: *\r\n";

// "HTTP/1.1 {status}\r\nContent-Type: {type}\r\nContent-Length: {n}\r\n
// {extra_lines}Cache-Control: no-cache\r\n\r\n", where `extra_lines` are
// whole header lines, each ending in CR LF.
std::string response_head(std::string_view status, std::string_view content_type, size_t body_length,
                          std::string_view extra_lines = kAnyOriginLine);

// A fixed response: the head, blank line included, and the body.
struct FixedResponse {
    std::string head;
    std::string_view body;
};

// The fixed not-found response: 404, text/plain, "404 not found".
FixedResponse not_found_response();

// 413, for a Content-Length beyond the body limit.
FixedResponse too_large_response();

// 400, for a request whose body length is ambiguous (see framed_body_length).
FixedResponse bad_framing_response();

// {"error":"..."}: the message with every quotation mark turned into an
// apostrophe, then escaped as a JSON string (backslashes, control characters,
// invalid UTF-8), so the page can always parse it.
std::string error_body(std::string_view message);

}  // namespace vexil
