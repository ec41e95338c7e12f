// Which requests the inspector server accepts from whom. A page on another
// site, open in the user's browser, can send requests to the local server:
// the actions (which write files and run the paid vision program) take only
// same-origin POSTs, and while the server listens on a loopback address every
// route refuses a Host that names another machine, since such a name can be
// made to resolve to 127.0.0.1 (DNS rebinding) and would let that site read
// the answers.
#pragma once

#include <string_view>

#include "inspector/http/http_request.h"

namespace vexil {

// An IPv4 literal in 127.0.0.0/8, or the IPv6 loopback ::1 (also written as
// an IPv4-mapped address).
bool is_loopback_address(std::string_view address);

// The host of a Host header value without its port: "[::1]:80" -> "::1",
// "localhost:80" -> "localhost", a bare IPv6 literal as it is.
std::string_view host_name(std::string_view host_header);

// A Host header value that names this machine: "localhost" (any case) or a
// loopback literal, with or without a port.
bool is_loopback_host(std::string_view host_header);

enum class Access {
    Allowed,
    ForeignHost,    // a Host other than a loopback name on a loopback listener (or several Hosts)
    WrongMethod,    // an action asked for with another method than its own
    ForeignOrigin,  // an action whose Origin is not "http://" plus the request's Host
};

// The decision for one request: `action_method` is the one method of a
// route that changes files ("POST"), empty for a read-only route;
// `loopback_listener` whether the server listens on a loopback
// address (a server the user put on the network takes any Host). A missing
// Host is allowed (HTTP/1.0 clients and tools send none; a browser always
// sends one), and so is a missing Origin (not a browser's cross-site
// request, which always carries one on POST).
Access check_access(const RequestHead& head, std::string_view action_method, bool loopback_listener);

}  // namespace vexil
