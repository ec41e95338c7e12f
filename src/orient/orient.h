// The 24 axis-aligned orientations of a model, in their fixed order.
#pragma once

#include <array>
#include <vector>

#include "glb/scene.h"

namespace vexil {

// Nine single-precision numbers, row by row; row k is the image of the k-th
// unit axis.
struct R3 {
    std::array<float, 9> m{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Index i = 4 * a + k: down axis a (0..5), quarter turn k (0..3) about Z.
std::vector<R3> all_24();

// p' = x*row0 + y*row1 + z*row2, in single precision.
Vec3f apply(const R3& r, const Vec3f& p);

}  // namespace vexil
