// Box-to-pad assignment.
//
// Each (box, pad) pair costs its centre distance plus a size-fit term that
// knows the pad kind: an SMD pad wants a box of its own size and punishes
// oversize four times harder than undersize; a hole pad accepts any lead that
// fits through 1.2 times the hole and charges a flat penalty otherwise. The
// costs are scaled to integers and solved as a linear assignment of the
// smaller side into the larger one, so that as many real pairs as possible are
// made at minimum total cost. (This is the optimum of the square problem padded
// with a constant filler: every perfect matching of that pays the same filler
// total, so the padding is never built.) Pairs whose cost is absurd (>= 500)
// are dropped afterwards.
#include "assign/assign.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "assign/hungarian.h"
#include "util/num.h"

namespace vexil {

namespace {

constexpr double kScale = 1'000'000.0;
constexpr double kMaxKeptCost = 500.0;

double fit_term(const DetectedBbox& box, const FpPad& pad, const AssignWeights& weights) {
    const double bw = box.bbox_max[0] - box.bbox_min[0];
    const double bh = box.bbox_max[1] - box.bbox_min[1];
    if (pad.kind == PadKind::ThruHole || pad.kind == PadKind::NpThruHole) {
        const double hole = pad.drill_mm ? *pad.drill_mm : std::min(pad.w_mm, pad.h_mm) * 0.5;
        const double limit = std::max(hole, 0.1) * 1.2;
        return std::max(bw, bh) > limit ? weights.oversize_penalty : 0.0;
    }
    const double scale = std::max(std::max(pad.w_mm, pad.h_mm), 0.05);
    auto axis = [&](double delta) {
        const double rel = std::abs(delta) / scale;
        return delta > 0 ? rel * weights.oversize_penalty : rel;
    };
    return (axis(bw - pad.w_mm) + axis(bh - pad.h_mm)) / 2;
}

}  // namespace

double pair_cost(const DetectedBbox& box, const FpPad& pad, const AssignWeights& weights) {
    const double f = fit_term(box, pad, weights);
    const double dx = box.centroid[0] - pad.x_mm, dy = box.centroid[1] - pad.y_mm;
    const double d = std::sqrt(dx * dx + dy * dy);
    return f * weights.w_fit + d * weights.w_dist;
}

uint64_t assignment_bytes(size_t boxes, size_t pads) {
    // The boxes x pads cost matrix (8 bytes a cell), the solver's shifted copy
    // (up to 16 bytes a cell when the costs need 128-bit arithmetic) and, with
    // more boxes than pads, the transposed copy the solver searches (8 more).
    const uint64_t bytes_per_cell = 8 + 16 + (boxes > pads ? 8 : 0);
    const uint64_t rows = boxes, cols = pads;
    if (rows != 0 && cols > UINT64_MAX / bytes_per_cell / rows) return UINT64_MAX;
    return rows * cols * bytes_per_cell;
}

Result<Assignment> assign(const std::vector<DetectedBbox>& boxes, const std::vector<FpPad>& pads,
                          const AssignWeights& weights) {
    Assignment result(boxes.size());
    if (boxes.empty() || pads.empty()) return result;

    const uint64_t bytes = assignment_bytes(boxes.size(), pads.size());
    if (bytes > kAssignMemoryBudget)
        return fail(fmt::format("cannot assign {} contact boxes to {} footprint pads: the solver would need {} bytes, "
                                "more than the {} allowed",
                                boxes.size(), pads.size(), bytes, kAssignMemoryBudget));

    const size_t n = boxes.size(), p = pads.size();
    std::vector<int64_t> cost(n * p);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < p; ++j)
            cost[i * p + j] = saturate_cast<int64_t>(std::round(pair_cost(boxes[i], pads[j], weights) * kScale));

    const std::vector<size_t> cols = n == p ? solve_assignment(cost, n) : solve_assignment_rect(cost, n, p);
    for (size_t i = 0; i < n; ++i) {
        const size_t j = cols[i];
        if (j != kUnassigned && pair_cost(boxes[i], pads[j], weights) < kMaxKeptCost) result[i] = j;
    }
    return result;
}

}  // namespace vexil
