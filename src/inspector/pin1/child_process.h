// Running an outside program to its end: no shell, empty standard input,
// standard output and standard error captured whole, and a bounded wait.
//
// The pin-1 validation runs the `claude` program from a server thread; the
// output of such a program can be large, so both pipes are drained together
// (one full pipe must never stall the other), and a program that never ends
// must not hold the request forever, so the wait has a bound after which the
// child is killed and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "util/error.h"

namespace vexil {

// A started child: its process id and the read ends of its two pipes.
// Hand it to finish_child exactly once; that closes the pipes and reaps it.
struct ChildProcess {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

enum class ChildEnd { Exited, Signaled, TimedOut };

struct ChildRun {
    ChildEnd end = ChildEnd::Exited;
    int code = 0;      // exit status (Exited) or terminating signal (Signaled); 0 when timed out
    std::string out;   // everything the child wrote to standard output (up to the time-out)
    std::string err;   // the same for standard error
};

// Starts `program`, looked up on the search path of the current environment
// (posix_spawnp), with `args` after the program name, inheriting the
// environment and the working directory. Standard input is /dev/null; no
// other descriptor of ours is inherited. Errors carry the system's message
// alone, so the caller can say what it was starting.
Result<ChildProcess> start_child(const std::string& program, const std::vector<std::string>& args);

// Reads both pipes until they close, then waits for the child to end, all
// within `timeout` from the call. On time-out the child is killed (SIGKILL)
// and reaped, and the run reports TimedOut. Pipes are closed and the child
// reaped on every path. Errors ("reading child output", "waiting for child")
// carry the system's message beneath.
Result<ChildRun> finish_child(ChildProcess child, std::chrono::milliseconds timeout);

// True when the child exited with status 0.
bool succeeded(const ChildRun& run);

// "exit code 3", "signal 9 (SIGKILL)", "timed out".
std::string describe_end(const ChildRun& run);

}  // namespace vexil
