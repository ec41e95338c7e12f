// The box of a turned model by the full pass, internal to the detect
// module: turned_bounds_all falls back on it where its shortcut does not
// hold.
#pragma once

#include "glb/scene.h"
#include "orient/orient.h"

namespace vexil {

// The box rotate_scene gives the model turned by `rotation`, bit for bit:
// every vertex turned as rotate_scene turns it, without keeping the copy.
void turned_bounds(const TriList& tris, const R3& rotation, Vec3f& lo, Vec3f& hi);

}  // namespace vexil
