// Models as read from their files, kept between runs. Reading a STEP model
// is most of what `vexil kicad` costs (a whole library takes tens of CPU
// minutes), and a library changes a few files at a time: each reading is
// kept under a key of the file's content, its kind and the converter's
// version, so an unchanged model is read once however often it is linted.
//
// What is kept is the model as read, before a footprint's clause places it:
// footprints sharing a model share its entry, and a changed clause places
// the kept reading again instead of reading the file again.
//
// Entries are written through a temporary file and a rename, so a killed
// run leaves an entry whole or absent, and two runs sharing the folder at
// worst write the same entry twice. An entry that does not decode is a miss.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>

#include "mesh/mesh.h"
#include "util/error.h"

namespace vexil {

// The cache folder when none is chosen: $XDG_CACHE_HOME/vexil, or
// $HOME/.cache/vexil when XDG_CACHE_HOME is unset, empty or relative;
// nothing when neither gives an absolute path.
std::optional<std::filesystem::path> default_cache_dir(const char* xdg_cache_home, const char* home);

// What a reading depends on besides the file: this program's version, the
// readers' revision, the STEP kernel's version and tessellation, and the
// machine's byte order (entries hold native numbers).
std::string converter_version();

// The entry key for a model file: SHA-256 over the converter's version, the
// file's lower-case extension (it picks the reader) and the file's bytes.
// Errors: read_file's, for a file that is not regular or over `max_bytes`.
Result<std::string> model_cache_key(const std::filesystem::path& model_file, uint64_t max_bytes);

// The kept reading under `key`, or nothing (no entry, or one that does not
// decode as a model).
std::optional<MeshModel> cache_get(const std::filesystem::path& cache_dir, const std::string& key);

// Keeps `model` under `key`. Errors: "creating {dir}", "writing {entry}".
Status cache_put(const std::filesystem::path& cache_dir, const std::string& key, const MeshModel& model);

// The keys whose models are being read in this process right now. Within a
// run, footprints that share a model then wait for its one reading and take
// it from the cache, rather than reading it side by side.
struct ReadingsInFlight {
    std::mutex mutex;
    std::condition_variable done;
    std::set<std::string> keys;
};

// Holds `key` in `flight` for as long as it lives, after waiting for any
// other holder of the same key to let go.
class ReadingClaim {
public:
    ReadingClaim(ReadingsInFlight& flight, std::string key);
    ~ReadingClaim();
    ReadingClaim(const ReadingClaim&) = delete;
    ReadingClaim& operator=(const ReadingClaim&) = delete;

private:
    ReadingsInFlight& flight_;
    std::string key_;
};

// Where the entry for `key` lives: <cache_dir>/models/<first two hex>/<key>.
std::filesystem::path cache_entry_path(const std::filesystem::path& cache_dir, const std::string& key);

}  // namespace vexil
