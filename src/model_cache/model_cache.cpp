/*
 * Keys, stores and loads cached model readings. A key is a SHA-256 over the converter's version
 * string, the lower-cased extension and the file's bytes, read in bounded pieces. Entries live
 * under the cache folder in a subfolder named by the key's first two characters. Loading treats
 * any read or decode failure as a miss. ReadingClaim uses the shared ReadingsInFlight set and its
 * condition variable to make threads wanting the same key take turns.
 */
#include "model_cache/model_cache.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "confine/confine.h"
#include "convert/convert.h"
#include "util/file.h"
#include "util/sha256.h"

#ifndef VEXIL_VERSION
// Fallbacks keep converter_version formattable when the build does not define a version, so all
// such builds share that part of the key.
#define VEXIL_VERSION "unknown"
#endif
#ifndef VEXIL_OCCT_VERSION
#define VEXIL_OCCT_VERSION "none"
#endif

namespace vexil {

namespace fs = std::filesystem;

// An empty or relative value is treated as unset, so $HOME is tried next.
std::optional<fs::path> default_cache_dir(const char* xdg_cache_home, const char* home) {
    if (xdg_cache_home && *xdg_cache_home && fs::path(xdg_cache_home).is_absolute())
        return fs::path(xdg_cache_home) / "vexil";
    if (home && *home && fs::path(home).is_absolute()) return fs::path(home) / ".cache" / "vexil";
    return std::nullopt;
}

// A default Tessellation supplies the tolerances. Changing any piece of this string changes every
// key, so all older entries become misses.
std::string converter_version() {
    const Tessellation t;
    return fmt::format("vexil {}; readers {}; occt {}; tessellation {} mm {} deg; {}", VEXIL_VERSION,
                       kModelReaderRevision, VEXIL_OCCT_VERSION, t.linear_mm, t.angular_deg,
                       __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? "little-endian" : "big-endian");
}

Result<std::string> model_cache_key(const fs::path& model_file, uint64_t max_bytes) {
    Result<OpenedFile> opened = open_regular_file(model_file, max_bytes);
    // The opening error is passed on unchanged, without naming the file.
    if (!opened) return tl::unexpected(std::move(opened.error()));
    Sha256 h;
    std::string ext = model_file.extension().string();
    // The cast to unsigned char keeps std::tolower defined for bytes above 127. Lower-casing makes
    // ".STEP" and ".step" share a key.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string version = converter_version();
    // Lengths first, so no two (version, extension, content) runs of bytes
    // read alike.
    h.add(fmt::format("{}:{}{}:{}", version.size(), version, ext.size(), ext));
    // Reads 1 MiB at a time, so a large model is never held whole.
    std::string piece(size_t{1} << 20, '\0');
    uint64_t total = 0;
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(opened->fd, piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        // A read error is recorded and ends the loop, as end of file does.
        if (n < 0) err = errno;
        if (n <= 0) break;
        total += static_cast<uint64_t>(n);
        // The file grew after it was measured: hash no more than the limit.
        if (total > max_bytes) {
            // The oversized piece is not hashed, and the key fails as if the file were too large.
            err = EFBIG;
            break;
        }
        h.add(std::string_view(piece.data(), static_cast<size_t>(n)));
    }
    ::close(opened->fd);
    // The descriptor is closed on every path before an error returns.
    if (err != 0) return fail(fmt::format("reading {}", model_file.string()), os_message(err));
    // The hex digest has 64 characters, so the two-character subfolder always exists.
    return h.hex();
}

fs::path cache_entry_path(const fs::path& cache_dir, const std::string& key) {
    // Spreading entries over subfolders by the key's first two characters keeps each folder small.
    return cache_dir / "models" / key.substr(0, 2) / key;
}

std::optional<MeshModel> cache_get(const fs::path& cache_dir, const std::string& key) {
    // Entries larger than kModelStreamBytes, missing files and folders in an entry's place all
    // read as a miss.
    Result<std::string> bytes = read_file(cache_entry_path(cache_dir, key), kModelStreamBytes);
    if (!bytes) return std::nullopt;
    Result<Result<MeshModel>> decoded = decode_mesh_stream(*bytes);
    // Both the outer and inner result must succeed; a failure at either level counts as a miss.
    if (!decoded || !*decoded) return std::nullopt;
    return std::move(**decoded);
}

Status cache_put(const fs::path& cache_dir, const std::string& key, const MeshModel& model) {
    const fs::path entry = cache_entry_path(cache_dir, key);
    std::error_code ec;
    // Fails when a path component is an existing file; the error names the folder.
    fs::create_directories(entry.parent_path(), ec);
    if (ec) return fail(fmt::format("creating {}", entry.parent_path().string()), ec.message());
    // No flush per entry: a run writes thousands, and the rename alone keeps
    // a killed run from leaving a partial one.
    if (Status st = write_file_atomic(entry, encode_mesh_stream(model), Durability::Deferred); !st)
        return fail_with(std::move(st.error()), fmt::format("writing {}", entry.string()));
    return {};
}

ReadingClaim::ReadingClaim(ReadingsInFlight& flight, std::string key) : flight_(flight), key_(std::move(key)) {
    std::unique_lock<std::mutex> lock(flight_.mutex);
    // The predicate is rechecked on each wakeup, so the wait ends only once no other claim holds
    // this key.
    flight_.done.wait(lock, [&] { return flight_.keys.count(key_) == 0; });
    // Inserted under the same lock as the check, so two threads cannot both claim the key.
    flight_.keys.insert(key_);
}

ReadingClaim::~ReadingClaim() {
    {
        const std::lock_guard<std::mutex> lock(flight_.mutex);
        flight_.keys.erase(key_);
    }
    // Notified after the lock is released. notify_all is needed because one condition variable
    // serves every key: notify_one could wake a waiter for a different key and leave this key's
    // waiter asleep.
    flight_.done.notify_all();
}

}  // namespace vexil
