// Start-up and the accept loop of the inspector server. The listening thread
// only accepts; each connection is answered on a detached thread of its own.
// A gate bounds the connection threads (a slow or silent client holds one
// only until its receive time-out), and a stop flag, polled between accepts,
// lets tests end the loop.
#include "main/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "main/unique_fd.h"
#include "util/file.h"

namespace vexil {

namespace fs = std::filesystem;

namespace {

// How often the accept loop looks at the stop flag.
constexpr int kPollMillis = 200;
// Pause after a failed accept (say, out of file descriptors) so the loop
// does not spin while the condition lasts.
constexpr std::chrono::milliseconds kAcceptBackoff{50};

bool is_ipv6_literal(std::string_view host) { return host.find(':') != std::string_view::npos; }

std::string address_text(std::string_view host, uint16_t port) {
    return is_ipv6_literal(host) ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

// Counts the running connection threads; the accept loop takes a slot
// before accepting and each thread gives its slot back when done.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    size_t active = 0;
};

// Waits for a free slot and takes it; false when `stop` was set meanwhile.
bool take_slot(Gate& gate, size_t max, const std::atomic<bool>& stop) {
    std::unique_lock lock(gate.mutex);
    while (gate.active >= max) {
        if (stop.load()) return false;
        gate.changed.wait_for(lock, std::chrono::milliseconds(kPollMillis));
    }
    ++gate.active;
    return true;
}

void give_slot(Gate& gate) {
    {
        std::lock_guard lock(gate.mutex);
        --gate.active;
    }
    gate.changed.notify_all();
}

void wait_idle(Gate& gate) {
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [&] { return gate.active == 0; });
}

// What the connection threads share: the immutable configuration, the one
// lock registry for baked files, and the gate. Kept alive by every thread
// that still uses it.
struct Shared {
    ServerConfig config;
    BakeLocks locks;
    Gate gate;
};

// Waits until the listener has a connection or `stop` is set.
Result<bool> wait_readable(int fd, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, kPollMillis);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("waiting for connections", os_message(errno));
        if (n > 0 && (p.revents & POLLNVAL)) return fail("waiting for connections", "listener is not open");
        if (n > 0) return true;
    }
    return false;
}

// Hands the connection to a new detached thread. When no thread can be
// started the connection cannot be served: it is closed.
void dispatch(std::shared_ptr<Shared> shared, int fd) {
    try {
        std::thread([shared, fd] {
            try {
                (void)handle_request(fd, shared->config, shared->locks);
            } catch (...) {
                // handle_request owns and closes the socket; an exception
                // from it is a failed connection, nothing more.
            }
            give_slot(shared->gate);
        }).detach();
    } catch (const std::system_error&) {
        ::close(fd);
        give_slot(shared->gate);
    }
}

}  // namespace

Result<Listener> bind_listener(std::string_view host, uint16_t port) {
    const std::string what = fmt::format("binding {}", address_text(host, port));
    const std::string host_z(host);
    sockaddr_storage addr{};
    socklen_t addr_len = 0;
    if (auto* v4 = reinterpret_cast<sockaddr_in*>(&addr); ::inet_pton(AF_INET, host_z.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        addr_len = sizeof(sockaddr_in);
    } else if (auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
               ::inet_pton(AF_INET6, host_z.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        addr_len = sizeof(sockaddr_in6);
    } else {
        return fail(what, "not an IPv4 or IPv6 address");
    }

    UniqueFd fd(::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(what, os_message(errno));
    // A restarted inspector may rebind at once while old connections linger
    // in TIME_WAIT; a port with a live listener still fails.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), addr_len) != 0) return fail(what, os_message(errno));
    if (::listen(fd.get(), SOMAXCONN) != 0) return fail(what, os_message(errno));

    sockaddr_storage bound{};
    socklen_t bound_len = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0)
        return fail(what, os_message(errno));
    const uint16_t bound_port = bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port;
    return Listener{fd.release(), ntohs(bound_port)};
}

Result<fs::path> executable_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("locating the running executable", ec.message());
    return exe.parent_path();
}

Result<fs::path> locate_page(const fs::path& exe_dir, const fs::path& fixed) {
    const fs::path candidates[] = {exe_dir / "../../web/inspector.html", exe_dir / "../web/inspector.html",
                                   exe_dir / "web/inspector.html", fixed};
    for (const fs::path& c : candidates) {
        if (!path_exists(c)) continue;
        std::error_code ec;
        fs::path real = fs::canonical(c, ec);
        if (ec) return fail(fmt::format("resolving {}", c.string()), ec.message());
        return real;
    }
    std::string list;
    for (const fs::path& c : candidates) list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", c.string());
    return fail(fmt::format("inspector.html not found in any of: [{}]", list));
}

std::string serving_banner(std::string_view host, uint16_t port) {
    std::string shown = host == "127.0.0.1" || host == "0.0.0.0" ? std::string("localhost")
                        : is_ipv6_literal(host)                 ? fmt::format("[{}]", host)
                                                                : std::string(host);
    return fmt::format("\n=== Inspector serving at http://{}:{} ===\n  open this URL in a Ostrand webview to inspect.\n\n",
                       shown, port);
}

Status run_server(int listener_fd, const ServerConfig& config, const std::atomic<bool>& stop) {
    // Non-blocking, so that a connection reset between poll and accept
    // cannot leave the loop stuck in accept.
    const int flags = ::fcntl(listener_fd, F_GETFL);
    if (flags < 0 || ::fcntl(listener_fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return fail("preparing the listener", os_message(errno));

    auto shared = std::make_shared<Shared>();
    shared->config = config;
    const size_t max = config.max_connections == 0 ? 1 : config.max_connections;
    Status status;
    while (take_slot(shared->gate, max, stop)) {
        Result<bool> ready = wait_readable(listener_fd, stop);
        if (!ready || !*ready) {
            give_slot(shared->gate);
            if (!ready) status = tl::unexpected(ready.error());
            break;
        }
        const int fd = ::accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            give_slot(shared->gate);
            if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ECONNABORTED)
                std::this_thread::sleep_for(kAcceptBackoff);
            continue;
        }
        dispatch(shared, fd);
    }
    wait_idle(shared->gate);
    return status;
}

Status serve_inspector(const fs::path& chip_dir, uint16_t port, std::string_view host, std::FILE* out) {
    Result<Listener> listener = bind_listener(host, port);
    if (!listener) return tl::unexpected(listener.error());
    UniqueFd listening(listener->fd);

    ServerConfig config;
    std::error_code ec;
    config.chip_dir = fs::canonical(chip_dir, ec);
    if (ec) return fail(fmt::format("resolving {}", chip_dir.string()), ec.message());
    Result<fs::path> exe_dir = executable_dir();
    if (!exe_dir) return tl::unexpected(exe_dir.error());
    Result<fs::path> page = locate_page(*exe_dir);
    if (!page) return tl::unexpected(page.error());
    config.page = *page;
    config.viewer.bundled = *exe_dir / "vendor" / "3d-viewer";

    fmt::print(out, "{}", serving_banner(host, listener->port));
    std::fflush(out);
    const std::atomic<bool> never{false};
    return run_server(listening.get(), config, never);
}

}  // namespace vexil
