// The few system-call pieces every child process of ours is run with: a
// pipe whose ends neither clobber a standard stream nor leak into another
// thread's child, a poll time-out that never ends short of its deadline, a
// wait for the exit that keeps to the deadline, and a kill that reaps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "util/error.h"

namespace vexil {

using ProcessClock = std::chrono::steady_clock;

struct Pipe {
    int read = -1;
    int write = -1;
};

// Both ends close-on-exec (a program another thread starts at the same
// moment must not hold them) and above the standard streams (a child's
// dup2 onto 0..2 must not clobber one of them when a stream of ours was
// closed). The error is the system's message.
Result<Pipe> make_pipe();

// Closes `fd` when it is open and marks it closed.
void close_fd(int& fd);

// Milliseconds left until `deadline` for poll(), rounded up; 0 once it has
// passed.
int poll_millis(ProcessClock::time_point deadline);

// The child's wait status once it is gone, or nothing when the deadline
// passed first (a child may close its output and go on running). The error
// is the system's message.
Result<std::optional<int>> wait_until(pid_t pid, ProcessClock::time_point deadline);

// SIGKILL, then waits until the child is gone.
void kill_and_reap(pid_t pid);

// All `n` bytes written (or read), retrying after interruptions; false on an
// error (errno tells which) or, reading, at the end of the input.
bool write_all(int fd, const void* bytes, size_t n);
bool read_all(int fd, void* into, size_t n);

}  // namespace vexil
