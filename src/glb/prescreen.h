// Screens glTF bytes before tinygltf parses them, for two weaknesses of the
// library: it converts `extras` and `extensions` recursively (deep nesting
// overflows the stack), and it indexes a buffer with an image's unchecked
// buffer-view offset. The scene loader uses no images, so they are removed
// from the document instead of being checked.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vexil {

// Deepest array/object nesting accepted in the JSON document.
inline constexpr size_t kMaxGltfJsonDepth = 128;

// `bytes` is a GLB container, or JSON glTF text when `ascii`. Returns the
// bytes to hand to tinygltf instead (the document without its "images"), or
// nothing when the input can go as it is; an error when the JSON nests deeper
// than kMaxGltfJsonDepth. Containers and text too broken to screen are passed on
// unchanged for tinygltf to reject with its own message.
Result<std::optional<std::string>> prescreen_gltf(std::string_view bytes, bool ascii);

}  // namespace vexil
