// Work that may crash or run away, done in a child process so that only its
// own result is lost: the child is started with limits on its address space
// and CPU time, its standard output is read up to a size bound, and it is
// killed once a deadline passes. Beside that, the small binary stream in
// which a child hands a triangle model back to its parent.
//
// Plain data only: no library types cross this interface.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/mesh.h"
#include "util/error.h"

namespace vexil {

struct ChildLimits {
    std::chrono::milliseconds time{60'000};     // wall clock, from start to exit
    uint64_t address_space_bytes = 0;          // RLIMIT_AS in the child; 0 for none
    uint64_t output_bytes = uint64_t{1} << 30;  // standard output kept at most
};

enum class LimitedEnd { Exited, Signaled, TimedOut, OutputTooLarge };

struct LimitedRun {
    LimitedEnd end = LimitedEnd::Exited;
    int code = 0;     // exit status (Exited) or terminating signal (Signaled)
    std::string out;  // standard output (complete only when Exited or Signaled)
};

// False in builds with AddressSanitizer: its shadow memory reserves terabytes
// of address space, so an address-space limit would stop the child at start.
// Such children are bounded by the deadline alone.
bool address_space_limit_works();

// Runs `program` (a path, not looked up on the search path) with `args`
// after its name: standard input /dev/null, standard output read by us,
// standard error shared with ours, no other descriptor inherited, default
// signal handling. The child is killed (SIGKILL) and reaped on time-out or
// when its output passes the bound. Safe to call from several threads at
// once: between fork and exec the child only makes system calls.
// Errors (the program could not be started, a pipe failed) carry the
// system's message beneath "starting {program}".
Result<LimitedRun> run_limited(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const ChildLimits& limits);

// A child that answers requests one after another, for work whose start-up
// costs as much as a request (the STEP reader loads a large library). It
// runs under the address-space limit for its life; it sets its own CPU limit
// for each request. Requests go to its standard input as a u32 length and
// the bytes; each reply comes back as a u64 length and the bytes.
struct ServingChild {
    int pid = -1;   // -1 once the child is gone
    int to = -1;    // its standard input
    int from = -1;  // its standard output
};

// Starts `program` with `args` as run_limited does, but with a request pipe
// on standard input. Errors as run_limited's.
Result<ServingChild> start_serving(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const ChildLimits& limits);

// One request and its reply, within `limits.time` and `limits.output_bytes`:
// Exited with code 0 and the reply, the child still serving; or, the child
// then killed if need be, reaped and marked gone (pid -1), how it ended:
// TimedOut, OutputTooLarge, Signaled (the signal that ended it) or Exited
// (its non-zero status) when it ended before a whole reply.
LimitedRun ask_serving(ServingChild& c, std::string_view request, const ChildLimits& limits);

// Closes the request pipe and waits briefly for the child to leave, killing
// it if it does not.
void stop_serving(ServingChild& c);

// The model stream. A model read in a child goes back to the parent as
// "VXMESH1\n", then records, then an end record:
//   'M' name(u32 length, bytes) rgba(4 f32) positions(u64 count, f32...) indices(u64 count, u32...)
//   'E' message(u32 length, bytes)  -- one per message of an error chain, outermost first
//   'Z'
// in the machine's byte order (parent and child are the same program).
// `write` receives the stream in pieces and returns false to stop.
bool write_mesh_stream(const Result<MeshModel>& model, const std::function<bool(const void*, size_t)>& write);
std::string encode_mesh_stream(const Result<MeshModel>& model);

// The model or the error chain a stream carries. The outer error is a stream
// that is not one: "bad header", "truncated", "unknown record", "index out of
// range" and the like.
Result<Result<MeshModel>> decode_mesh_stream(std::string_view bytes);

}  // namespace vexil
