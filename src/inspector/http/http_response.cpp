// Response texts for the inspector server.
#include "inspector/http/http_response.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>


namespace vexil {

namespace {

// These bodies are views into constant literals with static storage, so each FixedResponse body
// stays valid however long the response is kept.
constexpr std::string_view kNotFoundBody = "404 not found";
constexpr std::string_view kTooLargeBody = "413 payload too large";
constexpr std::string_view kBadFramingBody = "400 bad request: the body length is not one plain Content-Length";

}  // namespace

std::string response_head(std::string_view status, std::string_view content_type, size_t body_length,
                          std::string_view extra_lines) {
    // The extra lines sit between Content-Length and Cache-Control; the default adds the
    // any-origin line, and a caller passing other lines (such as "Allow: POST\r\n") leaves it out.
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Cache-Control: no-cache\r\n\r\n",
                       status, content_type, body_length, extra_lines);
}

FixedResponse not_found_response() {
    // Built by hand rather than through response_head, so the 404 carries neither Cache-Control
    // nor the any-origin line.
    return {fmt::format("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n\r\n",
                        kNotFoundBody.size()),
            kNotFoundBody};
}

FixedResponse too_large_response() {
    return {response_head("413 Payload Too Large", "text/plain", kTooLargeBody.size()), kTooLargeBody};
}

FixedResponse bad_framing_response() {
    return {response_head("400 Bad Request", "text/plain", kBadFramingBody.size()), kBadFramingBody};
}

std::string error_body(std::string_view message) {
    std::string text(message);
    // Turning quotes into apostrophes first means the dumped string needs no escaped quotes: he
    // said "no" becomes {"error":"he said 'no'"}.
    for (char& c : text)
        if (c == '"') c = '\'';
    // The replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing, so every
    // message still yields parseable JSON.
    const std::string quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return "{\"error\":" + quoted + "}";
}

}  // namespace vexil
