// Lowest and highest coordinate of a triangle along one axis, ignoring
// not-a-number values: a NaN corner never decides, and a triangle whose three
// values are all NaN gets NaN, which fails every band and slab comparison.
#pragma once

#include <cmath>

#include "glb/scene.h"

namespace vexil {

inline float tri_min(const Tri& t, int axis) {
    return std::fmin(std::fmin(t.verts[0][axis], t.verts[1][axis]), t.verts[2][axis]);
}

inline float tri_max(const Tri& t, int axis) {
    return std::fmax(std::fmax(t.verts[0][axis], t.verts[1][axis]), t.verts[2][axis]);
}

// Wholly inside [lo, hi] along Z, bounds included.
inline bool tri_within_z(const Tri& t, float lo, float hi) {
    return tri_min(t, 2) >= lo && tri_max(t, 2) <= hi;
}

}  // namespace vexil
