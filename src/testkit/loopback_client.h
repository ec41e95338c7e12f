// A minimal blocking HTTP client for the inspector server's tests and load
// benchmark: one connection per request, the request sent as given (in
// several packets when asked, to exercise the server's reassembly), the
// response read until the server closes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inspector/http/unique_fd.h"
#include "util/error.h"

namespace vexil {

struct ClientOptions {
    std::chrono::milliseconds gap{0};        // pause between packets
    bool half_close = false;                 // shut the sending side after the last packet
    std::chrono::milliseconds timeout{20000};  // bounds every connect, send and receive
};

// A connected TCP socket to host:port (an IPv4 or IPv6 literal).
Result<UniqueFd> connect_to(std::string_view host, uint16_t port, std::chrono::milliseconds timeout);

// Sends the packets and returns every byte received until the peer closed
// (empty when it closed without answering). A time-out is an error.
Result<std::string> http_exchange(std::string_view host, uint16_t port, const std::vector<std::string>& packets,
                                  const ClientOptions& options = {});

struct ParsedResponse {
    int status = 0;
    std::string head;          // status line and headers, without the blank line
    std::string content_type;  // empty when absent
    std::string body;
};

// Splits a complete response; nothing when it has no status line and blank
// line, or its body does not match its Content-Length.
std::optional<ParsedResponse> parse_response(std::string_view raw);

}  // namespace vexil
