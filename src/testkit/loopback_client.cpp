// The test and benchmark client of the inspector server.
#include "testkit/loopback_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <thread>

#include "inspector/http/http_request.h"
#include "inspector/http/socket_address.h"

namespace vexil {

namespace {

// Splits the millisecond timeout into whole seconds and the remaining microseconds: 1500 ms gives
// tv_sec 1 and tv_usec 500000. Neither setsockopt result is checked.
void set_timeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Loops because send may accept only part of the text. Each pass drops the bytes sent and offers
// the rest. MSG_NOSIGNAL makes a closed peer show up as an errno failure rather than a SIGPIPE.
Status send_text(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        // An interrupted call sent nothing, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        // Zero or negative bytes, a send timeout included, end the exchange with the errno text.
        if (n <= 0) return fail("sending request", os_message(errno));
        text.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

Result<UniqueFd> connect_to(std::string_view host, uint16_t port, std::chrono::milliseconds timeout) {
    const std::optional<SocketAddress> addr = socket_address(host, port);
    // A host that socket_address cannot turn into an address is reported here; no name lookup is
    // attempted.
    if (!addr) return fail("connecting", "not an IP address: " + std::string(host));
    UniqueFd fd(::socket(addr->family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail("connecting", os_message(errno));
    set_timeouts(fd.get(), timeout);  // SO_SNDTIMEO also bounds connect
    if (::connect(fd.get(), addr->get(), addr->length) != 0)
        return fail("connecting", os_message(errno));
    return fd;
}

Result<std::string> http_exchange(std::string_view host, uint16_t port, const std::vector<std::string>& packets,
                                  const ClientOptions& options) {
    Result<UniqueFd> fd = connect_to(host, port, options.timeout);
    if (!fd) return tl::unexpected(fd.error());
    for (size_t i = 0; i < packets.size(); ++i) {
        // The gap falls only between packets, never before the first or after the last, so three
        // packets with a 50 ms gap give two pauses.
        if (i > 0 && options.gap.count() > 0) std::this_thread::sleep_for(options.gap);
        if (Status st = send_text(fd->get(), packets[i]); !st) return tl::unexpected(st.error());
    }
    // Shutting the write side tells the server that no more bytes will come. The loop below still
    // reads until the server closes. The shutdown result is ignored.
    if (options.half_close) ::shutdown(fd->get(), SHUT_WR);
    std::string received;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(fd->get(), buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        // With SO_RCVTIMEO set, a recv that waits too long fails with EAGAIN or EWOULDBLOCK and is
        // reported as a time-out. Any bytes already gathered are dropped.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail("receiving response", "timed out");
        if (n < 0) return fail("receiving response", os_message(errno));
        // Zero bytes means the peer closed. Everything gathered so far, possibly nothing, is the
        // response.
        if (n == 0) return received;
        received.append(buf, static_cast<size_t>(n));
    }
}

std::optional<ParsedResponse> parse_response(std::string_view raw) {
    const size_t end = raw.find("\r\n\r\n");
    // The size check guarantees that the three status digits at offsets 9 to 11 exist.
    if (end == std::string_view::npos || !raw.starts_with("HTTP/1.1 ") || raw.size() < 12) return std::nullopt;
    ParsedResponse r;
    r.head = std::string(raw.substr(0, end));
    // "HTTP/1.1 404 Not Found" gives 404 from the bytes at offsets 9 to 11.
    const std::optional<uint64_t> status = parse_unsigned_decimal(raw.substr(9, 3));
    if (!status) return std::nullopt;
    r.status = static_cast<int>(*status);
    r.body = std::string(raw.substr(end + 4));
    // The request-head parser is reused only to reach the header fields through header_values.
    const RequestHead head = parse_request_head(r.head);
    const std::vector<std::string_view> lengths = header_values(head, "content-length");
    // A missing or unparsable Content-Length counts as 0, so such a response passes only with an
    // empty body. When there are several, the first is used.
    const uint64_t length = lengths.empty() ? 0 : parse_unsigned_decimal(lengths.front()).value_or(0);
    // A body that is shorter or longer than declared rejects the whole response.
    if (length != r.body.size()) return std::nullopt;
    // This searches the raw head for the exact spelling and spacing. The leading CRLF keeps the
    // status line from ever matching.
    const std::string_view key = "\r\nContent-Type: ";
    if (const size_t at = r.head.find(key); at != std::string::npos) {
        const size_t from = at + key.size();
        // When Content-Type is the last header there is no following CRLF. find then returns npos,
        // the unsigned subtraction gives a huge count, and substr clamps it to the end of the
        // head.
        r.content_type = r.head.substr(from, r.head.find("\r\n", from) - from);
    }
    return r;
}

}  // namespace vexil
