#include "inspector/bake/bake_locks.h"

#include <system_error>

namespace vexil {

namespace {

// The key of a file: its canonical path where the directories exist (so
// symbolic links and relative spellings meet), else the absolute path with
// "." and ".." folded.
std::string file_key(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(file, ec);
    if (ec) p = std::filesystem::absolute(file, ec).lexically_normal();
    if (ec) p = file.lexically_normal();
    return p.string();
}

}  // namespace

std::unique_lock<std::mutex> BakeLocks::lock(const std::filesystem::path& file) {
    const std::string key = file_key(file);
    std::mutex* m;
    {
        std::lock_guard<std::mutex> guard(registry_);
        m = &by_file_[key];
    }
    return std::unique_lock<std::mutex>(*m);
}

}  // namespace vexil
