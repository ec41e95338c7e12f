// A model read in a child process. The STEP kernel can overflow its stack on
// a hostile file, and its tessellation can run for minutes; in a batch that
// must cost one footprint, not the batch. So the parent starts the program
// itself under limits (confine.h), the child reads the model with the same
// readers as ever and streams the plain triangles back, and every way the
// child can end becomes an error naming the model.
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "convert/convert.h"

namespace vexil {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

std::string signal_name(int sig) {
    const char* abbrev = ::sigabbrev_np(sig);
    return abbrev != nullptr ? fmt::format("signal {}, SIG{}", sig, abbrev) : fmt::format("signal {}", sig);
}

// What a child that gave no usable stream died of.
std::string child_end(const LimitedRun& run, const ChildLimits& limits) {
    switch (run.end) {
        case LimitedEnd::Signaled: return fmt::format("the model reader crashed ({})", signal_name(run.code));
        case LimitedEnd::TimedOut:
            return fmt::format("the model reader ran out of time ({} s)",
                               std::chrono::duration_cast<std::chrono::seconds>(limits.time).count());
        case LimitedEnd::OutputTooLarge:
            return fmt::format("the model reader's output is larger than {} MB", limits.output_bytes / kMiB);
        case LimitedEnd::Exited: break;
    }
    return fmt::format("the model reader failed (exit status {})", run.code);
}

// The limit on this process's address space, for the child's own message.
std::string memory_message() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_AS, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        return fmt::format("the model reader ran out of memory ({} MB of address space)", lim.rlim_cur / kMiB);
    return "the model reader ran out of memory";
}

bool write_all(int fd, const void* p, size_t n) {
    const char* at = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t w = ::write(fd, at, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        at += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

ChildLimits model_read_limits() {
    return ChildLimits{kModelReadSeconds, kModelReadAddressSpace, kModelStreamBytes};
}

Result<MeshModel> read_model_isolated(const std::filesystem::path& program, const std::filesystem::path& path,
                                      const ChildLimits& limits) {
    const std::string what = fmt::format("reading {}", path.string());
    Result<LimitedRun> run = run_limited(program, {kReadModelCommand, path.string()}, limits);
    if (!run) return fail_with(std::move(run.error()), what);
    // A child that wrote its whole stream said what it had to say, whatever
    // its exit; one that did not is described by how it ended.
    if (run->end == LimitedEnd::Exited || run->end == LimitedEnd::Signaled) {
        Result<Result<MeshModel>> decoded = decode_mesh_stream(run->out);
        if (decoded) return std::move(*decoded);
        if (run->end == LimitedEnd::Exited && !run->out.empty())
            return fail(what, fmt::format("the model reader's output is garbled: {}", top_message(decoded.error())));
    }
    return fail(what, child_end(*run, limits));
}

int serve_model_read(const std::filesystem::path& path, int fd) {
    Result<MeshModel> model = fail("");
    try {
        model = read_model_file(path);
    } catch (const std::bad_alloc&) {
        model = fail(fmt::format("reading {}", path.string()), memory_message());
    }
    if (!write_mesh_stream(model, [fd](const void* p, size_t n) { return write_all(fd, p, n); })) return 2;
    return model ? 0 : 1;
}

}  // namespace vexil
