// The inspector's HTTP server: a small HTTP/1.1 responder on a listening
// socket. One request per connection; one thread gathers the requests of
// every connection as their bytes arrive and hands each complete one to a
// bounded pool of threads that answer it (server_routes.h: a fixed route
// table of page, manifest, chip files, viewer files, the bake and pin-1
// actions), no keep-alive, no chunked encoding. Everything is read from disk
// on each request, so a re-baked model or rewritten manifest shows at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "inspector/http/server_config.h"
#include "util/error.h"

namespace vexil {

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
// process is killed. A bake places the footprint as the manifest did under
// `rules`. Returns only with a start-up error.
Status serve_inspector(const std::filesystem::path& chip_dir, uint16_t port, std::string_view host, Rules rules,
                       std::FILE* out);

// The start-up warning when the viewer's bundle is in none of its places
// (the page then shows no 3D view): the places looked in. Nothing when it
// was found.
std::optional<std::string> missing_viewer_note(const ViewerPlaces& places);

}  // namespace vexil
