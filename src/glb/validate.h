// Checks on an imported glTF document before the scene walk touches it.
// tinygltf parses but checks few cross-references; the walk indexes arrays
// and reads buffer bytes on the document's word, so every index and byte range
// it will follow is checked here first.
#pragma once

#include <cstdint>

#include <tiny_gltf.h>

#include "util/error.h"

namespace vexil {

// Index ranges (scenes, nodes, meshes, materials, accessors, buffer views,
// buffers), byte ranges of every accessor and buffer view, the types of
// POSITION and index accessors, node transform lengths, and that the
// children lists form a forest. The error says what is wrong.
Status validate_gltf(const tinygltf::Model& model);

// Limits of one load: a small file can instance a mesh or a subtree many
// times over, so the walk's size is bounded before anything is allocated.
inline constexpr uint64_t kMaxTriangles = uint64_t{1} << 24;
inline constexpr uint64_t kMaxWalkSteps = uint64_t{1} << 26;  // node visits + positions read

// For a validated document: an upper bound on the triangles the walk appends,
// or an error when the walk would exceed the limits above.
Result<uint64_t> walk_triangle_bound(const tinygltf::Model& model);

}  // namespace vexil
