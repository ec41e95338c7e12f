// Turning a chip's source model (STEP, or KiCad's VRML) into the `<mpn>.glb`
// the linter reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>
#include <string>

#include "confine/confine.h"
#include "mesh/mesh.h"
#include "step/step.h"
#include "util/error.h"

namespace vexil {

// Reads a model file by its extension: .step/.stp (any case) through the STEP
// reader, .wrl through the VRML reader. Errors: "unsupported model file {}"
// and the readers' own.
Result<MeshModel> read_model_file(const std::filesystem::path& path, const Tessellation& t = {});

// The revision of what the readers make of a model file. The conversion
// cache keys its entries by it (with the program's and the kernel's
// versions): raise it with any change to the STEP or VRML reading or to the
// tessellation that can change the triangles a file gives.
inline constexpr int kModelReaderRevision = 1;

// The hidden subcommand under which the program reads one model for its
// parent: `vexil __read-model <FILE>` writes the model stream (confine.h) on
// standard output.
inline constexpr const char* kReadModelCommand = "__read-model";

// Bounds of a model read in a child: generous for real parts (KiCad's
// largest STEP model, 9 MB, takes 11 s of CPU and 400 MB of address space),
// tight enough that a runaway read costs one footprint a bounded wait.
inline constexpr std::chrono::seconds kModelReadSeconds{300};
inline constexpr uint64_t kModelReadAddressSpace = uint64_t{4} << 30;
// Room for the VRML reader's triangle bound at three fresh vertices each.
inline constexpr uint64_t kModelStreamBytes = uint64_t{1} << 30;
ChildLimits model_read_limits();

// read_model_file in a child process: `program` (this vexil) run as
// `program __read-model <path>` under `limits`, so that a reader that
// crashes, runs away or exhausts its memory costs this read alone. The
// reader's own errors come back as they are; the child's end becomes
// "reading {path}" over "the model reader crashed (signal {n})", "the model
// reader ran out of time ({n} s)", "the model reader ran out of memory ({n}
// MB of address space)", "the model reader failed (exit status {n})", "the
// model reader's output is larger than {n} MB" or "the model reader's output
// is garbled: {why}".
Result<MeshModel> read_model_isolated(const std::filesystem::path& program, const std::filesystem::path& path,
                                      const ChildLimits& limits = model_read_limits());

// The child's side: read_model_file(path) written as a model stream to the
// descriptor `fd`. Returns the exit status: 0 a model, 1 an error chain,
// 2 the stream could not be written.
int serve_model_read(const std::filesystem::path& path, int fd);

// Model readers that stay up between models. Starting the program and
// loading the STEP kernel costs a small part as much as reading it, so a
// batch keeps its readers (`program __read-models`, serving children of
// confine.h) and hands each a model at a time. Each read keeps its own
// bounds: a reader that crashes, runs out of time or memory costs that model
// (the same errors as read_model_isolated) and is replaced by a fresh one;
// a reader is also replaced after kModelsPerReader models, so that nothing
// one model leaves behind outlives many more.
inline constexpr const char* kReadModelsCommand = "__read-models";
inline constexpr unsigned kModelsPerReader = 200;

class ModelReaders {
public:
    explicit ModelReaders(std::filesystem::path program, ChildLimits limits = model_read_limits());
    ~ModelReaders();
    ModelReaders(const ModelReaders&) = delete;
    ModelReaders& operator=(const ModelReaders&) = delete;

    // read_model_file(path) in one of the readers; safe from many threads.
    Result<MeshModel> read(const std::filesystem::path& path);

private:
    struct Reader {
        ServingChild child;
        unsigned served = 0;
    };
    std::filesystem::path program_;
    ChildLimits limits_;
    std::mutex mutex_;
    std::vector<Reader> idle_;
};

// The readers' side: model paths from `in_fd`, model streams to `out_fd`,
// until the requests end. Returns 0, or 2 when a reply could not be written.
int serve_model_reads(int in_fd, int out_fd);

// Writes `model` to `glb` through a temporary file and a rename. An existing
// file (or link) at `glb` is kept unless `force`: "{glb} already exists (use
// --force to replace it)". Errors: "encoding {glb}", "writing {glb}".
Status write_model_glb(const std::filesystem::path& glb, const MeshModel& model, const std::string& name,
                       bool force);

struct Converted {
    std::filesystem::path glb;
    uint64_t triangles = 0;
    size_t materials = 0;
};

// `<chip_dir>/<mpn>.step` to `<chip_dir>/<mpn>.glb`. The existing-GLB check
// comes before the (slow) STEP read, so a refusal is immediate. With a
// `reader_program` the STEP file is read in a child (read_model_isolated),
// else in this process.
Result<Converted> convert_chip_dir(const std::filesystem::path& chip_dir, bool force,
                                   const std::filesystem::path& reader_program = {});

}  // namespace vexil
