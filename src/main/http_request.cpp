// Request reading: headers in chunks until the blank line (bounded), then the
// body until the announced length, since a browser's POST often sends the
// body in packets of its own after the headers.
#include "main/http_request.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "main/server.h"
#include "pin1_vision/text.h"

namespace vexil {

namespace {

// Each receive asks for at most this many bytes, both for header chunks and for body pieces.
constexpr size_t kChunkBytes = 2048;
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kSpace = " \t\n\v\f\r";

// Returns an empty view when the text is all white space; otherwise the slice from the first to
// the last non-space character.
std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

// Lower-cases only A to Z, byte by byte, so the result does not depend on the locale.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The first line of the header text, without its line feed and a carriage
// return before it.
std::string_view first_line(std::string_view header_text) {
    std::string_view line = header_text.substr(0, header_text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// Skips leading space, then the first word, then the space after it; nothing when any step runs
// off the end. E.g. "GET /a HTTP/1.1" gives "/a", while "GET" and "GET " give nothing.
std::optional<std::string_view> second_word(std::string_view line) {
    size_t pos = line.find_first_not_of(kSpace);
    if (pos == std::string_view::npos) return std::nullopt;
    pos = line.find_first_of(kSpace, pos);
    if (pos == std::string_view::npos) return std::nullopt;
    pos = line.find_first_not_of(kSpace, pos);
    if (pos == std::string_view::npos) return std::nullopt;
    const size_t end = line.find_first_of(kSpace, pos);
    return line.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
}

// One recv, retried when a signal interrupts it. 0 means the peer closed.
Result<size_t> receive(int fd, char* into, size_t max) {
    // Loops only on EINTR. Every other outcome returns, and EAGAIN or EWOULDBLOCK is reported as a
    // timeout.
    for (;;) {
        const ssize_t n = ::recv(fd, into, max, 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return fail("receiving request", "receive timed out");
        return fail("receiving request", os_message(errno));
    }
}

// Appends one chunk of at most `max` bytes to `buf`; returns its size.
Result<size_t> receive_into(int fd, std::string& buf, size_t max) {
    // Grows the string first so recv writes straight into it, then shrinks it to the bytes that
    // came; on failure it goes back to its old size.
    const size_t old = buf.size();
    buf.resize(old + max);
    Result<size_t> n = receive(fd, buf.data() + old, max);
    buf.resize(old + (n ? *n : 0));
    return n;
}

}  // namespace

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
    // Only one plus is dropped, so "++1" fails at the second one; no space is trimmed here.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checks before multiplying that value*10+digit fits: for value 1844674407370955161, digit
        // 5 gives exactly UINT64_MAX, and digit 6 is refused because (UINT64_MAX-6)/10 is
        // 1844674407370955160.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

uint64_t content_length(std::string_view header_text) {
    // Starts at the request line's line feed, so that line is never examined; text without a line
    // feed gives 0.
    size_t start = header_text.find('\n');
    while (start != std::string_view::npos) {
        ++start;
        const size_t end = header_text.find('\n', start);
        std::string_view line = header_text.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        if (ascii_lower(trim(line.substr(0, colon))) != "content-length") continue;
        // The first line whose name matches decides, even when its value fails to parse.
        return parse_unsigned_decimal(trim(line.substr(colon + 1))).value_or(0);
    }
    return 0;
}

std::string_view request_target(std::string_view header_text) {
    return second_word(first_line(header_text)).value_or("/");
}

std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string> query_param(std::string_view header_text, std::string_view name) {
    const std::optional<std::string_view> target = second_word(first_line(header_text));
    if (!target) return std::nullopt;
    const size_t q = target->find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target->substr(q + 1);
    // A second "?" ends the query, so "?x=1?orient=2" has no orient.
    query = query.substr(0, query.find('?'));
    while (true) {
        const size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        const size_t eq = part.find('=');
        // Parts without "=" are skipped; the first part whose name matches exactly, case included,
        // wins.
        if (eq != std::string_view::npos && part.substr(0, eq) == name) {
            const std::string_view rest = part.substr(eq + 1);
            // The value stops at a further "=", so "orient=1=2" gives "1". It is returned
            // undecoded.
            return std::string(rest.substr(0, rest.find('=')));
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

Result<RequestRead> read_request(int fd, uint64_t max_body) {
    std::string buf;
    buf.reserve(kChunkBytes);
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        // Remembers where the new chunk begins, so each search rescans only the three bytes before
        // it. E.g. a buffer ending in "\r\n\r" at 2045..2047, followed by a chunk opening with
        // "\n", finds the end at 2045.
        const size_t searched = buf.size();
        Result<size_t> n = receive_into(fd, buf, kChunkBytes);
        if (!n) return tl::unexpected(n.error());
        // A close before the blank line gives Unterminated with an empty request, not an error.
        if (*n == 0) return RequestRead{RequestEnd::Unterminated, {}};
        // The blank line may straddle the previous chunk's end.
        head_end = buf.find(kBlankLine, searched < 3 ? 0 : searched - 3);
        // Checked after each chunk, so the buffer may pass kMaxHeaderBytes by up to one chunk
        // before the request is given up.
        if (head_end == std::string::npos && buf.size() > kMaxHeaderBytes)
            return RequestRead{RequestEnd::Unterminated, {}};
    }

    RequestRead read;
    IncomingRequest& req = read.request;
    req.header_text = utf8_lossy(std::string_view(buf).substr(0, head_end));
    req.content_length = content_length(req.header_text);
    req.body = buf.substr(head_end + kBlankLine.size());
    // The announced length is checked before reading on. A TooLarge result still carries the
    // headers, the length and the body bytes that came with them.
    if (req.content_length > max_body) {
        read.end = RequestEnd::TooLarge;
        return read;
    }
    while (req.body.size() < req.content_length) {
        const uint64_t missing = req.content_length - req.body.size();
        // Asks for no more than is still missing, so bytes past the announced length stay in the
        // socket. E.g. a length of 5000 with 1000 already here reads 2048, then at most 1952.
        Result<size_t> n = receive_into(fd, req.body, missing < kChunkBytes ? missing : kChunkBytes);
        if (!n) return tl::unexpected(n.error());
        // A close before the length is reached ends the loop, and the request comes back with the
        // shorter body.
        if (*n == 0) break;
    }
    return read;
}

}  // namespace vexil
