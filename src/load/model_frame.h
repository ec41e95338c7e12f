// The footprint in the model's frame.
//
// KiCad's footprint Y axis points down the board, the model's (glTF's) Y axis
// points up; X and the origin are shared. A footprint point (x, y) therefore
// lies under the model point (x, -y), and every comparison of footprint
// geometry with the model (alignment, assignment, inside test, rays, baked
// positions) goes through these functions. Records of the footprint itself
// (the footprint pads, their centres in reports) keep KiCad's values.
#pragma once

#include <array>
#include <vector>

#include "load/kicad_mod.h"

namespace vexil {

// (x, y) in KiCad's footprint frame -> (x, -y) in the model's frame.
std::array<double, 2> to_model_frame(double x_mm, double y_mm);

// The pad mirrored into the model's frame: centre (x, -y); a mirror reverses
// the sense of turning, so rot_deg becomes -rot_deg; size, drill, kind and
// id are unchanged (a mirror keeps lengths).
FpPad to_model_frame(const FpPad& pad);

// Every pad mirrored, in the same order.
std::vector<FpPad> to_model_frame(const std::vector<FpPad>& pads);

}  // namespace vexil
