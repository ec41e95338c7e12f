// One-to-one matching of detected boxes to footprint pads.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "detect/detect.h"
#include "load/kicad_mod.h"

namespace vexil {

struct AssignWeights {
    double w_dist = 1.0;
    double w_fit = 0.5;
    double oversize_penalty = 4.0;
};

// One entry per box, in box order: a pad index or empty.
using Assignment = std::vector<std::optional<size_t>>;

// The unscaled cost of pairing `box` with `pad`: the kind-aware size-fit term
// times w_fit plus the centre distance times w_dist.
double pair_cost(const DetectedBbox& box, const FpPad& pad, const AssignWeights& weights);

// Pairs boxes with pads one-to-one at minimum total cost; pairs costing 500 or
// more are dropped.
Assignment assign(const std::vector<DetectedBbox>& boxes, const std::vector<FpPad>& pads,
                  const AssignWeights& weights);

}  // namespace vexil
