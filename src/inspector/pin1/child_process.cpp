/*
 * Spawns an outside program with standard input from /dev/null and its standard output and error
 * on two pipes, then collects both streams and how it ended, all within one deadline. start_child
 * builds the pipes, the spawn file actions and the signal settings, and returns a ChildProcess
 * with the pid and both read ends. finish_child must follow it once: read_both polls the two read
 * ends together, through drain_once, until both close, and then the child is waited for within the
 * same deadline. A read or wait failure, or a passed deadline, leads to kill_and_reap, so the
 * child is reaped on those paths too.
 */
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

#include "confine/process_io.h"

// Passed to posix_spawnp so that the child inherits the current environment.
extern char** environ;

namespace vexil {

namespace {

using Clock = ProcessClock;

// One read from a ready pipe: appends what came; closes the pipe at its end.
Status drain_once(int& fd, std::string& sink) {
    // Each call reads at most 64 KiB, so a larger output arrives over several poll rounds.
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
        // A zero wait means the deadline has passed; the pipes stay open here and finish_child
        // closes them.
        if (wait_ms == 0) return false;
        // fds[0] is always standard output and fds[1] standard error, matching the two drains
        // below.
        pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};  // poll skips negative fds
        const int n = ::poll(fds, 2, wait_ms);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_message(errno));
        }
        // Any revents, such as a hangup without data, triggers a read; on hangup that read returns
        // 0 and closes the pipe.
        if (n > 0 && fds[0].revents != 0)
            if (Status st = drain_once(child.out_fd, out); !st) return tl::unexpected(st.error());
        if (n > 0 && fds[1].revents != 0)
            if (Status st = drain_once(child.err_fd, err); !st) return tl::unexpected(st.error());
    }
    return true;
}

}  // namespace

Result<ChildProcess> start_child(const std::string& program, const std::vector<std::string>& args) {
    Result<Pipe> out_pipe = make_pipe();
    if (!out_pipe) return tl::unexpected(out_pipe.error());
    Result<Pipe> err_pipe = make_pipe();
    // If the second pipe cannot be made, both ends of the first are closed before returning.
    if (!err_pipe) {
        close_fd(out_pipe->read);
        close_fd(out_pipe->write);
        return tl::unexpected(err_pipe.error());
    }

    // In the child: stdin from /dev/null, the pipes on 1 and 2, and every
    // other descriptor closed (a server's sockets are none of its business).
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe->write, 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe->write, 2);
    // After the dup2 actions, closing from 3 also closes the original pipe descriptors in the
    // child, so its descriptors 1 and 2 are the only write ends it holds.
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

    // posix_spawnp needs the program name as argv[0] and a null terminator; the pointers borrow
    // from the strings and only need to live through the call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawnp returns an error number instead of setting errno, which is why rc goes to
    // os_message.
    const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe->write);
    ::close(err_pipe->write);
    // The parent's write ends are closed whether or not the spawn worked, so end of file can
    // arrive once the child's copies close; on failure the read ends are closed as well.
    if (rc != 0) {
        ::close(out_pipe->read);
        ::close(err_pipe->read);
        return fail(os_message(rc));
    }
    return ChildProcess{pid, out_pipe->read, err_pipe->read};
}

Result<ChildRun> finish_child(ChildProcess child, std::chrono::milliseconds timeout) {
    // Reading and waiting share one deadline: with a 2 s timeout and 1.5 s spent reading, the wait
    // gets the remaining 0.5 s.
    const Clock::time_point deadline = Clock::now() + timeout;
    ChildRun run;
    Result<bool> read = read_both(child, run.out, run.err, deadline);
    // Closing here covers the time-out and error paths, where read_both may have left one or both
    // pipes open.
    close_fd(child.out_fd);
    close_fd(child.err_fd);
    if (!read) {
        kill_and_reap(child.pid);
        return fail_with(read.error(), "reading child output");
    }
    std::optional<int> status;
    // The child is waited for only when both pipes closed in time; otherwise status stays empty
    // and the run is reported as timed out.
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
        // A timed-out run always reports code 0.
        run.code = 0;
        return run;
    }
    // status is the raw wait status, decoded here either as a signal number or as an exit code.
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
        // sigabbrev_np gives null for a number it does not know, and the plain "signal N" form is
        // used; 9 gives "signal 9 (SIGKILL)".
        const char* abbrev = ::sigabbrev_np(run.code);
        return abbrev ? fmt::format("signal {} (SIG{})", run.code, abbrev) : fmt::format("signal {}", run.code);
    }
    case ChildEnd::TimedOut:
        break;
    }
    // TimedOut breaks out of the switch and reaches this return.
    return "timed out";
}

}  // namespace vexil
