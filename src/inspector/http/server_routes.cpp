// One request of the inspector server: pick the route by the target's path
// (byte for byte, never percent-decoded) from a table of rows, check who
// may use it, answer, close. Outcomes besides an answer: the fixed 404; a
// 403 or 405 with a JSON error body for a refused request; and a 500 with a
// JSON error body when an action fails or a file that should be there cannot
// be read (missing, not a regular file, over its size limit).
#include "inspector/http/server_routes.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "inspector/bake/bake.h"
#include "inspector/http/http_access.h"
#include "inspector/http/http_request.h"
#include "inspector/http/http_response.h"
#include "inspector/http/outgoing.h"
#include "inspector/http/unique_fd.h"
#include "inspector/pin1/pin1_vision.h"
#include "util/file.h"
#include "util/json_text.h"

namespace vexil {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kJavascript = "application/javascript";
constexpr std::string_view kServerError = "500 Internal Server Error";


struct Reply {
    enum class Kind { Answer, NotFound, Drop };
    Kind kind = Kind::NotFound;
    std::string_view status = "200 OK";
    std::string_view content_type;
    std::string body;
    UniqueFd file;  // when open, the body instead of `body`: `file_size` bytes streamed from disk
    uint64_t file_size = 0;
    std::string extra_head = std::string(kAnyOriginLine);  // header lines between Content-Length and Cache-Control
    Error dropped{{"no response"}};  // why, for Drop
};

Reply not_found() { return Reply{}; }

Reply answer(std::string_view status, std::string_view content_type, std::string body) {
    Reply r;
    r.kind = Reply::Kind::Answer;
    r.status = status;
    r.content_type = content_type;
    r.body = std::move(body);
    return r;
}

Reply action_error(const Error& e);

// A file the route table promises, streamed from disk as the client reads
// it; or a server error naming the file and the reason when it cannot be
// opened. The file is opened without blocking and only when regular and
// within `max_bytes`, so a FIFO or a link to /dev/zero costs nothing.
Reply file_reply(const fs::path& path, std::string_view content_type, uint64_t max_bytes) {
    Result<OpenedFile> opened = open_regular_file(path, max_bytes);
    if (!opened) return action_error(Error{{fmt::format("reading {}: {}", path.string(), top_message(opened.error()))}});
    Reply r = answer("200 OK", content_type, "");
    r.file = UniqueFd(opened->fd);
    r.file_size = opened->size;
    return r;
}

bool inside(const fs::path& dir, const fs::path& path) {
    auto [d, p] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
    return d == dir.end();
}

// "/asset/<name>": a file of the chip directory. Names that climb out ("..")
// or are absolute (which `chip_dir / name` would take as they are) are
// refused, and so is anything whose real path leaves the chip directory
// through a symbolic link.
std::optional<fs::path> resolve_asset(const fs::path& chip_dir, std::string_view name) {
    if (name.find("..") != std::string_view::npos || name.starts_with('/')) return std::nullopt;
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    const fs::path path = chip_dir / fs::path(std::string(name));
    if (!path_exists(path)) return std::nullopt;
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec || !inside(chip_dir, real)) return std::nullopt;
    return real;
}

std::string_view asset_content_type(std::string_view name) {
    if (name.ends_with(".glb")) return "model/gltf-binary";
    if (name.ends_with(".pdf")) return "application/pdf";
    if (name.ends_with(".json")) return kJson;
    if (name.ends_with(".kicad_mod")) return "text/plain";
    return "application/octet-stream";
}

Reply asset_reply(const fs::path& chip_dir, std::string_view name) {
    const std::optional<fs::path> path = resolve_asset(chip_dir, name);
    if (!path) return not_found();
    return file_reply(*path, asset_content_type(name), kMaxServedChipFileBytes);
}

// `name` in each of `dirs`, in order, leaving out unset places.
std::vector<fs::path> in_dirs(std::initializer_list<fs::path> dirs, std::string_view name) {
    std::vector<fs::path> paths;
    for (const fs::path& d : dirs)
        if (!d.empty()) paths.push_back(d / std::string(name));
    return paths;
}

// A viewer file with fixed places: the first candidate that exists; not
// found when none does (the bundle was never built), so that the page's
// import fails at once instead of waiting on a closed connection.
Reply viewer_file(const std::vector<fs::path>& candidates, std::string_view content_type) {
    for (const fs::path& c : candidates)
        if (path_exists(c)) return file_reply(c, content_type, kMaxViewerFileBytes);
    return not_found();
}

// The older standalone viewer: not found when no candidate exists.
Reply legacy_viewer(const ViewerPlaces& v) {
    for (const fs::path& c : in_dirs({v.bundled, v.vexil_vendor, v.fennic_standalone}, "norbel-3d-viewer.min.js"))
        if (path_exists(c)) return file_reply(c, kJavascript, kMaxViewerFileBytes);
    return not_found();
}

// "/viewer/chunk-*.js": a plain file name in the bundle; not found when it
// cannot be read from any place.
Reply chunk_reply(const ViewerPlaces& places, std::string_view name) {
    if (name.find("..") != std::string_view::npos || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return not_found();
    for (const fs::path& c : in_dirs({places.bundled, places.vexil_vendor}, name))
        if (Result<OpenedFile> opened = open_regular_file(c, kMaxViewerFileBytes)) {
            Reply r = answer("200 OK", kJavascript, "");
            r.file = UniqueFd(opened->fd);
            r.file_size = opened->size;
            return r;
        }
    return not_found();
}

Reply action_error(const Error& e) { return answer(kServerError, kJson, error_body(top_message(e))); }

// "/bake?orient=N": N an unsigned decimal, 0 when absent or unparsable.
Reply bake_reply(const IncomingRequest& req, const ServerConfig& config, BakeLocks& locks) {
    const std::optional<std::string> orient = query_param(req.head.target, "orient");
    const uint64_t idx = orient ? parse_unsigned_decimal(*orient).value_or(0) : 0;
    Result<std::string> body = bake_handler(config.chip_dir, static_cast<size_t>(idx), locks, config.rules);
    if (!body) return action_error(body.error());
    return answer("200 OK", kJson, std::move(*body));
}

Reply pin1_reply(const IncomingRequest& req, const ServerConfig& config, BakeLocks& locks) {
    const std::string expected = query_param(req.head.target, "expected_quadrant").value_or("NW");
    Result<VisionResult> result = validate_pin1(artifact_paths(config.chip_dir), req.body, expected, locks);
    if (!result) return action_error(result.error());
    return answer("200 OK", kJson, json_text(to_json(*result)));
}

// ---------------------------------------------------------------- routes

// What a route's handler gets.
struct Call {
    const IncomingRequest& req;
    std::string_view path;
    const ServerConfig& config;
    BakeLocks& locks;
};

using Handler = Reply (*)(const Call&);

enum class Match { Exact, Prefix };

// One row of the route table. A row that names a method is an action: it
// takes only that method, only from the server's own origin, and its answers
// carry no cross-origin header. A row without one serves any method.
struct Route {
    std::string_view path;
    Match match;
    std::string_view method;
    Handler handler;
};

Reply page_route(const Call& c) { return file_reply(c.config.page, "text/html; charset=utf-8", kMaxPageBytes); }

Reply manifest_route(const Call& c) { return file_reply(c.config.chip_dir / "vexil-inspector.json", kJson, kMaxManifestBytes); }

// The run's explanation, when `--explain` wrote one; otherwise the JSON
// value null, so that a page asking for it on every chip logs no failed
// request.
Reply diagnosis_route(const Call& c) {
    const fs::path path = c.config.chip_dir / "vexil-diagnosis.json";
    if (!path_exists(path)) return answer("200 OK", kJson, "null");
    return file_reply(path, kJson, kMaxManifestBytes);
}

// The diagnosis's picture, when `--explain` drew one. Opened on its own it
// is a document of this origin, so it is told to run nothing and fetch
// nothing; as the page's image it never could.
Reply diagnosis_picture_route(const Call& c) {
    const fs::path path = c.config.chip_dir / "vexil-diagnosis.svg";
    if (!path_exists(path)) return not_found();
    Reply r = file_reply(path, "image/svg+xml", kMaxManifestBytes);
    if (r.kind == Reply::Kind::Answer && r.status == "200 OK")
        r.extra_head += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\n";
    return r;
}

Reply asset_route(const Call& c) { return asset_reply(c.config.chip_dir, c.path.substr(7)); }

Reply babylon_route(const Call& c) {
    const ViewerPlaces& v = c.config.viewer;
    return viewer_file(in_dirs({v.bundled, v.babylon_bundle_dir}, "babylon-bundle.min.js"), kJavascript);
}

Reply pin1_route(const Call& c) { return pin1_reply(c.req, c.config, c.locks); }

Reply bake_route(const Call& c) { return bake_reply(c.req, c.config, c.locks); }

Reply legacy_viewer_route(const Call& c) { return legacy_viewer(c.config.viewer); }

// The two norbel-3d-viewer-babylon9 bundles: the name after "/viewer/".
Reply viewer_bundle_route(const Call& c) {
    const ViewerPlaces& v = c.config.viewer;
    return viewer_file(in_dirs({v.bundled, v.vexil_vendor}, c.path.substr(8)), kJavascript);
}

Reply chunk_route(const Call& c) {
    if (!c.path.ends_with(".js")) return not_found();
    return chunk_reply(c.config.viewer, c.path.substr(8));
}

Reply style_route(const Call& c) {
    const ViewerPlaces& v = c.config.viewer;
    return viewer_file(in_dirs({v.bundled, v.vexil_vendor}, "style.css"), "text/css");
}

// Tried in order; the first row whose path matches serves the request.
constexpr Route kRoutes[] = {
    {"/manifest.json", Match::Exact, "", manifest_route},
    {"/diagnosis.json", Match::Exact, "", diagnosis_route},
    {"/diagnosis.svg", Match::Exact, "", diagnosis_picture_route},
    {"/index.html", Match::Exact, "", page_route},
    {"/", Match::Exact, "", page_route},
    {"/asset/", Match::Prefix, "", asset_route},
    {"/babylon-bundle.min.js", Match::Exact, "", babylon_route},
    {"/pin1-validate", Match::Prefix, "POST", pin1_route},
    {"/bake", Match::Prefix, "POST", bake_route},
    {"/viewer/norbel-3d-viewer.min.js", Match::Exact, "", legacy_viewer_route},
    {"/viewer/norbel-3d-viewer-babylon9.min.js", Match::Exact, "", viewer_bundle_route},
    {"/viewer/norbel-3d-viewer-babylon9.esm.js", Match::Exact, "", viewer_bundle_route},
    {"/viewer/chunk-", Match::Prefix, "", chunk_route},
    {"/viewer/style.css", Match::Exact, "", style_route},
};

bool matches(const Route& r, std::string_view path) {
    return r.match == Match::Exact ? path == r.path : path.starts_with(r.path);
}

Reply refusal(std::string_view status, std::string extra_head, std::string message) {
    Reply r = answer(status, kJson, error_body(message));
    r.extra_head = std::move(extra_head);
    return r;
}

Reply refusal_reply(const Dispatch& d) {
    switch (d.kind) {
        case Dispatch::Kind::WrongMethod:
            return refusal("405 Method Not Allowed", fmt::format("Allow: {}\r\n", kRoutes[d.route].method), d.error);
        case Dispatch::Kind::Forbidden: return refusal("403 Forbidden", "", d.error);
        default: return not_found();
    }
}

Reply route(const IncomingRequest& req, const ServerConfig& config, BakeLocks& locks) {
    const Dispatch d = dispatch_request(req, config);
    if (d.kind != Dispatch::Kind::Serve) return refusal_reply(d);
    const Route& row = kRoutes[d.route];
    Reply reply = row.handler(Call{req, target_path(req.head.target), config, locks});
    if (!row.method.empty()) reply.extra_head = "";
    return reply;
}

void set_timeout(int fd, int option, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;  // 0 would mean "never"
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

Outgoing fixed(const FixedResponse& r, bool drain_after) {
    Outgoing out;
    out.head = r.head;
    out.body = std::string(r.body);
    out.drain_after = drain_after;
    return out;
}

Result<Outgoing> prepare_complete(const IncomingRequest& req, const ServerConfig& config, BakeLocks& locks) {
    Reply reply;
    try {
        reply = route(req, config, locks);
    } catch (const std::exception& e) {
        // Nothing below should throw; if something does, the page still
        // hears that its action failed.
        reply = action_error(Error{{e.what()}});
    }
    switch (reply.kind) {
        case Reply::Kind::Answer: {
            const bool streamed = reply.file.get() >= 0;
            Outgoing out;
            out.head = response_head(reply.status, reply.content_type, streamed ? reply.file_size : reply.body.size(),
                                     reply.extra_head);
            out.body = std::move(reply.body);
            out.file = std::move(reply.file);
            out.file_left = reply.file_size;
            return out;
        }
        case Reply::Kind::NotFound: return fixed(not_found_response(), false);
        case Reply::Kind::Drop: return tl::unexpected(std::move(reply.dropped));
    }
    return fixed(not_found_response(), false);
}

}  // namespace

void drain_input(int fd, std::chrono::milliseconds receive_timeout) {
    ::shutdown(fd, SHUT_WR);
    set_timeout(fd, SO_RCVTIMEO, std::min(receive_timeout, kDrainTimeout));
    char sink[4096];
    for (size_t drained = 0; drained < kDrainBytes;) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
    }
}

Result<Outgoing> prepare_answer(RequestRead read, const ServerConfig& config, BakeLocks& locks) {
    switch (read.end) {
        case RequestEnd::Unterminated: return fixed(not_found_response(), true);
        case RequestEnd::TooLarge: return fixed(too_large_response(), true);
        case RequestEnd::BadFraming: return fixed(bad_framing_response(), true);
        case RequestEnd::Complete: break;
    }
    return prepare_complete(read.request, config, locks);
}

Dispatch dispatch_request(const IncomingRequest& req, const ServerConfig& config) {
    const std::string_view path = target_path(req.head.target);
    const Route* row = nullptr;
    for (const Route& r : kRoutes) {
        if (!matches(r, path)) continue;
        row = &r;
        break;
    }
    Dispatch d;
    if (row) d.route = static_cast<size_t>(row - kRoutes);
    switch (check_access(req.head, row ? row->method : std::string_view(), config.loopback_listener)) {
        case Access::ForeignHost:
            d.kind = Dispatch::Kind::Forbidden;
            d.error = "refused: the Host header does not name this machine";
            return d;
        case Access::WrongMethod:
            d.kind = Dispatch::Kind::WrongMethod;
            d.error = fmt::format("method {} not allowed; use {}", req.head.method, row->method);
            return d;
        case Access::ForeignOrigin:
            d.kind = Dispatch::Kind::Forbidden;
            d.error = "refused: the request comes from another site";
            return d;
        case Access::Allowed: break;
    }
    if (row) d.kind = Dispatch::Kind::Serve;
    return d;
}

}  // namespace vexil
