// Request reading: headers in chunks until the blank line (bounded), then the
// body until the announced length, since a browser's POST often sends the
// body in packets of its own after the headers.
#include "inspector/http/http_request.h"

#include <algorithm>
#include <utility>

#include "inspector/pin1/text.h"

namespace vexil {

namespace {

// The most bytes asked for per read, both while the head is read and for each body piece.
constexpr size_t kChunkBytes = 2048;
// The head ends only at CRLF CRLF, even though lines inside it are split at a bare LF.
constexpr std::string_view kBlankLine = "\r\n\r\n";
// The same six characters the C locale counts as white space.
constexpr std::string_view kSpace = " \t\n\v\f\r";

std::string_view trim(std::string_view s) {
    const size_t first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The first line of the header text, without its line feed and a carriage
// return before it.
std::string_view first_line(std::string_view header_text) {
    // With no line feed, the whole text is the request line.
    std::string_view line = header_text.substr(0, header_text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The lines after the request line, split at line feeds, each without a
// carriage return before its line feed.
std::vector<std::string_view> header_lines(std::string_view header_text) {
    std::vector<std::string_view> lines;
    // Starting at the first line feed skips the request line. The text after the last line feed
    // becomes a final line, possibly empty.
    size_t start = header_text.find('\n');
    while (start != std::string_view::npos) {
        ++start;
        const size_t end = header_text.find('\n', start);
        std::string_view line = header_text.substr(start, end == std::string_view::npos ? end : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // When no further line feed is found, start becomes npos and the loop ends.
        start = end;
    }
    return lines;
}

// The request target. "GET /a HTTP/1.1" gives "/a", and a line with fewer than two words gives
// nothing.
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

}  // namespace

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
    // A single leading '+' is allowed. "" and "+" are rejected, and so is any sign, space or other
    // non-digit.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // value * 10 + digit fits in 64 bits exactly when value ≤ (UINT64_MAX − digit) / 10 in
        // integer division. So "18446744073709551616", one past the maximum, is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

RequestHead parse_request_head(std::string_view header_text) {
    RequestHead head;
    const std::string_view line = first_line(header_text);
    if (const size_t start = line.find_first_not_of(kSpace); start != std::string_view::npos) {
        const size_t end = line.find_first_of(kSpace, start);
        head.method = line.substr(start, end == std::string_view::npos ? end : end - start);
    }
    // A request line without a target is treated as asking for "/".
    head.target = second_word(line).value_or("/");
    for (std::string_view field : header_lines(header_text)) {
        const size_t colon = field.find(':');
        // Lines without a colon, including empty ones, are dropped. Names are trimmed and
        // lower-cased and values trimmed, with duplicates and order kept for header_values.
        if (colon == std::string_view::npos) continue;
        head.fields.push_back({ascii_lower(trim(field.substr(0, colon))), std::string(trim(field.substr(colon + 1)))});
    }
    return head;
}

std::vector<std::string_view> header_values(const RequestHead& head, std::string_view name) {
    std::vector<std::string_view> values;
    const std::string wanted_name = ascii_lower(name);
    for (const HeaderField& f : head.fields)
        if (f.name == wanted_name) values.push_back(f.value);
    return values;
}

std::optional<uint64_t> framed_body_length(const RequestHead& head) {
    // Any Transfer-Encoding makes the body unframed, since only Content-Length framing is read.
    if (!header_values(head, "transfer-encoding").empty()) return std::nullopt;
    const std::vector<std::string_view> values = header_values(head, "content-length");
    // No Content-Length means an empty body. Two of them, even if equal, are unframed.
    if (values.empty()) return 0;
    if (values.size() > 1) return std::nullopt;
    return parse_unsigned_decimal(values.front());
}

std::string_view target_path(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    const size_t q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    // The query ends at a second '?'.
    query = query.substr(0, query.find('?'));
    while (true) {
        const size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        const size_t eq = part.find('=');
        // The first part whose name matches byte for byte wins, with no decoding. Its value stops
        // at a further '=', so "a=1=2" gives "1" for "a", and parts without '=' are skipped.
        if (eq != std::string_view::npos && part.substr(0, eq) == name) {
            const std::string_view rest = part.substr(eq + 1);
            return std::string(rest.substr(0, rest.find('=')));
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

RequestAssembly start_request(uint64_t max_body) {
    RequestAssembly a;
    a.max_body = max_body;
    a.head.reserve(kChunkBytes);
    return a;
}

size_t wanted(const RequestAssembly& a) {
    if (a.done) return 0;
    if (!a.head_done) return kChunkBytes;
    const IncomingRequest& req = a.read.request;
    // A request that is not done has less body than its length, since settle_body would have
    // marked it done. So this subtraction cannot wrap.
    const uint64_t missing = req.content_length - req.body.size();
    return missing < kChunkBytes ? static_cast<size_t>(missing) : kChunkBytes;
}

namespace {

// Marks the request complete when its body is all there.
void settle_body(RequestAssembly& a) {
    // Uses ">=" because a piece, or the bytes read along with the head, may run past the announced
    // length. Those extra bytes stay in the body.
    if (a.read.request.body.size() >= a.read.request.content_length) a.done = true;
}

void finish_head(RequestAssembly& a, size_t head_end) {
    a.head_done = true;
    IncomingRequest& req = a.read.request;
    // The head text goes through utf8_lossy before it is parsed.
    req.head = parse_request_head(utf8_lossy(std::string_view(a.head).substr(0, head_end)));
    // Whatever arrived after the blank line in the same reads is the start of the body.
    req.body = a.head.substr(head_end + kBlankLine.size());
    // Swapping with an empty string releases the head buffer's memory, which clear would keep.
    std::string().swap(a.head);
    const std::optional<uint64_t> length = framed_body_length(req.head);
    if (!length) {
        a.read.end = RequestEnd::BadFraming;
        a.done = true;
        return;
    }
    req.content_length = *length;
    // The length is checked against the limit before any more body is read.
    if (req.content_length > a.max_body) {
        a.read.end = RequestEnd::TooLarge;
        a.done = true;
        return;
    }
    settle_body(a);
}

}  // namespace

void add_bytes(RequestAssembly& a, std::string_view bytes) {
    if (a.done || bytes.empty()) return;
    if (a.head_done) {
        a.read.request.body.append(bytes);
        settle_body(a);
        return;
    }
    const size_t searched = a.head.size();
    a.head.append(bytes);
    // The blank line may straddle the previous piece's end.
    const size_t head_end = a.head.find(kBlankLine, searched < 3 ? 0 : searched - 3);
    // The blank line is looked for before the size limit is applied. So a piece that completes the
    // head is accepted even when it pushes the total past kMaxHeaderBytes.
    if (head_end != std::string::npos) return finish_head(a, head_end);
    if (a.head.size() > kMaxHeaderBytes) {
        // The partial request is discarded, so the result holds only the Unterminated end.
        a.read = RequestRead{RequestEnd::Unterminated, {}};
        a.done = true;
    }
}

void end_of_input(RequestAssembly& a) {
    if (a.done) return;
    // Once the head is parsed, a short body keeps the request with its partial body and the end
    // already set. Before that, the request is Unterminated.
    if (!a.head_done) a.read = RequestRead{RequestEnd::Unterminated, {}};
    a.done = true;
}

}  // namespace vexil
