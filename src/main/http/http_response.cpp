// Response writing for the inspector server.
#include "main/http/http_response.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>


namespace vexil {

namespace {

// Fixed bodies, whose Content-Length is taken from their size rather than written out.
constexpr std::string_view kNotFoundBody = "404 not found";
constexpr std::string_view kTooLargeBody = "413 payload too large";
constexpr std::string_view kBadFramingBody = "400 bad request: the body length is not one plain Content-Length";

}  // namespace

// extra_lines goes in verbatim right before Cache-Control, so each extra line must carry its own
// trailing \r\n.
std::string response_head(std::string_view status, std::string_view content_type, size_t body_length,
                          std::string_view extra_lines) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Cache-Control: no-cache\r\n\r\n",
                       status, content_type, body_length, extra_lines);
}

Status send_all(int fd, std::string_view head, std::string_view body) {
    // Head and body go out through one sendmsg with two parts, so they are never copied into one
    // buffer.
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()}, {const_cast<char*>(body.data()), body.size()}};
    iovec* next = parts;
    size_t count = 2;
    while (count > 0 && next->iov_len == 0) ++next, --count;
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = next;
        msg.msg_iovlen = count;
        // MSG_NOSIGNAL makes a closed peer an EPIPE error here rather than a SIGPIPE to the
        // process.
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail("sending response", "send timed out");
        if (n < 0) return fail("sending response", os_message(errno));
        if (n == 0) return fail("sending response", "the peer accepted no bytes");
        size_t sent = static_cast<size_t>(n);
        // Whole parts that were sent are dropped, and a partly sent one is advanced. With a
        // 100-byte head, a 500-byte body and n = 150, the head is dropped and the body resumes at
        // byte 50 with 450 left.
        while (count > 0 && sent >= next->iov_len) {
            sent -= next->iov_len;
            ++next, --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + sent;
            next->iov_len -= sent;
        }
    }
    return {};
}

Status write_response(int fd, std::string_view status, std::string_view content_type, std::string_view body,
                      std::string_view extra_lines) {
    return send_all(fd, response_head(status, content_type, body.size(), extra_lines), body);
}

// This head is built by hand and, unlike response_head, carries no Cache-Control line.
FixedResponse not_found_response() {
    return {fmt::format("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n\r\n",
                        kNotFoundBody.size()),
            kNotFoundBody};
}

Status write_404(int fd) {
    const FixedResponse r = not_found_response();
    return send_all(fd, r.head, r.body);
}

FixedResponse too_large_response() {
    return {response_head("413 Payload Too Large", "text/plain", kTooLargeBody.size()), kTooLargeBody};
}

FixedResponse bad_framing_response() {
    return {response_head("400 Bad Request", "text/plain", kBadFramingBody.size()), kBadFramingBody};
}

// Double quotes become single quotes before encoding, so `bad "x"` yields {"error":"bad 'x'"}. The
// replace handler substitutes invalid UTF-8 instead of throwing.
std::string error_body(std::string_view message) {
    std::string text(message);
    for (char& c : text)
        if (c == '"') c = '\'';
    const std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "{\"error\":" + quoted + "}";
}

}  // namespace vexil
