// Small scenes for the detection tests, built in code.
#pragma once

#include <vector>

#include "detect/detect.h"

namespace vexil::testing {

inline Tri tri(Vec3f a, Vec3f b, Vec3f c, uint32_t material = 0) { return Tri{{a, b, c}, material}; }

// A flat rectangle at height z, as two triangles.
inline void add_rect(std::vector<Tri>& out, float x0, float y0, float x1, float y1, float z, uint32_t mat = 0) {
    out.push_back(tri({x0, y0, z}, {x1, y0, z}, {x1, y1, z}, mat));
    out.push_back(tri({x0, y0, z}, {x1, y1, z}, {x0, y1, z}, mat));
}

inline std::vector<Material> plain_materials(size_t n) {
    std::vector<Material> out(n);
    for (size_t i = 0; i < n; ++i) out[i].name = "m" + std::to_string(i);
    return out;
}

// The scene in its own frame (orientation 0).
inline OrientedScene oriented(const std::vector<Tri>& tris, size_t n_materials = 1) {
    return rotate_scene(tris, plain_materials(n_materials), R3{});
}

}  // namespace vexil::testing
