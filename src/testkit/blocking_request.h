// One inspector request handled start to end on a blocking socket, on the
// calling thread: the server's own pieces (request assembly, answer, send)
// put together without its connection loop, so that a test can drive one
// connection step by step.
#pragma once

#include <chrono>
#include <cstdint>

#include "inspector/bake/bake_locks.h"
#include "inspector/http/http_request.h"
#include "inspector/http/server_config.h"
#include "util/error.h"

namespace vexil::testing {

// Reads one request from a socket until it is done or `deadline` passes
// (one limit for headers and body together, however slowly they come). An
// error is a failed read or the deadline: the connection gets no response.
Result<RequestRead> read_request(int fd, uint64_t max_body, std::chrono::steady_clock::time_point deadline);

// Reads one request from the connected socket `fd` (within
// `config.receive_timeout` for the whole of it), answers it and closes the
// socket. Errors (read or write failures, a file that cannot be read) mean
// the connection was closed without a complete response.
Status handle_request(int fd, const ServerConfig& config, BakeLocks& locks);

}  // namespace vexil::testing
