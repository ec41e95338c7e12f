#include "util/exe_dir.h"

namespace vexil {

tl::expected<std::filesystem::path, std::error_code> executable_dir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return tl::unexpected(ec);
    std::filesystem::path dir = exe.parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

}  // namespace vexil
