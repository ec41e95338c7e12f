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

#include "confine/process_io.h"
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

namespace {

Result<MeshModel> guarded_read(const std::filesystem::path& path) {
    try {
        return read_model_file(path);
    } catch (const std::bad_alloc&) {
        return fail(fmt::format("reading {}", path.string()), memory_message());
    }
}

// How a serving reader's end reads in its model's error.
Result<MeshModel> reply_to_model(const LimitedRun& run, const ChildLimits& limits, const std::string& what) {
    if (run.end == LimitedEnd::Exited && run.code == 0) {
        Result<Result<MeshModel>> decoded = decode_mesh_stream(run.out);
        if (decoded) return std::move(*decoded);
        return fail(what, fmt::format("the model reader's output is garbled: {}", top_message(decoded.error())));
    }
    return fail(what, child_end(run, limits));
}

}  // namespace

int serve_model_read(const std::filesystem::path& path, int fd) {
    const Result<MeshModel> model = guarded_read(path);
    if (!write_mesh_stream(model, [fd](const void* p, size_t n) { return write_all(fd, p, n); })) return 2;
    return model ? 0 : 1;
}

int serve_model_reads(int in_fd, int out_fd) {
    for (;;) {
        uint32_t length = 0;
        if (!read_all(in_fd, &length, sizeof length)) return 0;  // no more requests
        std::string path(length, '\0');
        if (!read_all(in_fd, path.data(), length)) return 0;
        // Each model gets the CPU time a reader of its own would have.
        rusage used{};
        ::getrusage(RUSAGE_SELF, &used);
        const rlim_t spent = static_cast<rlim_t>(used.ru_utime.tv_sec + used.ru_stime.tv_sec);
        const rlimit cpu{spent + static_cast<rlim_t>(kModelReadSeconds.count()) + 10, RLIM_INFINITY};
        ::setrlimit(RLIMIT_CPU, &cpu);
        const std::string stream = encode_mesh_stream(guarded_read(path));
        const uint64_t size = stream.size();
        if (!write_all(out_fd, &size, sizeof size) || !write_all(out_fd, stream.data(), stream.size())) return 2;
    }
}

ModelReaders::ModelReaders(std::filesystem::path program, ChildLimits limits)
    : program_(std::move(program)), limits_(limits) {}

ModelReaders::~ModelReaders() {
    for (Reader& r : idle_) stop_serving(r.child);
}

Result<MeshModel> ModelReaders::read(const std::filesystem::path& path) {
    const std::string what = fmt::format("reading {}", path.string());
    Reader reader;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            reader = idle_.back();
            idle_.pop_back();
        }
    }
    if (reader.child.pid < 0) {
        Result<ServingChild> started = start_serving(program_, {kReadModelsCommand}, limits_);
        if (!started) return fail_with(std::move(started.error()), what);
        reader.child = *started;
    }
    const LimitedRun run = ask_serving(reader.child, path.string(), limits_);
    Result<MeshModel> model = reply_to_model(run, limits_, what);
    // A reader that failed a model (out of memory, say) may be left in a bad
    // way: the next model gets a fresh one.
    if (reader.child.pid >= 0 && (!model || ++reader.served >= kModelsPerReader)) stop_serving(reader.child);
    if (reader.child.pid >= 0) {
        const std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(reader);
    }
    return model;
}

}  // namespace vexil
