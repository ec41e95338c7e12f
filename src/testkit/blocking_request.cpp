/*
 * Reads one inspector request from a blocking socket and answers it on the calling thread.
 * read_request feeds received bytes into a request assembly until the assembly reports done or the
 * deadline passes. It polls for at most one second at a time, so the deadline is rechecked
 * regularly. handle_request passes the socket on to answer_request only after a complete read.
 * Whichever function holds the UniqueFd at that point closes the socket.
 */
#include "testkit/blocking_request.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "inspector/http/outgoing.h"
#include "inspector/http/server_routes.h"
#include "inspector/http/unique_fd.h"

namespace vexil::testing {

Result<RequestRead> read_request(int fd, uint64_t max_body, std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    RequestAssembly a = start_request(max_body);
    char chunk[65536];  // more than wanted() ever asks for
    while (!a.done) {
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (left <= 0) return fail("receiving request", "receive timed out");
        pollfd p{fd, POLLIN, 0};
        // The remaining time is a long long count of milliseconds, so it is clamped to 1000 before
        // the cast to int. A distant deadline then still gets rechecked every second.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (ready < 0 && errno != EINTR) return fail("receiving request", os_message(errno));
        // A poll timeout (0) or EINTR returns to the top of the loop to recompute the remaining
        // time.
        if (ready <= 0) continue;
        // MSG_DONTWAIT keeps a readiness report that turns out empty from blocking past the
        // deadline. wanted(a) bounds how much the assembly takes per read.
        const ssize_t n = ::recv(fd, chunk, wanted(a), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return fail("receiving request", os_message(errno));
        // A zero-byte recv means the peer closed its side. The assembly is told, rather than this
        // being treated as an error here.
        if (n == 0) end_of_input(a);
        else add_bytes(a, std::string_view(chunk, static_cast<size_t>(n)));
    }
    return std::move(a.read);
}

namespace {

// prepare_answer, sent on the blocking socket `fd`, which is then closed.
Status answer_request(int fd, RequestRead read, const ServerConfig& config, BakeLocks& locks) {
    UniqueFd socket(fd);
    Result<Outgoing> out = prepare_answer(std::move(read), config, locks);
    if (!out) return tl::unexpected(std::move(out.error()));
    if (Status sent = send_blocking(fd, *out, config.receive_timeout); !sent) return sent;
    if (out->drain_after) drain_input(fd, config.receive_timeout);
    return {};
}

}  // namespace

Status handle_request(int fd, const ServerConfig& config, BakeLocks& locks) {
    UniqueFd socket(fd);
    Result<RequestRead> read =
        read_request(fd, kMaxBodyBytes, std::chrono::steady_clock::now() + config.receive_timeout);
    if (!read) return tl::unexpected(read.error());
    // release() hands the descriptor to answer_request's own UniqueFd, so the socket is closed
    // exactly once, there.
    return answer_request(socket.release(), std::move(*read), config, locks);
}

}  // namespace vexil::testing
