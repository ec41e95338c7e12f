// Sending in pieces: the head and an in-memory body go out through one
// vectored write; a file body is read a piece at a time with pread-like
// reads, only when the previous piece has been taken by the socket.
#include "inspector/http/outgoing.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace vexil {

namespace {

enum class Step { Sent, Full, Gone };

// One non-blocking write of what is pending in memory (the rest of the head
// and body, or the current file piece).
Step write_pending(int fd, Outgoing& out, size_t budget, size_t& used) {
    iovec parts[2];
    size_t count = 0;
    if (out.head_sent < out.head.size())
        parts[count++] = {out.head.data() + out.head_sent, out.head.size() - out.head_sent};
    if (out.body_sent < out.body.size())
        parts[count++] = {out.body.data() + out.body_sent, out.body.size() - out.body_sent};
    if (out.piece_sent < out.piece.size())
        parts[count++] = {out.piece.data() + out.piece_sent, out.piece.size() - out.piece_sent};
    if (count == 0) return Step::Sent;
    size_t left = budget - used;
    for (size_t i = 0; i < count; ++i) {
        parts[i].iov_len = std::min(parts[i].iov_len, left);
        left -= parts[i].iov_len;
    }
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = count;
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) return Step::Sent;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Full;
    if (n <= 0) return Step::Gone;
    size_t sent = static_cast<size_t>(n);
    used += sent;
    out.total_sent += sent;
    // The parts were queued in this order, so the bytes taken finish them in it.
    const auto advance = [&sent](size_t& done, size_t total) {
        const size_t take = std::min(sent, total - done);
        done += take;
        sent -= take;
    };
    advance(out.head_sent, out.head.size());
    advance(out.body_sent, out.body.size());
    advance(out.piece_sent, out.piece.size());
    return Step::Sent;
}

bool pending_in_memory(const Outgoing& out) {
    return out.head_sent < out.head.size() || out.body_sent < out.body.size() || out.piece_sent < out.piece.size();
}

// The file's next piece into memory. False when the file cannot be read or
// is shorter than it was when opened.
bool read_piece(Outgoing& out) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(out.file_left, kFilePieceBytes));
    out.piece.resize(want);
    out.piece_sent = 0;
    size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(out.file.get(), out.piece.data() + got, want - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    out.file_left -= want;
    if (out.file_left == 0) out.file.reset();
    return true;
}

}  // namespace

SendState send_some(int fd, Outgoing& out, size_t budget) {
    size_t used = 0;
    while (used < budget) {
        if (!pending_in_memory(out)) {
            if (out.file.get() < 0 || out.file_left == 0) return SendState::Done;
            if (!read_piece(out)) return SendState::Failed;
        }
        switch (write_pending(fd, out, budget, used)) {
            case Step::Sent: break;
            case Step::Full: return SendState::More;
            case Step::Gone: return SendState::Failed;
        }
    }
    return pending_in_memory(out) || (out.file.get() >= 0 && out.file_left > 0) ? SendState::More : SendState::Done;
}

Status send_blocking(int fd, Outgoing& out, std::chrono::milliseconds idle) {
    for (;;) {
        switch (send_some(fd, out, kFilePieceBytes * 4)) {
            case SendState::Done: return {};
            case SendState::Failed: return fail("sending response", "the peer is gone or the file could not be read");
            case SendState::More: break;
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(idle.count(), 1)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail("sending response", os_message(errno));
        if (ready == 0) return fail("sending response", "send timed out");
    }
}

}  // namespace vexil
