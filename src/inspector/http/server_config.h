// What the inspector server is given and the limits it keeps: the chip
// directory, the page, the viewer's places, and how many connections,
// bytes and seconds a request may take.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "util/rules.h"

namespace vexil {

// A connection whose whole request (headers and body) has not arrived this
// long after it was accepted is closed without a response.
inline constexpr std::chrono::seconds kReceiveTimeout{30};
// Threads answering complete requests at once; more requests wait in line.
inline constexpr size_t kMaxConnections = 64;
// Connections still sending their request. A new connection beyond it is
// still accepted: the waiting one that has sent the fewest bytes per second
// is dropped for it, so that trickling clients cannot lock others out.
inline constexpr size_t kMaxWaitingConnections = 512;
// Request bytes held, over all connections, for requests still arriving;
// while they reach this, no more body bytes are read (they wait in the
// socket, within their connection's deadline).
inline constexpr uint64_t kMaxWaitingBytes = uint64_t{1} << 30;
// Connections whose answer is going out; when more answers are ready, the
// one that has taken the fewest bytes per second is dropped.
inline constexpr size_t kMaxSendingConnections = 512;
// A connection that takes no byte of its answer for the receive time-out is
// closed; so is one still taking its answer this long after it was ready.
inline constexpr std::chrono::seconds kMaxSendTime{600};
// After refusing a request whose rest is still arriving, read (and drop) a
// little of it before closing: closing with unread input makes the kernel
// reset the connection, which can destroy the refusal before the client
// reads it.
inline constexpr size_t kDrainBytes = size_t{1} << 20;
inline constexpr std::chrono::milliseconds kDrainTimeout{500};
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
    // The rules the manifest was built under; a bake places the footprint as
    // that manifest did.
    Rules rules = Rules::Product;
};

}  // namespace vexil
