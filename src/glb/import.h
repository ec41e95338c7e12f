// The one place that calls tinygltf: turns file bytes into a tinygltf::Model.
// Internal to src/glb; nothing outside this module sees tinygltf types.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tiny_gltf.h>

#include "util/error.h"

namespace vexil {

struct ImportOptions {
    // Parse as JSON glTF instead of the binary container.
    bool ascii = false;
    // Directory that external buffer URIs are resolved against and confined
    // to (empty: the working directory); nothing means external files are
    // refused (in-memory loading).
    std::optional<std::filesystem::path> base_dir;
};

// Parses `bytes` with tinygltf. The document goes through prescreen_gltf
// first (too deep nesting refused, images dropped: the scene loader never
// looks at textures), external buffers must be regular files beneath the base
// directory within kMaxGlbBytes in all, and any exception from the library
// comes back as an error. Errors are tinygltf's own text except for the
// prescreen's and the refusal of an external buffer, which names it.
Result<tinygltf::Model> import_gltf(std::string_view bytes, const ImportOptions& options);

}  // namespace vexil
