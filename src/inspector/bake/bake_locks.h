// One mutex per baked file, so that edits of the same output inside one
// process (two bakes, or a bake and the pin-1 write-back) run one after the
// other instead of interleaving their read-modify-write. The server owns one
// registry for its lifetime and hands it to every request.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace vexil {

class BakeLocks {
public:
    // Blocks until no other holder of the same file's lock remains; the lock
    // is released when the returned guard goes out of scope. Paths naming the
    // same file (relative or absolute, through "." and "..") share one lock.
    std::unique_lock<std::mutex> lock(const std::filesystem::path& file);

private:
    std::mutex registry_;
    std::map<std::string, std::mutex> by_file_;  // nodes never move, so the mutexes stay put
};

}  // namespace vexil
