// Size-checked reading of model files shared by the model readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "util/error.h"

namespace vexil {

// The bytes of a regular file no larger than `limit`. Errors (no context;
// callers add the file): "not a regular file", "the file is larger than {}
// bytes", the OS message.
Result<std::string> read_model_bytes(const std::filesystem::path& path, uint64_t limit);

}  // namespace vexil
