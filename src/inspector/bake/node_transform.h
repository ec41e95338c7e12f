// Node transforms read from a glTF document's JSON: what a node's own
// `matrix` or translation, rotation and scale make, and where its ancestors
// put it. The bake needs them to place a group of its own under the model's
// content so that it lands where the loaded (world-space) model has its
// contacts, whatever transform the exporter gave that content.
#pragma once

#include <array>
#include <cstddef>

#include "glb/glb_container.h"

namespace vexil {

// Column-major, element (row r, column c) at c * 4 + r, as glTF stores it.
using Mat4d = std::array<double, 16>;

Mat4d mat4d_identity();

// a × b: b is applied first.
Mat4d mat4d_mul(const Mat4d& a, const Mat4d& b);

// The inverse of an affine transform (last row 0 0 0 1); the identity when
// it has none.
Mat4d mat4d_inverse_affine(const Mat4d& m);

// The rotation by the unit quaternion (x, y, z, w).
Mat4d mat4d_rotation(const std::array<double, 4>& q);

// A node's own transform: its `matrix`, else T × R × S; a member missing or
// not made of numbers counts as the identity.
Mat4d node_local_transform(const GlbJson& node);

// The world transform of node `n` of `nodes` (the document's `nodes`
// array): its ancestors' transforms times its own, each parent found by its
// `children`. A cycle ends the walk where it closes.
Mat4d node_world_transform(const GlbJson& nodes, size_t n);

}  // namespace vexil
