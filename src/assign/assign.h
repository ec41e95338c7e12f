// One-to-one matching of detected boxes to footprint pads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "detect/contact_types.h"
#include "load/kicad_mod.h"
#include "util/error.h"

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

// The solver works on a dense boxes x pads matrix, so its memory grows with
// the product of the two counts: 100,000 boxes against 100,000 pads would need
// some 240 GB. Above this budget the assignment fails with an error naming the
// counts instead of allocating.
inline constexpr uint64_t kAssignMemoryBudget = uint64_t{4} << 30;

// Bytes the solver needs for `boxes` boxes and `pads` pads (saturating).
uint64_t assignment_bytes(size_t boxes, size_t pads);

// Pairs boxes with pads one-to-one at minimum total cost; pairs costing 500 or
// more are dropped. Fails only when the problem exceeds kAssignMemoryBudget.
Result<Assignment> assign(const std::vector<DetectedBbox>& boxes, const std::vector<FpPad>& pads,
                          const AssignWeights& weights);

}  // namespace vexil
