// Whole-file reading and writing. Files are read whole into memory and written
// with one write; errors carry the operating system's message only, so callers
// add their own "reading {}" / "writing {}" context.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vexil {

Result<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes` to it.
Status write_file(const std::filesystem::path& path, std::string_view bytes);

// Writes `bytes` to a temporary file in the same directory and renames it over
// `path`, so readers never see a torn file.
Status write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

// True when the file's metadata can be read (following symbolic links); any
// lookup error counts as missing.
bool path_exists(const std::filesystem::path& path);

// Checks that `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace vexil
