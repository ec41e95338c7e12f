// Whole-file reading and writing.
//
// Reading: only regular files are read, and only up to a limit the caller
// names, so that a FIFO, a device, a link to /dev/zero or a sparse file of
// terabytes is an error instead of a hang or an exhausted memory. Writing:
// always through a temporary file in the target's directory, flushed and
// renamed over the target, so a reader (or the next run after a crash or a
// full disk) sees either the previous file whole or the new one whole, and a
// symbolic link in the target's place is replaced, never followed. Errors
// carry the operating system's message (or "not a regular file ...", "too
// large ..."); callers add their own "reading {}" / "writing {}" context.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/bulk_alloc.h"
#include "util/error.h"

namespace vexil {

// Size limits of the files the program reads, per kind. Generous for real
// data (the largest real chip model is a few megabytes), small enough that a
// hostile file cannot take the machine's memory.
inline constexpr uint64_t kMiB = uint64_t{1} << 20;
inline constexpr uint64_t kMaxGlbBytes = 1024 * kMiB;           // a chip's model, its baked copy, external buffers
inline constexpr uint64_t kMaxFootprintBytes = 64 * kMiB;       // <mpn>.kicad_mod
inline constexpr uint64_t kMaxInfoJsonBytes = 16 * kMiB;        // info.json and other JSON sidecars
inline constexpr uint64_t kMaxManifestBytes = 256 * kMiB;       // vexil-inspector.json, served by the inspector
inline constexpr uint64_t kMaxServedChipFileBytes = kMaxGlbBytes;  // "/asset/" files (the page loads the models)
inline constexpr uint64_t kMaxPageBytes = 16 * kMiB;            // inspector.html
inline constexpr uint64_t kMaxViewerFileBytes = 64 * kMiB;      // the viewer's scripts and style sheet

// Reads the whole file at `path` if it is a regular file (after following
// symbolic links) of at most `max_bytes` bytes. The file is opened without
// blocking, so a FIFO is refused at once rather than waited on.
Result<std::string> read_file(const std::filesystem::path& path, uint64_t max_bytes);

// A file opened for reading in pieces, under the same checks as read_file;
// the caller owns (and closes) `fd`.
struct OpenedFile {
    int fd = -1;
    uint64_t size = 0;
};
Result<OpenedFile> open_regular_file(const std::filesystem::path& path, uint64_t max_bytes);

// The same into a buffer for large files (a model): its pages are mapped in
// one call rather than faulted in one by one.
Result<Bytes> read_file_bytes(const std::filesystem::path& path, uint64_t max_bytes);

// Whether a write waits for its bytes to reach the disk before the rename.
// Deferred suits a caller writing many files that then calls
// sync_file_system once: one flush instead of one per file. The rename is
// atomic either way, so a killed process never leaves a half-written file.
// Either way, a whole-buffer write keeps a file that already is what it would
// write (a regular file of ours with one name, mode 0644, these very bytes),
// setting its times to now as a rewrite would and flushing it if asked: a
// chip linted or inspected again mostly rewrites the same outputs.
enum class Durability { Flushed, Deferred };

// Writes `bytes` to a temporary file beside `path`, flushes it to disk (unless
// deferred) and renames it over `path`. On failure the temporary file is removed and `path`
// is untouched. Temporaries are named ".<name>.tmp-<pid>-XXXXXX"; before
// writing, stale ones of the same target (see remove_stale_temporaries) are
// removed.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         Durability durability = Durability::Flushed);

// The same for a file produced in pieces, so a large output need never be
// whole in memory: `produce` calls the sink it is given once per piece, in
// order. A failing sink or producer leaves `path` untouched.
using ByteSink = std::function<Status(std::string_view)>;
Status write_file_atomic_pieces(const std::filesystem::path& path, const std::function<Status(const ByteSink&)>& produce,
                                Durability durability = Durability::Flushed);

// Flushes the whole file system holding `path` to disk (file data and
// directory entries alike): what the deferred writes into it left pending.
Status sync_file_system(const std::filesystem::path& path);

// A temporary of `target` left behind by a writer that was killed between its
// write and its rename: its owner process is gone, or it is older than
// `max_age` (the owner's pid may since have been reused). Temporaries of
// live writers are left alone, so concurrent writers never lose each
// other's files. Errors are ignored: the cleanup is best effort.
inline constexpr std::chrono::seconds kStaleTemporaryAge{3600};
void remove_stale_temporaries(const std::filesystem::path& target,
                              std::chrono::seconds max_age = kStaleTemporaryAge);

// The owner's process id when `name` is one of write_file_atomic's
// temporaries for a target named `target_name`, else nothing.
std::optional<long> temporary_owner(std::string_view name, std::string_view target_name);

// True when the file's metadata can be read (following symbolic links); any
// lookup error counts as missing.
bool path_exists(const std::filesystem::path& path);

// True when anything is at the path, a dangling symbolic link included (the
// link's own metadata is read, not its target's).
bool something_at(const std::filesystem::path& path);

// Checks that `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace vexil
