// Where the running program lives: the page, the viewer bundle and the
// installed files are found beside the executable's real path.
#pragma once

#include <filesystem>
#include <system_error>

#include <tl/expected.hpp>

namespace vexil {

// The directory of the running executable, read from /proc/self/exe (links
// resolved); "." when its path has no directory part. The failure is the
// system's code alone: the inspector and the installer each word it in their
// own error chain.
tl::expected<std::filesystem::path, std::error_code> executable_dir();

// The running executable's real path, read from /proc/self/exe: what a
// command starts again to have work done in a child of its own.
tl::expected<std::filesystem::path, std::error_code> executable_path();

}  // namespace vexil
