// A child process under limits. The parent may have many threads, so the
// child does nothing between fork and exec but system calls on data prepared
// before the fork (no allocation, no locks): set its limits, put the pipe on
// standard output, close everything else, restore default signal handling,
// exec. An exec failure comes back through a close-on-exec pipe as errno.
// The parent reads standard output until it closes, keeping at most the
// output bound, then waits for the exit, all within one deadline.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "confine/confine.h"
#include "confine/process_io.h"

namespace vexil {
namespace {

using Clock = ProcessClock;

// Seconds of CPU the child may use beyond the deadline: the parent kills it
// at the deadline; this limit only stops a child whose parent died first.
constexpr rlim_t kCpuSecondsBeyondDeadline = 10;

struct Prepared {
    std::vector<std::string> words;
    std::vector<char*> argv;
    rlimit address_space{};
    rlimit cpu{};
    bool limit_address_space = false;
};

// `serving`: the child answers many requests and sets its own CPU limit for
// each, so only the address space is bounded from here.
Prepared prepare(const std::filesystem::path& program, const std::vector<std::string>& args,
                 const ChildLimits& limits, bool serving = false) {
    Prepared p;
    p.words.push_back(program.string());
    p.words.insert(p.words.end(), args.begin(), args.end());
    for (std::string& w : p.words) p.argv.push_back(w.data());
    p.argv.push_back(nullptr);
    p.limit_address_space = limits.address_space_bytes > 0 && address_space_limit_works();
    p.address_space = {limits.address_space_bytes, limits.address_space_bytes};
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limits.time).count() + 1;
    p.cpu = {static_cast<rlim_t>(secs) + kCpuSecondsBeyondDeadline, static_cast<rlim_t>(secs) + kCpuSecondsBeyondDeadline + 5};
    if (serving) p.cpu = {RLIM_INFINITY, RLIM_INFINITY};
    return p;
}

// In the child after fork: system calls only.
[[noreturn]] void become_child(const Prepared& p, int out_fd, int exec_error_fd, int in_fd = -1) {
    if (p.limit_address_space) ::setrlimit(RLIMIT_AS, &p.address_space);
    ::setrlimit(RLIMIT_CPU, &p.cpu);
    if (in_fd >= 0) {
        ::dup2(in_fd, 0);
    } else {
        const int null_fd = ::open("/dev/null", O_RDONLY);
        if (null_fd >= 0 && null_fd != 0) ::dup2(null_fd, 0);
    }
    ::dup2(out_fd, 1);
    // Everything above 2 goes, except the descriptor that reports a failed
    // exec (close-on-exec: it closes itself when the exec succeeds).
    if (exec_error_fd > 3) ::close_range(3, static_cast<unsigned>(exec_error_fd) - 1, 0);
    ::close_range(static_cast<unsigned>(exec_error_fd) + 1, ~0u, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(p.argv[0], p.argv.data());
    const int err = errno;
    [[maybe_unused]] ssize_t n = ::write(exec_error_fd, &err, sizeof err);
    ::_exit(127);
}

// Reads until the pipe closes. The end is TimedOut or OutputTooLarge when
// one of those stopped the read, else Exited (the exit is waited for next).
Result<LimitedEnd> read_output(int fd, std::string& out, uint64_t bound, Clock::time_point deadline) {
    char buf[1 << 16];
    for (;;) {
        const int wait_ms = poll_millis(deadline);
        if (wait_ms == 0) return LimitedEnd::TimedOut;
        pollfd pfd{fd, POLLIN, 0};
        const int n = ::poll(&pfd, 1, wait_ms);
        if (n < 0 && errno != EINTR) return fail(os_message(errno));
        if (n <= 0) continue;
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got == 0) return LimitedEnd::Exited;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(os_message(errno));
        }
        if (out.size() + static_cast<size_t>(got) > bound) return LimitedEnd::OutputTooLarge;
        out.append(buf, static_cast<size_t>(got));
    }
}

// Reads exactly `n` bytes within the deadline: Exited when they came,
// Signaled standing for "the pipe closed first", TimedOut when time ran out.
Result<LimitedEnd> read_exactly(int fd, char* into, size_t n, Clock::time_point deadline) {
    size_t have = 0;
    while (have < n) {
        const int wait_ms = poll_millis(deadline);
        if (wait_ms == 0) return LimitedEnd::TimedOut;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, wait_ms);
        if (ready < 0 && errno != EINTR) return fail(os_message(errno));
        if (ready <= 0) continue;
        const ssize_t got = ::read(fd, into + have, n - have);
        if (got == 0) return LimitedEnd::Signaled;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return fail(os_message(errno));
        }
        have += static_cast<size_t>(got);
    }
    return LimitedEnd::Exited;
}

// errno of a failed exec, or 0 when the exec succeeded (the pipe closed
// with nothing in it).
int exec_error(int fd) {
    int err = 0;
    ssize_t n;
    while ((n = ::read(fd, &err, sizeof err)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof err) ? err : 0;
}

}  // namespace

bool address_space_limit_works() {
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

Result<ServingChild> start_serving(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const ChildLimits& limits) {
    const std::string what = fmt::format("starting {}", program.string());
    const Prepared prepared = prepare(program, args, limits, true);
    Pipe to{}, from{}, exec_pipe{};
    for (Pipe* p : {&to, &from, &exec_pipe}) {
        Result<Pipe> made = make_pipe();
        if (!made) {
            for (Pipe* q : {&to, &from, &exec_pipe}) {
                close_fd(q->read);
                close_fd(q->write);
            }
            return fail_with(std::move(made.error()), what);
        }
        *p = *made;
    }
    const pid_t pid = ::fork();
    if (pid == 0) become_child(prepared, from.write, exec_pipe.write, to.read);
    const int fork_errno = errno;
    close_fd(to.read);
    close_fd(from.write);
    close_fd(exec_pipe.write);
    ServingChild c{pid, to.write, from.read};
    if (pid < 0) {
        close_fd(c.to);
        close_fd(c.from);
        close_fd(exec_pipe.read);
        return fail(what, os_message(fork_errno));
    }
    const int err = exec_error(exec_pipe.read);
    close_fd(exec_pipe.read);
    if (err != 0) {
        stop_serving(c);
        return fail(what, os_message(err));
    }
    return c;
}

LimitedRun ask_serving(ServingChild& c, std::string_view request, const ChildLimits& limits) {
    const Clock::time_point deadline = Clock::now() + limits.time;
    LimitedRun run;
    // A child that cannot take the request or give a whole reply is done
    // for: how it ended (or that it was stopped) is the answer.
    const auto end = [&](LimitedEnd e) {
        close_fd(c.to);
        close_fd(c.from);
        if (e == LimitedEnd::Signaled) {
            // The reply stopped short: the child is ending or has ended.
            const std::optional<int> status = wait_until(c.pid, deadline).value_or(std::nullopt);
            if (status && WIFSIGNALED(*status)) {
                run.end = LimitedEnd::Signaled;
                run.code = WTERMSIG(*status);
            } else if (status) {
                run.end = LimitedEnd::Exited;
                run.code = WEXITSTATUS(*status) == 0 ? 1 : WEXITSTATUS(*status);
            } else {
                kill_and_reap(c.pid);
                run.end = LimitedEnd::TimedOut;
            }
        } else {
            kill_and_reap(c.pid);
            run.end = e;
        }
        c.pid = -1;
        run.out.clear();
        return run;
    };
    const uint32_t length = static_cast<uint32_t>(request.size());
    std::string framed(reinterpret_cast<const char*>(&length), sizeof length);
    framed.append(request);
    // A closed request pipe (EPIPE) means a child that died: read how. The
    // write must not raise SIGPIPE, which would end this whole program.
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const bool sent = write_all(c.to, framed.data(), framed.size());
    if (!sent && errno == EPIPE) {
        const timespec now{};
        ::sigtimedwait(&pipe_signal, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!sent) return end(LimitedEnd::Signaled);
    uint64_t size = 0;
    Result<LimitedEnd> got = read_exactly(c.from, reinterpret_cast<char*>(&size), sizeof size, deadline);
    if (!got || *got != LimitedEnd::Exited) return end(got ? *got : LimitedEnd::Signaled);
    if (size > limits.output_bytes) return end(LimitedEnd::OutputTooLarge);
    run.out.resize(size);
    got = read_exactly(c.from, run.out.data(), size, deadline);
    if (!got || *got != LimitedEnd::Exited) return end(got ? *got : LimitedEnd::Signaled);
    run.end = LimitedEnd::Exited;
    run.code = 0;
    return run;
}

void stop_serving(ServingChild& c) {
    close_fd(c.to);
    close_fd(c.from);
    if (c.pid > 0) {
        // Its request pipe is closed: a child between requests exits at once.
        const std::optional<int> status =
            wait_until(c.pid, Clock::now() + std::chrono::seconds(2)).value_or(std::nullopt);
        if (!status) kill_and_reap(c.pid);
    }
    c.pid = -1;
}

Result<LimitedRun> run_limited(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const ChildLimits& limits) {
    const std::string what = fmt::format("starting {}", program.string());
    const Prepared prepared = prepare(program, args, limits);
    Result<Pipe> out = make_pipe();
    if (!out) return fail_with(std::move(out.error()), what);
    Result<Pipe> exec_pipe = make_pipe();
    if (!exec_pipe) {
        close_fd(out->read);
        close_fd(out->write);
        return fail_with(std::move(exec_pipe.error()), what);
    }
    const Clock::time_point deadline = Clock::now() + limits.time;
    const pid_t pid = ::fork();
    if (pid == 0) become_child(prepared, out->write, exec_pipe->write);
    const int fork_errno = errno;
    close_fd(out->write);
    close_fd(exec_pipe->write);
    if (pid < 0) {
        close_fd(out->read);
        close_fd(exec_pipe->read);
        return fail(what, os_message(fork_errno));
    }
    const int err = exec_error(exec_pipe->read);
    close_fd(exec_pipe->read);
    if (err != 0) {
        close_fd(out->read);
        kill_and_reap(pid);
        return fail(what, os_message(err));
    }

    LimitedRun run;
    Result<LimitedEnd> read = read_output(out->read, run.out, limits.output_bytes, deadline);
    close_fd(out->read);
    if (!read || *read != LimitedEnd::Exited) {
        kill_and_reap(pid);
        if (!read) return fail_with(std::move(read.error()), fmt::format("reading the output of {}", program.string()));
        run.end = *read;
        return run;
    }
    // A failed wait is a child we cannot account for: killed like a late one.
    const std::optional<int> status = wait_until(pid, deadline).value_or(std::nullopt);
    if (!status) {
        kill_and_reap(pid);
        run.end = LimitedEnd::TimedOut;
    } else if (WIFSIGNALED(*status)) {
        run.end = LimitedEnd::Signaled;
        run.code = WTERMSIG(*status);
    } else {
        run.code = WEXITSTATUS(*status);
    }
    return run;
}

}  // namespace vexil
