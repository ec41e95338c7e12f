// Start-up and the connection loop of the inspector server. One thread
// accepts connections and gathers their requests with poll, so a client that
// sends slowly or not at all costs a socket and a buffer, never a thread;
// each connection has one deadline for its whole request. Complete requests
// are answered by a pool of threads that grows on demand up to the
// configured count; the threads only decide the answer, and the same loop
// sends it without blocking, a piece at a time, so a client that never
// reads costs a socket and a piece of a file, never a thread. A stop flag,
// looked at between polls, lets tests end the loop.
#include "inspector/http/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "inspector/http/http_access.h"
#include "inspector/http/http_request.h"
#include "inspector/http/outgoing.h"
#include "inspector/http/server_routes.h"
#include "inspector/http/socket_address.h"
#include "inspector/http/unique_fd.h"
#include "util/exe_dir.h"
#include "util/file.h"

namespace vexil {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How often the connection loop looks at the stop flag.
constexpr int kPollMillis = 200;
// Pause after a failed accept (say, out of file descriptors) so the loop
// does not spin while the condition lasts.
constexpr std::chrono::milliseconds kAcceptBackoff{50};

bool is_ipv6_literal(std::string_view host) { return host.find(':') != std::string_view::npos; }

std::string address_text(std::string_view host, uint16_t port) {
    return is_ipv6_literal(host) ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

bool set_blocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

// ---------------------------------------------------------------- answering

// A complete request waiting for an answering thread.
struct Job {
    UniqueFd fd;
    RequestRead read;
};

// A connection whose answer is going out from the connection loop.
struct Sending {
    UniqueFd fd;
    Outgoing out;
    Clock::time_point ready;          // when the answer was handed over
    Clock::time_point idle_deadline;  // closed when no byte is taken before it
    bool draining = false;            // answer sent; reading what the client still sends
    size_t drained = 0;
};

// The answering threads and their queue. Threads are started when a job
// finds none idle, up to `max`, and all live until the server stops. They
// only decide the answer; the connection loop sends it, so a slow reader
// never holds a thread.
struct Pool {
    Pool(const ServerConfig& c, BakeLocks& l, size_t m) : config(c), locks(l), max(m) {}
    const ServerConfig& config;
    BakeLocks& locks;
    size_t max;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Job> jobs;
    std::vector<std::thread> threads;
    size_t idle = 0;
    bool stopping = false;
    std::vector<Sending> answered;  // ready to send, for the loop to take
    UniqueFd wake;                  // eventfd: written when `answered` grows
};

Sending sending_for(UniqueFd fd, Outgoing out, Clock::duration idle) {
    const Clock::time_point now = Clock::now();
    return Sending{std::move(fd), std::move(out), now, now + idle, false, 0};
}

void answer(Pool& pool, Job job) {
    Result<Outgoing> out = [&]() -> Result<Outgoing> {
        try {
            return prepare_answer(std::move(job.read), pool.config, pool.locks);
        } catch (...) {
            return fail("answering", "unexpected failure");  // the connection is dropped
        }
    }();
    if (!out) return;  // dropped: the socket closes with the job
    {
        std::lock_guard lock(pool.mutex);
        pool.answered.push_back(sending_for(std::move(job.fd), std::move(*out), pool.config.receive_timeout));
    }
    const uint64_t one = 1;
    (void)!::write(pool.wake.get(), &one, sizeof one);
}

void work(Pool& pool) {
    std::unique_lock lock(pool.mutex);
    for (;;) {
        ++pool.idle;
        pool.changed.wait(lock, [&] { return pool.stopping || !pool.jobs.empty(); });
        --pool.idle;
        if (pool.jobs.empty()) return;  // stopping, nothing left
        Job job = std::move(pool.jobs.front());
        pool.jobs.pop_front();
        lock.unlock();
        answer(pool, std::move(job));
        lock.lock();
    }
}

// Queues the job, starting a thread for it when none is idle and the pool
// may grow. When no thread at all can be started, the job is answered here,
// on the reading thread: late, but answered.
void submit(Pool& pool, Job job) {
    std::unique_lock lock(pool.mutex);
    pool.jobs.push_back(std::move(job));
    if (pool.idle == 0 && pool.threads.size() < pool.max) {
        try {
            pool.threads.emplace_back([&pool] { work(pool); });
        } catch (const std::system_error&) {
            if (pool.threads.empty()) {
                Job mine = std::move(pool.jobs.back());
                pool.jobs.pop_back();
                lock.unlock();
                answer(pool, std::move(mine));
                return;
            }
        }
    }
    lock.unlock();
    pool.changed.notify_one();
}

// Lets the threads finish the queue, then joins them. Their answers stay in
// `answered`.
void drain(Pool& pool) {
    {
        std::lock_guard lock(pool.mutex);
        pool.stopping = true;
    }
    pool.changed.notify_all();
    for (std::thread& t : pool.threads) t.join();
}

// ---------------------------------------------------------------- reading

// A connection whose request is still arriving.
struct Waiting {
    UniqueFd fd;
    RequestAssembly assembly;
    Clock::time_point accepted;
    Clock::time_point deadline;
    uint64_t received = 0;
};

// Reads what the connection has. False when it is finished with: handed to
// the pool (request done) or closed (read error).
bool read_some(Waiting& w, Pool& pool) {
    char chunk[4096];
    const size_t want = std::min(wanted(w.assembly), sizeof chunk);
    const ssize_t n = ::recv(w.fd.get(), chunk, want, 0);
    if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) end_of_input(w.assembly);
    else add_bytes(w.assembly, std::string_view(chunk, static_cast<size_t>(n)));
    w.received += n > 0 ? static_cast<uint64_t>(n) : 0;
    if (!w.assembly.done) return true;
    submit(pool, Job{std::move(w.fd), std::move(w.assembly.read)});
    return false;
}

// Whether `a` has moved fewer bytes per second since `a_start` than `b`
// since `b_start`; between equals, the older one.
bool slower(uint64_t a_bytes, Clock::time_point a_start, uint64_t b_bytes, Clock::time_point b_start,
            Clock::time_point now) {
    using std::chrono::microseconds;
    const auto age = [now](Clock::time_point t) {
        return static_cast<unsigned __int128>(std::max<int64_t>(1, std::chrono::duration_cast<microseconds>(now - t).count()));
    };
    const unsigned __int128 lhs = static_cast<unsigned __int128>(a_bytes) * age(b_start);
    const unsigned __int128 rhs = static_cast<unsigned __int128>(b_bytes) * age(a_start);
    return lhs != rhs ? lhs < rhs : a_start < b_start;
}

// The index of the waiting connection that has made the least progress.
size_t least_progress(const std::vector<Waiting>& waiting, Clock::time_point now) {
    size_t worst = 0;
    for (size_t i = 1; i < waiting.size(); ++i)
        if (slower(waiting[i].received, waiting[i].accepted, waiting[worst].received, waiting[worst].accepted, now))
            worst = i;
    return worst;
}

// Accepts what the listener holds (a bounded number per round). At the
// waiting limit, the connection that has made the least progress is
// dropped for each new one. False when the accept failed for a reason
// other than an empty queue (say, out of file descriptors): the caller then
// pauses accepting for a moment.
bool accept_some(int listener_fd, std::vector<Waiting>& waiting, const ServerConfig& config) {
    constexpr int kAcceptsPerRound = 64;
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        const int fd = ::accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
        const Clock::time_point now = Clock::now();
        if (waiting.size() >= kMaxWaitingConnections) {
            const size_t worst = least_progress(waiting, now);
            waiting[worst] = std::move(waiting.back());
            waiting.pop_back();
        }
        waiting.push_back(Waiting{UniqueFd(fd), start_request(kMaxBodyBytes), now, now + config.receive_timeout, 0});
    }
    return true;
}

// ---------------------------------------------------------------- sending

// Bytes one connection may send per round of the loop, so that a fast reader
// of a large file does not hold up the others.
constexpr size_t kSendPerRound = size_t{256} << 10;

// Moves what the threads have answered into `sending`, dropping the slowest
// readers beyond the limit.
void take_answered(Pool& pool, std::vector<Sending>& sending) {
    std::vector<Sending> fresh;
    {
        std::lock_guard lock(pool.mutex);
        fresh.swap(pool.answered);
    }
    const Clock::time_point now = Clock::now();
    for (Sending& s : fresh) {
        if (sending.size() >= kMaxSendingConnections) {
            size_t worst = 0;
            for (size_t i = 1; i < sending.size(); ++i)
                if (slower(sending[i].out.total_sent, sending[i].ready, sending[worst].out.total_sent,
                           sending[worst].ready, now))
                    worst = i;
            sending[worst] = std::move(sending.back());
            sending.pop_back();
        }
        sending.push_back(std::move(s));
    }
}

// Moves one connection's answer on. False when it is finished with.
bool send_more(Sending& s, const ServerConfig& config) {
    const Clock::time_point now = Clock::now();
    if (s.draining) {
        char sink[4096];
        for (;;) {
            const ssize_t n = ::recv(s.fd.get(), sink, sizeof sink, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            if (n == 0) return false;
            s.drained += static_cast<size_t>(n);
            if (s.drained >= kDrainBytes) return false;
        }
    }
    const uint64_t before = s.out.total_sent;
    switch (send_some(s.fd.get(), s.out, kSendPerRound)) {
        case SendState::Failed: return false;
        case SendState::More:
            if (s.out.total_sent != before) s.idle_deadline = now + config.receive_timeout;
            return true;
        case SendState::Done: break;
    }
    if (!s.out.drain_after) return false;
    ::shutdown(s.fd.get(), SHUT_WR);
    s.draining = true;
    s.idle_deadline = now + std::min<Clock::duration>(config.receive_timeout, kDrainTimeout);
    return true;
}

bool expired(const Sending& s, Clock::time_point now) {
    return now >= s.idle_deadline || (!s.draining && now >= s.ready + kMaxSendTime);
}

// ---------------------------------------------------------------- the loop

// Milliseconds until the earliest deadline, at most kPollMillis.
int poll_timeout(const std::vector<Waiting>& waiting, const std::vector<Sending>& sending, Clock::time_point now) {
    auto next = now + std::chrono::milliseconds(kPollMillis);
    for (const Waiting& w : waiting) next = std::min(next, w.deadline);
    for (const Sending& s : sending) next = std::min(next, s.idle_deadline);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::clamp<long long>(ms + 1, 0, kPollMillis));
}

// The bytes held for requests still arriving.
uint64_t held_bytes(const std::vector<Waiting>& waiting) {
    uint64_t sum = 0;
    for (const Waiting& w : waiting) sum += w.assembly.head.size() + w.assembly.read.request.body.size();
    return sum;
}

template <class T, class Keep>
void keep_only(std::vector<T>& items, Keep keep) {
    size_t kept = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!keep(i)) continue;
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    items.resize(kept);
}

// After the loop: the answers already decided still go out, each within a
// short wait, so that stopping the server does not cut off a reply.
void flush_on_stop(std::vector<Sending>& sending, const ServerConfig& config) {
    constexpr std::chrono::milliseconds kStopWait{1000};
    for (Sending& s : sending) {
        if (s.draining) continue;
        if (set_blocking(s.fd.get(), true) &&
            send_blocking(s.fd.get(), s.out, std::min<std::chrono::milliseconds>(config.receive_timeout, kStopWait)) &&
            s.out.drain_after)
            drain_input(s.fd.get(), kDrainTimeout);
    }
    sending.clear();
}

// The connection loop: waits for the listener, the answering threads and
// every connection at once, until `stop` is set or the listener fails.
Status gather(int listener_fd, Pool& pool, const std::atomic<bool>& stop) {
    std::vector<Waiting> waiting;
    std::vector<Sending> sending;
    std::vector<pollfd> fds;
    Clock::time_point accept_paused_until{};
    Status status;
    while (!stop.load()) {
        take_answered(pool, sending);
        const Clock::time_point now = Clock::now();
        const bool listening = now >= accept_paused_until;
        fds.clear();
        fds.push_back(pollfd{listening ? listener_fd : -1, POLLIN, 0});
        fds.push_back(pollfd{pool.wake.get(), POLLIN, 0});
        // Bodies wait, unread, while those already held fill the budget;
        // headers are small and always read.
        const bool bodies_full = held_bytes(waiting) >= pool.config.max_waiting_bytes;
        for (const Waiting& w : waiting)
            fds.push_back(pollfd{w.fd.get(), static_cast<short>(bodies_full && w.assembly.head_done ? 0 : POLLIN), 0});
        for (const Sending& s : sending) fds.push_back(pollfd{s.fd.get(), static_cast<short>(s.draining ? POLLIN : POLLOUT), 0});
        const int n = ::poll(fds.data(), fds.size(), poll_timeout(waiting, sending, now));
        if (n < 0 && errno != EINTR) {
            status = fail("waiting for connections", os_message(errno));
            break;
        }
        if (fds[0].revents & POLLNVAL) {
            status = fail("waiting for connections", "listener is not open");
            break;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count = 0;
            (void)!::read(pool.wake.get(), &count, sizeof count);
        }

        // Read and send first, then drop the expired and finished, then
        // accept, so that `fds` still lines up with the connections.
        constexpr size_t kFirst = 2;
        std::vector<bool> keep_waiting(waiting.size(), true);
        for (size_t i = 0; n > 0 && i < waiting.size(); ++i)
            if (fds[kFirst + i].revents != 0)
                // A connection held back reports only a hang-up or an
                // error: the peer is gone.
                keep_waiting[i] = fds[kFirst + i].events != 0 && read_some(waiting[i], pool);
        std::vector<bool> keep_sending(sending.size(), true);
        for (size_t i = 0; n > 0 && i < sending.size(); ++i)
            if (fds[kFirst + waiting.size() + i].revents != 0) keep_sending[i] = send_more(sending[i], pool.config);

        const Clock::time_point after = Clock::now();
        // Past its deadline: closed (a request without a response).
        keep_only(waiting, [&](size_t i) { return keep_waiting[i] && after < waiting[i].deadline; });
        keep_only(sending, [&](size_t i) { return keep_sending[i] && !expired(sending[i], after); });
        if (n > 0 && (fds[0].revents & POLLIN) && !accept_some(listener_fd, waiting, pool.config))
            accept_paused_until = after + kAcceptBackoff;
    }
    drain(pool);
    take_answered(pool, sending);
    flush_on_stop(sending, pool.config);
    return status;
}

}  // namespace

Result<Listener> bind_listener(std::string_view host, uint16_t port) {
    const std::string what = fmt::format("binding {}", address_text(host, port));
    const std::optional<SocketAddress> addr = socket_address(host, port);
    if (!addr) return fail(what, "not an IPv4 or IPv6 address");

    UniqueFd fd(::socket(addr->family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return fail(what, os_message(errno));
    // A restarted inspector may rebind at once while old connections linger
    // in TIME_WAIT; a port with a live listener still fails.
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), addr->get(), addr->length) != 0) return fail(what, os_message(errno));
    if (::listen(fd.get(), SOMAXCONN) != 0) return fail(what, os_message(errno));

    sockaddr_storage bound{};
    socklen_t bound_len = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &bound_len) != 0)
        return fail(what, os_message(errno));
    const uint16_t bound_port = bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                            : reinterpret_cast<sockaddr_in*>(&bound)->sin_port;
    return Listener{fd.release(), ntohs(bound_port)};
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

std::optional<std::string> missing_viewer_note(const ViewerPlaces& places) {
    // The page imports this file first; without it there is no 3D view.
    constexpr std::string_view kBundle = "norbel-3d-viewer-babylon9.esm.js";
    std::string note = "WARN: 3D viewer files not found; looked for:\n";
    for (const fs::path& dir : {places.bundled, places.vexil_vendor}) {
        if (dir.empty()) continue;
        if (path_exists(dir / kBundle)) return std::nullopt;
        note += fmt::format("      {}\n", (dir / kBundle).string());
    }
    return note + "      The page is served without its 3D view; the build's viewer_bundle target makes these files.\n";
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
    if (!set_blocking(listener_fd, false)) return fail("preparing the listener", os_message(errno));
    BakeLocks locks;
    Pool pool(config, locks, config.max_connections == 0 ? 1 : config.max_connections);
    pool.wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (pool.wake.get() < 0) return fail("preparing the server", os_message(errno));
    return gather(listener_fd, pool, stop);
}

Status serve_inspector(const fs::path& chip_dir, uint16_t port, std::string_view host, Rules rules,
                       std::FILE* out) {
    Result<Listener> listener = bind_listener(host, port);
    if (!listener) return tl::unexpected(listener.error());
    UniqueFd listening(listener->fd);

    ServerConfig config;
    std::error_code ec;
    config.chip_dir = fs::canonical(chip_dir, ec);
    if (ec) return fail(fmt::format("resolving {}", chip_dir.string()), ec.message());
    const auto exe_dir = executable_dir();
    if (!exe_dir) return fail("locating the running executable", exe_dir.error().message());
    Result<fs::path> page = locate_page(*exe_dir);
    if (!page) return tl::unexpected(page.error());
    config.page = *page;
    config.viewer.bundled = *exe_dir / "vendor" / "3d-viewer";
    config.loopback_listener = is_loopback_address(host);
    config.rules = rules;
    if (std::optional<std::string> note = missing_viewer_note(config.viewer)) fmt::print(stderr, "{}", *note);

    fmt::print(out, "{}", serving_banner(host, listener->port));
    std::fflush(out);
    const std::atomic<bool> never{false};
    return run_server(listening.get(), config, never);
}

}  // namespace vexil
