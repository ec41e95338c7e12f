/*
 * Thin wrappers over POSIX calls for running child processes. They create pipes kept above the
 * standard streams, turn a deadline into poll time-outs and wait loops, reap a killed child, and
 * move whole buffers. Interrupted calls are retried throughout, and failures carry the system's
 * message.
 */
#include "confine/process_io.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <thread>

namespace vexil {

Result<Pipe> make_pipe() {
    int ends[2];
    // pipe2 sets close-on-exec atomically, so no fork and exec in between can inherit the ends.
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_message(errno));
    for (int& fd : ends) {
        // An end that landed on 0, 1 or 2 is moved to the lowest free descriptor from 3 up, also
        // close-on-exec. A failed move leaves -1, which is handled below.
        if (fd > 2) continue;
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = moved;
    }
    // Whichever end is still open is closed, so a failure leaks nothing.
    if (ends[0] < 0 || ends[1] < 0) {
        const int err = errno;
        if (ends[0] >= 0) ::close(ends[0]);
        if (ends[1] >= 0) ::close(ends[1]);
        return fail(os_message(err));
    }
    return Pipe{ends[0], ends[1]};
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int poll_millis(ProcessClock::time_point deadline) {
    const auto left = deadline - ProcessClock::now();
    if (left <= ProcessClock::duration::zero()) return 0;
    // Adding 1 rounds up, so poll never wakes before the deadline: 2.4 ms left becomes 2 + 1 = 3.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

Result<std::optional<int>> wait_until(pid_t pid, ProcessClock::time_point deadline) {
    for (;;) {
        int status = 0;
        // With WNOHANG, 0 means the child is still running.
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return std::optional<int>(status);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(os_message(errno));
        }
        const auto left = deadline - ProcessClock::now();
        if (left <= ProcessClock::duration::zero()) return std::optional<int>();
        // Polls at most every 2 ms and never sleeps past the deadline.
        std::this_thread::sleep_for(std::min<ProcessClock::duration>(left, std::chrono::milliseconds(2)));
    }
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    // Only EINTR repeats the wait; any other error ends it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool write_all(int fd, const void* bytes, size_t n) {
    const char* at = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t w = ::write(fd, at, n);
        if (w < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so the loop cannot spin.
        if (w <= 0) return false;
        at += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool read_all(int fd, void* into, size_t n) {
    char* at = static_cast<char*>(into);
    while (n > 0) {
        const ssize_t got = ::read(fd, at, n);
        if (got < 0 && errno == EINTR) continue;
        // A zero read means end of input before n bytes, which gives false.
        if (got <= 0) return false;
        at += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

}  // namespace vexil
