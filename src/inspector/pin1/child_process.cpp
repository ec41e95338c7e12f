#include "inspector/pin1/child_process.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace vexil {

namespace {

using Clock = std::chrono::steady_clock;

// Moves a descriptor above the standard streams: the child's file actions
// rewrite 0, 1 and 2, and a pipe end sitting there (a server started with a
// closed stream) would be clobbered before it is duplicated.
int above_std_streams(int fd) {
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// A pipe whose ends close on exec in every child, so that a program started
// by another thread at the same moment cannot hold our pipe open.
Status make_pipe(int ends[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_message(errno));
    ends[0] = above_std_streams(ends[0]);
    ends[1] = above_std_streams(ends[1]);
    if (ends[0] < 0 || ends[1] < 0) {
        const int err = errno;
        if (ends[0] >= 0) ::close(ends[0]);
        if (ends[1] >= 0) ::close(ends[1]);
        return fail(os_message(err));
    }
    return {};
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Blocks until the child is gone; the result is its wait status, or -1.
int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    reap(pid);
}

// Milliseconds left until `deadline` for poll(), rounded up so that a wait
// never ends just short of it; 0 once it has passed.
int poll_millis(Clock::time_point deadline) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// One read from a ready pipe: appends what came; closes the pipe at its end.
Status drain_once(int& fd, std::string& sink) {
    char buf[1 << 16];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
        sink.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
        close_fd(fd);
    } else if (errno != EINTR && errno != EAGAIN) {
        return fail(os_message(errno));
    }
    return {};
}

// Reads both pipes together until both have closed. Returns false when the
// deadline passed first.
Result<bool> read_both(ChildProcess& child, std::string& out, std::string& err, Clock::time_point deadline) {
    while (child.out_fd >= 0 || child.err_fd >= 0) {
        const int wait_ms = poll_millis(deadline);
        if (wait_ms == 0) return false;
        pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};  // poll skips negative fds
        const int n = ::poll(fds, 2, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_message(errno));
        }
        if (n > 0 && fds[0].revents != 0)
            if (Status st = drain_once(child.out_fd, out); !st) return tl::unexpected(st.error());
        if (n > 0 && fds[1].revents != 0)
            if (Status st = drain_once(child.err_fd, err); !st) return tl::unexpected(st.error());
    }
    return true;
}

// Waits for the child's exit after its pipes closed. A child may close its
// streams and go on running, so this wait keeps to the deadline too, checking
// in short steps. Returns the wait status, or nothing when the deadline
// passed first.
Result<std::optional<int>> wait_until(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return std::optional<int>(status);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fail(os_message(errno));
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return std::optional<int>();
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(5)));
    }
}

}  // namespace

Result<ChildProcess> start_child(const std::string& program, const std::vector<std::string>& args) {
    int out_pipe[2], err_pipe[2];
    if (Status st = make_pipe(out_pipe); !st) return tl::unexpected(st.error());
    if (Status st = make_pipe(err_pipe); !st) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return tl::unexpected(st.error());
    }

    // In the child: stdin from /dev/null, the pipes on 1 and 2, and every
    // other descriptor closed (a server's sockets are none of its business).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    // A server ignores SIGPIPE for its sockets; the child should not inherit
    // that, nor any blocked signals of the spawning thread.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, mask;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigemptyset(&mask);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return fail(os_message(rc));
    }
    return ChildProcess{pid, out_pipe[0], err_pipe[0]};
}

Result<ChildRun> finish_child(ChildProcess child, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    ChildRun run;
    Result<bool> read = read_both(child, run.out, run.err, deadline);
    close_fd(child.out_fd);
    close_fd(child.err_fd);
    if (!read) {
        kill_and_reap(child.pid);
        return fail_with(read.error(), "reading child output");
    }
    std::optional<int> status;
    if (*read) {
        Result<std::optional<int>> waited = wait_until(child.pid, deadline);
        if (!waited) {
            kill_and_reap(child.pid);
            return fail_with(waited.error(), "waiting for child");
        }
        status = *waited;
    }
    if (!status) {
        kill_and_reap(child.pid);
        run.end = ChildEnd::TimedOut;
        run.code = 0;
        return run;
    }
    if (WIFSIGNALED(*status)) {
        run.end = ChildEnd::Signaled;
        run.code = WTERMSIG(*status);
    } else {
        run.end = ChildEnd::Exited;
        run.code = WEXITSTATUS(*status);
    }
    return run;
}

bool succeeded(const ChildRun& run) { return run.end == ChildEnd::Exited && run.code == 0; }

std::string describe_end(const ChildRun& run) {
    switch (run.end) {
    case ChildEnd::Exited:
        return fmt::format("exit code {}", run.code);
    case ChildEnd::Signaled: {
        const char* abbrev = ::sigabbrev_np(run.code);
        return abbrev ? fmt::format("signal {} (SIG{})", run.code, abbrev) : fmt::format("signal {}", run.code);
    }
    case ChildEnd::TimedOut:
        break;
    }
    return "timed out";
}

}  // namespace vexil
