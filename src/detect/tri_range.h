// Lowest and highest coordinate of a triangle along one axis, ignoring
// not-a-number values: a NaN corner never decides, and a triangle whose three
// values are all NaN gets NaN, which fails every band and slab comparison.
//
// These run for every triangle of every orientation (and the double ones for
// every triangle a raster or an extent takes in), so the NaN-ignoring
// minimum and maximum are written out here instead of calling the C library's
// fminf/fmaxf, which the compiler cannot inline without fast-math. They give
// the library's answers bit for bit, signed zeros and NaN payloads included:
// with equal operands the second one is returned, with one NaN the other
// operand, with two NaNs the first.
#pragma once

#include "glb/scene.h"

namespace vexil {

inline float min_ignoring_nan(float a, float b) { return (a < b || b != b) ? a : b; }

inline float max_ignoring_nan(float a, float b) { return (a > b || b != b) ? a : b; }

inline double min_ignoring_nan(double a, double b) { return (a < b || b != b) ? a : b; }

inline double max_ignoring_nan(double a, double b) { return (a > b || b != b) ? a : b; }

inline float tri_min(const Tri& t, int axis) {
    return min_ignoring_nan(min_ignoring_nan(t.verts[0][axis], t.verts[1][axis]), t.verts[2][axis]);
}

inline float tri_max(const Tri& t, int axis) {
    return max_ignoring_nan(max_ignoring_nan(t.verts[0][axis], t.verts[1][axis]), t.verts[2][axis]);
}

// Wholly inside [lo, hi] along Z, bounds included.
inline bool tri_within_z(const Tri& t, float lo, float hi) {
    return tri_min(t, 2) >= lo && tri_max(t, 2) <= hi;
}

}  // namespace vexil
