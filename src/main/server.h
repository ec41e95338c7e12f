// The inspector's HTTP server: a small HTTP/1.1 responder on a listening
// socket. One request per connection; one thread gathers the requests of
// every connection as their bytes arrive and hands each complete one to a
// bounded pool of threads that answer it; a fixed route table (page,
// manifest, chip files, viewer files, the bake and pin-1 actions), no
// keep-alive, no chunked encoding. Everything is read from disk on each
// request, so a re-baked model or rewritten manifest shows at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bake/bake_locks.h"
#include "main/http_request.h"
#include "util/error.h"

namespace vexil {

// A connection whose whole request (headers and body) has not arrived this
// long after it was accepted is closed without a response.
inline constexpr std::chrono::seconds kReceiveTimeout{30};
// Threads answering complete requests at once; more requests wait in line.
inline constexpr size_t kMaxConnections = 64;
// Connections still sending their request; the server accepts no more
// until one of them is done or dropped.
inline constexpr size_t kMaxWaitingConnections = 512;
// Request bytes held, over all connections, for requests still arriving;
// while they reach this, no more body bytes are read (they wait in the
// socket, within their connection's deadline).
inline constexpr uint64_t kMaxWaitingBytes = uint64_t{1} << 30;
// Header bytes read without finding the blank line before giving up (404).
inline constexpr size_t kMaxHeaderBytes = 16384;
// A larger Content-Length is answered 413 without reading the body.
inline constexpr uint64_t kMaxBodyBytes = uint64_t{64} << 20;

inline constexpr std::string_view kFixedPagePath = "/home/norbel/project/norbel-vexil/web/inspector.html";

// Where the 3D viewer's files are looked for: the bundle the build (and
// install) puts beside the executable first, then the fixed places of the
// developer machine the tool grew up on.
struct ViewerPlaces {
    std::filesystem::path bundled;  // <exe dir>/vendor/3d-viewer
    std::filesystem::path vexil_vendor = "/home/norbel/project/norbel-vexil/vendor/3d-viewer";
    std::filesystem::path fennic_standalone = "/home/norbel/project/norbel-fennic/vendor/3d-viewer/dist-standalone";
    std::filesystem::path babylon_bundle_dir = "/home/norbel/project/tolvern/viewer";
};

struct ServerConfig {
    std::filesystem::path chip_dir;  // canonical
    std::filesystem::path page;      // canonical inspector.html
    ViewerPlaces viewer;
    std::chrono::milliseconds receive_timeout = kReceiveTimeout;  // also bounds each send
    size_t max_connections = kMaxConnections;
    uint64_t max_waiting_bytes = kMaxWaitingBytes;
    // Listening on a loopback address: every route then refuses a Host
    // header that names another machine.
    bool loopback_listener = true;
};

// A bound, listening TCP socket and the port it got (the real one when 0 was
// asked for).
struct Listener {
    int fd = -1;
    uint16_t port = 0;
};

// Binds `host` (an IPv4 or IPv6 literal; "0.0.0.0" for every interface) and
// listens. Error: "binding {host}:{port}" ("[host]" for IPv6) over the
// system's cause.
Result<Listener> bind_listener(std::string_view host, uint16_t port);

// The inspector page: the first of <exe_dir>/../../web/inspector.html,
// <exe_dir>/../web/inspector.html, <exe_dir>/web/inspector.html and `fixed`
// whose metadata can be read, made canonical. Error: "inspector.html not
// found in any of: [\"..\", ...]".
Result<std::filesystem::path> locate_page(const std::filesystem::path& exe_dir,
                                          const std::filesystem::path& fixed = std::filesystem::path(kFixedPagePath));

// The start-up lines: a blank line, "=== Inspector serving at
// http://localhost:{port} ===" (the host itself unless it is 127.0.0.1 or
// 0.0.0.0), the hint line, a blank line.
std::string serving_banner(std::string_view host, uint16_t port);

// Accepts connections on `listener_fd` until `stop` is set. One thread reads
// every connection's request without blocking, each within its own
// `config.receive_timeout` from acceptance, so slow or silent clients hold
// no answering thread; each complete request goes to one of at most
// `config.max_connections` answering threads. Owns one BakeLocks for its
// lifetime, shared by every bake and validation. Waits for the requests
// being answered before returning; does not close the listener.
Status run_server(int listener_fd, const ServerConfig& config, const std::atomic<bool>& stop);

// `vexil inspect`'s server: binds, makes the chip directory canonical,
// locates the page, prints the start-up lines on `out` and serves until the
// process is killed. Returns only with a start-up error.
Status serve_inspector(const std::filesystem::path& chip_dir, uint16_t port, std::string_view host, std::FILE* out);

// Reads one request from the connected socket `fd` (within
// `config.receive_timeout` for the whole of it), answers it and closes the
// socket. Errors (read or write failures, a file that cannot be read) mean
// the connection was closed without a complete response.
Status handle_request(int fd, const ServerConfig& config, BakeLocks& locks);

// Answers a request already read from `fd` and closes the socket: 404 for
// headers that never ended, 413 for a body beyond the limit, else the route.
Status answer_request(int fd, RequestRead read, const ServerConfig& config, BakeLocks& locks);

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

// The start-up warning when the viewer's bundle is in none of its places
// (the page then shows no 3D view): the places looked in. Nothing when it
// was found.
std::optional<std::string> missing_viewer_note(const ViewerPlaces& places);

// The raw value of query parameter `name` in the request line of
// `header_text`: the second word of the first line, the text after its first
// "?" up to the next "?", split at "&", each part's key before its first "="
// and value up to a further "=". Not percent-decoded.
std::optional<std::string> query_param(std::string_view header_text, std::string_view name);

// The fixed not-found response: 404, text/plain, "404 not found".
Status write_404(int fd);

}  // namespace vexil
