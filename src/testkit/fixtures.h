// Footprints and scenes for tests and benchmarks, built in code: footprint
// pads in the KiCad frame (millimetres, Y down) and triangles in the model
// frame.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "load/kicad_mod.h"

namespace vexil::testing {

// --- Footprint pads ----------------------------------------------------------

// A pad of any kind centred at (x, y), w x h, with an optional drill.
inline FpPad fp_pad(PadKind kind, std::string id, double x, double y, double w, double h,
                    std::optional<double> drill = {}) {
    FpPad p;
    p.id = std::move(id);
    p.kind = kind;
    p.x_mm = x;
    p.y_mm = y;
    p.w_mm = w;
    p.h_mm = h;
    p.drill_mm = drill;
    return p;
}

// A surface pad, 1 x 1 mm unless sized.
inline FpPad smd_pad(std::string id, double x, double y, double w = 1.0, double h = 1.0) {
    return fp_pad(PadKind::Smd, std::move(id), x, y, w, h);
}

// A plated through hole with square copper `size` across and a `drill` hole.
inline FpPad hole_pad(std::string id, double x, double y, double drill, double size) {
    return fp_pad(PadKind::ThruHole, std::move(id), x, y, size, size, drill);
}

// A position alone (no id, no size), for what reads pad centres only.
inline FpPad pad_at(double x, double y) { return fp_pad(PadKind::Smd, "", x, y, 0, 0); }

// --- Scenes ------------------------------------------------------------------

inline Tri tri(Vec3f a, Vec3f b, Vec3f c, uint32_t material = 0) { return Tri{{a, b, c}, material}; }

// A flat rectangle at height z, as two triangles.
inline void add_rect(TriList& out, float x0, float y0, float x1, float y1, float z, uint32_t mat = 0) {
    out.push_back(tri({x0, y0, z}, {x1, y0, z}, {x1, y1, z}, mat));
    out.push_back(tri({x0, y0, z}, {x1, y1, z}, {x0, y1, z}, mat));
}

// A closed box from (x0, y0, z0) to (x1, y1, z1), outward-facing, as twelve
// triangles.
inline void add_closed_cuboid(TriList& out, float x0, float y0, float z0, float x1, float y1, float z1,
                              uint32_t mat) {
    const Vec3f c[8] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                        {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
    for (const auto& f : faces) {
        out.push_back({{{c[f[0]], c[f[1]], c[f[2]]}}, mat});
        out.push_back({{{c[f[0]], c[f[2]], c[f[3]]}}, mat});
    }
}

inline std::vector<Material> plain_materials(size_t n) {
    std::vector<Material> out(n);
    for (size_t i = 0; i < n; ++i) out[i].name = "m" + std::to_string(i);
    return out;
}

// The scene in its own frame (orientation 0).
inline OrientedScene oriented(const TriList& tris, size_t n_materials = 1) {
    return rotate_scene(tris, plain_materials(n_materials), R3{});
}

}  // namespace vexil::testing
