// Reading one HTTP/1.1 request off a socket, and the few pieces of it the
// inspector server looks at: the request target, its path, the
// Content-Length. The parsing is lenient where a mistake costs nothing, but a
// request whose body framing is ambiguous is refused: behind a proxy, two
// readers that frame it differently would see different requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vexil {

// An unsigned decimal number with an optional leading "+"; nothing for an
// empty text, a sign alone, any other character, or a value beyond 64 bits.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

// A header line after the request line: its name trimmed and lower-cased,
// its value trimmed.
struct HeaderField {
    std::string name;
    std::string value;
    bool operator==(const HeaderField&) const = default;
};

// A request's head, parsed once when its blank line has arrived; every
// question the server asks of a request is answered from here.
struct RequestHead {
    std::string method;  // the first white-space-separated word of the first line; "" when none
    std::string target = "/";  // the second; "/" when there is none
    std::vector<HeaderField> fields;  // in the order sent; lines without a colon are none
    bool operator==(const RequestHead&) const = default;
};

// The head from its text (up to, not including, the blank line). Lines end
// at line feeds, a carriage return before one dropped.
RequestHead parse_request_head(std::string_view header_text);

// Every value of the header `name` (ASCII case-insensitive), in the order
// sent; the views point into `head`, which must outlive them.
std::vector<std::string_view> header_values(const RequestHead& head, std::string_view name);

// The body length a request announces, when its framing is unambiguous: 0
// without a Content-Length line, its value when there is exactly one line
// that parses as above. Nothing for two or more Content-Length lines, a value
// that does not parse (a sign, a digit beyond 64 bits, a list), or any
// Transfer-Encoding line (this server reads no chunked bodies).
std::optional<uint64_t> framed_body_length(const RequestHead& head);

// The target up to its first "?".
std::string_view target_path(std::string_view target);

// The raw value of query parameter `name` in a request target: the text
// after its first "?" up to the next "?", split at "&", each part's key
// before its first "=" and value up to a further "=". Not percent-decoded.
std::optional<std::string> query_param(std::string_view target, std::string_view name);

// Header bytes read without finding the blank line before giving up (404).
inline constexpr size_t kMaxHeaderBytes = 16384;

struct IncomingRequest {
    RequestHead head;  // of the text before the first CR LF CR LF, as UTF-8 (invalid bytes replaced)
    uint64_t content_length = 0;
    std::string body;  // may hold more than content_length when more came with the headers
};

enum class RequestEnd {
    Complete,
    Unterminated,  // the peer closed, or kMaxHeaderBytes passed, before the blank line
    TooLarge,      // Content-Length beyond the limit; the body was not read
    BadFraming,    // no single valid Content-Length, or a Transfer-Encoding; the body was not read
};

struct RequestRead {
    RequestEnd end = RequestEnd::Complete;
    IncomingRequest request;  // header and length filled unless Unterminated
};

// One request put together from the bytes of a connection as they arrive, so
// that a single thread can collect many requests side by side. Feed it the
// bytes `wanted` asks for, in any number of pieces; `done` is set once the
// request is complete or refused.
struct RequestAssembly {
    uint64_t max_body = 0;
    std::string head;        // bytes received while the blank line is still missing
    bool head_done = false;  // read.request holds the header and the body so far
    bool done = false;       // read is final
    RequestRead read;
};

RequestAssembly start_request(uint64_t max_body);

// How many bytes to read next: up to 2048 while the headers are incomplete,
// then at most the body's missing count (so that nothing past the announced
// length is read once the headers are in). 0 once done.
size_t wanted(const RequestAssembly& a);

// Adds received bytes (at most `wanted`). The headers end at the first
// CR LF CR LF; more than kMaxHeaderBytes without it makes the request
// Unterminated. Bytes beyond the length that came with the headers stay in
// the body.
void add_bytes(RequestAssembly& a, std::string_view bytes);

// The peer closed its sending side: before the blank line the request is
// Unterminated, after it Complete with the body received so far.
void end_of_input(RequestAssembly& a);

}  // namespace vexil
