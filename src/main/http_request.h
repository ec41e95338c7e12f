// Reading one HTTP/1.1 request off a socket, and the few pieces of it the
// inspector server looks at: the request target, its path, the
// Content-Length. The parsing is deliberately lenient (a bad length counts as
// no body) because the only client is our own page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vexil {

// An unsigned decimal number with an optional leading "+"; nothing for an
// empty text, a sign alone, any other character, or a value beyond 64 bits.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

// The Content-Length of the header text: the first header line (the request
// line skipped) whose name, trimmed and lower-cased, is "content-length",
// its trimmed value parsed as above; 0 when absent or unparsable.
uint64_t content_length(std::string_view header_text);

// The second white-space-separated word of the first line; "/" when there is
// none.
std::string_view request_target(std::string_view header_text);

// The target up to its first "?".
std::string_view target_path(std::string_view target);

struct IncomingRequest {
    std::string header_text;  // before the first CR LF CR LF, as UTF-8 (invalid bytes replaced)
    uint64_t content_length = 0;
    std::string body;  // may hold more than content_length when more came with the headers
};

enum class RequestEnd {
    Complete,
    Unterminated,  // the peer closed, or kMaxHeaderBytes passed, before the blank line
    TooLarge,      // Content-Length beyond the limit; the body was not read
};

struct RequestRead {
    RequestEnd end = RequestEnd::Complete;
    IncomingRequest request;  // header and length filled unless Unterminated
};

// Reads the headers in chunks of up to 2048 bytes until the blank line, then
// the body until Content-Length bytes are there or the peer closes. An error
// is a failed or timed-out read: the connection gets no response.
Result<RequestRead> read_request(int fd, uint64_t max_body);

}  // namespace vexil
