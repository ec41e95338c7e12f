// One request of the inspector server: the route table, who may use each
// route, and the answer written back on the connection.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "inspector/bake/bake_locks.h"
#include "inspector/http/http_request.h"
#include "inspector/http/outgoing.h"
#include "inspector/http/server_config.h"
#include "util/error.h"

namespace vexil {

// What a request already read gets, ready to send: 404 for headers that
// never ended, 413 for a body beyond the limit, 400 for an ambiguous body
// length (these three drain the connection after sending), else the
// route's answer. Files are opened, not read. An error: the route dropped
// the connection without a response.
Result<Outgoing> prepare_answer(RequestRead read, const ServerConfig& config, BakeLocks& locks);

// Reads (and drops) a little of what the client is still sending, within a
// short time, after shutting down our sending side.
void drain_input(int fd, std::chrono::milliseconds receive_timeout);

// What a complete request gets, decided before any file is read or action
// run: the route table row that serves it, not found, or a refusal (the
// Host or Origin check, 403; the method of an action, 405) with its message.
struct Dispatch {
    enum class Kind { Serve, NotFound, Forbidden, WrongMethod };
    Kind kind = Kind::NotFound;
    size_t route = 0;   // row of the route table, for Serve and WrongMethod
    std::string error;  // for Forbidden and WrongMethod
};
Dispatch dispatch_request(const IncomingRequest& req, const ServerConfig& config);

}  // namespace vexil
