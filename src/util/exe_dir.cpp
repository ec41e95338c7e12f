/*
 * Finds the running program through the /proc/self/exe link; executable_dir takes its parent
 * directory and passes any failure to read the link on unchanged.
 */
#include "util/exe_dir.h"

namespace vexil {

tl::expected<std::filesystem::path, std::error_code> executable_path() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return tl::unexpected(ec);
    return exe;
}

tl::expected<std::filesystem::path, std::error_code> executable_dir() {
    const tl::expected<std::filesystem::path, std::error_code> exe = executable_path();
    if (!exe) return tl::unexpected(exe.error());
    std::filesystem::path dir = exe->parent_path();
    // A path with no directory part has an empty parent, which becomes ".", the current directory.
    return dir.empty() ? std::filesystem::path(".") : dir;
}

}  // namespace vexil
