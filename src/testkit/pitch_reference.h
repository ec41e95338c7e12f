// The footprint's contact pitch by its definition, for checking and timing
// the detector's sweep against it: every pair of pad centres, quadratic in
// the pad count.
#pragma once

#include <vector>

#include "load/kicad_mod.h"

namespace vexil::testing {

// The smallest positive squared distance between two pad centres over all
// pairs; infinity when no pair has one (fewer than two pads, all on one
// spot, non-finite coordinates).
double all_pairs_smallest_squared_distance(const std::vector<FpPad>& pads);

}  // namespace vexil::testing
