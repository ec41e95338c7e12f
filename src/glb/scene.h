// The chip's 3D model as a flat triangle soup in millimetres.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/bulk_alloc.h"
#include "util/error.h"

namespace vexil {

using Vec3f = std::array<float, 3>;

struct Tri {
    std::array<Vec3f, 3> verts;
    uint32_t material = 0;
};

// A model's triangles: megabytes for a real part, so mapped in bulk.
using TriList = std::vector<Tri, BulkAllocator<Tri>>;

struct Material {
    std::string name;
    std::array<float, 4> base_color_factor{1, 1, 1, 1};
};

struct GlbScene {
    TriList tris;
    std::vector<Material> materials;  // never empty after load
    Vec3f aabb_min;
    Vec3f aabb_max;
};

// Loads a .glb (or .gltf) file: every scene, every node in pre-order, node
// transforms applied, metres converted to millimetres. Errors come as
// "loading GLB {}" with the cause beneath.
Result<GlbScene> load(const std::filesystem::path& path);

// The same from bytes already in memory (`name` only labels the error). The
// bytes are parsed as JSON glTF when they lack the GLB magic and `name` ends
// in ".gltf"; external files are never opened.
Result<GlbScene> load_glb_bytes(std::string_view bytes, const std::string& name);

}  // namespace vexil
